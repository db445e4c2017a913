// The kit's OpenVG tier: per-context state (parameters, the five matrices,
// paints, the error word) and the objects shared by every VG context
// (paths, paints, fonts; images live with the kit's objects), drawn into
// the calling thread's current draw surface (KitVgRaster.h).
//
// Each entry runs after its call was recorded (KitEntries.cpp) and under
// the kit's object lock; without a current OpenVG context it does nothing
// and answers 0. An error is kept in the context until vgGetError reads
// it; a later error does not replace an unread one.
#pragma once

#include "gfxapi/VgTypes.h"

#include <cstdint>

namespace gpukit {

struct Context;

// Drops the OpenVG state of a context that is being freed (object lock held).
void forgetVgState(const Context* context);

// A scripted failure of the entry, consumed by this call: records the error
// in the caller's context and answers true (the entry then does nothing).
bool vgFaultFires(const char* name);
// Sets the error of the caller's OpenVG context (object lock held).
void vgRaiseError(VGErrorCode error);

VGErrorCode draw_vgGetError();
void draw_vgSetf(VGParamType type, VGfloat value);
void draw_vgSeti(VGParamType type, VGint value);
void draw_vgSetfv(VGParamType type, VGint count, const VGfloat* values);
void draw_vgSetiv(VGParamType type, VGint count, const VGint* values);
VGfloat draw_vgGetf(VGParamType type);
VGint draw_vgGeti(VGParamType type);
VGint draw_vgGetVectorSize(VGParamType type);
void draw_vgGetfv(VGParamType type, VGint count, VGfloat* values);
void draw_vgGetiv(VGParamType type, VGint count, VGint* values);
void draw_vgSetParameteri(VGHandle object, VGint paramType, VGint value);
void draw_vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values);
VGint draw_vgGetParameteri(VGHandle object, VGint paramType);

void draw_vgLoadIdentity();
void draw_vgLoadMatrix(const VGfloat* m);
void draw_vgGetMatrix(VGfloat* m);
void draw_vgMultMatrix(const VGfloat* m);
void draw_vgTranslate(VGfloat tx, VGfloat ty);
void draw_vgScale(VGfloat sx, VGfloat sy);
void draw_vgShear(VGfloat shx, VGfloat shy);
void draw_vgRotate(VGfloat angle);

VGPath draw_vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias,
                         VGint segmentCapacityHint, VGint coordCapacityHint, VGbitfield capabilities);
void draw_vgClearPath(VGPath path, VGbitfield capabilities);
void draw_vgDestroyPath(VGPath path);
void draw_vgAppendPathData(VGPath dstPath, VGint numSegments, const VGubyte* pathSegments, const void* pathData);
void draw_vgDrawPath(VGPath path, VGbitfield paintModes);

VGPaint draw_vgCreatePaint();
void draw_vgDestroyPaint(VGPaint paint);
void draw_vgSetPaint(VGPaint paint, VGbitfield paintModes);
VGPaint draw_vgGetPaint(VGPaintMode paintMode);
void draw_vgSetColor(VGPaint paint, VGuint rgba);
VGuint draw_vgGetColor(VGPaint paint);

void draw_vgImageSubData(VGImage image, const void* data, VGint dataStride, VGImageFormat dataFormat, VGint x, VGint y,
                         VGint width, VGint height);
void draw_vgDrawImage(VGImage image);

VGFont draw_vgCreateFont(VGint glyphCapacityHint);
void draw_vgDestroyFont(VGFont font);
void draw_vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path, VGboolean isHinted, const VGfloat* glyphOrigin,
                           const VGfloat* escapement);
void draw_vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image, const VGfloat* glyphOrigin,
                            const VGfloat* escapement);
void draw_vgClearGlyph(VGFont font, VGuint glyphIndex);
void draw_vgDrawGlyph(VGFont font, VGuint glyphIndex, VGbitfield paintModes, VGboolean allowAutoHinting);
void draw_vgDrawGlyphs(VGFont font, VGint glyphCount, const VGuint* glyphIndices, const VGfloat* adjustmentsX,
                       const VGfloat* adjustmentsY, VGbitfield paintModes, VGboolean allowAutoHinting);

} // namespace gpukit
