// The immunity test's failure tally and the query channel's allocation
// statistics, driven directly.
#include "families/OsTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a scripted run: what the reader delivered and the status the tally must answer.
struct Read {
    // Empty: a failed read; else the message read.
    std::string message;
    // The status after it ("" : left as it was).
    std::string status;
};

// Feeds the whole script to a single tally, so failures and the reference message carry over from
// step to step. A null status means "no change" and is compared as an empty string.
void walk(const std::vector<Read>& reads)
{
    ImmunityTally tally;
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        const Read& read = reads[i];
        const char* status = nullptr;
        if (read.message.empty()) {
            status = tally.failure();
        } else {
            bool mismatch = false;
            status =
                tally.goodRead(reinterpret_cast<const uint8_t*>(read.message.data()), read.message.size(), &mismatch);
        }
        EXPECT_EQ(status == nullptr ? std::string() : std::string(status), read.status);
    }
}

// Six failures before any good read change nothing. After one, four failures are silent and the
// fifth and each later one report failing. A good read starts the count again, so the four
// failures after it stay silent too.
TEST(ImmunityTally, FailuresCountOnlyAfterTheFirstGoodReadAndAGoodReadResetsThem)
{
    const std::string ok = "\xD1\x01\x08U\x01kavro.io";
    walk({{"", ""},
          {"", ""},
          {"", ""},
          {"", ""},
          {"", ""},
          {"", ""}, // before the first read: nothing
          {ok, kImmunityRunning},
          {"", ""},
          {"", ""},
          {"", ""},
          {"", ""},
          {"", kImmunityFailing},
          {"", kImmunityFailing},
          {ok, kImmunityRunning},
          {"", ""},
          {"", ""},
          {"", ""},
          {"", ""},
          {ok, kImmunityRunning}});
}

// The first good read becomes the reference. A changed last byte and a missing one both count, and
// the fifth such read in a row reports failing. A differing read does not replace the reference,
// as the original message is still accepted at the end.
TEST(ImmunityTally, AReadThatDiffersFromTheReferenceIsAFailure)
{
    const std::string ok = "\xD1\x01\x08U\x01kavro.io";
    const std::string other = "\xD1\x01\x08U\x01kavro.ix";
    const std::string shorter = "\xD1\x01\x08U\x01kavro.i";
    walk({{ok, kImmunityRunning},
          {other, ""},
          {shorter, ""},
          {other, ""},
          {shorter, ""},
          {other, kImmunityFailing},
          {ok, kImmunityRunning}});

    ImmunityTally tally;
    // Starts as true so that the check below proves that a matching read writes false.
    bool mismatch = true;
    tally.goodRead(reinterpret_cast<const uint8_t*>(ok.data()), ok.size(), &mismatch);
    EXPECT_FALSE(mismatch);
    tally.goodRead(reinterpret_cast<const uint8_t*>(other.data()), other.size(), &mismatch);
    EXPECT_TRUE(mismatch);
    EXPECT_EQ(tally.failures(), 1u);
}

// Without samples the average is 0, not a division by zero. With 100 and 300 it is 400 / 2 = 200,
// while current holds the latest sample and not a sum.
TEST(AllocationStatistics, TheAverageIsOverEverySampleAndItsSumDoesNotWrap)
{
    AllocationStatistics statistics;
    EXPECT_EQ(statistics.average(), 0u);
    statistics.sample(100, 100);
    statistics.sample(300, 300);
    EXPECT_EQ(statistics.current, 300u);
    EXPECT_EQ(statistics.peak, 300u);
    EXPECT_EQ(statistics.average(), 200u);

    AllocationStatistics large;
    // Four samples of 0xF0000000 add up to 0x3C0000000, more than 32 bits hold. A 32-bit sum would
    // wrap to 0xC0000000 and give an average of 0x30000000.
    for (int i = 0; i < 4; ++i)
        large.sample(0xF0000000u, 0xF0000000u);
    EXPECT_EQ(large.average(), 0xF0000000u);
}

} // namespace
