// The AVX2 and FMA conversion of changing samples (see fast_log10_avx2.h). Every function here
// carries the target attribute: code without it would be SSE2 code that other parts of the
// module could share, and nothing outside the chosen path may execute AVX.
#include "module/fast_log10_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "module/block_scan.h"
#include "module/conversion.h"
#include "module/fast_log10.h"

namespace pulvane {
namespace avx2 {
namespace {

using log10_detail::kFastSlackRelative;
using log10_detail::kLog10Of2Short;
using log10_detail::kLog10Of2ShortRest;
using log10_detail::kReduction;
using log10_detail::kSeriesHi;
using log10_detail::ReductionEntry;
using log10_detail::ReductionIndices;

// The constants of the kernel as whole vectors, read from memory at each use: with eight vector
// registers in 32-bit code, constants held in registers would be spilled and reloaded anyway.
struct alignas(32) Constants {
    __m256d one;
    __m256d series[8];  // kSeriesHi[1..7] in series[1..7]
    __m256d log10_of_2_short;
    __m256d log10_of_2_short_rest;
    __m256d slack_relative;
    __m256d sign;
    __m256d base_frequency;
    __m256d pitch_per_decade;
    __m256d input_scale;
    __m256i high_words;  // vpermd selector of the doubles' high words
    __m128 infinity;
    __m128 time_floor;
};

// Four copies of v (a macro: a function returning __m256d would need AVX in its caller).
#define PULVANE_FOUR(v) \
    { v, v, v, v }

constexpr Constants kConstants = {
    PULVANE_FOUR(1.0),
    {PULVANE_FOUR(0.0), PULVANE_FOUR(kSeriesHi[1]), PULVANE_FOUR(kSeriesHi[2]),
     PULVANE_FOUR(kSeriesHi[3]), PULVANE_FOUR(kSeriesHi[4]), PULVANE_FOUR(kSeriesHi[5]),
     PULVANE_FOUR(kSeriesHi[6]), PULVANE_FOUR(kSeriesHi[7])},
    PULVANE_FOUR(kLog10Of2Short),
    PULVANE_FOUR(kLog10Of2ShortRest),
    PULVANE_FOUR(kFastSlackRelative),
    PULVANE_FOUR(-0.0),
    PULVANE_FOUR(LOG10_BASE_FREQ),
    PULVANE_FOUR(PITCH_PER_DECADE),
    PULVANE_FOUR(static_cast<double>(INPUT_SCALE)),
    __m256i{0x0000000300000001LL, 0x0000000700000005LL, 0x0000000300000001LL, 0x0000000700000005LL},
    PULVANE_FOUR(__builtin_huge_valf()),
    PULVANE_FOUR(TIME_FLOOR),
};

// Hides the constants' address from the optimiser, so that it reads them at their uses instead
// of hoisting them out of the loop into registers that it would then spill.
inline const Constants* ConstantsAtUse() {
    const Constants* constants = &kConstants;
    __asm__("" : "+r"(constants));
    return constants;
}

// The first half of a logarithm, up to the table: t = 2^e * m, z = m * r - 1 (exact) and the
// entry's -log10(r), as in Log10PairFast (fast_log10.h).
struct Reduction {
    __m256d z;
    __m256d e;
    __m256d table_hi;
    __m256d table_lo;
};

// t = 10 * x' for four inputs.
PULVANE_TARGET_AVX2_FMA inline __m256d TimeOf(__m128 x, const Constants* k) {
    // 0 < x < inf keeps x; everything else takes the floor (+inf is finished by the exact path).
    const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, k->infinity));
    const __m128 clamped = _mm_blendv_ps(k->time_floor, x, keep);
    return _mm256_mul_pd(_mm256_cvtps_pd(clamped), k->input_scale);
}

PULVANE_TARGET_AVX2_FMA inline void Reduce(__m256d t, const Constants* k, Reduction* reduction) {
    const __m128i high =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(t), k->high_words));
    const ReductionIndices reduced = log10_detail::ReduceHighWords(high);
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_cvtepu32_epi64(reduced.scale_high), 32));
    const __m256d m = _mm256_mul_pd(t, scale);  // exact: a power of two
    reduction->e = _mm256_cvtepi32_pd(reduced.exponent);
    // Four single loads a column: on the processors measured, faster than a gather.
    const ReductionEntry& entry0 = kReduction[_mm_cvtsi128_si32(reduced.index)];
    const ReductionEntry& entry1 = kReduction[_mm_extract_epi32(reduced.index, 1)];
    const ReductionEntry& entry2 = kReduction[_mm_extract_epi32(reduced.index, 2)];
    const ReductionEntry& entry3 = kReduction[_mm_extract_epi32(reduced.index, 3)];
    const __m256d r = _mm256_setr_pd(entry0.r, entry1.r, entry2.r, entry3.r);
    // m * r is exact (27 and 26 significant bits) and near 1: fused or not, the same z.
    reduction->z = _mm256_fmsub_pd(m, r, k->one);
    reduction->table_hi = _mm256_setr_pd(entry0.neg_log10_r_hi, entry1.neg_log10_r_hi,
                                         entry2.neg_log10_r_hi, entry3.neg_log10_r_hi);
    reduction->table_lo = _mm256_setr_pd(entry0.neg_log10_r_lo, entry1.neg_log10_r_lo,
                                         entry2.neg_log10_r_lo, entry3.neg_log10_r_lo);
}

