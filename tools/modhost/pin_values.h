// The values a session gives its pins, from the command line and from CSV files: samples and
// pin statuses, parsed as strictly as the numbers (tools/hostlib/strict_parse.h).
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

// A 32-bit float sample: a decimal number that a float holds (not one that overflows to
// infinity or underflows to zero), or nan, inf, +inf, -inf.
bool ParseSample(const std::string& text, float* value, std::string* why);

// A pin status: static, one-change, streaming, or its number (a 32-bit signed integer).
bool ParseStatus(const std::string& text, int32_t* status, std::string* why);

}  // namespace modhost
