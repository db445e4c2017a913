/*
 * Checks how device paths are placed under a root directory taken from an environment variable,
 * and how missing directories are created there. It also covers two neighbours, the formatted
 * device log and the uptime counter. The root is looked up when a path is asked for, so a test can
 * change the variable and see the effect at once.
 */
#include "platform/PlatformRoot.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"
#include "platform/Uptime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Sets or removes the root variable for one scope and restores the earlier state on exit. Objects
// may nest, since destructors run in reverse order. The environment belongs to the whole process,
// so no other thread should be using it meanwhile.
class ScopedRoot {
public:
    explicit ScopedRoot(const char* value)
    {
        // The text is copied into m_old because setenv may invalidate the pointer getenv returned.
        const char* old = std::getenv(kPlatformRootVariable);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (value != nullptr)
            setenv(kPlatformRootVariable, value, 1);
        else
            unsetenv(kPlatformRootVariable);
    }
    ~ScopedRoot()
    {
        if (m_had)
            setenv(kPlatformRootVariable, m_old.c_str(), 1);
        else
            unsetenv(kPlatformRootVariable);
    }

private:
    // Keeps an unset variable apart from one set to an empty string, which m_old alone could not
    // do.
    bool m_had = false;
    std::string m_old;
};

TEST(PlatformRoot, DefaultIsPerUserUnderTmp)
{
    ScopedRoot root(nullptr);
    EXPECT_EQ(platformRoot(), "/tmp/kavro-" + std::to_string(getuid()));
    // An empty value counts as unset, so the answer is again the per-user default.
    ScopedRoot empty("");
    EXPECT_EQ(platformRoot(), "/tmp/kavro-" + std::to_string(getuid()));
}

TEST(PlatformRoot, EveryDevicePathMapsUnderTheRoot)
{
    // The trailing slashes of the root are dropped before joining, while a slash at the end of the
    // device path stays. A relative path is left as it is.
    ScopedRoot root("/srv/phone//");
    struct Case {
        const char* device;
        const char* mapped;
    } cases[] = {
        {"/services/jvm", "/srv/phone/services/jvm"},
        {"/sys/fifo/bridge_b_1f", "/srv/phone/sys/fifo/bridge_b_1f"},
        {"/sys/sem/Fifo.b.1.O2I", "/srv/phone/sys/sem/Fifo.b.1.O2I"},
        {"/media/mmc/app.db", "/srv/phone/media/mmc/app.db"},
        {"/media/usd/", "/srv/phone/media/usd/"},
        {"/dev/nfc", "/srv/phone/dev/nfc"},
        {"/services/nfc", "/srv/phone/services/nfc"},
        {"/services/input", "/srv/phone/services/input"},
        {"/dev/graphics/driver", "/srv/phone/dev/graphics/driver"},
        {"relative.db", "relative.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platformPath(c.device), c.mapped) << c.device;
}

TEST(PlatformRoot, EnsureParentCreatesDirectories)
{
    jvmpeer::TempRoot root;
    const std::string tmpl = root.path();
    // Only the directories above the last name are created here, whereas ensurePlatformDir below
    // creates the last one too.
    ASSERT_TRUE(ensurePlatformParent("/sys/fifo/bridge_b_1"));
    struct stat st;
    ASSERT_EQ(stat((std::string(tmpl) + "/sys/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_TRUE(ensurePlatformDir("/media/mmc/"));
    ASSERT_EQ(stat((std::string(tmpl) + "/media/mmc").c_str(), &st), 0);
}

TEST(DeviceLog, FormattedLogCutsAt128Characters)
{
    LogCapture capture(false);
    std::string longText(200, 'a');
    log_printf(2, "%s", longText.c_str());
    log_printf(1, "value %d", 42);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (LogLine{2, std::string(128, 'a')}));
    EXPECT_EQ(lines[1], (LogLine{1, "value 42"}));
}

// Milliseconds that never go back: the uptime that passes over a sleep of
// 20 ms is at least about that, and at most what the steady clock saw pass
// around the two readings (each reading drops the part of a millisecond).
TEST(Uptime, CountsMillisecondsAndNeverGoesBack)
{
    using std::chrono::steady_clock;
    const steady_clock::time_point before = steady_clock::now();
    const uint64_t a = getuptime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t b = getuptime();
    const steady_clock::time_point after = steady_clock::now();
    ASSERT_GE(b, a);
    const auto around = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
    EXPECT_GE(b - a, 19u);
    // The extra 1 covers rounding: readings at 5.9 ms and 26.0 ms become 5 and 26, a difference of
    // 21, though only 20.1 ms passed.
    EXPECT_LE(b - a, static_cast<uint64_t>(around) + 1);
    uint64_t last = b;
    // Many of these readings fall in the same millisecond, so equal values are allowed.
    for (int i = 0; i < 10000; ++i) {
        uint64_t now = getuptime();
        ASSERT_GE(now, last);
        last = now;
    }
}

} // namespace
