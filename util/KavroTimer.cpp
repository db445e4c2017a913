/*
 * Schedules one-shot timers in a queue held in thread-specific data. Starting a timer sets its
 * deadline, gives it a fresh id and enters it in the id map and the heap; firing takes it out of
 * both before its callback runs. The heap holds only ids and compares them through the map, so an
 * id must be in the map for as long as it is in the heap, and a deadline must not change
 * meanwhile.
 */
#include "util/KavroTimer.h"

#include "platform/Uptime.h"
#include "util/Log.h"

#include <atomic>
#include <new>

namespace {

pthread_key_t g_queueKey;
pthread_once_t g_queueKeyOnce = PTHREAD_ONCE_INIT;
std::atomic<TimerQueue::Clock> g_clock{nullptr};

void deleteQueue(void* queue)
{
    delete static_cast<TimerQueue*>(queue);
}

void createQueueKey()
{
    // The queue goes with its thread; a timer left scheduled there can no
    // longer fire anyway.
    pthread_key_create(&g_queueKey, deleteQueue);
}

} // namespace

KavroTimer::KavroTimer(Callback callback, void* argument) : m_callback(callback), m_argument(argument)
{
}

KavroTimer::~KavroTimer()
{
    cancelTimer();
}

KavroTimer* KavroTimer::createSelfDeleted(Callback callback, void* argument)
{
    auto* timer = new (std::nothrow) KavroTimer(callback, argument);
    if (timer == nullptr)
        KAVRO_FATAL("createSelfDeleted", "Out of memory");
    timer->m_selfDeleting = true;
    return timer;
}

void KavroTimer::startTimer(uint32_t milliseconds)
{
    // Leaving the queue first keeps a restarted timer from being entered twice.
    cancelTimer();
    m_deadline = TimerQueue::now() + milliseconds;
    TimerQueue::instance()->addTimer(this);
}

void KavroTimer::cancelTimer()
{
    if (isScheduled())
        TimerQueue::instance()->removeTimer(this);
}

void KavroTimer::advanceTimer(uint32_t milliseconds)
{
    if (!isScheduled())
        return;
    uint64_t now = TimerQueue::now();
    if (m_deadline <= now)
        return;
    // With now 1000 and deadline 1500, advancing by 200 gives 1300, while advancing by 600 gives
    // 1000, which is due at once. The comparison also avoids unsigned wrap-around.
    uint64_t deadline = m_deadline - now > milliseconds ? m_deadline - milliseconds : now;
    TimerQueue* queue = TimerQueue::instance();
    // The timer is taken out before its deadline changes, because the heap order depends on it.
    // Adding it back assigns a new id, so it goes behind timers already waiting for the same
    // deadline.
    queue->removeTimer(this);
    m_deadline = deadline;
    queue->addTimer(this);
}

void KavroTimer::stopTimer()
{
    cancelTimer();
    if (m_selfDeleting)
        delete this;
}

void KavroTimer::fire()
{
    // The flag is read beforehand because the callback may delete an ordinary timer. A
    // self-deleting one must not be deleted or stopped in its callback, and is deleted even if the
    // callback restarts it.
    bool selfDeleting = m_selfDeleting;
    m_callback(this, m_argument);
    if (selfDeleting)
        delete this;
}

bool timerLess(const KavroTimer* a, const KavroTimer* b)
{
    if (a->getDeadline() != b->getDeadline())
        return a->getDeadline() < b->getDeadline();
    // Unsigned subtraction keeps the order across the id wrap: for a = 0xFFFFFFFF and b = 1 the
    // difference is 2, so a comes first.
    uint32_t difference = b->getId() - a->getId();
    return difference != 0 && difference < 0x7FFFFFFFu;
}

bool TimerQueue::IdBefore::operator()(uint32_t a, uint32_t b) const
{
    return timerLess(queue->m_timers.at(a), queue->m_timers.at(b));
}

TimerQueue* TimerQueue::instance()
{
    pthread_once(&g_queueKeyOnce, createQueueKey);
    auto* queue = static_cast<TimerQueue*>(pthread_getspecific(g_queueKey));
    if (queue == nullptr) {
        queue = new (std::nothrow) TimerQueue();
        if (queue == nullptr)
            KAVRO_FATAL("instance", "Out of memory");
        pthread_setspecific(g_queueKey, queue);
    }
    return queue;
}

void TimerQueue::setClock(Clock clock)
{
    g_clock.store(clock);
}

uint64_t TimerQueue::now()
{
    Clock clock = g_clock.load();
    return clock != nullptr ? clock() : getuptime();
}

uint32_t TimerQueue::allocateTimerId()
{
    // 0 means "not scheduled", so the counter skips it when it wraps.
    for (uint64_t tries = 0; tries < 0xFFFFFFFFull; ++tries) {
        m_lastId = m_lastId == 0xFFFFFFFFu ? 1 : m_lastId + 1;
        if (m_timers.count(m_lastId) == 0)
            return m_lastId;
    }
    return 0;
}

void TimerQueue::addTimer(KavroTimer* timer)
{
    uint32_t id = allocateTimerId();
    if (id == 0)
        KAVRO_FATAL("addTimer", "no timer id left");
    timer->m_id = id;
    timer->m_owner = pthread_self();
    // The map entry comes before the push, since sifting looks the new id up there. removeTimer
    // goes the other way round for the same reason.
    m_timers[id] = timer;
    m_heap.push(id);
}

void TimerQueue::removeTimer(KavroTimer* timer)
{
    if (pthread_equal(timer->m_owner, pthread_self()) == 0)
        KAVRO_FATAL("removeTimer", "timer %u removed by a thread that does not own it", timer->m_id);
    m_heap.remove(timer->m_id);
    m_timers.erase(timer->m_id);
    timer->m_id = 0;
}

KavroTimer* TimerQueue::topTimer() const
{
    return m_heap.empty() ? nullptr : m_timers.at(m_heap.top());
}

uint64_t TimerQueue::msUntilNextTimer() const
{
    KavroTimer* top = topTimer();
    if (top == nullptr)
        return 0;
    uint64_t now = TimerQueue::now();
    return top->getDeadline() > now ? top->getDeadline() - now : 0;
}

bool TimerQueue::fireExpiredTimers()
{
    if (m_heap.empty())
        return false;
    bool fired = false;
    uint64_t start = now();
    uint64_t current = start;
    // The budget is checked between callbacks, so one slow callback can overrun it. If each takes
    // 12 ms, three fire, starting at 0, 12 and 24, and the loop ends at 36.
    while (current - start < kFireBudgetMs) {
        KavroTimer* timer = topTimer();
        if (timer->getDeadline() > current)
            return fired;
        // Removed before firing, so the callback finds the timer unscheduled and may start it
        // again.
        removeTimer(timer);
        timer->fire();
        fired = true;
        if (m_heap.empty())
            break;
        current = now();
    }
    return true;
}
