// Glyph entries: rendered glyphs as the engine core's glyph caches keep
// them. An entry carries the glyph's metrics and its image and draws itself
// onto a canvas; the variants hold a bitmap, nothing (a box), a stack of
// layers, or a face's OpenVG glyph object. Faces make them (GetGlyph), the
// glyph transformer adds effects to bitmap glyphs, and CreateLayeredGlyph
// builds the layered ones from an effect layer list.
//
// Ownership: an entry owns its image, its layers' images and its extra
// metrics; it holds one use of its sized-font entry, given back when the
// entry is destroyed.
#pragma once

#include "base/Array.h"
#include "base/LruCache.h"
#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"

#include <cstdint>

class TCanvas;
class TCanvasEngine;
class TFontFace;
class TEffectLayerList;
class TOutline;

// Left and top bearing and the size in pixels, the advance in 16.16.
struct TGlyphMetrics {
    int32_t left = 0;
    int32_t top = 0;
    TFixed advance = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The part of the core's sized-font entry that glyph entries keep alive:
// its count of users.
struct TSizedFontEntry {
    int32_t users = 0;
};

// What the glyph caches look entries up by: a character or glyph code, the
// sized-font entry and the offsets. The two 32-bit words come first so that
// the key has no padding: the plain cache hashes and compares all its bytes.
struct TGlyphKey {
    TGlyphKey() = default;
    TGlyphKey(int32_t glyphCode, TSizedFontEntry* sized, int32_t glyphOffsets)
        : code(glyphCode), offsets(glyphOffsets), sizedFont(sized)
    {
    }

    int32_t code = -1;
    int32_t offsets = 0; // (x offset << 16) | y offset
    TSizedFontEntry* sizedFont = nullptr;
};

// Glyph flags.
enum : uint16_t {
    kGlyphFromFallback = 1,
    kGlyphMissingBox = 2,
    kGlyphOwnAdjustments = 4,
    kGlyphKerningLeft = 8,
    kGlyphFaceKerning = 0x10,
};

// Kinds answered by Kind.
constexpr int32_t kGlyphKindVgPath = 0x46000001;
constexpr int32_t kGlyphKindVgImage = 0x46000002;

class TBitmapGlyph;

class TGlyphEntry : public TCacheEntry {
public:
    // The face's metrics give the three face values; extra may be null.
    TGlyphEntry(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra, int32_t entryId);
    ~TGlyphEntry() override;
    TGlyphEntry(const TGlyphEntry&) = delete;
    TGlyphEntry& operator=(const TGlyphEntry&) = delete;

    int32_t Cost() const override;
    int32_t IsLocked() const override { return 0; }
    // The key points at three words: code, sized-font entry, offsets.
    int32_t Matches(const void* key) const override;
    TLruNode** HashLink() override { return &hashLink; }
    // Draws the glyph with its origin at `origin`.
    virtual int32_t Draw(TCanvas* canvas, TPoint origin) = 0;
    virtual int32_t Reserved8() { return 0; }
    virtual int32_t Reserved9() { return 0; }
    virtual TBitmap* Bitmap() { return nullptr; }
    virtual TBitmapGlyph* AsBitmapGlyph() { return nullptr; }
    virtual int32_t Kind() const { return 0; }

    TFontFace* face;
    TGlyphKey key; // key.sizedFont's use is given back by the destructor
    TGlyphMetrics metrics;
    bool hasExtraMetrics = false;
    TGlyphMetrics extraMetrics;
    // From the face's metrics at creation: ascent plus line gap, descent
    // plus the extent below, the underline position.
    int16_t extentAbove = 0;
    int16_t extentBelow = 0;
    int16_t underlinePosition = 0;
    uint16_t glyphFlags = 0;
    int32_t id; // given at creation (the faces give 0)

protected:
    // The cost of every variant: the record with or without extra metrics.
    int32_t BaseCost() const;

private:
    TLruNode* hashLink = nullptr;
};

class TBitmapGlyph final : public TGlyphEntry {
public:
    // Takes the image (null allowed); a bitmap of stride 0 is freed at once.
    TBitmapGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra, int32_t entryId,
                 TBitmap* image);
    ~TBitmapGlyph() override;

