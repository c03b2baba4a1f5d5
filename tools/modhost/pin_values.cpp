/*
 * Turns the text of a pin's sample or status into its value. Both functions try the fixed words
 * first and then a strict number parse, and both write the result only on success and leave a
 * reason in why on failure.
 */
#include "tools/modhost/pin_values.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/strict_parse.h"

namespace modhost {

bool ParseSample(const std::string& text, float* value, std::string* why) {
    if (text == "nan" || text == "NaN" || text == "NAN") {
        *value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (text == "inf" || text == "+inf" || text == "-inf" || text == "Inf" || text == "-Inf") {
        *value = text[0] == '-' ? -std::numeric_limits<float>::infinity()
                                : std::numeric_limits<float>::infinity();
        return true;
    }
    if (!host::IsDecimalNumber(text)) {
        *why = "not a number (a decimal number, nan, inf or -inf)";
        return false;
    }
    const float number = std::strtof(text.c_str(), nullptr);
    // strtof gives infinity on overflow, as for 1e39, and that must not pass for a written inf.
    if (std::isinf(number)) {
        *why = "too large for a 32-bit float (write inf if infinity is meant)";
        return false;
    }
    // A nonzero digit before any exponent shows that the text did not mean zero: 1e-60 is refused,
    // while 0e5 and 0.0 are accepted.
    if (number == 0.0F && text.find_first_of("123456789") < text.find_first_of("eE")) {
        *why = "too small for a 32-bit float: it would become 0";
        return false;
    }
    *value = number;
    return true;
}

bool ParseStatus(const std::string& text, int32_t* status, std::string* why) {
    if (text == "static") {
        *status = PIN_STATIC;
        return true;
    }
    if (text == "one-change") {
        *status = PIN_ONE_CHANGE;
        return true;
    }
    if (text == "streaming") {
        *status = PIN_STREAMING;
        return true;
    }
    int64_t number = 0;
    // The limits given here make the cast to 32 bits below lossless.
    if (!host::ParseInteger(text, INT32_MIN, INT32_MAX, &number, why)) {
        *why = "not a status (static, one-change, streaming or a 32-bit integer): " + *why;
        return false;
    }
    *status = static_cast<int32_t>(number);
    return true;
}

}  // namespace modhost
