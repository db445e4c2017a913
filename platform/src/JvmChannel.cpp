/*
 * Forwards opening, shutdown, writing, listening and accepting to the matching service channel
 * functions, passing arguments and results through unchanged, so both channels behave the same.
 */
#include "platform/JvmChannel.h"

#include "platform/ServiceChannel.h"

int jvmChannelOpen(const char* devicePath)
{
    return serviceChannelOpen(devicePath);
}

int jvmChannelShutdown(int fd)
{
    return serviceChannelShutdown(fd);
}

ssize_t jvmChannelWrite(int fd, const void* buffer, size_t n)
{
    return serviceChannelWrite(fd, buffer, n);
}

int jvmChannelListen(const char* devicePath)
{
    return serviceChannelListen(devicePath);
}

int jvmChannelAccept(int listenFd, int timeoutMs, pid_t* peerPid)
{
    return serviceChannelAccept(listenFd, timeoutMs, peerPid);
}
