/*
 * Drives the timer queue and the poll loop with a clock moved by hand, so that no test waits for a
 * deadline. The fixture installs the clock; tests start timers, add milliseconds to it and run a
 * pass, either directly on the thread's TimerQueue or through the loop's processNextMessage. For
 * the loop tests a pipe supplies the descriptor, and a recording multiplexer keeps the time-out
 * asked of each poll, which shows whether the loop would have slept and for how long.
 */
#include "util/KavroTimer.h"
#include "util/IOMultiplexer.h"
#include "util/Log.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A clock the tests move by hand.
uint64_t g_fakeNow = 1000000;
// The value carries over from one test to the next, so tests only add to it and never rely on
// where it starts.
uint64_t fakeClock()
{
    return g_fakeNow;
}

// A readable-never pipe end to give the loop something to poll.
class QuietObject : public MuxedObject {
public:
    QuietObject()
    {
        if (pipe(m_pipe) == 0)
            m_descriptor = m_pipe[0];
    }
    // Leaves the loop before the pipe closes, so that the loop is not left with a closed
    // descriptor or a pointer to a destroyed object.
    ~QuietObject() override
    {
        if (getMultiplexer() != nullptr)
            getMultiplexer()->deregisterMuxed(this);
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
    // Writes *busy only to set it; otherwise the caller's value stands, so one idle object cannot
    // clear what another has reported.
    int prepareForPoll(bool*, bool*, bool* busy) override
    {
        if (m_busy)
            *busy = true;
        return POLLIN;
    }
    // Counts the call but leaves the byte in the pipe, so the descriptor stays readable and a
    // further pass would report it again.
    void handleEvents(int) override { ++m_handled; }
    void makeReadable() { (void)!write(m_pipe[1], "x", 1); }

    bool m_busy = false;
    int m_handled = 0;

private:
    int m_pipe[2] = {-1, -1};
};

// Records the time-out of every poll; a waiting poll returns at once as if it
// had timed out.
class RecordingMultiplexer : public IOMultiplexer {
public:
    std::vector<int> timeouts;

protected:
    // Passes 0 on in place of the requested time-out: a wait of hours, or one without limit, ends
    // at once, while the list keeps what was asked for.
    int pollDescriptors(pollfd* entries, nfds_t count, int timeoutMs) override
    {
        timeouts.push_back(timeoutMs);
        return IOMultiplexer::pollDescriptors(entries, count, 0);
    }
};

class KavroTimerTest : public ::testing::Test {
protected:
    // Must come before any startTimer: a deadline set from one clock means nothing when compared
    // with another.
    void SetUp() override { TimerQueue::setClock(fakeClock); }
    void TearDown() override { TimerQueue::setClock(nullptr); }
};

// A timer that appends its tag to a shared list when it fires. The timer holds the address of its
// own Tagged as callback argument, so the object must stay where it was built; the tests keep it
// as a local or behind a pointer, never by value in a vector.
struct Tagged {
    KavroTimer timer;
    int tag;
    std::vector<int>* fired;
    Tagged(int t, std::vector<int>* f) : timer(&Tagged::fire, this), tag(t), fired(f) { }
    static void fire(KavroTimer*, void* self)
    {
        auto* tagged = static_cast<Tagged*>(self);
        tagged->fired->push_back(tagged->tag);
    }
};

TEST_F(KavroTimerTest, DueTimersFireInDeadlineOrderAndTiesInSchedulingOrder)
{
    struct Case {
        int tag;
        uint32_t ms;
    };
    // Tags 3, 5 and 6 share a deadline; they fire in the order they were started.
    const Case cases[] = {{1, 30}, {2, 10}, {3, 20}, {4, 0}, {5, 20}, {6, 20}, {7, 25}};
    std::vector<int> fired;
    std::vector<std::unique_ptr<Tagged>> timers;
    for (const Case& c : cases) {
        timers.push_back(std::make_unique<Tagged>(c.tag, &fired));
        timers.back()->timer.startTimer(c.ms);
    }
    // At 19 ms only the deadlines 0 and 10 have passed, so tags 4 and 2 fire. The next deadline is
    // 20, which leaves 1 ms.
    g_fakeNow += 19;
    EXPECT_TRUE(TimerQueue::instance()->fireExpiredTimers());
    EXPECT_EQ(fired, (std::vector<int>{4, 2}));
    EXPECT_EQ(TimerQueue::instance()->msUntilNextTimer(), 1u);
    // Now 119 ms after the start, everything left is due in one pass: 3, 5 and 6 at 20, then 7 at
    // 25 and 1 at 30, although 1 was started first.
    g_fakeNow += 100;
    EXPECT_TRUE(TimerQueue::instance()->fireExpiredTimers());
    EXPECT_EQ(fired, (std::vector<int>{4, 2, 3, 5, 6, 7, 1}));
    EXPECT_FALSE(TimerQueue::instance()->hasTimers());
    EXPECT_FALSE(TimerQueue::instance()->fireExpiredTimers());
}

TEST_F(KavroTimerTest, CancelRescheduleAndAdvance)
{
    std::vector<int> fired;
    Tagged a(1, &fired), b(2, &fired), c(3, &fired);
    a.timer.startTimer(10);
    b.timer.startTimer(20);
    c.timer.startTimer(30);
    EXPECT_TRUE(a.timer.isScheduled());
    a.timer.cancelTimer();
    EXPECT_FALSE(a.timer.isScheduled());
    // Starting a scheduled timer replaces its deadline instead of adding a second one: b moves
    // from 20 to 40 and fires once.
    b.timer.startTimer(40);   // rescheduled: later than c
    c.timer.advanceTimer(25); // 30 -> 5
    g_fakeNow += 5;
    TimerQueue::instance()->fireExpiredTimers();
    EXPECT_EQ(fired, (std::vector<int>{3}));
    // At 5 ms b has 35 ms left. Taking off 1000 stops at the present time and does not wrap round
    // to a distant deadline.
    b.timer.advanceTimer(1000); // less time left than asked: due at once
    TimerQueue::instance()->fireExpiredTimers();
    EXPECT_EQ(fired, (std::vector<int>{3, 2}));
    a.timer.advanceTimer(5); // not scheduled: nothing
    EXPECT_FALSE(a.timer.isScheduled());
}

// Each callback moves the clock on by 1 ms, so the time limit of a pass can be counted in
// callbacks: 30 of them use up 30 ms, and the timers still due stay queued for the next pass.
TEST_F(KavroTimerTest, OnePassFiresAtMostThirtyMillisecondsOfCallbacks)
{
    struct Slow {
        static void fire(KavroTimer*, void* count)
        {
            ++*static_cast<int*>(count);
            g_fakeNow += 1;
        }
    };
    int count = 0;
    std::vector<std::unique_ptr<KavroTimer>> timers;
    for (int i = 0; i < 100; ++i) {
        timers.push_back(std::make_unique<KavroTimer>(&Slow::fire, &count));
        timers.back()->startTimer(0);
    }
    EXPECT_TRUE(TimerQueue::instance()->fireExpiredTimers());
    EXPECT_EQ(count, 30);
    EXPECT_TRUE(TimerQueue::instance()->fireExpiredTimers());
    EXPECT_EQ(count, 60);
    // The 100 timers take four passes: 30, 30, 30 and the last 10.
    TimerQueue::instance()->fireExpiredTimers();
    TimerQueue::instance()->fireExpiredTimers();
    EXPECT_EQ(count, 100);
}

// A self-deleting timer belongs to the queue's machinery once started: one goes after its
// callback, the other inside stopTimer. Neither pointer may be used after that point.
TEST_F(KavroTimerTest, SelfDeletingTimersGoAfterFiringOrStopping)
{
    int count = 0;
    auto bump = [](KavroTimer*, void* c) { ++*static_cast<int*>(c); };
    KavroTimer* fires = KavroTimer::createSelfDeleted(bump, &count);
    fires->startTimer(0);
    KavroTimer* stopped = KavroTimer::createSelfDeleted(bump, &count);
    stopped->startTimer(5);
    stopped->stopTimer(); // deleted without firing
    TimerQueue::instance()->fireExpiredTimers();
    // Moves past the 5 ms deadline of the stopped timer. The count staying at 1 shows that it had
    // left the queue before it was deleted.
    g_fakeNow += 10;
    TimerQueue::instance()->fireExpiredTimers();
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(TimerQueue::instance()->hasTimers());
}

TEST_F(KavroTimerTest, CallbackMayRestartItsOwnTimer)
{
    struct Repeater {
        KavroTimer timer{&Repeater::fire, this};
        int left = 3;
        static void fire(KavroTimer* timer, void* self)
        {
            // left goes 3, 2, 1, 0: the first two calls start the timer again and the third does
            // not, so the timer ends unscheduled after three passes.
            if (--static_cast<Repeater*>(self)->left > 0)
                timer->startTimer(10);
        }
    } repeater;
    repeater.timer.startTimer(10);
    for (int i = 0; i < 3; ++i) {
        g_fakeNow += 10;
        TimerQueue::instance()->fireExpiredTimers();
    }
    EXPECT_EQ(repeater.left, 0);
    EXPECT_FALSE(repeater.timer.isScheduled());
}

TEST_F(KavroTimerTest, TimersBelongToTheirThread)
{
    std::vector<int> fired;
    Tagged mine(1, &fired);
    mine.timer.startTimer(0);
    std::thread other([] {
        // Another thread's queue does not see this thread's timers.
        EXPECT_FALSE(TimerQueue::instance()->hasTimers());
        EXPECT_FALSE(TimerQueue::instance()->fireExpiredTimers());
    });
    other.join();
    // The timer was already due while the other thread ran its pass, so an empty list here shows
    // that the pass did not reach across threads. The pass below, on the owning thread, fires it.
    EXPECT_TRUE(fired.empty());
    TimerQueue::instance()->fireExpiredTimers();
    EXPECT_EQ(fired, std::vector<int>{1});
}

TEST_F(KavroTimerTest, CancellingFromAnotherThreadIsFatal)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    // The threadsafe style runs the test binary afresh for the child instead of only forking,
    // which suits a statement that starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::vector<int> fired;
            auto* timer = new Tagged(1, &fired);
            timer->timer.startTimer(100);
            std::thread other([timer] { timer->timer.cancelTimer(); });
            other.join();
        },
        "KAVRO Crashed @ .*KavroTimer.cpp, [0-9]+, removeTimer");
}

