/*
 * Builds the message of an error and hands it to kor::RecordFailure, whose result the reporters
 * return; those for the library's own codes start from the table text, the last two spell out
 * theirs.
 */
#include "report/report.h"

#include "korlib.h"
#include "report/module.h"
#include "utility/failure.h"
#include "xrblib.h"

namespace xrb {

const char* MessageText(int code) {
    // Stays null when the lookup supplies no text; callers then get "", which "%s" can print.
    const char* text = nullptr;
    RFTextGet(ModuleTextTable(), code, &text);
    return text != nullptr ? text : "";
}

int Report(int code, const char* function, int flag) {
    // Passed through "%s" so that a percent sign in the table's text is not read as a conversion.
    return kor::RecordFailure(code, function, flag, "%s", MessageText(code));
}

int ReportWithName(int code, const char* function, int flag, const char* name) {
    return kor::RecordFailure(code, function, flag, "%s %s", MessageText(code), name != nullptr ? name : "");
}

int ReportIndex(int code, const char* function, int index, int count) {
    // `count` is printed unchanged: index 3 of 3 sets ends in "3 [Max value = 3]".
    return kor::RecordFailure(code, function, kReportFlagClear, "%s %d [Max value = %d]", MessageText(code), index,
                              count);
}

int ReportNodeElement(int code, const char* function, int node, int element) {
    return kor::RecordFailure(code, function, kReportFlagClear, "%s Node %d Element %d", MessageText(code), node,
                              element);
}

int ReportNullAddress(const char* function, const char* what) {
    return kor::RecordFailure(KOR_ERR_ARGUMENT, function, kReportFlagClear, "%s is a null address", what);
}

int ReportDeadHandle(const char* function, const char* what, int handle) {
    return kor::RecordFailure(KOR_ERR_HANDLE, function, kReportFlagClear, "%s %d is not live", what, handle);
}

}  // namespace xrb
