// The converter's per-run loops, vectorised, with the meaning of the plain loops:
//
//   streaming:      for each i: if (in[i] < held || in[i] > held) { held = in[i];
//                                                                   y = Convert(in[i]); }
//                               out[i] = y;
//   non-streaming:  the same test on in[0] once, then out[0..n) = y.
//
// NaN differs from nothing and is passed over; equal values (+0 and -0 too) keep y and leave
// held exactly as it was. Convert is the bit-exact conversion of fast_log10.h.
//
// The loops are SSE2. The conversion of changing samples and the streaming scan of long runs
// have second, AVX2 and FMA, implementations with the same results (fast_log10_avx2.h,
// block_scan_avx2.h); which a module instance uses is chosen once, when it opens
// (kernel_choice.h).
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
// Natively, the converting routines realign the stack on entry: the block entry does not (see
// SEModule_base::ProcessEntry), and these keep vectors on the stack. That costs a few
// instructions once per run of conversions instead of once per block. The Windows compiler
// realigns wherever code needs it anyway.
#if defined(__i386__) && !defined(_WIN32)
#define PULVANE_REALIGNS_STACK __attribute__((force_align_arg_pointer))
#else
#define PULVANE_REALIGNS_STACK
#endif

namespace block_scan_detail {
// Groups of four from in[0] on, while they hold changes: returns the frames done, a multiple of
// four, at least four when frames >= 4. The SSE2 implementation stops after the first group
// without a change; the AVX2 one after the first batch of four groups with one. Either way the
// caller's held-value loop takes over from there.
PULVANE_REALIGNS_STACK int32_t ScanChangingGroups(const float* in, float* out, int32_t frames,
                                                  ConverterState* state);
// The samples one by one, as the plain loop.
PULVANE_REALIGNS_STACK void ScanTail(const float* in, float* out, int32_t frames,
                                     ConverterState* state);
PULVANE_REALIGNS_STACK float ConvertOne(float x);
// ScanStreaming (below) with the SSE2 scan of changing groups, out of line: the SSE2 scan of
// long runs.
void ScanStreamingRun(const float* in, float* out, int32_t frames, ConverterState* state);
// FillRun (below), out of line: the SSE2 fill of long runs.
void FillLongRun(float* out, int32_t frames, float value);

// x differs from held: x < held or x > held (false for NaN).
inline __m128 Differs(__m128 x, __m128 held) {
    return _mm_or_ps(_mm_cmplt_ps(x, held), _mm_cmpgt_ps(x, held));
}

// The lanes of four samples x without NaN at which the plain loop converts, as a mask (bit k
// for lane k).
//
// Sample k's predecessor in the plain loop holds (as a value) the input of lane k-1, or held for
// lane 0; so comparing the inputs with themselves shifted by one lane finds every lane where the
// plain loop converts.
inline int ChangedLanes(__m128 x, float held) {
    const __m128 previous =
        _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)), _mm_set_ss(held));
    return _mm_movemask_ps(Differs(x, previous));
}

// Four samples x without NaN, changed = ChangedLanes(x, state->held) (nonzero: at least one
// differs from the held value), and pitches, the conversions of all four. The lanes from the
// first changed one on carry the conversion of their own input (an equal value converts to the
// same bits), the lanes before it the old output. (The SSE2 scan finds the lanes before it
// converts: in the other order it measured 1-3 % slower.)
inline void StoreChangedFour(__m128 x, __m128 pitches, int changed, float* out,
                             ConverterState* state) {
    alignas(16) static constexpr int32_t kFromLane[4][4] = {
        {-1, -1, -1, -1}, {0, -1, -1, -1}, {0, 0, -1, -1}, {0, 0, 0, -1}};
    const int first = __builtin_ctz(static_cast<unsigned>(changed));
    const __m128 take_new =
        _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kFromLane[first])));
    const __m128 result = _mm_or_ps(_mm_and_ps(take_new, pitches),
                                    _mm_andnot_ps(take_new, _mm_set1_ps(state->output)));
    _mm_storeu_ps(out, result);

    const int last = 31 - __builtin_clz(static_cast<unsigned>(changed));
    // The held value is the last converting lane's input exactly as read: a shuffle by a
    // variable lane, through memory.
    float inputs[4];
    _mm_storeu_ps(inputs, x);
    state->held = inputs[last];
    state->output = _mm_cvtss_f32(_mm_shuffle_ps(pitches, pitches, _MM_SHUFFLE(3, 3, 3, 3)));
}
}  // namespace block_scan_detail
#pragma GCC visibility pop

// The scan of changing groups a module instance uses (block_scan_detail::ScanChangingGroups or
// its AVX2 twin).
using ChangingGroupsScan = int32_t (*)(const float* in, float* out, int32_t frames,
                                       ConverterState* state);

// A whole streaming run: block_scan_detail::ScanStreamingRun or its AVX2 twin.
using StreamingRunScan = void (*)(const float* in, float* out, int32_t frames,
                                  ConverterState* state);
