// The shaper chain, the default shaper at its end, and the runner that
// walks a run cluster by cluster.
#include "graphics/ShaperChain.h"

#include "RuleShapers.h"

#include "base/Status.h"
#include "base/String.h"
#include "text/CaseMapping.h"

#include <cstring>

namespace {

constexpr int32_t kMaxCaseExpansion = 3; // units one unit's full case mapping may become
constexpr char16_t kIdeographsFirst = 0x3400;
constexpr char16_t kIdeographsLast = 0x9FAF;
// At most this many full parts of one cluster at one cursor (768 glyphs).
constexpr int32_t kMaxHeldParts = 64;

template <typename T>
TShaper* MakeShaper()
{
    return new T;
}

struct TChainEntry {
    uint32_t scriptBits;
    TShaper* (*make)();
};

constexpr TChainEntry kChainEntries[] = {
    {kScriptSetComposing, MakeShaper<TComposingShaper>},
    {kScriptSetArabic, MakeShaper<TArabicShaper>},
    {kScriptSetHebrew, MakeShaper<THebrewShaper>},
    {kScriptSetThai, MakeShaper<TThaiShaper>},
};

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

void ResetResult(TClusterResult* result)
{
    *result = TClusterResult();
}

// A source's shaper is code of another component: what it answers must
// still leave a result the layout can index.
void ClampCounts(TClusterResult* result)
{
    if (result->glyphCount > kClusterMaxGlyphs)
        result->glyphCount = kClusterMaxGlyphs;
    if (result->glyphCount < 0)
        result->glyphCount = 0;
    if (result->alternativeCount > kClusterMaxGlyphs || result->alternativeCount < 0)
        result->alternativeCount = 0;
}

} // namespace

int32_t TDefaultShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    const int32_t at = *cursor;
    const char16_t u = run.text[at];
    uint32_t code = u;
    int32_t units = 1;
    if (IsHighSurrogate(u) && at + 1 < run.runEnd && IsLowSurrogate(run.text[at + 1])) {
        code = 0x10000u + ((static_cast<uint32_t>(u) - 0xD800u) << 10) + (run.text[at + 1] - 0xDC00u);
        units = 2;
    }
    result->glyphCount = 1;
    result->glyphs[0] = code;
    result->placement[0] = TGlyphPlacement();
    *cursor = at + units;
    return 1;
}

