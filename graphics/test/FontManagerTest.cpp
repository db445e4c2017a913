// The font manager over a small text font format: drivers in order, faces
// registered and chained, matching with fallbacks, aliases, coverage and
// sizes, and the request hook.
#include "graphics/FontManager.h"

#include "TestFontFormat.h"

#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testfont::Assign;
using testfont::kMagic;
using testfont::TTestDriver;
using testfont::TTestFace;

// Takes nothing; answers "not my format" or a fixed error for "BROKEN".
class TRefusingDriver final : public TFontDriver {
public:
    // A stream shorter than six bytes leaves zeros at the end of the buffer, so it cannot equal
    // "BROKEN". The string is built with a length of 6 because the buffer has no terminator.
    TFontFile* OpenFont(int32_t* status, TFontStream& stream) override
    {
        ++opens;
        char head[6] = {};
        int32_t read = 0;
        stream.Read(&read, head, stream.Size() < 6 ? stream.Size() : 6);
        *status = std::string(head, 6) == "BROKEN" ? kStatusBadCollationData : kStatusNotThisFormat;
        return nullptr;
    }
    int opens = 0;
};

// The refusing driver is registered first, so every AddFont that gets as far as the drivers passes
// through it before the test driver. Its counter therefore tells how many attempts reached the
// drivers at all.
class FontManagerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        refusing = new TRefusingDriver();
        driver = new TTestDriver();
        ASSERT_EQ(manager.AddDriver(refusing), 0);
        ASSERT_EQ(manager.AddDriver(driver), 0);
    }

    // The last argument is the hinting word, fixed at 7 so that a test can find it again on the
    // face; the zeros before it leave the style unchanged. Tests of failures and hidden fonts pass
    // the expected status or the hidden flag.
    TFontFile* Add(const std::string& faces, int32_t expectedStatus = 0, bool hidden = false)
    {
        const std::string text = kMagic + faces;
        TFontSource source;
        source.kind = kFontSourceMemory;
        source.bytes = text.data();
        source.length = static_cast<int32_t>(text.size());
        TFontFile* file = nullptr;
        EXPECT_EQ(manager.AddFont(source, &file, nullptr, hidden, 0, 0, 7), expectedStatus) << faces;
        return file;
    }

    static TFontSpec Spec(const std::string& family, uint32_t style = 0, int32_t size = 16)
    {
        TFontSpec spec;
        Assign(&spec.family, family);
        spec.styleWord = style;
        spec.size = size;
        return spec;
    }

    // Turns a search result into text such as "Sans Bold", so that a failed comparison prints
    // something readable. Null becomes "(none)", which lets a table expect a search to find
    // nothing.
    static std::string Name(const TFontFace* face)
    {
        if (face == nullptr)
            return "(none)";
        std::string name(face->key.family.Data(), face->key.family.Data() + face->key.family.Length());
        const TStringBase* style = face->StyleName();
        if (style != nullptr)
            name += " " + std::string(style->Data(), style->Data() + style->Length());
        return name;
    }

    TFontManager manager;
    TRefusingDriver* refusing = nullptr;
    TTestDriver* driver = nullptr;
};

// The text is a complete test font, so the refusal comes from the lack of a driver and not from
// the data.
TEST(FontManagerDrivers, WithoutDriversNothingIsTaken)
{
    TFontManager manager;
    const char bytes[] = "TESTFONT\nface A|40|41-5A||\n";
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = bytes;
    source.length = sizeof bytes - 1;
    EXPECT_EQ(manager.AddFont(source, nullptr, nullptr, false, 0, 0, 0), kStatusNotFound);
    EXPECT_EQ(manager.FileCount(), 0);
}

