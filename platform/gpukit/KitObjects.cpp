// The kit's surfaces, contexts and EGL 1.4 make-current.
#include "KitObjects.h"

#include "KitState.h"
#include "KitVg.h"
#include "KitVgState.h"

#include "eglport/GraphicsOs.h"
#include "eglport/KernelInterface.h"
#include "gpukit/KitCalls.h"
#include "gpukit/KitVgError.h"
#include "gpukit/OemHooks.h"
#include "gpukit/QcEgl.h"

#include <new>

namespace gpukit {

namespace {

constexpr uint32_t k3dCore = 0;
constexpr size_t kMaxSurfaces = 1024;
constexpr size_t kMaxContexts = 256;
constexpr size_t kMaxImages = 256;
// Despite its name this also limits window sizes, at creation and when a window is resized.
constexpr EGLint kMaxPbufferSide = 2048;
// Three buffers: one drawn into, one shown, and one the platform may still
// be posting after a synchronous swap.
constexpr uint32_t kWindowBuffers = 3;

// The state behind the EGL handles. A handle is the object's address, and it counts as live while
// that address is in its table. contexts[i] and deviceContexts[i] belong together and share their
// index. Objects that were destroyed while still bound stay in their tables, marked destroyed,
// until they are let go. The lock guards the tables and the objects in them; the thread's current
// context is kept under currentKey.
struct Objects {
    GraphicsOsMutex* lock;
    int32_t currentKey;
    Surface* surfaces[kMaxSurfaces];
    Context* contexts[kMaxContexts];
    uint32_t deviceContexts[kMaxContexts];
    Image* images[kMaxImages];
};

Objects& objects()
{
    static Objects* made = [] {
        // The tables need zeroed memory, since a null slot means a free one. The object is made on
        // first use and not freed here.
        auto* o = static_cast<Objects*>(graphics_os_calloc(1, sizeof(Objects)));
        o->lock = graphics_os_mutex_create();
        o->currentKey = graphics_os_tls_alloc();
        return o;
    }();
    return *made;
}

// Scoped hold on the object lock. The helpers in this namespace do not lock and rely on the caller
// for it, as do liveImage, addImage, freeImage and currentContext. isLiveContext, liveSurfaces and
// liveContexts lock for themselves.
class ObjectLock {
public:
    ObjectLock() { lockObjects(); }
    ~ObjectLock() { unlockObjects(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
};

template <typename T, size_t N>
bool addTo(T* (&table)[N], T* item)
{
    // Takes the first free slot; a full table is left unchanged and the caller still owns the
    // item.
    for (T*& slot : table)
        if (slot == nullptr) {
            slot = item;
            return true;
        }
    return false;
}

template <typename T, size_t N>
int indexIn(T* (&table)[N], const void* item)
{
    // Null has to be refused here because free slots hold null and would match. The item is only
    // compared, not dereferenced, so a stale or invented handle can be looked up.
    if (item == nullptr)
        return -1;
    for (size_t i = 0; i < N; ++i)
        if (table[i] == item)
            return static_cast<int>(i);
    return -1;
}

Surface* liveSurface(EGLSurface handle)
{
    // This also finds a surface that is destroyed but still bound, so entry points that take a
    // handle from the client test the destroyed flag as well.
    const int i = indexIn(objects().surfaces, handle);
    return i < 0 ? nullptr : objects().surfaces[i];
}

Context* liveContext(EGLContext handle)
{
    const int i = indexIn(objects().contexts, handle);
    return i < 0 ? nullptr : objects().contexts[i];
}

Context* threadContext()
{
    // The thread's stored pointer is looked up in the table before use, so one whose context has
    // left the table gives null.
    return liveContext(graphics_os_tls_read(objects().currentKey));
}

void setThreadContext(Context* context)
{
    graphics_os_tls_write(objects().currentKey, context);
}

void releaseDevice(Surface* s)
{
    // A pbuffer made from an image has memory.size 0 because its pixels belong to the image, so
    // nothing is freed for it. Pixmaps hold no device resources and pass through both tests.
    if (s->kind == SurfaceKind::Pbuffer && s->memory.size != 0)
        ioctl_kgsl_sharedmem_free(k3dCore, &s->memory);
    if (s->kind == SurfaceKind::Window && s->surfaceInfo != 0) {
        // The buffers go before the surface information they were allocated under.
        ioctl_kgsl_egl_free_buffers(s->surfaceInfo);
        ioctl_kgsl_egl_free_surface(s->surfaceInfo);
    }
}

void freeSurface(Surface* s)
{
    // A surface that was not registered has index -1 and skips the table. Clearing the slot makes
    // the handle unknown before its memory goes.
    const int i = indexIn(objects().surfaces, s);
    if (i >= 0)
        objects().surfaces[i] = nullptr;
    releaseDevice(s);
    if (s->image != nullptr) {
        // Lets another pbuffer use the image again. If the client destroyed the image in the
        // meantime, this is where its postponed freeing happens.
        s->image->inUse = false;
        if (s->image->destroyed)
            freeImage(s->image);
    }
    graphics_os_free(s);
}

// Frees the surface when it is destroyed and no context holds it.
void settle(Surface* s)
{
    if (s != nullptr && s->destroyed && s->boundBy == 0)
        freeSurface(s);
}

void freeContext(Context* c)
{
    // The OpenVG state is looked up by the context's address, so it is dropped while that address
    // still belongs to this context. The surfaces must have been unbound by the caller.
    forgetVgState(c);
    const int i = indexIn(objects().contexts, c);
    if (i >= 0) {
        ioctl_kgsl_context_destroy(k3dCore, objects().deviceContexts[i]);
        objects().contexts[i] = nullptr;
    }
    graphics_os_free(c);
}

void unbind(Context* c)
{
    // The pointers are moved to locals and the fields cleared first, because settle may free the
    // surfaces. A surface used for both drawing and reading was counted twice: both decrements
    // take it from 2 to 0 before it is settled, and it is settled once, since a second settle
    // would read freed memory.
    Surface* draw = c->draw;
    Surface* read = c->read;
    c->draw = nullptr;
    c->read = nullptr;
    if (draw != nullptr)
        --draw->boundBy;
    if (read != nullptr)
        --read->boundBy;
    settle(draw);
    if (read != draw)
        settle(read);
}

// Lets the thread's context go: not current, its surfaces unbound; freed
// when destroyed.
void release(Context* c)
{
    // The surfaces are unbound before the context may be freed. The caller must then overwrite the
    // thread's stored pointer, as the context may no longer exist.
    c->current = false;
    unbind(c);
    if (c->destroyed)
        freeContext(c);
}

bool coloursMatch(int surfaceConfig, int contextConfig)
{
    // Compares the colour sizes and not the config numbers, so a surface and a context from
    // different configs can still go together.
    for (EGLint attribute : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE})
        if (configValue(surfaceConfig, attribute) != configValue(contextConfig, attribute))
            return false;
    return true;
}

// Whether a context current in another thread holds the surface.
bool heldElsewhere(const Surface* s, const Context* mine)
{
    // The caller's own context is skipped, which lets a thread switch from one context to another
    // on the same surface.
    for (Context* c : objects().contexts)
        if (c != nullptr && c != mine && c->current && (c->draw == s || c->read == s))
            return true;
    return false;
}

Surface* newSurface(SurfaceKind kind, int config)
{
    // The block is released with graphics_os_free and no destructor runs, so Surface must not gain
    // members that need one.
    void* block = graphics_os_calloc(1, sizeof(Surface));
    if (block == nullptr)
        return nullptr;
    auto* s = new (block) Surface{};
    s->kind = kind;
    s->config = config;
    s->bitsPerPixel = static_cast<uint32_t>(configValue(config, EGL_BUFFER_SIZE));
    return s;
}

EGLSurface registered(Surface* s)
{
    // Takes over the surface: when the table is full, its device resources and the block are freed
    // and the error is set, so the caller must not touch the surface afterwards. The in-use mark
    // of an image behind it is not undone here.
    if (!addTo(objects().surfaces, s)) {
        releaseDevice(s);
        graphics_os_free(s);
        fail(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    return s;
}

// The colour attributes a surface takes; false for another attribute.
bool colourAttribute(Surface* s, const EGLint* pair)
{
    if (pair[0] == EGL_VG_ALPHA_FORMAT)
        s->alphaFormat = pair[1];
    else if (pair[0] == EGL_VG_COLORSPACE)
        s->colourspace = pair[1];
    else
        return false;
    return true;
}

bool supports(int config, EGLint bit)
{
    // A negative index means no config and supports nothing.
    return config >= 0 && (configValue(config, EGL_SURFACE_TYPE) & bit) != 0;
}

// A 1-bit pixmap (coverage only) takes the rendering of any config with
// alpha: the kit reduces what it draws to the pixmap's one bit.
bool infoMatches(const OemNativeInfo& info, int config)
{
    if (info.bitsPerPixel == 1 && info.alphaSize == 1 && info.redSize == 0 && info.greenSize == 0 && info.blueSize == 0)
        return configValue(config, EGL_ALPHA_SIZE) > 0;
    return info.redSize == configValue(config, EGL_RED_SIZE) && info.greenSize == configValue(config, EGL_GREEN_SIZE) &&
           info.blueSize == configValue(config, EGL_BLUE_SIZE) && info.alphaSize == configValue(config, EGL_ALPHA_SIZE);
}

// Gives a window a fresh surface information of its own with buffers of
// the size and takes its first back buffer; the old one, if any, goes only
// once the new one stands, so a failure leaves the window as it was.
bool windowBuffers(Surface* s, EGLint width, EGLint height)
{
    uint32_t fresh = 0;
    if (ioctl_kgsl_egl_init_surface(&fresh, 0) != 0)
        return false;
    GraphicsSurfaceDescription description{};
    description.width = static_cast<uint32_t>(width);
    description.height = static_cast<uint32_t>(height);
    // 32 bits give 4 bytes for each pixel, 16 bits give 2.
    description.bytesPerPixel = s->bitsPerPixel / 8;
    description.bufferCount = kWindowBuffers;
    unsigned char answer[kSurfaceDescriptionBytes];
    GraphicsBufferInfo back{};
    // Starts as the fresh surface information so that the clean-up has something valid to free
    // when the allocation fails before it writes an answer.
    uint32_t info = fresh;
    int32_t id = -1;
    // Each step needs the one before it, and the chain stops at the first failure. A buffer id
    // must be above 0; id stays -1 when the allocation fails.
    const bool made = ioctl_kgsl_egl_alloc_buffers(&fresh, &description, answer, &info) == 0 &&
                      (id = ioctl_kgsl_get_next_available_buffer_id(info)) > 0 &&
                      ioctl_kgsl_set_back_buffer(info, static_cast<uint32_t>(id)) == 0 &&
                      ioctl_kgsl_get_back_buffer_info(info, &back) == 0;
    if (!made) {
        ioctl_kgsl_egl_free_buffers(info);
        ioctl_kgsl_egl_free_surface(info);
        return false;
    }
    // Runs only once every step has succeeded. For a new window surfaceInfo is still 0 and nothing
    // is released.
    releaseDevice(s);
    s->surfaceInfo = info;
    s->width = width;
    s->height = height;
    s->pixels = reinterpret_cast<void*>(back.pixels);
    s->stride = back.stride;
    s->backId = static_cast<uint32_t>(id);
    // Valid ids start above 0, so 0 stands for no front and no held buffer.
    s->frontId = 0;
    s->heldId = 0;
    return true;
}

// A window takes its size from the platform's window hook when a context
// makes it current; false when buffers of the new size cannot be made.
bool followWindowSize(Surface* s)
{
    if (s->kind != SurfaceKind::Window)
        return true;
    OemNativeInfo info{};
    OEMegl_NW_getInfo(s->window, &info);
    // A size outside 1..2048, or the size the surface already has, keeps the present buffers and
    // still counts as success. Otherwise the window gets new buffers, and the old contents are not
    // copied over.
    if (info.width < 1 || info.height < 1 || info.width > kMaxPbufferSide || info.height > kMaxPbufferSide ||
        (info.width == s->width && info.height == s->height))
        return true;
    return windowBuffers(s, info.width, info.height);
}

} // namespace

Surface* liveSurfaceOf(EGLSurface handle)
{
    return liveSurface(handle);
}

Surface* windowOfBufferInfo(uint32_t surfaceInfo)
{
    // A surfaceInfo of 0 matches no window, and a window already destroyed is passed over even
    // while it is still bound.
    for (Surface* s : objects().surfaces)
        if (s != nullptr && !s->destroyed && s->kind == SurfaceKind::Window && surfaceInfo != 0 &&
            s->surfaceInfo == surfaceInfo)
            return s;
    return nullptr;
}

Image* liveImage(VGImage image)
{
    // Handles are the slot number plus one: 1 is slot 0 and 256 is slot 255. Anything above 256 is
    // refused before the table is read.
    if (image == VG_INVALID_HANDLE || image > kMaxImages)
        return nullptr;
    return objects().images[image - 1];
}

VGImage addImage(Image* image)
{
    // Slot i gives handle i + 1, so 0 stays free to mean the invalid handle. A slot is used again
    // after its image is freed.
    for (size_t i = 0; i < kMaxImages; ++i)
        if (objects().images[i] == nullptr) {
            objects().images[i] = image;
            return static_cast<VGImage>(i + 1);
        }
    return VG_INVALID_HANDLE;
}

void freeImage(Image* image)
{
    // No surface may still use the image, because its pixels are freed here. Callers test inUse or
    // clear it first.
    const int i = indexIn(objects().images, image);
    if (i >= 0)
        objects().images[i] = nullptr;
    graphics_os_free(image->pixels);
    graphics_os_free(image);
}

void lockObjects()
{
    graphics_os_mutex_lock(objects().lock);
}

void unlockObjects()
{
    graphics_os_mutex_unlock(objects().lock);
}

Context* currentContext()
{
    // The caller must hold the object lock for as long as it uses the result.
    return threadContext();
}

size_t liveSurfaces()
{
    ObjectLock lock;
    size_t n = 0;
    // Surfaces that were destroyed but are still bound are counted too, since they still hold
    // their memory.
    for (Surface* s : objects().surfaces)
        n += s != nullptr ? 1 : 0;
    return n;
}

bool isLiveContext(EGLContext context)
{
    ObjectLock lock;
    const Context* c = liveContext(context);
    // A destroyed context that is still current in some thread is in the table but is not live to
    // the client.
    return c != nullptr && !c->destroyed;
}

size_t liveContexts()
{
    ObjectLock lock;
    size_t n = 0;
    for (Context* c : objects().contexts)
        n += c != nullptr ? 1 : 0;
    return n;
}

} // namespace gpukit

using namespace gpukit;

size_t gpukitLiveSurfaces()
{
    return liveSurfaces();
}

size_t gpukitLiveContexts()
{
    return liveContexts();
}

void* gpukitSurfacePixels(void* surface)
{
    lockObjects();
    Surface* s = liveSurface(surface);
    // The address is returned after the lock is let go. It holds only while the surface keeps its
    // buffers; a window that is resized gets others.
    void* pixels = s == nullptr ? nullptr : s->pixels;
    unlockObjects();
    return pixels;
}

extern "C" {

void qcvgSetContextError(void* context, uint32_t code)
{
    ObjectLock lock;
    // The pointer is looked up before it is used, so an unknown context, or one that is not
    // OpenVG, is ignored.
    if (Context* c = liveContext(context); c != nullptr && c->api == ContextApi::Vg)
        vgStateOf(c).error = static_cast<VGErrorCode>(code);
}

uint32_t qcvgContextError(void* context)
{
    ObjectLock lock;
    Context* c = liveContext(context);
    // Answers 0, the value of VG_NO_ERROR, for an unknown context or one of another API.
    return c == nullptr || c->api != ContextApi::Vg ? 0 : vgStateOf(c).error;
}

EGLSurface qceglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribList)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_NO_SURFACE;
    // The failure returns use the comma operator: fail records the error, then the empty handle is
    // returned.
    const int index = configIndexOf(config);
    if (index < 0)
        return fail(EGL_BAD_CONFIG), EGL_NO_SURFACE;
    if (!supports(index, EGL_PBUFFER_BIT))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    // Collects the colour attributes on the stack before anything is allocated, so a bad list
    // leaves nothing to undo.
    Surface probe{};
    EGLint width = 0;
    EGLint height = 0;
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
        // The list is read in pairs up to EGL_NONE, and a size that is not given stays 0. The
        // largest-pbuffer, texture and mipmap attributes are accepted without effect.
        if (pair[0] == EGL_WIDTH)
            width = pair[1];
        else if (pair[0] == EGL_HEIGHT)
            height = pair[1];
        else if (!colourAttribute(&probe, pair) && pair[0] != EGL_LARGEST_PBUFFER && pair[0] != EGL_TEXTURE_FORMAT &&
                 pair[0] != EGL_TEXTURE_TARGET && pair[0] != EGL_MIPMAP_TEXTURE)
            return fail(EGL_BAD_ATTRIBUTE), EGL_NO_SURFACE;
    }
    // Zero is allowed here, unlike for windows and pixmaps.
    if (width < 0 || height < 0 || width > kMaxPbufferSide || height > kMaxPbufferSide)
        return fail(EGL_BAD_PARAMETER), EGL_NO_SURFACE;
    ObjectLock lock;
    Surface* s = newSurface(SurfaceKind::Pbuffer, index);
    if (s == nullptr)
        return fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
    s->alphaFormat = probe.alphaFormat;
    s->colourspace = probe.colourspace;
    s->width = width;
    s->height = height;
    // In bytes: 5 pixels of 16 bits give 10. The largest pbuffer, 2048 by 2048 at 4 bytes, is
    // 16,777,216 bytes, which fits 32 bits.
    s->stride = static_cast<uint32_t>(width) * s->bitsPerPixel / 8;
    const uint32_t bytes = s->stride * static_cast<uint32_t>(height);
    // A pbuffer without any pixels still asks for one byte, so the allocation is not made with
    // size 0.
    if (ioctl_kgsl_sharedmem_alloc(k3dCore, 0, bytes == 0 ? 1 : bytes, &s->memory) != 0) {
        s->memory = {};
        graphics_os_free(s);
        return fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
    }
    s->pixels = reinterpret_cast<void*>(s->memory.hostAddress);
    return registered(s);
}

EGLSurface qceglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                    const EGLint* attribList)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_NO_SURFACE;
    const int index = configIndexOf(config);
    if (index < 0)
        return fail(EGL_BAD_CONFIG), EGL_NO_SURFACE;
    if (!supports(index, EGL_WINDOW_BIT))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    // The platform's check comes first, because the next step asks the window hook about this
    // window.
    if (OEMegl_NW_validateWindow(window) == 0)
        return fail(EGL_BAD_NATIVE_WINDOW), EGL_NO_SURFACE;
    OemNativeInfo info{};
    OEMegl_NW_getInfo(window, &info);
    if (info.width < 1 || info.height < 1 || info.width > kMaxPbufferSide || info.height > kMaxPbufferSide)
        return fail(EGL_BAD_NATIVE_WINDOW), EGL_NO_SURFACE;
    // The window's own colour sizes must equal those of the config, as its buffers are made with
    // the config's pixel size.
    if (!infoMatches(info, index))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    Surface probe{};
    // EGL_RENDER_BUFFER is accepted but has no effect: qceglQuerySurface reports the back buffer
    // for a window whatever was asked.
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2)
        if (!colourAttribute(&probe, pair) && pair[0] != EGL_RENDER_BUFFER)
            return fail(EGL_BAD_ATTRIBUTE), EGL_NO_SURFACE;
    ObjectLock lock;
    Surface* s = newSurface(SurfaceKind::Window, index);
    if (s == nullptr)
        return fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
    s->alphaFormat = probe.alphaFormat;
    s->colourspace = probe.colourspace;
    s->window = window;
    // On failure windowBuffers has already freed what it made on the device, so only the block is
    // left to free.
    if (!windowBuffers(s, info.width, info.height)) {
        graphics_os_free(s);
        return fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
    }
    return registered(s);
}

