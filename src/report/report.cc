#include "report/report.h"

#include "korlib.h"
#include "report/module.h"
#include "utility/failure.h"
#include "xrblib.h"

namespace xrb {

const char* MessageText(int code) {
    const char* text = nullptr;
    RFTextGet(ModuleTextTable(), code, &text);
    return text != nullptr ? text : "";
}

int Report(int code, const char* function, int flag) {
    return kor::RecordFailure(code, function, flag, kor::kNoMessageLimit, "%s", MessageText(code));
}

int ReportWithName(int code, const char* function, int flag, const char* name) {
    return kor::RecordFailure(code, function, flag, kor::kNoMessageLimit, "%s %s", MessageText(code),
                              name != nullptr ? name : "");
}

int ReportIndex(int code, const char* function, int index, int count) {
    return kor::RecordFailure(code, function, kReportFlagClear, kor::kNoMessageLimit, "%s %d [Max value = %d]",
                              MessageText(code), index, count);
}

int ReportNodeElement(int code, const char* function, int node, int element) {
    return kor::RecordFailure(code, function, kReportFlagClear, kor::kNoMessageLimit, "%s Node %d Element %d",
                              MessageText(code), node, element);
}

int ReportNullAddress(const char* function, const char* what) {
    return kor::RecordFailure(KOR_ERR_ARGUMENT, function, kReportFlagClear, kor::kNoMessageLimit,
                              "%s is a null address", what);
}

int RefuseArgumentV(const char* function, const char* format, va_list args) {
    return kor::RecordFailureV(KOR_ERR_ARGUMENT, function, kReportFlagClear, kor::kNoMessageLimit, format, args);
}

int RefuseArgument(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RefuseArgumentV(function, format, args);
    va_end(args);
    return result;
}

int ReportDeadHandle(const char* function, const char* what, int handle) {
    return kor::RecordFailure(KOR_ERR_HANDLE, function, kReportFlagClear, kor::kNoMessageLimit, "%s %d is not live",
                              what, handle);
}

}  // namespace xrb
