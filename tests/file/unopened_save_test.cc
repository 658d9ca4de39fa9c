// Saving needs a file that opened: after an open that failed part-way the
// sets exist and carry the marks of their building, and the stream can
// still stand on the file, but a save with changes fails and writes
// nothing.
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

TEST(UnopenedSave, AFileWhoseOpenFailedIsNotWritten) {
    TempDir dir;
    const std::string path = dir.File("cut.xrb");
    CreateFileWhoseUpdateFails(path);
    const std::vector<uint8_t> before = xrbtest::ReadBytes(path);

    Lib lib;
    ASSERT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    ASSERT_NE(0, lib->parameterSet);
    ASSERT_KOR_OK(RFMultiSetDataSetString(lib->parameterSet, "XRBParameter", "JobString1", "changed"));
    EXPECT_EQ(0, RFXRBLibSave(lib, 0, 0));
    // A skipped save still does nothing and succeeds.
    EXPECT_EQ(1, RFXRBLibSave(lib, 1, 0));
    EXPECT_EQ(0, RFXRBLibClose(lib, 0));
    const std::vector<uint8_t> after = xrbtest::ReadBytes(path);
    EXPECT_EQ(before.size(), after.size());
    EXPECT_TRUE(before == after) << "the file changed";
}

}  // namespace
