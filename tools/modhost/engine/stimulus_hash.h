// Counter-based randomness for the stimulus: a value for any (seed, frame) without walking a
// generator through the frames before it, so that samples need not be made in order, and a
// small seeded generator whose draws are the same in every build and standard library (the
// standard distributions may draw other values in another library).
#pragma once

#include <cstdint>

namespace modhost::engine {

// SplitMix64's finaliser: every input bit reaches every output bit.
inline uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

inline uint64_t FrameHash(uint64_t seed, int64_t frame) {
    return Mix(Mix(seed) ^ static_cast<uint64_t>(frame));
}

// [0, 1) from the top 53 bits.
inline double UnitInterval(uint64_t hash) {
    return static_cast<double>(hash >> 11) * 0x1p-53;
}

class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        return Mix(state_);
    }
    // [0, 1).
    double Unit() { return UnitInterval(Next()); }
    // [low, high).
    double Uniform(double low, double high) { return low + (high - low) * Unit(); }
    // An integer in [0, count), count > 0 (the bias of a 64-bit modulo is negligible here).
    uint64_t Below(uint64_t count) { return Next() % count; }
    bool OneIn(uint64_t count) { return Below(count) == 0; }

private:
    uint64_t state_;
};

}  // namespace modhost::engine
