/*
 * Converts between text and numbers with from_chars and to_chars. The two parsers share one path:
 * blanks are trimmed, a plus is stripped, and the whole remainder has to parse. The parsers and
 * DoubleToLong write the result only on success, so a caller's value survives a refusal.
 */
#include "convert.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kor {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text without its surrounding blanks.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Strips a leading '+', which from_chars does not take; a sign after it
// ("+-1") is left in place so that the parse refuses it.
std::string_view StripPlus(std::string_view text) {
    // A second sign after the plus yields an empty view, which both parsers refuse. Without this,
    // "+-1" would become "-1" and parse.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return {};
    }
    return text;
}

}  // namespace

bool ParseLong(std::string_view text, int32_t* value) {
    const std::string_view digits = StripPlus(Trim(text));
    if (digits.empty()) return false;
    int32_t parsed = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, parsed, 10);
    // An overflow such as "2147483648" sets ec; trailing characters, as in "12x", leave ptr short
    // of the end.
    if (ec != std::errc() || ptr != end) return false;
    *value = parsed;
    return true;
}

bool ParseDouble(std::string_view text, double* value) {
    const std::string_view real = StripPlus(Trim(text));
    if (real.empty()) return false;
    double parsed = 0.0;
    const char* end = real.data() + real.size();
    const auto [ptr, ec] = std::from_chars(real.data(), end, parsed, std::chars_format::general);
    // from_chars accepts "inf" and "nan", hence the finite test. In the general format "0x1" stops
    // after the 0, so the end test refuses it.
    if (ec != std::errc() || ptr != end || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

size_t FormatLong(int32_t value, char* buffer) {
    // One byte is held back for the closing zero. The error code can go unread, as the longest
    // text, "-2147483648", has 11 characters.
    const auto result = std::to_chars(buffer, buffer + kNumberTextCapacity - 1, value);
    *result.ptr = '\0';
    return static_cast<size_t>(result.ptr - buffer);
}

size_t FormatDouble(double value, char* buffer) {
    const auto result = std::to_chars(buffer, buffer + kNumberTextCapacity - 1, value);
    *result.ptr = '\0';
    return static_cast<size_t>(result.ptr - buffer);
}

bool DoubleToLong(double value, int32_t* result) {
    constexpr double kLowest = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double kHighest = static_cast<double>(std::numeric_limits<int32_t>::max());
    // The negated form also refuses NaN, for which both comparisons are false. The range is tested
    // before the cast, which is undefined for values that do not fit; 2.5 fails the trunc test.
    if (!(value >= kLowest && value <= kHighest) || std::trunc(value) != value) return false;
    *result = static_cast<int32_t>(value);
    return true;
}

}  // namespace kor
