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

// The kit's live surfaces and contexts, destroyed ones that wait for their
// thread included.
size_t gpukitLiveSurfaces();
size_t gpukitLiveContexts();
// The first pixel of a live kit surface's buffer (rows top first), null
// for another handle.
void* gpukitSurfacePixels(void* surface);
