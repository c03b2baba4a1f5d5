/*
 * Checks number texts against a fixed grammar before converting them, so that a conversion sees
 * only text already accepted as a whole. ParseReal relies on IsDecimalNumber for this, while
 * ParseInteger does its own scan and accumulation. The result is written only on success and the
 * reason only on failure, so a caller's default survives a refused text.
 */
#include "tools/hostlib/strict_parse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace host {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IsDecimalNumber(const std::string& text) {
    size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    size_t digits = 0;
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        at += at < text.size() && (text[at] == '-' || text[at] == '+') ? 1 : 0;
        const size_t first = at;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
        }
        // An exponent needs a digit of its own: "1e" and "1e+" are refused.
        if (at == first) {
            return false;
        }
    }
    return at == text.size();
}

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value,
                  std::string* why) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        *why = "not a decimal integer";
        return false;
    }
    // "0" and "-0" pass, "007" and "-07" do not.
    if (digits.size() > 1 && digits[0] == '0') {
        *why = "a leading zero (write the number in decimal without it)";
        return false;
    }
    // Accumulated as a magnitude with an overflow test before every step.
    uint64_t magnitude = 0;
    for (char c : digits) {
        const auto digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            // Saturating keeps the value above either sign's limit, so a 30-digit text ends as out
            // of range.
            magnitude = std::numeric_limits<uint64_t>::max();
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    const auto range = "out of range " + std::to_string(low) + " to " + std::to_string(high);
    constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // A negative number may reach 2^63, one more than a positive one.
    if (magnitude > kLargest + (negative ? 1 : 0)) {
        *why = range;
        return false;
    }
    // The unsigned subtraction also covers 2^63, whose positive value int64_t cannot hold.
    const int64_t number =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (number < low || number > high) {
        *why = range;
        return false;
    }
    *value = number;
    return true;
}

bool ParseReal(const std::string& text, double low, double high, double* value, std::string* why) {
    if (!IsDecimalNumber(text)) {
        *why = "not a decimal number";
        return false;
    }
    errno = 0;
    const double number = std::strtod(text.c_str(), nullptr);
    // ERANGE is also set on underflow. The size test lets a tiny number such as 1e-400 through and
    // refuses only overflow.
    if (!std::isfinite(number) || (errno == ERANGE && std::fabs(number) > 1.0)) {
        *why = "too large";
        return false;
    }
    if (number < low || number > high) {
        char range[96];
        std::snprintf(range, sizeof range, "out of range %g to %g", low, high);
        *why = range;
        return false;
    }
    *value = number;
    return true;
}

}  // namespace host
