// What the raster benchmarks share: the timing, the lines they print and
// the premultiplied test pixels.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rasterbench {

constexpr int kBatches = 7;

// One batch of 40 ms, in microseconds per call.
inline double batchOf(const std::function<void()>& call)
{
    using Clock = std::chrono::steady_clock;
    int calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        call();
        ++calls;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(40));
    return std::chrono::duration<double, std::micro>(now - start).count() / calls;
}

// The best of several batches, in microseconds per call.
inline double timeOf(const std::function<void()>& call)
{
    call();
    double best = 1e30;
    for (int batch = 0; batch < kBatches; ++batch)
        best = std::min(best, batchOf(call));
    return best;
}

// The best batch of each call, the calls taking turns batch by batch, each
// batch after one call of its own to warm the cache for it: a change in
// the machine's load over the run meets every side alike, which times
// taken one side after the other would not. The reference goes first in
// each turn.
inline std::vector<double> timeInTurns(const std::vector<std::function<void()>>& calls)
{
    std::vector<double> best(calls.size(), 1e30);
    for (int batch = 0; batch < kBatches; ++batch)
        for (size_t i = 0; i < calls.size(); ++i) {
            calls[i]();
            best[i] = std::min(best[i], batchOf(calls[i]));
        }
    return best;
}

inline void ratio(const std::string& name, double ours, double reference)
{
    std::printf("ratio %s: %.3f\n", name.c_str(), ours / reference);
}

inline void figure(const std::string& name, double micros)
{
    std::printf("%s: %.1f us\n", name.c_str(), micros);
}

// Premultiplied pixels of every alpha, a quarter of them opaque and an
// eighth transparent, as a translucent layer over a scene has them.
inline std::vector<uint32_t> premultiplied(size_t n)
{
    std::vector<uint32_t> out(n);
    uint32_t x = 2463534242u;
    for (uint32_t& p : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t a = x >> 24;
        if ((x & 7) < 2)
            a = 255;
        else if ((x & 7) == 2)
            a = 0;
        const uint32_t r = (x & 0xFF) * a / 255, g = ((x >> 8) & 0xFF) * a / 255, b = ((x >> 16) & 0xFF) * a / 255;
        p = a << 24 | r << 16 | g << 8 | b;
    }
    return out;
}

} // namespace rasterbench
