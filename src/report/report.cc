#include "report/report.h"

#include "korlib.h"
#include "report/module.h"
#include "xrblib.h"

namespace xrb {

const char* MessageText(int code) {
    const char* text = nullptr;
    RFTextGet(ModuleTextTable(), code, &text);
    return text != nullptr ? text : "";
}

int Report(int code, const char* function, int flag) {
    return RFErrorSet(code, MessageText(code), function, flag);
}

int ReportWithName(int code, const char* function, int flag, const char* name) {
    RCString message;
    // A message that cannot be formatted still reports the code with its text.
    if (!message.Format("%s %s", MessageText(code), name != nullptr ? name : "")) {
        return Report(code, function, flag);
    }
    return RFErrorSet(code, message.Text(), function, flag);
}

int ReportIndex(int code, const char* function, int index, int count) {
    RCString message;
    if (!message.Format("%s %d [Max value = %d]", MessageText(code), index, count)) {
        return Report(code, function, kReportFlagClear);
    }
    return RFErrorSet(code, message.Text(), function, kReportFlagClear);
}

int ReportNodeElement(int code, const char* function, int node, int element) {
    RCString message;
    if (!message.Format("%s Node %d Element %d", MessageText(code), node, element)) {
        return Report(code, function, kReportFlagClear);
    }
    return RFErrorSet(code, message.Text(), function, kReportFlagClear);
}

int ReportNullAddress(const char* function, const char* what) {
    RCString message;
    if (!message.Format("%s is a null address", what)) return RFErrorSet(KOR_ERR_ARGUMENT, what, function, kReportFlagClear);
    return RFErrorSet(KOR_ERR_ARGUMENT, message.Text(), function, kReportFlagClear);
}

int ReportDeadHandle(const char* function, const char* what, int handle) {
    RCString message;
    if (!message.Format("%s %d is not live", what, handle)) return RFErrorSet(KOR_ERR_HANDLE, what, function, kReportFlagClear);
    return RFErrorSet(KOR_ERR_HANDLE, message.Text(), function, kReportFlagClear);
}

}  // namespace xrb
