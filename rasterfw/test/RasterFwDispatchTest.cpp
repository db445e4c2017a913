// Requests through ZolRasterFwCopy, ZolRasterFwBlend and ZolRasterFwFill:
// for every entry of the three tables and the edge cases of the checks and
// the lookup, the matched entry, the chosen operation's line, the result
// and the pixels.
#include "rasterfw/RasterFw.h"

#include "BlendReference.h"
#include "ConvertReference.h"
#include "RasterFwTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>

using namespace rastertest;
using blendref::Rule;

namespace {

// The tables below use these five names for bitmap types. Types without a name here, such as
// 0x5C00, 0x6000 or 0x400, stand in the rows as plain numbers.
constexpr uint32_t kRgb565 = kBitmapTypeRgb565;
constexpr uint32_t kXrgb = kBitmapTypeXrgb8888;
constexpr uint32_t kArgb = kBitmapTypeArgb8888;
constexpr uint32_t kPre = kBitmapTypeArgb8888Premultiplied;
constexpr uint32_t kRgbx = kBitmapTypeRgbx8888;

// Selects the entry point that runRow calls. Fill rows have no source bitmap, so their three
// source fields are 0.
enum class Kind { Copy, Blend, Fill };

// What the destination holds afterwards.
enum class Pixels {
    // Goes with every row whose result is kNone: the destination must still hold its earlier
    // pixels, whether the lookup failed or a matched entry had nothing to run.
    Unchanged,
    // The whole pixel is taken over, top byte included, even where ARGB8888 is copied to XRGB8888.
    Copied,
    Blended,
    Filled,
    FillBlended,
    Widened,
    // The expected value depends on the pixel's position as well as on its colour.
    Dithered,
    Unpremultiplied,
    Opaque,
    Stretched,
    // Kept apart from Stretched because the 16-bit reference works on a flat array of uint16_t,
    // while the 32-bit one works on a Picture.
    Stretched565,
    Rotated
};

// Rows are filled in by position, so a field added or moved here shifts the values of every row in
// kRows. Several neighbours share the type int32_t, and a swap between those would still compile.
struct Row {
    const char* what;
    Kind kind;
    uint32_t srcType, srcW, srcH;
    uint32_t dstType, dstW, dstH;
    // rot counts quarter turns: 1 and 3 swap width and height, so a 6x4 source needs a 4x6
    // destination, while 2 keeps the size.
    int32_t rot, vFlip;
    // The order here is source mode, destination mode, alpha. BlendOpts puts the alpha second, and
    // runRow does the reordering.
    int32_t srcMode, dstMode, alpha;
    uint32_t colour;
    const char* entry;  // "" for no match
    // Besides being looked for in the log, this line decides in checkPixels whether blended pixels
    // are compared with the vector or the scalar reference.
    const char* choice; // the chosen operation's line; "" for none
    int32_t result;
    Pixels pixels;
    Rule rule; // blends onto 32-bit destinations
};

// A filler for rows that never read the rule. It equals a real rule, so a 32-bit blend row that
// carries it by mistake is silently checked as Rule::Argb8888.
constexpr Rule kNoRule = Rule::Argb8888;
constexpr int32_t kOk = kRfwDone;
constexpr int32_t kNone = kRfwNoOperation;

// Each row runs once per built backend. A width of 13 is no multiple of 4, 8 or 16, so vector
// steps of those sizes leave pixels over at the end of a row. A matched entry does not yet mean
// that something ran: the flipped ARGB8888 stretch and the premultiplied half turn both name an
// entry and still expect kNone with unchanged pixels.
const Row kRows[] = {
    // Same-format copies.
    {"RGB565 copy", Kind::Copy, kRgb565, 13, 3, kRgb565, 13, 3, 0, 0, 0, 0, 0, 0, "16bppCopy", kCopyVecLine, kOk,
     Pixels::Copied, kNoRule},
    {"RGB565 copy flipped", Kind::Copy, kRgb565, 13, 3, kRgb565, 13, 3, 0, 1, 0, 0, 0, 0, "16bppCopy", kCopyCLine, kOk,
     Pixels::Copied, kNoRule},
    {"ARGB8888 copy", Kind::Copy, kArgb, 13, 3, kArgb, 13, 3, 0, 0, 0, 0, 0, 0, "32bppCopy", kCopyVecLine, kOk,
     Pixels::Copied, kNoRule},
    {"XRGB8888 copy flipped", Kind::Copy, kXrgb, 13, 3, kXrgb, 13, 3, 0, 1, 0, 0, 0, 0, "32bppCopy", kCopyCLine, kOk,
     Pixels::Copied, kNoRule},
    {"premultiplied copy", Kind::Copy, kPre, 5, 2, kPre, 5, 2, 0, 0, 0, 0, 0, 0, "32bppCopy", kCopyVecLine, kOk,
     Pixels::Copied, kNoRule},
    {"type 0x5C00 copy", Kind::Copy, 0x5C00, 5, 2, 0x5C00, 5, 2, 0, 0, 0, 0, 0, 0, "32bppCopy", kCopyVecLine, kOk,
     Pixels::Copied, kNoRule},
    {"type 0x6000 copy", Kind::Copy, 0x6000, 5, 2, 0x6000, 5, 2, 0, 0, 0, 0, 0, 0, "32bppCopy", kCopyVecLine, kOk,
     Pixels::Copied, kNoRule},
    {"ARGB8888 to XRGB8888", Kind::Copy, kArgb, 13, 3, kXrgb, 13, 3, 0, 0, 0, 0, 0, 0, "32bppCopy_Cast", kCopyVecLine,
     kOk, Pixels::Copied, kNoRule},
    {"ARGB8888 to XRGB8888 flipped", Kind::Copy, kArgb, 13, 3, kXrgb, 13, 3, 0, 1, 0, 0, 0, 0, "32bppCopy_Cast",
     kCopyCLine, kOk, Pixels::Copied, kNoRule},
    {"RGBX8888 to RGBX8888 finds no entry", Kind::Copy, kRgbx, 4, 2, kRgbx, 4, 2, 0, 0, 0, 0, 0, 0, "", "", kNone,
     Pixels::Unchanged, kNoRule},
    // Conversions, stretches and rotations.
    {"RGB565 to ARGB8888", Kind::Copy, kRgb565, 6, 2, kArgb, 6, 2, 0, 0, 0, 0, 0, 0, "RGB565toARGB8888", kCopyVecLine,
     kOk, Pixels::Widened, kNoRule},
    {"ARGB8888 to RGB565", Kind::Copy, kArgb, 6, 2, kRgb565, 6, 2, 0, 0, 0, 0, 0, 0, "ARGB8888toRGB565", kCopyVecLine,
     kOk, Pixels::Dithered, kNoRule},
    {"premultiplied to ARGB8888", Kind::Copy, kPre, 6, 2, kArgb, 6, 2, 0, 0, 0, 0, 0, 0, "ARGB8888PretoARGB8888",
     kCopyVecLine, kOk, Pixels::Unpremultiplied, kNoRule},
    {"XRGB8888 to ARGB8888", Kind::Copy, kXrgb, 6, 2, kArgb, 6, 2, 0, 0, 0, 0, 0, 0, "XRGB8888toARGB8888", kCopyVecLine,
     kOk, Pixels::Opaque, kNoRule},
    {"ARGB8888 stretch", Kind::Copy, kArgb, 4, 3, kArgb, 8, 6, 0, 0, 0, 0, 0, 0, "StretchARGB8888", kCopyVecLine, kOk,
     Pixels::Stretched, kNoRule},
    {"ARGB8888 stretch flipped", Kind::Copy, kArgb, 4, 3, kArgb, 8, 6, 0, 1, 0, 0, 0, 0, "StretchARGB8888", "", kNone,
     Pixels::Unchanged, kNoRule},
    {"ARGB8888 to XRGB8888 stretch", Kind::Copy, kArgb, 4, 3, kXrgb, 8, 6, 0, 0, 0, 0, 0, 0, "StretchARGB8888_cast",
     kCopyVecLine, kOk, Pixels::Stretched, kNoRule},
    {"RGB565 stretch", Kind::Copy, kRgb565, 4, 3, kRgb565, 8, 6, 0, 0, 0, 0, 0, 0, "StretchRGB565", kCopyVecLine, kOk,
     Pixels::Stretched565, kNoRule},
    {"ARGB8888 quarter turn", Kind::Copy, kArgb, 6, 4, kArgb, 4, 6, 1, 0, 0, 0, 0, 0, "RotateARGB8888", kCopyVecLine,
     kOk, Pixels::Rotated, kNoRule},
    {"ARGB8888 to XRGB8888 three quarter turns", Kind::Copy, kArgb, 6, 4, kXrgb, 4, 6, 3, 0, 0, 0, 0, 0,
     "RotateARGB8888_Cast", kCopyVecLine, kOk, Pixels::Rotated, kNoRule},
    {"RGB565 half turn", Kind::Copy, kRgb565, 6, 4, kRgb565, 6, 4, 2, 0, 0, 0, 0, 0, "RotateRGB565", kCopyVecLine, kOk,
     Pixels::Rotated, kNoRule},
    {"quarter turn into the source's size", Kind::Copy, kArgb, 6, 4, kArgb, 6, 4, 1, 0, 0, 0, 0, 0, "", "", kNone,
     Pixels::Unchanged, kNoRule},
    {"type 0x400 passes the checks and matches nothing", Kind::Copy, 0x400, 6, 4, 0x400, 6, 4, 0, 0, 0, 0, 0, 0, "", "",
     kNone, Pixels::Unchanged, kNoRule},

    // Blends.
    {"straight over straight", Kind::Blend, kArgb, 13, 3, kArgb, 13, 3, 0, 0, 1, 1, 0, 0, "BlendARGB8888",
     kBlendVecLine, kOk, Pixels::Blended, Rule::Argb8888},
    {"straight over straight flipped", Kind::Blend, kArgb, 13, 3, kArgb, 13, 3, 0, 1, 1, 1, 0, 0, "BlendARGB8888",
     kBlendVecLine, kOk, Pixels::Blended, Rule::Argb8888},
    {"straight with global alpha", Kind::Blend, kArgb, 13, 3, kArgb, 13, 3, 0, 0, 3, 1, 0x1C8, 0, "BlendGlobalARGB8888",
     kBlendVecLine, kOk, Pixels::Blended, Rule::GlobalArgb8888},
    {"straight, global alpha only", Kind::Blend, kArgb, 13, 3, kArgb, 13, 3, 0, 0, 2, 1, 77, 0,
     "BlendGlobalOnlyARGB8888", kBlendVecLine, kOk, Pixels::Blended, Rule::GlobalOnlyArgb8888},
    {"XRGB8888 onto straight, global alpha only", Kind::Blend, kXrgb, 13, 3, kArgb, 13, 3, 0, 0, 2, 1, 77, 0,
     "BlendGlobalOnlyX2ARGB8888", kBlendVecLine, kOk, Pixels::Blended, Rule::GlobalOnlyArgb8888},
    {"premultiplied over premultiplied", Kind::Blend, kPre, 13, 3, kPre, 13, 3, 0, 0, 1, 1, 0, 0, "BlendARGB8888Pre",
     kBlendVecLine, kOk, Pixels::Blended, Rule::Argb8888Pre},
    {"premultiplied with global alpha", Kind::Blend, kPre, 13, 3, kPre, 13, 3, 0, 1, 3, 1, 200, 0,
     "BlendGlobalARGB8888Pre", kBlendVecLine, kOk, Pixels::Blended, Rule::GlobalArgb8888Pre},
    {"premultiplied, global alpha only", Kind::Blend, kPre, 13, 3, kPre, 13, 3, 0, 0, 2, 1, 200, 0,
     "BlendGlobalOnlyARGB8888Pre", kBlendVecLine, kOk, Pixels::Blended, Rule::GlobalOnlyArgb8888Pre},
    {"RGB565, global alpha only", Kind::Blend, kRgb565, 13, 3, kRgb565, 13, 3, 0, 0, 2, 0, 99, 0,
     "BlendGlobalOnlyRGB565", kBlendVecLine, kOk, Pixels::Blended, kNoRule},
    {"premultiplied onto XRGB8888", Kind::Blend, kPre, 13, 3, kXrgb, 13, 3, 0, 0, 1, 0, 0, 0, "BlendARGBPMA2XRGB",
     kBlendVecLine, kOk, Pixels::Blended, Rule::ArgbPma2Xrgb},
    {"premultiplied onto XRGB8888 with destination mode 1", Kind::Blend, kPre, 13, 3, kXrgb, 13, 3, 0, 0, 1, 1, 0, 0,
     "", "", kNone, Pixels::Unchanged, kNoRule},
    {"premultiplied onto XRGB8888 with global alpha", Kind::Blend, kPre, 13, 3, kXrgb, 13, 3, 0, 0, 3, 0, 128, 0,
     "BlendGblARGBPMA2XRGB", kBlendVecLine, kOk, Pixels::Blended, Rule::GblArgbPma2Xrgb},
    {"premultiplied onto straight", Kind::Blend, kPre, 13, 3, kArgb, 13, 3, 0, 0, 1, 1, 0, 0, "BlendARGBPMA2ARGB",
     kBlendVecLine, kOk, Pixels::Blended, Rule::ArgbPma2Argb},
    {"premultiplied onto straight with global alpha", Kind::Blend, kPre, 13, 3, kArgb, 13, 3, 0, 1, 3, 1, 128, 0,
     "BlendGblARGBPMA2ARGB", kBlendCOnlyLine, kOk, Pixels::Blended, Rule::GblArgbPma2Argb},
    {"premultiplied half turn", Kind::Blend, kPre, 6, 4, kPre, 6, 4, 2, 0, 1, 1, 0, 0, "BlendRotateARGBPMA",
     kNoSoftwareLine, kNone, Pixels::Unchanged, kNoRule},
    {"blend of different sizes", Kind::Blend, kArgb, 6, 4, kArgb, 7, 4, 0, 0, 1, 1, 0, 0, "", "", kNone,
     Pixels::Unchanged, kNoRule},
    {"blend mode 0 finds no entry", Kind::Blend, kArgb, 6, 4, kArgb, 6, 4, 0, 0, 0, 1, 0, 0, "", "", kNone,
     Pixels::Unchanged, kNoRule},

    // Fills.
    {"XRGB8888 fill", Kind::Fill, 0, 0, 0, kXrgb, 13, 3, 0, 0, 0, 0, 0, 0x12345678, "Fill32", kFillVecLine, kOk,
     Pixels::Filled, kNoRule},
    {"premultiplied RGBA8888 fill", Kind::Fill, 0, 0, 0, kBitmapTypeRgba8888Premultiplied, 13, 3, 0, 0, 0, 0, 0,
     0x80402010, "Fill32", kFillVecLine, kOk, Pixels::Filled, kNoRule},
    {"RGB565 fill takes the low 16 bits", Kind::Fill, 0, 0, 0, kRgb565, 13, 3, 0, 0, 0, 0, 0, 0x1234F800, "Fill16",
     kFillVecLine, kOk, Pixels::Filled, kNoRule},
    {"RGB565 fill with destination mode 1", Kind::Fill, 0, 0, 0, kRgb565, 13, 3, 0, 0, 0, 1, 0, 0x1234, "", "", kNone,
     Pixels::Unchanged, kNoRule},
    {"fill-blend onto XRGB8888", Kind::Fill, 0, 0, 0, kXrgb, 13, 3, 0, 0, 2, 0, 100, 0x00102030, "FillBlendGlbXRGB8888",
     kFillVecLine, kOk, Pixels::FillBlended, kNoRule},
    {"fill-blend at alpha 255 writes the colour with bits 31-24 set", Kind::Fill, 0, 0, 0, kXrgb, 13, 3, 0, 0, 2, 0,
     255, 0x00102030, "FillBlendGlbXRGB8888", kFillVecLine, kOk, Pixels::FillBlended, kNoRule},
    {"fill-blend onto ARGB8888 finds no entry", Kind::Fill, 0, 0, 0, kArgb, 13, 3, 0, 0, 2, 0, 100, 0x00102030, "", "",
     kNone, Pixels::Unchanged, kNoRule},
    {"fill of type 0x1000 lands in an empty bucket", Kind::Fill, 0, 0, 0, 0x1000, 13, 3, 0, 0, 0, 0, 0, 1, "", "",
     kNone, Pixels::Unchanged, kNoRule},
    {"fill of type 0x3000 is not a colour format", Kind::Fill, 0, 0, 0, 0x3000, 13, 3, 0, 0, 0, 0, 0, 1, "", "", kNone,
     Pixels::Unchanged, kNoRule},
};

// Gives the expected result of blending source s over destination d at column x. The column
// matters only to the vector reference, which is told whether x lies in the row's tail; the scalar
// and RGB565 references ignore it.
uint32_t blendExpected(const Row& row, bool vector, uint32_t s, uint32_t d, uint32_t x, uint32_t width)
{
    // Only the low byte of the alpha counts. The row with 0x1C8 is therefore checked with 0xC8,
    // which is 200.
    const uint32_t c = uint32_t(row.alpha) & 0xFF;
    // RGB565 destinations have one reference of their own, so row.rule and the vector flag are not
    // read for them.
    if (row.dstType == kRgb565)
        return blendref::rgb565Rule(s, d, c);
    return vector ? blendref::vectorRule(row.rule, s, d, c, blendref::inTail(x, width))
                  : blendref::scalarRule(row.rule, s, d, c);
}

int32_t runRow(const Row& row, RfwHandle handle, Image& src, Image& dst)
{
    // Starts from the shared defaults and sets only the rotation and the flip, so a row cannot
    // force hardware or software.
    Opts opts = plainOpts();
    opts.rot = row.rot;
    opts.vFlip = row.vFlip;
    // The positions are source mode, source alpha, destination mode, destination alpha. The last
    // is 0 for every row, and copies do not use this struct at all.
    BlendOpts blendOpts{row.srcMode, row.alpha, row.dstMode, 0};
    switch (row.kind) {
    case Kind::Copy:
        return ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts);
    case Kind::Blend:
        return ZolRasterFwBlend(handle, &src.bitmap, &dst.bitmap, &blendOpts, &opts);
    case Kind::Fill:
        return ZolRasterFwFill(handle, &dst.bitmap, row.colour, &blendOpts, &opts);
    }
    // Each Kind returns inside the switch, so this is reached only by a value outside the enum.
    return -1;
}

