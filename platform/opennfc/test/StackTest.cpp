/*
 * Drives the stack's start-up, event loop, cancellation, handles and shutdown against a simulated
 * device. A test issues a call, the device answers it, and the completion runs on whichever thread
 * pumps events, where a CallbackRecord keeps its result, count and thread. StackSession starts the
 * stack and its loop thread and ends both with its scope. To fix the order of events, tests hold
 * completions at the device and wait until a request has arrived there. To show that a callback
 * does not come, they make a later call complete first and then check the count.
 */
#include "nfcdev/NfcDevice.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <semaphore>
#include <set>
#include <thread>

using nfcdev::CallbackRecord;
using nfcdev::NfcDevice;
using nfcdev::StackSession;

namespace {

// Every test runs on a fresh root with its own device, and the stack must
// have given back all its memory, within the cap, when it ends.
class StackTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the statistics start from zero after the
    // device exists and cover this test alone.
    StackTest() : m_quiet(false) { CMemoryResetStatistics(); }
    // Runs after the test body's locals are gone, so a session declared there has already ended. A
    // session kept as a fixture member would still be alive here and would break the check for
    // zero bytes.
    ~StackTest() override
    {
        uint32_t current = 0, peak = 0;
        CMemoryGetStatistics(&current, &peak);
        EXPECT_EQ(current, 0u);
        EXPECT_LE(peak, MAX_UMP_HEAP_USAGE);
    }
    LogCapture m_quiet;
    jvmpeer::TempRoot m_root;
    NfcDevice m_device;
};

TEST_F(StackTest, InitChecksTheVersionAndTerminateLetsItStartAgain)
{
    EXPECT_EQ(WBasicInit(u"4.1"), W_ERROR_VERSION_NOT_SUPPORTED);
    // A null version gets the same answer as a wrong one. Neither refusal leaves anything behind,
    // as the next init succeeds.
    EXPECT_EQ(WBasicInit(nullptr), W_ERROR_VERSION_NOT_SUPPORTED);
    ASSERT_EQ(WBasicInit(u"4.2"), W_SUCCESS);
    EXPECT_EQ(WBasicInit(u"4.2"), W_ERROR_BAD_STATE);
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_MAINTENANCE);
    WBasicTerminate();
    // The mode reads 0 when the stack is not running, and a second terminate is harmless.
    EXPECT_EQ(WNFCControllerGetMode(), 0u);
    WBasicTerminate();
    ASSERT_EQ(WBasicInit(u"4.2"), W_SUCCESS);
    WBasicTerminate();
    // Six init calls were made or refused above, but only the two successful ones opened the
    // driver.
    EXPECT_EQ(m_device.countOf(kDriverOpen), 2u);
}

TEST_F(StackTest, InitWithoutADeviceFails)
{
    // This newer root holds no device and takes the place of the fixture's root, so init has
    // nothing to connect to.
    jvmpeer::TempRoot empty;
    EXPECT_EQ(WBasicInit(u"4.2"), W_ERROR_DRIVER);
    // The failed init leaves the stack stopped, so pumping is refused rather than reporting an
    // empty queue.
    EXPECT_EQ(WBasicPumpEvent(false), W_ERROR_BAD_STATE);
}