EGLSurface qceglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                    const EGLint* attribList)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_NO_SURFACE;
    const int index = configIndexOf(config);
    if (index < 0)
        return fail(EGL_BAD_CONFIG), EGL_NO_SURFACE;
    if (!supports(index, EGL_PIXMAP_BIT))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    if (pixmap == nullptr || OEMegl_NP_validatePixmap(pixmap) == 0)
        return fail(EGL_BAD_NATIVE_PIXMAP), EGL_NO_SURFACE;
    OemNativeInfo info{};
    OEMegl_NP_getInfo(pixmap, &info);
    // A pixmap needs a pixel address and a stride of its own, since the kit allocates no memory
    // for it.
    if (info.pixels[0] == 0 || info.width < 1 || info.height < 1 || info.stride < 1)
        return fail(EGL_BAD_NATIVE_PIXMAP), EGL_NO_SURFACE;
    if (!infoMatches(info, index))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    Surface probe{};
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2)
        if (!colourAttribute(&probe, pair))
            return fail(EGL_BAD_ATTRIBUTE), EGL_NO_SURFACE;
    ObjectLock lock;
    Surface* s = newSurface(SurfaceKind::Pixmap, index);
    if (s == nullptr)
        return fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
    s->alphaFormat = probe.alphaFormat;
    s->colourspace = probe.colourspace;
    s->width = info.width;
    s->height = info.height;
    s->stride = static_cast<uint32_t>(info.stride);
    // Drawing goes straight into the pixmap's memory. The kit neither copies nor frees it, so it
    // must stay valid as long as the surface is used.
    s->pixels = reinterpret_cast<void*>(info.pixels[0]);
    s->bitmapType = static_cast<uint32_t>(info.bitmapType);
    return registered(s);
}

