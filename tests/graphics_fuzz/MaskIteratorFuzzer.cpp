// Random masks for the pixel iterator and the 5-6-5 drawing: row-coded
// streams of any bytes, plain pixels of every format, palettes of any size,
// origins and clips. What must hold: nothing reads outside the mask's bytes
// or its palette (AddressSanitizer watches the exactly sized buffers), every
// pixel yielded lies in the clip and the placed mask, is not the background
// and, in a palette mask, names an entry; a plain mask that compresses
// iterates as it did before.
#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"
#include "graphics/Mask565.h"
#include "graphics/MaskIterator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The first input byte modulo 17 picks an entry, so byte 20 gives index 3, kFormatGray8. Adding,
// removing or reordering entries changes what an existing corpus file means. kFormatCompressed is
// not listed because it is added to the chosen format when flag bit 1 asks for a coded stream.
constexpr int32_t kFormats[] = {kFormatMono,
                                kFormatTwoBit,
                                kFormatFourBit,
                                kFormatGray8,
                                kFormatSixteenBit,
                                kFormatRgb24,
                                kFormatRgb565,
                                kFormatTtrrggbb,
                                kFormatSubpixel,
                                kFormatMono | kFormatColourWord,
                                kFormatGray8 | kFormatColourWord,
                                kFormatGray8 | kFormatShaped,
                                kFormatPalette8,
                                kFormatMonoColumns,
                                kFormatArgb,
                                kFormatXrgb,
                                kFormatPremultipliedArgb};
// Smaller than the largest mask (64) and than the reach of an origin (-128 to 127), so drawings
// often run over the target's edges.
constexpr int32_t kTargetSize = 48;

// A cursor over the fuzzer's bytes, which it borrows and does not copy. Reading past the end
// yields zeros instead of failing, so an input of any length decodes to a complete case.
class TInput {
public:
    TInput(const uint8_t* bytes, size_t size) : data(bytes), left(size) { }
    uint8_t Byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *data++;
    }
    // Takes four bytes, highest first: 01 02 03 04 gives 0x01020304, and an input that ends after
    // 01 02 gives 0x01020000.
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int32_t i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
    // Does not consume anything; the pointer may be read for RestSize() bytes only.
    const uint8_t* Rest() const { return data; }
    size_t RestSize() const { return left; }

private:
    const uint8_t* data;
    size_t left;
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "mask fuzz: %s\n", what);
    std::abort();
}

struct TYielded {
    int32_t x, y;
    uint32_t value;
};

// Runs the iterator to its end, checks each pixel and returns the pixels in the order they came,
// so that two walks can be compared.
std::vector<TYielded> Walk(const TBitmap* mask, TPoint origin, const TRect& clip)
{
    uint32_t colour = 0x00FF8040;
    TMaskPixelIterator it;
    IteratorInit(&it, mask, origin, &colour, 200, nullptr, &clip);
    std::vector<TYielded> out;
    uint32_t background = BackgroundValue(mask->format);
    while (IteratorNext(&it)) {
        if (it.x < clip.left || it.x >= clip.right || it.y < clip.top || it.y >= clip.bottom)
            Fail("pixel outside the clip");
        // Widened before subtracting, so the difference cannot overflow. With origin.x = -5, a
        // pixel at x = 3 is mask column 8.
        int64_t mx = int64_t{it.x} - origin.x, my = int64_t{it.y} - origin.y;
        if (mx < 0 || my < 0 || mx >= mask->width || my >= mask->height)
            Fail("pixel outside the mask");
        if (it.value == background)
            Fail("background yielded");
        // A palette mask that has no palette may yield no pixel at all.
        if (mask->format == kFormatPalette8 &&
            (mask->palette == nullptr || it.value >= static_cast<uint32_t>(mask->palette->count)))
            Fail("palette index past the entries");
        // The results of both calls are dropped; they run so that the sanitizer sees their reads
        // for each yielded pixel.
        IteratorCombine(&it, 0x00102030);
        IteratorAlpha(&it);
        out.push_back({it.x, it.y, it.value});
    }
    return out;
}

// Order counts: the same pixels yielded in another sequence are a difference.
bool Same(const std::vector<TYielded>& a, const std::vector<TYielded>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].value != b[i].value)
            return false;
    return true;
}

