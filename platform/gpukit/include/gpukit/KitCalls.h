// The control side of the kit's OpenGL ES, OpenVG and VGU entries.
//
// Every entry (KitEntries.h, generated from the kit's tables) records its
// call with the bits of each argument: integers and enumerations zero-extended
// from their own width, floats as their IEEE bits, pointers as addresses. An
// entry answers 0 (or null); flush and finish entries also submit the kit's
// command stream to the device. A few entries also draw on the calling
// thread's current context (KitDraw.h): glClearColor, glClear, glScissor,
// glEnable and glDisable of GL_SCISSOR_TEST and glReadPixels (GL_RGBA,
// GL_UNSIGNED_BYTE) of both OpenGL ES versions, and vgSetfv of
// VG_CLEAR_COLOR, vgClear and vgReadPixels (VG_sRGBA_8888) of OpenVG.
//
// OpenVG also has a rendering tier (KitVg.h): per-context parameters,
// matrices, paints and error, and paths (absolute move, line, quadratic and
// cubic), images (VG_A_1, VG_A_8, VG_BW_1, VG_sRGB_565, VG_sARGB_8888,
// VG_sBGRA_8888, drawn normal or multiplied by the fill paint), fonts and
// glyphs drawn into the current surface's pixels. Pixmap surfaces are drawn
// in their bitmap type: 5-6-5 (0xC5), 1-bit coverage (0x81, a pixel is set
// where the drawn alpha reaches one half) or bytes TT RR GG BB. Where the
// build has no cairo (the cross build) the tier keeps its state and draws no
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class KitApi { Gles1, Gles2, Vg, Vgu };

struct KitCall {
    KitApi api;
    std::string name;
    std::vector<uint64_t> arguments;
    bool operator==(const KitCall&) const = default;
};

inline constexpr int kGpuKitGlSlots = 249;

// Every call since the last clear, in order.
std::vector<KitCall> gpukitCalls();
void gpukitClearCalls();

// The kit's OpenGL ES entry of a dispatch slot: row 1 OpenGL ES 1.x, row 2
// OpenGL ES 2.0; null for a slot the row leaves empty or out of range.
void* gpukitGlEntry(int row, int slot);

// The next `count` calls of the OpenVG entry `name` (for example
// "vgDrawPath") fail with `error` (VG_OUT_OF_MEMORY_ERROR,
// VG_BAD_HANDLE_ERROR, ...): each is recorded, sets the error of the
// caller's context, does nothing else and answers 0. vgGetError never fails.
void gpukitVgFailNext(const char* name, int count, uint32_t error);
// The same after `skip` further calls of the entry have succeeded.
void gpukitVgFailAfter(const char* name, int skip, int count, uint32_t error);
void gpukitVgClearFaults();

// The kit's live surfaces and contexts, destroyed ones that wait for their
// thread included.
size_t gpukitLiveSurfaces();
size_t gpukitLiveContexts();
// The first pixel of a live kit surface's buffer (rows top first), null
// for another handle.
void* gpukitSurfacePixels(void* surface);