// What a stretch or a rotation writes at (x, y).
uint32_t transformed(const Row& row, Image& src, uint32_t x, uint32_t y)
{
    // The whole reference is worked out again for each destination pixel. That is affordable
    // because the largest transformed picture in kRows is 8x6. The flip is not applied here, so a
    // row that combines vFlip with a stretch or rotation that writes pixels would need more than a
    // table entry.
    const uint32_t sw = src.bitmap.width, sh = src.bitmap.height;
    if (row.pixels == Pixels::Rotated) {
        // The reference maps source places to destination places, so the inverse is found by
        // search: every source pixel is tried until one lands on (x, y). For a 6x4 source that is
        // at most 24 tries.
        for (uint32_t sy = 0; sy < sh; ++sy)
            for (uint32_t sx = 0; sx < sw; ++sx) {
                const convertref::Place at = convertref::rotated(sx, sy, sw, sh, row.rot);
                if (at.row == y && at.column == x)
                    return src.pixel(sx, sy);
            }
        // Reached only when no source pixel lands on (x, y), as happens if a row's destination
        // size does not fit its rotation.
        return 0;
    }
    if (row.pixels == Pixels::Stretched565) {
        std::vector<uint16_t> in;
        for (uint32_t sy = 0; sy < sh; ++sy)
            for (uint32_t sx = 0; sx < sw; ++sx)
                in.push_back(uint16_t(src.pixel(sx, sy)));
        // The result is a flat array of rows, each dstW long without padding. With a width of 8,
        // the pixel at x 3, y 2 has index 2 * 8 + 3 = 19.
        return convertref::stretch16(in, sw, sh, row.dstW, row.dstH)[size_t(y) * row.dstW + x];
    }
    // The pixels are appended row by row from the top, without the padding that the bitmap's
    // stride may add.
    convertref::Picture in{sw, sh, {}};
    for (uint32_t sy = 0; sy < sh; ++sy)
        for (uint32_t sx = 0; sx < sw; ++sx)
            in.pixels.push_back(src.pixel(sx, sy));
    return convertref::stretch32(in, row.dstW, row.dstH).at(x, y);
}

