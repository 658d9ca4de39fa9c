// Recording a failure in the calling thread's error record: the one routine
// through which korlib and the library above it format a failure's message
// and hand code, message, function and flag to RFErrorSet, with one limit
// on the message. Header-only, so that the library, which links korlib's
// exports only, records exactly as korlib does.
#ifndef KORLIB_FAILURE_H
#define KORLIB_FAILURE_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "korlib.h"

namespace kor {

// The bytes of a failure's message that its record keeps: room for a file
// name of PATH_MAX and what is said about it; a longer message keeps its
// first kMessageLimit bytes.
constexpr size_t kMessageLimit = 4096;

// Records `code` with the printf-style message, cut to its first
// kMessageLimit bytes, under `function` with `flag`, and returns 0 (what
// RFErrorSet returns), the failure result of the callers. A message that
// cannot be formatted is the empty text. Takes no memory of its own.
inline int RecordFailureV(int code, const char* function, int flag, const char* format, va_list args) {
    char text[kMessageLimit + 1];
    if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    return RFErrorSet(code, text, function, flag);
}

inline int RecordFailure(int code, const char* function, int flag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

inline int RecordFailure(int code, const char* function, int flag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RecordFailureV(code, function, flag, format, args);
    va_end(args);
    return result;
}

}  // namespace kor

#endif  // KORLIB_FAILURE_H
