// A render into the built-in gray bitmap of an area wider than a tile, too
// large for the summed grid, cuts it into tiles of the summed grid and walks
// only the parts of the outline that reach each tile, or, for a thin outline
// such as a stroke, into list bands sized by its cells; a render to a span
// sink keeps its bands, stores and row order. Both must set the same bytes,
// whatever the outline. Most cases are wider than a tile (255 pixels) and
// short enough for few rows of tiles; the tallest keep their bands.
#include "graphics/OutlineStroker.h"
#include "graphics/Rasterizer.h"

#include "graphics_test/FontOutlines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

#ifdef KAVRO_GLYPH_SAMPLE
constexpr bool kSampled = true;
#else
constexpr bool kSampled = false;
#endif

// What every target holds before a render: a pixel the outline does not
// cover must keep it.
constexpr uint8_t kBackground = 7;

// Paints spans into a gray image as the built-in bitmap would.
struct TPaintSink : TSpanSink {
    int32_t width;
    int32_t height;
    std::vector<uint8_t>* pixels;
    void Spans(int32_t y, int32_t count, const TSpan* spans) override
    {
        uint8_t* row = pixels->data() + static_cast<size_t>(y) * width;
        for (int32_t i = 0; i < count; ++i) {
            std::fill(row + spans[i].x, row + spans[i].x + spans[i].length, spans[i].coverage);
        }
    }
    int32_t Width() const override { return width; }
    int32_t Height() const override { return height; }
};

// A fixed sequence, so that every run draws the same outlines.
struct TRandom {
    uint32_t state;
    // In [lo, hi].
    int32_t In(int32_t lo, int32_t hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(hi - lo + 1));
    }
};

// Points in 26.6.
void AddContour(TOutline* outline, std::initializer_list<TPoint> points)
{
    outline->StartContour();
    for (const TPoint& p : points) {
        outline->AddPoint(p.x, p.y, kOutlineOnCurve);
    }
}

// Contours of random lines, conic and cubic arcs whose points stray up to
// a margin outside a w x h area.
void AddRandomContours(TOutline* outline, TRandom* random, int32_t w, int32_t h, int32_t contours, int32_t margin,
                       bool arcs)
{
    for (int32_t c = 0; c < contours; ++c) {
        outline->StartContour();
        int32_t n = random->In(3, 10);
        for (int32_t i = 0; i < n; ++i) {
            int32_t kind = arcs ? random->In(0, 2) : 0;
            auto point = [&](int32_t k) {
                outline->AddPoint(random->In(-margin * 64, (w + margin) * 64),
                                  random->In(-margin * 64, (h + margin) * 64), k);
            };
            if (i == 0 || kind == 0) {
                point(kOutlineOnCurve);
            } else if (kind == 1) {
                point(kOutlineQuadratic);
                point(kOutlineOnCurve);
            } else {
                point(kOutlineCubic);
                point(kOutlineCubic);
                point(kOutlineOnCurve);
            }
        }
    }
}

// A circle of four cubic arcs, centre and radius in 26.6.
void AddCircle(TOutline* outline, int32_t cx, int32_t cy, int32_t r, bool reverse)
{
    int32_t k = r * 0.5523;
    outline->StartContour();
    int32_t s = reverse ? -1 : 1;
    outline->AddPoint(cx + r, cy, kOutlineOnCurve);
    outline->AddPoint(cx + r, cy + s * k, kOutlineCubic);
    outline->AddPoint(cx + k, cy + s * r, kOutlineCubic);
    outline->AddPoint(cx, cy + s * r, kOutlineOnCurve);
    outline->AddPoint(cx - k, cy + s * r, kOutlineCubic);
    outline->AddPoint(cx - r, cy + s * k, kOutlineCubic);
    outline->AddPoint(cx - r, cy, kOutlineOnCurve);
    outline->AddPoint(cx - r, cy - s * k, kOutlineCubic);
    outline->AddPoint(cx - k, cy - s * r, kOutlineCubic);
    outline->AddPoint(cx, cy - s * r, kOutlineOnCurve);
    outline->AddPoint(cx + k, cy - s * r, kOutlineCubic);
    outline->AddPoint(cx + r, cy - s * k, kOutlineCubic);
}

