// The anti-aliasing scan converter. Edges are traced cell by cell in 24.8
// coordinates; each pixel cell accumulates the signed height of the edges
// inside it (cover) and twice the signed area they leave to its left (area).
// Keeping each row's cells ordered by column and summing covers from the left
// gives every pixel's coverage. A band holds its cells in one of three
// stores, the first that fits the pool: a grid of one word per pixel that
// running sums turn into coverage, a grid of cell indices (half the pool at
// most) with the touched cells after it, or per row a list ordered by column.
// A wide area rendered into the built-in bitmap, whose pixels may be set in
// any order, is instead cut into tiles that each fit the summed grid, unless
// its outline is thin enough (a stroke) that list bands sized to its cells
// cost less. An area cut into several bands of the summed grid first
// flattens its outline into a path held beside the pool, and each band walks
// only the path's edges that reach it.
//
// What must stay true: the cells live only in the caller's pool; when a band
// of lists needs more cells than the pool holds, it gives up its lowest rows
// to the next band, and a single row that still overflows, or a band of the
// index grid, is bisected (rows first, then columns) and each part is traced
// again. The coverage and the spans do not depend on how the area is cut into
// bands, slices or tiles, nor on which store a band uses.
#include "graphics/Rasterizer.h"

#include "OutlineDecompose.h"
#include "RasterStep.h"
#include "base/Status.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A pixel cell of a band row, in the row's list ordered by x. Indices are
// 16 bits: a band holds at most kMaxCells cells. Twelve bytes, so that a
// band holds a third more cells than with full columns and a link back:
// the column counts from the slice's fold column, and the lists take slices
// of at most kMaxListColumns columns.
struct TCell {
    int32_t cover;
    int32_t area;
    int16_t x;    // column - (sliceX0 - 1)
    int16_t next; // index of the next cell of the row, or -1
};
constexpr int32_t kMaxCells = 0x7FFF;

// A row's last touched cell and the one before it, in one word.
constexpr int32_t Touched(int32_t cell, int32_t before)
{
    return static_cast<int32_t>(static_cast<uint32_t>(before) << 16 | static_cast<uint16_t>(cell));
}
constexpr int64_t kMaxListColumns = 0x7FFF;
// The first guess of a band's rows: a row for every 128 bytes of the pool.
constexpr int32_t kPoolBytesPerBandRow = 128;
// The smallest pool the converter takes.
constexpr int32_t kMinPoolBytes = 64;
// Summed-grid rows at least this wide sweep in two passes, the second in
// vector lanes.
constexpr int32_t kVectorSweepPixels = 16;
// A band of the path marks, in one word, the blocks of columns its edges
// reach; its rows sweep only those, in vector steps, and fill the runs
// between them. A thin outline over a wide area, a stroke, leaves most of
// a row's blocks untouched. Blocks are of eight columns, or sixteen for
// areas too wide for 64 blocks of eight.
constexpr int32_t kBandMarkShift = 3;
constexpr int64_t kMaxBandMarkColumns = int64_t{64} << (kBandMarkShift + 1);
// Narrower areas, a glyph's, have rows of few blocks and mostly touched: the
// marks would cost their edges more than their sweeps save.
constexpr int64_t kMinBandMarkColumns = 128;
// A row's tail of at least this many pixels past the vector steps takes one
// more vector step, over the last sixteen pixels, instead of the scalar loop.
constexpr int32_t kLastStepTail = 6;

// A cell behind the index grid, one per touched pixel.
struct TGridCell {
    int32_t cover;
    int32_t area;
};

// The cell being accumulated, before it goes into its row's list.
struct TOpenCell {
    int32_t x;
    int32_t y;
    int32_t cover;
    int32_t area;
};

// Where AddCell puts a cell: the lists or the index grid, the summed grid,
// or the summed grid of a tile, which also marks the blocks of pixels it
// touches; or the summed grid of a band of the path, whose edge walks mark
// the blocks of columns they reach.
constexpr int kCellStore = 0;
constexpr int kSumStore = 1;
constexpr int kTileStore = 2;
constexpr int kMarkedSumStore = 3;
// A tile row's mark bit covers this many pixels.
constexpr int32_t kMarkBlock = 8;
constexpr int32_t kMarkBits = 32;
// The widest tile whose marks fit a word: a cell of the last pixel marks
// the block after it.
constexpr int64_t kMaxTileColumns = kMarkBits * kMarkBlock - 1;
// A wide area may take list bands instead of tiles when it has at least
// this many pixels per estimated cell. The rough costs, in instructions,
// that weigh the two: a point walked once more, and what a cell of an arc
// costs the lists more, or a cell of a line less, than the tiles.
constexpr int64_t kSparseCellPixels = 8;
constexpr int64_t kPointWalkCost = 55;
constexpr int64_t kArcCellCost = 62;
constexpr int64_t kLineCellSaving = 40;

constexpr int32_t kPixelBits = 8;
constexpr int64_t kOnePixel = 1 << kPixelBits;
constexpr int32_t kMaxBands = 39;
constexpr int32_t kSpanBuffer = 32;
// The most bands an area is cut into to keep every band on the summed grid.
constexpr int64_t kMaxSumBands = 6;
// With its outline flattened once into the path, an area may take this many
// bands to stay on the summed grid: a band then costs a pass over the
// path's blocks and the edges near it, less than the lists' searches.
constexpr int64_t kMaxPathSumBands = 80;
// 26.6 coordinates must stay inside this magnitude to fit 24.8 in int32.
constexpr int64_t kCoordinateLimit = int64_t{1} << 29;

constexpr int32_t kCubicMaxDepth = 16;
// A rendering cut into many bands of the summed grid flattens its outline
// once, into at most this many points, so that each band walks only the
// edges that reach it rather than the whole outline and its arcs again. An
// outline that does not fit takes fewer, taller bands, each walking it
// again.
constexpr int32_t kPathPoints = 2048;
// How far (in 1/256 pixel, by the measures below) a flattened piece may
// stand off its arc before it is halved again.
constexpr int32_t kConicLevel = 64;
constexpr int32_t kCubicLevel = 128;

// de Casteljau halving of one coordinate of a cubic arc. Each new point is
// the floor of its exact value (sums first, one shift): halving the halves
// again would let the truncations pile up, and a control point a unit off
// can flip whether a piece is flat enough, changing the chords by up to an
// eighth of a pixel.
void SplitCubic(const int64_t* p, int64_t* first, int64_t* second)
{
    int64_t a = p[0] + p[1];
    int64_t b = p[1] + p[2];
    int64_t c = p[2] + p[3];
    int64_t m = (a + 2 * b + c) >> 3;
    first[0] = p[0];
    first[1] = a >> 1;
    first[2] = (a + b) >> 2;
    first[3] = m;
    second[0] = m;
    second[1] = (b + c) >> 2;
    second[2] = c >> 1;
    second[3] = p[3];
}

#if defined(__SSE2__)
// Four words of a summed-grid row: their running sums, from the sum carried
// in (carry, every lane) in two shifted adds, and the coverage of each, the
// magnitude of the signed sum shifted down (exact for the most negative one
// read unsigned). The words are cleared, so that the next band finds the
// grid empty; carry leaves with the last sum.
[[gnu::always_inline]] inline __m128i SumFourWords(uint32_t* w, __m128i* carry)
{
    __m128i* words = reinterpret_cast<__m128i*>(w);
    __m128i x = _mm_loadu_si128(words);
    _mm_storeu_si128(words, _mm_setzero_si128());
    x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi32(x, *carry);
    *carry = _mm_shuffle_epi32(x, 0xFF);
    __m128i sign = _mm_srai_epi32(x, 31);
    return _mm_srli_epi32(_mm_sub_epi32(_mm_xor_si128(x, sign), sign), 9);
}

// A summed-grid row of the nonzero rule into the bitmap, sixteen pixels a
// step: each group of four words takes its running sums in two shifted adds
// and the sum carried from the words before it, so the carried value costs
// one add and one shuffle per group, not one add per pixel. The words read
// are cleared, so that the next band finds the grid empty. Saturating packs
// clamp the coverage to 255. Returns how many pixels it swept, a multiple of
// sixteen, and leaves the running sum after them in sum; the caller sweeps
// the rest. Inlined into each sweep, which calls it once a row or run.
[[gnu::always_inline]] inline int32_t SweepSumsVector(uint32_t* w, int32_t pixels, uint32_t* sum, uint8_t* row)
{
    __m128i carry = _mm_set1_epi32(static_cast<int32_t>(*sum));
    int32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        __m128i c[4];
        for (int32_t k = 0; k < 4; ++k)
            c[k] = SumFourWords(w + i + 4 * k, &carry);
        __m128i coverage = _mm_packus_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
        // Pixels without coverage keep what the target held.
        __m128i* target = reinterpret_cast<__m128i*>(row + i);
        __m128i none = _mm_cmpeq_epi8(coverage, _mm_setzero_si128());
        _mm_storeu_si128(target, _mm_or_si128(coverage, _mm_and_si128(none, _mm_loadu_si128(target))));
    }
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    return i;
}

// Eight pixels the way of SweepSumsVector.
[[gnu::always_inline]] inline void SweepEightSums(uint32_t* w, uint32_t* sum, uint8_t* row)
{
    __m128i carry = _mm_set1_epi32(static_cast<int32_t>(*sum));
    __m128i c[2];
    for (int32_t k = 0; k < 2; ++k)
        c[k] = SumFourWords(w + 4 * k, &carry);
    __m128i coverage = _mm_packus_epi16(_mm_packs_epi32(c[0], c[1]), _mm_setzero_si128());
    __m128i* target = reinterpret_cast<__m128i*>(row);
    __m128i none = _mm_cmpeq_epi8(coverage, _mm_setzero_si128());
    _mm_storel_epi64(target, _mm_or_si128(coverage, _mm_and_si128(none, _mm_loadl_epi64(target))));
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
}

// The last tail pixels (1 to 15) of a row that SweepSumsVector has swept up
// to them, in one step over the sixteen pixels ending the row: the words of
// the pixels before the tail are zero by then, so the carried sum passes
// them unchanged, and those pixels keep the bytes already stored.
void SweepSumsLast(uint32_t* w, int32_t tail, uint32_t* sum, uint8_t* row)
{
    // Sixteen lanes from byte tail on: all ones for the pixels before the
    // tail, zeros for the tail's.
    alignas(16) static constexpr uint8_t kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    __m128i carry = _mm_set1_epi32(static_cast<int32_t>(*sum));
    __m128i c[4];
    for (int32_t k = 0; k < 4; ++k)
        c[k] = SumFourWords(w + 4 * k, &carry);
    __m128i coverage = _mm_packus_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
    __m128i* target = reinterpret_cast<__m128i*>(row);
    __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(coverage, _mm_setzero_si128()),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + tail)));
    _mm_storeu_si128(target,
                     _mm_or_si128(_mm_andnot_si128(keep, coverage), _mm_and_si128(keep, _mm_loadu_si128(target))));
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
}
#endif

