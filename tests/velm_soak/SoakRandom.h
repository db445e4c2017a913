// The soak's random source: splitmix64, so that a seed gives the same
// sequences on every machine and standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soak {

class SoakRandom {
public:
    explicit SoakRandom(uint64_t seed) : m_state(seed) { }

    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n); 0 when n is 0.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // Uniform in [low, high].
    int64_t range(int64_t low, int64_t high)
    {
        return low + static_cast<int64_t>(below(static_cast<uint64_t>(high - low) + 1));
    }
    // True with probability p.
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

    template <typename T>
    const T& pick(const std::vector<T>& values)
    {
        return values[static_cast<size_t>(below(values.size()))];
    }

    // An index chosen with the given weights (all zero: 0).
    size_t weighted(const std::vector<double>& weights)
    {
        double total = 0;
        for (double w : weights)
            total += w;
        double point = static_cast<double>(next() >> 11) * 0x1.0p-53 * total;
        size_t last = 0;
        for (size_t i = 0; i < weights.size(); ++i) {
            if (weights[i] <= 0)
                continue;
            if (point < weights[i])
                return i;
            point -= weights[i];
            last = i;
        }
        return last;
    }

private:
    uint64_t m_state;
};

} // namespace soak
