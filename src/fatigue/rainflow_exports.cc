// The rainflow calls of xrbfatigue.h, in libxrbbulk: a C handle over the
// counter of fatigue/rainflow.h, and the binning of cycles.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "api/frame.h"
#include "fatigue/rainflow.h"
#include "fatigue/refusal.h"
#include "korlib.h"
#include "report/function_names.h"
#include "utility/failure.h"
#include "xrbfatigue.h"

using xrb::fatigue::Cycle;
using xrb::fatigue::RainflowCounter;
using xrb::fatigue::RainflowMethod;
using xrb::fatigue::Residue;

// The handle is a queue between counting and collecting: Process and Finish append to `waiting` at
// the back, Take reads from `taken` on. Keeping an index makes a Take cheap, since the vector is
// shifted only at the next Process or Finish. `taken` must not pass waiting.size().
struct XRBRainflowCounter {
    RainflowCounter counter;
    std::vector<Cycle> waiting;
    size_t taken = 0;  // waiting[0 .. taken) are handed out already
};

namespace {

using xrb::fatigue::Refuse;

// Take limits its copy by this number, which keeps `taken` within the size, so the unsigned
// difference can't wrap.
int64_t Waiting(const XRBRainflowCounter* counter) {
    return static_cast<int64_t>(counter->waiting.size() - counter->taken);
}

// Drops the cycles handed out, so that the waiting ones start at 0.
void Compact(XRBRainflowCounter* counter) {
    // With 10 cycles of which 4 are taken, the other 6 move to 0 .. 5. The index has to be reset
    // in the same step, or those cycles would be skipped.
    counter->waiting.erase(counter->waiting.begin(),
                           counter->waiting.begin() + static_cast<std::ptrdiff_t>(counter->taken));
    counter->taken = 0;
}

// Both integers are checked before the casts, because a cast to the enum accepts any value. The
// casts also rely on the order of the enumerators: Astm, FourPoint as 0 and 1, and Half, Discard,
// Full, Repeated as 0 to 3. A reordered enum would silently change the counting rule.
XRBRainflowCounter* Create(int32_t method, int32_t residue, double gate) {
    constexpr const char* kFunction = xrb::names::kRainflowCreate;
    if (method != XRB_RAINFLOW_ASTM && method != XRB_RAINFLOW_FOUR_POINT) {
        Refuse(kFunction, "method " + std::to_string(method) +
                              " is none of XRB_RAINFLOW_ASTM (0) and "
                              "XRB_RAINFLOW_FOUR_POINT (1)");
        return nullptr;
    }
    if (residue < XRB_RESIDUE_HALF || residue > XRB_RESIDUE_REPEATED) {
        Refuse(kFunction, "residue " + std::to_string(residue) + " is none of the XRB_RESIDUE_ values 0 to 3");
        return nullptr;
    }
    // The RainflowCounter constructor returns no error and requires a finite gate >= 0, so the
    // gate is tested first.
    const std::string problem = xrb::fatigue::CheckGate(gate);
    if (!problem.empty()) {
        Refuse(kFunction, problem);
        return nullptr;
    }
    // The nothrow form gives null when the handle can't be allocated, which the next line turns
    // into KOR_ERR_MEMORY instead of an argument error.
    XRBRainflowCounter* counter = new (std::nothrow) XRBRainflowCounter{
        RainflowCounter(static_cast<RainflowMethod>(method), static_cast<Residue>(residue), gate), {}, 0};
    if (counter == nullptr) kor::RecordFailure(KOR_ERR_MEMORY, kFunction, 0, "no memory for a rainflow counter");
    return counter;
}

// A null handle is accepted, as delete ignores it. Cycles not yet taken are lost with the handle.
void Release(XRBRainflowCounter* counter) { delete counter; }

// `waiting` receives every cycle not yet taken, those left from earlier calls included, not just
// the new ones. It is optional, and a refused call doesn't write it.
int Process(XRBRainflowCounter* counter, const double* values, int64_t count, int64_t* waiting) {
    constexpr const char* kFunction = xrb::names::kRainflowProcess;
    if (counter == nullptr) return Refuse(kFunction, "counter is null");
    // A chunk of no values may come with a null pointer.
    if (count < 0 || (count > 0 && values == nullptr)) {
        return Refuse(kFunction, "count " + std::to_string(count) + " with values " + (values ? "set" : "null"));
    }
    // Dropping the taken cycles before new ones are appended keeps the vector from growing with
    // the whole history when the caller takes as it goes.
    Compact(counter);
    const std::string problem = counter->counter.Process(values, count, &counter->waiting);
    if (!problem.empty()) return Refuse(kFunction, problem);
    if (waiting != nullptr) *waiting = Waiting(counter);
    return 1;
}

// The cycles of the residue appear only here, so a caller has to Take once more afterwards. A
// second Finish is refused by the counter, but cycles still waiting stay available.
int Finish(XRBRainflowCounter* counter, int64_t* waiting) {
    constexpr const char* kFunction = xrb::names::kRainflowFinish;
    if (counter == nullptr) return Refuse(kFunction, "counter is null");
    Compact(counter);
    const std::string problem = counter->counter.Finish(&counter->waiting);
    if (!problem.empty()) return Refuse(kFunction, problem);
    if (waiting != nullptr) *waiting = Waiting(counter);
    return 1;
}

// Hands out the oldest cycles first and never touches the counter itself, so it may be called
// between chunks as well as after Finish. With 5 waiting and a capacity of 2, successive calls
// give 2, 2, 1 and then 0.
int Take(XRBRainflowCounter* counter, XRBRainflowCycle* cycles, int64_t capacity, int64_t* taken) {
    constexpr const char* kFunction = xrb::names::kRainflowTake;
    if (counter == nullptr || taken == nullptr) return Refuse(kFunction, "counter and taken must not be null");
    if (capacity < 0 || (capacity > 0 && cycles == nullptr)) {
        return Refuse(kFunction, "capacity " + std::to_string(capacity) + " with cycles " + (cycles ? "set" : "null"));
    }
    const int64_t n = std::min(capacity, Waiting(counter));
    for (int64_t i = 0; i < n; ++i) {
        const Cycle& c = counter->waiting[counter->taken + static_cast<size_t>(i)];
        // The braces fill the C struct by position, so its fields must stay in the order range,
        // mean, count, start, end.
        cycles[i] = {c.range, c.mean, c.count, c.start, c.end};
    }
    counter->taken += static_cast<size_t>(n);
    *taken = n;
    return 1;
}

// Needs no counter handle. The cycles are added to what `counts` already holds, so several calls
// can build one histogram, and a caller who wants a fresh one zeroes it first.
int Histogram(const XRBRainflowCycle* cycles, int64_t count, const XRBHistShape* shape, int clip, double* counts) {
    constexpr const char* kFunction = xrb::names::kRainflowHistogram;
    if (shape == nullptr) return Refuse(kFunction, "shape is null");
    const std::string shapeProblem = xrb::fatigue::CheckBinShape(*shape);
    if (!shapeProblem.empty()) return Refuse(kFunction, shapeProblem);
    if (counts == nullptr) return Refuse(kFunction, "counts is null");
    if (count < 0 || (count > 0 && cycles == nullptr)) {
        return Refuse(kFunction, "count " + std::to_string(count) + " with cycles " + (cycles ? "set" : "null"));
    }
    // BinCycles reads the C++ Cycle, so the input is converted in full first, at the cost of a
    // second array of `count` cycles.
    std::vector<Cycle> copy(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        copy[i] = {cycles[i].range, cycles[i].mean, cycles[i].count, cycles[i].start, cycles[i].end};
    }
    // BinCycles leaves `counts` as it was on an error, so a refused call adds nothing.
    const std::string problem = xrb::fatigue::BinCycles(copy.data(), copy.size(), *shape, clip != 0, counts);
    if (!problem.empty()) return Refuse(kFunction, problem);
    return 1;
}

}  // namespace