TEST_F(FontManagerTest, DriversAreTriedInOrderAndFailuresChangeNothing)
{
    TFontSource source;
    source.kind = kFontSourceMemory;
    const std::string unknown = "NOT A FONT";
    source.bytes = unknown.data();
    source.length = static_cast<int32_t>(unknown.size());
    // "Not this format" from one driver passes the data on to the next; the caller sees "not
    // found" only after both have refused.
    EXPECT_EQ(manager.AddFont(source, nullptr, nullptr, false, 0, 0, 0), kStatusNotFound);
    EXPECT_EQ(refusing->opens, 1);
    EXPECT_EQ(driver->opens, 1);

    const std::string broken = "BROKEN";
    source.bytes = broken.data();
    source.length = static_cast<int32_t>(broken.size());
    EXPECT_EQ(manager.AddFont(source, nullptr, nullptr, false, 0, 0, 0), kStatusBadCollationData);
    EXPECT_EQ(driver->opens, 1); // the first driver's error ends the attempt
    // The length is still 6 here, but the missing bytes get a status of their own.
    source.bytes = nullptr;
    EXPECT_EQ(manager.AddFont(source, nullptr, nullptr, false, 0, 0, 0), kStatusNoTarget);
    EXPECT_EQ(manager.FileCount(), 0);
    // Three failed attempts leave the generation at 0, so it counts only changes that took effect.
    EXPECT_EQ(manager.Generation(), 0);

    TFontFile* file = Add("face Alpha|40|41-5A||\n");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(manager.FileCount(), 1);
    EXPECT_EQ(manager.Generation(), 1);
    EXPECT_EQ(file->Face(0)->hintingWord, 7);
    // The three opens are the unknown data, the broken data and this font. The source without
    // bytes did not reach a driver.
    EXPECT_EQ(refusing->opens, 3);
}

TEST_F(FontManagerTest, RegistrationOverridesStylesAndChainsEqualFaces)
{
    // Both faces share a family but differ in style: 0x140 is slanted, 0x1040 carries a CJK bit.
    // They are therefore not linked to each other.
    const std::string font = "face Alpha|140|41-5A||\nface Alpha|1040|41-5A||\n";
    TFontFile* first = Add(font);
    ASSERT_NE(first, nullptr);
    TFontFace* regular = first->Face(0);
    TFontFace* cjk = first->Face(1);
    // A face with no partner points to itself, so code that walks the ring does not meet a null.
    EXPECT_EQ(regular->nextLinked, regular);
    // The range is only A to Z, so the Han bit comes from the style word at registration and not
    // from the characters.
    EXPECT_EQ(cjk->key.scriptMask & kScriptMaskHan, kScriptMaskHan);
    EXPECT_EQ(regular->key.scriptMask & kScriptMaskHan, 0u);

    regular->fallbackCache.Insert(new TRegistryEntry(1, nullptr));
    TFontFile* second = Add(font);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(regular->fallbackCache.Count(), 0); // every change clears them
    EXPECT_EQ(regular->nextLinked, second->Face(0));
    EXPECT_EQ(second->Face(0)->nextLinked, regular);
    // The two faces now score the same, and the one registered first is kept.
    EXPECT_EQ(manager.FindFace(Spec("Alpha", 0x140), 0, false), regular);
    EXPECT_NE(regular->id, second->Face(0)->id);
    EXPECT_EQ(manager.FaceById(second->Face(0)->id), second->Face(0));
    EXPECT_EQ(manager.FaceById(12345), nullptr);

    const int32_t generation = manager.Generation();
    EXPECT_EQ(manager.RemoveFont(first), 0);
    EXPECT_EQ(manager.Generation(), generation + 1);
    EXPECT_EQ(manager.RemoveFont(first), kStatusNotFound);
    // Removal closes the ring again, so the remaining face points to itself and not to the face
    // that went away.
    EXPECT_EQ(second->Face(0)->nextLinked, second->Face(0));
    EXPECT_EQ(manager.FindFace(Spec("Alpha", 0x140), 0, false), second->Face(0));

    // Overrides: family, hidden, style bits, hinting.
    const std::string text = std::string(kMagic) + "face Beta|40|41-5A||\n";
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = text.data();
    source.length = static_cast<int32_t>(text.size());
    TString family;
    Assign(&family, "Gamma");
    TFontFile* overridden = nullptr;
    // The mask 0x1FF picks the bits to replace, here the weight byte and the slant, and 0x180
    // supplies them: (0x40 & ~0x1FF) | 0x180 = 0x180.
    ASSERT_EQ(manager.AddFont(source, &overridden, &family, true, 0x180, 0x1FF, 3), 0);
    TFontFace* gamma = overridden->Face(0);
    EXPECT_EQ(Name(gamma), "Gamma");
    EXPECT_EQ(gamma->key.styleWord, 0x180u);
    EXPECT_EQ(gamma->flags & kFaceFlagHidden, kFaceFlagHidden);
    // Without a style the flags of the family's face are reported. With a style the face must
    // match it, and as Gamma has only 0x180, asking for 0x40 gives 0.
    EXPECT_EQ(manager.FamilyFlags(family, nullptr), kFaceFlagScalable | kFaceFlagHidden);
    const uint32_t otherStyle = 0x40;
    EXPECT_EQ(manager.FamilyFlags(family, &otherStyle), 0u);

    manager.PurgeFonts();
    EXPECT_EQ(static_cast<TTestFace*>(gamma)->drops, 1);
}