TEST_F(StackTest, EventLoopRunsCallbacksOnItsThreadUntilStopped)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    CallbackRecord reset;
    WNFCControllerReset(&CallbackRecord::completion, &reset, W_NFCC_MODE_MAINTENANCE);
    ASSERT_TRUE(reset.waitFor(1));
    EXPECT_EQ(reset.last(), W_SUCCESS);
    EXPECT_EQ(reset.thread(), session.loopThread());
    EXPECT_EQ(session.stopLoop(), W_SUCCESS);

    // Stopped, callbacks wait for whoever pumps.
    CallbackRecord later;
    WNFCControllerReset(&CallbackRecord::completion, &later, W_NFCC_MODE_MAINTENANCE);
    // The count includes the reset made while the loop was running, so 2 means that the second one
    // has reached the device.
    ASSERT_TRUE(m_device.waitForRequests(kDriverReset, 2));
    // One pump may handle an event other than this completion, so it pumps until the record shows
    // a call.
    while (later.calls() == 0)
        ASSERT_EQ(WBasicPumpEvent(true), W_SUCCESS);
    EXPECT_EQ(later.thread(), std::this_thread::get_id());
    // A pump that does not wait reports the empty queue as an error of its own, distinct from
    // success.
    EXPECT_EQ(WBasicPumpEvent(false), W_ERROR_NO_EVENT);

    session.startLoop();
    CallbackRecord again;
    WNFCControllerReset(&CallbackRecord::completion, &again, W_NFCC_MODE_MAINTENANCE);
    ASSERT_TRUE(again.waitFor(1));
    EXPECT_EQ(again.thread(), session.loopThread());
}

// Shared between the loop thread, which runs the outer callback, and the test thread, which reads
// the outcome; hence the atomics.
struct NestedPump {
    CallbackRecord inner;
    std::atomic<bool> innerDoneInside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> pumps{0};
    std::atomic<W_ERROR> lastPump{W_SUCCESS};
};

// Starts a second reset from inside the first one's callback and pumps until it completes. The
// loop thread is busy in this very function, so without its own pumping the inner callback could
// not run and the wait would not end.
void outerCompletion(void* parameter, W_ERROR)
{
    auto* nested = static_cast<NestedPump*>(parameter);
    WNFCControllerReset(&CallbackRecord::completion, &nested->inner, W_NFCC_MODE_MAINTENANCE);
    while (nested->inner.calls() == 0) {
        nested->lastPump = WBasicPumpEvent(true);
        ++nested->pumps;
        // A failed pump ends the loop so that the test reports the error instead of hanging.
        if (nested->lastPump != W_SUCCESS)
            break;
    }
    nested->innerDoneInside = nested->inner.calls() == 1;
    // Set last, so a test thread that sees it also sees the final value of innerDoneInside.
    nested->finished = true;
}

TEST_F(StackTest, APumpInsideACallbackRunsTheNextCallback)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    // The callback keeps a pointer to this local, so the test must not return before the outer
    // callback is finished. Waiting for the inner completion alone would be too early.
    NestedPump nested;
    WNFCControllerReset(&outerCompletion, &nested, W_NFCC_MODE_MAINTENANCE);
    ASSERT_TRUE(nested.inner.waitFor(1));
    EXPECT_EQ(nested.inner.thread(), session.loopThread());
    // The outer callback returns only after the inner one ran inside it.
    while (!nested.finished)
        std::this_thread::yield();
    EXPECT_TRUE(nested.innerDoneInside);
    EXPECT_EQ(nested.lastPump.load(), W_SUCCESS);
}

// Both semaphores start at zero: entered tells the test that the loop thread is inside the
// callback, and release holds it there until the test lets go.
struct BlockedCallback {
    std::binary_semaphore entered{0};
    std::binary_semaphore release{0};
};

void blockingCompletion(void* parameter, W_ERROR)
{
    auto* blocked = static_cast<BlockedCallback*>(parameter);
    blocked->entered.release();
    blocked->release.acquire();
}

TEST_F(StackTest, SynchronousCallsRunOnAnyThreadWhileTheLoopIsBusy)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    BlockedCallback blocked;
    WNFCControllerReset(&blockingCompletion, &blocked, W_NFCC_MODE_MAINTENANCE);
    // Without this wait the threads below could run before the loop is blocked, and the test would
    // prove nothing.
    blocked.entered.acquire();
    // The event-loop thread sits in a callback; other threads still get answers.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // The threads set periods 100 to 103 at the same time. Only the result codes are checked,
    // since another thread may change the period between one thread's set and get.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good, t] {
            uint32_t period = 0;
            bool reader = true, card = true;
            if (WReaderSetPulsePeriodSync(100 + t) == W_SUCCESS && WReaderGetPulsePeriod(&period) == W_SUCCESS &&
                WNFCControllerGetMode() == W_NFCC_MODE_MAINTENANCE &&
                WNFCControllerGetRFLock(W_STORAGE_PERSISTENT, &reader, &card) == W_SUCCESS &&
                WSecurityAuthenticate(nullptr, 0) == W_SUCCESS)
                ++good;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 4);
    // The callback has to return before the session ends, because the loop thread cannot stop
    // while it sits in it.
    blocked.release.release();
}

