// OpenVG glyph objects of sfnt faces on the kit's recording tier: the
// calls that make, fill, draw, move into a font and destroy them, and
// 0x52450015 when the kit fails one of them.
#include "VgCanvasTestSupport.h"

#include "graphics/FontManager.h"
#include "graphics/SfntFont.h"
#include "graphics/SfntVgGlyph.h"

#include <cstring>
#include <memory>

namespace {

// Width and height in pixels of the canvas target. The draw points used below, (4, 20) and (2,
// 24), lie inside it.
constexpr int32_t kSide = 32;
constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The kit records each argument as a 64-bit integer, so a float is compared by its bit pattern:
// 1.0f becomes 0x3F800000 with the upper half zero. Copying the bytes avoids reading a float
// through an integer pointer, which the language leaves undefined.
uint64_t FloatBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Drops the arguments but keeps the order, so one comparison checks both which calls were made and
// their sequence.
std::vector<std::string> Names(const std::vector<KitCall>& calls)
{
    std::vector<std::string> names;
    for (const KitCall& c : calls)
        names.push_back(c.name);
    return names;
}

class SfntVgGlyphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Faults are state of the kit, not of the fixture, so one still armed from elsewhere could
        // fail the setup below.
        gpukitVgClearFaults();
        int32_t status = kStatusSuccess;
        driver = TSfntFontDriver::Create(&status);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(manager.AddDriver(driver), 0);
        ASSERT_EQ(engine.Init(), 0);
        // Widens the path character by character, which is enough for ASCII. The source below
        // holds only a pointer into this string, so the string has to live until AddFont has
        // returned.
        const std::u16string path(kDejaVuSans, kDejaVuSans + std::strlen(kDejaVuSans));
        TFontSource source;
        source.kind = kFontSourcePath;
        source.path = path.c_str();
        TFontFile* file = nullptr;
        ASSERT_EQ(manager.AddFont(source, &file, nullptr, false, 0, 0, 0), 0);
        // The cast relies on the file having been opened by the sfnt driver added above.
        face = static_cast<TSfntFontFace*>(file->Face(0));

