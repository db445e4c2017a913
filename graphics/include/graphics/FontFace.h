// The parts of font faces, font files and font-format drivers that the font
// manager works with. The format drivers derive their faces from TFontFace
// and return their files as TFontFile records.
#pragma once

#include "graphics/Canvas.h"
#include "graphics/FontData.h"
#include "graphics/FontMetrics.h"
#include "graphics/FontSpec.h"
#include "graphics/FontStream.h"
#include "graphics/Shaper.h"

#include "base/Array.h"
#include "base/LruCache.h"
#include "base/Memory.h"
#include "base/String.h"

#include <cstdint>

// A driver's answer for data that is not in its format: the manager tries
// the next driver.
constexpr int32_t kStatusNotThisFormat = 0x52450000;
// Font data in a driver's format that breaks its rules: a required table
// missing, a count or range that does not fit the data.
constexpr int32_t kStatusFontTableMissing = 0x52450006;

enum : uint32_t {
    kFaceFlagScalable = 1, // clear on faces with fixed sizes only
    kFaceFlagSff4 = 2,
    kFaceFlagKerning = 4,
    kFaceFlagHidden = 8, // taken only by an explicit request
    kFaceFlagOutlines = 0x10,
};

// Script bit of Han, which faces with CJK variant bits cover.
constexpr uint32_t kScriptMaskHan = 0x40000000u;

class TCanvasEngine;
class TFontManager;
class TGlyphEntry;

// What faces work with from the engine core: its canvas engine (the
// rasterizers and the glow kernel the effects draw with), the font manager
// that finds fallback faces, and the counter request ids come from.
class TFaceEngine : public TCanvasEngine {
public:
    explicit TFaceEngine(TFontManager* fonts) : fontManager(fonts) { }
    int32_t NewRequestId() { return nextRequestId++; }

    TFontManager* fontManager; // not owned

private:
    int32_t nextRequestId = 1;
};

// Orientation of a face's transform.
enum : int32_t {
    kOrientationLeftToRight = 0,
    kOrientationDown = 1,
    kOrientationRightToLeft = 2,
    kOrientationUp = 3,
    kOrientationRotated = 4,
};

// What GetName hands a face's name to.
class TNameConsumer {
public:
    virtual ~TNameConsumer() = default;
    // Called first, with the number of units to come.
    virtual void Begin(int32_t units) = 0;
    virtual void Units(const char16_t* units, int32_t count) = 0;
};

// The answer of a face's AdvanceInfo slot.
struct TAdvanceInfo {
    TFixed xSize = 0;
    TFixed spaceAdvance = 0;
};

// Fallback flags of FindGlyphWithFallback.
enum : uint32_t {
    kFallbackFaces = 1,
    kFallbackMissingBox = 2,
};

// The effect-word bits a face's preparation may set.
enum : uint32_t {
    kEffectRequestHan = 0x80000u,
    kEffectEmSizing = 0x40000u, // size by the em: the face's SizeMetrics decides
    kEffectCjkShift = 20,       // style bits 10-13 land in effect bits 20-23
    kEffectExtraShift = 24,     // the extra byte (extra + 1) in the top byte
};

// One typeface of one font file, opened by a format driver. It carries the
// key it is matched by, the request it is prepared for with the sizes,
// transforms and metrics that follow from it, its ring of linked faces that
// stand in for each other, and what the per-character fallback search
// remembers. The format drivers implement the slots; the rest is common.
class TFontFace : public TLibraryObject, public TShaperSource {
public:
    TFontFace();
    TFontFace(const TFontFace&) = delete;
    TFontFace& operator=(const TFontFace&) = delete;

