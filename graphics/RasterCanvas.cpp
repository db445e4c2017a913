// The raster canvas: Prepare, the mask dispatch, the span routines of the
// 32-bit targets, rectangle fills per format and the coverage curves.
#include "graphics/RasterCanvas.h"

#include "PixelAccess.h"
#include "base/Status.h"
#include "graphics/Blend.h"
#include "graphics/MaskIterator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CANVAS_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#endif

namespace {

inline int32_t Ch(uint32_t v, int32_t shift)
{
    return static_cast<int32_t>((v >> shift) & 0xFF);
}

bool IsSpanTarget(int32_t format)
{
    return format == kFormatTtrrggbb || format == kFormatArgb || format == kFormatXrgb ||
           format == kFormatPremultipliedArgb;
}

inline uint32_t* Word(TBitmap* b, int32_t x, int32_t y)
{
    return reinterpret_cast<uint32_t*>(b->pixels + static_cast<int64_t>(y) * b->stride) + x;
}

inline uint32_t Read63(const TBitmap* b, int32_t x, int32_t y)
{
    const uint8_t* p = b->pixels + static_cast<int64_t>(y) * b->stride + static_cast<int64_t>(x) * 4;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

inline void Write63(TBitmap* b, int32_t x, int32_t y, uint32_t v)
{
    uint8_t* p = b->pixels + static_cast<int64_t>(y) * b->stride + static_cast<int64_t>(x) * 4;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One pixel of a span target at coverage c.
inline void SpanWrite(TBitmap* target, const TSpanColour& s, int32_t x, int32_t y, uint32_t c)
{
    switch (target->format) {
    case kFormatArgb: {
        uint32_t* p = Word(target, x, y);
        *p = SpanPixel1087(s, *p, c);
        break;
    }
    case kFormatXrgb: {
        uint32_t* p = Word(target, x, y);
        *p = SpanPixel3135(s, *p, c);
        break;
    }
    case kFormatPremultipliedArgb: {
        uint32_t* p = Word(target, x, y);
        *p = SpanPixel5183(s, *p, c);
        break;
    }
    default:
        Write63(target, x, y, SpanPixel63(s, Read63(target, x, y), c));
        break;
    }
}

// 0xAARRGGBB (straight) and 0xTTRRGGBB into each other.
inline uint32_t FlipAlpha(uint32_t v)
{
    return (v & 0xFFFFFF) | (255 - (v >> 24)) << 24;
}

// Two 8-bit channels (bits 0-7 and 16-23) times y, each exactly as
// Mul255 (no lane overflows into the next: p + (p >> 8) + 127 < 65536).
inline uint32_t Mul255Lanes(uint32_t lanes, uint32_t y)
{
    uint32_t p = lanes * y;
    return ((p + ((p >> 8) & 0x00FF00FF) + 0x007F007F) >> 8) & 0x00FF00FF;
}

inline uint32_t MulRound(uint32_t x, uint32_t y)
{
    uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

// Lane sums of at most 510, saturated to 255 per lane.
inline uint32_t SaturateLanes(uint32_t sum)
{
    uint32_t over = (sum >> 8) & 0x00010001;
    return (sum | over * 0xFF) & 0x00FF00FF;
}

// StorePremultipliedOver with the channels two at a time.
inline uint32_t FillPremultipliedOver(uint32_t d, uint32_t s)
{
    uint32_t da = d >> 24;
    if (da == 0 || (s >> 24) == 255)
        return s;
    uint32_t c = 255 - (s >> 24);
    uint32_t rb = SaturateLanes((s & 0x00FF00FF) + Mul255Lanes(d & 0x00FF00FF, c));
    uint32_t g = SaturateLanes(((s >> 8) & 0xFF) + Mul255Lanes((d >> 8) & 0xFF, c));
    return (255 - Mul255(c, 255 - da)) << 24 | rb | g << 8;
}

// Four lanes of 32 bits and the same 16 bytes as eight lanes of 16 bits:
// a pixel's word masked with 0x00FF00FF is blue and red in two 16-bit
// lanes (green and alpha after a shift by 8). The compilers lower these
// types to the target's vector unit, or to scalar code where it has none.
typedef uint16_t TLanes16 __attribute__((vector_size(16)));
typedef uint32_t TLanes32 __attribute__((vector_size(16)));
// Twice as wide, for the rows built for AVX2.
typedef uint16_t TWideLanes16 __attribute__((vector_size(32)));
typedef uint32_t TWideLanes32 __attribute__((vector_size(32)));
typedef uint8_t TBytes8 __attribute__((vector_size(8)));
// Four times as wide, for the rows built for AVX-512.
typedef uint16_t TLanes16x32 __attribute__((vector_size(64)));
typedef uint32_t TLanes32x16 __attribute__((vector_size(64)));

inline TLanes16 MinLanes(TLanes16 a, TLanes16 b)
{
    return a < b ? a : b;
}

// Mul255 in every 16-bit lane (x * y <= 65025 keeps the sums in 16 bits).
inline TLanes16 Mul255Lanes16(TLanes16 x, uint16_t y)
{
    TLanes16 p = x * y;
    return (p + (p >> 8) + 127) >> 8;
}

#if defined(CANVAS_AVX512)
CANVAS_AVX512 inline TLanes16x32 MinLanes(TLanes16x32 a, TLanes16x32 b)
{
    return a < b ? a : b;
}

CANVAS_AVX512 inline TLanes16x32 Mul255Lanes16(TLanes16x32 x, uint16_t y)
{
    TLanes16x32 p = x * y;
    return (p + (p >> 8) + 127) >> 8;
}
#endif

int32_t MachineRowKind()
{
#if defined(CANVAS_AVX512)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return kCanvasRows16;
    if (__builtin_cpu_supports("avx2"))
        return kCanvasRows8;
#endif
    return kCanvasRows4;
}

std::atomic<int32_t>& RowKindChoice()
{
    static std::atomic<int32_t> kind{MachineRowKind()};
    return kind;
}

inline int32_t RowKind()
{
    return RowKindChoice().load(std::memory_order_relaxed);
}

// FillPremultipliedOver of one translucent source word over n pixels, four
// at a time. Four pixels equal to the last four's last destination (a plain
// background) take its result without arithmetic; the last n % 4 pixels
// take the scalar form.
void FillPremultipliedOverRow(uint32_t* p, int32_t n, uint32_t s)
{
    uint16_t c = static_cast<uint16_t>(255 - (s >> 24));
    uint16_t blue = static_cast<uint16_t>(s & 0xFF);
    uint16_t green = static_cast<uint16_t>((s >> 8) & 0xFF);
    uint16_t red = static_cast<uint16_t>((s >> 16) & 0xFF);
    const TLanes16 sourceRedBlue = {blue, red, blue, red, blue, red, blue, red};
    const TLanes16 sourceGreen = {green, 0, green, 0, green, 0, green, 0};
    const TLanes32 source = {s, s, s, s};
    const TLanes16 full = TLanes16{} + 255;
    bool haveLast = false;
    uint64_t lastDestination = 0;
    uint64_t lastResult = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t words[2];
        std::memcpy(words, p + i, sizeof words);
        if (haveLast && words[0] == lastDestination && words[1] == lastDestination) {
            uint64_t results[2] = {lastResult, lastResult};
            std::memcpy(p + i, results, sizeof results);
            continue;
        }
        TLanes32 d;
        std::memcpy(&d, p + i, sizeof d);
        TLanes16 redBlue = (TLanes16)(d & 0x00FF00FF);
        TLanes16 greenAlpha = (TLanes16)((d >> 8) & 0x00FF00FF);
        TLanes16 outRedBlue = MinLanes(sourceRedBlue + Mul255Lanes16(redBlue, c), full);
        TLanes16 outGreen = MinLanes(sourceGreen + Mul255Lanes16(greenAlpha, c), full);
        // The upper lane of each pixel: 255 - mul(c, 255 - da).
        TLanes16 alpha = 255 - Mul255Lanes16(255 - greenAlpha, c);
        TLanes32 result = (TLanes32)outRedBlue | ((TLanes32)outGreen & 0xFF) << 8 | ((TLanes32)alpha >> 16) << 24;
        TLanes32 transparent = (TLanes32)((d >> 24) == 0);
        result = (result & ~transparent) | (source & transparent);
        std::memcpy(p + i, &result, sizeof result);
        lastDestination = uint64_t{d[3]} * 0x100000001u;
        lastResult = uint64_t{result[3]} * 0x100000001u;
        haveLast = true;
    }
    for (; i < n; ++i)
        p[i] = FillPremultipliedOver(p[i], s);
}

#if defined(__x86_64__) || defined(__i386__)
// n opaque pixels of one word, eight a store. Out of line and aligned: a
// loop this short runs at a speed that depends on where it falls against
// the fetch boundaries, which would otherwise move with every change to the
// code around it.
__attribute__((target("avx2"), noinline, aligned(64))) void FillWordsWide(uint32_t* p, int32_t n, uint32_t v)
{
    const __m256i lanes = _mm256_set1_epi32(static_cast<int32_t>(v));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), lanes);
    if (i + 4 <= n) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm256_castsi256_si128(lanes));
        i += 4;
    }
    for (; i < n; ++i)
        p[i] = v;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"), always_inline)) inline TWideLanes16 Mul255Wide(TWideLanes16 x, uint16_t y)
{
    TWideLanes16 p = x * y;
    return (p + (p >> 8) + 127) >> 8;
}

