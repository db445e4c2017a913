// TVgCanvas: the canvas interface over the public OpenVG and EGL entries.
#include "graphics/VgCanvas.h"

#include "graphics/RasterCanvas.h"

#include "base/Memory.h"
#include "base/Status.h"
#include "egl/Egl.h"
#include "egl/Vg.h"

#include <cstring>
#include <optional>

namespace {

// Draws outlines, bitmaps, ready-made VG images and paths, and batches of glyphs with OpenVG on an
// EGL context. A drawing call first runs Prepare, which adopts a newly given target and makes the
// context current, because the reads that follow act on the current context. Parameters and
// matrices are then changed through scope objects that put the old values back, and the shared
// errors object holds the first failed read until Status reports it. BeginDraw and EndDraw bracket
// a run of AddGlyph calls, and EndDraw draws the glyphs still queued.
constexpr int32_t kMaxFractionalBits = 16;

// Appends one OpenVG segment per outline segment, coordinates scaled from
// the path's fixed point.
class TVgPathSink : public TPathSink {
public:
    TVgPathSink(VGPath target, float scale) : path(target), unit(scale) { }
    int32_t MoveTo(const TPoint& p) override { return Append(VG_MOVE_TO_ABS, &p, 1); }
    int32_t LineTo(const TPoint& p) override { return Append(VG_LINE_TO_ABS, &p, 1); }
    int32_t ConicTo(const TPoint& control, const TPoint& end) override
    {
        const TPoint points[2] = {control, end};
        return Append(VG_QUAD_TO_ABS, points, 2);
    }
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) override
    {
        const TPoint points[3] = {control1, control2, end};
        return Append(VG_CUBIC_TO_ABS, points, 3);
    }

private:
    // Takes 1 to 3 points, so the six floats in data suffice. It answers 0 whatever OpenVG did; an
    // append error stays pending in OpenVG until the errors object next reads it.
    int32_t Append(VGubyte segment, const TPoint* points, int32_t n)
    {
        VGfloat data[6];
        for (int32_t i = 0; i < n; ++i) {
            // With 6 fractional bits unit is 1/64, so a coordinate of 96 becomes 1.5.
            data[2 * i] = static_cast<float>(points[i].x) * unit;
            data[2 * i + 1] = static_cast<float>(points[i].y) * unit;
        }
        vgAppendPathData(path, 1, &segment, data);
        return 0;
    }

    VGPath path;
    float unit;
};

bool Transparent(uint32_t colour)
{
    // The top byte is transparency, not alpha: 0xFF000000 is invisible and 0x00000000 is solid
    // black.
    return (colour >> 24) == 0xFF;
}

// Saves one integer parameter and sets another value; restores on leaving.
// A failed read changes nothing.
class TSavedParameter {
public:
    // The initialisers run in the order the members are declared, so saved must stay before valid:
    // ReadOk has to look at the error state after vgGeti. An older error still pending also makes
    // the read count as failed, and the parameter is then left alone.
    TSavedParameter(VGParamType parameter, VGint value, TVgErrors& errors)
        : type(parameter), saved(vgGeti(parameter)), valid(errors.ReadOk())
    {
        if (valid)
            vgSeti(type, value);
    }
    ~TSavedParameter()
    {
        if (valid)
            vgSeti(type, saved);
    }
    TSavedParameter(const TSavedParameter&) = delete;
    TSavedParameter& operator=(const TSavedParameter&) = delete;

private:
    VGParamType type;
    VGint saved;
    bool valid;
};

// The same for a float parameter.
class TSavedFloat {
public:
    TSavedFloat(VGParamType parameter, VGfloat value, TVgErrors& errors)
        : type(parameter), saved(vgGetf(parameter)), valid(errors.ReadOk())
    {
        if (valid)
            vgSetf(type, value);
    }
    ~TSavedFloat()
    {
        if (valid)
            vgSetf(type, saved);
    }
    TSavedFloat(const TSavedFloat&) = delete;
    TSavedFloat& operator=(const TSavedFloat&) = delete;

private:
    VGParamType type;
    VGfloat saved;
    bool valid;
};

