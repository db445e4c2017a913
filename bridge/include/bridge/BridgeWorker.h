// The reader thread of a bridge: moves datagrams from the JVM's channel (and
// their payloads from the read ring) into the bridge's incoming queue and
// wakes the thread that runs the poll loop. Only this thread reads the
// channel and the read ring once the bridge is connected. It ends when the
// bridge stops it or when the peer hangs up, which it reports to the bridge
// behind the last datagram it queued.
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>

class Bridge;
class BridgeDatagram;

class BridgeWorker {
public:
    static constexpr size_t kStackSize = 0x10000;

    // Sees each datagram before it is queued; returning true consumes it
    // (the filter then owns a ring payload).
    using Filter = bool (*)(BridgeDatagram* datagram, void* argument);

    BridgeWorker() = default;
    BridgeWorker(const BridgeWorker&) = delete;
    BridgeWorker& operator=(const BridgeWorker&) = delete;

    void setChannel(int channel, Bridge* bridge);
    void setFilter(Filter filter, void* argument);
    void start();
    // Asks the thread to end, wakes it wherever it waits, and joins it.
    void stop();
    bool isStopping() const { return m_stop.load(std::memory_order_acquire); }

    static void* startThread(void* worker);

private:
    void run();
    // Reads every datagram available now and wakes the poll loop when one
    // was queued; true when the channel yielded any bytes. *payloadLost is
    // set when a ring payload cannot arrive because the channel hung up.
    bool drainChannel(bool* payloadLost);

    int m_channel = -1;
    Bridge* m_bridge = nullptr;
    pthread_t m_thread{};
    Filter m_filter = nullptr;
    void* m_filterArgument = nullptr;
    std::atomic<bool> m_stop{false};
    bool m_started = false;
};