// FillPremultipliedOverRow eight pixels a group, for processors with AVX2;
// the last n % 8 pixels go to the four-pixel row. A group equal to the last
// group's last destination (a plain background) takes its result.
__attribute__((target("avx2"))) void FillPremultipliedOverRow8(uint32_t* p, int32_t n, uint32_t s)
{
    uint16_t c = static_cast<uint16_t>(255 - (s >> 24));
    const TWideLanes16 sourceRedBlue = (TWideLanes16)_mm256_set1_epi32(static_cast<int32_t>(s & 0x00FF00FF));
    const TWideLanes16 sourceGreen = (TWideLanes16)_mm256_set1_epi32(static_cast<int32_t>((s >> 8) & 0xFF));
    const TWideLanes32 source = TWideLanes32{} + s;
    const TWideLanes16 full = TWideLanes16{} + 255;
    bool haveLast = false;
    __m256i lastDestination = _mm256_setzero_si256();
    __m256i lastResult = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (haveLast && _mm256_movemask_epi8(_mm256_cmpeq_epi32(words, lastDestination)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), lastResult);
            continue;
        }
        TWideLanes32 d = (TWideLanes32)words;
        TWideLanes16 redBlue = (TWideLanes16)(d & 0x00FF00FF);
        TWideLanes16 greenAlpha = (TWideLanes16)((d >> 8) & 0x00FF00FF);
        TWideLanes16 outRedBlue = sourceRedBlue + Mul255Wide(redBlue, c);
        outRedBlue = outRedBlue < full ? outRedBlue : full;
        TWideLanes16 outGreen = sourceGreen + Mul255Wide(greenAlpha, c);
        outGreen = outGreen < full ? outGreen : full;
        // The upper lane of each pixel: 255 - mul(c, 255 - da).
        TWideLanes16 alpha = 255 - Mul255Wide(255 - greenAlpha, c);
        TWideLanes32 result =
            (TWideLanes32)outRedBlue | ((TWideLanes32)outGreen & 0xFF) << 8 | ((TWideLanes32)alpha >> 16) << 24;
        TWideLanes32 transparent = (TWideLanes32)((d >> 24) == 0);
        result = (result & ~transparent) | (source & transparent);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), (__m256i)result);
        lastDestination = _mm256_set1_epi32(static_cast<int32_t>(d[7]));
        lastResult = _mm256_set1_epi32(static_cast<int32_t>(result[7]));
        haveLast = true;
    }
    if (i < n) {
        // The compiler makes this a tail call without clearing the upper
        // halves, which would slow every later SSE loop.
        _mm256_zeroupper();
        FillPremultipliedOverRow(p + i, n - i, s);
    }
}
#endif

#if defined(CANVAS_AVX512)
// FillPremultipliedOverRow sixteen pixels a group, the last group masked.
CANVAS_AVX512 void FillPremultipliedOverRow16(uint32_t* p, int32_t n, uint32_t s)
{
    uint16_t c = static_cast<uint16_t>(255 - (s >> 24));
    const TLanes16x32 sourceRedBlue = (TLanes16x32)_mm512_set1_epi32(static_cast<int32_t>(s & 0x00FF00FF));
    const TLanes16x32 sourceGreen = (TLanes16x32)_mm512_set1_epi32(static_cast<int32_t>((s >> 8) & 0xFF));
    const TLanes32x16 source = TLanes32x16{} + s;
    const TLanes16x32 full = TLanes16x32{} + 255;
    bool haveLast = false;
    __m512i lastDestination = _mm512_setzero_si512();
    __m512i lastResult = _mm512_setzero_si512();
    for (int32_t i = 0; i < n; i += 16) {
        __mmask16 lanes = n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (n - i)) - 1);
        __m512i words = _mm512_maskz_loadu_epi32(lanes, p + i);
        if (haveLast && _mm512_mask_cmpeq_epi32_mask(lanes, words, lastDestination) == lanes) {
            _mm512_mask_storeu_epi32(p + i, lanes, lastResult);
            continue;
        }
        TLanes32x16 d = (TLanes32x16)words;
        TLanes16x32 redBlue = (TLanes16x32)(d & 0x00FF00FF);
        TLanes16x32 greenAlpha = (TLanes16x32)((d >> 8) & 0x00FF00FF);
        TLanes16x32 outRedBlue = MinLanes(sourceRedBlue + Mul255Lanes16(redBlue, c), full);
        TLanes16x32 outGreen = MinLanes(sourceGreen + Mul255Lanes16(greenAlpha, c), full);
        TLanes16x32 alpha = 255 - Mul255Lanes16(255 - greenAlpha, c);
        TLanes32x16 result =
            (TLanes32x16)outRedBlue | ((TLanes32x16)outGreen & 0xFF) << 8 | ((TLanes32x16)alpha >> 16) << 24;
        TLanes32x16 transparent = (TLanes32x16)((d >> 24) == 0);
        result = (result & ~transparent) | (source & transparent);
        _mm512_mask_storeu_epi32(p + i, lanes, (__m512i)result);
        // The first pixel's pair stands for a plain background.
        lastDestination = _mm512_set1_epi32(static_cast<int32_t>(d[0]));
        lastResult = _mm512_set1_epi32(static_cast<int32_t>(result[0]));
        haveLast = true;
    }
}
#endif

// The three colour channels of 0xAARRGGBB in 20-bit lanes of a 64-bit
// word (blue lowest).
inline uint64_t SpreadChannels(uint32_t v)
{
    return (v & 0xFFu) | static_cast<uint64_t>((v >> 8) & 0xFF) << 20 | static_cast<uint64_t>((v >> 16) & 0xFF) << 40;
}
constexpr uint64_t kLaneHalf = 128 | uint64_t{128} << 20 | uint64_t{128} << 40;
constexpr uint64_t kLaneLow12 = 0xFFF | uint64_t{0xFFF} << 20 | uint64_t{0xFFF} << 40;

// SpanPixel5183, inlined into the rows' last pixels.
__attribute__((always_inline)) inline uint32_t Pixel5183(const TSpanColour& s, uint32_t d, uint32_t c)
{
    uint32_t b = MulRound(s.m, c);
    uint32_t A = d >> 24;
    if ((A == 0 && c == 255) || b == 255)
        return s.store;
    // An invisible draw must not raise the alpha by the rounding step.
    if (b == 0)
        return d;
    uint32_t alpha = 255 - Mul255(255 - b, 255 - A);
    if (alpha < 255)
        ++alpha;
    // OVER of the premultiplied colour scaled by the coverage, rounded once
    // per channel: D (255 - b) + S c stays below 2^17, so the three
    // channels share one 64-bit product in 20-bit lanes.
    uint64_t p = SpreadChannels(d) * (255 - b) + s.source64 * c + kLaneHalf;
    uint64_t r = (p + ((p >> 8) & kLaneLow12)) >> 8;
    uint32_t blue = std::min(static_cast<uint32_t>(r & 0x1FF), alpha);
    uint32_t green = std::min(static_cast<uint32_t>((r >> 20) & 0x1FF), alpha);
    uint32_t red = std::min(static_cast<uint32_t>((r >> 40) & 0x1FF), alpha);
    return alpha << 24 | red << 16 | green << 8 | blue;
}

// A mask value on `bits` bits as a value on `targetBits` bits.
uint32_t ScaleDepth(uint32_t v, int32_t bits, int32_t targetBits)
{
    if (bits == targetBits)
        return v;
    uint64_t maxFrom = (uint64_t{1} << bits) - 1;
    uint64_t maxTo = (uint64_t{1} << targetBits) - 1;
    if (bits > targetBits)
        return static_cast<uint32_t>(v >> (bits - targetBits));
    return static_cast<uint32_t>(v * maxTo / maxFrom);
}

} // namespace

// ---------------------------------------------------------------------------
// Span arithmetic

TSpanColour MakeSpanColour(uint32_t colour, uint32_t canvasAlpha, int32_t format)
{
    TSpanColour s;
    s.colour = colour;
    s.canvasAlpha = canvasAlpha;
    s.m = Mul255(255 - (colour >> 24), canvasAlpha);
    uint32_t rgb = colour & 0xFFFFFF;
    s.premultiplied = s.m << 24 | Mul255(s.m, (colour >> 16) & 0xFF) << 16 | Mul255(s.m, (colour >> 8) & 0xFF) << 8 |
                      Mul255(s.m, colour & 0xFF);
    if (format == kFormatPremultipliedArgb && s.m != 255)
        s.store = s.m << 24 | Mul255(s.m, (colour >> 16) & 0xFF) << 16 | Mul255(s.m, (colour >> 8) & 0xFF) << 8 |
                  Mul255(s.m, colour & 0xFF);
    else
        s.store = 0xFF000000u | rgb;
    s.source64 = SpreadChannels(s.store);
    return s;
}

uint32_t SpanPixel1087(const TSpanColour& s, uint32_t d, uint32_t c)
{
    uint32_t a = Mul255(c, s.m);
    if (a == 255)
        return s.store;
    // Nothing visible is drawn: over a transparent pixel the result alpha
    // would be 0 and the channels undefined.
    if (a == 0)
        return d;
    // OVER in straight alpha with one rounding per value: the result alpha
    // times 255 is den, each channel num / den. Keeping the premultiplied
    // terms at 16 bits matters at low result alphas, where one 8-bit step
    // of a premultiplied channel is several straight steps.
    uint32_t da = d >> 24;
    // The general formula's exact values at the two common destinations:
    // over a transparent pixel every channel is the source's, over an
    // opaque one the divisor is the constant 255 * 255.
    if (da == 0)
        return a << 24 | (s.colour & 0xFFFFFF);
    if (da == 255) {
        constexpr uint32_t kOpaqueDen = 255 * 255;
        uint32_t result = 0xFF000000u;
        for (int32_t shift = 16; shift >= 0; shift -= 8) {
            uint32_t num = a * 255 * ((s.colour >> shift) & 0xFF) + 255 * (255 - a) * ((d >> shift) & 0xFF);
            result |= std::min<uint32_t>((num + kOpaqueDen / 2) / kOpaqueDen, 255) << shift;
        }
        return result;
    }
    uint32_t den = a * 255 + da * (255 - a);
    uint32_t result = ((den + 127) / 255) << 24;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
        uint32_t num = a * 255 * ((s.colour >> shift) & 0xFF) + da * (255 - a) * ((d >> shift) & 0xFF);
        result |= std::min<uint32_t>((num + den / 2) / den, 255) << shift;
    }
    return result;
}

uint32_t SpanPixel3135(const TSpanColour& s, uint32_t d, uint32_t c)
{
    uint32_t a = Mul255(c, s.m);
    if (a == 255)
        return s.store;
    if (a == 0)
        return d | 0xFF000000u;
    // The premultiplied colour scaled by the coverage over the opaque
    // pixel, rounded once: the rounding of the premultiplied store word.
    uint32_t result = 0xFF000000u;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
        uint32_t C = (d >> shift) & 0xFF;
        uint32_t p = (255 - a) * C + c * ((s.premultiplied >> shift) & 0xFF);
        result |= std::min<uint32_t>((p + (p >> 8) + 127) >> 8, 255) << shift;
    }
    return result;
}

uint32_t SpanPixel5183(const TSpanColour& s, uint32_t d, uint32_t c)
{
    return Pixel5183(s, d, c);
}

uint32_t SpanPixel63(const TSpanColour& s, uint32_t d, uint32_t c)
{
    // The straight-alpha arithmetic of 1087 on the transparency form.
    return FlipAlpha(SpanPixel1087(s, FlipAlpha(d), c));
}

// ---------------------------------------------------------------------------
// Construction and state

