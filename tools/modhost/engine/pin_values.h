// The values a session gives its pins, from the command line and from CSV files: samples and
// pin statuses, parsed as strictly as the numbers (tools/hostlib/strict_parse.h).
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

// A 32-bit float sample: a decimal number that a float holds (not one that overflows to
// infinity or underflows to zero), or nan, inf, +inf, -inf.
bool ParseSample(const std::string& text, float* value, std::string* why);

// The value of a non-audio pin's event, any 32-bit integer: decimal (negative too), 0x and
// up to eight hexadecimal digits (0xFFFFFFFF is -1), and for a bool pin (`boolPin`) true or
// false. A number beyond 32 bits is refused, not wrapped.
bool ParseValue(const std::string& text, bool boolPin, int32_t* value, std::string* why);
// What the accepted forms of a value are, for messages.
const char* ValueForms(bool boolPin);

// What a pin of `dataType` keeps of an event's value in its variable: "the low 16 bits: 5",
// "the byte 1", "all 32 bits", "nothing: it goes to the host" (HOST_DELIVER_VALUE).
std::string KeptOfValue(int32_t dataType, int32_t value);

// A pin status: static, one-change, streaming, or its number (a 32-bit signed integer).
bool ParseStatus(const std::string& text, int32_t* status, std::string* why);
// A status as ParseStatus reads it: "static", "one-change", "streaming" or "status N".
std::string StatusText(int32_t status);
// A status as the interface names it: "PIN_STATIC", "PIN_ONE_CHANGE", "PIN_STREAMING" or
// "status N".
std::string PinStatusName(int64_t status);

}  // namespace modhost
