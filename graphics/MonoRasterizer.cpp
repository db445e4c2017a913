// The monochrome scan converter. Coordinates are taken to 10 fractional bits
// and moved by half a pixel, so that pixel centres lie on multiples of 1024.
// Every y-monotonic run of a contour becomes a profile holding one x
// intercept per scanline centre it crosses; on each scanline the ascending
// and the descending profiles, each sorted by x, are paired and the pixels
// whose centres lie between a pair are set. A second pass over columns (x
// and y swapped) only adds drop-out pixels, so thin horizontal parts stay.
//
// What must stay true: profiles live only in the caller's pool. A segment
// counts the scanlines in [min y, max y), so a vertex on a scanline gives
// every scanline an even number of intercepts. When the pool cannot hold a
// band's profiles, the band is halved (at most kMaxSplits times).
#include "graphics/Rasterizer.h"

#include "OutlineDecompose.h"
#include "RasterStep.h"
#include "base/Status.h"

#include <algorithm>
#include <climits>

namespace {

// The profiles keep one more bit: each pixel row is sampled just below and
// just above its centre (centre -+ 1), so that an edge or vertex lying exactly
// on a centre counts as inside, and no vertex lies on a sample line.
constexpr int32_t kPrecisionBits = 11;
constexpr int64_t kPrecision = 1 << kPrecisionBits;
constexpr int64_t kHalf = kPrecision / 2;
constexpr int64_t kFlat = kPrecision / 16;
// Seven halvings of the whole height, plus one for the two samples per row.
constexpr int32_t kMaxSplits = 8;
// 26.6 coordinates must stay inside this magnitude to fit 21.11 in int32.
constexpr int64_t kCoordinateLimit = int64_t{1} << 26;
constexpr int32_t kMaxActive = 512;
// Profiles of one band: a profile holds at least one intercept, so no more
// than the pool's words.
constexpr int32_t kMaxProfiles = 1024;
constexpr int32_t kArcStack = 40;

// Marks, in the sequence word, the profile of a contour's last run.
constexpr int32_t kLastOfContour = 1 << 30;

// Profile header, in pool words; the intercepts follow.
enum : int32_t {
    kFirstLine = 0, // scanline of intercept 0
    kCount = 1,
    kDirection = 2, // +1 ascending, -1 descending
    kContour = 3,
    kSequence = 4, // index of the profile within its contour, | kLastOfContour
    kEndY = 5,     // y where the profile's run ends
    kHeaderWords = 6,
};

// Whole pixels below and above a 21.11 value (the shift floors).
int64_t FloorPixel(int64_t a)
{
    return a >> kPrecisionBits;
}

int64_t CeilPixel(int64_t a)
{
    return -(-a >> kPrecisionBits);
}

// A profile active in the sweep. The active ascending and descending
// profiles are each kept sorted by (x, rank) from one sample line to the
// next, where the order hardly changes. at is the pool word of the next
// intercept: ascending profiles hold theirs from the lowest line up,
// descending ones from the top.
struct TActive {
    int32_t x;
    int32_t rank;
    int32_t at;
    int32_t end; // the last sample line
    int32_t id;
};

// Takes each profile's intercept of this sample line and restores the order
// with an insertion sort (stable, and near linear on an order that hardly
// changed).
template <int32_t step>
inline void TakeIntercepts(const int32_t* words, TActive* list, int32_t n)
{
    // The sort of the taken prefix needs only its own intercepts: one pass
    // takes and sorts.
    auto before = [](const TActive& a, const TActive& b) { return a.x < b.x || (a.x == b.x && a.rank < b.rank); };
    for (int32_t i = 0; i < n; ++i) {
        list[i].x = words[list[i].at];
        list[i].at += step;
        if (i == 0 || !before(list[i], list[i - 1])) {
            continue;
        }
        TActive e = list[i];
        int32_t j = i;
        for (; j > 0 && before(e, list[j - 1]); --j) {
            list[j] = list[j - 1];
        }
        list[j] = e;
    }
}

// Drops the profiles whose last sample line this was, keeping the order;
// the earliest last line of those kept.
int64_t RetireEnded(TActive* list, int32_t* n, int64_t sample)
{
    int32_t kept = 0;
    int64_t earliest = INT64_MAX;
    for (int32_t i = 0; i < *n; ++i) {
        if (list[i].end > sample) {
            if (kept != i) {
                list[kept] = list[i];
            }
            earliest = std::min<int64_t>(earliest, list[i].end);
            ++kept;
        }
    }
    *n = kept;
    return earliest;
}

} // namespace

