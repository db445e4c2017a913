// The font engine's life cycle and fonts: the allocators it installs and
// gives back in any order of destruction, registration with the style
// record, font handles, the font listener asked once per family, and
// aliases and fallback families seen in the ink.
#include "FontEngineTestSupport.h"

#include "base/LibraryContext.h"
#include "base/Status.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace enginetest;

namespace {

// 16 << 20 is 16,777,216 bytes, room for an engine with a font and its canvases, while the 4096
// bytes tried below do not even hold the engine.
constexpr int32_t kRoomyLimit = 16 << 20;

// The downcast is unchecked, so the handle must be one that the engine made as a
// TEngineFontHandle. The spec is returned by value and does not follow later changes to the
// handle; tests call this again after each change.
TFontSpec SpecOf(TFontHandle* font)
{
    return static_cast<TEngineFontHandle*>(font)->font.Spec();
}

// Converts unit by unit up to Length(), so no terminator is needed, but only ASCII text comes
// through unchanged. That is enough for the family names compared here.
std::string Narrow(const TStringBase& text)
{
    return std::string(text.Data(), text.Data() + text.Length());
}

// Draws the text on a fresh canvas of the engine and answers its pixels.
std::vector<uint32_t> InkOf(TFontEngineApi* engine, const char16_t* family, const char16_t* text)
{
    // A new canvas for each call makes the returned vectors comparable with ==, since no earlier
    // ink is left in them. The canvas and font are destroyed on return, before the engine they
    // came from.
    CanvasPtr canvas = MakeCanvas(engine);
    FontPtr font = MakeFont(engine, family, 24);
    // The check is an EXPECT because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a vector.
    EXPECT_EQ(engine->DrawText(canvas.get(), font.get(), text, -1, 20, 100, 0, nullptr, nullptr), 0);
    return Pixels(BitmapOf(canvas.get()));
}

int32_t Add(TFontEngineApi* engine, const std::u16string& path, TFontFile** file = nullptr,
            const char16_t* name = nullptr, const TFontStyleRecord* style = nullptr)
{
    return engine->AddFontFile(file, path.c_str(), name, style);
}

} // namespace

// Creation has to install an allocator and destruction has to put the earlier one back, and a
// creation that fails must leave the context as it found it. Each row therefore ends in the same
// two checks, whichever branch it took.
TEST(FontEngineLifeTest, EachKindOfEngineInstallsItsAllocatorAndGivesThePreviousBack)
{
    struct {
        const char* what;
        // When this is 0 the limit is not applied, and the installed allocator then reports the
        // largest int32_t as its limit.
        int32_t useLimit;
        int32_t limit;
        int32_t status;
        int32_t installedLimit;
    } const cases[] = {
        {"plain heap", 0, 0, 0, std::numeric_limits<int32_t>::max()},
        {"limited", 1, kRoomyLimit, 0, kRoomyLimit},
        {"too small for the engine", 1, 4096, kStatusOutOfMemory, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both values are read before the engine exists, as the baseline for the checks at the end
        // of the row.
        TAllocator* previous = GetContextAllocator();
        const int32_t retired = TMallocAllocator::RetiredCount();
        int32_t status = -1;
        TFontEngineApi* engine = FontEngineCreate(&status, c.useLimit, c.limit);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            ASSERT_NE(engine, nullptr);
            TMallocAllocator* installed = FontEngineAllocator(engine);
            EXPECT_EQ(GetContextAllocator(), installed);
            EXPECT_EQ(installed->Limit(), c.installedLimit);
            if (c.useLimit != 0) {
                // Up to the limit and not a byte past it.
                const int32_t room = installed->Limit() - installed->InUse();
                void* all = MemAlloc(room);
                EXPECT_NE(all, nullptr);
                EXPECT_EQ(MemAlloc(1), nullptr);
                // The block came from this engine's allocator, so it goes back before the engine
                // is destroyed.
                MemFree(all);
            }
            FontEngineDestroy(engine);
        } else {
            EXPECT_EQ(engine, nullptr);
        }
        EXPECT_EQ(GetContextAllocator(), previous);
        EXPECT_EQ(TMallocAllocator::RetiredCount(), retired);
    }
}

