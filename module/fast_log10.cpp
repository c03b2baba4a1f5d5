// The exact path: log10 in double-double arithmetic, with a proven error bound.
//
// Notation: u = 2^-53, RN = rounding to nearest double. Double-double operations and their
// relative error bounds (Joldes, Muller, Popescu, "Tight and rigorous error bounds for basic
// building blocks of double-word arithmetic", 2017): TwoSum, FastTwoSum and TwoProd (Dekker's
// product, no FMA) are exact; AddDD (their AccurateDWPlusDW) errs by at most 3u^2/(1-4u) of the
// sum; MulDD1 (DWTimesFP1) by at most 1.5u^2 + 4u^3 of the product.
//
// For t = 2^e * m as in Log10PairFast, log10(t) = E + T + P with
//   E = e*log10(2)    as TwoProd(e, L2hi) + e*L2lo: |error| <= 1.1u^2 |E|
//                      (L2hi + L2lo is log10(2) to 2^-107 relative; |e*L2lo| <= 2^-47 |E|),
//   T = -log10(r)      from the table, hi + lo rounded from 300 bits: |error| <= u^2 |T|,
//   P = log10(1 + z)   z = m*r - 1 exact, |z| <= 2^-8 (1 + 2^-16):
//     terms 8..13 of the Taylor series in double Horner form (truncation after term 13 below
//     2^-104 * 8/14, rounding below 3u, together at most 2^-48.7 relative to that tail), terms
//     1..7 in double-double Horner form S_n = C_n + z * S_(n+1) (C_n in double-double, u^2).
//     Each step adds at most 1.6u^2 (product) and 3u^2 (sum) and passes on the error of the
//     inner part shrunk by |z * S_(n+1) / S_n| <= 2^-7.9 (no cancellation: |C_(n+1)| < |C_n|,
//     |z| tiny); so S_1 errs by at most 4.8u^2 * 1.005 + 2^-48.7 * 2^(-7.9*7) < 9u^2, and
//     P = S_1 * z by at most 10.7u^2 |P|.
// The sum (E + T) + P errs by at most 3u^2 |E + T| + 3u^2 |L| (the two AddDD). Altogether
//   |hi + lo - log10(t)| <= 20u^2 (|E| + |T| + |L|)                                    (1)
// with L = log10(t) (using |P| <= |L| + |E| + |T|). Since |T| <= 0.151 and |P| <= 0.0017:
// for e = 0 either r = 1 (E = T = 0, the bound is 20u^2 |L|) or |L| >= log10(1 + 2^-8)/1.0001
// (|L| >= 0.0017, ratio <= 91); for e != 0, |E| >= 0.301 and |L| >= |E| - 0.153 (ratio <= 4.1).
// So the relative error is below 1820u^2 < 2^-95: far below the 2^-53 that separates
// neighbouring doubles.
//
// That alone does not make RN(hi + lo) = RN(log10(t)): a logarithm can lie closer to a midpoint
// between two doubles than the bound. tools/verify/fastpath_check.cpp settles it for the
// finite set of inputs that occur: for every one of the 2^31 positive float inputs x it checks
// that the interval hi + lo +- bound (the bound (1), doubled) holds no midpoint, so that hi,
// which FastTwoSum made equal to RN(hi + lo), is RN(log10(t)). log10(t) is never itself a
// midpoint: it is irrational unless t is a power of ten, and then it is an integer.
#include "module/fast_log10.h"

#include <cstring>

