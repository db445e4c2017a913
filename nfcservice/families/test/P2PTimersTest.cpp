// The coarse timers with the ticks driven by hand: the interval timer runs
// for real (checked with getitimer), but its signal only counts here.
#include "families/P2PLists.h"
#include "platform/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using ::testing::ElementsAre;

namespace {

// Before any thread exists: every thread leaves SIGALRM to the platform's
// signal thread, as tapwell's main does first.
const bool g_signalsBlocked = (platformBlockServiceSignals(), true);

// Raised on the platform's signal thread and read by the test thread, hence atomic. It is not
// reset between tests, so a test compares it with a value taken beforehand.
std::atomic<int> g_realTicks{0};
// Needs no lock: the timer functions append to it inside P2PTimersTick, which the tests call on
// their own thread.
std::vector<std::string> g_fired;

// Does not call P2PTimersTick, so a real alarm that arrives during a test cannot advance the
// timers; only tick() does.
void countRealTick(int, const PlatformSignalInfo*)
{
    g_realTicks.fetch_add(1);
}

void fire(int32_t p1, int32_t p2, int32_t p3, int32_t p4)
{
    g_fired.push_back("fire " + std::to_string(p1) + " " + std::to_string(p2) + " " + std::to_string(p3) + " " +
                      std::to_string(p4));
}

void other(int32_t p1, int32_t, int32_t, int32_t)
{
    g_fired.push_back("other " + std::to_string(p1));
}

// Asks the kernel rather than the timer code. A nonzero interval or a nonzero remaining time
// counts as armed.
bool intervalTimerArmed()
{
    itimerval value{};
    EXPECT_EQ(getitimer(ITIMER_REAL, &value), 0);
    return value.it_interval.tv_sec != 0 || value.it_interval.tv_usec != 0 || value.it_value.tv_sec != 0 ||
           value.it_value.tv_usec != 0;
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_signalsBlocked);
        P2PListsInit();
        P2PTimersSetSignalHandler(countRealTick);
        g_fired.clear();
    }
    void TearDown() override
    {
        P2PListsDeinit();
        // Some tests end with timers still pending, the full pool among them, so this also checks
        // that P2PListsDeinit disarms the interval timer.
        EXPECT_FALSE(intervalTimerArmed());
    }

    std::vector<std::string> tick()
    {
        P2PTimersTick();
        std::vector<std::string> fired;
        // The swap empties g_fired too, so the next call returns only what its own tick ran.
        fired.swap(g_fired);
        return fired;
    }

    LogCapture m_log{false};
};

TEST_F(Timers, ATimerFiresOnceAtItsTickZeroAndOneAtTheNext)
{
    struct Case {
        int32_t ticks;
        int firesAt;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        ASSERT_TRUE(P2PTimerStart(c.ticks, fire, c.ticks, 2, 3, 4));
        // Two ticks beyond the due one show that the timer does not repeat: with a delay of 5,
        // ticks 1 to 4 are empty, 5 fires, 6 and 7 are empty.
        for (int t = 1; t <= c.firesAt + 2; ++t) {
            std::vector<std::string> fired = tick();
            if (t == c.firesAt)
                EXPECT_THAT(fired, ElementsAre("fire " + std::to_string(c.ticks) + " 2 3 4")) << "tick " << t;
            else
                EXPECT_TRUE(fired.empty()) << "tick " << t;
        }
    }
}

// Delays 1 and 0 are both due at the first tick. The timer with delay 1 was started earlier and
// runs first, so a shorter delay does not move a timer ahead.
TEST_F(Timers, DueTimersRunInTheOrderTheyWereStarted)
{
    P2PTimerStart(2, fire, 1);
    P2PTimerStart(1, fire, 2);
    P2PTimerStart(0, fire, 3);
    P2PTimerStart(2, fire, 4);
    EXPECT_THAT(tick(), ElementsAre("fire 2 0 0 0", "fire 3 0 0 0"));
    EXPECT_THAT(tick(), ElementsAre("fire 1 0 0 0", "fire 4 0 0 0"));
    EXPECT_EQ(P2PTimersPending(), 0u);
}

