// Reports of damaged input (KOR_ERR_FORMAT) and of other failures: a korlib
// error with a message that names what is wrong, recorded under the library
// operation that found it.
#ifndef XRB_FORMAT_FORMAT_ERROR_H
#define XRB_FORMAT_FORMAT_ERROR_H

#include <cstdarg>
#include <cstdio>

#include "korlib.h"

namespace xrb {

// Records `code` with the printf-style message under `function` (flag 0)
// and returns 0. Messages are cut to 255 bytes.
inline int RecordError(int code, const char* function, const char* format, va_list args) {
    constexpr size_t kMessageBytes = 256;
    char message[kMessageBytes];
    const int written = std::vsnprintf(message, sizeof message, format, args);
    if (written < 0) message[0] = '\0';
    return RFErrorSet(code, message, function, 0);
}

// Records KOR_ERR_FORMAT with the printf-style message under `function`
// (flag 0) and returns 0.
inline int FormatError(const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

inline int FormatError(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RecordError(KOR_ERR_FORMAT, function, format, args);
    va_end(args);
    return result;
}

}  // namespace xrb

#endif  // XRB_FORMAT_FORMAT_ERROR_H
