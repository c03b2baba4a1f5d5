/*
 * Turns a float's bit pattern into the output that a log10-based conversion should give, and
 * measures how close an input lies to a rounding boundary. ScaledTime prepares the argument, a
 * logarithm follows, and PitchFromLog10 finishes in double before narrowing to float. The two
 * reference functions share these outer steps and differ only in how they obtain the logarithm.
 * StepUlps serves both the quick bracket test and the tolerance search. Nothing is kept between
 * calls here except MPFR's own caches.
 */
#include "tools/verify/reference.h"

#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tools/hostlib/float_bits.h"

namespace verify {

namespace {

// RAII for one MPFR number.
class Real {
public:
    explicit Real(mpfr_prec_t precision) { mpfr_init2(value_, precision); }
    ~Real() { mpfr_clear(value_); }
    // A copy would share the same limb storage, and both destructors would then clear it.
    Real(const Real&) = delete;
    Real& operator=(const Real&) = delete;
    mpfr_ptr get() { return value_; }

private:
    mpfr_t value_;
};

constexpr mpfr_prec_t kExactPrecision = 256;

// Compares bits rather than values, so +0 and -0 count as different results.
bool SameFloat(float a, float b) {
    return BitsOfFloat(a) == BitsOfFloat(b);
}

}  // namespace

float FloatFromBits(uint32_t bits) {
    return host::FromBits(bits);
}

uint32_t BitsOfFloat(float value) {
    return host::Bits(value);
}

bool IsNaNBits(uint32_t bits) {
    // Masking the sign leaves exponent and mantissa; 0x7F800000 itself is infinity, so only larger
    // values are NaNs.
    return (bits & 0x7FFFFFFFU) > 0x7F800000U;
}

double ScaledTime(uint32_t inputBits) {
    const float x = FloatFromBits(inputBits);
    // Zeros of both signs, negatives and -infinity fail the comparison and take the floor.
    const float clamped = x > 0.0F ? x : FloatFromBits(kTimeFloorBits);
    return static_cast<double>(clamped) * kInputScale;
}

float PitchFromLog10(double log10Time) {
    const double shifted = -log10Time - kLog10BaseFreq;
    const double pitch = shifted * kPitchPerDecade;
    return static_cast<float>(pitch);
}

// With 53 bits of precision, loading the double is exact and the logarithm is rounded only once,
// to a double's width.
double CorrectlyRoundedLog10(double time) {
    Real value(53);
    mpfr_set_d(value.get(), time, MPFR_RNDN);
    mpfr_log10(value.get(), value.get(), MPFR_RNDN);
    return mpfr_get_d(value.get(), MPFR_RNDN);
}

uint32_t ReferenceOutputBits(uint32_t inputBits) {
    const double time = ScaledTime(inputBits);
    // Only +infinity gets here, since ten times the largest float is finite in double. It must
    // leave early: one ulp above an infinite logarithm is a NaN pattern.
    if (std::isinf(time)) {
        return BitsOfFloat(-std::numeric_limits<float>::infinity());
    }
    // The x87 logarithm is within a tiny fraction of a double ulp of the exact value, so the
    // correctly rounded logarithm is `estimate` or one of its neighbours.
    const double estimate = static_cast<double>(std::log10(static_cast<long double>(time)));
    const float below = PitchFromLog10(StepUlps(estimate, -1));
    const float above = PitchFromLog10(StepUlps(estimate, 1));
    if (SameFloat(below, above)) {
        return BitsOfFloat(below);
    }
    return BitsOfFloat(PitchFromLog10(CorrectlyRoundedLog10(time)));
}

uint32_t ReferenceOutputBitsSlow(uint32_t inputBits) {
    const double time = ScaledTime(inputBits);
    if (std::isinf(time)) {
        return BitsOfFloat(-std::numeric_limits<float>::infinity());
    }
    return BitsOfFloat(PitchFromLog10(CorrectlyRoundedLog10(time)));
}

double StepUlps(double value, int64_t ulps) {
    // Doubles in order map onto integers in order: sign-magnitude to two's complement.
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Both zeros get key 0 and the smallest negative subnormal gets -1, so stepping that one up by
    // 1 gives +0.
    int64_t key = bits < 0 ? -(bits & INT64_MAX) : bits;
    key += ulps;
    bits = key < 0 ? (-key) | INT64_MIN : key;
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

long double MidpointDistanceUlps(long double pitch) {
    const auto nearest = static_cast<float>(pitch);
    // Picks the neighbour on the side where pitch lies, so the midpoint is the boundary nearest to
    // it. A pitch a quarter of the spacing above its float gives 0.25.
    const long double side = pitch >= nearest ? 1.0L : -1.0L;
    const float neighbour = std::nextafter(nearest, static_cast<float>(side) * INFINITY);
    const long double midpoint =
        (static_cast<long double>(nearest) + static_cast<long double>(neighbour)) / 2;
    const long double spacing = std::fabs(static_cast<long double>(neighbour) - nearest);
    return std::fabs(pitch - midpoint) / spacing;
}

namespace {

// The number of ulps the logarithm can move in `direction` (+1 or −1) from `log10Time` before
// the float result changes. The pipeline is monotone, so doubling then bisecting finds it.
int64_t Tolerance(double log10Time, int64_t direction) {
    const float result = PitchFromLog10(log10Time);
    auto same = [&](int64_t steps) {
        return SameFloat(PitchFromLog10(StepUlps(log10Time, direction * steps)), result);
    };
    // `good` always keeps the result. With a tolerance of 5, doubling accepts 1, 2 and 4 and
    // rejects 8; bisection then rejects 6, accepts 5 and returns it.
    int64_t good = 0;
    int64_t bad = 1;
    while (same(bad)) {
        good = bad;
        // Stops the doubling at 2^53 steps; the value returned then is a lower bound, not the
        // exact tolerance.
        if (bad > (int64_t{1} << 52)) {
            return good;
        }
        bad *= 2;
    }
    while (bad - good > 1) {
        const int64_t middle = good + (bad - good) / 2;
        (same(middle) ? good : bad) = middle;
    }
    return good;
}

}  // namespace

Hardness ExactHardness(uint32_t inputBits) {
    const double time = ScaledTime(inputBits);
    Real pitch(kExactPrecision);
    mpfr_set_d(pitch.get(), time, MPFR_RNDN);
    mpfr_log10(pitch.get(), pitch.get(), MPFR_RNDN);
    mpfr_neg(pitch.get(), pitch.get(), MPFR_RNDN);
    mpfr_sub_d(pitch.get(), pitch.get(), kLog10BaseFreq, MPFR_RNDN);
    mpfr_mul_d(pitch.get(), pitch.get(), kPitchPerDecade, MPFR_RNDN);

    // Rounding down puts the value between two adjacent floats, whose midpoint is the boundary to
    // measure from. That midpoint needs one bit more than a float, so double can hold it.
    const float low = mpfr_get_flt(pitch.get(), MPFR_RNDD);
    const float high = std::nextafter(low, INFINITY);
    const double midpoint = (static_cast<double>(low) + static_cast<double>(high)) / 2;
    const double spacing = static_cast<double>(high) - static_cast<double>(low);
    Real offset(kExactPrecision);
    mpfr_sub_d(offset.get(), pitch.get(), midpoint, MPFR_RNDN);
    mpfr_div_d(offset.get(), offset.get(), spacing, MPFR_RNDN);

    // The tolerances start from the rounded logarithm and use the double pipeline, while
    // exact_bits rounds the 256-bit value, so the two can disagree.
    const double log10Time = CorrectlyRoundedLog10(time);
    return {std::fabs(mpfr_get_d(offset.get(), MPFR_RNDN)), Tolerance(log10Time, -1),
            Tolerance(log10Time, 1), BitsOfFloat(mpfr_get_flt(pitch.get(), MPFR_RNDN))};
}

bool MpfrIsThreadSafe() {
    return mpfr_buildopt_tls_p() != 0;
}

void ReleaseMpfrCaches() {
    mpfr_free_cache();
}

}  // namespace verify
