// Closing: mode 1 never writes, a lost write makes the close fail, a failed
// block write keeps the file open for another try, and the open flag.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

TEST(ReadMode, NeverWritesWhateverTheCallerChanged) {
    TempDir dir;
    const std::string path = dir.File("read.xrb");
    CreateFile(path, 2, 2, 3);
    const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        SetTotals(lib, 5, 1);
        SetText(LoadSet(lib, 1), "XRBLoad", "LoadCaseName", "changed");
        SetText(MaterialSet(lib, 0), "XRBMaterial", "MaterialName", "changed");
        ASSERT_KOR_OK(RFXRBLibSetWorstCalPoint(lib, 31337));
        ASSERT_KOR_OK(RFXRBLibSetDataSource(lib, 1));
        // A save needs a stream that writes: it fails and writes nothing.
        EXPECT_EQ(0, RFXRBLibSave(lib, 0, 0));
        Hist h = MakeHistogram(2);
        SetRef d = DataSet(lib);
        EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, d, h));
        EXPECT_EQ(1, RFXRBLibClose(lib, 0));
    }
    EXPECT_EQ(before, xrbtest::ReadBytes(path));
}

TEST(ReadMode, OpensAndClosesAReadOnlyFile) {
    TempDir dir;
    const std::string path = dir.File("readonly.xrb");
    CreateFile(path, 1, 1, 1);
    const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
    ASSERT_EQ(0, chmod(path.c_str(), S_IRUSR | S_IRGRP | S_IROTH));
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    SetText(ParameterSet(lib), "XRBParameter", "JobString1", "changed");
    EXPECT_EQ(1, RFXRBLibClose(lib, 0));
    EXPECT_EQ(before, xrbtest::ReadBytes(path));
}

using xrbtest::FileSizeLimit;

TEST(Close, ReportsAWriteLostAtTheFinalFlush) {
    TempDir dir;
    const std::string path = dir.File("lost.xrb");
    CreateFile(path, 1, 1, 2);
    Lib lib;
    // The open reads the whole file into the stream's buffer, so the block
    // area and the header record are written into the buffer, and only the
    // close's flush reaches the disk.
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    SetText(ParameterSet(lib), "XRBParameter", "JobString1", "will not arrive");
    int result = -1;
    {
        FileSizeLimit limit(1);
        ASSERT_TRUE(limit.ok());
        result = RFXRBLibClose(lib, 0);
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(KOR_ERR_IO, xrbtest::LastErrorCode()) << xrbtest::LastError();
    // The file stays open, and with room again a close completes it.
    EXPECT_TRUE(lib->stream.IsOpen());
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    Lib reader;
    ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ("will not arrive", GetText(ParameterSet(reader), "XRBParameter", "JobString1"));
}

TEST(Close, ABlockAreaThatCannotBeWrittenKeepsTheFileOpenForAnotherTry) {
    TempDir dir;
    const std::string path = dir.File("retry.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    Hist h = MakeHistogram(6);
    StorePoint(lib, MakePoint(0), h);
    // A total that cannot be read as a number stops the block write.
    {
        SetRef p = ParameterSet(lib);
        ASSERT_KOR_OK(RFMultiSetDataSetType(p, "XRBParameter", "LoadCaseTotal", KOR_TYPE_TEXT));
        SetText(p, "XRBParameter", "LoadCaseTotal", "many");
    }
    EXPECT_EQ(0, RFXRBLibClose(lib, 0));
    EXPECT_TRUE(lib->stream.IsOpen());
    EXPECT_EQ(0, lib->writes.blocksWritten());
    EXPECT_EQ(1, lib->openFlag);
    {
        SetRef p = ParameterSet(lib);
        ASSERT_KOR_OK(RFMultiSetDataSetType(p, "XRBParameter", "LoadCaseTotal", KOR_TYPE_LONG));
        SetLong(p, "XRBParameter", "LoadCaseTotal", 1);
        SetLong(p, "XRBParameter", "MaterialTotal", 1);
    }
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    Lib reader;
    ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(1, reader->points.pointCount());
    EXPECT_EQ(1, reader->description.loadSetCount());
    EXPECT_EQ(0, RFXRBLibGetPartial(reader));
}

// ---- The open flag ---------------------------------------------------------

TEST(OpenFlag, CloseWithoutAnOpenFileReportsAndFinishesNothing) {
    TempDir dir;
    const std::string path = dir.File("flag.xrb");
    Lib lib;
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibClose(lib, 0));
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
    EXPECT_EQ("XRBBase::XRBClose", xrbtest::LastErrorFunction());

    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    const std::vector<uint8_t> closed = xrbtest::ReadBytes(path);
    // A second close finds no open file and leaves the file alone.
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibClose(lib, 0));
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
    EXPECT_EQ(closed, xrbtest::ReadBytes(path));
}

