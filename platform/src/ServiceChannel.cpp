/*
 * Carries messages between processes over Unix-domain sequenced-packet sockets, named by service
 * paths that platformPath maps to real files. The serving side listens and then accepts; a client
 * opens. Opened descriptors are non-blocking, accepted ones are left blocking, and the caller must
 * close either kind. Failures are reported as -1.
 */
#include "platform/ServiceChannel.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool socketAddress(const char* servicePath, sockaddr_un* address)
{
    std::string path = platformPath(servicePath);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The size must stay below the array length because the terminating zero needs a byte too:
    // with a 108-byte sun_path, 107 characters fit and 108 do not.
    if (path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

int serviceChannelOpen(const char* servicePath)
{
    sockaddr_un address;
    if (!socketAddress(servicePath, &address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so the reason for the failed connect is kept across it.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int serviceChannelShutdown(int fd)
{
    return shutdown(fd, SHUT_RDWR);
}

ssize_t serviceChannelWrite(int fd, const void* buffer, size_t n)
{
    ssize_t put = send(fd, buffer, n, MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a gone peer into EPIPE instead of SIGPIPE, but send works on sockets
    // only. A pipe answers ENOTSOCK and gets a plain write.
    if (put < 0 && errno == ENOTSOCK)
        put = write(fd, buffer, n);
    return put;
}

int serviceChannelListen(const char* servicePath)
{
    sockaddr_un address;
    if (!socketAddress(servicePath, &address))
        return -1;
    if (!ensurePlatformParent(servicePath))
        return -1;
    // A socket file left by an earlier listener would make bind fail with EADDRINUSE.
    unlink(address.sun_path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int serviceChannelAccept(int listenFd, int timeoutMs, pid_t* peerPid)
{
    pollfd entry{listenFd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel recorded these credentials when the peer connected, so the pid does not depend on
    // anything the peer sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (peerPid != nullptr)
        *peerPid = credentials.pid;
    return fd;
}