// A polyline stroked as one quadrilateral per segment, half a width on each
// side: the quadrilaterals overlap at the joints.
void AddZigzag(TOutline* outline, int32_t x0, int32_t y0, int32_t step, int32_t rise, int32_t segments,
               int32_t halfWidth)
{
    for (int32_t k = 0; k < segments; ++k) {
        int32_t ax = x0 + k * step;
        int32_t ay = y0 + ((k & 1) ? 0 : rise);
        int32_t bx = ax + step;
        int32_t by = y0 + ((k & 1) ? rise : 0);
        AddContour(outline, {{ax, ay - halfWidth}, {ax, ay + halfWidth}, {bx, by + halfWidth}, {bx, by - halfWidth}});
    }
}

// A polyline (26.6) stroked with a round pen as the canvas strokes paths:
// one thin contour over a wide area.
void AddStroke(TOutline* outline, const std::vector<TPoint>& points, int32_t penWidth)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    std::vector<TOutlinePoint> line;
    for (const TPoint& p : points) {
        line.push_back(TOutlinePoint{0, p.x, p.y, kOutlineOnCurve});
    }
    EXPECT_EQ(StrokePoints(library, line.data(), static_cast<int32_t>(line.size()), penWidth, penWidth, false, outline),
              0);
    FT_Done_FreeType(library);
}

std::vector<TPoint> ZigzagPoints(int32_t x0, int32_t y0, int32_t step, int32_t rise, int32_t segments)
{
    std::vector<TPoint> points;
    for (int32_t k = 0; k <= segments; ++k) {
        points.push_back(TPoint{x0 + k * step, y0 + ((k & 1) ? 0 : rise)});
    }
    return points;
}

struct TCase {
    std::string name;
    int32_t width;
    int32_t height;
    TOutline outline;
    bool clipped = false;
    TRect clip{};
};

