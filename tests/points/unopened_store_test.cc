// Storing needs a file that opened: after an open that failed part-way the
// stream can still stand on the file and the data set can exist, but a
// store reports that no file is open and writes nothing.
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

TEST(UnopenedStore, AFileWhoseOpenFailedIsNotWritten) {
    TempDir dir;
    const std::string path = dir.File("cut.xrb");
    CreateFileWhoseUpdateFails(path);
    const std::vector<uint8_t> before = xrbtest::ReadBytes(path);

    Lib lib;
    ASSERT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    ASSERT_NE(0, lib->dataSet);
    const int32_t points = lib->pointCount;
    const int64_t dataEnd = lib->dataEnd;
    Hist h = MakeHistogram(3);
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, lib->dataSet, h));
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
    EXPECT_EQ("XRBBase::XRBStoreDataPoint", xrbtest::LastErrorFunction());
    EXPECT_EQ(points, lib->pointCount);
    EXPECT_EQ(dataEnd, lib->dataEnd);
    EXPECT_EQ(0, RFXRBLibClose(lib, 0));
    const std::vector<uint8_t> after = xrbtest::ReadBytes(path);
    EXPECT_EQ(before.size(), after.size());
    EXPECT_TRUE(before == after) << "the file changed";
}

}  // namespace