EGLSurface qceglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum bufferType, EGLClientBuffer buffer,
                                              EGLConfig config, const EGLint* attribList)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_NO_SURFACE;
    if (bufferType != static_cast<EGLenum>(EGL_OPENVG_IMAGE))
        return fail(EGL_BAD_PARAMETER), EGL_NO_SURFACE;
    const int index = configIndexOf(config);
    if (index < 0)
        return fail(EGL_BAD_CONFIG), EGL_NO_SURFACE;
    if (!supports(index, EGL_PBUFFER_BIT))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    Surface probe{};
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2)
        if (!colourAttribute(&probe, pair) && pair[0] != EGL_TEXTURE_FORMAT && pair[0] != EGL_TEXTURE_TARGET &&
            pair[0] != EGL_MIPMAP_TEXTURE)
            return fail(EGL_BAD_ATTRIBUTE), EGL_NO_SURFACE;
    ObjectLock lock;
    // The client buffer is the VGImage handle carried in a pointer, not an address, so it is
    // turned back into a number and looked up.
    Image* image = liveImage(static_cast<VGImage>(reinterpret_cast<uintptr_t>(buffer)));
    if (image == nullptr || image->destroyed)
        return fail(EGL_BAD_PARAMETER), EGL_NO_SURFACE;
    // An image can be behind one pbuffer at a time.
    if (image->inUse)
        return fail(EGL_BAD_ACCESS), EGL_NO_SURFACE;
    const EGLint bits = configValue(index, EGL_BUFFER_SIZE);
    // The config's depth must fit the format. A 32-bit config with VG_sRGB_565 compares true with
    // false and is refused; a 16-bit config with it compares false with false and passes.
    if ((image->format != VG_sARGB_8888 && image->format != VG_sRGB_565) ||
        (bits == 32) != (image->format == VG_sARGB_8888))
        return fail(EGL_BAD_MATCH), EGL_NO_SURFACE;
    Surface* s = newSurface(SurfaceKind::Pbuffer, index);
    if (s == nullptr)
        return fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
    s->alphaFormat = probe.alphaFormat;
    s->colourspace = probe.colourspace;
    // Size, stride and pixels come from the image. s->memory is left empty, which is what later
    // tells releaseDevice that there is nothing of the pbuffer's own to free.
    s->width = image->width;
    s->height = image->height;
    s->stride = image->stride;
    s->pixels = image->pixels;
    s->image = image;
    image->inUse = true;
    EGLSurface made = registered(s);
    // registered has already freed the surface but leaves the image marked, so the mark is removed
    // here and the image can be used again.
    if (made == EGL_NO_SURFACE)
        image->inUse = false;
    return made;
}