class TMonoRasterizer : public TLibraryObject {
public:
    TMonoRasterizer(void* pool, int32_t poolBytes) : words(static_cast<int32_t*>(pool)), capacity(poolBytes / 4) { }

    int32_t Render(const TOutlineSource& outline, const TRasterTarget& target, int32_t mode, const TPoint* offset);

    // Path-sink operations, in 26.6.
    int32_t MoveTo(const TPoint& p)
    {
        Scale(p, &penX, &penY);
        direction = 0;
        return 0;
    }
    int32_t LineTo(const TPoint& p)
    {
        int64_t x;
        int64_t y;
        Scale(p, &x, &y);
        Segment(x, y);
        return full ? kStatusMonoPoolFull : 0;
    }
    int32_t ConicTo(const TPoint& c, const TPoint& e)
    {
        int64_t p[6] = {penX, penY};
        Scale(c, &p[2], &p[3]);
        Scale(e, &p[4], &p[5]);
        Arc<2>(p);
        return full ? kStatusMonoPoolFull : 0;
    }
    int32_t CubicTo(const TPoint& c1, const TPoint& c2, const TPoint& e)
    {
        int64_t p[8] = {penX, penY};
        Scale(c1, &p[2], &p[3]);
        Scale(c2, &p[4], &p[5]);
        Scale(e, &p[6], &p[7]);
        Arc<3>(p);
        return full ? kStatusMonoPoolFull : 0;
    }

private:
    // 26.6 plus the offset to 22.10, half a pixel back; in the column pass
    // x and y swap.
    void Scale(const TPoint& p, int64_t* x, int64_t* y) const
    {
        int64_t sx = ((int64_t{p.x} + offsetX) << (kPrecisionBits - 6)) - kHalf;
        int64_t sy = ((int64_t{p.y} + offsetY) << (kPrecisionBits - 6)) - kHalf;
        *x = swapped ? sy : sx;
        *y = swapped ? sx : sy;
    }

    int32_t BuildProfiles(const TOutlineSource& outline);
    void Segment(int64_t x, int64_t y);
    // Segment to (x, y) where it is known to reach no sample line: only the
    // pen, the run's direction and its end move.
    void Skip(int64_t x, int64_t y);
    // The intercepts of the segment from (x0, y0) to (x, y) on sample lines
    // first to last, which it reaches: more than two, or ends outside the
    // int32 range.
    void Intercepts(int64_t x0, int64_t y0, int64_t x, int64_t y, int64_t first, int64_t last);
    template <int32_t degree>
    void Arc(const int64_t* p);
    void StartProfile(int32_t dir);
    // Records where the current run has reached.
    void EndSegment(int64_t y);
    // Opens the current run's profile at its first intercept (line) and
    // checks that count more intercepts fit; false with full set when not.
    bool ReserveIntercepts(int64_t line, int64_t count);
    // columns: the column pass, which only adds drop-outs.
    template <bool columns>
    int32_t Sweep();
    int32_t Pass(const TOutlineSource& outline);
    // Whether the band's profiles need more words than the pool holds, told
    // without building them: the walk of a closed contour crosses every
    // sample line between its lowest and its highest on-curve point at least
    // twice, once in an ascending profile and once in a descending one. Only
    // once the contours are known to walk cleanly: a build would report a
    // bad one before the pool filled.
    bool BandSurelyOverflows(const TOutlineSource& outline) const;
    // Whether a contour's points (its arcs' hull) miss the band's sample
    // lines, where it would add no intercept and start no profile.
    bool ContourOutside(const TOutlinePoint* points, int32_t n) const;
    bool IsSet(int64_t x, int64_t y) const;
    bool IsStub(int32_t a, int32_t b, int64_t line) const;
    void SetPixel(int64_t x, int64_t y);
    // The bitmap row of scanline y (of the row pass).
    uint8_t* Row(int64_t y) const;
    // Sets pixels [left, right] of a row, clipped to the target.
    void FillSpan(uint8_t* row, int64_t left, int64_t right) const;

    int32_t* words;
    int32_t capacity;

