// The OpenVG tier's pixels through cairo: each draw loads the surface into
// a premultiplied 32-bit cairo image, draws there and stores the result back
// in the surface's layout, so what a draw leaves is exactly what the
// surface's layout can hold.
#include "KitVgRaster.h"

#include "platform/BitmapType.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace gpukit {

namespace {

// The form of a surface's pixels in its own buffer. It is chosen once per draw by layoutOf; load
// and store switch on it and must stay mirror images of each other, so a new value needs a case in
// both.
enum class Layout { Argb32, Rgb565, Mono, Ttrrggbb };

// The bitmap type counts only for pixmaps. A pixmap of another type, like the other surface kinds,
// is told apart by depth alone: 16 bits gives 5-6-5, any other depth 32-bit ARGB.
Layout layoutOf(const Surface& s)
{
    if (s.kind == SurfaceKind::Pixmap) {
        if (s.bitmapType == kBitmapTypeMono)
            return Layout::Mono;
        if (s.bitmapType == kBitmapTypeTtrrggbb)
            return Layout::Ttrrggbb;
    }
    return s.bitsPerPixel == 16 ? Layout::Rgb565 : Layout::Argb32;
}

// Takes straight 8-bit channels and gives cairo's ARGB32 word. Adding 127 before dividing rounds
// to nearest: colour 100 at alpha 128 gives 12927 / 255 = 50.
uint32_t premultiply(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    const auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

// The inverse of premultiply, up to rounding: 50 at alpha 128 comes back as 12814 / 128 = 100. At
// alpha 0 the colour is gone and the channels become 0, which also avoids dividing by zero.
void unpremultiply(uint32_t word, uint32_t* a, uint32_t* r, uint32_t* g, uint32_t* b)
{
    *a = word >> 24;
    // A colour channel above its alpha would pass 255 here, and without the cap it would spill
    // into the neighbouring channel when the word is packed again.
    const auto scale = [a = *a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    *r = scale((word >> 16) & 0xFF);
    *g = scale((word >> 8) & 0xFF);
    *b = scale(word & 0xFF);
}

uint32_t expand565(uint16_t w)
{
    // The top bits of each channel are repeated in the low bits, so 31 becomes 248 + 7 = 255 and
    // full intensity stays full. pack565 gets the original value back: 16 expands to 132, and 132
    // >> 3 is 16.
    const uint32_t r = w >> 11, g = (w >> 5) & 0x3F, b = w & 0x1F;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// The channels' top bits, as the kit's clears store them.
uint16_t pack565(uint32_t r, uint32_t g, uint32_t b)
{
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// The surface's pixels as a cairo image (rows top first, as the buffer's).
cairo_surface_t* load(const Surface& s, Layout layout)
{
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    // On failure cairo returns a surface in an error state, not null, so the caller can test its
    // status and destroy it as usual.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
        return image;
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty after they
    // are written.
    cairo_surface_flush(image);
    unsigned char* out = cairo_image_surface_get_data(image);
    const int outStride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < s.height; ++y) {
        const unsigned char* row = static_cast<const unsigned char*>(s.pixels) + static_cast<size_t>(y) * s.stride;
        auto* target = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * outStride);
        for (int32_t x = 0; x < s.width; ++x) {
            uint32_t word = 0;
            switch (layout) {
            case Layout::Argb32: {
                // Copying the bytes puts no alignment demand on the surface's rows; the word is
                // read in the machine's byte order, as store writes it.
                std::memcpy(&word, row + 4 * x, 4);
                word = premultiply(word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
                break;
            }
            case Layout::Rgb565: {
                uint16_t w16;
                std::memcpy(&w16, row + 2 * x, 2);
                word = expand565(w16);
                break;
            }
            case Layout::Mono:
                // The leftmost pixel is the highest bit of its byte, so x = 0 tests 0x80. A set
                // bit becomes opaque black and a clear one fully transparent.
                word = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFF000000u : 0;
                break;
            case Layout::Ttrrggbb: {
                const unsigned char* p = row + 4 * x;
                // The first byte is transparency, not alpha: 0 is opaque and 255 is invisible.
                word = premultiply(255u - p[0], p[1], p[2], p[3]);
                break;
            }
            }
            target[x] = word;
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

// Writes back the pixels the draw changed: the others keep their bytes,
// which a round trip through premultiplied words could alter.
void store(Surface& s, Layout layout, cairo_surface_t* image, const std::vector<uint32_t>& before)
{
    cairo_surface_flush(image);
    const unsigned char* in = cairo_image_surface_get_data(image);
    const int inStride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < s.height; ++y) {
        unsigned char* row = static_cast<unsigned char*>(s.pixels) + static_cast<size_t>(y) * s.stride;
        const auto* source = reinterpret_cast<const uint32_t*>(in + static_cast<ptrdiff_t>(y) * inStride);
        for (int32_t x = 0; x < s.width; ++x) {
            // The comparison is between premultiplied words, so a pixel counts as changed only if
            // cairo's own value differs. Colour 100 at alpha 1, for example, premultiplies to 0
            // and would be written back as 0 if untouched pixels were stored too.
            if (source[x] == before[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)])
                continue;
            uint32_t a, r, g, b;
            unpremultiply(source[x], &a, &r, &g, &b);
            switch (layout) {
            case Layout::Argb32: {
                const uint32_t word = a << 24 | r << 16 | g << 8 | b;
                std::memcpy(row + 4 * x, &word, 4);
                break;
            }
            case Layout::Rgb565: {
                // Alpha is dropped, as the layout has no place for it; load gave these pixels
                // alpha 255.
                const uint16_t w16 = pack565(r, g, b);
                std::memcpy(row + 2 * x, &w16, 2);
                break;
            }
            case Layout::Mono: {
                const auto bit = static_cast<unsigned char>(0x80u >> (x % 8));
                // Only coverage decides the bit, not colour: white and black paint both set it
                // once alpha reaches 128. The other seven bits of the byte are kept.
                if (a >= 128)
                    row[x / 8] |= bit;
                else
                    row[x / 8] &= static_cast<unsigned char>(~bit);
                break;
            }
            case Layout::Ttrrggbb: {
                unsigned char* p = row + 4 * x;
                p[0] = static_cast<unsigned char>(255 - a);
                p[1] = static_cast<unsigned char>(r);
                p[2] = static_cast<unsigned char>(g);
                p[3] = static_cast<unsigned char>(b);
                break;
            }
            }
        }
    }
}

// A cairo context on the surface's pixels whose user space is OpenVG's user
// space under `matrix` (surface y up, the buffer's rows top first).
class Canvas {
public:
    // Loads the pixels, keeps a copy for comparison and sets the transform. Callers must check
    // ok() before drawing; the result reaches the surface only when the destructor runs.
    Canvas(Surface& surface, const float* m) : s(surface), layout(layoutOf(surface))
    {
        image = load(s, layout);
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            const unsigned char* data = cairo_image_surface_get_data(image);
            const int stride = cairo_image_surface_get_stride(image);
            // The copy is taken before drawing starts and packed without padding, so store can
            // index it as y * width + x whatever cairo's stride is.
            before.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height));
            for (int32_t y = 0; y < s.height; ++y)
                std::memcpy(before.data() + static_cast<size_t>(y) * static_cast<size_t>(s.width),
                            data + static_cast<ptrdiff_t>(y) * stride, 4 * static_cast<size_t>(s.width));
        }
        cr = cairo_create(image);
        cairo_matrix_t flip;
        // Maps user space straight to buffer rows by negating y and measuring from the top. With a
        // height of 100 and m[7] = 10, the user origin lands at y = 90. The matrix is taken as
        // affine: m[2], m[5] and m[8] are not read.
        cairo_matrix_init(&flip, m[0], -m[1], m[3], -m[4], m[6], static_cast<double>(s.height) - m[7]);
        // The first inversion tests whether the matrix can be inverted, and the second brings the
        // original back. A singular matrix would put the cairo context into an error state, so it
        // leaves usable false and nothing is drawn.
        if (cairo_matrix_invert(&flip) == CAIRO_STATUS_SUCCESS) {
            cairo_matrix_invert(&flip);
            cairo_set_matrix(cr, &flip);
            usable = true;
        }
        // Edge pixels get partial coverage, which store then cuts at half.
        if (layout == Layout::Mono)
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    }
    ~Canvas()
    {
        // If cairo failed at some point during the draw, the surface keeps its old pixels instead
        // of taking a partial result. The store has to come before the image is destroyed.
        if (ok())
            store(s, layout, image, before);
        cairo_destroy(cr);
        cairo_surface_destroy(image);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ok() const
    {
        return usable && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
               cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
    cairo_t* context() const { return cr; }

private:
    Surface& s;
    Layout layout;
    cairo_surface_t* image = nullptr;
    cairo_t* cr = nullptr;
    std::vector<uint32_t> before;
    bool usable = false;
};

// Replays the segments into cairo's current path. The coordinates must match the segments, as no
// bounds are checked: two floats for a move or line, four for a quadratic, six for a cubic, none
// for a close. x and y follow the current point, which the quadratic case needs.
void buildPath(cairo_t* cr, const VgPathData& path)
{
    size_t k = 0;
    double startX = 0, startY = 0, x = 0, y = 0;
    const std::vector<float>& c = path.coords;
    for (uint8_t segment : path.segments) {
        switch (segment) {
        case VG_CLOSE_PATH:
            cairo_close_path(cr);
            // After a close the current point is the start of the subpath, so a following
            // quadratic must begin there.
            x = startX;
            y = startY;
            break;
        case VG_MOVE_TO_ABS:
            startX = x = c[k];
            startY = y = c[k + 1];
            cairo_move_to(cr, x, y);
            k += 2;
            break;
        case VG_LINE_TO_ABS:
            x = c[k];
            y = c[k + 1];
            cairo_line_to(cr, x, y);
            k += 2;
            break;
        case VG_QUAD_TO_ABS: {
            // The quadratic as the cubic with the same curve.
            const double qx = c[k], qy = c[k + 1], ex = c[k + 2], ey = c[k + 3];
            // Each control point lies two thirds of the way from an end point to the quadratic's.
            // From (0, 0) by (3, 6) to (6, 0), they are (2, 4) and (4, 4).
            cairo_curve_to(cr, x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y), ex + 2.0 / 3.0 * (qx - ex),
                           ey + 2.0 / 3.0 * (qy - ey), ex, ey);
            x = ex;
            y = ey;
            k += 4;
            break;
        }
        case VG_CUBIC_TO_ABS:
            cairo_curve_to(cr, c[k], c[k + 1], c[k + 2], c[k + 3], c[k + 4], c[k + 5]);
            x = c[k + 4];
            y = c[k + 5];
            k += 6;
            break;
        default:
            // The number of coordinates an unknown segment takes is not known, so k could not be
            // moved on correctly. The path built so far stays and is drawn.
            return;
        }
    }
}

// Values other than round and square fall back to butt caps; joinOf falls back to miter in the
// same way.
cairo_line_cap_t capOf(VGint cap)
{
    return cap == VG_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
           : cap == VG_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                  : CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t joinOf(VGint join)
{
    return join == VG_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
           : join == VG_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                   : CAIRO_LINE_JOIN_MITER;
}

// An OpenVG image as a premultiplied cairo image (alpha-only formats as A8
// coverage when `coverage`).
cairo_surface_t* imageSurface(const VgImageView& v, bool coverage)
{
    cairo_surface_t* out =
        cairo_image_surface_create(coverage ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32, v.width, v.height);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS)
        return out;
    cairo_surface_flush(out);
    unsigned char* data = cairo_image_surface_get_data(out);
    // Cairo may pad its rows, as with A8, where a width of 5 takes 8 bytes, so the stride is asked
    // for and not computed.
    const int stride = cairo_image_surface_get_stride(out);
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.pixels + static_cast<size_t>(y) * v.stride;
        unsigned char* target = data + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < v.width; ++x) {
            uint32_t word = 0;
            switch (v.format) {
            case VG_A_1:
            case VG_BW_1: {
                // Here the leftmost pixel is the lowest bit of its byte, the reverse of the Mono
                // surface layout in load.
                const bool set = (row[x / 8] >> (x % 8)) & 1;
                word = v.format == VG_A_1 ? (set ? 0xFFFFFFFFu : 0) : (set ? 0xFFFFFFFFu : 0xFF000000u);
                break;
            }
            case VG_A_4: {
                // Even x is the low half of the byte and odd x the high half. Multiplying by 17
                // spreads 0..15 over 0..255 exactly.
                const uint32_t a = (row[x / 2] >> (4 * (x % 2))) & 0xF;
                word = premultiply(a * 17, 255, 255, 255);
                break;
            }
            case VG_A_8:
                word = premultiply(row[x], 255, 255, 255);
                break;
            case VG_sRGB_565: {
                uint16_t w16;
                std::memcpy(&w16, row + 2 * x, 2);
                word = expand565(w16);
                break;
            }
            case VG_sARGB_8888:
                std::memcpy(&word, row + 4 * x, 4);
                word = premultiply(word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
                break;
            case VG_sBGRA_8888:
                std::memcpy(&word, row + 4 * x, 4);
                // Blue is in the top byte and alpha in the lowest, so the shifts run opposite to
                // the ARGB case.
                word = premultiply(word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24);
                break;
            // Formats not listed give transparent pixels.
            default:
                break;
            }
            if (coverage)
                target[x] = static_cast<unsigned char>(word >> 24);
            else
                std::memcpy(target + 4 * x, &word, 4);
        }
    }
    cairo_surface_mark_dirty(out);
    return out;
}

void setColour(cairo_t* cr, const float* rgba)
{
    cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3]);
}

} // namespace