// The bits of every byte reversed: the library's 1-bit rows are most
// significant bit first, VG_A_1 rows least significant first.
uint8_t ReverseBits(uint8_t b)
{
    // Swaps nibbles, then bit pairs, then single bits: 0x01 becomes 0x10, then 0x40, then 0x80.
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

} // namespace

// Reading the OpenVG error also clears it, so a failure is kept in first for a later Status call.
// The answer concerns just the error pending now, not one remembered earlier.
bool TVgErrors::ReadOk()
{
    const VGErrorCode error = vgGetError();
    if (error != VG_NO_ERROR && first == VG_NO_ERROR)
        first = error;
    return error == VG_NO_ERROR;
}

int32_t TVgErrors::Status()
{
    // Called even when first is already set, so that no old error is left pending to spoil the
    // next ReadOk.
    VGErrorCode error = vgGetError();
    if (first != VG_NO_ERROR)
        error = first;
    // Reporting resets the record; the next operation starts with no error.
    first = VG_NO_ERROR;
    if (error == VG_NO_ERROR)
        return kStatusSuccess;
    return error == VG_OUT_OF_MEMORY_ERROR ? kStatusOutOfMemory : kStatusVgError;
}

// Selects the matrix that later matrix calls act on and, with useGlyphMatrix, loads the glyph
// matrix into it for the life of the scope. Without useGlyphMatrix the matrix itself is not saved,
// so a caller that changes it must undo that change.
TVgMatrixScope::TVgMatrixScope(VGint mode, bool useGlyphMatrix, TVgErrors& errors)
    : savedMode(vgGeti(VG_MATRIX_MODE)), modeSaved(errors.ReadOk()), saved(false)
{
    if (!modeSaved)
        return;
    vgSeti(VG_MATRIX_MODE, mode);
    if (!useGlyphMatrix)
        return;
    // Reads the matrix of the mode just selected. It has to be saved before the glyph matrix
    // overwrites it.
    vgGetMatrix(matrix);
    saved = errors.ReadOk();
    if (!saved)
        return;
    VGfloat glyph[9];
    vgSeti(VG_MATRIX_MODE, VG_MATRIX_GLYPH_USER_TO_SURFACE);
    vgGetMatrix(glyph);
    const bool glyphRead = errors.ReadOk();
    // The mode goes back even when the glyph matrix could not be read, so the code inside the
    // scope and the destructor work on the requested matrix. In that case the matrix keeps its own
    // value.
    vgSeti(VG_MATRIX_MODE, mode);
    if (glyphRead)
        vgLoadMatrix(glyph);
}

TVgMatrixScope::~TVgMatrixScope()
{
    // The matrix is loaded before the mode is restored, because vgLoadMatrix writes to the matrix
    // of the current mode.
    if (saved)
        vgLoadMatrix(matrix);
    if (modeSaved)
        vgSeti(VG_MATRIX_MODE, savedMode);
}

TVgCanvas::TVgCanvas(TCanvasEngine* canvasEngine, EGLDisplay eglDisplay, EGLContext eglContext, EGLSurface eglSurface,
                     const TBitmap* bitmap)
    : TCanvas(canvasEngine), display(eglDisplay), context(eglContext), surface(eglSurface)
{
    if (bitmap)
        bitmapRecord = *bitmap;
    // The constructor's context holds until a target is given.
    dirty = static_cast<uint16_t>(dirty & ~kDirtyTarget);
}

TVgCanvas::~TVgCanvas()
{
    ReleaseVgObjects();
}