// Compares every destination pixel with its reference and then the bytes behind each row. The
// ASSERTs return from this function only, so the first mismatch ends the check of this row of the
// table and the test goes on with the next one.
void checkPixels(const Row& row, Image& src, Image& before, Image& dst)
{
    const uint32_t w = dst.bitmap.width, h = dst.bitmap.height;
    // Taken from the line the row expects, not from the log. If another operation ran, the log
    // checks in the test report it, and the pixels may then differ as well.
    const bool vector = std::string(row.choice) == kBlendVecLine;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // The pixel before the call serves both as the blend's destination input and as the
            // expected value when nothing is written.
            const uint32_t under = before.pixel(x, y);
            // The flip applies to the source row only. With a height of 3, destination row 0 reads
            // source row 2, while the pixel underneath still comes from row 0.
            const uint32_t sy = row.vFlip != 0 ? h - 1 - y : y;
            uint32_t want = under;
            switch (row.pixels) {
            case Pixels::Unchanged:
                break;
            case Pixels::Copied:
                want = src.pixel(x, sy);
                break;
            case Pixels::Blended:
                want = blendExpected(row, vector, src.pixel(x, sy), under, x, w);
                break;
            case Pixels::Filled:
                // A 2-byte destination keeps the low half of the colour, so 0x1234F800 is expected
                // as 0xF800.
                want = dst.bpp == 2 ? (row.colour & 0xFFFF) : row.colour;
                break;
            case Pixels::FillBlended:
                // The colour's top byte is forced to 0xFF before blending, so 0x00102030 goes in
                // as 0xFF102030. At alpha 255 that value itself is what should be stored.
                want = blendref::fillBlendVector(row.colour | 0xFF000000u, under, uint32_t(row.alpha) & 0xFF);
                break;
            case Pixels::Widened:
                want = convertref::widen565(src.pixel(x, sy));
                break;
            case Pixels::Dithered:
                // This reference takes the row before the column, the reverse of pixel(x, y).
                // Swapping them would compare against the dither of another position.
                want = convertref::dither565(src.pixel(x, sy), y, x);
                break;
            case Pixels::Unpremultiplied:
                want = convertref::unpremultiply(src.pixel(x, sy));
                break;
            case Pixels::Opaque:
                want = src.pixel(x, sy) | 0xFF000000u;
                break;
            case Pixels::Stretched:
            case Pixels::Stretched565:
            case Pixels::Rotated:
                want = transformed(row, src, x, y);
                break;
            }
            ASSERT_EQ(dst.pixel(x, y), want) << row.what << " at " << x << "," << y;
        }
        // The padding of each row stays.
        const size_t rowBytes = size_t(w) * dst.bpp;
        // Catches writes that run past the last pixel, for instance by a vector step wider than
        // what is left of the row. For 13 pixels of 4 bytes the padding starts at byte 52. With a
        // stride of exactly the row's bytes the length is 0 and the comparison holds trivially.
        ASSERT_EQ(std::memcmp(dst.row(y) + rowBytes, before.row(y) + rowBytes, dst.bitmap.stride - rowBytes), 0)
            << row.what << " padding of row " << y;
    }
}