TShaperChain* TShaperChain::New(int32_t* status, uint32_t scriptSet)
{
    auto* chain = new TShaperChain;
    if (chain == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    for (const TChainEntry& entry : kChainEntries) {
        if ((scriptSet & entry.scriptBits) == 0)
            continue;
        TShaper* shaper = entry.make();
        if (shaper == nullptr) {
            delete chain;
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        chain->shapers[chain->count++] = shaper;
    }
    TShaper* fallback = MakeShaper<TDefaultShaper>();
    if (fallback == nullptr) {
        delete chain;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    chain->shapers[chain->count++] = fallback;
    *status = kStatusSuccess;
    return chain;
}

TShaperChain::~TShaperChain()
{
    for (int32_t i = 0; i < count; ++i)
        delete shapers[i];
}

int32_t TShapeRunner::BeginRun(const TShapeRun& newRun, void* sizedFont)
{
    EndRun();
    if (newRun.text == nullptr || newRun.textStart < 0 || newRun.textStart > newRun.runStart ||
        newRun.runStart > newRun.runEnd || newRun.runEnd > newRun.textEnd)
        return kStatusInvalidArgument;
    run = newRun;
    originalStart = newRun.runStart;
    if (run.caseTransform >= kCaseToLower && run.caseTransform <= kCaseToUpperAtWords) {
        const int32_t count = newRun.runEnd - newRun.runStart;
        if (count > (0x7FFFFFFF / 16) - 1)
            return kStatusOutOfMemory;
        const int32_t unitBytes = count * kMaxCaseExpansion * static_cast<int32_t>(sizeof(char16_t));
        const int32_t startsOffset = (unitBytes + 7) & ~7;
        auto* block =
            static_cast<uint8_t*>(MemAllocBuffer(startsOffset + (count + 1) * static_cast<int32_t>(sizeof(int32_t))));
        if (block == nullptr)
            return kStatusOutOfMemory;
        converted = reinterpret_cast<char16_t*>(block);
        starts = reinterpret_cast<int32_t*>(block + startsOffset);
        originalCount = count;
        // The whole text is the mapping's context: word starts and the
        // final-sigma rule look beyond the run.
        const TStringRef context(newRun.text + newRun.textStart, newRun.textEnd - newRun.textStart);
        int32_t length = 0;
        for (int32_t i = 0; i < count; ++i) {
            char16_t units[kMaxCaseExpansion];
            int32_t n = 0;
            UnicodeFullCaseMapping(context, run.caseTransform, kLanguageNone, newRun.runStart + i - newRun.textStart,
                                   units, &n);
            starts[i] = length;
            for (int32_t k = 0; k < n && k < kMaxCaseExpansion; ++k)
                converted[length++] = units[k];
        }
        starts[count] = length;
        run.text = converted;
        run.textStart = 0;
        run.textEnd = length;
        run.runStart = 0;
        run.runEnd = length;
    } else {
        run.caseTransform = 0;
    }
    active = true;
    heldParts = 0;
    source = run.source;
    if (source != nullptr && source->HasShaper() == 1) {
        int32_t status = kStatusSuccess;
        TShaper* shaper = source->CreateShaper(&status, run, sizedFont);
        if (status == kStatusSuccess) {
            sourceShaper = shaper;
        } else if (shaper != nullptr) {
            source->ReleaseShaper(shaper);
        }
    }
    return kStatusSuccess;
}

int32_t TShapeRunner::ShapeNextCluster(int32_t* cursor, TClusterResult* result)
{
    const int32_t at = *cursor;
    if (!active || at < run.runStart || at >= run.runEnd)
        return 0;
    const char16_t u = run.text[at];
    if (run.caseTransform != 0 && u >= kIdeographsFirst && u <= kIdeographsLast) {
        ResetResult(result);
        result->glyphCount = 1;
        result->glyphs[0] = u;
        *cursor = at + 1;
        return 1;
    }
    // A cluster of more than twelve glyphs comes as full parts that leave
    // the cursor where it stands, the last part moving it on. Any other
    // answer of 1 without moving forward has taken nothing and counts as
    // declining, and the parts held at one cursor are bounded, so the run
    // always ends.
    auto ask = [&](TShaper* shaper) {
        ResetResult(result);
        int32_t next = at;
        if (shaper->ShapeCluster(&next, run, result) != 1)
            return false;
        const bool part = next == at && result->glyphCount == kClusterMaxGlyphs && heldParts < kMaxHeldParts;
        if (next <= at && !part)
            return false;
        shaper->Finish(result);
        ClampCounts(result);
        heldParts = part ? heldParts + 1 : 0;
        *cursor = next < run.runEnd ? next : run.runEnd;
        return true;
    };
    bool taken = sourceShaper != nullptr && ask(sourceShaper);
    for (int32_t i = 0; !taken && i < chain->ShaperCount(); ++i)
        taken = ask(chain->Shaper(i));
    // The face's shaper goes back as soon as the run is shaped.
    if (taken && *cursor == run.runEnd)
        ReleaseSourceShaper();
    return taken ? 1 : 0;
}

void TShapeRunner::ReleaseSourceShaper()
{
    if (sourceShaper != nullptr)
        source->ReleaseShaper(sourceShaper);
    sourceShaper = nullptr;
}

void TShapeRunner::EndRun()
{
    ReleaseSourceShaper();
    source = nullptr;
    MemFreeBuffer(converted);
    converted = nullptr;
    starts = nullptr;
    originalCount = 0;
    active = false;
}

int32_t TShapeRunner::SourcePosition(int32_t position) const
{
    if (starts == nullptr)
        return position;
    int32_t lo = 0;
    int32_t hi = originalCount;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (starts[mid] < position) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return originalStart + lo;
}
