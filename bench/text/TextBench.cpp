// Normalization (NFC, NFD) and line breaking of a multilingual text of a few
// megabytes, ours against ICU in the same run. Prints the absolute times and
// `ratio NAME: X` = our time / ICU's time (the best of several runs each).
//
// The text mixes English, French (precomposed and decomposed accents),
// German, Vietnamese, Greek, Russian, Korean, Chinese and Japanese. Thai is
// left out: ICU breaks it with a dictionary, which ours does not have.
#include "text/BreakIterator.h"
#include "text/Normalization.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 40;
// Counted in UTF-16 units of two bytes, so the text is about 4 MiB.
constexpr size_t kTargetUnits = 2 * 1024 * 1024;

// Holds both precomposed and combining accents, so NFC and NFD each have something to change.
// Every character lies in the BMP.
const char16_t* const kSentences[] = {
    u"The quick brown fox jumps over the lazy dog, and then (quite unexpectedly) runs away. ",
    u"Le c\u0153ur a ses raisons que la raison ne conna\u00EEt point; \u00E9t\u00E9 \u00E0 la plage. ",
    u"Le cafe\u0301 de\u0301cafe\u0301ine\u0301 est pre\u0301fe\u0301re\u0301 par beaucoup. ",
    u"Gr\u00FC\u00DFe aus M\u00FCnchen: Stra\u00DFenbahn-Haltestelle \u201EHauptbahnhof\u201C. ",
    u"Ti\u1EBFng Vi\u1EC7t c\u00F3 nhi\u1EC1u d\u1EA5u: \u0111\u01B0\u1EDDng ph\u1ED1 H\u00E0 N\u1ED9i. ",
    u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC: \u03AC\u03BB\u03C6\u03B1, \u03B2\u03AE\u03C4\u03B1, "
    u"\u03B3\u03AC\u03BC\u03BC\u03B1. ",
    u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439 \u044F\u0437\u044B\u043A \u2014 \u0439\u043E\u0433\u0443\u0440\u0442 "
    u"\u0438 \u0451\u0436. ",
    u"\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC785\uB2C8\uB2E4. \uC11C\uC6B8\uC5D0\uC11C \uB9CC\uB098\uC694! ",
    u"\u4E2D\u6587\u6587\u672C\uFF0C\u6CA1\u6709\u7A7A\u683C\u3002\u6211\u4EEC\u53BB\u5317\u4EAC\u3002",
    u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002\u30AB\u30BF\u30AB\u30CA\u3082\u3042\u308A\u307E\u3059"
    u"\u3002",
    u"Numbers: 3.14159, 2,718 and 100% (approx.) \u2014 see https://example.test/a-b?c=d.\n",
};

// The fixed seed gives the same text on every run with the same standard library. Whole sentences
// are appended, so the result reaches kTargetUnits and may pass it by less than one sentence.
std::u16string MakeText()
{
    std::mt19937 rng(52);
    std::uniform_int_distribution<size_t> pick(0, sizeof(kSentences) / sizeof(kSentences[0]) - 1);
    std::u16string text;
    while (text.size() < kTargetUnits)
        text += kSentences[pick(rng)];
    return text;
}