TEST_F(KavroTimerTest, ZeroMillisecondTimerFiresInTheNextPassWithoutWaiting)
{
    RecordingMultiplexer loop;
    QuietObject object;
    loop.registerMuxed(&object);
    std::vector<int> fired;
    Tagged timer(1, &fired);
    timer.timer.startTimer(0);
    loop.processNextMessage();
    EXPECT_EQ(fired, std::vector<int>{1});
    // One entry means one poll: the loop looks at the descriptors without waiting, then fires the
    // due timer, and having done work does not go on to a waiting poll.
    EXPECT_EQ(loop.timeouts, std::vector<int>{0});
}

TEST_F(KavroTimerTest, PollWaitsUntilTheNextTimerCappedAtEighteenHours)
{
    struct Case {
        uint32_t ms;
        int wait;
    };
    // 64800000 ms is 18 * 3600 * 1000, the cap itself. 72000000 ms is 20 hours and is cut to it,
    // so such a timer needs more than one wait before it is due.
    const Case cases[] = {{250, 250}, {64800000, 64800000}, {72000000, 64800000}};
    for (const Case& c : cases) {
        RecordingMultiplexer loop;
        QuietObject object;
        loop.registerMuxed(&object);
        std::vector<int> fired;
        Tagged timer(1, &fired);
        timer.timer.startTimer(c.ms);
        loop.processNextMessage();
        // The first poll only looks (0); the second is the one that sleeps. The fake clock stands
        // still, so no timer becomes due when that poll returns at once.
        EXPECT_EQ(loop.timeouts, (std::vector<int>{0, c.wait})) << c.ms;
        EXPECT_TRUE(fired.empty());
    }
}

