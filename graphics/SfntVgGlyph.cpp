// OpenVG paths and images of glyphs, their OpenVG font, and their entries.
#include "graphics/SfntVgGlyph.h"

#include "graphics/FontSpec.h"
#include "graphics/PathSink.h"

#include "base/Status.h"
#include "egl/Egl.h"
#include "egl/Vg.h"

#include <cmath>
#include <vector>

namespace {

// Turns glyph outlines and bitmaps into OpenVG objects and draws them through the canvas. A glyph
// starts out owning a path or an image, and TSfntGlyphSet::Add can move that into a slot of the
// set's OpenVG font, after which the glyph draws from the font. Creation remembers the current EGL
// context, because the destructor must make it current again to release the handles. Path glyphs
// also keep their segments in memory, for replay on a path-collecting canvas and for the entry's
// cost. OpenVG's error state is shared by all calls, so it is cleared before a checked group and
// read after it.
constexpr float kUnit26 = 1.0f / 64.0f;
constexpr int32_t kVgObjectCost = 64;

// Appends each segment to the path and keeps its segment and coordinates
// in the object's lists, which count in the entry's cost.
class TGlyphPathSink final : public TPathSink {
public:
    TGlyphPathSink(TSfntVgGlyph* target) : glyph(target) { }
    int32_t MoveTo(const TPoint& p) override { return Append(VG_MOVE_TO_ABS, &p, 1); }
    int32_t LineTo(const TPoint& p) override { return Append(VG_LINE_TO_ABS, &p, 1); }
    int32_t ConicTo(const TPoint& control, const TPoint& end) override
    {
        const TPoint points[2] = {control, end};
        return Append(VG_QUAD_TO_ABS, points, 2);
    }
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) override
    {
        const TPoint points[3] = {control1, control2, end};
        return Append(VG_CUBIC_TO_ABS, points, 3);
    }

private:
    int32_t Append(VGubyte segment, const TPoint* points, int32_t n)
    {
        // Six floats hold the largest segment, a cubic with three points.
        VGfloat data[6];
        for (int32_t i = 0; i < n; ++i) {
            // 26.6 units become pixels: 96 is stored as 1.5.
            data[2 * i] = static_cast<float>(points[i].x) * kUnit26;
            data[2 * i + 1] = static_cast<float>(points[i].y) * kUnit26;
        }
        int32_t status = glyph->first.Append(&segment, 1);
        if (status == kStatusSuccess)
            status = glyph->second.Append(data, 2 * n);
        if (status != kStatusSuccess)
            return status;
        // Errors of this call are not looked at here; SfntCreatePathGlyph reads the error state
        // once after the whole outline.
        if (glyph->path != VG_INVALID_HANDLE)
            vgAppendPathData(glyph->path, 1, &segment, data);
        return kStatusSuccess;
    }

    TSfntVgGlyph* glyph;
};

// The canvas's status for the error OpenVG reports now.
int32_t VgStatus()
{
    // Reading the error also clears it, so a second call does not report the same error again.
    const VGErrorCode error = vgGetError();
    if (error == VG_NO_ERROR)
        return kStatusSuccess;
    return error == VG_OUT_OF_MEMORY_ERROR ? kStatusOutOfMemory : kStatusVgError;
}

void RememberContext(TSfntVgGlyph* glyph)
{
    // Only the draw surface is kept; the destructor binds it for both drawing and reading.
    glyph->display = eglGetCurrentDisplay();
    glyph->context = eglGetCurrentContext();
    glyph->surface = eglGetCurrentSurface(EGL_DRAW);
}

