#include "EglTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using EglTrackerConcurrencyTest = EglTest;

// A cast racing adds and removals sees a slot whole: the record it answers
// always carries the handle it was asked for.
TEST_F(EglTrackerConcurrencyTest, ACastNeverSeesATornSlot)
{
    eglClearTrackerDB();
    setLogLevel(0);
    m_log.reset();
    LogCapture quiet(false);
    constexpr int kRounds = 20000;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> latest{0};
    std::vector<EglTrackedRecord> records(kRounds);
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            const uint32_t handle = eglAddSurfaceToDB(&records[i]);
            latest.store(handle, std::memory_order_release);
            eglRemoveItemFromDB(handle);
        }
        done = true;
    });
    unsigned seen = 0;
    while (!done) {
        const uint32_t handle = latest.load(std::memory_order_acquire);
        if (handle == 0)
            continue;
        auto* record = static_cast<EglTrackedRecord*>(eglCastSurface(handle));
        if (record != nullptr) {
            ASSERT_EQ(record->handle, handle);
            ++seen;
        }
    }
    writer.join();
    eglClearTrackerDB();
    (void)seen;
}

} // namespace
