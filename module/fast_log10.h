// The time-to-pitch conversion without the C runtime's logarithm, bit for bit equal to
//     y = float((-RN(log10(t)) - LOG10_BASE_FREQ) * PITCH_PER_DECADE),  t = 10 * clamp(x),
// where RN(log10(t)) is the base-10 logarithm correctly rounded to double and the subtraction
// and multiplication are double operations.
//
// Two paths share one reduction table:
// - the exact path (scalar, double-double): log10(t) to within 2^-95 relative, so that rounding
//   it gives RN(log10(t)) for every t = 10 * x of a float x (see fast_log10.cpp for the bound
//   and how it was checked);
// - the fast path (SSE2, two doubles at once): log10(t) to within a few double ulps, then a
//   rounding test. The float result is a monotonic function of the logarithm, so when the ends
//   of an interval that surely holds RN(log10(t)) give the same float, that float is the exact
//   result; otherwise the sample goes to the exact path. That happens about once in 2^25
//   samples, and for the few inputs around x = 0.00727 where the pitch crosses zero.
//
// Everything assumes the SSE2 double arithmetic of both builds (round to nearest, no x87, no
// contraction) and inputs that are not NaN (change detection never converts a NaN).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "module/conversion.h"

namespace pulvane {

namespace log10_detail {
#include "module/log10_table.inc"

// The rounding test widens the fast logarithm L by kFastSlackRelative * |L| on each side. The
// fast path's error is at most a quarter of that for every float input (checked over all of
// them by tools/verify/fastpath_check.cpp, against the exact path), so the widened interval
// holds RN(log10(t)) even after the rounding of its ends.
constexpr double kFastSlackRelative = 0x1p-48;

// The reduction's integer part, for the high words of up to four doubles t (lanes of `high`):
// the table index, 2^-e as the high word of a double, and e.
struct ReductionIndices {
    __m128i index;
    __m128i scale_high;
    __m128i exponent;
};

inline ReductionIndices ReduceHighWords(__m128i high) {
    // Round the mantissa's top 8 bits to 7: the entry whose centre is nearest.
    const __m128i top8 = _mm_and_si128(_mm_srli_epi32(high, 12), _mm_set1_epi32(0xFF));
    const __m128i index = _mm_srli_epi32(_mm_add_epi32(top8, _mm_set1_epi32(1)), 1);
    const __m128i halved = _mm_cmpgt_epi32(index, _mm_set1_epi32(kFirstHalvedIndex - 1));
    // Biased exponent of t, plus one where the mantissa is halved (halved is -1 there).
    const __m128i biased = _mm_sub_epi32(_mm_srli_epi32(high, 20), halved);
    return {index, _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(2046), biased), 20),
            _mm_sub_epi32(biased, _mm_set1_epi32(1023))};
}

// The floating-point part for two lanes, given their scale 2^-e, e and table indices.
inline __m128d Log10FromReduction(__m128d t, __m128d scale, __m128d e, int index0, int index1) {
    const __m128d m = _mm_mul_pd(t, scale);  // exact: a power of two
    const ReductionEntry& entry0 = kReduction[index0];
    const ReductionEntry& entry1 = kReduction[index1];
    const __m128d r = _mm_set_pd(entry1.r, entry0.r);
    const __m128d table_hi = _mm_set_pd(entry1.neg_log10_r_hi, entry0.neg_log10_r_hi);
    const __m128d table_lo = _mm_set_pd(entry1.neg_log10_r_lo, entry0.neg_log10_r_lo);

    const __m128d z = _mm_sub_pd(_mm_mul_pd(m, r), _mm_set1_pd(1.0));
    // Estrin's scheme: a third of Horner's dependency chain, for the same accuracy here.
    const __m128d z2 = _mm_mul_pd(z, z);
    const __m128d z4 = _mm_mul_pd(z2, z2);
    const __m128d c12 =
        _mm_add_pd(_mm_set1_pd(kSeriesHi[1]), _mm_mul_pd(_mm_set1_pd(kSeriesHi[2]), z));
    const __m128d c34 =
        _mm_add_pd(_mm_set1_pd(kSeriesHi[3]), _mm_mul_pd(_mm_set1_pd(kSeriesHi[4]), z));
    const __m128d c56 =
        _mm_add_pd(_mm_set1_pd(kSeriesHi[5]), _mm_mul_pd(_mm_set1_pd(kSeriesHi[6]), z));
    const __m128d c567 = _mm_add_pd(c56, _mm_mul_pd(_mm_set1_pd(kSeriesHi[7]), z2));
    const __m128d c1234 = _mm_add_pd(c12, _mm_mul_pd(c34, z2));
    const __m128d poly = _mm_mul_pd(_mm_add_pd(c1234, _mm_mul_pd(c567, z4)), z);

    const __m128d big = _mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(kLog10Of2Short)), table_hi);
    const __m128d small =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(kLog10Of2ShortRest)), table_lo), poly);
    return _mm_add_pd(big, small);
}