class TBitmapSpanSink : public TSpanSink {
public:
    void Spans(int32_t y, int32_t count, const TSpan* spans) override
    {
        uint8_t* row = target.pixels + static_cast<int64_t>(y) * target.pitch;
        for (int32_t i = 0; i < count; ++i) {
            std::fill(row + spans[i].x, row + spans[i].x + spans[i].length, spans[i].coverage);
        }
    }
    int32_t Width() const override { return target.width; }
    int32_t Height() const override { return target.height; }

    TRasterTarget target;
};

} // namespace

class TGrayRasterizer : public TLibraryObject {
public:
    TGrayRasterizer(void* pool, int32_t poolBytes)
        : poolBase(static_cast<uint8_t*>(pool)), poolSize(poolBytes),
          bandHeight(std::max(poolBytes / kPoolBytesPerBandRow, 1))
    {
    }

    // offset (26.6, or null) is added to every point as it is read.
    int32_t Render(const TOutlineSource& outline, TSpanSink* sink, int32_t fillFlags, const TRect* clip,
                   const TPoint* offset = nullptr);

    // The path-sink operations, in 26.6.
    // Record: the points go into the flattened path instead of the band.
    template <bool Record = false>
    int32_t MoveTo(const TPoint& p)
    {
        penX = int64_t{p.x} << 2;
        penY = int64_t{p.y} << 2;
        if (Record) {
            AddPathPoint(penX, penY, true);
            return overflow ? kStatusGrayPoolFull : 0;
        }
        return 0;
    }
    template <bool Record = false>
    int32_t LineTo(const TPoint& p)
    {
        Line<Record>(int64_t{p.x} << 2, int64_t{p.y} << 2);
        return overflow ? kStatusGrayPoolFull : 0;
    }
    template <bool Record = false>
    int32_t ConicTo(const TPoint& control, const TPoint& end);
    template <bool Record = false>
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end);

    TBitmapSpanSink bitmapSink;