        target = MakeBitmap(kFormatTtrrggbb, kSide, kSide);
        canvas.reset(CreateEglVgCanvas(&status, &engine));
        ASSERT_NE(canvas, nullptr) << status;
        canvas->SetTarget(target.get());
        // A target is set before Prepare, and the tests make their glyphs only after it, in the
        // context of this canvas.
        ASSERT_EQ(canvas->Prepare(), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal assertion, when a test may have left a fault armed.
        // Clearing it first keeps it from hitting the calls made while the canvas goes away.
        gpukitVgClearFaults();
        canvas.reset();
        // Leaves the thread with no current context, so the next test doesn't start in this one's.
        // EGL also puts off destroying a context for as long as it is current.
        eglMakeCurrent(CanvasDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

    // Selects the face's own family and style with the given size and effects. Every call passes a
    // new id (1, 2, 3 and so on), so a test can prepare the face repeatedly with different
    // effects. A failed assertion here leaves only this helper; the calling test carries on.
    void PrepareFace(uint32_t effects, int32_t size = 20)
    {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        spec.effectWord = effects;
        ASSERT_EQ(face->PrepareFor(&engine, spec, nextId++), 0);
    }

    // The face's glyph of the code point, made in the canvas's context.
    std::unique_ptr<TGlyphEntry> Glyph(int32_t code, int32_t* status)
    {
        uint32_t applied = 0;
        *status = kStatusSuccess;
        // The caller owns the entry, so resetting the pointer is how the tests delete a glyph. The
        // applied effects are not reported back.
        return std::unique_ptr<TGlyphEntry>(face->GetGlyph(status, &engine, code, 0, 0, &applied));
    }

    TFontManager manager;
    // Built from the manager's address, so the manager has to be declared before it; members are
    // destroyed in reverse, and the engine goes first.
    TFaceEngine engine{&manager};
    TSfntFontDriver* driver = nullptr;
    TSfntFontFace* face = nullptr;
    int32_t nextId = 1;
    BitmapPtr target;
    std::unique_ptr<TEglVgCanvas> canvas;
};

// An outline glyph is a path of float coordinates in pixels: the outline
// form's 26.6 points over 64, y down, each contour closed.
TEST_F(SfntVgGlyphTest, OutlineGlyphsArePathsOfTheOutlineInPixels)
{
    PrepareFace(kFontEffectOutlines);
    // Cleared after the face is prepared, so the log holds only what making the glyph calls.
    gpukitClearCalls();
    int32_t status = kStatusSuccess;
    std::unique_ptr<TGlyphEntry> glyph = Glyph('I', &status);
    ASSERT_NE(glyph, nullptr) << status;
    EXPECT_EQ(glyph->Kind(), kGlyphKindVgPath);
    auto* entry = static_cast<TSfntVectorGlyph*>(glyph.get());
    const TSfntVgGlyph& object = *entry->glyphObject;

    const std::vector<KitCall> calls = VgCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "vgCreatePath");
    // Scale 1 and bias 0 make OpenVG take the coordinates as they are. The bits of 0.0f are all
    // zero, so a plain 0 stands for the bias; the two zeros after it are the capacity hints.
    const std::vector<uint64_t> created = {VG_PATH_FORMAT_STANDARD,     VG_PATH_DATATYPE_F, FloatBits(1.0f), 0, 0, 0,
                                           VG_PATH_CAPABILITY_APPEND_TO};
    EXPECT_EQ(calls[0].arguments, created);
    // 'I' is one rectangle: a move, three lines and the closing line.
    const std::vector<std::string> expected = {"vgCreatePath",     "vgAppendPathData", "vgAppendPathData",
                                               "vgAppendPathData", "vgAppendPathData", "vgAppendPathData"};
    EXPECT_EQ(Names(calls), expected);
    // Starts at 1 to skip vgCreatePath. Argument 1 is the number of segments, so each append adds
    // exactly one segment to the same path.
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].arguments[0], object.path);
        EXPECT_EQ(calls[i].arguments[1], 1u);
    }

    TOutline outline;
    TFixed advance = 0;
    uint32_t applied = 0;
    ASSERT_EQ(face->LoadOutline('I', 0, 0, &outline, &advance, &applied), 0);
    ASSERT_EQ(object.second.Count(), 2 * (outline.PointCount() + 1));
    const auto* coordinates = static_cast<const VGfloat*>(object.second.Data());
    for (int32_t i = 0; i <= outline.PointCount(); ++i) {
        const TOutlinePoint& p = outline.Points()[i % outline.PointCount()];
        // An outline coordinate of 128 becomes 2.0 pixels.
        EXPECT_FLOAT_EQ(coordinates[2 * i], p.x / 64.0f) << i;
        EXPECT_FLOAT_EQ(coordinates[2 * i + 1], p.y / 64.0f) << i;
    }
    EXPECT_LT(coordinates[1], 0.0f); // the top of the I lies above the baseline
    // The advance is 16.16 fixed point: 360448 / 65536 is 5.5 pixels. The object keeps it as a
    // float, while the entry's metrics keep the fixed value.
    EXPECT_FLOAT_EQ(object.advance, advance / 65536.0f);
    EXPECT_EQ(glyph->metrics.advance, advance);
}

TEST_F(SfntVgGlyphTest, EffectKindsChooseFillAndStroke)
{
    // Pairs an effect word with the paint modes expected in vgDrawPath. Outlines alone are filled,
    // kind 2 adds a stroke to the fill, and kind 3 strokes without filling.
    struct Case {
        uint32_t effects;
        VGbitfield mode;
    };
    const Case cases[] = {
        {kFontEffectOutlines, VG_FILL_PATH},
        {kFontEffectOutlines | kFontEffectKind2, VG_FILL_PATH | VG_STROKE_PATH},
        {kFontEffectOutlines | kFontEffectKind3, VG_STROKE_PATH},
        {0x1A00, VG_FILL_PATH},
    };
    for (const Case& c : cases) {
        // The effects are part of the spec, so the face is prepared again for each case before its
        // glyph is made.
        PrepareFace(c.effects);
        int32_t status = kStatusSuccess;
        std::unique_ptr<TGlyphEntry> glyph = Glyph('o', &status);
        ASSERT_NE(glyph, nullptr) << status;
        ASSERT_EQ(glyph->Kind(), kGlyphKindVgPath);
        ASSERT_EQ(canvas->BeginDraw(), 0);
        gpukitClearCalls();
        EXPECT_EQ(glyph->Draw(canvas.get(), TPoint{4, 20}), 0);
        const std::vector<KitCall> draws = CallsNamed("vgDrawPath");
        ASSERT_EQ(draws.size(), 1u) << std::hex << c.effects;
        EXPECT_EQ(draws[0].arguments[0], static_cast<TSfntVectorGlyph*>(glyph.get())->glyphObject->path);
        // The modes are bits, stroke 1 and fill 2, so the kind 2 case expects 3 in a single call,
        // not one draw for each mode.
        EXPECT_EQ(draws[0].arguments[1], c.mode) << std::hex << c.effects;
        EXPECT_EQ(canvas->EndDraw(), 0);
    }
}

