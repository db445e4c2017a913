// sfnt faces over FreeType: opening, style keys, metrics and glyph images.
#include "graphics/SfntFont.h"

#include "SfntCmap.h"
#include "SfntKern.h"
#include "SfntTables.h"

#include "graphics/Bitmap.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"
#include "graphics/SfntVgGlyph.h"

#include "base/Status.h"
#include "text/Unicode.h"

#include FT_TRUETYPE_TABLES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// FreeType's errors the engine tells apart.
constexpr FT_Error kFreeTypeUnknownFormat = 2;
constexpr FT_Error kFreeTypeInvalidFormat = 3;
constexpr FT_Error kFreeTypeOutOfMemory = 0x40;
// Invalid_Stream_Seek to Invalid_Frame_Read: reads past the data's end.
constexpr FT_Error kFreeTypeFirstStreamError = 0x52;
constexpr FT_Error kFreeTypeLastStreamError = 0x58;

// Each of these flag sets contains the bit 8, so embedded bitmap strikes are not loaded and a
// glyph normally arrives as an outline. LoadGlyphOutline turns away a slot in any other form.
constexpr int32_t kLoadNoBitmap = 8;
constexpr int32_t kLoadNoHinting = 10;
constexpr int32_t kLoadLight = 0x10008;
constexpr int32_t kLoadAutoHint = 40;
constexpr int32_t kLoadMonoNoHinting = 0x2000A;
constexpr int32_t kLoadMonoAutoHint = 0x20028;
constexpr int32_t kLoadMono = 0x20008;

// Shears are 16.16 factors of y added to x: 12739 / 65536 is about 0.194, a slant of some 11
// degrees. The sub-pixel value is exactly three times that, because the widening by three applies
// to the whole x row of the matrix; change the two together.
constexpr FT_Fixed kSlantShear = 12739;
constexpr FT_Fixed kSlantShearSubpixel = 38217;
constexpr FT_Fixed kSubpixelScale = 0x30000;
constexpr int32_t kBoldFaceFactorCap = 2048;
constexpr uint16_t kOs2NoVersion = 0xFFFF;
// Three quarters in 16.16.
constexpr FT_Fixed kSmallCapsScale = 0xC000;
// The effect kind that asks for outlines like effect bit 15.
constexpr uint32_t kEffectOutlineKind = 0x1A00;
constexpr FT_Pos kAboutOnePixelLow = 48; // 0.75 to 1.25 pixels in 26.6
constexpr FT_Pos kAboutOnePixelHigh = 80;

// The effect kinds kept when outlines are asked for.
constexpr uint32_t kKeptOutlineEffects[] = {kFontEffectKind2, kFontEffectKind3};

// Rounds a 16.16 value up to whole pixels, so that an extent covers the pixel it only touches:
// 0x18000 (1.5) gives 2, 0x10000 gives 1.
int32_t CeilFixed(int64_t value)
{
    return static_cast<int32_t>((value + 0xFFFF) >> 16);
}
// Rounds a 16.16 value to the nearest whole, halves upwards: 1.5 gives 2, -1.5 gives -1.
int32_t RoundFixed(int64_t value)
{
    return static_cast<int32_t>((value + 0x8000) >> 16);
}
// The same rounding up for FreeType's 26.6 values: 64 gives 1, 65 gives 2.
int32_t Ceil26(int64_t value)
{
    return static_cast<int32_t>((value + 63) >> 6);
}

// FreeType's stream over the face's TFontStream. A count of 0 is a seek,
// whose non-zero answer FreeType takes as an error; a read answers the bytes
// it delivered, none on any error.
unsigned long ReadStream(FT_Stream freeTypeStream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    // Open stores the address of the face's own stream here.
    auto* stream = static_cast<TFontStream*>(freeTypeStream->descriptor.pointer);
    int32_t status = kStatusSuccess;
    // Tested before the offset is narrowed to 32 bits: past this line it is at most Size(), an
    // int32_t. An offset equal to the size is still a valid position, with nothing left to read.
    if (offset > static_cast<unsigned long>(stream->Size())) {
        return count == 0 ? 1 : 0;
    }
    stream->Seek(&status, static_cast<int32_t>(offset));
    if (count == 0)
        return status == kStatusSuccess ? 0 : 1;
    if (status != kStatusSuccess)
        return 0;
    // A read across the end is cut to what remains: with 100 bytes of data, offset 90 and count 20
    // deliver 10. FreeType sees the short count and fails the read itself.
    const unsigned long left = static_cast<unsigned long>(stream->Size()) - offset;
    const int32_t length = static_cast<int32_t>(std::min(count, left));
    stream->Read(&status, buffer, length);
    return status == kStatusSuccess ? static_cast<unsigned long>(length) : 0;
}

// Nothing to release: both the FT_Stream and the TFontStream behind it are members of the face
// object and end with it.
void CloseStream(FT_Stream)
{
}

// Widens each byte to one UTF-16 unit and replaces the whole target. The cast through unsigned
// char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes U+00E9. Text longer than
// the buffer is cut.
void AssignLatin1(TStringBase* target, const char* text)
{
    char16_t units[kFontFamilyUnits * 4];
    int32_t n = 0;
    for (; text[n] != 0 && n < static_cast<int32_t>(sizeof units / sizeof units[0]); ++n)
        units[n] = static_cast<unsigned char>(text[n]);
    target->Replace(0, target->Length(), units, n, 2);
}

// The generic family bits of a PANOSE serif digit; digits past 15 count as
// sans serif only in Latin text faces.
uint32_t GenericFromSerifDigit(uint8_t digit, bool latinText)
{
    constexpr uint32_t kFlaredSerif = 0x10000u;
    if (digit >= 2 && digit <= 10)
        return kFontStyleSerif;
    if (digit == 14)
        return kFlaredSerif;
    if ((digit >= 11 && digit <= 13) || digit == 15 || (latinText && digit > 15))
        return kFontStyleSansSerif;
    // Digits 0 and 1, PANOSE's "any" and "no fit", tell nothing about serifs and add no bits;
    // neither do digits past 15 outside Latin text faces.
    return 0;
}