TEST_F(StackTest, CancelCallsBackOnceWithCancelAndTheLateCompletionIsDropped)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    // Completions are held before the reset is issued, so the reset is certain to be pending when
    // it is cancelled.
    m_device.holdCompletions(kDriverReset);
    CallbackRecord reset;
    WHandle operation = W_NULL_HANDLE;
    WNFCControllerReset(&CallbackRecord::completion, &reset, W_NFCC_MODE_MAINTENANCE, &operation);
    ASSERT_NE(operation, W_NULL_HANDLE);
    // Cancelling only after the request has arrived tests an operation in flight at the device,
    // which is why a cancel request is expected there as well.
    ASSERT_TRUE(m_device.waitForRequests(kDriverReset, 1));
    EXPECT_EQ(WBasicCancelOperation(operation), W_SUCCESS);
    ASSERT_TRUE(reset.waitFor(1));
    EXPECT_EQ(reset.last(), W_ERROR_CANCEL);
    EXPECT_TRUE(m_device.waitForRequests(kDriverCancel, 1));
    m_device.releaseCompletions(kDriverReset);
    // A later call's completion comes after the released one.
    EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    EXPECT_EQ(reset.calls(), 1u);
    // Cancelling a finished operation succeeds and does nothing. The handle stays valid until it
    // is closed, and from then on both calls refuse it.
    EXPECT_EQ(WBasicCancelOperation(operation), W_SUCCESS);
    EXPECT_EQ(reset.calls(), 1u);
    EXPECT_EQ(WBasicCloseHandle(operation), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(operation), W_ERROR_BAD_HANDLE);
    EXPECT_EQ(WBasicCancelOperation(operation), W_ERROR_BAD_HANDLE);
}

TEST_F(StackTest, EveryCallCallsBackExactlyOnceUnderFaultsAndDelays)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    // One round of calls: the next faults requests of the given kind fail with result and error,
    // and completions are delayed by delayMs. expectedFirst is what the failing calls must report.
    struct Case {
        const char* what;
        int32_t request;
        uint32_t faults;
        int32_t result;
        int32_t error;
        uint32_t delayMs;
        W_ERROR expectedFirst;
    };
    // A result that is itself a stack error reaches the callback as it is, while -1 with an errno
    // becomes W_ERROR_DRIVER. In the first case three of the six resets report
    // W_ERROR_NFCC_COMMUNICATION.
    const Case cases[] = {
        {"reset refused by the controller", kDriverReset, 3, static_cast<int32_t>(W_ERROR_NFCC_COMMUNICATION), 0, 0,
         W_ERROR_NFCC_COMMUNICATION},
        {"reset that cannot reach the driver", kDriverReset, 2, -1, EIO, 0, W_ERROR_DRIVER},
        {"delayed resets", kDriverReset, 0, 0, 0, 15, W_SUCCESS},
        {"production test refused", kDriverProductionTest, 2, static_cast<int32_t>(W_ERROR_TIMEOUT), 0, 5,
         W_ERROR_TIMEOUT},
        {"production test that cannot reach the driver", kDriverProductionTest, 1, -1, EPIPE, 0, W_ERROR_DRIVER},
    };
    // Must be at least the largest faults value, 3, or some armed faults would be left for the
    // barrier call.
    constexpr int kCalls = 6;
    for (const Case& c : cases) {
        m_device.failNext(c.request, c.faults, c.result, c.error);
        m_device.setCompletionDelay(c.request, c.delayMs);
        // Records and reply buffers live outside the caller threads, because a completion may
        // arrive after the thread that asked for it has ended.
        CallbackRecord records[kCalls];
        uint8_t replies[kCalls][6];
        std::vector<std::thread> callers;
        for (int i = 0; i < kCalls; ++i) {
            // The callers race, so which of them meets a fault is not fixed. The test therefore
            // counts failures and does not look at particular indexes.
            callers.emplace_back([&, i] {
                if (c.request == kDriverReset) {
                    WNFCControllerReset(&CallbackRecord::completion, &records[i], W_NFCC_MODE_MAINTENANCE);
                } else {
                    const uint8_t command[3] = {17, 2, 0x12};
                    WNFCControllerProductionTest(command, 3, replies[i], 6, &CallbackRecord::data, &records[i]);
                }
            });
        }
        for (auto& caller : callers)
            caller.join();
        size_t failed = 0;
        for (auto& record : records) {
            ASSERT_TRUE(record.waitFor(1)) << c.what;
            // The case without faults expects W_SUCCESS, which would match all six calls, so it is
            // kept out of the count.
            if (record.last() == c.expectedFirst && c.faults > 0)
                ++failed;
        }
        // A barrier: one more call's completion comes after all of them.
        m_device.setCompletionDelay(c.request, 0);
        // The six calls have used up the armed faults, so this reset succeeds even in the cases
        // that made resets fail.
        EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS) << c.what;
        for (auto& record : records)
            EXPECT_EQ(record.calls(), 1u) << c.what;
        if (c.faults > 0) {
            EXPECT_EQ(failed, c.faults) << c.what;
        }
    }
}

