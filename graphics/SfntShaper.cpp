// HarfBuzz shaping of sfnt faces: the HarfBuzz face over FreeType's tables,
// the font and Unicode functions, items by script and the clusters made
// from HarfBuzz's glyphs.
#include "SfntShaper.h"

#include "HbHost.h"

#include "graphics/SfntFont.h"

#include "base/Status.h"

#include "text/Unicode.h"

#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdlib>

namespace {

// Script bits of the faces HarfBuzz shapes: Devanagari (8) to Thai (18).
constexpr uint32_t kShapedScriptBits = 0x7FF00u;

// SARA AM stands for NIKHAHIT followed by SARA AA. Where a tone mark precedes it, the rewrite puts
// the NIKHAHIT before the tone.
constexpr char16_t kThaiSaraAm = 0x0E33;
constexpr char16_t kThaiSaraAa = 0x0E32;
constexpr char16_t kThaiNikhahit = 0x0E4D;
constexpr char16_t kThaiFirstTone = 0x0E48;
constexpr char16_t kThaiLastTone = 0x0E4B;
// The characters an item of a SARA AM rewrite is shaped as.
constexpr int32_t kSaraAmItemLength = 3;
// One more than the item has in the text, because SARA AM becomes two characters.
constexpr int32_t kSaraAmShapedLength = 4;

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// HarfBuzz's script tag of each item script.
constexpr hb_script_t kHarfBuzzScripts[] = {
    HB_SCRIPT_COMMON,   HB_SCRIPT_GREEK,     HB_SCRIPT_CYRILLIC, HB_SCRIPT_ARMENIAN,   HB_SCRIPT_HEBREW,
    HB_SCRIPT_ARABIC,   HB_SCRIPT_SYRIAC,    HB_SCRIPT_THAANA,   HB_SCRIPT_DEVANAGARI, HB_SCRIPT_BENGALI,
    HB_SCRIPT_GURMUKHI, HB_SCRIPT_GUJARATI,  HB_SCRIPT_ORIYA,    HB_SCRIPT_TAMIL,      HB_SCRIPT_TELUGU,
    HB_SCRIPT_KANNADA,  HB_SCRIPT_MALAYALAM, HB_SCRIPT_SINHALA,  HB_SCRIPT_THAI,       HB_SCRIPT_LAO,
    HB_SCRIPT_TIBETAN,  HB_SCRIPT_MYANMAR,   HB_SCRIPT_GEORGIAN, HB_SCRIPT_HANGUL,     HB_SCRIPT_OGHAM,
    HB_SCRIPT_RUNIC,    HB_SCRIPT_KHMER,     HB_SCRIPT_NKO,      HB_SCRIPT_INHERITED,
};
// Item script codes index the table directly. This checks the number of entries but not their
// order, which has to follow the codes.
static_assert(sizeof kHarfBuzzScripts / sizeof kHarfBuzzScripts[0] == kHbScriptInherited + 1);

// The text library's scripts with codes of their own beyond 1..23.
constexpr int32_t kUnicodeScriptKhmer = 25;
constexpr int32_t kUnicodeScriptOgham = 36;
constexpr int32_t kUnicodeScriptRunic = 37;

// HarfBuzz's general category of each host category code (index 0 unused).
constexpr hb_unicode_general_category_t kHarfBuzzCategories[] = {
    HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED,
    HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK,
    HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK,
    HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK,
    HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER,
    HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER,
    HB_UNICODE_GENERAL_CATEGORY_OTHER_NUMBER,
    HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR,
    HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR,
    HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR,
    HB_UNICODE_GENERAL_CATEGORY_CONTROL,
    HB_UNICODE_GENERAL_CATEGORY_FORMAT,
    HB_UNICODE_GENERAL_CATEGORY_SURROGATE,
    HB_UNICODE_GENERAL_CATEGORY_PRIVATE_USE,
    HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED,
    HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER,
    HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER,
    HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER,
    HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER,
    HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER,
    HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_DASH_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_FINAL_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_OTHER_PUNCTUATION,
    HB_UNICODE_GENERAL_CATEGORY_MATH_SYMBOL,
    HB_UNICODE_GENERAL_CATEGORY_CURRENCY_SYMBOL,
    HB_UNICODE_GENERAL_CATEGORY_MODIFIER_SYMBOL,
    HB_UNICODE_GENERAL_CATEGORY_OTHER_SYMBOL,
};
// As with the scripts, an entry out of order passes this check and gives characters the wrong
// category.
static_assert(sizeof kHarfBuzzCategories / sizeof kHarfBuzzCategories[0] == kHbHostSo + 1);

// The slot of a key in a direct-mapped cache of 2^bits entries; spreads
// neighbouring code points and glyph ids of different blocks apart.
uint32_t CacheSlot(uint32_t key, int32_t bits)
{
    // The high bits of the product are kept because its low bits depend on the low bits of the key
    // alone. With 8 bits, keys 1 and 2 go to slots 158 and 60. bits must be at least 1, since a
    // shift by 32 is undefined.
    return (key * 2654435761u) >> (32 - bits);
}

bool IsThaiTone(char16_t unit)
{
    return unit >= kThaiFirstTone && unit <= kThaiLastTone;
}

// The code point at text[*at] (surrogate pairs decoded), *at moved past it.
int32_t NextCodePoint(const char16_t* text, int32_t* at, int32_t end)
{
    const char16_t unit = text[(*at)++];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner before
    // end is returned as it is, and *at moves by one unit.
    if (unit >= 0xD800 && unit < 0xDC00 && *at < end && text[*at] >= 0xDC00 && text[*at] < 0xE000)
        return 0x10000 + ((unit - 0xD800) << 10) + (text[(*at)++] - 0xDC00);
    return unit;
}

int32_t ItemScriptAt(const char16_t* text, int32_t* at, int32_t end)
{
    const int32_t cp = NextCodePoint(text, at, end);
    return HbScriptFromUnicode(UnicodeGetScript(&cp));
}

// FreeType's table behind HarfBuzz's table request; HarfBuzz frees the copy.
hb_blob_t* ReferenceTable(hb_face_t*, hb_tag_t tag, void* userData)
{
    auto* face = static_cast<FT_Face>(userData);
    uint32_t length = 0;
    // The first call asks for the length alone, the second copies the bytes. A missing or empty
    // table yields null, which HarfBuzz treats as an empty table.
    if (HbLoadSfntTable(face, tag, nullptr, &length) != 0 || length == 0)
        return nullptr;
    auto* bytes = static_cast<uint8_t*>(std::malloc(length));
    if (bytes == nullptr)
        return nullptr;
    if (HbLoadSfntTable(face, tag, bytes, &length) != 0) {
        std::free(bytes);
        return nullptr;
    }
    // The blob owns the bytes from here on and hands them to std::free, which is why they come
    // from malloc. HarfBuzz also calls it when the blob cannot be made, so nothing is freed here.
    return hb_blob_create(reinterpret_cast<const char*>(bytes), length, HB_MEMORY_MODE_WRITABLE, bytes, std::free);
}

bool HasTable(FT_Face face, uint32_t tag)
{
    uint32_t length = 0;
    return HbLoadSfntTable(face, tag, nullptr, &length) == 0 && length > 0;
}

// fontData is the shaper that TSfntShaper::Create gave to hb_font_set_funcs, so the shaper has to
// exist for as long as its font is used for shaping.
TSfntShaper* ShaperOf(void* fontData)
{
    return static_cast<TSfntShaper*>(fontData);
}

hb_bool_t NominalGlyph(hb_font_t*, void* fontData, hb_codepoint_t unicode, hb_codepoint_t* glyph, void*)
{
    if (unicode > kMaxCodePoint)
        return false;
    *glyph = ShaperOf(fontData)->shaping->NominalGlyph(unicode);
    // Glyph 0 is the font's missing glyph. Reporting it as not found lets HarfBuzz try other
    // means, such as a decomposition of the character.
    return *glyph != 0;
}

// 16.16 to 26.6, rounded.
hb_position_t Advance26(TFixed advance)
{
    // Ten fraction bits are dropped after adding half of 1024: 1.5 pixels, 98304, becomes 96. The
    // sum is made in 64 bits so that a large advance cannot overflow.
    return static_cast<hb_position_t>((int64_t{advance} + 512) >> 10);
}

hb_position_t GlyphAdvance(hb_font_t*, void* fontData, hb_codepoint_t glyph, void*)
{
    return Advance26(ShaperOf(fontData)->advances->GlyphAdvance(glyph));
}

void GlyphAdvances(hb_font_t*, void* fontData, unsigned int count, const hb_codepoint_t* firstGlyph,
                   unsigned int glyphStride, hb_position_t* firstAdvance, unsigned int advanceStride, void*)
{
    TGlyphAdvanceSource* source = ShaperOf(fontData)->advances;
    for (unsigned int i = 0; i < count; ++i) {
        *firstAdvance = Advance26(source->GlyphAdvance(*firstGlyph));
        // HarfBuzz gives the strides in bytes, and glyphs and advances may sit inside larger
        // records, so both pointers are stepped as char pointers.
        firstGlyph = reinterpret_cast<const hb_codepoint_t*>(reinterpret_cast<const char*>(firstGlyph) + glyphStride);
        firstAdvance = reinterpret_cast<hb_position_t*>(reinterpret_cast<char*>(firstAdvance) + advanceStride);
    }
}

// Serves positioning anchors that name a point of the outline. The glyph is loaded with the
// shaper's own flags, so the point lies where that hinting puts it; the load replaces what the
// FreeType face's glyph slot held.
hb_bool_t ContourPoint(hb_font_t*, void* fontData, hb_codepoint_t glyph, unsigned int pointIndex, hb_position_t* x,
                       hb_position_t* y, void*)
{
    const TSfntShaper* shaper = ShaperOf(fontData);
    const bool design = (shaper->loadFlags & FT_LOAD_NO_HINTING) != 0;
    FT_Pos px = 0;
    FT_Pos py = 0;
    uint32_t points = 0;
    if (HbGetPointInOutline(shaper->shaping->freeTypeFace, shaper->loadFlags, design, glyph, pointIndex, &px, &py,
                            &points) != 0)
        return false;
    *x = static_cast<hb_position_t>(px);
    *y = static_cast<hb_position_t>(py);
    return true;
}

// False tells HarfBuzz that no extents are known; the output record is left unset.
hb_bool_t NoGlyphExtents(hb_font_t*, void*, hb_codepoint_t, hb_glyph_extents_t*, void*)
{
    return false;
}

hb_bool_t NoFontExtents(hb_font_t*, void*, hb_font_extents_t*, void*)
{
    return false;
}

hb_font_funcs_t* FontFunctions()
{
    // Built at the first call and shared by all shapers from then on. The table holds no shaper of
    // its own, since the callbacks get theirs through fontData, and it is made immutable once
    // complete.
    static hb_font_funcs_t* const functions = [] {
        hb_font_funcs_t* f = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(f, NominalGlyph, nullptr, nullptr);
        hb_font_funcs_set_glyph_h_advance_func(f, GlyphAdvance, nullptr, nullptr);
        hb_font_funcs_set_glyph_h_advances_func(f, GlyphAdvances, nullptr, nullptr);
        hb_font_funcs_set_glyph_contour_point_func(f, ContourPoint, nullptr, nullptr);
        hb_font_funcs_set_glyph_extents_func(f, NoGlyphExtents, nullptr, nullptr);
        hb_font_funcs_set_font_h_extents_func(f, NoFontExtents, nullptr, nullptr);
        hb_font_funcs_make_immutable(f);
        return f;
    }();
    return functions;
}

hb_unicode_general_category_t GeneralCategory(hb_unicode_funcs_t*, hb_codepoint_t unicode, void*)
{
    // The host's code is used as an index unchecked, so it has to lie between 0 and kHbHostSo.
    return kHarfBuzzCategories[HbHostGetUnicodeCharCategory(unicode)];
}

hb_unicode_combining_class_t CombiningClass(hb_unicode_funcs_t*, hb_codepoint_t unicode, void*)
{
    // HarfBuzz's enumeration uses the numbers of Unicode's combining classes, so a cast is enough.
    return static_cast<hb_unicode_combining_class_t>(HbHostGetUnicodeCharCombiningClass(unicode));
}

hb_codepoint_t Mirroring(hb_unicode_funcs_t*, hb_codepoint_t unicode, void*)
{
    return HbHostGetMirroredChar(unicode);
}

} // namespace

