// The OpenVG canvases on the kit's recording tier: the call sequences of
// their edge cases, what each operation gives back (OpenVG parameters, the
// thread's EGL current objects) with an error injected at each of its calls
// in turn, and the status mapping.
#include "VgCanvasTestSupport.h"

#include "base/Status.h"
#include "kd/Kd.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace {

constexpr int32_t kSide = 16;

struct CanvasDeleter {
    void operator()(TVgCanvas* c) const { delete c; }
};
using CanvasPtr = std::unique_ptr<TVgCanvas, CanvasDeleter>;

// A TEglVgCanvas on a fresh 16 x 16 target, prepared (its pixmap surface
// and context current) with the distinct parameters set.
struct PreparedCanvas {
    // Declared before the canvas so that it is destroyed after it; the canvas holds a plain
    // pointer to this bitmap.
    BitmapPtr target;
    std::unique_ptr<TEglVgCanvas> canvas;
};

// On a failed creation the returned canvas is null, so each caller asserts p.canvas before using
// it. Prepare has to come before SetDistinctParameters, because OpenVG parameters are set on
// whichever context is current.
PreparedCanvas Prepared(TCanvasEngine* engine)
{
    PreparedCanvas p;
    p.target = MakeBitmap(kFormatTtrrggbb, kSide, kSide);
    int32_t status = 0;
    p.canvas.reset(CreateEglVgCanvas(&status, engine));
    EXPECT_EQ(status, 0);
    if (!p.canvas)
        return p;
    p.canvas->SetTarget(p.target.get());
    EXPECT_EQ(p.canvas->Prepare(), 0);
    SetDistinctParameters(kSide);
    // vgGetError also clears the error, so the test starts with none pending.
    EXPECT_EQ(vgGetError(), VG_NO_ERROR);
    return p;
}

// Switches context directly through EGL, without BeginDraw, which would set parameters of its own
// before a test could read them.
void MakeCanvasCurrent(const TVgCanvas& c)
{
    eglMakeCurrent(c.Display(), c.Surface(), c.Surface(), c.ContextHandle());
}

// A five-pointed star in 26.6 (one per test binary).
const TOutline& StarPath()
{
    // Consecutive points skip a corner, so the outline crosses itself and its middle has winding
    // number 2: filled under the non-zero rule, empty under even-odd. Coordinates are pixels times
    // 64, so x = 12 is stored as 768. The outline is never deleted and the reference stays valid
    // for the whole run.
    static const TOutline* star = [] {
        auto* o = new TOutline;
        const TPoint points[] = {{8, 1}, {12, 14}, {2, 6}, {14, 6}, {4, 14}};
        for (const TPoint& p : points)
            o->AddPoint(p.x * 64, p.y * 64, kOutlineOnCurve);
        return o;
    }();
    return *star;
}

// One VG path and one font made in the canvas's context for the
// operations that take OpenVG objects.
struct VgObjects {
    // The handles belong to the context current at construction, so a VgObjects is made after
    // Prepared. Declared after the PreparedCanvas, it is also destroyed before the canvas and its
    // context.
    VGPath path = VG_INVALID_HANDLE;
    VGFont font = VG_INVALID_HANDLE;
    VGImage image = VG_INVALID_HANDLE;
    VgObjects()
    {
        // vgAppendPathData below needs the append capability; it is the only one asked for.
        path = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, 0, 0, VG_PATH_CAPABILITY_APPEND_TO);
        const VGubyte segments[] = {VG_MOVE_TO_ABS, VG_LINE_TO_ABS, VG_LINE_TO_ABS, VG_CLOSE_PATH};
        // One x, y pair for each of the three points of a triangle; the close segment takes no
        // data.
        const VGfloat data[] = {0, 0, 6, 0, 3, -6};
        vgAppendPathData(path, 4, segments, data);
        font = vgCreateFont(2);
        const VGfloat origin[2] = {0, 0}, escapement[2] = {7, 0};
        // Both glyphs share one path. Their escapement of 7 equals the advance the tests pass to
        // AddGlyph, so vgDrawGlyphs itself moves the glyph origin 7 to the right after each glyph.
        vgSetGlyphToPath(font, 1, path, VG_FALSE, origin, escapement);
        vgSetGlyphToPath(font, 2, path, VG_FALSE, origin, escapement);
        image = vgCreateImage(VG_A_8, 4, 4, VG_IMAGE_QUALITY_BETTER);
    }
    ~VgObjects()
    {
        // The font keeps its own reference to the path, so destroying the path first is allowed.
        vgDestroyPath(path);
        vgDestroyFont(font);
        vgDestroyImage(image);
        // Clears any error the destruction left, so that it cannot show up in a later status.
        vgGetError();
    }
};

