// Shared arithmetic of the graphics library: 16.16 fixed point (transforms,
// sizes, angles), 26.6 points (outlines) and doubles (layout positions).
//
// What must stay true everywhere here: fixed-point results never wrap. Every
// product, quotient and transformed coordinate is computed in 64 bits and
// saturates to +-0x7FFFFFFF; a double that does not fit (or is NaN) becomes
// the nearest representable value (NaN becomes 0).
#pragma once

#include <climits>
#include <cstdint>

class TArray;

using TFixed = int32_t; // 16.16

constexpr TFixed kFixedOne = 0x10000;
constexpr TFixed kFixedMax = 0x7FFFFFFF;
// Angles are 16.16 radians.
constexpr TFixed kFixedPi = 205887;
constexpr TFixed kFixedHalfPi = 102944;
constexpr TFixed kFixedQuarterPi = 51472;
constexpr TFixed kFixedTwoPi = 411775;
// The angle difference folds with this modulus (one unit under 2 pi).
constexpr TFixed kFixedTwoPiDifference = 411774;

struct TPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct TDoublePoint {
    double x = 0;
    double y = 0;
};

// right and bottom are exclusive.
struct TRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool IsEmpty() const { return right <= left || bottom <= top; }
};

struct TDoubleRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool IsEmpty() const { return !(right > left) || !(bottom > top); }
};

// A segment with its length, as the text-on-path code measures paths.
struct TDoubleSegment {
    TDoublePoint start;
    TDoublePoint end;
    double length = 0;
};

// ---------------------------------------------------------------------------
// Scalars

TFixed FixedMul(TFixed a, TFixed b);
TFixed FixedDiv(TFixed a, TFixed b);
TFixed DoubleToFixed(double x);
// Half away from zero, saturated to the int32 range (NaN gives 0). Inline:
// text layout rounds several positions per glyph.
inline int32_t RoundToInt(double x)
{
    if (x != x)
        return 0;
    const double v = x >= 0 ? x + 0.5 : x - 0.5;
    if (v >= 2147483647.0)
        return kFixedMax;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
// Sine and cosine of any 16.16 angle as unit 16.16 values.
void FixedSinCos(TFixed angle, TFixed* sine, TFixed* cosine);
// Direction of (x, y) in (-pi, pi].
TFixed FixedAtan2(TFixed x, TFixed y);
TFixed FixedPow(TFixed x, TFixed e);
// b - a brought into (-pi, pi].
TFixed AngleDifference(TFixed a, TFixed b);
int32_t VectorLength(int32_t x, int32_t y);
uint32_t IntSqrt(uint32_t n);
// 5-6-5 to 0x00RRGGBB by bit replication.
uint32_t ExpandRgb565(uint16_t v);

// ---------------------------------------------------------------------------
// Transforms. The point (x, y) maps to (a x + c y + e, b x + d y + f).

struct TAffineTransform;

struct TFixedTransform {
    TFixed a = kFixedOne; // x scale
    TFixed b = 0;
    TFixed c = 0;
    TFixed d = kFixedOne; // y scale
    TFixed e = 0;         // x translation
    TFixed f = 0;         // y translation
    // 1 exactly when (a, b, c, d, e, f) = (1, 0, 0, 1, 0, 0).
    uint8_t identity = 1;

    void Set(TFixed a, TFixed b, TFixed c, TFixed d, TFixed e, TFixed f);
    void FromAffine(const TAffineTransform& t);
    void Translate(TFixed dx, TFixed dy);
    // this = this followed by other.
    void Concat(const TFixedTransform& other);
    // Rotation by the direction of (dx, dy).
    void Rotate(TFixed dx, TFixed dy);
    void Scale(TFixed sx, TFixed sy);
    // The transform that moves segment from0-from1 onto to0-to1.
    void MapSegment(const TPoint& from0, const TPoint& from1, const TPoint& to0, const TPoint& to1);
    void MapRect(const TRect& from, const TRect& to);
    void UpdateIdentity();
};

struct TAffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;
    uint8_t identity = 1;

    void Set(double a, double b, double c, double d, double e, double f);
    void UpdateIdentity();
};

// Integer point in, same units out: (a x + c y + e + 0x8000) >> 16, where
// the translation is read in the point's units.
TPoint TransformPoint(const TFixedTransform& t, int32_t x, int32_t y);
// As TransformPoint; with grid the result is rounded to multiples of 64; with
// nonzero a nonzero input that lands on (0, 0) becomes 64 (signed) along its
// larger component, so a tiny offset stays at least one pixel.
TPoint TransformPoint26(const TFixedTransform& t, int32_t x, int32_t y, bool grid, bool nonzero);
// 16.16 point transformed in place with FixedMul products.
void TransformPointFixed(const TFixedTransform& t, TPoint* point);
bool TransformsEqual(const TFixedTransform& t, const TFixedTransform& u);

// t = t followed by u.
void AffineConcat(TAffineTransform* t, const TAffineTransform& u);
TAffineTransform AffineFromFixed(const TFixedTransform& t);
TAffineTransform AffineMapRect(const TDoubleRect& from, const TDoubleRect& to);
TDoublePoint AffineTransformPoint(const TAffineTransform& t, const TDoublePoint& p);

// ---------------------------------------------------------------------------
// Rectangles, lines and segments

inline void IntersectRects(TRect* r, const TRect& s)
{
    r->left = r->left > s.left ? r->left : s.left;
    r->top = r->top > s.top ? r->top : s.top;
    r->right = r->right < s.right ? r->right : s.right;
    r->bottom = r->bottom < s.bottom ? r->bottom : s.bottom;
}
void UnionRects(TDoubleRect* r, const TDoubleRect& s);
// One Liang-Barsky step; false when [t0, t1] empties.
bool ClipParameter(double* t0, double* t1, double p, double q);
// The intersection of the lines a-b and c-d; 0, or 28 for parallel lines.
int32_t IntersectLines(const TPoint& a, const TPoint& b, const TPoint& c, const TPoint& d, TPoint* out);
int32_t IntersectLinesFixed(const TPoint& a, const TPoint& b, const TPoint& c, const TPoint& d, TPoint* out);
int32_t IntersectLines(const TDoublePoint& a, const TDoublePoint& b, const TDoublePoint& c, const TDoublePoint& d,
                       TDoublePoint* out);
void SegmentLength(TDoubleSegment* segment, const TDoublePoint& p, const TDoublePoint& q);

// ---------------------------------------------------------------------------
// Small array operations of the font engine

// Removes the first element equal byte for byte; 3 when there is none.
int32_t ArrayRemoveValue(TArray* array, const void* element);
bool ArrayEquals(const TArray& a, const TArray& b);
int32_t ArrayAppend(TArray* array, const void* element);