    // One rendering.
    TRasterTarget target;
    bool dropOuts = true;
    bool swapped = false; // the column pass
    int64_t offsetX = 0;
    int64_t offsetY = 0;
    int64_t lines = 0;  // scanlines (rows, or columns in the column pass)
    int64_t across = 0; // pixels along a scanline
    int64_t bandLo = 0; // scanlines [bandLo, bandHi)
    int64_t bandHi = 0;
    int64_t bandFirstY = 0; // the band's first and last sample lines
    int64_t bandLastY = 0;
    int32_t used = 0;     // pool words in use
    int32_t profile = -1; // current profile's word index
    int32_t profileCount = 0;
    int32_t direction = 0;
    int32_t contour = 0;
    int32_t sequence = 0;
    int32_t profileSequence = 0; // of the current run
    bool full = false;
    // Every contour has been walked once in this rendering without a
    // malformed point sequence: later bands may skip the contours that miss
    // them, which would add nothing and report no error.
    bool contoursChecked = false;
    int64_t penX = 0;
    int64_t penY = 0;
};

// A profile takes pool words only from its first intercept inside the band.
void TMonoRasterizer::StartProfile(int32_t dir)
{
    direction = dir;
    profile = -1;
    profileSequence = sequence++;
}

bool TMonoRasterizer::ReserveIntercepts(int64_t line, int64_t count)
{
    if (profile < 0) {
        if (used + kHeaderWords >= capacity) {
            full = true;
            return false;
        }
        profile = used;
        words[profile + kFirstLine] = static_cast<int32_t>(line);
        words[profile + kCount] = 0;
        words[profile + kDirection] = direction;
        words[profile + kContour] = contour;
        words[profile + kSequence] = profileSequence;
        words[profile + kEndY] = static_cast<int32_t>(std::clamp<int64_t>(penY, INT32_MIN, INT32_MAX));
        used += kHeaderWords;
        ++profileCount;
    }
    // A pass that fills the pool is redone in smaller bands: what it wrote
    // is never read.
    if (count > capacity - used) {
        full = true;
        return false;
    }
    return true;
}

void TMonoRasterizer::EndSegment(int64_t y)
{
    if (profile >= 0) {
        words[profile + kEndY] = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    }
}

// Sample line s lies at (s >> 1) * precision - 1 for even s, + 1 for odd s.
int64_t SampleY(int64_t s)
{
    return (s >> 1) * kPrecision + ((s & 1) ? 1 : -1);
}

// The first and last sample lines in [lo, hi), as Segment finds them.
void SampleLines(int64_t lo, int64_t hi, int64_t* first, int64_t* last)
{
    *first = 2 * FloorPixel(lo + 1); // the even line at or above lo
    if (SampleY(*first) < lo) {
        ++*first;
    }
    if (SampleY(*first) < lo) {
        ++*first;
    }
    *last = 2 * FloorPixel(hi + 1) + 1;
    while (SampleY(*last) >= hi) {
        --*last;
    }
}

void TMonoRasterizer::Segment(int64_t x, int64_t y)
{
    int64_t x0 = penX;
    int64_t y0 = penY;
    penX = x;
    penY = y;
    if (full || y == y0) {
        return;
    }
    int32_t dir = y > y0 ? 1 : -1;
    if (dir != direction) {
        StartProfile(dir);
    }
    int64_t lo = std::min(y0, y);
    int64_t hi = std::max(y0, y);
    // Sample lines in [lo, hi), clipped to the band: the lowest even line
    // (k * precision - 1) or odd one (k * precision + 1) at or above lo, and
    // the highest of either below hi. Most pieces of a flattened arc reach
    // none and end here.
    int64_t first = std::max(std::min(2 * CeilPixel(lo + 1), 2 * CeilPixel(lo - 1) + 1), 2 * bandLo);
    int64_t last = std::min(std::max(2 * FloorPixel(hi), 2 * FloorPixel(hi - 2) + 1), 2 * bandHi - 1);
    if (first <= last) {
        // Most pieces of a flattened arc reach the two lines of one pixel
        // centre, or one line: two divisions that do not wait for each other
        // cost less than splitting a step. Every intercept lies between the
        // ends: inside the int32 range when they are, so none needs clamping.
        int64_t count = last - first + 1;
        if (count <= 2 && std::min(x0, x) >= INT32_MIN && std::max(x0, x) <= INT32_MAX) {
            int64_t dx = x - x0;
            int64_t dy = y - y0;
            int64_t ady = dy < 0 ? -dy : dy;
            int64_t start = dy > 0 ? first : last;
            if ((profile < 0 || count > capacity - used) && !ReserveIntercepts(start, count)) {
                EndSegment(y);
                return;
            }
            int64_t n0 = dx * (SampleY(start) - y0) * (dy < 0 ? -1 : 1) + ady / 2;
            int32_t* out = words + used;
            out[0] = static_cast<int32_t>(x0 + RasterFloorDiv(n0, ady));
            if (count == 2) {
                // The second line lies 2 along the travel from an even line
                // going up or an odd one going down, kPrecision - 2 otherwise.
                bool shortStep = ((start & 1) == 0) == (dy > 0);
                int64_t n1 = n0 + (shortStep ? 2 : kPrecision - 2) * dx;
                out[1] = static_cast<int32_t>(x0 + RasterFloorDiv(n1, ady));
            }
            used += static_cast<int32_t>(count);
            words[profile + kCount] += static_cast<int32_t>(count);
        } else {
            Intercepts(x0, y0, x, y, first, last);
        }
    }
    EndSegment(y);
}

