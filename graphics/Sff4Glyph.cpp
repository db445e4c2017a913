// "sff4" glyphs past the reader: separable parts with their decomposition
// rules, adjustment lists at a size, the ink of a glyph and what is made of
// it.
#include "Sff4Glyph.h"

#include "graphics/Canvas.h"
#include "graphics/GridFit.h"
#include "graphics/OutlineStroker.h"
#include "graphics/RasterCanvas.h"
#include "graphics/Sff4Font.h"
#include "text/Normalization.h"

#include "base/Status.h"

#include <algorithm>

namespace {

constexpr int32_t kCaronApostropheD = 0x010F;
constexpr int32_t kCaronApostropheT = 0x0165;
constexpr int32_t kTonosFirst = 0x0386;
constexpr int32_t kTonosLast = 0x038F;
constexpr int32_t kUpsilonHookTonos = 0x03D3;
constexpr int32_t kCombiningAcute = 0x0301;
constexpr int32_t kIotaDialytikaTonos = 0x0390;
constexpr int32_t kUpsilonDialytikaTonos = 0x03B0;
constexpr uint32_t kClassMinimumPenWidths = 0x1000;
constexpr uint32_t kClassWidthFollowsHeight = 0x10;
constexpr uint32_t kClassQuantum2 = 0x2;
constexpr int32_t kAdjustmentScale = 128;
// Glyph images are at most this many pixels wide or tall.
constexpr int64_t kMaxInkExtent = 0x7FFF;

bool PartBox(const TOutline& outline, const TSff4Part& part, TRect* box)
{
    bool any = false;
    for (int32_t c = part.firstContour; c < part.endContour; ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        outline.ContourPoints(c, &first, &end);
        for (const TOutlinePoint* p = first; p != end; ++p) {
            if (!any) {
                *box = TRect{p->x, p->y, p->x, p->y};
                any = true;
            }
            box->left = std::min(box->left, p->x);
            box->top = std::min(box->top, p->y);
            box->right = std::max(box->right, p->x);
            box->bottom = std::max(box->bottom, p->y);
        }
    }
    return any;
}

void MovePart(TOutline* outline, const TSff4Part& part, int32_t dx)
{
    for (int32_t c = part.firstContour; c < part.endContour; ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        outline->ContourPoints(c, &first, &end);
        TOutlinePoint* p = outline->Points() + (first - outline->Points());
        for (; p != end; ++p)
            p->x = static_cast<int32_t>(std::clamp<int64_t>(int64_t{p->x} + dx, INT32_MIN, INT32_MAX));
    }
}

} // namespace

int32_t TSff4FontFace::LoadParts(int32_t codePoint, TOutline* outline, std::vector<TSff4Part>* parts)
{
    outline->Clear();
    parts->clear();
    const int32_t s = ReadOutline(codePoint, outline, parts);
    if (s != 0) {
        outline->Clear();
        parts->clear();
        return s;
    }
    ApplyPartRules(codePoint, outline, parts);
    return 0;
}

