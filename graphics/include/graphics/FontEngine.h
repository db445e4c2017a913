// The font engine's client interface: what a client of the graphics library
// holds to register fonts, make font handles and canvases, and draw,
// measure and hit-test UTF-16 text. FontEngineCreate installs the engine's
// own allocator in the library context for the engine's life and answers
// the engine's TFontEngineApi; FontEngineDestroy takes that pointer back.
// The engine is a thin layer over the font-engine core (FontEngineCore.h):
// every operation converts the client's arguments (UTF-16 text, doubles,
// RGBA colours) into the core's forms and forwards.
//
// The default engine core (GetDefaultEngineCore) is a separate core shared
// by the library's own font objects and the drawing context; fonts added to
// an engine made here do not reach it.
//
// One thread at a time per engine; the engine creates no threads.
#pragma once

#include "graphics/FontData.h"
#include "graphics/FontSpec.h"

#include <cstdint>

class TFontEngineCore;
class TFontFile;
class TMallocAllocator;

// Statuses of this layer besides the core's.
constexpr int32_t kStatusNoPath = 3;
constexpr int32_t kStatusUnsupportedKind = 4;
constexpr int32_t kStatusMatrixRange = 38;

// Canvas kinds of CreateCanvas and TCanvasApi::GetKind.
enum : int32_t {
    kEngineCanvasSoftware = 0,
    kEngineCanvasVg = 1,
};
constexpr int32_t kEngineCanvasSide = 512;

// Text directions of the layout options.
enum : int32_t {
    kTextDirectionDefault = 0,
    kTextDirectionRightToLeft = 1,
    kTextDirectionLeftToRight = 2,
    kTextDirectionUnsupported = 3,
};

// Hit-test modes.
enum : int32_t {
    kHitNearest = 0,
    kHitAfter = 2,
    kHitAfterInDirection = 3,
    kHitBeforeInDirection = 4,
};

// How a registered font is matched: hidden from family searches, the
// hinting word its sfnt faces use when a request gives none, and the CJK
// variant (style bits 10-13) its faces take when nonzero.
struct TFontStyleRecord {
    uint8_t hidden = 0;
    int32_t hintingWord = 0;
    int32_t cjkVariant = 0;
};

// Layout options; every double is rounded half away from zero.
struct TLayoutOptions {
    uint8_t hasLetterSpacing = 0;
    double letterSpacing = 0; // pixels, added to every advance
    int32_t wordSpacingKind = 0;
    double wordSpacing = 0;
    int32_t caseTransform = 0; // 0..4, larger values count as 0
    int32_t direction = kTextDirectionDefault;
    uint8_t hasBox = 0;
    double boxWidth = 0;
    double boxHeight = 0;
    uint8_t keepOverhang = 0;
    double width = 0; // line width in pixels; 0 unlimited
};

// What DrawText reports about the run it drew.
struct TTextRunMetrics {
    int32_t characterCount = 0;
    // advance x, advance y, ink left, top, right, bottom, pen x, pen y,
    // advance in fractional pixels.
    double values[9] = {};
};

// The canvas a client holds: the kinds the engine makes carry it.
class TCanvasApi {
public:
    virtual ~TCanvasApi() = default;
    // OpenVG set-up; both kinds answer 0, and the OpenVG kind keeps the EGL
    // objects it made for itself.
    virtual int32_t SetDisplay(void* display) = 0;
    virtual int32_t SetContext(void* context) = 0;
    virtual int32_t SetSurface(void* surface) = 0;
    virtual int32_t GetKind() = 0;
    // Reserved; answers kStatusUnsupportedKind.
    virtual int32_t Reserved() = 0;
    // Colours as 0xRRGGBBAA.
    virtual int32_t SetColour(uint32_t rgba) = 0;
    virtual int32_t SetStrokeColour(uint32_t rgba) = 0;
};

// What CreateFont answers: a font request bound to the engine.
class TFontHandle {
public:
    virtual ~TFontHandle() = default;
    virtual int32_t SetDescription(const TFontDescription& description) = 0;
    virtual int32_t GetDescription(TFontDescription* description) = 0;
    virtual int32_t GetResolvedDescription(TFontDescription* description) = 0;
    virtual int32_t SetSize(double size) = 0;
    virtual bool Equals(const TFontHandle* other) = 0;
    // The font's TFontMetrics words as doubles.
    virtual int32_t GetMetrics(double out[12]) = 0;
};