EGLBoolean qceglDestroySurface(EGLDisplay dpy, EGLSurface surface)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    ObjectLock lock;
    Surface* s = liveSurface(surface);
    if (s == nullptr || s->destroyed)
        return fail(EGL_BAD_SURFACE);
    // A surface that no context holds is freed by settle at once. A bound one lives on, refused to
    // the client, until unbind drops its last use.
    s->destroyed = true;
    settle(s);
    return EGL_TRUE;
}

EGLBoolean qceglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    ObjectLock lock;
    Surface* s = liveSurface(surface);
    if (s == nullptr || s->destroyed)
        return fail(EGL_BAD_SURFACE);
    if (value == nullptr)
        return fail(EGL_BAD_PARAMETER);
    switch (attribute) {
    case EGL_WIDTH:
        *value = s->width;
        return EGL_TRUE;
    case EGL_HEIGHT:
        *value = s->height;
        return EGL_TRUE;
    // Config ids start at 1 while the stored index starts at 0.
    case EGL_CONFIG_ID:
        *value = s->config + 1;
        return EGL_TRUE;
    case EGL_VG_ALPHA_FORMAT:
        *value = s->alphaFormat;
        return EGL_TRUE;
    case EGL_VG_COLORSPACE:
        *value = s->colourspace;
        return EGL_TRUE;
    // Only a pixmap is drawn into directly; windows and pbuffers both report the back buffer.
    case EGL_RENDER_BUFFER:
        *value = s->kind == SurfaceKind::Pixmap ? EGL_SINGLE_BUFFER : EGL_BACK_BUFFER;
        return EGL_TRUE;
    case EGL_SWAP_BEHAVIOR:
        *value = EGL_BUFFER_DESTROYED;
        return EGL_TRUE;
    case EGL_LARGEST_PBUFFER:
    case EGL_MIPMAP_TEXTURE:
    case EGL_MIPMAP_LEVEL:
        *value = 0;
        return EGL_TRUE;
    case EGL_TEXTURE_FORMAT:
    case EGL_TEXTURE_TARGET:
        *value = EGL_NO_TEXTURE;
        return EGL_TRUE;
    case EGL_MULTISAMPLE_RESOLVE:
        *value = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
        return EGL_TRUE;
    case kQcEglBufferInfoAttribute:
        return queryBufferInfo(s, value);
    default:
        return fail(EGL_BAD_ATTRIBUTE);
    }
}

