// The text sheets are written from the fonts the build converted and read
// back: every row has ink inside its band, "a(b)" drawn right to left shows
// its parentheses mirrored, the rows of scripts the requested font lacks
// are glyphs of the fallback faces, not missing-glyph boxes, and on the
// style sheet synthetic bold adds ink and synthetic slant leans it.
#include "TextSheet.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TReadSheet {
    fontsheet::TTextSheet sheet;
    png_io::Image image;
};

bool Dark(const png_io::Image& image, int32_t x, int32_t y)
{
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] < 128 && p[1] < 128 && p[2] < 128;
}

int32_t Ink(const png_io::Image& image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int32_t ink = 0;
    for (int32_t y = std::max(top, 0); y < std::min(bottom, image.height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(right, image.width); ++x)
            ink += Dark(image, x, y) ? 1 : 0;
    return ink;
}

const fontsheet::TTextSheetRow* FindRow(const fontsheet::TTextSheet& sheet, const std::string& name)
{
    for (const fontsheet::TTextSheetRow& row : sheet.rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

// The ink of one glyph at an end of a sample: the columns from the end
// inwards up to the first column without ink in the band.
struct TGlyphInk {
    int32_t left = 0;
    int32_t right = 0; // exclusive
    int32_t top = 0;
    int32_t bottom = 0; // exclusive
    // The first dark column of the glyph's top ink row and of its middle row.
    int32_t topRowLeft = 0;
    int32_t middleRowLeft = 0;
    int32_t topRowRight = 0;
    int32_t middleRowRight = 0;
};

TGlyphInk EndGlyph(const png_io::Image& image, const fontsheet::TTextSheetRow& row, int32_t from, int32_t step)
{
    auto columnInk = [&](int32_t x) { return Ink(image, x, row.top + 1, x + 1, row.bottom) > 0; };
    int32_t x = from;
    while (x > 0 && x < image.width - 1 && !columnInk(x))
        x += step;
    const int32_t start = x;
    while (x > 0 && x < image.width - 1 && columnInk(x))
        x += step;
    TGlyphInk g;
    g.left = std::min(start, x - step);
    g.right = std::max(start, x - step) + 1;
    g.top = row.bottom;
    g.bottom = row.top;
    for (int32_t y = row.top + 1; y < row.bottom; ++y) {
        if (Ink(image, g.left, y, g.right, y + 1) > 0) {
            g.top = std::min(g.top, y);
            g.bottom = y + 1;
        }
    }
    auto rowEnds = [&](int32_t y, int32_t* left, int32_t* right) {
        *left = g.right;
        *right = g.left;
        for (int32_t c = g.left; c < g.right; ++c) {
            if (Dark(image, c, y)) {
                *left = std::min(*left, c);
                *right = std::max(*right, c);
            }
        }
    };
    rowEnds(g.top, &g.topRowLeft, &g.topRowRight);
    rowEnds((g.top + g.bottom) / 2, &g.middleRowLeft, &g.middleRowRight);
    return g;
}

// How far the left edge of a sample's first glyph moves right between two
// heights above the baseline: 0 for an upright stem, about the shear times
// the rise for a slanted one. -1000 when a row has no ink there.
int32_t LeftEdgeRise(const png_io::Image& image, const fontsheet::TTextSheetRow& row, int32_t low, int32_t high)
{
    auto edge = [&](int32_t height) {
        const int32_t y = row.baseline - height;
        for (int32_t x = std::max(row.samples[0].left, 0); x < std::min(row.samples[0].right, image.width); ++x)
            if (Dark(image, x, y))
                return x;
        return -1000;
    };
    const int32_t from = edge(low);
    const int32_t to = edge(high);
    return from < 0 || to < 0 ? -1000 : to - from;
}

const TReadSheet* FindSheet(const std::vector<TReadSheet>& sheets, const std::string& name)
{
    for (const TReadSheet& s : sheets)
        if (s.sheet.path.size() >= name.size() && s.sheet.path.substr(s.sheet.path.size() - name.size()) == name)
            return &s;
    return nullptr;
}

const char* const kFeatureSheets[] = {"text-sfnt.png", "text-sff4.png", "text-cbtf.png"};

class TextSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/fontsheet-text-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::vector<fontsheet::TTextSheet> written;
        std::string error;
        const bool done = fontsheet::WriteTextSheets(fontsheet::DefaultTextSheetFonts(KAVRO_TEXT_SHEET_FONT_DIR), dir,
                                                     &written, &error);
        ASSERT_TRUE(done) << error;
        sheets = new std::vector<TReadSheet>();
        for (const fontsheet::TTextSheet& sheet : written) {
            TReadSheet read{sheet, {}};
            ASSERT_TRUE(png_io::ReadPng(sheet.path, &read.image, &error)) << error;
            std::remove(sheet.path.c_str());
            sheets->push_back(read);
        }
        rmdir(dir);
    }
    static void TearDownTestSuite()
    {
        delete sheets;
        sheets = nullptr;
    }
    void SetUp() override { ASSERT_NE(sheets, nullptr); }

    static std::vector<TReadSheet>* sheets;
};

std::vector<TReadSheet>* TextSheetTest::sheets = nullptr;

TEST_F(TextSheetTest, EveryRowHasItsSamplesAndCaptionInsideItsBand)
{
    struct TCase {
        const char* file;
        size_t rows;
    };
    const TCase cases[] = {{"text-sfnt.png", 15}, {"text-sff4.png", 15}, {"text-cbtf.png", 15}, {"text-styles.png", 9}};
    const std::vector<std::string> names = fontsheet::TextSheetNames();
    ASSERT_EQ(sheets->size(), names.size());
    ASSERT_EQ(names.size(), std::size(cases));
    for (size_t i = 0; i < names.size(); ++i) {
        const TReadSheet& s = (*sheets)[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i], cases[i].file);
        EXPECT_EQ(s.sheet.path.substr(s.sheet.path.rfind('/') + 1), names[i]);
        ASSERT_EQ(s.sheet.rows.size(), cases[i].rows);
        for (const fontsheet::TTextSheetRow& row : s.sheet.rows) {
            SCOPED_TRACE(row.name);
            ASSERT_LT(row.top, row.bottom);
            ASSERT_LE(row.bottom, s.image.height);
            EXPECT_GT(Ink(s.image, 0, row.top + 1, fontsheet::kTextSheetSamplesLeft, row.bottom), 100);
            ASSERT_FALSE(row.samples.empty());
            for (const fontsheet::TTextSheetInk& ink : row.samples) {
                EXPECT_GE(ink.left, fontsheet::kTextSheetSamplesLeft - 2);
                EXPECT_LE(ink.right, s.image.width);
                EXPECT_GT(Ink(s.image, ink.left, row.top + 1, ink.right, row.bottom), 60);
            }
            // Nothing drawn covers the rule at the top of the band.
            EXPECT_EQ(Ink(s.image, fontsheet::kTextSheetSamplesLeft, row.top, s.image.width, row.top + 1), 0);
        }
    }
}