void TSff4FontFace::ApplyPartRules(int32_t codePoint, TOutline* outline, std::vector<TSff4Part>* parts) const
{
    int32_t codes[kMaxDecompositionLength];
    int32_t count = 0;
    UnicodeDecomposeFull(&codePoint, kDecomposeCanonical, codes, kMaxDecompositionLength, &count);
    count = std::clamp(count, 0, kMaxDecompositionLength);
    // Parts past the decomposition stand for the character itself.
    for (size_t i = 0; i < parts->size(); ++i) {
        TSff4Part& part = (*parts)[i];
        part.code = static_cast<int32_t>(i) < count ? codes[i] : codePoint;
        // The full class of the part's code point: its table-11 range, else
        // the default class, so accents outside the ranges are fitted too.
        part.renderClass = ::RenderClass(*this, part.code, WidthClass(part.code));
    }
    if (parts->empty())
        return;
    if (codePoint == kCaronApostropheD || codePoint == kCaronApostropheT) {
        // The caron of these letters is drawn as an apostrophe: not fitted.
        parts->back().renderClass = 0;
    } else if ((codePoint >= kTonosFirst && codePoint <= kTonosLast) || codePoint == kUpsilonHookTonos) {
        // The tonos stands left of the capital: the letter moves right by
        // as much as it reaches into the accent's box.
        const TSff4Part* accent = nullptr;
        for (TSff4Part& part : *parts) {
            if (part.code == kCombiningAcute) {
                part.renderClass = 0;
                accent = &part;
            }
        }
        TRect accentBox, letterBox;
        if (accent != nullptr && PartBox(*outline, *accent, &accentBox)) {
            for (const TSff4Part& part : *parts) {
                if (&part == accent || !PartBox(*outline, part, &letterBox))
                    continue;
                const int64_t excess = int64_t{accentBox.right} - letterBox.left;
                if (excess > 0)
                    MovePart(outline, part, static_cast<int32_t>(std::min<int64_t>(excess, INT32_MAX)));
            }
        }
    } else if (codePoint == kIotaDialytikaTonos || codePoint == kUpsilonDialytikaTonos) {
        for (TSff4Part& part : *parts)
            part.renderClass = (part.renderClass | kClassMinimumPenWidths) & ~kClassWidthFollowsHeight;
        if (parts->size() >= 2)
            (*parts)[1].renderClass |= kClassQuantum2;
    }
}

int32_t TSff4Adjustments::Amount(int32_t following) const
{
    for (const TRange& r : ranges) {
        if (following >= r.first && following < r.end)
            return r.amount;
    }
    for (const TSingle& single : singles) {
        if (single.code == following)
            return single.amount;
    }
    return 0;
}

