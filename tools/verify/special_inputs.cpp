/*
 * Builds a fixed, ordered list of labelled float bit patterns that sit at boundaries of the format
 * or of the conversion. Literal patterns, loops over exponents and a NaN table each append to the
 * same vector. Nothing removes duplicates: 1.0 enters as 2^0, as 10^0 and as a worked value.
 */
#include "tools/verify/special_inputs.h"

#include <cmath>
#include <cstdio>

#include "tools/verify/reference.h"

namespace verify {

namespace {

// Stepping the bits by one gives adjacent floats only for a positive finite value; from +0, the
// subtraction would wrap to a NaN pattern.
void AddWithNeighbours(std::vector<SpecialInput>* inputs, uint32_t bits, const std::string& what) {
    inputs->push_back({bits - 1, what + " - 1 ulp"});
    inputs->push_back({bits, what});
    inputs->push_back({bits + 1, what + " + 1 ulp"});
}

}  // namespace

std::vector<SpecialInput> SpecialInputs() {
    std::vector<SpecialInput> inputs;
    inputs.push_back({0x00000000, "+0"});
    inputs.push_back({0x80000000, "-0"});
    inputs.push_back({0x00000001, "smallest subnormal"});
    inputs.push_back({0x80000001, "-smallest subnormal"});
    inputs.push_back({0x007FFFFF, "largest subnormal"});
    inputs.push_back({0x807FFFFF, "-largest subnormal"});
    inputs.push_back({0x00800000, "smallest normal"});
    inputs.push_back({0x80800000, "-smallest normal"});

    char what[64];
    // 2^-149 is the smallest subnormal and 2^127 the largest finite power of two, so ldexp is
    // exact throughout.
    for (int exponent = -149; exponent <= 127; ++exponent) {
        std::snprintf(what, sizeof what, "2^%d", exponent);
        inputs.push_back({BitsOfFloat(std::ldexp(1.0F, exponent)), what});
    }
    // Every power of ten whose nearest float is positive and finite, with both neighbours.
    for (int exponent = -45; exponent <= 38; ++exponent) {
        const auto nearest = static_cast<float>(std::pow(10.0L, exponent));
        // Keeps zero and infinity away from the neighbour arithmetic. 10^-45 rounds to pattern 1,
        // whose lower neighbour is +0.
        if (nearest > 0.0F && std::isfinite(nearest)) {
            std::snprintf(what, sizeof what, "10^%d", exponent);
            AddWithNeighbours(&inputs, BitsOfFloat(nearest), what);
        }
    }

    const float worked[] = {0.1F, 0.05F, 0.5F, 1.0F, 10.0F, 100.0F, 0.001F, -1.0F};
    for (float x : worked) {
        std::snprintf(what, sizeof what, "worked value %g", static_cast<double>(x));
        inputs.push_back({BitsOfFloat(x), what});
    }
    // The clamp replaces only inputs that are not above zero, so the float just below the floor is
    // still converted as itself.
    AddWithNeighbours(&inputs, kTimeFloorBits, "TIME_FLOOR");
    // The output changes sign where 10·x = 1/13.75.
    const auto signChange = static_cast<float>(1.0L / 137.5L);
    // The output is positive below this point and negative above it, and the neighbours lie on
    // either side.
    AddWithNeighbours(&inputs, BitsOfFloat(signChange), "output sign change");

    inputs.push_back({0x7F7FFFFE, "largest finite - 1 ulp"});
    inputs.push_back({0x7F7FFFFF, "largest finite"});
    inputs.push_back({0xFF7FFFFF, "-largest finite"});
    inputs.push_back({0x7F800000, "+inf"});
    inputs.push_back({0xFF800000, "-inf"});
    // Payload zero is absent because it would encode infinity. Bit 0x400000 marks a quiet NaN, so
    // 0x003FFFFF and 0x00400000 sit on either side of that split.
    const uint32_t nanPayloads[] = {0x00000001, 0x00000002, 0x00123456, 0x003FFFFF,
                                    0x00400000, 0x00400001, 0x00654321, 0x007FFFFF};
    for (uint32_t payload : nanPayloads) {
        for (uint32_t sign : {0x00000000U, 0x80000000U}) {
            // For example, the negative sign with payload 0x00400001 gives 0xFFC00001.
            const uint32_t bits = sign | 0x7F800000U | payload;
            std::snprintf(what, sizeof what, "%s%s NaN payload 0x%06X", sign != 0 ? "-" : "+",
                          (payload & 0x400000U) != 0 ? "quiet" : "signalling",
                          static_cast<unsigned>(payload));
            inputs.push_back({bits, what});
        }
    }
    return inputs;
}

}  // namespace verify
