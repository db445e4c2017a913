// The x86 backend's AVX2 conversion rows: eight 32-bit pixels a register,
// split into even channels (blue, red) and odd channels (green, alpha) in
// 16-bit lanes where they are multiplied. The rules and roundings are those
// of ConvertPixels.h; the tails use it directly. A group is loaded whole
// before it is stored.
#include "ConvertHostAvx2.h"

#include "ConvertPixels.h"
#include "ConvertRows.h"

#include <immintrin.h>

#include <array>

using namespace raster;

#define RASTER_AVX2 __attribute__((target("avx2")))

namespace {

RASTER_AVX2 inline __m256i load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
RASTER_AVX2 inline void store256(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
RASTER_AVX2 inline __m256i k32(int v)
{
    return _mm256_set1_epi32(v);
}
RASTER_AVX2 inline __m256i k16(int v)
{
    return _mm256_set1_epi16(static_cast<short>(v));
}
RASTER_AVX2 inline __m256i evenChannels(__m256i p)
{
    return _mm256_and_si256(p, k32(0x00FF00FF));
}
// Eight pixels narrowed to RGB565 in the low halves of their 32-bit lanes.
RASTER_AVX2 inline __m256i narrow565(__m256i p)
{
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 8), k32(0xF800));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 5), k32(0x07E0));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), k32(0x001F));
    return _mm256_or_si256(_mm256_or_si256(r, g), b);
}

// recip16 of alphas in 32-bit lanes, in both 16-bit halves of each lane:
// 65536 / a rounded to nearest, limited to 65535, 0 for a = 0. The
// quotient is correctly rounded, so it is off by less than 1 / (256 a);
// and 65536 / a is never within 1 / (2 a) of a half (131072 / a is never
// an odd integer), so rounding it gives the exact entry. a = 0 gives an
// infinity, which converts to the most negative integer; the unsigned
// pack limits that to 0 and 65536 to 65535.
RASTER_AVX2 inline __m256i recip16Spread(__m256i a)
{
    const __m256i q = _mm256_cvtps_epi32(_mm256_div_ps(_mm256_set1_ps(65536.0f), _mm256_cvtepi32_ps(a)));
    const __m256i q16 = _mm256_packus_epi32(q, q);
    return _mm256_unpacklo_epi16(q16, q16);
}

// (255 x c x r + 32768) >> 16, limited to 255, in 16-bit lanes.
RASTER_AVX2 inline __m256i divideByRecip(__m256i c, __m256i r)
{
    const __m256i v = _mm256_mullo_epi16(c, k16(255));
    const __m256i lo = _mm256_mullo_epi16(v, r);
    const __m256i hi = _mm256_mulhi_epu16(v, r);
    return _mm256_min_epu16(_mm256_add_epi16(hi, _mm256_srli_epi16(lo, 15)), k16(255));
}

// Per matrix row, the bytes added to eight pixels: d to blue and red, d / 2
// to green, 0 to alpha, column by column.
constexpr std::array<std::array<uint8_t, 32>, 4> buildDitherAdds()
{
    std::array<std::array<uint8_t, 32>, 4> t{};
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 32; ++i) {
            const int channel = i % 4, d = kDither[row][(i / 4) % 4];
            t[row][i] = static_cast<uint8_t>(channel == 3 ? 0 : channel == 1 ? d / 2 : d);
        }
    return t;
}
constexpr std::array<std::array<uint8_t, 32>, 4> kDitherAdds = buildDitherAdds();

RASTER_AVX2 inline void ditherGroup(uint8_t* out, const uint8_t* s, __m256i add)
{
    const __m256i a = narrow565(_mm256_adds_epu8(load256(s), add));
    const __m256i b = narrow565(_mm256_adds_epu8(load256(s + 32), add));
    store256(out, _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
}

RASTER_AVX2 inline void unpremultiplyGroup(uint8_t* d, const uint8_t* s)
{
    const __m256i p = load256(s);
    const __m256i r = recip16Spread(_mm256_srli_epi32(p, 24));
    const __m256i even = divideByRecip(evenChannels(p), r);
    // The alpha lanes of the odd half divide alpha too; alpha comes from p.
    const __m256i odd = divideByRecip(_mm256_srli_epi16(p, 8), r);
    const __m256i colour = _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
    store256(d, _mm256_blendv_epi8(colour, p, k32(static_cast<int>(0xFF000000u))));
}

} // namespace

