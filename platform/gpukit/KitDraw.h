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
void draw_vgSetfv(VGParamType type, VGint count, const VGfloat* values);
void draw_vgClear(VGint x, VGint y, VGint width, VGint height);
void draw_vgReadPixels(void* data, VGint dataStride, VGImageFormat dataFormat, VGint sx, VGint sy, VGint width,
                       VGint height);

} // namespace gpukit