TEST_F(FontManagerTest, FacesAreMatchedByScoreCoverageFallbackAliasAndSize)
{
    Add("face Sans|40|20-7E||Regular\n"
        "face Sans|80|20-7E||Bold\n"
        "face Sans|140|20-7E||Italic\n");
    Add("face Thai Face|40|20-7E,E01-E5B||\n");
    Add("face Secret|40|20-7E||\n", 0, true);
    Add("face Pixel|40|20-7E|10,14|\n");
    Add("face Serif Sub|40|20-7E||\n");
    Add("face Later Sub|40|20-7E||\n");
    // The name is given in lower case although the face is "Thai Face", so families are compared
    // without regard to case. Bit 18 is the script that U+0E01 belongs to.
    ASSERT_EQ(manager.SetFallback(TStringRef(u"thai face"), 1u << 18), 0);
    ASSERT_EQ(manager.SetAliases(u"MyAlias, Later Sub, Serif Sub{h=0.9}{w=1.25}"), 0);

    // A character of 0 means that coverage does not matter. For the nearest weight, 0x70 is 0x30
    // away from Regular at 0x40 but only 0x10 from Bold at 0x80. An explicit request opens a
    // hidden font only when no character is asked for.
    struct {
        const char* what;
        const char* family;
        uint32_t style;
        int32_t size;
        int32_t character;
        bool explicitRequest;
        const char* face;
    } const cases[] = {
        {"exact", "Sans", 0x40, 16, 0, false, "Sans Regular"},
        {"family in other case", "sANS", 0x80, 16, 0, false, "Sans Bold"},
        {"nearest weight", "Sans", 0x70, 16, 0, false, "Sans Bold"},
        {"slant", "Sans", 0x148, 16, 0, false, "Sans Italic"},
        {"default weight", "Sans", 0, 16, 0, false, "Sans Regular"},
        {"a covered character", "Sans", 0x40, 16, 'A', false, "Sans Regular"},
        {"the script's fallback family", "Sans", 0x40, 16, 0x0E01, false, "Thai Face"},
        {"a character nobody has", "Sans", 0x40, 16, 0x4E00, false, "(none)"},
        // Among equal scores the family that sorts first wins.
        {"hidden without an explicit request", "Secret", 0x40, 16, 0, false, "Later Sub"},
        {"hidden on explicit request", "Secret", 0x40, 16, 0, true, "Secret"},
        {"hidden even explicit with a character", "Secret", 0x40, 16, 'A', true, "Later Sub"},
        {"first alias substitute", "myalias", 0x40, 16, 0, false, "Later Sub"},
        {"fixed sizes: exact", "Pixel", 0x40, 14, 0, false, "Pixel"},
    };
    for (const auto& c : cases) {
        TFontSpec spec = Spec(c.family, c.style, c.size);
        EXPECT_EQ(Name(manager.FindFace(spec, c.character, c.explicitRequest)), c.face) << c.what;
    }

    double h = 0;
    double w = 0;
    manager.AliasScale(TStringRef(u"MYALIAS"), TStringRef(u"Serif Sub"), &h, &w);
    EXPECT_EQ(h, 0.9);
    EXPECT_EQ(w, 1.25);
    // This substitute has no braces, so both factors are set to 1; the 0.9 and 1.25 left by the
    // call above must not survive.
    manager.AliasScale(TStringRef(u"MyAlias"), TStringRef(u"Later Sub"), &h, &w);
    EXPECT_EQ(h, 1.0);
    EXPECT_EQ(w, 1.0);
}