// Moved into a glyph set, a glyph lives in the set's font: its path or
// image is destroyed, it is drawn through the font, and deleting it clears
// its glyph from the font.
TEST_F(SfntVgGlyphTest, GlyphSetsTakePathsAndImagesIntoTheirFont)
{
    gpukitClearCalls();
    int32_t status = kStatusSuccess;
    // Declared before the glyphs, so on an early return it is destroyed after them. A glyph in the
    // set clears itself from the font when deleted, which needs the font to exist still.
    std::unique_ptr<TSfntGlyphSet> set(TSfntGlyphSet::Create(&status));
    ASSERT_NE(set, nullptr) << status;
    std::vector<KitCall> calls = VgCalls();
    ASSERT_EQ(Names(calls), std::vector<std::string>{"vgCreateFont"});
    EXPECT_EQ(calls[0].arguments, std::vector<uint64_t>{0});

    PrepareFace(kFontEffectOutlines);
    std::unique_ptr<TGlyphEntry> path = Glyph('A', &status);
    ASSERT_NE(path, nullptr) << status;
    TSfntVgGlyph* pathObject = static_cast<TSfntVectorGlyph*>(path.get())->glyphObject;
    // Keeps the handle, because Add sets the object's own to VG_INVALID_HANDLE.
    const VGPath made = pathObject->path;
    gpukitClearCalls();
    // 36 is the index the glyph gets in the font. The caller picks it, and the same number comes
    // back in vgClearGlyph at the end.
    ASSERT_EQ(set->Add(pathObject, 36), 0);
    calls = VgCalls();
    // The order matters: the path handle has to be valid while the font takes it. Destroying it
    // afterwards is harmless, since an OpenVG font keeps its own reference to the path.
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"vgSetGlyphToPath", "vgDestroyPath"}));
    EXPECT_EQ(calls[0].arguments[0], set->Font());
    EXPECT_EQ(calls[0].arguments[1], 36u);
    EXPECT_EQ(calls[0].arguments[2], made);
    EXPECT_EQ(calls[0].arguments[3], static_cast<uint64_t>(VG_TRUE));
    EXPECT_EQ(calls[1].arguments[0], made);
    EXPECT_EQ(pathObject->path, VG_INVALID_HANDLE);
    EXPECT_EQ(pathObject->font, set->Font());

    ASSERT_EQ(canvas->BeginDraw(), 0);
    gpukitClearCalls();
    EXPECT_EQ(path->Draw(canvas.get(), TPoint{2, 24}), 0);
    // Flushed before the log is read, so that the glyph drawn above has reached vgDrawGlyphs.
    // Argument 1 of that call is the number of glyphs, here one.
    EXPECT_EQ(canvas->FlushGlyphs(), 0);
    const std::vector<KitCall> draws = CallsNamed("vgDrawGlyphs");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].arguments[0], set->Font());
    EXPECT_EQ(draws[0].arguments[1], 1u);
    EXPECT_EQ(canvas->EndDraw(), 0);

    // An image glyph from the face's bitmap.
    PrepareFace(0);
    // Without the outline effect the same call gives a bitmap glyph. The path glyph made earlier
    // stays in use although the face has been prepared anew.
    std::unique_ptr<TGlyphEntry> bitmap = Glyph('g', &status);
    ASSERT_NE(bitmap, nullptr) << status;
    ASSERT_NE(bitmap->AsBitmapGlyph(), nullptr);
    gpukitClearCalls();
    // The image object belongs to the caller, unlike the path object above, which is reached
    // through its entry. It takes its left and top from the bitmap's metrics.
    std::unique_ptr<TSfntVgGlyph> image(SfntCreateImageGlyph(&status, canvas.get(), bitmap->AsBitmapGlyph()));
    ASSERT_NE(image, nullptr) << status;
    EXPECT_EQ(image->kind, kGlyphKindVgImage);
    EXPECT_EQ(CallsNamed("vgCreateImage").size(), 1u);
    EXPECT_EQ(image->left, bitmap->metrics.left);
    EXPECT_EQ(image->top, bitmap->metrics.top);
    const VGImage madeImage = image->image;
    gpukitClearCalls();
    ASSERT_EQ(set->Add(image.get(), 74), 0);
    calls = VgCalls();
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"vgSetGlyphToImage", "vgDestroyImage"}));
    EXPECT_EQ(calls[0].arguments[1], 74u);
    EXPECT_EQ(calls[0].arguments[2], madeImage);

    gpukitClearCalls();
    // Deleted in the order they were added, so index 36 is cleared before 74. No path or image is
    // destroyed here, because Add already did that.
    path.reset();
    image.reset();
    calls = VgCalls();
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"vgClearGlyph", "vgClearGlyph"}));
    EXPECT_EQ(calls[0].arguments, (std::vector<uint64_t>{set->Font(), 36}));
    EXPECT_EQ(calls[1].arguments, (std::vector<uint64_t>{set->Font(), 74}));
    // Read before the reset, which destroys the set that holds it.
    const VGFont font = set->Font();
    gpukitClearCalls();
    set.reset();
    calls = VgCalls();
    ASSERT_EQ(Names(calls), std::vector<std::string>{"vgDestroyFont"});
    EXPECT_EQ(calls[0].arguments[0], font);
}