extern "C" {

XRBFATIGUE_API XRBRainflowCounter* RFXRBRainflowCreate(int32_t method, int32_t residue, double gate) {
    // The result type is spelled out because a bare nullptr doesn't say which pointer type is
    // meant.
    return xrb::Guard<XRBRainflowCounter*>(xrb::names::kRainflowCreate, nullptr,
                                           [&] { return Create(method, residue, gate); });
}

XRBFATIGUE_API void RFXRBRainflowRelease(XRBRainflowCounter* counter) {
    // The 1 only gives the lambda an int result like the other calls; this function returns void
    // and drops it.
    xrb::Guard(xrb::names::kRainflowRelease, 0, [&] {
        Release(counter);
        return 1;
    });
}

XRBFATIGUE_API int RFXRBRainflowProcess(XRBRainflowCounter* counter, const double* values, int64_t count,
                                        int64_t* waiting) {
    return xrb::Guard(xrb::names::kRainflowProcess, 0, [&] { return Process(counter, values, count, waiting); });
}

XRBFATIGUE_API int RFXRBRainflowFinish(XRBRainflowCounter* counter, int64_t* waiting) {
    return xrb::Guard(xrb::names::kRainflowFinish, 0, [&] { return Finish(counter, waiting); });
}

XRBFATIGUE_API int RFXRBRainflowTake(XRBRainflowCounter* counter, XRBRainflowCycle* cycles, int64_t capacity,
                                     int64_t* taken) {
    return xrb::Guard(xrb::names::kRainflowTake, 0, [&] { return Take(counter, cycles, capacity, taken); });
}

XRBFATIGUE_API int RFXRBRainflowHistogram(const XRBRainflowCycle* cycles, int64_t count, const XRBHistShape* shape,
                                          int clip, double* counts) {
    return xrb::Guard(xrb::names::kRainflowHistogram, 0, [&] { return Histogram(cycles, count, shape, clip, counts); });
}

}  // extern "C"