TRasterCanvas::TRasterCanvas(TCanvasEngine* canvasEngine, TBitmap* bitmap, TCanvas* templateCanvas)
    : TCanvas(canvasEngine)
{
    ResetColourCache565(&colourCache);
    if (templateCanvas) {
        coverageTable = templateCanvas->GetCoverageTable();
        SetPenTransform(templateCanvas->PenTransform());
        CopyStateFrom(*templateCanvas);
        dirty = kDirtyAll & ~(kDirtyTarget | kDirtyConstructed);
    }
    SetTarget(bitmap);
}

TRasterCanvas::TRasterCanvas(TCanvasEngine* canvasEngine, TBitmap* bitmap, const uint8_t* table)
    : TCanvas(canvasEngine), coverageTable(table)
{
    ResetColourCache565(&colourCache);
    SetTarget(bitmap);
}

int32_t TRasterCanvas::GetKind() const
{
    return kCanvasKindRaster;
}

int32_t TRasterCanvas::Prepare()
{
    return PrepareRaster();
}

int32_t TRasterCanvas::PrepareRaster()
{
    if (!dirty)
        return 0;
    if (dirty & kDirtyTarget)
        effectiveTarget = target;
    if (effectiveTarget && (dirty & (kDirtyTarget | kDirtyClip | kDirtyColour | kDirtyAlpha | kDirtyConstructed))) {
        effectiveClip = TRect{0, 0, effectiveTarget->width, effectiveTarget->height};
        IntersectRects(&effectiveClip, TRect{clip.left, clip.top, clip.right, clip.bottom});
        monoFast = effectiveTarget->format == kFormatMono && colour == 0 && alpha == 255 && effectiveClip.left == 0 &&
                   effectiveClip.top == 0 && effectiveClip.right == effectiveTarget->width &&
                   effectiveClip.bottom == effectiveTarget->height;
    }
    dirty = 0;
    return 0;
}

const uint8_t* TRasterCanvas::GetCoverageTable() const
{
    return coverageTable;
}

TBitmap* TRasterCanvas::GetTargetBitmap()
{
    if (dirty)
        Prepare();
    return effectiveTarget;
}

int32_t TRasterCanvas::Reserved16()
{
    return 0;
}

int32_t TRasterCanvas::Reserved17()
{
    return 0;
}

void TRasterCanvas::OnDirtyRect(const TRect&)
{
}

int32_t TRasterCanvas::ClipPathBox(TRect* box)
{
    if (effectiveTarget)
        IntersectRects(box, effectiveClip);
    return 0;
}

TMask565Context TRasterCanvas::Context565()
{
    TMask565Context context;
    context.target = effectiveTarget;
    context.clip = effectiveClip;
    context.colour = colour;
    context.strokeColour = strokeColour;
    context.alpha = alpha;
    context.coverageTable = coverageTable;
    context.colourCache = &colourCache;
    context.onDirtyRect = [](void* user, const TRect& rect) { static_cast<TRasterCanvas*>(user)->OnDirtyRect(rect); };
    context.dirtyUser = this;
    return context;
}

// ---------------------------------------------------------------------------
// Masks

int32_t TRasterCanvas::DrawMask(const TBitmap* mask, TPoint point)
{
    return DrawMaskDirect(mask, point);
}

int32_t TRasterCanvas::DrawMaskDirect(const TBitmap* mask, TPoint point)
{
    if (dirty)
        Prepare();
    if (!effectiveTarget || !mask)
        return 0;
    TRect rect{point.x, point.y, static_cast<int32_t>(std::min<int64_t>(int64_t{point.x} + mask->width, INT32_MAX)),
               static_cast<int32_t>(std::min<int64_t>(int64_t{point.y} + mask->height, INT32_MAX))};
    IntersectRects(&rect, effectiveClip);
    if (rect.IsEmpty())
        return 0;
    int32_t t = effectiveTarget->format;
    int32_t m = mask->format;
    if (m == kFormatFourBit && IsSpanTarget(t)) {
        DrawMaskSpans4(mask, point, rect);
    } else if (m == kFormatGray8 && IsSpanTarget(t)) {
        DrawMaskSpans8(mask, point, rect);
    } else if (t == kFormatRgb565) {
        TMask565Context context = Context565();
        // The 5-6-5 routines report the rectangle themselves.
        return DrawMask565(&context, mask, point, rect);
    } else if (t == kFormatMonoColumns) {
        DrawColumns(mask, point, rect);
    } else if (t & kFormatColour) {
        DrawColourTarget(mask, point, rect);
    } else if (m & kFormatColour) {
        DrawColourMask(mask, point, rect);
    } else {
        DrawSameKind(mask, point, rect);
    }
    OnDirtyRect(rect);
    return 0;
}

namespace {

// The 8-bit mask loop of one 32-bit target format: zero bytes skipped,
// the coverage table applied, full opaque coverage stored directly.
template <typename Pixel>
void SpanLoop8(TBitmap* t, const TBitmap* mask, TPoint point, const TRect& rect, const uint8_t* table,
               const TSpanColour& s, Pixel pixel)
{
    bool opaque = s.m == 255;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = mask->pixels + static_cast<int64_t>(y - point.y) * mask->stride - point.x;
        uint32_t* out = Word(t, 0, y);
        for (int32_t x = rect.left; x < rect.right; ++x) {
            uint32_t c = row[x];
            if (c == 0)
                continue;
            if (table) {
                c = table[c];
                if (c == 0)
                    continue;
            }
            out[x] = (opaque && c == 255) ? s.store : pixel(s, out[x], c);
        }
    }
}

