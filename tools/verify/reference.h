// The reference conversion, computed independently of the module's code.
//
// For a float input x: x' = x if x > 0 else TIME_FLOOR; t = 10·x' (exact in double);
// L = log10(t) correctly rounded to double; p = (−L − LOG10_BASE_FREQ) · PITCH_PER_DECADE in
// double; y = p rounded to float. +∞ gives −∞. A NaN is not converted at all: the module's
// change detection passes it over.
//
// The correctly rounded logarithm comes from MPFR, but only where it matters: an x87 logarithm
// (far more accurate than one double ulp) gives a candidate L, and when both of L's neighbours
// already round to the same float, so does every double between them, the correctly rounded
// logarithm included (the double pipeline is monotone in L). MPFR decides the rest.
#pragma once

#include <cstdint>

namespace verify {

// The module's constants, restated from their defining decimals.
constexpr uint32_t kTimeFloorBits = 0x322BCC77;  // 1e-8 as a float
constexpr double kInputScale = 10.0;
constexpr double kLog10BaseFreq = 1.1383026981662814;   // the double nearest to log10(13.75)
constexpr double kPitchPerDecade = 0.3321928094887362;  // log2(10)/10, one ulp below nearest
constexpr float kOpenValue = 100.0F;                    // the last input right after open
constexpr uint32_t kFloorOutputBits = 0x3FF93E4C;       // the output of every x <= 0

float FloatFromBits(uint32_t bits);
uint32_t BitsOfFloat(float value);
bool IsNaNBits(uint32_t bits);

// t = 10·x' for a non-NaN input.
double ScaledTime(uint32_t inputBits);

// The double pipeline after the logarithm: (−L − LOG10_BASE_FREQ) · PITCH_PER_DECADE, to float.
float PitchFromLog10(double log10Time);

// log10(t) correctly rounded to double, by MPFR.
double CorrectlyRoundedLog10(double time);

// The reference output of a non-NaN input, as bits.
uint32_t ReferenceOutputBits(uint32_t inputBits);

// The same without the fast filter: MPFR for every input (for checking the filter).
uint32_t ReferenceOutputBitsSlow(uint32_t inputBits);

// The double `value` moved by `ulps` units in the last place (negative: downwards).
double StepUlps(double value, int64_t ulps);

// How far an input is from changing its float result, from the exact real value of the formula
// (exact logarithm, exact arithmetic, the module's double constants).
struct Hardness {
    double distance_ulps;  // |p − nearest float midpoint|, in float ulps at that midpoint
    // How many double ulps the log10 may be off, below and above the correctly rounded one,
    // while the double pipeline still gives the reference float.
    int64_t tolerance_below;
    int64_t tolerance_above;
    uint32_t exact_bits;  // the exact value rounded to float, which the reference may miss
};
Hardness ExactHardness(uint32_t inputBits);

// The distance in float ulps of a (long double) estimate of p from its nearest float midpoint.
long double MidpointDistanceUlps(long double pitch);

// False when MPFR was built without thread-local storage (then callers must serialise it).
bool MpfrIsThreadSafe();

// Frees MPFR's per-thread caches; every thread that used the reference calls it before it ends.
void ReleaseMpfrCaches();

}  // namespace verify