struct Operation {
    const char* name;
    std::function<int32_t(TVgCanvas*, const VgObjects&)> run;
};

// Two tests share this table: one runs every entry with faults injected, the other finds entries
// by name. Renaming an entry therefore means changing the status cases too, and the name "glyphs"
// is also compared in the fault test.
const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> operations = {
        {"DrawPath fill and stroke",
         [](TVgCanvas* c, const VgObjects&) {
             c->SetPenSize(2 << 16, 2 << 16);
             // The 6 is the number of fractional bits in the outline's coordinates, matching
             // StarPath's factor of 64.
             return c->DrawPath(StarPath(), 6, 1, true, nullptr);
         }},
        {"DrawPath even-odd",
         [](TVgCanvas* c, const VgObjects&) { return c->DrawPath(StarPath(), 6, kDrawFillEvenOdd, false, nullptr); }},
        {"Fill",
         [](TVgCanvas* c, const VgObjects&) {
             return c->Fill(TRect{2, 2, 9, 7});
         }},
        {"DrawLine wavy",
         [](TVgCanvas* c, const VgObjects&) {
             return c->DrawLine(kLineWavy, TPoint{1, 8}, TPoint{15, 8});
         }},
        {"DrawLine dashed",
         [](TVgCanvas* c, const VgObjects&) {
             return c->DrawLine(kLineDashed, TPoint{1, 3}, TPoint{15, 3});
         }},
        {"DrawBitmap 1-bit",
         [](TVgCanvas* c, const VgObjects&) {
             BitmapPtr b = MakeBitmap(kFormatMono, 8, 8);
             return c->DrawBitmap(b.get(), TPoint{2, 2}, nullptr);
         }},
        {"DrawBitmap 8-bit",
         [](TVgCanvas* c, const VgObjects&) {
             BitmapPtr b = MakeBitmap(kFormatGray8, 8, 8);
             return c->DrawBitmap(b.get(), TPoint{2, 2}, nullptr);
         }},
        {"DrawBitmap 32-bit rotated",
         [](TVgCanvas* c, const VgObjects&) {
             BitmapPtr b = MakeBitmap(kFormatTtrrggbb, 4, 4);
             TAffineTransform t;
             // A quarter turn: x = 8 - v and y = u + 2, so image corner (4, 0) goes to (8, 6) and,
             // with the offset of (1, 1), lands at (9, 7). The whole image stays inside the 16 x
             // 16 target.
             t.Set(0, 1, -1, 0, 8, 2);
             return c->DrawBitmap(b.get(), TPoint{1, 1}, &t);
         }},
        {"DrawBitmap 5-6-5",
         [](TVgCanvas* c, const VgObjects&) {
             BitmapPtr b = MakeBitmap(kFormatRgb565, 4, 4);
             return c->DrawBitmap(b.get(), TPoint{3, 3}, nullptr);
         }},
        {"glyphs",
         [](TVgCanvas* c, const VgObjects& o) {
             // The second origin is 8 to the right of the first while the advance is 7, so the
             // batch needs an adjustment of 1. AddGlyph only collects here; without FlushGlyphs
             // the operation would draw nothing outside a BeginDraw pair.
             int32_t s = c->AddGlyph(o.font, 1, TPoint{1, 10}, 7, true, false);
             if (!s)
                 s = c->AddGlyph(o.font, 2, TPoint{9, 10}, 7, true, false);
             return s ? s : c->FlushGlyphs();
         }},
        {"DrawVgPath with the glyph matrix",
         [](TVgCanvas* c, const VgObjects& o) {
             return c->DrawVgPath(o.path, TPoint{4, 9}, true, false, true);
         }},
        {"DrawVgPath stroked",
         [](TVgCanvas* c, const VgObjects& o) {
             return c->DrawVgPath(o.path, TPoint{4, 9}, false, true, false);
         }},
        {"DrawVgImage",
         [](TVgCanvas* c, const VgObjects& o) {
             return c->DrawVgImage(o.image, TPoint{2, 2}, true, nullptr);
         }},
    };
    return operations;
}

// The calls that change a parameter and so may be unable to put it back when they fail. The fault
// test skips its parameter comparison for these names; a canvas that starts using another setting
// call needs that name added here.
bool IsSetter(const std::string& name)
{
    return name == "vgSeti" || name == "vgSetf" || name == "vgSetfv" || name == "vgLoadMatrix" ||
           name == "vgTranslate" || name == "vgMultMatrix";
}