private:
    int32_t RenderBand(const TOutlineSource& outline);
    // The tiles of an area's width: as few columns of equal width as the
    // marks allow, and as many rows as then fit the pool.
    void TileShape(int64_t width, int64_t* columns, int64_t* rows) const;
    // An area too wide for the summed grid, and the shape of its tiles.
    struct TSparseArea {
        int64_t minX, minY, maxX, maxY;
        int64_t tileColumns, tileRows;
    };
    int64_t SparseBand(const TOutlineSource& outline, const TSparseArea& area) const;
    int32_t RenderTiles(const TOutlineSource& outline, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY);
    template <int Store>
    void FoldRows(int64_t ya, int64_t yb);
    template <bool Record = false>
    void Line(int64_t x2, int64_t y2);
    void Edge(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
    // Decomposes every contour into sink (this, or a recorder of the path);
    // Skip: contours known to lie outside the band and slice are passed over.
    template <bool Skip, typename Sink>
    int32_t WalkOutline(const TOutlineSource& outline, Sink* sink);
    void AddPathPoint(int64_t x, int64_t y, bool move);
    // Flattens the whole outline into the path; false when it does not fit.
    // the edges go to the bands of rows rows each from row y0 to y1.
    bool RecordPath(const TOutlineSource& outline, int64_t y0, int64_t y1, int64_t rows);
    void WalkPath();
    // The edge walk, built once per cell store (Store: kCellStore, kSumStore
    // or kTileStore), so that the store is not chosen again for every cell;
    // Inside: the edge lies strictly inside the slice's columns, so no cell
    // needs clipping.
    template <int Store, bool Inside>
    void Walk(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
    template <int Store, bool Inside>
    void RowLine(int32_t row, int64_t x1, int64_t y1, int64_t x2, int64_t y2);
    template <int Store, bool Inside>
    void AddCell(int64_t ex, int32_t ey, int32_t cover, int32_t area);
    void FlushCell();
    void Insert(int32_t index, int32_t row, int32_t before, int32_t after);
    // Cold, and out of line so that FlushCell saves no registers for it.
    [[gnu::noinline]] void InsertFreed(int32_t row, int32_t before, int32_t after);
    void ShrinkBand();
    template <bool ToBitmap, bool EvenOdd>
    void Sweep();
    template <bool ToBitmap, bool EvenOdd>
    void SweepGrid();
    template <bool ToBitmap, bool EvenOdd>
    void SweepSums();
    template <bool EvenOdd>
    void SweepTileRow(uint32_t* w, uint32_t* mark, int32_t pixels, uint8_t* row);
    void SweepMarkedRows();
    void SweepBand();
    template <bool EvenOdd>
    static uint8_t Coverage(int64_t value);
    // Coverage of a summed grid word, read as a signed 32-bit value.
    template <bool EvenOdd>
    static uint8_t SumCoverage(uint32_t value);
    void Emit(int32_t y, int32_t x, int32_t length, uint8_t coverage);
    void FlushSpans();
    bool OutsideBand(const int64_t* ys, int32_t n) const;
    // Whether a contour's points (its arcs' hull) lie above, below or right
    // of the band and slice, where each of its edges would be dropped.
    bool ContourOutside(const TOutlinePoint* points, int32_t n) const;

    // The pool holds, per band, one list head per row, the rows' last
    // touched cells, then the cells.
    uint8_t* poolBase;
    int32_t poolSize;
    int32_t bandHeight;
    int32_t* heads = nullptr;
    // Per row, the cell FlushCell touched last (low 16 bits, -1 for none)
    // and the cell before it in the row (high 16 bits, -1 at the row's
    // head), packed by Touched.
    int32_t* touched = nullptr;
    TCell* cells = nullptr;
    int32_t listBias = 0; // a list cell's column less its x
    int32_t capacity = 0;
    // With a grid, cells accumulate in place and the lists are unused. The
    // summed grid holds a word per pixel and column: a cell adds
    // cover * 512 - area to its own word and area to the next one, so a
    // row's running sum is each pixel's value. Words wrap (unsigned), which
    // keeps the sums exact while every pixel's value fits 32 bits: fewer
    // than 16384 layers of outline over one pixel. Each row has the fold
    // column, the slice's pixels and one word for the last pixel's area.
    // When it is too large, the index grid holds per pixel the index of its
    // cell in gridCells (-1 for none).
    uint32_t* sums = nullptr;
    // A tile's rows' marks, after its summed grid: bit b set where pixels
    // b * kMarkBlock .. + kMarkBlock - 1 of the row may have nonzero words.
    uint32_t* marks = nullptr;
    int32_t sumWidth = 0;
    int64_t sumBias = 0; // cell (x, y) adds at [y * sumWidth + x - sumBias]
    int16_t* gridIndex = nullptr;
    TGridCell* gridCells = nullptr;
    int32_t gridWidth = 0; // columns sliceX0 - 1 (the fold column) .. sliceX1 - 1
    int64_t gridBias = 0;  // cell (x, y) is at [y * gridWidth + x - gridBias]

    // One rendering.
    TSpanSink* sink = nullptr;
    bool evenOdd = false;
    // Added to every point read: a caller drawing an outline elsewhere need
    // not copy and move it first. Render has checked that the moved points
    // stay inside the coordinate limit.
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t conicLevel = kConicLevel;
    int32_t cubicLevel = kCubicLevel;
    int32_t bandY0 = 0;
    int32_t bandY1 = 0;
    int32_t sliceX0 = 0;
    int32_t sliceX1 = 0;
    // The band's and slice's limits in 24.8.
    int64_t bandTop = 0;
    int64_t bandBottom = 0;
    int64_t sliceLeft = 0;
    int64_t sliceRight = 0;
    // Set while tiles render into the built-in bitmap: edges left of the
    // slice then only add their cover to the fold column, row by row, and
    // edges, arcs and contours left or right of it are passed over whole.
    bool tiling = false;
    // The pool's first words known to be zero: the tiles' sweeps, and some
    // of the summed grid's, clear what they read, so a band or tile inside
    // them needs no clearing.
    int64_t cleanWords = 0;
    bool sweptClean = false; // the last sweep of the summed grid cleared it
    int32_t count = 0;
    int32_t freeCells = -1; // the list of cells freed by ShrinkBand, through next
    bool overflow = false;
    int64_t penX = 0;
    int64_t penY = 0;
    bool cellValid = false;
    // Every contour has been walked once in this rendering without a
    // malformed point sequence: later bands may skip the contours that lie
    // outside them, which would add no cell and report no error.
    bool contoursChecked = false;
    TOpenCell cell{};
    // The flattened outline of this rendering, in 24.8 (which the coordinate
    // limit keeps inside 32 bits): a point flagged in pathMoves starts a
    // contour, every other one ends an edge from the point before, named by
    // the point's index. The summed grid adds a band's cells in any order,
    // so the edges need not keep the outline's: each goes into the list of
    // the first band it reaches (pathHeads, through pathNext), and the band
    // walks them and the edges of earlier bands that reach it (pathActive),
    // then keeps those that reach further.
    struct TPathPoint {
        int32_t x;
        int32_t y;
    };
    // Whether the bands of this rendering take their edges from the path.
    bool pathReady = false;
    // The outline's control box, moved, in 24.8: its points, and so the
    // points its arcs are flattened into, lie inside it.
    int64_t boxLeft = 0;
    int64_t boxTop = 0;
    int64_t boxRight = 0;
    int64_t boxBottom = 0;
    // The band takes the summed grid, untiled and unmarked, and the control
    // box lies inside it and strictly inside the slice's columns, as a
    // glyph's rendered into its own bitmap mostly does: every edge then
    // takes the walk that neither clips nor drops.
    bool wholeInside = false;
    // Whether they mark the blocks of columns their edges reach (bit b: the
    // pixels from b << bandMarkShift, up to the next block, of every row of
    // the band may have nonzero words), and sweep only those.
    bool bandMarking = false;
    int32_t bandMarkShift = kBandMarkShift; // log2 of the columns of a block
    uint64_t bandMarks = 0;
    int32_t pathCount = 0;
    int32_t pathY0 = 0;
    int32_t pathRows = 1;
    int32_t activeCount = 0;
    // The pixels of the band's rows, from the slice's left, that its edges
    // may have given coverage; the rest keep the target's.
    int32_t sweepFirst = 0;
    int32_t sweepEnd = 0;
    TPathPoint path[kPathPoints];
    uint32_t pathMoves[kPathPoints / 32];
    int16_t pathNext[kPathPoints];
    int16_t pathActive[kPathPoints];
    int16_t pathHeads[kMaxPathSumBands];
    TSpan spans[kSpanBuffer];
    int32_t spanCount = 0;
    int32_t spanY = 0;
};

void TGrayRasterizer::FlushCell()
{
    if (!cellValid) {
        return;
    }
    cellValid = false;
    if (cell.cover == 0 && cell.area == 0) {
        return;
    }
    // The edges through a row mostly reach its cells in the order of x: the
    // search starts at the cell last touched in the row when this one lies
    // right of it, else at the row's head.
    int32_t row = cell.y - bandY0;
    int32_t x = cell.x - listBias;
    int32_t last = static_cast<int16_t>(touched[row]);
    int32_t lastBefore = touched[row] >> 16;
    int32_t before = -1; // the cell this one follows, or -1 at the row's head
    int32_t after;       // the cell this one precedes, or -1 at the row's end
    if (last >= 0 && cells[last].x <= x) {
        if (cells[last].x == x) {
            cells[last].cover += cell.cover;
            cells[last].area += cell.area;
            return;
        }
        before = last;
        after = cells[last].next;
    } else if (last >= 0 && (lastBefore < 0 || cells[lastBefore].x < x)) {
        // An edge running leftward: the cell goes just before the last.
        before = lastBefore;
        after = last;
    } else {
        after = heads[row];
    }
    while (after >= 0 && cells[after].x < x) {
        before = after;
        after = cells[after].next;
    }
    if (after >= 0 && cells[after].x == x) {
        touched[row] = Touched(after, before);
        cells[after].cover += cell.cover;
        cells[after].area += cell.area;
        return;
    }
    if (count == capacity) {
        InsertFreed(row, before, after);
        return;
    }
    Insert(count++, row, before, after);
}

inline void TGrayRasterizer::Insert(int32_t index, int32_t row, int32_t before, int32_t after)
{
    cells[index] = TCell{cell.cover, cell.area, static_cast<int16_t>(cell.x - listBias), static_cast<int16_t>(after)};
    if (before >= 0) {
        cells[before].next = static_cast<int16_t>(index);
    } else {
        heads[row] = index;
    }
    touched[row] = Touched(index, before);
}

// The lists are full: the open cell takes a freed one. When none is left,
// the band gives up its lowest row that has cells, and the rows below it,
// and frees those cells; the next band traces those rows again. Giving up
// no more keeps the band as high as the pool allows and throws few traced
// cells away. The rows kept have every cell of the edges walked so far and
// get those of the rest of the walk, so the band's coverage is as it would
// have been had it been cut there in the first place. A band down to one
// row whose cells fill the pool overflows. Every cell inserted after the
// first shrinking comes here (the count stays at the capacity), so the
// cells of rows given up, whose lists are left empty, are dropped here.
void TGrayRasterizer::InsertFreed(int32_t row, int32_t before, int32_t after)
{
    if (freeCells < 0 && cell.y < bandY1) {
        ShrinkBand();
    }
    if (overflow || cell.y >= bandY1) {
        return;
    }
    int32_t index = freeCells;
    freeCells = cells[index].next;
    Insert(index, row, before, after);
}

void TGrayRasterizer::ShrinkBand()
{
    int32_t rows = bandY1 - bandY0;
    int32_t freed = 0;
    while (rows > 1 && freed == 0) {
        --rows;
        int32_t i = heads[rows];
        heads[rows] = -1;
        touched[rows] = -1;
        while (i >= 0) {
            int32_t next = cells[i].next;
            cells[i].next = static_cast<int16_t>(freeCells);
            freeCells = i;
            ++freed;
            i = next;
        }
    }
    bandY1 = bandY0 + rows;
    bandBottom = int64_t{bandY1} * kOnePixel;
    overflow = freed == 0;
}

template <int Store, bool Inside>
inline void TGrayRasterizer::AddCell(int64_t ex, int32_t ey, int32_t cover, int32_t area)
{
    if (!Inside && ex >= sliceX1) {
        return; // cells right of the slice change no pixel inside it
    }
    if (!Inside && ex < sliceX0) {
        ex = sliceX0 - 1; // only their cover matters: one column holds it
    }
    int32_t x = static_cast<int32_t>(ex);
    if constexpr (Store != kCellStore) {
        uint32_t* w = sums + (static_cast<int64_t>(ey) * sumWidth + x - sumBias);
        w[0] += static_cast<uint32_t>(cover) * (2 * kOnePixel) - static_cast<uint32_t>(area);
#if defined(__GNUC__)
        // Two word-sized adds, not one paired add: the next cell of the row
        // reads this one's second word first, and a paired read of it would
        // have to wait for this paired store to reach the cache, as a store
        // can pass a load only a value it wholly covers.
        asm("" : "+m"(w[0]));
#endif
        w[1] += static_cast<uint32_t>(area);
        if constexpr (Store == kTileStore) {
            // Words u and u + 1 of the row are pixels u - 1 and u (the fold
            // column is word 0, read whatever the marks say).
            int64_t u = x - (int64_t{sliceX0} - 1);
            marks[ey - bandY0] |=
                (uint32_t{1} << (std::max<int64_t>(u - 1, 0) / kMarkBlock)) | (uint32_t{1} << (u / kMarkBlock));
        }
        return;
    }
    if (gridIndex != nullptr) {
        int16_t& i = gridIndex[static_cast<int64_t>(ey) * gridWidth + x - gridBias];
        if (i < 0) {
            if (count == capacity) {
                overflow = true;
                return;
            }
            gridCells[count] = TGridCell{0, 0};
            i = static_cast<int16_t>(count++);
        }
        gridCells[i].cover += cover;
        gridCells[i].area += area;
        return;
    }
    if (!cellValid || cell.x != x || cell.y != ey) {
        FlushCell();
        cell = TOpenCell{x, ey, 0, 0};
        cellValid = true;
    }
    cell.cover += cover;
    cell.area += area;
}

// A piece of an edge inside one scanline row.
template <int Store, bool Inside>
inline void TGrayRasterizer::RowLine(int32_t row, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    int64_t dy = y2 - y1;
    if (!Inside && Store == kTileStore && std::max(x1, x2) < sliceLeft) {
        // Every cell of the piece folds: only the sum of their covers counts.
        AddCell<Store, false>(int64_t{sliceX0} - 1, row, static_cast<int32_t>(dy), 0);
        return;
    }
    int64_t ex1 = x1 >> kPixelBits;
    int64_t ex2 = x2 >> kPixelBits;
    if (ex1 == ex2 || (x1 == x2)) {
        int64_t base = ex1 * kOnePixel;
        AddCell<Store, Inside>(ex1, row, static_cast<int32_t>(dy),
                               static_cast<int32_t>(dy * ((x1 - base) + (x2 - base))));
        return;
    }
    if (std::min(x1, x2) >= sliceRight) {
        return;
    }
    int64_t dx = x2 - x1;
    int64_t adx = dx > 0 ? dx : -dx;
    int64_t step = dx > 0 ? kOnePixel : -kOnePixel;
    // Boundaries between x1 and x2, in the direction of travel; the y where
    // the edge crosses one is rounded to the nearest 1/256.
    int64_t boundary = dx > 0 ? (ex1 + 1) * kOnePixel : ex1 * kOnePixel;
    if (dx < 0 && boundary == x1) {
        boundary -= kOnePixel;
    }
    TRasterStepper crossing;
    crossing.Start(dy * (boundary - x1) * (dx > 0 ? 1 : -1) + adx / 2, adx);
    // Most pieces cross one boundary: the increment is split only for more.
    bool several = (ex1 > ex2 ? ex1 - ex2 : ex2 - ex1) > 1;
    TRasterStepper::TIncrement next = several ? crossing.Split(dy * kOnePixel) : TRasterStepper::TIncrement{0, 0};
    int64_t ax = x1;
    int64_t ay = y1;
    if constexpr (Inside && (Store == kSumStore || Store == kMarkedSumStore)) {
        // The pieces' cells are neighbours, each one column on in the
        // direction of travel: a cell's word for the area it leaves the
        // next pixel and the following cell's own word are one word, which
        // takes both in one add. The words wrap, so the order of the adds
        // does not change them.
        uint32_t* w = sums + (static_cast<int64_t>(row) * sumWidth - sumBias);
        uint32_t pending = 0; // for the word the next cell adds to
        for (;;) {
            bool last = dx > 0 ? boundary >= x2 : boundary <= x2;
            int64_t bx = last ? x2 : boundary;
            int64_t by = last ? y2 : y1 + crossing.q;
            int64_t ex = (ax + bx) >> (kPixelBits + 1);
            int64_t base = ex * kOnePixel;
            int64_t pieceDy = by - ay;
            uint32_t area = static_cast<uint32_t>(static_cast<int32_t>(pieceDy * ((ax - base) + (bx - base))));
            uint32_t own = static_cast<uint32_t>(static_cast<int32_t>(pieceDy)) * (2 * kOnePixel) - area;
            if (dx > 0) {
                w[ex] += own + pending;
                pending = area;
            } else {
                w[ex + 1] += area + pending;
                pending = own;
            }
            if (last) {
                w[dx > 0 ? ex + 1 : ex] += pending;
                return;
            }
            ax = bx;
            ay = by;
            boundary += step;
            crossing.Step(next);
        }
    }
    for (;;) {
        bool last = dx > 0 ? boundary >= x2 : boundary <= x2;
        int64_t bx = last ? x2 : boundary;
        int64_t by = last ? y2 : y1 + crossing.q;
        int64_t ex = (ax + bx) >> (kPixelBits + 1);
        int64_t base = ex * kOnePixel;
        int64_t pieceDy = by - ay;
        if (pieceDy != 0) {
            AddCell<Store, Inside>(ex, row, static_cast<int32_t>(pieceDy),
                                   static_cast<int32_t>(pieceDy * ((ax - base) + (bx - base))));
        }
        if (last) {
            break;
        }
        ax = bx;
        ay = by;
        boundary += step;
        crossing.Step(next);
    }
}

template <bool Record>
inline void TGrayRasterizer::Line(int64_t x2, int64_t y2)
{
    int64_t x1 = penX;
    int64_t y1 = penY;
    penX = x2;
    penY = y2;
    if (Record) {
        AddPathPoint(x2, y2, false);
        return;
    }
    Edge(x1, y1, x2, y2);
}

inline void TGrayRasterizer::Edge(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    if (wholeInside) {
        // Every point of the outline lies inside the band and slice: no edge
        // is passed over or clipped, and the summed grid cannot overflow.
        if (y1 != y2) {
            Walk<kSumStore, true>(x1, y1, x2, y2);
        }
        return;
    }
    if (y1 == y2 || overflow) {
        return;
    }
    int64_t top = bandTop;
    int64_t bottom = bandBottom;
    if (std::max(y1, y2) <= top || std::min(y1, y2) >= bottom || std::min(x1, x2) >= sliceRight) {
        return;
    }
    bool inside = std::min(x1, x2) >= int64_t{sliceX0} * kOnePixel && std::max(x1, x2) < sliceRight;
    if (sums == nullptr) {
        inside ? Walk<kCellStore, true>(x1, y1, x2, y2) : Walk<kCellStore, false>(x1, y1, x2, y2);
    } else if (bandMarking) {
        inside ? Walk<kMarkedSumStore, true>(x1, y1, x2, y2) : Walk<kMarkedSumStore, false>(x1, y1, x2, y2);
    } else if (tiling) {
        inside ? Walk<kTileStore, true>(x1, y1, x2, y2) : Walk<kTileStore, false>(x1, y1, x2, y2);
    } else if (inside) {
        Walk<kSumStore, true>(x1, y1, x2, y2);
    } else {
        Walk<kSumStore, false>(x1, y1, x2, y2);
    }
}

template <int Store, bool Inside>
void TGrayRasterizer::Walk(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    int64_t top = bandTop;
    int64_t bottom = bandBottom;
    int64_t dx = x2 - x1;
    int64_t dy = y2 - y1;
    int64_t ady = dy > 0 ? dy : -dy;
    int64_t sign = dy > 0 ? 1 : -1;
    // x where the edge crosses height y, to the nearest 1/256.
    auto xAt = [&](int64_t y) { return x1 + RasterFloorDiv(dx * (y - y1) * sign + ady / 2, ady); };
    // Clip to the band, then walk the rows in the direction of travel.
    int64_t ya = std::clamp(y1, top, bottom);
    int64_t yb = std::clamp(y2, top, bottom);
    int64_t xa = ya == y1 ? x1 : xAt(ya);
    int64_t xEnd = yb == y2 ? x2 : xAt(yb);
    if constexpr (Store == kMarkedSumStore) {
        // Every cell of the clipped edge lies in the columns from xa to
        // xEnd; each adds to its pixel's word and the next one's, and a
        // cell folded left of the slice to the first pixel's.
        int64_t last = int64_t{sliceX1} - sliceX0 - 1;
        int64_t low = std::clamp((std::min(xa, xEnd) >> kPixelBits) - sliceX0, int64_t{0}, last);
        int64_t high = std::clamp((std::max(xa, xEnd) >> kPixelBits) - sliceX0 + 1, int64_t{0}, last);
        bandMarks |= (uint64_t{2} << (high >> bandMarkShift)) - (uint64_t{1} << (low >> bandMarkShift));
    }
    // The crossings of the row boundaries lie between xa and xEnd, so the
    // clipped edge is left or right of the slice all the way down.
    if (!Inside && Store == kTileStore) {
        if (std::max(xa, xEnd) < sliceLeft) {
            FoldRows<Store>(ya, yb);
            return;
        }
        if (std::min(xa, xEnd) >= sliceRight) {
            return;
        }
    }
    int64_t row = dy > 0 ? ya >> kPixelBits : (ya - 1) >> kPixelBits;
    int64_t next = dy > 0 ? (row + 1) * kOnePixel : row * kOnePixel;
    if (dy > 0 ? next >= yb : next <= yb) {
        RowLine<Store, Inside>(static_cast<int32_t>(row), xa, ya, xEnd, yb);
        return;
    }
    if (dx == 0) {
        // A vertical edge stays in one column: each row's piece is one cell.
        int64_t ex = x1 >> kPixelBits;
        int64_t twiceFraction = 2 * (x1 - ex * kOnePixel);
        for (;;) {
            bool last = dy > 0 ? next >= yb : next <= yb;
            int64_t end = last ? yb : next;
            int64_t pieceDy = end - ya;
            AddCell<Store, Inside>(ex, static_cast<int32_t>(row), static_cast<int32_t>(pieceDy),
                                   static_cast<int32_t>(pieceDy * twiceFraction));
            if (last) {
                return;
            }
            ya = next;
            row += sign;
            next += sign * kOnePixel;
        }
    }
    TRasterStepper crossing;
    crossing.Start(dx * (next - y1) * sign + ady / 2, ady);
    int64_t lastRow = dy > 0 ? (yb - 1) >> kPixelBits : yb >> kPixelBits;
    TRasterStepper::TIncrement nextRow =
        lastRow != row + sign ? crossing.Split(dx * kOnePixel) : TRasterStepper::TIncrement{0, 0};
    for (;;) {
        if (dy > 0 ? next >= yb : next <= yb) {
            RowLine<Store, Inside>(static_cast<int32_t>(row), xa, ya, xEnd, yb);
            return;
        }
        // x only grows (or only falls) along the edge: once a row starts
        // right of the slice going right, or left of it going left, so does
        // the rest of the edge.
        if (!Inside && Store == kTileStore) {
            if (dx > 0 && xa >= sliceRight) {
                return;
            }
            if (dx < 0 && xa < sliceLeft) {
                FoldRows<Store>(ya, yb);
                return;
            }
        }
        int64_t xn = x1 + crossing.q;
        RowLine<Store, Inside>(static_cast<int32_t>(row), xa, ya, xn, next);
        ya = next;
        xa = xn;
        row += sign;
        next += sign * kOnePixel;
        crossing.Step(nextRow);
    }
}

// An edge left of the slice: each row's cells fold into one, whose area
// cancels in the row's running sum, so only the row's share of the edge's
// height is added, as cover.
template <int Store>
void TGrayRasterizer::FoldRows(int64_t ya, int64_t yb)
{
    int64_t lo = std::min(ya, yb);
    int64_t hi = std::max(ya, yb);
    int64_t sign = yb > ya ? 1 : -1;
    for (int64_t row = lo >> kPixelBits; row * kOnePixel < hi; ++row) {
        int64_t piece = std::min(hi, (row + 1) * kOnePixel) - std::max(lo, row * kOnePixel);
        AddCell<Store, false>(int64_t{sliceX0} - 1, static_cast<int32_t>(row), static_cast<int32_t>(sign * piece), 0);
    }
}

bool TGrayRasterizer::ContourOutside(const TOutlinePoint* points, int32_t n) const
{
    int32_t minX = INT32_MAX;
    int32_t minY = INT32_MAX;
    int32_t maxY = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
        minX = std::min(minX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    minX += offsetX;
    minY += offsetY;
    maxY += offsetY;
    if (int64_t{maxY} * 4 <= bandTop || int64_t{minY} * 4 >= bandBottom || int64_t{minX} * 4 >= sliceRight) {
        return true;
    }
    if (!tiling) {
        return false;
    }
    // A closed contour left of the slice folds its cells only, and the
    // covers it adds to each row's fold cell sum to zero: down and up again.
    int32_t maxX = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
        maxX = std::max(maxX, points[i].x);
    }
    return (int64_t{maxX} + offsetX) * 4 < sliceLeft;
}

bool TGrayRasterizer::OutsideBand(const int64_t* ys, int32_t n) const
{
    int64_t top = bandTop;
    int64_t bottom = bandBottom;
    bool above = true;
    bool below = true;
    for (int32_t i = 0; i < n; ++i) {
        above = above && ys[i] >= bottom;
        below = below && ys[i] <= top;
    }
    return above || below;
}

template <bool Record>
int32_t TGrayRasterizer::ConicTo(const TPoint& control, const TPoint& end)
{
    int64_t x[3] = {penX, int64_t{control.x} << 2, int64_t{end.x} << 2};
    int64_t y[3] = {penY, int64_t{control.y} << 2, int64_t{end.y} << 2};
    // The deviation (twice the control's distance from the chord's midpoint,
    // per axis, in 1/256 pixel) falls by 4 per halving; 2^k pieces bring it
    // under the level. A flat arc is its chord: the bounds tests below would
    // draw the same line, so small glyphs, whose arcs are mostly flat, skip
    // them.
    int64_t d = std::max(std::llabs(x[0] - 2 * x[1] + x[2]), std::llabs(y[0] - 2 * y[1] + y[2]));
    // Left of the slice, the arc's pieces only fold their covers, whose sum
    // per row is the chord's. An outline inside the band and slice whole
    // needs only the flatness test.
    if (d <= conicLevel || (!wholeInside && (OutsideBand(y, 3) || std::min({x[0], x[1], x[2]}) >= sliceRight ||
                                             (tiling && std::max({x[0], x[1], x[2]}) < sliceLeft)))) {
        Line<Record>(x[2], y[2]);
        return overflow ? kStatusGrayPoolFull : 0;
    }
    int32_t k = 0;
    while (d > conicLevel && k < 16) {
        d >>= 2;
        ++k;
    }
    // Point i of n is the floor of N(i) / n^2 with N(i) = (n - i)^2 p0 +
    // 2 i (n - i) p1 + i^2 p2 + n^2 / 2, a quadratic in i: its exact forward
    // differences step it, and n^2 = 4^k makes the division a shift.
    int64_t n = int64_t{1} << k;
    int64_t n2 = n * n;
    int64_t ax = x[0] - 2 * x[1] + x[2];
    int64_t ay = y[0] - 2 * y[1] + y[2];
    int64_t nx = n2 * x[0] + n2 / 2;
    int64_t ny = n2 * y[0] + n2 / 2;
    int64_t dx = 2 * n * (x[1] - x[0]) + ax;
    int64_t dy = 2 * n * (y[1] - y[0]) + ay;
    for (int64_t i = 1; i <= n && !overflow; ++i) {
        nx += dx;
        ny += dy;
        dx += 2 * ax;
        dy += 2 * ay;
        Line<Record>(nx >> (2 * k), ny >> (2 * k));
    }
    return overflow ? kStatusGrayPoolFull : 0;
}

template <bool Record>
int32_t TGrayRasterizer::CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end)
{
    int64_t x[4] = {penX, int64_t{control1.x} << 2, int64_t{control2.x} << 2, int64_t{end.x} << 2};
    int64_t y[4] = {penY, int64_t{control1.y} << 2, int64_t{control2.y} << 2, int64_t{end.y} << 2};
    if (!wholeInside && (OutsideBand(y, 4) || std::min({x[0], x[1], x[2], x[3]}) >= sliceRight ||
                         (tiling && std::max({x[0], x[1], x[2], x[3]}) < sliceLeft))) {
        Line<Record>(x[3], y[3]);
        return overflow ? kStatusGrayPoolFull : 0;
    }
    // The arc is halved until, in each piece, three times the controls'
    // distance from the chord's trisection points (per axis, in 1/256 pixel)
    // is within the level; each such piece is one line. A depth bound keeps
    // the pending pieces on the stack.
    struct TArc {
        int64_t x[4];
        int64_t y[4];
        int32_t depth;
    } stack[kCubicMaxDepth + 2];
    int32_t top = 0;
    for (int32_t i = 0; i < 4; ++i) {
        stack[0].x[i] = x[i];
        stack[0].y[i] = y[i];
    }
    stack[0].depth = 0;
    while (top >= 0 && !overflow) {
        TArc arc = stack[top--];
        const int64_t* ax = arc.x;
        const int64_t* ay = arc.y;
        int64_t d = std::max({std::llabs(2 * ax[0] - 3 * ax[1] + ax[3]), std::llabs(ax[0] - 3 * ax[2] + 2 * ax[3]),
                              std::llabs(2 * ay[0] - 3 * ay[1] + ay[3]), std::llabs(ay[0] - 3 * ay[2] + 2 * ay[3])});
        // A piece above, below or right of the band and slice would add no
        // cell however it were halved: its halves stay inside its hull, so
        // every chord of them would be dropped and only the pen would move.
        if (d <= cubicLevel || arc.depth >= kCubicMaxDepth ||
            (!wholeInside && (OutsideBand(ay, 4) || std::min({ax[0], ax[1], ax[2], ax[3]}) >= sliceRight ||
                              (tiling && std::max({ax[0], ax[1], ax[2], ax[3]}) < sliceLeft)))) {
            Line<Record>(ax[3], ay[3]);
            continue;
        }
        TArc first;
        TArc second;
        first.depth = second.depth = arc.depth + 1;
        SplitCubic(ax, first.x, second.x);
        SplitCubic(ay, first.y, second.y);
        stack[++top] = second;
        stack[++top] = first;
    }
    return overflow ? kStatusGrayPoolFull : 0;
}