// The second half: log10(1 + z) by the same degree-7 polynomial in Estrin's scheme and the same
// sums as Log10FromReduction, each product and sum that FMA can fuse fused.
PULVANE_TARGET_AVX2_FMA inline __m256d Log10FromReduction(const Reduction& reduction,
                                                          const Constants* k) {
    const __m256d z = reduction.z;
    const __m256d z2 = _mm256_mul_pd(z, z);
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    const __m256d c12 = _mm256_fmadd_pd(k->series[2], z, k->series[1]);
    const __m256d c34 = _mm256_fmadd_pd(k->series[4], z, k->series[3]);
    const __m256d c56 = _mm256_fmadd_pd(k->series[6], z, k->series[5]);
    const __m256d c567 = _mm256_fmadd_pd(k->series[7], z2, c56);
    const __m256d c1234 = _mm256_fmadd_pd(c34, z2, c12);
    const __m256d poly = _mm256_mul_pd(_mm256_fmadd_pd(c567, z4, c1234), z);
    // e * log10(2)_36bits is exact, so big is the SSE2 kernel's big.
    const __m256d big = _mm256_fmadd_pd(reduction.e, k->log10_of_2_short, reduction.table_hi);
    const __m256d small = _mm256_add_pd(
        _mm256_fmadd_pd(reduction.e, k->log10_of_2_short_rest, reduction.table_lo), poly);
    return _mm256_add_pd(big, small);
}

// float((-L - LOG10_BASE_FREQ) * PITCH_PER_DECADE) for four logarithms, two roundings in double
// and one to float, as the formula has them.
PULVANE_TARGET_AVX2_FMA inline __m128 PitchFromLog10(__m256d log10_time, const Constants* k) {
    const __m256d negated = _mm256_xor_pd(log10_time, k->sign);
    return _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(negated, k->base_frequency), k->pitch_per_decade));
}

// The rounding test of ConvertFourToPitch (fast_log10.h) on four fast logarithms: the pitches,
// and bit k of the result set for each lane k whose pitch it settled (never for +inf).
PULVANE_TARGET_AVX2_FMA inline int PitchesIfSettled(__m128 x, __m256d log10_time,
                                                    const Constants* k, __m128* pitches) {
    const __m256d slack = _mm256_mul_pd(_mm256_andnot_pd(k->sign, log10_time), k->slack_relative);
    const __m128 low_ends = PitchFromLog10(_mm256_sub_pd(log10_time, slack), k);
    const __m128 high_ends = PitchFromLog10(_mm256_add_pd(log10_time, slack), k);
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(low_ends), _mm_castps_si128(high_ends));
    *pitches = low_ends;
    return _mm_movemask_ps(_mm_andnot_ps(_mm_cmpeq_ps(x, k->infinity), _mm_castsi128_ps(same)));
}

// Conversions of groups of four: all reductions first, then all logarithms and tests. The
// reductions of the later groups do not wait for anything, so they fill the scheduler while
// the first groups' long chains run, instead of more operations waiting on those chains.
template <int kGroups>
PULVANE_TARGET_AVX2_FMA inline void ConvertGroups(const __m128* x, __m128* pitches) {
    Reduction reductions[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        const Constants* k = ConstantsAtUse();
        Reduce(TimeOf(x[g], k), k, &reductions[g]);
    }
    for (int g = 0; g < kGroups; ++g) {
        const Constants* k = ConstantsAtUse();
        const int settled =
            PitchesIfSettled(x[g], Log10FromReduction(reductions[g], k), k, &pitches[g]);
        if (__builtin_expect(settled != 0xF, 0)) {
            pitches[g] = FinishExactly(x[g], pitches[g], settled);
        }
    }
}

