// HarfBuzz shaping of sfnt faces: the clusters of Thai and Devanagari
// paragraphs carry the glyphs and cluster bounds HarfBuzz's own FreeType
// font functions give, items are cut by script, clusters longer than a
// cluster result come in parts, and the host functions answer the text
// library's properties.
#include "SfntShaper.h"
#include "HbHost.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/SfntFont.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <hb-ft.h>

#include FT_TRUETYPE_TAGS_H

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the tests compare: a cluster's text range and its glyph indexes.
struct TCluster {
    // Offsets in UTF-16 units with an exclusive end: 0 and 3 cover units 0, 1 and 2.
    int32_t start = 0;
    int32_t end = 0;
    // Bare glyph indexes: Shape strips the face's bits from the shaper's codes before it stores
    // them, since HarfBuzz reports plain indexes.
    std::vector<uint32_t> glyphs;

    bool operator==(const TCluster& other) const
    {
        return start == other.start && end == other.end && glyphs == other.glyphs;
    }
};

// GoogleTest prints a mismatch through this operator, as in "[0,3) 5 9" for a cluster of three
// units with glyphs 5 and 9.
std::ostream& operator<<(std::ostream& out, const TCluster& c)
{
    out << "[" << c.start << "," << c.end << ")";
    for (uint32_t g : c.glyphs)
        out << " " << g;
    return out;
}

// Widens byte by byte, which is right for ASCII paths only; text with multi-byte characters has to
// go through Utf16.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// UTF-8 source text as UTF-16 (the test texts are within the BMP).
std::u16string Utf16(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        char32_t cp = byte;
        int extra = 0;
        // The lead byte tells how many continuation bytes follow, and each adds six bits. E0 B8 81
        // starts as 0, becomes 0x38 and then 0x38 << 6 | 1 = 0x0E01. The input must be
        // well-formed, and a four-byte sequence would be taken for one of three bytes.
        if (byte >= 0xE0) {
            cp = byte & 0x0F;
            extra = 2;
        } else if (byte >= 0xC0) {
            cp = byte & 0x1F;
            extra = 1;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(static_cast<char16_t>(cp));
        i += 1 + extra;
    }
    return out;
}

// HarfBuzz over the same FreeType face, size and load flags.
std::vector<TCluster> OracleClusters(TSfntFontFace* face, const std::u16string& text)
{
    // The font shares the FreeType face and the size now set on it, so the face has to be prepared
    // before this call. The reference taken here is given back by hb_font_destroy.
    hb_font_t* font = hb_ft_font_create_referenced(face->FreeTypeFace());
    // The same load flags as the face's own, so that hinting affects HarfBuzz's advances in the
    // same way.
    hb_ft_font_set_load_flags(font, face->LoadFlags());
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()), 0,
                        static_cast<int>(text.size()));
    // The script comes from the first character that has one of its own, so a paragraph with
    // digits, spaces or Latin letters in it is still shaped as one segment.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned int count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    std::vector<TCluster> clusters;
    // The texts run left to right, so glyphs of one cluster are adjacent and cluster values rise.
    // A new value closes the cluster before it, and the last cluster keeps the text's end: values
    // 0, 0, 2 in a text of three units give [0,2) with two glyphs and [2,3) with one.
    for (unsigned int i = 0; i < count; ++i) {
        const auto at = static_cast<int32_t>(info[i].cluster);
        if (clusters.empty() || clusters.back().start != at) {
            if (!clusters.empty())
                clusters.back().end = at;
            clusters.push_back(TCluster{at, static_cast<int32_t>(text.size()), {}});
        }
        clusters.back().glyphs.push_back(info[i].codepoint);
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    return clusters;
}

// The run only points into the text, so the string must outlive the run and must not be changed
// while a shaper works on it.
TShapeRun RunOver(const std::u16string& text)
{
    TShapeRun run;
    run.text = text.data();
    run.textEnd = static_cast<int32_t>(text.size());
    run.runEnd = run.textEnd;
    return run;
}

