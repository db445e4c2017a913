/*
 * Listens on the input service's path and records what clients send. One thread polls the wake
 * pipe, the listening socket and the clients, turns each successful read into a time-stamped
 * message and notifies the waiting methods. The other methods read that record, or open and close
 * the listener from the caller's thread. m_mutex guards the shared state but is not held during
 * poll, so the listener is checked again afterwards.
 */
#include "nfcdev/HallPeer.h"

#include "platform/InputService.h"
#include "platform/PlatformRoot.h"
#include "platform/ServiceChannel.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace nfcdev {

namespace {

// Longer than any message a client sends, so a long one is seen as it is.
constexpr size_t kReadBufferSize = 256;

uint32_t littleEndianWord(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// Gives -1 for a message of the wrong size or tag. The result is 64 bits wide so that no 32-bit
// state can collide with it: ff ff ff ff after the tag gives 4294967295.
int64_t stateOf(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != kHallMessageSize || littleEndianWord(bytes.data()) != kHallMessageTag)
        return -1;
    return littleEndianWord(bytes.data() + 4);
}

} // namespace

HallPeer::HallPeer(bool listening)
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    if (listening)
        setListening(true);
    m_thread = std::thread([this] { serve(); });
}

HallPeer::~HallPeer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
        // The serving thread polls with a time-out and sees the stop anyway.
    }
    // Joined before the descriptors are closed, because the thread still polls, reads and closes
    // them.
    m_thread.join();
    for (int fd : m_clients)
        close(fd);
    if (m_listenFd >= 0)
        close(m_listenFd);
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
}

// Repeating the present setting leaves the socket as it is. Closing the listener keeps the clients
// already connected, and their messages are still recorded.
bool HallPeer::setListening(bool listening)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (listening && m_listenFd < 0)
        m_listenFd = serviceChannelListen(kInputServicePath);
    if (!listening && m_listenFd >= 0) {
        // Gone from the path at once, so a client that opens the service now
        // finds nothing there even while the serving thread still polls it.
        unlink(platformPath(kInputServicePath).c_str());
        close(m_listenFd);
        m_listenFd = -1;
    }
    // The thread polls a copy of the descriptors, so it is woken to build a new one; otherwise a
    // new listener could wait a whole slice.
    if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
        // A full pipe wakes the serving thread as well.
    }
    return !listening || m_listenFd >= 0;
}

bool HallPeer::listening() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listenFd >= 0;
}

std::vector<HallMessage> HallPeer::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<int64_t> HallPeer::states() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int64_t> states;
    for (const HallMessage& message : m_messages)
        states.push_back(message.state);
    return states;
}

size_t HallPeer::clientsAccepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

// The count is a total since construction, not of new arrivals, so a message that came before the
// call is not missed.
bool HallPeer::waitForMessages(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_messages.size() >= count; });
}

bool HallPeer::waitForClients(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_accepted >= count; });
}

void HallPeer::serve()
{
    constexpr int kPollSliceMs = 200;
    for (;;) {
        std::vector<pollfd> entries;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
            entries.push_back(pollfd{m_wake[0], POLLIN, 0});
            // While not listening this is -1, which poll skips. The slot stays, so that clients
            // start at index 2.
            entries.push_back(pollfd{m_listenFd, POLLIN, 0});
            for (int fd : m_clients)
                entries.push_back(pollfd{fd, POLLIN, 0});
        }
        if (poll(entries.data(), entries.size(), kPollSliceMs) <= 0)
            continue;
        // Taken before the lock, so that waiting for the mutex does not shift the arrival time.
        // Messages found in one round share it.
        auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Several wakes may have piled up, and a byte left behind would end the next poll at once.
        // The pipe does not block, so the loop stops when it is empty.
        if (entries[0].revents != 0) {
            char drain[16];
            while (read(m_wake[0], drain, sizeof drain) > 0) { }
        }
        // setListening may have closed or replaced the listener since the poll, so the result
        // counts only for the current descriptor.
        if (entries[1].fd >= 0 && entries[1].fd == m_listenFd && (entries[1].revents & POLLIN) != 0) {
            int client = serviceChannelAccept(m_listenFd, 0, nullptr);
            if (client >= 0) {
                // Not among the entries of this round; it is polled from the next one on.
                m_clients.push_back(client);
                ++m_accepted;
                m_changed.notify_all();
            }
        }
        for (size_t i = 2; i < entries.size(); ++i) {
            if (entries[i].revents == 0)
                continue;
            uint8_t buffer[kReadBufferSize];
            ssize_t got = read(entries[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                HallMessage message;
                message.bytes.assign(buffer, buffer + got);
                message.arrived = now;
                message.state = stateOf(message.bytes);
                m_messages.push_back(std::move(message));
                m_changed.notify_all();
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file or a lasting error ends the client, while EAGAIN and EINTR leave it
                // for the next round. Erasing from m_clients does not disturb the loop, which
                // walks entries.
                close(entries[i].fd);
                std::erase(m_clients, entries[i].fd);
            }
        }
    }
}

} // namespace nfcdev
