// The message texts of xrblib's codes, as its reports carry them. For the
// test programs that link xrblib.
#ifndef XRB_TEST_XRB_TEXTS_H
#define XRB_TEST_XRB_TEXTS_H

#include <string>

#include "korlib.h"
#include "xrblib.h"

namespace xrbtest {

inline std::string XrbText(int code) {
    const char* text = nullptr;
    RFTextGet(RFGetXRBLibText(), code, &text);
    return text != nullptr ? text : "";
}

}  // namespace xrbtest

#endif  // XRB_TEST_XRB_TEXTS_H