// The codes from 1 to kHbScriptHangul are the same in both numberings and pass through. Four more
// are mapped singly, and whatever remains, 0 and negative codes included, is shaped as Common.
int32_t HbScriptFromUnicode(int32_t unicodeScript)
{
    if (unicodeScript >= 1 && unicodeScript <= kHbScriptHangul)
        return unicodeScript;
    switch (unicodeScript) {
    case kUnicodeScriptKhmer:
        return kHbScriptKhmer;
    case kScriptInherited:
        return kHbScriptInherited;
    case kUnicodeScriptOgham:
        return kHbScriptOgham;
    case kUnicodeScriptRunic:
        return kHbScriptRunic;
    default:
        return kHbScriptCommon;
    }
}

hb_script_t HbScriptToHarfBuzz(int32_t itemScript)
{
    // A code outside the table gives the common script instead of a read past its ends.
    if (itemScript < 0 || itemScript > kHbScriptInherited)
        return HB_SCRIPT_COMMON;
    return kHarfBuzzScripts[itemScript];
}

// Takes the longest stretch from start that has one script. Inherited characters join whatever
// surrounds them, and leading ones take the script of the first character that has its own. Common
// counts as a script here, so a Common character after Thai ends the item. When start is before
// end the item holds at least one character, so a caller moving from item to item makes progress.
THbItem HbNextItem(const char16_t* text, int32_t start, int32_t end)
{
    THbItem item;
    item.start = start;
    item.script = kHbScriptInherited;
    int32_t at = start;
    while (at < end) {
        // The position after the character is kept apart from at, so that a character of another
        // script stays out of the item it ends.
        int32_t next = at;
        const int32_t script = ItemScriptAt(text, &next, end);
        if (script != kHbScriptInherited) {
            if (item.script == kHbScriptInherited)
                item.script = script;
            else if (script != item.script)
                break;
        }
        // The rewrite needs a tone directly before SARA AM and a unit of this item before the
        // tone. Without these, SARA AM is shaped as ordinary text.
        if (item.script == kHbScriptThai && text[at] == kThaiSaraAm && at - start >= 2 && IsThaiTone(text[at - 1])) {
            // Text before the three units is split off first. For consonant, consonant, tone, SARA
            // AM at 0 to 3, the first item ends at 1; the next call starts there, finds at - start
            // equal to 2 and returns 1 to 4 as the rewrite.
            if (at - start > 2) {
                item.end = at - 2;
                return item;
            }
            item.saraAmRewrite = true;
            item.end = at + 1;
            return item;
        }
        at = next;
    }
    item.end = at;
    // Reached with inherited characters alone, or with an empty range.
    if (item.script == kHbScriptInherited)
        item.script = kHbScriptCommon;
    return item;
}

