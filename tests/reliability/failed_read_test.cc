// A data point read that fails hands out nothing: no point found, no
// reference on the library's data set, no live histogram. Checked through
// the callers of RFXRBLibGetDataPoint: a C host's loop over raw handles (the
// pattern of the Python module's sequential read), and xrblib.hpp. The count
// of korlib's live handles shows any reference or histogram left behind.
#include <gtest/gtest.h>

#include <string>

#include "korlib.h"
#include "registry.h"
#include "test_support.h"
#include "xrblib.h"
#include "xrblib.hpp"
#include "xrblib_format.h"

namespace {

constexpr int kPoints = 3;
constexpr int kFailedReads = 1000;

// A file of kPoints points whose first histogram does not begin with the
// histogram magic, so that the first read fails in the histogram.
std::string FileWithDamagedFirstHistogram(const xrbtest::TempDir& dir) {
    const std::string path = dir.File("damaged.xrb");
    {
        xrb::Library lib;
        lib.open(path, XRB_MODE_CREATE);
        xrb::DataSet data = lib.data();
        for (int i = 0; i < kPoints; ++i) {
            data.set_long("XRBData", "NodeNumber", 10 + i);
            data.set_long("XRBData", "ElementNumber", 1);
            xrb::Histogram hist = xrb::Histogram::create(xrb::Shape{4, 1.0, 1, 0.0, 1.0});
            hist.add_cycles(0.5, 0.5, 2.0);
            lib.store(data, hist);
        }
        lib.close();
    }
    xrbtest::SetByte(path, XRB_DATA_START + XRB_RECORD_SIZE, 'X');
    return path;
}

class FailedRead : public ::testing::Test {
protected:
    xrbtest::TempDir dir_;
    std::string path_ = FileWithDamagedFirstHistogram(dir_);
};

TEST_F(FailedRead, ACHostLoopOverRawHandlesKeepsNothing) {
    const int before = kor::Registry::LiveCount();
    for (int n = 0; n < kFailedReads; ++n) {
        RCXRBBase* lib = RFXRBLibCreate();
        ASSERT_NE(nullptr, lib);
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path_.c_str(), XRB_MODE_READ));
        int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = -1;
        ASSERT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        ASSERT_EQ("RCXRBBase::GetDataPoint: data point at row 0, offset 512, is damaged: not a histogram (bad magic)",
                  xrbtest::LastErrorFunction() + ": " + xrbtest::LastErrorMessage());
        ASSERT_EQ(0, found);
        ASSERT_EQ(0, set);
        ASSERT_EQ(0, histogram);
        RFXRBLibClose(lib, 0);
        RFXRBLibRelease(lib);
    }
    EXPECT_EQ(before, kor::Registry::LiveCount()) << "handles left behind by failed reads";
}

TEST_F(FailedRead, TheDataSetKeepsItsReferenceCountOverRepeatedFailures) {
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path_.c_str(), XRB_MODE_READ));
    int data = 0;
    ASSERT_KOR_OK(RFXRBLibGetDataMSD(lib, &data));
    int refsBefore = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetRefCount(data, &refsBefore));
    const int before = kor::Registry::LiveCount();
    for (int n = 0; n < kFailedReads; ++n) {
        int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = -1;
        ASSERT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        ASSERT_EQ(0, found);
    }
    int refsAfter = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetRefCount(data, &refsAfter));
    EXPECT_EQ(refsBefore, refsAfter);
    EXPECT_EQ(before, kor::Registry::LiveCount()) << "histograms left behind by failed reads";
    RFMultiSetDataRelease(data);
    RFXRBLibRelease(lib);
}

TEST_F(FailedRead, TheCxxWrapperThrowsAndLeavesItsHandlesEmpty) {
    const int before = kor::Registry::LiveCount();
    {
        xrb::Library lib;
        lib.open(path_, XRB_MODE_READ);
        xrb::DataSet set;
        xrb::Histogram histogram;
        for (int n = 0; n < kFailedReads; ++n) {
            int mode = XRB_READ_FIRST, node = 0, element = 0;
            try {
                lib.read_point(mode, node, element, set, histogram);
                FAIL() << "a read of a damaged histogram succeeded";
            } catch (const xrb::Error& error) {
                ASSERT_EQ(KOR_ERR_FORMAT, error.code());
                ASSERT_EQ("data point at row 0, offset 512, is damaged: not a histogram (bad magic)", error.message());
            }
            ASSERT_FALSE(set);
            ASSERT_FALSE(histogram);
        }
    }
    EXPECT_EQ(before, kor::Registry::LiveCount());
}

TEST_F(FailedRead, APointReadAfterTheDamageIsHandedOutWhole) {
    // The lookup of the second point does not pass the damaged histogram.
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path_.c_str(), XRB_MODE_READ));
    int mode = XRB_READ_LOOKUP, node = 11, element = 1, set = 0, histogram = 0, found = 0;
    ASSERT_KOR_OK(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(1, found);
    EXPECT_NE(0, set);
    int count = 0;
    EXPECT_KOR_OK(RFHistGetUsedCount(histogram, &count));
    EXPECT_EQ(1, count);
    RFMultiSetDataRelease(set);
    RFHistRelease(histogram);
    RFXRBLibRelease(lib);
}

}  // namespace
