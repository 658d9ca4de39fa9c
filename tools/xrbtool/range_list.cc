/*
 * Parses a list such as "5,1..100,3-7" into inclusive low/high pairs and tests values against
 * them. Parse cuts at commas, trims spaces and tries three forms in turn. Contains scans the pairs
 * in the order given, so overlaps and duplicates do not change its answer. An empty text gives a
 * list that contains nothing.
 */
#include <charconv>
#include <string_view>

#include "commands.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

bool ParseNumber(std::string_view text, int64_t* value) {
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but no plus.
    if (*begin == '+') ++begin;
    auto result = std::from_chars(begin, end, *value);
    // Both tests are needed: ec catches overflow, ptr catches leftovers such as the "x" in "5x".
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

RangeList RangeList::Parse(const std::string& text) {
    RangeList list;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        int64_t low = 0;
        int64_t high = 0;
        bool ok = false;
        size_t dots = item.find("..");
        // Tried first, so that both ends may be negative: "-5..-1" gives -5 to -1.
        if (dots != std::string_view::npos) {
            ok = ParseNumber(item.substr(0, dots), &low) && ParseNumber(item.substr(dots + 2), &high);
        } else if (ParseNumber(item, &low)) {
            high = low;
            ok = true;
        } else {
            // "3-7": only for ends without a sign, so that "-5" stays a number.
            size_t dash = item.find('-', 1);
            ok = dash != std::string_view::npos && dash + 1 < item.size() && item.front() != '-' &&
                 item[dash + 1] != '-' && ParseNumber(item.substr(0, dash), &low) &&
                 ParseNumber(item.substr(dash + 1), &high);
        }
        // Refuses reversed ranges and empty items, as in "1,,2". A comma at the very end passes,
        // since nothing is left to parse.
        if (!ok || low > high)
            throw ToolError("not a number or range of numbers: \"" + std::string(item) +
                            "\" (write 5, 1..100, 3-7 or a comma-separated list)");
        list.ranges_.emplace_back(low, high);
    }
    return list;
}

bool RangeList::Contains(int64_t value) const {
    for (const auto& [low, high] : ranges_)
        if (value >= low && value <= high) return true;
    return false;
}

}  // namespace xrbtool