// Runs BeginDraw, the operation and EndDraw with another context current;
// answers the three statuses and checks that the thread's current objects
// are the other context's afterwards.
std::vector<int32_t> RunInPair(TVgCanvas* canvas, const Operation& op, const VgObjects& objects,
                               const ForeignContext& foreign)
{
    // With a foreign context current, BeginDraw has to switch contexts and EndDraw has to switch
    // back. All three parts run whatever the earlier ones answered, so the check below also covers
    // a pair whose start or drawing failed.
    foreign.MakeCurrent();
    std::vector<int32_t> statuses;
    statuses.push_back(canvas->BeginDraw());
    statuses.push_back(op.run(canvas, objects));
    statuses.push_back(canvas->EndDraw());
    EXPECT_TRUE(CurrentObjects() == foreign.Objects());
    return statuses;
}

TEST_F(VgCanvasTest, EveryOperationGivesBackTheParametersAndTheCurrentObjectsAlsoWhenACallFails)
{
    ForeignContext foreign;
    ASSERT_TRUE(foreign.Valid());
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        // A clean run: the calls in order, and every parameter back.
        std::vector<std::string> sequence;
        {
            PreparedCanvas p = Prepared(&engine);
            ASSERT_TRUE(p.canvas);
            VgObjects objects;
            const VgParameters before = ReadParameters();
            // Drops the calls made during preparation, so the recorded sequence holds the pair's
            // calls alone and its positions match those counted in the fault runs below.
            gpukitClearCalls();
            const std::vector<int32_t> statuses = RunInPair(p.canvas.get(), op, objects, foreign);
            EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, 0}));
            for (const KitCall& c : VgCalls())
                sequence.push_back(c.name);
            // RunInPair leaves the foreign context current. The parameters to compare, and the
            // objects destroyed at the end of this block, belong to the canvas's context.
            MakeCanvasCurrent(*p.canvas);
            EXPECT_TRUE(ReadParameters() == before);
            // Outside the pair the operation gives back the same parameters
            // (the glyph origin is BeginDraw's to save).
            if (std::string(op.name) != "glyphs") {
                EXPECT_EQ(op.run(p.canvas.get(), objects), 0);
                EXPECT_TRUE(ReadParameters() == before);
            }
        }
        // An empty sequence would let the loop below pass without injecting a single fault.
        ASSERT_FALSE(sequence.empty());
        // The same with the i-th call failing, for each i.
        std::map<std::string, int> seen;
        for (size_t i = 0; i < sequence.size(); ++i) {
            const std::string& name = sequence[i];
            // Faults are addressed by name and number of earlier calls of that name. If the
            // sequence has vgSeti three times, the third gets occurrence 2: two calls pass and the
            // next one fails.
            const int occurrence = seen[name]++;
            SCOPED_TRACE("call " + std::to_string(i) + " " + name);
            // A fresh canvas for each fault starts in the same state as the clean run, so the i-th
            // call is the same call again. A reused one would already own its path and make other
            // calls.
            PreparedCanvas p = Prepared(&engine);
            ASSERT_TRUE(p.canvas);
            VgObjects objects;
            const VgParameters before = ReadParameters();
            gpukitVgFailAfter(name.c_str(), occurrence, 1, VG_OUT_OF_MEMORY_ERROR);
            const std::vector<int32_t> statuses = RunInPair(p.canvas.get(), op, objects, foreign);
            // Removed before the checks, so a fault that was not used up cannot hit the calls that
            // read the parameters.
            gpukitVgClearFaults();
            // The failure shows as status 1 in the part that made the call.
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), 1), statuses.end());
            // Excludes kStatusInvalidArgument as well, which EndDraw answers when no pair is open:
            // after a fault in BeginDraw, EndDraw must still find the pair open.
            for (int32_t s : statuses)
                EXPECT_TRUE(s == 0 || s == 1) << s;
            MakeCanvasCurrent(*p.canvas);
            // A failed setter may leave its own parameter as it was set, and
            // a glyph origin BeginDraw could not read cannot come back once
            // vgDrawGlyphs has advanced it; any other failed call leaves
            // every parameter back.
            const bool unreadOrigin = name == "vgGetfv" && std::string(op.name) == "glyphs";
            // The glyphs exception covers vgGetfv only; in that operation any other failed call
            // that is not a setter must still restore everything.
            if (!IsSetter(name) && !unreadOrigin) {
                EXPECT_TRUE(ReadParameters() == before);
            }
        }
    }
}