TEST_F(KavroTimerTest, WithoutTimersThePollWaitHasNoLimitAndEventsAreHandedBack)
{
    RecordingMultiplexer loop;
    QuietObject object;
    loop.registerMuxed(&object);
    object.makeReadable();
    loop.processNextMessage();
    EXPECT_EQ(object.m_handled, 1);
    // The first poll already finds the event, so the waiting poll is left out.
    EXPECT_EQ(loop.timeouts, std::vector<int>{0});
    // With nothing ready and no timers, the second poll waits without limit.
    QuietObject idle;
    RecordingMultiplexer quiet;
    quiet.registerMuxed(&idle);
    quiet.processNextMessage();
    EXPECT_EQ(quiet.timeouts, (std::vector<int>{0, -1}));
}

// One busy object holds up the whole pass: neither a poll nor a timer runs, not even a timer that
// is already due. Once the flag is cleared, the next pass does both.
TEST_F(KavroTimerTest, BusyObjectHoldsBackPollAndTimers)
{
    RecordingMultiplexer loop;
    QuietObject object;
    object.m_busy = true;
    loop.registerMuxed(&object);
    std::vector<int> fired;
    Tagged timer(1, &fired);
    timer.timer.startTimer(0);
    loop.processNextMessage();
    EXPECT_TRUE(loop.timeouts.empty());
    EXPECT_TRUE(fired.empty());
    object.m_busy = false;
    loop.processNextMessage();
    EXPECT_EQ(fired, std::vector<int>{1});
}

