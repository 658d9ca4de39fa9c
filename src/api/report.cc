/*
 * Builds error reports from a message code: MessageText looks up the code's text, and the variants
 * append a name, an index or a node and element before handing the line to RFErrorSet. The
 * reporters return what RFErrorSet returns, so a caller can report and return in one statement.
 */
#include "api/report.h"

#include "api/module.h"
#include "korlib.h"
#include "xrblib.h"

namespace xrb {

const char* MessageText(int code) {
    const char* text = nullptr;
    RFTextGet(ModuleTextTable(), code, &text);
    // A lookup that leaves the pointer null gives an empty string, since callers pass the result
    // on to a %s.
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
    // For index 12 and count 10 the text is followed by "12 [Max value = 10]"; count is printed
    // unchanged.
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

}  // namespace xrb
