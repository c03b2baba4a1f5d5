// CLI11 options whose values are parsed strictly (strict_parse.h): decimal, the whole text,
// within the stated range. CLI11's own conversion reads integers with base 0 ("010" is 8) and
// lets "-1" wrap around in an unsigned option, so the tools take every number through these.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "tools/hostlib/strict_parse.h"

namespace host {

// The error for a refused option value: the option, the value as given, and why.
inline CLI::ValidationError Refused(const std::string& option, const std::string& value,
                                    const std::string& why) {
    std::string text = "\"";
    text += value;
    text += "\": ";
    text += why;
    return CLI::ValidationError(option, text);
}

template <typename T>
CLI::Option* AddInteger(CLI::App* app, const std::string& name, T* target, int64_t low,
                        int64_t high, const std::string& help) {
    auto parse = [target, low, high, name](const std::string& text) {
        int64_t number = 0;
        std::string why;
        if (!ParseInteger(text, low, high, &number, &why)) {
            throw Refused(name, text, why);
        }
        *target = static_cast<T>(number);
    };
    return app->add_option_function<std::string>(name, parse, help)->type_name("N");
}

template <typename T>
CLI::Option* AddReal(CLI::App* app, const std::string& name, T* target, double low, double high,
                     const std::string& help) {
    auto parse = [target, low, high, name](const std::string& text) {
        double number = 0.0;
        std::string why;
        if (!ParseReal(text, low, high, &number, &why)) {
            throw Refused(name, text, why);
        }
        *target = static_cast<T>(number);
    };
    return app->add_option_function<std::string>(name, parse, help)->type_name("X");
}

}  // namespace host