TEST_F(FontManagerTest, FixedSizeFacesScoreByDistance)
{
    TFontFile* near = Add("face Bitmap|40|20-7E|12|Near\n");
    TFontFile* far = Add("face Bitmap|40|20-7E|20|Far\n");
    TFontFile* scalable = Add("face Bitmap|40|20-7E||Outline\n");
    ASSERT_NE(near, nullptr);
    ASSERT_NE(far, nullptr);
    // The scalable face keeps the full size part and wins every size.
    EXPECT_EQ(Name(manager.FindFace(Spec("Bitmap", 0x40, 13), 0, false)), "Bitmap Outline");
    EXPECT_EQ(manager.RemoveFont(scalable), 0);
    // Size 13 is 1 from the face of 12 and 7 from the face of 20. Size 19 turns this round, and at
    // 500 the larger face is still nearer, 480 against 488, so a distant size is still answered.
    EXPECT_EQ(Name(manager.FindFace(Spec("Bitmap", 0x40, 13), 0, false)), "Bitmap Near");
    EXPECT_EQ(Name(manager.FindFace(Spec("Bitmap", 0x40, 19), 0, false)), "Bitmap Far");
    EXPECT_EQ(Name(manager.FindFace(Spec("Bitmap", 0x40, 500), 0, false)), "Bitmap Far");
}

TEST_F(FontManagerTest, APerfectMatchEndsTheSearch)
{
    // Family, style and CJK variant all met: 0x1FF5FFFF, nothing can beat it.
    TFontFile* first = Add("face Cjk|1040|20-7E||\n");
    TFontFile* second = Add("face Cjk|1040|20-7E||\n");
    ASSERT_NE(second, nullptr);
    auto* later = static_cast<TTestFace*>(second->Face(0));
    // A character is asked for because a face that is looked at then has to answer whether it has
    // it, and the counter on the second face shows whether the search got that far.
    EXPECT_EQ(manager.FindFace(Spec("Cjk", 0x1040), 'A', false), first->Face(0));
    EXPECT_EQ(later->hasGlyphCalls, 0);
    // Without the CJK bits the best score stays below it and every face is
    // looked at.
    EXPECT_EQ(manager.FindFace(Spec("Cjk", 0x40), 'A', false), first->Face(0));
    EXPECT_EQ(later->hasGlyphCalls, 1);
}

TEST_F(FontManagerTest, FallbacksMoveScriptsBetweenFamilies)
{
    EXPECT_EQ(manager.SetFallback(TStringRef(u"One"), 0x3), 0);
    EXPECT_EQ(manager.SetFallback(TStringRef(u"Two"), 0x4), 0);
    EXPECT_EQ(manager.FallbackCount(), 2);
    // A script belongs to one fallback family at a time. Giving 0x3 to Two leaves One without any
    // script, and its record goes away. The differing case still finds the same family.
    EXPECT_EQ(manager.SetFallback(TStringRef(u"two"), 0x3), 0); // takes both from One
    EXPECT_EQ(manager.FallbackCount(), 1);
    // An empty mask removes the family's record.
    EXPECT_EQ(manager.SetFallback(TStringRef(u"TWO"), 0), 0);
    EXPECT_EQ(manager.FallbackCount(), 0);
}