std::vector<std::unique_ptr<TCase>> Cases()
{
    std::vector<std::unique_ptr<TCase>> cases;
    auto add = [&](const std::string& name, int32_t w, int32_t h, const std::function<void(TOutline*)>& build) {
        cases.push_back(std::make_unique<TCase>());
        cases.back()->name = name;
        cases.back()->width = w;
        cases.back()->height = h;
        build(&cases.back()->outline);
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        TRandom random{seed};
        add("random polygons, seed " + std::to_string(seed), 300, 90,
            [&](TOutline* o) { AddRandomContours(o, &random, 300, 90, 1 + static_cast<int32_t>(seed % 5), 0, false); });
        add("random arcs past the target, seed " + std::to_string(seed), 260, 120, [&](TOutline* o) {
            AddRandomContours(o, &random, 260, 120, 1 + static_cast<int32_t>(seed % 4), 60, true);
        });
        add("many small random contours, seed " + std::to_string(seed), 400, 200, [&](TOutline* o) {
            for (int32_t i = 0; i < 60; ++i) {
                int32_t x = random.In(-10, 400) * 64;
                int32_t y = random.In(-10, 200) * 64;
                int32_t r = random.In(1, 12) * 64 + random.In(0, 63);
                AddCircle(o, x, y, r, random.In(0, 1) == 1);
            }
        });
    }
    add("zigzag strokes 430 x 73", 470, 90,
        [](TOutline* o) { AddZigzag(o, 20 * 64, 10 * 64, 85 * 64, 70 * 64, 5, 96); });
    add("zigzag strokes off a quarter pixel", 470, 90,
        [](TOutline* o) { AddZigzag(o, 20 * 64 + 16, 10 * 64 + 40, 85 * 64 + 3, 70 * 64 - 5, 5, 101); });
    add("a zigzag stroked with a round pen", 470, 90,
        [](TOutline* o) { AddStroke(o, ZigzagPoints(20 * 64, 10 * 64, 85 * 64, 70 * 64, 5), 3 * 64); });
    add("a zigzag stroked off a fraction of a pixel", 470, 90, [](TOutline* o) {
        AddStroke(o, ZigzagPoints(20 * 64 + 21, 10 * 64 + 45, 85 * 64 - 7, 70 * 64 + 3, 5), 3 * 64 + 13);
    });
    add("a zigzag stroked, clipped", 470, 90,
        [](TOutline* o) { AddStroke(o, ZigzagPoints(20 * 64, 10 * 64, 85 * 64, 70 * 64, 5), 3 * 64); });
    cases.back()->clipped = true;
    cases.back()->clip = TRect{90, 20, 400, 75};
    add("a wave stroked 8 pixels wide", 440, 90, [](TOutline* o) {
        std::vector<TPoint> points;
        for (int32_t k = 0; k < 60; ++k) {
            points.push_back(TPoint{(10 + k * 7) * 64, static_cast<int32_t>((45 + 35 * std::sin(k * 0.7)) * 64)});
        }
        AddStroke(o, points, 8 * 64);
    });
    add("an ellipse stroked", 420, 110, [](TOutline* o) {
        TOutline ellipse;
        AddCircle(&ellipse, 210 * 64, 55 * 64, 200 * 64, false);
        for (int32_t i = 0; i < ellipse.PointCount(); ++i) {
            TOutlinePoint& p = ellipse.Points()[i];
            p.y = 55 * 64 + (p.y - 55 * 64) / 4;
        }
        FT_Library library = nullptr;
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(StrokeOutline(library, ellipse, 3 * 64, 3 * 64, false, true, o), 0);
        FT_Done_FreeType(library);
    });
    add("a thin 1000-pixel line", 1000, 12, [](TOutline* o) {
        AddContour(o, {{0, 64}, {0, 64 + 10}, {1000 * 64, 8 * 64 + 10}, {1000 * 64, 8 * 64}});
    });
    add("a steep hair line", 300, 1000, [](TOutline* o) {
        AddContour(o, {{64, 0}, {64 + 5, 0}, {299 * 64 + 5, 1000 * 64}, {299 * 64, 1000 * 64}});
    });
    add("a 1000-pixel disc with a hole", 1000, 1000, [](TOutline* o) {
        AddCircle(o, 500 * 64, 500 * 64, 499 * 64 + 17, false);
        AddCircle(o, 420 * 64 + 9, 530 * 64 + 3, 200 * 64, false);
    });
    add("the middle rows of a 1000-pixel disc", 1000, 150, [](TOutline* o) {
        AddCircle(o, 500 * 64 + 3, 75 * 64 + 40, 499 * 64, false);
        AddCircle(o, 380 * 64, 60 * 64 + 9, 50 * 64 + 7, true);
    });
    add("a 1000-pixel ring drawn back", 1000, 1000, [](TOutline* o) {
        AddCircle(o, 500 * 64, 500 * 64, 480 * 64, false);
        AddCircle(o, 500 * 64, 500 * 64, 470 * 64 + 31, true);
    });
    add("a shape wider than the target", 300, 60, [](TOutline* o) {
        AddContour(o, {{-900 * 64, 5 * 64}, {-300 * 64, 55 * 64}, {1600 * 64, 50 * 64}, {1200 * 64, 0}});
    });
    // Slanted bars across the whole height: every tile but the first has
    // edges left of it, many of them crossing its rows.
    add("bars left of every tile", 400, 150, [](TOutline* o) {
        for (int32_t i = -8; i < 40; ++i) {
            int32_t x = i * 10 * 64 + 21;
            AddContour(o, {{x, -64}, {x + 7 * 64, -64}, {x + 90 * 64 + 5, 151 * 64}, {x + 83 * 64 + 5, 151 * 64}});
        }
    });
    add("bars leaning left", 400, 150, [](TOutline* o) {
        for (int32_t i = 0; i < 48; ++i) {
            int32_t x = i * 10 * 64 + 37;
            AddContour(o, {{x, -64}, {x + 6 * 64, -64}, {x - 85 * 64, 151 * 64}, {x - 91 * 64, 151 * 64}});
        }
    });
    // Small contours at every third of a pixel across: some end just past
    // the left edge of every tile, some just short of it.
    add("specks across the width", 300, 40, [](TOutline* o) {
        for (int32_t i = 0; i < 900; ++i) {
            int32_t x = i * 64 / 3 - 40;
            int32_t y = (i * 37 % 30) * 64 + i % 7 * 5;
            int32_t size = 40 + i % 5 * 23;
            AddContour(o, {{x, y}, {x + size, y + 9}, {x + size - 7, y + size}, {x - 3, y + size - 11}});
        }
    });
    // Twenty layers over the middle, then an odd one more.
    add("stacked layers", 300, 100, [](TOutline* o) {
        for (int32_t i = 0; i < 21; ++i) {
            AddCircle(o, 150 * 64 + i * 5, 50 * 64 - i * 3, 45 * 64 + i * 11, false);
        }
    });
    add("a square, clipped", 300, 300, [](TOutline* o) {
        AddContour(
            o, {{10 * 64 + 5, 3 * 64}, {290 * 64, 3 * 64}, {290 * 64, 290 * 64 + 33}, {10 * 64 + 5, 290 * 64 + 33}});
    });
    cases.back()->clipped = true;
    cases.back()->clip = TRect{7, 20, 291, 250};
    TRandom random{99};
    add("random arcs, clipped", 300, 200, [&](TOutline* o) { AddRandomContours(o, &random, 300, 200, 4, 30, true); });
    cases.back()->clipped = true;
    cases.back()->clip = TRect{-20, 33, 290, 500};
    return cases;
}

