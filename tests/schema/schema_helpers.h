// Helpers of the schema tests: a library object driven through its own
// operations, values read back from korlib, and the last error report.
#ifndef XRB_TEST_SCHEMA_HELPERS_H
#define XRB_TEST_SCHEMA_HELPERS_H

#include <memory>
#include <string>

#include "korlib.h"
#include "object/library.h"
#include "schema/block_schema.h"
#include "test_support.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace xrbtest {

// The value of a key read back through korlib's getters.
inline std::string TextOf(int h, const char* set, const char* key) {
    char* text = nullptr;
    int length = -1;
    if (RFMultiSetDataGetString(h, set, key, &text, &length) == 0) return "<failed>";
    std::string copy(text, static_cast<size_t>(length));
    RFFree(text);
    return copy;
}

inline int LongOf(int h, const char* set, const char* key) {
    int value = -12345;
    EXPECT_KOR_OK(RFMultiSetDataGetLong(h, set, key, &value)) << key;
    return value;
}

inline double DoubleOf(int h, const char* set, const char* key) {
    double value = -12345.0;
    EXPECT_KOR_OK(RFMultiSetDataGetDouble(h, set, key, &value)) << key;
    return value;
}

inline int KeyCountOf(int h, const char* set) {
    int count = -1;
    if (RFMultiSetDataGetKeyCount(h, set, &count) == 0) return -1;
    return count;
}

inline std::string NameOf(int h) {
    const char* name = nullptr;
    if (RFMultiSetDataGetName(h, &name) == 0 || name == nullptr) return "<failed>";
    return name;
}

inline int RefCountOf(int h) {
    int count = -1;
    if (RFMultiSetDataGetRefCount(h, &count) == 0) return -1;
    return count;
}

// True while a data-set handle is live; probes with a reference that is
// given back at once.
inline bool IsLiveSet(int h) {
    if (RFMultiSetDataAddRef(h) == 0) return false;
    RFMultiSetDataRelease(h);
    return true;
}

inline bool IsLiveRules(int r) {
    if (RFValidateDataAddRef(r) == 0) return false;
    RFValidateDataRelease(r);
    return true;
}

struct Reported {
    bool any = false;
    int code = 0;
    std::string message;
    std::string function;
    int flag = -1;
};

inline Reported LastReport() {
    Reported r;
    const char* message = nullptr;
    const char* function = nullptr;
    r.any = RFErrorGetLast(&r.code, &message, &function, &r.flag) != 0;
    if (r.any) {
        r.message = message != nullptr ? message : "";
        r.function = function != nullptr ? function : "";
    }
    return r;
}

// The message text of an xrblib code, as the reports carry it.
inline std::string XrbText(int code) {
    const char* text = nullptr;
    RFTextGet(RFGetXRBLibText(), code, &text);
    return text != nullptr ? text : "";
}

// A library object marked open, so that the operations under test make no
// open-flag report of their own.
inline std::unique_ptr<RCXRBBase> OpenLibrary(int mode, int subVersion = XRB_SUB_VERSION) {
    auto lib = std::make_unique<RCXRBBase>();
    lib->openFlag = 1;
    lib->openMode = mode;
    EXPECT_KOR_OK(lib->BuildBlocks(subVersion));
    return lib;
}

}  // namespace xrbtest

#endif  // XRB_TEST_SCHEMA_HELPERS_H
