// Box fitting: the font's transform is stretched until the ink of the line
// fills the style's box, measuring with the line layout and correcting the
// stretch a few times, then the line is drawn with it.
//
// The stretch is kept in doubles: its linear part becomes the working
// font's matrix, its translation moves the pen, since the faces render the
// matrix's linear part only.
#include "graphics/TextLayout.h"

#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"

#include "base/Status.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace {

constexpr int32_t kDirectionDefault = 3;
// Checking passes after the first measurement; the first two accept only
// the exact box, the later ones a box at most this short of each side.
constexpr int32_t kCheckingPasses = 5;
constexpr int32_t kExactPasses = 2;
constexpr double kSlack = 1;

bool IsUnit(TFixed v)
{
    return v == kFixedOne || v == -kFixedOne;
}

// The identity, a mirror, or a quarter turn either way: the text's ink box
// is the transform's image of the plain one, nothing to stretch.
bool AxisAlignedUnit(const TFixedTransform& m)
{
    return (IsUnit(m.a) && m.b == 0 && m.c == 0 && IsUnit(m.d)) || (m.a == 0 && IsUnit(m.b) && IsUnit(m.c) && m.d == 0);
}

TDoubleRect InkBox(const TTextMetrics& metrics)
{
    const int32_t* w = metrics.words;
    return TDoubleRect{double(w[kLineInkLeft]), double(w[kLineInkTop]), double(w[kLineInkRight]),
                       double(w[kLineInkBottom])};
}

TDoubleRect MappedBox(const TFixedTransform& t, const TDoubleRect& r)
{
    const TAffineTransform a = AffineFromFixed(t);
    const TDoublePoint corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
    TDoubleRect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const TDoublePoint& c : corners) {
        const TDoublePoint p = AffineTransformPoint(a, c);
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

bool Fills(const TDoubleRect& ink, const TDoubleRect& target, bool exact)
{
    if (exact)
        return ink.left == target.left && ink.top == target.top && ink.right == target.right &&
               ink.bottom == target.bottom;
    return ink.left >= target.left && ink.left <= target.left + kSlack && ink.top >= target.top &&
           ink.top <= target.top + kSlack && ink.right <= target.right && ink.right >= target.right - kSlack &&
           ink.bottom <= target.bottom && ink.bottom >= target.bottom - kSlack;
}

// How close a measured ink box came to the target, for choosing among
// passes that did not settle.
struct TFitRank {
    bool near = false;      // every side within the slack of the target's
    bool contained = false; // no side beyond the target's by more than it
    double miss = INFINITY;

    bool Before(const TFitRank& other) const
    {
        if (near != other.near)
            return near;
        if (contained != other.contained)
            return contained;
        return miss < other.miss;
    }
};

TFitRank RankFit(const TDoubleRect& ink, const TDoubleRect& target)
{
    // Positive where the ink lies inside the target.
    const double inward[4] = {ink.left - target.left, ink.top - target.top, target.right - ink.right,
                              target.bottom - ink.bottom};
    TFitRank rank;
    rank.near = std::all_of(std::begin(inward), std::end(inward), [](double d) { return std::abs(d) <= kSlack; });
    rank.contained = std::all_of(std::begin(inward), std::end(inward), [](double d) { return d >= -kSlack; });
    rank.miss = 0;
    for (double d : inward)
        rank.miss += std::abs(d);
    return rank;
}

// The whole-pixel shift that leaves the ink's misses on either side of the
// target as even as they can be.
TPoint Centring(const TDoubleRect& ink, const TDoubleRect& target)
{
    return TPoint{RoundToInt((target.left - ink.left + target.right - ink.right) / 2),
                  RoundToInt((target.top - ink.top + target.bottom - ink.bottom) / 2)};
}

// The mapping taken part of the way from the identity.
TAffineTransform PartMapping(const TAffineTransform& m, double part)
{
    TAffineTransform r;
    r.Set(1 + (m.a - 1) * part, m.b * part, m.c * part, 1 + (m.d - 1) * part, m.e * part, m.f * part);
    return r;
}

TPoint Offset(const TAffineTransform& t)
{
    return TPoint{RoundToInt(t.e), RoundToInt(t.f)};
}

// The working font takes the linear part of the stretch.
void ApplyStretch(TCoreFont* work, const TAffineTransform& t)
{
    TAffineTransform linear = t;
    linear.e = 0;
    linear.f = 0;
    TFontSpec spec = work->Spec();
    spec.matrix.FromAffine(linear);
    spec.matrix.UpdateIdentity();
    work->SetSpec(spec);
}

} // namespace