// The slot's outline as the engine's outline: y grows downwards, points keep
// their on-curve, quadratic or cubic kind.
int32_t ToOutline(const FT_Outline& in, TOutline* out)
{
    int32_t status = out->Reserve(in.n_points, in.n_contours);
    // The points go in by the block, not one call each.
    constexpr int32_t kBlock = 64;
    TOutlinePoint block[kBlock];
    int32_t first = 0;
    for (int32_t c = 0; c < in.n_contours && status == kStatusSuccess; ++c) {
        // contours[] holds the index of each contour's last point, so the ends must rise and stay
        // below n_points. Ends of 3 and 3 fail at the second contour, where first is already 4;
        // without the test the loop below could index outside the point and tag arrays.
        const int32_t last = in.contours[c];
        if (last < first || last >= in.n_points)
            return kStatusInvalidOutline;
        status = out->StartContour();
        // The inner loop advances i, so the outer one has no step of its own: a contour of 150
        // points goes in as 64, 64 and 22.
        for (int32_t i = first; i <= last && status == kStatusSuccess;) {
            const int32_t n = std::min(kBlock, last + 1 - i);
            for (int32_t k = 0; k < n; ++k, ++i) {
                // A tag byte also carries bits other than the point's kind; the macro keeps just
                // the two that tell the kind.
                const int32_t tag = FT_CURVE_TAG(in.tags[i]);
                block[k].x = static_cast<int32_t>(in.points[i].x);
                block[k].y = static_cast<int32_t>(-in.points[i].y);
                block[k].kind = tag == FT_CURVE_TAG_ON      ? kOutlineOnCurve
                                : tag == FT_CURVE_TAG_CUBIC ? kOutlineCubic
                                                            : kOutlineQuadratic;
            }
            status = out->AddPoints(block, n);
        }
        first = last + 1;
    }
    return status;
}

// Mac OS Roman bytes 0x80..0xFF.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

} // namespace

// Mac Roman agrees with ASCII below 0x80, so only the upper half needs the table, indexed from
// 0x80: byte 0x80 gives U+00C4.
char16_t SfntMacRomanUnit(uint8_t byte)
{
    return byte < 0x80 ? byte : kMacRomanHigh[byte - 0x80];
}

namespace {

constexpr uint32_t kNamePlatformUnicode = 0;
constexpr uint32_t kNamePlatformMacintosh = 1;
constexpr uint32_t kNamePlatformIso = 2;
constexpr uint32_t kNameMacRoman = 0;
constexpr uint32_t kNameMacEnglish = 0;

// Names of these platforms are stored as big-endian 16-bit units, those of the Macintosh platform
// as single bytes. GetName relies on this answer for both the length and the way it reads.
bool IsWideName(const TSfntName& name)
{
    return name.platform == kNamePlatformUnicode || name.platform == kNamePlatformIso;
}

// The filter GetName hands to SfntFindName. It lets through just the encodings GetName can turn
// into UTF-16: wide names, and Macintosh names in Roman script and English. Admitting another
// encoding needs a matching branch in GetName's read loop.
bool IsReadableName(const TSfntName& name)
{
    return IsWideName(name) || (name.platform == kNamePlatformMacintosh && name.encoding == kNameMacRoman &&
                                name.language == kNameMacEnglish);
}

} // namespace

// Answers the length of the name in UTF-16 units, 0 when there is no readable one. A null consumer
// asks for the length alone. Otherwise the consumer first hears the total through Begin and then
// gets the text in blocks of up to 64 units: a name of 150 units comes as 64, 64 and 22.
int32_t TSfntFontFace::GetName(int32_t nameId, TNameConsumer* consumer) const
{
    constexpr int32_t kUnitsPerCall = 64;
    // FreeType keeps the named instance in the high bits of the index.
    const auto faceIndex = static_cast<int32_t>(face->face_index & 0xFFFF);
    TSfntName name;
    if (nameId < 0 || !SfntFindName(tableStream, faceIndex, static_cast<uint32_t>(nameId), IsReadableName, &name))
        return 0;
    const bool wide = IsWideName(name);
    // A wide name of odd length loses its last byte: 7 bytes are 3 units.
    const auto units = static_cast<int32_t>(wide ? name.length / 2 : name.length);
    if (consumer == nullptr)
        return units;
    consumer->Begin(units);
    int32_t status = kStatusSuccess;
    tableStream.Seek(&status, static_cast<int32_t>(name.offset));
    char16_t buffer[kUnitsPerCall];
    for (int32_t done = 0; done < units;) {
        const int32_t n = std::min(kUnitsPerCall, units - done);
        // The string lies within the data: a read fails only when the
        // file does, and the count already announced is kept.
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t unit = wide ? tableStream.ReadU16(&status)
                                       : SfntMacRomanUnit(static_cast<uint8_t>(tableStream.ReadU8(&status)));
            // After a failed read the replacement character fills the place, so that the consumer
            // still receives as many units as Begin announced.
            buffer[k] = status == kStatusSuccess ? static_cast<char16_t>(unit) : u'\uFFFD';
        }
        consumer->Units(buffer, n);
        done += n;
    }
    return units;
}

// The difference between the first two errors matters to the caller: kStatusNotThisFormat leaves
// the data to the next driver, while kStatusSfntBadFile says that it is an sfnt but a broken one.
// Errors without a case of their own become kStatusInvalidArgument.
int32_t SfntStatusFromFreeType(FT_Error error)
{
    switch (error) {
    case 0:
        return kStatusSuccess;
    case kFreeTypeUnknownFormat:
        return kStatusNotThisFormat;
    case kFreeTypeInvalidFormat:
        return kStatusSfntBadFile;
    case kFreeTypeOutOfMemory:
        return kStatusOutOfMemory;
    default:
        return kStatusInvalidArgument;
    }
}

// How strongly to embolden a face of one weight to reach another; 0 when the face is already as
// heavy, and so also for a request of 0. A face of unknown weight 0 counts as 64. The factor grows
// by 13 a step but jumps at a difference of 64: 63 gives 819, 64 gives 1638.
int32_t SfntWeightFactor(uint32_t faceWeight, uint32_t requestedWeight)
{
    const int32_t f = faceWeight == 0 ? 64 : static_cast<int32_t>(faceWeight);
    const int32_t w = static_cast<int32_t>(requestedWeight);
    if (w <= f)
        return 0;
    const int32_t d = w - f;
    int32_t factor = d > 63 ? 1638 + (d - 64) * 13 : d * 13;
    // A face of weight 128 or more is bold already and is held back: from 128 to 255 the
    // difference 127 gives 1638 + 63 * 13 = 2457, cut to 2048.
    if ((faceWeight & 0x80) != 0)
        factor = std::min(factor, kBoldFaceFactorCap);
    return factor;
}