void TGrayRasterizer::FlushSpans()
{
    if (spanCount > 0) {
        sink->Spans(spanY, spanCount, spans);
        spanCount = 0;
    }
}

// The coverage of an accumulated value (cover * 512 - area).
template <bool EvenOdd>
uint8_t TGrayRasterizer::Coverage(int64_t value)
{
    // The magnitude is taken before the shift: shifting a negative value
    // first would round it away from zero, so contours of one orientation
    // (counter-clockwise ones, as CFF fonts draw) would gain a level on
    // every partly covered pixel.
    int64_t c = (value < 0 ? -value : value) >> 9;
    if (EvenOdd) {
        c &= 511;
        if (c > 256) {
            c = 512 - c;
        }
    }
    return static_cast<uint8_t>(c > 255 ? 255 : c);
}

template <bool EvenOdd>
inline uint8_t TGrayRasterizer::SumCoverage(uint32_t value)
{
    // The same as Coverage, in unsigned 32-bit lanes: the magnitude of the
    // most negative word is still exact.
    uint32_t magnitude = static_cast<int32_t>(value) < 0 ? 0u - value : value;
    uint32_t c = magnitude >> 9;
    if (EvenOdd) {
        c &= 511;
        c = c > 256 ? 512 - c : c;
    }
    return static_cast<uint8_t>(c > 255 ? 255 : c);
}