void TVgCanvas::ReleaseVgObjects()
{
    // With no objects there is nothing to free, and the thread's EGL state is not touched.
    if (path == VG_INVALID_HANDLE && paints[0] == VG_INVALID_HANDLE && paints[1] == VG_INVALID_HANDLE)
        return;
    // The objects go with the canvas's context current, and the thread's
    // current objects come back afterwards.
    const EGLContext current = eglGetCurrentContext();
    const EGLDisplay currentDisplay = eglGetCurrentDisplay();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface read = eglGetCurrentSurface(EGL_READ);
    // The context is switched only when the canvas has one and it is not already current.
    const bool borrow = context != EGL_NO_CONTEXT && current != context;
    if (borrow)
        eglMakeCurrent(display, surface, surface, context);
    if (path != VG_INVALID_HANDLE)
        vgDestroyPath(path);
    for (VGPaint& paint : paints)
        if (paint != VG_INVALID_HANDLE)
            vgDestroyPaint(paint);
    // Cleared handles make a second call return early and let DrawPath create a new path.
    path = VG_INVALID_HANDLE;
    paints[0] = paints[1] = VG_INVALID_HANDLE;
    // Drops an error raised while destroying, so that it is not charged to a later operation.
    vgGetError();
    if (borrow) {
        // A thread without a context has no current display either, so the release call names the
        // canvas's display.
        if (current != EGL_NO_CONTEXT)
            eglMakeCurrent(currentDisplay, draw, read, current);
        else
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

int32_t TVgCanvas::GetKind() const
{
    return kCanvasKindVg;
}

int32_t TVgCanvas::DrawMask(const TBitmap* mask, TPoint point)
{
    return DrawBitmap(mask, point, nullptr);
}

int32_t TVgCanvas::MakeContextCurrent()
{
    if (eglGetCurrentContext() != context)
        eglMakeCurrent(display, surface, surface, context);
    // Clears all dirty flags, not just the target's, so code that depends on one must test it
    // before this call, as Prepare does.
    dirty = 0;
    return kStatusSuccess;
}

int32_t TVgCanvas::Prepare()
{
    // A new target is the EGL context itself, carried in the target field. It must be taken over
    // here, before MakeContextCurrent clears the flag.
    if (dirty & kDirtyTarget)
        context = reinterpret_cast<EGLContext>(target);
    return MakeContextCurrent();
}

void TVgCanvas::SetContext(EGLContext value)
{
    // The switch happens at once, but dirty is left as it is: a target still pending replaces this
    // context at the next Prepare.
    context = value;
    if (eglGetCurrentContext() != context)
        eglMakeCurrent(display, surface, surface, context);
}

void TVgCanvas::SetDisplay(EGLDisplay value)
{
    display = value;
    // Contexts and surfaces belong to one display, so the old ones cannot be used with the new
    // display.
    context = EGL_NO_CONTEXT;
    surface = EGL_NO_SURFACE;
}

TBitmap* TVgCanvas::GetTargetBitmap()
{
    return nullptr;
}

// A fill of 0 means no filling; kDrawFillEvenOdd picks the even-odd rule and other values the
// non-zero rule. The outline goes into one path object that is kept between calls.
int32_t TVgCanvas::DrawPath(const TOutline& outline, int32_t fractionalBits, int32_t fill, bool stroke,
                            const TPoint* offset)
{
    if (!fill && !stroke)
        return kStatusSuccess;
    if (fractionalBits < 0 || fractionalBits > kMaxFractionalBits)
        return kStatusUnsupported;
    int32_t status = Prepare();
    if (status)
        return status;
    // The stroke parameters come back on every way out.
    std::optional<TSavedFloat> width;
    // Optionals, so that the parameters are read and changed only for a stroke yet live until the
    // function returns, past the draw.
    std::optional<TSavedParameter> cap, join;
    if (stroke) {
        // penWidth is 16.16 fixed point: 98304 gives a line width of 1.5.
        width.emplace(VG_STROKE_LINE_WIDTH, static_cast<float>(penWidth) / 65536.0f, errors);
        cap.emplace(VG_STROKE_CAP_STYLE, VG_CAP_ROUND, errors);
        join.emplace(VG_STROKE_JOIN_STYLE, VG_JOIN_ROUND, errors);
    }
    if (path != VG_INVALID_HANDLE) {
        // Clearing empties the path but keeps its handle. The capability is passed again because
        // clearing also sets the path's capabilities, and appending needs this one.
        vgClearPath(path, VG_PATH_CAPABILITY_APPEND_TO);
    } else {
        path =
            vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, VG_PATH_CAPABILITY_APPEND_TO);
        if (path == VG_INVALID_HANDLE) {
            // Status is asked first to learn the cause, such as lack of memory; an invalid handle
            // must never be answered with success.
            status = errors.Status();
            return status ? status : kStatusVgError;
        }
    }
    TVgPathSink sink(path, 1.0f / static_cast<float>(int64_t{1} << fractionalBits));
    outline.Decompose(&sink, offset, false);
    VGbitfield mode = 0;
    // Fully transparent parts are left out of the mode; if both are, nothing is drawn.
    if (fill && !Transparent(colour))
        mode |= VG_FILL_PATH;
    if (stroke && !Transparent(strokeColour))
        mode |= VG_STROKE_PATH;
    if (mode != 0) {
        // The fill argument's rule, for this path only.
        TSavedParameter rule(VG_FILL_RULE, fill == kDrawFillEvenOdd ? VG_EVEN_ODD : VG_NON_ZERO, errors);
        vgDrawPath(path, mode);
    }
    return errors.Status();
}

int32_t TVgCanvas::Fill(const TRect& rect)
{
    int32_t status = Prepare();
    if (status)
        return status;
    // Built after Prepare, since it saves and changes the matrix of whichever context is current.
    // The base class then draws with the glyph matrix in force.
    TVgMatrixScope scope(VG_MATRIX_PATH_USER_TO_SURFACE, true, errors);
    return TCanvas::Fill(rect);
}

int32_t TVgCanvas::DrawLine(int32_t style, TPoint from, TPoint to)
{
    int32_t status = Prepare();
    if (status)
        return status;
    TVgMatrixScope scope(VG_MATRIX_PATH_USER_TO_SURFACE, true, errors);
    return TCanvas::DrawLine(style, from, to);
}

int32_t TVgCanvas::DrawBitmap(const TBitmap* bitmap, TPoint point, const TAffineTransform* transform)
{
    if (!bitmap)
        return kStatusInvalidArgument;
    int32_t status = Prepare();
    if (status)
        return status;
    const VGImage image = CreateVgImage(&status, bitmap);
    if (image == VG_INVALID_HANDLE)
        return status;
    // Passing drawing makes the image follow the glyph matrix between BeginDraw and EndDraw, and
    // the image matrix otherwise.
    status = DrawVgImage(image, point, drawing, transform);
    vgDestroyImage(image);
    // Collects errors from the destroy and from the matrix restore in DrawVgImage; an error from
    // the drawing itself takes precedence.
    const int32_t destroyed = errors.Status();
    return status ? status : destroyed;
}

// Answers a new image that the caller destroys, or VG_INVALID_HANDLE with a non-zero status.
// Formats OpenVG can take are uploaded directly or from an adjusted copy; the rest are first
// rendered to ARGB.
VGImage TVgCanvas::CreateVgImage(int32_t* status, const TBitmap* bitmap)
{
    *status = kStatusSuccess;
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 || !bitmap->pixels ||
        (bitmap->format & kFormatCompressed) != 0) {
        *status = kStatusInvalidArgument;
        return VG_INVALID_HANDLE;
    }
    VGImageFormat format = VG_sARGB_8888;
    const void* data = bitmap->pixels;
    int32_t stride = bitmap->stride;
    uint8_t* copy = nullptr;
    TBitmap* drawn = nullptr;
    const int32_t bytes = BitmapDataBytes(bitmap);
    switch (bitmap->format) {
    case kFormatMono:
    case kFormatTtrrggbb:
        // These two formats need their bytes changed, and the caller's bitmap is const, so the
        // work is done on a copy with the same stride.
        copy = static_cast<uint8_t*>(MemAllocBuffer(bytes));
        if (!copy) {
            *status = kStatusOutOfMemory;
            return VG_INVALID_HANDLE;
        }
        std::memcpy(copy, bitmap->pixels, static_cast<size_t>(bytes));
        if (bitmap->format == kFormatMono) {
            format = VG_A_1;
            for (int32_t i = 0; i < bytes; ++i)
                copy[i] = ReverseBits(copy[i]);
        } else {
            // TT (transparency) becomes alpha: the bytes read as sBGRA words.
            format = VG_sBGRA_8888;
            for (int32_t y = 0; y < bitmap->height; ++y)
                for (int32_t x = 0; x < bitmap->width; ++x) {
                    uint8_t* p = copy + static_cast<ptrdiff_t>(y) * stride + 4 * x;
                    // Transparency 0x00 turns into alpha 0xFF (opaque) and 0xFF into 0x00; the
                    // colour bytes stay.
                    p[0] = static_cast<uint8_t>(~p[0]);
                }
        }
        data = copy;
        break;
    case kFormatGray8:
        format = VG_A_8;
        break;
    default: {
        drawn = BitmapCreate(status, kFormatArgb, bitmap->width, bitmap->height, 0, nullptr);
        if (!drawn)
            return VG_INVALID_HANDLE;
        // BitmapCreate starts colour formats as 0xFF bytes, which would be opaque white here.
        // Zeroed pixels are transparent, so just what the mask draws will show.
        std::memset(drawn->pixels, 0, static_cast<size_t>(BitmapDataBytes(drawn)));
        TRasterCanvas raster(engine, drawn, static_cast<const uint8_t*>(nullptr));
        *status = raster.DrawMask(bitmap, TPoint{0, 0});
        if (*status) {
            BitmapDestroy(drawn);
            return VG_INVALID_HANDLE;
        }
        data = drawn->pixels;
        // The stride must follow the data: the ARGB bitmap has wider rows than a source of fewer
        // bits per pixel.
        stride = drawn->stride;
        break;
    }
    }
    VGImage image = vgCreateImage(format, bitmap->width, bitmap->height, VG_IMAGE_QUALITY_BETTER);
    *status = errors.Status();
    if (image != VG_INVALID_HANDLE && *status == 0) {
        // vgImageSubData copies the pixels into the image, which is why both temporary buffers can
        // be freed below.
        vgImageSubData(image, data, stride, format, 0, 0, bitmap->width, bitmap->height);
        *status = errors.Status();
    }
    if (*status && image != VG_INVALID_HANDLE) {
        vgDestroyImage(image);
        // Discards an error from the destroy, so that the status already taken stays the one
        // reported.
        vgGetError();
        image = VG_INVALID_HANDLE;
    }
    if (image == VG_INVALID_HANDLE && *status == 0)
        *status = kStatusVgError;
    if (copy)
        MemFreeBuffer(copy);
    if (drawn)
        BitmapDestroy(drawn);
    return image;
}