// Three stream objects over one source: FreeType reads through `stream`, the engine's own table
// reads go through `tableStream`, and `memoryStream` supplies the chunk for faces opened in
// memory. FreeType's reading thus uses a different stream object from the name, cmap and kerning
// code.
TSfntFontFace::TSfntFontFace(TSfntFontDriver* owner, const TFontStream& source)
    : driver(owner), stream(source), tableStream(source), memoryStream(source)
{
    // -1 marks a code point not looked up yet. 0 cannot serve, since it is a valid remembered
    // answer: no glyph.
    std::fill(std::begin(knownGlyphIndex), std::end(knownGlyphIndex), -1);
}

// Also cleans up after an Open that failed halfway, so every member released here must be null or
// valid at any point of Open. Shaping is closed while the FreeType face still exists, and
// FT_Done_Face runs before the members go, because it calls the close function of freeTypeStream.
TSfntFontFace::~TSfntFontFace()
{
    delete cmap;
    delete kern;
    CloseShaping();
    if (face != nullptr)
        FT_Done_Face(face);
}

// Helps Open judge a failed read: with a known tag the file is a damaged sfnt, without one it
// belongs to another format. Data under four bytes or a failing read counts as no tag. The stream
// is put back to its start.
bool TSfntFontFace::StartsWithSfntTag()
{
    if (stream.Size() < 4)
        return false;
    int32_t status = kStatusSuccess;
    stream.Seek(&status, 0);
    const uint32_t tag = stream.ReadU32(&status);
    stream.Seek(&status, 0);
    // TrueType, CFF, Apple's TrueType and Type 1 wrappers, collections.
    return status == kStatusSuccess &&
           (tag == 0x00010000u || tag == 0x4F54544Fu || tag == 0x74727565u || tag == 0x74797031u || tag == 0x74746366u);
}

// Opens one face and gathers what does not depend on a size; Prepare does the rest for each
// request. Failures return at once without undoing anything: the caller deletes the object and the
// destructor releases what was reached.
int32_t TSfntFontFace::Open(int32_t index)
{
    int32_t status = kStatusSuccess;
    const int32_t size = stream.Size();
    TFontData* data = stream.Data();
    // Memory opening needs the whole file in one chunk that begins at offset 0. Data read
    // directly, or split over chunks, goes through the stream callbacks instead.
    const TFontChunk* chunk = data->UsesDirectRead() ? nullptr : memoryStream.CurrentChunk(&status, 0);
    FT_Error error = 0;
    if (chunk == nullptr || chunk->start != 0 || chunk->length < size) {
        freeTypeStream.base = nullptr;
        freeTypeStream.size = static_cast<unsigned long>(size);
        freeTypeStream.pos = 0;
        // FreeType keeps pointers to these members for as long as the face is open, so the object
        // must not be moved or copied after this.
        freeTypeStream.descriptor.pointer = &stream;
        freeTypeStream.read = ReadStream;
        freeTypeStream.close = CloseStream;
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &freeTypeStream;
        error = FT_Open_Face(driver->Library(), &args, index, &face);
    } else {
        // FreeType does not copy the bytes; they have to stay in place until FT_Done_Face.
        error = FT_New_Memory_Face(driver->Library(), chunk->bytes, size, index, &face);
    }
    if (error != 0) {
        // Keeps the destructor from calling FT_Done_Face on a face that never opened.
        face = nullptr;
        // Short data of another format fails in FreeType's probes as a read
        // past its end rather than as an unknown format. Without an sfnt
        // tag it is not an sfnt either way, and the next driver must be
        // asked: a small bitmap font would otherwise never be registered.
        if (error >= kFreeTypeFirstStreamError && error <= kFreeTypeLastStreamError && !StartsWithSfntTag())
            return kStatusNotThisFormat;
        return SfntStatusFromFreeType(error);
    }
    // Strikes without outlines have no em to scale by.
    if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face) || face->units_per_EM == 0)
        return kStatusNotThisFormat;
    if (face->family_name == nullptr)
        return kStatusSfntBadFile;
    // Selects the map that FT_Get_Char_Index and FT_Get_Next_Char use from now on, and that
    // TSfntCmap is asked to find below.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
        return kStatusSfntNoUnicodeCharmap;
    // Only a face FreeType reads through our stream gets its own map reader. A face in memory is
    // searched by FreeType directly, and if FreeType has put another stream in place, offsets into
    // it need not match the file's.
    if (face->stream == &freeTypeStream) {
        const FT_Long kind = FT_Get_CMap_Format(face->charmap);
        if (kind == 4 || kind == 12) {
            cmap = new TSfntCmap();
            if (cmap == nullptr)
                return kStatusOutOfMemory;
            // Not an error: with cmap null again, lookups go through FreeType.
            if (!cmap->Load(tableStream, index, face->charmap->platform_id, face->charmap->encoding_id)) {
                delete cmap;
                cmap = nullptr;
            }
        }
    }
    // The character map is final from here on.
    std::fill(std::begin(knownGlyphIndex), std::end(knownGlyphIndex), -1);
    // Needs the Unicode map selected above, since a face without a usable OS/2 table is measured
    // by its letters H and h.
    ReadRatios();
    ReadStyleKey();
    // A plain assignment, so it has to come before the kerning flag is added.
    flags = kFaceFlagScalable | kFaceFlagOutlines;
    kern = new TSfntKern();
    if (kern == nullptr)
        return kStatusOutOfMemory;
    // Kerning is optional. Only lack of memory fails the face; an unreadable table or one without
    // pairs leaves kern null, which Kerning and IsKerningLeft take as no kerning.
    const int32_t kernStatus = kern->Load(tableStream, index);
    if (kernStatus == kStatusOutOfMemory)
        return kernStatus;
    if (kernStatus == kStatusSuccess && kern->HasPairs()) {
        flags |= kFaceFlagKerning;
    } else {
        delete kern;
        kern = nullptr;
    }
    ProbeScripts();
    return OpenShaping();
}