// Eight coverage values in 32-bit lanes, straight from memory: converted
// from the 64-bit word the row loop tests, they would be taken apart byte
// by byte.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline void WidenEight(const uint8_t* p, TWideLanes32* lanes)
{
    *lanes = (TWideLanes32)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
#else
inline void WidenEight(const uint8_t* p, TWideLanes32* lanes)
{
    TBytes8 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    *lanes = __builtin_convertvector(bytes, TWideLanes32);
}
#endif

// Whether every lane of a comparison result is true (all bits set).
inline bool AllLanes(const TLanes32& v)
{
#if defined(__SSE2__)
    return _mm_movemask_epi8((__m128i)v) == 0xFFFF;
#else
    return (v[0] & v[1] & v[2] & v[3]) == ~0u;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline bool AllLanes(const TWideLanes32& v)
{
    return _mm256_movemask_epi8((__m256i)v) == -1;
}
#else
inline bool AllLanes(const TWideLanes32& v)
{
    uint32_t all = ~0u;
    for (int32_t i = 0; i < 8; ++i)
        all &= v[i];
    return all == ~0u;
}
#endif

// Four coverage values in 32-bit lanes, from one load rather than four.
inline TLanes32 WidenFour(const uint8_t* p)
{
#if defined(__SSE2__)
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    __m128i zero = _mm_setzero_si128();
    __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    return (TLanes32)_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
#else
    return TLanes32{p[0], p[1], p[2], p[3]};
#endif
}

// SpanPixel5183 four pixels at a time, in 16-bit lanes. What must stay
// true: every pixel gets exactly SpanPixel5183's word, and coverage 0 (and
// any b == 0) leaves it. Everything fits 16 bits: b is m c / 255 rounded
// and the store channels S are at most m, so S c <= 255 b + 127, and
// D (255 - b) + S c + 128 and the rounding sum stay below 65536.
class TRow5183 {
public:
    explicit TRow5183(const TSpanColour& s) : colour(s), m(static_cast<uint16_t>(s.m)), store(s.store)
    {
        uint16_t blue = static_cast<uint16_t>(s.store & 0xFF);
        uint16_t green = static_cast<uint16_t>((s.store >> 8) & 0xFF);
        uint16_t red = static_cast<uint16_t>((s.store >> 16) & 0xFF);
        sourceRedBlue = TLanes16{blue, red, blue, red, blue, red, blue, red};
        sourceGreen = TLanes16{green, 0, green, 0, green, 0, green, 0};
        for (int32_t i = 0; i < 16; i += 2) {
            wideRedBlue[i] = blue;
            wideRedBlue[i + 1] = red;
            wideGreen[i] = green;
            wideGreen[i + 1] = 0;
        }
    }

    // Every row of the mask placed at point, inside rect, in colour s, a
    // coverage table applied into a row buffer first (a zero mask value
    // staying zero whatever the table holds).
    static void DrawRows(const TSpanColour& s, TBitmap* t, const TBitmap* mask, TPoint point, const TRect& rect,
                         const uint8_t* table)
    {
        Rows<kCanvasRows4>(s, t, mask, point, rect, table);
    }

#if defined(__x86_64__) || defined(__i386__)
    // DrawRows with eight pixels a group, for processors with AVX2: the same
    // words, fewer instructions per pixel.
    __attribute__((target("avx2"), flatten)) static void DrawRowsWide(const TSpanColour& s, TBitmap* t,
                                                                      const TBitmap* mask, TPoint point,
                                                                      const TRect& rect, const uint8_t* table)
    {
        Rows<kCanvasRows8>(s, t, mask, point, rect, table);
    }
#endif

#if defined(CANVAS_AVX512)
    // DrawRowsWide for processors with AVX-512: still eight pixels a group
    // (glyph rows are short, path rows mostly empty), but the last one to
    // seven pixels of a row are one masked group, which neither reads nor
    // writes the pixels past the row.
    CANVAS_AVX512 __attribute__((flatten)) static void DrawRowsMasked(const TSpanColour& s, TBitmap* t,
                                                                      const TBitmap* mask, TPoint point,
                                                                      const TRect& rect, const uint8_t* table)
    {
        Rows<kCanvasRows16>(s, t, mask, point, rect, table);
    }
#endif

private:
    static constexpr int32_t kPrefetchRows = 48;

    // The kernel lives on the stack of the row kind's function, where the
    // target's stores cannot alias it (its lanes stay in registers).
    // Colours of full alpha, for which b is c and a full value gives the
    // store word, go without those steps.
    template <int32_t Kind>
    __attribute__((always_inline)) static void Rows(const TSpanColour& s, TBitmap* t, const TBitmap* mask, TPoint point,
                                                    const TRect& rect, const uint8_t* table)
    {
        const TRow5183 kernel(s);
        if (kernel.m == 255)
            kernel.RowsOf<Kind, true>(t, mask, point, rect, table);
        else
            kernel.RowsOf<Kind, false>(t, mask, point, rect, table);
    }

    template <int32_t Kind, bool Opaque>
    __attribute__((always_inline)) void RowsOf(TBitmap* t, const TBitmap* mask, TPoint point, const TRect& rect,
                                               const uint8_t* table) const
    {
        const int32_t width = rect.right - rect.left;
        const int32_t room = t->width - rect.left;
        const int32_t height = rect.bottom - rect.top;
        // The bitmaps' fields in locals: the stores to the target could
        // alias them, and would have them read again for every row.
        const int64_t targetStride = t->stride;
        const int64_t maskStride = mask->stride;
        uint8_t* target = reinterpret_cast<uint8_t*>(Word(t, rect.left, rect.top));
        const uint8_t* coverage =
            mask->pixels + static_cast<int64_t>(rect.top - point.y) * maskStride + (int64_t{rect.left} - point.x);
        // A glyph's rows each start a new line of the target, whose loads
        // would otherwise wait one after the other: they are all asked for
        // at once, with the lines of its mask values.
        if (height <= kPrefetchRows) {
            for (int32_t y = 0; y < height; ++y) {
                __builtin_prefetch(target + y * targetStride);
                __builtin_prefetch(target + y * targetStride + (width - 1) * 4);
            }
            const uint8_t* last = coverage + (height - 1) * maskStride + width;
            for (const uint8_t* p = coverage; p < last; p += 64)
                __builtin_prefetch(p);
            __builtin_prefetch(last - 1);
        }
        if (height <= kPrefetchRows) {
            EachRow<Kind, Opaque, false>(target, targetStride, coverage, maskStride, width, height, room, table);
            return;
        }
        EachRow<Kind, Opaque, true>(target, targetStride, coverage, maskStride, width, height, room, table);
    }

    // The rows of a mask of more than kPrefetchRows rows (Ahead) go with
    // their target words asked for two rows early, where each group that
    // has coverage lies: a path's edges move little from row to row, and the
    // target's lines would otherwise arrive only when blended.
    template <int32_t Kind, bool Opaque, bool Ahead>
    __attribute__((always_inline)) void EachRow(uint8_t* target, int64_t targetStride, const uint8_t* coverage,
                                                int64_t maskStride, int32_t width, int32_t height, int32_t room,
                                                const uint8_t* table) const
    {
        constexpr int32_t kPiece = 256;
        uint8_t mapped[kPiece];
        const int64_t ahead = Ahead ? 2 * targetStride / static_cast<int64_t>(sizeof(uint32_t)) : 0;
        for (int32_t y = 0; y < height; ++y, target += targetStride, coverage += maskStride) {
            uint32_t* out = reinterpret_cast<uint32_t*>(target);
            if (!table) {
                DrawRow<Kind, Opaque, Ahead>(out, coverage, width, room, ahead);
                continue;
            }
            for (int32_t x = 0; x < width; x += kPiece) {
                int32_t n = std::min(kPiece, width - x);
                for (int32_t k = 0; k < n; ++k)
                    mapped[k] = coverage[x + k] == 0 ? 0 : table[coverage[x + k]];
                DrawRow<Kind, Opaque, Ahead>(out + x, mapped, n, room - x, ahead);
            }
        }
    }

    // n pixels of out under n coverage values; eight zero values in a row
    // are skipped, eight full values of an opaque colour stored. The target
    // row holds room >= n pixels from out: a last group of fewer than four
    // goes through the lanes when the row has pixels after it (coverage 0
    // there rewrites them unchanged).
    template <int32_t Kind, bool Opaque, bool Ahead = false>
    __attribute__((always_inline)) void DrawRow(uint32_t* out, const uint8_t* coverage, int32_t n, int32_t room,
                                                int64_t ahead = 0) const
    {
        constexpr uint64_t kFull = ~uint64_t{0};
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, coverage + i, sizeof chunk);
            // Path masks are mostly empty: 32 zero values are passed at once,
            // and the gap ends on the group that has coverage, whose words
            // are not tested again one group at a time.
            while (chunk == 0 && i + 40 <= n) {
                uint64_t next[4];
                std::memcpy(next, coverage + i + 8, sizeof next);
                if ((next[0] | next[1] | next[2] | next[3]) != 0) {
                    int32_t k = next[0] != 0 ? 0 : (next[1] != 0 ? 1 : (next[2] != 0 ? 2 : 3));
                    i += 8 * (k + 1);
                    chunk = next[k];
                    break;
                }
                i += 32;
                chunk = next[3];
            }
            if (chunk == 0)
                continue;
            if constexpr (Ahead)
                __builtin_prefetch(out + i + ahead, 1);
            if (Opaque && chunk == kFull) {
                std::fill(out + i, out + i + 8, store);
                continue;
            }
            if constexpr (Kind >= kCanvasRows8) {
                Eight<Opaque>(out + i, coverage + i);
            } else {
                // Four empty values leave their pixels unread (edges of
                // thin shapes have many).
                if ((chunk & 0xFFFFFFFFu) != 0)
                    Four<Opaque>(out + i, coverage + i);
                if ((chunk >> 32) != 0)
                    Four<Opaque>(out + i + 4, coverage + i + 4);
            }
        }
#if defined(CANVAS_AVX512)
        if constexpr (Kind == kCanvasRows16) {
            if (i < n)
                MaskedEight<Opaque>(out + i, coverage + i, n - i);
            return;
        }
#endif
        if constexpr (Kind == kCanvasRows8) {
            // A last part takes a group of four and then its last pixels
            // loaded and stored one by one, never rewriting a pixel past the
            // row: the glyph drawn next on the line would load it while that
            // store is still in flight, and the wait costs more than the
            // narrower arithmetic.
            if (i + 4 <= n) {
                Four<Opaque>(out + i, coverage + i);
                i += 4;
            }
            for (; i < n; ++i)
                if (coverage[i] != 0)
                    out[i] = Pixel5183(colour, out[i], coverage[i]);
            return;
        }
        Tail<Opaque>(out, coverage, i, n, room);
    }

    // Eight pixels under eight coverage values.
    template <bool Opaque>
    __attribute__((always_inline)) void Eight(uint32_t* out, const uint8_t* coverage) const
    {
        TWideLanes32 c32;
        WidenEight(coverage, &c32);
        TWideLanes32 d;
        std::memcpy(&d, out, sizeof d);
        TWideLanes32 result;
        Blend<Opaque>(d, c32, wideRedBlue, wideGreen, &result);
        std::memcpy(out, &result, sizeof result);
    }

#if defined(CANVAS_AVX512)
    // The k < 8 pixels of out under their coverage values, as Eight; the
    // lanes past k are neither loaded nor stored.
    template <bool Opaque>
    CANVAS_AVX512 void MaskedEight(uint32_t* out, const uint8_t* coverage, int32_t k) const
    {
        __mmask8 lanes = static_cast<__mmask8>((1u << k) - 1);
        __m128i values = _mm_maskz_loadu_epi8(lanes, coverage);
        if (_mm_test_epi8_mask(values, values) == 0)
            return;
        TWideLanes32 c32 = (TWideLanes32)_mm256_cvtepu8_epi32(values);
        TWideLanes32 d = (TWideLanes32)_mm256_maskz_loadu_epi32(lanes, out);
        TWideLanes32 result;
        Blend<Opaque>(d, c32, wideRedBlue, wideGreen, &result);
        _mm256_mask_storeu_epi32(out, lanes, (__m256i)result);
    }
#endif

    // The pixels from i on, fewer than eight.
    template <bool Opaque>
    __attribute__((always_inline)) void Tail(uint32_t* out, const uint8_t* coverage, int32_t i, int32_t n,
                                             int32_t room) const
    {
        for (; i + 4 <= n; i += 4)
            Four<Opaque>(out + i, coverage + i);
        if (i < n && i + 4 <= room) {
            TLanes32 c32 = {};
            for (int32_t k = 0; k < n - i; ++k)
                c32[k] = coverage[i + k];
            Four<Opaque>(out + i, c32);
            return;
        }
        for (; i < n; ++i)
            if (coverage[i] != 0)
                out[i] = Pixel5183(colour, out[i], coverage[i]);
    }

    template <bool Opaque>
    __attribute__((always_inline)) void Four(uint32_t* out, const uint8_t* coverage) const
    {
        Four<Opaque>(out, WidenFour(coverage));
    }

    template <bool Opaque>
    __attribute__((always_inline)) void Four(uint32_t* out, TLanes32 c32) const
    {
        TLanes32 d;
        std::memcpy(&d, out, sizeof d);
        TLanes32 result;
        Blend<Opaque>(d, c32, sourceRedBlue, sourceGreen, &result);
        std::memcpy(out, &result, sizeof result);
    }

    // SpanPixel5183 of every pixel of d under the coverage values c32, in
    // lanes of any width (L16 holds twice L32's lanes).
    template <bool Opaque, typename L16, typename L32>
    __attribute__((always_inline)) void Blend(const L32& d, const L32& c32, const L16& sourceRB, const L16& sourceG,
                                              L32* out) const
    {
        L32 a32 = d >> 24;
        // Each pixel's coverage and destination alpha in both of its lanes.
        L16 c = (L16)(c32 | c32 << 16);
        L16 A = (L16)(a32 | a32 << 16);
        L16 b = c;
        if constexpr (!Opaque) {
            L16 t = c * m + 128;
            b = (t + (t >> 8)) >> 8;
        }
        L16 keep = 255 - b;
        L16 redBlue = (L16)(d & 0x00FF00FF);
        L16 greenAlpha = (L16)((d >> 8) & 0x00FF00FF);
        L16 sumRedBlue = redBlue * keep + sourceRB * c + 128;
        L16 sumGreen = greenAlpha * keep + sourceG * c + 128;
        L16 roundRedBlue = (sumRedBlue + (sumRedBlue >> 8)) >> 8;
        L16 roundGreen = (sumGreen + (sumGreen >> 8)) >> 8;
        L32 unchanged = (L32)((L32)b == 0);
        // Text over an opaque background: where every pixel is opaque or
        // left, the result alpha is 255 and bounds no channel (a sum stays
        // below 255 * 255 + 128), and no full value meets a transparent
        // pixel.
        if (AllLanes((L32)((a32 == 255) | (c32 == 0)))) {
            L32 result = (L32)roundRedBlue | ((L32)roundGreen & 0xFF) << 8 | 0xFF000000u;
            *out = (result & ~unchanged) | (d & unchanged);
            return;
        }
        L16 p = keep * (255 - A);
        L16 alpha = 255 - ((p + (p >> 8) + 127) >> 8);
        alpha = alpha + 1 - ((alpha + 1) >> 8); // + 1 below 255
        L16 outRedBlue = roundRedBlue < alpha ? roundRedBlue : alpha;
        L16 outGreen = roundGreen < alpha ? roundGreen : alpha;
        L32 result = (L32)outRedBlue | ((L32)outGreen & 0xFF) << 8 | ((L32)alpha & 0xFF) << 24;
        result = (result & ~unchanged) | (d & unchanged);
        if constexpr (Opaque) {
            // c 255 gives the store word over any destination already.
            *out = result;
            return;
        }
        L32 stored = (L32)((a32 == 0) & (c32 == 255));
        L32 storeLanes = L32{} + store;
        *out = (result & ~stored) | (storeLanes & stored);
    }

    const TSpanColour& colour;
    uint16_t m;
    uint32_t store;
    TLanes16 sourceRedBlue;
    TLanes16 sourceGreen;
    TWideLanes16 wideRedBlue;
    TWideLanes16 wideGreen;
};