// "a(b)" right to left is drawn "(b)a": the leftmost glyph descends below
// the baseline and opens to the right, the rightmost sits on it. Left to
// right the line ends with ")", opening to the left.
TEST_F(TextSheetTest, RightToLeftShowsTheParenthesesMirrored)
{
    for (const char* name : kFeatureSheets) {
        SCOPED_TRACE(name);
        const TReadSheet* found = FindSheet(*sheets, name);
        ASSERT_NE(found, nullptr);
        const TReadSheet& s = *found;
        const fontsheet::TTextSheetRow* row = FindRow(s.sheet, "mirrored");
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->samples.size(), 2u);
        const fontsheet::TTextSheetInk rtl = row->samples[0];
        const fontsheet::TTextSheetInk ltr = row->samples[1];
        const TGlyphInk rtlFirst = EndGlyph(s.image, *row, rtl.left, 1);
        const TGlyphInk rtlLast = EndGlyph(s.image, *row, rtl.right - 1, -1);
        const TGlyphInk ltrFirst = EndGlyph(s.image, *row, ltr.left, 1);
        const TGlyphInk ltrLast = EndGlyph(s.image, *row, ltr.right - 1, -1);
        const int32_t below = row->baseline + 2;
        EXPECT_GT(rtlFirst.bottom, below) << "right to left starts with a parenthesis";
        EXPECT_LE(rtlLast.bottom, below) << "and ends with the a";
        EXPECT_LT(rtlFirst.middleRowLeft, rtlFirst.topRowLeft) << "an opening parenthesis";
        EXPECT_LE(ltrFirst.bottom, below) << "left to right starts with the a";
        EXPECT_GT(ltrLast.bottom, below) << "and ends with a parenthesis";
        EXPECT_GT(ltrLast.middleRowRight, ltrLast.topRowRight) << "a closing parenthesis";
    }
}