// Draws into a fresh target and checks no pixels; only a crash or a sanitizer report fails here.
// The companion is 24 pixels wide against the target's 48, and without one BitmapDestroy is handed
// a null pointer.
void Draw(const TBitmap* mask, TPoint origin, const TRect& clip, uint32_t alpha, bool companion)
{
    int32_t status = 0;
    TBitmap* target = BitmapCreate(&status, kFormatRgb565, kTargetSize, kTargetSize, 0, nullptr);
    TBitmap* alphaMap =
        companion ? BitmapCreate(&status, kFormatGray8, kTargetSize / 2, kTargetSize, 0, nullptr) : nullptr;
    TColourCache565 cache;
    TMask565Context context;
    context.target = target;
    context.clip = clip;
    context.colour = 0x20FF8040;
    context.alpha = alpha;
    context.colourCache = &cache;
    context.companion = alphaMap;
    if (target != nullptr) {
        // The rectangle extends past the 48 by 48 target on every side, and the context's clip may
        // do so too.
        DrawMask565(&context, mask, origin, TRect{-100, -100, 200, 200});
        FillRect565(&context, TRect{origin.x, origin.y, origin.x + 5, origin.y + 5}, true);
    }
    BitmapDestroy(alphaMap);
    BitmapDestroy(target);
}

} // namespace

// Eleven bytes are read in a fixed order (format, width, height, origin, clip, flags, alpha), then
// the palette if there is one; what is left is pixel data or the coded stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    TInput in(bytes, size);
    int32_t format = kFormats[in.Byte() % (sizeof kFormats / sizeof kFormats[0])];
    int32_t width = 1 + in.Byte() % 64;
    int32_t height = 1 + in.Byte() % 64;
    // The braces make the order of the reads certain, x before y; as function arguments the calls
    // could run in either order.
    TPoint origin{static_cast<int8_t>(in.Byte()), static_cast<int8_t>(in.Byte())};
    // The edges are not sorted, so a clip may be empty or reversed. With left 10 and right 3 no x
    // passes Walk's check, so any yielded pixel fails.
    TRect clip{static_cast<int8_t>(in.Byte()), static_cast<int8_t>(in.Byte()), static_cast<int8_t>(in.Byte()),
               static_cast<int8_t>(in.Byte())};
    // Bit 1 selects a coded stream, bit 2 a palette (for kFormatPalette8 only) and bit 4 the
    // companion bitmap.
    uint8_t flags = in.Byte();
    uint32_t alpha = in.Byte();
    bool compressed = flags & 1;
    std::vector<uint32_t> palette;
    if (format == kFormatPalette8 && (flags & 2)) {
        // Between 1 and 256 entries, often fewer than a pixel byte can name, which is what the
        // index check in Walk needs.
        palette.resize(1 + in.Byte() % 256);
        for (uint32_t& entry : palette)
            entry = in.Word();
    }

    int32_t status = 0;
    TBitmap* mask;
    if (compressed) {
        // The stream is the rest of the input, in a buffer of exactly its size.
        std::vector<uint8_t> stream(in.Rest(), in.Rest() + in.RestSize());
        stream.resize(stream.size() + 4); // the colour word's place
        mask = BitmapCreate(&status, format | kFormatCompressed, width, height, static_cast<int32_t>(in.RestSize()),
                            stream.data());
    } else {
        mask = BitmapCreate(&status, format, width, height, 0, nullptr);
        if (mask != nullptr) {
            // Copies no more than the bitmap holds and no more than the input has: with 36 bytes
            // needed and 10 left, 10 are copied.
            int32_t bytesNeeded = BitmapDataBytes(mask) + ((format & kFormatColourWord) ? 4 : 0);
            int32_t n =
                static_cast<int32_t>(in.RestSize() < static_cast<size_t>(bytesNeeded) ? in.RestSize() : bytesNeeded);
            std::memcpy(mask->pixels, in.Rest(), static_cast<size_t>(n));
        }
    }
    // A refused bitmap is an accepted outcome, not a failure.
    if (mask == nullptr)
        return 0;
    if (!palette.empty())
        SetPalette(mask, palette.data(), static_cast<int32_t>(palette.size()));

    std::vector<TYielded> walked = Walk(mask, origin, clip);
    Draw(mask, origin, clip, alpha, (flags & 4) != 0);

    // Compares a compressed copy with the walk taken above. A mask that was built from a coded
    // stream has no plain form to compare with, so only Walk's own checks apply to it.
    if (!compressed) {
        TBitmap* coded = BitmapCreate(&status, format, width, height, mask->stride, mask->pixels);
        if (coded != nullptr) {
            // The copy needs the same palette, or its walk would fail the palette check for a
            // reason unrelated to compression.
            if (mask->palette != nullptr)
                SetPalette(coded, mask->palette->entries, mask->palette->count);
            // A nonzero result means there is no compressed form to compare, so the copy is only
            // destroyed.
            if (Compress(coded) == 0) {
                if (!Same(Walk(coded, origin, clip), walked))
                    Fail("a compressed mask iterates differently");
                Draw(coded, origin, clip, alpha, (flags & 4) != 0);
            }
            BitmapDestroy(coded);
        }
    }
    BitmapDestroy(mask);
    return 0;
}