// P2PTimerStop matches the function as well as the reference. On a mismatch it logs and the timer
// still fires.
TEST_F(Timers, StopWithAnotherFunctionLeavesTheTimerRunning)
{
    P2PTimer timer = P2PTimerStart(1, fire, 7);
    P2PTimerStop(timer, other);
    std::vector<std::string> texts = m_log.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind("P2PTimerStop: unknown timer ", 0), 0u) << texts.back();
    EXPECT_THAT(tick(), ElementsAre("fire 7 0 0 0"));
}

TEST_F(Timers, AStoppedTimerNeverFiresAndGoesAtTheNextTick)
{
    P2PTimer timer = P2PTimerStart(3, fire, 7);
    P2PTimerStop(timer, fire);
    // The stopped timer still counts as pending, and so holds its place until the next tick drops
    // it.
    EXPECT_EQ(P2PTimersPending(), 1u);
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(P2PTimersPending(), 0u);
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(tick().empty());
}

TEST_F(Timers, TheIntervalTimerRunsOnlyWhileATimerIsPending)
{
    EXPECT_FALSE(P2PTimersRunning());
    EXPECT_FALSE(intervalTimerArmed());
    P2PTimer first = P2PTimerStart(4, fire);
    P2PTimer second = P2PTimerStart(4, fire);
    EXPECT_TRUE(P2PTimersRunning());
    EXPECT_TRUE(intervalTimerArmed());
    // After the last stop it runs on until the next tick finds the list empty.
    P2PTimerStop(first, fire);
    P2PTimerStop(second, fire);
    EXPECT_TRUE(intervalTimerArmed());
    tick();
    EXPECT_FALSE(P2PTimersRunning());
    EXPECT_FALSE(intervalTimerArmed());
    // The last kill stops it at once.
    first = P2PTimerStart(4, fire);
    second = P2PTimerStart(4, fire);
    // Unlike a stop, a kill takes the timer out without waiting for a tick. The second one is
    // still pending here, so the alarm must go on.
    P2PTimerKill(first);
    EXPECT_TRUE(intervalTimerArmed());
    P2PTimerKill(second);
    EXPECT_FALSE(P2PTimersRunning());
    EXPECT_FALSE(intervalTimerArmed());
    EXPECT_EQ(P2PTimersPending(), 0u);
    // And the last timer to fire stops it at its tick.
    P2PTimerStart(1, fire, 9);
    EXPECT_TRUE(intervalTimerArmed());
    EXPECT_THAT(tick(), ElementsAre("fire 9 0 0 0"));
    EXPECT_FALSE(intervalTimerArmed());
}

TEST_F(Timers, TheIntervalIsTwoHundredMilliseconds)
{
    P2PTimerStart(1, fire);
    itimerval value{};
    ASSERT_EQ(getitimer(ITIMER_REAL, &value), 0);
    EXPECT_EQ(value.it_interval.tv_sec, 0);
    // Only the interval is compared, because it_value counts down from the moment of the start.
    EXPECT_EQ(value.it_interval.tv_usec, kP2PTickMs * 1000);
}

// A reference pairs a slot id with a generation. The slot is reused at once, so the generation
// alone tells the old reference from the new timer.
TEST_F(Timers, AReferenceOutlivesItsTimerWithoutReachingTheNextInItsSlot)
{
    P2PTimer old = P2PTimerStart(1, fire, 1);
    EXPECT_THAT(tick(), ElementsAre("fire 1 0 0 0"));
    P2PTimer reused = P2PTimerStart(1, fire, 2);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused.id, old.id) << "the slot is taken again";
    EXPECT_NE(reused.generation, old.generation);
    P2PTimerStop(old, fire);
    P2PTimerKill(old);
    EXPECT_EQ(P2PTimersPending(), 1u);
    // Restarting a reference whose timer is gone starts a new one.
    P2PTimer restarted = P2PTimerRestart(old, 1, fire, 3);
    EXPECT_NE(restarted, old);
    EXPECT_NE(restarted, reused);
    // Both fire, so neither the stop nor the kill through the old reference touched the timer now
    // in its slot.
    EXPECT_THAT(tick(), ElementsAre("fire 2 0 0 0", "fire 3 0 0 0"));
}

