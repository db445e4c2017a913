// The operation records of the database: each a whole-bitmap adapter that
// turns a request into one kernel call (byte strides to pixel strides, the
// vertical flip as a start at the last source row with a negated stride,
// the global alpha or fill colour out of the options), and the record's
// overlap and flip flags.
#pragma once

#include "RasterOps.h"

// Same-format copies.
extern const RasterOp g_opCopy16Vec, g_opCopy16C, g_opCopy32Vec, g_opCopy32C;
// Conversions, stretches and rotations.
extern const RasterOp g_opRgb565ToArgb8888Vec, g_opRgb565ToArgb8888C;
extern const RasterOp g_opArgb8888ToRgb565Vec, g_opArgb8888ToRgb565C;
extern const RasterOp g_opUnpremultiplyVec, g_opUnpremultiplyC;
extern const RasterOp g_opXrgbToArgbVec, g_opXrgbToArgbC;
extern const RasterOp g_opStretch32Vec, g_opStretch32C, g_opStretch16Vec, g_opStretch16C;
extern const RasterOp g_opRotate32Vec, g_opRotate32C, g_opRotate16Vec, g_opRotate16C;

// Blends.
extern const RasterOp g_opBlendArgb8888Vec, g_opBlendArgb8888C;
extern const RasterOp g_opBlendGlobalArgb8888Vec, g_opBlendGlobalArgb8888C;
extern const RasterOp g_opBlendGlobalOnlyArgb8888Vec, g_opBlendGlobalOnlyArgb8888C;
extern const RasterOp g_opBlendArgb8888PreVec, g_opBlendArgb8888PreC;
extern const RasterOp g_opBlendGlobalArgb8888PreVec, g_opBlendGlobalArgb8888PreC;
extern const RasterOp g_opBlendGlobalOnlyArgb8888PreVec, g_opBlendGlobalOnlyArgb8888PreC;
extern const RasterOp g_opBlendGlobalOnlyRgb565Vec, g_opBlendGlobalOnlyRgb565C;
extern const RasterOp g_opBlendArgbPma2XrgbVec, g_opBlendArgbPma2XrgbC;
extern const RasterOp g_opBlendGblArgbPma2XrgbVec, g_opBlendGblArgbPma2XrgbC;
extern const RasterOp g_opBlendArgbPma2ArgbVec, g_opBlendArgbPma2ArgbC;
extern const RasterOp g_opBlendGblArgbPma2ArgbC;

// Fills.
extern const RasterOp g_opFill32Vec, g_opFill32C, g_opFill16Vec, g_opFill16C;
extern const RasterOp g_opFillBlendXrgbVec, g_opFillBlendXrgbC;
