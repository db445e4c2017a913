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

// One batch of the given length, in microseconds per call.
inline double batchOf(const std::function<void()>& call, int millis = 40)
{
    using Clock = std::chrono::steady_clock;
    int calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        call();
        ++calls;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(millis));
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

// The batches of calls that took turns, batch by batch.
struct Turns {
    std::vector<double> best;                 // each call's best batch, microseconds per call
    std::vector<std::vector<double>> batches; // [turn][call]

    // The median over the turns of call a's batch over call b's in the
    // same turn. Each pair ran within a few milliseconds, so a slower
    // spell of the machine (another guest's load, a clock change) meets
    // both alike; the best batches of the two, taken from different
    // turns, moved by up to 15% from run to run on copies that are the
    // same loop, where the median of the pairs stays within about 2%.
    double ratio(size_t a, size_t b) const
    {
        std::vector<double> ratios;
        for (const std::vector<double>& turn : batches)
            ratios.push_back(turn[a] / turn[b]);
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        return n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    }
};

constexpr int kTurns = 21;
constexpr int kTurnMillis = 15;

// The calls take turns, batch by batch, each batch after one call of its
// own to warm the cache for it. The order moves on by one each turn, so
// that every call follows every other equally often: in a fixed order a
// call's batches ran after the same neighbour's every time, and the
// 1920 x 1080 fills read 0.82-1.03 of pixman's time from run to run where
// the rotated order reads 0.86-0.93.
inline Turns timeInTurns(const std::vector<std::function<void()>>& calls)
{
    Turns turns;
    turns.best.assign(calls.size(), 1e30);
    for (int turn = 0; turn < kTurns; ++turn) {
        std::vector<double> batch(calls.size());
        for (size_t k = 0; k < calls.size(); ++k) {
            const size_t i = (k + size_t(turn)) % calls.size();
            calls[i]();
            batch[i] = batchOf(calls[i], kTurnMillis);
            turns.best[i] = std::min(turns.best[i], batch[i]);
        }
        turns.batches.push_back(batch);
    }
    return turns;
}

inline void ratio(const std::string& name, double ours, double reference)
{
    std::printf("ratio %s: %.3f\n", name.c_str(), ours / reference);
}

inline void ratio(const std::string& name, const Turns& turns, size_t ours, size_t reference)
{
    std::printf("ratio %s: %.3f\n", name.c_str(), turns.ratio(ours, reference));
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