// out[0..frames) = value: block_scan_detail::FillLongRun or its AVX2 twin.
using LongRunFill = void (*)(float* out, int32_t frames, float value);

// The routines of one kernel. A run of at least kLongRunFrames frames goes whole to
// streaming_run (a streaming input) or, for its output, to long_fill (any other input).
// Shorter ones (32-frame blocks, the pieces of a block cut by events) take the in-line loops
// below, which call changing_groups where streaming samples change: for them the call would cost
// more than wider vectors save.
struct RunKernels {
    ChangingGroupsScan changing_groups;
    StreamingRunScan streaming_run;
    LongRunFill long_fill;
};
constexpr int32_t kLongRunFrames = 64;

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

// Sixteen samples differing from the held value, as lanes of one mask: "not equal" is also true
// for NaN, so a NaN only sends its group down the exact four-at-a-time route.
inline __m128 DiffersOf16(const float* in, __m128 held) {
    return _mm_or_ps(
        _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(in), held), _mm_cmpneq_ps(_mm_loadu_ps(in + 4), held)),
        _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(in + 8), held),
                  _mm_cmpneq_ps(_mm_loadu_ps(in + 12), held)));
}

inline void Store16(float* out, __m128 output) {
    _mm_storeu_ps(out, output);
    _mm_storeu_ps(out + 4, output);
    _mm_storeu_ps(out + 8, output);
    _mm_storeu_ps(out + 12, output);
}

// The rest of a streaming run, in[0..end - in), for a run or the end of one shorter than the
// wider loops take: four at a time, in line while they hold the value, changing groups through
// scan_changing, the last up to three samples one by one.
inline void ScanStreamingRest(const float* in, float* out, const float* end, ConverterState* state,
                              ChangingGroupsScan scan_changing) {
    while (end - in >= 4) {
        const __m128 held = _mm_set1_ps(state->held);
        const __m128 output = _mm_set1_ps(state->output);
        for (; end - in >= 4; in += 4, out += 4) {
            if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(in), held)) != 0) {
                break;
            }
            _mm_storeu_ps(out, output);
        }
        if (end - in >= 4) {
            const int32_t done = scan_changing(in, out, static_cast<int32_t>(end - in), state);
            in += done;
            out += done;
        }
    }
    if (in != end) {
        block_scan_detail::ScanTail(in, out, static_cast<int32_t>(end - in), state);
    }
}

// Converts in[0..frames) into out[0..frames) as a streaming input, changing groups through
// scan_changing. frames >= 0.
inline void ScanStreaming(const float* in, float* out, int32_t frames, ConverterState* state,
                          ChangingGroupsScan scan_changing) {
    const float* const end = in + frames;
    const auto convert_changing_groups = [&in, &out, end, state, scan_changing] {
        const int32_t done = scan_changing(in, out, static_cast<int32_t>(end - in), state);
        in += done;
        out += done;
    };
    // Thirty-two samples a test while they all equal the held value (one mask test for two
    // groups of sixteen: the loop is bound by its vector operations, not by the stores), then
    // sixteen; a group with a difference goes to the four-at-a-time route.
    while (end - in >= 16) {
        const __m128 held = _mm_set1_ps(state->held);
        const __m128 output = _mm_set1_ps(state->output);
        for (; end - in >= 32; in += 32, out += 32) {
            if (_mm_movemask_ps(_mm_or_ps(DiffersOf16(in, held), DiffersOf16(in + 16, held))) !=
                0) {
                break;
            }
            Store16(out, output);
            Store16(out + 16, output);
        }
        // Hosts' block sizes are mostly multiples of 32: a held run usually ends here.
        if (in == end) {
            return;
        }
        if (end - in >= 16 && _mm_movemask_ps(DiffersOf16(in, held)) == 0) {
            Store16(out, output);
            in += 16;
            out += 16;
        }
        if (end - in >= 16) {
            convert_changing_groups();
        }
    }
    // Runs shorter than sixteen (the pieces of a block cut by events).
    ScanStreamingRest(in, out, end, state, scan_changing);
}

// Converts in[0..frames) as a streaming input with the kernels: a long run whole through
// streaming_run, a short one in line. frames >= 0.
inline void ConvertStreamingRun(const float* in, float* out, int32_t frames, ConverterState* state,
                                const RunKernels& kernels) {
    if (frames >= kLongRunFrames) {
        kernels.streaming_run(in, out, frames, state);
    } else {
        ScanStreaming(in, out, frames, state, kernels.changing_groups);
    }
}

// Converts in[0] once and fills out[0..frames) with the result, a long run through the kernels'
// long_fill. frames >= 1.
inline void ConvertHeldRun(const float* in, float* out, int32_t frames, ConverterState* state,
                           const RunKernels& kernels) {
    const float x = in[0];
    if (x < state->held || x > state->held) {
        state->held = x;
        state->output = block_scan_detail::ConvertOne(x);
    }
    if (frames >= kLongRunFrames) {
        kernels.long_fill(out, frames, state->output);
    } else {
        FillRun(out, frames, state->output);
    }
}

}  // namespace pulvane