// After a close the sets of the last file are still handed out, each after
// the open-flag report under its accessor's own name, with the values they
// held at the close.
TEST(OpenFlag, AccessorsReportAfterCloseAndStillHandOutTheSets) {
    struct AccessorCase {
        const char* function;
        std::function<int(RCXRBBase*, int*)> get;
        const char* set;
        const char* key;
        const char* value;
    };
    const AccessorCase cases[] = {
        {"XRBBase::XRBGetHeaderMSD", [](RCXRBBase* l, int* h) { return RFXRBLibGetHeaderMSD(l, h); }, "XRBHeader",
         "ProgramName", "kept program"},
        {"XRBBase::XRBGetParameterMSD", [](RCXRBBase* l, int* h) { return RFXRBLibGetParameterMSD(l, h); },
         "XRBParameter", "JobString1", "kept"},
        {"XRBBase::XRBGetLoadMSD", [](RCXRBBase* l, int* h) { return RFXRBLibGetLoadMSD(l, h, 0); }, "XRBLoad",
         "LoadCaseName", "kept case"},
        {"XRBBase::XRBGetMaterialMSD", [](RCXRBBase* l, int* h) { return RFXRBLibGetMaterialMSD(l, h, 0); },
         "XRBMaterial", "MaterialName", "kept steel"},
        {"XRBBase::XRBGetDataMSD", [](RCXRBBase* l, int* h) { return RFXRBLibGetDataMSD(l, h); }, "XRBData",
         "ElementType", "1: Shell"},
    };
    TempDir dir;
    const std::string path = dir.File("after.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    SetTotals(lib, 1, 1);
    for (const AccessorCase& c : cases) {
        int set = 0;
        ASSERT_KOR_OK(c.get(lib, &set)) << c.function;
        SetText(set, c.set, c.key, c.value);
        RFMultiSetDataRelease(set);
    }
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    for (const AccessorCase& c : cases) {
        SCOPED_TRACE(c.function);
        RFErrorClear();
        int set = 0;
        EXPECT_EQ(1, c.get(lib, &set));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
        EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
        ASSERT_NE(0, set);
        EXPECT_EQ(c.value, GetText(set, c.set, c.key));
        EXPECT_EQ(2, RefCount(set)) << "the object's reference and the one handed out";
        RFMultiSetDataRelease(set);
    }
}

TEST(OpenFlag, StoreAfterCloseReportsAndWritesNothing) {
    TempDir dir;
    const std::string path = dir.File("store.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    const std::vector<uint8_t> closed = xrbtest::ReadBytes(path);
    Hist h = MakeHistogram(1);
    int set = lib->description.dataSet();
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, set, h));
    // The store's own open check refuses it, not a later step on the
    // closed stream.
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode()) << xrbtest::LastError();
    EXPECT_EQ("XRBBase::XRBStoreDataPoint", xrbtest::LastErrorFunction());
    EXPECT_EQ(0, lib->points.pointCount());
    EXPECT_EQ(closed, xrbtest::ReadBytes(path));
}

}  // namespace