// The 8-bit mask rows onto a 5183 target.
void SpanRows5183(TBitmap* t, const TBitmap* mask, TPoint point, const TRect& rect, const uint8_t* table,
                  const TSpanColour& s)
{
    // Off x86 there are only the four-pixel rows.
    [[maybe_unused]] const int32_t kind = RowKind();
#if defined(CANVAS_AVX512)
    if (kind == kCanvasRows16) {
        TRow5183::DrawRowsMasked(s, t, mask, point, rect, table);
        return;
    }
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (kind == kCanvasRows8) {
        TRow5183::DrawRowsWide(s, t, mask, point, rect, table);
        return;
    }
#endif
    TRow5183::DrawRows(s, t, mask, point, rect, table);
}

// Signed lanes for the format 63 arithmetic (the conversions to and from
// float are the signed ones), and float lanes of the same count.
typedef int32_t TInts4 __attribute__((vector_size(16)));
typedef int32_t TInts8 __attribute__((vector_size(32)));
typedef float TFloats4 __attribute__((vector_size(16)));
typedef float TFloats8 __attribute__((vector_size(32)));

// Whether every lane of a comparison result is true (all bits set).
__attribute__((always_inline)) inline bool AllLanes(const TInts4& v)
{
#if defined(__SSE2__)
    return _mm_movemask_epi8((__m128i)v) == 0xFFFF;
#else
    return (v[0] & v[1] & v[2] & v[3]) == -1;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((always_inline)) inline bool AllLanes(const TInts8& v)
{
    return AllLanes(__builtin_shufflevector(v, v, 0, 1, 2, 3) & __builtin_shufflevector(v, v, 4, 5, 6, 7));
}
#endif

// SpanPixel63 of every format 63 word of d (TT in bits 0-7, then RR, GG, BB)
// at effective coverage a (0 leaves the pixel), for any destination; the
// source is sourceWord (the colour's RR, GG, BB in bits 8-31, TT zero) and
// its channels as floats. With da = 255 - TT and w = da (255 - a), the
// straight-alpha OVER has den = 255 a + w, alpha (den + 127) / 255 =
// a + (w + 127) / 255, and each channel (255 a S + w D + den / 2) / den,
// the formula SpanPixel1087 uses; its shortcuts for a = 255, da = 0 and
// da = 255 are this same formula there. The division by the varying den is
// a float division truncated: every value is an integer below 2^24 (x =
// 255 a S + w D + den / 2 <= 255 * 65025 + 32512), so the products and sums
// are exact, and for k = x / den the correctly rounded quotient lies in
// [k, k + 1): the gap from x / den up to k + 1 is at least 1 / den, while
// half a float step near k + 1 is at most (k + 1) 2^-24 and (k + 1) den <=
// x + den < 2^24. The quotient needs no clamp: 255 a S + w D <= 255 den, so
// it is at most 255. (w + 127) / 255 is (x * 0x8081) >> 23, exact for x
// below 65536 (the product stays below 2^31). A lane with a = 0 keeps d;
// its den is made non-zero only to keep the division defined.
// Where a pixel's colour is already the source's (text redrawn, glyph edges
// overlapping in one colour) or w = 0, x = S den + den / 2 and the quotient
// is S for every channel: groups made only of such pixels and a = 0 lanes
// skip the divisions.
template <typename L32, typename LF>
__attribute__((always_inline)) inline void Over63(const L32& d, const L32& a, const L32& sourceWord,
                                                  const LF& sourceRed, const LF& sourceGreen, const LF& sourceBlue,
                                                  L32* out)
{
    const L32 w = (255 - (d & 0xFF)) * (255 - a);
    const L32 alpha = a + (((w + 127) * 0x8081) >> 23);
    const L32 unchanged = a == 0;
    if (AllLanes(((d & ~0xFF) == sourceWord) | (w == 0) | unchanged)) {
        *out = (((255 - alpha) | sourceWord) & ~unchanged) | (d & unchanged);
        return;
    }
    const L32 den = a * 255 + w;
    const LF scaledA = __builtin_convertvector(a * 255, LF);
    const LF scaledW = __builtin_convertvector(w, LF);
    const LF half = __builtin_convertvector(den >> 1, LF);
    const LF divisor = __builtin_convertvector(den - (den == 0), LF);
    L32 result = 255 - alpha;
    const LF sources[3] = {sourceRed, sourceGreen, sourceBlue};
    for (int32_t k = 0; k < 3; ++k) {
        const LF D = __builtin_convertvector((d >> (8 * k + 8)) & 0xFF, LF);
        const L32 q = __builtin_convertvector((scaledA * sources[k] + scaledW * D + half) / divisor, L32);
        result |= q << (8 * k + 8);
    }
    *out = (result & ~unchanged) | (d & unchanged);
}

// The 8-bit mask rows onto a format 63 target, every pixel getting exactly
// SpanPixel63's value. Over an opaque pixel (transparency byte 0) the
// straight-alpha OVER has den = 255 * 255 and stays opaque, and each
// channel (255 q + 32512) / 65025, q = a S + (255 - a) D, equals
// (q + 127) / 255 for every q from 0 to 65025: a division by a constant
// instead of one by the varying den; for x = q + 127 (at most 65152),
// x / 255 is (x + 1 + (x >> 8)) >> 8, and a = 0 and a = 255 need no
// branch of their own. Over a fully transparent pixel (byte 255) den =
// 255 a, the result's alpha is a and each channel the source's. Groups with
// any other pixel take Over63, the general form in lanes; pixels that fit
// no group take SpanPixel63.
class TRow63 {
public:
    explicit TRow63(const TSpanColour& colour)
        : s(colour), red((colour.colour >> 16) & 0xFF), green((colour.colour >> 8) & 0xFF), blue(colour.colour & 0xFF)
    {
    }

    // One pixel of coverage c (not 0).
    void Pixel(uint8_t* p, uint32_t c) const
    {
        if (p[0] != 0 && p[0] != 255) {
            const uint32_t d = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                               static_cast<uint32_t>(p[2]) << 8 | p[3];
            const uint32_t v = SpanPixel63(s, d, c);
            p[0] = static_cast<uint8_t>(v >> 24);
            p[1] = static_cast<uint8_t>(v >> 16);
            p[2] = static_cast<uint8_t>(v >> 8);
            p[3] = static_cast<uint8_t>(v);
            return;
        }
        const uint32_t a = Mul255(c, s.m);
        if (a == 0)
            return;
        if (a == 255 || p[0] == 255) {
            p[0] = static_cast<uint8_t>(255 - a);
            p[1] = static_cast<uint8_t>(red);
            p[2] = static_cast<uint8_t>(green);
            p[3] = static_cast<uint8_t>(blue);
            return;
        }
        p[1] = static_cast<uint8_t>(Over(a, red, p[1]));
        p[2] = static_cast<uint8_t>(Over(a, green, p[2]));
        p[3] = static_cast<uint8_t>(Over(a, blue, p[3]));
    }

    // A row of `width` pixels at out, coverage from `mask` (0 leaves a
    // pixel), through the table when there is one; the target row has
    // `room` pixels from out on, the mask row `maskRoom` bytes from mask.
    void Draw(uint8_t* out, const uint8_t* mask, int32_t width, int32_t room, int32_t maskRoom,
              const uint8_t* table) const
    {
        int32_t x = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        for (; x + 4 <= width; x += 4) {
            uint32_t c4;
            std::memcpy(&c4, mask + x, 4);
            if (c4 != 0 && !Four(out + int64_t{x} * 4, c4, table))
                General(out + int64_t{x} * 4, c4, table);
        }
        // Glyph rows are short: a last part of one to three pixels goes
        // through one group when the row has the room (coverage 0 rewrites
        // those pixels unchanged, and only when they are opaque).
        if (x < width && x + 4 <= room) {
            uint32_t c4 = 0;
            if (x + 4 <= maskRoom) {
                // Mask rows are padded: the bytes past the width are read
                // and dropped.
                std::memcpy(&c4, mask + x, 4);
                c4 &= 0xFFFFFFFFu >> (8 * (4 - (width - x)));
            } else {
                for (int32_t k = 0; k < width - x; ++k)
                    c4 |= uint32_t{mask[x + k]} << (8 * k);
            }
            if (c4 != 0 && !Four(out + int64_t{x} * 4, c4, table))
                General(out + int64_t{x} * 4, c4, table);
            return;
        }
#endif
        Pixels(out, mask, x, width, table);
    }

#if (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Draw of `rows` rows for processors with AVX2 (rows `outStride` bytes
    // apart in the target, `maskStride` in the mask): every group of eight
    // pixels through Over63, the last part of a row loaded and stored pixel
    // by pixel, never touching a pixel past the row (the glyph drawn next
    // would load it while that store is still in flight). Last parts of up
    // to four pixels go two rows to a group.
    __attribute__((target("avx2"), flatten)) void DrawRowsWide(uint8_t* out, int64_t outStride, const uint8_t* mask,
                                                               int64_t maskStride, int32_t width, int32_t rows,
                                                               int32_t maskRoom, const uint8_t* table) const
    {
        // Two copies: without a table the loop keeps its values in
        // registers.
        if (table == nullptr)
            RowsWide(out, outStride, mask, maskStride, width, rows, maskRoom, nullptr);
        else
            RowsWide(out, outStride, mask, maskStride, width, rows, maskRoom, table);
    }
#endif

private:
#if (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    __attribute__((target("avx2"), always_inline)) void RowsWide(uint8_t* out, int64_t outStride, const uint8_t* mask,
                                                                 int64_t maskStride, int32_t width, int32_t rows,
                                                                 int32_t maskRoom, const uint8_t* table) const
    {
        const int32_t whole = width & ~7;
        const int32_t n = width - whole;
        int32_t y = 0;
        if (n != 0 && n <= 4) {
            for (; y + 2 <= rows; y += 2) {
                uint8_t* upper = out + y * outStride;
                uint8_t* lower = upper + outStride;
                const uint8_t* upperMask = mask + y * maskStride;
                const uint8_t* lowerMask = upperMask + maskStride;
                Groups(upper, upperMask, whole, table);
                Groups(lower, lowerMask, whole, table);
                const uint64_t c8 = LastValues(upperMask + whole, n, maskRoom - whole) |
                                    LastValues(lowerMask + whole, n, maskRoom - whole) << 32;
                if (c8 == 0)
                    continue;
                upper += int64_t{whole} * 4;
                lower += int64_t{whole} * 4;
                const TInts8 d =
                    (TInts8)_mm256_inserti128_si256(_mm256_castsi128_si256(LoadFour(upper, n)), LoadFour(lower, n), 1);
                TInts8 lanes;
                Over63(d, Coverage8(c8, table), wideStore, wideRed, wideGreen, wideBlue, &lanes);
                StoreFour(upper, _mm256_castsi256_si128((__m256i)lanes), n);
                StoreFour(lower, _mm256_extracti128_si256((__m256i)lanes, 1), n);
            }
        }
        for (; y < rows; ++y) {
            uint8_t* row = out + y * outStride;
            const uint8_t* rowMask = mask + y * maskStride;
            Groups(row, rowMask, whole, table);
            if (n == 0)
                continue;
            const uint64_t c8 = n <= 4 ? LastValues(rowMask + whole, n, maskRoom - whole)
                                       : LastValues(rowMask + whole, 4, 4) |
                                             LastValues(rowMask + whole + 4, n - 4, maskRoom - whole - 4) << 32;
            if (c8 == 0)
                continue;
            uint8_t* p = row + int64_t{whole} * 4;
            const __m128i low = LoadFour(p, std::min(n, 4));
            const __m128i high = n > 4 ? LoadFour(p + 16, n - 4) : _mm_setzero_si128();
            const TInts8 d = (TInts8)_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            TInts8 lanes;
            Over63(d, Coverage8(c8, table), wideStore, wideRed, wideGreen, wideBlue, &lanes);
            StoreFour(p, _mm256_castsi256_si128((__m256i)lanes), std::min(n, 4));
            if (n > 4)
                StoreFour(p + 16, _mm256_extracti128_si256((__m256i)lanes, 1), n - 4);
        }
    }
#endif

    static uint32_t Over(uint32_t a, uint32_t source, uint32_t destination)
    {
        return (a * source + (255 - a) * destination + 127) / 255;
    }

    // The effective coverage of a mask value: through the table, then
    // scaled by the colour's alpha; zero stays zero.
    __attribute__((always_inline)) uint32_t Effective(uint32_t c, const uint8_t* table) const
    {
        if (c != 0 && table != nullptr)
            c = table[c];
        return Mul255(c, s.m);
    }

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels of any destinations under the coverage bytes of c4,
    // lowest first, through Over63.
    void General(uint8_t* out, uint32_t c4, const uint8_t* table) const
    {
        TInts4 a;
        for (int32_t k = 0; k < 4; ++k)
            a[k] = static_cast<int32_t>(Effective((c4 >> (8 * k)) & 0xFF, table));
        TInts4 d;
        std::memcpy(&d, out, sizeof d);
        TInts4 result;
        Over63(d, a, TInts4{} + static_cast<int32_t>(storeWord), TFloats4{} + static_cast<float>(red),
               TFloats4{} + static_cast<float>(green), TFloats4{} + static_cast<float>(blue), &result);
        std::memcpy(out, &result, sizeof result);
    }
#endif

#if (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The effective coverage of the eight mask values of c8, lowest first.
    __attribute__((target("avx2"), always_inline)) TInts8 Coverage8(uint64_t c8, const uint8_t* table) const
    {
        if (table != nullptr) {
            uint8_t values[8];
            std::memcpy(values, &c8, sizeof values);
            for (uint8_t& v : values)
                v = v == 0 ? 0 : table[v];
            std::memcpy(&c8, values, sizeof values);
        }
        // The compilers widen a byte vector lane by lane; the zero-extending
        // load is one instruction.
        const TInts8 c = (TInts8)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c8)));
        // Mul255(c, 255) is c.
        if (s.m == 255)
            return c;
        const TInts8 p = c * static_cast<int32_t>(s.m);
        return (p + (p >> 8) + 127) >> 8;
    }

    // The first `count` groups of eight pixels of a row.
    __attribute__((target("avx2"), always_inline)) void Groups(uint8_t* out, const uint8_t* mask, int32_t count,
                                                               const uint8_t* table) const
    {
        constexpr uint64_t kFull = ~uint64_t{0};
        for (int32_t x = 0; x < count; x += 8) {
            uint64_t c8;
            std::memcpy(&c8, mask + x, sizeof c8);
            if (c8 == 0)
                continue;
            uint8_t* p = out + int64_t{x} * 4;
            if (c8 == kFull && s.m == 255 && table == nullptr) {
                const TInts8 stored = TInts8{} + static_cast<int32_t>(storeWord);
                std::memcpy(p, &stored, sizeof stored);
                continue;
            }
            TInts8 d;
            std::memcpy(&d, p, sizeof d);
            TInts8 result;
            Over63(d, Coverage8(c8, table), wideStore, wideRed, wideGreen, wideBlue, &result);
            std::memcpy(p, &result, sizeof result);
        }
    }

    // n (1 to 4) mask values from mask, lowest first; `room` bytes from
    // mask are readable (mask rows are padded: bytes past the width are
    // read and dropped).
    __attribute__((always_inline)) static uint64_t LastValues(const uint8_t* mask, int32_t n, int32_t room)
    {
        uint32_t c4 = 0;
        if (room >= 4) {
            std::memcpy(&c4, mask, sizeof c4);
            c4 &= 0xFFFFFFFFu >> (8 * (4 - n));
        } else {
            for (int32_t k = 0; k < n; ++k)
                c4 |= uint32_t{mask[k]} << (8 * k);
        }
        return c4;
    }

    // n (1 to 4) pixels from p into the low lanes, the others zero.
    __attribute__((target("avx2"), always_inline)) static __m128i LoadFour(const uint8_t* p, int32_t n)
    {
        if (n == 4)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int32_t word = 0;
        if (n != 2)
            std::memcpy(&word, p + 4 * (n - 1), sizeof word);
        if (n == 1)
            return _mm_cvtsi32_si128(word);
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return n == 2 ? pair : _mm_insert_epi32(pair, word, 2);
    }

    // The low n (1 to 4) lanes of v to p.
    __attribute__((target("avx2"), always_inline)) static void StoreFour(uint8_t* p, __m128i v, int32_t n)
    {
        if (n == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            return;
        }
        if (n >= 2)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        if (n != 2) {
            const int32_t word = n == 1 ? _mm_cvtsi128_si32(v) : _mm_extract_epi32(v, 2);
            std::memcpy(p + 4 * (n - 1), &word, sizeof word);
        }
    }