// Tests open a face with Open or OpenInMemory, which also prepare it for a size, and then compare
// what Shape collects with OracleClusters on the same face. Opened files stay with the manager, so
// the face pointers are not deleted by the tests.
class SfntShaperTest : public ::testing::Test {
public:
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        driver = TSfntFontDriver::Create(&status);
        ASSERT_NE(driver, nullptr) << status;
        ASSERT_EQ(manager.AddDriver(driver), 0);
        ASSERT_EQ(engine.Init(), 0);
    }

    TSfntFontFace* Open(const std::string& path, int32_t size, uint32_t hinting = 0)
    {
        // The source only points at this string, so it has to live until AddFont has returned.
        const std::u16string wide = Wide(path);
        TFontSource source;
        source.kind = kFontSourcePath;
        source.path = wide.c_str();
        TFontFile* file = nullptr;
        if (manager.AddFont(source, &file, nullptr, false, 0, 0, 0) != 0)
            return nullptr;
        auto* face = static_cast<TSfntFontFace*>(file->Face(0));
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        spec.hinting = hinting;
        // Preparing puts the size and hinting into force on the face; the shaper and
        // OracleClusters both depend on it.
        if (face->PrepareFor(&engine, spec, engine.NewRequestId()) != 0)
            return nullptr;
        return face;
    }

    // The face of a font read into memory, which FreeType reads in place:
    // shaping allocates nothing but the shaper's arrays.
    TSfntFontFace* OpenInMemory(const std::string& path, int32_t size)
    {
        std::ifstream in(path, std::ios::binary);
        fontBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The manager must be told before AddFont that memory fonts may be used without a copy.
        // From then on fontBytes backs the face, so it must not be reassigned while the face is in
        // use.
        manager.SetMemoryWithoutCopy(true);
        TFontSource source;
        source.kind = kFontSourceMemory;
        source.bytes = fontBytes.data();
        source.length = static_cast<int32_t>(fontBytes.size());
        source.copy = false;
        TFontFile* file = nullptr;
        if (fontBytes.empty() || manager.AddFont(source, &file, nullptr, false, 0, 0, 0) != 0)
            return nullptr;
        auto* face = static_cast<TSfntFontFace*>(file->Face(0));
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        // A face that reads its own 'cmap' is turned down, because the allocation counts of the
        // last test hold only for a face that FreeType reads wholly from memory.
        if (face->UsesOwnCmap() || face->PrepareFor(&engine, spec, engine.NewRequestId()) != 0)
            return nullptr;
        return face;
    }

    // The shaper's clusters over the whole text; the parts of a cluster
    // that leave the cursor in place are joined.
    static std::vector<TCluster> Shape(TSfntFontFace* face, const std::u16string& text, TShaper* shaper,
                                       std::vector<int32_t>* partSizes = nullptr)
    {
        const TShapeRun run = RunOver(text);
        std::vector<TCluster> clusters;
        int32_t cursor = 0;
        bool joining = false;
        // A glyph code carries the face in its upper 16 bits and the glyph index in its lower 16.
        // The code for index 0 is therefore just the face's part, which the glyphs below must
        // share.
        const uint32_t key = FaceGlyphCode(static_cast<uint32_t>(face->id), 0);
        while (cursor < run.runEnd) {
            TClusterResult result;
            const int32_t before = cursor;
            // Stopping here matters: without a cluster the cursor stays where it is and the loop
            // would not end.
            if (shaper->ShapeCluster(&cursor, run, &result) != 1) {
                ADD_FAILURE() << "no cluster at " << before;
                break;
            }
            // A part opens a new cluster only if the part before it moved the cursor. Fifteen
            // glyphs for fifteen characters arrive as twelve with the cursor still at 0, then
            // three with the cursor at 15, and become one cluster [0,15) of fifteen glyphs.
            if (!joining)
                clusters.push_back(TCluster{before, before, {}});
            for (int32_t k = 0; k < result.glyphCount; ++k) {
                EXPECT_EQ(result.glyphs[k] & 0xFFFF0000u, key);
                EXPECT_NE(result.placement[k].anchor & kAnchorAbsolute, 0u);
                clusters.back().glyphs.push_back(result.glyphs[k] & 0xFFFFu);
            }
            // The sizes are noted per part, since the joined clusters no longer show where the
            // shaper split them.
            if (partSizes != nullptr)
                partSizes->push_back(result.glyphCount);
            // A cursor left in place means that more glyphs of the same cluster follow.
            joining = cursor == before;
            clusters.back().end = cursor;
        }
        return clusters;
    }

    // Takes the shaper from the face, as a user of the face would, and gives it back through
    // ReleaseShaper. A face without a shaper is reported as a failure and yields no clusters.
    std::vector<TCluster> Shape(TSfntFontFace* face, const std::u16string& text,
                                std::vector<int32_t>* partSizes = nullptr)
    {
        int32_t status = kStatusSuccess;
        TShaper* shaper = face->CreateShaper(&status, RunOver(text), nullptr);
        EXPECT_NE(shaper, nullptr) << status;
        if (shaper == nullptr)
            return {};
        std::vector<TCluster> clusters = Shape(face, text, shaper, partSizes);
        face->ReleaseShaper(shaper);
        return clusters;
    }

    std::vector<char> fontBytes; // declared first: the manager's faces read it until they go
    TFontManager manager;
    // Built on the manager's address, so it is declared after the manager and goes before it.
    TFaceEngine engine{&manager};
    TSfntFontDriver* driver = nullptr; // the manager's
};

// Both Thai paragraphs contain SARA AM after a tone mark, which the shaper cuts out as an item of
// its own, as well as spaces that interrupt the Thai script.
const char kThaiParagraph1[] = "ภาษาไทยเป็นภาษาที่มีวรรณยุกต์ น้ำตกแห่งนี้สวยงามมาก ผู้คนมาเที่ยวชมทุกวัน "
                               "ในตอนค่ำอากาศเย็นสบาย เด็กๆ เล่นน้ำกันอย่างสนุกสนาน";
const char kThaiParagraph2[] = "กรุงเทพมหานครเป็นเมืองหลวงของประเทศไทย มีประชากรประมาณ ๑๐ ล้านคน (2024) "
                               "ซ้ำแล้วซ้ำเล่า ต่ำกว่าที่คิด ฤดูฝนเริ่มเดือนพฤษภาคม ฦ ฤๅ";
const char kDevanagariParagraph1[] = "हिन्दी भारत की एक प्रमुख भाषा है। यह देवनागरी लिपि में लिखी जाती है। संस्कृत से निकली "
                                     "इस भाषा में क्षत्रिय, ज्ञान, श्रम और द्वार जैसे संयुक्ताक्षर मिलते हैं।";
// Brings in candrabindu, a leading RA with virama, further conjuncts and Devanagari digits, so
// that glyphs are reordered and merged within clusters.
const char kDevanagariParagraph2[] = "चाँद, हँसना और आँख में चन्द्रबिन्दु है। र्क, कृष्ण, ह्रस्व, श्रृंगार, द्ध, ट्ट और प्रत्येक "
                                     "शब्द अलग ढंग से जुड़ता है। १२३ रुपये।";

