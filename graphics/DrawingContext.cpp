// The drawing context: its states, the forwarders to the current canvas and
// font, text centred in a rectangle, and its registration.
#include "graphics/DrawingContext.h"

#include "EngineCanvas.h"

#include "graphics/FontEngine.h"
#include "graphics/FontEngineCore.h"
#include "graphics/Outline.h"
#include "graphics/TextSource.h"

#include "base/LibraryContext.h"
#include "base/Status.h"

namespace {

// GetKind answers and the state kinds they belong to.
int32_t StateKindOf(int32_t canvasKind)
{
    switch (canvasKind) {
    case kCanvasKindRaster:
        return kStateSoftware;
    case kCanvasKindVg:
        return kStateVg;
    default:
        return -1;
    }
}

} // namespace

// A context is handed out only once it has a software state and is registered under
// kGraphicsCoreId. If either step fails it is deleted again, and its destructor frees a state
// already pushed.
TDrawingContext* CreateDrawingContext(int32_t* status)
{
    *status = kStatusSuccess;
    TFontEngineCore* core = GetDefaultEngineCore(status);
    if (core == nullptr)
        return nullptr;
    auto* context = new TDrawingContext(core);
    if (context == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    if ((*status = context->PushState(kStateSoftware)) != kStatusSuccess ||
        (*status = LibraryContextSet(kGraphicsCoreId, context)) != kStatusSuccess) {
        delete context;
        return nullptr;
    }
    return context;
}

void DestroyDrawingContext(TDrawingContext* context)
{
    if (context == nullptr)
        return;
    // Unregisters only itself: if another context has been registered since, that one stays in
    // place.
    if (LibraryContextGet(kGraphicsCoreId) == context)
        LibraryContextSet(kGraphicsCoreId, nullptr);
    delete context;
}

TDrawingContext::~TDrawingContext()
{
    // The list stores pointers, so At yields the address of a pointer, which is read before the
    // state is destroyed.
    for (int32_t i = 0; i < states.Count(); ++i)
        DestroyState(*static_cast<TDrawingState**>(states.At(i)));
}

void TDrawingContext::DestroyState(TDrawingState* state)
{
    delete state->canvas;
    delete state;
}

// Gives a state together with its canvas or nothing at all: when the canvas cannot be made, the
// state is deleted and the status tells why.
TDrawingState* TDrawingContext::CreateState(int32_t* status, int32_t kind)
{
    *status = kStatusSuccess;
    if (kind != kStateSoftware && kind != kStateVg) {
        *status = kStatusUnsupported;
        return nullptr;
    }
    auto* state = new TDrawingState(engine);
    if (state == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    if (kind == kStateSoftware) {
        state->canvas = new TRasterCanvas(engine, nullptr, static_cast<const uint8_t*>(nullptr));
        if (state->canvas == nullptr)
            *status = kStatusOutOfMemory;
    } else {
        state->canvas = CreateDownwardEglVgCanvas(status, engine);
    }
    if (state->canvas == nullptr) {
        delete state;
        return nullptr;
    }
    return state;
}

// Appends without selecting: current stays as it was, and SelectState must be called to draw on
// the new state. Until the append succeeds the state belongs to this method, which destroys it on
// failure.
int32_t TDrawingContext::PushState(int32_t kind)
{
    int32_t status = kStatusSuccess;
    TDrawingState* state = CreateState(&status, kind);
    if (state == nullptr)
        return status;
    if ((status = states.Append(&state, 1)) != kStatusSuccess)
        DestroyState(state);
    return status;
}

// An index out of range is refused and leaves the selection untouched.
int32_t TDrawingContext::SelectState(int32_t index)
{
    if (index < 0 || index >= states.Count())
        return kStatusOutOfRange;
    current = index;
    return kStatusSuccess;
}

int32_t TDrawingContext::CurrentStateKind() const
{
    return StateKindOf(Canvas()->GetKind());
}

// Replaces the current state in its slot, so indices of other states stay valid. The replacement
// is a new TDrawingState, so settings made on the old one are not carried over. Asking for the
// kind already in use changes nothing.
int32_t TDrawingContext::SetCanvasKind(int32_t kind)
{
    if (CurrentStateKind() == kind)
        return kStatusSuccess;
    int32_t status = kStatusSuccess;
    // Built before the old state is destroyed: if this fails, the context still has a working
    // state in the slot.
    TDrawingState* state = CreateState(&status, kind);
    if (state == nullptr)
        return status;
    DestroyState(State());
    states.Set(&state, current, 1);
    return kStatusSuccess;
}

int32_t TDrawingContext::DrawSegment(TPoint from, TPoint to, int32_t fractionalBits)
{
    TOutline path;
    int32_t status = path.StartContour();
    if (status == kStatusSuccess)
        status = path.AddPoint(from.x, from.y, kOutlineOnCurve);
    if (status == kStatusSuccess)
        status = path.AddPoint(to.x, to.y, kOutlineOnCurve);
    return status != kStatusSuccess ? status : Canvas()->DrawPath(path, fractionalBits, 0, true, nullptr);
}

// The points become one contour of on-curve points. The first point that cannot be added ends the
// loop and its status is returned, with nothing drawn.
int32_t TDrawingContext::DrawPolygon(const TPoint* points, int32_t count, int32_t fractionalBits)
{
    if (points == nullptr || count < 1)
        return kStatusInvalidArgument;
    TOutline path;
    int32_t status = path.StartContour();
    for (int32_t i = 0; i < count && status == kStatusSuccess; ++i)
        status = path.AddPoint(points[i].x, points[i].y, kOutlineOnCurve);
    return status != kStatusSuccess ? status : Canvas()->DrawPath(path, fractionalBits, 0, true, nullptr);
}

int32_t TDrawingContext::DrawText(int32_t* status, const TStringBase& text, TPoint point, const TTextLayout* layout,
                                  TTextMetrics* metrics)
{
    // The leading :: is needed: inside the class the plain name finds the member, not the free
    // function that does the work.
    return ::DrawText(engine, status, Canvas(), &Font(), text, point, layout, metrics, Font().GetDecoration());
}

int32_t TDrawingContext::DrawTextFromSource(int32_t* status, TCharacterSource* source, TPoint point,
                                            const TTextLayout* layout, TTextMetrics* metrics)
{
    return ::DrawTextFromSource(engine, status, Canvas(), &Font(), source, point, layout, metrics,
                                Font().GetDecoration());
}

TDoublePath* TDrawingContext::TextToPath(int32_t* status, const TStringBase& text, TPoint point,
                                         const TTextLayout* layout, TTextMetrics* metrics)
{
    return ::TextToPath(engine, status, &Font(), text, point, layout, metrics, Font().GetDecoration());
}

// Centres the ink, not the advance. With ink from 2 to 42 across and -10 to 2 down, in a rectangle
// 100 wide and 50 high at 0, 0, the origin is (28, 29): the ink then covers 30 to 70 and 19 to 31,
// leaving equal margins. Ink larger than the rectangle overhangs on both sides.
TPoint CentredTextOrigin(const TRect& bounds, const TRect& rect)
{
    // The ink's own left offset comes off as the top one does, so that ink
    // starting right of the origin is centred too.
    return TPoint{rect.left + (rect.right + bounds.left - rect.left - bounds.right) / 2 - bounds.left,
                  rect.top + (rect.bottom + bounds.top - rect.top - bounds.bottom) / 2 - bounds.top};
}

int32_t TDrawingContext::DrawTextInRect(int32_t* status, const TStringBase& text, const TRect& rect,
                                        const TTextLayout* layout)
{
    // First pass with a null canvas, from the origin, only to measure. The second pass has to use
    // the same font, text and layout, or the ink measured here would not match what is drawn.
    TTextMetrics metrics;
    ::DrawText(engine, status, nullptr, &Font(), text, TPoint{}, layout, &metrics, Font().GetDecoration());
    if (*status != kStatusSuccess)
        return 0;
    const TRect bounds{metrics.words[kLineInkLeft], metrics.words[kLineInkTop], metrics.words[kLineInkRight],
                       metrics.words[kLineInkBottom]};
    return DrawText(status, text, CentredTextOrigin(bounds, rect), layout, nullptr);
}

int32_t TDrawingContext::DrawSourceInRect(int32_t* status, TCharacterSource* source, const TRect& rect,
                                          const TTextLayout* layout)
{
    *status = kStatusSuccess;
    if (source == nullptr) {
        *status = kStatusInvalidArgument;
        return 0;
    }
    int32_t advance = 0;
    TSourceText text;
    // At most two attempts, and only running out of memory earns the second. The text is read from
    // the source again then, because Reset has dropped the first reading. Any other status,
    // success included, leaves the loop at once.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        *status = text.Read(source, layout);
        if (*status == kStatusSuccess)
            advance = DrawTextInRect(status, text.Units(), rect, text.Layout());
        if (*status != kStatusOutOfMemory || attempt == 1)
            break;
        // Glyphs and sized fonts are what can give memory back; the text
        // goes first so that its buffer is not held across the purge.
        text.Reset();
        engine->PurgeCaches();
    }
    return advance;
}

int32_t TDrawingContext::SetFontDescription(const TFontDescription& description)
{
    int32_t status = kStatusSuccess;
    TFontSpec spec;
    spec.SetDescription(&status, description);
    // A description that does not convert leaves the font's current request alone.
    if (status == kStatusSuccess)
        Font().SetSpec(spec);
    return status;
}

TFontFace* TDrawingContext::FindFont(const TFontSpec& spec, int32_t character)
{
    return engine->FindFace(spec, character, false);
}

int32_t TDrawingContext::AddFontSource(const TFontSource& source, TFontFile** file)
{
    return engine->AddFont(source, file, nullptr, false, 0, 0, 0);
}

TFontFile* TDrawingContext::FontByIndex(int32_t index) const
{
    // The range is checked here, so an index outside it answers null without reaching the engine.
    return index < 0 || index >= engine->FontCount() ? nullptr : engine->Font(index);
}

int32_t TDrawingContext::FontCount() const
{
    return engine->FontCount();
}
