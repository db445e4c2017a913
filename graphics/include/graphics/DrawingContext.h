// The drawing context: a process-wide, state-based entry to the library for
// its clients. It keeps a list of drawing states, each a canvas paired with
// a font object, one of which is current, and forwards every call to the
// current state's canvas or font. It draws with the default engine core
// (GetDefaultEngineCore, registered under kFontEngineId), so fonts reach it
// through its font-manager forwarders, not through an engine made by
// FontEngineCreate. While it lives it is registered under kGraphicsCoreId.
//
// Calls on the current state assume a valid current index. One thread at a
// time.
#pragma once

#include "graphics/Canvas.h"
#include "graphics/CoreFont.h"
#include "graphics/FontData.h"
#include "graphics/TextLayout.h"

#include "base/Array.h"
#include "base/Memory.h"

#include <cstdint>

class TFontEngineCore;
class TCharacterSource;
class TDoublePath;

// Kinds of CreateState and SetCanvasKind.
enum : int32_t {
    kStateSoftware = 0,
    kStateVg = 3,
};

struct TDrawingState : TLibraryObject {
    explicit TDrawingState(TFontEngineCore* core) : font(core) { }
    TCanvas* canvas = nullptr; // owned
    TCoreFont font;
};

class TDrawingContext : public TLibraryObject {
public:
    ~TDrawingContext();
    TDrawingContext(const TDrawingContext&) = delete;
    TDrawingContext& operator=(const TDrawingContext&) = delete;

    // A new state of the kind (software: no target yet), or null with the
    // status (4 for another kind); nothing else changes.
    TDrawingState* CreateState(int32_t* status, int32_t kind);
    int32_t PushState(int32_t kind);
    // 13 for an index outside [0, state count).
    int32_t SelectState(int32_t index);
    int32_t GetStateIndex() const { return current; }
    int32_t GetStateCount() const { return states.Count(); }
    // Asking for the current state's kind keeps the state; another kind
    // replaces it by a new state of that kind.
    int32_t SetCanvasKind(int32_t kind);
    // The state kind of the current canvas (-1 for a kind no state has).
    int32_t CurrentStateKind() const;

    // ---- canvas state of the current state
    void SetColour(uint32_t colour) { Canvas()->SetColour(colour); }
    uint32_t GetColour() const { return Canvas()->Colour(); }
    void SetStrokeColour(uint32_t colour) { Canvas()->SetStrokeColour(colour); }
    uint32_t GetStrokeColour() const { return Canvas()->StrokeColour(); }
    void SetRenderingMode(int32_t mode) { Canvas()->SetRenderingMode(mode); }
    void SetCompositeMode(int32_t mode) { Canvas()->SetCompositeMode(mode); }
    int32_t GetCompositeMode() const { return Canvas()->CompositeMode(); }
    void SetAlpha(uint8_t alpha) { Canvas()->SetAlpha(alpha); }
    uint8_t GetAlpha() const { return Canvas()->Alpha(); }
    void SetClip(const TClipRecord& clip) { Canvas()->SetClip(clip); }
    TClipRecord GetClip() const { return Canvas()->Clip(); }
    void SetPenWidth(TFixed width) { Canvas()->SetPenSize(width, width); }
    void SetTarget(TBitmap* bitmap) { Canvas()->SetTarget(bitmap); }
    uint32_t GetVariant() const { return Font().Spec().styleWord & kFontStyleVariant; }

    // ---- drawing on the current canvas
    int32_t FillRect(const TRect& rect, bool colourFlag) { return Canvas()->FillRect(rect, colourFlag); }
    int32_t DrawPath(const TOutline& path, int32_t fractionalBits, int32_t fill, bool stroke)
    {
        return Canvas()->DrawPath(path, fractionalBits, fill, stroke, nullptr);
    }
    int32_t DrawMask(const TBitmap* mask, TPoint point) { return Canvas()->DrawMask(mask, point); }
    // A two-point path stroked.
    int32_t DrawSegment(TPoint from, TPoint to, int32_t fractionalBits);
    // A closed polygon stroked.
    int32_t DrawPolygon(const TPoint* points, int32_t count, int32_t fractionalBits);

    // ---- text with the current font; the advance in pixels
    int32_t DrawText(int32_t* status, const TStringBase& text, TPoint point, const TTextLayout* layout,
                     TTextMetrics* metrics);
    // Text read from a character source (TextSource.h).
    int32_t DrawTextFromSource(int32_t* status, TCharacterSource* source, TPoint point, const TTextLayout* layout,
                               TTextMetrics* metrics);
    // The outlines the text would draw, as a path object (TextLayout.h);
    // the caller owns it.
    TDoublePath* TextToPath(int32_t* status, const TStringBase& text, TPoint point, const TTextLayout* layout,
                            TTextMetrics* metrics);
    // Centres the ink box of the text in the rectangle.
    int32_t DrawTextInRect(int32_t* status, const TStringBase& text, const TRect& rect, const TTextLayout* layout);
    // The text DrawTextFromSource would read from the source for the
    // layout, drawn with DrawTextInRect. When memory runs out, in reading or
    // in drawing, the caches are purged and the call tried once more; 1 when
    // it runs out again, 2 for a null source.
    int32_t DrawSourceInRect(int32_t* status, TCharacterSource* source, const TRect& rect, const TTextLayout* layout);

    // ---- font of the current state
    void SetFontSpec(const TFontSpec& spec) { Font().SetSpec(spec); }
    void GetFontSpec(TFontSpec* spec) const { Font().GetSpec(spec); }
    int32_t SetFontDescription(const TFontDescription& description);
    void GetFontMetrics(TFontMetrics* metrics) { Font().GetMetrics(metrics); }
    void SetDecoration(uint32_t word) { Font().SetDecoration(word); }

    // ---- the engine's font manager
    TFontFace* FindFont(const TFontSpec& spec, int32_t character);
    int32_t AddFontSource(const TFontSource& source, TFontFile** file);
    TFontFile* FontByIndex(int32_t index) const;
    int32_t FontCount() const;

    TFontEngineCore* Engine() const { return engine; }
    TCanvas* Canvas() const { return State()->canvas; }
    TCoreFont& Font() const { return State()->font; }

private:
    friend TDrawingContext* CreateDrawingContext(int32_t* status);
    explicit TDrawingContext(TFontEngineCore* core) : engine(core) { }
    TDrawingState* State() const { return *static_cast<TDrawingState* const*>(states.At(current)); }
    static void DestroyState(TDrawingState* state);

    TFontEngineCore* engine;
    int32_t current = 0;
    TArray states{sizeof(TDrawingState*)}; // owned
};

// A context with one software state, registered under kGraphicsCoreId; null
// with the status (1 for memory) when anything fails, nothing left behind.
TDrawingContext* CreateDrawingContext(int32_t* status);
// Also removes the registration when this context is the registered one.
void DestroyDrawingContext(TDrawingContext* context);

// Where a text whose ink box is `bounds` (relative to its origin) is drawn
// so that the box is centred in `rect`.
TPoint CentredTextOrigin(const TRect& bounds, const TRect& rect);