TEST_F(StackTest, HandlesAreNeverZeroAndClosedOnesAreRefused)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    CallbackRecord events;
    std::set<WHandle> seen;
    WHandle first = W_NULL_HANDLE;
    // The first handle stays open for the whole loop, so the other 199 are opened and closed
    // beside a live one. The set keeps each value handed out and catches a reused one.
    for (int i = 0; i < 200; ++i) {
        WHandle handle = W_NULL_HANDLE;
        ASSERT_EQ(WNFCControllerMonitorException(&CallbackRecord::event, &events, &handle), W_SUCCESS);
        ASSERT_NE(handle, W_NULL_HANDLE);
        EXPECT_TRUE(seen.insert(handle).second) << "a closed handle's value came back";
        if (i == 0)
            first = handle;
        else
            ASSERT_EQ(WBasicCloseHandle(handle), W_SUCCESS);
        // In the first round this tries the null handle, since the first must stay open; in later
        // rounds it closes the same handle a second time.
        EXPECT_EQ(WBasicCloseHandle(handle == first ? W_NULL_HANDLE : handle), W_ERROR_BAD_HANDLE);
    }
    EXPECT_EQ(WBasicCloseHandle(first), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(first), W_ERROR_BAD_HANDLE);
    EXPECT_EQ(WBasicCloseHandle(0xDEADBEEF), W_ERROR_BAD_HANDLE);
}

TEST_F(StackTest, AClosedListenerCallsBackNoMore)
{
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    CallbackRecord closed, open;
    WHandle closedHandle = W_NULL_HANDLE, openHandle = W_NULL_HANDLE;
    ASSERT_EQ(WNFCControllerMonitorException(&CallbackRecord::event, &closed, &closedHandle), W_SUCCESS);
    ASSERT_EQ(WNFCControllerMonitorException(&CallbackRecord::event, &open, &openHandle), W_SUCCESS);
    m_device.raiseException(7);
    ASSERT_TRUE(closed.waitFor(1));
    ASSERT_TRUE(open.waitFor(1));
    ASSERT_EQ(WBasicCloseHandle(closedHandle), W_SUCCESS);
    m_device.raiseException(9);
    // The open listener's second event shows that 9 has been delivered, so the closed listener's
    // list can now be checked for 7 alone.
    ASSERT_TRUE(open.waitFor(2));
    EXPECT_EQ(closed.values(), (std::vector<uint32_t>{7}));
    EXPECT_EQ(open.values(), (std::vector<uint32_t>{7, 9}));
    // Closing the last listener tells the device; the event-loop thread may
    // log its own wait for events around that request.
    size_t before = m_device.log().size();
    ASSERT_EQ(WBasicCloseHandle(openHandle), W_SUCCESS);
    auto log = m_device.log();
    // Searches only the entries added after before was taken, so an earlier monitor request cannot
    // satisfy the check.
    EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                            [](const auto& entry) { return entry.request == kDriverMonitor; }));
}