int32_t TVgCanvas::DrawVgImage(VGImage image, TPoint point, bool useGlyphMatrix, const TAffineTransform* transform)
{
    int32_t status = Prepare();
    if (status)
        return status;
    TVgMatrixScope scope(VG_MATRIX_IMAGE_USER_TO_SURFACE, useGlyphMatrix, errors);
    const auto format = static_cast<VGImageFormat>(vgGetParameteri(image, VG_IMAGE_FORMAT));
    // Alpha-only images carry no colour; multiply mode colours them with the fill paint, while
    // colour images are drawn as they are.
    const bool alphaOnly = format == VG_A_8 || format == VG_A_1 || format == VG_A_4;
    TSavedParameter mode(VG_IMAGE_MODE, alphaOnly ? VG_DRAW_IMAGE_MULTIPLY : VG_DRAW_IMAGE_NORMAL, errors);
    VGfloat savedMatrix[9];
    // Saved here because the scope keeps the matrix only when it loads the glyph matrix. It must
    // follow the scope, which selects the image matrix.
    vgGetMatrix(savedMatrix);
    if (!errors.ReadOk())
        return errors.Status();
    if (transform) {
        // Column by column, as OpenVG expects: x' = a * x + c * y + e + point.x. With e = 5 and
        // point.x = 10 the image moves right by 15. The point is added after the transform, so it
        // is not scaled or rotated.
        const VGfloat m[9] = {
            static_cast<float>(transform->a),           static_cast<float>(transform->b),           0.0f,
            static_cast<float>(transform->c),           static_cast<float>(transform->d),           0.0f,
            static_cast<float>(transform->e + point.x), static_cast<float>(transform->f + point.y), 1.0f};
        vgMultMatrix(m);
    } else {
        vgTranslate(static_cast<float>(point.x), static_cast<float>(point.y));
    }
    vgDrawImage(image);
    vgLoadMatrix(savedMatrix);
    return errors.Status();
}

