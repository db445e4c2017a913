// The "cbtf" bitmap font format: strikes (pixel sizes) sharing one
// character map, glyph bitmaps of 1 to 32 bits per pixel, optionally
// through a palette, and per-glyph pair adjustment lists. TCbtfFontDriver
// recognises the files for the font manager; TCbtfFontFace snaps requests
// to the nearest strike, scales it when asked and answers glyph bitmaps.
//
// File layout (big-endian, offsets absolute):
//   header      "cbtf", u16 header length H, u16 version (2)
//   directory   at H: u16 count, {u16 index, u32 offset}; indexes >= 8 ignored
//   table 0     name: u16 record count >= 1, {u16, u16 length, u16 offset},
//               family = min(length, 32) UTF-16BE units at table 0 + offset
//   table 1     style: u8 weight, u8 flags (1 slanted, 2 fixed pitch),
//               u8 bits per pixel, u16 glyphs per strike
//   table 2     strikes: u16 record size R >= 11, u8 count >= 1, records of
//               R bytes ascending: u8 pixel size, u8 m1..m10
//   table 3     u16 per glyph index: record offset, 1 = no glyph
//   table 4     map: u8 threshold count S, u16 range count, S u16 thresholds,
//               ranges {u16 first, u16 end, u16 count, bitmap, bit 7 first}
//   table 5     glyph records at table 5 + offset + 65536 x (thresholds <= g):
//               s8 bearing x, s8 bearing y, s8 advance, u8 width,
//               u8 height, u16 data length L (0 = raw rows), data
//   table 6     palette: u8 bits per entry (32), u8 entry count - 1, u32s
//   table 7     its presence enables adjustment lists; its offset is their
//               base
// Choices this format makes where its outline leaves them open:
// - bits per pixel are 1, 2, 4, 8, 16 (format 47) or 32 (format 63);
//   with a palette 8 (format 295); rows are copied into the bitmap as they
//   stand, so 16-bit rows hold 5-6-5 words in the byte order of the
//   machines that draw them (little-endian);
// - a record with bearing x -128 in a face with adjustment lists carries,
//   after its bitmap data, s8 real bearing x and u16 list offset (added to
//   table 7's offset);
// - adjustment list: u8 subtable count, each {u8 range count P, u8 single
//   count Q, P x {u16 first, u16 end}, Q x u16 code point, s8 amount}.
// Every offset and length read from a file is checked against the data.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/FontFace.h"

#include "base/Array.h"

#include <cstdint>

constexpr uint32_t kCbtfMagic = 0x63627466; // "cbtf"
constexpr int32_t kCbtfVersion = 2;

enum : int32_t {
    kCbtfTableName = 0,
    kCbtfTableStyle = 1,
    kCbtfTableStrikes = 2,
    kCbtfTableOffsets = 3,
    kCbtfTableMap = 4,
    kCbtfTableGlyphs = 5,
    kCbtfTablePalette = 6,
    kCbtfTableAdjustments = 7,
    kCbtfTableCount = 8,
};

constexpr int32_t kCbtfMinStrikeRecord = 11;
constexpr int32_t kCbtfGlyphRecordBytes = 7;
constexpr int32_t kCbtfNoGlyphOffset = 1;
constexpr int32_t kCbtfAdjustedBearing = -128;
constexpr int32_t kCbtfPaletteEntryBits = 32;
constexpr int32_t kCbtfThresholdSpan = 65536;
constexpr int32_t kCbtfMapPageBits = 8; // code points are 16 bits
constexpr int32_t kCbtfMapPages = 65536 >> kCbtfMapPageBits;
constexpr uint32_t kCbtfStyleSlanted = 1;
constexpr uint32_t kCbtfStyleFixedPitch = 2;

class TCbtfFontFace final : public TFontFace {
public:
    explicit TCbtfFontFace(const TFontStream& fontStream);
    ~TCbtfFontFace() override;