EGLBoolean qceglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    ObjectLock lock;
    Surface* s = liveSurface(surface);
    if (s == nullptr || s->destroyed)
        return fail(EGL_BAD_SURFACE);
    // Destroyed buffers are the one behaviour on offer, in line with the constant that
    // qceglQuerySurface reports.
    if (attribute == EGL_SWAP_BEHAVIOR)
        return value == EGL_BUFFER_DESTROYED ? EGL_TRUE : fail(EGL_BAD_MATCH);
    // Accepted for any value but not stored, so a later query still gives its constant.
    if (attribute == EGL_MIPMAP_LEVEL || attribute == EGL_MULTISAMPLE_RESOLVE)
        return EGL_TRUE;
    if (attribute == kQcEglSwapModeAttribute)
        return setSwapMode(s, value);
    return fail(EGL_BAD_ATTRIBUTE);
}

EGLContext qceglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext shareContext, const EGLint* attribList)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_NO_CONTEXT;
    const int index = configIndexOf(config);
    if (index < 0)
        return fail(EGL_BAD_CONFIG), EGL_NO_CONTEXT;
    EGLint version = 1;
    // The client version is the one attribute taken, and only while OpenGL ES is the bound API.
    // With OpenVG bound, a list with any entry is refused.
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
        if (pair[0] != EGL_CONTEXT_CLIENT_VERSION || api() != EGL_OPENGL_ES_API)
            return fail(EGL_BAD_ATTRIBUTE), EGL_NO_CONTEXT;
        version = pair[1];
    }
    // The bound API, the version and the config's renderable bits must agree. Version 3, for
    // example, matches no branch and ends in EGL_BAD_MATCH.
    const EGLint renderable = configValue(index, EGL_RENDERABLE_TYPE);
    ContextApi contextApi;
    if (api() == EGL_OPENVG_API && (renderable & EGL_OPENVG_BIT) != 0)
        contextApi = ContextApi::Vg;
    else if (api() == EGL_OPENGL_ES_API && version == 1 && (renderable & EGL_OPENGL_ES_BIT) != 0)
        contextApi = ContextApi::Gles1;
    else if (api() == EGL_OPENGL_ES_API && version == 2 && (renderable & EGL_OPENGL_ES2_BIT) != 0)
        contextApi = ContextApi::Gles2;
    else
        return fail(EGL_BAD_MATCH), EGL_NO_CONTEXT;
    ObjectLock lock;
    // The share context must be live and of the same API. It is only checked: the new context
    // keeps no reference to it, so the two can be destroyed in either order.
    if (shareContext != EGL_NO_CONTEXT) {
        Context* share = liveContext(shareContext);
        if (share == nullptr || share->destroyed)
            return fail(EGL_BAD_CONTEXT), EGL_NO_CONTEXT;
        if (share->api != contextApi)
            return fail(EGL_BAD_MATCH), EGL_NO_CONTEXT;
    }
    // The slot is found before anything is allocated, so a full table leaves nothing to undo. The
    // lock is held throughout, so the slot is still free when it is filled.
    int slot = -1;
    for (size_t i = 0; i < kMaxContexts && slot < 0; ++i)
        if (objects().contexts[i] == nullptr)
            slot = static_cast<int>(i);
    uint32_t deviceContext = 0;
    void* block = slot < 0 ? nullptr : graphics_os_calloc(1, sizeof(Context));
    if (block == nullptr)
        return fail(EGL_BAD_ALLOC), EGL_NO_CONTEXT;
    if (ioctl_kgsl_context_create(k3dCore, 0, &deviceContext) != 0) {
        graphics_os_free(block);
        return fail(EGL_BAD_ALLOC), EGL_NO_CONTEXT;
    }
    auto* c = new (block) Context{};
    c->api = contextApi;
    c->config = index;
    objects().contexts[slot] = c;
    // Kept at the same index as the context, where freeContext looks for it.
    objects().deviceContexts[slot] = deviceContext;
    return c;
}