namespace pulvane {
namespace {

using log10_detail::kFirstHalvedIndex;
using log10_detail::kLog10Of2Hi;
using log10_detail::kLog10Of2Lo;
using log10_detail::kReduction;
using log10_detail::kSeriesHi;
using log10_detail::kSeriesLo;
using log10_detail::kSeriesTerms;

constexpr double kUnitSquared = 0x1p-106;
constexpr int kDoubleDoubleTerms = 7;  // terms 1..7 in double-double, the rest in double

struct DoubleDouble {
    double hi;
    double lo;
};

DoubleDouble TwoSum(double a, double b) {
    const double sum = a + b;
    const double b_virtual = sum - a;
    return {sum, (a - (sum - b_virtual)) + (b - b_virtual)};
}

// Needs |a| >= |b| (or a = 0).
DoubleDouble FastTwoSum(double a, double b) {
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

DoubleDouble Split(double a) {
    const double scaled = 134217729.0 * a;  // 2^27 + 1
    const double hi = scaled - (scaled - a);
    return {hi, a - hi};
}

DoubleDouble TwoProd(double a, double b) {
    const double product = a * b;
    const DoubleDouble a_parts = Split(a);
    const DoubleDouble b_parts = Split(b);
    const double error =
        ((a_parts.hi * b_parts.hi - product) + a_parts.hi * b_parts.lo + a_parts.lo * b_parts.hi) +
        a_parts.lo * b_parts.lo;
    return {product, error};
}

DoubleDouble AddDD(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble high = TwoSum(a.hi, b.hi);
    const DoubleDouble low = TwoSum(a.lo, b.lo);
    const DoubleDouble partial = FastTwoSum(high.hi, high.lo + low.hi);
    return FastTwoSum(partial.hi, low.lo + partial.lo);
}

DoubleDouble MulDD1(DoubleDouble a, double b) {
    const DoubleDouble product = TwoProd(a.hi, b);
    const DoubleDouble partial = FastTwoSum(product.hi, a.lo * b);
    return FastTwoSum(partial.hi, partial.lo + product.lo);
}

double Magnitude(double v) {
    return v < 0.0 ? -v : v;
}

}  // namespace

Log10DoubleDouble Log10Exact(double t) {
    uint64_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    const auto high = static_cast<uint32_t>(bits >> 32);
    const uint32_t index = (((high >> 12) & 0xFFU) + 1U) >> 1;
    const int32_t biased =
        static_cast<int32_t>(high >> 20) + (index >= static_cast<uint32_t>(kFirstHalvedIndex));
    const int32_t exponent = biased - 1023;
    const uint64_t scale_bits = static_cast<uint64_t>(2046 - biased) << 52;
    double scale = 0.0;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    const double m = t * scale;
    const log10_detail::ReductionEntry& entry = kReduction[index];
    const double z = m * entry.r - 1.0;

    double tail = kSeriesHi[kSeriesTerms];
    for (int n = kSeriesTerms - 1; n > kDoubleDoubleTerms; --n) {
        tail = kSeriesHi[n] + z * tail;
    }
    DoubleDouble series{tail, 0.0};
    for (int n = kDoubleDoubleTerms; n >= 1; --n) {
        series = AddDD({kSeriesHi[n], kSeriesLo[n]}, MulDD1(series, z));
    }
    const DoubleDouble poly = MulDD1(series, z);

    const auto e = static_cast<double>(exponent);
    const DoubleDouble exponent_part_raw = TwoProd(e, kLog10Of2Hi);
    const DoubleDouble exponent_part =
        FastTwoSum(exponent_part_raw.hi, exponent_part_raw.lo + e * kLog10Of2Lo);
    const DoubleDouble table_part{entry.neg_log10_r_hi, entry.neg_log10_r_lo};
    const DoubleDouble sum = AddDD(AddDD(exponent_part, table_part), poly);

    const double bound =
        20.0 * kUnitSquared *
        (Magnitude(exponent_part.hi) + Magnitude(table_part.hi) + Magnitude(sum.hi) + 0x1p-1000);
    return {sum.hi, sum.lo, bound};
}

float ConvertTimeToPitchExact(float x) {
    const float clamped = x > 0.0F ? x : TIME_FLOOR;
    const double time = static_cast<double>(clamped) * static_cast<double>(INPUT_SCALE);
    if (time > 0x1.fffffffffffffp+1023) {
        return -__builtin_huge_valf();  // log10(+inf) = +inf
    }
    const double log10_time = Log10Exact(time).hi;
    return static_cast<float>((-log10_time - LOG10_BASE_FREQ) * PITCH_PER_DECADE);
}

}  // namespace pulvane