int32_t TVgCanvas::DrawVgPath(VGPath vgPath, TPoint offset, bool fill, bool stroke, bool useGlyphMatrix)
{
    int32_t status = Prepare();
    if (status)
        return status;
    TVgMatrixScope scope(VG_MATRIX_PATH_USER_TO_SURFACE, useGlyphMatrix, errors);
    std::optional<TSavedParameter> cap, join, rule;
    if (stroke) {
        cap.emplace(VG_STROKE_CAP_STYLE, VG_CAP_ROUND, errors);
        join.emplace(VG_STROKE_JOIN_STYLE, VG_JOIN_ROUND, errors);
    }
    // Filled glyph outlines use the non-zero rule; in the other cases the rule set in the context
    // applies.
    if (useGlyphMatrix && !stroke)
        rule.emplace(VG_FILL_RULE, VG_NON_ZERO, errors);
    const VGbitfield mode = (fill ? VG_FILL_PATH : 0) | (stroke ? VG_STROKE_PATH : 0);
    vgTranslate(static_cast<float>(offset.x), static_cast<float>(offset.y));
    if (mode != 0)
        vgDrawPath(vgPath, mode);
    // Undoes the offset by hand, since without useGlyphMatrix the scope does not restore the
    // matrix.
    vgTranslate(-static_cast<float>(offset.x), -static_cast<float>(offset.y));
    return errors.Status();
}

