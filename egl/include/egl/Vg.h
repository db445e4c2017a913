// The public OpenVG 1.1 functions the 2D graphics library calls, with the
// standard signatures. Each goes on to the kit's function of the same name.
#pragma once

#include "gfxapi/VgTypes.h"

extern "C" {

// Answers the oldest error recorded since the last call and clears it, so blaming one operation
// means reading it just before that operation as well as after.
VGErrorCode vgGetError(void);
void vgFinish(void);
void vgSetf(VGParamType type, VGfloat value);
void vgSeti(VGParamType type, VGint value);
void vgSetfv(VGParamType type, VGint count, const VGfloat* values);
void vgSetiv(VGParamType type, VGint count, const VGint* values);
VGfloat vgGetf(VGParamType type);
VGint vgGeti(VGParamType type);
void vgGetfv(VGParamType type, VGint count, VGfloat* values);
void vgGetiv(VGParamType type, VGint count, VGint* values);
void vgSetParameteri(VGHandle object, VGint paramType, VGint value);
void vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values);
VGint vgGetParameteri(VGHandle object, VGint paramType);
void vgLoadIdentity(void);
// Nine floats, column by column: the translation sits in m[6] and m[7], the layout vgGetMatrix
// writes back.
void vgLoadMatrix(const VGfloat* m);
void vgGetMatrix(VGfloat* m);
void vgMultMatrix(const VGfloat* m);
void vgTranslate(VGfloat tx, VGfloat ty);
void vgScale(VGfloat sx, VGfloat sy);
// angle is in degrees. Like vgTranslate and vgScale this multiplies on the right of the current
// matrix, so the last call made is the first applied to a point: translate(10, 0) then scale(2, 2)
// takes x = 3 to 16.
void vgRotate(VGfloat angle);
// A stored coordinate v stands for v * scale + bias: with scale 0.5 and bias 1, a stored 6 is
// drawn at 4.
VGPath vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias, VGint segmentCapacityHint,
                    VGint coordCapacityHint, VGbitfield capabilities);
void vgClearPath(VGPath path, VGbitfield capabilities);
void vgDestroyPath(VGPath path);
void vgAppendPathData(VGPath dstPath, VGint numSegments, const VGubyte* pathSegments, const void* pathData);
void vgDrawPath(VGPath path, VGbitfield paintModes);
VGPaint vgCreatePaint(void);
void vgDestroyPaint(VGPaint paint);
void vgSetPaint(VGPaint paint, VGbitfield paintModes);
VGPaint vgGetPaint(VGPaintMode paintMode);
// Red is the top byte and alpha the lowest, not premultiplied: 0xFF000080 is half-transparent red.
void vgSetColor(VGPaint paint, VGuint rgba);
VGuint vgGetColor(VGPaint paint);
VGImage vgCreateImage(VGImageFormat format, VGint width, VGint height, VGbitfield allowedQuality);
void vgDestroyImage(VGImage image);
// dataStride is the distance in bytes between row starts; a negative one reads the rows bottom-up.
void vgImageSubData(VGImage image, const void* data, VGint dataStride, VGImageFormat dataFormat, VGint x, VGint y,
                    VGint width, VGint height);
void vgDrawImage(VGImage image);
void vgReadPixels(void* data, VGint dataStride, VGImageFormat dataFormat, VGint sx, VGint sy, VGint width,
                  VGint height);
void vgClear(VGint x, VGint y, VGint width, VGint height);
VGFont vgCreateFont(VGint glyphCapacityHint);
void vgDestroyFont(VGFont font);
void vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path, VGboolean isHinted, const VGfloat* glyphOrigin,
                      const VGfloat* escapement);
void vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image, const VGfloat* glyphOrigin,
                       const VGfloat* escapement);
void vgClearGlyph(VGFont font, VGuint glyphIndex);
// Either adjustment array may be null. With paintModes 0 nothing is drawn, but the glyph origin
// still advances.
void vgDrawGlyphs(VGFont font, VGint glyphCount, const VGuint* glyphIndices, const VGfloat* adjustmentsX,
                  const VGfloat* adjustmentsY, VGbitfield paintModes, VGboolean allowAutoHinting);

} // extern "C"
