// The host's sample buffer for one pin: the frames it hands to the module between two guard
// zones, all filled with a sentinel, so that a frame the module should have written and did not,
// and a write outside the frames it was given, both show.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace host {

// A quiet NaN with a payload no arithmetic produces: a frame that still holds it was not
// written, and a guard that lost it was written. Quiet, so that passing it through the x87
// stack (where 32-bit x86 returns floats) keeps its bits.
constexpr uint32_t kSentinelBits = 0x7FC5A5A5U;
float Sentinel();
bool IsSentinel(float value);
// What an input's guard zones hold: another quiet NaN. NaN arithmetic keeps the payload of its
// operand, so a module that reads past its input frames and writes the result past its output
// frames (a pass-through, a gain, a sum) would put the output's own sentinel back unseen if both
// sides held the same one.
constexpr uint32_t kInputGuardBits = 0x7FC35A5AU;
float InputGuard();

// Checks made after every block, each one pass over the samples that the compiler turns into
// vector operations (no early exit: the common answer needs every sample looked at anyway). In
// line, for the host's loop.
namespace scan {
inline uint32_t BitsAt(const float* samples, int32_t i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    return bits;
}
}  // namespace scan

// Whether any of `count` samples holds the sentinel's bits.
inline bool AnySentinel(const float* samples, int32_t count) {
    uint32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        found |= scan::BitsAt(samples, i) == kSentinelBits ? 1U : 0U;
    }
    return found != 0;
}

// Whether all of `count` samples hold the sentinel's bits.
inline bool AllSentinel(const float* samples, int32_t count) {
    uint32_t differ = 0;
    for (int32_t i = 0; i < count; ++i) {
        differ |= scan::BitsAt(samples, i) ^ kSentinelBits;
    }
    return differ == 0;
}

// Whether two runs of `count` samples have the same bits.
inline bool SameBits(const float* a, const float* b, int32_t count) {
    uint32_t differ = 0;
    for (int32_t i = 0; i < count; ++i) {
        differ |= scan::BitsAt(a, i) ^ scan::BitsAt(b, i);
    }
    return differ == 0;
}

class GuardedBuffer {
public:
    static constexpr int32_t kGuard = 64;  // samples on each side of the frames

    // `frames` frames, guards included, all holding the sentinel.
    explicit GuardedBuffer(int32_t frames);

    float* Frames() { return storage_.data() + kGuard; }
    const float* Frames() const { return storage_.data() + kGuard; }
    int32_t Size() const { return static_cast<int32_t>(storage_.size()) - 2 * kGuard; }
    // Sample i relative to Frames(); i may reach into either guard (-kGuard to Size() + kGuard).
    float& At(int32_t i) { return storage_[static_cast<size_t>(i + kGuard)]; }
    float At(int32_t i) const { return storage_[static_cast<size_t>(i + kGuard)]; }

    // Sets samples [begin, end) relative to Frames(), guards reachable.
    void Fill(int32_t begin, int32_t end, float value);
    // Sets every sample, guards included, to the sentinel.
    void FillSentinel();
    // The first sample outside [begin, end) (relative to Frames(), guards included) that no
    // longer holds the sentinel.
    std::optional<int32_t> FirstChangedOutside(int32_t begin, int32_t end) const;

    // Every sample, guards included: for a copy that a later state is compared with, or that
    // is put back.
    const std::vector<float>& Storage() const { return storage_; }
    void Restore(const std::vector<float>& storage);

private:
    std::vector<float> storage_;
};

}  // namespace host
