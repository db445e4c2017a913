// The link between the text layout and the faces that shape text
// themselves. The layout hands the shaper chain a TLayoutShaperSource with
// each run; the chain asks the TFaceShaper it hands out for every cluster
// before its own rule-based shapers. The face shaper declines right-to-left
// characters and blanks, finds the face that renders the character, opens
// that face's shaper over a range of the text with some context around it,
// and lets it produce the cluster.
#pragma once

#include "graphics/Shaper.h"

#include <cstdint>

class TFontFace;

// How the face shaper finds the face of a character: the layout answers
// through the engine's glyph lookup (the font's glyph, resolved through
// fallback), giving the face and the sized font it renders for, or null.
class TShapingFaceFinder {
public:
    virtual ~TShapingFaceFinder() = default;
    virtual TFontFace* FaceFor(int32_t codePoint, void** sizedFont) = 0;
};

// Characters the face shaper never takes: right-to-left scripts go to the
// rule-based shapers, and a blank ends any shaped run.
bool FaceShaperRightToLeft(int32_t c);
bool FaceShaperBlank(int32_t c);

class TFaceShaper : public TShaper {
public:
    explicit TFaceShaper(TShapingFaceFinder* faceFinder) : finder(faceFinder) { }
    TFaceShaper(const TFaceShaper&) = delete;
    TFaceShaper& operator=(const TFaceShaper&) = delete;
    ~TFaceShaper() override { ReleaseFaceShaper(); }

    // Forgets the range, so that the next opening takes leading context.
    void Reset();
    // Closes the face's shaper that is open, if any.
    void ReleaseFaceShaper();

    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
    // Hands out the alternative of the last cluster (glyph count 0: none).
    void Finish(TClusterResult* result) override;

    // The range the open face shaper works on: -1 when unset.
    int32_t ContextStart() const { return contextStart; }
    int32_t ContextEnd() const { return contextEnd; }
    int32_t RunStart() const { return runStart; }
    int32_t RunEnd() const { return runEnd; }

private:
    bool Open(int32_t cursor, const TShapeRun& run);
    bool Takes(const TFontFace* f, int32_t c) const;

    int32_t contextStart = -1;
    int32_t contextEnd = -1;
    int32_t runStart = -1;
    int32_t runEnd = -1;
    TShapingFaceFinder* finder; // not owned
    TFontFace* face = nullptr;  // the face whose shaper is open
    TShaper* faceShaper = nullptr;
    TClusterResult alternative;
};

// What the layout hands the chain with each run: it opens no shaper of its
// own but resets and lends the layout's face shaper.
class TLayoutShaperSource : public TShaperSource {
public:
    explicit TLayoutShaperSource(TFaceShaper* faceShaper) : shaper(faceShaper) { }
    int32_t HasShaper() const override { return 1; }
    TShaper* CreateShaper(int32_t* status, const TShapeRun& run, void* reserved) override;
    void ReleaseShaper(TShaper* released) override;

private:
    TFaceShaper* shaper; // not owned: a member of the layout's item iterator
};