// Queues a glyph; OpenVG sees it when the batch is flushed, so an error may be reported by a later
// call or by EndDraw. The advance must match the one the font holds for the glyph, or the
// following glyph lands off its origin.
int32_t TVgCanvas::AddGlyph(VGFont font, VGuint glyph, TPoint origin, float advance, bool fill, bool stroke)
{
    const VGbitfield mode = (fill ? VG_FILL_PATH : 0) | (stroke ? VG_STROKE_PATH : 0);
    int32_t result = 0;
    // A batch is drawn with a single font and mode, so a change of either draws the queued glyphs
    // first.
    if (batch.count > 0 && (mode != batch.mode || font != batch.font))
        result = FlushGlyphs();
    const auto x = static_cast<float>(origin.x);
    const auto y = static_cast<float>(origin.y);
    if (batch.count == 0) {
        batch.font = font;
        batch.mode = mode;
        batch.origin[0] = batch.expected[0] = x;
        batch.origin[1] = batch.expected[1] = y;
    } else {
        // The previous glyph's adjustment places this one exactly.
        batch.adjustX[batch.count - 1] = x - batch.expected[0];
        batch.adjustY[batch.count - 1] = y - batch.expected[1];
    }
    batch.indices[batch.count] = glyph;
    // Zero until a following glyph sets it; for the last glyph of a batch it stays zero.
    batch.adjustX[batch.count] = 0;
    batch.adjustY[batch.count] = 0;
    ++batch.count;
    // Flushing as soon as the batch is full keeps the index above below kVgGlyphBatch on the next
    // call.
    if (batch.count == kVgGlyphBatch) {
        const int32_t status = FlushGlyphs();
        if (!result)
            result = status;
    }
    // Where OpenVG's pen will stand after this glyph. For a glyph at x = 10 with advance 7.5 that
    // is 17.5; if the next is at 18, the adjustment stored is 0.5. After a flush the next glyph
    // starts a new origin and this value is overwritten.
    batch.expected[0] = x + advance;
    batch.expected[1] = y;
    return result;
}

