// OpenVG glyph objects of sfnt faces: a glyph outline as an OpenVG path
// (kGlyphKindVgPath) or a glyph bitmap as an OpenVG image
// (kGlyphKindVgImage), the entry that carries one, and the glyph set that
// moves such objects into an OpenVG font so that the OpenVG canvases draw
// them in batches. The objects are made in the thread's current OpenVG
// context, remember the EGL context and surface they were made with, and
// are destroyed with that context made current (and the thread's own
// current objects given back afterwards).
#pragma once

#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"
#include "graphics/VgCanvas.h"

#include "gfxapi/EglTypes.h"
#include "gfxapi/VgTypes.h"

#include <cstdint>

class TSfntGlyphSet;

class TSfntVgGlyph final : public TVgGlyphObject {
public:
    explicit TSfntVgGlyph(int32_t glyphKind);
    // Clears the glyph from its font and destroys its path or image.
    ~TSfntVgGlyph() override;
    TSfntVgGlyph(const TSfntVgGlyph&) = delete;
    TSfntVgGlyph& operator=(const TSfntVgGlyph&) = delete;

    int32_t kind;
    VGPath path = VG_INVALID_HANDLE;   // until moved into a font
    VGImage image = VG_INVALID_HANDLE; // until moved into a font
    VGFont font = VG_INVALID_HANDLE;   // the glyph set's, not owned
    VGuint index = 0;                  // in the font
    VGfloat advance = 0;               // pixels
    int32_t left = 0;                  // image glyphs: bearings in pixels
    int32_t top = 0;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

// The outline (26.6, y down) as an OpenVG path of float coordinates in
// pixels; kStatusVgError when the path cannot be made or filled.
TSfntVgGlyph* SfntCreatePathGlyph(int32_t* status, const TOutline& outline, TFixed advance);
// The bitmap glyph's image as an OpenVG image made through the canvas.
TSfntVgGlyph* SfntCreateImageGlyph(int32_t* status, TVgCanvas* canvas, TBitmapGlyph* glyph);
// Draws the object with its origin at `origin`: effect kind 0x1B00 fills
// and strokes, 0x1C00 strokes, any other fills; through its font when it
// has one, else the path, or the image at its bearings.
int32_t SfntDrawVgGlyph(TVgCanvas* canvas, const TSfntVgGlyph& glyph, TPoint origin, uint32_t effectKind);

// An OpenVG font the glyph objects of a face are moved into.
class TSfntGlyphSet : public TLibraryObject {
public:
    // kStatusVgError when the font cannot be made.
    static TSfntGlyphSet* Create(int32_t* status);
    ~TSfntGlyphSet();
    TSfntGlyphSet(const TSfntGlyphSet&) = delete;
    TSfntGlyphSet& operator=(const TSfntGlyphSet&) = delete;

    // Moves the object into the font as glyph `index`: paths hinted with
    // origin 0, images with minus their bearings as origin, both with the
    // advance as escapement. On success the path or image is destroyed and
    // the object keeps the font; on an OpenVG error (kStatusVgError) the
    // object is unchanged.
    int32_t Add(TSfntVgGlyph* glyph, VGuint index);
    VGFont Font() const { return font; }

private:
    TSfntGlyphSet() = default;
    VGFont font = VG_INVALID_HANDLE;
};

// The entry of an OpenVG glyph object; it owns the object, and only the
// OpenVG canvases draw it, besides the path-collecting canvas, which takes
// an outline glyph's segments. An outline glyph made outside any OpenVG
// context keeps its segments without a path.
class TSfntVectorGlyph final : public TGlyphEntry {
public:
    TSfntVectorGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, TSfntVgGlyph* object, uint32_t effect)
        : TGlyphEntry(glyphFace, glyphMetrics, nullptr, 0), glyphObject(object), effectKind(effect)
    {
    }
    ~TSfntVectorGlyph() override { delete glyphObject; }
    int32_t Cost() const override;
    int32_t Draw(TCanvas* canvas, TPoint origin) override;
    int32_t Kind() const override { return glyphObject->kind; }

    TSfntVgGlyph* glyphObject; // owned
    uint32_t effectKind;
};