// The object's kept segments as a 26.6 outline drawn on the canvas with
// the glyph's origin at `origin`; the path-collecting canvas takes glyphs
// this way. The line that closed each contour for OpenVG is left out: the
// outline's contours close by themselves.
int32_t DrawSegments(TCanvas* canvas, const TSfntVgGlyph& glyph, TPoint origin)
{
    const auto* segments = static_cast<const VGubyte*>(glyph.first.Data());
    const auto* data = static_cast<const VGfloat*>(glyph.second.Data());
    const int32_t coordinates = glyph.second.Count();
    TOutline outline;
    std::vector<TOutlinePoint> contour;
    int32_t used = 0;
    int32_t status = kStatusSuccess;
    auto flush = [&]() -> int32_t {
        // A square stored as (0,0) (64,0) (64,64) (0,64) (0,0) keeps four points. The size test
        // lets a contour of a single point stay, since its first and last point are the same.
        if (contour.size() > 1 && contour.back().kind == kOutlineOnCurve && contour.back().x == contour.front().x &&
            contour.back().y == contour.front().y)
            contour.pop_back();
        int32_t s = kStatusSuccess;
        // The first move-to flushes before any point was collected, and this keeps it from
        // starting an empty contour.
        if (!contour.empty()) {
            s = outline.StartContour();
            if (s == kStatusSuccess)
                s = outline.AddPoints(contour.data(), static_cast<int32_t>(contour.size()));
        }
        contour.clear();
        return s;
    };
    auto add = [&](int32_t kind) -> int32_t {
        // A coordinate list too short for its segments ends the drawing with an error instead of a
        // read past its end.
        if (used + 2 > coordinates)
            return kStatusInvalidOutline;
        TOutlinePoint p;
        // Undoes the sink's scaling: 1.5 pixels become 96 again. Rounding keeps a small float
        // error from dropping a unit.
        p.x = static_cast<int32_t>(std::lround(data[used] * 64.0f));
        p.y = static_cast<int32_t>(std::lround(data[used + 1] * 64.0f));
        p.kind = kind;
        used += 2;
        contour.push_back(p);
        return kStatusSuccess;
    };
    for (int32_t i = 0; i < glyph.first.Count() && status == kStatusSuccess; ++i) {
        switch (segments[i]) {
        case VG_MOVE_TO_ABS:
            status = flush();
            if (status == kStatusSuccess)
                status = add(kOutlineOnCurve);
            break;
        case VG_LINE_TO_ABS:
            status = add(kOutlineOnCurve);
            break;
        case VG_QUAD_TO_ABS:
            status = add(kOutlineQuadratic);
            if (status == kStatusSuccess)
                status = add(kOutlineOnCurve);
            break;
        case VG_CUBIC_TO_ABS:
            status = add(kOutlineCubic);
            if (status == kStatusSuccess)
                status = add(kOutlineCubic);
            if (status == kStatusSuccess)
                status = add(kOutlineOnCurve);
            break;
        default:
            status = kStatusInvalidOutline;
            break;
        }
    }
    // The last contour has no move-to after it, so it is flushed here.
    if (status == kStatusSuccess)
        status = flush();
    if (status != kStatusSuccess || outline.PointCount() == 0)
        return status;
    // The origin is scaled to the outline's units: 10 becomes 640.
    const TPoint offset{origin.x * 64, origin.y * 64};
    return canvas->DrawPath(outline, 6, 1, false, &offset);
}

} // namespace

// The first list holds one byte per segment, the second the coordinates as floats.
TSfntVgGlyph::TSfntVgGlyph(int32_t glyphKind) : TVgGlyphObject(sizeof(VGubyte), sizeof(VGfloat)), kind(glyphKind)
{
}

