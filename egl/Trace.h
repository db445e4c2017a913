// What the generated trace wrappers share: the error-name tables, the lines
// that the generic argument lines cannot give (OpenVG arrays, glyph
// vectors, path data, polygon points, glGetError's result) and the switches
// of eglport. Every function here logs; none changes what the call does.
#pragma once

#include "eglport/ApiTraceSwitches.h"
#include "gfxapi/EglTypes.h"
#include "gfxapi/GlesTypes.h"
#include "gfxapi/VgTypes.h"
#include "util/Log.h"

#include <cinttypes>
#include <cstdint>

// Standard names; "<Error Code Not In Table>" for another code.
const char* vgErrorName(VGErrorCode code);
const char* vguErrorName(VGUErrorCode code);
const char* eglErrorName(EGLint code);

void traceGlError(uint32_t level, GLenum error);

void traceBefore_vgSetiv(uint32_t level, VGParamType type, VGint count, const VGint* values);
void traceBefore_vgSetfv(uint32_t level, VGParamType type, VGint count, const VGfloat* values);
void traceBefore_vgGetiv(uint32_t level, VGParamType type, VGint count, VGint* values);
void traceBefore_vgGetfv(uint32_t level, VGParamType type, VGint count, VGfloat* values);
void traceAfter_vgGetiv(uint32_t level, VGParamType type, VGint count, VGint* values);
void traceAfter_vgGetfv(uint32_t level, VGParamType type, VGint count, VGfloat* values);
void traceBefore_vgSetParameteriv(uint32_t level, VGHandle object, VGint paramType, VGint count, const VGint* values);
void traceBefore_vgSetParameterfv(uint32_t level, VGHandle object, VGint paramType, VGint count, const VGfloat* values);
void traceBefore_vgGetParameteriv(uint32_t level, VGHandle object, VGint paramType, VGint count, VGint* values);
void traceBefore_vgGetParameterfv(uint32_t level, VGHandle object, VGint paramType, VGint count, VGfloat* values);
void traceAfter_vgGetParameteriv(uint32_t level, VGHandle object, VGint paramType, VGint count, VGint* values);
void traceAfter_vgGetParameterfv(uint32_t level, VGHandle object, VGint paramType, VGint count, VGfloat* values);
void traceBefore_vgSetGlyphToPath(uint32_t level, VGFont font, VGuint glyphIndex, VGPath path, VGboolean isHinted,
                                  const VGfloat* glyphOrigin, const VGfloat* escapement);
void traceBefore_vgSetGlyphToImage(uint32_t level, VGFont font, VGuint glyphIndex, VGImage image,
                                   const VGfloat* glyphOrigin, const VGfloat* escapement);
// Decodes the segments and, in the path's own datatype, the data values the
// segments call for, never more.
void traceBefore_vgAppendPathData(uint32_t level, VGPath path, VGint numSegments, const VGubyte* pathSegments,
                                  const void* pathData);
void traceBefore_vguPolygon(uint32_t level, VGPath path, const VGfloat* points, VGint count, VGboolean closed);

// The number of data values a segment byte calls for.
int vgSegmentCoordinates(VGubyte segment);
