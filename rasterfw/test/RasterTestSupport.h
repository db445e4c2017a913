// Test support of the raster routines: a byte buffer with guard bytes, the
// pixel arithmetic written straight from the routines' definitions (an
// independent reference, not the library's code), log capture and a scope
// that chooses a vector backend.
#pragma once

#include "rasterfw/RasterNeon.h"

#include "NeonBackend.h"

#include "platform/LogCapture.h"
#include "util/Log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace rastertest {

// The backends built into this program, the machine's first. On x86 the
// host backend runs twice: with its AVX2 kernels where the processor has
// AVX2, and held to SSE2; a KAVRO_RASTER_SIMDE build adds the neon backend
// after them.
inline std::vector<std::string> builtBackends()
{
    std::vector<std::string> built;
#if defined(__x86_64__) || defined(__i386__)
    built.insert(built.end(), {"host", "host-sse2"});
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
    built.push_back("neon");
#endif
    built.push_back("portable");
    return built;
}

class BackendScope {
public:
    explicit BackendScope(const std::string& name) : m_old(rasterVecBackendName())
    {
        m_ok = rasterSelectVecBackend(name.c_str());
    }
    ~BackendScope() { rasterSelectVecBackend(m_old.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

inline std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* f, ...)
{
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// Level-0 lines only (the level the routines refuse at).
inline std::vector<std::string> failureLines(const LogCapture& capture)
{
    std::vector<std::string> out;
    for (const LogLine& line : capture.lines())
        if (line.level == 0)
            out.push_back(line.text);
    return out;
}

// A pattern no routine under test writes by chance.
inline std::vector<uint8_t> patterned(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (uint8_t& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

inline uint32_t get(const std::vector<uint8_t>& v, size_t byte, size_t size)
{
    uint32_t out = 0;
    std::memcpy(&out, v.data() + byte, size);
    return out;
}
inline void put(std::vector<uint8_t>& v, size_t byte, size_t size, uint32_t value)
{
    std::memcpy(v.data() + byte, &value, size);
}

// Widenings and narrowing of RGB565 by their definitions.
inline uint32_t replicate(uint32_t value, uint32_t bits)
{
    return bits == 5 ? value * 8 + value / 4 : value * 4 + value / 16;
}
inline uint32_t refBitReplicatedArgb(uint32_t p)
{
    return 0xFF000000u | replicate(p >> 11, 5) << 16 | replicate((p >> 5) & 63, 6) << 8 | replicate(p & 31, 5);
}
inline uint32_t refPlainShift(uint32_t p, uint32_t alpha)
{
    return alpha << 24 | ((p >> 11) * 8) << 16 | (((p >> 5) & 63) * 4) << 8 | (p & 31) * 8;
}
inline uint32_t refTruncate(uint32_t r, uint32_t g, uint32_t b)
{
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
}

} // namespace rastertest