// Stores the vertical measures as 16.16 fractions of the em, which Prepare multiplies by the pixel
// size. With an em of 2048, a Windows ascent of 1854 becomes 1854 * 32 = 59328, about 0.905.
void TSfntFontFace::ReadRatios()
{
    const int64_t em = face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != kOs2NoVersion) {
        if (os2->sTypoLineGap > 0) {
            // Gap plus em over em: an em of 2048 with a gap of 408 gives 2456 * 32 = 78592, the
            // very value replaced below. A gap of zero or less leaves lineSpacing as it was.
            lineSpacing = static_cast<int32_t>(((os2->sTypoLineGap + em) << 16) / em);
            // The spacing of the common 0.2 em gap keeps the default value.
            if (lineSpacing == 78592)
                lineSpacing = kSfntDefaultLineSpacing;
        }
        letterAscentRatio = static_cast<int32_t>((int64_t{os2->sTypoAscender} << 16) / em);
        ascentRatio = static_cast<int32_t>((int64_t{os2->usWinAscent} << 16) / em);
        descentRatio = static_cast<int32_t>((int64_t{os2->usWinDescent} << 16) / em);
        return;
    }
    // Without a usable OS/2 table the taller of H and h stands for the letter height. The glyphs
    // are loaded unscaled, so the bearings are in font units whatever pixel size is set here.
    FT_Set_Pixel_Sizes(face, 0, 16);
    FT_Pos top = 0;
    for (FT_ULong c : {FT_ULong{'H'}, FT_ULong{'h'}}) {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (glyph != 0 && FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
            top = std::max(top, face->glyph->metrics.horiBearingY);
    }
    // The factor is a whole number: 32 for an em of 2048, 65 for one of 1000, where a height of
    // 700 gives 45500. With neither letter in the face the ratio keeps its earlier value.
    if (top > 0)
        letterAscentRatio = static_cast<int32_t>(top * (65536 / em));
    ascentRatio = static_cast<int32_t>((int64_t{face->ascender} << 16) / em);
    // FreeType's descender is negative below the baseline, whereas the OS/2 Windows descent used
    // above is a positive distance; hence the sign.
    descentRatio = static_cast<int32_t>((-int64_t{face->descender} << 16) / em);
}

// Builds the style word by which the face is known: slant, pitch and generic family bits, with the
// weight in its own field. Prepare later reads that weight back to decide how much to embolden.
void TSfntFontFace::ReadStyleKey()
{
    AssignLatin1(&key.family, face->family_name);
    if (face->style_name != nullptr)
        AssignLatin1(&styleName, face->style_name);
    uint32_t style = 0;
    if ((face->style_flags & FT_STYLE_FLAG_ITALIC) != 0)
        style |= kFontStyleSlanted;
    if ((face->style_flags & FT_STYLE_FLAG_BOLD) != 0)
        style |= 0x80;
    if (FT_IS_FIXED_WIDTH(face))
        style |= kFontStyleFixedPitch;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != kOs2NoVersion) {
        // A weight class replaces the 0x80 set from the bold flag; the field is cleared first so
        // that the two do not mix. Class 0 counts as not given and leaves the flag's answer.
        if (os2->usWeightClass != 0)
            style = (style & ~kFontStyleWeightMask) | FontWeightToByte(os2->usWeightClass);
        // The first PANOSE digit decides what the others mean: 2 is Latin text, 3 hand script, 4
        // decorative. Other families add no generic bits.
        const uint8_t family = os2->panose[0];
        if (family == 2)
            style |= GenericFromSerifDigit(os2->panose[1], true);
        else if (family == 3)
            style |= kFontStyleCursive;
        else if (family == 4)
            style |= kFontStyleFantasy | GenericFromSerifDigit(os2->panose[6], false);
    }
    key.styleWord = style;
}

// Answers 0 for a missing glyph. A negative argument is no character but a glyph index with its
// sign turned: -36 is glyph 36, and anything below -0xFFFF is missing.
int32_t TSfntFontFace::GlyphIndex(int32_t codePoint) const
{
    if (codePoint < 0)
        return codePoint >= -0xFFFF ? -codePoint : 0;
    const bool known = codePoint < kKnownGlyphIndexes && face != nullptr;
    // A remembered 0 counts too, so characters the face lacks are not searched for again.
    if (known && knownGlyphIndex[codePoint] >= 0)
        return knownGlyphIndex[codePoint];
    int32_t index = 0;
    if (cmap == nullptr) {
        index = static_cast<int32_t>(FT_Get_Char_Index(face, static_cast<FT_ULong>(codePoint)));
    } else {
        const uint32_t glyph = cmap->Lookup(tableStream, static_cast<uint32_t>(codePoint));
        // The table may name glyphs the face does not have; these become missing here, so the
        // cache and the callers do not see them.
        index = glyph < static_cast<uint32_t>(face->num_glyphs) ? static_cast<int32_t>(glyph) : 0;
    }
    if (known)
        knownGlyphIndex[codePoint] = index;
    return index;
}

// Steps through the characters of the face: start with 0 and pass each answer back in. The end is
// an answer of 0 with *glyph 0. The search begins after `after`, so U+0000 itself is not reported.
int32_t TSfntFontFace::NextCharacter(int32_t after, int32_t* glyph) const
{
    *glyph = 0;
    if (after < 0)
        after = 0;
    // Only format 4 is walked by our own reader; a format 12 face is walked by FreeType even when
    // cmap is loaded.
    if (cmap != nullptr && cmap->Format() == 4) {
        uint32_t found = 0;
        const uint32_t c =
            cmap->Next(tableStream, static_cast<uint32_t>(after), static_cast<uint32_t>(face->num_glyphs), &found);
        *glyph = static_cast<int32_t>(found);
        return static_cast<int32_t>(c);
    }
    FT_UInt found = 0;
    const FT_ULong c = FT_Get_Next_Char(face, static_cast<FT_ULong>(after), &found);
    *glyph = static_cast<int32_t>(found);
    return found != 0 ? static_cast<int32_t>(c) : 0;
}

