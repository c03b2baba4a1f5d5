#include "module/block_scan.h"

#include <emmintrin.h>

#include <cstdint>

#include "module/fast_log10.h"

namespace pulvane {
namespace {

// Four samples of which at least one differs from the held value. With a NaN among them the
// lanes go one by one.
inline void ConvertChangedFour(__m128 x, float* out, ConverterState* state) {
    if (_mm_movemask_ps(_mm_cmpunord_ps(x, x)) != 0) {
        // Unaligned: the block path keeps no aligned data on the stack (see ProcessEntry).
        float inputs[4];
        _mm_storeu_ps(inputs, x);
        block_scan_detail::ScanTail(inputs, out, 4, state);
        return;
    }
    const int changed = block_scan_detail::ChangedLanes(x, state->held);
    block_scan_detail::StoreChangedFour(x, ConvertFourToPitch(x), changed, out, state);
}

}  // namespace

namespace block_scan_detail {

float ConvertOne(float x) {
    return ConvertTimeToPitchFast(x);
}

int32_t ScanChangingGroups(const float* in, float* out, int32_t frames, ConverterState* state) {
    int32_t i = 0;
    while (i + 4 <= frames) {
        const __m128 x = _mm_loadu_ps(in + i);
        if (_mm_movemask_ps(Differs(x, _mm_set1_ps(state->held))) == 0) {
            _mm_storeu_ps(out + i, _mm_set1_ps(state->output));
            return i + 4;
        }
        ConvertChangedFour(x, out + i, state);
        i += 4;
    }
    return i;
}

void ScanStreamingRun(const float* in, float* out, int32_t frames, ConverterState* state) {
    ScanStreaming(in, out, frames, state, &ScanChangingGroups);
}

void FillLongRun(float* out, int32_t frames, float value) {
    FillRun(out, frames, value);
}

void ScanTail(const float* in, float* out, int32_t frames, ConverterState* state) {
    for (int32_t i = 0; i < frames; ++i) {
        if (in[i] < state->held || in[i] > state->held) {
            state->held = in[i];
            state->output = ConvertTimeToPitchFast(in[i]);
        }
        out[i] = state->output;
    }
}

}  // namespace block_scan_detail
}  // namespace pulvane