int32_t TSff4FontFace::ReadAdjustments(int32_t codePoint, TSff4Adjustments* adjustments) const
{
    adjustments->ranges.clear();
    adjustments->singles.clear();
    int32_t s = 0;
    const int32_t value = AdjustmentValue(&s, codePoint);
    if (s != 0 || value < 0)
        return s;
    TFontStream in(stream);
    in.Seek(&s, adjustmentDataStart + value);
    const uint32_t subtables = in.ReadU8(&s);
    const int64_t size = pixelSize;
    for (uint32_t t = 0; s == 0 && t < subtables; ++t) {
        const uint32_t pairs = in.ReadU8(&s);
        const uint32_t singles = in.ReadU8(&s);
        const int32_t listAt = in.Position();
        in.Seek(&s, listAt + 4 * static_cast<int32_t>(pairs) + 2 * static_cast<int32_t>(singles));
        const int32_t amount = static_cast<int8_t>(in.ReadU8(&s));
        if (s != 0)
            break;
        const int64_t product = amount * size;
        const int32_t scaled = static_cast<int32_t>(
            (product >= 0 ? product + kAdjustmentScale / 2 : product - kAdjustmentScale / 2) / kAdjustmentScale);
        const int32_t next = in.Position();
        if (scaled == 0)
            continue;
        in.Seek(&s, listAt);
        for (uint32_t i = 0; s == 0 && i < pairs; ++i) {
            const int32_t first = static_cast<int32_t>(in.ReadU16(&s));
            const int32_t end = static_cast<int32_t>(in.ReadU16(&s));
            if (s == 0)
                adjustments->ranges.push_back({first, end, scaled});
        }
        for (uint32_t i = 0; s == 0 && i < singles; ++i) {
            const int32_t code = static_cast<int32_t>(in.ReadU16(&s));
            if (s == 0)
                adjustments->singles.push_back({code, scaled});
        }
        in.Seek(&s, next);
    }
    if (s != 0) {
        adjustments->ranges.clear();
        adjustments->singles.clear();
        return s;
    }
    // Stable: of equal keys the earlier subtable's amount stays first.
    std::stable_sort(adjustments->ranges.begin(), adjustments->ranges.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(adjustments->singles.begin(), adjustments->singles.end(),
                     [](const auto& a, const auto& b) { return a.code < b.code; });
    return 0;
}

TFixed TSff4FontFace::Adjustment(int32_t* status, int32_t codePoint, int32_t following) const
{
    TSff4Adjustments adjustments;
    *status = ReadAdjustments(codePoint, &adjustments);
    const int32_t amount = adjustments.Amount(following);
    if (*status != 0 || amount == 0 || pixelSize <= 0)
        return 0;
    return static_cast<TFixed>(std::clamp<int64_t>(int64_t{amount} * horizontalSize / pixelSize, INT32_MIN, INT32_MAX));
}

bool TSff4Ink::ControlBox(TRect* out) const
{
    if (any)
        *out = box;
    return any;
}

std::unique_ptr<TOutline> TSff4Ink::NewPiece()
{
    if (spare.empty())
        return std::make_unique<TOutline>();
    std::unique_ptr<TOutline> piece = std::move(spare.back());
    spare.pop_back();
    piece->Clear();
    return piece;
}

void TSff4Ink::Recycle()
{
    for (auto& piece : pieces) {
        if (piece != nullptr)
            spare.push_back(std::move(piece));
    }
    pieces.clear();
    borrowed.clear();
    pieceBoxes.clear();
    any = false;
}

void TSff4Ink::Keep(std::unique_ptr<TOutline> piece, const TRect& pieceBox)
{
    pieces.push_back(std::move(piece));
    Include(pieceBox);
}

void TSff4Ink::Borrow(const TOutlinePoint* first, const TOutlinePoint* end, const TRect& pieceBox)
{
    borrowed.push_back(TBorrowed{first, end});
    Include(pieceBox);
}

void TSff4Ink::Include(const TRect& pieceBox)
{
    pieceBoxes.push_back(pieceBox);
    if (!any) {
        box = pieceBox;
        any = true;
        return;
    }
    box.left = std::min(box.left, pieceBox.left);
    box.top = std::min(box.top, pieceBox.top);
    box.right = std::max(box.right, pieceBox.right);
    box.bottom = std::max(box.bottom, pieceBox.bottom);
}

void TSff4Ink::Translate(int32_t dx, int32_t dy)
{
    if (dx == 0 && dy == 0)
        return;
    for (auto& piece : pieces)
        piece->Translate(dx, dy);
    // Saturated points keep no simple relation to a moved box: measured
    // again.
    if (pieceBoxes.size() == pieces.size()) {
        for (size_t i = 0; i < pieces.size(); ++i)
            pieces[i]->ControlBox(&pieceBoxes[i]);
    }
    // Saturating as the points do; the extremes stay the extremes.
    auto moved = [](int32_t v, int32_t d) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, -INT32_MAX, INT32_MAX));
    };
    box = TRect{moved(box.left, dx), moved(box.top, dy), moved(box.right, dx), moved(box.bottom, dy)};
}

