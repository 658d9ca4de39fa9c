// Recording korlib's own failures in the calling thread's error record.
#ifndef KORLIB_ERRORS_H
#define KORLIB_ERRORS_H

namespace kor {

// Records `code` with a printf-style message under `function` (flag 0)
// through RecordFailureV (failure.h) and returns 0, the failure result of
// every korlib call.
int Fail(int code, const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace kor

#endif  // KORLIB_ERRORS_H
