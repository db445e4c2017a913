// One-shot timers that belong to the thread that started them.
//
// A timer is scheduled in the calling thread's TimerQueue and fires only
// inside that thread's IOMultiplexer::processNextMessage. Only the owning
// thread may start, cancel or destroy a scheduled timer. Deadlines are
// milliseconds on the uptime clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <unordered_map>
#include <vector>

class KavroTimer {
public:
    using Callback = void (*)(KavroTimer* timer, void* argument);

    KavroTimer(Callback callback, void* argument);
    ~KavroTimer();
    KavroTimer(const KavroTimer&) = delete;
    KavroTimer& operator=(const KavroTimer&) = delete;

    // A timer that deletes itself after it fired or was stopped.
    static KavroTimer* createSelfDeleted(Callback callback, void* argument);

    // (Re)schedules the timer to fire after the given milliseconds.
    void startTimer(uint32_t milliseconds);
    void cancelTimer();
    bool isScheduled() const { return m_id != 0; }
    // Fires that much earlier (at once when less time is left); nothing when
    // the timer is not scheduled or already due.
    void advanceTimer(uint32_t milliseconds);
    // Cancels, then deletes a self-deleting timer.
    void stopTimer();
    // Runs the callback, then deletes a self-deleting timer.
    void fire();

    uint32_t getId() const { return m_id; }
    uint64_t getDeadline() const { return m_deadline; }

private:
    friend class TimerQueue;

    uint32_t m_id = 0;
    Callback m_callback;
    void* m_argument;
    uint64_t m_deadline = 0;
    bool m_selfDeleting = false;
    pthread_t m_owner{};
};

// True when a fires before b: the earlier deadline, and for equal deadlines
// the id that comes first in wrap-around order (the one scheduled first).
bool timerLess(const KavroTimer* a, const KavroTimer* b);

// A binary heap in a vector that can also remove any element by value. The
// top is the element for which `before` holds against every other.
template <class T, class Before>
class removable_priority_queue {
public:
    explicit removable_priority_queue(Before before) : m_before(before) { }

    bool empty() const { return m_heap.empty(); }
    size_t size() const { return m_heap.size(); }
    const T& top() const { return m_heap.front(); }

    void push(const T& value)
    {
        m_heap.push_back(value);
        siftUp(m_heap.size() - 1);
    }
    void pop() { removeAt(0); }
    // Removes one element equal to the value; false when there is none.
    bool remove(const T& value)
    {
        for (size_t i = 0; i < m_heap.size(); ++i) {
            if (m_heap[i] == value) {
                removeAt(i);
                return true;
            }
        }
        return false;
    }

private:
    void removeAt(size_t index)
    {
        size_t last = m_heap.size() - 1;
        if (index != last) {
            m_heap[index] = m_heap[last];
            m_heap.pop_back();
            if (index > 0 && m_before(m_heap[index], m_heap[(index - 1) / 2]))
                siftUp(index);
            else
                siftDown(index);
        } else {
            m_heap.pop_back();
        }
    }
    void siftUp(size_t index)
    {
        while (index > 0) {
            size_t parent = (index - 1) / 2;
            if (!m_before(m_heap[index], m_heap[parent]))
                break;
            std::swap(m_heap[index], m_heap[parent]);
            index = parent;
        }
    }
    void siftDown(size_t index)
    {
        for (;;) {
            size_t first = index;
            size_t left = 2 * index + 1;
            size_t right = left + 1;
            if (left < m_heap.size() && m_before(m_heap[left], m_heap[first]))
                first = left;
            if (right < m_heap.size() && m_before(m_heap[right], m_heap[first]))
                first = right;
            if (first == index)
                return;
            std::swap(m_heap[index], m_heap[first]);
            index = first;
        }
    }

    Before m_before;
    std::vector<T> m_heap;
};

// The scheduled timers of one thread, by id, and a heap of their ids.
class TimerQueue {
public:
    // One call fires due timers for at most this long; the rest wait a pass.
    static constexpr uint64_t kFireBudgetMs = 30;

    // The calling thread's queue, created on its first call.
    static TimerQueue* instance();

    void addTimer(KavroTimer* timer);
    void removeTimer(KavroTimer* timer);
    KavroTimer* topTimer() const;
    bool hasTimers() const { return !m_heap.empty(); }
    uint64_t msUntilNextTimer() const;
    // Fires due timers in deadline order; true when one fired.
    bool fireExpiredTimers();

    // The clock deadlines are measured on; tests may replace it (null restores
    // the uptime clock).
    using Clock = uint64_t (*)();
    static void setClock(Clock clock);
    static uint64_t now();

private:
    struct IdBefore {
        const TimerQueue* queue;
        bool operator()(uint32_t a, uint32_t b) const;
    };

    TimerQueue() : m_heap(IdBefore{this}) { }
    uint32_t allocateTimerId();

    std::unordered_map<uint32_t, KavroTimer*> m_timers;
    uint32_t m_lastId = 0;
    removable_priority_queue<uint32_t, IdBefore> m_heap;
};
