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
RASTER_AVX2 inline __m256i oddChannels(__m256i p)
{
    return _mm256_and_si256(_mm256_srli_epi32(p, 8), k32(0x00FF00FF));
}
// Blue, green and red of the two halves (each channel at most 255) with
// the alpha byte of p.
RASTER_AVX2 inline __m256i joinWithAlpha(__m256i even, __m256i odd, __m256i p)
{
    const __m256i colour = _mm256_or_si256(even, _mm256_slli_epi32(_mm256_and_si256(odd, k32(0xFF)), 8));
    return _mm256_or_si256(colour, _mm256_and_si256(p, k32(static_cast<int>(0xFF000000u))));
}

// Eight pixels narrowed to RGB565 in the low halves of their 32-bit lanes.
RASTER_AVX2 inline __m256i narrow565(__m256i p)
{
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 8), k32(0xF800));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 5), k32(0x07E0));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), k32(0x001F));
    return _mm256_or_si256(_mm256_or_si256(r, g), b);
}

// (v + v / 256 + 128) / 256 in 16-bit lanes; v + v / 256 + 128 stays
// below 65536 for v up to 255 x 255.
RASTER_AVX2 inline __m256i roundedDiv255(__m256i v)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), k16(128)), 8);
}

// The 16-bit reciprocal in both halves of a 32-bit entry.
constexpr std::array<uint32_t, 256> buildPairedRecip16()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 0; a < 256; ++a)
        t[a] = uint32_t(kRecip16[a]) * 0x10001u;
    return t;
}
constexpr std::array<uint32_t, 256> kPairedRecip16 = buildPairedRecip16();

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
    // Table loads by the alpha bytes in memory, cheaper than a gather on
    // many processors.
    const auto recip = [s](int k) { return static_cast<int>(kPairedRecip16[s[k * 4 + 3]]); };
    const __m256i r = _mm256_setr_epi32(recip(0), recip(1), recip(2), recip(3), recip(4), recip(5), recip(6), recip(7));
    store256(d, joinWithAlpha(divideByRecip(evenChannels(p), r), divideByRecip(oddChannels(p), r), p));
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
    // The odd half multiplies green by alpha and alpha by 255, which the
    // rounding gives back as alpha; the halves then join without masks.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p = load256(src + i * 4);
        const __m256i a = _mm256_srli_epi32(p, 24);
        const __m256i evenWeight = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
        const __m256i oddWeight = _mm256_or_si256(a, k32(0x00FF0000));
        const __m256i even = roundedDiv255(_mm256_mullo_epi16(evenChannels(p), evenWeight));
        const __m256i odd = roundedDiv255(_mm256_mullo_epi16(_mm256_srli_epi16(p, 8), oddWeight));
        store256(dst + i * 4, _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, premultiplyPixel(load32(src + i * 4)));
}

} // namespace raster::avx2