// A restart that keeps the timer replaces its delay, function and parameters: the delay of 5
// becomes 1, and "other 3" shows the values of the last accepted restart.
TEST_F(Timers, RestartKeepsAPendingTimerOfTheSameFunctionOrAStoppedOne)
{
    P2PTimer timer = P2PTimerStart(5, fire, 1);
    EXPECT_EQ(P2PTimerRestart(timer, 1, fire, 2), timer);
    EXPECT_EQ(P2PTimersPending(), 1u);
    P2PTimerStop(timer, fire);
    EXPECT_EQ(P2PTimerRestart(timer, 1, other, 3), timer) << "a stopped timer is taken again";
    P2PTimer another = P2PTimerRestart(timer, 1, fire, 4);
    EXPECT_NE(another, timer) << "a pending timer of another function stays";
    EXPECT_EQ(P2PTimersPending(), 2u);
    EXPECT_THAT(tick(), ElementsAre("other 3", "fire 4 0 0 0"));
}

// Globals, because a timer function receives only four integers and cannot be handed a P2PTimer.
P2PTimer g_victim;
P2PTimer g_started;
P2PTimer g_revived;

void startsAndStops(int32_t, int32_t, int32_t, int32_t)
{
    g_fired.push_back("starts and stops");
    // A delay of 0 given inside a tick waits for the next tick, just as the delay of 1 below does.
    g_started = P2PTimerStart(0, fire, 10);
    P2PTimerStop(g_victim, fire);
    g_revived = P2PTimerRestart(g_revived, 0, fire, 11);
    P2PTimerStart(1, fire, 12);
}

TEST_F(Timers, ATimerFunctionStartsStopsAndRestartsTimersForTheNextTick)
{
    P2PTimerStart(1, startsAndStops);
    g_victim = P2PTimerStart(2, fire, 20);
    g_revived = P2PTimerStart(3, fire, 30);
    EXPECT_THAT(tick(), ElementsAre("starts and stops"));
    // The restarted one keeps its place in the list, ahead of the new ones.
    EXPECT_THAT(tick(), ElementsAre("fire 11 0 0 0", "fire 10 0 0 0", "fire 12 0 0 0"));
    // The victim was due at the second tick and the revived timer first had a delay of 3; neither
    // shows up under its old parameters.
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(P2PTimersPending(), 0u);
    EXPECT_FALSE(intervalTimerArmed());
}

void killsItsNeighbour(int32_t, int32_t, int32_t, int32_t)
{
    g_fired.push_back("kills");
    P2PTimerKill(g_victim);
}

TEST_F(Timers, ATimerFunctionMayKillATimerDueAtTheSameTick)
{
    // Started first, so it runs first and removes a timer that the same tick has yet to reach.
    P2PTimerStart(1, killsItsNeighbour);
    g_victim = P2PTimerStart(1, fire, 5);
    EXPECT_THAT(tick(), ElementsAre("kills"));
    EXPECT_EQ(P2PTimersPending(), 0u);
}

TEST_F(Timers, APoolOfThirtyTwoRefusesTheNext)
{
    for (uint32_t i = 0; i < kP2PMaxTimers; ++i)
        ASSERT_TRUE(P2PTimerStart(3, fire, static_cast<int32_t>(i)));
    // A refused start returns a reference that tests false and leaves the pending timers as they
    // are.
    EXPECT_FALSE(P2PTimerStart(3, fire, 99));
    EXPECT_TRUE(m_log.contains("DriverMalloc FAILed"));
    EXPECT_EQ(P2PTimersPending(), kP2PMaxTimers);
}

TEST_F(Timers, ARealTickReachesTheSignalHandlerOnTheSignalThread)
{
    int before = g_realTicks.load();
    // Only keeps the interval timer armed. The handler just counts, so this timer never comes due.
    P2PTimerStart(50, fire);
    // Waits for the interval timer's signal, however late it comes.
    for (int i = 0; i < 2000 && g_realTicks.load() == before; ++i)
        usleep(10000);
    EXPECT_GT(g_realTicks.load(), before);
}

TEST_F(Timers, InitialisingTwiceIsFatal)
{
    // The signal thread runs: the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SetUp has already initialised the lists, in the child as well. The log is echoed because
    // EXPECT_DEATH matches its pattern against the child's standard error.
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            P2PListsInit();
        },
        "Condition: ! p2pTimers.list.init");
}

} // namespace