    // Slots, in the interface's order; the shaping slots come from
    // TShaperSource and answer "no shaper" unless the format shapes.
    ~TFontFace() override = default;
    // The format's own part of preparing for `request`.
    virtual int32_t Prepare(TFaceEngine* engine) = 0;
    // The glyph of the code point, or null with the status (3: none). The
    // flags receive the effect-word bits the face applied itself.
    virtual TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset,
                                  int32_t yOffset, uint32_t* appliedFlags) = 0;
    virtual bool HasGlyph(int32_t codePoint) const = 0;
    virtual void ResetSize() = 0;
    virtual void SnapRequest(const TFontSpec& requested, TFontSpec* snapped) const { *snapped = requested; }
    // Drops what the face keeps per size and no longer needs.
    virtual void DropCaches() { }
    virtual void SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const
    {
        *em = pixelSize;
        *extra = 0;
    }
    virtual int32_t GlyphIndex(int32_t codePoint) const { return codePoint; }
    virtual void AddToGlyphSet(void* /*set*/, int32_t /*glyph*/) { }
    // The style's own name, or null.
    virtual const TStringBase* StyleName() const { return nullptr; }
    virtual int32_t Kerning(int32_t /*left*/, int32_t /*right*/) const { return 0; }
    // The 16.16 pair adjustment from the glyph of `codePoint`, one that
    // carries its own adjustment list (kGlyphOwnAdjustments), towards the
    // following code point, at the request the face is prepared for: the
    // formats whose glyphs keep their own lists answer here, not in
    // Kerning, whose codes may be glyph indexes.
    virtual TFixed Adjustment(int32_t* status, int32_t /*codePoint*/, int32_t /*following*/) const
    {
        *status = 0;
        return 0;
    }
    virtual void AdvanceInfo(TAdvanceInfo* info) const = 0;
    // Name id 1 hands the family name's units to the consumer and answers
    // their count; other ids answer 0.
    virtual int32_t GetName(int32_t nameId, TNameConsumer* consumer) const;

    // The available pixel size nearest to the one asked for; faces without
    // kFaceFlagScalable answer one of their fixed sizes.
    virtual int32_t NearestSize(int32_t size) const { return size; }

    // Prepares the face for the request with this id (a request id of the
    // engine's counter): synthetic styles, em sizing, orientation,
    // transforms, the format's Prepare and the underline correction.
    int32_t PrepareFor(TFaceEngine* engine, const TFontSpec& requested, int32_t requestId);
    // The glyph from this face's ring or, for blanks, an empty one made up;
    // status 3 when there is none.
    TGlyphEntry* FindGlyphInRing(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset,
                                 int32_t yOffset, uint32_t* appliedFlags);
    // As FindGlyphInRing, then through the fallback faces (kFallbackFaces)
    // and as a missing-glyph box (kFallbackMissingBox).
    TGlyphEntry* FindGlyphWithFallback(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset,
                                       int32_t yOffset, uint32_t* appliedFlags, uint32_t fallbackFlags);
    // This face's metrics merged with those of every linked face prepared
    // for the same request.
    int32_t LinkedMetrics(TFaceEngine* engine, TFontMetrics* merged);
    // The line gap and extent below for the face's natural line gap and
    // extra, as the request's effect top byte overrides them.
    void ApplyLineGap(int32_t naturalGap, int32_t naturalExtra, bool tightened);
    // Adds the script bits of the probe characters the face has.
    void ProbeScripts();
    // Forgets the last fallback face when it is one of these.
    void ForgetFallbackFace(const TFontFace* removed);

    int32_t id = 0;
    // Faces of equal family and style form a ring; the first registered one
    // stands for all. A face alone links to itself.
    TFontFace* nextLinked = this;
    // The face's own style word, script mask and family.
    TFontKey key;
    // The request as it was given, its id, and the request the face is
    // prepared for (synthetic styles added).
    TFontSpec sourceRequest;
    int32_t preparedId = 0;
    TFontSpec request;
    // The fallback face used last and the style word it was chosen for.
    TFontFace* lastFallbackFace = nullptr;
    uint32_t lastFallbackStyle = 0;
    // Fallback faces found for this face's characters; emptied whenever the
    // manager's lists change.
    TLruCache fallbackCache;
    TFontSpec fallbackRequest;
    int32_t fallbackRequestId = 0;
    TFixed horizontalSize = 0; // 16.16 pixels
    TFixed verticalSize = 0;
    // The request matrix split: the sizes carry its scales, the glyph
    // transform its turn and shear (first column a unit vector), the
    // outline transform both together, noise cleaned.
    TFixedTransform glyphTransform;
    TFixedTransform outlineTransform;
    uint8_t noCache = 0;
    TFontMetrics metrics;
    int32_t orientation = kOrientationLeftToRight;
    uint32_t flags = kFaceFlagScalable;
    int32_t firstCodePoint = 0;
    int32_t lastCodePoint = 0xFFFF;
    int32_t hintingWord = 0; // registered with the font, 0 until set
    // The width scale of the family substitute the face was chosen
    // through, 1.0 otherwise.
    double aliasWidthScale = 1.0;

private:
    TGlyphEntry* BlankGlyph(int32_t* status, int32_t codePoint);
    TGlyphEntry* GlyphFromFace(int32_t* status, TFaceEngine* engine, TFontFace* face, const TFontSpec& spec,
                               int32_t specId, int32_t codePoint, int32_t xOffset, int32_t yOffset,
                               uint32_t* appliedFlags);
};

// What a driver's OpenFont returns: the faces of one file, owned, and the
// source the file was read from once the manager has taken it.
class TFontFile : public TLibraryObject {
public:
    TFontFile() : faces(sizeof(TFontFace*)) { }
    ~TFontFile();
    TFontFile(const TFontFile&) = delete;
    TFontFile& operator=(const TFontFile&) = delete;

    // Takes the face (deleted on failure, status 1).
    int32_t AddFace(TFontFace* face);
    int32_t FaceCount() const { return faces.Count(); }
    TFontFace* Face(int32_t i) const { return *static_cast<TFontFace* const*>(faces.At(i)); }
    // Every face forgets what it keeps per size (ResetSize).
    void Reset();

    int32_t references = 1;
    TFontData* data = nullptr; // owned

private:
    TArray faces;
};

class TFontDriver : public TLibraryObject {
public:
    virtual ~TFontDriver() = default;
    // The file's faces, or null with the status: kStatusNotThisFormat for
    // data of another format, any other code for a bad file of this one.
    virtual TFontFile* OpenFont(int32_t* status, TFontStream& stream) = 0;
};

// Registers the three format drivers in the order the manager tries them:
// "sff4", sfnt, "cbtf". Takes every driver (deleted on failure).
int32_t AddFontDrivers(TFontManager* manager, TFontDriver* sff4, TFontDriver* sfnt, TFontDriver* cbtf);