// No error maps to 0, out of memory to 1 and each of the other errors listed to kStatusVgError.
// The operations run on a prepared canvas without BeginDraw, so the status is the operation's own.
TEST_F(VgCanvasTest, TheStatusOfEveryOperationMapsTheErrorItsCallsLeft)
{
    struct Case {
        const char* operation;
        const char* call;
        VGErrorCode error;
        int32_t status;
    };
    const Case cases[] = {
        {"DrawPath fill and stroke", "vgDrawPath", VG_NO_ERROR, 0},
        {"DrawPath fill and stroke", "vgDrawPath", VG_OUT_OF_MEMORY_ERROR, 1},
        {"DrawPath fill and stroke", "vgDrawPath", VG_BAD_HANDLE_ERROR, kStatusVgError},
        {"DrawPath fill and stroke", "vgAppendPathData", VG_ILLEGAL_ARGUMENT_ERROR, kStatusVgError},
        {"DrawPath fill and stroke", "vgCreatePath", VG_OUT_OF_MEMORY_ERROR, 1},
        {"DrawPath fill and stroke", "vgCreatePath", VG_PATH_CAPABILITY_ERROR, kStatusVgError},
        {"DrawBitmap 8-bit", "vgCreateImage", VG_OUT_OF_MEMORY_ERROR, 1},
        {"DrawBitmap 8-bit", "vgImageSubData", VG_BAD_HANDLE_ERROR, kStatusVgError},
        {"DrawBitmap 1-bit", "vgDrawImage", VG_UNSUPPORTED_IMAGE_FORMAT_ERROR, kStatusVgError},
        {"glyphs", "vgDrawGlyphs", VG_OUT_OF_MEMORY_ERROR, 1},
        {"glyphs", "vgDrawGlyphs", VG_BAD_HANDLE_ERROR, kStatusVgError},
        {"DrawVgPath stroked", "vgDrawPath", VG_OUT_OF_MEMORY_ERROR, 1},
        {"DrawVgImage", "vgDrawImage", VG_IMAGE_IN_USE_ERROR, kStatusVgError},
        {"Fill", "vgGetMatrix", VG_ILLEGAL_ARGUMENT_ERROR, kStatusVgError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " / " + c.call);
        const Operation* op = nullptr;
        for (const Operation& o : Operations())
            if (std::string(o.name) == c.operation)
                op = &o;
        // Catches a case whose name matches no entry in Operations.
        ASSERT_NE(op, nullptr);
        PreparedCanvas p = Prepared(&engine);
        ASSERT_TRUE(p.canvas);
        VgObjects objects;
        // The case without an error injects nothing and serves as the baseline.
        if (c.error != VG_NO_ERROR)
            gpukitVgFailNext(c.call, 1, c.error);
        EXPECT_EQ(op->run(p.canvas.get(), objects), c.status);
        gpukitVgClearFaults();
    }
}

TEST_F(VgCanvasTest, ASecondBeginDrawAnswers2AndChangesNothing)
{
    PreparedCanvas p = Prepared(&engine);
    ASSERT_TRUE(p.canvas);
    // Without an open pair EndDraw is refused; the same is checked again once the pair has been
    // closed.
    EXPECT_EQ(p.canvas->EndDraw(), kStatusInvalidArgument);
    ForeignContext foreign;
    foreign.MakeCurrent();
    ASSERT_EQ(p.canvas->BeginDraw(), 0);
    // Taken inside the pair, so it holds the values BeginDraw itself sets, three of which are
    // checked here. The refused second call must leave exactly these.
    const VgParameters during = ReadParameters();
    EXPECT_EQ(during.capStyle, VG_CAP_ROUND);
    EXPECT_EQ(during.joinStyle, VG_JOIN_ROUND);
    EXPECT_EQ(during.imageMode, VG_DRAW_IMAGE_MULTIPLY);
    const EglCurrent current = CurrentObjects();
    gpukitClearCalls();
    EXPECT_EQ(p.canvas->BeginDraw(), kStatusInvalidArgument);
    // Checked before ReadParameters below, which goes through OpenVG itself and would add to the
    // recorded calls.
    EXPECT_TRUE(VgCalls().empty());
    EXPECT_TRUE(CurrentObjects() == current);
    EXPECT_TRUE(ReadParameters() == during);
    // One EndDraw closes the pair although BeginDraw was called twice: pairs do not nest, and the
    // refused call did not replace the saved foreign objects.
    EXPECT_EQ(p.canvas->EndDraw(), 0);
    EXPECT_TRUE(CurrentObjects() == foreign.Objects());
    EXPECT_EQ(p.canvas->EndDraw(), kStatusInvalidArgument);
}

