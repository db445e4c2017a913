// The coarse timers with real ticks: the interval timer's signal reaches
// the platform's signal thread, which runs the tick, while other threads
// start, restart, stop and kill timers and a timer function starts more.
#include "families/P2PLists.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const bool g_signalsBlocked = (platformBlockServiceSignals(), true);

constexpr int kThreads = 4;
constexpr int kTimersPerThread = 6;
constexpr int kChained = kThreads * kTimersPerThread;
constexpr int kSlots = kChained + 1;
// Long enough that a timer stopped right after its start cannot have fired.
constexpr int32_t kFarTicks = 50;

std::atomic<int> g_fires[kSlots];
std::atomic<bool> g_onSignalThread{true};
std::mutex g_mutex;
std::condition_variable g_changed;

void onFire(int32_t index, int32_t, int32_t, int32_t)
{
    if (!platformOnSignalThread())
        g_onSignalThread.store(false);
    g_fires[index].fetch_add(1);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changed.notify_all();
}

// Fires once and starts the chained timer from the signal thread.
void startsAnother(int32_t index, int32_t, int32_t, int32_t)
{
    onFire(index, 0, 0, 0);
    P2PTimerStart(1, onFire, kChained);
}

bool intervalTimerArmed()
{
    itimerval value{};
    getitimer(ITIMER_REAL, &value);
    return value.it_interval.tv_usec != 0 || value.it_value.tv_usec != 0 || value.it_value.tv_sec != 0;
}

TEST(TimersWithRealTicks, EveryLiveTimerFiresOnceOnTheSignalThreadAndTheIntervalTimerStopsItself)
{
    ASSERT_TRUE(g_signalsBlocked);
    LogCapture quiet(false);
    for (std::atomic<int>& fires : g_fires)
        fires.store(0);
    P2PListsInit();
    std::vector<int> expected(kSlots, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &expected] {
            for (int i = 0; i < kTimersPerThread; ++i) {
                int index = t * kTimersPerThread + i;
                switch (i % 6) {
                case 0: // fires
                    P2PTimerStart(1 + index % 3, onFire, index);
                    expected[index] = 1;
                    break;
                case 1: // stopped before it could fire
                    P2PTimerStop(P2PTimerStart(kFarTicks, onFire, index), onFire);
                    break;
                case 2: // killed before it could fire
                    P2PTimerKill(P2PTimerStart(kFarTicks, onFire, index));
                    break;
                case 3: { // restarted to fire soon
                    P2PTimer timer = P2PTimerStart(kFarTicks, onFire, index);
                    P2PTimerRestart(timer, 2, onFire, index);
                    expected[index] = 1;
                    break;
                }
                case 4: // stopped with another function: fires
                    P2PTimerStop(P2PTimerStart(1, onFire, index), startsAnother);
                    expected[index] = 1;
                    break;
                default: // fires and starts the chained one
                    if (t == 0) {
                        P2PTimerStart(2, startsAnother, index);
                        expected[index] = 1;
                        expected[kChained] = 1;
                    } else {
                        P2PTimerStart(0, onFire, index);
                        expected[index] = 1;
                    }
                    break;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    auto allFired = [&] {
        for (int i = 0; i < kSlots; ++i)
            if (g_fires[i].load() < expected[i])
                return false;
        return true;
    };
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(60), allFired));
    }
    // The stopped timers go at the next tick, and the tick after the last
    // finds the list empty and stops the interval timer.
    for (int i = 0; i < 3000 && P2PTimersRunning(); ++i)
        usleep(10000);
    EXPECT_FALSE(P2PTimersRunning());
    EXPECT_FALSE(intervalTimerArmed());
    EXPECT_EQ(P2PTimersPending(), 0u);
    for (int i = 0; i < kSlots; ++i)
        EXPECT_EQ(g_fires[i].load(), expected[i]) << "timer " << i;
    EXPECT_TRUE(g_onSignalThread.load());
    P2PListsDeinit();
}

} // namespace
