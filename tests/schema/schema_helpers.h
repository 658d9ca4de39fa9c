// Helpers of the schema tests: a library object driven through its own
// operations. Values read back from korlib and the last error report come
// from the shared test support.
#ifndef XRB_TEST_SCHEMA_HELPERS_H
#define XRB_TEST_SCHEMA_HELPERS_H

#include <memory>

#include "korlib.h"
#include "object/library.h"
#include "schema/block_schema.h"
#include "test_support.h"
#include "xrb_texts.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace xrbtest {

// A library object marked open, so that the operations under test make no
// open-flag report of their own.
inline std::unique_ptr<RCXRBBase> OpenLibrary(int mode, int subVersion = XRB_SUB_VERSION) {
    auto lib = std::make_unique<RCXRBBase>();
    lib->openFlag = 1;
    lib->openMode = mode;
    EXPECT_KOR_OK(lib->description.BuildBlocks(subVersion));
    return lib;
}

}  // namespace xrbtest

#endif  // XRB_TEST_SCHEMA_HELPERS_H
