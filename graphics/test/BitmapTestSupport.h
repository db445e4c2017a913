// Shared helpers of the bitmap, iterator and 5-6-5 tests: an owning holder,
// random bitmaps of every format, the iterator's output as a list, and an
// allocator that fails on request.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/MaskIterator.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

// Builds bitmaps for tests and turns what the library does with them into values that gtest can
// compare. MakeBitmap hands a new bitmap to BitmapPtr, whose deleter calls BitmapDestroy, and
// RandomBitmap fills one through SetPixel. Iterate drains the mask iterator into a list, and
// Snapshot flattens a bitmap into bytes, so two results compare with a plain ==. FailingAllocator
// works through the library context instead: it replaces the context's allocator from construction
// to destruction, so its scope decides which allocations can fail.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

inline BitmapPtr MakeBitmap(int32_t format, int32_t width, int32_t height, int32_t stride = 0)
{
    int32_t status = kStatusSuccess;
    TBitmap* b = BitmapCreate(&status, format, width, height, stride, nullptr);
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
    // void. After a failure the caller still receives whatever BitmapCreate returned.
    EXPECT_EQ(status, kStatusSuccess) << "format " << format;
    return BitmapPtr(b);
}

// Every format the library draws or codes, with and without a colour word.
inline const std::vector<int32_t>& AllTestFormats()
{
    static const std::vector<int32_t> formats = {kFormatMono,
                                                 kFormatTwoBit,
                                                 kFormatFourBit,
                                                 kFormatGray8,
                                                 kFormatSixteenBit,
                                                 kFormatRgb24,
                                                 kFormatRgb565,
                                                 kFormatTtrrggbb,
                                                 kFormatSubpixel,
                                                 kFormatMono | kFormatColourWord,
                                                 kFormatFourBit | kFormatColourWord,
                                                 kFormatGray8 | kFormatColourWord,
                                                 kFormatPalette8,
                                                 kFormatMonoColumns,
                                                 kFormatArgb,
                                                 kFormatXrgb,
                                                 kFormatPremultipliedArgb,
                                                 kFormatGray8 | kFormatShaped};
    return formats;
}

inline uint32_t AllOnesOf(int32_t format)
{
    int32_t bits = BitsPerPixel(format);
    // Shifting a 32-bit value by 32 is undefined, so that width takes its own branch. For 4 bits
    // the result is (1 << 4) - 1 = 15.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Rows of the kinds the row code has a code for (empty, full, repeated,
// sparse and dense random runs), so that every code is exercised.
inline BitmapPtr RandomBitmap(std::mt19937& rng, int32_t format, int32_t width, int32_t height)
{
    BitmapPtr b = MakeBitmap(format, width, height);
    uint32_t ones = AllOnesOf(format);
    uint32_t background = BackgroundValue(format);
    std::uniform_int_distribution<uint32_t> any(0, ones);
    // Six kinds for four explicit cases: 4 and 5 both fall to the default, so about a third of the
    // rows consist of runs.
    std::uniform_int_distribution<int32_t> kind(0, 5);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    for (int32_t y = 0; y < height; ++y) {
        int32_t k = kind(rng);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v;
            switch (k) {
            case 0:
                v = background;
                break;
            case 1:
                v = ones;
                break;
            case 2:
                // Copies the pixel above, which works because rows are filled from the top down.
                // Row 0 has nothing above it and takes the background.
                v = y > 0 ? GetPixel(b.get(), x, y - 1) : background;
                break;
            case 3:
                v = percent(rng) < 15 ? any(rng) : background;
                break;
            default:
                // Runs: the value changes now and then.
                v = (x > 0 && percent(rng) < 80) ? GetPixel(b.get(), x - 1, y) : any(rng);
                break;
            }
            // Each pixel is stored before the next is chosen, since the repeated and run rows read
            // their neighbours back with GetPixel.
            SetPixel(b.get(), x, y, v, kPixelStore);
        }
    }
    if (format & kFormatColourWord)
        SetColourWord(b.get(), 0x00336699);
    if (format == kFormatPalette8) {
        // Between 1 and 256 entries. The pixels above were drawn without regard to this count.
        std::vector<uint32_t> entries(std::uniform_int_distribution<int32_t>(1, 256)(rng));
        for (uint32_t& e : entries)
            e = rng();
        // Entry 1 takes the low 24 bits of entry 0 under a top byte of 0xFF: 0x12345678 in entry 0
        // gives 0xFF345678. A palette of one entry has its only entry changed this way.
        entries[entries.size() > 1 ? 1 : 0] = 0xFF000000u | (entries[0] & 0xFFFFFF); // one invisible entry
        SetPalette(b.get(), entries.data(), static_cast<int32_t>(entries.size()));
    }
    return b;
}

struct IteratedPixel {
    int32_t x, y;
    uint32_t value, window;
    bool operator==(const IteratedPixel& o) const
    {
        return std::tie(x, y, value, window) == std::tie(o.x, o.y, o.value, o.window);
    }
};

inline std::ostream& operator<<(std::ostream& out, const IteratedPixel& p)
{
    return out << "(" << p.x << "," << p.y << ")=" << p.value << "/" << p.window;
}

inline std::vector<IteratedPixel> Iterate(const TBitmap* mask, TPoint origin, const TRect* clip)
{
    TMaskPixelIterator it;
    IteratorInit(&it, mask, origin, nullptr, 255, nullptr, clip);
    std::vector<IteratedPixel> out;
    // The window is recorded just for subpixel masks and is 0 otherwise, so that comparing two
    // lists does not depend on a field without meaning there.
    while (IteratorNext(&it))
        out.push_back({it.x, it.y, it.value, it.subpixel ? it.window : 0});
    return out;
}

// Heap allocator whose allocations fail from the n-th on (0 = the first),
// installed while it lives.
class FailingAllocator : public TMallocAllocator {
public:
    explicit FailingAllocator(int32_t failFrom) : TMallocAllocator(0x7FFFFFFF), left(failFrom)
    {
        // Keeps the allocator that was installed before, for the destructor to put back. Nested
        // instances must therefore end in the reverse order of their creation.
        previous = SetContextAllocator(this);
    }
    ~FailingAllocator() override { SetContextAllocator(previous); }
    void* Alloc(int32_t size) override
    {
        // The counter stays at 0 once it gets there, so every later allocation fails too. With
        // failFrom 2, two calls succeed and the third returns null.
        if (left == 0) {
            failed = true;
            return nullptr;
        }
        --left;
        return TMallocAllocator::Alloc(size);
    }
    // Tells whether the failure point was reached. False means the code under test asked for too
    // few allocations to hit it, so a loop over rising failFrom values can stop there.
    bool Failed() const { return failed; }

private:
    int32_t left;
    bool failed = false;
    TAllocator* previous;
};

// The bitmap's record fields and bytes (pixels and colour word).
inline std::vector<uint8_t> Snapshot(const TBitmap* b)
{
    std::vector<uint8_t> out;
    // The fields are copied one by one into an array, which keeps pointers and padding of the
    // record out of the comparison.
    const int32_t header[4] = {b->format, b->width, b->height, b->stride};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header + 4));
    // The colour word takes 4 bytes straight after the pixel data, so one range covers both. A
    // palette is not part of the snapshot.
    int32_t bytes = BitmapDataBytes(b) + ((b->format & kFormatColourWord) ? 4 : 0);
    out.insert(out.end(), b->pixels, b->pixels + bytes);
    return out;
}
