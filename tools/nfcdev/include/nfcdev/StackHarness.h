// Test support: the NFC stack started against a device, with its event loop
// on a thread of its own, and a recorder for callbacks.
#pragma once

#include "opennfc/OpenNfc.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nfcdev {

// Records every call of one callback: how many, with what, on which thread.
class CallbackRecord {
public:
    static void completion(void* self, W_ERROR result) { static_cast<CallbackRecord*>(self)->add(result, 0); }
    static void data(void* self, uint32_t length, W_ERROR result)
    {
        static_cast<CallbackRecord*>(self)->add(result, length);
    }
    static void event(void* self, uint32_t code) { static_cast<CallbackRecord*>(self)->add(code, 0); }

    // Waits until at least `count` calls arrived (false after ten seconds).
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_values.size() >= count; });
    }
    size_t calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values.size();
    }
    std::vector<uint32_t> values() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }
    uint32_t last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values.empty() ? UINT32_MAX : m_values.back();
    }
    uint32_t lastLength() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_length;
    }
    std::thread::id thread() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }

private:
    void add(uint32_t value, uint32_t length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
        m_length = length;
        m_thread = std::this_thread::get_id();
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_values;
    uint32_t m_length = 0;
    std::thread::id m_thread;
};

// WBasicInit, the event-loop thread, and on destruction the stop and
// WBasicTerminate.
class StackSession {
public:
    explicit StackSession(bool withLoop = true)
    {
        m_init = WBasicInit(u"4.2");
        if (m_init == W_SUCCESS && withLoop)
            startLoop();
    }
    ~StackSession()
    {
        stopLoop();
        WBasicTerminate();
    }
    StackSession(const StackSession&) = delete;
    StackSession& operator=(const StackSession&) = delete;

    W_ERROR init() const { return m_init; }
    std::thread::id loopThread() const { return m_loopId; }
    void startLoop()
    {
        m_loop = std::thread([this] { m_loopResult = WBasicExecuteEventLoop(); });
        m_loopId = m_loop.get_id();
    }
    W_ERROR stopLoop()
    {
        if (m_loop.joinable()) {
            WBasicStopEventLoop();
            m_loop.join();
        }
        return m_loopResult;
    }

    // Waits for one completion of an asynchronous call.
    static W_ERROR resetSync(uint32_t mode)
    {
        CallbackRecord record;
        WNFCControllerReset(&CallbackRecord::completion, &record, mode);
        return record.waitFor(1) ? record.last() : W_ERROR_TIMEOUT;
    }

private:
    W_ERROR m_init = W_ERROR_BAD_STATE;
    W_ERROR m_loopResult = W_ERROR_BAD_STATE;
    std::thread m_loop;
    std::thread::id m_loopId;
};

} // namespace nfcdev
