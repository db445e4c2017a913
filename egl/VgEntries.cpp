// The public OpenVG functions: each passes its call on to the kit's.
#include "egl/Vg.h"

#include "gpukit/KitEntries.h"

// Passes public OpenVG calls straight to the kit functions of the same name with a qcvg_ prefix,
// keeping the argument order and handing back any result unchanged. Nothing is checked, copied or
// remembered here, so null pointers, odd counts and stale handles reach the kit just as the caller
// gave them. The void functions have no way to report failure themselves; a caller learns of it by
// asking for the error afterwards.
extern "C" VGErrorCode vgGetError(void)
{
    return qcvg_vgGetError();
}

extern "C" void vgFinish(void)
{
    qcvg_vgFinish();
}

extern "C" void vgSetf(VGParamType type, VGfloat value)
{
    qcvg_vgSetf(type, value);
}

extern "C" void vgSeti(VGParamType type, VGint value)
{
    qcvg_vgSeti(type, value);
}

// The count is in elements, not bytes, and must match the array, as neither is tested before the
// kit gets them.
extern "C" void vgSetfv(VGParamType type, VGint count, const VGfloat* values)
{
    qcvg_vgSetfv(type, count, values);
}

extern "C" void vgSetiv(VGParamType type, VGint count, const VGint* values)
{
    qcvg_vgSetiv(type, count, values);
}

extern "C" VGfloat vgGetf(VGParamType type)
{
    return qcvg_vgGetf(type);
}

extern "C" VGint vgGeti(VGParamType type)
{
    return qcvg_vgGeti(type);
}

// The caller owns the array and must provide room for count values; this layer allocates nothing.
extern "C" void vgGetfv(VGParamType type, VGint count, VGfloat* values)
{
    qcvg_vgGetfv(type, count, values);
}

extern "C" void vgGetiv(VGParamType type, VGint count, VGint* values)
{
    qcvg_vgGetiv(type, count, values);
}

extern "C" void vgSetParameteri(VGHandle object, VGint paramType, VGint value)
{
    qcvg_vgSetParameteri(object, paramType, value);
}

extern "C" void vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values)
{
    qcvg_vgSetParameterfv(object, paramType, count, values);
}

extern "C" VGint vgGetParameteri(VGHandle object, VGint paramType)
{
    return qcvg_vgGetParameteri(object, paramType);
}

extern "C" void vgLoadIdentity(void)
{
    qcvg_vgLoadIdentity();
}

// The pointer carries no length: a matrix is nine floats, stored column by column, so a
// translation sits in elements 6 and 7.
extern "C" void vgLoadMatrix(const VGfloat* m)
{
    qcvg_vgLoadMatrix(m);
}

// The caller must supply room for nine floats, in the same column order that vgLoadMatrix takes.
extern "C" void vgGetMatrix(VGfloat* m)
{
    qcvg_vgGetMatrix(m);
}

// Multiplies onto the current matrix from the right, so the transform given last is applied to the
// coordinates first. Swapping two such calls generally changes the result.
extern "C" void vgMultMatrix(const VGfloat* m)
{
    qcvg_vgMultMatrix(m);
}

extern "C" void vgTranslate(VGfloat tx, VGfloat ty)
{
    qcvg_vgTranslate(tx, ty);
}

extern "C" void vgScale(VGfloat sx, VGfloat sy)
{
    qcvg_vgScale(sx, sy);
}

// The angle is in degrees, not radians.
extern "C" void vgRotate(VGfloat angle)
{
    qcvg_vgRotate(angle);
}

// The datatype chosen here fixes how later data for this path is read, since vgAppendPathData
// takes only an untyped pointer.
extern "C" VGPath vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias,
                               VGint segmentCapacityHint, VGint coordCapacityHint, VGbitfield capabilities)
{
    return qcvg_vgCreatePath(pathFormat, datatype, scale, bias, segmentCapacityHint, coordCapacityHint, capabilities);
}

extern "C" void vgClearPath(VGPath path, VGbitfield capabilities)
{
    qcvg_vgClearPath(path, capabilities);
}

extern "C" void vgDestroyPath(VGPath path)
{
    qcvg_vgDestroyPath(path);
}