// Two engines overlap, one with a limited allocator and one on the plain heap, and are destroyed
// in both orders. The survivor must still draw the same pixels, and at the end the context must
// hold its first allocator, retired count and bytes in use again.
TEST(FontEngineLifeTest, TwoEnginesDestroyedInEitherOrderGiveEveryBlockBack)
{
    for (bool oldestFirst : {true, false}) {
        SCOPED_TRACE(oldestFirst ? "oldest first" : "newest first");
        TAllocator* original = GetContextAllocator();
        // Taken before either engine is created, so whatever the library already held is part of
        // the baseline and not counted as a leak.
        const int32_t contextInUse = LibraryContextInstance()->InUse();
        const int32_t retired = TMallocAllocator::RetiredCount();

        int32_t status = -1;
        TFontEngineApi* first = FontEngineCreate(&status, 1, kRoomyLimit);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(Add(first, kDejaVuSans), 0);
        const std::vector<uint32_t> early = InkOf(first, u"DejaVu Sans", u"First");
        // 0xFFFFFFFF is a pixel of a fresh canvas, so a single different value proves that
        // something was drawn.
        EXPECT_GT(std::count_if(early.begin(), early.end(), [](uint32_t p) { return p != 0xFFFFFFFFu; }), 0);
        TFontEngineApi* second = FontEngineCreate(&status, 0, 0);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(GetContextAllocator(), FontEngineAllocator(second));
        ASSERT_EQ(Add(second, kNanumGothic), 0);
        // Each engine draws while the other's allocator is installed too.
        const std::vector<uint32_t> secondInk = InkOf(second, u"NanumGothic", u"Second");
        const std::vector<uint32_t> firstInk = InkOf(first, u"DejaVu Sans", u"First again");
        // Two blank canvases would compare equal, so this also guards the ink comparisons after
        // the first destruction.
        EXPECT_NE(secondInk, firstInk);

        // These names give the order of destruction, not of creation. With oldestFirst false,
        // older is second, the engine created later.
        TFontEngineApi* older = oldestFirst ? first : second;
        TFontEngineApi* younger = oldestFirst ? second : first;
        FontEngineDestroy(older);
        if (oldestFirst) {
            // The newer engine's allocator stays installed.
            EXPECT_EQ(GetContextAllocator(), FontEngineAllocator(second));
            // Drawing again after the other engine has gone shows that the survivor's font and
            // allocator did not depend on it.
            EXPECT_EQ(InkOf(second, u"NanumGothic", u"Second"), secondInk);
        } else {
            // Destroying the engine whose allocator is current hands the context back to the
            // allocator that was installed before it, here that of first.
            EXPECT_EQ(GetContextAllocator(), FontEngineAllocator(first));
            EXPECT_EQ(InkOf(first, u"DejaVu Sans", u"First again"), firstInk);
        }
        FontEngineDestroy(younger);

        // In the oldest-first order the allocator that second replaced is already gone by now, so
        // the context has to skip it and return to the one from before both engines.
        EXPECT_EQ(GetContextAllocator(), original);
        EXPECT_EQ(TMallocAllocator::RetiredCount(), retired);
        EXPECT_EQ(LibraryContextInstance()->InUse(), contextInUse);
    }
}

