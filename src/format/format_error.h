// Reports of damaged input (KOR_ERR_FORMAT): a korlib error with a message
// that names what is wrong, recorded under the library operation that found
// it through korlib's one recording routine (utility/failure.h).
#ifndef XRB_FORMAT_FORMAT_ERROR_H
#define XRB_FORMAT_FORMAT_ERROR_H

#include <cstdarg>

#include "korlib.h"
#include "utility/failure.h"

namespace xrb {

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
    const int result = kor::RecordFailureV(KOR_ERR_FORMAT, function, 0, format, args);
    va_end(args);
    return result;
}

}  // namespace xrb

#endif  // XRB_FORMAT_FORMAT_ERROR_H