TEST_F(FontManagerTest, AliasTextIsParsedOrRefusedWhole)
{
    // The first name is the alias and the others are its substitutes. Spaces around names are
    // dropped, and a factor not given, here the width, counts as 1.
    EXPECT_EQ(manager.SetAliases(u"  First ,Second{h=0.9} , Third"), 0);
    EXPECT_EQ(manager.AliasListCount(), 1);
    double h = 0;
    double w = 0;
    manager.AliasScale(TStringRef(u"First"), TStringRef(u"second"), &h, &w);
    EXPECT_EQ(h, 0.9);
    EXPECT_EQ(w, 1.0);
    EXPECT_EQ(manager.SetAliases(u"Other,A"), 0);
    EXPECT_EQ(manager.AliasListCount(), 2);
    EXPECT_EQ(manager.SetAliases(u"first, Fourth"), 0); // replaces
    EXPECT_EQ(manager.AliasListCount(), 2);
    // The new list no longer contains Second, so its old factor of 0.9 is gone and 1 is answered.
    manager.AliasScale(TStringRef(u"First"), TStringRef(u"Second"), &h, &w);
    EXPECT_EQ(h, 1.0);

    // The cases include a brace that is not closed, a missing equals sign or number, an unknown
    // letter, factors of zero or below, text after the closing brace, and lists without names.
    // 1e999 is refused because it is beyond the range of a double.
    const char16_t* malformed[] = {
        u"A, B{h=0.9", u"A, B{h0.9}", u"A, B{h=}", u"A, B{x=1}", u"A, B{h=0}",     u"A, B{h=-1}", u"A, B{h=1}C",
        u"A, B}",      u"",           u" , ,",     u"A, {h=2}",  u"A, B{h=1e999}", u"A, B{w=.}",
    };
    const int32_t generation = manager.Generation();
    for (size_t i = 0; i < std::size(malformed); ++i) {
        EXPECT_EQ(manager.SetAliases(malformed[i]), kStatusInvalidArgument) << "case " << i;
        EXPECT_EQ(manager.AliasListCount(), 2);
    }
    // A refused text changes nothing, not even the generation, so it gives no cause to drop
    // anything cached.
    EXPECT_EQ(manager.Generation(), generation);
    EXPECT_EQ(manager.SetAliases(u"First"), 0); // a name alone removes its list
    EXPECT_EQ(manager.AliasListCount(), 1);
    // Removing a list that does not exist counts as success.
    EXPECT_EQ(manager.SetAliases(u"Nobody"), 0);
    EXPECT_EQ(manager.AliasListCount(), 1);
}

// Tells the hook what to do and records what happened. The switches start out off, so a test turns
// on only what it needs. A removeStatus of -1 means that no removal was tried, since 0 would mean
// success.
struct HookState {
    FontManagerTest* test = nullptr;
    int calls = 0;
    std::string addFamily;
    bool findInside = false;
    bool removeInside = false;
    bool changeLists = false;
    TFontFile* toRemove = nullptr;
    TFontFace* foundInside = nullptr;
    int32_t removeStatus = -1;
};

class FontManagerHookTest : public FontManagerTest {
public:
    // Carries out the enabled steps in a fixed order: add a font, search, remove, replace the
    // lists. The hook runs in the middle of a FindFace, so each step changes or reads the manager
    // while that outer search is still open.
    static void Hook(void* context, TFontManager* manager, const TFontSpec& spec)
    {
        auto* state = static_cast<HookState*>(context);
        ++state->calls;
        if (!state->addFamily.empty())
            state->test->Add("face " + state->addFamily + "|40|20-7E||\n");
        if (state->findInside)
            state->foundInside = manager->FindFace(spec, 0, false);
        if (state->removeInside)
            state->removeStatus = manager->RemoveFont(state->toRemove);
        if (state->changeLists) {
            // Replaces the alias list and the fallback record the search
            // looked up before the call.
            EXPECT_EQ(manager->SetAliases(u"Missing, Zed{h=0.5}"), 0);
            EXPECT_EQ(manager->SetFallback(TStringRef(u"Other"), 1), 0);
        }
    }
};

