// Heap use of a stretch of code: the peak of live heap bytes above the level
// at the start, and the largest single request. In a sanitizer build it
// rides on the sanitizer's allocation hooks; otherwise this program's own
// malloc family forwards to glibc's and counts.
#ifndef XRB_RELIABILITY_ALLOC_METER_H
#define XRB_RELIABILITY_ALLOC_METER_H

#include <cstddef>
#include <cstdint>

namespace xrbtest {

struct HeapUse {
    int64_t peak = 0;           // live bytes above the start, at their highest
    size_t largestRequest = 0;  // in bytes, of one malloc, realloc, calloc or new
};

// Starts a measurement (one at a time, on one thread).
void HeapMeterStart();
HeapUse HeapMeterStop();

}  // namespace xrbtest

#endif  // XRB_RELIABILITY_ALLOC_METER_H