#endif
    void Pixels(uint8_t* out, const uint8_t* mask, int32_t from, int32_t to, const uint8_t* table) const
    {
        for (int32_t x = from; x < to; ++x)
            if (mask[x] != 0)
                Covered(out + int64_t{x} * 4, mask[x], table);
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels under the four coverage bytes of c4, lowest first, when
    // all four are opaque; false, with nothing written, otherwise.
    bool Four(uint8_t* out, uint32_t c4, const uint8_t* table) const
    {
        if (c4 == 0xFFFFFFFFu && s.m == 255 && table == nullptr) {
            // Full coverage of an opaque colour stores it whatever was there.
            const TLanes32 result = TLanes32{} + storeWord;
            std::memcpy(out, &result, 16);
            return true;
        }
        if (table != nullptr || s.m != 255) {
            // The effective coverage a of each pixel; zero stays zero.
            uint32_t mapped = 0;
            for (int32_t k = 0; k < 4; ++k) {
                uint32_t c = (c4 >> (8 * k)) & 0xFF;
                if (c != 0 && table != nullptr)
                    c = table[c];
                mapped |= Mul255(c, s.m) << (8 * k);
            }
            c4 = mapped;
        }
#if defined(__SSE2__)
        // The words hold TT in byte 0, then RR, GG, BB. Each pixel's four
        // bytes in four 16-bit lanes, two pixels to a register; the TT lane
        // computes 0 from a zero source and a zero destination.
        const __m128i zero = _mm_setzero_si128();
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, _mm_set1_epi32(0xFF)), zero)) != 0xFFFF)
            return false;
        __m128i a = _mm_cvtsi32_si128(static_cast<int32_t>(c4));
        a = _mm_unpacklo_epi8(a, a);
        a = _mm_unpacklo_epi16(a, a);
        const __m128i k255 = _mm_set1_epi16(255);
        const __m128i k127 = _mm_set1_epi16(127);
        // x / 255 for x below 65536 is (x * 0x8081) >> 23.
        const __m128i k8081 = _mm_set1_epi16(static_cast<int16_t>(0x8081));
        const __m128i aLow = _mm_unpacklo_epi8(a, zero);
        const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
        __m128i low = _mm_add_epi16(_mm_mullo_epi16(aLow, source16),
                                    _mm_mullo_epi16(_mm_sub_epi16(k255, aLow), _mm_unpacklo_epi8(d, zero)));
        __m128i high = _mm_add_epi16(_mm_mullo_epi16(aHigh, source16),
                                     _mm_mullo_epi16(_mm_sub_epi16(k255, aHigh), _mm_unpackhi_epi8(d, zero)));
        low = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(low, k127), k8081), 7);
        high = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(high, k127), k8081), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
        return true;
#else
        // The words hold TT in bits 0-7, RR 8-15, GG 16-23, BB 24-31.
        // Sixteen-bit lanes: red and blue of a pixel in two, green and a
        // zero in the next two; every sum stays under 65536.
        TLanes32 d;
        std::memcpy(&d, out, 16);
        if ((d[0] | d[1] | d[2] | d[3]) & 0xFF)
            return false;
        const TLanes32 c = TLanes32{c4, c4 >> 8, c4 >> 16, c4 >> 24} & 0xFF;
        const TLanes16 a = (TLanes16)(c | c << 16);
        const TLanes16 keep = 255 - a;
        TLanes16 rb = a * sourceRedBlue + keep * (TLanes16)((d >> 8) & 0x00FF00FF) + 127;
        rb = (rb + 1 + (rb >> 8)) >> 8;
        TLanes16 g = a * sourceGreen + keep * (TLanes16)((d >> 16) & 0xFF) + 127;
        g = (g + 1 + (g >> 8)) >> 8;
        const TLanes32 result = ((TLanes32)rb & 0x00FF00FF) << 8 | ((TLanes32)g & 0xFF) << 16;
        std::memcpy(out, &result, 16);
        return true;
#endif
    }
#endif
    void Covered(uint8_t* p, uint32_t c, const uint8_t* table) const
    {
        if (table)
            c = table[c];
        if (c != 0)
            Pixel(p, c);
    }

    const TSpanColour& s;
    uint32_t red;
    uint32_t green;
    uint32_t blue;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t storeWord = red << 8 | green << 16 | blue << 24;
