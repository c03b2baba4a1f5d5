// The converter's per-run loops, vectorised with SSE2, with the meaning of the plain loops:
//
//   streaming:      for each i: if (in[i] < held || in[i] > held) { held = in[i];
//                                                                   y = Convert(in[i]); }
//                               out[i] = y;
//   non-streaming:  the same test on in[0] once, then out[0..n) = y.
//
// NaN differs from nothing and is passed over; equal values (+0 and -0 too) keep y and leave
// held exactly as it was. Convert is the bit-exact conversion of fast_log10.h.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace pulvane {

struct ConverterState {
    float held;    // the last input taken for a conversion
    float output;  // the current output value
};

// The parts that convert, out of line: inlined, the conversion's constants would be set up at
// every entry of the loops below, also of runs that convert nothing.
// Declared hidden, as they stay inside the library: position-independent code then calls them
// directly, without loading the global offset table at every block's entry.
#pragma GCC visibility push(hidden)
namespace block_scan_detail {
// Groups of four from in[0] on, while they hold changes: returns the frames done, up to and
// including the first group without a change (or all whole groups).
int32_t ScanChangingGroups(const float* in, float* out, int32_t frames, ConverterState* state);
// The samples one by one, as the plain loop.
void ScanTail(const float* in, float* out, int32_t frames, ConverterState* state);
float ConvertOne(float x);
}  // namespace block_scan_detail
#pragma GCC visibility pop

// out[0..frames) = value. Sixteen frames a loop with unaligned stores (as fast as aligned ones
// on an aligned buffer), the rest of up to fifteen with whole stores, the last one overlapping;
// only a run of fewer than four frames takes single stores.
inline void FillRun(float* out, int32_t frames, float value) {
    const __m128 values = _mm_set1_ps(value);
    float* const end = out + frames;
    if (frames >= 16) {
        float* const whole = out + (frames & ~15);
        do {
            _mm_storeu_ps(out, values);
            _mm_storeu_ps(out + 4, values);
            _mm_storeu_ps(out + 8, values);
            _mm_storeu_ps(out + 12, values);
            out += 16;
        } while (out != whole);
        if (out == end) {
            return;
        }
    } else if (frames < 4) {
        for (; out != end; ++out) {
            *out = value;
        }
        return;
    }
    if (end - out >= 8) {
        _mm_storeu_ps(out, values);
        _mm_storeu_ps(out + 4, values);
        out += 8;
    }
    if (end - out >= 4) {
        _mm_storeu_ps(out, values);
    }
    _mm_storeu_ps(end - 4, values);
}

// Converts in[0..frames) into out[0..frames) as a streaming input. frames >= 0.
inline void ScanStreaming(const float* in, float* out, int32_t frames, ConverterState* state) {
    int32_t i = 0;
    // Sixteen samples at a time while they all equal the held value: "not equal" is also true
    // for NaN, so a NaN only sends its group down the exact four-at-a-time route.
    while (i + 16 <= frames) {
        const __m128 held = _mm_set1_ps(state->held);
        const __m128 output = _mm_set1_ps(state->output);
        for (; i + 16 <= frames; i += 16) {
            const __m128 any_differs =
                _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(in + i), held),
                                    _mm_cmpneq_ps(_mm_loadu_ps(in + i + 4), held)),
                          _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(in + i + 8), held),
                                    _mm_cmpneq_ps(_mm_loadu_ps(in + i + 12), held)));
            if (_mm_movemask_ps(any_differs) != 0) {
                break;
            }
            _mm_storeu_ps(out + i, output);
            _mm_storeu_ps(out + i + 4, output);
            _mm_storeu_ps(out + i + 8, output);
            _mm_storeu_ps(out + i + 12, output);
        }
        if (i + 16 <= frames) {
            i += block_scan_detail::ScanChangingGroups(in + i, out + i, frames - i, state);
        }
    }
    while (i + 4 <= frames) {
        i += block_scan_detail::ScanChangingGroups(in + i, out + i, frames - i, state);
    }
    if (i < frames) {
        block_scan_detail::ScanTail(in + i, out + i, frames - i, state);
    }
}

// Converts in[0] once and fills out[0..frames) with the result. frames >= 1.
inline void ConvertHeldRun(const float* in, float* out, int32_t frames, ConverterState* state) {
    const float x = in[0];
    if (x < state->held || x > state->held) {
        state->held = x;
        state->output = block_scan_detail::ConvertOne(x);
    }
    FillRun(out, frames, state->output);
}

}  // namespace pulvane
