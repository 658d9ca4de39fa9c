// Writing needs a file that opened: after an open that failed part-way the
// sets exist and carry the marks of their building, and the stream can
// still stand on the file, but neither a save with changes nor a store
// writes anything, and the close that follows finishes nothing.
#include <functional>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

struct UnopenedCase {
    const char* name;
    // The call on the object whose open failed; its result.
    std::function<int(RCXRBBase*)> write;
    int result;
    // The report the call makes, when it makes one of its own.
    int code;
    const char* function;
};

TEST(Unopened, AFileWhoseOpenFailedIsNotWritten) {
    const UnopenedCase cases[] = {
        {"a save with changes",
         [](RCXRBBase* lib) {
             SetText(lib->description.parameterSet(), "XRBParameter", "JobString1", "changed");
             return RFXRBLibSave(lib, 0, 0);
         },
         0, 0, nullptr},
        // A skipped save does nothing and succeeds, open or not.
        {"a skipped save",
         [](RCXRBBase* lib) {
             SetText(lib->description.parameterSet(), "XRBParameter", "JobString1", "changed");
             return RFXRBLibSave(lib, 1, 0);
         },
         1, 0, nullptr},
        {"a store",
         [](RCXRBBase* lib) {
             Hist h = MakeHistogram(3);
             return RFXRBLibStoreDataPoint(lib, lib->description.dataSet(), h);
         },
         0, XRB_ERR_NOT_OPEN, "XRBBase::XRBStoreDataPoint"},
    };
    TempDir dir;
    int n = 0;
    for (const UnopenedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("cut" + std::to_string(n++) + ".xrb");
        CreateFileWhoseUpdateFails(path);
        const std::vector<uint8_t> before = xrbtest::ReadBytes(path);

        Lib lib;
        ASSERT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        ASSERT_NE(0, lib->description.parameterSet());
        ASSERT_NE(0, lib->description.dataSet());
        const int32_t points = lib->points.pointCount();
        const int64_t dataEnd = lib->points.dataEnd();
        RFErrorClear();
        EXPECT_EQ(c.result, c.write(lib));
        if (c.function != nullptr) {
            EXPECT_EQ(c.code, xrbtest::LastErrorCode()) << xrbtest::LastError();
            EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
        }
        EXPECT_EQ(points, lib->points.pointCount());
        EXPECT_EQ(dataEnd, lib->points.dataEnd());
        EXPECT_EQ(0, RFXRBLibClose(lib, 0));
        const std::vector<uint8_t> after = xrbtest::ReadBytes(path);
        EXPECT_EQ(before.size(), after.size());
        EXPECT_TRUE(before == after) << "the file changed";
    }
}

}  // namespace

namespace {

// A save on an object without an open file says so, whether it was never
// opened, was closed or its open failed, and whatever changed.
TEST(Unopened, ASaveWithoutAnOpenFileReportsThatNoneIsOpen) {
    struct Case {
        const char* name;
        // Leaves `lib` without an open file.
        std::function<void(RCXRBBase* lib, const std::string& path)> prepare;
    };
    const Case cases[] = {
        {"never opened", [](RCXRBBase*, const std::string&) {}},
        {"closed",
         [](RCXRBBase* lib, const std::string& path) {
             ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
             ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
         }},
        {"open failed",
         [](RCXRBBase* lib, const std::string& path) {
             ASSERT_EQ(0, RFXRBLibOpen(lib, (path + ".absent").c_str(), XRB_MODE_UPDATE));
         }},
    };
    TempDir dir;
    const std::string path = dir.File("closed.xrb");
    CreateFile(path, 1, 1, 1);
    for (const Case& c : cases) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (changed ? ", a set changed" : ", nothing changed"));
            Lib lib;
            c.prepare(lib, path);
            if (changed && lib->description.parameterSet() != 0) {
                SetText(lib->description.parameterSet(), "XRBParameter", "JobString1", "changed");
            }
            RFErrorClear();
            EXPECT_EQ(0, RFXRBLibSave(lib, 0, 0));
            EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode()) << xrbtest::LastError();
            EXPECT_EQ("XRBBase::XRBSave", xrbtest::LastErrorFunction()) << xrbtest::LastError();
        }
    }
}

}  // namespace
