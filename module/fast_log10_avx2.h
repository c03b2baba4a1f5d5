// The conversion of changing samples with AVX2 and FMA: four doubles to a register and four
// groups of four samples in flight at once, so that the logarithm's long dependency chains of
// independent lanes overlap. Same reduction table, same rounding test and the same exact path as
// the SSE2 conversion of fast_log10.h, so the results are the same bits; only the fast logarithm
// before the rounding test differs in its last bits (FMA rounds once where SSE2 rounds twice),
// and it keeps the same error bound (checked over every input by tools/verify/fastpath_check).
//
// Everything here runs only on a processor with AVX2 and FMA whose operating system saves the
// YMM registers (kernel_choice.h): the functions carry the instruction sets as target
// attributes, and the rest of the module stays SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "module/block_scan.h"

#define PULVANE_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))

namespace pulvane {
namespace avx2 {

// Hidden, as the routines of block_scan.h: calls from the rest of the library are direct.
#pragma GCC visibility push(hidden)

// The conversion of lanes 0 to 3 of x, as pulvane::ConvertFourToPitch gives it.
PULVANE_TARGET_AVX2_FMA __m128 ConvertFourToPitch(__m128 x);

// The fast logarithm of t[0..4) (positive finite doubles of at most 27 significant bits), before
// the rounding test: for the exhaustive check of its error bound.
PULVANE_TARGET_AVX2_FMA void Log10FourFast(const double* t, double* log10_t);

// block_scan_detail::ScanChangingGroups with this conversion, sixteen samples at a time where
// they hold changes.
PULVANE_TARGET_AVX2_FMA PULVANE_REALIGNS_STACK int32_t ScanChangingGroups(const float* in,
                                                                          float* out,
                                                                          int32_t frames,
                                                                          ConverterState* state);

#pragma GCC visibility pop

}  // namespace avx2
}  // namespace pulvane
