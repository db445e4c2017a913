// The sfnt (TrueType and OpenType) font format over FreeType: the driver the
// font manager opens such files with, and the faces it makes, one per face
// index of a file or collection. A face derives its style key from
// FreeType's flags and the OS/2 table, keeps the vertical metric ratios its
// line spacing and ascents follow, and renders glyphs with the engine's own
// rasterizers from FreeType's outlines, with synthetic weight and slant.
#pragma once

#include "graphics/FontFace.h"
#include "graphics/FreeTypePort.h"
#include "graphics/Outline.h"

#include "base/String.h"

#include <cstdint>

// Status answers of the format besides kStatusNotThisFormat.
constexpr int32_t kStatusSfntNoFace = 0x52450002;
constexpr int32_t kStatusSfntBadFile = 0x52450006;
constexpr int32_t kStatusSfntNoUnicodeCharmap = 0x52450016;

// Default line spacing (16.16, about 1.2002) and letter ascent ratio.
constexpr int32_t kSfntDefaultLineSpacing = 78656;
constexpr int32_t kSfntDefaultLetterAscent = 0xC000;

// A FreeType error as the font engine's status.
int32_t SfntStatusFromFreeType(FT_Error error);

// The synthetic weight factor (16.16 fraction of the em) that takes a face of
// weight byte faceWeight (0 counts as 64) to the requested weight byte.
int32_t SfntWeightFactor(uint32_t faceWeight, uint32_t requestedWeight);

// A Mac OS Roman byte as its UTF-16 unit.
char16_t SfntMacRomanUnit(uint8_t byte);

class TSfntFontDriver;
class TSfntCmap;
class TSfntKern;
class TSfntShaping;

class TSfntFontFace final : public TFontFace {
public:
    TSfntFontFace(TSfntFontDriver* owner, const TFontStream& source);
    ~TSfntFontFace() override;

    // Opens face `index` of the source; 0 or the status of the failure.
    int32_t Open(int32_t index);
    // Whether the data begins with one of the sfnt file tags.
    bool StartsWithSfntTag();

    int32_t Prepare(TFaceEngine* engine) override;
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset, int32_t yOffset,
                          uint32_t* appliedFlags) override;
    bool HasGlyph(int32_t codePoint) const override { return GlyphIndex(codePoint) != 0; }
    void ResetSize() override { sizeReady = false; }
    void SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const override;
    // A negative code is a glyph index already.
    int32_t GlyphIndex(int32_t codePoint) const override;
    // The first character after `after` that has a glyph, and its glyph; 0
    // when there is none. Format 4 maps read through the stream are walked
    // by the own lookup, others by FreeType.
    int32_t NextCharacter(int32_t after, int32_t* glyph) const;
    const TStringBase* StyleName() const override { return styleName.Length() > 0 ? &styleName : nullptr; }
    // The kerning of two characters' glyphs in 16.16 pixels, widened by the
    // horizontal scale of the sub-pixel mode.
    int32_t Kerning(int32_t left, int32_t right) const override;
    void AdvanceInfo(TAdvanceInfo* info) const override;
    // The first 'name' record of the id in UTF-16 (Unicode and ISO
    // platforms) or Mac OS Roman (Macintosh, Roman, English); other records
    // are passed over.
    int32_t GetName(int32_t nameId, TNameConsumer* consumer) const override;
    // Indic and Thai faces with OpenType layout tables shape through
    // HarfBuzz; a shaper needs the face prepared.
    int32_t HasShaper() const override;
    TShaper* CreateShaper(int32_t* status, const TShapeRun& run, void* sizedFont) override;
    void ReleaseShaper(TShaper* shaper) override;
    TSfntShaping* Shaping() const { return shaping; }

    // The glyph's outline for vector use (26.6, y down, at the offsets) with
    // the synthetic styles of the request, and its advance in 16.16; the
    // flags receive the styles applied, outline form included.
    int32_t LoadOutline(int32_t codePoint, int32_t xOffset, int32_t yOffset, TOutline* outline, TFixed* advance,
                        uint32_t* appliedFlags);
    // The factor the glyph of this code point is emboldened by.
    int32_t GlyphWeightFactor(int32_t codePoint) const;
    // True when the code point's glyph starts a pair of the face's 'kern'.
    bool IsKerningLeft(int32_t codePoint) const;

    FT_Face FreeTypeFace() const { return face; }
    // True when lookups read the face's 'cmap' through its stream.
    bool UsesOwnCmap() const { return cmap != nullptr; }
    // True when kerning reads the face's 'kern' through its stream.
    bool UsesOwnKerning() const { return kern != nullptr && face != nullptr && face->stream == &freeTypeStream; }
    int32_t FixedAdvance() const { return fixedAdvance; }
    int32_t FaceCount() const { return face != nullptr ? static_cast<int32_t>(face->num_faces) : 0; }
    // What the last Prepare chose.
    int32_t LoadFlags() const { return loadFlags; }
    int32_t RenderMode() const { return renderMode; }
    int32_t WeightFactor() const { return weightFactor; }
    const FT_Matrix& Shear() const { return transform; }

    // 16.16 ratios to the em.
    int32_t lineSpacing = kSfntDefaultLineSpacing;
    int32_t letterAscentRatio = kSfntDefaultLetterAscent;
    int32_t ascentRatio = 0;
    int32_t descentRatio = 0;