TEST_F(VgCanvasTest, The49thGlyphStartsANewBatchAtItsOwnOrigin)
{
    PreparedCanvas p = Prepared(&engine);
    ASSERT_TRUE(p.canvas);
    VgObjects objects;
    ASSERT_EQ(p.canvas->BeginDraw(), 0);
    gpukitClearCalls();
    // Glyph i at x = 3 i + (i % 5): each origin differs from the previous
    // origin plus the advance of 7 given.
    auto originOf = [](int32_t i) { return TPoint{3 * i + i % 5, 10 + i % 2}; };
    for (int32_t i = 0; i < 48; ++i) {
        // Checked before each glyph is added, so the single draw found after the loop was made by
        // the 48th AddGlyph and no earlier one.
        EXPECT_EQ(CallsNamed("vgDrawGlyphs").size(), 0u) << i;
        EXPECT_EQ(p.canvas->AddGlyph(objects.font, 1, originOf(i), 7, true, false), 0);
    }
    std::vector<KitCall> draws = CallsNamed("vgDrawGlyphs");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].arguments[0], objects.font);
    // For vgDrawGlyphs, argument 1 is the glyph count, 5 the paint modes and 6 the autohinting
    // flag.
    EXPECT_EQ(draws[0].arguments[1], 48u);
    EXPECT_EQ(draws[0].arguments[5], VG_FILL_PATH);
    EXPECT_EQ(draws[0].arguments[6], VG_FALSE);
    EXPECT_EQ(p.canvas->PendingGlyphs(), 0);
    // The adjustments took every glyph to its origin: after the 48th the
    // glyph origin is its origin plus its escapement.
    VGfloat origin[2];
    vgGetfv(VG_GLYPH_ORIGIN, 2, origin);
    // Glyph 47 is at x = 141 + 2 = 143 and y = 11, so the origin must end at (150, 11). One wrong
    // adjustment anywhere in the batch would shift this sum.
    EXPECT_FLOAT_EQ(origin[0], static_cast<float>(originOf(47).x + 7));
    EXPECT_FLOAT_EQ(origin[1], static_cast<float>(originOf(47).y));

    EXPECT_EQ(p.canvas->AddGlyph(objects.font, 2, originOf(48), 7, true, false), 0);
    EXPECT_EQ(p.canvas->PendingGlyphs(), 1);
    EXPECT_EQ(CallsNamed("vgDrawGlyphs").size(), 1u);
    // Cleared so that the one draw counted below is the one FlushGlyphs makes.
    gpukitClearCalls();
    EXPECT_EQ(p.canvas->FlushGlyphs(), 0);
    const std::vector<KitCall> calls = VgCalls();
    draws = CallsNamed("vgDrawGlyphs");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].arguments[1], 1u);
    vgGetfv(VG_GLYPH_ORIGIN, 2, origin);
    // Glyph 48 is at (147, 10), so the origin ends at (154, 10). The first batch left it at (150,
    // 11), so the new batch cannot simply carry on from there.
    EXPECT_FLOAT_EQ(origin[0], static_cast<float>(originOf(48).x + 7));
    EXPECT_FLOAT_EQ(origin[1], static_cast<float>(originOf(48).y));
    EXPECT_EQ(p.canvas->EndDraw(), 0);
}