TEST_F(KavroTimerTest, IdleHandlerRunsWhenNothingElseDoes)
{
    // Has exactly one piece of work, so the first pass finds some and the second finds none.
    struct Idle : IdleHandler {
        int passes = 0, work = 0, pending = 1;
        void beginPass() override { ++passes; }
        bool hasIdleWork() override { return pending > 0; }
        void doIdleWork() override
        {
            ++work;
            --pending;
        }
    } idle;
    RecordingMultiplexer loop;
    QuietObject object;
    loop.registerMuxed(&object);
    loop.setIdleHandler(&idle);
    loop.processNextMessage();
    EXPECT_EQ(idle.passes, 1);
    EXPECT_EQ(idle.work, 1);
    // Idle work takes the place of the waiting poll: the loop looks once without waiting, does the
    // work and returns.
    EXPECT_EQ(loop.timeouts, std::vector<int>{0});
    loop.processNextMessage();
    EXPECT_EQ(idle.work, 1);
    // With no work left, the second pass adds its own two polls, 0 and then -1 for a wait without
    // limit.
    EXPECT_EQ(loop.timeouts, (std::vector<int>{0, 0, -1}));
}

TEST_F(KavroTimerTest, EmptyLoopLogsAndReturns)
{
    LogCapture capture(false);
    // The message is a trace, so the level is raised for the one call and put back before the
    // checks.
    setLogLevel(3);
    RecordingMultiplexer loop;
    loop.processNextMessage();
    setLogLevel(0);
    EXPECT_TRUE(loop.timeouts.empty());
    EXPECT_TRUE(capture.contains("No fds interested in read or write events..."));
}

// Each statement builds its own loop and objects inside the child process, so the failed
// registrations leave nothing behind in the test process. The checks cover one object too many,
// the same object twice, and removal of an object that was never added.
TEST(IOMultiplexerDeath, RegistrationErrorsAreFatal)
{
    setDeviceLogEcho(true);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            IOMultiplexer loop;
            QuietObject objects[5];
            for (QuietObject& object : objects)
                loop.registerMuxed(&object);
        },
        "max number of muxed objects registered");
    EXPECT_DEATH(
        {
            IOMultiplexer loop;
            QuietObject object;
            loop.registerMuxed(&object);
            loop.registerMuxed(&object);
        },
        "fd [0-9]+ already registered");
    EXPECT_DEATH(
        {
            IOMultiplexer loop;
            QuietObject object;
            loop.deregisterMuxed(&object);
        },
        "fd [0-9]+ is not registered");
}

TEST(IOMultiplexer, ProcessInstanceExistsBeforeMain)
{
    IOMultiplexer* instance = IOMultiplexer::getInstance();
    EXPECT_NE(instance, nullptr);
    // createInstance hands back the existing object; a second loop would split the registrations
    // between two instances.
    EXPECT_EQ(instance, IOMultiplexer::createInstance());
}

// With std::less the top is the smallest element, the reverse of std::priority_queue, which is the
// order a queue of deadlines needs.
TEST(RemovablePriorityQueue, RemovesAnyElementAndKeepsOrder)
{
    removable_priority_queue<int, std::less<int>> heap{std::less<int>()};
    for (int value : {5, 1, 9, 3, 7, 2, 8})
        heap.push(value);
    // Takes out a middle value and the largest one, neither of them at the top. Removing 4, which
    // is not in the heap, returns false and changes nothing.
    EXPECT_TRUE(heap.remove(3));
    EXPECT_TRUE(heap.remove(9));
    EXPECT_FALSE(heap.remove(4));
    std::vector<int> order;
    while (!heap.empty()) {
        order.push_back(heap.top());
        heap.pop();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 5, 7, 8}));
}

} // namespace
