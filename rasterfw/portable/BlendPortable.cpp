// The portable backend's blend rows: the vector rules of BlendPixels.h in
// plain C++, each group of eight read whole before it is written.
#include "BlendPixels.h"
#include "BlendRows.h"
#include "RasterPixels.h"

#include <cstring>

using namespace raster;

namespace {

// Blends a source row into a destination row by giving groupedRow two callbacks, one for a group
// of kBlendGroup pixels and one for a single pixel. row32 builds both from per-pixel rules for
// 32-bit formats; the RGB565 row passes its own pair. The exported functions choose the rules,
// bind the global alpha c where a rule takes one, and pass the direction on untouched.
// g_rasterPortableBlendRows gathers them into one table.
template <typename GroupRule, typename TailRule>
void row32(uint8_t* dst, const uint8_t* src, size_t n, bool backward, GroupRule groupRule, TailRule tailRule)
{
    groupedRow<4, 4>(
        dst, src, n, backward,
        [&](uint8_t* d, const uint8_t* s) {
            // Working on local copies means that, when the rows overlap inside a group, no pixel's
            // result can change the source of a later one. The copies also put no alignment demand
            // on the row pointers.
            uint32_t sp[kBlendGroup], dp[kBlendGroup];
            std::memcpy(sp, s, sizeof sp);
            std::memcpy(dp, d, sizeof dp);
            for (size_t i = 0; i < kBlendGroup; ++i)
                dp[i] = groupRule(sp[i], dp[i]);
            std::memcpy(d, dp, sizeof dp);
        },
        [&](uint8_t* d, const uint8_t* s) { store32(d, tailRule(load32(s), load32(d))); });
}

} // namespace

namespace raster::portable {

void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    row32(dst, src, n, backward, blendArgb8888Vec, blendArgb8888Vec);
}

void globalArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const auto rule = [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Vec(s, d, c); };
    row32(dst, src, n, backward, rule, rule);
}

void globalOnlyArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const auto rule = [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888(s, d, c); };
    row32(dst, src, n, backward, rule, rule);
}

void argb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    // Group and tail use separate rules, so a pixel's result may depend on whether it falls in a
    // full group. Cutting a row into pieces of other widths may therefore change its output.
    row32(dst, src, n, backward, blendArgb8888PreGroup, blendArgb8888PreTail);
}

void globalArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const auto rule = [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Pre(s, d, c); };
    row32(dst, src, n, backward, rule, rule);
}

void globalOnlyArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row32(
        dst, src, n, backward, [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888PreGroup(s, d, c); },
        [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888PreTail(s, d, c); });
}

void globalOnlyRgb565(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    groupedRow<2, 2>(
        dst, src, n, backward,
        [c](uint8_t* d, const uint8_t* s) {
            uint16_t sp[kBlendGroup], dp[kBlendGroup];
            std::memcpy(sp, s, sizeof sp);
            std::memcpy(dp, d, sizeof dp);
            for (size_t i = 0; i < kBlendGroup; ++i)
                dp[i] = blendGlobalOnlyRgb565(sp[i], dp[i], c);
            std::memcpy(d, dp, sizeof dp);
        },
        [c](uint8_t* d, const uint8_t* s) { store16(d, blendGlobalOnlyRgb565(load16(s), load16(d), c)); });
}

void gblArgbPma2Xrgb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const auto rule = [c](uint32_t s, uint32_t d) { return blendGblArgbPma2XrgbVec(s, d, c); };
    row32(dst, src, n, backward, rule, rule);
}

void argbPma2Argb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    row32(dst, src, n, backward, blendArgbPma2ArgbVec, blendArgbPma2ArgbVec);
}

void fillBlendXrgb(uint8_t* dst, size_t n, uint32_t colour, uint32_t c)
{
    // There is no source row that could overlap the destination, and each result depends on its
    // own pixel alone, so neither groups nor a direction are needed.
    for (size_t i = 0; i < n; ++i)
        store32(dst + i * 4, fillBlendXrgbVec(colour, load32(dst + i * 4), c));
}

} // namespace raster::portable

using namespace raster::portable;

// Entries match fields by position. All the rows but fillBlendXrgb share one signature, so the
// compiler would not notice two of them swapped.
const RasterBlendRows g_rasterPortableBlendRows = {
    "portable",      argb8888,          globalArgb8888,        globalOnlyArgb8888,
    argb8888Pre,     globalArgb8888Pre, globalOnlyArgb8888Pre, globalOnlyRgb565,
    gblArgbPma2Xrgb, argbPma2Argb,      fillBlendXrgb,
};