namespace {

int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The control box of n (at least one) points.
TRect PointsBox(const TOutlinePoint* p, int32_t n)
{
    TRect b{p[0].x, p[0].y, p[0].x, p[0].y};
    for (int32_t i = 1; i < n; ++i) {
        b.left = std::min(b.left, p[i].x);
        b.top = std::min(b.top, p[i].y);
        b.right = std::max(b.right, p[i].x);
        b.bottom = std::max(b.bottom, p[i].y);
    }
    return b;
}

// Appends n (at least one) points as AddPoint would, in one step: only
// coordinates and kinds are taken. *box (or null) receives their control
// box.
int32_t CopyPoints(const TOutlinePoint* first, int32_t n, TOutline* out, TRect* box = nullptr)
{
    const int32_t at = out->PointCount();
    const int32_t status = out->AddPoints(first, n);
    if (status != 0)
        return status;
    TOutlinePoint* p = out->Points() + at;
    for (int32_t i = 0; i < n; ++i)
        p[i].flags = 0;
    if (box != nullptr)
        *box = PointsBox(p, n);
    return 0;
}

// A pen of one point: the engine pen's shape, an ellipse of the pen's size.
int32_t Dot(const TOutlinePoint& at, const TSff4InkPen& pen, TOutline* out)
{
    const int64_t rx = pen.width / 2, ry = pen.height / 2;
    const int64_t shape[8][2] = {{0, -ry}, {rx, -ry}, {rx, 0}, {rx, ry}, {0, ry}, {-rx, ry}, {-rx, 0}, {-rx, -ry}};
    int32_t status = out->StartContour();
    for (int32_t i = 0; status == 0 && i < 8; ++i)
        status = out->AddPoint(Clamp32(at.x + shape[i][0]), Clamp32(at.y + shape[i][1]),
                               (i & 1) != 0 ? kOutlineQuadratic : kOutlineOnCurve);
    return status;
}

int32_t Stroke(TCanvasEngine* engine, const TOutlinePoint* first, int32_t n, const TSff4InkPen& pen, bool close,
               TOutline* out)
{
    bool oneSpot = true;
    for (int32_t i = 1; i < n && oneSpot; ++i)
        oneSpot = first[i].x == first[0].x && first[i].y == first[0].y;
    if (oneSpot)
        return Dot(first[0], pen, out);
    if (pen.width == pen.height)
        return StrokePoints(engine->StrokerLibrary(), first, n, pen.width, pen.height, close, out);
    TOutline contour;
    int32_t status = CopyPoints(first, n, &contour);
    if (status == 0 && close)
        status = contour.AddPoint(first[0].x, first[0].y, kOutlineOnCurve);
    if (status == 0) {
        TFixedTransform shape;
        shape.Set(Clamp32(int64_t{pen.width} << 10), 0, 0, Clamp32(int64_t{pen.height} << 10), 0, 0);
        engine->SetPen(shape);
        status = PenOutlineStroke(*engine, contour, out);
    }
    return status;
}

} // namespace

int32_t TSff4Ink::Own()
{
    for (const TBorrowed& contour : borrowed) {
        auto piece = NewPiece();
        const int32_t status =
            CopyPoints(contour.first, static_cast<int32_t>(contour.end - contour.first), piece.get());
        if (status != 0)
            return status;
        pieces.push_back(std::move(piece));
    }
    borrowed.clear();
    return 0;
}

