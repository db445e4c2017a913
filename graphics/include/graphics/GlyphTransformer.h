// The glyph transformer of the engine core: after a face rendered a glyph
// without every style the font request asks for, its elements add what is
// missing (effects and synthetic bold) to the glyph's image. The one
// built-in element, TGlyphEffectApplier, applies the effects: the halo
// family (hollow, halo, engraved, embossed and the glows), the layered
// family (three shifted copies) and synthetic bold.
#pragma once

#include "base/Array.h"
#include "base/Memory.h"
#include "graphics/Geometry.h"

#include <cstdint>

class TCanvasEngine;
class TGlyphEntry;

// Parts of the effect word the transformer reads.
enum : uint32_t {
    kEffectCodeMask = 0x3F00u,
    kEffectSyntheticBold = 0x80u,
    kEffectAppliedMask = 0x3FFFu,
    kEffectHollow = 0x100u,     // a one-pixel ring: the glyph punched out of its halo
    kEffectGreyHalo = 0x200u,   // halo 0xAAAAAA under a black glyph
    kEffectColourHalo = 0x300u, // halo and glyph in the face's effect colours
    kEffectEngraved = 0x400u,
    kEffectEmbossed = 0x500u,
    kEffectLayeredFirst = 0x600u,
    kEffectLayeredLast = 0x900u,
    kEffectGlowFirst = 0xA00u,
    kEffectGlowMargin = 0x1200u, // glow codes from here add a margin
    kEffectGlowLast = 0x1900u,
};

class TGlyphTransformerElement : public TLibraryObject {
public:
    virtual ~TGlyphTransformerElement() = default;
    // Adds what it can of the effect word to the entry; applied receives
    // the bits it added.
    virtual int32_t ApplyGlyphEffect(TCanvasEngine* engine, TFixed size, TGlyphEntry* entry, uint32_t effectWord,
                                     uint32_t* applied) = 0;
};

class TGlyphEffectApplier final : public TGlyphTransformerElement {
public:
    int32_t ApplyGlyphEffect(TCanvasEngine* engine, TFixed size, TGlyphEntry* entry, uint32_t effectWord,
                             uint32_t* applied) override;
};

class TGlyphTransformer : public TLibraryObject {
public:
    TGlyphTransformer() : elements(sizeof(TGlyphTransformerElement*)) { }
    // Deletes the elements when owning.
    ~TGlyphTransformer();
    TGlyphTransformer(const TGlyphTransformer&) = delete;
    TGlyphTransformer& operator=(const TGlyphTransformer&) = delete;

    int32_t Count() const { return elements.Count(); }
    TGlyphTransformerElement* Element(int32_t i) const
    {
        return *static_cast<TGlyphTransformerElement* const*>(elements.At(i));
    }

    TArray elements;
    bool owning = true;
};

// A transformer holding one TGlyphEffectApplier, or null with status 1.
TGlyphTransformer* CreateGlyphTransformer(int32_t* status);
// 1 for a null element, the array's status when it cannot grow (the
// element stays the caller's), else 0 and the element is the transformer's.
int32_t AddGlyphTransformer(TGlyphTransformer* transformer, TGlyphTransformerElement* element);
// Hands the missing style bits to the elements in order until none remain
// or one fails; applied receives the bits added.
int32_t TransformGlyph(TGlyphTransformer* transformer, TCanvasEngine* engine, TFixed size, TGlyphEntry* entry,
                       uint32_t missing, uint32_t* applied);
