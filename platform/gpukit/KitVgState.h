// What the two halves of the kit's OpenVG tier share: the per-context
// state and the objects common to every OpenVG context (KitVg.cpp keeps the
// state, the parameters, matrices and paints; KitVgObjects.cpp the paths,
// images, fonts and glyphs).
#pragma once

#include "KitObjects.h"
#include "KitVgRaster.h"

#include "gfxapi/VgTypes.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace gpukit {

// Object handles: images are the kit's (1 to 256); paths, paints and fonts
// carry their kind in the bits above 16.
constexpr VGHandle kPathTag = 0x10000;
constexpr VGHandle kPaintTag = 0x20000;
constexpr VGHandle kFontTag = 0x30000;
constexpr VGHandle kTagMask = 0xFFFF0000;
constexpr VGint kMaxDashes = 16;
constexpr VGint kModeCount = 5;
constexpr VGParamType kBlendMode = VG_BLEND_MODE;
constexpr VGint kBlendSrcOver = 0x2001;
constexpr VGint kRenderingBetter = 0x1202;
constexpr VGint kImageFaster = 1 << 1;

struct Paint {
    float rgba[4] = {0, 0, 0, 1};
};

struct Path {
    VgPathData data;
    VGbitfield capabilities = 0;
};

struct ImageCopy {
    VGImageFormat format = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> pixels;
};

struct Glyph {
    bool isPath = false;
    bool empty = true; // VG_INVALID_HANDLE given: advances only
    VgPathData path;
    ImageCopy image;
    float origin[2] = {0, 0};
    float escapement[2] = {0, 0};
};

struct Font {
    std::map<VGuint, Glyph> glyphs;
};

struct VgState {
    std::map<VGParamType, std::vector<float>> parameters;
    float matrices[kModeCount][9];
    VGPaint fillPaint = VG_INVALID_HANDLE;
    VGPaint strokePaint = VG_INVALID_HANDLE;
    VGErrorCode error = VG_NO_ERROR;
};

struct Fault {
    int skip; // calls that still succeed first
    int count;
    VGErrorCode error;
};

struct VgObjects {
    std::unordered_map<const Context*, VgState> states;
    std::map<VGHandle, Path> paths;
    std::map<VGHandle, Paint> paints;
    std::map<VGHandle, Font> fonts;
    VGHandle nextPath = 1, nextPaint = 1, nextFont = 1;
    std::map<std::string, Fault> faults;
};

// Guarded by the kit's object lock, except the faults (their own lock, as
// the control side sets them from any thread).
VgObjects& vgObjects();
std::mutex& vgFaultMutex();

class VgObjectLock {
public:
    VgObjectLock() { lockObjects(); }
    ~VgObjectLock() { unlockObjects(); }
    VgObjectLock(const VgObjectLock&) = delete;
    VgObjectLock& operator=(const VgObjectLock&) = delete;
};

// The OpenVG state of a context of the OpenVG API, made on first use.
VgState& vgStateOf(Context* c);
// The calling thread's OpenVG context (through *context when given) and its
// state, made on first use; null without a current OpenVG context.
VgState* vgCurrent(Context** context = nullptr);
// Keeps the first error until vgGetError reads it.
void vgSetError(VgState* s, VGErrorCode error);
// A parameter's first value (0 when it has none).
float vgScalar(const VgState& s, VGParamType type);
bool vgFinite(const float* values, int n);
// Not null and 4-byte aligned.
bool vgAligned(const void* p);
// r = a b, column-major 3 x 3.
void vgMultiply(const float* a, const float* b, float* r);
// A paint's colour; opaque black for none.
const float* vgPaintColour(VGPaint handle);
VgStroke vgStrokeOf(const VgState& s);

} // namespace gpukit