TSfntVgGlyph::~TSfntVgGlyph()
{
    // A glyph without handles, such as one made outside a context, needs no EGL or OpenVG call.
    if (path == VG_INVALID_HANDLE && image == VG_INVALID_HANDLE && font == VG_INVALID_HANDLE)
        return;
    const EGLDisplay savedDisplay = eglGetCurrentDisplay();
    const EGLContext savedContext = eglGetCurrentContext();
    const EGLSurface savedDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface savedRead = eglGetCurrentSurface(EGL_READ);
    // OpenVG handles belong to a context, so the deletions below must run in the one the glyph was
    // made in.
    const bool switched = context != EGL_NO_CONTEXT && context != savedContext;
    if (switched)
        eglMakeCurrent(display, surface, surface, context);
    // A glyph moved into a font owns only its slot there; the font itself is destroyed by the set.
    if (font != VG_INVALID_HANDLE)
        vgClearGlyph(font, index);
    if (path != VG_INVALID_HANDLE)
        vgDestroyPath(path);
    if (image != VG_INVALID_HANDLE)
        vgDestroyImage(image);
    // Drops any error of the deletions, so that a later check does not take it for its own.
    vgGetError();
    if (switched) {
        // With no context current before, the saved display is EGL_NO_DISPLAY, so the release goes
        // through the glyph's own display.
        if (savedContext == EGL_NO_CONTEXT)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        else
            eglMakeCurrent(savedDisplay, savedDraw, savedRead, savedContext);
    }
}

TSfntVgGlyph* SfntCreatePathGlyph(int32_t* status, const TOutline& outline, TFixed advance)
{
    auto* glyph = new TSfntVgGlyph(kGlyphKindVgPath);
    if (glyph == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    // Outside any OpenVG context (text turned into a path) the object keeps
    // its segments only.
    const bool inContext = eglGetCurrentContext() != EGL_NO_CONTEXT;
    // Clears older errors, so that the check after Decompose sees only those of this path.
    vgGetError();
    if (inContext)
        glyph->path =
            vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, VG_PATH_CAPABILITY_APPEND_TO);
    if (inContext && glyph->path == VG_INVALID_HANDLE) {
        vgGetError();
        delete glyph;
        *status = kStatusVgError;
        return nullptr;
    }
    // This comes before Decompose because a failure there deletes the glyph, whose destructor
    // needs the context to destroy the path.
    RememberContext(glyph);
    // The 16.16 advance becomes pixels: 655360 gives 10.0.
    glyph->advance = static_cast<VGfloat>(advance) / 65536.0f;
    TGlyphPathSink sink(glyph);
    *status = outline.Decompose(&sink, nullptr, true);
    // Without a context vgGetError would itself report an error, hence the inContext test.
    if (*status == kStatusSuccess && inContext && VgStatus() != kStatusSuccess)
        *status = kStatusVgError;
    if (*status != kStatusSuccess) {
        delete glyph;
        return nullptr;
    }
    return glyph;
}

