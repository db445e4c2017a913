// The three tables of the operations database, in table order. Within a
// bucket the later entry wins (registration pushes onto the front):
// XRGB8888 to ARGB8888 goes to "XRGB8888toARGB8888", not "32bppCopy_Cast".
#include "RasterAdapters.h"

// The third and fourth columns are bit masks of source and destination formats: 0x1 is RGB565, 0x2
// XRGB8888, 0x8 ARGB8888 and 0x20 premultiplied ARGB8888, so 0x2A takes the last three. XRGB8888
// to ARGB8888 (0x2 to 0x8) fits both 0xA/0xA and 0x2/0x28, which is why the order of those two
// rows matters. The cast rows share their routines with the same-format rows, since the pixels
// need no conversion.
copyOp g_copyOps[] = {
    {"16bppCopy", 0, 0x1, 0x1, nullptr, &g_opCopy16Vec, &g_opCopy16C, 0, nullptr},
    {"32bppCopy", 0, 0x1AA, 0x1AA, nullptr, &g_opCopy32Vec, &g_opCopy32C, 0, nullptr},
    {"32bppCopy_Cast", 1, 0xA, 0xA, nullptr, &g_opCopy32Vec, &g_opCopy32C, 0, nullptr},
    {"RGB565toARGB8888", 1, 0x1, 0x2A, nullptr, &g_opRgb565ToArgb8888Vec, &g_opRgb565ToArgb8888C, 0, nullptr},
    {"ARGB8888toRGB565", 1, 0xA, 0x1, nullptr, &g_opArgb8888ToRgb565Vec, &g_opArgb8888ToRgb565C, 0, nullptr},
    {"ARGB8888PretoARGB8888", 1, 0x20, 0x8, nullptr, &g_opUnpremultiplyVec, &g_opUnpremultiplyC, 0, nullptr},
    {"XRGB8888toARGB8888", 1, 0x2, 0x28, nullptr, &g_opXrgbToArgbVec, &g_opXrgbToArgbC, 0, nullptr},
    {"StretchARGB8888", 2, 0x2A, 0x2A, nullptr, &g_opStretch32Vec, &g_opStretch32C, 0, nullptr},
    {"StretchARGB8888_cast", 3, 0xA, 0xA, nullptr, &g_opStretch32Vec, &g_opStretch32C, 0, nullptr},
    {"StretchRGB565", 2, 0x1, 0x1, nullptr, &g_opStretch16Vec, &g_opStretch16C, 0, nullptr},
    {"RotateARGB8888", 4, 0x2A, 0x2A, nullptr, &g_opRotate32Vec, &g_opRotate32C, 0, nullptr},
    {"RotateARGB8888_Cast", 5, 0xA, 0xA, nullptr, &g_opRotate32Vec, &g_opRotate32C, kRfwPreferSoftware, nullptr},
    {"RotateRGB565", 4, 0x1, 0x1, nullptr, &g_opRotate16Vec, &g_opRotate16C, 0, nullptr},
    {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

// The second column combines bits: 0x8 blends by pixel alpha, 0x10 by a global alpha, and 0x1
// marks rows whose source and destination formats differ, so 0x19 is 0x10 + 0x8 + 0x1. The column
// after the masks is 0 where the destination is XRGB8888 or RGB565 and 1 where it has alpha.
// Routine pointers may be null: BlendGblARGBPMA2ARGB has only the C one and BlendRotateARGBPMA
// neither, so test them before a call.
blendOp g_blendOps[] = {
    {"BlendARGB8888", 0x8, 0x8, 0x8, 1, nullptr, &g_opBlendArgb8888Vec, &g_opBlendArgb8888C, 0, nullptr},
    {"BlendGlobalARGB8888", 0x18, 0x8, 0x8, 1, nullptr, &g_opBlendGlobalArgb8888Vec, &g_opBlendGlobalArgb8888C, 0,
     nullptr},
    {"BlendGlobalOnlyARGB8888", 0x10, 0x8, 0x8, 1, nullptr, &g_opBlendGlobalOnlyArgb8888Vec,
     &g_opBlendGlobalOnlyArgb8888C, 0, nullptr},
    {"BlendGlobalOnlyX2ARGB8888", 0x11, 0x2, 0x8, 1, nullptr, &g_opBlendGlobalOnlyArgb8888Vec,
     &g_opBlendGlobalOnlyArgb8888C, 0, nullptr},
    {"BlendARGB8888Pre", 0x8, 0x20, 0x20, 1, nullptr, &g_opBlendArgb8888PreVec, &g_opBlendArgb8888PreC, 0, nullptr},
    {"BlendGlobalARGB8888Pre", 0x18, 0x20, 0x20, 1, nullptr, &g_opBlendGlobalArgb8888PreVec,
     &g_opBlendGlobalArgb8888PreC, 0, nullptr},
    {"BlendGlobalOnlyARGB8888Pre", 0x10, 0x20, 0x20, 1, nullptr, &g_opBlendGlobalOnlyArgb8888PreVec,
     &g_opBlendGlobalOnlyArgb8888PreC, 0, nullptr},
    {"BlendGlobalOnlyRGB565", 0x10, 0x1, 0x1, 0, nullptr, &g_opBlendGlobalOnlyRgb565Vec, &g_opBlendGlobalOnlyRgb565C, 0,
     nullptr},
    {"BlendARGBPMA2XRGB", 0x9, 0x20, 0x2, 0, nullptr, &g_opBlendArgbPma2XrgbVec, &g_opBlendArgbPma2XrgbC, 0, nullptr},
    {"BlendGblARGBPMA2XRGB", 0x19, 0x20, 0x2, 0, nullptr, &g_opBlendGblArgbPma2XrgbVec, &g_opBlendGblArgbPma2XrgbC, 0,
     nullptr},
    {"BlendARGBPMA2ARGB", 0x9, 0x20, 0x8, 1, nullptr, &g_opBlendArgbPma2ArgbVec, &g_opBlendArgbPma2ArgbC, 0, nullptr},
    {"BlendGblARGBPMA2ARGB", 0x19, 0x20, 0x8, 1, nullptr, nullptr, &g_opBlendGblArgbPma2ArgbC, 0, nullptr},
    {"BlendRotateARGBPMA", 0xC, 0x20, 0x20, 1, nullptr, nullptr, nullptr, 0, nullptr},
    {"", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

// Fill32 and Fill16 share no destination bit (0x7E against 0x1), so their order is free. XRGB8888
// (0x2) is in the masks of both Fill32 and FillBlendGlbXRGB8888, and only the second column, 0x2
// against 0xA, tells these two apart.
fillOp g_fillOps[] = {
    {"Fill32", 0x2, 0x7E, 0, nullptr, &g_opFill32Vec, &g_opFill32C, 0, nullptr},
    {"Fill16", 0x0, 0x1, 0, nullptr, &g_opFill16Vec, &g_opFill16C, 0, nullptr},
    {"FillBlendGlbXRGB8888", 0xA, 0x2, 0, nullptr, &g_opFillBlendXrgbVec, &g_opFillBlendXrgbC, 0, nullptr},
    {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
};
