// The hardest inputs for any implementation of the conversion, found over every positive finite
// float:
//   - nearest: the inputs whose exact result lies nearest to a float rounding boundary;
//   - critical: every other input at which the double pipeline itself is fragile: a log10 one
//     ulp off in some direction changes the float, or the double pipeline's float differs from
//     the exact result rounded to float (so that a more accurate evaluation, x87 or fused,
//     gives another float).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/verify/reference.h"

namespace verify {

struct HardCase {
    uint32_t input;
    uint32_t expected;
    Hardness hardness;
    bool Critical() const {
        return hardness.tolerance_below == 0 || hardness.tolerance_above == 0 ||
               hardness.exact_bits != expected;
    }
};

struct HardCases {
    std::vector<HardCase> nearest;   // nearest first
    std::vector<HardCase> critical;  // not among `nearest`, nearest first
};

// An x87 estimate of the exact result picks candidates within kCandidateUlps of a boundary (all
// inputs whose result is near 0, where the double pipeline's absolute error is large against a
// float ulp); MPFR measures each candidate exactly.
HardCases FindHardCases(size_t count, int jobs);

constexpr double kCandidateUlps = 1e-5;

}  // namespace verify