TEST_F(StackTest, NothingCallsBackAfterTerminate)
{
    // Declared outside the inner block so that they outlive the first session; a stray callback
    // would then be counted instead of writing to a dead object.
    CallbackRecord reset, event;
    {
        StackSession session;
        ASSERT_EQ(session.init(), W_SUCCESS);
        WHandle monitor;
        ASSERT_EQ(WNFCControllerMonitorException(&CallbackRecord::event, &event, &monitor), W_SUCCESS);
        m_device.holdCompletions(kDriverReset);
        WNFCControllerReset(&CallbackRecord::completion, &reset, W_NFCC_MODE_MAINTENANCE);
        ASSERT_TRUE(m_device.waitForRequests(kDriverReset, 1));
    }
    // The held reset and a new exception come only after the first session has ended, when nobody
    // should be told about them.
    m_device.releaseCompletions(kDriverReset);
    m_device.raiseException(3);
    StackSession again;
    ASSERT_EQ(again.init(), W_SUCCESS);
    // A completed reset in the second session shows that events flow again, so zero calls on the
    // old records is not just a matter of timing.
    EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    EXPECT_EQ(reset.calls(), 0u);
    EXPECT_EQ(event.calls(), 0u);
}

TEST_F(StackTest, APumpAnswersWaitCancelledOnceTheLoopIsToldToStop)
{
    // No loop thread is started, which leaves the test thread free to pump and to run the loop
    // itself.
    StackSession session(false);
    ASSERT_EQ(session.init(), W_SUCCESS);
    std::thread stopper([] { WBasicStopEventLoop(); });
    // Joining makes sure the stop is already pending when the pump is called.
    stopper.join();
    // The pump reports the stop instead of waiting, but does not use it up. The loop call below
    // still finds it and returns rather than blocking this thread.
    EXPECT_EQ(WBasicPumpEvent(true), W_ERROR_WAIT_CANCELLED);
    // The loop takes the stop and returns; it runs again afterwards.
    EXPECT_EQ(WBasicExecuteEventLoop(), W_SUCCESS);
    session.startLoop();
    EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
}

TEST_F(StackTest, PendingCallsEndWithADriverErrorWhenTheDeviceGoes)
{
    // The test needs a device it can destroy midway, so it makes its own on a separate root and
    // leaves the fixture's alone.
    jvmpeer::TempRoot ownRoot;
    std::unique_ptr<NfcDevice> own = std::make_unique<NfcDevice>();
    StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    own->holdCompletions(kDriverReset);
    CallbackRecord reset;
    WNFCControllerReset(&CallbackRecord::completion, &reset, W_NFCC_MODE_MAINTENANCE);
    ASSERT_TRUE(own->waitForRequests(kDriverReset, 1));
    // Destroys the device while the held reset is still waiting. The stack must end that call
    // itself, as no completion will come.
    own.reset();
    ASSERT_TRUE(reset.waitFor(1));
    EXPECT_EQ(reset.last(), W_ERROR_DRIVER);
    CallbackRecord after;
    // A call made after the device has gone also reports its error through the callback, so a
    // caller waiting for it does not hang.
    WNFCControllerReset(&CallbackRecord::completion, &after, W_NFCC_MODE_MAINTENANCE);
    ASSERT_TRUE(after.waitFor(1));
    EXPECT_EQ(after.last(), W_ERROR_DRIVER);
    EXPECT_EQ(reset.calls(), 1u);
}

} // namespace