int32_t Sff4BuildInk(TCanvasEngine* engine, const TOutline& source, const TSff4InkPen& centrePen, int32_t xScale,
                     TSff4Ink* ink, TRect* outlineBox, bool* boxed, bool borrow)
{
    if (boxed != nullptr)
        *boxed = false;
    ink->Recycle();
    int32_t status = 0;
    TSff4InkPen pen = centrePen;
    // Only a widened outline needs a copy of its own.
    TOutline wideOutline;
    const TOutline* drawn = &source;
    if (xScale != 1) {
        status = wideOutline.Copy(source);
        if (status != 0)
            return status;
        TFixedTransform wide;
        wide.Set(xScale * kFixedOne, 0, 0, kFixedOne, 0, 0);
        wideOutline.Transform(wide);
        pen.width *= xScale;
        pen.extraX *= xScale;
        drawn = &wideOutline;
    }
    const TOutline& outline = *drawn;
    const TArray& flags = outline.ContourFlags();
    // The engine's pen is shared with the canvases: it is given back as found.
    const TFixedTransform savedPen = engine->PenTransform();
    const bool stroking = pen.width > 0 && pen.height > 0;
    // Filled contours alone are drawn as they stand: no copy needed.
    const bool borrowing = borrow && xScale == 1 && !stroking && pen.extraX <= 0;
    // The points the filled pieces copied and their box.
    int32_t filledPoints = 0;
    TRect filledBox{0, 0, 0, 0};
    for (int32_t i = 0; status == 0 && i < outline.ContourCount(); ++i) {
        const int32_t flag = i < flags.Count() ? *static_cast<const int32_t*>(flags.At(i)) : 0;
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        outline.ContourPoints(i, &first, &end);
        const int32_t n = static_cast<int32_t>(end - first);
        if (n <= 0)
            continue;
        const bool filled = (flag & kSff4ContourFilled) != 0;
        TRect pieceBox;
        if (filled && n >= 3) {
            std::unique_ptr<TOutline> piece;
            if (borrowing) {
                pieceBox = PointsBox(first, n);
            } else {
                piece = ink->NewPiece();
                status = CopyPoints(first, n, piece.get(), &pieceBox);
            }
            if (status == 0) {
                if (filledPoints == 0) {
                    filledBox = pieceBox;
                } else {
                    filledBox =
                        TRect{std::min(filledBox.left, pieceBox.left), std::min(filledBox.top, pieceBox.top),
                              std::max(filledBox.right, pieceBox.right), std::max(filledBox.bottom, pieceBox.bottom)};
                }
                filledPoints += n;
                if (borrowing)
                    ink->Borrow(first, end, pieceBox);
                else
                    ink->Keep(std::move(piece), pieceBox);
            }
        }
        if (status == 0 && stroking) {
            const bool closed = filled || (first[0].x == end[-1].x && first[0].y == end[-1].y);
            auto piece = ink->NewPiece();
            status = Stroke(engine, first, n, pen, closed, piece.get());
            if (status == 0 && piece->ControlBox(&pieceBox))
                ink->Keep(std::move(piece), pieceBox);
            else
                ink->spare.push_back(std::move(piece));
        }
    }
    if (!TransformsEqual(engine->PenTransform(), savedPen))
        engine->SetPen(savedPen);
    if (status == 0 && outlineBox != nullptr && boxed != nullptr && xScale == 1 && filledPoints > 0 &&
        filledPoints == source.PointCount()) {
        *outlineBox = filledBox;
        *boxed = true;
    }
    const size_t once = ink->pieces.size();
    for (int32_t k = 1; status == 0 && k <= pen.extraX; ++k) {
        for (size_t i = 0; status == 0 && i < once; ++i) {
            auto copy = ink->NewPiece();
            status = copy->Copy(*ink->pieces[i]);
            TRect copyBox;
            if (status == 0) {
                copy->Translate(64 * k, 0);
                copy->ControlBox(&copyBox);
                ink->Keep(std::move(copy), copyBox);
            }
        }
    }
    if (status != 0)
        ink->Recycle();
    return status;
}

