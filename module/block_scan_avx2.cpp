// Every function here carries the target attribute, as in fast_log10_avx2.cpp: nothing outside
// the chosen kernel may execute AVX.
#include "module/block_scan_avx2.h"

#include <immintrin.h>

#include <cstdint>

namespace pulvane {
namespace avx2 {
namespace {

// Thirty-two samples differing from the held value, as lanes of one mask; "not equal,
// unordered" is also true for NaN, as in DiffersOf16.
PULVANE_TARGET_AVX2_FMA inline __m256 DiffersOf32(const float* in, __m256 held) {
    const __m256 first = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(in), held, _CMP_NEQ_UQ),
                                      _mm256_cmp_ps(_mm256_loadu_ps(in + 8), held, _CMP_NEQ_UQ));
    const __m256 second = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(in + 16), held, _CMP_NEQ_UQ),
                                       _mm256_cmp_ps(_mm256_loadu_ps(in + 24), held, _CMP_NEQ_UQ));
    return _mm256_or_ps(first, second);
}

PULVANE_TARGET_AVX2_FMA inline bool NoneSet(__m256 mask) {
    return _mm256_testz_ps(mask, mask) != 0;
}

PULVANE_TARGET_AVX2_FMA inline void Store32(float* out, __m256 output) {
    _mm256_storeu_ps(out, output);
    _mm256_storeu_ps(out + 8, output);
    _mm256_storeu_ps(out + 16, output);
    _mm256_storeu_ps(out + 24, output);
}

}  // namespace

// The shape of pulvane::ScanStreaming, twice as wide: sixty-four samples a test while they all
// equal the held value, then thirty-two; a group with a difference goes to the conversion of
// changing groups, fewer than thirty-two samples to the short runs' loops (the same code, here
// in VEX encoding).
void ScanStreamingRun(const float* in, float* out, int32_t frames, ConverterState* state) {
    const float* const end = in + frames;
    while (end - in >= 32) {
        const __m256 held = _mm256_set1_ps(state->held);
        const __m256 output = _mm256_set1_ps(state->output);
        for (; end - in >= 64; in += 64, out += 64) {
            if (!NoneSet(_mm256_or_ps(DiffersOf32(in, held), DiffersOf32(in + 32, held)))) {
                break;
            }
            Store32(out, output);
            Store32(out + 32, output);
        }
        if (in == end) {  // as in pulvane::ScanStreaming: the usual end of a held run
            return;
        }
        if (end - in >= 32 && NoneSet(DiffersOf32(in, held))) {
            Store32(out, output);
            in += 32;
            out += 32;
        }
        if (end - in >= 32) {
            const int32_t done = ScanChangingGroups(in, out, static_cast<int32_t>(end - in), state);
            in += done;
            out += done;
        }
    }
    ScanStreamingRest(in, out, end, state, &ScanChangingGroups);
}

// Thirty-two frames a loop, then whole stores of eight, the last one overlapping.
void FillLongRun(float* out, int32_t frames, float value) {
    if (frames < 8) {
        pulvane::FillRun(out, frames, value);
        return;
    }
    const __m256 values = _mm256_set1_ps(value);
    float* const end = out + frames;
    for (float* const whole = out + (frames & ~31); out != whole; out += 32) {
        Store32(out, values);
    }
    for (; end - out >= 8; out += 8) {
        _mm256_storeu_ps(out, values);
    }
    if (out != end) {
        _mm256_storeu_ps(end - 8, values);
    }
}

}  // namespace avx2
}  // namespace pulvane
