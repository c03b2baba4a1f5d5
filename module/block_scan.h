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

#include <cstdint>

namespace pulvane {

struct ConverterState {
    float held;    // the last input taken for a conversion
    float output;  // the current output value
};

// Converts in[0..frames) into out[0..frames) as a streaming input. frames >= 0.
void ScanStreaming(const float* in, float* out, int32_t frames, ConverterState* state);

// Converts in[0] once and fills out[0..frames) with the result. frames >= 1.
void ConvertHeldRun(const float* in, float* out, int32_t frames, ConverterState* state);

// out[0..frames) = value, with aligned 16-byte stores after at most three single ones.
void FillRun(float* out, int32_t frames, float value);

}  // namespace pulvane
