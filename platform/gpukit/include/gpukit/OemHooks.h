// What the kit asks the platform about native windows, pixmaps and
// displays, and the three pixel copies of its surface-to-pixmap copy. The
// platform (the EGL layer) defines these; the kit calls them from whatever
// thread runs the EGL call. They keep no state and take no lock.
#pragma once

#include "gfxapi/EglTypes.h"

#include <cstdint>

// A native window or pixmap as the info hooks describe it. Words 4 to 7 are
// compared with the config's colour sizes; words 0 to 2 give the kit
// surface's size and stride (-1: the kit's own); a pixmap is usable only
// with a first pixel address. Word 8 is a pixmap's bitmap type, the layout
// in which the kit's OpenVG draws its pixels.
struct OemNativeInfo {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t bitsPerPixel;
    int32_t redSize;
    int32_t greenSize;
    int32_t blueSize;
    int32_t alphaSize;
    int32_t bitmapType;
    uintptr_t pixels[4];
    int32_t reserved13;
    int32_t premultiplied;
};

extern "C" {

int OEMegl_NW_validateWindow(EGLNativeWindowType window);
void OEMegl_NW_getInfo(EGLNativeWindowType window, OemNativeInfo* info);
int OEMegl_NP_validatePixmap(EGLNativePixmapType pixmap);
// pixmap: the platform's bitmap descriptor.
void OEMegl_NP_getInfo(EGLNativePixmapType pixmap, OemNativeInfo* info);
int OEMegl_ND_validateDisplay(EGLNativeDisplayType display);

// Strides in pixels. The kit copies a 32-bit surface into a 32-bit pixmap
// with the premultiplying blit when the surface's colours are not
// premultiplied and the pixmap's are, with the un-premultiplying one in the
// opposite case, and with the copy otherwise.
void OEMegl_premultiplyBlit(const void* src, uint32_t srcStride, uint32_t width, uint32_t height, void* dst,
                            uint32_t dstStride);
void OEMegl_unpremultiplyBlit(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride);
void OEMegl_copyBlit(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, void* dst, uint32_t dstStride,
                     uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height, uint32_t flags);

// The platform's swap interval, which serves the kit's "eglSwapIntervalOES".
EGLBoolean eglSwapInterval(EGLDisplay dpy, EGLint interval);

} // extern "C"
