/*
 * Plays scripted sequences of make-current, release and destroy calls over two threads and checks
 * the answer to each. The test thread creates a sequence's objects and hands its steps, one by
 * one, to the workers of TwoThreads. A worker makes the EGL call and reads the error itself, since
 * both the current context and the error belong to the thread. Afterwards the test thread destroys
 * what the script left over and counts the deletion lines in the log, which must match the objects
 * created.
 */
#include "EglSurfaceTestSupport.h"

#include "gpukit/KitCalls.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Two threads that run one step at a time, in the order the test gives:
// every step completes before the next starts, on whichever thread it names.
class TwoThreads {
public:
    TwoThreads()
    {
        for (int i = 0; i < 2; ++i)
            m_threads[i] = std::thread([this, i] { loop(i); });
    }
    // The flag is set under the lock, so a worker cannot miss it between testing its condition and
    // going to sleep. Both workers are joined before the mutex and conditions they use are
    // destroyed.
    ~TwoThreads()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // Step and owner change together under the lock, so a worker cannot pair a new step with the
    // previous owner. The thread must be 0 or 1, as no worker would take a step for another
    // number, and the step must not be empty.
    void run(int thread, std::function<void()> step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = std::move(step);
        m_owner = thread;
        // Both workers sleep on this one condition. Waking just one could reach the wrong worker,
        // which would go back to sleep and leave the step lying.
        m_wake.notify_all();
        m_done.wait(lock, [&] { return !m_step; });
    }

private:
    void loop(int me)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // The stop flag is tested first and needs no owner, so one notification ends both
            // workers.
            m_wake.wait(lock, [&] { return m_stop || (m_step && m_owner == me); });
            if (m_stop)
                return;
            std::function<void()> step = std::move(m_step);
            // The mutex covers the hand-over only; the EGL calls of a step run without it.
            lock.unlock();
            step();
            lock.lock();
            m_step = nullptr;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::function<void()> m_step;
    // Matches neither worker until the first step is given.
    int m_owner = -1;
    bool m_stop = false;
    std::thread m_threads[2];
};

// Release is eglMakeCurrent with no surfaces and no context.
enum class Op { Current, Release, DestroySurface, DestroyContext };

// One step: on thread `thread`, an operation on named objects, and what it
// must answer (EGL_SUCCESS for EGL_TRUE).
struct Step {
    // An operation uses just the names it needs and the others are null: DestroySurface takes its
    // surface from draw, DestroyContext its context from context.
    int thread;
    Op op;
    const char* draw;
    const char* read;
    const char* context;
    EGLint error;
};

// A script must end with nothing current in either thread. An object that is still current would
// outlive its destroy call, and the counts at the end would not match.
struct Sequence {
    const char* name;
    // Objects: name -> config; names starting with 's' are pbuffers, 'c'
    // contexts.
    std::vector<std::pair<const char*, int>> objects;
    std::vector<Step> steps;
};

// Native objects are handled by the layer itself, the others by the kit. The narrow config exists
// to give a surface that does not match a context of kKit.
constexpr int kNative = kConfigArgb8888Native;
constexpr int kKit = kConfigArgb8888Vg;
constexpr int kKitNarrow = kConfigRgb565Vg;

// Where s1 and c1 are destroyed while current, the errors tell their states apart: s1 is still in
// use and gives EGL_BAD_ACCESS, s2 was idle and is gone at once, so EGL_BAD_SURFACE, and c1 gives
// EGL_BAD_CONTEXT. In the rollback case s1 is already destroyed when the switch to s2 fails, and
// it must still be deleted exactly once.
const Sequence kSequences[] = {
    {"replace in one thread, the other thread's context untouched",
     {{"s1", kNative}, {"s2", kNative}, {"c1", kNative}, {"c2", kNative}, {"c3", kNative}},
     {{0, Op::Current, "s1", "s1", "c1", EGL_SUCCESS},
      {1, Op::Current, "s2", "s2", "c3", EGL_SUCCESS},
      {0, Op::Current, "s1", "s1", "c2", EGL_SUCCESS},
      {1, Op::Current, "s1", "s1", "c3", EGL_BAD_ACCESS},
      {0, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS},
      {1, Op::Current, "s1", "s1", "c3", EGL_SUCCESS},
      {1, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS}}},
    {"a context current in another thread",
     {{"s1", kKit}, {"s2", kKit}, {"c1", kKit}},
     {{0, Op::Current, "s1", "s1", "c1", EGL_SUCCESS},
      {1, Op::Current, "s2", "s2", "c1", EGL_BAD_ACCESS},
      {0, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS},
      {1, Op::Current, "s2", "s2", "c1", EGL_SUCCESS},
      {1, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS}}},
    {"destroyed from the other thread while current",
     {{"s1", kNative}, {"s2", kNative}, {"c1", kNative}, {"c2", kNative}},
     {{0, Op::Current, "s1", "s1", "c1", EGL_SUCCESS},
      {1, Op::DestroySurface, "s1", nullptr, nullptr, EGL_SUCCESS},
      {1, Op::DestroySurface, "s2", nullptr, nullptr, EGL_SUCCESS},
      {1, Op::DestroyContext, nullptr, nullptr, "c1", EGL_SUCCESS},
      {1, Op::Current, "s1", "s1", "c2", EGL_BAD_ACCESS},
      {1, Op::Current, "s2", "s2", "c2", EGL_BAD_SURFACE},
      {1, Op::Current, "s1", "s1", "c1", EGL_BAD_CONTEXT},
      {0, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS}}},
    {"kit objects destroyed while current, then replaced",
     {{"s1", kKit}, {"s2", kKit}, {"c1", kKit}, {"c2", kKit}},
     {{0, Op::Current, "s1", "s1", "c1", EGL_SUCCESS},
      {1, Op::DestroyContext, nullptr, nullptr, "c1", EGL_SUCCESS},
      {1, Op::DestroySurface, "s1", nullptr, nullptr, EGL_SUCCESS},
      {0, Op::Current, "s2", "s2", "c2", EGL_SUCCESS},
      {0, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS}}},
    {"rollback after a kit failure",
     {{"s1", kKit}, {"s2", kKitNarrow}, {"c1", kKit}},
     {{0, Op::Current, "s1", "s1", "c1", EGL_SUCCESS},
      {1, Op::DestroySurface, "s1", nullptr, nullptr, EGL_SUCCESS},
      {0, Op::Current, "s2", "s2", "c1", EGL_BAD_MATCH},
      {0, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS}}},
    {"native and kit objects mixed",
     {{"s1", kKit}, {"s2", kNative}, {"c1", kKit}, {"c2", kNative}},
     {{0, Op::Current, "s2", "s2", "c1", EGL_BAD_MATCH},
      {1, Op::Current, "s1", "s1", "c2", EGL_BAD_MATCH},
      {1, Op::Current, "s2", "s2", "c2", EGL_SUCCESS},
      {0, Op::Current, "s1", "s1", "c1", EGL_SUCCESS},
      {0, Op::Current, "s2", "s2", "c1", EGL_BAD_ACCESS},
      {1, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS},
      {0, Op::Release, nullptr, nullptr, nullptr, EGL_SUCCESS}}},
};