void TGrayRasterizer::Emit(int32_t y, int32_t x, int32_t length, uint8_t coverage)
{
    if (coverage == 0 || length <= 0) {
        return;
    }
    if (spanCount > 0 && spanY == y) {
        TSpan& last = spans[spanCount - 1];
        if (last.coverage == coverage && int64_t{last.x} + last.length == x) {
            last.length += length;
            return;
        }
    }
    if (spanCount == kSpanBuffer || (spanCount > 0 && spanY != y)) {
        FlushSpans();
    }
    spanY = y;
    spans[spanCount++] = TSpan{x, length, coverage};
}

// Walks each band row's cells from the left: the running cover gives the
// pixels between cells, a cell's own value is cover * 512 - area. The
// built-in bitmap sink gets its bytes written directly, as its Spans would.
template <bool ToBitmap, bool EvenOdd>
void TGrayRasterizer::Sweep()
{
    for (int32_t y = bandY0; y < bandY1; ++y) {
        int32_t i = heads[y - bandY0];
        if (i < 0) {
            continue;
        }
        uint8_t* row =
            ToBitmap ? bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch : nullptr;
        auto put = [&](int32_t x, int32_t length, uint8_t coverage) {
            if (!ToBitmap) {
                Emit(y, x, length, coverage);
            } else if (coverage != 0) {
                if (length == 1) {
                    row[x] = coverage;
                } else {
                    std::memset(row + x, coverage, static_cast<size_t>(length));
                }
            }
        };
        int64_t cover = 0;
        int32_t next = sliceX0; // first pixel not yet emitted
        for (; i >= 0; i = cells[i].next) {
            const TCell& c = cells[i];
            int32_t x = c.x + listBias;
            if (x < sliceX0) {
                cover += c.cover;
                continue;
            }
            if (x > next && cover != 0) {
                put(next, x - next, Coverage<EvenOdd>(cover * 2 * kOnePixel));
            }
            cover += c.cover;
            put(x, 1, Coverage<EvenOdd>(cover * 2 * kOnePixel - c.area));
            next = x + 1;
        }
        if (cover != 0 && next < sliceX1) {
            put(next, sliceX1 - next, Coverage<EvenOdd>(cover * 2 * kOnePixel));
        }
    }
}

// Every grid pixel is a cell, touched or not: an untouched one has the
// coverage of the running cover, as the pixels between list cells do, and
// equal coverages run together into the same spans either way.
template <bool ToBitmap, bool EvenOdd>
void TGrayRasterizer::SweepGrid()
{
    static const TGridCell kEmpty{0, 0};
    for (int32_t y = bandY0; y < bandY1; ++y) {
        int64_t first = static_cast<int64_t>(y - bandY0) * gridWidth;
        auto at = [&](int32_t i) -> const TGridCell& {
            int16_t k = gridIndex[first + i];
            return k >= 0 ? gridCells[k] : kEmpty;
        };
        int64_t cover = at(0).cover;
        if (ToBitmap) {
            uint8_t* row = bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch;
            for (int32_t i = 1; i < gridWidth; ++i) {
                const TGridCell& g = at(i);
                cover += g.cover;
                uint8_t coverage = Coverage<EvenOdd>(cover * 2 * kOnePixel - g.area);
                // Pixels without coverage keep what the target held; the
                // select keeps a branch on the coverage out of the loop.
                uint8_t& pixel = row[sliceX0 + i - 1];
                pixel = coverage != 0 ? coverage : pixel;
            }
            continue;
        }
        int32_t runStart = sliceX0;
        uint8_t runCoverage = 0;
        for (int32_t i = 1; i < gridWidth; ++i) {
            const TGridCell& g = at(i);
            cover += g.cover;
            uint8_t coverage = Coverage<EvenOdd>(cover * 2 * kOnePixel - g.area);
            if (coverage != runCoverage) {
                int32_t x = sliceX0 + i - 1;
                Emit(y, runStart, x - runStart, runCoverage);
                runStart = x;
                runCoverage = coverage;
            }
        }
        Emit(y, runStart, sliceX1 - runStart, runCoverage);
    }
}

// One row of a tile's summed grid into the bitmap. Only the marked blocks
// of pixels have cells; between them the running sum stays as it is, so
// each run between marked blocks has one coverage, filled or, where it is
// zero, left alone. The words read, and the marks, are cleared, so that the
// next tile finds the grid empty.
template <bool EvenOdd>
void TGrayRasterizer::SweepTileRow(uint32_t* w, uint32_t* mark, int32_t pixels, uint8_t* row)
{
    uint32_t sum = w[0];
    w[0] = 0;
    w[pixels + 1] = 0; // the last pixel's area, which no pixel reads
    ++w;
    uint32_t blocks = *mark;
    *mark = 0;
    int32_t next = 0; // first pixel not yet written
    auto fill = [&](int32_t end) {
        uint8_t coverage = SumCoverage<EvenOdd>(sum);
        if (coverage != 0 && end > next) {
            std::memset(row + next, coverage, static_cast<size_t>(end - next));
        }
    };
    while (blocks != 0) {
        int32_t start = std::countr_zero(blocks) * kMarkBlock;
        blocks &= blocks - 1;
        if (start >= pixels) {
            break;
        }
        fill(start);
        if (start + kMarkBlock <= pixels) {
            uint32_t values[kMarkBlock];
            for (int32_t k = 0; k < kMarkBlock; ++k) {
                sum += w[start + k];
                values[k] = sum;
            }
            for (int32_t k = 0; k < kMarkBlock; ++k) {
                w[start + k] = 0;
                uint8_t coverage = SumCoverage<EvenOdd>(values[k]);
                // Pixels without coverage keep what the target held.
                row[start + k] = coverage != 0 ? coverage : row[start + k];
            }
            next = start + kMarkBlock;
            continue;
        }
        for (int32_t i = start; i < pixels; ++i) {
            sum += w[i];
            w[i] = 0;
            uint8_t coverage = SumCoverage<EvenOdd>(sum);
            row[i] = coverage != 0 ? coverage : row[i];
        }
        next = pixels;
    }
    fill(pixels);
}

