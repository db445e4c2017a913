// The kit's surfaces and contexts.
//
// Surfaces and contexts are records of the kit, their EGL handles their
// addresses; every call checks a handle against the live records under the
// kit's object lock before it uses it. A context is current in at most one
// thread; a surface or context destroyed while current is freed when its
// last thread lets it go. The drawing entries (KitDraw.cpp) draw on the
// calling thread's current draw surface.
#pragma once

#include "gfxapi/EglTypes.h"
#include "gfxapi/VgTypes.h"

#include "platform/GraphicsDeviceCommands.h"

#include <cstdint>

namespace gpukit {

enum class SurfaceKind { Pbuffer, Window, Pixmap };
enum class ContextApi { Gles1, Gles2, Vg };

struct Image {
    VGImageFormat format;
    EGLint width;
    EGLint height;
    uint32_t stride;
    void* pixels;
    bool inUse = false; // a pbuffer renders to it
    bool destroyed = false;
};

struct Surface {
    SurfaceKind kind;
    int config; // index
    EGLint width;
    EGLint height;
    uint32_t stride;       // bytes
    uint32_t bitsPerPixel; // 16 or 32
    void* pixels;
    // Pixmaps: the platform's bitmap type of the pixels (0xC5 5-6-5, 0x81
    // 1-bit, the 32-bit TT RR GG BB type), in which OpenVG draws them.
    uint32_t bitmapType = 0;
    GraphicsMemoryDescriptor memory{}; // pbuffers
    uint32_t surfaceInfo = 0;          // windows
    // Window buffer ids (0: none): the one drawn into, the one shown, and the
    // previously shown one kept for the platform's post until
    // OEMegl_updateBuffers lets it go.
    uint32_t backId = 0;
    uint32_t frontId = 0;
    uint32_t heldId = 0;
    EGLNativeWindowType window = nullptr;
    EGLint alphaFormat = EGL_VG_ALPHA_FORMAT_NONPRE;
    EGLint colourspace = EGL_VG_COLORSPACE_sRGB;
    Image* image = nullptr; // the OpenVG image a pbuffer renders to
    int boundBy = 0;        // contexts holding it as draw or read
    bool locked = false;    // EGL_KHR_lock_surface
    bool destroyed = false;
};

struct Context {
    ContextApi api;
    int config;
    Surface* draw = nullptr;
    Surface* read = nullptr;
    bool current = false;
    bool destroyed = false;
    // Drawing state.
    float clearColour[4] = {0, 0, 0, 0};
    bool scissorTest = false;
    int32_t scissor[4] = {0, 0, 0, 0};
    float vgClearColour[4] = {0, 0, 0, 0};
};

int configIndexOf(EGLConfig config);
EGLint configValue(int index, EGLint attribute);

// The thread's current context, checked live; null for none. The caller
// holds objectLock while it uses the record.
Context* currentContext();
void lockObjects();
void unlockObjects();

// A live surface of the handle, or the window of a buffer information
// handle; null for none. The caller holds the object lock.
Surface* liveSurfaceOf(EGLSurface handle);
Surface* windowOfBufferInfo(uint32_t surfaceInfo);

// The window's private attributes (the caller holds the object lock):
// query of the buffer information handle and set of the swap mode.
EGLBoolean queryBufferInfo(Surface* s, EGLint* value);
EGLBoolean setSwapMode(Surface* s, EGLint mode);

// Image handles are their slot + 1; null for another handle. The caller
// holds the object lock.
Image* liveImage(VGImage image);
VGImage addImage(Image* image);
void freeImage(Image* image);

// Whether the handle is a live context of the kit (takes the object lock).
bool isLiveContext(EGLContext context);

// Live records (tests).
size_t liveSurfaces();
size_t liveContexts();

} // namespace gpukit
