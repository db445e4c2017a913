// TCollator::Compare against ICU's ucol_strcoll at primary strength, on the
// same strings in the same run: word lists per locale (pseudo-words built
// from each language's letters, with case and accents), compared as random
// pairs and as neighbours in sorted order (long shared prefixes, as in an
// index). Prints absolute figures and "ratio collate_vs_icu: X" (our time
// over ICU's; below 1 is faster).
#include "text/Collator.h"

#include "oracles/IcuCollator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Locale {
    const char* name;
    int32_t index;
    const char* icu;
    std::u16string letters; // what the words are made of
};

const Locale kLocales[] = {
    {"root", 0, "root", u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPRSTUVZ\u00e9\u00e8\u00fc\u00f6- "},
    {"spanish", 3, "es", u"abcdefghijlmnopqrstuvyz\u00f1\u00e1\u00e9\u00ed\u00f3\u00faABCDEFGLMNPRST"},
    {"czech", 13, "cs", u"abcdefghijklmnoprstuvyz\u010d\u0159\u0161\u017e\u00e1\u00e9\u00ed\u016fchCH"},
    {"hungarian", 14, "hu", u"abcdefghijklmnoprstuvyz\u00f6\u0151\u00fc\u0171\u00e1\u00e9sz"},
    {"polish", 15, "pl", u"abcdefghijklmnoprstuwyz\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c"},
    {"pinyin", 1, "zh", u"\u4e2d\u56fd\u4eba\u5927\u5b66\u751f\u6d3b\u5de5\u4f5c\u5317\u4eac\u4e0a\u6d77\u7231abc"},
    // decomposed text: combining marks take the full element path
    {"marks", 0, "root", u"abcdefghijklmnoprstuvz\u0301\u0308\u0303\u0327\u030c"},
};

std::vector<std::u16string> Words(const Locale& l, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> letter(0, l.letters.size() - 1);
    std::uniform_int_distribution<int> length(3, 12);
    std::vector<std::u16string> words;
    // Families of words sharing a stem, as a real index has them.
    std::u16string stem;
    for (int i = 0; i < count; ++i) {
        if (i % 8 == 0) {
            stem.clear();
            for (int k = 0, n = length(rng) / 2; k < n; ++k)
                stem += l.letters[letter(rng)];
        }
        std::u16string w = stem;
        for (int k = 0, n = length(rng) / 2; k < n; ++k)
            w += l.letters[letter(rng)];
        words.push_back(w);
    }
    return words;
}

using Clock = std::chrono::steady_clock;

template <typename F>
double Seconds(F&& f)
{
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

// Optional argument: run only the named word list.
int main(int argc, char** argv)
{
    const int kWords = 20000;
    const int kRounds = 5;
    double oursTotal = 0, icuTotal = 0;
    long checksum = 0;
    std::printf("%-10s %10s %12s %12s %8s\n", "locale", "pairs", "ours ns/cmp", "icu ns/cmp", "ratio");
    for (const Locale& l : kLocales) {
        if (argc > 1 && std::string(argv[1]) != l.name)
            continue;
        std::vector<std::u16string> words = Words(l, kWords, 0xC0DE + uint32_t(l.index));
        int32_t status = 0;
        std::unique_ptr<TCollator> ours(CollatorOpen(&status, 1, l.index, 0, 0));
        IcuCollator icuCollator = openIcuPrimaryCollator(l.icu);
        UCollator* icu = icuCollator.get();
        if (!ours || !icu) {
            std::fprintf(stderr, "cannot open %s\n", l.name);
            return 1;
        }
        auto icuLess = [&](const std::u16string& a, const std::u16string& b) {
            return ucol_strcoll(icu, reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                reinterpret_cast<const UChar*>(b.data()), int32_t(b.size())) == UCOL_LESS;
        };
        // Pairs: neighbours in sorted order and random pairs.
        std::vector<std::u16string> sorted = words;
        std::sort(sorted.begin(), sorted.end(), icuLess);
        std::vector<std::pair<const std::u16string*, const std::u16string*>> pairs;
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> any(0, words.size() - 1);
        for (size_t i = 0; i + 1 < sorted.size(); ++i) {
            pairs.push_back({&sorted[i], &sorted[i + 1]});
            pairs.push_back({&words[any(rng)], &words[any(rng)]});
        }
        double tOurs = 1e9, tIcu = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            tOurs = std::min(tOurs, Seconds([&] {
                                 for (auto& [a, b] : pairs) {
                                     int32_t r = 0;
                                     ours->Compare(&r, a->data(), int32_t(a->size()), b->data(), int32_t(b->size()));
                                     checksum += r;
                                 }
                             }));
            tIcu = std::min(tIcu, Seconds([&] {
                                for (auto& [a, b] : pairs)
                                    checksum +=
                                        ucol_strcoll(icu, reinterpret_cast<const UChar*>(a->data()), int32_t(a->size()),
                                                     reinterpret_cast<const UChar*>(b->data()), int32_t(b->size()));
                            }));
        }
        double n = double(pairs.size());
        std::printf("%-10s %10zu %12.1f %12.1f %8.3f\n", l.name, pairs.size(), tOurs / n * 1e9, tIcu / n * 1e9,
                    tOurs / tIcu);
        std::printf("ratio collate_vs_icu_%s: %.3f\n", l.name, tOurs / tIcu);
        oursTotal += tOurs;
        icuTotal += tIcu;
    }
    std::printf("ratio collate_vs_icu: %.3f\n", oursTotal / icuTotal);
    std::fprintf(stderr, "(checksum %ld)\n", checksum);
    return 0;
}
