/*
 * Runs small scenes against an EGL layer on a simulated device and window manager, and saves what
 * the windows or pixmaps received as PNG files. startStack has to succeed first, because it sets
 * the display and raster handles that the scenes share. A typical scene creates a window, locks
 * its surface to get a bitmap, draws through the raster framework, unlocks, swaps, and then writes
 * the frames the window manager recorded. The layer's switches, such as surfManEnabled, are
 * globals that no scene puts back, so a scene that depends on one must set it itself.
 */
#include "Scenes.h"

#include "Frames.h"

#include "egl/Egl.h"
#include "egl/EglKhr.h"
#include "egl/EglSwitches.h"
#include "egl/EglZol.h"
#include "egl/Gles.h"
#include "egl/Vg.h"
#include "platform/BitmapType.h"
#include "platform/DisplayService.h"
#include "platform/GraphicsDevice.h"
#include "platform/GraphicsDeviceSimulator.h"
#include "platform/WindowManager.h"
#include "rasterfw/RasterFw.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace gfxdemo {

namespace {

constexpr int32_t kDisplayWidth = 480;
constexpr int32_t kDisplayHeight = 800;

// Configs of the layer's table.
constexpr uintptr_t kConfigRgb565Native = 1;
constexpr uintptr_t kConfigArgb8888Native = 3;
constexpr uintptr_t kConfigArgb8888Vg = 4;
constexpr uintptr_t kConfigArgb8888Es2 = 12;

// Both handles are filled in by startStack and stay as they are while the scenes run.
EGLDisplay g_display = EGL_NO_DISPLAY;
RfwHandle g_raster = nullptr;

// The constants above are themselves the handle values, so the number is cast directly and no
// config is looked up through EGL.
EGLConfig config(uintptr_t id)
{
    return reinterpret_cast<EGLConfig>(id);
}

// Returns false so that a caller can report and leave in one statement. By the EGL standard
// eglGetError also resets the error, so when a helper has already reported, the caller's second
// message shows 0x3000, success. A raster failure is reported this way too, and the code then says
// nothing about its cause.
bool failed(const char* what)
{
    std::fprintf(stderr, "gfx-demo: %s failed (EGL error 0x%04x)\n", what, eglGetError());
    return false;
}

// Used by every raster call here except the quarter turns, whose options differ only in the third
// field.
const Opts kPlain{0, 0, 0, 0, 0, 1, 0};

// Premultiplied ARGB8888 from straight components.
uint32_t premultiplied(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    // Adding 127 before dividing by 255 rounds to the nearest value. With a = 160 and r = 240,
    // 38400 / 255 is 150.6 and the result is 151. Components up to 255 never come out larger than
    // a, as premultiplied pixels require.
    return a << 24 | (r * a + 127) / 255 << 16 | (g * a + 127) / 255 << 8 | (b * a + 127) / 255;
}

// Drops the low bits without rounding: (16, 48, 40) becomes 2, 12 and 5, which pack to 0x1185.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b)
{
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// A part of a buffer as its own bitmap.
BitMap part(const BitMap& whole, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    // The result shares the whole bitmap's memory and keeps its stride, so that stepping down a
    // row still crosses the full buffer. Nothing is clipped: the caller must keep the rectangle
    // inside the bitmap. In a 32-bit buffer, x = 190 and y = 84 start 84 strides plus 760 bytes
    // in.
    const uint32_t bytes = whole.bType == kBitmapTypeRgb565 ? 2 : 4;
    BitMap sub = whole;
    sub.pixels = static_cast<unsigned char*>(whole.pixels) + size_t{y} * whole.stride + size_t{x} * bytes;
    sub.width = static_cast<uint16_t>(width);
    sub.height = static_cast<uint16_t>(height);
    return sub;
}

// Callers give the colour in the target's own pixel format: an rgb565 value for an RGB565 bitmap,
// an ARGB word for a 32-bit one.
bool fill(const BitMap& target, uint32_t colour)
{
    const BlendOpts plain{0, 0, 0, 0};
    return ZolRasterFwFill(g_raster, &target, colour, &plain, &kPlain) == kRfwDone;
}

// The test picture: an RGB565 card of gradients with a white border and a
// black mark in its top left corner, so conversions, stretches and turns
// show which way they went.
struct Card {
    static constexpr uint16_t kWidth = 64;
    static constexpr uint16_t kHeight = 48;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(size_t{kWidth} * kHeight);
    // Its pixel pointer is set in the constructor and refers to this object's own vector, so the
    // bitmap is usable only while the card lives, and a copied card would still point at the first
    // one's pixels.
    BitMap bitmap{kBitmapTypeRgb565, kWidth, kHeight, nullptr, kWidth * 2};
    Card()
    {
        bitmap.pixels = pixels.data();
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // The border is two pixels wide and wins over the rest. The mark is 12 by 8 pixels
                // starting at (5, 5). Elsewhere red grows to the right and green downwards, so x =
                // 32 gives red 32 * 255 / 63 = 129.
                const bool border = x < 2 || y < 2 || x >= kWidth - 2u || y >= kHeight - 2u;
                const bool mark = x >= 5 && x < 17 && y >= 5 && y < 13;
                pixels[y * kWidth + x] = border ? 0xFFFF
                                         : mark ? 0
                                                : rgb565(x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), 128);
            }
    }
};

