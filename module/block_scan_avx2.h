// The long runs with AVX2: the streaming scan, block_scan_detail::ScanStreamingRun with 256-bit
// compares and stores of the held value and the AVX2 and FMA conversion of changing groups, and
// the fill of the other inputs' output with 256-bit stores. Runs only where kernel_choice.h
// chose the AVX2 kernel.
#pragma once

#include <cstdint>

#include "module/block_scan.h"
#include "module/fast_log10_avx2.h"

namespace pulvane {
namespace avx2 {

// Hidden, as the routines of block_scan.h.
#pragma GCC visibility push(hidden)
PULVANE_TARGET_AVX2_FMA PULVANE_REALIGNS_STACK void ScanStreamingRun(const float* in, float* out,
                                                                     int32_t frames,
                                                                     ConverterState* state);
// out[0..frames) = value, as pulvane::FillRun.
PULVANE_TARGET_AVX2_FMA void FillLongRun(float* out, int32_t frames, float value);
#pragma GCC visibility pop

}  // namespace avx2
}  // namespace pulvane
