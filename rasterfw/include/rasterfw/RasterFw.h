// The raster framework's request interface: copy, blend and fill requests on
// caller-described pixel buffers, validated here, matched against the
// operations database and run by the scalar or vector operation the chooser
// picks.
//
// Result codes of the three requests: kRfwDone (also for a request of zero
// width or height), kRfwNoOperation (no entry matches, no matching operation
// can serve the request, or a staging buffer could not be allocated),
// kRfwBadArguments, kRfwHardwareCannotServe. Requests before the first
// ZolRasterFwInit find an empty database and answer kRfwNoOperation.
//
// The framework never owns a BitMap or its pixels; it writes the
// destination's pixels only during the call. Requests on distinct
// destination buffers may run concurrently, also while threads race into
// their first ZolRasterFwInit.
#pragma once

#include <cstdint>

inline constexpr int32_t kRfwDone = 0;
inline constexpr int32_t kRfwNoOperation = 2;
inline constexpr int32_t kRfwBadArguments = 3;
inline constexpr int32_t kRfwHardwareCannotServe = 4;

// Source alpha modes of BlendOpts.srcMode; any other value (0 among them)
// asks a fill without blending.
inline constexpr int32_t kRfwSrcModePerPixel = 1;
inline constexpr int32_t kRfwSrcModeGlobalOnly = 2;
inline constexpr int32_t kRfwSrcModePerPixelAndGlobal = 3;

// A pixel buffer: the first pixel of the first row at `pixels`, rows `stride`
// bytes apart. bType is a platform bitmap type code (platform/BitmapType.h).
struct BitMap {
    uint32_t bType;
    uint16_t width;
    uint16_t height;
    void* pixels;
    uint32_t stride;
};

// Request options. rot counts quarter turns (0 to 3); a non-zero vFlip takes
// the source rows from the last row upwards; forceHW is refused (there is no
// hardware path). The cacheable and async words are logged only.
struct Opts {
    int32_t srcCacheable;
    int32_t dstCacheable;
    int32_t rot;
    int32_t vFlip;
    int32_t async;
    int32_t forceSW;
    int32_t forceHW;
};

// Blend and fill options. The operations use the low 8 bits of
// srcGlblAlpha; dstMode must equal the database entry's; dstGlobalAlpha is
// logged only.
struct BlendOpts {
    int32_t srcMode;
    int32_t srcGlblAlpha;
    int32_t dstMode;
    int32_t dstGlobalAlpha;
};

// Filled by ZolRasterFwInit: each word 1.
struct RasterFwCaps {
    uint32_t caps[3];
};

// The process's one handle object (private to the framework).
struct RFW_OBJ;
using RfwHandle = RFW_OBJ*;

// Stores the process's handle and fills caps; 1 on success, 0 on failure
// (a null argument, or no memory for the handle object). `reserved` must be
// non-null and is not read.
int32_t ZolRasterFwInit(RfwHandle* handle, RasterFwCaps* caps, void* reserved);
int32_t ZolRasterFwCopy(RfwHandle handle, const BitMap* src, const BitMap* dst, const Opts* opts);
int32_t ZolRasterFwBlend(RfwHandle handle, const BitMap* src, const BitMap* dst, const BlendOpts* blendOpts,
                         const Opts* opts);
// colour is a pixel value in the destination's layout; 16-bit destinations
// take its low 16 bits.
int32_t ZolRasterFwFill(RfwHandle handle, const BitMap* dst, uint32_t colour, const BlendOpts* blendOpts,
                        const Opts* opts);

// Handle checks (no request makes them): validateRfwHandle answers 1 for the
// process's intact handle object, else 0 with a level-0 line;
// rfwHandleErrorCode answers 0 or kRfwBadArguments; rfwHandleIsValid 1 or 0.
int32_t validateRfwHandle(RfwHandle handle);
int32_t rfwHandleErrorCode(RfwHandle handle);
int32_t rfwHandleIsValid(RfwHandle handle);
// Logs the framework's state at level 3.
void dumpRasterFwState();
