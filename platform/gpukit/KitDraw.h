// The kit's drawing subset: clears, scissoring and reading pixels back on
// the calling thread's current context and its draw surface. Each runs
// after its entry recorded the call; without a current context of its API,
// or with arguments it does not take, it does nothing.
#pragma once

#include "gfxapi/GlesTypes.h"
#include "gfxapi/VgTypes.h"

namespace gpukit {

void draw_glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
void draw_glClear(GLbitfield mask);
void draw_glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
void draw_glEnable(GLenum cap);
void draw_glDisable(GLenum cap);
void draw_glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels);
void draw_vgClear(VGint x, VGint y, VGint width, VGint height);
void draw_vgReadPixels(void* data, VGint dataStride, VGImageFormat dataFormat, VGint sx, VGint sy, VGint width,
                       VGint height);

// Images in the kit's own memory: VG_A_1, VG_BW_1, VG_A_4, VG_A_8,
// VG_sRGB_565, VG_sARGB_8888 and VG_sBGRA_8888, rows of whole bytes; a
// pbuffer can render to the 5-6-5 and VG_sARGB_8888 ones
// (EGL_OPENVG_IMAGE). Other formats, sizes outside 1 to 2048 or no OpenVG
// context answer VG_INVALID_HANDLE with the context's error set. An image destroyed while a pbuffer renders to it goes
// with the pbuffer.
VGImage draw_vgCreateImage(VGImageFormat format, VGint width, VGint height, VGbitfield allowedQuality);
void draw_vgDestroyImage(VGImage image);

} // namespace gpukit