// Each requested font draws its own Latin; the scripts it lacks come from
// the fallback faces as glyphs: ink spread over the sample's box, where a
// row of missing-glyph boxes would fill most of it.
TEST_F(TextSheetTest, FallbackRowsAreGlyphsOfTheFallbackFaces)
{
    const char* requested[] = {"DejaVu Sans", "Hershey Sans", "DejaVu Sans cbtf"};
    struct TCase {
        const char* row;
        const char* family; // null: the requested font's
    };
    const TCase cases[] = {
        {"kerning", nullptr},      {"mirrored", nullptr},     {"thai", "Garuda"},
        {"hangul", "NanumGothic"}, {"hebrew", "DejaVu Sans"}, {"arabic", "DejaVu Sans"},
    };
    for (size_t i = 0; i < std::size(kFeatureSheets); ++i) {
        SCOPED_TRACE(kFeatureSheets[i]);
        const TReadSheet* found = FindSheet(*sheets, kFeatureSheets[i]);
        ASSERT_NE(found, nullptr);
        const TReadSheet& s = *found;
        for (const fontsheet::TTextSheetRow& row : s.sheet.rows)
            EXPECT_EQ(std::count(row.families.begin(), row.families.end(), "(missing)"), 0) << row.name;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.row);
            const fontsheet::TTextSheetRow* row = FindRow(s.sheet, c.row);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->families, std::vector<std::string>{c.family != nullptr ? c.family : requested[i]});
            const fontsheet::TTextSheetInk ink = row->samples[0];
            int32_t top = row->bottom;
            int32_t bottom = row->top;
            for (int32_t y = row->top + 1; y < row->bottom; ++y) {
                if (Ink(s.image, ink.left, y, ink.right, y + 1) > 0) {
                    top = std::min(top, y);
                    bottom = y + 1;
                }
            }
            ASSERT_LT(top, bottom);
            const int32_t area = (ink.right - ink.left) * (bottom - top);
            const int32_t dark = Ink(s.image, ink.left, top, ink.right, bottom);
            EXPECT_GT(dark, area / 20);
            EXPECT_LT(dark, area / 2);
        }
    }
}

// Only the regular files are registered, so weight 700 and style 2 are
// the engine's synthetic styles of the regular face: bold thickens the same
// text, slant leans it to the right and thickens nothing.
TEST_F(TextSheetTest, SyntheticBoldAddsInkAndSyntheticSlantLeans)
{
    const TReadSheet* s = FindSheet(*sheets, "text-styles.png");
    ASSERT_NE(s, nullptr);
    const struct {
        const char* regular;
        const char* family;
    } faces[] = {{"sans", "DejaVu Sans"}, {"serif", "DejaVu Serif"}, {"mono", "DejaVu Sans Mono"}};
    for (const auto& face : faces) {
        SCOPED_TRACE(face.regular);
        const std::string name = face.regular;
        const fontsheet::TTextSheetRow* regular = FindRow(s->sheet, name);
        const fontsheet::TTextSheetRow* bold = FindRow(s->sheet, name + "-bold");
        const fontsheet::TTextSheetRow* slant = FindRow(s->sheet, name + "-slant");
        ASSERT_NE(regular, nullptr);
        ASSERT_NE(bold, nullptr);
        ASSERT_NE(slant, nullptr);
        for (const fontsheet::TTextSheetRow* row : {regular, bold, slant}) {
            EXPECT_EQ(row->families, std::vector<std::string>{face.family}) << row->name;
            ASSERT_EQ(row->samples.size(), 1u);
        }
        auto ink = [&](const fontsheet::TTextSheetRow* row) {
            const fontsheet::TTextSheetInk& i = row->samples[0];
            return Ink(s->image, i.left, row->top + 1, i.right, row->bottom);
        };
        const int32_t regularInk = ink(regular);
        EXPECT_GT(ink(bold), regularInk * 5 / 4);
        EXPECT_LT(ink(slant), regularInk * 9 / 8);
        EXPECT_GT(ink(slant), regularInk * 7 / 8);
        // The first glyph is an H: its left stem, between the serifs of
        // the serif face, is upright in the regular and bold rows and leans
        // by the engine's shear (about a fifth) in the slanted one.
        constexpr int32_t kLow = 3;
        constexpr int32_t kHigh = 17;
        const int32_t upright = LeftEdgeRise(s->image, *regular, kLow, kHigh);
        EXPECT_LE(std::abs(upright), 1);
        EXPECT_LE(std::abs(LeftEdgeRise(s->image, *bold, kLow, kHigh) - upright), 1);
        EXPECT_GE(LeftEdgeRise(s->image, *slant, kLow, kHigh) - upright, 2);
    }
}

} // namespace