using EglMakeCurrentConcurrencyTest = EglSurfaceTest;

TEST_F(EglMakeCurrentConcurrencyTest, SequencesOverTwoThreadsDeleteEveryRecordExactlyOnce)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    for (const Sequence& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        // The deletions are counted from log lines, so lines of the previous sequence must not
        // remain.
        m_log->clear();
        TwoThreads threads;
        // The bound API is kept per thread. The call at the top of the test serves only the thread
        // that creates the objects, so both workers bind it for themselves.
        for (int t = 0; t < 2; ++t)
            threads.run(t, [] { ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE); });
        std::map<std::string, void*> handles;
        std::map<std::string, bool> destroyed;
        for (const auto& [name, config] : sequence.objects) {
            if (name[0] == 's') {
                const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
                handles[name] = eglCreatePbufferSurface(m_display, configHandle(config), size);
            } else {
                handles[name] = eglCreateContext(m_display, configHandle(config), EGL_NO_CONTEXT, nullptr);
            }
            ASSERT_NE(handles[name], nullptr) << name;
        }
        // A null name becomes a null handle, while a misspelt name makes at() throw instead of
        // quietly passing null.
        auto handle = [&](const char* name) { return name == nullptr ? nullptr : handles.at(name); };
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            threads.run(step.thread, [&] {
                EGLBoolean result = EGL_FALSE;
                switch (step.op) {
                case Op::Current:
                    result = eglMakeCurrent(m_display, handle(step.draw), handle(step.read), handle(step.context));
                    break;
                case Op::Release:
                    result = eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                    break;
                case Op::DestroySurface:
                    result = eglDestroySurface(m_display, handle(step.draw));
                    // Noted whatever the result, so that the clean-up does not destroy the object
                    // a second time.
                    destroyed[step.draw] = true;
                    break;
                case Op::DestroyContext:
                    result = eglDestroyContext(m_display, handle(step.context));
                    destroyed[step.context] = true;
                    break;
                }
                // Read on the worker that made the call, as another thread would see its own
                // error. Reading also resets it for the worker's next step.
                const EGLint error = eglGetError();
                EXPECT_EQ(result, step.error == EGL_SUCCESS ? EGL_TRUE : EGL_FALSE) << sequence.name << " step " << i;
                EXPECT_EQ(error, step.error) << "step " << i;
            });
        }
        for (const auto& [name, config] : sequence.objects) {
            // For a name that no step destroyed, the lookup adds false, so the object is destroyed
            // here.
            if (destroyed[name])
                continue;
            if (name[0] == 's')
                EXPECT_EQ(eglDestroySurface(m_display, handles[name]), EGL_TRUE) << name;
            else
                EXPECT_EQ(eglDestroyContext(m_display, handles[name]), EGL_TRUE) << name;
        }
        // Every record went exactly once.
        int surfaces = 0, contexts = 0;
        for (const auto& [name, config] : sequence.objects)
            (name[0] == 's' ? surfaces : contexts) += 1;
        int surfaceDeletions = 0, contextDeletions = 0;
        for (const std::string& line : texts()) {
            // rfind from position 0 matches only at the start of the line, so a line that mentions
            // deleteSurface further on is not counted.
            surfaceDeletions += line.rfind("deleteSurface: 0x", 0) == 0 ? 1 : 0;
            contextDeletions += line.rfind("deleteContext: 0x", 0) == 0 ? 1 : 0;
        }
        // The totals would also show a record deleted twice or never: the first sequence wants 2
        // surfaces and 3 contexts.
        EXPECT_EQ(surfaceDeletions, surfaces);
        EXPECT_EQ(contextDeletions, contexts);
        expectNothingLives();
        EXPECT_EQ(gpukitLiveSurfaces(), 0u);
        EXPECT_EQ(gpukitLiveContexts(), 0u);
    }
}

} // namespace
