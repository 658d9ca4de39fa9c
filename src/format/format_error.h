// Reports of damaged input: a korlib error with KOR_ERR_FORMAT and a message
// that names what is wrong, recorded under the library operation that found
// it.
#ifndef XRB_FORMAT_FORMAT_ERROR_H
#define XRB_FORMAT_FORMAT_ERROR_H

#include <cstdarg>
#include <cstdio>

#include "korlib.h"

namespace xrb {

// Records KOR_ERR_FORMAT with the printf-style message under `function`
// (flag 0) and returns 0.
inline int FormatError(const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

inline int FormatError(const char* function, const char* format, ...) {
    constexpr size_t kMessageBytes = 256;
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (written < 0) message[0] = '\0';
    return RFErrorSet(KOR_ERR_FORMAT, message, function, 0);
}

}  // namespace xrb

#endif  // XRB_FORMAT_FORMAT_ERROR_H