    int32_t Prepare(TFaceEngine* engine) override;
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset, int32_t yOffset,
                          uint32_t* appliedFlags) override;
    bool HasGlyph(int32_t codePoint) const override { return GlyphIndex(codePoint) >= 0; }
    void ResetSize() override { }
    void SnapRequest(const TFontSpec& requested, TFontSpec* snapped) const override;
    void SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const override;
    // The glyph index of the code point in the map, -1 for none.
    int32_t GlyphIndex(int32_t codePoint) const override;
    int32_t NearestSize(int32_t size) const override;
    void AdvanceInfo(TAdvanceInfo* info) const override;

    // Opens the tables after the directory: 0 or the open's status.
    int32_t ReadTables(const uint32_t* offsets, const bool* present);
    // The 16.16 pair adjustment from the glyph of `codePoint` towards the
    // following code point at the prepared strike; 0 without a list.
    TFixed Adjustment(int32_t* status, int32_t codePoint, int32_t following) const override;

    int32_t StrikeIndex() const { return strikeIndex; }
    int32_t BitsPerPixel() const { return bitsPerPixel; }
    int32_t GlyphsPerStrike() const { return glyphsPerStrike; }
    int32_t StrikeCount() const { return strikeCount; }
    // The pixel size of strike i.
    int32_t StrikeSize(int32_t i) const;
    bool HasPalette() const { return paletteCount > 0; }
    bool Scaling() const { return scaling; }

private:
    struct TMapEntry {
        int32_t first;
        int32_t end;
        int32_t bitmapPosition;
        int32_t indexBase;
        // Where the entry's presence bytes start in mapBits and mapRanks.
        int32_t bitsIndex;
    };
    struct TRecord {
        int32_t left = 0;
        int32_t top = 0;
        int32_t advance = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t dataLength = 0;
        int32_t dataPosition = 0;
        int32_t listOffset = -1;
    };

    int32_t ReadName();
    int32_t ReadStyle();
    int32_t ReadStrikes();
    int32_t ReadMap();
    int32_t ReadPalette();
    // The strike's record {d, m1..m10}, 0 or a read status.
    int32_t ReadStrike(int32_t index, int32_t* values) const;
    int32_t ClosestStrike(int32_t size) const;
    int32_t ReadRecord(int32_t codePoint, TRecord* record) const;
    int32_t DataLength(const TRecord& record) const;
    int32_t BitmapFormat(bool packed) const;
    int32_t ScaledInt(int32_t v, bool up) const;
    // The `length` bytes at `at` straight from the data when a chunk holds
    // them all, else null.
    const uint8_t* Direct(int32_t at, int32_t length) const;
    // The `length` bytes at `at`: Direct's, else copied into `buffer`; null
    // with the status.
    const uint8_t* Peek(int32_t* status, int32_t at, int32_t length, uint8_t* buffer) const;

    // Where the stream stands is no part of the face's state: the const
    // lookups move it too.
    mutable TFontStream stream;
    // All of the data when one chunk holds it: the stream keeps that chunk
    // as long as the face lives, since it covers every position.
    const uint8_t* wholeData = nullptr;
    uint32_t tableOffsets[kCbtfTableCount] = {};
    bool adjustmentLists = false;
    int32_t bitsPerPixel = 1;
    int32_t glyphsPerStrike = 0;
    int32_t strikeRecordSize = kCbtfMinStrikeRecord;
    int32_t strikeCount = 0;
    TArray mapEntries;
    // The presence bitmaps of every entry, copied at the open, and for each
    // of their bytes the set bits of the entry's bytes before it (uint16_t):
    // a lookup reads no file data.
    TArray mapBits;
    TArray mapRanks;
    // Entries ascending and disjoint: the first match is the first entry
    // ending after the code point, found from where its 256-point page
    // starts (mapPages: the first entry ending after the page's first).
    bool mapAscending = true;
    uint16_t mapPages[kCbtfMapPages] = {};
    TArray thresholds; // int32_t glyph indexes
    int32_t paletteCount = 0;
    uint32_t palette[kMaxPaletteEntries] = {};
    int32_t strikeIndex = 0;
    int32_t strikeMetrics[12] = {};
    bool scaling = false;
    // The strike scale, max(s, 1) / d, as a 2 x 3 transform and as the
    // exact ratio the metrics are rounded from.
    double strikeScale[6] = {1, 0, 0, 1, 0, 0};
    int32_t scaleNumerator = 1;
    int32_t scaleDenominator = 1;
};

class TCbtfFontDriver final : public TFontDriver {
public:
    TFontFile* OpenFont(int32_t* status, TFontStream& stream) override;
};