void TMonoRasterizer::Skip(int64_t x, int64_t y)
{
    int64_t y0 = penY;
    penX = x;
    penY = y;
    if (full || y == y0) {
        return;
    }
    int32_t dir = y > y0 ? 1 : -1;
    if (dir != direction) {
        StartProfile(dir);
    }
    EndSegment(y);
}

void TMonoRasterizer::Intercepts(int64_t x0, int64_t y0, int64_t x, int64_t y, int64_t first, int64_t last)
{
    // Intercepts are taken in the direction of travel: line k's x is the
    // floor of (dx * (SampleY(k) - y0) * sign + |dy| / 2) / |dy|, stepped
    // exactly without a division per line. Sample lines alternate between
    // 2 and kPrecision - 2 apart; the sign of the travel cancels the sign
    // of dy, so both increments are taken from dx as it is.
    int64_t dx = x - x0;
    int64_t dy = y - y0;
    int64_t ady = dy < 0 ? -dy : dy;
    int64_t start = dy > 0 ? first : last;
    int64_t count = last - first + 1;
    // The run's profile is open and has room: the usual case.
    if ((profile < 0 || count > capacity - used) && !ReserveIntercepts(start, count)) {
        return;
    }
    int32_t* out = words + used;
    // A vertical run, the stem of most glyphs, keeps its x on every line.
    if (dx == 0) {
        std::fill(out, out + count, static_cast<int32_t>(std::clamp<int64_t>(x0, INT32_MIN, INT32_MAX)));
        used += static_cast<int32_t>(count);
        words[profile + kCount] += static_cast<int32_t>(count);
        return;
    }
    TRasterStepper along;
    along.Start(dx * (SampleY(start) - y0) * (dy < 0 ? -1 : 1) + ady / 2, ady);
    // Every intercept lies between the ends: inside the int32 range when
    // they are, so none needs clamping.
    bool inside = std::min(x0, x) >= INT32_MIN && std::max(x0, x) <= INT32_MAX;
    // steps[0] is the step of 2, steps[1] the longer one; phase says which
    // comes next. Each is split only when taken.
    int32_t phase = static_cast<int32_t>(start & 1) ^ (dy > 0 ? 0 : 1);
    TRasterStepper::TIncrement steps[2] = {};
    for (int32_t k = 0; k < 2 && k + 1 < count; ++k) {
        int32_t p = phase ^ k;
        steps[p] = along.Split(p == 0 ? 2 * dx : (kPrecision - 2) * dx);
    }
    if (inside) {
        // The steps alternate, taken in pairs; the quotient carries x0.
        const TRasterStepper::TIncrement& a = steps[phase];
        const TRasterStepper::TIncrement& b = steps[phase ^ 1];
        along.q += x0;
        int64_t i = 0;
        for (; i + 1 < count; i += 2) {
            out[i] = static_cast<int32_t>(along.q);
            along.Step(a);
            out[i + 1] = static_cast<int32_t>(along.q);
            along.Step(b);
        }
        if (i < count) {
            out[i] = static_cast<int32_t>(along.q);
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            out[i] = static_cast<int32_t>(std::clamp<int64_t>(x0 + along.q, INT32_MIN, INT32_MAX));
            along.Step(steps[phase]);
            phase ^= 1;
        }
    }
    used += static_cast<int32_t>(count);
    words[profile + kCount] += static_cast<int32_t>(count);
}

