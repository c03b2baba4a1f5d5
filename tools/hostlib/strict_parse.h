// Strict parsing of the numbers that come from outside (command lines, CSV files): decimal
// only, the whole text, within a stated range. Anything else is refused with the reason, never
// read as something near it (no octal or hexadecimal, no trailing text, no silent infinity).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// An optional sign and digits with an optional fraction and exponent, as strtod reads them,
// but nothing else (strtod would also take spaces, hexadecimal, "nan" and "infinity").
bool IsDecimalNumber(const std::string& text);

// A decimal integer in [low, high]: an optional '-', then digits, without leading zeros.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value,
                  std::string* why);

// A finite decimal number in [low, high] (fixed or with an exponent).
bool ParseReal(const std::string& text, double low, double high, double* value, std::string* why);

}  // namespace host