TEST_F(SfntShaperTest, ParagraphsGiveHarfBuzzsGlyphsAndClusters)
{
    struct Case {
        const char* font;
        const char* text;
        int32_t size;
        uint32_t hinting;
    };
    // Size and hinting vary along with the text because they change the advances and load flags
    // the shaping runs on; the glyphs and cluster bounds still have to agree with HarfBuzz under
    // the same settings.
    const Case cases[] = {
        {KAVRO_FONT_GARUDA, kThaiParagraph1, 16, 0},
        {KAVRO_FONT_GARUDA, kThaiParagraph2, 16, 0},
        {KAVRO_FONT_GARUDA, kThaiParagraph1, 32, 1},
        {KAVRO_FONT_GARUDA, kThaiParagraph2, 12, 2},
        {KAVRO_FONT_LOHIT_DEVANAGARI, kDevanagariParagraph1, 16, 0},
        {KAVRO_FONT_LOHIT_DEVANAGARI, kDevanagariParagraph2, 16, 0},
        {KAVRO_FONT_LOHIT_DEVANAGARI, kDevanagariParagraph1, 24, 1},
        {KAVRO_FONT_LOHIT_DEVANAGARI, kDevanagariParagraph2, 12, 3},
    };
    for (const Case& c : cases) {
        TSfntFontFace* face = Open(c.font, c.size, c.hinting);
        ASSERT_NE(face, nullptr) << c.font;
        ASSERT_EQ(face->HasShaper(), 1) << c.font;
        const std::u16string text = Utf16(c.text);
        // HarfBuzz gets the paragraph as one segment, while the shaper cuts it into items by
        // script. Equality therefore also shows that the cuts change neither glyphs nor cluster
        // bounds.
        const std::vector<TCluster> expected = OracleClusters(face, text);
        const std::vector<TCluster> ours = Shape(face, text);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ours, expected) << c.font << " " << c.size << " px, hinting " << c.hinting;
    }
}

// Items of Thai, Latin, Devanagari and combining marks.
TEST_F(SfntShaperTest, RunsAreCutIntoItemsByScript)
{
    struct Case {
        std::u16string text;
        std::vector<THbItem> items;
    };
    // Latin letters and spaces both appear as the common script, because Latin has no item script
    // of its own. Offsets count UTF-16 units: the surrogate pair makes the last text four units
    // long. In the seven-character Thai text SARA AM is at 4 and its tone mark at 3, so the first
    // item ends at 2 and the rewritten one covers [2,5).
    const Case cases[] = {
        {u"\u0E44\u0E17\u0E22abc", {{0, 3, kHbScriptThai, false}, {3, 6, kHbScriptCommon, false}}},
        // A combining mark stays with the item before it, whatever script.
        {u"\u0E44\u0E17\u0E22\u0301abc", {{0, 4, kHbScriptThai, false}, {4, 7, kHbScriptCommon, false}}},
        {u"abc\u0301\u0E44\u0E17\u0E22", {{0, 4, kHbScriptCommon, false}, {4, 7, kHbScriptThai, false}}},
        // Leading marks take the script of the first other character.
        {u"\u0301\u0302\u0E01a", {{0, 3, kHbScriptThai, false}, {3, 4, kHbScriptCommon, false}}},
        {u"\u0301\u0302", {{0, 2, kHbScriptCommon, false}}},
        {u"\u0915\u093F \u0E01",
         {{0, 2, kHbScriptDevanagari, false}, {2, 3, kHbScriptCommon, false}, {3, 4, kHbScriptThai, false}}},
        // SARA AM after a tone mark: cut two characters before it, then the
        // three characters form an item of their own.
        {u"\u0E01\u0E48\u0E33\u0E01", {{0, 3, kHbScriptThai, true}, {3, 4, kHbScriptThai, false}}},
        {u"\u0E15\u0E01\u0E19\u0E49\u0E33\u0E15\u0E01",
         {{0, 2, kHbScriptThai, false}, {2, 5, kHbScriptThai, true}, {5, 7, kHbScriptThai, false}}},
        // Without a tone mark SARA AM is an ordinary character.
        {u"\u0E19\u0E33", {{0, 2, kHbScriptThai, false}}},
        // A supplementary character is one character.
        {u"a\U0001D400b", {{0, 4, kHbScriptCommon, false}}},
    };
    for (const Case& c : cases) {
        std::vector<THbItem> items;
        // Items follow one another without gaps: the end of one is where the next search starts.
        for (int32_t at = 0; at < static_cast<int32_t>(c.text.size());) {
            const THbItem item = HbNextItem(c.text.data(), at, static_cast<int32_t>(c.text.size()));
            // An item that did not advance would keep this loop running for ever.
            ASSERT_GT(item.end, at);
            items.push_back(item);
            at = item.end;
        }
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(items.size(), c.items.size()) << c.items.size();
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].start, c.items[i].start) << i;
            EXPECT_EQ(items[i].end, c.items[i].end) << i;
            EXPECT_EQ(items[i].script, c.items[i].script) << i;
            EXPECT_EQ(items[i].saraAmRewrite, c.items[i].saraAmRewrite) << i;
        }
    }
}

TEST_F(SfntShaperTest, ScriptCodesMapToHarfBuzzScripts)
{
    struct Case {
        int32_t unicodeScript;
        int32_t itemScript;
        hb_script_t harfBuzz;
    };
    // Two steps are checked: the text library's script code to the item script, then the item
    // script to HarfBuzz's tag. Scripts that need no shaping of their own here, such as Latin, Han
    // and code 24, fall together into the common one, so the second step cannot bring them back.
    const Case cases[] = {
        {kScriptLatin, kHbScriptCommon, HB_SCRIPT_COMMON},
        {1, 1, HB_SCRIPT_GREEK},
        {5, 5, HB_SCRIPT_ARABIC},
        {8, kHbScriptDevanagari, HB_SCRIPT_DEVANAGARI},
        {kScriptThai, kHbScriptThai, HB_SCRIPT_THAI},
        {23, kHbScriptHangul, HB_SCRIPT_HANGUL},
        {24, kHbScriptCommon, HB_SCRIPT_COMMON}, // Ethiopic
        {25, kHbScriptKhmer, HB_SCRIPT_KHMER},
        {kScriptHan, kHbScriptCommon, HB_SCRIPT_COMMON},
        {kScriptCommon, kHbScriptCommon, HB_SCRIPT_COMMON},
        {kScriptInherited, kHbScriptInherited, HB_SCRIPT_INHERITED},
        {36, kHbScriptOgham, HB_SCRIPT_OGHAM},
        {37, kHbScriptRunic, HB_SCRIPT_RUNIC},
        {67, kHbScriptCommon, HB_SCRIPT_COMMON}, // N'Ko of the text library
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HbScriptFromUnicode(c.unicodeScript), c.itemScript) << c.unicodeScript;
        EXPECT_EQ(HbScriptToHarfBuzz(c.itemScript), c.harfBuzz) << c.unicodeScript;
    }
    // None of the codes above leads to this item script, so its second step is checked alone.
    EXPECT_EQ(HbScriptToHarfBuzz(kHbScriptNko), HB_SCRIPT_NKO);
}