// With a null buffer *length receives the table's size. With a buffer it must hold the room
// available on entry. It is left unchanged on an error.
FT_Error HbLoadSfntTable(FT_Face face, uint32_t tag, uint8_t* buffer, uint32_t* length)
{
    if (face == nullptr || !FT_IS_SFNT(face))
        return kHbErrorNotSfnt;
    // A size of 0 makes FreeType report the length without copying anything.
    FT_ULong size = buffer == nullptr ? 0 : *length;
    const FT_Error error = FT_Load_Sfnt_Table(face, tag, 0, buffer, &size);
    if (error == 0)
        *length = static_cast<uint32_t>(size);
    return error;
}

hb_face_t* HB_NewFace(FT_Face face)
{
    if (face == nullptr || !FT_IS_SFNT(face))
        return nullptr;
    // Without any of these three layout tables there is nothing for HarfBuzz to apply, and null
    // makes HasShaper answer 0.
    if (!HasTable(face, TTAG_GDEF) && !HasTable(face, TTAG_GSUB) && !HasTable(face, TTAG_GPOS))
        return nullptr;
    // HarfBuzz asks for tables when it needs them, and no destroy callback is given. The FreeType
    // face therefore stays the caller's and has to outlive this one.
    hb_face_t* made = hb_face_create_for_tables(ReferenceTable, face, nullptr);
    if (made == hb_face_get_empty())
        return nullptr;
    // FreeType keeps the number of a variation instance in the upper bits of face_index; the low
    // 16 bits are the face's place in the file.
    hb_face_set_index(made, static_cast<unsigned int>(face->face_index & 0xFFFF));
    hb_face_set_upem(made, face->units_per_EM);
    hb_face_set_glyph_count(made, static_cast<unsigned int>(face->num_glyphs));
    hb_face_make_immutable(made);
    return made;
}

