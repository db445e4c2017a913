// The platform's engineering screens on "/services/nfc" for the NFC service
// to talk to (NfcTestService.h). It serves the channel from construction:
// the first client is the test channel, whose 16-byte announcement it reads
// and whose command segment it then attaches by the key; the second is the
// query channel. Tests host it in process (TapwellHarness does) and run test
// codes and queries through it. The NFC service ends when the peer hangs
// up, so the peer must outlive it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nfcdev {

class EngineeringPeer {
public:
    EngineeringPeer();
    ~EngineeringPeer();
    EngineeringPeer(const EngineeringPeer&) = delete;
    EngineeringPeer& operator=(const EngineeringPeer&) = delete;

    // False when the channel could not be created.
    bool listening() const { return m_listenFd >= 0; }
    // Waits until both channels are open and the segment is attached.
    bool waitForChannels(uint32_t timeoutMs = 10000);
    // The announcement's four words; empty before it arrived.
    std::vector<uint32_t> announcement() const;
    size_t clientsAccepted() const;

    // Writes the command into the segment and one byte on the test channel,
    // then reads the answer; nothing when no whole answer came in time.
    std::optional<std::vector<uint8_t>> runTest(uint8_t code, const std::vector<uint8_t>& parameters,
                                                uint32_t timeoutMs = 30000);
    // As runTest, with a parameter length byte that need not match the
    // parameters written (to send lengths that do not fit a code).
    std::optional<std::vector<uint8_t>> runTestWithLength(uint8_t code, uint8_t parameterLength,
                                                          const std::vector<uint8_t>& parameters,
                                                          uint32_t timeoutMs = 30000);
    // Sends a variable id on the query channel and reads the answer.
    std::optional<std::vector<uint8_t>> query(uint32_t variable, uint32_t timeoutMs = 10000);

private:
    void serve();

    int m_listenFd = -1;
    int m_testFd = -1;
    int m_queryFd = -1;
    int m_wake[2] = {-1, -1};
    uint8_t* m_segment = nullptr;
    std::vector<uint32_t> m_announcement;
    size_t m_accepted = 0;
    bool m_stopping = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // One command or query at a time per channel.
    std::mutex m_testMutex;
    std::mutex m_queryMutex;
    std::thread m_thread;
};

} // namespace nfcdev