// For each backend and row, the test builds fresh images, makes one call, and checks the result,
// the matched entry, the operation's line and the pixels, in that order. The EXPECTs let a row
// report all of its differences in a single run.
TEST(RasterFwDispatch, EveryEntryAndEdgeCaseOfTheThreeTables)
{
    const RfwHandle handle = processHandle();
    for (const std::string& backend : builtBackends()) {
        // Must outlive the inner loop, so that all rows run under this backend.
        BackendScope scope(backend);
        ASSERT_TRUE(scope.ok());
        for (const Row& row : kRows) {
            // A fill row's type is 0, so kArgb takes its place. The image is 0x0 and is neither
            // passed to ZolRasterFwFill nor read by the fill checks.
            Image src(row.kind == Kind::Fill ? kArgb : row.srcType, row.srcW, row.srcH, 11);
            Image dst(row.dstType, row.dstW, row.dstH, 12);
            Image before = dst;
            // The copied bitmap still holds the address of dst's pixels. Without this line, before
            // would show the pixels after the call, and the checks for unchanged pixels and
            // padding would compare dst with itself.
            before.bitmap.pixels = before.storage.data();
            TracedLog log;
            EXPECT_EQ(runRow(row, handle, src, dst), row.result) << row.what;
            const std::vector<std::string> lines = log.texts();
            EXPECT_EQ(matchedEntry(lines), row.entry) << row.what;
            // An empty choice has no line to look for. The loop below then requires that none of
            // its five lines was logged.
            if (*row.choice != '\0') {
                EXPECT_TRUE(log.contains(row.choice)) << row.what << ": no line \"" << row.choice << "\"";
            }
            for (const char* other : {kCopyVecLine, kCopyCLine, kBlendVecLine, kBlendCLine, kBlendCOnlyLine}) {
                // Compares the text and not the pointers, since equal string literals need not
                // share an address.
                if (std::string(other) != row.choice) {
                    EXPECT_FALSE(log.contains(other)) << row.what << ": \"" << other << "\"";
                }
            }
            checkPixels(row, src, before, dst);
        }
    }
}

