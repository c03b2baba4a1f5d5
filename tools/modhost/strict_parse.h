// Strict parsing of the numbers that come from outside (command lines, CSV files): decimal
// only, the whole text, within a stated range. Anything else is refused with the reason, never
// read as something near it (no octal or hexadecimal, no trailing text, no silent infinity).
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

// A decimal integer in [low, high]: an optional '-', then digits, without leading zeros.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value,
                  std::string* why);

// A finite decimal number in [low, high] (fixed or with an exponent).
bool ParseReal(const std::string& text, double low, double high, double* value, std::string* why);

// A 32-bit float sample: a decimal number that a float holds (not one that overflows to
// infinity or underflows to zero), or nan, inf, +inf, -inf.
bool ParseSample(const std::string& text, float* value, std::string* why);

// A pin status: static, one-change, streaming, or its number (a 32-bit signed integer).
bool ParseStatus(const std::string& text, int32_t* status, std::string* why);

}  // namespace modhost