// Turns the request and the sizes into load flags, transforms and pixel metrics. It must succeed
// before glyphs or kerning are asked for: sizeReady guards both. The order inside counts too,
// since the glyphs measured for the metrics need loadFlags, the size and the transform already in
// place.
int32_t TSfntFontFace::Prepare(TFaceEngine*)
{
    const int64_t em = face->units_per_EM;
    uint32_t effects = request.effectWord;
    renderMode = request.renderMode;
    // Modes 0 and 3 are drawn as mode 4. That mode 3 was asked for is read from request.renderMode
    // again below, where it turns on the threefold width.
    if (renderMode == 0 || renderMode == 3)
        renderMode = 4;
    // Outline requests use mode 2 unless mode 1 was asked for, and drop every effect kind except
    // the two in kKeptOutlineEffects.
    if ((effects & kFontEffectOutlines) != 0) {
        if (renderMode != 1)
            renderMode = 2;
        const uint32_t kind = effects & kFontEffectKindMask;
        if (std::find(std::begin(kKeptOutlineEffects), std::end(kKeptOutlineEffects), kind) ==
            std::end(kKeptOutlineEffects))
            effects &= ~kFontEffectKindMask;
    }

    activeEffects = effects;
    // A hinting word of 0 in the request means none was given, and the face's own applies.
    const uint32_t hinting = request.hinting != 0 ? request.hinting : static_cast<uint32_t>(hintingWord);
    loadFlags = kLoadNoBitmap;
    if (renderMode == 2 || renderMode == 4) {
        // The word holds two choices: the low byte for modes 2 and 4, the next byte for the
        // others. 0x0201 therefore loads without hinting in mode 4 and with the automatic hinter
        // in mode 1.
        switch (hinting & 0xFF) {
        case 1:
            loadFlags = kLoadNoHinting;
            break;
        case 2:
            loadFlags = kLoadLight;
            break;
        case 3:
            loadFlags = kLoadAutoHint;
            break;
        default:
            break;
        }
    } else {
        const uint32_t high = (hinting >> 8) & 0xFF;
        loadFlags = high == 1 ? kLoadMonoNoHinting : (high == 2 || high == 3) ? kLoadMonoAutoHint : kLoadMono;
    }
    weightFactor = SfntWeightFactor(key.styleWord & kFontStyleWeightMask, effects & kFontEffectWeightMask);

    FT_Size_RequestRec size{};
    size.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    // Sizes are 16.16 and FreeType wants 26.6: 12 pixels are 0xC0000, and shifted by 10 that is
    // 768 = 12 * 64.
    size.width = static_cast<FT_Long>(horizontalSize) >> 10;
    size.height = static_cast<FT_Long>(verticalSize) >> 10;
    const FT_Error error = FT_Request_Size(face, &size);
    if (error != 0)
        return SfntStatusFromFreeType(error);
    const bool subpixel = request.renderMode == 3;
    // Sub-pixel rendering triples x and leaves y alone. The shear adds to x as well, so it needs
    // the tripled constant.
    transform.xx = subpixel ? kSubpixelScale : 0x10000;
    transform.xy = request.syntheticSlant != 0 ? (subpixel ? kSlantShearSubpixel : kSlantShear) : 0;
    transform.yx = 0;
    transform.yy = 0x10000;
    // FreeType applies this to every later load from the face, including the advance: in sub-pixel
    // mode the space measured below comes out three times as wide.
    FT_Set_Transform(face, &transform, nullptr);
    PrepareTurn(subpixel);
    sizeReady = true;

    const int64_t sizeFixed = verticalSize;
    const int32_t pixels = RoundFixed(sizeFixed);
    const FT_Size_Metrics& scaled = face->size->metrics;
    metrics = TFontMetrics{};
    metrics.height = pixels;
    // Rounded up so that no part of a row is lost: 16 pixels at a ratio of 59328 are 14.48, which
    // gives 15.
    metrics.ascent = CeilFixed((sizeFixed * ascentRatio) >> 16);
    metrics.descent = CeilFixed((sizeFixed * descentRatio) >> 16);
    // Adding em - 1 makes the division round a positive extent up: 16 pixels with yMax 1900 and an
    // em of 2048 are 14.84, which gives 15.
    const int32_t bboxAscent = static_cast<int32_t>((int64_t{pixels} * face->bbox.yMax + em - 1) / em);
    const int32_t bboxDescent = static_cast<int32_t>((-int64_t{pixels} * face->bbox.yMin + em - 1) / em);
    // The largest of the bounding box, FreeType's scaled ascender and the nominal ascent, as a
    // face may state any of them too small.
    metrics.maxAscent = std::max({bboxAscent, Ceil26(scaled.ascender), metrics.ascent});
    metrics.maxDescent = std::max({bboxDescent, Ceil26(-scaled.descender), metrics.descent});
    // FreeType gives the middle of the underline, negative below the baseline. Turned to a
    // downward distance less half the thickness, it is the upper edge: position -150 and thickness
    // 100 give 100.
    const int64_t underline = -int64_t{face->underline_position} - face->underline_thickness / 2;
    metrics.underlinePosition = std::max(1, RoundFixed(underline * sizeFixed / em));
    metrics.underlineThickness = std::max(1, CeilFixed(int64_t{face->underline_thickness} * sizeFixed / em));
    // The whole pixels between lines beyond the size itself: 20 pixels at a spacing of 1.25 are
    // 25, a gap of 5.
    int32_t gap = RoundFixed(int64_t{pixels} * lineSpacing) - pixels;
    if (gap > 0) {
        // A descender below the descent takes a pixel from the ascent.
        const FT_UInt j = FT_Get_Char_Index(face, 'j');
        if (j != 0 && FT_Load_Glyph(face, j, loadFlags) == 0) {
            const FT_Pos bottom = face->glyph->metrics.horiBearingY - face->glyph->metrics.height;
            // The glyph's bottom is in 26.6 and the descent in pixels, hence the 64. Moving one
            // pixel across keeps the sum of ascent and descent unchanged.
            if (-bottom > int64_t{metrics.descent} * 64) {
                --metrics.ascent;
                ++metrics.descent;
            }
        }
    }
    ApplyLineGap(gap, 0, false);
    metrics.spaceAdvance = SpaceAdvance();
    if ((effects & kFontEffectFixedPitch) != 0) {
        // The pitch is 1.2 times the space, rounded to the nearest pixel: a space of 5 gives 6,
        // one of 7 gives 8. The space must be measured first.
        fixedAdvance = (metrics.spaceAdvance * 6 + 2) / 5;
        metrics.maxAdvance = fixedAdvance;
        metrics.averageAdvance = fixedAdvance;
    } else {
        // Zero also switches off FitToPitch in LoadGlyphOutline, so a pitch left from an earlier
        // Prepare has to be cleared.
        fixedAdvance = 0;
        metrics.maxAdvance = Ceil26(scaled.max_advance);
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 != nullptr && os2->version != kOs2NoVersion && os2->xAvgCharWidth > 0)
            metrics.averageAdvance = static_cast<int32_t>((int64_t{os2->xAvgCharWidth} * pixels + em - 1) / em);
        else
            metrics.averageAdvance = metrics.spaceAdvance;
    }
    return kStatusSuccess;
}