// Only the logged hash is checked. The return values are dropped, and a case may or may not go on
// to match an entry.
TEST(RasterFwDispatch, HashLines)
{
    const RfwHandle handle = processHandle();
    struct Case {
        const char* what;
        Kind kind;
        uint32_t srcType, srcW, srcH, dstType, dstW, dstH;
        int32_t rot, srcMode;
        const char* line;
    };
    // The copy values add up from 1 for differing types, 2 for a size that does not fit and 4 for
    // a rotation: a 10x5 source turned three quarters into 10x5 gives 4 + 2 = 6. Read as
    // hexadecimal, the blend values fit the source mode times 8 plus the same 1: 8 + 1 is 9, 16 is
    // 10 and 24 is 18. The fill values fit the mode times 4 plus a part for the type: for
    // XRGB8888, 8 + 2 is a and 12 + 2 is e.
    const Case cases[] = {
        {"same size", Kind::Copy, kRgb565, 4, 4, kRgb565, 4, 4, 0, 0, "Final copy hash 0"},
        {"type change", Kind::Copy, kXrgb, 4, 4, kArgb, 4, 4, 0, 0, "Final copy hash 1"},
        {"stretch", Kind::Copy, kArgb, 4, 4, kArgb, 5, 4, 0, 0, "Final copy hash 2"},
        {"quarter turn", Kind::Copy, kArgb, 10, 5, kArgb, 5, 10, 1, 0, "Final copy hash 4"},
        {"quarter turn and type change", Kind::Copy, kArgb, 10, 5, kXrgb, 5, 10, 1, 0, "Final copy hash 5"},
        {"quarter turn not fitting", Kind::Copy, kArgb, 10, 5, kArgb, 10, 5, 3, 0, "Final copy hash 6"},
        {"half turn", Kind::Copy, kArgb, 10, 5, kArgb, 10, 5, 2, 0, "Final copy hash 4"},
        {"half turn not fitting", Kind::Copy, kArgb, 10, 5, kArgb, 5, 10, 2, 0, "Final copy hash 6"},
        {"blend per pixel", Kind::Blend, kPre, 4, 4, kXrgb, 4, 4, 0, 1, "Final blend hash 9"},
        {"blend global only", Kind::Blend, kArgb, 4, 4, kArgb, 4, 4, 0, 2, "Final blend hash 10"},
        {"blend both", Kind::Blend, kArgb, 4, 4, kArgb, 4, 4, 0, 3, "Final blend hash 18"},
        {"fill 32-bit global", Kind::Fill, 0, 0, 0, kXrgb, 4, 4, 0, 2, "Final hash a"},
        {"fill 32-bit both", Kind::Fill, 0, 0, 0, kXrgb, 4, 4, 0, 3, "Final hash e"},
        {"fill 16-bit per pixel", Kind::Fill, 0, 0, 0, kRgb565, 4, 4, 0, 1, "Final hash 4"},
        {"fill type 0x5400", Kind::Fill, 0, 0, 0, 0x5400, 4, 4, 0, 0, "Final hash 1"},
    };
    for (const Case& k : cases) {
        // Fill cases give a source size of 0, which is raised to 1 here. The source is not used by
        // the fill call.
        Image src(k.kind == Kind::Fill ? kArgb : k.srcType, k.srcW == 0 ? 1 : k.srcW, k.srcH == 0 ? 1 : k.srcH, 1);
        Image dst(k.dstType, k.dstW, k.dstH, 2);
        Opts opts = plainOpts();
        opts.rot = k.rot;
        BlendOpts blendOpts{k.srcMode, 0, 0, 0};
        TracedLog log;
        if (k.kind == Kind::Copy)
            ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts);
        else if (k.kind == Kind::Blend)
            ZolRasterFwBlend(handle, &src.bitmap, &dst.bitmap, &blendOpts, &opts);
        else
            ZolRasterFwFill(handle, &dst.bitmap, 0, &blendOpts, &opts);
        EXPECT_TRUE(log.contains(k.line)) << k.what;
    }
}