private:
    void ReadRatios();
    void ReadStyleKey();
    int32_t SpaceAdvance();
    int32_t LoadGlyphOutline(int32_t codePoint, int32_t xOffset, int32_t yOffset, TOutline* outline, TFixed* advance,
                             uint32_t* appliedFlags);
    void FitToPitch(FT_Outline* glyphOutline) const;
    void PrepareTurn(bool subpixel);
    TGlyphEntry* GetOutlineGlyph(int32_t* status, int32_t codePoint, int32_t xOffset, int32_t yOffset,
                                 uint32_t* appliedFlags);
    int32_t OpenShaping();
    void CloseShaping();

    TSfntFontDriver* driver; // not owned
    // The stream FreeType reads through, and the one that holds the chunk of
    // a face opened from memory for as long as the face lives.
    // FreeType seeks it before every read.
    mutable TFontStream stream;
    // The own table readers' stream: its chunk stays where the tables are
    // while FreeType's stream moves through the glyphs.
    mutable TFontStream tableStream;
    TFontStream memoryStream;
    TSfntCmap* cmap = nullptr; // owned; faces opened through the stream only
    TSfntKern* kern = nullptr; // owned; faces whose 'kern' has usable pairs
    // Owned; Indic and Thai faces only, freed before `face`.
    TSfntShaping* shaping = nullptr;
    FT_StreamRec freeTypeStream{};
    FT_Face face = nullptr;
    TString styleName;
    bool sizeReady = false;
    int32_t loadFlags = 0;
    int32_t renderMode = 4;
    int32_t weightFactor = 0;
    int32_t fixedAdvance = 0;   // pixels, with fixed-pitch synthesis
    uint32_t activeEffects = 0; // the request's effect word as Prepare kept it
    // What FreeType loads upright glyphs through: the sub-pixel widening
    // and the synthetic slant.
    FT_Matrix transform{0x10000, 0, 0, 0x10000};
    // A face whose request turns or shears its glyphs loads them through
    // `slant` alone and turns the outline through `turn` (the glyph
    // transform followed by the widening).
    bool turned = false;
    FT_Matrix slant{0x10000, 0, 0, 0x10000};
    FT_Matrix turn{0x10000, 0, 0, 0x10000};
    FT_Fixed subpixelWidth = 0x10000;
    // What GetGlyph renders, kept from glyph to glyph so that its arrays
    // grow once rather than per glyph; its points matter only within a call.
    TOutline renderOutline;
    // GlyphIndex of the first code points, -1 until asked: the character map
    // is fixed once the face is open, and text layout asks twice per glyph
    // pair for the kerning.
    static constexpr int32_t kKnownGlyphIndexes = 256;
    mutable int32_t knownGlyphIndex[kKnownGlyphIndexes];
};

class TSfntFontDriver final : public TFontDriver {
public:
    // The driver with its FreeType library, or null with the status.
    static TSfntFontDriver* Create(int32_t* status);
    ~TSfntFontDriver() override;
    TSfntFontDriver(const TSfntFontDriver&) = delete;
    TSfntFontDriver& operator=(const TSfntFontDriver&) = delete;

    // Every face of the file: kStatusNotThisFormat for data that is not a
    // scalable sfnt font (bitmap-only strikes included).
    TFontFile* OpenFont(int32_t* status, TFontStream& stream) override;
    FT_Library Library() const { return library.library; }

private:
    TSfntFontDriver() = default;
    TFreeTypeLibrary library;
};