// The face's glyph transform as FreeType's matrix (y up), the sub-pixel
// widening after it: the widening belongs to the device's x axis, not to
// the glyph's.
void TSfntFontFace::PrepareTurn(bool subpixel)
{
    const TFixedTransform& g = glyphTransform;
    // When set, LoadGlyphOutline loads with `slant` and applies `turn` at the end instead of
    // loading with `transform`.
    turned = g.identity == 0;
    subpixelWidth = subpixel ? kSubpixelScale : 0x10000;
    slant = FT_Matrix{0x10000, request.syntheticSlant != 0 ? kSlantShear : 0, 0, 0x10000};
    // Turning y from down to up changes the sign of the two terms that mix x and y and leaves the
    // others. The widening multiplies only the row that makes the device's x.
    turn.xx = FT_MulFix(g.a, subpixelWidth);
    turn.xy = FT_MulFix(-FT_Fixed{g.c}, subpixelWidth);
    turn.yx = -FT_Fixed{g.b};
    turn.yy = g.d;
}

// The space's advance rounded from 26.6 to whole pixels: 290 gives 5. Without a loadable space it
// is half the height, so metrics.height must be set before.
int32_t TSfntFontFace::SpaceAdvance()
{
    const FT_UInt space = FT_Get_Char_Index(face, ' ');
    if (space != 0 && FT_Load_Glyph(face, space, loadFlags) == 0)
        return static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
    return metrics.height / 2;
}

int32_t TSfntFontFace::GlyphWeightFactor(int32_t codePoint) const
{
    // A negative value is a glyph index, and the character tests below would mean nothing for it;
    // it takes the general factor.
    if (weightFactor == 0 || codePoint < 0)
        return weightFactor;
    auto family = [this](const char* name) { return key.family.CompareAscii(name, false) == 0; };
    // Private-use marks of these families are drawn at their own weight.
    if ((codePoint == 0xF3FE || codePoint == 0xF402) &&
        (family("QSMeridian Sans") || family("QSMeridian Sans Condensed")))
        return 0;
    // Han strokes of this family close up at the full factor.
    if (codePoint > 0x2E7F && family("QSJapanese Gothic") &&
        (static_cast<uint32_t>(UnicodeGetScriptMask(&codePoint)) & kScriptMaskHan) != 0)
        return weightFactor / 2;
    return weightFactor;
}

// The common path of GetGlyph and LoadOutline: choose the glyph, load it, embolden, fit to the
// pitch, turn, convert, and move by the offsets. It works on FreeType's single glyph slot, which
// any other load from this face overwrites. Answers kStatusNotFound before Prepare and for missing
// glyphs.
int32_t TSfntFontFace::LoadGlyphOutline(int32_t codePoint, int32_t xOffset, int32_t yOffset, TOutline* outline,
                                        TFixed* advanceOut, uint32_t* appliedFlags)
{
    if (!sizeReady)
        return kStatusNotFound;
    // A turned face loads the glyph upright (slanted, emboldened and fitted
    // to the pitch in its own axes) and turns the outline afterwards.
    FT_Matrix matrix = turned ? slant : transform;
    // Synthetic small capitals: the capital, three quarters the size.
    if ((activeEffects & kFontEffectSmallCaps) != 0 && codePoint >= 0) {
        // Only letters with a different capital that the face really has are replaced: "a" becomes
        // a smaller "A", while a digit stays as it is. Since the matrix acts on the advance too,
        // the spacing shrinks with the letter.
        const int32_t upper = UnicodeCharToUpper(codePoint);
        if (upper != codePoint && GlyphIndex(upper) != 0) {
            codePoint = upper;
            matrix.xx = FT_MulFix(matrix.xx, kSmallCapsScale);
            matrix.xy = FT_MulFix(matrix.xy, kSmallCapsScale);
            matrix.yx = FT_MulFix(matrix.yx, kSmallCapsScale);
            matrix.yy = FT_MulFix(matrix.yy, kSmallCapsScale);
        }
    }
    const int32_t glyph = GlyphIndex(codePoint);
    if (glyph == 0)
        return kStatusNotFound;
    const bool swapped = matrix.xx != transform.xx || matrix.xy != transform.xy || matrix.yx != transform.yx ||
                         matrix.yy != transform.yy;
    if (swapped)
        FT_Set_Transform(face, &matrix, nullptr);
    FT_Error error = FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), loadFlags);
    // Restored before the error is looked at, so that a failed load does not leave later ones with
    // the wrong matrix.
    if (swapped)
        FT_Set_Transform(face, &transform, nullptr);
    if (error == 0 && face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        error = kFreeTypeInvalidFormat;
    if (error != 0)
        return SfntStatusFromFreeType(error);
    FT_GlyphSlot slot = face->glyph;
    // The advance is a distance along the line, which the turn does not
    // change; only the sub-pixel widening of the upright load is missing.
    FT_Pos advance = turned ? FT_MulFix(slot->advance.x, subpixelWidth) : slot->advance.x;
    const int32_t factor = GlyphWeightFactor(codePoint);
    if (factor != 0) {
        // Emboldening widens the advance in the slot's metrics, while `advance` was taken before
        // it; only the growth is added, which keeps the scaling already in `advance`.
        const FT_Pos before = slot->metrics.horiAdvance;
        error = FontPortEmbolden(slot, factor);
        if (error != 0)
            return SfntStatusFromFreeType(error);
        advance += slot->metrics.horiAdvance - before;
        if (appliedFlags != nullptr)
            *appliedFlags |= 0xFF;
    }
    // To the nearest whole pixel: 290 becomes 320, which is 5 pixels. The factor 1024 further down
    // turns 26.6 into the engine's 16.16: 320 becomes 327680.
    advance = (advance + 32) & ~FT_Pos{63};
    if (fixedAdvance > 0) {
        // Before the turn, because the pitch is measured along the line, which is x only while the
        // glyph is upright. The pitch then replaces the glyph's own advance, growth from
        // emboldening included.
        FitToPitch(&slot->outline);
        advance = FT_Pos{fixedAdvance} * 64;
        if (appliedFlags != nullptr)
            *appliedFlags |= kFontEffectFixedPitch;
    }
    if (turned)
        FT_Outline_Transform(&slot->outline, &turn);
    *advanceOut = static_cast<TFixed>(std::clamp<FT_Pos>(advance * 1024, 0, INT32_MAX));
    // The caller may hand in an outline that still holds the last glyph, as GetGlyph does.
    outline->Clear();
    const int32_t status = ToOutline(slot->outline, outline);
    if (status != kStatusSuccess)
        return status;
    outline->Translate(xOffset, yOffset);
    return kStatusSuccess;
}

