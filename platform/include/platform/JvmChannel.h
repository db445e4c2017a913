// The JVM's bridge service "/services/jvm": a named service channel
// (ServiceChannel.h) on which each 28-byte datagram header arrives whole in
// one read. The JVM side listens; the native side opens it.
#pragma once

#include <sys/types.h>

inline constexpr const char* kJvmChannelPath = "/services/jvm";

// Native side: opens the service read-write, as serviceChannelOpen.
int jvmChannelOpen(const char* devicePath);

// As serviceChannelShutdown.
int jvmChannelShutdown(int fd);

// As serviceChannelWrite: a peer that has gone is EPIPE, never a SIGPIPE.
ssize_t jvmChannelWrite(int fd, const void* buffer, size_t n);

// JVM side, as serviceChannelListen and serviceChannelAccept.
int jvmChannelListen(const char* devicePath);
int jvmChannelAccept(int listenFd, int timeoutMs, pid_t* peerPid);