// A glyph deleted while another context is current is destroyed in its own
// context, and the other one is current again afterwards.
TEST_F(SfntVgGlyphTest, DeletingUsesTheGlyphsContextAndGivesTheCurrentOneBack)
{
    PrepareFace(kFontEffectOutlines);
    int32_t status = kStatusSuccess;
    std::unique_ptr<TGlyphEntry> glyph = Glyph('x', &status);
    ASSERT_NE(glyph, nullptr) << status;
    // The handle is read now because the glyph is gone by the time the call is checked.
    const VGPath path = static_cast<TSfntVectorGlyph*>(glyph.get())->glyphObject->path;
    ForeignContext foreign;
    ASSERT_TRUE(foreign.Valid());
    foreign.MakeCurrent();
    gpukitClearCalls();
    // A path handle means something only in its own context or one sharing with it, so the
    // deletion has to switch contexts for the destroy call and then switch back.
    glyph.reset();
    const std::vector<KitCall> destroyed = CallsNamed("vgDestroyPath");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].arguments[0], path);
    EXPECT_TRUE(CurrentObjects() == foreign.Objects());
}

TEST_F(SfntVgGlyphTest, AKitErrorGives0x52450015)
{
    PrepareFace(kFontEffectOutlines);
    // Each of the two calls is failed with two different errors, four cases in all. They all have
    // to give no glyph and the same status, whichever OpenVG error was raised.
    for (const char* entry : {"vgCreatePath", "vgAppendPathData"}) {
        for (uint32_t error : {uint32_t{VG_OUT_OF_MEMORY_ERROR}, uint32_t{VG_BAD_HANDLE_ERROR}}) {
            gpukitVgFailNext(entry, 1, error);
            int32_t status = kStatusSuccess;
            std::unique_ptr<TGlyphEntry> glyph = Glyph('A', &status);
            EXPECT_EQ(glyph, nullptr) << entry;
            EXPECT_EQ(status, kStatusVgError) << entry;
            // Disarms the fault, so that one which was not used up cannot reach the next case.
            gpukitVgClearFaults();
        }
    }
    gpukitVgFailNext("vgCreateFont", 1, VG_OUT_OF_MEMORY_ERROR);
    int32_t status = kStatusSuccess;
    EXPECT_EQ(TSfntGlyphSet::Create(&status), nullptr);
    EXPECT_EQ(status, kStatusVgError);
    gpukitVgClearFaults();

    std::unique_ptr<TSfntGlyphSet> set(TSfntGlyphSet::Create(&status));
    ASSERT_NE(set, nullptr);
    // Glyph sets the status back to success, so the error of the failed Create above doesn't carry
    // over.
    std::unique_ptr<TGlyphEntry> glyph = Glyph('A', &status);
    ASSERT_NE(glyph, nullptr);
    TSfntVgGlyph* object = static_cast<TSfntVectorGlyph*>(glyph.get())->glyphObject;
    const VGPath path = object->path;
    gpukitVgFailNext("vgSetGlyphToPath", 1, VG_ILLEGAL_ARGUMENT_ERROR);
    gpukitClearCalls();
    // A failed Add must change nothing: the path is not destroyed, the object keeps its handle and
    // gets no font, so the glyph still owns its path.
    EXPECT_EQ(set->Add(object, 3), kStatusVgError);
    EXPECT_TRUE(CallsNamed("vgDestroyPath").empty());
    EXPECT_EQ(object->path, path);
    EXPECT_EQ(object->font, VG_INVALID_HANDLE);
}

} // namespace
