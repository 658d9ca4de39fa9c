// The one way korlib and xrblib keep a C++ exception from crossing a C
// function: the body of the call runs inside Guarded, and whatever it throws
// (a standard container or operator new short of memory, a length beyond a
// container's largest) becomes a failure with an error record. Header only,
// on the one recording routine (failure.h), so that xrblib's exports use it
// too.
#ifndef KORLIB_GUARDED_H
#define KORLIB_GUARDED_H

#include <new>
#include <stdexcept>

#include "failure.h"
#include "korlib.h"

namespace kor {

// Runs `body` and gives its result. When it throws, records `code` under
// `function` (flag 0) with a message that says what ran short and gives
// `failure` instead.
template <typename Result, typename Body>
Result GuardedAs(const char* function, int code, Result failure, const Body& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        RecordFailure(code, function, 0, "memory cannot be had");
    } catch (const std::length_error&) {
        RecordFailure(code, function, 0, "a text or list would grow beyond its largest size");
    } catch (...) {
        RecordFailure(code, function, 0, "an unexpected failure while memory was taken");
    }
    return failure;
}

// The common case: a korlib call's int result, 0 and KOR_ERR_MEMORY on a
// throw.
template <typename Body>
int Guarded(const char* function, const Body& body) noexcept {
    return GuardedAs<int>(function, KOR_ERR_MEMORY, 0, body);
}

}  // namespace kor

#endif  // KORLIB_GUARDED_H