#if defined(__x86_64__) || defined(__i386__)
    TInts8 wideStore = TInts8{} + static_cast<int32_t>(storeWord);
    TFloats8 wideRed = TFloats8{} + static_cast<float>(red);
    TFloats8 wideGreen = TFloats8{} + static_cast<float>(green);
    TFloats8 wideBlue = TFloats8{} + static_cast<float>(blue);
#endif
#if defined(__SSE2__)
    __m128i source16 =
        _mm_setr_epi16(0, static_cast<int16_t>(red), static_cast<int16_t>(green), static_cast<int16_t>(blue), 0,
                       static_cast<int16_t>(red), static_cast<int16_t>(green), static_cast<int16_t>(blue));
#else
    TLanes16 sourceRedBlue = (TLanes16)(TLanes32{} + (red | blue << 16));
    TLanes16 sourceGreen = (TLanes16)(TLanes32{} + green);
#endif
#endif
};

// SpanPixel1087 four pixels at a time where all four destinations are
// opaque (text on an opaque page): there the result's alpha stays 255 and
// each channel is (a S + (255 - a) D + 127) / 255, the very value the pixel
// routine's division by 255 * 255 gives, computed in 16-bit lanes. Any other
// group goes pixel by pixel through SpanPixel1087.
class TRow1087 {
public:
    explicit TRow1087(const TSpanColour& colour) : s(colour)
    {
        const uint16_t red = static_cast<uint16_t>((colour.colour >> 16) & 0xFF);
        const uint16_t green = static_cast<uint16_t>((colour.colour >> 8) & 0xFF);
        const uint16_t blue = static_cast<uint16_t>(colour.colour & 0xFF);
        sourceRedBlue = TLanes16{blue, red, blue, red, blue, red, blue, red};
        sourceGreen = TLanes16{green, 0, green, 0, green, 0, green, 0};
    }

    // A row of `width` pixels at out under the mask row's values (0 leaves
    // a pixel), through the coverage table when there is one.
    void Draw(uint32_t* out, const uint8_t* mask, int32_t width, const uint8_t* table) const
    {
        int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            uint32_t c4;
            std::memcpy(&c4, mask + x, 4);
            if (c4 != 0 && !Four(out + x, c4, table))
                Pixels(out, mask, x, x + 4, table);
        }
        Pixels(out, mask, x, width, table);
    }

private:
    void Pixels(uint32_t* out, const uint8_t* mask, int32_t from, int32_t to, const uint8_t* table) const
    {
        for (int32_t x = from; x < to; ++x) {
            uint32_t c = mask[x];
            if (c != 0 && table != nullptr)
                c = table[c];
            if (c != 0)
                out[x] = SpanPixel1087(s, out[x], c);
        }
    }

    // Four pixels under the coverage bytes of c4 (lowest first) when all
    // four destinations are opaque; false, with nothing written, otherwise.
    bool Four(uint32_t* out, uint32_t c4, const uint8_t* table) const
    {
        TLanes32 d;
        std::memcpy(&d, out, sizeof d);
        const TLanes32 opaque = (TLanes32)((d >> 24) == 255);
        if ((opaque[0] & opaque[1] & opaque[2] & opaque[3]) == 0)
            return false;
        TLanes32 a;
        for (int32_t k = 0; k < 4; ++k) {
            uint32_t c = (c4 >> (8 * k)) & 0xFF;
            if (c != 0 && table != nullptr)
                c = table[c];
            a[k] = Mul255(c, s.m);
        }
        // Each pixel's a in both of its lanes; a = 0 gives D back and
        // a = 255 the colour, as the pixel routine does.
        const TLanes16 a16 = (TLanes16)(a | a << 16);
        const TLanes16 keep = 255 - a16;
        const TLanes16 redBlue = (TLanes16)(d & 0x00FF00FF);
        const TLanes16 greenLanes = (TLanes16)((d >> 8) & 0x00FF);
        // t = a S + (255 - a) D + 127 <= 65152, and (t + 1 + (t >> 8)) >> 8
        // is t / 255 exactly over that range.
        TLanes16 tRedBlue = a16 * sourceRedBlue + keep * redBlue + 127;
        TLanes16 tGreen = a16 * sourceGreen + keep * greenLanes + 127;
        tRedBlue = (tRedBlue + 1 + (tRedBlue >> 8)) >> 8;
        tGreen = (tGreen + 1 + (tGreen >> 8)) >> 8;
        const TLanes32 result = ((TLanes32)tRedBlue & 0x00FF00FF) | ((TLanes32)tGreen & 0xFF) << 8 | 0xFF000000u;
        std::memcpy(out, &result, sizeof result);
        return true;
    }

    const TSpanColour& s;
    TLanes16 sourceRedBlue;
    TLanes16 sourceGreen;
};

void SpanRows1087(TBitmap* t, const TBitmap* mask, TPoint point, const TRect& rect, const uint8_t* table,
                  const TSpanColour& s)
{
    const TRow1087 kernel(s);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row =
            mask->pixels + static_cast<int64_t>(y - point.y) * mask->stride + (int64_t{rect.left} - point.x);
        kernel.Draw(Word(t, rect.left, y), row, rect.right - rect.left, table);
    }
}

void SpanRows63(TBitmap* t, const TBitmap* mask, TPoint point, const TRect& rect, const uint8_t* table,
                const TSpanColour& s)
{
    const TRow63 kernel(s);
    const int32_t maskRoom = mask->stride - (rect.left - point.x);
#if (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Masks gain nothing from sixteen-pixel groups: AVX-512 processors take
    // the AVX2 rows.
    if (RowKind() >= kCanvasRows8) {
        kernel.DrawRowsWide(t->pixels + static_cast<int64_t>(rect.top) * t->stride + int64_t{rect.left} * 4, t->stride,
                            mask->pixels + static_cast<int64_t>(rect.top - point.y) * mask->stride +
                                (int64_t{rect.left} - point.x),
                            mask->stride, rect.right - rect.left, rect.bottom - rect.top, maskRoom, table);
        return;
    }
#endif
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row =
            mask->pixels + static_cast<int64_t>(y - point.y) * mask->stride + (int64_t{rect.left} - point.x);
        uint8_t* out = t->pixels + static_cast<int64_t>(y) * t->stride + int64_t{rect.left} * 4;
        kernel.Draw(out, row, rect.right - rect.left, t->width - rect.left, maskRoom, table);
    }
}

} // namespace

int32_t CanvasRowKind()
{
    return RowKind();
}

bool SelectCanvasRowKind(int32_t kind)
{
    int32_t machine = MachineRowKind();
    if ((kind != kCanvasRows4 && kind != kCanvasRows8 && kind != kCanvasRows16) || kind > machine)
        return false;
    RowKindChoice().store(kind, std::memory_order_relaxed);
    return true;
}

const TSpanColour& TRasterCanvas::SpanColour()
{
    int32_t format = effectiveTarget->format;
    if (format != spanFormat || colour != spanColour.colour || alpha != spanColour.canvasAlpha) {
        spanColour = MakeSpanColour(colour, alpha, format);
        spanFormat = format;
    }
    return spanColour;
}

void TRasterCanvas::DrawMaskSpans8(const TBitmap* mask, TPoint point, const TRect& rect)
{
    const TSpanColour& s = SpanColour();
    switch (effectiveTarget->format) {
    case kFormatArgb:
        SpanRows1087(effectiveTarget, mask, point, rect, coverageTable, s);
        return;
    case kFormatXrgb:
        SpanLoop8(effectiveTarget, mask, point, rect, coverageTable, s,
                  [](const TSpanColour& k, uint32_t d, uint32_t c) { return SpanPixel3135(k, d, c); });
        return;
    case kFormatPremultipliedArgb:
        SpanRows5183(effectiveTarget, mask, point, rect, coverageTable, s);
        return;
    case kFormatTtrrggbb:
        SpanRows63(effectiveTarget, mask, point, rect, coverageTable, s);
        return;
    default:
        break;
    }
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = mask->pixels + static_cast<int64_t>(y - point.y) * mask->stride - point.x;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            uint32_t c = row[x];
            if (c == 0)
                continue;
            if (coverageTable)
                c = coverageTable[c];
            if (c)
                SpanWrite(effectiveTarget, s, x, y, c);
        }
    }
}

void TRasterCanvas::DrawMaskSpans4(const TBitmap* mask, TPoint point, const TRect& rect)
{
    TSpanColour s = MakeSpanColour(colour, alpha, effectiveTarget->format);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = mask->pixels + static_cast<int64_t>(y - point.y) * mask->stride;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            int32_t mx = x - point.x;
            uint32_t nibble = (mx & 1) ? row[mx >> 1] & 0xF : row[mx >> 1] >> 4;
            uint32_t c = nibble * 17;
            if (c == 0)
                continue;
            if (coverageTable)
                c = coverageTable[c];
            if (c)
                SpanWrite(effectiveTarget, s, x, y, c);
        }
    }
}

void TRasterCanvas::DrawColumns(const TBitmap* mask, TPoint point, const TRect& rect)
{
    // Only 1-bit row masks: other masks draw nothing on the column layout.
    if (mask->format != kFormatMono)
        return;
    bool clear = colour == 0xFFFFFF;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            if (pixel_access::Read(*mask, x - point.x, y - point.y))
                pixel_access::Write(*effectiveTarget, x, y, clear ? 0 : 1);
}

void TRasterCanvas::DrawColourTarget(const TBitmap* mask, TPoint point, const TRect& rect)
{
    const uint8_t* table = (mask->format & kFormatShaped) ? nullptr : coverageTable;
    bool colourMask = (mask->format & kFormatColour) != 0;
    TMaskPixelIterator it;
    IteratorInit(&it, mask, point, &colour, alpha, table, &rect);
    TBitmap* t = effectiveTarget;
    while (IteratorNext(&it)) {
        switch (t->format) {
        case kFormatArgb: {
            uint32_t* p = Word(t, it.x, it.y);
            *p = FlipAlpha(IteratorCombine(&it, FlipAlpha(*p)));
            break;
        }
        case kFormatXrgb: {
            uint32_t* p = Word(t, it.x, it.y);
            *p = IteratorCombine(&it, *p & 0xFFFFFF) | 0xFF000000u;
            break;
        }
        case kFormatPremultipliedArgb: {
            uint32_t* p = Word(t, it.x, it.y);
            uint32_t source;
            if (mask->format == kFormatPremultipliedArgb)
                source = it.value;
            else if (colourMask)
                source = Premultiply((IteratorCombine(&it, 0) & 0xFFFFFF) | (255 - IteratorAlpha(&it)) << 24);
            else
                source = Premultiply((colour & 0xFFFFFF) | (255 - IteratorAlpha(&it)) << 24);
            *p = StorePremultipliedOver(*p, source);
            break;
        }
        case kFormatTtrrggbb:
            Write63(t, it.x, it.y, IteratorCombine(&it, Read63(t, it.x, it.y)));
            break;
        default:
            SetPixel(t, it.x, it.y, IteratorCombine(&it, GetPixel(t, it.x, it.y)), kPixelStore);
            break;
        }
    }
}