void HB_FreeFace(hb_face_t* face)
{
    hb_face_destroy(face);
}

// Fails with FreeType's error, or with kHbErrorInvalidPoint for a glyph that is no outline or
// lacks the point. *points is set before the index is checked, so it is known even when the point
// is out of range.
FT_Error HbGetPointInOutline(FT_Face face, int32_t loadFlags, bool designMetrics, uint32_t glyph, uint32_t point,
                             FT_Pos* x, FT_Pos* y, uint32_t* points)
{
    const int32_t flags = designMetrics ? (loadFlags | FT_LOAD_NO_HINTING) : loadFlags;
    const FT_Error error = FT_Load_Glyph(face, glyph, flags);
    if (error != 0)
        return error;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return kHbErrorInvalidPoint;
    *points = static_cast<uint32_t>(slot->outline.n_points);
    if (point >= *points)
        return kHbErrorInvalidPoint;
    *x = slot->outline.points[point].x;
    *y = slot->outline.points[point].y;
    return 0;
}

hb_unicode_funcs_t* HbUnicodeFunctions()
{
    static hb_unicode_funcs_t* const functions = [] {
        // HarfBuzz's default functions are the parent and answer what is not replaced here, such
        // as composition and decomposition.
        hb_unicode_funcs_t* u = hb_unicode_funcs_create(hb_unicode_funcs_get_default());
        hb_unicode_funcs_set_general_category_func(u, GeneralCategory, nullptr, nullptr);
        hb_unicode_funcs_set_combining_class_func(u, CombiningClass, nullptr, nullptr);
        hb_unicode_funcs_set_mirroring_func(u, Mirroring, nullptr, nullptr);
        hb_unicode_funcs_make_immutable(u);
        return u;
    }();
    return functions;
}