TEST_F(VgCanvasTest, AModeOrFontChangeFlushesThePendingGlyphsFirst)
{
    PreparedCanvas p = Prepared(&engine);
    ASSERT_TRUE(p.canvas);
    VgObjects objects;
    const VGFont other = vgCreateFont(1);
    const VGfloat zero[2] = {0, 0}, escapement[2] = {7, 0};
    // Glyph 1 exists in both fonts, so the steps below can change the font and keep the glyph
    // index.
    vgSetGlyphToPath(other, 1, objects.path, VG_FALSE, zero, escapement);
    ASSERT_EQ(p.canvas->BeginDraw(), 0);
    gpukitClearCalls();
    struct Step {
        VGFont font;
        bool fill, stroke;
        size_t drawsAfter;  // vgDrawGlyphs calls so far
        // Like lastModes, compared only once a draw has been made; the zeros in the first three
        // steps are not checked.
        uint64_t lastCount; // glyphs in the last one
        uint64_t lastModes;
    };
    // Each draw shows the batch before the step that caused it. The fourth step asks for a stroke,
    // which sends out the three filled glyphs and leaves its own glyph pending; the fifth then
    // draws that one glyph with the stroke mode.
    const Step steps[] = {
        {objects.font, true, false, 0, 0, 0},
        {objects.font, true, false, 0, 0, 0},
        {objects.font, true, false, 0, 0, 0},
        {objects.font, false, true, 1, 3, VG_FILL_PATH},
        {objects.font, true, true, 2, 1, VG_STROKE_PATH},
        {other, true, true, 3, 1, VG_FILL_PATH | VG_STROKE_PATH},
    };
    int32_t x = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(p.canvas->AddGlyph(s.font, 1, TPoint{x, 10}, 7, s.fill, s.stroke), 0);
        x += 7;
        const std::vector<KitCall> draws = CallsNamed("vgDrawGlyphs");
        ASSERT_EQ(draws.size(), s.drawsAfter);
        if (!draws.empty()) {
            EXPECT_EQ(draws.back().arguments[1], s.lastCount);
            EXPECT_EQ(draws.back().arguments[5], s.lastModes);
        }
    }
    // EndDraw flushes the glyph of the last step, which makes the fourth draw, with the other
    // font.
    EXPECT_EQ(p.canvas->EndDraw(), 0);
    const std::vector<KitCall> draws = CallsNamed("vgDrawGlyphs");
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws.back().arguments[0], other);
    // EndDraw has brought back the canvas's context, current since Prepared, so the font is
    // destroyed in the context that made it.
    vgDestroyFont(other);
}

TEST_F(VgCanvasTest, AFullyTransparentColourWithoutStrokeDrawsNothing)
{
    PreparedCanvas p = Prepared(&engine);
    ASSERT_TRUE(p.canvas);
    // The top byte is transparency, not opacity: 0xFF is fully transparent and 0 is opaque. The
    // stroke colour below is therefore opaque black.
    p.canvas->SetColour(0xFF000000);
    p.canvas->SetStrokeColour(0x00000000);
    gpukitClearCalls();
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 6, 1, false, nullptr), 0);
    // The path is still built; only the draw call is left out.
    EXPECT_FALSE(CallsNamed("vgAppendPathData").empty());
    EXPECT_TRUE(CallsNamed("vgDrawPath").empty());
    // Stroked, only the stroke is drawn.
    gpukitClearCalls();
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 6, 1, true, nullptr), 0);
    const std::vector<KitCall> draws = CallsNamed("vgDrawPath");
    ASSERT_EQ(draws.size(), 1u);
    // Argument 1 of vgDrawPath holds the paint modes. Fill was asked for too, but the transparent
    // fill colour removes its bit.
    EXPECT_EQ(draws[0].arguments[1], VG_STROKE_PATH);
    // Neither asked, or 17 fractional bits: nothing reaches OpenVG.
    gpukitClearCalls();
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 6, 0, false, nullptr), 0);
    // 17 is the first count refused: the call with 16 below succeeds.
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 17, 1, true, nullptr), kStatusUnsupported);
    EXPECT_TRUE(VgCalls().empty());
    // The one canvas path is reused: created once, cleared after.
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 16, 1, false, nullptr), 0);
    EXPECT_TRUE(CallsNamed("vgCreatePath").empty());
    EXPECT_EQ(CallsNamed("vgClearPath").size(), 1u);
}