// Arcs are halved until their control polygon is monotonic in y and flat;
// such pieces are lines.
template <int32_t degree>
void TMonoRasterizer::Arc(const int64_t* p0)
{
    constexpr int32_t n = degree + 1;
    struct TPiece {
        int64_t p[2 * n];
        int32_t depth;
    };
    // The piece in hand is the top of the stack; halving it leaves its
    // second half in its place and puts the first on top, so no piece is
    // copied on its way through.
    TPiece stack[kArcStack];
    std::copy(p0, p0 + 2 * n, stack[0].p);
    stack[0].depth = 0;
    int32_t top = 0;
    while (!full) {
        TPiece& piece = stack[top];
        const int64_t* p = piece.p;
        int64_t ylo = p[1];
        int64_t yhi = p[1];
        bool up = true;
        bool down = true;
        for (int32_t i = 1; i < n; ++i) {
            ylo = std::min(ylo, p[2 * i + 1]);
            yhi = std::max(yhi, p[2 * i + 1]);
            up &= p[2 * i + 1] >= p[2 * i - 1];
            down &= p[2 * i + 1] <= p[2 * i - 1];
        }
        // A piece that reaches no sample line adds no intercept: its chord
        // only moves the pen. Otherwise a monotonic piece becomes its chord
        // once it is flat: its controls within kFlat of the chord's
        // corresponding points along both axes (a piece only short in y can
        // still bow far in x near a horizontal tangent).
        auto crossesNone = [&] {
            return CeilPixel(ylo + 1) * kPrecision - 1 > yhi && FloorPixel(yhi - 1) * kPrecision + 1 < ylo;
        };
        // A monotonic piece whose hull misses the band's sample lines adds no
        // intercept to it: its halves would stay inside that hull and move
        // the same way, so its chord leaves the pen, the run's direction
        // and its end where they would have left them.
        auto outsideBand = [&] { return yhi < bandFirstY || ylo > bandLastY; };
        // The flatness test, the dearest, only for a monotonic piece inside
        // the band that crosses a sample line.
        auto flat = [&] {
            int64_t bow = 0;
            for (int32_t axis = 0; axis < 2; ++axis) {
                const int64_t* q = p + axis;
                if constexpr (degree == 2) {
                    bow = std::max<int64_t>(bow, std::llabs(q[0] - 2 * q[2] + q[4]));
                } else {
                    bow = std::max<int64_t>(
                        {bow, std::llabs(2 * q[0] - 3 * q[2] + q[6]), std::llabs(q[0] - 3 * q[4] + 2 * q[6])});
                }
            }
            return bow <= kFlat;
        };
        bool none = crossesNone();
        if (none || piece.depth >= kArcStack - 2 || ((up || down) && (outsideBand() || flat()))) {
            if (none) {
                Skip(p[2 * degree], p[2 * degree + 1]);
            } else {
                Segment(p[2 * degree], p[2 * degree + 1]);
            }
            if (--top < 0) {
                break;
            }
            continue;
        }
        // Each axis of the piece is read before that axis of the halves is
        // written.
        int32_t depth = piece.depth + 1;
        TPiece& a = stack[top + 1];
        TPiece& b = piece;
        for (int32_t axis = 0; axis < 2; ++axis) {
            int64_t q[4];
            for (int32_t i = 0; i < n; ++i) {
                q[i] = p[2 * i + axis];
            }
            if constexpr (degree == 2) {
                int64_t l = (q[0] + q[1]) >> 1;
                int64_t r = (q[1] + q[2]) >> 1;
                int64_t m = (l + r) >> 1;
                int64_t first[3] = {q[0], l, m};
                int64_t second[3] = {m, r, q[2]};
                for (int32_t i = 0; i < 3; ++i) {
                    a.p[2 * i + axis] = first[i];
                    b.p[2 * i + axis] = second[i];
                }
            } else {
                int64_t l = (q[0] + q[1]) >> 1;
                int64_t c = (q[1] + q[2]) >> 1;
                int64_t r = (q[2] + q[3]) >> 1;
                int64_t lc = (l + c) >> 1;
                int64_t cr = (c + r) >> 1;
                int64_t m = (lc + cr) >> 1;
                int64_t first[4] = {q[0], l, lc, m};
                int64_t second[4] = {m, cr, r, q[3]};
                for (int32_t i = 0; i < 4; ++i) {
                    a.p[2 * i + axis] = first[i];
                    b.p[2 * i + axis] = second[i];
                }
            }
        }
        a.depth = b.depth = depth;
        ++top;
    }
}