void rasterPath(Surface& surface, const VgPathData& path, const float matrix[9], VGbitfield modes, VGint fillRule,
                const VgStroke& stroke, const float fill[4], const float strokeColour[4])
{
    // Returning here avoids loading the whole surface when there is nothing to draw or nowhere to
    // draw it.
    if (path.segments.empty() || surface.pixels == nullptr)
        return;
    Canvas canvas(surface, matrix);
    if (!canvas.ok())
        return;
    cairo_t* cr = canvas.context();
    if (modes & VG_FILL_PATH) {
        buildPath(cr, path);
        cairo_set_fill_rule(cr, fillRule == VG_EVEN_ODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setColour(cr, fill);
        cairo_fill(cr);
    }
    if ((modes & VG_STROKE_PATH) && stroke.width > 0) {
        // cairo_fill clears the current path, so it is built again for the stroke, which then goes
        // over the fill.
        buildPath(cr, path);
        // The width is in user units and passes through the matrix, so an uneven scale also makes
        // the line uneven.
        cairo_set_line_width(cr, stroke.width);
        cairo_set_line_cap(cr, capOf(stroke.cap));
        cairo_set_line_join(cr, joinOf(stroke.join));
        cairo_set_miter_limit(cr, std::max(1.0f, stroke.miterLimit));
        setColour(cr, strokeColour);
        cairo_stroke(cr);
    }
}

void rasterImage(Surface& surface, const VgImageView& image, const float matrix[9], bool multiply, const float paint[4])
{
    if (surface.pixels == nullptr || image.width <= 0 || image.height <= 0)
        return;
    Canvas canvas(surface, matrix);
    if (!canvas.ok())
        return;
    cairo_t* cr = canvas.context();
    const bool alphaOnly = image.format == VG_A_1 || image.format == VG_A_4 || image.format == VG_A_8;
    // Alpha-only images become a coverage mask only when multiplied by the paint; otherwise they
    // are drawn as white with their own alpha.
    cairo_surface_t* source = imageSurface(image, multiply && alphaOnly);
    if (cairo_surface_status(source) == CAIRO_STATUS_SUCCESS) {
        // The clip holds the painting below to the image's rectangle. It is given in user space,
        // so it turns and scales with the matrix.
        cairo_rectangle(cr, 0, 0, image.width, image.height);
        cairo_clip(cr);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
        if (multiply && alphaOnly) {
            setColour(cr, paint);
            cairo_mask(cr, pattern);
        } else if (multiply) {
            // Each channel times the paint's: the image under a paint-coloured
            // mask of its own alpha, then scaled channel by channel.
            cairo_push_group(cr);
            cairo_set_source(cr, pattern);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
            // The opaque paint colour makes alpha 1 across the clip, even where the image is
            // transparent. The DEST_IN step then cuts it back to the image's alpha times the
            // paint's. For an opaque pixel, red 0.5 under paint red 0.5 gives 0.25.
            cairo_set_source_rgba(cr, paint[0], paint[1], paint[2], 1.0);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
            cairo_set_source(cr, pattern);
            cairo_paint_with_alpha(cr, paint[3]);
            cairo_pop_group_to_source(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_paint(cr);
        } else {
            cairo_set_source(cr, pattern);
            cairo_paint(cr);
        }
        cairo_pattern_destroy(pattern);
    }
    // Destroyed even when its creation failed. The canvas is stored afterwards, when it goes out
    // of scope.
    cairo_surface_destroy(source);
}

} // namespace gpukit
