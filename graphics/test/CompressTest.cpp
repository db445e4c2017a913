// The row-code encoder: the codes it picks, its limits, and that decoding
// what it wrote gives back every pixel of every format.
#include "BitmapTestSupport.h"

#include "BitmapCodec.h"
#include "graphics/RowCode.h"

#include <cstring>

namespace {

// The encoding tests build a bitmap, run Compress on it in place and compare the stream bytes, or
// check that a refused call left the bitmap alone. The round trip keeps a raw twin and demands the
// same pixels from both, through Iterate and through BitmapExpand. The decoder tests go without
// Compress and write their codes with TBitWriter, so they can also hold streams that break off.
// After a successful Compress, stride is the byte length of the whole stream, which CodedBytes
// relies on.
std::vector<uint8_t> CodedBytes(const TBitmap* b)
{
    return std::vector<uint8_t>(b->pixels, b->pixels + b->stride);
}

TEST(Compress, EmptyMonoBitmapIsOneEmptyRowAndRepeats)
{
    BitmapPtr b = MakeBitmap(kFormatMono, 16, 16);
    EXPECT_EQ(Compress(b.get()), 0);
    EXPECT_EQ(b->format, kFormatMonoCompressed);
    // 1000, then 101 fifteen times: 49 bits in 7 bytes.
    EXPECT_EQ(b->stride, 7);
    // The 49th bit stands alone at the top of the last byte, which makes it 0x80: the seven bits
    // left over are zero.
    EXPECT_EQ(CodedBytes(b.get()), (std::vector<uint8_t>{0x8B, 0x6D, 0xB6, 0xDB, 0x6D, 0xB6, 0x80}));
}

TEST(Compress, RepeatedRowCostsThreeBits)
{
    // 0xA5 has seven runs, cheaper raw (9 bits); each copy of it is 101.
    BitmapPtr b = MakeBitmap(kFormatMono, 8, 4);
    for (int32_t y = 0; y < 4; ++y)
        b->pixels[y] = 0xA5;
    EXPECT_EQ(Compress(b.get()), 0);
    // 0 10100101 101 101 101 is 18 bits, or 0x52 0xDB 0x40 once padded. Three bytes are also the
    // most this bitmap may take, as 1 x 4 - 1 is 3.
    EXPECT_EQ(CodedBytes(b.get()), (std::vector<uint8_t>{0x52, 0xDB, 0x40}));
}

TEST(Compress, RunsFullRowsAndPixelValues)
{
    // 4-bit, 8 wide (run lengths in 3 bits): row 0 = 0 0 0 7 7 0 0 0, row 1
    // full. Row 0: 110, runs 3 (010), 2 (001) with values 0111 0111, 3 (010).
    BitmapPtr b = MakeBitmap(kFormatFourBit, 8, 2);
    // A run is stored as its length less one, so three bits reach the full width of 8. The
    // background runs carry no values, the foreground run four bits for each pixel, and row 0
    // takes 3 + 3 + 3 + 8 + 3 = 20 bits.
    SetPixel(b.get(), 3, 0, 7, kPixelStore);
    SetPixel(b.get(), 4, 0, 7, kPixelStore);
    for (int32_t x = 0; x < 8; ++x)
        SetPixel(b.get(), x, 1, 15, kPixelStore);
    EXPECT_EQ(Compress(b.get()), 0);
    // 110 010 001 0111 0111 010 1001 -> 1100 1000 1011 1011 1010 1001
    EXPECT_EQ(CodedBytes(b.get()), (std::vector<uint8_t>{0xC8, 0xBB, 0xA9}));
}

TEST(Compress, LimitsAndRefusals)
{
    // One row of one byte leaves a limit of 1 x 1 - 1 = 0 bytes, so not even a four-bit code has
    // room.
    BitmapPtr one = MakeBitmap(kFormatMono, 8, 1);
    EXPECT_EQ(Compress(one.get()), kStatusBitmapStreamFull);
    EXPECT_EQ(one->format, kFormatMono);

    // Noise does not fit in stride x height - 1 bytes: nothing changes.
    std::mt19937 rng(7);
    // A raw row costs one bit more than its pixels: eight rows of 65 bits need 65 bytes, and the
    // limit is 63.
    BitmapPtr noise = MakeBitmap(kFormatMono, 64, 8);
    for (int32_t i = 0; i < BitmapDataBytes(noise.get()); ++i)
        noise->pixels[i] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> before = Snapshot(noise.get());
    EXPECT_EQ(Compress(noise.get()), kStatusBitmapStreamFull);
    EXPECT_EQ(Snapshot(noise.get()), before);

    BitmapPtr empty = MakeBitmap(kFormatMono, 16, 16);
    EXPECT_EQ(Compress(empty.get()), 0);
    // A second call gets a status of its own, because the pixels are already codes by then.
    EXPECT_EQ(Compress(empty.get()), kStatusBitmapCompressed);

    BitmapPtr zero = MakeBitmap(kFormatGray8, 0, 0);
    EXPECT_EQ(Compress(zero.get()), kStatusBitmapStreamFull);
}

TEST(Compress, KeepsTheShapedBitAndTheColourWord)
{
    BitmapPtr shaped = MakeBitmap(kFormatGray8 | kFormatShaped | kFormatColourWord, 16, 16);
    SetColourWord(shaped.get(), 0x00ABCDEF);
    SetPixel(shaped.get(), 3, 3, 99, kPixelStore);
    EXPECT_EQ(Compress(shaped.get()), 0);
    EXPECT_EQ(shaped->format, kFormatGray8 | kFormatShaped | kFormatColourWord | kFormatCompressed);
    // The colour word lies right behind the pixel data, whose length Compress changes, so it must
    // still be found once the stream has replaced the rows.
    EXPECT_EQ(GetColourWord(shaped.get()), 0x00ABCDEFu);

    BitmapPtr subpixel = MakeBitmap(kFormatSubpixel, 16, 16);
    EXPECT_EQ(Compress(subpixel.get()), 0);
    EXPECT_EQ(subpixel->format, kFormatSubpixel | kFormatCompressed);
}

TEST(Compress, AllocationFailureChangesNothing)
{
    BitmapPtr b = MakeBitmap(kFormatGray8, 32, 32);
    SetPixel(b.get(), 5, 5, 1, kPixelStore);
    std::vector<uint8_t> before = Snapshot(b.get());
    // Each pass lets a later allocation fail. The same bitmap serves every pass because a failed
    // Compress must leave it untouched; the loop ends with the first run in which nothing failed,
    // and only that run may change the bitmap.
    for (int32_t failAt = 0;; ++failAt) {
        FailingAllocator failing(failAt);
        int32_t status = Compress(b.get());
        if (!failing.Failed()) {
            EXPECT_EQ(status, 0);
            break;
        }
        EXPECT_EQ(status, kStatusOutOfMemory);
        EXPECT_EQ(Snapshot(b.get()), before);
    }
}

// Random bitmaps of every format and depth: compress, then iterate (and
// expand) gives what the raw bitmap gives.
TEST(Compress, RoundTripEveryFormat)
{
    // The fixed seed makes a failing bitmap come back on the next run with the same standard
    // library.
    std::mt19937 rng(20261226);
    int32_t compressed = 0;
    for (int32_t format : AllTestFormats()) {
        for (int32_t trial = 0; trial < 40; ++trial) {
            int32_t width = std::uniform_int_distribution<int32_t>(1, 70)(rng);
            int32_t height = std::uniform_int_distribution<int32_t>(1, 40)(rng);
            BitmapPtr raw = RandomBitmap(rng, format, width, height);
            // Compress works in place, so the coded bitmap is a separate copy and raw stays as the
            // reference. The four extra bytes below are the colour word behind the pixels.
            BitmapPtr coded = MakeBitmap(format, width, height);
            std::memcpy(coded->pixels, raw->pixels,
                        BitmapDataBytes(raw.get()) + ((format & kFormatColourWord) ? 4 : 0));
            if (raw->palette != nullptr)
                SetPalette(coded.get(), raw->palette->entries, raw->palette->count);
            int32_t status = Compress(coded.get());
            // A bitmap that does not get shorter is a valid outcome, so it is skipped and left out
            // of the count checked at the end.
            if (status == kStatusBitmapStreamFull)
                continue;
            ASSERT_EQ(status, 0) << format;
            ++compressed;
            EXPECT_EQ(GetColourWord(coded.get()), GetColourWord(raw.get()));
            // The clip may stick out over the bitmap's edges or have its end before its start, as
            // with 20 and 0; coded and raw must agree then too.
            TRect clip{std::uniform_int_distribution<int32_t>(-5, 20)(rng),
                       std::uniform_int_distribution<int32_t>(-5, 20)(rng),
                       std::uniform_int_distribution<int32_t>(0, 90)(rng),
                       std::uniform_int_distribution<int32_t>(0, 60)(rng)};
            TPoint origin{std::uniform_int_distribution<int32_t>(-10, 10)(rng),
                          std::uniform_int_distribution<int32_t>(-10, 10)(rng)};
            ASSERT_EQ(Iterate(coded.get(), origin, nullptr), Iterate(raw.get(), origin, nullptr))
                << "format " << format << " " << width << "x" << height;
            ASSERT_EQ(Iterate(coded.get(), origin, &clip), Iterate(raw.get(), origin, &clip))
                << "format " << format << " clipped";
            int32_t expandStatus = 0;
            BitmapPtr expanded(BitmapExpand(&expandStatus, coded.get()));
            ASSERT_NE(expanded, nullptr);
            // Pixels are compared instead of bytes, so padding at the row ends need not match.
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    ASSERT_EQ(GetPixel(expanded.get(), x, y), GetPixel(raw.get(), x, y)) << format;
        }
    }
    // Most random bitmaps have rows the code shortens.
    EXPECT_GT(compressed, static_cast<int32_t>(AllTestFormats().size()) * 20);
}

// Streams written by hand: a broken stream ends the mask, the rest is
// background, and the decoder reads nothing past the coded bytes.
struct StreamCase {
    const char* what;
    std::vector<std::pair<uint32_t, int32_t>> bits; // (value, bit count)
    int32_t width, height;
    // Listed row by row and from left to right, since the comparison with Iterate depends on the
    // order.
    std::vector<std::pair<int32_t, int32_t>> pixels; // the set pixels that come out
};

TEST(RowDecoder, BrokenStreamsEndTheMask)
{
    using namespace row_code;
    // In "runs that fit", width 3 gives two-bit lengths: 0 is one background pixel and 1 is two
    // foreground pixels, hence x = 1 and 2. With 1 and 1 the lengths are 2 + 2 = 4, and the
    // overshooting run sets nothing, not even the pixel that would fit.
    const StreamCase cases[] = {
        {"full row then a repeat", {{kCodeFull, 4}, {kCodeRepeat, 3}}, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"a repeat as the first row", {{kCodeRepeat, 3}, {kCodeFull, 4}}, 2, 2, {}},
        {"a run past the row end", {{kCodeRunsForeground, 3}, {1, 1}, {kCodeFull, 4}}, 1, 2, {}},
        {"runs that fit", {{kCodeRunsBackground, 3}, {0, 2}, {1, 2}, {kCodeEmpty, 4}}, 3, 2, {{1, 0}, {2, 0}}},
        {"a run that overshoots after others", {{kCodeRunsBackground, 3}, {1, 2}, {1, 2}}, 3, 1, {}},
        {"a stream that stops inside a raw row", {{kCodeRaw, 1}, {1, 1}}, 4, 2, {{0, 0}}},
        {"a stream that stops before a row", {{kCodeFull, 4}}, 3, 3, {{0, 0}, {1, 0}, {2, 0}}},
        {"an empty stream", {}, 3, 3, {}},
    };
    for (const StreamCase& c : cases) {
        uint8_t buffer[16] = {};
        TBitWriter writer(buffer, sizeof buffer);
        for (auto [value, count] : c.bits)
            writer.Put(value, count);
        int32_t bytes = static_cast<int32_t>(writer.ByteCount());
        // The coded bytes alone, so the sanitizers see any read past them.
        int32_t status = 0;
        // For a coded format the stride argument is the stream's byte count. It is 0 for the empty
        // stream, and creating the mask must still succeed.
        BitmapPtr mask(BitmapCreate(&status, kFormatMonoCompressed, c.width, c.height, bytes, buffer));
        ASSERT_NE(mask, nullptr);
        std::vector<IteratedPixel> expected;
        for (auto [x, y] : c.pixels)
            expected.push_back({x, y, 1, 0});
        EXPECT_EQ(Iterate(mask.get(), TPoint{}, nullptr), expected) << c.what;
    }
}

TEST(RowDecoder, RepeatOfARepeatedRowRepeatsTheCodedRow)
{
    using namespace row_code;
    uint8_t buffer[8] = {};
    TBitWriter writer(buffer, sizeof buffer);
    writer.Put(kCodeRaw, 1);
    // The pixels 101 have the same bits as the repeat code, so only their place in the stream
    // tells them apart. The second repeat follows a row without pixels of its own and must still
    // give 101.
    writer.Put(0x5, 3); // 101
    writer.Put(kCodeRepeat, 3);
    writer.Put(kCodeRepeat, 3);
    int32_t status = 0;
    BitmapPtr mask(
        BitmapCreate(&status, kFormatMonoCompressed, 3, 3, static_cast<int32_t>(writer.ByteCount()), buffer));
    std::vector<IteratedPixel> expected = {{0, 0, 1, 0}, {2, 0, 1, 0}, {0, 1, 1, 0},
                                           {2, 1, 1, 0}, {0, 2, 1, 0}, {2, 2, 1, 0}};
    EXPECT_EQ(Iterate(mask.get(), TPoint{}, nullptr), expected);
}

} // namespace