int32_t TMonoRasterizer::BuildProfiles(const TOutlineSource& outline)
{
    used = 0;
    profileCount = 0;
    full = false;
    bandFirstY = SampleY(2 * bandLo);
    bandLastY = SampleY(2 * bandHi - 1);
    // A band of every scanline skips no contour.
    bool skipping = contoursChecked && (bandLo > 0 || bandHi < lines);
    int32_t contours = outline.ContourCount(0);
    for (int32_t c = 0; c < contours; ++c) {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        outline.ContourPoints(c, &first, &end);
        int32_t n = static_cast<int32_t>(end - first);
        if (n == 0 || (skipping && ContourOutside(first, n))) {
            continue;
        }
        direction = 0;
        contour = c;
        sequence = 0;
        auto at = [first](int32_t i) { return TPoint{first[i].x, first[i].y}; };
        auto kind = [first](int32_t i) { return first[i].kind; };
        int32_t status = DecomposeContour<TPoint>(this, n, at, kind, true);
        if (status != 0) {
            return status;
        }
        // The contour's last run meets its first at the starting point.
        if (profile >= 0 && !full) {
            words[profile + kSequence] |= kLastOfContour;
        }
        profile = -1;
    }
    if (!full) {
        contoursChecked = true;
    }
    return full ? kStatusMonoPoolFull : 0;
}