// The checks in their order, each with its line and result, and nothing
// written.
TEST(RasterFwDispatch, ChecksAnswerInTheirOrder)
{
    const RfwHandle handle = processHandle();
    struct Case {
        const char* what;
        Kind kind;
        uint32_t srcType, srcW, srcH;
        uint32_t dstType, dstW, dstH;
        uint32_t srcStride, dstStride; // 0: the image's padded stride
        uint32_t dstOffset;            // bytes added to the pixel address
        bool nullPixels;
        int32_t rot, forceHW;
        int32_t result;
        // The log level that must accompany the line; it is compared together with the text.
        uint32_t level;
        const char* line;
    };
    // Each case is built to pass the checks before the one it names. For 4 ARGB8888 pixels, a row
    // of 16 bytes, a stride of 15 is too small, while 18 is large enough but not a multiple of 4.
    // An empty bitmap answers 0, unlike the refusals, which answer 3. The lines are compared
    // letter for letter, including ZolFasterFwBlend.
    const Case cases[] = {
        {"copy: unknown type", Kind::Copy, 0x1234, 4, 4, kArgb, 4, 4, 0, 0, 0, false, 0, 0, 3, 3,
         "Unsupported surface types"},
        {"blend: unknown type", Kind::Blend, kArgb, 4, 4, 0x1234, 4, 4, 0, 0, 0, false, 0, 0, 3, 3,
         "Unsupported surface types"},
        {"fill: unknown type", Kind::Fill, 0, 0, 0, 0x1234, 4, 4, 0, 0, 0, false, 0, 0, 3, 3,
         "Unsupported surface type"},
        {"copy: null pixels", Kind::Copy, kArgb, 4, 4, kArgb, 4, 4, 0, 0, 0, true, 0, 0, 3, 3,
         "Null pointers passed into ZolRasterFwCopy"},
        {"blend: null pixels", Kind::Blend, kArgb, 4, 4, kArgb, 4, 4, 0, 0, 0, true, 0, 0, 3, 3,
         "Null pointers passed into ZolRasterFwBlend"},
        {"fill: null pixels", Kind::Fill, 0, 0, 0, kArgb, 4, 4, 0, 0, 0, true, 0, 0, 3, 3,
         "Null pointers passed into ZolRasterFwFill"},
        {"copy: forceHW", Kind::Copy, kArgb, 4, 4, kArgb, 4, 4, 0, 0, 0, false, 0, 1, 3, 3,
         "No HW support in NDK Raster Framework"},
        {"fill: forceHW", Kind::Fill, 0, 0, 0, kArgb, 4, 4, 0, 0, 0, false, 0, 1, 3, 3,
         "No HW support in NDK Raster Framework"},
        {"copy: source width over stride", Kind::Copy, kArgb, 4, 4, kArgb, 4, 4, 15, 0, 0, false, 0, 0, 3, 0,
         "Width greater than stride in ZolRasterFwCopy"},
        {"blend: destination width over stride", Kind::Blend, kArgb, 4, 4, kArgb, 4, 4, 0, 15, 0, false, 0, 0, 3, 0,
         "Width greater than stride in ZolRasterFwBlend"},
        {"fill: width over stride", Kind::Fill, 0, 0, 0, kRgb565, 4, 4, 0, 7, 0, false, 0, 0, 3, 0,
         "Width greater than stride in ZolRasterFwFill"},
        {"copy: stride not whole pixels", Kind::Copy, kArgb, 4, 4, kArgb, 4, 4, 18, 0, 0, false, 0, 0, 3, 0,
         "Pixels or stride off the pixel size in ZolRasterFwCopy"},
        {"blend: pixels off their size", Kind::Blend, kArgb, 4, 4, kArgb, 4, 4, 0, 0, 2, false, 0, 0, 3, 0,
         "Pixels or stride off the pixel size in ZolRasterFwBlend"},
        {"fill: RGB565 pixels off their size", Kind::Fill, 0, 0, 0, kRgb565, 4, 4, 0, 0, 1, false, 0, 0, 3, 0,
         "Pixels or stride off the pixel size in ZolRasterFwFill"},
        {"copy: rotation 4", Kind::Copy, kArgb, 4, 4, kArgb, 4, 4, 0, 0, 0, false, 4, 0, 3, 0,
         "Invalid rotation 4 in ZolRasterFwCopy"},
        {"blend: rotation -1", Kind::Blend, kArgb, 4, 4, kArgb, 4, 4, 0, 0, 0, false, -1, 0, 3, 0,
         "Invalid rotation -1 in ZolRasterFwBlend"},
        {"copy: zero width", Kind::Copy, kArgb, 0, 4, kArgb, 4, 4, 0, 0, 0, false, 0, 0, 0, 0,
         "Null operation, due to bitmap size, requested"},
        {"blend: zero height", Kind::Blend, kArgb, 4, 4, kArgb, 4, 0, 0, 0, 0, false, 0, 0, 0, 0,
         "Null operation, due to bitmap size, requested in ZolFasterFwBlend"},
        {"fill: zero width", Kind::Fill, 0, 0, 0, kArgb, 0, 4, 0, 0, 0, false, 0, 0, 0, 0,
         "Null operation, due to bitmap size, requested in ZolRasterFwFill"},
    };
    for (const Case& k : cases) {
        Image src(k.kind == Kind::Fill ? kArgb : k.srcType, k.srcW, k.srcH, 1);
        Image dst(k.dstType, k.dstW, k.dstH, 2);
        // Only the stride field changes. The image was already built with its padded stride, so
        // the storage keeps its size.
        if (k.srcStride != 0)
            src.bitmap.stride = k.srcStride;
        if (k.dstStride != 0)
            dst.bitmap.stride = k.dstStride;
        // Taken before the pixel address is shifted or cleared below, so it records the untouched
        // contents.
        const std::vector<uint8_t> before = dst.bytes();
        // The cast makes the offset count bytes: 2 puts a 4-byte pixel off its size, and 1 does so
        // for RGB565.
        dst.bitmap.pixels = static_cast<uint8_t*>(dst.bitmap.pixels) + k.dstOffset;
        // Only the destination loses its pixels. In the copy and blend cases the source stays
        // valid.
        if (k.nullPixels)
            dst.bitmap.pixels = nullptr;
        Opts opts = plainOpts();
        opts.rot = k.rot;
        opts.forceHW = k.forceHW;
        // Source and destination mode 1 match an entry for ARGB8888 onto ARGB8888, so a blend case
        // that got past its check would write pixels and not merely fail the lookup.
        BlendOpts blendOpts{1, 0, 1, 0};
        TracedLog log;
        // No case expects -1, so a result that was never assigned could not pass.
        int32_t result = -1;
        if (k.kind == Kind::Copy)
            result = ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts);
        else if (k.kind == Kind::Blend)
            result = ZolRasterFwBlend(handle, &src.bitmap, &dst.bitmap, &blendOpts, &opts);
        else
            result = ZolRasterFwFill(handle, &dst.bitmap, 0xFFFFFFFF, &blendOpts, &opts);
        EXPECT_EQ(result, k.result) << k.what;
        // Compares the entire log, so exactly one line may appear. This shows that the first
        // failing check ends the call before any later check or the lookup logs something.
        EXPECT_EQ(log.capture().lines(), (std::vector<LogLine>{{k.level, k.line}})) << k.what;
        EXPECT_EQ(dst.bytes(), before) << k.what;
    }
}

