// Parses samples, pin statuses and non-audio values as strictly as the numbers.
#include "tools/modhost/engine/pin_values.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/strict_parse.h"

namespace modhost {

// Turns the text a user gives for samples, values and statuses into numbers, and numbers back into
// text for messages. The parsers share one contract: on success they fill the result and return
// true, on failure they leave it alone, put the reason in `why` and return false. Special words
// are tried first, then the strict number parsers of the host library, so whatever isn't a known
// word must be a complete number.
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
    // Infinity spelled out has returned above, so an infinite result here means overflow, as with
    // "1e39".
    if (std::isinf(number)) {
        *why = "too large for a 32-bit float (write inf if infinity is meant)";
        return false;
    }
    // A zero result is accepted only if the digits before the exponent are all zeros. "1e-60" has
    // its 1 ahead of the e and is refused; "0e5" has its 5 after the e and passes; "0.00" finds
    // neither, and equal positions pass.
    if (number == 0.0F && text.find_first_of("123456789") < text.find_first_of("eE")) {
        *why = "too small for a 32-bit float: it would become 0";
        return false;
    }
    *value = number;
    return true;
}

const char* ValueForms(bool boolPin) {
    return boolPin ? "a 32-bit integer (decimal, negative or 0x...), true or false"
                   : "a 32-bit integer (decimal, negative or 0x...)";
}

bool ParseValue(const std::string& text, bool boolPin, int32_t* value, std::string* why) {
    if (boolPin && (text == "true" || text == "false")) {
        *value = text == "true" ? 1 : 0;
        return true;
    }
    // A bare "0x" is too short for this branch and a sign before the prefix doesn't match it; both
    // go to the decimal parser.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        const std::string digits = text.substr(2);
        // Leading zeros count towards the eight digits, so "0x000000001" is refused. With eight at
        // most, strtoul can't overflow even where long has 32 bits.
        if (digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            *why = std::string(digits.size() > 8 ? "does not fit 32 bits" : "not hexadecimal") +
                   ": expected " + ValueForms(boolPin);
            return false;
        }
        *value = static_cast<int32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        return true;
    }
    int64_t number = 0;
    std::string reason;
    // Unsigned words up to 4294967295 are 32-bit values too.
    if (!host::ParseInteger(text, INT32_MIN, UINT32_MAX, &number, &reason)) {
        // Depends on how the parser's reason begins: the range it would name is wider than either
        // a signed or an unsigned 32-bit type.
        if (reason.rfind("out of range", 0) == 0) {
            reason = "does not fit 32 bits";
        }
        *why = reason + ": expected " + ValueForms(boolPin);
        return false;
    }
    *value = static_cast<int32_t>(static_cast<uint32_t>(number));
    return true;
}

// Shows the effect of narrowing: for a 16-bit pin 65541 gives 5 and 40000 gives -25536; for a bool
// pin any value but 0 gives 1.
std::string KeptOfValue(int32_t dataType, int32_t value) {
    switch (dataType) {
        case DATA_INT16:
            return "the low 16 bits: " + std::to_string(static_cast<int16_t>(value & 0xFFFF));
        case DATA_BOOL:
            return std::string("the byte ") + (value != 0 ? "1" : "0");
        case DATA_WORD32:
            return "all 32 bits";
        case DATA_HOST_DELIVERED:
            return "nothing: it goes to the host";
        default:
            return "nothing";
    }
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
    // Numbers without a name are accepted as well, but only in the signed range: 4294967295 fails
    // here though ParseValue takes it.
    if (!host::ParseInteger(text, INT32_MIN, INT32_MAX, &number, why)) {
        *why = "not a status (static, one-change, streaming or a 32-bit integer): " + *why;
        return false;
    }
    *status = static_cast<int32_t>(number);
    return true;
}

std::string StatusText(int32_t status) {
    switch (status) {
        case PIN_STATIC:
            return "static";
        case PIN_ONE_CHANGE:
            return "one-change";
        case PIN_STREAMING:
            return "streaming";
        default:
            return "status " + std::to_string(status);
    }
}

// Takes 64 bits so that a wider number is printed whole instead of being cut to a status it isn't.
std::string PinStatusName(int64_t status) {
    switch (status) {
        case PIN_STATIC:
            return "PIN_STATIC";
        case PIN_ONE_CHANGE:
            return "PIN_ONE_CHANGE";
        case PIN_STREAMING:
            return "PIN_STREAMING";
        default:
            return "status " + std::to_string(status);
    }
}

}  // namespace modhost
