// The kit's OpenVG objects: paths, images and fonts with their glyphs, and
// the drawing of paths, images and glyphs into the current surface.
#include "KitVg.h"
#include "KitVgState.h"

#include <algorithm>
#include <cstring>

namespace gpukit {

namespace {

// How many floats a segment takes from the path data. The -1 marks a segment that is not accepted,
// such as the relative forms and the arcs, and makes draw_vgAppendPathData refuse the whole call.
int coordinateCount(uint8_t segment)
{
    switch (segment) {
    case VG_CLOSE_PATH:
        return 0;
    case VG_MOVE_TO_ABS:
    case VG_LINE_TO_ABS:
        return 2;
    case VG_QUAD_TO_ABS:
        return 4;
    case VG_CUBIC_TO_ABS:
        return 6;
    default:
        return -1;
    }
}

// Bits per pixel. The result decides the alignment asked of the caller's data and whether
// draw_vgImageSubData copies whole bytes or single pixels.
uint32_t bitsOf(VGImageFormat format)
{
    switch (format) {
    case VG_A_1:
    case VG_BW_1:
        return 1;
    case VG_A_4:
        return 4;
    case VG_A_8:
        return 8;
    case VG_sRGB_565:
        return 16;
    default:
        return 32;
    }
}

// Draws a view of pixels, shared by images and image glyphs. Without a draw surface it does
// nothing and raises no error.
void drawImageView(Context* c, VgState& s, const VgImageView& view, const float* matrix)
{
    if (c->draw == nullptr)
        return;
    const auto mode = static_cast<VGint>(vgScalar(s, VG_IMAGE_MODE));
    const bool alphaOnly = view.format == VG_A_1 || view.format == VG_A_4 || view.format == VG_A_8;
    // The flag is set for any format in multiply mode, and for the alpha formats in stencil mode
    // too. The colour handed over is the fill paint's, black when none is set.
    rasterImage(*c->draw, view, matrix, mode == VG_DRAW_IMAGE_MULTIPLY || (alphaOnly && mode != VG_DRAW_IMAGE_NORMAL),
                vgPaintColour(s.fillPaint));
}

// The translation is applied before m: with m scaling by 2, a tx of 3 shifts the result by 6.
void translated(const float* m, float tx, float ty, float* out)
{
    const float t[9] = {1, 0, 0, 0, 1, 0, tx, ty, 1};
    vgMultiply(m, t, out);
}

// Draws a run of glyphs and moves the glyph origin along. All arguments and indices are checked
// first, so a refused call has neither drawn anything nor moved the origin. The caller holds the
// object lock.
void drawGlyphs(VGFont font, VGint count, const VGuint* indices, const VGfloat* adjustX, const VGfloat* adjustY,
                VGbitfield modes)
{
    Context* c = nullptr;
    VgState* s = vgCurrent(&c);
    if (s == nullptr)
        return;
    const auto found = vgObjects().fonts.find(font);
    if (found == vgObjects().fonts.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (count <= 0 || !vgAligned(indices) || (adjustX != nullptr && !vgAligned(adjustX)) ||
        (adjustY != nullptr && !vgAligned(adjustY)) || (modes & ~(VG_FILL_PATH | VG_STROKE_PATH)) != 0) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const Font& f = found->second;
    // A separate pass, so an unknown index at the end of the run is found before the first glyph
    // is drawn. The at() below then cannot throw.
    for (VGint i = 0; i < count; ++i)
        if (f.glyphs.count(indices[i]) == 0) {
            vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
    // A reference into the context's parameters: each step below is kept there, so the next call
    // continues where this one stopped. It has two elements, as setVector accepts no other count
    // for it.
    std::vector<float>& origin = s->parameters[VG_GLYPH_ORIGIN];
    const float* glyphMatrix = s->matrices[VG_MATRIX_GLYPH_USER_TO_SURFACE - VG_MATRIX_PATH_USER_TO_SURFACE];
    const auto rule = static_cast<VGint>(vgScalar(*s, VG_FILL_RULE));
    for (VGint i = 0; i < count; ++i) {
        const Glyph& g = f.glyphs.at(indices[i]);
        // Paint modes of 0 suppress path glyphs but not image glyphs, so a run can be measured by
        // moving the origin without drawing its outlines.
        if (!g.empty && c->draw != nullptr && (modes != 0 || !g.isPath)) {
            float m[9];
            // Puts the glyph's own origin onto the current glyph origin: at (100, 50), a glyph
            // with origin (2, 0) is translated by (98, 50).
            translated(glyphMatrix, origin[0] - g.origin[0], origin[1] - g.origin[1], m);
            if (g.isPath)
                rasterPath(*c->draw, g.path, m, modes, rule, vgStrokeOf(*s), vgPaintColour(s->fillPaint),
                           vgPaintColour(s->strokePaint));
            else
                drawImageView(
                    c, *s, {g.image.format, g.image.width, g.image.height, g.image.stride, g.image.pixels.data()}, m);
        }
        // This runs for glyphs that were not drawn as well, so a space still advances. From 100,
        // an escapement of 10 and an adjustment of -1 give 109.
        origin[0] += g.escapement[0] + (adjustX != nullptr ? adjustX[i] : 0.0f);
        origin[1] += g.escapement[1] + (adjustY != nullptr ? adjustY[i] : 0.0f);
    }
}

// The font lookup of the glyph entries. On null the error has been raised, so callers just return.
Font* fontFor(VgState* s, VGFont font)
{
    const auto found = vgObjects().fonts.find(font);
    if (found == vgObjects().fonts.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return nullptr;
    }
    return &found->second;
}

} // namespace

VGPath draw_vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias, VGint, VGint,
                         VGbitfield capabilities)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    // Only float coordinates with scale 1 and bias 0 are taken, so the path data can be stored and
    // drawn as it arrives, without conversion. The two capacity hints are ignored.
    if (pathFormat != VG_PATH_FORMAT_STANDARD || datatype != VG_PATH_DATATYPE_F) {
        vgSetError(s, VG_UNSUPPORTED_PATH_FORMAT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (scale != 1.0f || bias != 0.0f) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (vgObjects().nextPath >= kPathTag) {
        vgSetError(s, VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    const VGPath handle = kPathTag | vgObjects().nextPath++;
    // Indexing the map creates the empty path. Unknown capability bits are dropped without an
    // error.
    vgObjects().paths[handle].capabilities = capabilities & VG_PATH_CAPABILITY_ALL;
    return handle;
}

void draw_vgClearPath(VGPath path, VGbitfield capabilities)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    const auto found = vgObjects().paths.find(path);
    if (found == vgObjects().paths.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    // The handle stays valid and the new capabilities replace the old ones, so a path cleared
    // without VG_PATH_CAPABILITY_APPEND_TO cannot be filled again until it is cleared with it.
    found->second.data = {};
    found->second.capabilities = capabilities & VG_PATH_CAPABILITY_ALL;
}

void draw_vgDestroyPath(VGPath path)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    // Glyphs made from the path hold their own copy of its data and go on drawing.
    if (s != nullptr && vgObjects().paths.erase(path) == 0)
        vgSetError(s, VG_BAD_HANDLE_ERROR);
}

// Appends segments with their coordinates. Everything is checked before the path is touched, so a
// refused call cannot leave segments without the coordinates they need.
void draw_vgAppendPathData(VGPath dstPath, VGint numSegments, const VGubyte* pathSegments, const void* pathData)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    const auto found = vgObjects().paths.find(dstPath);
    if (found == vgObjects().paths.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if ((found->second.capabilities & VG_PATH_CAPABILITY_APPEND_TO) == 0) {
        vgSetError(s, VG_PATH_CAPABILITY_ERROR);
        return;
    }
    if (numSegments <= 0 || pathSegments == nullptr) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // The caller passes no length for pathData, so it is worked out from the segments: a move, a
    // cubic and a close need 2 + 6 + 0 = 8 floats.
    size_t coordinates = 0;
    for (VGint i = 0; i < numSegments; ++i) {
        const int n = coordinateCount(pathSegments[i]);
        if (n < 0) {
            vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
        coordinates += static_cast<size_t>(n);
    }
    // Segments that are all VG_CLOSE_PATH need no coordinates, so pathData may then be null.
    if (coordinates > 0 && !vgAligned(pathData)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const auto* values = static_cast<const float*>(pathData);
    if (coordinates > 0 && !vgFinite(values, static_cast<int>(coordinates))) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    VgPathData& data = found->second.data;
    data.segments.insert(data.segments.end(), pathSegments, pathSegments + numSegments);
    if (coordinates > 0)
        data.coords.insert(data.coords.end(), values, values + coordinates);
}

void draw_vgDrawPath(VGPath path, VGbitfield paintModes)
{
    VgObjectLock lock;
    Context* c = nullptr;
    VgState* s = vgCurrent(&c);
    if (s == nullptr)
        return;
    const auto found = vgObjects().paths.find(path);
    if (found == vgObjects().paths.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    // Unlike for glyphs, a mask of 0 is an error here.
    if (paintModes == 0 || (paintModes & ~(VG_FILL_PATH | VG_STROKE_PATH)) != 0) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // Tested after the arguments, so a bad handle or mask is reported even when there is no
    // surface to draw into.
    if (c->draw == nullptr)
        return;
    // Index 0 is the path matrix, whichever matrix mode is currently selected.
    rasterPath(*c->draw, found->second.data, s->matrices[0], paintModes, static_cast<VGint>(vgScalar(*s, VG_FILL_RULE)),
               vgStrokeOf(*s), vgPaintColour(s->fillPaint), vgPaintColour(s->strokePaint));
}

// Copies a rectangle of pixels into an image, clipped to the image's edges. The part outside is
// skipped without an error, and a rectangle wholly outside changes nothing.
void draw_vgImageSubData(VGImage handle, const void* data, VGint dataStride, VGImageFormat dataFormat, VGint x, VGint y,
                         VGint width, VGint height)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    Image* image = (handle & kTagMask) == 0 ? liveImage(handle) : nullptr;
    if (image == nullptr || image->destroyed) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    // Pixels are stored as they come, so the data must already be in the image's own format.
    if (dataFormat != image->format) {
        vgSetError(s, VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        return;
    }
    // Data of 16 bits and more per pixel must be aligned to four bytes; smaller formats may start
    // at any address.
    if (data == nullptr || width <= 0 || height <= 0 || (bitsOf(dataFormat) >= 16 && !vgAligned(data))) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const uint32_t bits = bitsOf(dataFormat);
    // Whole-byte copies only: sub-byte formats start at a byte boundary.
    if (bits < 8 && (x * static_cast<VGint>(bits)) % 8 != 0) {
        // With VG_A_4, an x of 3 starts at bit 12 and is refused, while an x of 2 starts at bit 8
        // and passes.
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // The right and bottom edges are added in 64 bits, since a large x and width could overflow
    // 32. For an image 64 wide, x = -8 and width 32 leave columns 0 to 23.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, image->width));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, image->height));
    if (x0 >= x1 || y0 >= y1)
        return;
    const auto* source = static_cast<const uint8_t*>(data);
    auto* pixels = static_cast<uint8_t*>(image->pixels);
    for (int32_t row = y0; row < y1; ++row) {
        // Subtracting y skips the source rows clipped off at the top: with y = -2, image row 0
        // reads source row 2. The offset is signed, so a negative dataStride walks the source
        // upwards.
        const uint8_t* from = source + static_cast<ptrdiff_t>(row - y) * dataStride;
        uint8_t* to = pixels + static_cast<size_t>(row) * image->stride;
        if (bits >= 8) {
            const size_t bytes = bits / 8;
            // The source is indexed from the unclipped x. When x is -8 the copy begins at source
            // pixel 8, which belongs in column 0.
            std::memcpy(to + static_cast<size_t>(x0) * bytes, from + static_cast<size_t>(x0 - x) * bytes,
                        static_cast<size_t>(x1 - x0) * bytes);
        } else {
            // Several pixels share a byte, the first in its lowest bits. Each is read, masked and
            // merged so that its neighbours keep their value: in VG_A_4, column 3 is bit 12, the
            // upper half of byte 1.
            for (int32_t col = x0; col < x1; ++col) {
                const int32_t sourceBit = (col - x) * static_cast<int32_t>(bits);
                const int32_t targetBit = col * static_cast<int32_t>(bits);
                const uint32_t mask = (1u << bits) - 1;
                const uint32_t value = (from[sourceBit / 8] >> (sourceBit % 8)) & mask;
                to[targetBit / 8] =
                    static_cast<uint8_t>((to[targetBit / 8] & ~(mask << (targetBit % 8))) | (value << (targetBit % 8)));
            }
        }
    }
}

void draw_vgDrawImage(VGImage handle)
{
    VgObjectLock lock;
    Context* c = nullptr;
    VgState* s = vgCurrent(&c);
    if (s == nullptr)
        return;
    Image* image = (handle & kTagMask) == 0 ? liveImage(handle) : nullptr;
    if (image == nullptr || image->destroyed) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    // An image marked as in use is refused before anything is drawn.
    if (image->inUse) {
        vgSetError(s, VG_IMAGE_IN_USE_ERROR);
        return;
    }
    drawImageView(
        c, *s, {image->format, image->width, image->height, image->stride, static_cast<const uint8_t*>(image->pixels)},
        s->matrices[VG_MATRIX_IMAGE_USER_TO_SURFACE - VG_MATRIX_PATH_USER_TO_SURFACE]);
}

VGFont draw_vgCreateFont(VGint glyphCapacityHint)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    // The hint is checked for its sign and otherwise unused; a font can take more glyphs than it
    // names.
    if (glyphCapacityHint < 0) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (vgObjects().nextFont >= kPathTag) {
        vgSetError(s, VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    const VGFont handle = kFontTag | vgObjects().nextFont++;
    vgObjects().fonts[handle] = Font{};
    return handle;
}

void draw_vgDestroyFont(VGFont font)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s != nullptr && vgObjects().fonts.erase(font) == 0)
        vgSetError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path, VGboolean, const VGfloat* glyphOrigin,
                           const VGfloat* escapement)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    Font* f = fontFor(s, font);
    if (f == nullptr)
        return;
    const auto found = vgObjects().paths.find(path);
    // VG_INVALID_HANDLE is allowed and makes an empty glyph, one that draws nothing but still
    // advances by its escapement.
    if (path != VG_INVALID_HANDLE && found == vgObjects().paths.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (!vgAligned(glyphOrigin) || !vgAligned(escapement) || !vgFinite(glyphOrigin, 2) || !vgFinite(escapement, 2)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    Glyph g;
    g.isPath = true;
    g.empty = path == VG_INVALID_HANDLE;
    // The path is copied, so appending to it, clearing it or destroying it later does not change
    // the glyph.
    if (!g.empty)
        g.path = found->second.data;
    std::memcpy(g.origin, glyphOrigin, sizeof g.origin);
    std::memcpy(g.escapement, escapement, sizeof g.escapement);
    // The glyph is built completely before it is stored, and it replaces an earlier one at the
    // same index.
    f->glyphs[glyphIndex] = std::move(g);
}

void draw_vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image, const VGfloat* glyphOrigin,
                            const VGfloat* escapement)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    Font* f = fontFor(s, font);
    if (f == nullptr)
        return;
    Image* record = (image & kTagMask) == 0 ? liveImage(image) : nullptr;
    // A handle with tag bits left record null above, so passing a path or font here ends in the
    // same error as a destroyed image.
    if (image != VG_INVALID_HANDLE && (record == nullptr || record->destroyed)) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (!vgAligned(glyphOrigin) || !vgAligned(escapement) || !vgFinite(glyphOrigin, 2) || !vgFinite(escapement, 2)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    Glyph g;
    g.empty = image == VG_INVALID_HANDLE;
    if (!g.empty) {
        g.image.format = record->format;
        g.image.width = record->width;
        g.image.height = record->height;
        g.image.stride = record->stride;
        const auto* pixels = static_cast<const uint8_t*>(record->pixels);
        // The glyph takes a snapshot of the pixels, stride times height bytes, so later writes to
        // the image do not show in it and the image may be destroyed.
        g.image.pixels.assign(pixels, pixels + static_cast<size_t>(record->stride) * record->height);
    }
    std::memcpy(g.origin, glyphOrigin, sizeof g.origin);
    std::memcpy(g.escapement, escapement, sizeof g.escapement);
    f->glyphs[glyphIndex] = std::move(g);
}

void draw_vgClearGlyph(VGFont font, VGuint glyphIndex)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    Font* f = fontFor(s, font);
    // Clearing an index that holds no glyph is an error. A null font has already had its error
    // raised.
    if (f != nullptr && f->glyphs.erase(glyphIndex) == 0)
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
}

void draw_vgDrawGlyph(VGFont font, VGuint glyphIndex, VGbitfield paintModes, VGboolean)
{
    VgObjectLock lock;
    // A run of one: the parameter itself serves as the index array, and without adjustments the
    // origin moves by the plain escapement.
    drawGlyphs(font, 1, &glyphIndex, nullptr, nullptr, paintModes);
}

void draw_vgDrawGlyphs(VGFont font, VGint glyphCount, const VGuint* glyphIndices, const VGfloat* adjustmentsX,
                       const VGfloat* adjustmentsY, VGbitfield paintModes, VGboolean)
{
    VgObjectLock lock;
    drawGlyphs(font, glyphCount, glyphIndices, adjustmentsX, adjustmentsY, paintModes);
}

} // namespace gpukit
