// The platform's HALL-sensor service on "/services/input" for the NFC
// service to talk to: it serves the channel while told to listen, accepts
// every client and records each message it receives, whole, with its
// arrival time. Tests host it in process (TapwellHarness does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nfcdev {

struct HallMessage {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point arrived;
    // The field state word of a well-formed message (kHallMessageSize bytes
    // starting with kHallMessageTag); -1 for any other message.
    int64_t state = -1;
};

class HallPeer {
public:
    explicit HallPeer(bool listening = true);
    ~HallPeer();
    HallPeer(const HallPeer&) = delete;
    HallPeer& operator=(const HallPeer&) = delete;

    // Serves the channel or stops serving it (clients already accepted
    // stay; one not yet accepted is dropped). False when the channel cannot
    // be created.
    bool setListening(bool listening);
    bool listening() const;

    std::vector<HallMessage> messages() const;
    // The field states of the messages so far, in order.
    std::vector<int64_t> states() const;
    size_t clientsAccepted() const;
    // Waits (at most `timeoutMs`) until `count` messages arrived.
    bool waitForMessages(size_t count, uint32_t timeoutMs = 10000) const;
    bool waitForClients(size_t count, uint32_t timeoutMs = 10000) const;

private:
    void serve();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    bool m_stopping = false;
    std::vector<int> m_clients;
    size_t m_accepted = 0;
    std::vector<HallMessage> m_messages;
    std::thread m_thread;
};

} // namespace nfcdev