// No length comes with pathData. The segment bytes decide how many values are needed and the
// path's datatype how wide each one is, so a move and a line in 16-bit data need 4 values, or 8
// bytes.
extern "C" void vgAppendPathData(VGPath dstPath, VGint numSegments, const VGubyte* pathSegments, const void* pathData)
{
    qcvg_vgAppendPathData(dstPath, numSegments, pathSegments, pathData);
}

extern "C" void vgDrawPath(VGPath path, VGbitfield paintModes)
{
    qcvg_vgDrawPath(path, paintModes);
}

extern "C" VGPaint vgCreatePaint(void)
{
    return qcvg_vgCreatePaint();
}

extern "C" void vgDestroyPaint(VGPaint paint)
{
    qcvg_vgDestroyPaint(paint);
}

extern "C" void vgSetPaint(VGPaint paint, VGbitfield paintModes)
{
    qcvg_vgSetPaint(paint, paintModes);
}

extern "C" VGPaint vgGetPaint(VGPaintMode paintMode)
{
    return qcvg_vgGetPaint(paintMode);
}

// The colour is packed with red in the top byte and alpha in the lowest, so 0xFF0000FF is opaque
// red.
extern "C" void vgSetColor(VGPaint paint, VGuint rgba)
{
    qcvg_vgSetColor(paint, rgba);
}

extern "C" VGuint vgGetColor(VGPaint paint)
{
    return qcvg_vgGetColor(paint);
}

extern "C" VGImage vgCreateImage(VGImageFormat format, VGint width, VGint height, VGbitfield allowedQuality)
{
    return qcvg_vgCreateImage(format, width, height, allowedQuality);
}

extern "C" void vgDestroyImage(VGImage image)
{
    qcvg_vgDestroyImage(image);
}

// The stride is the distance in bytes between the starts of two rows, not a width in pixels.
extern "C" void vgImageSubData(VGImage image, const void* data, VGint dataStride, VGImageFormat dataFormat, VGint x,
                               VGint y, VGint width, VGint height)
{
    qcvg_vgImageSubData(image, data, dataStride, dataFormat, x, y, width, height);
}

extern "C" void vgDrawImage(VGImage image)
{
    qcvg_vgDrawImage(image);
}

// The caller's buffer must hold height rows spaced by the stride, since its size is not passed
// along.
extern "C" void vgReadPixels(void* data, VGint dataStride, VGImageFormat dataFormat, VGint sx, VGint sy, VGint width,
                             VGint height)
{
    qcvg_vgReadPixels(data, dataStride, dataFormat, sx, sy, width, height);
}

extern "C" void vgClear(VGint x, VGint y, VGint width, VGint height)
{
    qcvg_vgClear(x, y, width, height);
}

extern "C" VGFont vgCreateFont(VGint glyphCapacityHint)
{
    return qcvg_vgCreateFont(glyphCapacityHint);
}

extern "C" void vgDestroyFont(VGFont font)
{
    qcvg_vgDestroyFont(font);
}

extern "C" void vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path, VGboolean isHinted,
                                 const VGfloat* glyphOrigin, const VGfloat* escapement)
{
    qcvg_vgSetGlyphToPath(font, glyphIndex, path, isHinted, glyphOrigin, escapement);
}

extern "C" void vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image, const VGfloat* glyphOrigin,
                                  const VGfloat* escapement)
{
    qcvg_vgSetGlyphToImage(font, glyphIndex, image, glyphOrigin, escapement);
}

extern "C" void vgClearGlyph(VGFont font, VGuint glyphIndex)
{
    qcvg_vgClearGlyph(font, glyphIndex);
}

// The index array, and each adjustment array that is given, must hold glyphCount elements; the
// count is the only length passed.
extern "C" void vgDrawGlyphs(VGFont font, VGint glyphCount, const VGuint* glyphIndices, const VGfloat* adjustmentsX,
                             const VGfloat* adjustmentsY, VGbitfield paintModes, VGboolean allowAutoHinting)
{
    qcvg_vgDrawGlyphs(font, glyphCount, glyphIndices, adjustmentsX, adjustmentsY, paintModes, allowAutoHinting);
}
