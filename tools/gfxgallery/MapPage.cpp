// The map page: the map itself (ground, river, roads, symbols, town dots)
// is drawn by a raster canvas into one bitmap; the labels go through a
// collision canvas into a second, transparent one, in which the symbols
// and dots are reserved first; the label layer is then laid over the map.
#include "MapPage.h"

#include "graphics/Bitmap.h"
#include "graphics/CollisionCanvas.h"
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/TextLayout.h"
#include "png_io/Png.h"

#include "base/String.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifndef KAVRO_FONT_DEJAVU_SANS
#error "KAVRO_FONT_DEJAVU_SANS names the DejaVu Sans file the map page is labelled with"
#endif

namespace gfxgallery {

namespace {

constexpr uint32_t kGround = 0x00EEE9DF;
constexpr uint32_t kRoadCasing = 0x00A8A29A;
constexpr uint32_t kRoadFill = 0x00FFFFFF;
constexpr uint32_t kMainRoadFill = 0x00F6D776;
constexpr uint32_t kRiverColour = 0x009CC6E8;
constexpr uint32_t kPark = 0x00B8DCA0;
constexpr uint32_t kHospital = 0x00D04040;
constexpr uint32_t kRoadLabel = 0x00303030;
constexpr uint32_t kRiverLabel = 0x001F4F9A;
constexpr uint32_t kTownLabel = 0x00101010;

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// The kind decides the drawing pass, the stroke width, the colours and the label colour of a road.
enum class RoadKind { kStreet, kMain, kRiver };

// A curve is given as an on-curve point followed by groups of two controls and the next on-curve
// point; a street has on-curve points only.
struct Road {
    RoadKind kind;
    const char* name;
    std::vector<TDoublePathPoint> points; // on-curve and cubic controls
};

TDoublePathPoint On(double x, double y)
{
    return TDoublePathPoint{x, y, kOutlineOnCurve, 0};
}

TDoublePathPoint Control(double x, double y)
{
    return TDoublePathPoint{x, y, kOutlineCubic, 0};
}

// Converts a name to UTF-16 for the text calls. A 0xC3 lead byte and the byte after it become one
// character from U+00C0 to U+00FF: the letter ß is C3 9F, and 0xC0 + 0x1F = 0xDF. Other bytes are
// copied one to one, so letters beyond Latin-1 would come out as several wrong characters. AddFont
// sends the font's file name through here too.
std::u16string Wide(const char* text)
{
    std::u16string out;
    // The names are UTF-8 with Latin-1 letters only.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Testing p[1] keeps a lone lead byte at the end of the text from stepping past the
        // terminating zero.
        if (*p == 0xC3 && p[1]) {
            out.push_back(static_cast<char16_t>(0xC0 + (p[1] & 0x3F)));
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

// Thirty roads: a river and three main roads as curves, streets as
// gently bent polylines across and down the map.
std::vector<Road> Roads()
{
    std::vector<Road> roads;
    roads.push_back({RoadKind::kRiver,
                     "Elbe",
                     {On(-10, 300), Control(120, 250), Control(200, 380), On(330, 330), Control(460, 280),
                      Control(520, 360), On(650, 320)}});
    roads.push_back({RoadKind::kMain,
                     "Bundesstraße 4",
                     {On(10, 20), Control(200, 60), Control(300, 200), On(470, 260), Control(560, 290),
                      Control(600, 380), On(630, 410)}});
    roads.push_back({RoadKind::kMain, "Ring 2", {On(60, 400), Control(120, 200), Control(260, 90), On(420, 70)}});
    roads.push_back(
        {RoadKind::kMain, "Stader Straße", {On(630, 40), Control(520, 110), Control(560, 200), On(450, 400)}});
    static const char* const across[] = {"Hafenstraße",   "Lindenallee", "Bahnhofstraße", "Mühlenweg",  "Schulstraße",
                                         "Gartenstraße",  "Am Deich",    "Kirchweg",      "Feldstraße", "Rosenstraße",
                                         "Brückenstraße", "Marktplatz",  "Wiesenweg"};
    // The remainders vary where each street starts and ends without random numbers, so the map is
    // the same on every run. Street 3 runs from 15 + 111 % 90 = 36 to 625 - 159 % 120 = 586, at
    // about y 24 + 90 = 114.
    for (int32_t i = 0; i < 13; ++i) {
        Road road{RoadKind::kStreet, across[i], {}};
        const double y = 24 + i * 30;
        const double from = 15 + (i * 37) % 90;
        const double to = 625 - (i * 53) % 120;
        // Eleven points, both ends included. The sine bends the street by up to 5 pixels, and
        // adding i shifts the wave so that neighbours are not parallel copies.
        for (int32_t k = 0; k <= 10; ++k) {
            const double x = from + (to - from) * k / 10;
            road.points.push_back(On(x, y + 5 * std::sin(k * 0.8 + i)));
        }
        roads.push_back(road);
    }
    static const char* const down[] = {"Birkenweg",  "Eichenstraße", "Poststraße", "Weidenstieg", "Alte Gasse",
                                       "Heideweg",   "Ulmenstraße",  "Klosterweg", "Sandtwiete",  "Neuer Wall",
                                       "Fährstraße", "Grüner Weg",   "Holzdamm"};
    // The same scheme turned upright, with 48 pixels between streets and bends of up to 6. Street
    // 2 starts at y 10 + 82 % 80 = 12 and ends at 410 - 58 = 352.
    for (int32_t i = 0; i < 13; ++i) {
        Road road{RoadKind::kStreet, down[i], {}};
        const double x = 30 + i * 48;
        const double from = 10 + (i * 41) % 80;
        const double to = 410 - (i * 29) % 100;
        for (int32_t k = 0; k <= 8; ++k) {
            const double y = from + (to - from) * k / 8;
            road.points.push_back(On(x + 6 * std::sin(k * 0.9 + i * 1.7), y));
        }
        roads.push_back(road);
    }
    return roads;
}

uint32_t LabelColour(RoadKind kind)
{
    return kind == RoadKind::kRiver ? kRiverLabel : kRoadLabel;
}

// Builds the path once for each road; the caller strokes it and later sets the label along it, so
// text and road follow the same curve.
std::unique_ptr<TDoublePath> PathOf(const Road& road)
{
    auto path = std::make_unique<TDoublePath>();
    for (const TDoublePathPoint& p : road.points)
        path->AddPoint(p.x, p.y, p.kind);
    return path;
}

// The road stroked with a round pen of the given width.
int32_t StrokeRoad(TRasterCanvas* canvas, const TDoublePath& path, double width, uint32_t colour)
{
    // The path is flattened to straight pieces first, so the outline built below needs on-curve
    // points only. FlattenPath hands over an object that this method has to delete.
    TDoublePath* flat = nullptr;
    int32_t status = FlattenPath(path, false, kLabelPathTolerance, nullptr, &flat);
    if (status)
        return status;
    TOutline outline;
    // Converts to 64ths of a pixel, x 330 becoming 21120, and stops at the first point that cannot
    // be added.
    for (int32_t i = 0; i < flat->PointCount() && !status; ++i)
        status = outline.AddPoint(static_cast<int32_t>(std::lround(flat->Points()[i].x * 64)),
                                  static_cast<int32_t>(std::lround(flat->Points()[i].y * 64)), kOutlineOnCurve);
    // Freed before the status is tested, so a failed point does not leak it.
    delete flat;
    if (status)
        return status;
    // The pen size is 16.16 fixed point: a width of 7 becomes 458752.
    const auto pen = static_cast<TFixed>(width * 65536);
    canvas->SetPenSize(pen, pen);
    canvas->SetStrokeColour(colour);
    return canvas->DrawPath(outline, 6, 0, true, nullptr);
}

// x and y are the centre of the dot. A capital gets a larger red dot and a wavy decoration on its
// name.
struct Town {
    double x;
    double y;
    const char* name;
    bool capital;
};

const Town kTowns[] = {
    {96, 130, "Altona", false},     {250, 44, "Bergedorf", true},      {520, 150, "Harburg", false},
    {410, 228, "Wandsbek", false},  {150, 356, "Finkenwerder", false}, {560, 392, "Moorburg", false},
    {330, 120, "Eppendorf", false}, {40, 250, "Blankenese", false},
};

// The letter also decides the layer: without one the area is painted under the roads, with one the
// symbol goes over them. Labels keep clear of both sorts.
struct Symbol {
    TRect rect;
    uint32_t colour;
    const char* letter; // or null
};

const Symbol kSymbols[] = {
    {{kMapSymbolX - 10, kMapSymbolY - 10, kMapSymbolX + 10, kMapSymbolY + 10}, kMapSymbolColour, "P"},
    {{470, 300, 560, 350}, kPark, nullptr},
    {{120, 200, 180, 240}, kPark, nullptr},
    {{205, 150, 225, 170}, kHospital, "H"},
    {{540, 60, 560, 80}, kMapSymbolColour, "P"},
};

int32_t AddFont(TFontEngineCore* core, const char* file)
{
    // source.path points into this string, so it has to live until AddFont has returned.
    const std::u16string wide = Wide(file);
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = wide.c_str();
    TFontFile* added = nullptr;
    return core->AddFont(source, &added, nullptr, false, 0, 0, 0);
}

// Reads one pixel of a 32-bit bitmap. Copying the bytes avoids reading them through a pointer of
// another type, and the 64-bit products keep the offset from overflowing.
uint32_t Word(const TBitmap* b, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, b->pixels + static_cast<int64_t>(y) * b->stride + static_cast<int64_t>(x) * 4, 4);
    return v;
}

// The label layer (straight alpha) over the opaque map.
png_io::Image Compose(const TBitmap* map, const TBitmap* labels)
{
    // Both bitmaps must be 32-bit and of one size, because the same x and y index the two of them.
    png_io::Image image;
    image.width = map->width;
    image.height = map->height;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t under = Word(map, x, y);
            const uint32_t over = Word(labels, x, y);
            const uint32_t a = over >> 24;
            uint8_t* out = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            for (int32_t c = 0; c < 3; ++c) {
                // Walks from red at shift 16 over green at 8 to blue at 0, which is the byte order
                // of the image.
                const int32_t shift = 16 - 8 * c;
                const uint32_t u = (under >> shift) & 0xFF;
                const uint32_t o = (over >> shift) & 0xFF;
                // A weighted mean, with 127 added to round it. Ink 48 over 255 at alpha 128 gives
                // (6144 + 32385 + 127) / 255 = 151. Alpha 0 returns the map's value unchanged and
                // alpha 255 the label's.
                out[c] = static_cast<uint8_t>((o * a + u * (255 - a) + 127) / 255);
            }
            out[3] = 255;
        }
    return image;
}

// Owns the font engine and deletes it on each way out of WriteMapPage.
struct Scene {
    TFontEngineCore* core = nullptr;
    ~Scene() { delete core; }
};

// Sets the message and returns false, so a caller can report and leave in one statement.
bool Fail(std::string* error, const std::string& what, int32_t status)
{
    *error = "the map page: " + what + " failed: status " + std::to_string(status);
    return false;
}

} // namespace

bool WriteMapPage(const std::string& dir, std::string* written, std::string* error, TMapCounts* counts)
{
    // Declared first and so destroyed last, after the fonts and canvases that were made with its
    // engine.
    Scene scene;
    int32_t status = 0;
    scene.core = TFontEngineCore::CreateEngineCore(&status, 0);
    if (scene.core == nullptr)
        return Fail(error, "the font engine", status);
    if ((status = AddFont(scene.core, KAVRO_FONT_DEJAVU_SANS)) != 0)
        return Fail(error, std::string("adding ") + KAVRO_FONT_DEJAVU_SANS, status);
    TCoreFont roadFont(scene.core);
    const std::u16string family = u"DejaVu Sans";
    roadFont.SetFamily(TStringRef(family.c_str()));
    roadFont.SetSize(11);
    // The copy is made after the family is set, so the town font differs from the road font in
    // size only.
    TCoreFont townFont(roadFont);
    townFont.SetSize(14);
    // Both sizes are resolved up front, so a missing font is reported as such before anything is
    // drawn.
    if (roadFont.Resolve() == nullptr || townFont.Resolve() == nullptr)
        return Fail(error, "resolving DejaVu Sans", kStatusNoFont);

    BitmapPtr map(BitmapCreate(&status, kFormatArgb, kMapWidth, kMapHeight, 0, nullptr));
    BitmapPtr labels(BitmapCreate(&status, kFormatArgb, kMapWidth, kMapHeight, 0, nullptr));
    if (!map || !labels)
        return Fail(error, "the bitmaps", status);
    // Zero bytes mean alpha 0 here, and Compose lets the map through wherever no label is drawn.
    std::memset(labels->pixels, 0, BitmapDataBytes(labels.get()));
    TRasterCanvas painter(scene.core, map.get(), static_cast<TCanvas*>(nullptr));
    painter.SetColour(kGround);
    painter.FillRect(TRect{0, 0, kMapWidth, kMapHeight}, true);

    // The map: parks under everything, then the river, the streets, the
    // main roads, the symbols and the town dots.
    const std::vector<Road> roads = Roads();
    // Kept in step with roads, so that paths[i] belongs to roads[i] when drawing and when
    // labelling.
    std::vector<std::unique_ptr<TDoublePath>> paths;
    for (const Road& road : roads)
        paths.push_back(PathOf(road));
    for (const Symbol& s : kSymbols) {
        if (s.letter == nullptr) {
            painter.SetColour(s.colour);
            painter.FillRect(s.rect, true);
        }
    }
    // One pass for each kind puts the river lowest and the main roads on top, whatever their order
    // in the list. After a failure the loop condition skips the remaining roads and passes, and
    // the status is reported once below.
    for (const RoadKind pass : {RoadKind::kRiver, RoadKind::kStreet, RoadKind::kMain}) {
        for (size_t i = 0; i < roads.size() && !status; ++i) {
            if (roads[i].kind != pass)
                continue;
            if (pass == RoadKind::kRiver) {
                status = StrokeRoad(&painter, *paths[i], 12, kRiverColour);
            } else {
                const double width = pass == RoadKind::kMain ? 7 : 5;
                // The casing is two pixels wider than the fill and is drawn first, so an edge of
                // one pixel stays visible on each side: 9 under 7 for a main road, 7 under 5 for a
                // street.
                status = StrokeRoad(&painter, *paths[i], width + 2, kRoadCasing);
                if (!status)
                    status =
                        StrokeRoad(&painter, *paths[i], width, pass == RoadKind::kMain ? kMainRoadFill : kRoadFill);
            }
        }
    }
    if (status)
        return Fail(error, "drawing the roads", status);
    for (const Symbol& s : kSymbols) {
        if (s.letter == nullptr)
            continue;
        painter.SetColour(s.colour);
        painter.FillRect(s.rect, true);
        painter.SetColour(0x00FFFFFF);
        const std::u16string letter = Wide(s.letter);
        // The text starts five pixels in from the left edge and four above the bottom: for the
        // symbol from (205, 150) to (225, 170) that is (210, 166).
        DrawText(scene.core, &status, &painter, &townFont, TStringRef(letter.c_str()),
                 TPoint{s.rect.left + 5, s.rect.bottom - 4}, nullptr, nullptr, 0);
    }
    for (const Town& t : kTowns) {
        painter.SetColour(t.capital ? 0x00C03030 : 0x00303030);
        // Half the side of the square dot: Altona at (96, 130) covers x 93 to 99, while a
        // capital's dot is eight pixels wide.
        const int32_t r = t.capital ? 4 : 3;
        painter.FillRect(TRect{int32_t(t.x) - r, int32_t(t.y) - r, int32_t(t.x) + r, int32_t(t.y) + r}, true);
    }

    // The labels: symbols, parks and dots reserved first; towns before
    // roads, as a map names its places first.
    TCollisionCanvas canvas(scene.core);
    // From here on labels are written into the transparent layer, and the map bitmap is not
    // touched again.
    if ((status = canvas.SetCollisionTarget(labels.get())) != 0)
        return Fail(error, "the collision target", status);
    // This runs over symbols without a letter too, so names keep off the parks as well.
    for (const Symbol& s : kSymbols)
        canvas.ReserveRect(s.rect);
    // The reserved box reaches 5 pixels from the centre, a little more than the dot's 3 or 4. The
    // labels begin 7 pixels out, so a town's name does not collide with its own dot.
    for (const Town& t : kTowns)
        canvas.ReserveRect(TRect{int32_t(t.x) - 5, int32_t(t.y) - 5, int32_t(t.x) + 5, int32_t(t.y) + 5});
    TMapCounts placed;
    for (const Town& t : kTowns) {
        const std::u16string name = Wide(t.name);
        const TStringRef text(name.c_str());
        const uint32_t decoration = t.capital ? uint32_t{kDecorationWavy} : 0u;
        // Counted before placing, so towns is the number tried and townsLabelled the number that
        // found room.
        ++placed.towns;
        // To the right of the dot, else to its left.
        status = canvas.PlaceLabelAt(&townFont, text, nullptr, nullptr, decoration, TDoublePoint{t.x + 7, t.y + 5},
                                     kLabelAlignLeft, kTownLabel, nullptr, false);
        // Only a collision leads to the second try, where the text ends 7 pixels left of the
        // centre. Another error keeps its status and ends the page below, while a collision on
        // both sides just leaves the town without a name.
        if (status == kStatusCollision)
            status = canvas.PlaceLabelAt(&townFont, text, nullptr, nullptr, decoration, TDoublePoint{t.x - 7, t.y + 5},
                                         kLabelAlignRight, kTownLabel, nullptr, false);
        if (status == 0)
            ++placed.townsLabelled;
        else if (status != kStatusCollision)
            return Fail(error, std::string("placing ") + t.name, status);
    }
    for (size_t i = 0; i < roads.size(); ++i) {
        const std::u16string name = Wide(roads[i].name);
        // Roads come after the towns, so they get only the room that is left. The label runs along
        // the same path that was stroked.
        status = canvas.PlaceLabelOnPath(&roadFont, TStringRef(name.c_str()), nullptr, nullptr, 0, paths[i].get(), 0,
                                         LabelColour(roads[i].kind), nullptr, kLabelInFreeStretch, false);
        if (status == 0)
            ++placed.roadsLabelled;
        else if (status != kStatusCollision && status != kStatusSharpTurn && status != kStatusPathTooShort)
            return Fail(error, std::string("placing ") + roads[i].name, status);
    }

    const std::string path = dir + "/" + kMapPageName;
    if (!png_io::WritePng(path, Compose(map.get(), labels.get()))) {
        *error = "cannot write " + path;
        return false;
    }
    // The results are handed out only once the file has been written; counts may be null when the
    // caller does not need the numbers.
    if (counts != nullptr)
        *counts = placed;
    *written = path;
    return true;
}

} // namespace gfxgallery
