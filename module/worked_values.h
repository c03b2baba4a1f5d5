// The worked values that define the converter's behaviour: an input that differs from the last
// input, and the float bits it must give. One table for the in-process tests, the black-box
// tests of the real library and the verifier's self-check.
#pragma once

#include <cstdint>

namespace worked {

constexpr uint32_t kPitchOf0_1 = 0xBEC19B0AU;    // 1 s
constexpr uint32_t kPitchOf0_05 = 0xBE8E67D7U;   // 0.5 s
constexpr uint32_t kPitchOf100 = 0xBFAFF6A4U;    // 1000 s
constexpr uint32_t kPitchOfFloor = 0x3FF93E4CU;  // every input not greater than zero

struct WorkedValue {
    const char* name;
    uint32_t input_bits;
    uint32_t output_bits;
};

// Each for an input that differs from the last one.
constexpr WorkedValue kWorkedValues[] = {
    {"OneSecond", 0x3DCCCCCDU, kPitchOf0_1},       {"HalfSecond", 0x3D4CCCCDU, kPitchOf0_05},
    {"FiveSeconds", 0x3F000000U, 0xBF1C3E82U},     {"TenSeconds", 0x3F800000U, 0xBF35D81BU},
    {"HundredSeconds", 0x41200000U, 0xBF857159U},  {"ThousandSeconds", 0x42C80000U, kPitchOf100},
    {"TenMilliseconds", 0x3A83126FU, 0x3E928F50U}, {"PlusZero", 0x00000000U, kPitchOfFloor},
    {"MinusZero", 0x80000000U, kPitchOfFloor},     {"MinusOne", 0xBF800000U, kPitchOfFloor},
    {"MinusInfinity", 0xFF800000U, kPitchOfFloor}, {"PlusInfinity", 0x7F800000U, 0xFF800000U},
    {"LargestFinite", 0x7F7FFFFFU, 0xC1582A4FU},   {"SmallestSubnormal", 0x00000001U, 0x416308E5U},
};

}  // namespace worked