TEST(RasterFwDispatch, NullArgumentsAndExactStrides)
{
    const RfwHandle handle = processHandle();
    Image src(kArgb, 4, 2, 1), dst(kArgb, 4, 2, 2);
    Opts opts = plainOpts();
    BlendOpts blendOpts{1, 0, 1, 0};
    {
        // A missing bitmap and missing options give the same line and result. The block keeps
        // these four lines apart from the stride calls that follow.
        TracedLog log;
        EXPECT_EQ(ZolRasterFwCopy(handle, nullptr, &dst.bitmap, &opts), kRfwBadArguments);
        EXPECT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, nullptr), kRfwBadArguments);
        EXPECT_EQ(ZolRasterFwBlend(handle, &src.bitmap, &dst.bitmap, nullptr, &opts), kRfwBadArguments);
        EXPECT_EQ(ZolRasterFwFill(handle, &dst.bitmap, 0, &blendOpts, nullptr), kRfwBadArguments);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{
                                   "Null pointers passed into ZolRasterFwCopy",
                                   "Null pointers passed into ZolRasterFwCopy",
                                   "Null pointers passed into ZolRasterFwBlend",
                                   "Null pointers passed into ZolRasterFwFill",
                               }));
    }
    // A stride of exactly the row's bytes is accepted; a byte less is not.
    src.bitmap.stride = dst.bitmap.stride = 16;
    EXPECT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts), kRfwDone);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(dst.pixel(x, y), src.pixel(x, y));
    // Only the destination is a byte short here, and that alone is enough for a refusal.
    dst.bitmap.stride = 15;
    EXPECT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts), kRfwBadArguments);
}