namespace {

// What the scan converter reads of a piece whose control box is known, so
// that it need not measure the points again.
class TBoxedPiece final : public TOutlineSource {
public:
    TBoxedPiece(const TOutline& pieceOutline, const TRect& pieceBox) : outline(pieceOutline), box(pieceBox) { }
    int32_t ContourCount(int32_t mode) const override { return outline.ContourCount(mode); }
    void ContourPoints(int32_t index, const TOutlinePoint** first, const TOutlinePoint** end) const override
    {
        outline.ContourPoints(index, first, end);
    }
    bool ControlBox(TRect* out) const override
    {
        *out = box;
        return true;
    }
    int32_t Validate() const override { return outline.Validate(); }

private:
    const TOutline& outline;
    TRect box;
};

// A borrowed contour as one contour of at least three points, with its
// control box.
class TBorrowedPiece final : public TOutlineSource {
public:
    TBorrowedPiece(const TSff4Ink::TBorrowed& contour, const TRect& contourBox) : points(contour), box(contourBox) { }
    int32_t ContourCount(int32_t) const override { return 1; }
    void ContourPoints(int32_t, const TOutlinePoint** first, const TOutlinePoint** end) const override
    {
        *first = points.first;
        *end = points.end;
    }
    bool ControlBox(TRect* out) const override
    {
        *out = box;
        return true;
    }
    int32_t Validate() const override { return 0; }

private:
    TSff4Ink::TBorrowed points;
    TRect box;
};

// Piece i into the 8-bit target: an owned piece lies on the image's
// origin, a borrowed one at origin, its points unmoved.
int32_t RasterizePiece(TCanvasEngine* engine, const TSff4Ink& ink, size_t i, TPoint origin, TBitmap* target)
{
    if (!ink.borrowed.empty())
        return engine->RasterizeMask(TBorrowedPiece(ink.borrowed[i], ink.pieceBoxes[i]), target, origin, false);
    const TOutline& piece = *ink.pieces[i];
    if (ink.pieceBoxes.size() == ink.pieces.size() && piece.PointCount() > 0)
        return engine->RasterizeMask(TBoxedPiece(piece, ink.pieceBoxes[i]), target, TPoint{0, 0}, false);
    return engine->RasterizeMask(piece, target, TPoint{0, 0}, false);
}

// Draws the moved pieces into the 8-bit image, each by the nonzero rule,
// combined by maximum. The scan converter stores a piece's coverage over
// what its target holds, so a piece goes straight into the image while its
// pixel box meets no earlier piece's; any other is drawn into the scratch
// mask (zero outside the box being combined) and taken into the image by
// maximum, which leaves the same bytes as drawing every piece through the
// canvas's maximum composite.
int32_t CombinePieces(TCanvasEngine* engine, TSff4Ink* ink, TPoint borrowedOrigin, TBitmap* image)
{
    const size_t bytes = static_cast<size_t>(image->stride) * static_cast<size_t>(image->height);
    TBitmap scratch = *image;
    scratch.palette = nullptr;
    TRect drawn{0, 0, 0, 0};
    bool any = false;
    for (size_t i = 0; i < ink->Count(); ++i) {
        const TRect& b = ink->pixelBoxes[i];
        if (b.left >= b.right || b.top >= b.bottom)
            continue;
        const bool meets =
            any && b.left < drawn.right && drawn.left < b.right && b.top < drawn.bottom && drawn.top < b.bottom;
        if (!meets) {
            const int32_t s = RasterizePiece(engine, *ink, i, borrowedOrigin, image);
            if (s != kStatusSuccess)
                return s;
        } else {
            if (ink->coverage.size() < bytes)
                ink->coverage.assign(bytes, 0);
            scratch.pixels = ink->coverage.data();
            const int32_t s = RasterizePiece(engine, *ink, i, borrowedOrigin, &scratch);
            for (int32_t y = b.top; y < b.bottom; ++y) {
                const size_t row = static_cast<size_t>(y) * static_cast<size_t>(image->stride);
                uint8_t* to = image->pixels + row;
                uint8_t* from = scratch.pixels + row;
                for (int32_t x = b.left; x < b.right; ++x) {
                    to[x] = std::max(to[x], from[x]);
                    from[x] = 0;
                }
            }
            if (s != kStatusSuccess)
                return s;
        }
        if (!any) {
            drawn = b;
            any = true;
        } else {
            drawn = TRect{std::min(drawn.left, b.left), std::min(drawn.top, b.top), std::max(drawn.right, b.right),
                          std::max(drawn.bottom, b.bottom)};
        }
    }
    return kStatusSuccess;
}

// One-bit ink of contours [first, first + count) of a piece. A bold stroke
// of a long filled contour with a pen that is not round is one piece with
// a closed contour for every straight part; on one line of a large glyph
// they can need more room than the scan converter's pool, which it then
// refuses, and the glyph would have no image. Such a piece is drawn again
// in halves of its contours, which the canvas combines as it combines the
// pieces. Pieces the converter takes whole are drawn as before.
int32_t DrawOneBitContours(TRasterCanvas* canvas, const TOutline& piece, int32_t first, int32_t count)
{
    TOutline part;
    for (int32_t c = first; c < first + count; ++c) {
        const TOutlinePoint *begin = nullptr, *end = nullptr;
        piece.ContourPoints(c, &begin, &end);
        int32_t s = part.StartContour();
        if (s == kStatusSuccess)
            s = part.AddPoints(begin, static_cast<int32_t>(end - begin));
        if (s != kStatusSuccess)
            return s;
    }
    const int32_t s = canvas->DrawPath(part, 6, 1, false, nullptr);
    if (s != kStatusInvalidOutline || count < 2)
        return s;
    const int32_t half = count / 2;
    const int32_t low = DrawOneBitContours(canvas, piece, first, half);
    return low != kStatusSuccess ? low : DrawOneBitContours(canvas, piece, first + half, count - half);
}

int32_t DrawOneBitPiece(TRasterCanvas* canvas, const TOutline& piece)
{
    const int32_t s = canvas->DrawPath(piece, 6, 1, false, nullptr);
    const int32_t contours = piece.ContourCount();
    if (s != kStatusInvalidOutline || contours < 2)
        return s;
    const int32_t half = contours / 2;
    const int32_t low = DrawOneBitContours(canvas, piece, 0, half);
    return low != kStatusSuccess ? low : DrawOneBitContours(canvas, piece, half, contours - half);
}

} // namespace

