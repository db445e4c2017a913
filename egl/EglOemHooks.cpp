// The platform's answers to the kit about native windows, pixmaps and
// displays, and its pixel copies. No state, no lock: the kit calls these
// from whatever thread runs the EGL call.
#include "EglSurface.h"

#include "gpukit/OemHooks.h"
#include "platform/BitmapType.h"
#include "platform/WindowManager.h"
#include "rasterfw/RasterNeon.h"
#include "util/Log.h"

namespace {

// Windows report this in place of a real stride, together with a zero pixel address. Pixmaps
// report the stride and address of their own memory.
constexpr int32_t kKitOwnStride = -1;
constexpr int32_t kPixmapAlphaBits = 8;

int32_t property(uint32_t type, uint32_t which)
{
    return bitmap_type_property(type, which);
}

// Shared by the window and pixmap answers. Alpha is left to the callers because the pixmap answer
// overrides it for two bitmap types.
void colourWords(uint32_t type, OemNativeInfo* info)
{
    info->redSize = property(type, kBitmapPropertyRedSize);
    info->greenSize = property(type, kBitmapPropertyGreenSize);
    info->blueSize = property(type, kBitmapPropertyBlueSize);
}

} // namespace

// Accepts whatever handle it is given. A null window is turned away later, in OEMegl_NW_getInfo.
extern "C" int OEMegl_NW_validateWindow(EGLNativeWindowType)
{
    return 1;
}

// Fields of info are written after the last lookup has succeeded, so each early return leaves the
// caller's struct as it was. With a void return, untouched fields and a log line are the sole
// signs of failure.
extern "C" void OEMegl_NW_getInfo(EGLNativeWindowType window, OemNativeInfo* info)
{
    if (window == nullptr) {
        logPrint(0, "OEMegl_NW_getInfo: Invalid window handle 0x%08x", 0u);
        return;
    }
    uintptr_t word = 0;
    // The window carries the address of its EglSurface as a plain word, and a nonzero result means
    // the query failed. A query that succeeds but yields zero is caught by the null check below.
    if (WMIntGetWindowProperty(window, kWMPropertySurfaceRecord, &word) != 0) {
        logPrint(0, "OEMegl_NW_getInfo: Failed to get window context info");
        return;
    }
    const auto* surface = reinterpret_cast<const EglSurface*>(word);
    if (surface == nullptr) {
        logPrint(0, "OEMegl_NW_getInfo: Missing property context?!");
        return;
    }
    int32_t size[2] = {};
    // While an explicit resize is pending, the size recorded in the surface wins and the window
    // manager is not asked. EglIntResizeBackBuffer stores the new size before it recreates the
    // vendor surface, so a query made then gets the new numbers.
    if (surface->explicitResizePending) {
        logPrint(3, "OEMegl_NW_getInfo: explicit resize: taking size from descriptor: %u W x %u H", surface->width,
                 surface->height);
        size[0] = surface->width;
        size[1] = surface->height;
    } else if (WMIntGetWindowProperty(window, kWMPropertySize, size) != 0) {
        logPrint(0, "OEMegl_NW_getInfo: Failed to get window context info");
        return;
    }
    // The format is read from the front buffer's bitmap, not the back buffer's.
    const uint32_t type = surface->frontBuffer.bitmap.bType;
    info->width = size[0];
    info->height = size[1];
    info->stride = kKitOwnStride;
    info->pixels[0] = 0;
    colourWords(type, info);
    info->alphaSize = property(type, kBitmapPropertyAlphaSize);
    info->bitsPerPixel = property(type, kBitmapPropertyBitsPerPixel);
    info->premultiplied = property(type, kBitmapPropertyPremultiplied);
}

extern "C" int OEMegl_NP_validatePixmap(EGLNativePixmapType)
{
    logPrint(3, "OEMegl_NP_validatePixmap() called");
    return 1;
}

// A pixmap handle is a pointer to a BitMap, so the answer is read straight from it. A null handle
// returns silently with info unchanged.
extern "C" void OEMegl_NP_getInfo(EGLNativePixmapType pixmap, OemNativeInfo* info)
{
    const auto* bitmap = static_cast<const BitMap*>(pixmap);
    if (bitmap == nullptr)
        return;
    const uint32_t type = bitmap->bType;
    info->width = bitmap->width;
    info->height = bitmap->height;
    info->stride = static_cast<int32_t>(bitmap->stride);
    info->bitmapType = static_cast<int32_t>(type);
    // Each entry gets the same base address, unlike the window answer, which sets entry 0 alone.
    for (uintptr_t& address : info->pixels)
        address = reinterpret_cast<uintptr_t>(bitmap->pixels);
    colourWords(type, info);
    info->premultiplied = property(type, kBitmapPropertyPremultiplied);
    // These two types are reported with 8 alpha bits whatever the property lookup would say; other
    // types take the looked-up value.
    if (type == kBitmapTypeXrgb8888 || type == kBitmapTypeRgbx8888) {
        logPrint(0, "OEMegl_NP_getInfo: pPixmap->bType == BMT_32BPP_XRGB8888 or == BMT_32BPP_RGBX8888");
        info->alphaSize = kPixmapAlphaBits;
    } else {
        logPrint(0, "OEMegl_NP_getInfo: pPixmap->bType != BMT_32BPP_XRGB8888 and != BMT_32BPP_RGBX8888 type is 0x%X",
                 type);
        info->alphaSize = property(type, kBitmapPropertyAlphaSize);
    }
    info->bitsPerPixel = property(type, kBitmapPropertyBitsPerPixel);
}

extern "C" int OEMegl_ND_validateDisplay(EGLNativeDisplayType)
{
    return 1;
}

extern "C" void OEMegl_premultiplyBlit(const void* src, uint32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       uint32_t dstStride)
{
    RasterPremultiplyARGB8888_neon(src, srcStride, width, height, dst, dstStride);
}

extern "C" void OEMegl_unpremultiplyBlit(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                         int32_t dstStride)
{
    RasterARGB8888PreToARGB8888_neon(src, srcStride, width, height, dst, dstStride);
}

// Copies a width by height rectangle from (srcx, srcy) to (dstx, dsty). Arguments go through in
// the same order and flags are not interpreted here.
extern "C" void OEMegl_copyBlit(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, void* dst,
                                uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height,
                                uint32_t flags)
{
    RasterCopyC32_neon(src, srcStride, srcx, srcy, dst, dstStride, dstx, dsty, width, height, flags);
}
