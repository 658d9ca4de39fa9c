// Recording a failure in the calling thread's error record: the one routine
// through which korlib and the library above it format a failure's message
// and hand code, message, function and flag to RFErrorSet. Header-only, so
// that the library, which links korlib's exports only, records exactly as
// korlib does.
#ifndef KORLIB_FAILURE_H
#define KORLIB_FAILURE_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "korlib.h"

namespace kor {

// A limit that never cuts a message.
constexpr size_t kNoMessageLimit = SIZE_MAX;

// Records `code` with the printf-style message, cut to its first `limit`
// bytes, under `function` with `flag`, and returns 0 (what RFErrorSet
// returns), the failure result of the callers. A message that cannot be
// formatted is the empty text; when memory for a long message cannot be
// had, its first bytes that fit a buffer on the stack are recorded.
inline int RecordFailureV(int code, const char* function, int flag, size_t limit, const char* format, va_list args) {
    constexpr size_t kStackBytes = 512;
    char text[kStackBytes];
    va_list again;
    va_copy(again, args);
    const int written = std::vsnprintf(text, sizeof text, format, args);
    if (written < 0) {
        va_end(again);
        return RFErrorSet(code, "", function, flag);
    }
    const size_t length = std::min(static_cast<size_t>(written), limit);
    if (length < sizeof text) {
        va_end(again);
        text[length] = '\0';
        return RFErrorSet(code, text, function, flag);
    }
    std::string whole;
    try {
        whole.resize(static_cast<size_t>(written) + 1);
    } catch (const std::bad_alloc&) {
        va_end(again);
        return RFErrorSet(code, text, function, flag);
    }
    std::vsnprintf(&whole[0], whole.size(), format, again);
    va_end(again);
    whole.resize(length);
    return RFErrorSet(code, whole.c_str(), function, flag);
}

inline int RecordFailure(int code, const char* function, int flag, size_t limit, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

inline int RecordFailure(int code, const char* function, int flag, size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RecordFailureV(code, function, flag, limit, format, args);
    va_end(args);
    return result;
}

}  // namespace kor

#endif  // KORLIB_FAILURE_H
