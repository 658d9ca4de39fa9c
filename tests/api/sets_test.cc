// The set accessors through the exports, on files created and read back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "korlib.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

using xrbtest::LastErrorCode;
using xrbtest::LastErrorFunction;
using xrbtest::LastErrorMessage;
using xrbtest::LongOf;
using xrbtest::RefCountOf;
using xrbtest::TempDir;
using xrbtest::TextOf;

class ExportedSets : public ::testing::Test {
protected:
    void SetUp() override {
        lib = RFXRBLibCreate();
        // A fatal failure in SetUp keeps gtest from running the test body with a null object.
        ASSERT_NE(nullptr, lib);
        path = dir.File("sets.xrb");
    }
    void TearDown() override {
        // A test that releases the object itself sets lib to null, so it is not released twice.
        if (lib != nullptr) {
            EXPECT_EQ(1, RFXRBLibRelease(lib));
        }
    }
    // A handle from an accessor; the caller's reference is given back.
    int Parameter() {
        int h = 0;
        EXPECT_EQ(1, RFXRBLibGetParameterMSD(lib, &h)) << xrbtest::LastError();
        // The handle is returned after its reference is given back. It stays usable only while the
        // library keeps its own reference, and callers must not release it.
        RFMultiSetDataRelease(h);
        return h;
    }

    TempDir dir;
    std::string path;
    RCXRBBase* lib = nullptr;
};

TEST_F(ExportedSets, CreatedFileListsFollowTheTotalsAndReadBack) {
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    int header = 0;
    ASSERT_EQ(1, RFXRBLibGetHeaderMSD(lib, &header));
    EXPECT_EQ(1, LongOf(header, "XRBHeader", "MinorRevision"));
    RFMultiSetDataRelease(header);

    // A value the accessor would have to overwrite; the failed call must leave it alone.
    int load = -1;
    EXPECT_EQ(0, RFXRBLibGetLoadMSD(lib, &load, 0));
    EXPECT_EQ(-1, load);
    EXPECT_EQ(XRB_ERR_LOAD_INDEX, LastErrorCode());
    EXPECT_EQ("XRBBase::XRBGetLoadMSD", LastErrorFunction());
    EXPECT_NE(std::string::npos, LastErrorMessage().find(" 0 [Max value = 0]"));

    const int parameter = Parameter();
    // The handle refers to the library's own set, not a copy: raising the total to 2 here is what
    // makes load index 1 valid below.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(parameter, "XRBParameter", "LoadCaseTotal", 2));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(parameter, "XRBParameter", "MaterialTotal", 1));
    ASSERT_EQ(1, RFXRBLibGetLoadMSD(lib, &load, 1));
    const char* name = nullptr;
    ASSERT_KOR_OK(RFMultiSetDataGetName(load, &name));
    EXPECT_STREQ("Load 1", name);
    ASSERT_KOR_OK(RFMultiSetDataSetString(load, "XRBLoad", "LoadCaseName", "second"));
    RFMultiSetDataRelease(load);
    int material = 0;
    ASSERT_EQ(1, RFXRBLibGetMaterialMSD(lib, &material, 0));
    RFMultiSetDataRelease(material);
    // With a total of 1, index 0 is the one valid material.
    EXPECT_EQ(0, RFXRBLibGetMaterialMSD(lib, &material, 1));
    EXPECT_EQ(XRB_ERR_MATERIAL_INDEX, LastErrorCode());
    EXPECT_EQ("XRBBase::XRBGetMaterialMSD", LastErrorFunction());
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));

    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    // A fresh open in read mode, so the total and the name must come from the file.
    EXPECT_EQ(2, LongOf(Parameter(), "XRBParameter", "LoadCaseTotal"));
    ASSERT_EQ(1, RFXRBLibGetLoadMSD(lib, &load, 1));
    EXPECT_EQ("second", TextOf(load, "XRBLoad", "LoadCaseName"));
    RFMultiSetDataRelease(load);
    EXPECT_EQ(0, RFXRBLibGetLoadMSD(lib, &load, 2));
    // The message gives the total as its maximum, yet index 2 itself is refused: valid indices are
    // 0 and 1.
    EXPECT_NE(std::string::npos, LastErrorMessage().find(" 2 [Max value = 2]"));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

// The reference an accessor adds is the caller's: it outlives the object.
TEST_F(ExportedSets, HandedOutReferenceOutlivesTheObject) {
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    int parameter = 0;
    ASSERT_EQ(1, RFXRBLibGetParameterMSD(lib, &parameter));
    // One reference is the library's and one is the caller's. Releasing the object takes away the
    // first, which leaves 1.
    EXPECT_EQ(2, RefCountOf(parameter));
    ASSERT_EQ(1, RFXRBLibRelease(lib));
    // Tells TearDown that the object is already gone.
    lib = nullptr;
    EXPECT_EQ(1, RefCountOf(parameter));
    EXPECT_EQ(0, LongOf(parameter, "XRBParameter", "LoadCaseTotal"));
    EXPECT_EQ(1, RFMultiSetDataRelease(parameter));
    // The last reference went with the release above, so the handle no longer names a set.
    EXPECT_EQ(0, RFMultiSetDataAddRef(parameter));
}

TEST_F(ExportedSets, OpenFailureNamesTheFile) {
    // The name is not created in the fresh directory, so the system's reason is ENOENT.
    const std::string missing = dir.File("missing.xrb");
    EXPECT_EQ(0, RFXRBLibOpen(lib, missing.c_str(), XRB_MODE_READ));
    EXPECT_EQ(XRB_ERR_OPEN_FAILED, LastErrorCode());
    EXPECT_EQ("XRBBase::XRBOpen", LastErrorFunction());
    // The file's name, and why in the system's words.
    EXPECT_EQ("Cannot open XRB file " + missing + ": " + std::strerror(ENOENT), LastErrorMessage());
}

}  // namespace