// The walks of convertRow (ConvertRows.h), written out: the target
// attribute does not reach a lambda.
namespace raster::avx2 {

RASTER_AVX2 void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow,
                                           bool backward)
{
    const uint8_t* d = kDither[ditherRow & 3];
    const __m256i add = load256(kDitherAdds[ditherRow & 3].data());
    const size_t grouped = n / 16 * 16;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += 16)
            ditherGroup(dst + i * 2, src + i * 4, add);
        for (size_t i = grouped; i < n; ++i)
            store16(dst + i * 2, ditherTo565(load32(src + i * 4), d[i & 3]));
        return;
    }
    for (size_t i = n; i-- > grouped;)
        store16(dst + i * 2, ditherTo565(load32(src + i * 4), d[i & 3]));
    for (size_t i = grouped; i > 0; i -= 16)
        ditherGroup(dst + (i - 16) * 2, src + (i - 16) * 4, add);
}

RASTER_AVX2 void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    const size_t grouped = n / 8 * 8;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += 8)
            unpremultiplyGroup(dst + i * 4, src + i * 4);
        for (size_t i = grouped; i < n; ++i)
            store32(dst + i * 4, unpremultiplyPixel(load32(src + i * 4)));
        return;
    }
    for (size_t i = n; i-- > grouped;)
        store32(dst + i * 4, unpremultiplyPixel(load32(src + i * 4)));
    for (size_t i = grouped; i > 0; i -= 8)
        unpremultiplyGroup(dst + (i - 8) * 4, src + (i - 8) * 4);
}

RASTER_AVX2 void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store256(dst + i * 4, _mm256_or_si256(load256(src + i * 4), k32(static_cast<int>(0xFF000000u))));
    for (; i < n; ++i)
        store32(dst + i * 4, load32(src + i * 4) | 0xFF000000u);
}

RASTER_AVX2 void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    // For v = colour x alpha, (v + (v >> 8) + 128) >> 8 equals
    // (257 v + 32768) >> 16: the first sums the integer part of v + 128 +
    // v / 256, the second the whole, and a fraction below 1 never carries
    // an integer across a multiple of 256. Each 16-bit lane multiplies by
    // 257 x alpha, which a byte shuffle gives directly. Blue and red sit in
    // the low bytes, doubled: the high half of 2 c x 257 a is (c x 257 a) >>
    // 15, and averaging it with 0 rounds off the last bit. Green and alpha
    // sit in the high bytes: the high half of 256 c x 257 a is (c x 257 a)
    // >> 8, and adding 128 rounds the byte above. Alpha's weight is 65535,
    // which gives 256 a - 1 for a > 0 and so alpha back.
    const __m256i pick = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                          7, 11, 11, 11, 11, 15, 15, 15, 15);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p = load256(src + i * 4);
        const __m256i weight = _mm256_shuffle_epi8(p, pick);
        const __m256i even2 = _mm256_slli_epi16(evenChannels(p), 1);
        const __m256i even = _mm256_avg_epu16(_mm256_mulhi_epu16(even2, weight), _mm256_setzero_si256());
        const __m256i odd8 = _mm256_and_si256(p, k32(static_cast<int>(0xFF00FF00u)));
        const __m256i oddWeight = _mm256_or_si256(weight, k32(static_cast<int>(0xFFFF0000u)));
        const __m256i odd = _mm256_add_epi16(_mm256_mulhi_epu16(odd8, oddWeight), k16(128));
        store256(dst + i * 4, _mm256_blendv_epi8(even, odd, k16(static_cast<short>(0xFF00))));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, premultiplyPixel(load32(src + i * 4)));
}

} // namespace raster::avx2
