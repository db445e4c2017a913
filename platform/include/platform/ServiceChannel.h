// The platform's named service channels ("/services/jvm", "/services/input").
//
// On the device, opening a service path read-write yields a channel on which
// each message arrives whole in one read. Here a service is a Unix-domain
// SOCK_SEQPACKET socket at platformPath(path): the service side listens on
// it, the client's open connects to it, and the service learns the client's
// process id from the socket's peer credentials.
#pragma once

#include <sys/types.h>

// Client side: opens the service read-write. Returns a connected descriptor
// that never blocks a read or write (callers poll), or -1 with errno set
// (ENOENT or ECONNREFUSED while nothing serves the path).
int serviceChannelOpen(const char* servicePath);

// Ends both directions of an open channel: a thread polling it wakes at once
// and reads end-of-channel. The descriptor stays valid until closed.
int serviceChannelShutdown(int fd);

// Writes up to n bytes to an open channel as write() does, except that a
// peer that has gone is the error EPIPE, never a SIGPIPE. A descriptor that
// is no socket (a test's pipe standing in for the channel) is written with
// write() itself. Returns what was written, or -1 with errno set.
ssize_t serviceChannelWrite(int fd, const void* buffer, size_t n);

// Service side: creates the service at the path (replacing a stale one) and
// listens. Returns the listening descriptor or -1 with errno set.
int serviceChannelListen(const char* servicePath);

// Service side: waits up to timeoutMs (-1: no limit) for the next client to
// open the service. Returns the connected descriptor (blocking mode) and the
// process id of its opener, or -1 (errno ETIMEDOUT on time-out).
int serviceChannelAccept(int listenFd, int timeoutMs, pid_t* peerPid);
