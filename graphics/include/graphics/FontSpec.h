// What a client asks of a font and the engine's compact form of it.
//
// A TFontDescription is the client's record (doubles, RGBA colours); a
// TFontSpec is what the font-engine core, the font objects and the faces work
// with (a 32-bit style word, an integer pixel size, a 16.16 matrix, a packed
// effect word, colours in transparency form). The two convert into each
// other, TFontSpec values compare for the font caches, and FontKeyScore ranks a
// registered face's key against a requested one.
#pragma once

#include "graphics/Geometry.h"

#include "base/Array.h"
#include "base/Memory.h"
#include "base/String.h"

#include <atomic>
#include <cstdint>

constexpr int32_t kFontFamilyUnits = 32;

// Colours inside a TFontSpec are 0xTTRRGGBB with TT = 255 - alpha; this
// one means "no colour".
constexpr uint32_t kFontNoColour = 0xFF000000u;

uint32_t FontColourFromRgba(uint32_t rgba);
uint32_t FontColourToRgba(uint32_t colour);

// Style word of a TFontSpec or face key.
enum : uint32_t {
    kFontStyleWeightMask = 0xFFu, // 0 default (counts as 64, weight 400)
    kFontStyleSlanted = 0x100u,
    kFontStyleFixedPitch = 0x200u,
    kFontStyleCjkMask = 0x3C00u, // 0x400 zh HK/TW, 0x800 zh CN, 0x1000 ja, 0x2000 ko
    kFontStyleCjkShift = 10,
    kFontStyleSff4 = 0x4000u,
    kFontStyleSansSerif = 0x8000u,
    kFontStyleSerif = 0x18000u,
    kFontStyleGenericMask = 0x18000u,
    kFontStyleCursive = 0x20000u,
    kFontStyleFantasy = 0x40000u,
    kFontStyleVariant = 0x80000u,
    kFontStyleFaceValueMask = 0xFF000000u, // compared as a signed byte
};

// Effect word of a TFontSpec.
enum : uint32_t {
    kFontEffectWeightMask = 0xFFu,
    kFontEffectKindMask = 0x3F00u,
    kFontEffectColourB = 0x100u,      // coloured effect, colour B only
    kFontEffectColourAB = 0x300u,     // coloured effect, both colours
    kFontEffectOutlineBase = 0x1100u, // + w * 0x100 for w eighths of a pixel, w = 1..8
    kFontEffectOutlineFirst = 0x1200u,
    kFontEffectOutlineLast = 0x1900u,
    kFontEffectKind2 = 0x1B00u,
    kFontEffectKind3 = 0x1C00u,
    kFontEffectSmallCaps = 0x4000u,
    kFontEffectOutlines = 0x8000u,
    kFontEffectFixedPitch = 0x10000u,
};

struct TFontDescription {
    char16_t family[kFontFamilyUnits] = {}; // 0-terminated unless all 32 are used
    double size = 0;                        // pixels
    int32_t weight = 0;                     // 100..900, 0 = default
    int32_t style = 0;                      // 2 and 3 are slanted
    int32_t variant = 0;                    // 2 = variant style
    uint8_t fixedPitch = 0;
    double matrix[4] = {1, 0, 0, 1}; // xx, xy, yx, yy
    int32_t effectKind = 0;          // 0 none, 1 coloured effect, 2, 3
    double effectParameter = 0.03125;
    int32_t effectParameterWord = 1;
    uint32_t effectColourA = 0; // RGBA
    uint8_t effectColourAPresent = 0;
    uint32_t effectColourB = 0;
    uint8_t effectColourBPresent = 0;
    int32_t outline = 0; // 1 = draw an outline
    double spareDouble1 = 0;
    int32_t spareWord1 = 0;
    double spareDouble2 = 0;
    int32_t spareWord2 = 0;
    double outlineWidth = 0;
    int32_t outlineWidthAbsolute = 0; // 0: the width is relative to the size
    uint32_t outlineColourA = 0;
    uint8_t outlineColourAPresent = 0;
    uint32_t outlineColourB = 0;
    uint8_t outlineColourBPresent = 0;
    int32_t language = 0;
    int32_t hinting = 0;    // low byte: 0 default, 1 none, 2 light, 3 automatic
    int32_t styleFlags = 0; // low 4 bits: the CJK variant bits
};

