// The bare jobs of the baselines and of the reference chain: the aligned SSE2 fill and copy,
// four 16-byte stores per iteration, and the least a held streaming input must do, the compare
// of every sample with the held value and the store of the held output. frames is a multiple
// of four (of 32 for the scan); the buffers are 16-byte aligned.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace bench {

inline void FillAligned(float* out, int32_t frames, float value) {
    const __m128 values = _mm_set1_ps(value);
    int32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        _mm_store_ps(out + i, values);
        _mm_store_ps(out + i + 4, values);
        _mm_store_ps(out + i + 8, values);
        _mm_store_ps(out + i + 12, values);
    }
    for (; i < frames; i += 4) {
        _mm_store_ps(out + i, values);
    }
}

inline void CopyAligned(const float* in, float* out, int32_t frames) {
    int32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        _mm_store_ps(out + i, _mm_load_ps(in + i));
        _mm_store_ps(out + i + 4, _mm_load_ps(in + i + 4));
        _mm_store_ps(out + i + 8, _mm_load_ps(in + i + 8));
        _mm_store_ps(out + i + 12, _mm_load_ps(in + i + 12));
    }
    for (; i < frames; i += 4) {
        _mm_store_ps(out + i, _mm_load_ps(in + i));
    }
}

// Thirty-two samples a test, as the module's held-value loop; returns the frames done, up to the
// first group of 32 with a sample that differs from `held` (which the module would convert).
inline int32_t HeldScanAligned(const float* in, float* out, int32_t frames, float held,
                               float output) {
    const __m128 h = _mm_set1_ps(held);
    const __m128 y = _mm_set1_ps(output);
    int32_t i = 0;
    for (; i + 32 <= frames; i += 32) {
        __m128 differs = _mm_setzero_ps();
        for (int32_t k = 0; k < 32; k += 4) {
            differs = _mm_or_ps(differs, _mm_cmpneq_ps(_mm_load_ps(in + i + k), h));
        }
        if (_mm_movemask_ps(differs) != 0) {
            break;
        }
        for (int32_t k = 0; k < 32; k += 4) {
            _mm_store_ps(out + i + k, y);
        }
    }
    return i;
}

}  // namespace bench
