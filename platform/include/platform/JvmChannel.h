// The JVM's bridge service "/services/jvm".
//
// On the device, opening the service path read-write yields a channel on
// which each 28-byte datagram header arrives whole in one read. Here the
// service is a Unix-domain SOCK_SEQPACKET socket at platformPath(path): the
// JVM side listens on it, the native side's open connects to it, and the JVM
// learns the native process id from the socket's peer credentials.
#pragma once

#include <sys/types.h>

inline constexpr const char* kJvmChannelPath = "/services/jvm";

// Native side: opens the service read-write. Returns a connected descriptor
// that never blocks a read or write (callers poll), or -1 with errno set.
int jvmChannelOpen(const char* devicePath);

// Ends both directions of an open channel: a thread polling it wakes at once
// and reads end-of-channel. The descriptor stays valid until closed.
int jvmChannelShutdown(int fd);

// Writes up to n bytes to an open channel as write() does, except that a
// peer that has gone is the error EPIPE, never a SIGPIPE. A descriptor that
// is no socket (a test's pipe standing in for the channel) is written with
// write() itself. Returns what was written, or -1 with errno set.
ssize_t jvmChannelWrite(int fd, const void* buffer, size_t n);

// JVM side: creates the service at the path (replacing a stale one) and
// listens. Returns the listening descriptor or -1 with errno set.
int jvmChannelListen(const char* devicePath);

// JVM side: waits up to timeoutMs (-1: no limit) for the next native process
// to open the service. Returns the connected descriptor (blocking mode) and
// the process id of its opener, or -1 (errno ETIMEDOUT on time-out).
int jvmChannelAccept(int listenFd, int timeoutMs, pid_t* peerPid);
