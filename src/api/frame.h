// The frame of every C export of the libraries: the 23 of xrblib, the bulk
// calls and the fatigue and rainflow calls of xrbbulk. An export on a
// library handle runs Frame: the handle must be a live library object (a
// member of the live set, tested before anything is read through it),
// otherwise XRB_ERR_INVALID_HANDLE under the export's name with flag 0; a
// call on an object that another thread is inside of is refused at once
// (KOR_ERR_STATE); then the operation runs inside Guard, which turns
// whatever it throws (bad_alloc included) into the failure result with
// XRB_ERR_NO_MEMORY under the export's name, so that no C++ exception
// leaves a library. An export without a library handle runs Guard alone.
// A bad argument is refused with RefuseArgument (report/report.h).
#ifndef XRB_API_FRAME_H
#define XRB_API_FRAME_H

#include "api/busy.h"
#include "api/handle.h"
#include "object/library.h"
#include "report/report.h"
#include "utility/guarded.h"
#include "xrblib.h"

namespace xrb {

// The record of a call on what is not a live library object; returns 0.
inline int RejectHandle(const char* function) { return Report(XRB_ERR_INVALID_HANDLE, function, kReportFlagClear); }

// Runs `body` and gives its result; whatever it throws is `failure` with
// XRB_ERR_NO_MEMORY under `function`.
template <typename Result, typename Body>
Result Guard(const char* function, Result failure, const Body& body) noexcept {
    return kor::GuardedAs<Result>(function, XRB_ERR_NO_MEMORY, failure, body);
}

// The frame of an export on the library handle `lib`: the handle check,
// the busy mark and the guard around `body`, whose result is the export's.
// A refused call gives Result 0.
template <typename Result = int, typename Body>
Result Frame(RCXRBBase* lib, const char* function, const Body& body) noexcept {
    if (!IsLibrary(lib)) return static_cast<Result>(RejectHandle(function));
    const BusyMark busy(*lib);
    if (!busy.Entered()) return static_cast<Result>(ReportBusy(function));
    return Guard<Result>(function, Result{0}, body);
}

}  // namespace xrb

#endif  // XRB_API_FRAME_H