// A premultiplied sprite: a disc whose edge fades out.
struct Sprite {
    static constexpr uint16_t kSide = 48;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{kSide} * kSide);
    // As in Card, the constructor points this at the object's own vector.
    BitMap bitmap{kBitmapTypeArgb8888Premultiplied, kSide, kSide, nullptr, kSide * 4};
    Sprite(uint32_t r, uint32_t g, uint32_t b)
    {
        bitmap.pixels = pixels.data();
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // Coordinates are doubled so that the centre, which falls between pixels 23 and
                // 24, stays a whole number; dx and dy run from -47 to 47. In these units the
                // radius is 48, that is 24 pixels.
                const int dx = 2 * x - kSide + 1, dy = 2 * y - kSide + 1;
                const int d2 = dx * dx + dy * dy, r2 = kSide * kSide;
                // Opaque up to half the squared radius, 1152, then falling linearly to 0 at 2304.
                // At x = 42, y = 24, d2 is 37 * 37 + 1 = 1370 and alpha is 510 * 934 / 2304 = 206.
                const uint32_t a = d2 >= r2 ? 0 : d2 <= r2 / 2 ? 255 : static_cast<uint32_t>(255 * 2 * (r2 - d2) / r2);
                pixels[size_t(y) * kSide + size_t(x)] = premultiplied(a, r, g, b);
            }
    }
};

// The locked buffer of a surface the layer draws itself.
bool lockedBitmap(EGLSurface surface, uint32_t type, BitMap* bitmap)
{
    // On success the surface stays locked and the caller has to unlock it before swapping or
    // copying. The bitmap describes the buffer of this lock only, so each new frame calls this
    // again. The type is not queried: the caller must name the one that fits the window's config
    // and alpha format.
    if (eglLockSurfaceKHR(g_display, surface, nullptr) != EGL_TRUE)
        return failed("eglLockSurfaceKHR");
    EGLint pointer = 0, pitch = 0, width = 0, height = 0;
    // The address comes back in a 32-bit EGLint, so it has to fit in 32 bits. It is widened
    // through uint32_t because a value such as 0x80001000 would otherwise be sign-extended on a
    // 64-bit build.
    if (eglQuerySurface(g_display, surface, EGL_BITMAP_POINTER_KHR, &pointer) != EGL_TRUE ||
        eglQuerySurface(g_display, surface, EGL_BITMAP_PITCH_KHR, &pitch) != EGL_TRUE ||
        eglQuerySurface(g_display, surface, EGL_WIDTH, &width) != EGL_TRUE ||
        eglQuerySurface(g_display, surface, EGL_HEIGHT, &height) != EGL_TRUE)
        return failed("eglQuerySurface of the locked surface");
    *bitmap = {type, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
               reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(pointer))),
               static_cast<uint32_t>(pitch)};
    return true;
}

