// The bare jobs of the baselines and of the reference chain: the aligned SSE2 fill and copy,
// four 16-byte stores per iteration. frames is a multiple of four; the buffers are 16-byte
// aligned.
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

}  // namespace bench