EGLBoolean qceglDestroyContext(EGLDisplay dpy, EGLContext context)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    ObjectLock lock;
    Context* c = liveContext(context);
    if (c == nullptr || c->destroyed)
        return fail(EGL_BAD_CONTEXT);
    c->destroyed = true;
    // A context that is current in some thread is only marked here; release frees it when that
    // thread lets go. Otherwise it can go at once.
    if (!c->current) {
        unbind(c);
        freeContext(c);
    }
    return EGL_TRUE;
}

EGLBoolean qceglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    ObjectLock lock;
    Context* old = threadContext();
    if (context == EGL_NO_CONTEXT) {
        // Releasing the current context takes no surfaces.
        if (draw != EGL_NO_SURFACE || read != EGL_NO_SURFACE)
            return fail(EGL_BAD_MATCH);
        if (old != nullptr)
            release(old);
        // Needed after release, which may have freed the context the thread's stored pointer
        // refers to.
        setThreadContext(nullptr);
        return EGL_TRUE;
    }
    Context* c = liveContext(context);
    if (c == nullptr || c->destroyed)
        return fail(EGL_BAD_CONTEXT);
    Surface* d = liveSurface(draw);
    Surface* r = liveSurface(read);
    if (d == nullptr || r == nullptr || d->destroyed || r->destroyed)
        return fail(EGL_BAD_SURFACE);
    // A context can be current in one thread at a time; making the thread's own context current
    // again is allowed.
    if (c->current && c != old)
        return fail(EGL_BAD_ACCESS);
    if (heldElsewhere(d, old) || heldElsewhere(r, old))
        return fail(EGL_BAD_ACCESS);
    if (!coloursMatch(d->config, c->config) || !coloursMatch(r->config, c->config))
        return fail(EGL_BAD_MATCH);
    // An OpenVG context must draw to and read from the same surface.
    if (c->api == ContextApi::Vg && d != r)
        return fail(EGL_BAD_MATCH);
    // Comes after the other checks because it can replace a window's buffers. When one surface
    // serves both roles it is asked only once.
    if (!followWindowSize(d) || (r != d && !followWindowSize(r)))
        return fail(EGL_BAD_ALLOC);
    // Bind the new surfaces before the old ones go, so that a surface kept
    // across the switch is never freed on the way.
    ++d->boundBy;
    // Rebinding the same surface s to the same context for both roles takes its count from 2 to 4,
    // and the unbind below brings it back to 2. Without the early increments it would pass through
    // 0, and a destroyed surface would be freed there.
    ++r->boundBy;
    if (old != nullptr && old != c)
        release(old);
    // Drops the previous surfaces when the context was already this thread's. A context that was
    // not current has none, so nothing happens.
    unbind(c);
    c->draw = d;
    c->read = r;
    c->current = true;
    setThreadContext(c);
    return EGL_TRUE;
}