// Fixed-pitch synthesis: a glyph wider than the pitch is narrowed to it,
// and every glyph is centred in it; a glyph of about one pixel moves half
// a pixel on so that it lands on a whole pixel.
void TSfntFontFace::FitToPitch(FT_Outline* glyphOutline) const
{
    // An empty glyph such as the space has no box to centre; it still gets the pitch as its
    // advance.
    if (glyphOutline->n_points == 0)
        return;
    const FT_Pos pitch = FT_Pos{fixedAdvance} * 64;
    FT_BBox box{};
    FT_Outline_Get_CBox(glyphOutline, &box);
    FT_Pos width = box.xMax - box.xMin;
    if (width > pitch) {
        // Narrows x only: a pitch of 8 pixels is 512, and a width of 640 is scaled by 0.8.
        const FT_Matrix narrow{FT_DivFix(pitch, width), 0, 0, 0x10000};
        FT_Outline_Transform(glyphOutline, &narrow);
        // Scaling moves the left edge as well as the width, and the shift below needs both.
        FT_Outline_Get_CBox(glyphOutline, &box);
        width = box.xMax - box.xMin;
    }
    FT_Pos shift = (pitch - width) / 2 - box.xMin;
    // The last test asks for less than a quarter of the pitch. With a pitch of 8 pixels and a stem
    // 64 wide at x = 0, centring gives 224, or 3.5 pixels; 32 more makes 256, exactly 4.
    if (width >= kAboutOnePixelLow && width <= kAboutOnePixelHigh && width < 16 * FT_Pos{fixedAdvance})
        shift += 32;
    FT_Outline_Translate(glyphOutline, shift, 0);
}

// The outline with its flag: on success the caller also learns that the outline effect has been
// dealt with.
int32_t TSfntFontFace::LoadOutline(int32_t codePoint, int32_t xOffset, int32_t yOffset, TOutline* outline,
                                   TFixed* advance, uint32_t* appliedFlags)
{
    const int32_t status = LoadGlyphOutline(codePoint, xOffset, yOffset, outline, advance, appliedFlags);
    if (status == kStatusSuccess && appliedFlags != nullptr)
        *appliedFlags |= kFontEffectOutlines;
    return status;
}

