#include "module/block_scan.h"

#include <emmintrin.h>

#include <cstdint>

#include "module/fast_log10.h"

namespace pulvane {
namespace {

// x differs from held: x < held or x > held (false for NaN).
inline __m128 Differs(__m128 x, __m128 held) {
    return _mm_or_ps(_mm_cmplt_ps(x, held), _mm_cmpgt_ps(x, held));
}

// Four samples of which at least one differs from the held value.
//
// Without NaN among them, sample k's predecessor in the plain loop holds (as a value) the input
// of lane k-1, or held for lane 0; so comparing the inputs with themselves shifted by one lane
// finds every lane where the plain loop converts. The lanes from the first of those on carry
// the conversion of their own input (an equal value converts to the same bits), the lanes
// before it the old output. With a NaN the lanes go one by one.
inline void ConvertChangedFour(__m128 x, float* out, ConverterState* state) {
    if (_mm_movemask_ps(_mm_cmpunord_ps(x, x)) != 0) {
        alignas(16) float inputs[4];
        _mm_store_ps(inputs, x);
        for (int lane = 0; lane < 4; ++lane) {
            block_scan_detail::ScanTail(&inputs[lane], &out[lane], 1, state);
        }
        return;
    }
    const __m128 previous = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)),
                                        _mm_set_ss(state->held));
    const int changed = _mm_movemask_ps(Differs(x, previous));  // nonzero here
    const __m128 pitches = ConvertFourToPitch(x);

    alignas(16) static constexpr int32_t kFromLane[4][4] = {
        {-1, -1, -1, -1}, {0, -1, -1, -1}, {0, 0, -1, -1}, {0, 0, 0, -1}};
    const int first = __builtin_ctz(static_cast<unsigned>(changed));
    const __m128 take_new =
        _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kFromLane[first])));
    const __m128 result = _mm_or_ps(_mm_and_ps(take_new, pitches),
                                    _mm_andnot_ps(take_new, _mm_set1_ps(state->output)));
    _mm_storeu_ps(out, result);

    alignas(16) float inputs[4];
    _mm_store_ps(inputs, x);
    const int last = 31 - __builtin_clz(static_cast<unsigned>(changed));
    state->held = inputs[last];
    state->output = _mm_cvtss_f32(_mm_shuffle_ps(pitches, pitches, _MM_SHUFFLE(3, 3, 3, 3)));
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