EGLContext qceglGetCurrentContext()
{
    setError(EGL_SUCCESS);
    ObjectLock lock;
    // A context that was destroyed but is still current is returned too, because it stays in the
    // table until it is released.
    return threadContext();
}

EGLSurface qceglGetCurrentSurface(EGLint readdraw)
{
    setError(EGL_SUCCESS);
    ObjectLock lock;
    Context* c = threadContext();
    if (c == nullptr)
        return EGL_NO_SURFACE;
    if (readdraw == EGL_DRAW)
        return c->draw;
    if (readdraw == EGL_READ)
        return c->read;
    fail(EGL_BAD_PARAMETER);
    return EGL_NO_SURFACE;
}

EGLDisplay qceglGetCurrentDisplay()
{
    setError(EGL_SUCCESS);
    ObjectLock lock;
    return threadContext() != nullptr ? kitDisplay() : EGL_NO_DISPLAY;
}

EGLBoolean qceglQueryContext(EGLDisplay dpy, EGLContext context, EGLint attribute, EGLint* value)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    ObjectLock lock;
    Context* c = liveContext(context);
    if (c == nullptr || c->destroyed)
        return fail(EGL_BAD_CONTEXT);
    if (value == nullptr)
        return fail(EGL_BAD_PARAMETER);
    switch (attribute) {
    case EGL_CONFIG_ID:
        *value = c->config + 1;
        return EGL_TRUE;
    case EGL_CONTEXT_CLIENT_TYPE:
        *value = static_cast<EGLint>(c->api == ContextApi::Vg ? EGL_OPENVG_API : EGL_OPENGL_ES_API);
        return EGL_TRUE;
    case EGL_CONTEXT_CLIENT_VERSION:
        *value = c->api == ContextApi::Gles2 ? 2 : 1;
        return EGL_TRUE;
    // The answer depends on the bound draw surface, so a context that is not current has none to
    // report.
    case EGL_RENDER_BUFFER:
        *value = c->draw == nullptr ? EGL_NONE
                                    : (c->draw->kind == SurfaceKind::Pixmap ? EGL_SINGLE_BUFFER : EGL_BACK_BUFFER);
        return EGL_TRUE;
    default:
        return fail(EGL_BAD_ATTRIBUTE);
    }
}

} // extern "C"