int32_t TVgCanvas::FlushGlyphs()
{
    if (batch.count == 0)
        return kStatusSuccess;
    int32_t status = Prepare();
    if (status) {
        // The queued glyphs are dropped on failure, so they do not turn up in a later run.
        batch.count = 0;
        return status;
    }
    TSavedParameter rule(VG_FILL_RULE, VG_NON_ZERO, errors);
    vgSetfv(VG_GLYPH_ORIGIN, 2, batch.origin);
    vgDrawGlyphs(batch.font, batch.count, batch.indices, batch.adjustX, batch.adjustY, batch.mode, VG_FALSE);
    batch.count = 0;
    return errors.Status();
}

int32_t TVgCanvas::BeginDraw()
{
    if (drawing)
        return kStatusInvalidArgument;
    // The thread's current objects are noted before Prepare, which may replace them.
    const EGLContext current = eglGetCurrentContext();
    saved.context = current;
    saved.restore = current != context;
    if (saved.restore) {
        saved.display = eglGetCurrentDisplay();
        saved.draw = eglGetCurrentSurface(EGL_DRAW);
        saved.read = eglGetCurrentSurface(EGL_READ);
    }
    const int32_t prepared = Prepare();
    if (prepared) {
        RestoreCurrent();
        return prepared;
    }
    drawing = true;
    // A parameter whose read failed is neither changed nor restored.
    const VGParamType types[3] = {VG_STROKE_CAP_STYLE, VG_STROKE_JOIN_STYLE, VG_IMAGE_MODE};
    const VGint values[3] = {VG_CAP_ROUND, VG_JOIN_ROUND, VG_DRAW_IMAGE_MULTIPLY};
    // The arrays pair up by index, and EndDraw lists the types in the same order; a change must be
    // made in both places.
    for (int i = 0; i < 3; ++i) {
        saved.values[i] = vgGeti(types[i]);
        saved.valid[i] = errors.ReadOk();
        if (saved.valid[i])
            vgSeti(types[i], values[i]);
    }
    // Drawing glyphs moves the glyph origin, so it is saved along with the parameters.
    vgGetfv(VG_GLYPH_ORIGIN, 2, saved.glyphOrigin);
    saved.originValid = errors.ReadOk();
    batch.count = 0;
    return errors.Status();
}

int32_t TVgCanvas::EndDraw()
{
    if (!drawing)
        return kStatusInvalidArgument;
    drawing = false;
    // Drawn while the run's parameters are still set; the round caps and joins apply to stroked
    // glyphs.
    const int32_t status = FlushGlyphs();
    // Parameters go back to the canvas's context, current again if a
    // drawing operation changed it.
    if (eglGetCurrentContext() != context)
        eglMakeCurrent(display, surface, surface, context);
    const VGParamType types[3] = {VG_STROKE_CAP_STYLE, VG_STROKE_JOIN_STYLE, VG_IMAGE_MODE};
    for (int i = 0; i < 3; ++i)
        if (saved.valid[i])
            vgSeti(types[i], saved.values[i]);
    if (saved.originValid)
        vgSetfv(VG_GLYPH_ORIGIN, 2, saved.glyphOrigin);
    // Taken before RestoreCurrent, because vgGetError reports on the current context and the
    // thread's own may be another one.
    const int32_t restored = errors.Status();
    RestoreCurrent();
    return status ? status : restored;
}

void TVgCanvas::RestoreCurrent()
{
    if (!saved.restore)
        return;
    // A thread that had no context gets none back.
    if (saved.context != EGL_NO_CONTEXT)
        eglMakeCurrent(saved.display, saved.draw, saved.read, saved.context);
    else
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The saved objects are used once; another call without a new BeginDraw does nothing.
    saved.restore = false;
}