// One layer of a layered glyph; positions and sizes in em.
struct TEffectLayer {
    double x = 0;
    double y = 0;
    double width = 0;
    double blur = 0;
    int32_t strokeColour = 0;
    int32_t strokeKind = 0;
    int32_t fillColour = 0;
    int32_t fillKind = 0;
};

// A layer list shared by every TFontSpec that refers to it. The count
// is the number of those references; the last one to go frees the list.
class TEffectLayerList : public TLibraryObject {
public:
    TEffectLayerList() : items(sizeof(TEffectLayer)) { }
    TEffectLayerList(const TEffectLayerList&) = delete;
    TEffectLayerList& operator=(const TEffectLayerList&) = delete;

    int32_t Count() const { return items.Count(); }
    const TEffectLayer& At(int32_t i) const { return *static_cast<const TEffectLayer*>(items.At(i)); }
    double AdvanceGrowth() const { return advanceGrowth; }
    bool SameContents(const TEffectLayerList& other) const;

private:
    friend class TFontSpec;
    std::atomic<int32_t> references{1};
    TArray items;
    double advanceGrowth = 0; // in em
};

// What registered faces are matched by.
struct TFontKey {
    uint32_t styleWord = 0;
    uint32_t scriptMask = 0; // scripts the face must cover
    TInlineString32 family;
};

class TFontSpec : public TFontKey {
public:
    TFontSpec() = default;
    TFontSpec(const TFontSpec& other);
    TFontSpec& operator=(const TFontSpec& other);
    ~TFontSpec();

    // Replaces every field by the conversion of the description. Status 0,
    // 1 when the family cannot be stored, or 38 when a matrix entry lies
    // outside [-512, 511] or is not finite (the rest is still converted and
    // the matrix stays the identity).
    void SetDescription(int32_t* status, const TFontDescription& description);
    // The description this request stands for.
    void GetDescription(TFontDescription* description) const;
    bool Equals(const TFontSpec& other) const;

    // Replaces the layer list by a new one holding the items (none: no list).
    // Status 2 when a value is not finite (nothing changes), 1 when memory
    // runs out.
    int32_t SetEffectLayers(const TEffectLayer* layers, int32_t count, double advanceGrowth);
    // One layer of width w stroked (kind 2) in the colour; growth w.
    int32_t SetOutlineLayer(double width, int32_t strokeColour);
    // One layer of width w stroked (kind 1) and filled (kind 1); growth w.
    int32_t SetOutlinedFillLayer(double width, int32_t strokeColour, int32_t fillColour);
    // A layer moved by (dx, dy), blurred by max(blur, 0), filled in the
    // shadow colour, then a layer filled in the fill colour; growth 0.
    int32_t SetShadowLayers(double dx, double dy, double blur, int32_t shadowColour, int32_t fillColour);
    const TEffectLayerList* EffectLayers() const { return effectLayers; }

    int32_t spare = 0;
    int32_t size = 16; // pixels
    TFixed scale = kFixedOne;
    uint8_t syntheticSlant = 0;
    uint32_t effectWord = 0;
    uint32_t effectColourB = kFontNoColour;
    uint32_t effectColourA = kFontNoColour;
    int32_t renderMode = 0; // 0 default, 1..4 (3 sub-pixel)
    uint32_t hinting = 0;   // the hinting byte in bits 0-7 (grey) and 8-15 (mono)
    TFixedTransform matrix;

private:
    void ReleaseLayers();
    TEffectLayerList* effectLayers = nullptr;
};

// Weight 100..900 to the style word's weight byte and back. The forward
// mapping never decreases as the weight rises.
uint32_t FontWeightToByte(int32_t weight);
int32_t FontWeightFromByte(uint32_t weightByte);

// How well a candidate face key matches a requested key; larger is better.
// The script criterion dominates, then the family (ignoring case), then the
// CJK variant bits; the low byte ranks the style, 0xFF for an exact match.
uint32_t FontKeyScore(const TFontKey& candidate, const TFontKey& request);