// Two logarithms, lanes 0 and 1 of t: positive, finite, normal doubles of at most 27
// significant bits (so that the product with the table's 26-bit reciprocal is exact).
//
// t = 2^e * m with m in [0.707, 1.414) and c the table's centre nearest to m; with r the 26-bit
// reciprocal of c, log10(t) = e*log10(2) - log10(r) + log10(1 + z), z = m*r - 1 exact and
// |z| <= 2^-8 * (1 + 2^-16). log10(1 + z) is its Taylor polynomial of degree 7 (truncation below
// 2^-59 relative). The sum keeps the exact product e*log10(2)_36bits apart from the small terms,
// and every entry near 1 has r = 1, so that no cancellation costs precision.
inline __m128d Log10PairFast(__m128d t) {
    const __m128i high = _mm_shuffle_epi32(_mm_castpd_si128(t), _MM_SHUFFLE(3, 1, 3, 1));
    const ReductionIndices reduced = ReduceHighWords(high);
    return Log10FromReduction(
        t, _mm_castsi128_pd(_mm_unpacklo_epi32(_mm_setzero_si128(), reduced.scale_high)),
        _mm_cvtepi32_pd(reduced.exponent), _mm_cvtsi128_si32(reduced.index),
        _mm_cvtsi128_si32(_mm_shuffle_epi32(reduced.index, 1)));
}

// Four logarithms, lanes 0 and 1 of low and of high, as Log10PairFast gives them (the same
// operations lane by lane); the integer part runs once for all four.
inline void Log10FourFast(__m128d low, __m128d high, __m128d* log10_low, __m128d* log10_high) {
    const __m128i words = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(3, 1, 3, 1)));
    const ReductionIndices reduced = ReduceHighWords(words);
    const __m128i zero = _mm_setzero_si128();
    *log10_low =
        Log10FromReduction(low, _mm_castsi128_pd(_mm_unpacklo_epi32(zero, reduced.scale_high)),
                           _mm_cvtepi32_pd(reduced.exponent), _mm_cvtsi128_si32(reduced.index),
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(reduced.index, 1)));
    *log10_high =
        Log10FromReduction(high, _mm_castsi128_pd(_mm_unpackhi_epi32(zero, reduced.scale_high)),
                           _mm_cvtepi32_pd(_mm_unpackhi_epi64(reduced.exponent, reduced.exponent)),
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(reduced.index, 2)),
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(reduced.index, 3)));
}

// The formula's tail on two logarithms: float((-L - LOG10_BASE_FREQ) * PITCH_PER_DECADE), in
// lanes 0 and 1.
inline __m128 PitchFromLog10Pair(__m128d log10_time) {
    const __m128d negated = _mm_xor_pd(log10_time, _mm_set1_pd(-0.0));
    const __m128d pitch = _mm_mul_pd(_mm_sub_pd(negated, _mm_set1_pd(LOG10_BASE_FREQ)),
                                     _mm_set1_pd(PITCH_PER_DECADE));
    return _mm_cvtpd_ps(pitch);
}

// Fast conversion of lanes 0 and 1 of x. Returns the pitches in lanes 0 and 1 and sets bit k of
// *needs_exact for each lane k whose result the rounding test could not settle (and for +inf),
// whose lane then holds no meaningful value.
inline __m128 ConvertPairFast(__m128 x, int* needs_exact) {
    const __m128 infinity = _mm_set1_ps(__builtin_huge_valf());
    // 0 < x < inf keeps x; everything else takes the floor (+inf is finished by the exact path).
    const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, infinity));
    const __m128 clamped =
        _mm_or_ps(_mm_and_ps(keep, x), _mm_andnot_ps(keep, _mm_set1_ps(TIME_FLOOR)));
    const __m128d time = _mm_mul_pd(_mm_cvtps_pd(clamped), _mm_set1_pd(INPUT_SCALE));
    const __m128d log10_time = Log10PairFast(time);

    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), log10_time);
    const __m128d slack = _mm_mul_pd(magnitude, _mm_set1_pd(kFastSlackRelative));
    const __m128 low_end = PitchFromLog10Pair(_mm_sub_pd(log10_time, slack));
    const __m128 high_end = PitchFromLog10Pair(_mm_add_pd(log10_time, slack));
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(low_end), _mm_castps_si128(high_end));
    const int settled =
        _mm_movemask_ps(_mm_andnot_ps(_mm_cmpeq_ps(x, infinity), _mm_castsi128_ps(same)));
    *needs_exact = ~settled & 3;
    return low_end;
}

}  // namespace log10_detail

