// Inputs of every special class, in the order they are streamed: zeros of both signs, the
// subnormals' boundaries, every power of two, the floats around every power of ten, the worked
// values, the clamp floor, the sign change of the output, the largest finite values, the
// infinities and NaN payloads of both signs and both kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verify {

struct SpecialInput {
    uint32_t bits;
    std::string what;
};

std::vector<SpecialInput> SpecialInputs();

}  // namespace verify
