// One engine chain serves the runners of several threads at once: its
// shapers keep no state between clusters, so every thread gets the
// clusters a lone runner gets.
#include "graphics/ShaperChain.h"

#include "base/Status.h"
#include "text/CaseMapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Asks for all four script sets, so the one chain has to serve every text below.
constexpr uint32_t kEveryScript = kScriptSetComposing | kScriptSetArabic | kScriptSetHebrew | kScriptSetThai;
constexpr int kThreads = 4;
// With five texts, 200 rounds take each thread through every text 40 times.
constexpr int kRounds = 200;

// Each cluster as its end followed by its glyph codes and offsets.
std::vector<int64_t> Shape(TShaperChain* chain, const std::u16string& text, int32_t caseTransform)
{
    std::vector<int64_t> out;
    // The runner is local to the call, so threads share only the chain.
    TShapeRunner runner(chain);
    TShapeRun run;
    run.text = text.data();
    run.textEnd = static_cast<int32_t>(text.size());
    run.runEnd = run.textEnd;
    run.caseTransform = caseTransform;
    // A run that cannot begin gives an empty result, which the test rejects when it builds the
    // expected values.
    if (runner.BeginRun(run, nullptr) != kStatusSuccess)
        return out;
    int32_t cursor = runner.Run().runStart;
    TClusterResult result;
    // Each call that returns 1 has moved the cursor to the end of a cluster; any other value ends
    // the loop.
    while (runner.ShapeNextCluster(&cursor, &result) == 1) {
        out.push_back(cursor);
        for (int32_t i = 0; i < result.glyphCount; ++i) {
            out.push_back(result.glyphs[i]);
            out.push_back(result.placement[i].xOffset);
            out.push_back(result.placement[i].yOffset);
        }
        for (int32_t i = 0; i < result.alternativeCount; ++i)
            out.push_back(result.alternative[i]);
    }
    return out;
}

TEST(ShaperChainConcurrencyTest, ThreadsShareOneChain)
{
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kEveryScript));
    ASSERT_NE(chain, nullptr);
    const std::u16string texts[] = {
        u"e\u0301 i\u0301 \u00E9 a\u0301\u0323 \u304B\u3099 \u2010",
        u"\u0628\u064A\u062A \u0644\u0627 \u0628\u0651\u0650 \u0646",
        u"\u05D0\u05B7\u05D1",
        u"\u0E19\u0E49\u0E33\u0E43\u0E08 \u0E1B\u0E35\u0E47 \u0E0D\u0E38 \u0E32\u0E4D",
        u"stra\u00DFe abc",
    };
    std::vector<std::vector<int64_t>> expected;
    for (const std::u16string& text : texts) {
        // Shaped before any thread starts and only read afterwards, so the threads need no lock
        // for it.
        expected.push_back(Shape(chain.get(), text, kCaseToUpper));
        ASSERT_FALSE(expected.back().empty());
    }
    // One slot for each thread, so no two threads write the same element.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes it while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Offsets the threads against each other: in round 4 thread 0 takes text 4 and
                // thread 3 takes (4 + 3) % 5 = 2.
                const size_t which = static_cast<size_t>(round + t) % expected.size();
                if (Shape(chain.get(), texts[which], kCaseToUpper) != expected[which])
                    mismatches[t]++;
            }
        });
    }
    // The counts are read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
