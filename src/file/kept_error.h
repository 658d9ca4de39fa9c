// Keeps the calling thread's error record across a clean-up or a look
// that may record its own: the record as the constructor found it (or
// none) is put back by the destructor.
#ifndef XRB_FILE_KEPT_ERROR_H
#define XRB_FILE_KEPT_ERROR_H

#include <string>

#include "korlib.h"

namespace xrb::file {

class KeptError {
public:
    KeptError() {
        const char* message = nullptr;
        const char* function = nullptr;
        had_ = RFErrorGetLast(&code_, &message, &function, &flag_) != 0;
        if (had_) {
            message_ = message;
            function_ = function;
        }
    }
    ~KeptError() {
        if (had_) {
            RFErrorSet(code_, message_.c_str(), function_.c_str(), flag_);
        } else {
            RFErrorClear();
        }
    }
    KeptError(const KeptError&) = delete;
    KeptError& operator=(const KeptError&) = delete;

private:
    bool had_ = false;
    int code_ = 0;
    int flag_ = 0;
    std::string message_;
    std::string function_;
};

}  // namespace xrb::file

#endif  // XRB_FILE_KEPT_ERROR_H
