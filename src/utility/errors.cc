#include "errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "failure.h"
#include "korlib.h"

namespace {

// What a thread's record says when memory for the texts of an error cannot
// be had: a static record, so that a failure is never left unrecorded.
constexpr int kNoMemoryCode = KOR_ERR_MEMORY;
constexpr char kNoMemoryMessage[] = "memory cannot be had to record an error";
constexpr char kNoMemoryFunction[] = "RFErrorSet";

struct ErrorRecord {
    bool set = false;
    // The texts could not be kept: the record is the static one above.
    bool noMemory = false;
    int code = 0;
    int flag = 0;
    std::string message;
    std::string function;
};

ErrorRecord& ThreadRecord() {
    thread_local ErrorRecord record;
    return record;
}

}  // namespace

extern "C" int RFErrorSet(int code, const char* message, const char* function, int flag) {
    ErrorRecord& record = ThreadRecord();
    record.set = true;
    try {
        record.message.assign(message != nullptr ? message : "");
        record.function.assign(function != nullptr ? function : "");
        record.code = code;
        record.flag = flag;
        record.noMemory = false;
    } catch (...) {
        record.noMemory = true;
        record.code = kNoMemoryCode;
        record.flag = 0;
    }
    return 0;
}

extern "C" int RFErrorGetLast(int* code, const char** message, const char** function, int* flag) {
    const ErrorRecord& record = ThreadRecord();
    if (!record.set) return 0;
    if (code != nullptr) *code = record.code;
    if (message != nullptr) *message = record.noMemory ? kNoMemoryMessage : record.message.c_str();
    if (function != nullptr) *function = record.noMemory ? kNoMemoryFunction : record.function.c_str();
    if (flag != nullptr) *flag = record.flag;
    return 1;
}

extern "C" void RFErrorClear(void) {
    ErrorRecord& record = ThreadRecord();
    record.set = false;
    record.noMemory = false;
    record.code = 0;
    record.flag = 0;
    record.message.clear();
    record.function.clear();
}

namespace kor {

int Fail(int code, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RecordFailureV(code, function, 0, format, args);
    va_end(args);
    return result;
}

}  // namespace kor