// log10(t) as an unevaluated sum hi + lo, |lo| <= ulp(hi)/2, for positive finite t of at most 27
// significant bits (every t = 10 * x of a float x > 0). |hi + lo - log10(t)| <= bound.
struct Log10DoubleDouble {
    double hi;
    double lo;
    double bound;
};
Log10DoubleDouble Log10Exact(double t);

// The conversion through the exact path alone.
float ConvertTimeToPitchExact(float x);

// The pitches of lanes 0 to 3 of x where the rounding test settled them (bit k of settled for
// lane k), the other lanes through the exact path: about once in 2^25 samples. Inline: out of
// line, the SSE2 scan's changing groups measured 2-5 % slower.
inline __m128 FinishExactly(__m128 x, __m128 pitches, int settled) {
    alignas(16) float inputs[4];
    alignas(16) float outputs[4];
    _mm_store_ps(inputs, x);
    _mm_store_ps(outputs, pitches);
    for (int lane = 0; lane < 4; ++lane) {
        if ((settled & (1 << lane)) == 0) {
            outputs[lane] = ConvertTimeToPitchExact(inputs[lane]);
        }
    }
    return _mm_load_ps(outputs);
}

// The conversion of lanes 0 to 3 of x, through the fast path and, where needed, the exact one.
// Lane by lane the same operations as ConvertPairFast.
inline __m128 ConvertFourToPitch(__m128 x) {
    const __m128 infinity = _mm_set1_ps(__builtin_huge_valf());
    const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, infinity));
    const __m128 clamped =
        _mm_or_ps(_mm_and_ps(keep, x), _mm_andnot_ps(keep, _mm_set1_ps(TIME_FLOOR)));
    const __m128d scale = _mm_set1_pd(INPUT_SCALE);
    const __m128d time_low = _mm_mul_pd(_mm_cvtps_pd(clamped), scale);
    const __m128d time_high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(clamped, clamped)), scale);
    __m128d log10_low;
    __m128d log10_high;
    log10_detail::Log10FourFast(time_low, time_high, &log10_low, &log10_high);

    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d relative = _mm_set1_pd(log10_detail::kFastSlackRelative);
    const __m128d slack_low = _mm_mul_pd(_mm_andnot_pd(sign, log10_low), relative);
    const __m128d slack_high = _mm_mul_pd(_mm_andnot_pd(sign, log10_high), relative);
    const __m128 low_ends =
        _mm_movelh_ps(log10_detail::PitchFromLog10Pair(_mm_sub_pd(log10_low, slack_low)),
                      log10_detail::PitchFromLog10Pair(_mm_sub_pd(log10_high, slack_high)));
    const __m128 high_ends =
        _mm_movelh_ps(log10_detail::PitchFromLog10Pair(_mm_add_pd(log10_low, slack_low)),
                      log10_detail::PitchFromLog10Pair(_mm_add_pd(log10_high, slack_high)));
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(low_ends), _mm_castps_si128(high_ends));
    const int settled =
        _mm_movemask_ps(_mm_andnot_ps(_mm_cmpeq_ps(x, infinity), _mm_castsi128_ps(same)));
    if (__builtin_expect(settled == 0xF, 1)) {
        return low_ends;
    }
    return FinishExactly(x, low_ends, settled);
}

// One conversion, fast path first.
inline float ConvertTimeToPitchFast(float x) {
    int needs_exact = 0;
    const __m128 pitch = log10_detail::ConvertPairFast(_mm_set1_ps(x), &needs_exact);
    if (__builtin_expect((needs_exact & 1) != 0, 0)) {
        return ConvertTimeToPitchExact(x);
    }
    return _mm_cvtss_f32(pitch);
}

}  // namespace pulvane
