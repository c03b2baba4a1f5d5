// The worked values that the converter's behaviour is defined by: an input that differs from the
// last input, and the float bits it must give.
#pragma once

#include <cstdint>

namespace verify {

struct WorkedValue {
    uint32_t input;
    uint32_t output;
};

constexpr WorkedValue kWorkedValues[] = {
    {0x3DCCCCCD, 0xBEC19B0A},  // 0.1: 1 s, 1 Hz
    {0x3D4CCCCD, 0xBE8E67D7},  // 0.05: 0.5 s, 2 Hz
    {0x3F000000, 0xBF1C3E82},  // 0.5: 5 s
    {0x3F800000, 0xBF35D81B},  // 1.0: 10 s
    {0x41200000, 0xBF857159},  // 10.0: 100 s
    {0x42C80000, 0xBFAFF6A4},  // 100.0 (not as the first value after open): 1000 s
    {0x3A83126F, 0x3E928F50},  // 0.001: 0.01 s, 100 Hz
    {0x00000000, 0x3FF93E4C},  // +0, clamped to TIME_FLOOR
    {0x80000000, 0x3FF93E4C},  // -0
    {0xBF800000, 0x3FF93E4C},  // -1.0
    {0xFF800000, 0x3FF93E4C},  // -inf
    {0x7F800000, 0xFF800000},  // +inf gives -inf
};

}  // namespace verify
