// Emboldening of 1-bit images: growth, that it only adds pixels beside set
// ones, that gaps between stems stay open, every layout, and failures.
#include "BitmapTestSupport.h"

#include <cstring>
#include <string>

namespace {

// Rows of '#' and '.'.
BitmapPtr FromPicture(const std::vector<std::string>& rows, int32_t format = kFormatMono)
{
    // The width comes from the first row, so a picture needs at least one row, and the rows must
    // be equally long.
    BitmapPtr b = MakeBitmap(format, static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            SetPixel(b.get(), static_cast<int32_t>(x), static_cast<int32_t>(y), rows[y][x] == '#', kPixelStore);
    return b;
}

// Any non-zero pixel becomes '#', so results can be compared with literal pictures and a mismatch
// prints readably.
std::vector<std::string> ToPicture(const TBitmap* b)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < b->height; ++y) {
        std::string row;
        for (int32_t x = 0; x < b->width; ++x)
            row += GetPixel(b, x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

struct WidenCase {
    const char* what;
    int32_t xStrength, yStrength;
    std::vector<std::string> before, after;
};

TEST(EmboldenMono, Pictures)
{
    // The result is larger than the input by the strengths: "#.." widened by 2 has 5 columns. A
    // pixel is not added where it would close a gap: in "#.#" the left stem would fill column 1
    // and touch the right one, so it stays clear, while the right stem grows into the new column
    // 3, giving "#.##".
    const WidenCase cases[] = {
        {"one pixel grows right and down", 1, 1, {"#.", ".."}, {"##.", "##.", "..."}},
        {"only down", 0, 1, {"#"}, {"#", "#"}},
        {"only right, twice", 2, 0, {"#.."}, {"###.."}},
        {"nothing asked", 0, 0, {"#."}, {"#."}},
        {"a stem gap of one column stays open",
         1,
         0,
         {"#.#", "#.#", "#.#", "#.#", "#.#", "#.#"},
         {"#.##", "#.##", "#.##", "#.##", "#.##", "#.##"}},
        {"a row gap of one row stays open inside the bars",
         0,
         1,
         {"#####", ".....", "#####"},
         {"#####", "#...#", "#####", "#####"}},
    };
    for (const WidenCase& c : cases) {
        BitmapPtr b = FromPicture(c.before);
        EXPECT_EQ(EmboldenMono(b.get(), c.xStrength, c.yStrength), 0) << c.what;
        EXPECT_EQ(ToPicture(b.get()), c.after) << c.what;
    }
}

TEST(EmboldenMono, SinglePassesGrowByOne)
{
    BitmapPtr b = FromPicture({"#..", ".#.", "..."});
    EXPECT_EQ(WidenMonoVertical(b.get()), 0);
    // Row 1 joins its own pixel with the one from row 0 and becomes "##."; row 2 takes over the
    // pixel of row 1. The horizontal pass then works on this taller bitmap and adds the fourth
    // column.
    EXPECT_EQ(ToPicture(b.get()), (std::vector<std::string>{"#..", "##.", ".#.", "..."}));
    EXPECT_EQ(WidenMonoHorizontal(b.get()), 0);
    EXPECT_EQ(b->width, 4);
}

// Glyph-like random shapes: the result holds every source pixel, grows by
// the strengths, and each added pixel has a source pixel beside it (up or
// left, within the strengths).
TEST(EmboldenMono, OnlyAddsBesideSetPixels)
{
    // The fixed seed repeats the same shapes on each run with a given standard library, so a
    // reported trial number can be found again.
    std::mt19937 rng(11);
    for (int32_t trial = 0; trial < 300; ++trial) {
        int32_t width = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        int32_t height = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        BitmapPtr source = MakeBitmap(kFormatMono, width, height);
        int32_t strokes = std::uniform_int_distribution<int32_t>(0, 6)(rng);
        for (int32_t s = 0; s < strokes; ++s) {
            int32_t x0 = std::uniform_int_distribution<int32_t>(0, width - 1)(rng);
            int32_t y0 = std::uniform_int_distribution<int32_t>(0, height - 1)(rng);
            int32_t w = std::uniform_int_distribution<int32_t>(1, 6)(rng);
            int32_t h = std::uniform_int_distribution<int32_t>(1, 12)(rng);
            // A stroke may run off the bitmap: from column 39 of 40 with a width of 6 it reaches
            // column 44. The test relies on SetPixel ignoring such positions.
            for (int32_t y = y0; y < y0 + h; ++y)
                for (int32_t x = x0; x < x0 + w; ++x)
                    SetPixel(source.get(), x, y, 1, kPixelStore);
        }
        // Noise gives isolated pixels and narrow gaps that the strokes rarely make. The same
        // position may be drawn twice, so up to an eighth of the pixels get set.
        if (trial % 3 == 0) // some noise too
            for (int32_t i = 0; i < width * height / 8; ++i)
                SetPixel(source.get(), rng() % width, rng() % height, 1, kPixelStore);
        int32_t sx = std::uniform_int_distribution<int32_t>(0, 3)(rng);
        int32_t sy = std::uniform_int_distribution<int32_t>(0, 3)(rng);
        BitmapPtr bold = MakeBitmap(kFormatMono, width, height);
        // A plain byte copy works because both bitmaps have the same format and size. The source
        // stays untouched as the reference for the checks below.
        std::memcpy(bold->pixels, source->pixels, BitmapDataBytes(source.get()));
        ASSERT_EQ(EmboldenMono(bold.get(), sx, sy), 0);
        ASSERT_EQ(bold->width, width + sx);
        ASSERT_EQ(bold->height, height + sy);
        for (int32_t y = 0; y < bold->height; ++y) {
            for (int32_t x = 0; x < bold->width; ++x) {
                // The loop covers the enlarged bitmap, so this also reads columns and rows beyond
                // the source, which have to count as clear.
                uint32_t was = GetPixel(source.get(), x, y);
                uint32_t is = GetPixel(bold.get(), x, y);
                ASSERT_TRUE(is || !was) << "lost a pixel at " << x << "," << y;
                if (!is || was)
                    continue;
                bool beside = false;
                // The window is one pixel wider than the strengths on the upper and left sides and
                // reaches one pixel right and down: with sx = 2, dx runs from -3 to 1. It stops at
                // the first set pixel found.
                for (int32_t dy = -sy - 1; dy <= 1 && !beside; ++dy)
                    for (int32_t dx = -sx - 1; dx <= 1 && !beside; ++dx)
                        beside = GetPixel(source.get(), x + dx, y + dy) != 0;
                ASSERT_TRUE(beside) << "added a lone pixel at " << x << "," << y << " trial " << trial;
            }
        }
    }
}

TEST(EmboldenMono, EveryLayoutGivesTheSamePixels)
{
    std::mt19937 rng(12);
    // Neither 37 nor 29 is a multiple of 8, so rows and columns alike end in a partly used byte.
    BitmapPtr plain = RandomBitmap(rng, kFormatMono, 37, 29);
    BitmapPtr columns = MakeBitmap(kFormatMonoColumns, 37, 29);
    BitmapPtr worded = MakeBitmap(kFormatMono | kFormatColourWord, 37, 29);
    for (int32_t y = 0; y < 29; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            // The column layout orders its bits differently, so pixels are copied one at a time.
            SetPixel(columns.get(), x, y, GetPixel(plain.get(), x, y), kPixelStore);
            SetPixel(worded.get(), x, y, GetPixel(plain.get(), x, y), kPixelStore);
        }
    SetColourWord(worded.get(), 0x00102030);
    BitmapPtr coded = MakeBitmap(kFormatMono, 37, 29);
    // Copied before plain is emboldened below, while both still hold the same image.
    std::memcpy(coded->pixels, plain->pixels, BitmapDataBytes(plain.get()));
    ASSERT_EQ(Compress(coded.get()), 0);

    ASSERT_EQ(EmboldenMono(plain.get(), 2, 1), 0);
    ASSERT_EQ(EmboldenMono(columns.get(), 2, 1), 0);
    ASSERT_EQ(EmboldenMono(worded.get(), 2, 1), 0);
    ASSERT_EQ(EmboldenMono(coded.get(), 2, 1), 0);
    // The work may replace the pixel storage, but each bitmap has to keep its own format, and the
    // colour word must survive with it.
    EXPECT_EQ(columns->format, kFormatMonoColumns);
    EXPECT_EQ(worded->format, kFormatMono | kFormatColourWord);
    EXPECT_EQ(GetColourWord(worded.get()), 0x00102030u);
    EXPECT_EQ(coded->format, kFormatMonoCompressed);
    EXPECT_EQ(ToPicture(columns.get()), ToPicture(plain.get()));
    EXPECT_EQ(ToPicture(worded.get()), ToPicture(plain.get()));
    // Both sides go through the iterator, so the compressed rows and the raw ones are compared in
    // the same form.
    std::vector<IteratedPixel> fromCoded = Iterate(coded.get(), TPoint{}, nullptr);
    EXPECT_EQ(fromCoded, Iterate(plain.get(), TPoint{}, nullptr));
}

TEST(EmboldenMono, OtherDepthsRefused)
{
    BitmapPtr gray = MakeBitmap(kFormatGray8, 4, 4);
    EXPECT_EQ(EmboldenMono(gray.get(), 1, 1), kStatusUnsupported);
    EXPECT_EQ(WidenMonoHorizontal(gray.get()), kStatusUnsupported);
}

// Every allocation of the work failing in turn, the re-compression's
// among them: the bitmap stays as it was.
TEST(EmboldenMono, FailingStepChangesNothing)
{
    // The compressed round adds the allocations of coding the result again, the last point at
    // which the work can still fail.
    for (bool compressed : {false, true}) {
        BitmapPtr b = MakeBitmap(kFormatMono, 24, 24);
        for (int32_t y = 4; y < 20; ++y)
            for (int32_t x = 6; x < 9; ++x)
                SetPixel(b.get(), x, y, 1, kPixelStore);
        if (compressed) {
            ASSERT_EQ(Compress(b.get()), 0);
        }
        std::vector<uint8_t> before = Snapshot(b.get());
        int32_t failures = 0;
        // Moves the failing allocation one further each round until a run finishes without
        // reaching it. Only that last run may change the bitmap, which is why the same one can be
        // reused for all the earlier rounds.
        for (int32_t failAt = 0;; ++failAt) {
            FailingAllocator failing(failAt);
            int32_t status = EmboldenMono(b.get(), 2, 2);
            if (!failing.Failed()) {
                EXPECT_EQ(status, 0);
                break;
            }
            ++failures;
            EXPECT_EQ(status, kStatusOutOfMemory) << failAt;
            EXPECT_EQ(Snapshot(b.get()), before) << failAt;
        }
        // Ensures the loop met several failing steps; if no allocation were intercepted, the first
        // round would succeed and nothing would have been tested.
        EXPECT_GT(failures, 4);
    }
}

TEST(EmboldenMono, RecompressionThatDoesNotFitChangesNothing)
{
    // Sparse noise rows in pairs code to about half their raw size;
    // emboldened downwards every row differs from the one before and has
    // too many runs, and raw rows of 65 bits do not fit in 8 bytes each
    // (the odd repeated row aside).
    std::mt19937 rng(14);
    std::bernoulli_distribution set(0.3);
    BitmapPtr b = MakeBitmap(kFormatMono, 64, 240);
    // Rows are written in equal pairs, so each second row repeats the one above and the first
    // Compress fits.
    for (int32_t y = 0; y < 240; y += 2)
        for (int32_t x = 0; x < 64; ++x)
            if (set(rng)) {
                SetPixel(b.get(), x, y, 1, kPixelStore);
                SetPixel(b.get(), x, y + 1, 1, kPixelStore);
            }
    ASSERT_EQ(Compress(b.get()), 0);
    std::vector<uint8_t> before = Snapshot(b.get());
    // Growing down by one breaks the pairs: rows A, A, B, B become roughly A, A, A with B, B, so
    // neighbours no longer repeat. The stream runs full only after the emboldening itself is done,
    // so the finished work has to be dropped and the old stream kept.
    EXPECT_EQ(EmboldenMono(b.get(), 0, 1), kStatusBitmapStreamFull);
    EXPECT_EQ(Snapshot(b.get()), before);
}

} // namespace