void TRasterCanvas::DrawColourMask(const TBitmap* mask, TPoint point, const TRect& rect)
{
    int32_t bits = BitsPerPixel(effectiveTarget->format);
    TMaskPixelIterator it;
    IteratorInit(&it, mask, point, nullptr, 255, nullptr, &rect);
    while (IteratorNext(&it)) {
        uint32_t v = it.nativeWord ? FlipAlpha(it.value) : it.value;
        uint32_t grey = 255 - (Ch(v, 16) + Ch(v, 8) + Ch(v, 0)) / 3;
        // A transparent pixel covers nothing.
        grey = Mul255(grey, 255 - (v >> 24));
        SetPixel(effectiveTarget, it.x, it.y, ScaleDepth(grey, 8, bits), kPixelStore);
    }
}

void TRasterCanvas::DrawSameKind(const TBitmap* mask, TPoint point, const TRect& rect)
{
    TBitmap* t = effectiveTarget;
    bool unclipped = rect.left == point.x && rect.top == point.y && rect.right - rect.left == mask->width &&
                     rect.bottom - rect.top == mask->height;
    int32_t mb = BitsPerPixel(mask->format);
    int32_t tb = BitsPerPixel(t->format);
    bool plainMask = (mask->format & (kFormatCompressed | kFormatColumns)) == 0;
    if (unclipped && plainMask && mb == 8 && t->format == kFormatGray8) {
        for (int32_t y = 0; y < mask->height; ++y) {
            const uint8_t* src = mask->pixels + static_cast<int64_t>(y) * mask->stride;
            uint8_t* dst = t->pixels + static_cast<int64_t>(y + point.y) * t->stride + point.x;
            for (int32_t x = 0; x < mask->width; ++x) {
                uint32_t c = src[x];
                if (compositeMode == 1) {
                    dst[x] = std::max<uint8_t>(dst[x], static_cast<uint8_t>(c));
                    continue;
                }
                if (alpha < 255)
                    c = Mul255(alpha, c);
                uint32_t e = (255 - dst[x]) * (255 - c);
                dst[x] = static_cast<uint8_t>(255 - ((e + e / 256 + 127) >> 8));
            }
        }
        return;
    }
    if (unclipped && plainMask && mb == 1 && t->format == kFormatMono && (point.x & 7) == 0) {
        int32_t bytes = (mask->width + 7) / 8;
        for (int32_t y = 0; y < mask->height; ++y) {
            const uint8_t* src = mask->pixels + static_cast<int64_t>(y) * mask->stride;
            uint8_t* dst = t->pixels + static_cast<int64_t>(y + point.y) * t->stride + point.x / 8;
            int32_t whole = mask->width / 8;
            for (int32_t i = 0; i < whole; ++i)
                dst[i] |= src[i];
            if (bytes > whole)
                dst[whole] |= static_cast<uint8_t>(src[whole] & (0xFF00 >> (mask->width & 7)));
        }
        return;
    }
    int32_t mode = compositeMode == 1 ? kPixelMaximum : kPixelScreen;
    TMaskPixelIterator it;
    IteratorInit(&it, mask, point, nullptr, 255, nullptr, &rect);
    while (IteratorNext(&it)) {
        uint32_t v = it.value;
        if (mb != tb && mode == kPixelScreen && alpha < 255)
            v = Mul255(alpha, std::min<uint32_t>(v, 255));
        SetPixel(t, it.x, it.y, ScaleDepth(v, mb, tb), mode);
    }
}

// ---------------------------------------------------------------------------
// Rectangles

int32_t TRasterCanvas::FillRect(const TRect& rectangle, bool colourFlag)
{
    if (dirty)
        Prepare();
    if (!effectiveTarget)
        return 0;
    TBitmap* t = effectiveTarget;
    uint32_t value = colourFlag ? colour : strokeColour;
    TRect rect = rectangle;
    IntersectRects(&rect, effectiveClip);
    if (rect.IsEmpty())
        return 0;
    bool opaque = alpha == 255 && (value >> 24) == 0;
    switch (t->format) {
    case kFormatMono:
        if (monoFast && colourFlag) {
            for (int32_t y = rect.top; y < rect.bottom; ++y) {
                uint8_t* row = t->pixels + static_cast<int64_t>(y) * t->stride;
                int32_t first = rect.left >> 3;
                int32_t last = (rect.right - 1) >> 3;
                uint8_t firstMask = static_cast<uint8_t>(0xFF >> (rect.left & 7));
                uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (((rect.right - 1) & 7) + 1));
                if (first == last) {
                    row[first] |= firstMask & lastMask;
                } else {
                    row[first] |= firstMask;
                    std::memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
                    row[last] |= lastMask;
                }
            }
            break;
        }
        FillGeneric(rect, value);
        break;
    case kFormatRgb565: {
        TMask565Context context = Context565();
        return FillRect565(&context, rect, colourFlag);
    }
    case kFormatArgb:
    case kFormatXrgb:
    case kFormatPremultipliedArgb: {
        uint32_t store = 0xFF000000u | (value & 0xFFFFFF);
        uint32_t pm = 0;
        if (!opaque && t->format == kFormatPremultipliedArgb) {
            uint32_t a = Mul255(255 - (value >> 24), alpha);
            pm = Premultiply((value & 0xFFFFFF) | (255 - a) << 24);
        }
        [[maybe_unused]] const int32_t fillKind = RowKind();
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            uint32_t* p = Word(t, rect.left, y);
            int32_t n = rect.right - rect.left;
            if (opaque) {
#if defined(__x86_64__) || defined(__i386__)
                if (fillKind >= kCanvasRows8) {
                    FillWordsWide(p, n, store);
                    continue;
                }
#endif
                std::fill(p, p + n, store);
                continue;
            }
            if (t->format == kFormatPremultipliedArgb) {
#if defined(CANVAS_AVX512)
                if (fillKind == kCanvasRows16) {
                    FillPremultipliedOverRow16(p, n, pm);
                    continue;
                }
                if (fillKind == kCanvasRows8) {
                    FillPremultipliedOverRow8(p, n, pm);
                    continue;
                }
#endif
                FillPremultipliedOverRow(p, n, pm);
                continue;
            }
            // Runs of one destination value (a plain background) blend
            // once.
            uint32_t lastDestination = p[0] ^ 1u, lastResult = 0;
            for (int32_t i = 0; i < n; ++i) {
                uint32_t d = p[i];
                if (d == lastDestination) {
                    p[i] = lastResult;
                    continue;
                }
                uint32_t r;
                if (t->format == kFormatArgb)
                    r = FlipAlpha(BlendColour(value, FlipAlpha(d), alpha, 255));
                else
                    r = BlendColour(value, d & 0xFFFFFF, alpha, 255) | 0xFF000000u;
                lastDestination = d;
                lastResult = r;
                p[i] = r;
            }
        }
        break;
    }
    default:
        FillGeneric(rect, value);
        break;
    }
    OnDirtyRect(rect);
    return 0;
}

void TRasterCanvas::FillGeneric(const TRect& rect, uint32_t value)
{
    TBitmap* t = effectiveTarget;
    int32_t bits = BitsPerPixel(t->format);
    bool colourTarget = (t->format & kFormatColour) != 0;
    uint32_t fill;
    if (colourTarget)
        fill = bits == 16 ? PackRgb565(value) : value;
    else
        fill = ScaleDepth(255 - (Ch(value, 16) + Ch(value, 8) + Ch(value, 0)) / 3, 8, bits);
    if (colourTarget && (alpha < 255 || (value >> 24) != 0)) {
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x) {
                uint32_t d = t->format == kFormatTtrrggbb ? Read63(t, x, y) : GetPixel(t, x, y);
                uint32_t r = BlendColour(value, d, alpha, 255);
                if (t->format == kFormatTtrrggbb)
                    Write63(t, x, y, r);
                else
                    SetPixel(t, x, y, r, kPixelStore);
            }
        return;
    }
    if (rect.left == 0 && rect.top == 0 && rect.right == t->width && rect.bottom == t->height) {
        ::Fill(t, fill);
        return;
    }
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            SetPixel(t, x, y, fill, kPixelStore);
}

int32_t TRasterCanvas::PlotPixel(TPoint point, bool colourFlag)
{
    if (dirty)
        Prepare();
    if (!effectiveTarget)
        return 0;
    if (monoFast) {
        if (colourFlag && point.x >= 0 && point.y >= 0 && point.x < effectiveTarget->width &&
            point.y < effectiveTarget->height)
            pixel_access::Write(*effectiveTarget, point.x, point.y, 1);
        return 0;
    }
    if (point.x < effectiveClip.left || point.x >= effectiveClip.right || point.y < effectiveClip.top ||
        point.y >= effectiveClip.bottom)
        return 0;
    return FillRect(TRect{point.x, point.y, point.x + 1, point.y + 1}, colourFlag);
}

// ---------------------------------------------------------------------------
// Coverage curves

int32_t SetCoverageCurve(TCanvas* canvas, int32_t kind, TFixed exponent, int32_t low, int32_t high)
{
    if (kind < 0 || kind > 2)
        return kStatusUnsupported;
    uint8_t table[256];
    int32_t from = 0;
    int32_t to = 256;
    if (low != 0 && high != 0) {
        from = (low + 128) >> 8;
        to = (high + 128) >> 8;
    }
    for (int32_t i = 0; i < 256; ++i) {
        int32_t v = i;
        if (i >= from && i < to) {
            if (kind == 1) {
                int64_t p = FixedPow(i * 256, exponent);
                v = static_cast<int32_t>(std::clamp<int64_t>((p * 65536 / 65536 + 128) >> 8, 0, 255));
            } else if (kind == 2) {
                int32_t x = i * 512 - 65536;
                int64_t r = FixedPow(x < 0 ? -x : x, exponent);
                if (x < 0)
                    r = -r;
                v = static_cast<int32_t>(std::clamp<int64_t>((((r + 65536) / 2) + 128) >> 8, 0, 255));
            }
        }
        table[i] = static_cast<uint8_t>(v);
    }
    return canvas->SetCoverageTable(table);
}
