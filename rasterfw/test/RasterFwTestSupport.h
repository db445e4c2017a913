// Test support of the raster framework's requests: a log capture at level
// 3, the process's handle, pixel buffers with padded rows, and the lines
// that name the matched entry and the chosen operation.
#pragma once

#include "rasterfw/RasterFw.h"

#include "RasterTestSupport.h"

#include "kd/Kd.h"
#include "platform/BitmapType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rastertest {

// Every line up to level 3, not echoed; the dump stays off unless asked.
class TracedLog {
public:
    explicit TracedLog(int32_t verbosity = 0) : m_level(3), m_capture(false) { graphicsVerbosity.store(verbosity); }
    ~TracedLog()
    {
        graphicsVerbosity.store(0);
        setLogLevel(0);
    }
    LogCapture& capture() { return m_capture; }
    std::vector<std::string> texts() const { return m_capture.texts(); }
    bool contains(const std::string& text) const { return m_capture.contains(text); }
    void clear() { m_capture.clear(); }

private:
    // Raises the level before the capture starts, so that the capture
    // holds the request's lines only.
    struct Level {
        explicit Level(uint32_t level) { setLogLevel(level); }
    };
    Level m_level;
    LogCapture m_capture;
};

inline RfwHandle processHandle()
{
    RfwHandle handle = nullptr;
    RasterFwCaps caps{};
    int reserved = 0;
    EXPECT_EQ(ZolRasterFwInit(&handle, &caps, &reserved), 1);
    return handle;
}

// A bitmap over its own patterned bytes, rows padded by `pad` pixels.
struct Image {
    std::vector<uint32_t> storage;
    BitMap bitmap{};
    uint32_t bpp = 0;

    Image(uint32_t type, uint32_t width, uint32_t height, uint32_t seed, uint32_t pad = 3)
    {
        bpp = uint32_t(bitmap_type_property(type, kBitmapPropertyBitsPerPixel)) / 8;
        const uint32_t stride = (width + pad) * (bpp == 0 ? 4 : bpp);
        const size_t bytes = size_t(stride) * (height == 0 ? 1 : height) + 8;
        std::vector<uint8_t> pattern = patterned(bytes, seed);
        storage.resize((bytes + 3) / 4);
        std::memcpy(storage.data(), pattern.data(), bytes);
        bitmap = {type, static_cast<uint16_t>(width), static_cast<uint16_t>(height), storage.data(), stride};
    }
    uint8_t* row(uint32_t y) { return static_cast<uint8_t*>(bitmap.pixels) + size_t(y) * bitmap.stride; }
    uint32_t pixel(uint32_t x, uint32_t y)
    {
        uint32_t v = 0;
        std::memcpy(&v, row(y) + x * bpp, bpp);
        return v;
    }
    std::vector<uint8_t> bytes() const
    {
        const auto* p = reinterpret_cast<const uint8_t*>(storage.data());
        return {p, p + storage.size() * 4};
    }
};

// The entry a request matched: "Matching entry found: NAME" for copies,
// the last "Checking NAME" before "It's a match!" for blends and fills;
// empty when none matched.
inline std::string matchedEntry(const std::vector<std::string>& lines)
{
    const std::string found = "Matching entry found: ";
    std::string checking;
    for (const std::string& line : lines) {
        if (line.rfind(found, 0) == 0)
            return line.substr(found.size());
        if (line.rfind("Checking ", 0) == 0 && line.rfind("Checking entry ", 0) != 0)
            checking = line.substr(9);
        if (line == "It's a match!")
            return checking;
    }
    return "";
}

inline const char* const kCopyVecLine = "Decided that VEC_OP is capable, and superior, calling copyOp->VEC_OP->op";
inline const char* const kCopyCLine = "VEC_OP is either not capable or not superior, and we've decided that C_OP is "
                                      "capable.  Calling copyOp->C_OP->op";
inline const char* const kBlendVecLine =
    "VEC_OP is desirable and capable of performing the requested operations, calling blendOp->VEC_OP->op";
inline const char* const kBlendCLine = "VEC_OP was either not desirable or capable of performing the requested "
                                       "operations.  C_OP is capable, calling blendOp->C_OP->op";
inline const char* const kBlendCOnlyLine =
    "blendOp->C_OP is present, and capable of performing the requested operations.  Calling blendOp->C_OP->op";
inline const char* const kNoSoftwareLine = "No software support for operation";
inline const char* const kFillVecLine = "Chose fillOp->VEC_OP";

inline Opts plainOpts()
{
    return Opts{0, 0, 0, 0, 0, 0, 0};
}

} // namespace rastertest
