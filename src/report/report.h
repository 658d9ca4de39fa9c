// Error reports of xrblib. Every report looks up the message text of its
// code in the table "xrblib" just before it is made, builds the message from
// it and records code, message, function name and flag through korlib's one
// recording routine (utility/failure.h). Each helper returns 0, so a caller
// can return the helper's result as its failure result.
#ifndef XRB_REPORT_REPORT_H
#define XRB_REPORT_REPORT_H

#include <cstdarg>

#include "korlib.h"
#include "utility/failure.h"

namespace xrb {

// The flag handed to RFErrorSet; fixed per report.
constexpr int kReportFlagClear = 0;
constexpr int kReportFlagSet = 1;

// The message text of `code` in the table "xrblib". Never null; the text
// belongs to the table.
const char* MessageText(int code);

// The code's text alone.
int Report(int code, const char* function, int flag);
// "%s %s": the code's text, a blank and `name` (a file name).
int ReportWithName(int code, const char* function, int flag, const char* name);
// "%s %d [Max value = %d]": the code's text, the index and the number of
// sets. Flag 0.
int ReportIndex(int code, const char* function, int index, int count);
// "%s Node %d Element %d": the code's text, the node and the element. Flag 0.
int ReportNodeElement(int code, const char* function, int node, int element);

// KOR_ERR_ARGUMENT, "<what> is a null address". Flag 0.
int ReportNullAddress(const char* function, const char* what);
// KOR_ERR_ARGUMENT with the printf-style message, which says what is wrong
// and where. Flag 0. Inline, so that the fatigue core, which links korlib
// alone, refuses as the library does.
inline int RefuseArgumentV(const char* function, const char* format, va_list args) {
    return kor::RecordFailureV(KOR_ERR_ARGUMENT, function, kReportFlagClear, format, args);
}
inline int RefuseArgument(const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
inline int RefuseArgument(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RefuseArgumentV(function, format, args);
    va_end(args);
    return result;
}

// KOR_ERR_HANDLE, "<what> <handle> is not live". Flag 0.
int ReportDeadHandle(const char* function, const char* what, int handle);

}  // namespace xrb

#endif  // XRB_REPORT_REPORT_H