TBitmap* Sff4RenderInk(int32_t* status, TCanvasEngine* engine, TSff4Ink* ink, int32_t shiftX, int32_t format,
                       TRect* pixels)
{
    TRect box;
    if (!ink->ControlBox(&box)) {
        *status = kStatusSuccess;
        return nullptr;
    }
    box.left += shiftX;
    box.right += shiftX;
    const bool subpixel = format == kFormatSubpixel;
    const int64_t step = subpixel ? 3 : 1;
    auto floorTo = [&](int64_t v) {
        const int64_t p = v >= 0 ? v / 64 : -((-v + 63) / 64);
        return p >= 0 ? p / step * step : -((-p + step - 1) / step) * step;
    };
    auto ceilTo = [&](int64_t v) { return -floorTo(-v); };
    auto floorPixel = [](int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); };
    const int64_t left = floorTo(box.left), right = std::max(ceilTo(box.right), left + step);
    const int64_t top = floorPixel(box.top), bottom = std::max(-floorPixel(-int64_t{box.bottom}), top + 1);
    if (right - left > kMaxInkExtent || bottom - top > kMaxInkExtent) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    const int32_t width = static_cast<int32_t>(right - left);
    const int32_t height = static_cast<int32_t>(bottom - top);
    TBitmap* image =
        BitmapCreate(status, format == kFormatGray8 ? kFormatGray8 : kFormatMono, width, height, 0, nullptr);
    if (image == nullptr) {
        if (*status == kStatusSuccess)
            *status = kStatusOutOfMemory;
        return nullptr;
    }
    // Every point lies in the box, so the move onto the image's origin
    // lands inside the image and needs neither the canvas's copy nor its
    // range check. The same pass takes each piece's pixel box: the area
    // the scan converter touches for it.
    const int64_t dx = shiftX - left * 64, dy = -top * 64;
    // Borrowed contours are read moved by the converter, which takes the
    // move as a point: it must stay a 32-bit one either way round.
    if (!ink->borrowed.empty() &&
        (format != kFormatGray8 || dx < -INT32_MAX || dx > INT32_MAX || dy < -INT32_MAX || dy > INT32_MAX)) {
        const int32_t s = ink->Own();
        if (s != kStatusSuccess) {
            BitmapDestroy(image);
            *status = s;
            return nullptr;
        }
    }
    std::vector<TRect>& boxes = ink->pixelBoxes;
    boxes.clear();
    // With each piece's box known, the box moves as its points do (every
    // sum lands inside the image) and the pass only moves them. The move
    // is taken modulo 2^32: the sums are exact, the steps need not be.
    const bool known = ink->pieceBoxes.size() == ink->pieces.size();
    const uint32_t moveX = static_cast<uint32_t>(dx), moveY = static_cast<uint32_t>(dy);
    auto move = [](int32_t v, uint32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(v) + d); };
    for (size_t k = 0; k < ink->borrowed.size(); ++k) {
        // Every borrowed contour has its box and at least three points.
        const TRect& b = ink->pieceBoxes[k];
        boxes.push_back(TRect{std::max(move(b.left, moveX) >> 6, 0), std::max(move(b.top, moveY) >> 6, 0),
                              std::min((move(b.right, moveX) + 63) >> 6, width),
                              std::min((move(b.bottom, moveY) + 63) >> 6, height)});
    }
    for (size_t k = 0; k < ink->pieces.size(); ++k) {
        TOutline* piece = ink->pieces[k].get();
        TOutlinePoint* p = piece->Points();
        const int32_t n = piece->PointCount();
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        if (known && n > 0) {
            for (int32_t i = 0; i < n; ++i) {
                p[i].x = move(p[i].x, moveX);
                p[i].y = move(p[i].y, moveY);
            }
            TRect& b = ink->pieceBoxes[k];
            b = TRect{move(b.left, moveX), move(b.top, moveY), move(b.right, moveX), move(b.bottom, moveY)};
            x0 = b.left;
            y0 = b.top;
            x1 = b.right;
            y1 = b.bottom;
        }
        for (int32_t i = 0; !known && i < n; ++i) {
            p[i].x = static_cast<int32_t>(p[i].x + dx);
            p[i].y = static_cast<int32_t>(p[i].y + dy);
            x0 = std::min(x0, p[i].x);
            y0 = std::min(y0, p[i].y);
            x1 = std::max(x1, p[i].x);
            y1 = std::max(y1, p[i].y);
        }
        if (n == 0) {
            boxes.push_back(TRect{0, 0, 0, 0});
            continue;
        }
        // Points lie in [0, 64 * extent]: no sum below can wrap.
        boxes.push_back(TRect{std::max(x0 >> 6, 0), std::max(y0 >> 6, 0), std::min((x1 + 63) >> 6, width),
                              std::min((y1 + 63) >> 6, height)});
    }
    int32_t s = kStatusSuccess;
    if (format != kFormatGray8) {
        // One-bit images, sub-pixel ones included (three bits a pixel
        // before ToSubpixel packs them), take the canvas's own combining.
        TRasterCanvas canvas(engine, image, static_cast<const uint8_t*>(nullptr));
        canvas.SetRenderingMode(1);
        canvas.SetCompositeMode(1);
        for (size_t i = 0; s == kStatusSuccess && i < ink->pieces.size(); ++i)
            s = DrawOneBitPiece(&canvas, *ink->pieces[i]);
    } else {
        s = CombinePieces(engine, ink, TPoint{static_cast<int32_t>(-dx), static_cast<int32_t>(-dy)}, image);
    }
    if (s == kStatusSuccess && subpixel)
        s = ToSubpixel(image);
    if (s != kStatusSuccess) {
        BitmapDestroy(image);
        *status = s;
        return nullptr;
    }
    *pixels = TRect{static_cast<int32_t>(left / step), static_cast<int32_t>(top), static_cast<int32_t>(right / step),
                    static_cast<int32_t>(bottom)};
    *status = kStatusSuccess;
    return image;
}

int32_t TSff4OutlineGlyph::Cost() const
{
    int64_t cost = BaseCost();
    for (const auto& piece : ink.pieces)
        cost += static_cast<int64_t>(piece->PointCount()) * static_cast<int64_t>(sizeof(TOutlinePoint));
    return static_cast<int32_t>(std::min<int64_t>(cost, INT32_MAX));
}

int32_t TSff4OutlineGlyph::Draw(TCanvas* canvas, TPoint origin)
{
    const TPoint offset{static_cast<int32_t>(std::clamp<int64_t>(int64_t{origin.x} * 64, INT32_MIN, INT32_MAX)),
                        static_cast<int32_t>(std::clamp<int64_t>(int64_t{origin.y} * 64, INT32_MIN, INT32_MAX))};
    for (const auto& piece : ink.pieces) {
        const int32_t status = canvas->DrawPath(*piece, 6, 1, false, &offset);
        if (status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}
