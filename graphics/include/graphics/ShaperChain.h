// The engine's shaper chain, the runner that cuts a run into clusters with
// it, and the cluster placement that puts marks against their base.
//
// The font-engine core makes one chain at start-up from the scripts it
// serves; the text layout runs it over each run of complex characters:
//
//   TShapeRunner runner(chain);
//   status = runner.BeginRun(run, sizedFont);   // case transform, face shaper
//   int32_t cursor = runner.Run().runStart;
//   while (runner.ShapeNextCluster(&cursor, &cluster))
//       ... one item: cluster, characters up to cursor ...
//   runner.EndRun();                            // converted text dropped
//
// Positions the runner answers are in Run(), which is the caller's run
// unless a case transform converted it; SourcePosition maps them back.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/Shaper.h"

#include "base/Memory.h"

#include <cstdint>

// Script-set bits that select the chain's shapers.
enum : uint32_t {
    kScriptSetComposing = 0x4000000F, // Latin, Greek, Cyrillic, Armenian, Han
    kScriptSetHebrew = 0x10,
    kScriptSetArabic = 0x20,
    kScriptSetThai = 0x40000,
    kScriptSetEvery = kScriptSetComposing | kScriptSetHebrew | kScriptSetArabic | kScriptSetThai,
};

// The rule-based shapers in the order they are asked; the default shaper,
// which takes any character, is always present and last.
class TShaperChain : public TLibraryObject {
public:
    static constexpr int32_t kMaxShapers = 5;

    // A chain with each shaper whose script bits meet scriptSet. Null with
    // *status 1 when memory runs out (nothing is kept), else *status 0.
    static TShaperChain* New(int32_t* status, uint32_t scriptSet);
    ~TShaperChain();
    TShaperChain(const TShaperChain&) = delete;
    TShaperChain& operator=(const TShaperChain&) = delete;

    int32_t ShaperCount() const { return count; }
    TShaper* Shaper(int32_t index) const { return shapers[index]; }

private:
    TShaperChain() = default;

    TShaper* shapers[kMaxShapers] = {};
    int32_t count = 0;
};

// Runs a chain over one run at a time. Not shared between threads; the
// chain's shapers keep no state between clusters, so one chain serves any
// number of runners.
class TShapeRunner {
public:
    explicit TShapeRunner(TShaperChain* shaperChain) : chain(shaperChain) { }
    ~TShapeRunner() { EndRun(); }
    TShapeRunner(const TShapeRunner&) = delete;
    TShapeRunner& operator=(const TShapeRunner&) = delete;

    // Starts a run (ending one still open). A case transform 1..4 converts
    // the run's characters with the full case mapping (language 0, the
    // whole text as context) into the runner's own text, which then is the
    // run: its text bounds are the converted run. When the run's source has
    // a shaper, it is opened once here over Run() with sizedFont; a source
    // that gives none leaves the run to the chain. Status 0, or 1 when the
    // converted text finds no memory (the run is then not started).
    int32_t BeginRun(const TShapeRun& run, void* sizedFont);
    // The next cluster at *cursor (a position of Run()): the source's
    // shaper is asked first, then the chain in order; the one that takes
    // it is finished and *cursor stands after the characters it took.
    // Under a case transform, characters of U+3400..U+9FAF are one glyph
    // each without asking a shaper. 0 at the run end or before BeginRun.
    // The cluster that reaches the run end hands the source's shaper back.
    int32_t ShapeNextCluster(int32_t* cursor, TClusterResult* result);
    // Hands the source's shaper back (when the run was left unfinished) and
    // drops the converted text.
    void EndRun();

    const TShapeRun& Run() const { return run; }
    // The position in the caller's text of a position of Run(): the first
    // original character whose conversion does not start before it, so a
    // cluster [a, b) of Run() covers [SourcePosition(a), SourcePosition(b)).
    int32_t SourcePosition(int32_t position) const;

private:
    void ReleaseSourceShaper();

    TShaperChain* chain;
    TShapeRun run;
    bool active = false;
    TShaper* sourceShaper = nullptr;
    TShaperSource* source = nullptr;
    // Full parts of one long cluster delivered at the same cursor.
    int32_t heldParts = 0;
    int32_t originalStart = 0;
    // Under a case transform: the converted units, and for each original
    // character of the run the position where its conversion starts (one
    // more entry for the run end).
    char16_t* converted = nullptr;
    int32_t* starts = nullptr;
    int32_t originalCount = 0;
};

// What the cluster placement needs besides the boxes. Boxes and origins are
// in layout pixels, y growing downwards; a glyph box is relative to the
// glyph's origin.
struct TClusterPlacementContext {
    int32_t pixelSize = 0;
    TDoubleRect runBox;       // stands in for an empty base box
    double referenceLine = 0; // the run's baseline
};

// Places one mark of a cluster and answers its origin. clusterBox is the
// base glyph's placed box when the first mark comes (empty: the run's box
// stands in) and grows by every placed mark. The mark sits against it by
// its anchor kind with a gap of (size + 5) / 10 pixels, then the record's
// offsets move it in units of size / 2048. A record with kAnchorAbsolute is
// not anchored: its offsets, in 1/64 pixel, are from pen, where the mark
// would stand as a plain glyph. Record offsets grow downwards too.
TDoublePoint PlaceClusterMark(const TClusterPlacementContext& context, const TGlyphPlacement& record,
                              const TDoublePoint& pen, const TDoubleRect& markBox, TDoubleRect* clusterBox);