TEST_F(FontManagerHookTest, AHookThatAddsTheMissingFamilyIsAnsweredAtOnce)
{
    Add("face Sans|40|20-7E||\n");
    HookState state;
    state.test = this;
    state.addFamily = "Wanted";
    // The manager is handed the address of the local state, so it must stay alive for every search
    // below.
    manager.SetRequestHook(&Hook, &state);
    // No face matches the family at first, so the hook runs, and the font it registers is
    // considered by the same search.
    EXPECT_EQ(Name(manager.FindFace(Spec("Wanted", 0x40), 0, false)), "Wanted");
    EXPECT_EQ(state.calls, 1);
    // Found now without asking.
    EXPECT_EQ(Name(manager.FindFace(Spec("Wanted", 0x40), 0, false)), "Wanted");
    EXPECT_EQ(state.calls, 1);
    // A family match needs no hook either.
    state.addFamily.clear();
    EXPECT_EQ(Name(manager.FindFace(Spec("Sans", 0x40), 0, false)), "Sans");
    EXPECT_EQ(state.calls, 1);
    // Nothing added: the best other face, after one call.
    EXPECT_EQ(Name(manager.FindFace(Spec("Missing", 0x40), 0, false)), "Sans");
    EXPECT_EQ(state.calls, 2);
}

TEST_F(FontManagerHookTest, FindAndRemoveInsideTheHookAreSafe)
{
    TFontFile* sans = Add("face Sans|40|20-7E||\n");
    HookState state;
    state.test = this;
    state.addFamily = "Zed"; // sorts after Sans: equal scores keep Sans
    state.findInside = true;
    state.removeInside = true;
    state.toRemove = sans;
    manager.SetRequestHook(&Hook, &state);
    const int32_t generation = manager.Generation();
    // The hook tries to remove the very font this search returns. The refusal keeps the face in
    // place, and the later counts show one font added and none removed.
    EXPECT_EQ(Name(manager.FindFace(Spec("Missing", 0x40), 0, false)), "Sans");
    EXPECT_EQ(state.calls, 1); // the inner search does not call it again
    EXPECT_EQ(Name(state.foundInside), "Sans");
    EXPECT_EQ(state.removeStatus, kStatusCachesLocked);
    EXPECT_EQ(manager.FileCount(), 2);
    EXPECT_EQ(manager.Generation(), generation + 1); // only the hook's AddFont
    // The hook may replace the alias list and the fallback record the
    // search looked up before the call; the faces it adds are scored with
    // the new ones.
    ASSERT_EQ(manager.SetAliases(u"Missing, Nobody"), 0);
    // The search below asks for 'A', a Latin letter of script bit 0, so this is the fallback
    // record it looks up before the hook gives that bit to another family.
    ASSERT_EQ(manager.SetFallback(TStringRef(u"Nobody"), 1), 0);
    // Assigns into the same object, so the address the manager holds stays valid and the call
    // count starts again at 0.
    state = HookState();
    state.test = this;
    state.changeLists = true;
    state.addFamily = "Zed";
    const int32_t files = manager.FileCount();
    TFontFace* found = manager.FindFace(Spec("Missing", 0x40), 'A', false);
    EXPECT_EQ(state.calls, 1);
    ASSERT_EQ(manager.FileCount(), files + 1);
    // Two faces are now called Zed. The older one was scored while the alias still led to Nobody;
    // the new one is scored after the hook has made Zed a substitute for Missing, so it wins. The
    // old file count is the index of the file just added.
    EXPECT_EQ(found, manager.File(files)->Face(0));
    double h = 0;
    double w = 0;
    manager.AliasScale(TStringRef(u"Missing"), TStringRef(u"Zed"), &h, &w);
    EXPECT_EQ(h, 0.5);

    // Outside a search the removal goes through.
    EXPECT_EQ(manager.RemoveFont(sans), 0);
    manager.SetRequestHook(nullptr, nullptr);
    // With Sans removed and no hook set, only the faces named Zed are left to answer an unknown
    // family.
    EXPECT_EQ(Name(manager.FindFace(Spec("Unknown", 0x40), 0, false)), "Zed");
}

} // namespace
