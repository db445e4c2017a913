/*
 * Drives an NFC test service that connects to a socket listened on here. A serving thread takes
 * the first connection as the test channel, reads the announcement from it, attaches the shared
 * memory segment, then takes the second connection as the query channel and ends. Tests and
 * queries wait until both channels and the segment are there, then write and read on the caller's
 * own thread. m_mutex guards the set-up state, and a further mutex per channel keeps each request
 * together with its answer.
 */
#include "nfcdev/EngineeringPeer.h"

#include "platform/NfcTestService.h"
#include "platform/ServiceChannel.h"
#include "platform/SharedMemory.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace nfcdev {

namespace {

// Bounds how long a stop can go unnoticed: the wait for the announcement does not watch the wake
// pipe, and the pipe may be missing.
constexpr int kPollSliceMs = 100;
// Longer than any answer, so a long one is seen as it is.
constexpr size_t kReadBufferSize = 256;

// Built byte by byte, so it needs neither alignment nor a little-endian host: 34 12 00 00 gives
// 0x1234.
uint32_t littleEndianWord(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// One whole message from the descriptor within the time-out.
std::optional<std::vector<uint8_t>> readMessage(int fd, uint32_t timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, static_cast<int>(timeoutMs));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (entry.revents & POLLIN) == 0)
        return std::nullopt;
    uint8_t buffer[kReadBufferSize];
    // A single read is taken as one message. End of file, an error and a time-out all come back as
    // no value, so callers cannot tell them apart.
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0)
        return std::nullopt;
    return std::vector<uint8_t>(buffer, buffer + got);
}

} // namespace

EngineeringPeer::EngineeringPeer()
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    // Listening starts before the thread does, so a service started after construction finds the
    // path. If it fails, serve returns at once and later waits run into their time-outs.
    m_listenFd = serviceChannelListen(kNfcTestServicePath);
    m_thread = std::thread([this] { serve(); });
}

EngineeringPeer::~EngineeringPeer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
        // The serving thread polls in slices and sees the stop anyway.
    }
    // The thread uses the descriptors and sets m_segment, so it must have ended before they are
    // released.
    m_thread.join();
    if (m_segment != nullptr)
        sharedMemoryDetach(m_segment);
    for (int fd : {m_testFd, m_queryFd, m_listenFd, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
}

void EngineeringPeer::serve()
{
    if (m_listenFd < 0)
        return;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping || m_accepted == 2)
                return;
        }
        pollfd entries[2] = {{m_wake[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        // A wake needs no handling of its own: it ends the poll, and the loop comes back to the
        // stop test.
        if (poll(entries, 2, kPollSliceMs) <= 0 || (entries[1].revents & POLLIN) == 0)
            continue;
        int client = serviceChannelAccept(m_listenFd, 0, nullptr);
        if (client < 0)
            continue;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The connections are told apart by their order alone.
        if (m_accepted == 1) {
            m_queryFd = client;
            m_accepted = 2;
            m_changed.notify_all();
            continue;
        }
        m_testFd = client;
        m_accepted = 1;
        // Released for the slow part, so that waiting callers and the destructor can take the
        // mutex meanwhile.
        lock.unlock();
        // The announcement comes before the service opens its second channel.
        std::optional<std::vector<uint8_t>> words;
        for (;;) {
            words = readMessage(client, kPollSliceMs);
            std::lock_guard<std::mutex> relock(m_mutex);
            if (words || m_stopping)
                break;
        }
        if (!words || words->size() != kNfcTestAnnouncementSize)
            return;
        // Stays null if the lookup or the attach fails; waitForChannels then never succeeds, and
        // tests and queries end without a value.
        uint8_t* segment = nullptr;
        int id = sharedMemoryGet(sharedMemoryKey(kNfcTestServicePath, kNfcTestSegmentId), 0, 0);
        if (id >= 0) {
            void* address = sharedMemoryAttach(id);
            if (address != reinterpret_cast<void*>(-1)) {
                segment = static_cast<uint8_t*>(address);
                // Gone with its last user, so a service that dies leaves nothing.
                sharedMemoryMarkForRemoval(id);
            }
        }
        lock.lock();
        for (size_t i = 0; i < kNfcTestAnnouncementSize; i += 4)
            m_announcement.push_back(littleEndianWord(words->data() + i));
        m_segment = segment;
        m_changed.notify_all();
    }
}

bool EngineeringPeer::waitForChannels(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The segment counts as well as the connections, since a test is written into it. Neither is
    // reset afterwards, so later calls return at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_accepted == 2 && m_segment != nullptr; });
}

std::vector<uint32_t> EngineeringPeer::announcement() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_announcement;
}

size_t EngineeringPeer::clientsAccepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

std::optional<std::vector<uint8_t>> EngineeringPeer::runTest(uint8_t code, const std::vector<uint8_t>& parameters,
                                                             uint32_t timeoutMs)
{
    // Derives the length byte from the parameters. runTestWithLength takes it separately, so a
    // caller can announce a length that differs from the bytes written.
    return runTestWithLength(code, static_cast<uint8_t>(parameters.size()), parameters, timeoutMs);
}

std::optional<std::vector<uint8_t>> EngineeringPeer::runTestWithLength(uint8_t code, uint8_t parameterLength,
                                                                       const std::vector<uint8_t>& parameters,
                                                                       uint32_t timeoutMs)
{
    // The time-out applies to the channels and again to the answer, so a call can last about twice
    // timeoutMs.
    if (!waitForChannels(timeoutMs))
        return std::nullopt;
    if (parameters.size() > kNfcTestFirstAreaSize - kNfcTestParametersOffset)
        return std::nullopt;
    std::lock_guard<std::mutex> serial(m_testMutex);
    // The segment is filled before the command byte goes out, so a service that acts on the byte
    // finds the complete test.
    m_segment[kNfcTestCodeOffset] = code;
    m_segment[kNfcTestParameterLengthOffset] = parameterLength;
    if (!parameters.empty())
        std::memcpy(m_segment + kNfcTestParametersOffset, parameters.data(), parameters.size());
    const uint8_t command = 1;
    if (serviceChannelWrite(m_testFd, &command, 1) != 1)
        return std::nullopt;
    return readMessage(m_testFd, timeoutMs);
}

std::optional<std::vector<uint8_t>> EngineeringPeer::query(uint32_t variable, uint32_t timeoutMs)
{
    if (!waitForChannels(timeoutMs))
        return std::nullopt;
    // Separate from the test mutex, so a query can run while a test still waits for its answer.
    std::lock_guard<std::mutex> serial(m_queryMutex);
    uint8_t id[kNfcQueryIdSize];
    // The lowest byte goes first, so 0x0102 starts with 02.
    for (size_t i = 0; i < kNfcQueryIdSize; ++i)
        id[i] = static_cast<uint8_t>(variable >> (8 * i));
    if (serviceChannelWrite(m_queryFd, id, sizeof id) != static_cast<ssize_t>(sizeof id))
        return std::nullopt;
    return readMessage(m_queryFd, timeoutMs);
}

} // namespace nfcdev