// The option dump at a trace level of 2 and more, with one pixel's bytes as
// the sample.
TEST(RasterFwDispatch, OptionDumpFollowsTheTraceLevel)
{
    const RfwHandle handle = processHandle();
    Image src(kRgb565, 1, 1, 1), dst(kRgb565, 1, 1, 2);
    src.bitmap.stride = dst.bitmap.stride = 2;
    // The bytes are written low byte first, so on a little-endian machine the pixel reads as
    // 0x1234, and the destination's as 0x5678. These are the samples the dump has to print.
    std::memcpy(src.bitmap.pixels, "\x34\x12", 2);
    std::memcpy(dst.bitmap.pixels, "\x78\x56", 2);
    // Values such as 1, 2 and 5 make a mix-up of those fields visible in the dump, where they
    // appear as srcCacheable 1, dstCacheable 2 and async 5.
    Opts opts{1, 2, 0, 0, 5, 1, 0};
    BlendOpts blendOpts{2, 77, 0, 9};
    {
        // The same call at level 1 must leave the dump out, which shows that the threshold lies
        // between 1 and 2.
        TracedLog log(1);
        ZolRasterFwBlend(handle, &src.bitmap, &dst.bitmap, &blendOpts, &opts);
        EXPECT_FALSE(log.contains("Opts: forceHW 0, forceSW 1, hardwareEnabled? 0"));
    }
    // The first call blended into this pixel, so it is set again; otherwise the dump's destination
    // sample would not be 5678.
    std::memcpy(dst.bitmap.pixels, "\x78\x56", 2);
    TracedLog log(2);
    ZolRasterFwBlend(handle, &src.bitmap, &dst.bitmap, &blendOpts, &opts);
    const std::vector<std::string> lines = log.texts();
    // The hash line serves as the anchor: the dump comes straight after it, so its lines can be
    // taken by their distance.
    const auto at = std::find(lines.begin(), lines.end(), "Final blend hash 10");
    ASSERT_NE(at, lines.end());
    // The end is exclusive, so this takes the seven lines after the hash.
    const std::vector<std::string> dump(at + 1, at + 8);
    // The order of the lines is checked too. The addresses differ from run to run and are
    // therefore formatted from the images themselves.
    EXPECT_EQ(
        dump,
        (std::vector<std::string>{
            "src Type: 1, dstType 1",
            "BlendOpts: srcMode 2, srcGlblAlpha 77, dstMode 0, dstGlobalAlpha 9",
            "Opts: srcCacheable 1, dstCacheable 2, vFlip 0, async 5, rot 0",
            "Opts: forceHW 0, forceSW 1, hardwareEnabled? 0",
            format("srcAddr %" PRIxPTR ", srcStride 2, srcW 1, srcH 1", reinterpret_cast<uintptr_t>(src.bitmap.pixels)),
            format("dstAddr %" PRIxPTR ", dstStride 2, dstW 1, dstH 1", reinterpret_cast<uintptr_t>(dst.bitmap.pixels)),
            "src sample 1234, dst sample 5678",
        }));
    // The line after the dump is the first of the lookup, so the dump is complete before any entry
    // is tried.
    EXPECT_EQ(*(at + 8), "Checking BlendGlobalOnlyRGB565");
    // A handle that is not the framework's reads as hardware disabled.
    log.clear();
    // The address of a local int stands in for a foreign handle. The call must still produce its
    // dump; its result is not checked.
    int notAHandle = 0;
    ZolRasterFwFill(reinterpret_cast<RfwHandle>(&notAHandle), &dst.bitmap, 0x1234, &blendOpts, &opts);
    EXPECT_TRUE(log.contains("Opts: forceHW 0, forceSW 1, hardwareEnabled? 0"));
    // The colour is printed in hexadecimal without a prefix, so 0x1234 appears as 1234.
    EXPECT_TRUE(log.contains("Fill colour: 1234"));
    EXPECT_TRUE(log.contains("dstType 1"));
}

} // namespace