// The summed grid: each pixel's value is its row's running sum, the fold
// column's word starting it.
template <bool ToBitmap, bool EvenOdd>
void TGrayRasterizer::SweepSums()
{
    int32_t pixels = sliceX1 - sliceX0;
    if (ToBitmap && tiling) {
        for (int32_t y = bandY0; y < bandY1; ++y) {
            uint8_t* row = bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch + sliceX0;
            SweepTileRow<EvenOdd>(sums + static_cast<int64_t>(y - bandY0) * sumWidth, marks + (y - bandY0), pixels,
                                  row);
        }
        return;
    }
#if defined(__SSE2__)
    if (ToBitmap && !EvenOdd && bandMarking) {
        SweepMarkedRows();
        sweptClean = true;
        return;
    }
#endif
    // The sweep into the bitmap of the nonzero rule in vector lanes clears
    // the words it reads (the fold column's and the last pixel's area too):
    // the next band then needs no clearing. Short rows, mostly of glyphs
    // that take one band, keep the stores out of their pass.
#if defined(__SSE2__)
    constexpr bool kVectorClears = !EvenOdd;
#else
    constexpr bool kVectorClears = false;
#endif
    sweptClean = ToBitmap && kVectorClears && pixels >= kVectorSweepPixels;
    for (int32_t y = bandY0; y < bandY1; ++y) {
        uint32_t* w = sums + static_cast<int64_t>(y - bandY0) * sumWidth;
        uint32_t sum = w[0];
        if (ToBitmap && pixels < kVectorSweepPixels) {
            // Rows too short for the vector lanes (a glyph's pieces) take
            // one pass: the split below would run both loops in their
            // scalar tails.
            uint8_t* row = bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch + sliceX0;
            for (int32_t i = 0; i < pixels; ++i) {
                sum += w[i + 1];
                uint8_t coverage = SumCoverage<EvenOdd>(sum);
                row[i] = coverage != 0 ? coverage : row[i];
            }
            continue;
        }
#if defined(__SSE2__)
        if (ToBitmap && !EvenOdd) {
            uint8_t* row = bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch + sliceX0;
            w[0] = 0;
            int32_t end = sweepEnd;
            int32_t i = sweepFirst;
            i += SweepSumsVector(w + 1 + i, end - i, &sum, row + i);
            if (end - i >= kLastStepTail && end >= kVectorSweepPixels) {
                SweepSumsLast(w + 1 + end - kVectorSweepPixels, end - i, &sum, row + end - kVectorSweepPixels);
                i = end;
            }
            for (; i < end; ++i) {
                sum += w[i + 1];
                w[i + 1] = 0;
                uint8_t coverage = SumCoverage<EvenOdd>(sum);
                row[i] = coverage != 0 ? coverage : row[i];
            }
            w[end + 1] = 0; // the area of the last column the edges reached
            w[pixels + 1] = 0;
            continue;
        }
#endif
        if (ToBitmap) {
            // The running sums first, in place, then the coverage: the
            // second loop has no carried value and runs in vector lanes.
            for (int32_t i = 1; i <= pixels; ++i) {
                sum += w[i];
                w[i] = sum;
            }
            uint8_t* row = bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch + sliceX0;
            const uint32_t* values = w + 1;
            for (int32_t i = 0; i < pixels; ++i) {
                uint8_t coverage = SumCoverage<EvenOdd>(values[i]);
                // Pixels without coverage keep what the target held.
                row[i] = coverage != 0 ? coverage : row[i];
            }
            continue;
        }
        int32_t runStart = sliceX0;
        uint8_t runCoverage = 0;
        for (int32_t i = 0; i < pixels; ++i) {
            sum += w[i + 1];
            uint8_t coverage = SumCoverage<EvenOdd>(sum);
            if (coverage != runCoverage) {
                int32_t x = sliceX0 + i;
                Emit(y, runStart, x - runStart, runCoverage);
                runStart = x;
                runCoverage = coverage;
            }
        }
        Emit(y, runStart, sliceX1 - runStart, runCoverage);
    }
}

#if defined(__SSE2__)
// The rows of a marked band of the nonzero rule into the bitmap. Between the
// runs of marked blocks the running sum stays as it is: the pixels there
// take its coverage, or keep what the target held where it is zero. The
// words read are cleared, and those not read are zero already, so that the
// next band finds the grid empty.
void TGrayRasterizer::SweepMarkedRows()
{
    int32_t pixels = sliceX1 - sliceX0;
    for (int32_t y = bandY0; y < bandY1; ++y) {
        uint32_t* w = sums + static_cast<int64_t>(y - bandY0) * sumWidth;
        uint8_t* row = bitmapSink.target.pixels + static_cast<int64_t>(y) * bitmapSink.target.pitch + sliceX0;
        uint32_t sum = w[0];
        w[0] = 0;
        auto fill = [&](int32_t from, int32_t to) {
            uint8_t coverage = SumCoverage<false>(sum);
            if (coverage != 0 && to > from) {
                std::memset(row + from, coverage, static_cast<size_t>(to - from));
            }
        };
        uint64_t blocks = bandMarks;
        int32_t next = 0; // first pixel not yet written
        while (blocks != 0) {
            int32_t first = std::countr_zero(blocks);
            int32_t end = first + std::countr_one(blocks >> first);
            blocks = end < 64 ? blocks & (~uint64_t{0} << end) : 0;
            int32_t start = first << bandMarkShift;
            int32_t stop = std::min(end << bandMarkShift, pixels);
            fill(next, start);
            int32_t i = start + SweepSumsVector(w + 1 + start, stop - start, &sum, row + start);
            if (i + 8 <= stop) {
                SweepEightSums(w + 1 + i, &sum, row + i);
                i += 8;
            }
            for (; i < stop; ++i) {
                sum += w[i + 1];
                w[i + 1] = 0;
                uint8_t coverage = SumCoverage<false>(sum);
                row[i] = coverage != 0 ? coverage : row[i];
            }
            next = stop;
        }
        fill(next, pixels);
        w[pixels + 1] = 0;
    }
}
#endif

void TGrayRasterizer::SweepBand()
{
    bool toBitmap = sink == &bitmapSink;
    if (sums != nullptr) {
        if (toBitmap) {
            evenOdd ? SweepSums<true, true>() : SweepSums<true, false>();
        } else {
            evenOdd ? SweepSums<false, true>() : SweepSums<false, false>();
        }
    } else if (gridIndex != nullptr) {
        if (toBitmap) {
            evenOdd ? SweepGrid<true, true>() : SweepGrid<true, false>();
        } else {
            evenOdd ? SweepGrid<false, true>() : SweepGrid<false, false>();
        }
    } else if (toBitmap) {
        evenOdd ? Sweep<true, true>() : Sweep<true, false>();
    } else {
        evenOdd ? Sweep<false, true>() : Sweep<false, false>();
    }
}