// The bytes of a bitmap render, with its rasterizer in a pool of the given
// size, next to those a span sink paints in a 4096-byte pool.
void ExpectBitmapAsSpans(const TCase& c, int32_t fill, int32_t poolBytes, const std::string& what)
{
    size_t bytes = static_cast<size_t>(c.width) * c.height;
    std::vector<uint8_t> tiled(bytes, kBackground);
    std::vector<uint8_t> painted(bytes, kBackground);
    const TRect* clip = c.clipped ? &c.clip : nullptr;
    std::vector<uint64_t> pool(static_cast<size_t>(std::max(poolBytes, kRasterPoolBytes)) / 8);
    int32_t status = 0;
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool.data(), poolBytes);
    ASSERT_NE(gray, nullptr);
    TRasterTarget target{kRasterFormatGray, c.width, c.height, c.width, tiled.data()};
    EXPECT_EQ(GrayRenderToBitmap(gray, c.outline, target, fill, clip), 0) << what;
    if (!c.clipped) {
        // The same outline drawn from elsewhere, moved back as it is read.
        TOutline away;
        ASSERT_EQ(away.Copy(c.outline), 0);
        const TPoint offset{37 * 64 + 5, -21 * 64 + 3};
        away.Translate(-offset.x, -offset.y);
        std::vector<uint8_t> moved(bytes, kBackground);
        TRasterTarget movedTarget{kRasterFormatGray, c.width, c.height, c.width, moved.data()};
        EXPECT_EQ(GrayRenderToBitmapAt(gray, away, movedTarget, fill, offset), 0) << what;
        EXPECT_TRUE(moved == tiled) << what << ": the outline moved while read differs";
    }
    DestroyGrayRasterizer(gray);
    gray = CreateGrayRasterizer(&status, pool.data(), kRasterPoolBytes);
    ASSERT_NE(gray, nullptr);
    TPaintSink sink;
    sink.width = c.width;
    sink.height = c.height;
    sink.pixels = &painted;
    EXPECT_EQ(GrayRenderToSpans(gray, c.outline, &sink, fill, clip), 0) << what;
    DestroyGrayRasterizer(gray);
    if (tiled != painted) {
        size_t first = 0;
        while (tiled[first] == painted[first]) {
            ++first;
        }
        ADD_FAILURE() << what << ": first differing pixel (" << first % c.width << ", " << first / c.width
                      << "), bitmap " << int{tiled[first]} << ", spans " << int{painted[first]};
    }
}

} // namespace

TEST(Rasterizer, TiledBitmapsEqualSpans)
{
    for (const std::unique_ptr<TCase>& each : Cases()) {
        const TCase& c = *each;
        for (int32_t fill : {0, kFillEvenOdd}) {
            for (int32_t poolBytes : {kRasterPoolBytes, 1024, 64}) {
                ExpectBitmapAsSpans(c, fill, poolBytes,
                                    c.name + ", fill " + std::to_string(fill) + ", pool " + std::to_string(poolBytes));
            }
        }
    }
}