TSfntVgGlyph* SfntCreateImageGlyph(int32_t* status, TVgCanvas* canvas, TBitmapGlyph* entry)
{
    const TBitmap* bitmap = entry->Bitmap();
    if (bitmap == nullptr) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto* glyph = new TSfntVgGlyph(kGlyphKindVgImage);
    if (glyph == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    glyph->image = canvas->CreateVgImage(status, bitmap);
    if (glyph->image == VG_INVALID_HANDLE) {
        // A null result must come with a failing status even if the canvas set none.
        if (*status == kStatusSuccess)
            *status = kStatusVgError;
        delete glyph;
        return nullptr;
    }
    RememberContext(glyph);
    // Placement is copied from the entry, and the glyph keeps no pointer to it.
    glyph->advance = static_cast<VGfloat>(entry->metrics.advance) / 65536.0f;
    glyph->left = entry->metrics.left;
    glyph->top = entry->metrics.top;
    return glyph;
}

int32_t SfntDrawVgGlyph(TVgCanvas* canvas, const TSfntVgGlyph& glyph, TPoint origin, uint32_t effectKind)
{
    // Kind 2 fills and strokes, kind 3 only strokes, and any other kind only fills.
    const bool stroke = effectKind == kFontEffectKind2 || effectKind == kFontEffectKind3;
    const bool fill = effectKind != kFontEffectKind3;
    if (glyph.font != VG_INVALID_HANDLE)
        return canvas->AddGlyph(glyph.font, glyph.index, origin, glyph.advance, fill, stroke);
    if (glyph.path != VG_INVALID_HANDLE)
        return canvas->DrawVgPath(glyph.path, origin, fill, stroke, true);
    // The effect does not reach an image, which has no outline to stroke.
    if (glyph.image != VG_INVALID_HANDLE)
        return canvas->DrawVgImage(glyph.image, TPoint{origin.x + glyph.left, origin.y + glyph.top}, true, nullptr);
    return kStatusSuccess;
}

TSfntGlyphSet* TSfntGlyphSet::Create(int32_t* status)
{
    auto* set = new TSfntGlyphSet();
    if (set == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    vgGetError();
    set->font = vgCreateFont(0);
    if (set->font == VG_INVALID_HANDLE) {
        vgGetError();
        delete set;
        *status = kStatusVgError;
        return nullptr;
    }
    *status = kStatusSuccess;
    return set;
}

TSfntGlyphSet::~TSfntGlyphSet()
{
    // The set remembers no context, so it must be destroyed while the font's context is current.
    if (font != VG_INVALID_HANDLE) {
        vgDestroyFont(font);
        vgGetError();
    }
}

int32_t TSfntGlyphSet::Add(TSfntVgGlyph* glyph, VGuint index)
{
    vgGetError();
    const VGfloat escapement[2] = {glyph->advance, 0};
    if (glyph->path != VG_INVALID_HANDLE) {
        const VGfloat origin[2] = {0, 0};
        vgSetGlyphToPath(font, index, glyph->path, VG_TRUE, origin, escapement);
    } else if (glyph->image != VG_INVALID_HANDLE) {
        // OpenVG subtracts the glyph origin when it places the image: left 2 and top -9 give (-2,
        // 9), which lands where SfntDrawVgGlyph puts the same image drawn directly.
        const VGfloat origin[2] = {static_cast<VGfloat>(-glyph->left), static_cast<VGfloat>(-glyph->top)};
        vgSetGlyphToImage(font, index, glyph->image, origin, escapement);
    } else {
        // This also refuses a glyph already moved into a font, because its path and image handles
        // were cleared then.
        return kStatusInvalidArgument;
    }
    // On failure the glyph keeps its handles and can still be drawn directly.
    if (vgGetError() != VG_NO_ERROR)
        return kStatusVgError;
    // The font holds its own reference to the path or image, so destroying the handle does not
    // take the shape from it.
    if (glyph->path != VG_INVALID_HANDLE)
        vgDestroyPath(glyph->path);
    if (glyph->image != VG_INVALID_HANDLE)
        vgDestroyImage(glyph->image);
    vgGetError();
    glyph->path = VG_INVALID_HANDLE;
    glyph->image = VG_INVALID_HANDLE;
    glyph->font = font;
    glyph->index = index;
    return kStatusSuccess;
}

int32_t TSfntVectorGlyph::Cost() const
{
    // Ten line segments count 10 bytes and 20 floats, 90 bytes in all. The sum is made in 64 bits
    // and capped, so a huge glyph cannot wrap to a small or negative cost.
    const int64_t lists = int64_t{glyphObject->first.Count()} * glyphObject->first.ElemSize() +
                          int64_t{glyphObject->second.Count()} * glyphObject->second.ElemSize();
    const int64_t cost = int64_t{BaseCost()} + kVgObjectCost + lists;
    return cost > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cost);
}

int32_t TSfntVectorGlyph::Draw(TCanvas* canvas, TPoint origin)
{
    if (canvas != nullptr && canvas->GetKind() == kCanvasKindPath && glyphObject->kind == kGlyphKindVgPath)
        return DrawSegments(canvas, *glyphObject, origin);
    // An image glyph on a path-collecting canvas also ends here and draws nothing, which counts as
    // success. Past this test the cast to TVgCanvas relies on the kind.
    if (canvas == nullptr || canvas->GetKind() != kCanvasKindVg)
        return kStatusSuccess;
    return SfntDrawVgGlyph(static_cast<TVgCanvas*>(canvas), *glyphObject, origin, effectKind);
}