template <bool Skip, typename Sink>
int32_t TGrayRasterizer::WalkOutline(const TOutlineSource& outline, Sink* target)
{
    int32_t contours = outline.ContourCount(0);
    for (int32_t c = 0; c < contours; ++c) {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        outline.ContourPoints(c, &first, &end);
        int32_t n = static_cast<int32_t>(end - first);
        if (n == 0 || (Skip && ContourOutside(first, n))) {
            continue;
        }
        auto kind = [first](int32_t i) { return first[i].kind; };
        int32_t status;
        if (offsetX == 0 && offsetY == 0) {
            // Unmoved outlines, glyphs among them, keep their reads plain.
            auto at = [first](int32_t i) { return TPoint{first[i].x, first[i].y}; };
            status = DecomposeContour<TPoint>(target, n, at, kind, true);
        } else {
            int32_t dx = offsetX;
            int32_t dy = offsetY;
            auto at = [first, dx, dy](int32_t i) { return TPoint{first[i].x + dx, first[i].y + dy}; };
            status = DecomposeContour<TPoint>(target, n, at, kind, true);
        }
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

void TGrayRasterizer::AddPathPoint(int64_t x, int64_t y, bool move)
{
    if (pathCount == kPathPoints) {
        overflow = true; // ends the decomposition: the path does not fit
        return;
    }
    int32_t i = pathCount++;
    path[i] = TPathPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    if (i % 32 == 0) {
        pathMoves[i / 32] = 0;
    }
    pathMoves[i / 32] |= static_cast<uint32_t>(move) << (i % 32);
}

namespace {

// The path-sink operations of a rasterizer, recording the flattened path.
template <typename Rasterizer>
struct TPathRecorder {
    int32_t MoveTo(const TPoint& p) { return r->template MoveTo<true>(p); }
    int32_t LineTo(const TPoint& p) { return r->template LineTo<true>(p); }
    int32_t ConicTo(const TPoint& c, const TPoint& e) { return r->template ConicTo<true>(c, e); }
    int32_t CubicTo(const TPoint& c1, const TPoint& c2, const TPoint& e)
    {
        return r->template CubicTo<true>(c1, c2, e);
    }
    Rasterizer* r;
};

} // namespace

// The arcs are flattened with no band or slice to cut them short: their
// pieces are those any band flattens where it meets them, and the pieces a
// band would have replaced by a chord lie outside it, as the chord does, and
// add no cell either way.
bool TGrayRasterizer::RecordPath(const TOutlineSource& outline, int64_t y0, int64_t y1, int64_t rows)
{
    bandTop = INT64_MIN;
    bandBottom = INT64_MAX;
    sliceLeft = INT64_MIN;
    sliceRight = INT64_MAX;
    pathCount = 0;
    overflow = false;
    TPathRecorder<TGrayRasterizer> recorder{this};
    int32_t status = WalkOutline<false>(outline, &recorder);
    overflow = false;
    if (status != 0 || pathCount == 0) {
        return false;
    }
    int64_t bands = (y1 - y0 + rows - 1) / rows;
    std::fill(pathHeads, pathHeads + bands, int16_t{-1});
    int64_t top = y0 * kOnePixel;
    int64_t bottom = y1 * kOnePixel;
    // Last first, so that each band's list runs in the outline's order.
    for (int32_t i = pathCount - 1; i >= 1; --i) {
        int64_t low = std::min(path[i - 1].y, path[i].y);
        int64_t high = std::max(path[i - 1].y, path[i].y);
        // Moves, level edges and edges outside the area add no cell.
        if ((pathMoves[i / 32] >> (i % 32) & 1) != 0 || low == high || high <= top || low >= bottom) {
            continue;
        }
        int64_t band = ((std::max(low, top) >> kPixelBits) - y0) / rows;
        pathNext[i] = pathHeads[band];
        pathHeads[band] = static_cast<int16_t>(i);
    }
    pathY0 = static_cast<int32_t>(y0);
    pathRows = static_cast<int32_t>(rows);
    activeCount = 0;
    return true;
}

// The edges of the path that reach the band, the bands running down the
// area in turn. Those of earlier bands that end above this one are dropped.
void TGrayRasterizer::WalkPath()
{
    // Every edge walked here reaches the band: the tests Edge makes first
    // are left out but for the slice's right side, which a clip may cut.
    int64_t left = INT64_MAX;
    int64_t right = INT64_MIN;
    auto walk = [this, &left, &right](int32_t i) {
        int64_t x1 = path[i - 1].x;
        int64_t y1 = path[i - 1].y;
        int64_t x2 = path[i].x;
        int64_t y2 = path[i].y;
        left = std::min(left, std::min(x1, x2));
        right = std::max(right, std::max(x1, x2));
        if (std::min(x1, x2) >= sliceRight) {
            return;
        }
        bool inside = std::min(x1, x2) >= sliceLeft && std::max(x1, x2) < sliceRight;
        if (bandMarking) {
            inside ? Walk<kMarkedSumStore, true>(x1, y1, x2, y2) : Walk<kMarkedSumStore, false>(x1, y1, x2, y2);
        } else if (inside) {
            Walk<kSumStore, true>(x1, y1, x2, y2);
        } else {
            Walk<kSumStore, false>(x1, y1, x2, y2);
        }
    };
    int32_t kept = 0;
    for (int32_t k = 0; k < activeCount; ++k) {
        int32_t i = pathActive[k];
        if (std::max(path[i - 1].y, path[i].y) <= bandTop) {
            continue;
        }
        pathActive[kept++] = static_cast<int16_t>(i);
        walk(i);
    }
    for (int32_t i = pathHeads[(bandY0 - pathY0) / pathRows]; i >= 0; i = pathNext[i]) {
        pathActive[kept++] = static_cast<int16_t>(i);
        walk(i);
    }
    activeCount = kept;
    // The band's words are nonzero only between the columns its edges
    // span (and the word after the last, which holds its area). Pixels
    // left of them sum to zero; so do those right of them, where every
    // edge of a row has added its cover and the closed contours' covers
    // cancel, unless an edge reached past the slice and was cut off.
    int64_t pixels = int64_t{sliceX1} - sliceX0;
    if (kept == 0) {
        sweepFirst = 0;
        sweepEnd = 0;
    } else {
        int64_t first = (left >> kPixelBits) - sliceX0;
        int64_t last = (right >> kPixelBits) - sliceX0;
        first = std::clamp<int64_t>(first, 0, pixels);
        int64_t end = last >= pixels - 1 ? pixels : std::max<int64_t>(last + 1, 0);
        // Whole steps of the vector sweep where the row has room, leftward
        // if need be: its words there are zero too, and a pixel costs the
        // vector lanes less than the scalar tail.
        int64_t whole = (end - first + kVectorSweepPixels - 1) & ~int64_t{kVectorSweepPixels - 1};
        if (whole <= pixels) {
            first = std::min(first, pixels - whole);
            end = first + whole;
        }
        sweepFirst = static_cast<int32_t>(first);
        sweepEnd = static_cast<int32_t>(end);
    }
}

int32_t TGrayRasterizer::RenderBand(const TOutlineSource& outline)
{
    // A band whose every pixel fits the pool takes the summed grid: no list
    // to search, and it cannot overflow. The index grid takes at most half
    // the pool, leaving more cells than the lists would have. The lists put
    // the row heads and last touched cells first (rounded to whole cells),
    // the cells after them.
    int32_t rows = bandY1 - bandY0;
    int64_t columns = int64_t{sliceX1} - sliceX0 + 1;
    int64_t pixels = columns * rows;
    sums = nullptr;
    gridIndex = nullptr;
    gridWidth = static_cast<int32_t>(std::min<int64_t>(columns, INT32_MAX));
    gridBias = int64_t{bandY0} * columns + sliceX0 - 1;
    int64_t words = (columns + 1) * rows;
    if ((words + (tiling ? rows : 0)) * int64_t{sizeof(uint32_t)} <= poolSize) {
        sums = reinterpret_cast<uint32_t*>(poolBase);
        sumWidth = static_cast<int32_t>(columns + 1);
        sumBias = int64_t{bandY0} * sumWidth + sliceX0 - 1;
        if (tiling) {
            marks = sums + words;
            words += rows;
        }
        if (cleanWords < words) {
            std::memset(sums, 0, static_cast<size_t>(words) * sizeof(uint32_t));
            cleanWords = words;
        }
    } else if (pixels * int64_t{sizeof(int16_t)} <= poolSize / 2) {
        int64_t indexBytes = (pixels * int64_t{sizeof(int16_t)} + 7) & ~int64_t{7};
        gridIndex = reinterpret_cast<int16_t*>(poolBase);
        std::fill(gridIndex, gridIndex + pixels, int16_t{-1});
        gridCells = reinterpret_cast<TGridCell*>(poolBase + indexBytes);
        capacity = static_cast<int32_t>(
            std::min<int64_t>((poolSize - indexBytes) / static_cast<int64_t>(sizeof(TGridCell)), kMaxCells));
    }
    bool lists = sums == nullptr && gridIndex == nullptr;
    int64_t headBytes = (int64_t{rows} * 8 + 15) & ~int64_t{15};
    if (lists && (headBytes + 3 * int64_t{sizeof(TCell)} > poolSize || columns > kMaxListColumns)) {
        return kStatusGrayPoolFull;
    }
    if (lists) {
        heads = reinterpret_cast<int32_t*>(poolBase);
        touched = heads + rows;
        std::fill(heads, heads + 2 * rows, -1);
        cells = reinterpret_cast<TCell*>(poolBase + headBytes);
        listBias = sliceX0 - 1;
        capacity = static_cast<int32_t>(
            std::min<int64_t>((poolSize - headBytes) / static_cast<int64_t>(sizeof(TCell)), kMaxCells));
    }
    // Until the sweep has cleared it again, the pool holds cells.
    int64_t clean = sums != nullptr ? cleanWords : 0;
    cleanWords = 0;
    bandTop = int64_t{bandY0} * kOnePixel;
    bandBottom = int64_t{bandY1} * kOnePixel;
    sliceLeft = int64_t{sliceX0} * kOnePixel;
    sliceRight = int64_t{sliceX1} * kOnePixel;
    count = 0;
    freeCells = -1;
    overflow = false;
    cellValid = false;
    bandMarks = 0;
    wholeInside = sums != nullptr && !tiling && !bandMarking && boxLeft >= sliceLeft && boxRight < sliceRight &&
                  boxTop >= bandTop && boxBottom <= bandBottom;
    int32_t status;
    sweepFirst = 0;
    sweepEnd = sliceX1 - sliceX0;
    if (pathReady) {
        WalkPath(); // the summed grid cannot overflow
        status = 0;
    } else if (contoursChecked) {
        status = WalkOutline<true>(outline, this);
    } else {
        status = WalkOutline<false>(outline, this);
    }
    if (status != 0) {
        return status;
    }
    contoursChecked = true;
    FlushCell();
    if (overflow) {
        return kStatusGrayPoolFull;
    }
    sweptClean = false;
    SweepBand();
    cleanWords = tiling || sweptClean ? clean : 0;
    return 0;
}

int32_t TGrayRasterizer::Render(const TOutlineSource& outline, TSpanSink* target, int32_t fillFlags, const TRect* clip,
                                const TPoint* offset)
{
    if (outline.ContourCount(0) == 0) {
        return 0;
    }
    int32_t status = outline.Validate();
    if (status != 0) {
        return status;
    }
    TRect box;
    if (!outline.ControlBox(&box)) {
        return 0;
    }
    // The moved box, in 64 bits: a moved point past the limit is refused as
    // it would be had the outline been moved (and clamped) first.
    int64_t dx = offset ? offset->x : 0;
    int64_t dy = offset ? offset->y : 0;
    int64_t left = box.left + dx;
    int64_t upper = box.top + dy;
    int64_t right = box.right + dx;
    int64_t lower = box.bottom + dy;
    if (left <= -kCoordinateLimit || upper <= -kCoordinateLimit || right >= kCoordinateLimit ||
        lower >= kCoordinateLimit) {
        return kStatusInvalidOutline;
    }
    offsetX = static_cast<int32_t>(dx);
    offsetY = static_cast<int32_t>(dy);
    boxLeft = left * 4;
    boxTop = upper * 4;
    boxRight = right * 4;
    boxBottom = lower * 4;
    int64_t minX = std::max<int64_t>(left >> 6, 0);
    int64_t minY = std::max<int64_t>(upper >> 6, 0);
    int64_t maxX = std::min<int64_t>((right + 63) >> 6, target->Width());
    int64_t maxY = std::min<int64_t>((lower + 63) >> 6, target->Height());
    if (clip) {
        minX = std::max<int64_t>(minX, clip->left);
        minY = std::max<int64_t>(minY, clip->top);
        maxX = std::min<int64_t>(maxX, clip->right);
        maxY = std::min<int64_t>(maxY, clip->bottom);
    }
    if (minX >= maxX || minY >= maxY) {
        return 0;
    }
    sink = target;
    evenOdd = (fillFlags & kFillEvenOdd) != 0;
    contoursChecked = false;
    pathReady = false;
    bandMarking = false;
    wholeInside = false;
    cleanWords = 0; // the caller may have used the pool since
    int64_t h = maxY - minY;
    int64_t band = bandHeight;
    if (h > kMaxBands * band) {
        band = (h + kMaxBands - 1) / kMaxBands;
    }
    // Bands low enough for the summed grid need no list search and cannot
    // overflow. When the outline fits the path, each band walks only the
    // flattened edges that reach it, and as many bands as the summed grid
    // needs pay; else each band walks the whole outline again, which pays
    // while the bands stay few.
    int64_t sumRows = poolSize / static_cast<int64_t>(sizeof(uint32_t)) / (maxX - minX + 2);
    int64_t sumBands = sumRows > 0 ? (h + sumRows - 1) / sumRows : 0;
    if (sumBands == 1) {
        band = h;
    } else if (sumBands > 1 && sumBands <= kMaxPathSumBands && RecordPath(outline, minY, maxY, sumRows)) {
        pathReady = true;
        band = sumRows;
#if defined(__SSE2__)
        bandMarking = target == &bitmapSink && !evenOdd && maxX - minX >= kMinBandMarkColumns &&
                      maxX - minX <= kMaxBandMarkColumns;
        bandMarkShift = maxX - minX <= int64_t{64} << kBandMarkShift ? kBandMarkShift : kBandMarkShift + 1;
#endif
    } else if (sumRows > 0 && sumRows < band && sumBands <= kMaxSumBands) {
        band = sumRows;
    }
    // Areas wider than a tile, whose bands would take the lists, go to
    // tiles when rendered into the built-in bitmap: their rows hold many
    // cells to search, and full-width bands of the summed grid would be a
    // few rows each. Narrower ones keep their bands: for filled glyphs of up
    // to a few hundred pixels, the tiles' repeated walks of the outline
    // cost more than the lists' searches. Every row of tiles walks the
    // outline again, so their rows stay as few as the bands'. A thin
    // outline keeps list bands, made as tall as its cells allow.
    bool lists = (maxX - minX + 2) * band * int64_t{sizeof(uint32_t)} > poolSize &&
                 (maxX - minX + 1) * band * int64_t{sizeof(int16_t)} > poolSize / 2;
    if (lists && maxX - minX > kMaxTileColumns && target == &bitmapSink) {
        int64_t tileColumns;
        int64_t tileRows;
        TileShape(maxX - minX, &tileColumns, &tileRows);
        if ((h + tileRows - 1) / tileRows <= kMaxBands) {
            int64_t sparseBand = SparseBand(outline, TSparseArea{minX, minY, maxX, maxY, tileColumns, tileRows});
            if (sparseBand == 0) {
                return RenderTiles(outline, minX, minY, maxX, maxY);
            }
            band = sparseBand;
        }
    }
    struct TPart {
        int32_t y0, y1, x0, x1;
    } stack[80];
    spanCount = 0;
    status = 0;
    for (int64_t y = minY; y < maxY && status == 0;) {
        int32_t top = 0;
        stack[0] = TPart{static_cast<int32_t>(y), static_cast<int32_t>(std::min(y + band, maxY)),
                         static_cast<int32_t>(minX), static_cast<int32_t>(maxX)};
        int64_t next = stack[0].y1;
        bool first = true;
        while (top >= 0) {
            TPart part = stack[top--];
            bandY0 = part.y0;
            bandY1 = part.y1;
            sliceX0 = part.x0;
            sliceX1 = part.x1;
            status = RenderBand(outline);
            // Rows a band of lists gave up come next: in the next band, or
            // before the parts below them.
            if (bandY1 < part.y1) {
                if (first) {
                    next = bandY1;
                } else {
                    stack[++top] = TPart{bandY1, part.y1, part.x0, part.x1};
                }
                part.y1 = bandY1;
            }
            first = false;
            if (status == kStatusGrayPoolFull) {
                if (part.y1 - part.y0 >= 2) {
                    int32_t mid = part.y0 + (part.y1 - part.y0) / 2;
                    stack[++top] = TPart{mid, part.y1, part.x0, part.x1};
                    stack[++top] = TPart{part.y0, mid, part.x0, part.x1};
                } else if (part.x1 - part.x0 >= 2) {
                    int32_t mid = static_cast<int32_t>(part.x0 + (int64_t{part.x1} - part.x0) / 2);
                    stack[++top] = TPart{part.y0, part.y1, mid, part.x1};
                    stack[++top] = TPart{part.y0, part.y1, part.x0, mid};
                } else {
                    break;
                }
                status = 0;
            } else if (status != 0) {
                break;
            }
        }
        y = next;
    }
    FlushSpans();
    return status;
}

// A thin outline spread over a wide area, a stroked polyline say, touches
// few of its pixels: list bands, each as tall as its share of the cells
// leaves room for, then walk the outline fewer times than the tiles would
// and sweep only the cells, not every pixel. An edge meets about one cell
// per pixel boundary it crosses, and the control polygon is no shorter
// than its arcs, so its length in pixels plus a cell per point bounds the
// cells from above (overlapping edges share theirs). The choice weighs
// what the tiles' extra walks cost, point by point for each contour over
// the tiles and bands it reaches, against the lists' dearer cells: the
// many short pieces an arc is flattened into cost the lists more than the
// grid, while long straight edges cost them less than the tiles' sweeps.
// The band height for the lists, or 0 when the tiles pay better.
int64_t TGrayRasterizer::SparseBand(const TOutlineSource& outline, const TSparseArea& area) const
{
    int64_t lineLength = 0;
    int64_t arcLength = 0;
    int64_t points = 0;
    int32_t contours = outline.ContourCount(0);
    for (int32_t c = 0; c < contours; ++c) {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        outline.ContourPoints(c, &first, &end);
        if (first == end) {
            continue;
        }
        const TOutlinePoint* previous = end - 1;
        for (const TOutlinePoint* p = first; p < end; previous = p++) {
            int64_t step = std::llabs(int64_t{p->x} - previous->x) + std::llabs(int64_t{p->y} - previous->y);
            bool arc = p->kind != kOutlineOnCurve || previous->kind != kOutlineOnCurve;
            (arc ? arcLength : lineLength) += step;
        }
        points += end - first;
    }
    int64_t lineCells = lineLength / 64;
    int64_t arcCells = arcLength / 64 + points + 1;
    int64_t estimate = lineCells + arcCells;
    int64_t height = area.maxY - area.minY;
    if (estimate * kSparseCellPixels > (area.maxX - area.minX) * height) {
        return 0;
    }
    // Rows such that a band's share of the cells fits its lists:
    // rows * estimate / height <= (poolSize - 8 * rows) / size of a cell.
    int64_t cellBytes = static_cast<int64_t>(sizeof(TCell));
    int64_t rows = std::clamp<int64_t>(poolSize * height / (cellBytes * estimate + 8 * height), 1, height);
    // The walks the tiles add over the bands, in points.
    int64_t walks = 0;
    for (int32_t c = 0; c < contours; ++c) {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        outline.ContourPoints(c, &first, &end);
        if (first == end) {
            continue;
        }
        int32_t left = INT32_MAX;
        int32_t right = INT32_MIN;
        int32_t top = INT32_MAX;
        int32_t bottom = INT32_MIN;
        for (const TOutlinePoint* p = first; p < end; ++p) {
            left = std::min(left, p->x);
            right = std::max(right, p->x);
            top = std::min(top, p->y);
            bottom = std::max(bottom, p->y);
        }
        auto cut = [](int64_t lo, int64_t hi, int64_t low, int64_t high, int64_t size) {
            lo = std::clamp(lo, low, high - 1) - low;
            hi = std::clamp(hi, lo + low + 1, high) - low;
            return (hi - 1) / size - lo / size + 1;
        };
        int64_t x0 = (int64_t{left} + offsetX) >> 6;
        int64_t x1 = (int64_t{right} + offsetX + 63) >> 6;
        int64_t y0 = (int64_t{top} + offsetY) >> 6;
        int64_t y1 = (int64_t{bottom} + offsetY + 63) >> 6;
        int64_t tiles =
            cut(y0, y1, area.minY, area.maxY, area.tileRows) * cut(x0, x1, area.minX, area.maxX, area.tileColumns);
        walks += (end - first) * (tiles - cut(y0, y1, area.minY, area.maxY, rows));
    }
    if (walks * kPointWalkCost <= arcCells * kArcCellCost - lineCells * kLineCellSaving) {
        return 0;
    }
    return rows;
}

// The built-in bitmap takes its pixels in any order, so an area too wide for
// the summed grid is cut into tiles that each fit it: no list to search and
// no overflow. Each tile walks the outline again; what lies wholly outside
// a tile costs a bounds test, and what lies left of it a cover per row.
void TGrayRasterizer::TileShape(int64_t width, int64_t* columns, int64_t* rows) const
{
    int64_t words = poolSize / static_cast<int64_t>(sizeof(uint32_t));
    int64_t maxColumns = std::min(kMaxTileColumns, words - 3);
    int64_t slices = (width + maxColumns - 1) / maxColumns;
    *columns = (width + slices - 1) / slices;
    // A row takes the fold column, its pixels, the last pixel's area and a
    // word of marks.
    *rows = words / (*columns + 3);
}

int32_t TGrayRasterizer::RenderTiles(const TOutlineSource& outline, int64_t minX, int64_t minY, int64_t maxX,
                                     int64_t maxY)
{
    int64_t tileColumns;
    int64_t tileRows;
    TileShape(maxX - minX, &tileColumns, &tileRows);
    tiling = true;
    cleanWords = 0;
    int32_t status = 0;
    for (int64_t y = minY; y < maxY && status == 0; y += tileRows) {
        for (int64_t x = minX; x < maxX && status == 0; x += tileColumns) {
            bandY0 = static_cast<int32_t>(y);
            bandY1 = static_cast<int32_t>(std::min(y + tileRows, maxY));
            sliceX0 = static_cast<int32_t>(x);
            sliceX1 = static_cast<int32_t>(std::min(x + tileColumns, maxX));
            status = RenderBand(outline);
        }
    }
    tiling = false;
    return status;
}

TGrayRasterizer* CreateGrayRasterizer(int32_t* status, void* pool, int32_t poolBytes)
{
    if (!pool || poolBytes < kMinPoolBytes) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    TGrayRasterizer* r = new TGrayRasterizer(pool, poolBytes);
    if (!r) {
        *status = kStatusOutOfMemory;
    }
    return r;
}

void DestroyGrayRasterizer(TGrayRasterizer* rasterizer)
{
    delete rasterizer;
}

int32_t GrayRenderToBitmap(TGrayRasterizer* rasterizer, const TOutlineSource& outline, const TRasterTarget& target,
                           int32_t fillFlags, const TRect* clip)
{
    if (target.format != kRasterFormatGray) {
        return kStatusRasterBadFormat;
    }
    rasterizer->bitmapSink.target = target;
    return rasterizer->Render(outline, &rasterizer->bitmapSink, fillFlags, clip);
}

int32_t GrayRenderToBitmapAt(TGrayRasterizer* rasterizer, const TOutlineSource& outline, const TRasterTarget& target,
                             int32_t fillFlags, const TPoint& offset)
{
    if (target.format != kRasterFormatGray) {
        return kStatusRasterBadFormat;
    }
    rasterizer->bitmapSink.target = target;
    return rasterizer->Render(outline, &rasterizer->bitmapSink, fillFlags, nullptr, &offset);
}

int32_t GrayRenderToSpans(TGrayRasterizer* rasterizer, const TOutlineSource& outline, TSpanSink* sink,
                          int32_t fillFlags, const TRect* clip)
{
    if (!sink) {
        return kStatusNoTarget;
    }
    return rasterizer->Render(outline, sink, fillFlags, clip);
}