// Makes a cache entry in one of two forms: a path object when the effects ask for outlines,
// otherwise a bitmap. The answer is null exactly when building it failed, with the reason in
// *status.
TGlyphEntry* TSfntFontFace::GetGlyph(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset,
                                     int32_t yOffset, uint32_t* appliedFlags)
{
    const bool outlineForm =
        (activeEffects & kFontEffectOutlines) != 0 || (activeEffects & kFontEffectKindMask) == kEffectOutlineKind;
    if (outlineForm)
        return GetOutlineGlyph(status, codePoint, xOffset, yOffset, appliedFlags);
    // A member reused from call to call to spare its storage; what it holds lasts only until the
    // next bitmap glyph of this face.
    TOutline& outline = renderOutline;
    TGlyphMetrics box{};
    *status = LoadGlyphOutline(codePoint, xOffset, yOffset, &outline, &box.advance, appliedFlags);
    if (*status != kStatusSuccess)
        return nullptr;
    // Stays null for a glyph without visible pixels, such as a space. The entry is still made,
    // with an empty box and the advance.
    TBitmap* image = nullptr;
    TRect pixels{};
    if (outline.PointCount() > 0 && outline.PixelControlBox(&pixels, nullptr) && pixels.right > pixels.left &&
        pixels.bottom > pixels.top) {
        const int32_t format = (renderMode == 2 || renderMode == 4) ? kFormatGray8 : kFormatMono;
        image = BitmapCreate(status, format, pixels.right - pixels.left, pixels.bottom - pixels.top, 0, nullptr);
        if (image == nullptr) {
            if (*status == kStatusSuccess)
                *status = kStatusOutOfMemory;
            return nullptr;
        }
        // The outline is this call's own: a coverage mask takes it moved to
        // the mask's origin rather than through a moved copy.
        TPoint origin{pixels.left * 64, pixels.top * 64};
        // Pixels become 26.6 by the factor 64, so a left edge of 3 is 192. A mono image gets the
        // unmoved outline and this origin instead.
        if (format == kFormatGray8) {
            outline.Translate(-origin.x, -origin.y);
            origin = TPoint{0, 0};
        }
        *status = engine->RasterizeMask(outline, image, origin, false);
        if (*status != kStatusSuccess) {
            BitmapDestroy(image);
            return nullptr;
        }
        box.left = pixels.left;
        box.top = pixels.top;
        box.width = pixels.right - pixels.left;
        box.height = pixels.bottom - pixels.top;
    }
    auto* entry = new TBitmapGlyph(this, box, nullptr, 0, image);
    if (entry == nullptr) {
        // The entry takes the image over; only when there is no entry must it be released here.
        BitmapDestroy(image);
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    entry->key.code = codePoint;
    // Marks glyphs that can start a kerning pair in this face.
    if (IsKerningLeft(codePoint))
        entry->glyphFlags |= kGlyphKerningLeft | kGlyphFaceKerning;
    return entry;
}

TGlyphEntry* TSfntFontFace::GetOutlineGlyph(int32_t* status, int32_t codePoint, int32_t xOffset, int32_t yOffset,
                                            uint32_t* appliedFlags)
{
    TOutline outline;
    TGlyphMetrics box{};
    *status = LoadOutline(codePoint, xOffset, yOffset, &outline, &box.advance, appliedFlags);
    if (*status != kStatusSuccess)
        return nullptr;
    TRect pixels{};
    // With no points or no pixel box the extents stay zero, but a path object is made all the
    // same.
    if (outline.PointCount() > 0 && outline.PixelControlBox(&pixels, nullptr)) {
        box.left = pixels.left;
        box.top = pixels.top;
        box.width = pixels.right - pixels.left;
        box.height = pixels.bottom - pixels.top;
    }
    TSfntVgGlyph* object = SfntCreatePathGlyph(status, outline, box.advance);
    if (object == nullptr)
        return nullptr;
    auto* entry = new TSfntVectorGlyph(this, box, object, activeEffects & kFontEffectKindMask);
    if (entry == nullptr) {
        // As with the bitmap, the object passes to the entry, and is ours to delete only if there
        // is none.
        delete object;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    entry->key.code = codePoint;
    if (IsKerningLeft(codePoint))
        entry->glyphFlags |= kGlyphKerningLeft | kGlyphFaceKerning;
    return entry;
}

bool TSfntFontFace::IsKerningLeft(int32_t codePoint) const
{
    const int32_t glyph = GlyphIndex(codePoint);
    return kern != nullptr && glyph != 0 && kern->IsLeftGlyph(static_cast<uint32_t>(glyph));
}

// Splits a line height into the em size and the extra spacing, the reverse of the gap computed in
// Prepare. 25 pixels at a spacing of 1.25 give an em of 20 and 5 extra.
void TSfntFontFace::SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const
{
    *em = static_cast<int32_t>((int64_t{pixelSize} * 65536 + lineSpacing / 2) / lineSpacing);
    *extra = RoundFixed(int64_t{*em} * lineSpacing) - *em;
}

// The distance to add between two characters, in 16.16 pixels. Missing glyphs, a face not yet
// prepared and a face without pairs all give 0.
int32_t TSfntFontFace::Kerning(int32_t left, int32_t right) const
{
    const int32_t a = GlyphIndex(left);
    const int32_t b = GlyphIndex(right);
    if (a == 0 || b == 0 || !sizeReady || kern == nullptr)
        return 0;
    FT_Pos x = 0;
    if (UsesOwnKerning()) {
        // FreeType's default kerning: scaled, damped below 25 pixels per
        // em so that rounding does not make it larger, rounded to pixels.
        constexpr FT_Long kDampedBelowPpem = 25;
        const int32_t value = kern->Value(tableStream, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        // Most pairs have none, and every step below keeps a zero zero.
        if (value == 0)
            return 0;
        const FT_Size_Metrics& size = face->size->metrics;
        // x_scale turns font units into 26.6 pixels.
        x = FT_MulFix(value, size.x_scale);
        // At 15 pixels per em a value of -40 is damped to -24, which rounds to 0; undamped it
        // would round to -64, a whole pixel.
        if (size.x_ppem < kDampedBelowPpem)
            x = FT_MulDiv(x, size.x_ppem, kDampedBelowPpem);
        x = (x + 32) & ~FT_Pos{63};
    } else {
        FT_Vector vector{};
        if (FT_Get_Kerning(face, static_cast<FT_UInt>(a), static_cast<FT_UInt>(b), FT_KERNING_DEFAULT, &vector) != 0)
            return 0;
        x = vector.x;
    }
    // From 26.6 to 16.16 and then to the device's x units: -64 is -65536, or -196608 when
    // sub-pixel rendering triples the width.
    return static_cast<int32_t>(FT_MulFix(x * 1024, subpixelWidth));
}

void TSfntFontFace::AdvanceInfo(TAdvanceInfo* info) const
{
    info->xSize = horizontalSize;
    // From whole pixels to 16.16, the unit of xSize.
    info->spaceAdvance = metrics.spaceAdvance << 16;
}

// Writes *status only on failure, so the caller has to set it to success beforehand.
TSfntFontDriver* TSfntFontDriver::Create(int32_t* status)
{
    auto* driver = new TSfntFontDriver();
    if (driver == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    const FT_Error error = FontPortInitFreeType(&driver->library);
    if (error != 0) {
        *status = SfntStatusFromFreeType(error);
        delete driver;
        return nullptr;
    }
    return driver;
}

// Closing a FreeType library also discards its faces, so the TSfntFontFace objects of this driver
// must be gone before it.
TSfntFontDriver::~TSfntFontDriver()
{
    FontPortDoneFreeType(&library);
}

// Opens every face of the data, all or none: one face that fails takes the whole file with it.
// *status must be success on entry, because the tests after the loop read it and the loop sets it
// only on failure.
TFontFile* TSfntFontDriver::OpenFont(int32_t* status, TFontStream& stream)
{
    auto* file = new TFontFile();
    if (file == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    int32_t count = 1;
    for (int32_t i = 0; i < count; ++i) {
        auto* face = new TSfntFontFace(this, stream);
        if (face == nullptr) {
            *status = kStatusOutOfMemory;
            break;
        }
        const int32_t opened = face->Open(i);
        if (opened != kStatusSuccess) {
            // Not yet handed to the file, so it is deleted here.
            delete face;
            *status = opened;
            break;
        }
        // How many faces a collection has is known only once the first is open; until then the
        // loop assumes one.
        if (i == 0)
            count = face->FaceCount();
        const int32_t added = file->AddFace(face);
        if (added != kStatusSuccess) {
            *status = added;
            break;
        }
    }
    if (*status == kStatusSuccess && file->FaceCount() == 0)
        *status = kStatusSfntNoFace;
    if (*status != kStatusSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}