    int32_t Cost() const override;
    int32_t Draw(TCanvas* canvas, TPoint origin) override;
    TBitmap* Bitmap() override { return image; }
    TBitmapGlyph* AsBitmapGlyph() override { return this; }

    TBitmap* image;
};

// A glyph without an image drawn as a filled rectangle (the missing-glyph
// box, empty blanks).
class TBoxGlyph final : public TGlyphEntry {
public:
    TBoxGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra, int32_t entryId)
        : TGlyphEntry(glyphFace, glyphMetrics, extra, entryId)
    {
    }
    int32_t Draw(TCanvas* canvas, TPoint origin) override;
};

// Layer kinds.
enum : int32_t {
    kLayerColourImage = 1,  // drawn in its own colours
    kLayerMask = 2,         // drawn in the canvas colour
    kLayerSecondColour = 3, // a mask drawn in the canvas's second colour
};

struct TGlyphLayer {
    TBitmap* image; // owned
    int32_t colour;
    int32_t kind;
};

class TLayeredGlyph final : public TGlyphEntry {
public:
    TLayeredGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra, int32_t entryId)
        : TGlyphEntry(glyphFace, glyphMetrics, extra, entryId), layers(sizeof(TGlyphLayer))
    {
    }
    ~TLayeredGlyph() override;
    int32_t Draw(TCanvas* canvas, TPoint origin) override;

    int32_t LayerCount() const { return layers.Count(); }
    TGlyphLayer& Layer(int32_t i) { return *static_cast<TGlyphLayer*>(layers.At(i)); }
    // Takes the image; on failure (1) the image is freed.
    int32_t AddLayer(TBitmap* image, int32_t colour, int32_t kind);

private:
    TArray layers;
};

// A face's OpenVG glyph object: two lists whose sizes count in the cost.
class TVgGlyphObject : public TLibraryObject {
public:
    TVgGlyphObject(int32_t firstElementSize, int32_t secondElementSize)
        : first(firstElementSize), second(secondElementSize)
    {
    }
    virtual ~TVgGlyphObject() = default;
    TArray first;
    TArray second;
};

class TVectorGlyph final : public TGlyphEntry {
public:
    // The object stays the face's.
    TVectorGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra, int32_t entryId,
                 TVgGlyphObject* object, int32_t kind)
        : TGlyphEntry(glyphFace, glyphMetrics, extra, entryId), glyphObject(object), vgKind(kind)
    {
    }
    int32_t Cost() const override;
    // Only the OpenVG canvases draw these.
    int32_t Draw(TCanvas*, TPoint) override { return 0; }
    int32_t Kind() const override { return vgKind; }

    TVgGlyphObject* glyphObject;
    int32_t vgKind;
};

// A bitmap glyph whose image, a bitmap of BitmapCreate's shape and initial
// bytes, is placed in the entry's own allocation: one allocation per glyph.
// Deleting the entry frees it all; the image can be replaced or destroyed as
// any glyph image. Null with the status (0x52450003 for a bad shape, 1 out
// of memory); nothing is left allocated.
TBitmapGlyph* CreatePlacedBitmapGlyph(int32_t* status, TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics,
                                      const TGlyphMetrics* extra, int32_t entryId, int32_t format, int32_t width,
                                      int32_t height, int32_t stride, const void* initial);

// Replaces the entry's image (the old one is freed): left moves by -shift,
// top by minus half the height growth, width and height become the new
// image's, and with widen the advance grows by the width growth. The extra
// metrics change the same way.
void SetImage(TBitmapGlyph* entry, TBitmap* image, bool widen, int32_t shift);

// A layered glyph for the outline (26.6, y up, origin at the glyph origin)
// from the layer list (null or empty: one 4-bit layer of the filled
// outline). Null with the status (1 out of memory) on failure; nothing is
// left allocated.
TLayeredGlyph* CreateLayeredGlyph(int32_t* status, TCanvasEngine* engine, TFontFace* face, const TOutline& outline,
                                  const TEffectLayerList* layers, const TGlyphMetrics& metrics,
                                  const TGlyphMetrics* extra, int32_t entryId, bool outerStroke);