bool writeFrames(const std::string& directory, const std::string& scene, const std::string& window, void* handle)
{
    bool ok = true;
    int n = 0;
    // The write stands before "&& ok", so one failure does not stop the later frames from being
    // written. Numbering starts at 1, as in lock-argb-1.png; a window with no recorded frames
    // writes nothing and gives true.
    for (const WindowFrame& frame : windowManagerSimulator().frames(handle))
        ok = writeImage(directory + "/" + scene + "-" + window + "-" + std::to_string(++n) + ".png",
                        toImage(frame.type, frame.width, frame.height, frame.stride, frame.pixels.data())) &&
             ok;
    return ok;
}

// A window of the simulated window manager with a surface, made and
// destroyed around a scene.
struct Window {
    void* handle = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    // Not set by the constructor. A scene that stores a context here hands it over to the
    // destructor.
    EGLContext context = EGL_NO_CONTEXT;
    Window(int32_t width, int32_t height, uintptr_t id, const EGLint* attributes = nullptr)
    {
        handle = windowManagerSimulator().createWindow(width, height, 0);
        // A failure here shows only as EGL_NO_SURFACE, so scenes test the surface before using the
        // window.
        surface = eglCreateWindowSurface(g_display, config(id), handle, attributes);
    }
    ~Window()
    {
        // The current context is released first, because EGL puts off destroying a context or
        // surface that is still current. The native window goes last, since the surface was made
        // on its handle.
        eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(g_display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(g_display, surface);
        windowManagerSimulator().destroyWindow(handle);
    }
    // A copy would destroy the same context, surface and window a second time.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
};

// A premultiplied 32-bit window: a fill, three sprites blended at falling
// global alpha, and the card converted, stretched and turned.
bool drawArgbWindow(const BitMap& target)
{
    // Each later call is placed before "&& ok", so the drawing goes on after a failure while the
    // result remembers it.
    bool ok = fill(target, premultiplied(255, 24, 32, 64));
    ok = fill(part(target, 0, 0, target.width, 12), premultiplied(255, 220, 220, 230)) && ok;
    const Sprite sprites[] = {Sprite(240, 60, 40), Sprite(60, 200, 80), Sprite(60, 110, 240)};
    const int32_t alphas[] = {255, 160, 80};
    for (int i = 0; i < 3; ++i) {
        const BlendOpts blend{kRfwSrcModePerPixelAndGlobal, alphas[i], 1, 0};
        // The sprites start at x = 16, 52 and 88 and are 48 wide, so neighbours overlap by 12
        // pixels and the overlaps show the blending of one sprite over another.
        const BitMap at = part(target, 16 + 36u * i, 24, Sprite::kSide, Sprite::kSide);
        ok = ZolRasterFwBlend(g_raster, &sprites[i].bitmap, &at, &blend, &kPlain) == kRfwDone && ok;
    }
    const Card card;
    // This copy changes RGB565 to the window's premultiplied format. The next two copies read the
    // converted card back out of the window, so it must come first, and their rectangles must stay
    // clear of it: it covers x 16 to 79, while they begin at 88 and 190.
    const BitMap converted = part(target, 16, 88, Card::kWidth, Card::kHeight);
    ok = ZolRasterFwCopy(g_raster, &card.bitmap, &converted, &kPlain) == kRfwDone && ok;
    // 96 by 72 is one and a half times the card in both directions.
    const BitMap stretched = part(target, 88, 80, 96, 72);
    ok = ZolRasterFwCopy(g_raster, &converted, &stretched, &kPlain) == kRfwDone && ok;
    // A quarter turn swaps the sides, so the 64 by 48 card needs a target 48 wide and 64 high.
    const BitMap turned = part(target, 190, 84, Card::kHeight, Card::kWidth);
    const Opts quarter{0, 0, 1, 0, 0, 1, 0};
    ok = ZolRasterFwCopy(g_raster, &converted, &turned, &quarter) == kRfwDone && ok;
    return ok;
}

// An RGB565 window: fills, the card copied, stretched and turned, and a
// yellow band blended over half of it at global alpha 128.
bool drawRgb565Window(const BitMap& target)
{
    // Unlike the ARGB window, all three card copies here read from the card itself, so source and
    // target formats are the same throughout.
    bool ok = fill(target, rgb565(16, 48, 40));
    ok = fill(part(target, 0, 0, target.width, 12), rgb565(230, 230, 220)) && ok;
    const Card card;
    const BitMap copied = part(target, 16, 24, Card::kWidth, Card::kHeight);
    ok = ZolRasterFwCopy(g_raster, &card.bitmap, &copied, &kPlain) == kRfwDone && ok;
    const BitMap stretched = part(target, 88, 20, 96, 72);
    ok = ZolRasterFwCopy(g_raster, &card.bitmap, &stretched, &kPlain) == kRfwDone && ok;
    const BitMap turned = part(target, 190, 24, Card::kHeight, Card::kWidth);
    const Opts quarter{0, 0, 1, 0, 0, 1, 0};
    ok = ZolRasterFwCopy(g_raster, &card.bitmap, &turned, &quarter) == kRfwDone && ok;
    std::vector<uint16_t> band(size_t{200} * 40, rgb565(255, 220, 0));
    const BitMap source{kBitmapTypeRgb565, 200, 40, band.data(), 400};
    // Blended last, because it has to lie over the cards: it covers x 20 to 219 and y 64 to 103,
    // crossing the lower part of all three.
    const BitMap under = part(target, 20, 64, 200, 40);
    const BlendOpts global{kRfwSrcModeGlobalOnly, 128, 0, 0};
    ok = ZolRasterFwBlend(g_raster, &source, &under, &global, &kPlain) == kRfwDone && ok;
    return ok;
}

bool lockScene(const std::string& directory)
{
    surfManEnabled = 1;
    // Asks for a premultiplied surface, to agree with the bitmap type given to lockedBitmap below
    // and with the sprites' blending.
    const EGLint pre[] = {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_PRE, EGL_NONE};
    Window argb(240, 160, kConfigArgb8888Native, pre);
    Window rgb(240, 160, kConfigRgb565Native);
    if (argb.surface == EGL_NO_SURFACE || rgb.surface == EGL_NO_SURFACE)
        return failed("eglCreateWindowSurface");
    BitMap target{};
    // The order of this chain matters: lockedBitmap fills in target before it is drawn on, and the
    // surface is unlocked before the swap. The first failing step skips the rest.
    if (!lockedBitmap(argb.surface, kBitmapTypeArgb8888Premultiplied, &target) || !drawArgbWindow(target) ||
        eglUnlockSurfaceKHR(g_display, argb.surface) != EGL_TRUE || eglSwapBuffers(g_display, argb.surface) != EGL_TRUE)
        return failed("the premultiplied window");
    if (!lockedBitmap(rgb.surface, kBitmapTypeRgb565, &target) || !drawRgb565Window(target) ||
        eglUnlockSurfaceKHR(g_display, rgb.surface) != EGL_TRUE || eglSwapBuffers(g_display, rgb.surface) != EGL_TRUE)
        return failed("the RGB565 window");
    return writeFrames(directory, "lock", "argb", argb.handle) && writeFrames(directory, "lock", "rgb565", rgb.handle);
}

// Own buffers: a first frame everywhere, then a frame that draws only inside
// the window's dirty rectangle, which the preserved swap copied back.
bool preservedScene(const std::string& directory)
{
    surfManEnabled = 0;
    Window window(200, 120, kConfigArgb8888Native);
    if (window.surface == EGL_NO_SURFACE)
        return failed("eglCreateWindowSurface");
    BitMap target{};
    if (!lockedBitmap(window.surface, kBitmapTypeArgb8888, &target))
        return false;
    // The colours are ARGB words with alpha 0xFF, for which straight and premultiplied values are
    // the same.
    bool ok = fill(target, 0xFF3050A0) && fill(part(target, 0, 0, 200, 20), 0xFFE0E0E0) &&
              fill(part(target, 40, 30, 80, 50), 0xFF30A050);
    if (!ok || eglUnlockSurfaceKHR(g_display, window.surface) != EGL_TRUE)
        return failed("the first frame");
    // Set before the first swap, since that swap does the copying back. The rectangle is the one
    // just filled with 0xFF30A050.
    windowManagerSimulator().setDirtyRect(window.handle, 40, 30, 80, 50);
    if (eglSwapBuffers(g_display, window.surface) != EGL_TRUE)
        return failed("the first swap");
    // Locked again because the earlier pointer belonged to the previous lock. The new block spans
    // x 60 to 99 and y 45 to 64, well within the dirty rectangle of x 40 to 119 and y 30 to 79.
    if (!lockedBitmap(window.surface, kBitmapTypeArgb8888, &target) ||
        !fill(part(target, 60, 45, 40, 20), 0xFFF0C020) || eglUnlockSurfaceKHR(g_display, window.surface) != EGL_TRUE ||
        eglSwapBuffers(g_display, window.surface) != EGL_TRUE)
        return failed("the second frame");
    return writeFrames(directory, "preserved", "window", window.handle);
}

// A window that grows between two swaps: the next frame comes at the new size.
bool resizeScene(const std::string& directory)
{
    surfManEnabled = 0;
    // With this behaviour a swap need not keep the buffer's contents, so every frame below fills
    // the whole target first.
    const EGLint destroyed[] = {EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED, EGL_NONE};
    Window window(160, 100, kConfigRgb565Native);
    if (window.surface == EGL_NO_SURFACE ||
        eglSurfaceAttrib(g_display, window.surface, destroyed[0], destroyed[1]) != EGL_TRUE)
        return failed("the window");
    for (int frame = 0; frame < 3; ++frame) {
        BitMap target{};
        if (!lockedBitmap(window.surface, kBitmapTypeRgb565, &target))
            return false;
        // Sizes come from the fresh lock of each frame, so the bar follows the window: 144 pixels
        // wide at a width of 160, 264 at 280. The last frame has its own background colour to tell
        // it apart.
        const bool ok = fill(target, frame == 2 ? rgb565(40, 120, 200) : rgb565(200, 80, 40)) &&
                        fill(part(target, 8, 8, target.width - 16u, 8), rgb565(255, 255, 255));
        if (!ok || eglUnlockSurfaceKHR(g_display, window.surface) != EGL_TRUE ||
            eglSwapBuffers(g_display, window.surface) != EGL_TRUE)
            return failed("a frame");
        // Done after the first swap, which leaves two more frames to be drawn and swapped after
        // the change.
        if (frame == 0)
            windowManagerSimulator().resizeWindow(window.handle, 280, 160);
    }
    return writeFrames(directory, "resize", "window", window.handle);
}

// Two windows shown by one post of the window manager.
bool multipleScene(const std::string& directory)
{
    surfManEnabled = 0;
    Window left(120, 120, kConfigArgb8888Native);
    Window right(120, 120, kConfigArgb8888Native);
    if (left.surface == EGL_NO_SURFACE || right.surface == EGL_NO_SURFACE)
        return failed("eglCreateWindowSurface");
    // The contexts are never made current; they are there because the multiple swap takes one
    // context for each surface.
    left.context = eglCreateContext(g_display, config(kConfigArgb8888Native), EGL_NO_CONTEXT, nullptr);
    right.context = eglCreateContext(g_display, config(kConfigArgb8888Native), EGL_NO_CONTEXT, nullptr);
    if (left.context == EGL_NO_CONTEXT || right.context == EGL_NO_CONTEXT)
        return failed("eglCreateContext");
    const uint32_t colours[2] = {0xFFC04040, 0xFF4040C0};
    Window* windows[2] = {&left, &right};
    // Both windows are drawn and unlocked before the single swap call that shows them.
    for (int i = 0; i < 2; ++i) {
        BitMap target{};
        if (!lockedBitmap(windows[i]->surface, kBitmapTypeArgb8888, &target) || !fill(target, colours[i]) ||
            !fill(part(target, 30, 30, 60, 60), 0xFFF0F0F0) ||
            eglUnlockSurfaceKHR(g_display, windows[i]->surface) != EGL_TRUE)
            return failed("a window");
    }
    // The call is given no count, so each list ends with its EGL_NO_ value. Entries pair up by
    // index and must stay in the same order.
    const EGLSurface surfaces[] = {left.surface, right.surface, EGL_NO_SURFACE};
    const EGLContext contexts[] = {left.context, right.context, EGL_NO_CONTEXT};
    if (eglSwapMultipleBuffersZol(g_display, surfaces, contexts) != EGL_TRUE)
        return failed("eglSwapMultipleBuffersZol");
    return writeFrames(directory, "multiple", "left", left.handle) &&
           writeFrames(directory, "multiple", "right", right.handle);
}

// Windows of the kit, cleared in coloured rectangles by OpenVG and by
// OpenGL ES 2, swapped on the synchronous road.
bool kitScene(const std::string& directory)
{
    syncSwapEnabled = 1;
    // The bound API decides what kind of context eglCreateContext makes, so this has to come
    // before the context is created.
    if (eglBindAPI(EGL_OPENVG_API) != EGL_TRUE)
        return failed("eglBindAPI");
    Window vg(200, 150, kConfigArgb8888Vg);
    if (vg.surface == EGL_NO_SURFACE)
        return failed("the OpenVG window");
    vg.context = eglCreateContext(g_display, config(kConfigArgb8888Vg), EGL_NO_CONTEXT, nullptr);
    if (vg.context == EGL_NO_CONTEXT || eglMakeCurrent(g_display, vg.surface, vg.surface, vg.context) != EGL_TRUE)
        return failed("the OpenVG context");
    struct Box {
        int32_t x, y, w, h;
        float rgba[4];
    };
    // The first box covers the whole window and must stay first, or it would wipe out the others.
    // Both APIs count y upwards from the lower left corner, so the box at y = 80 belongs in the
    // upper half of the picture.
    const Box boxes[] = {{0, 0, 200, 150, {0.1f, 0.1f, 0.2f, 1}},
                         {20, 20, 70, 50, {0.9f, 0.2f, 0.2f, 1}},
                         {110, 20, 70, 50, {0.2f, 0.8f, 0.3f, 1}},
                         {20, 80, 160, 50, {0.2f, 0.4f, 0.9f, 1}}};
    for (const Box& b : boxes) {
        vgSetfv(VG_CLEAR_COLOR, 4, b.rgba);
        vgClear(b.x, b.y, b.w, b.h);
    }
    if (eglSwapBuffers(g_display, vg.surface) != EGL_TRUE)
        return failed("the OpenVG swap");

    // Switches context creation over to OpenGL ES; the OpenVG window has already been swapped by
    // now.
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE)
        return failed("eglBindAPI");
    Window gl(200, 150, kConfigArgb8888Es2);
    // Without this attribute EGL would create an OpenGL ES 1 context.
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    gl.context = eglCreateContext(g_display, config(kConfigArgb8888Es2), EGL_NO_CONTEXT, version);
    if (gl.surface == EGL_NO_SURFACE || gl.context == EGL_NO_CONTEXT ||
        eglMakeCurrent(g_display, gl.surface, gl.surface, gl.context) != EGL_TRUE)
        return failed("the OpenGL ES 2 window");
    for (const Box& b : boxes) {
        // glClear takes no rectangle, but it does respect the scissor, which therefore limits each
        // clear to its box.
        glScissor(b.x, b.y, b.w, b.h);
        glEnable(GL_SCISSOR_TEST);
        // The components are rotated on purpose of contrast: the box cleared to (0.9, 0.2, 0.2) by
        // OpenVG becomes (0.2, 0.9, 0.2) here, so the two pictures can be told apart.
        glClearColor(b.rgba[2], b.rgba[0], b.rgba[1], b.rgba[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    // Errors are collected while the context is still current, and a bad frame is not swapped.
    if (glGetError() != 0 || eglSwapBuffers(g_display, gl.surface) != EGL_TRUE)
        return failed("the OpenGL ES 2 swap");
    return writeFrames(directory, "kit", "vg", vg.handle) && writeFrames(directory, "kit", "gles2", gl.handle);
}

// eglCopyBuffers of a window's back buffer into two pixmaps.
bool copyScene(const std::string& directory)
{
    surfManEnabled = 0;
    Window window(160, 100, kConfigArgb8888Native);
    if (window.surface == EGL_NO_SURFACE)
        return failed("eglCreateWindowSurface");
    BitMap target{};
    // Nothing is swapped in this scene; the copies below read what is drawn here, once the surface
    // is unlocked.
    if (!lockedBitmap(window.surface, kBitmapTypeArgb8888, &target) || !fill(target, 0xFF204060) ||
        !fill(part(target, 10, 10, 60, 40), 0xFFE04020) || !fill(part(target, 90, 50, 60, 40), 0xFF20E040) ||
        eglUnlockSurfaceKHR(g_display, window.surface) != EGL_TRUE)
        return failed("the window");
    std::vector<uint16_t> narrow(size_t{160} * 100);
    BitMap rgb565Pixmap{kBitmapTypeRgb565, 160, 100, narrow.data(), 160 * 2};
    std::vector<uint32_t> wide(size_t{120} * 80);
    // Smaller than the 160 by 100 surface: the second block, which ends at x = 150 and y = 90,
    // reaches past this pixmap's size.
    BitMap argbPixmap{kBitmapTypeArgb8888Premultiplied, 120, 80, wide.data(), 120 * 4};
    if (eglCopyBuffers(g_display, window.surface, &rgb565Pixmap) != EGL_TRUE ||
        eglCopyBuffers(g_display, window.surface, &argbPixmap) != EGL_TRUE)
        return failed("eglCopyBuffers");
    // The pictures come from the scene's own vectors, not from recorded frames, so the strides are
    // written out: 160 * 2 = 320 and 120 * 4 = 480 bytes.
    return writeImage(directory + "/copy-rgb565-1.png", toImage(kBitmapTypeRgb565, 160, 100, 320, narrow.data())) &&
           writeImage(directory + "/copy-argb-1.png",
                      toImage(kBitmapTypeArgb8888Premultiplied, 120, 80, 480, wide.data()));
}

} // namespace

const std::vector<Scene>& scenes()
{
    // Built on the first call and kept, so the returned reference stays valid. Each name repeats
    // the prefix that its scene puts in its file names, so the two should change together.
    static const std::vector<Scene> all = {
        {"lock", "a premultiplied and an RGB565 window, locked, drawn with the raster framework, swapped", lockScene},
        {"preserved", "a preserved swap that keeps only the dirty rectangle", preservedScene},
        {"resize", "a window that grows between two swaps", resizeScene},
        {"multiple", "two windows posted by one eglSwapMultipleBuffersZol", multipleScene},
        {"kit", "an OpenVG and an OpenGL ES 2 window of the kit on the synchronous road", kitScene},
        {"copy", "eglCopyBuffers into an RGB565 and a premultiplied ARGB8888 pixmap", copyScene},
    };
    return all;
}

bool startStack(bool trace)
{
    // The device node and the display size are set up before the raster framework and EGL are
    // started.
    if (!createGraphicsDevice()) {
        std::fprintf(stderr, "gfx-demo: could not create the graphics device node\n");
        return false;
    }
    setDisplayInformation(0, {kDisplayWidth, kDisplayHeight, 160, 160});
    if (trace)
        graphicsDeviceSimulator().setTraceWord(1);
    RasterFwCaps caps{};
    int reserved = 0;
    // Success is 1 here, whereas the drawing calls are compared with kRfwDone. The handle stored
    // in g_raster is the one that fill and the draw functions pass on.
    if (ZolRasterFwInit(&g_raster, &caps, &reserved) != 1) {
        std::fprintf(stderr, "gfx-demo: the raster framework did not start\n");
        return false;
    }
    eglInitZol();
    g_display = eglGetDisplay(255);
    // EGL allows null for both version numbers when the caller does not need them.
    if (g_display == EGL_NO_DISPLAY || eglInitialize(g_display, nullptr, nullptr) != EGL_TRUE)
        return failed("eglInitialize");
    return true;
}

} // namespace gfxdemo
