// A released library pointer stays rejected over a long run of creations:
// the storage of a released object is held back, so no new object takes its
// address and a call through the stale pointer cannot reach one. Runs in
// the ordinary build, where the heap hands a freed block straight back.
#include <gtest/gtest.h>

#include <vector>

#include "korlib.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

// Creations (each released again) over which a stale pointer must stay
// rejected.
constexpr int kRun = 1000;

TEST(ReleasedObject, StaysRejectedOverALongRunOfCreations) {
    RCXRBBase* stale = RFXRBLibCreate();
    ASSERT_NE(nullptr, stale);
    ASSERT_EQ(1, RFXRBLibRelease(stale));
    for (int n = 0; n < kRun; ++n) {
        RCXRBBase* fresh = RFXRBLibCreate();
        ASSERT_NE(nullptr, fresh);
        ASSERT_NE(stale, fresh) << "creation " << n << " reused a released object's address";
        // A call through the stale pointer is rejected and leaves the new
        // object alone.
        RFErrorClear();
        ASSERT_EQ(0, RFXRBLibSetWorstCalPoint(stale, 99));
        ASSERT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
        ASSERT_EQ(0, RFXRBLibGetWorstCalPoint(fresh));
        ASSERT_EQ(1, RFXRBLibRelease(fresh));
    }
}

TEST(ReleasedObject, ManyReleasedAtOnceAreAllRejected) {
    std::vector<RCXRBBase*> released;
    for (int n = 0; n < 64; ++n) released.push_back(RFXRBLibCreate());
    for (RCXRBBase* lib : released) ASSERT_EQ(1, RFXRBLibRelease(lib));
    std::vector<RCXRBBase*> created;
    for (int n = 0; n < 64; ++n) created.push_back(RFXRBLibCreate());
    for (RCXRBBase* lib : released) {
        EXPECT_EQ(0, RFXRBLibAddRef(lib));
        for (RCXRBBase* other : created) EXPECT_NE(lib, other);
    }
    for (RCXRBBase* lib : created) RFXRBLibRelease(lib);
}

}  // namespace