// One group of four samples given the conversions of all four: the plain loop's outputs and
// state. Returns true for a group in which nothing differs from the held value.
PULVANE_TARGET_AVX2_FMA inline bool StoreGroup(__m128 x, __m128 pitches, float* out,
                                               ConverterState* state) {
    if (__builtin_expect(_mm_movemask_ps(_mm_cmpunord_ps(x, x)) != 0, 0)) {
        float inputs[4];
        _mm_storeu_ps(inputs, x);
        // A copy, so that the caller's state does not escape and can stay in registers.
        ConverterState scanned = *state;
        block_scan_detail::ScanTail(inputs, out, 4, &scanned);
        *state = scanned;
        return false;
    }
    if (_mm_movemask_ps(block_scan_detail::Differs(x, _mm_set1_ps(state->held))) == 0) {
        _mm_storeu_ps(out, _mm_set1_ps(state->output));
        return true;
    }
    block_scan_detail::StoreChangedFour(x, pitches, block_scan_detail::ChangedLanes(x, state->held),
                                        out, state);
    return false;
}

}  // namespace

__m128 ConvertFourToPitch(__m128 x) {
    __m128 pitches;
    ConvertGroups<1>(&x, &pitches);
    return pitches;
}

void Log10FourFast(const double* t, double* log10_t) {
    const Constants* k = ConstantsAtUse();
    Reduction reduction;
    Reduce(_mm256_loadu_pd(t), k, &reduction);
    _mm256_storeu_pd(log10_t, Log10FromReduction(reduction, k));
}

// Groups of four converted together: four overlap best on the processors measured (two and
// eight were slower).
constexpr int kBatch = 4;

int32_t ScanChangingGroups(const float* in, float* out, int32_t frames, ConverterState* state_out) {
    // The state in a local: stores to out cannot change it, so it need not be reloaded.
    ConverterState local = *state_out;
    ConverterState* state = &local;
    int32_t i = 0;
    // The conversions of a batch do not depend on the state: all of them first, then the
    // groups in order.
    for (; i + 4 * kBatch <= frames; i += 4 * kBatch) {
        __m128 x[kBatch];
        __m128 pitches[kBatch];
        for (int g = 0; g < kBatch; ++g) {
            x[g] = _mm_loadu_ps(in + i + 4 * g);
        }
        ConvertGroups<kBatch>(x, pitches);
        // Where every sample differs from the one before (the held value for the first), the
        // plain loop converts each: the output is the conversions. NaN differs from nothing.
        __m128 previous = _mm_set_ss(state->held);
        int all_changed = 0xF;
        for (int g = 0; g < kBatch; ++g) {
            const __m128 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x[g]), 4));
            all_changed &=
                _mm_movemask_ps(block_scan_detail::Differs(x[g], _mm_move_ss(shifted, previous)));
            previous = _mm_shuffle_ps(x[g], x[g], _MM_SHUFFLE(3, 3, 3, 3));
        }
        if (__builtin_expect(all_changed == 0xF, 1)) {
            for (int g = 0; g < kBatch; ++g) {
                _mm_storeu_ps(out + i + 4 * g, pitches[g]);
            }
            state->held = _mm_cvtss_f32(previous);
            state->output = _mm_cvtss_f32(
                _mm_shuffle_ps(pitches[kBatch - 1], pitches[kBatch - 1], _MM_SHUFFLE(3, 3, 3, 3)));
            continue;
        }
        bool held = false;
        for (int g = 0; g < kBatch; ++g) {
            held = StoreGroup(x[g], pitches[g], out + i + 4 * g, state) || held;
        }
        if (held) {
            *state_out = local;
            return i + 4 * kBatch;
        }
    }
    for (; i + 4 <= frames; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        if (_mm_movemask_ps(block_scan_detail::Differs(x, _mm_set1_ps(state->held))) == 0) {
            _mm_storeu_ps(out + i, _mm_set1_ps(state->output));
            *state_out = local;
            return i + 4;
        }
        __m128 pitches;
        ConvertGroups<1>(&x, &pitches);
        StoreGroup(x, pitches, out + i, state);
    }
    *state_out = local;
    return i;
}

}  // namespace avx2
}  // namespace pulvane