// U+0E01 U+0E48 U+0E33 is shaped as U+0E01 U+0E4D U+0E48 U+0E32 and is one
// cluster of three characters.
TEST_F(SfntShaperTest, SaraAmAfterAToneMarkIsOneClusterOfFourGlyphs)
{
    TSfntFontFace* face = Open(KAVRO_FONT_GARUDA, 16);
    ASSERT_NE(face, nullptr);
    const std::u16string text = u"\u0E01\u0E48\u0E33";
    const std::vector<TCluster> ours = Shape(face, text);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].start, 0);
    EXPECT_EQ(ours[0].end, 3);
    // The rewritten text has four characters, so its cluster offsets do not fit the original
    // three. Only the glyphs are joined and compared.
    const std::vector<TCluster> rewritten = OracleClusters(face, u"\u0E01\u0E4D\u0E48\u0E32");
    std::vector<uint32_t> expected;
    for (const TCluster& c : rewritten)
        expected.insert(expected.end(), c.glyphs.begin(), c.glyphs.end());
    EXPECT_EQ(ours[0].glyphs, expected);
    // Must hold before glyph 3 is read below.
    ASSERT_EQ(ours[0].glyphs.size(), 4u);
    // The consonant stays first and SARA AA comes last, with the two marks between them.
    EXPECT_EQ(ours[0].glyphs[0], static_cast<uint32_t>(face->GlyphIndex(0x0E01)));
    EXPECT_EQ(ours[0].glyphs[3], static_cast<uint32_t>(face->GlyphIndex(0x0E32)));
    // And as HarfBuzz shapes the original characters.
    const std::vector<TCluster> original = OracleClusters(face, text);
    // HarfBuzz does the same decomposition and reordering for Thai by itself, so here the cluster
    // range [0,3) can be compared as well as the glyphs.
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(ours[0], original[0]);
}

// HarfBuzz's advances come from the advance source: the face's own are the
// glyph images' advances under every preparation (one source follows the
// face through all of them); SARA AA, after the consonant and two marks,
// sits one consonant advance from the cluster's pen position.
TEST_F(SfntShaperTest, AdvancesComeFromTheAdvanceSource)
{
    TSfntFontFace* face = Open(KAVRO_FONT_GARUDA, 20);
    ASSERT_NE(face, nullptr);
    struct Preparation {
        const char* what;
        uint32_t weight; // 0: the face's
        uint32_t styleBits;
        int32_t renderMode;
        uint32_t hinting;
        int32_t size;
    };
    // The last entry repeats the first, so advances kept from bold, fixed-pitch, sub-pixel or
    // unhinted preparations would show up as a mismatch.
    const Preparation preparations[] = {
        {"plain", 0, 0, 0, 0, 20},    {"bold", 700, 0, 0, 0, 20},   {"fixed pitch", 0, kFontStyleFixedPitch, 0, 0, 20},
        {"subpixel", 0, 0, 3, 0, 20}, {"unhinted", 0, 0, 0, 1, 13}, {"plain again", 0, 0, 0, 0, 20},
    };
    // Made once, before the first preparation of the loop: it has to notice each later PrepareFor
    // without being told.
    TSfntFaceAdvances advances(face);
    for (const Preparation& p : preparations) {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord | p.styleBits;
        // The old weight bits are cleared before the new ones are set; a plain OR would mix two
        // weights into a third.
        if (p.weight != 0)
            spec.styleWord =
                (spec.styleWord & ~kFontStyleWeightMask) | FontWeightToByte(static_cast<int32_t>(p.weight));
        spec.size = p.size;
        spec.renderMode = p.renderMode;
        spec.hinting = p.hinting;
        ASSERT_EQ(face->PrepareFor(&engine, spec, engine.NewRequestId()), 0) << p.what;
        for (int32_t code : {0x0E01, 0x0E32, 0x0E48, int32_t{'A'}, int32_t{'W'}, int32_t{' '}}) {
            int32_t status = kStatusSuccess;
            uint32_t applied = 0;
            // The caller owns the glyph entry, so it is held by a unique_ptr and freed even if a
            // check ends the test.
            std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, code, 0, 0, &applied));
            ASSERT_NE(glyph, nullptr) << p.what << " " << code;
            // The advance source is asked by glyph index and GetGlyph by character, hence the
            // detour through GlyphIndex.
            EXPECT_EQ(advances.GlyphAdvance(static_cast<uint32_t>(face->GlyphIndex(code))), glyph->metrics.advance)
                << p.what << " " << code;
        }
    }

    class TFixedAdvances final : public TGlyphAdvanceSource {
    public:
        // Ten pixels in 16.16 for any glyph, marks included, so that a mark's advance counted by
        // mistake would be visible.
        TFixed GlyphAdvance(uint32_t) override { return 10 << 16; }
    };
    TFixedAdvances tenPixels;
    TSfntFaceAdvances own(face);
    const std::u16string text = u"\u0E01\u0E48\u0E33";
    const TShapeRun run = RunOver(text);
    struct Source {
        TGlyphAdvanceSource* source;
        int32_t consonant;
    };
    // Read after the loop, so it belongs to the last preparation, plain at 20 pixels.
    const TFixed consonantAdvance = own.GlyphAdvance(static_cast<uint32_t>(face->GlyphIndex(0x0E01)));
    // Placements are in 26.6 and advances in 16.16, so the shift by 10 converts them: 10 << 16 is
    // 655360, and 655360 >> 10 is 640, the same as 10 * 64.
    for (const Source& s : {Source{&tenPixels, 10 * 64}, Source{&own, consonantAdvance >> 10}}) {
        int32_t status = kStatusSuccess;
        std::unique_ptr<TSfntShaper> shaper(TSfntShaper::Create(&status, face->Shaping(), s.source));
        ASSERT_NE(shaper, nullptr);
        int32_t cursor = 0;
        TClusterResult result;
        ASSERT_EQ(shaper->ShapeCluster(&cursor, run, &result), 1);
        ASSERT_EQ(result.glyphCount, 4);
        EXPECT_EQ(result.placement[0].xOffset, 0);
        // Only the consonant's advance lies before SARA AA. With the fixed source the marks claim
        // ten pixels too, and counting them would give 1920 instead of 640.
        EXPECT_EQ(result.placement[3].xOffset, s.consonant);
        EXPECT_EQ(result.placement[3].yOffset, 0);
    }
}

