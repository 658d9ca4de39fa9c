// The text of a double in the fatigue layer's messages: the shortest text
// that reads back as the same double ("0.15", not "0.14999999999999999").
#ifndef XRB_FATIGUE_NUMBER_TEXT_H
#define XRB_FATIGUE_NUMBER_TEXT_H

#include <charconv>
#include <string>

namespace xrb::fatigue {

inline std::string Number(double value) {
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_NUMBER_TEXT_H