// Widens UTF-16 to the 32-bit code points that UnicodeNormalize takes. The unit after a high
// surrogate is taken as its low half without a test, so the input must be well formed; a high
// surrogate at the very end is copied as it is.
std::vector<int32_t> ToCodePoints(const std::u16string& s)
{
    std::vector<int32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            i++;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

template <typename F>
double Seconds(F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// The best of kRuns runs of each, interleaved so that both see the same
// machine load.
template <typename F, typename G>
void BestOfBoth(F&& ours, G&& reference, double* oursBest, double* referenceBest)
{
    *oursBest = *referenceBest = 1e30;
    // Keeping the minimum drops runs slowed by cold caches or other processes.
    for (int r = 0; r < kRuns; r++) {
        *oursBest = std::min(*oursBest, Seconds(ours));
        *referenceBest = std::min(*referenceBest, Seconds(reference));
    }
}

void Report(const char* name, double ours, double icu, size_t units)
{
    // Both rates use the UTF-16 size, even where our side reads 32-bit code points, so they
    // compare directly: 2097152 units are 4 MB, and 20 ms for them prints 200 MB/s. A ratio below
    // 1 means ours is faster.
    double mb = static_cast<double>(units) * 2 / (1024.0 * 1024.0);
    std::printf("%s: ours %.2f ms (%.0f MB/s), ICU %.2f ms (%.0f MB/s)\n", name, ours * 1e3, mb / ours, icu * 1e3,
                mb / icu);
    std::printf("ratio %s_vs_icu: %.3f\n", name, ours / icu);
}

int BenchNormalization(const std::u16string& text, const char* name, int32_t form, const icu::Normalizer2* icuForm)
{
    std::vector<int32_t> src = ToCodePoints(text);
    // Three code points per input are enough for this text: U+1EC7 decomposes to a letter and two
    // marks, and a Hangul syllable to at most three jamo. Some characters outside it decompose to
    // four, so new sentences may need a larger factor.
    std::vector<int32_t> dst(src.size() * 3);
    int32_t length = 0;
    // Volatile, so the compiler has to keep each result and cannot drop the work being timed.
    volatile int32_t sink = 0;
    // Aliases the text without copying it; false says that it need not be NUL-terminated. The text
    // must outlive this object.
    icu::UnicodeString in(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
    UErrorCode error = U_ZERO_ERROR;
    double ours = 0;
    double reference = 0;
    BestOfBoth(
        [&] {
            UnicodeNormalize(form, src.data(), static_cast<int32_t>(src.size()), dst.data(),
                             static_cast<int32_t>(dst.size()), &length);
            sink = sink + length;
        },
        [&] {
            // ICU builds a new string in each run, while our side reuses dst.
            icu::UnicodeString out = icuForm->normalize(in, error);
            sink = sink + out.length();
        },
        &ours, &reference);
    // ICU calls do nothing once error holds a failure, so one test after the runs covers them all.
    if (U_FAILURE(error))
        return 1;
    Report(name, ours, reference, text.size());
    return 0;
}

int BenchLineBreak(const std::u16string& text)
{
    int32_t status = 0;
    // Both iterators are opened and given their text before timing, so the runs measure only the
    // walk over the boundaries.
    TBreakIterator* ours = BreakIteratorOpen(&status, kBreakLine, text.data(), static_cast<int32_t>(text.size()));
    if (!ours)
        return 1;
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> icuIt(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), error));
    if (U_FAILURE(error))
        return 1;
    icu::UnicodeString in(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
    // The iterator refers to this string while it walks, so the string must stay alive and
    // unchanged through the runs.
    icuIt->setText(in);
    size_t ourCount = 0;
    size_t icuCount = 0;
    double oursTime = 0;
    double icuTime = 0;
    BestOfBoth(
        [&] {
            // Reset in each run, so the printed count is that of one pass and not the sum of kRuns
            // passes. The starting position from First is not counted, on either side.
            ourCount = 0;
            ours->First();
            while (ours->Next(1) != kBreakDone)
                ourCount++;
        },
        [&] {
            icuCount = 0;
            icuIt->first();
            while (icuIt->next() != icu::BreakIterator::DONE)
                icuCount++;
        },
        &oursTime, &icuTime);
    delete ours;
    // The counts are printed for comparison only; a difference does not change the exit code.
    std::printf("linebreak boundaries: ours %zu, ICU %zu\n", ourCount, icuCount);
    Report("linebreak", oursTime, icuTime, text.size());
    return 0;
}

} // namespace

int main()
{
    std::u16string text = MakeText();
    std::printf("text: %zu UTF-16 units\n", text.size());
    UErrorCode error = U_ZERO_ERROR;
    // ICU owns these shared instances, so they are never deleted here.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
    if (U_FAILURE(error))
        return 1;
    // Results are ORed together, so a failed benchmark does not stop the next ones but still makes
    // the exit code 1.
    int rc = 0;
    rc |= BenchNormalization(text, "nfc", kNormalizeNFC, nfc);
    rc |= BenchNormalization(text, "nfd", kNormalizeNFD, nfd);
    rc |= BenchLineBreak(text);
    return rc;
}