// The text around the run is context only: clusters stay inside the run,
// and a cursor the chain left inside a cluster starts a new item there.
TEST_F(SfntShaperTest, ClustersStayInsideTheRun)
{
    TSfntFontFace* face = Open(KAVRO_FONT_GARUDA, 16);
    ASSERT_NE(face, nullptr);
    const std::u16string text = u"x\u0E01\u0E34\u0E48\u0E02y";
    TShapeRun run = RunOver(text);
    // The run covers units 1 to 3, the consonant and its two marks. The letter before them and the
    // consonant at 4 can be seen through the text pointer but must not join the cluster.
    run.runStart = 1;
    run.runEnd = 4;
    int32_t status = kStatusSuccess;
    std::unique_ptr<TSfntShaper> shaper(TSfntShaper::Create(&status, face->Shaping(), &face->Shaping()->advances));
    ASSERT_NE(shaper, nullptr);
    TClusterResult result;
    int32_t cursor = 0;
    // A cursor before the run's start gets no cluster.
    EXPECT_EQ(shaper->ShapeCluster(&cursor, run, &result), 0);
    cursor = 1;
    ASSERT_EQ(shaper->ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(cursor, 4);
    // Shaping the three characters on their own gives the same glyphs, so the neighbours have left
    // no trace in the result.
    const std::vector<TCluster> alone = OracleClusters(face, u"\u0E01\u0E34\u0E48");
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(static_cast<size_t>(result.glyphCount), alone[0].glyphs.size());
    for (int32_t k = 0; k < result.glyphCount; ++k)
        EXPECT_EQ(result.glyphs[k] & 0xFFFFu, alone[0].glyphs[k]) << k;
    // The cursor now stands at the run's end, where nothing is left to shape.
    EXPECT_EQ(shaper->ShapeCluster(&cursor, run, &result), 0);

    // The chain took the consonant: the marks after it form a cluster of
    // their own, ending at the run's end.
    cursor = 2;
    ASSERT_EQ(shaper->ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(cursor, 4);
    // A lower bound, since a glyph may be added for marks that have no base of their own.
    EXPECT_GE(result.glyphCount, 2);
}

// More glyphs than a cluster result holds come as consecutive clusters, the
// last of them consuming the characters.
TEST_F(SfntShaperTest, LongClustersComeInPartsOfAtMostTwelveGlyphs)
{
    struct Case {
        const char* font;
        std::u16string text;
        size_t glyphs;
        std::vector<int32_t> parts;
    };
    // The first text has one consonant and 14 marks, 15 glyphs in all, split as 12 and 3. The
    // second has 16 characters but 23 glyphs, split as 12 and 11, so the glyph count cannot be
    // told from the character count.
    const Case cases[] = {
        {KAVRO_FONT_GARUDA, u"\u0E01" + std::u16string(14, u'\u0E48'), 15, {12, 3}},
        {KAVRO_FONT_LOHIT_DEVANAGARI, u"\u0915" + std::u16string(15, u'\u0901'), 23, {12, 11}},
    };
    for (const Case& c : cases) {
        TSfntFontFace* face = Open(c.font, 16);
        ASSERT_NE(face, nullptr);
        const std::vector<TCluster> expected = OracleClusters(face, c.text);
        // These two checks are about the font and HarfBuzz. If another font release shapes the
        // text differently, they fail here before the split is looked at.
        ASSERT_EQ(expected.size(), 1u) << c.font;
        ASSERT_EQ(expected[0].glyphs.size(), c.glyphs) << c.font;
        std::vector<int32_t> parts;
        const std::vector<TCluster> ours = Shape(face, c.text, &parts);
        // Shape joins the parts again, so the joined cluster must equal HarfBuzz's, while parts
        // keeps the sizes.
        EXPECT_EQ(ours, expected) << c.font;
        EXPECT_EQ(parts, c.parts) << c.font;
    }
}

TEST_F(SfntShaperTest, OnlyIndicAndThaiFacesWithLayoutTablesHaveAShaper)
{
    struct Case {
        const char* font;
        int32_t hasShaper;
    };
    const Case cases[] = {
        {KAVRO_FONT_DEJAVU_SANS, 0},
        {KAVRO_FONT_GARUDA, 1},
        {KAVRO_FONT_LOHIT_DEVANAGARI, 1},
    };
    for (const Case& c : cases) {
        TSfntFontFace* face = Open(c.font, 16);
        ASSERT_NE(face, nullptr) << c.font;
        EXPECT_EQ(face->HasShaper(), c.hasShaper) << c.font;
        // Latin text on purpose: whether a shaper exists depends on the face and not on the
        // characters of the run.
        const std::u16string text = u"ab";
        // Starts at a value other than success, so CreateShaper has to set it even when it returns
        // no shaper.
        int32_t status = -1;
        TShaper* shaper = face->CreateShaper(&status, RunOver(text), nullptr);
        EXPECT_EQ(status, kStatusSuccess) << c.font;
        EXPECT_EQ(shaper != nullptr, c.hasShaper == 1) << c.font;
        // Also reached with a null shaper, for DejaVu Sans, so ReleaseShaper has to accept one.
        face->ReleaseShaper(shaper);
    }
    // DejaVu Sans has layout tables but none of the shaped scripts.
    TSfntFontFace* dejaVu = Open(KAVRO_FONT_DEJAVU_SANS, 16);
    ASSERT_NE(dejaVu, nullptr);
    // Bits 8 to 18 of the mask stand for the shaped scripts, and none of them is set for this
    // face.
    EXPECT_EQ(dejaVu->key.scriptMask & 0x7FF00u, 0u);
    // A HarfBuzz face can be made here, so missing tables are not why HasShaper is 0 for this
    // font.
    hb_face_t* face = HB_NewFace(dejaVu->FreeTypeFace());
    EXPECT_NE(face, nullptr);
    HB_FreeFace(face);
    // NanumGothic has none of GDEF, GSUB and GPOS: no HarfBuzz face.
    TSfntFontFace* nanum = Open(KAVRO_FONT_NANUM_GOTHIC, 16);
    ASSERT_NE(nanum, nullptr);
    EXPECT_EQ(HB_NewFace(nanum->FreeTypeFace()), nullptr);
}

// A small BDF font: FreeType opens it, but not as sfnt.
const char kBdfFont[] = "STARTFONT 2.1\n"
                        "FONT -test-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                        "SIZE 8 75 75\n"
                        "FONTBOUNDINGBOX 8 8 0 0\n"
                        "STARTPROPERTIES 2\n"
                        "FONT_ASCENT 8\n"
                        "FONT_DESCENT 0\n"
                        "ENDPROPERTIES\n"
                        "CHARS 1\n"
                        "STARTCHAR A\n"
                        "ENCODING 65\n"
                        "SWIDTH 500 0\n"
                        "DWIDTH 8 0\n"
                        "BBX 8 8 0 0\n"
                        "BITMAP\n"
                        "FF\n81\n81\n81\n81\n81\n81\nFF\n"
                        "ENDCHAR\n"
                        "ENDFONT\n";

TEST_F(SfntShaperTest, TableLoaderAndContourPoints)
{
    FT_Face bdf = nullptr;
    // The size leaves out the string's closing null. FreeType reads the array in place, which is
    // fine because it is static.
    ASSERT_EQ(FT_New_Memory_Face(driver->Library(), reinterpret_cast<const FT_Byte*>(kBdfFont),
                                 static_cast<FT_Long>(sizeof kBdfFont - 1), 0, &bdf),
              0);
    uint32_t length = 0;
    EXPECT_EQ(HbLoadSfntTable(bdf, TTAG_GSUB, nullptr, &length), kHbErrorNotSfnt);
    EXPECT_EQ(HB_NewFace(bdf), nullptr);
    // A size is set first, so that the refusal below is due to a bitmap glyph without outline
    // points and not to a face without a size.
    ASSERT_EQ(FT_Set_Pixel_Sizes(bdf, 0, 8), 0);
    FT_Pos x = 0;
    FT_Pos y = 0;
    uint32_t points = 0;
    EXPECT_EQ(HbGetPointInOutline(bdf, FT_LOAD_DEFAULT, false, FT_Get_Char_Index(bdf, 'A'), 0, &x, &y, &points),
              kHbErrorInvalidPoint);
    FT_Done_Face(bdf);

    TSfntFontFace* face = Open(KAVRO_FONT_GARUDA, 16);
    ASSERT_NE(face, nullptr);
    FT_Face ft = face->FreeTypeFace();
    length = 0;
    // As with FreeType's own loader, a null buffer asks for the size only; the second call then
    // fills a buffer of that size.
    ASSERT_EQ(HbLoadSfntTable(ft, TTAG_GSUB, nullptr, &length), 0);
    EXPECT_GT(length, 0u);
    std::vector<uint8_t> table(length);
    ASSERT_EQ(HbLoadSfntTable(ft, TTAG_GSUB, table.data(), &length), 0);
    EXPECT_EQ(table[0] << 8 | table[1], 1); // major version
    EXPECT_NE(HbLoadSfntTable(ft, FT_MAKE_TAG('n', 'o', 'n', 'e'), nullptr, &length), 0);

    const auto glyph = static_cast<uint32_t>(face->GlyphIndex(0x0E01));
    for (bool design : {false, true}) {
        // With design set the points are expected unhinted, so the reference glyph is loaded with
        // hinting off in that round.
        const int32_t flags = face->LoadFlags() | (design ? FT_LOAD_NO_HINTING : 0);
        ASSERT_EQ(FT_Load_Glyph(ft, glyph, flags), 0);
        const FT_Outline outline = ft->glyph->outline;
        // Copied, because the outline only points into the face's glyph slot, which the next glyph
        // load reuses.
        const std::vector<FT_Vector> expected(outline.points, outline.points + outline.n_points);
        // The first and the last point are the two ends of the valid range.
        for (uint32_t point : {0u, static_cast<uint32_t>(expected.size() - 1)}) {
            ASSERT_EQ(HbGetPointInOutline(ft, face->LoadFlags(), design, glyph, point, &x, &y, &points), 0);
            EXPECT_EQ(points, expected.size());
            EXPECT_EQ(x, expected[point].x) << design << " " << point;
            EXPECT_EQ(y, expected[point].y) << design << " " << point;
        }
        // An index equal to the count is the first one out of range: with 30 points, 29 is
        // answered and 30 refused.
        EXPECT_EQ(HbGetPointInOutline(ft, face->LoadFlags(), design, glyph, points, &x, &y, &points),
                  kHbErrorInvalidPoint);
    }
}

TEST_F(SfntShaperTest, HostFunctionsAnswerTheTextLibrarysProperties)
{
    struct Case {
        uint32_t ch;
        int32_t category;
        int32_t combiningClass;
        uint32_t mirrored;
        hb_unicode_general_category_t harfBuzz;
    };
    // A character without a mirror image is its own mirror. The last entry lies just past the
    // Unicode range, and the host functions must still answer it, as unassigned with class 0.
    const Case cases[] = {
        {0x0301, kHbHostMn, 230, 0x0301, HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK},
        {0x0903, kHbHostMc, 0, 0x0903, HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK},
        {0x20DD, kHbHostMe, 0, 0x20DD, HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK},
        {'5', kHbHostNd, 0, '5', HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER},
        {0x2160, kHbHostNl, 0, 0x2160, HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER},
        {0x00B2, kHbHostNo, 0, 0x00B2, HB_UNICODE_GENERAL_CATEGORY_OTHER_NUMBER},
        {' ', kHbHostZs, 0, ' ', HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR},
        {0x2028, kHbHostZl, 0, 0x2028, HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR},
        {0x2029, kHbHostZp, 0, 0x2029, HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR},
        {0x0007, kHbHostCc, 0, 0x0007, HB_UNICODE_GENERAL_CATEGORY_CONTROL},
        {0x200D, kHbHostCf, 0, 0x200D, HB_UNICODE_GENERAL_CATEGORY_FORMAT},
        {0xD800, kHbHostCs, 0, 0xD800, HB_UNICODE_GENERAL_CATEGORY_SURROGATE},
        {0xE000, kHbHostCo, 0, 0xE000, HB_UNICODE_GENERAL_CATEGORY_PRIVATE_USE},
        {0x0378, kHbHostCn, 0, 0x0378, HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED},
        {'A', kHbHostLu, 0, 'A', HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER},
        {'a', kHbHostLl, 0, 'a', HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER},
        {0x01C5, kHbHostLt, 0, 0x01C5, HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER},
        {0x02B0, kHbHostLm, 0, 0x02B0, HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER},
        {0x0E01, kHbHostLo, 0, 0x0E01, HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER},
        {'_', kHbHostPc, 0, '_', HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION},
        {'-', kHbHostPd, 0, '-', HB_UNICODE_GENERAL_CATEGORY_DASH_PUNCTUATION},
        {'(', kHbHostPs, 0, ')', HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION},
        {']', kHbHostPe, 0, '[', HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION},
        {0x00AB, kHbHostPi, 0, 0x00BB, HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION},
        {0x00BB, kHbHostPf, 0, 0x00AB, HB_UNICODE_GENERAL_CATEGORY_FINAL_PUNCTUATION},
        {'!', kHbHostPo, 0, '!', HB_UNICODE_GENERAL_CATEGORY_OTHER_PUNCTUATION},
        {'<', kHbHostSm, 0, '>', HB_UNICODE_GENERAL_CATEGORY_MATH_SYMBOL},
        {'$', kHbHostSc, 0, '$', HB_UNICODE_GENERAL_CATEGORY_CURRENCY_SYMBOL},
        {'^', kHbHostSk, 0, '^', HB_UNICODE_GENERAL_CATEGORY_MODIFIER_SYMBOL},
        {0x00A9, kHbHostSo, 0, 0x00A9, HB_UNICODE_GENERAL_CATEGORY_OTHER_SYMBOL},
        {0x0E38, kHbHostMn, 103, 0x0E38, HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK},
        {0x094D, kHbHostMn, 9, 0x094D, HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK},
        {0x110000, kHbHostCn, 0, 0x110000, HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED},
    };
    hb_unicode_funcs_t* unicode = HbUnicodeFunctions();
    for (const Case& c : cases) {
        EXPECT_EQ(HbHostGetUnicodeCharCategory(c.ch), c.category) << std::hex << c.ch;
        EXPECT_EQ(HbHostGetUnicodeCharCombiningClass(c.ch), c.combiningClass) << std::hex << c.ch;
        int32_t category = -1;
        int32_t combining = -1;
        // Must agree with the two single queries. The -1 values are no valid answers, so an output
        // left unwritten is noticed.
        HbHostGetUnicodeCharProperties(c.ch, &category, &combining);
        EXPECT_EQ(category, c.category) << std::hex << c.ch;
        EXPECT_EQ(combining, c.combiningClass) << std::hex << c.ch;
        EXPECT_EQ(HbHostGetMirroredChar(c.ch), c.mirrored) << std::hex << c.ch;
        // The segmentation classes are constants, the same for every character in the table, and
        // not real properties.
        EXPECT_EQ(HbHostGetGraphemeClass(c.ch), 0);
        EXPECT_EQ(HbHostGetWordClass(c.ch), 0);
        EXPECT_EQ(HbHostGetSentenceClass(c.ch), 0);
        EXPECT_EQ(HbHostGetLineBreakClass(c.ch), kHbHostLineBreakClass);
        // Arbitrary markers: the call must leave both outputs as they were.
        int32_t grapheme = 7;
        int32_t lineBreak = 9;
        HbHostGetGraphemeAndLineBreakClass(c.ch, &grapheme, &lineBreak);
        EXPECT_EQ(grapheme, 7);
        EXPECT_EQ(lineBreak, 9);
        // HarfBuzz's own functions are asked about code points within the Unicode range only,
        // which leaves out 0x110000.
        if (c.ch <= 0x10FFFF) {
            EXPECT_EQ(hb_unicode_general_category(unicode, c.ch), c.harfBuzz) << std::hex << c.ch;
            EXPECT_EQ(static_cast<int32_t>(hb_unicode_combining_class(unicode, c.ch)), c.combiningClass);
            EXPECT_EQ(hb_unicode_mirroring(unicode, c.ch), c.mirrored) << std::hex << c.ch;
        }
    }
    // The table uses named constants on both sides, so a renumbered enum would go unnoticed there.
    // These checks pin the numbers themselves.
    EXPECT_EQ(HbHostGetUnicodeCharCategory('a'), 16);
    EXPECT_EQ(kHbHostLineBreakClass, 26);
    EXPECT_EQ(kHbHostMn, 1);
    EXPECT_EQ(kHbHostSo, 30);
    // Library lookup and text codecs are stubs: they answer null even for plausible names, and
    // freeing a null result is allowed.
    EXPECT_EQ(HbHostLibraryResolve("libthai.so.0", "th_brk"), nullptr);
    EXPECT_EQ(HbHostTextCodecForMib(106), nullptr);
    const uint16_t units[] = {'a', 'b'};
    uint32_t outLength = 5;
    EXPECT_EQ(HbHostTextCodecConvertFromUnicode(nullptr, units, 2, &outLength), nullptr);
    HbHostTextCodecFreeResult(nullptr);
    // Composition still comes from HarfBuzz's own set.
    hb_codepoint_t composed = 0;
    // Only the property callbacks are replaced; e with U+0301 must still compose to U+00E9.
    EXPECT_TRUE(hb_unicode_compose(unicode, 'e', 0x0301, &composed));
    EXPECT_EQ(composed, 0xE9u);
}

// Fails exactly the n-th allocation after Arm(n).
class NthFailingAllocator final : public TMallocAllocator {
public:
    // Installs itself for as long as it lives and puts the former allocator back when it goes, so
    // it has to be a scoped object.
    NthFailingAllocator() : TMallocAllocator(0x7FFFFFFF) { previous = SetContextAllocator(this); }
    ~NthFailingAllocator() override { SetContextAllocator(previous); }
    // The count restarts, so Arm(1) fails the very next allocation. Arm(0) fails none, because the
    // count is already 1 at the first comparison.
    void Arm(int32_t n)
    {
        failAt = n;
        count = 0;
    }
    void* Alloc(int32_t size) override
    {
        // Counting goes on after the failure, so just one allocation fails: after Arm(2) the first
        // succeeds, the second gives null and the third succeeds again.
        if (++count == failAt)
            return nullptr;
        return TMallocAllocator::Alloc(size);
    }

private:
    int32_t failAt = 0;
    int32_t count = 0;
    TAllocator* previous = nullptr;
};

// Glyph arrays start at one glyph per character here, so the long
// Devanagari cluster needs them to grow: the grown arrays give the same
// clusters, and a failed allocation hands the cluster back with status 1.
TEST_F(SfntShaperTest, GlyphArraysGrowAndAFailedAllocationEndsTheItem)
{
    TSfntFontFace* face = OpenInMemory(KAVRO_FONT_LOHIT_DEVANAGARI, 16);
    ASSERT_NE(face, nullptr);
    const std::u16string text = u"\u0915" + std::u16string(15, u'\u0901');
    const std::vector<TCluster> expected = OracleClusters(face, text);
    // The text has 16 characters and needs 23 glyphs. One glyph per character gives 16 places and
    // forces the arrays to grow; three give 48 and do not.
    for (int32_t perCharacter : {1, 3}) {
        // 0 lets everything succeed, 1 to 3 hit the first three arrays and 4 to 6 the grown ones.
        // With three glyphs per character the call never reaches a fourth allocation, so 4 to 6
        // succeed there.
        for (int32_t failing : {0, 1, 2, 3, 4, 5, 6}) {
            // Declared before the shaper, so the shaper is destroyed first, while the allocator
            // its arrays came from is still installed.
            NthFailingAllocator allocator;
            int32_t status = kStatusSuccess;
            std::unique_ptr<TSfntShaper> shaper(
                TSfntShaper::Create(&status, face->Shaping(), &face->Shaping()->advances));
            ASSERT_NE(shaper, nullptr);
            shaper->glyphsPerCharacter = perCharacter;
            const TShapeRun run = RunOver(text);
            // Armed only after the shaper exists, so that what Create allocates does not shift the
            // count.
            allocator.Arm(failing);
            int32_t cursor = 0;
            TClusterResult result;
            const int32_t taken = shaper->ShapeCluster(&cursor, run, &result);
            // Three arrays at the start; three more when they grow.
            const bool fails = failing > 0 && (failing <= 3 || perCharacter == 1);
            // Disarmed before the checks, so that the rest of the cluster can be shaped without a
            // failure.
            allocator.Arm(0);
            if (fails) {
                // A failed allocation takes nothing: no cluster is returned, the cursor does not
                // move and the shaper keeps the reason in its status.
                EXPECT_EQ(taken, 0) << perCharacter << " " << failing;
                EXPECT_EQ(shaper->Status(), kStatusOutOfMemory);
                EXPECT_EQ(cursor, 0);
                continue;
            }
            ASSERT_EQ(taken, 1) << perCharacter << " " << failing;
            EXPECT_EQ(shaper->Status(), kStatusSuccess);
            // The first call delivered 12 of the 23 glyphs and left the cursor at 0. Shape also
            // starts at 0 with the same shaper, so it receives the remaining 11.
            std::vector<TCluster> ours = Shape(face, text, shaper.get());
            ASSERT_EQ(ours.size(), 1u);
            // The first part came before Shape continued the cluster.
            std::vector<uint32_t> glyphs;
            for (int32_t k = 0; k < result.glyphCount; ++k)
                glyphs.push_back(result.glyphs[k] & 0xFFFFu);
            // The order matters: the first part's 12 glyphs go before the 11 that Shape collected.
            glyphs.insert(glyphs.end(), ours[0].glyphs.begin(), ours[0].glyphs.end());
            EXPECT_EQ(glyphs, expected[0].glyphs) << perCharacter << " " << failing;
        }
    }
}

} // namespace