TEST_F(VgCanvasTest, AnOddWidthTargetGetsAPixmapOfItsOwnWidthAndABadTargetAnswers4)
{
    int32_t status = 0;
    std::unique_ptr<TEglVgCanvas> canvas(CreateEglVgCanvas(&status, &engine));
    ASSERT_TRUE(canvas);
    BitmapPtr odd = MakeBitmap(kFormatTtrrggbb, 101, 7);
    canvas->SetTarget(odd.get());
    ASSERT_EQ(canvas->Prepare(), 0);
    EGLint width = 0, height = 0;
    EXPECT_EQ(eglQuerySurface(canvas->Display(), canvas->Surface(), EGL_WIDTH, &width), EGL_TRUE);
    EXPECT_EQ(eglQuerySurface(canvas->Display(), canvas->Surface(), EGL_HEIGHT, &height), EGL_TRUE);
    EXPECT_EQ(width, 101);
    EXPECT_EQ(height, 7);
    // The canvas works on the caller's pixels, not on a copy.
    EXPECT_EQ(canvas->GetTargetBitmap()->pixels, odd->pixels);

    // Targets the canvas cannot describe: each answers 4 from Prepare and
    // from drawing, and nothing reaches OpenVG.
    BitmapPtr rgb565 = MakeBitmap(kFormatRgb565, 8, 8);
    BitmapPtr wide = MakeBitmap(kFormatTtrrggbb, 8, 2);
    // Copies only the description; both variants still point to the pixels of wide. A row of 7
    // pixels needs 28 bytes, so a stride of 32 leaves 4 bytes over, which the canvas does not
    // accept.
    TBitmap padded = *wide;
    padded.width = 7; // stride 32 for 7 pixels
    TBitmap huge = *wide;
    huge.width = 70000;
    // 70000 x 4 = 280000, so the stride fits the width exactly and the size alone is the reason
    // for refusal. The memory behind it is still 8 x 2 pixels, so the refusal has to come before
    // any pixel is touched.
    huge.stride = 280000;
    for (TBitmap* target : {rgb565.get(), &padded, &huge, static_cast<TBitmap*>(nullptr)}) {
        canvas->SetTarget(target);
        gpukitClearCalls();
        EXPECT_EQ(canvas->Prepare(), kStatusUnsupported);
        EXPECT_EQ(canvas->DrawPath(StarPath(), 6, 1, false, nullptr), kStatusUnsupported);
        EXPECT_EQ(canvas->Fill(TRect{0, 0, 4, 4}), kStatusUnsupported);
        EXPECT_EQ(canvas->DrawBitmap(odd.get(), TPoint{0, 0}, nullptr), kStatusUnsupported);
        EXPECT_TRUE(VgCalls().empty());
    }
    // A usable target again.
    canvas->SetTarget(odd.get());
    EXPECT_EQ(canvas->Prepare(), 0);
}

// Refuses every allocation through the system services while alive.
class RefuseAllocations {
public:
    RefuseAllocations()
    {
        // The registration is not tied to an object, so only calls meant to fail belong in the
        // scope of an instance.
        kdRegisterMallocZol([](size_t) -> void* { return nullptr; });
    }
    // Installs std::malloc rather than whatever was registered before, so instances must not be
    // nested: the inner one would end the refusal early.
    ~RefuseAllocations() { kdRegisterMallocZol(std::malloc); }
    // Not copyable, because destroying a copy would allow allocations again while the first object
    // is alive.
    RefuseAllocations(const RefuseAllocations&) = delete;
    RefuseAllocations& operator=(const RefuseAllocations&) = delete;
};

TEST_F(VgCanvasTest, AFailedPixmapRecreationAnswers0x52450014UntilANewTargetSucceeds)
{
    PreparedCanvas p = Prepared(&engine);
    ASSERT_TRUE(p.canvas);
    VgObjects objects;
    // Allocated before the refusal begins, so that only the canvas's own work meets it.
    BitmapPtr next = MakeBitmap(kFormatTtrrggbb, 12, 12);
    p.canvas->SetTarget(next.get());
    {
        RefuseAllocations refuse;
        EXPECT_EQ(p.canvas->Prepare(), kStatusEglFailure);
    }
    // The surface of the previous target is gone too; the canvas does not fall back to it.
    EXPECT_EQ(p.canvas->Surface(), EGL_NO_SURFACE);
    // Allocations work again here, yet the answer is the same: the failure is remembered and
    // Prepare does not retry until SetTarget is called.
    EXPECT_EQ(p.canvas->Prepare(), kStatusEglFailure);
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 6, 1, false, nullptr), kStatusEglFailure);
    EXPECT_EQ(p.canvas->Fill(TRect{0, 0, 4, 4}), kStatusEglFailure);
    EXPECT_EQ(p.canvas->DrawLine(kLineSolid, TPoint{0, 2}, TPoint{8, 2}), kStatusEglFailure);
    EXPECT_EQ(p.canvas->DrawBitmap(next.get(), TPoint{0, 0}, nullptr), kStatusEglFailure);
    EXPECT_EQ(p.canvas->DrawVgPath(objects.path, TPoint{0, 0}, true, false, false), kStatusEglFailure);
    EXPECT_EQ(p.canvas->BeginDraw(), kStatusEglFailure);
    // A failed BeginDraw opens no pair, so no EndDraw is owed.
    EXPECT_FALSE(p.canvas->Drawing());
    // AddGlyph only collects the glyph and so answers 0; the failure appears when the batch is
    // flushed.
    EXPECT_EQ(p.canvas->AddGlyph(objects.font, 1, TPoint{0, 0}, 7, true, false), 0);
    EXPECT_EQ(p.canvas->FlushGlyphs(), kStatusEglFailure);
    // The same target given again succeeds now.
    p.canvas->SetTarget(next.get());
    EXPECT_EQ(p.canvas->Prepare(), 0);
    EXPECT_NE(p.canvas->Surface(), EGL_NO_SURFACE);
    p.canvas->SetColour(0);
    EXPECT_EQ(p.canvas->DrawPath(StarPath(), 6, 1, false, nullptr), 0);
}