bool TMonoRasterizer::BandSurelyOverflows(const TOutlineSource& outline) const
{
    int32_t contours = outline.ContourCount(0);
    // What the bound below reaches at most: every contour crossing every
    // sample line of the band.
    if ((4 * (bandHi - bandLo) + 2 * kHeaderWords) * contours <= capacity) {
        return false;
    }
    int64_t offset = swapped ? offsetX : offsetY;
    int64_t needed = 0;
    for (int32_t c = 0; c < contours; ++c) {
        const TOutlinePoint* points;
        const TOutlinePoint* end;
        outline.ContourPoints(c, &points, &end);
        int32_t lo = INT32_MAX;
        int32_t hi = INT32_MIN;
        for (const TOutlinePoint* p = points; p < end; ++p) {
            if (p->kind == kOutlineOnCurve) {
                int32_t v = swapped ? p->x : p->y;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        if (lo >= hi) {
            continue;
        }
        int64_t first;
        int64_t last;
        SampleLines(((lo + offset) << (kPrecisionBits - 6)) - kHalf, ((hi + offset) << (kPrecisionBits - 6)) - kHalf,
                    &first, &last);
        first = std::max(first, 2 * bandLo);
        last = std::min(last, 2 * bandHi - 1);
        if (first <= last) {
            needed += 2 * (last - first + 1) + 2 * kHeaderWords;
            if (needed > capacity) {
                return true;
            }
        }
    }
    return false;
}

bool TMonoRasterizer::ContourOutside(const TOutlinePoint* points, int32_t n) const
{
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = swapped ? points[i].x : points[i].y;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    int64_t offset = swapped ? offsetX : offsetY;
    int64_t ylo = ((lo + offset) << (kPrecisionBits - 6)) - kHalf;
    int64_t yhi = ((hi + offset) << (kPrecisionBits - 6)) - kHalf;
    return yhi < bandFirstY || ylo > bandLastY;
}

bool TMonoRasterizer::IsSet(int64_t x, int64_t y) const
{
    if (swapped) {
        std::swap(x, y);
    }
    if (x < 0 || x >= target.width || y < 0 || y >= target.height) {
        return false;
    }
    const uint8_t* row = Row(y);
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TMonoRasterizer::SetPixel(int64_t x, int64_t y)
{
    if (swapped) {
        std::swap(x, y);
    }
    if (x < 0 || x >= target.width || y < 0 || y >= target.height) {
        return;
    }
    uint8_t* row = Row(y);
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

uint8_t* TMonoRasterizer::Row(int64_t y) const
{
    return target.pitch > 0 ? target.pixels + (target.height - 1 - y) * int64_t{target.pitch}
                            : target.pixels - y * int64_t{target.pitch};
}

inline void TMonoRasterizer::FillSpan(uint8_t* row, int64_t left, int64_t right) const
{
    left = std::max<int64_t>(left, 0);
    right = std::min<int64_t>(right, target.width - 1);
    if (left > right) {
        return;
    }
    int64_t c1 = left >> 3;
    int64_t c2 = right >> 3;
    uint8_t f1 = static_cast<uint8_t>(0xFF >> (left & 7));
    uint8_t f2 = static_cast<uint8_t>(0xFF << (7 - (right & 7)));
    if (c1 == c2) {
        row[c1] |= f1 & f2;
        return;
    }
    row[c1] |= f1;
    // The whole bytes between the ends.
    for (int64_t c = c1 + 1; c < c2; ++c) {
        row[c] = 0xFF;
    }
    row[c2] |= f2;
}

// The two profiles follow each other in one contour and the vertex where
// they meet lies in this scanline's pixel row: the sliver is the tip of a
// spike, which keeps no pixel.
bool TMonoRasterizer::IsStub(int32_t a, int32_t b, int64_t line) const
{
    const int32_t* pa = words + a;
    const int32_t* pb = words + b;
    if (pa[kContour] != pb[kContour]) {
        return false;
    }
    int32_t sa = pa[kSequence] & ~kLastOfContour;
    int32_t sb = pb[kSequence] & ~kLastOfContour;
    int64_t joint;
    if (sb == sa + 1 || (sb == 0 && (pa[kSequence] & kLastOfContour) != 0)) {
        joint = pa[kEndY];
    } else if (sa == sb + 1 || (sa == 0 && (pb[kSequence] & kLastOfContour) != 0)) {
        joint = pb[kEndY];
    } else {
        return false;
    }
    return joint > line * kPrecision - kHalf && joint < line * kPrecision + kHalf;
}

template <bool columns>
int32_t TMonoRasterizer::Sweep()
{
    // The profiles ordered by their lowest sample line; each one is active
    // from it to its last, its place in the order (rank) breaking ties of x.
    int32_t order[kMaxProfiles];
    int32_t profiles = 0;
    for (int32_t p = 0; p < used; p += kHeaderWords + words[p + kCount]) {
        if (profiles == kMaxProfiles) {
            return kStatusMonoPoolFull; // a smaller band has fewer
        }
        order[profiles++] = p;
    }
    auto low = [this](int32_t p) {
        const int32_t* h = words + p;
        return h[kDirection] > 0 ? h[kFirstLine] : h[kFirstLine] - (h[kCount] - 1);
    };
    std::sort(order, order + profiles, [&](int32_t a, int32_t b) { return low(a) < low(b); });
    TActive up[kMaxActive];
    TActive down[kMaxActive];
    int32_t nu = 0;
    int32_t nd = 0;
    int32_t next = 0;
    // The earliest last sample line of each list: no profile ends before.
    int64_t upEnd = INT64_MAX;
    int64_t downEnd = INT64_MAX;
    for (int64_t sample = 2 * bandLo; sample < 2 * bandHi; ++sample) {
        if (nu == 0 && nd == 0) {
            // Lines without an active profile set nothing: on to the next
            // profile's first.
            if (next == profiles) {
                break;
            }
            sample = std::max<int64_t>(sample, low(order[next]));
        }
        int64_t line = sample >> 1;
        for (; next < profiles && low(order[next]) <= sample; ++next) {
            int32_t p = order[next];
            const int32_t* h = words + p;
            int32_t end = low(p) + h[kCount] - 1;
            if (h[kDirection] > 0) {
                if (nu == kMaxActive) {
                    return kStatusInvalidOutline;
                }
                up[nu++] = TActive{0, next, p + kHeaderWords, end, p};
                upEnd = std::min<int64_t>(upEnd, end);
            } else {
                if (nd == kMaxActive) {
                    return kStatusInvalidOutline;
                }
                down[nd++] = TActive{0, next, p + kHeaderWords + h[kCount] - 1, end, p};
                downEnd = std::min<int64_t>(downEnd, end);
            }
        }
        if (nu != nd) {
            return kStatusMonoNegativeProfile;
        }
        uint8_t* row = columns ? nullptr : Row(line);
        TakeIntercepts<1>(words, up, nu);
        TakeIntercepts<-1>(words, down, nd);
        for (int32_t i = 0; i < nu; ++i) {
            int64_t x1 = std::min(up[i].x, down[i].x);
            int64_t x2 = std::max(up[i].x, down[i].x);
            int64_t e1 = CeilPixel(x1);
            int64_t e2 = FloorPixel(x2);
            if (e1 <= e2) {
                if (!columns) {
                    FillSpan(row, e1, e2);
                } else if (e1 == e2 && x2 - x1 < kPrecision) {
                    // A part thinner than a pixel across the scanlines keeps
                    // the pixel whose centre it holds.
                    SetPixel(e1, line);
                }
                continue;
            }
            if (!dropOuts || IsStub(up[i].id, down[i].id, line)) {
                continue;
            }
            // Both intercepts lie between the centres e2 and e1 = e2 + 1: the
            // sliver keeps the pixel of the lower centre (the one inside the
            // target when that is off it); none when the other is set.
            int64_t pixel = e2;
            if (pixel < 0) {
                pixel = e1;
            } else if (pixel >= across) {
                pixel = e2;
            }
            int64_t other = pixel == e1 ? e2 : e1;
            if (IsSet(other, line) || IsSet(pixel, line)) {
                continue;
            }
            SetPixel(pixel, line);
        }
        if (upEnd == sample) {
            upEnd = RetireEnded(up, &nu, sample);
        }
        if (downEnd == sample) {
            downEnd = RetireEnded(down, &nd, sample);
        }
    }
    return 0;
}

int32_t TMonoRasterizer::Pass(const TOutlineSource& outline)
{
    struct TBand {
        int64_t lo, hi;
        int32_t depth;
    } stack[kMaxSplits + 2];
    int32_t top = 0;
    stack[0] = TBand{0, lines, 0};
    while (top >= 0) {
        TBand band = stack[top--];
        bandLo = band.lo;
        bandHi = band.hi;
        // A band sure to fill the pool is split without a build: a build
        // that fills it leaves nothing behind but the split.
        int32_t status = contoursChecked && BandSurelyOverflows(outline) ? kStatusMonoPoolFull : BuildProfiles(outline);
        if (status == 0) {
            status = swapped ? Sweep<true>() : Sweep<false>();
        }
        if (status == kStatusMonoPoolFull) {
            if (band.depth >= kMaxSplits || band.hi - band.lo < 2) {
                return kStatusInvalidOutline;
            }
            int64_t mid = band.lo + (band.hi - band.lo) / 2;
            stack[++top] = TBand{mid, band.hi, band.depth + 1};
            stack[++top] = TBand{band.lo, mid, band.depth + 1};
            continue;
        }
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

int32_t TMonoRasterizer::Render(const TOutlineSource& outline, const TRasterTarget& bitmap, int32_t mode,
                                const TPoint* offset)
{
    if (outline.ContourCount(0) == 0) {
        return 0;
    }
    if (bitmap.format != kRasterFormatMono) {
        return kStatusRasterBadFormat;
    }
    int32_t status = outline.Validate();
    if (status != 0) {
        return status;
    }
    offsetX = offset ? offset->x : 0;
    offsetY = offset ? offset->y : 0;
    TRect box;
    outline.ControlBox(&box);
    if (box.left + offsetX <= -kCoordinateLimit || box.right + offsetX >= kCoordinateLimit ||
        box.top + offsetY <= -kCoordinateLimit || box.bottom + offsetY >= kCoordinateLimit) {
        return kStatusInvalidOutline;
    }
    if (bitmap.width <= 0 || bitmap.height <= 0 || !bitmap.pixels) {
        return 0;
    }
    target = bitmap;
    dropOuts = mode != kMonoNoDropOuts;
    swapped = false;
    contoursChecked = false;
    lines = target.height;
    across = target.width;
    status = Pass(outline);
    if (status == 0 && dropOuts) {
        swapped = true;
        lines = target.width;
        across = target.height;
        status = Pass(outline);
        swapped = false;
    }
    return status;
}

TMonoRasterizer* CreateMonoRasterizer(int32_t* status, void* pool, int32_t poolBytes)
{
    if (!pool || poolBytes < 4 * (kHeaderWords + 2)) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    TMonoRasterizer* r = new TMonoRasterizer(pool, poolBytes);
    if (!r) {
        *status = kStatusOutOfMemory;
    }
    return r;
}

void DestroyMonoRasterizer(TMonoRasterizer* rasterizer)
{
    delete rasterizer;
}

int32_t MonoRender(TMonoRasterizer* rasterizer, const TOutlineSource& outline, const TRasterTarget& target,
                   int32_t mode, const TPoint* offset)
{
    return rasterizer->Render(outline, target, mode, offset);
}
