/*
 * Keeps a run of samples between two guard zones and finds stray writes by comparing bit patterns,
 * since a NaN is never equal to itself as a float.
 */
#include "tools/hostlib/guarded_buffer.h"

#include <algorithm>
#include <cstring>

#include "tools/hostlib/float_bits.h"

namespace host {

float Sentinel() {
    return FromBits(kSentinelBits);
}

float InputGuard() {
    return FromBits(kInputGuardBits);
}

bool IsSentinel(float value) {
    return Bits(value) == kSentinelBits;
}

// For 512 frames the storage holds 640 samples, and Frames() points at element 64.
GuardedBuffer::GuardedBuffer(int32_t frames)
    : storage_(static_cast<size_t>(frames) + 2 * kGuard, Sentinel()) {}

void GuardedBuffer::Fill(int32_t begin, int32_t end, float value) {
    // A plain loop over the bits, which the compiler stores four at a time (std::fill of a
    // float it did not).
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // A begin of -kGuard lands on element 0, the first guard sample.
    float* first = storage_.data() + (begin + kGuard);
    for (int32_t i = 0; i < end - begin; ++i) {
        std::memcpy(first + i, &bits, sizeof bits);
    }
}

void GuardedBuffer::FillSentinel() {
    std::fill(storage_.begin(), storage_.end(), Sentinel());
}

std::optional<int32_t> GuardedBuffer::FirstChangedOutside(int32_t begin, int32_t end) const {
    for (int32_t i = -kGuard; i < Size() + kGuard; ++i) {
        if ((i < begin || i >= end) && !IsSentinel(At(i))) {
            return i;
        }
    }
    return std::nullopt;
}

void GuardedBuffer::Restore(const std::vector<float>& storage) {
    // A copy of another size is ignored, so Size() stays what the constructor made it.
    if (storage.size() == storage_.size()) {
        storage_ = storage;
    }
}

}  // namespace host