TEST_F(VgCanvasTest, APixmapCanvasOfAFormatWithoutPixmapLeavesNoEglObject)
{
    // Taken before any creation, since other contexts and surfaces may already be alive; the
    // checks compare with these counts, not with zero.
    const size_t surfaces = gpukitLiveSurfaces();
    const size_t contexts = gpukitLiveContexts();
    const EglCurrent current = CurrentObjects();
    struct Case {
        int32_t format, width, height, status;
    };
    // The first three have a format without a pixmap; the last two have a usable format but a
    // width of 0 or a height of 70000.
    const Case cases[] = {
        {kFormatGray8, 16, 16, kStatusUnsupported},     {kFormatTtrrggbb, 16, 16, kStatusUnsupported},
        {kFormatArgb, 16, 16, kStatusUnsupported},      {kFormatMono, 0, 16, kStatusUnsupported},
        {kFormatRgb565, 16, 70000, kStatusUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        int32_t status = 0;
        EXPECT_EQ(CreateEglPixmapCanvas(&status, &engine, c.format, c.width, c.height), nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(gpukitLiveSurfaces(), surfaces);
        EXPECT_EQ(gpukitLiveContexts(), contexts);
        EXPECT_TRUE(CurrentObjects() == current);
    }
    // The two pixmap formats make a surface and a context and release them.
    for (int32_t format : {kFormatMono, kFormatRgb565}) {
        int32_t status = 0;
        std::unique_ptr<TEglPixmapCanvas> canvas(CreateEglPixmapCanvas(&status, &engine, format, 33, 9));
        ASSERT_TRUE(canvas) << status;
        EXPECT_EQ(canvas->GetKind(), kCanvasKindVg);
        EXPECT_EQ(canvas->GetTargetBitmap()->format, format);
        EXPECT_EQ(gpukitLiveSurfaces(), surfaces + 1);
        EXPECT_EQ(gpukitLiveContexts(), contexts + 1);
        // Destroyed here rather than at the end of the scope, so the counts below see what the
        // destructor released.
        canvas.reset();
        EXPECT_EQ(gpukitLiveSurfaces(), surfaces);
        EXPECT_EQ(gpukitLiveContexts(), contexts);
    }
}

TEST_F(VgCanvasTest, APlainCanvasTakesItsTargetAsTheContextAndDestroysOnlyWhatItOwns)
{
    ForeignContext foreign;
    ASSERT_TRUE(foreign.Valid());
    PreparedCanvas p = Prepared(&engine);
    ASSERT_TRUE(p.canvas);
    const size_t contexts = gpukitLiveContexts();
    {
        // Borrows the display and surface of the prepared canvas and starts without a context;
        // SetTargetContext below supplies the borrowed one.
        TVgCanvas plain(&engine, p.canvas->Display(), EGL_NO_CONTEXT, p.canvas->Surface(), nullptr);
        EXPECT_EQ(plain.GetTargetBitmap(), nullptr);
        plain.SetTargetContext(p.canvas->ContextHandle());
        foreign.MakeCurrent();
        EXPECT_EQ(plain.Prepare(), 0);
        EXPECT_EQ(eglGetCurrentContext(), p.canvas->ContextHandle());
        // Makes the plain canvas create a path of its own inside the borrowed context, which its
        // destructor then has to remove.
        EXPECT_EQ(plain.DrawPath(StarPath(), 6, 1, false, nullptr), 0);
        // With the foreign context current, the destructor must switch to the borrowed context to
        // destroy the path and then switch back.
        foreign.MakeCurrent();
    }
    // Its path went with it, in its context; the thread's current objects
    // came back, and the context it borrowed lives on.
    EXPECT_TRUE(CurrentObjects() == foreign.Objects());
    // Counted while the plain canvas did not yet exist, so an equal count shows that its
    // destructor left the borrowed context alone.
    EXPECT_EQ(gpukitLiveContexts(), contexts);
}

} // namespace