// Each refused call must report its status, answer null where it makes an object, and register
// nothing.
TEST(FontEngineTest, RefusalsLeaveTheEngineAsItWas)
{
    EnginePtr engine = MakeEngine();
    TFontEngineCore* core = FontEngineCoreOf(engine.get());
    // The value 1 is never dereferenced. It only makes the pointer non-null, so the check below
    // can see that a failed call writes null to it.
    TFontFile* file = reinterpret_cast<TFontFile*>(1);
    EXPECT_EQ(engine->AddFontFile(&file, nullptr, nullptr, nullptr), kStatusNoPath);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Add(engine.get(), Wide("/nonexistent/font.ttf")), kStatusNotFound);
    EXPECT_EQ(core->FontCount(), 0);

    // Status is set to -1 before each call, so a code left over from the previous refusal cannot
    // satisfy the next check.
    int32_t status = -1;
    EXPECT_EQ(engine->CreateCanvas(&status, 2, nullptr), nullptr);
    EXPECT_EQ(status, kStatusUnsupportedKind);
    status = -1;
    EXPECT_EQ(engine->CreateCanvasEx(&status, 7, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(status, kStatusUnsupportedKind);

    TFontDescription description;
    // One matrix entry out of range is enough for the whole description to be refused.
    description.matrix[0] = 600;
    status = -1;
    EXPECT_EQ(engine->CreateFont(&status, description), nullptr);
    EXPECT_EQ(status, kStatusMatrixRange);
}

// The flag is read when a font is created and stored as a bit in its style word, so changing the
// flag later affects only fonts made afterwards.
TEST(FontEngineTest, TheGenericFallbackFlagMarksNewFontsWhileItIsOne)
{
    EnginePtr engine = MakeEngine();
    // The setter answers the previous value. The 1 here shows that the flag starts set, and the 0
    // answered further down is the value stored by this call.
    EXPECT_EQ(engine->SetGenericFallback(0), 1);
    FontPtr plain = MakeFont(engine.get(), u"Anything");
    EXPECT_EQ(SpecOf(plain.get()).styleWord & kFontStyleSansSerif, 0u);
    EXPECT_EQ(engine->SetGenericFallback(1), 0);
    FontPtr generic = MakeFont(engine.get(), u"Anything");
    EXPECT_EQ(SpecOf(generic.get()).styleWord & kFontStyleSansSerif, kFontStyleSansSerif);
    // A new description keeps the handle's bit.
    TFontDescription description;
    // The description says nothing about the bit, so building the new style word from it alone
    // would lose it.
    description.size = 30;
    EXPECT_EQ(generic->SetDescription(description), 0);
    EXPECT_EQ(SpecOf(generic.get()).styleWord & kFontStyleSansSerif, kFontStyleSansSerif);
    EXPECT_EQ(SpecOf(generic.get()).size, 30);
    // Sizes are rounded to whole numbers in the spec: 12.5 becomes 13.
    EXPECT_EQ(generic->SetSize(12.5), 0);
    EXPECT_EQ(SpecOf(generic.get()).size, 13);
    EXPECT_FALSE(generic->Equals(plain.get()));
}

// Registers the same file under different names and records and reads the results from its first
// face. A null or empty name leaves the family name found in the font.
TEST(FontEngineTest, TheStyleRecordAndNameBecomeTheFacesRegistrationValues)
{
    struct {
        const char* what;
        const char16_t* name;
        bool withRecord;
        // The second value arrives unchanged as the face's hintingWord, and the third selects the
        // CJK bits: 4 gives 0x1000, 8 gives 0x2000 and 0 sets none.
        TFontStyleRecord record;
        const char* family;
        uint32_t cjkBits;
        int32_t hintingWord;
    } const cases[] = {
        {"no record, no name", nullptr, false, {}, "DejaVu Sans", 0, 0},
        {"an empty name keeps the family", u"", true, {0, 5, 4}, "DejaVu Sans", 0x1000, 5},
        {"a name replaces it", u"Body Text", true, {0, 2, 8}, "Body Text", 0x2000, 2},
        {"no variant keeps the bits", u"Plain", true, {0, 3, 0}, "Plain", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each row keeps the registration of one row from being seen by the next.
        EnginePtr engine = MakeEngine();
        TFontFile* file = nullptr;
        ASSERT_EQ(Add(engine.get(), kDejaVuSans, &file, c.name, c.withRecord ? &c.record : nullptr), 0);
        ASSERT_NE(file, nullptr);
        ASSERT_GT(file->FaceCount(), 0);
        const TFontFace* face = file->Face(0);
        EXPECT_EQ(Narrow(face->key.family), c.family);
        EXPECT_EQ(face->key.styleWord & kFontStyleCjkMask, c.cjkBits);
        EXPECT_EQ(face->hintingWord, c.hintingWord);
    }
}

namespace {

// Answers requests for the families it has files for by adding them
// through the adder, and records every request.
class RecordingListener final : public TFontListener {
public:
    // Runs while the engine is in the middle of a draw, and adds fonts through the adder during
    // that call. It answers 0 even when it has no file for the family, so the engine cannot tell
    // from the result that nothing was added.
    int32_t OnFontRequest(TFontAdder* adder, const char16_t* family, uint32_t) override
    {
        // The name is copied with the spelling it arrived in, which lets the tests check both case
        // and length.
        asked.emplace_back(family);
        std::string lower;
        for (char16_t c : asked.back())
            lower.push_back(static_cast<char>(std::tolower(static_cast<int>(c))));
        // The loop does not stop at a match, so several files under one family name would all be
        // added.
        for (const auto& entry : files)
            if (entry.first == lower) {
                TFontFile* file = nullptr;
                EXPECT_EQ(adder->AddFontFile(&file, entry.second.c_str(), nullptr, nullptr), 0);
                added.push_back(file);
            }
        return 0;
    }

    // The first of each pair must be in lower case, because requests are lowered before the
    // comparison.
    std::vector<std::pair<std::string, std::u16string>> files;
    std::vector<std::u16string> asked;
    // Kept in the order of adding, so that a test can remove a font the listener supplied.
    std::vector<TFontFile*> added;
};

} // namespace

// The engine remembers each family it has asked for, ignoring case, and does not ask again.
// Removing a font of that family erases the memory, and the next draw asks once more.
TEST(FontEngineTest, TheListenerIsAskedOncePerFamilyUntilAFontOfItIsRemoved)
{
    EnginePtr engine = MakeEngine();
    RecordingListener listener;
    listener.files.emplace_back("dejavu sans", kDejaVuSans);
    ASSERT_EQ(engine->SetFontListener(&listener), 0);
    TFontEngine* inside = static_cast<TFontEngine*>(engine.get());

    // The font it adds during the call draws at once.
    const std::vector<uint32_t> ink = InkOf(engine.get(), u"DejaVu Sans", u"Hello");
    EXPECT_GT(std::count_if(ink.begin(), ink.end(), [](uint32_t p) { return p != 0xFFFFFFFFu; }), 50);
    // One request for five characters shows that the question is asked per family and not per
    // glyph.
    ASSERT_EQ(listener.asked, std::vector<std::u16string>{u"DejaVu Sans"});
    ASSERT_EQ(listener.added.size(), 1u);

    // A family it cannot serve is asked for once, whatever its case.
    InkOf(engine.get(), u"Missing Family", u"x");
    InkOf(engine.get(), u"MISSING family", u"x");
    InkOf(engine.get(), u"missing FAMILY", u"x");
    // Only the first spelling is recorded; the other two requests are matched with it regardless
    // of case.
    EXPECT_EQ(std::count(listener.asked.begin(), listener.asked.end(), u"Missing Family"), 1);
    EXPECT_EQ(listener.asked.size(), 2u);

    // A family of 32 units reaches the listener as 31 and a 0, and is kept
    // whole.
    const std::u16string longFamily(32, u'L');
    TFontDescription description;
    // MakeFont stops one unit before the end of the field, so the description is filled by hand to
    // leave no room for a terminator.
    std::copy(longFamily.begin(), longFamily.end(), description.family);
    int32_t status = -1;
    FontPtr longFont(engine->CreateFont(&status, description));
    CanvasPtr canvas = MakeCanvas(engine.get());
    EXPECT_EQ(engine->DrawText(canvas.get(), longFont.get(), u"x", 1, 10, 50, 0, nullptr, nullptr), 0);
    ASSERT_EQ(listener.asked.size(), 3u);
    EXPECT_EQ(listener.asked.back(), std::u16string(31, u'L'));
    // The three are DejaVu Sans, Missing Family and the long name.
    EXPECT_EQ(inside->RequestedFamilyCount(), 3);

    // Removing the added font forgets its family, so the listener is asked
    // again and adds it again.
    EXPECT_EQ(engine->RemoveFont(listener.added.front()), 0);
    EXPECT_EQ(inside->RequestedFamilyCount(), 2);
    // The lower-case name differs from the first request, yet the same file is added again and the
    // pixels come out identical.
    EXPECT_EQ(InkOf(engine.get(), u"dejavu sans", u"Hello"), ink);
    EXPECT_EQ(listener.asked.back(), u"dejavu sans");
    EXPECT_EQ(listener.added.size(), 2u);

    // Without a listener nobody is asked.
    ASSERT_EQ(engine->SetFontListener(nullptr), 0);
    InkOf(engine.get(), u"Another Family", u"x");
    // Four requests in total: three different families and the repeat after the removal.
    EXPECT_EQ(listener.asked.size(), 4u);
}

// The chosen face cannot be asked for here, so it is recognised by its pixels: each lookup is
// compared with ink drawn by naming the expected family directly.
TEST(FontEngineTest, AliasesAndFallbackFamiliesChooseTheFaceThatDraws)
{
    EnginePtr engine = MakeEngine();
    ASSERT_EQ(Add(engine.get(), kDejaVuSans), 0);
    ASSERT_EQ(Add(engine.get(), kDejaVuSerif), 0);
    ASSERT_EQ(Add(engine.get(), kGaruda), 0);
    const std::vector<uint32_t> sans = InkOf(engine.get(), u"DejaVu Sans", u"Alias");
    const std::vector<uint32_t> serif = InkOf(engine.get(), u"DejaVu Serif", u"Alias");
    // If both faces gave the same pixels, the comparisons below could not tell which one was
    // chosen.
    ASSERT_NE(sans, serif);

    // The first name of the list is the alias and the name after the comma is the family it stands
    // for.
    EXPECT_EQ(engine->SetFamilyAliases(u"Body, DejaVu Serif"), 0);
    EXPECT_EQ(InkOf(engine.get(), u"Body", u"Alias"), serif);
    EXPECT_EQ(engine->SetFamilyAliases(u"Heading, DejaVu Sans"), 0);
    EXPECT_EQ(InkOf(engine.get(), u"Heading", u"Alias"), sans);
    // A new list for an alias replaces its old one.
    EXPECT_EQ(engine->SetFamilyAliases(u"Body, DejaVu Sans"), 0);
    EXPECT_EQ(InkOf(engine.get(), u"Body", u"Alias"), sans);
    EXPECT_EQ(engine->SetFamilyAliases(u"Body{"), kStatusInvalidArgument);

    // Thai characters in a Latin font come from the Thai fallback family.
    constexpr uint32_t kThaiScript = 1u << 18;
    const char16_t thai[] = u"\u0E01\u0E02\u0E04";
    // Drawn before the fallback is set, by naming Garuda itself, to serve as the reference.
    const std::vector<uint32_t> garuda = InkOf(engine.get(), u"Garuda", thai);
    EXPECT_EQ(engine->SetFallbackFamily(u"Garuda", kThaiScript), 0);
    // Equality of all pixels means that the glyphs and also their positions and baseline match
    // those of Garuda, although the font asked for is DejaVu Sans.
    EXPECT_EQ(InkOf(engine.get(), u"DejaVu Sans", thai), garuda);
    EXPECT_GT(std::count_if(garuda.begin(), garuda.end(), [](uint32_t p) { return p != 0xFFFFFFFFu; }), 50);
}

namespace {

// A client font source over a file read into memory.
struct MemoryClient {
    std::vector<uint8_t> bytes;
    // Counts the calls of ReleaseClient, so a test can tell one release from none or two.
    int32_t releases = 0;
    int32_t reads = 0;
};

// Copies the whole range or nothing: with 100 bytes, a read of 20 at position 90 would end at 110
// and answers 0. The position is widened to size_t before the addition, so the sum cannot overflow
// an int32_t.
int32_t ReadClient(TFontCallbacks* record, int32_t position, int32_t length, void* buffer)
{
    auto* client = static_cast<MemoryClient*>(record->client);
    // Counted before the range check, so refused reads are included.
    ++client->reads;
    if (position < 0 || length < 0 || static_cast<size_t>(position) + length > client->bytes.size())
        return 0;
    std::memcpy(buffer, client->bytes.data() + position, static_cast<size_t>(length));
    return length;
}

// Nothing is freed here, because the bytes belong to the MemoryClient, which the test owns.
void ReleaseClient(TFontCallbacks* record)
{
    ++static_cast<MemoryClient*>(record->client)->releases;
}

int32_t SizeOfClient(TFontCallbacks* record)
{
    return static_cast<int32_t>(static_cast<MemoryClient*>(record->client)->bytes.size());
}

} // namespace

// Serves the file from memory under its own family name, then compares its ink with that of the
// same file added by path.
TEST(FontEngineTest, AClientSourceIsReadThroughItsCallbacksAndReleasedWithTheFont)
{
    // Declared before the engine and so destroyed after it, since the engine may still call back
    // into it while it holds the font.
    MemoryClient client;
    {
        FILE* file = std::fopen(KAVRO_FONT_DEJAVU_SANS, "rb");
        ASSERT_NE(file, nullptr);
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            client.bytes.insert(client.bytes.end(), chunk, chunk + n);
        std::fclose(file);
    }
    EnginePtr engine = MakeEngine();
    EXPECT_EQ(engine->AddFontSource(nullptr, nullptr, nullptr, nullptr), kStatusInvalidArgument);
    const TFontCallbacks callbacks{&client, ReadClient, ReleaseClient, SizeOfClient};
    TFontFile* file = nullptr;
    ASSERT_EQ(engine->AddFontSource(&file, &callbacks, u"Client Sans", nullptr), 0);
    ASSERT_NE(file, nullptr);
    // Reads have already happened when the call returns, because registering a face needs data
    // from the file.
    EXPECT_GT(client.reads, 0);
    ASSERT_EQ(Add(engine.get(), kDejaVuSans), 0);
    EXPECT_EQ(InkOf(engine.get(), u"Client Sans", u"Same"), InkOf(engine.get(), u"DejaVu Sans", u"Same"));
    EXPECT_EQ(engine->RemoveFont(file), 0);
    EXPECT_EQ(client.releases, 1);
    // The handle is no longer registered, so a second removal finds nothing and must not release
    // the client again.
    EXPECT_EQ(engine->RemoveFont(file), kStatusNotFound);
}

// A handle keeps the request as it was made and separately answers the face found for it. No font
// has the requested name, so the only one registered is used.
TEST(FontEngineTest, HandlesDescribeTheirRequestAndTheResolvedFace)
{
    EnginePtr engine = MakeEngine();
    ASSERT_EQ(Add(engine.get(), kDejaVuSans), 0);
    FontPtr font = MakeFont(engine.get(), u"Nothing Like It", 20);
    TFontDescription asked;
    EXPECT_EQ(font->GetDescription(&asked), 0);
    EXPECT_EQ(std::u16string(asked.family), u"Nothing Like It");
    EXPECT_EQ(asked.size, 20);
    TFontDescription resolved;
    EXPECT_EQ(font->GetResolvedDescription(&resolved), 0);
    EXPECT_EQ(std::u16string(resolved.family), u"DejaVu Sans");
    double metrics[12] = {};
    EXPECT_EQ(font->GetMetrics(metrics), 0);
    // The first value is the font size; the values after it scale with the face.
    EXPECT_EQ(metrics[0], 20);
    EXPECT_GT(metrics[1], 10);           // ascent
    EXPECT_GT(metrics[3], 0);            // descent
    EXPECT_GT(metrics[9], 0);            // space advance
    EXPECT_GE(metrics[10], metrics[11]); // widest at least the average
}

// Purging answers 1 when it ran and 0 when a lock held it back, so the caller can tell the two
// apart. Every lock needs its unlock before a purge works again.
TEST(FontEngineTest, CachesPurgeOnlyUnlockedAndTextParametersAreStored)
{
    EnginePtr engine = MakeEngine();
    TFontEngineCore* core = FontEngineCoreOf(engine.get());
    EXPECT_EQ(engine->PurgeCaches(), 1);
    core->LockCaches();
    EXPECT_EQ(engine->PurgeCaches(), 0);
    core->UnlockCaches();

    struct {
        bool single;
        int32_t words[4];
    } const cases[] = {{false, {1, 2, 3, 4}}, {true, {0, 0, 0, 7}}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.single ? engine->SetTextParameter(c.words[3])
                           : engine->SetTextParameters(c.words[0], c.words[1], c.words[2], c.words[3]),
                  0);
        ASSERT_NE(core->TextParameters(), nullptr);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(core->TextParameters()->words[i], c.words[i]) << i;
    }
}