// Handed to the font listener so that it can register fonts while it is
// asked.
class TFontAdder {
public:
    virtual int32_t AddFontFile(TFontFile** handle, const char16_t* path, const char16_t* name,
                                const TFontStyleRecord* style) = 0;
    virtual int32_t AddFontSource(TFontFile** handle, const TFontCallbacks* source, const char16_t* name,
                                  const TFontStyleRecord* style) = 0;

protected:
    ~TFontAdder() = default;
};

// A client's source of fonts: asked once per family (ignoring case) that
// no registered face serves, until a font of that family is removed. The
// family is at most 31 units and a 0.
class TFontListener {
public:
    virtual int32_t OnFontRequest(TFontAdder* adder, const char16_t* family, uint32_t styleValue) = 0;

protected:
    ~TFontListener() = default;
};

class TFontEngineApi {
public:
    virtual ~TFontEngineApi() = default;
    // Status 3 for a null path.
    virtual int32_t AddFontFile(TFontFile** handle, const char16_t* path, const char16_t* name,
                                const TFontStyleRecord* style) = 0;
    virtual int32_t AddFontSource(TFontFile** handle, const TFontCallbacks* source, const char16_t* name,
                                  const TFontStyleRecord* style) = 0;
    virtual int32_t RemoveFont(TFontFile* handle) = 0;
    virtual TFontHandle* CreateFont(int32_t* status, const TFontDescription& description) = 0;
    // 1 when it purged, 0 while the caches are locked.
    virtual int32_t PurgeCaches() = 0;
    virtual int32_t SetFontListener(TFontListener* listener) = 0;
    virtual int32_t SetFamilyAliases(const char16_t* text) = 0;
    virtual int32_t SetFallbackFamily(const char16_t* family, uint32_t scriptMask) = 0;
    // Kind 0: a software canvas over its own 512 x 512 bitmap of format 63
    // (target unused). Kind 1: an OpenVG canvas drawing into the caller's
    // format-63 TBitmap `target`. Others: status 4.
    virtual TCanvasApi* CreateCanvas(int32_t* status, int32_t kind, void* target) = 0;
    virtual TCanvasApi* CreateCanvasEx(int32_t* status, int32_t kind, void* target, void* extra1, void* extra2) = 0;
    // A null text is empty; a negative length means 0-terminated.
    virtual int32_t DrawText(TCanvasApi* canvas, TFontHandle* font, const char16_t* text, int32_t length, double x,
                             double y, double maxWidth, const TLayoutOptions* options, TTextRunMetrics* metrics) = 0;
    virtual int32_t HitTestText(int32_t* index, int32_t mode, TFontHandle* font, double x, const char16_t* text,
                                int32_t length, const TLayoutOptions* options) = 0;
    virtual int32_t MeasureText(int32_t limit, double* result, TFontHandle* font, const char16_t* text, int32_t length,
                                const TLayoutOptions* options) = 0;
    // Answers the previous value.
    virtual int32_t SetGenericFallback(int32_t value) = 0;
    virtual int32_t SetTextParameters(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
    virtual int32_t SetTextParameter(int32_t value) = 0;
};

// (0, 0): the plain heap allocator; (nonzero, n): a heap allocator that
// refuses allocations past n bytes in use. Null with the status on failure,
// with the previous allocator installed again.
TFontEngineApi* FontEngineCreate(int32_t* status, int32_t useLimit, int32_t limit);
// Engines may be destroyed in any order; the allocator current before the
// oldest living engine comes back when the last one goes.
void FontEngineDestroy(TFontEngineApi* api);
// The engine's core behind its client interface (for the library's own
// tools and tests).
TFontEngineCore* FontEngineCoreOf(TFontEngineApi* api);
// The allocator the engine installed (the limited or the plain one).
TMallocAllocator* FontEngineAllocator(TFontEngineApi* api);

// The core shared under kFontEngineId, made on first use; null with the
// status when it cannot be made.
TFontEngineCore* GetDefaultEngineCore(int32_t* status);
void ReleaseDefaultEngineCore();

// Draws the benchmark sentence 100 times and logs the elapsed time.
void BenchmarkTextDrawing(TFontEngineApi* engine, TCanvasApi* canvas);
extern const char16_t kBenchmarkSentence[];