int32_t LayoutInBoxWith(TLineLayoutFunction line, TFontEngineCore* engine, int32_t* status, TCanvas* canvas,
                        TCoreFont* font, const TStringBase& text, TPoint origin, const TTextLayout& layout,
                        TTextMetrics* metrics, uint32_t decoration)
{
    *status = kStatusSuccess;
    TTextLayout used = layout;
    if (used.direction == kDirectionDefault)
        used.direction = 0;
    const TTextStyle* style = used.style;
    const TFixedTransform matrix = font != nullptr ? font->Spec().matrix : TFixedTransform();
    const TRect box = style != nullptr ? style->box : TRect();
    const bool emptyBox = box.left == box.right && box.top == box.bottom;
    if (style == nullptr || (emptyBox && AxisAlignedUnit(matrix)))
        return line(engine, status, canvas, font, text, origin, used, metrics, decoration);
    TFontFace* face = font != nullptr ? font->Resolve() : nullptr;
    if (face == nullptr) {
        *status = kStatusNoFont;
        return 0;
    }
    std::unique_ptr<TCoreFont> work(new TCoreFont(*font));
    if (work == nullptr) {
        *status = kStatusOutOfMemory;
        return 0;
    }
    const TFixedTransform outlineTransform = face->outlineTransform;
    const TFixedTransform glyphTransform = face->glyphTransform;

    TTextMetrics measured;
    line(engine, status, nullptr, font, text, TPoint{}, used, &measured, decoration);
    if (*status != kStatusSuccess)
        return 0;
    const TDoubleRect ink = InkBox(measured);
    if (ink.IsEmpty())
        return line(engine, status, canvas, font, text, origin, used, metrics, decoration);
    TDoubleRect target{double(box.left), double(box.top), double(box.right), double(box.bottom)};
    if (box.left == box.right) {
        target.left = ink.left;
        target.right = ink.right;
    }
    if (box.top == box.bottom) {
        target.top = ink.top;
        target.bottom = ink.bottom;
    }

    // The box is given in the text's own frame and turns with it. The
    // outline transform already holds the face's turn (the sizes carry the
    // scales, the glyphs are drawn through the turn), so the ink measured
    // above is turned: it maps onto the turned box, and the turn is not
    // applied a second time after the mapping.
    if (!glyphTransform.identity)
        target = MappedBox(glyphTransform, target);
    TAffineTransform stretch = AffineFromFixed(outlineTransform);
    AffineConcat(&stretch, AffineMapRect(ink, target));

    // Glyph advances in whole pixels, hinting and glyph images in whole
    // pixels make the ink grow in steps, and a turned line couples both
    // axes, so a full correction can overshoot. Each pass corrects the
    // closest stretch so far; after a pass that came no closer, only part
    // of the way. The line is drawn with the measured stretch that came
    // closest: one within a pixel of every side before one that spills
    // over by no more than a pixel, and that before any other.
    TAffineTransform best = stretch;
    TFitRank bestRank;
    TDoubleRect bestInk;
    double step = 1;
    for (int32_t pass = 0; pass < kCheckingPasses; ++pass) {
        // The pen takes whole pixels: the stretch keeps the offset the
        // line is measured at, so that the next mapping starts from the
        // ink that was really there.
        const TPoint offset = Offset(stretch);
        stretch.e = offset.x;
        stretch.f = offset.y;
        ApplyStretch(work.get(), stretch);
        line(engine, status, nullptr, work.get(), text, offset, used, &measured, decoration);
        if (*status != kStatusSuccess)
            return 0;
        const TDoubleRect now = InkBox(measured);
        if (now.IsEmpty() || Fills(now, target, pass < kExactPasses)) {
            best = stretch;
            break;
        }
        // A whole-pixel shift moves the ink exactly: the measured ink is
        // judged, and kept, centred on the target.
        const TPoint shift = Centring(now, target);
        const TDoubleRect centred{now.left + shift.x, now.top + shift.y, now.right + shift.x, now.bottom + shift.y};
        const TFitRank rank = RankFit(centred, target);
        if (rank.Before(bestRank)) {
            best = stretch;
            best.e += shift.x;
            best.f += shift.y;
            bestInk = centred;
            bestRank = rank;
            step = 1;
        } else {
            step /= 2;
        }
        stretch = best;
        AffineConcat(&stretch, PartMapping(AffineMapRect(bestInk, target), step));
    }
    stretch = best;
    ApplyStretch(work.get(), stretch);
    const TPoint offset = Offset(stretch);
    return line(engine, status, canvas, work.get(), text, TPoint{origin.x + offset.x, origin.y + offset.y}, used,
                metrics, decoration);
}

int32_t LayoutInBox(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                    TPoint origin, const TTextLayout& layout, TTextMetrics* metrics, uint32_t decoration)
{
    return LayoutInBoxWith(LayoutLine, engine, status, canvas, font, text, origin, layout, metrics, decoration);
}