TFixed TSfntFaceAdvances::GlyphAdvance(uint32_t glyph)
{
    TPrepared now;
    now.horizontalSize = face->horizontalSize;
    now.verticalSize = face->verticalSize;
    now.loadFlags = face->LoadFlags();
    now.weightFactor = face->WeightFactor();
    // The face's fixed-pitch advance is its maximum advance.
    now.fixedAdvance = (face->request.effectWord & kFontEffectFixedPitch) != 0 ? face->metrics.maxAdvance : 0;
    // Slots are keyed by glyph alone, so a change in size, flags, weight or fixed pitch makes all
    // of them stale, and they are emptied together.
    if (!(now == prepared)) {
        prepared = now;
        for (TCached& c : cache)
            c.glyph = 0xFFFFFFFFu;
    }
    TCached& slot = cache[CacheSlot(glyph, kCacheBits)];
    if (slot.glyph == glyph)
        return slot.advance;
    TFixed advance = 0;
    if (now.fixedAdvance != 0) {
        // The maximum advance is in whole pixels; the shift makes it 16.16. Every glyph of a
        // fixed-pitch face gets it, without asking FreeType.
        advance = now.fixedAdvance << 16;
    } else {
        FT_Face ft = face->FreeTypeFace();
        FT_Fixed linear = 0;
        // On failure the advance stays 0 and is cached like any other, so the glyph is not asked
        // for again until the settings change.
        if (FT_Get_Advance(ft, glyph, now.loadFlags, &linear) == 0) {
            FT_Pos pixels26 = (linear + 512) >> 10;
            // Emboldening widens the glyph by twice the weight factor's share of the em. For an em
            // of 16 pixels, 1024 in 26.6, a factor of 0x0800 gives 32, and twice that is one
            // pixel.
            if (now.weightFactor != 0 && ft->size != nullptr)
                pixels26 += 2 * FT_MulFix(FT_MulFix(ft->units_per_EM, ft->size->metrics.y_scale), now.weightFactor);
            // The advance is rounded to whole pixels: 10.5 pixels is 672, and (672 + 32) >> 6
            // gives 11.
            advance = static_cast<TFixed>(((pixels26 + 32) >> 6) << 16);
        }
    }
    slot.glyph = glyph;
    slot.advance = advance;
    return advance;
}

TSfntShaping::TSfntShaping(TSfntFontFace* owner) : face(owner), freeTypeFace(owner->FreeTypeFace()), advances(owner)
{
}

// The code of glyph 0 of this face leaves the low 16 bits for a glyph index, which ShapeCluster
// puts in with an OR.
uint32_t TSfntShaping::FaceKey() const
{
    return FaceGlyphCode(static_cast<uint32_t>(face->id), 0);
}

// A code point has one slot and replaces whatever was there. A missing glyph is remembered too, as
// 0, so repeated misses do not reach the face's character map.
uint32_t TSfntShaping::NominalGlyph(uint32_t codePoint)
{
    TCachedGlyph& slot = glyphCache[CacheSlot(codePoint, kGlyphCacheBits)];
    if (slot.codePoint != codePoint) {
        slot.codePoint = codePoint;
        slot.glyph = static_cast<uint32_t>(face->GlyphIndex(static_cast<int32_t>(codePoint)));
    }
    return slot.glyph;
}

