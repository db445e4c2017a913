// The rule-based shapers of the engine's shaper chain. Each takes a cluster
// at the cursor from the characters of its scripts, up to the run end, or
// declines and leaves the result untouched. None keeps state between
// clusters, so the chain's shapers serve every runner at once.
#pragma once

#include "graphics/Shaper.h"

#include "base/Memory.h"

#include <cstdint>

// Latin, Greek, Cyrillic and Armenian bases with up to 11 combining marks,
// composed to one letter when the pair has a composition; CJK characters
// one by one; hyphens; kana with voicing marks.
class TComposingShaper final : public TShaper, public TLibraryObject {
public:
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
};

// Arabic letters in their joining forms, lam-alef ligatures, with their
// marks.
class TArabicShaper final : public TShaper, public TLibraryObject {
public:
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
};

// Hebrew letters with a point, drawn as the pointed letter's form.
class THebrewShaper final : public TShaper, public TLibraryObject {
public:
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
};

// Thai clusters of up to 4 characters with their mark placement.
class TThaiShaper final : public TShaper, public TLibraryObject {
public:
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
};

// Any one character (a surrogate pair decoded, a lone surrogate as itself).
class TDefaultShaper final : public TShaper, public TLibraryObject {
public:
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
};

// The anchor kind of a combining mark U+0300..U+036F, 0 for other
// characters.
uint32_t CombiningMarkAnchor(int32_t mark);
