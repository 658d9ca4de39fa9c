// Validators of numeric option values for xrbtool's commands, which say in
// words why they refuse a value.
#ifndef XRBTOOL_NUMBER_OPTIONS_H
#define XRBTOOL_NUMBER_OPTIONS_H

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include <CLI/CLI.hpp>

#include "output.h"

namespace xrbtool {

// The number `text` gives, all of it; false when it is not one.
template <typename T>
bool ParseWhole(const std::string& text, T* value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto result = std::from_chars(begin, end, *value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// A validator of option values that says in words why it refuses one: the
// value must be a number of type T (a whole number for integer types) that
// `accept` takes; `rule` says what it takes ("> 0", "in 1..200").
template <typename T, typename Accept>
CLI::Validator NumberValidator(std::string rule, Accept accept) {
    const char* kind = std::is_integral_v<T> ? "a whole number" : "a number";
    return CLI::Validator(
        [rule, accept, kind](std::string& text) -> std::string {
            T value{};
            if (!ParseWhole(text, &value)) return "\"" + text + "\" is not " + kind;
            return accept(value) ? std::string() : "must be " + rule + ", not " + text;
        },
        "NUMBER " + rule);
}

// A number of 0 or more (--abs, --rel), a count of 0 or more (--max, --head).
inline const CLI::Validator kNonNegative =
    NumberValidator<double>("0 or more", [](double value) { return value >= 0.0; });
inline const CLI::Validator kCount = NumberValidator<int64_t>("0 or more", [](int64_t value) { return value >= 0; });

// A number above 0.
template <typename T>
CLI::Validator Positive() {
    return NumberValidator<T>("> 0", [](T value) { return value > 0; });
}

// A number in [low, high]; the bounds as their shortest text.
template <typename T>
CLI::Validator Within(T low, T high) {
    std::string rule;
    if constexpr (std::is_integral_v<T>) {
        rule = "in " + std::to_string(low) + ".." + std::to_string(high);
    } else {
        rule = "in " + FormatReal(low) + ".." + FormatReal(high);
    }
    return NumberValidator<T>(rule, [low, high](T value) { return value >= low && value <= high; });
}

}  // namespace xrbtool

#endif  // XRBTOOL_NUMBER_OPTIONS_H