// Null has two meanings: with kStatusSuccess the face covers none of the shaped scripts, with
// kStatusOutOfMemory the allocation failed. Callers have to look at *status.
TSfntShaping* TSfntShaping::Create(int32_t* status, TSfntFontFace* face)
{
    *status = kStatusSuccess;
    if ((face->key.scriptMask & kShapedScriptBits) == 0)
        return nullptr;
    auto* shaping = new TSfntShaping(face);
    if (shaping == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    // This may be null for a face without layout tables. The shaping object is kept all the same,
    // so users have to test harfBuzzFace, as HasShaper does.
    shaping->harfBuzzFace = HB_NewFace(face->FreeTypeFace());
    return shaping;
}

TSfntShaping::~TSfntShaping()
{
    if (harfBuzzFace != nullptr)
        HB_FreeFace(harfBuzzFace);
}

// The load flags and face key are copied once, so a shaper belongs to the settings the face had
// when it was made.
TSfntShaper::TSfntShaper(TSfntShaping* state, TGlyphAdvanceSource* source)
    : shaping(state), advances(source), loadFlags(state->face->LoadFlags()), faceKey(state->FaceKey())
{
}

TSfntShaper* TSfntShaper::Create(int32_t* status, TSfntShaping* shaping, TGlyphAdvanceSource* advances)
{
    *status = kStatusSuccess;
    auto* shaper = new TSfntShaper(shaping, advances);
    if (shaper == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    shaper->font = hb_font_create(shaping->harfBuzzFace);
    shaper->buffer = hb_buffer_create();
    // HarfBuzz returns shared empty objects instead of null when memory runs out. Destroying those
    // does nothing, so the destructor can run on a half-made shaper.
    if (shaper->font == hb_font_get_empty() || !hb_buffer_allocation_successful(shaper->buffer)) {
        delete shaper;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    hb_font_set_funcs(shaper->font, FontFunctions(), shaper, nullptr);
    // HarfBuzz's units are FreeType's 26.6 pixels at the prepared size.
    FT_Face ft = shaping->freeTypeFace;
    if (ft->size != nullptr) {
        const FT_Size_Metrics& m = ft->size->metrics;
        const uint64_t em = ft->units_per_EM;
        // m.x_scale turns font units into 26.6 as a 16.16 factor, so times the em it gives the
        // em's size. At 16 pixels and 2048 units it is 0x8000, and the result is 1024, or 16 * 64.
        // The product is made in 64 bits because it can exceed 32.
        hb_font_set_scale(shaper->font, static_cast<int>((static_cast<uint64_t>(m.x_scale) * em + 0x8000) >> 16),
                          static_cast<int>((static_cast<uint64_t>(m.y_scale) * em + 0x8000) >> 16));
        hb_font_set_ppem(shaper->font, m.x_ppem, m.y_ppem);
    }
    // HarfBuzz ignores changes to an immutable font, so functions, scale and ppem have to be set
    // before this.
    hb_font_make_immutable(shaper->font);
    // Setting these once is enough: hb_buffer_clear_contents, used between items, keeps the
    // Unicode functions.
    hb_buffer_set_unicode_funcs(shaper->buffer, HbUnicodeFunctions());
    return shaper;
}

TSfntShaper::~TSfntShaper()
{
    FreeArrays();
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
}

void TSfntShaper::FreeArrays()
{
    MemFreeBuffer(glyphs);
    MemFreeBuffer(clusters);
    MemFreeBuffer(positions);
    glyphs = nullptr;
    clusters = nullptr;
    positions = nullptr;
    capacity = 0;
}

// Makes room for count glyphs but does not carry over the old contents, so it has to come before
// TakeGlyphs fills the arrays.
bool TSfntShaper::Reserve(int32_t count)
{
    if (count <= capacity)
        return true;
    // hb_glyph_position_t is the largest of the three element types, so this limit keeps all three
    // byte counts within int32_t.
    constexpr int32_t kMaxGlyphs = 0x7FFFFFFF / static_cast<int32_t>(sizeof(hb_glyph_position_t));
    if (count > kMaxGlyphs)
        return false;
    auto* newGlyphs = static_cast<uint32_t*>(MemAllocBuffer(count * static_cast<int32_t>(sizeof(uint32_t))));
    auto* newClusters = static_cast<int32_t*>(MemAllocBuffer(count * static_cast<int32_t>(sizeof(int32_t))));
    auto* newPositions =
        static_cast<hb_glyph_position_t*>(MemAllocBuffer(count * static_cast<int32_t>(sizeof(hb_glyph_position_t))));
    // The old arrays are released after all three allocations have succeeded. On failure they and
    // capacity stay as they were.
    if (newGlyphs == nullptr || newClusters == nullptr || newPositions == nullptr) {
        MemFreeBuffer(newGlyphs);
        MemFreeBuffer(newClusters);
        MemFreeBuffer(newPositions);
        return false;
    }
    FreeArrays();
    glyphs = newGlyphs;
    clusters = newClusters;
    positions = newPositions;
    capacity = count;
    return true;
}

// Copies the shaped glyphs out of the buffer, or returns false with the count in *needed when they
// do not fit. The buffer keeps its glyphs, so the call can be repeated after Reserve.
bool TSfntShaper::TakeGlyphs(int32_t* needed)
{
    unsigned int count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, nullptr);
    if (count > static_cast<unsigned int>(capacity)) {
        *needed = static_cast<int32_t>(count);
        return false;
    }
    for (unsigned int i = 0; i < count; ++i) {
        glyphs[i] = info[i].codepoint;
        // HarfBuzz numbers clusters from the start of the text it was given: cluster 4 with
        // contextStart 10 is position 14. In a rewrite all glyphs go to the item's start, since
        // the four shaped characters do not match the three in the text.
        clusters[i] = item.saraAmRewrite ? item.start : contextStart + static_cast<int32_t>(info[i].cluster);
        positions[i] = position[i];
    }
    glyphCount = static_cast<int32_t>(count);
    return true;
}

bool TSfntShaper::ShapeItem(const TShapeRun& run, int32_t start)
{
    // Cleared first, so that an early return cannot leave the new item paired with the previous
    // item's glyphs.
    itemValid = false;
    nextGlyph = 0;
    deliveredInCluster = 0;
    item = HbNextItem(run.text, start, run.runEnd);
    hb_buffer_clear_contents(buffer);
    int32_t shapedLength = item.end - item.start;
    if (item.saraAmRewrite) {
        // The order is consonant, NIKHAHIT, tone, SARA AA, so that the tone follows the NIKHAHIT.
        const hb_codepoint_t four[kSaraAmShapedLength] = {run.text[item.start], kThaiNikhahit, run.text[item.start + 1],
                                                          kThaiSaraAa};
        hb_buffer_add_codepoints(buffer, four, kSaraAmShapedLength, 0, kSaraAmShapedLength);
        shapedLength = kSaraAmShapedLength;
        static_assert(kSaraAmItemLength == 3);
    } else {
        // The whole text is context for the item.
        contextStart = std::min(run.textStart, item.start);
        // The range is widened to hold the item even if the run's text bounds do not. HarfBuzz
        // shapes the item's units alone but sees the others as context, which matters for joining
        // scripts.
        const int32_t contextEnd = std::max(run.textEnd, item.end);
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(run.text + contextStart),
                            contextEnd - contextStart, static_cast<unsigned int>(item.start - contextStart),
                            item.end - item.start);
    }
    // The layout orders runs itself; every item is shaped left to right.
    hb_buffer_set_script(buffer, HbScriptToHarfBuzz(item.script));
    // This direction also makes HarfBuzz return clusters in ascending order, which the search in
    // FindCluster depends on.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    // Script and direction are already set and stay; this fills in the language. Clearing the
    // buffer drops all three, so they are set again for every item.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer))
        return false;
    // A first estimate, so that the glyphs of most items fit at once.
    if (!Reserve(glyphsPerCharacter * shapedLength)) {
        status = kStatusOutOfMemory;
        return false;
    }
    int32_t needed = 0;
    // If the estimate was too small, the second try has exactly the room reported and succeeds.
    while (!TakeGlyphs(&needed)) {
        if (!Reserve(needed)) {
            status = kStatusOutOfMemory;
            return false;
        }
    }
    itemValid = true;
    return true;
}

// Returns the first glyph of the cluster that starts at this position, or -1 when none does, for
// instance at the second character of a ligature.
int32_t TSfntShaper::FindCluster(int32_t at) const
{
    const int32_t* found = std::lower_bound(clusters, clusters + glyphCount, at);
    return found != clusters + glyphCount && *found == at ? static_cast<int32_t>(found - clusters) : -1;
}

// Returns 1 with one cluster, or part of one, in *result, and 0 when the cursor lies outside the
// run or shaping fails. *cursor moves on when the last part of a cluster has been delivered.
int32_t TSfntShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    const int32_t at = *cursor;
    if (run.text == nullptr || at < run.runStart || at >= run.runEnd)
        return 0;
    int32_t first = -1;
    // Calls that go forward find their cluster at nextGlyph without a search; a jump within the
    // shaped item costs a binary search.
    if (itemValid && at >= item.start && at < item.end)
        first = nextGlyph < glyphCount && clusters[nextGlyph] == at ? nextGlyph : FindCluster(at);
    // Either the position is outside the shaped item or no cluster starts there. Shaping anew from
    // this position makes it the start of an item.
    if (first < 0) {
        if (!ShapeItem(run, at))
            return 0;
        first = FindCluster(at);
        if (first < 0)
            return 0;
    }
    // The count of delivered glyphs belongs to the cluster at nextGlyph; for another cluster
    // delivery starts from its first glyph.
    if (first != nextGlyph)
        deliveredInCluster = 0;
    int32_t last = first;
    while (last < glyphCount && clusters[last] == at)
        ++last;
    // A cluster reaches to the start of the next one: with glyph clusters 5, 5, 8 the cluster at 5
    // covers characters 5 to 7. The last cluster reaches to the item's end.
    const int32_t clusterEnd = last < glyphCount ? clusters[last] : item.end;

    // Offsets are from the pen position where the cluster starts, also for
    // the later parts of a cluster delivered in parts.
    hb_position_t penX = 0;
    hb_position_t penY = 0;
    for (int32_t i = first; i < first + deliveredInCluster; ++i) {
        penX += positions[i].x_advance;
        penY += positions[i].y_advance;
    }
    const int32_t from = first + deliveredInCluster;
    // A cluster with more glyphs than kClusterMaxGlyphs is handed out over several calls.
    const int32_t count = std::min(kClusterMaxGlyphs, last - from);
    // Entries past the counts are not read; only the used ones are set.
    result->glyphCount = count;
    result->alternativeCount = 0;
    for (int32_t k = 0; k < count; ++k) {
        const hb_glyph_position_t& p = positions[from + k];
        // The glyph index must not spill into the face's part of the code, hence the mask.
        result->glyphs[k] = faceKey | (glyphs[from + k] & 0xFFFFu);
        // HarfBuzz's y grows upwards, the layout's downwards.
        result->placement[k] = TGlyphPlacement{kAnchorAbsolute, penX + p.x_offset, -(penY + p.y_offset), 0, 0};
        penX += p.x_advance;
        penY += p.y_advance;
    }
    // *cursor stays, and nextGlyph points at the cluster's first glyph, so the next call finds the
    // same cluster and goes on after the glyphs already delivered.
    if (from + count < last) {
        deliveredInCluster += count;
        nextGlyph = first;
        return 1;
    }
    deliveredInCluster = 0;
    nextGlyph = last;
    *cursor = std::min(clusterEnd, run.runEnd);
    return 1;
}

// Success may leave shaping null, when the face covers no shaped script.
int32_t TSfntFontFace::OpenShaping()
{
    int32_t status = kStatusSuccess;
    shaping = TSfntShaping::Create(&status, this);
    return status;
}

// Shapers hold a plain pointer to this object and to its advance source, so they have to be
// released before it. Clearing the pointer makes a second call harmless.
void TSfntFontFace::CloseShaping()
{
    delete shaping;
    shaping = nullptr;
}

int32_t TSfntFontFace::HasShaper() const
{
    return shaping != nullptr && shaping->harfBuzzFace != nullptr ? 1 : 0;
}

// Null with kStatusSuccess means that the face has no HarfBuzz shaping and is no error.
TShaper* TSfntFontFace::CreateShaper(int32_t* status, const TShapeRun&, void*)
{
    *status = kStatusSuccess;
    if (HasShaper() == 0)
        return nullptr;
    // The shaping object's own advance source is passed, so the face's shapers share one advance
    // cache.
    return TSfntShaper::Create(status, shaping, &shaping->advances);
}

// The pointer must come from CreateShaper, since the cast does not check the type.
void TSfntFontFace::ReleaseShaper(TShaper* shaper)
{
    delete static_cast<TSfntShaper*>(shaper);
}
