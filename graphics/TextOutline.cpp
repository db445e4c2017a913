// Text as a path: the line is drawn with outline glyphs on a canvas that
// keeps every path it is given, in pixels, instead of painting it.
#include "graphics/TextLayout.h"

#include "graphics/Canvas.h"
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/FontSpec.h"
#include "graphics/Outline.h"

#include "base/Status.h"

#include <cmath>

namespace {

// The effect kind that makes the faces hand out outline glyphs.
constexpr uint32_t kOutlineRendering = 0x1A00u;

// Appends every path drawn on it to a path object; masks, which have no
// outline, are refused.
class TPathCollectingCanvas final : public TCanvas {
public:
    TPathCollectingCanvas(TCanvasEngine* canvasEngine, TDoublePath* collected) : TCanvas(canvasEngine), path(collected)
    {
    }

    int32_t GetKind() const override { return kCanvasKindPath; }
    int32_t DrawMask(const TBitmap*, TPoint) override { return kStatusUnsupported; }
    int32_t Prepare() override { return kStatusSuccess; }

    // Each path comes in its own fractional bits; the offset is in the
    // path's units.
    int32_t DrawPath(const TOutline& outline, int32_t fractionalBits, int32_t, bool, const TPoint* offset) override
    {
        if (fractionalBits < 0 || fractionalBits > 31)
            return kStatusInvalidArgument;
        int32_t status = outline.Validate();
        if (status != kStatusSuccess)
            return status;
        const double unit = std::ldexp(1.0, -fractionalBits);
        const double dx = offset != nullptr ? offset->x : 0;
        const double dy = offset != nullptr ? offset->y : 0;
        for (int32_t contour = 0; contour < outline.ContourCount(); ++contour) {
            const TOutlinePoint* first = nullptr;
            const TOutlinePoint* end = nullptr;
            outline.ContourPoints(contour, &first, &end);
            status = path->StartContour();
            for (const TOutlinePoint* p = first; p < end && status == kStatusSuccess; ++p)
                status = path->AddPoint((p->x + dx) * unit, (p->y + dy) * unit, p->kind);
            if (status != kStatusSuccess)
                return status;
        }
        return kStatusSuccess;
    }

private:
    TDoublePath* path;
};

} // namespace

TDoublePath* TextToPath(TFontEngineCore* engine, int32_t* status, TCoreFont* font, const TStringBase& text,
                        TPoint origin, const TTextLayout* layout, TTextMetrics* metrics, uint32_t decoration)
{
    *status = kStatusSuccess;
    auto* path = new TDoublePath();
    if (path == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    if (font == nullptr) {
        delete path;
        *status = kStatusNoFont;
        return nullptr;
    }
    const uint32_t saved = font->Spec().effectWord;
    font->SetEffectBits(kOutlineRendering, kFontEffectKindMask);
    {
        TPathCollectingCanvas canvas(engine, path);
        DrawText(engine, status, &canvas, font, text, origin, layout, metrics, decoration);
    }
    font->SetEffectBits(saved, kFontEffectKindMask);
    if (*status != kStatusSuccess) {
        delete path;
        return nullptr;
    }
    return path;
}
