// The OpenGL ES functions of the process, over the kit's two OpenGL ES
// implementations.
//
// Each public function (GlesFunctions.h, one per dispatch slot 0 to 240 but
// the reserved 101) passes its arguments untouched to the kit's entry of
// its name in the row of the calling thread's current context: row 1 for
// an OpenGL ES 1.x context, row 2 for OpenGL ES 2.0. Without a current
// context (row 0), or when the row has no entry for the slot, the call does
// nothing and answers 0. The table is filled once by eglInitZol and read
// without a lock afterwards.
#pragma once

#include "egl/GlesFunctions.h"

inline constexpr int kGlDispatchRows = 3;
inline constexpr int kGlDispatchSlots = 249;

extern "C" {

// Row 0's entry of every slot: does nothing, answers 0.
int glNoContextStub();

// The dispatch table: [row][slot], null where a row has no entry.
extern void* GlDispatchTable[kGlDispatchRows][kGlDispatchSlots];
// The kit's OpenGL ES 2.0 EGLImage entries, Texture2D then
// RenderbufferStorage.
extern void* GlEglImageTable[2];

void initGlDispatch();

// Reach GlEglImageTable's entries with an OpenGL ES 2.0 context current;
// otherwise log "<name>: no vendor function" and do nothing.
void glEGLImageTargetTexture2DOES(GLenum target, GLeglImageOES image);
void glEGLImageTargetRenderbufferStorageOES(GLenum target, GLeglImageOES image);

} // extern "C"