// Glyphs large enough to need several tiles across, at whole and
// quarter-pixel offsets.
TEST(Rasterizer, TiledGlyphsEqualSpans)
{
    for (const char* path : {KAVRO_FONT_DEJAVU_SANS, KAVRO_FONT_LATIN_MODERN}) {
        TTestFont font(path);
        for (int pixels : {300, 420}) {
            ASSERT_TRUE(font.SetPixelSize(pixels));
            for (uint32_t g : SampleGlyphs(font.AllGlyphs(), kSampled ? 10 : 40)) {
                FT_Outline* ft = font.LoadOutline(g);
                if (!ft) {
                    continue;
                }
                FT_BBox box;
                FT_Outline_Get_CBox(ft, &box);
                for (int offset : {0, 16}) {
                    TCase c;
                    c.name =
                        std::to_string(pixels) + " px glyph " + std::to_string(g) + " offset " + std::to_string(offset);
                    c.width = static_cast<int32_t>(((box.xMax + 63) & ~63) - (box.xMin & ~63)) / 64 + 1;
                    c.height = static_cast<int32_t>(((box.yMax + 63) & ~63) - (box.yMin & ~63)) / 64 + 1;
                    ConvertOutline(*ft, &c.outline);
                    c.outline.Translate(-static_cast<int32_t>(box.xMin & ~63) + offset,
                                        -static_cast<int32_t>(box.yMin & ~63) + offset);
                    for (int32_t fill : {0, kFillEvenOdd}) {
                        ExpectBitmapAsSpans(c, fill, kRasterPoolBytes, c.name + ", fill " + std::to_string(fill));
                    }
                }
            }
        }
    }
}

// Bands of the flattened path that sweep only the blocks of columns their
// edges reach must set the bytes of a full sweep: edges past either side of
// the area or folded left of a clip, interiors filled between blocks, rows
// as wide as the marks reach and wider, and outlines too long for the path.
TEST(Rasterizer, MarkedPathBandsEqualSpans)
{
    std::vector<std::unique_ptr<TCase>> cases;
    auto add = [&](const std::string& name, int32_t w, int32_t h, const std::function<void(TOutline*)>& build) {
        cases.push_back(std::make_unique<TCase>());
        cases.back()->name = name;
        cases.back()->width = w;
        cases.back()->height = h;
        build(&cases.back()->outline);
    };
    add("a zigzag stroked past both sides", 400, 80,
        [](TOutline* o) { AddStroke(o, ZigzagPoints(-30 * 64 + 5, 5 * 64, 70 * 64 + 9, 66 * 64 - 3, 7), 3 * 64); });
    add("a zigzag stroked, clipped through its edges", 470, 90,
        [](TOutline* o) { AddStroke(o, ZigzagPoints(20 * 64, 10 * 64, 85 * 64, 70 * 64, 5), 3 * 64 + 7); });
    cases.back()->clipped = true;
    cases.back()->clip = TRect{57, 3, 333, 88};
    add("a zigzag stroked 1000 pixels wide", 1000, 60,
        [](TOutline* o) { AddStroke(o, ZigzagPoints(3 * 64, 4 * 64, 99 * 64 + 1, 50 * 64, 10), 2 * 64 + 40); });
    add("a zigzag stroked 1040 pixels wide", 1040, 60,
        [](TOutline* o) { AddStroke(o, ZigzagPoints(3 * 64, 4 * 64, 103 * 64 + 5, 50 * 64, 10), 2 * 64 + 40); });
    add("slanted bars with wide interiors", 420, 100, [](TOutline* o) {
        for (int32_t i = 0; i < 4; ++i) {
            int32_t x = i * 100 * 64 + 13;
            AddContour(o, {{x, 2 * 64}, {x + 70 * 64 + 9, 2 * 64}, {x + 90 * 64, 97 * 64 + 5}, {x + 20 * 64, 97 * 64}});
        }
    });
    add("a wave stroked, too long for the path", 450, 100, [](TOutline* o) {
        std::vector<TPoint> points;
        for (int32_t k = 0; k < 1500; ++k) {
            points.push_back(
                TPoint{(5 + k * 44 / 150) * 64 + k % 7, static_cast<int32_t>((50 + 40 * std::sin(k * 0.09)) * 64)});
        }
        AddStroke(o, points, 2 * 64);
    });
    for (const std::unique_ptr<TCase>& each : cases) {
        const TCase& c = *each;
        for (int32_t fill : {0, kFillEvenOdd}) {
            for (int32_t poolBytes : {kRasterPoolBytes, 16384, 1024}) {
                ExpectBitmapAsSpans(c, fill, poolBytes,
                                    c.name + ", fill " + std::to_string(fill) + ", pool " + std::to_string(poolBytes));
            }
        }
    }
}
