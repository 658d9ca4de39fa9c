// Creating, closing and reopening files: what a closed file gives back, the
// header record's values, the sub-versions, and the open errors.
#include <cerrno>
#include <cstring>
#include <string>

#include "xrb_fixture.h"
#include "xrb_texts.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// Must stay longer than XRB_USER_HEADING_MAX: the checks compare against its first
// XRB_USER_HEADING_MAX characters, and a shorter text would pass without any cut having taken
// place.
const std::string kLongHeading = "A user heading of sixty characters, longer than forty .....";

// The parameter is the open mode. Both creating modes must behave alike on a path that does not
// exist yet, which the fresh TempDir of each run guarantees.
class CreateModes : public ::testing::TestWithParam<int> {};

// The writing object lives in an inner scope and is gone before any check on the closed file, so
// what is compared comes from the disk. The checks take two routes: the raw header record first,
// then a second object opened in mode 1.
TEST_P(CreateModes, ClosedFileGivesBackEverythingWritten) {
    TempDir dir;
    const std::string path = dir.File("round.xrb");
    // Declared out here because it must outlive the writing object, whose final data end is
    // compared with the header record and with the reopened file.
    int64_t dataEndAtClose = 0;
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), GetParam()));
        {
            SetRef p = ParameterSet(lib);
            SetText(p, "XRBParameter", "CalculationType", "3: Material SN");
            SetDouble(p, "XRBParameter", "DesignCriterion", 75.5);
            SetText(p, "XRBParameter", "JobString1", "job seven");
        }
        // The totals give the number of load and material sets, here 3 and 2. They come before the
        // loops because a new file has none, and asking for load set 0 would then fail with
        // XRB_ERR_LOAD_INDEX.
        SetTotals(lib, 3, 2);
        for (int i = 0; i < 3; ++i) {
            SetRef l = LoadSet(lib, i);
            // Values depend on the index (IDs 10, 11, 12 and scales 1.5, 2.5, 3.5), so sets that
            // come back swapped or repeated are noticed. The scales are exact in binary, which
            // allows the plain equality check later.
            SetLong(l, "XRBLoad", "LoadCaseID", 10 + i);
            SetText(l, "XRBLoad", "LoadCaseName", "case " + std::to_string(i));
            SetDouble(l, "XRBLoad", "LoadCaseScale", 1.5 + i);
        }
        for (int i = 0; i < 2; ++i) {
            SetRef m = MaterialSet(lib, i);
            SetText(m, "XRBMaterial", "MaterialName", "alloy " + std::to_string(i));
            SetText(m, "XRBMaterial", "MaterialType", "Aluminium");
            SetDouble(m, "XRBMaterial", "UTS", 310.25 + i);
        }
        {
            SetRef h = HeaderSet(lib);
            // Written to prove that it is lost: after the reopen ProgramName is expected to be
            // empty, because edits to the header set do not reach the file.
            SetText(h, "XRBHeader", "ProgramName", "never saved");
        }
        ASSERT_KOR_OK(RFXRBLibSetDataSource(lib, 4242));
        ASSERT_KOR_OK(RFXRBLibSetUserHeadStr(lib, kLongHeading.c_str()));
        ASSERT_KOR_OK(RFXRBLibSetWorstCalPoint(lib, -77));
        for (int i = 0; i < 3; ++i) {
            // The reading loop rebuilds the expected histogram from the same i + 4, so the two
            // places must change together.
            Hist h = MakeHistogram(i + 4);
            StorePoint(lib, MakePoint(i), h);
        }
        {
            // Storing does not count into the header set.
            SetRef h = HeaderSet(lib);
            // The running count is kept in lib->points. The key shows 3 only once the closed file
            // is opened again.
            EXPECT_EQ(0, GetLong(h, "XRBHeader", "NumberOfNodes"));
        }
        // Taken after the last store and before the close. The record must hold this same value,
        // so the close may not move the data end when it writes the sets.
        dataEndAtClose = lib->points.dataEnd();
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }

    const HeaderValues record = ReadHeaderValues(path);
    EXPECT_EQ(3, record.pointCount);
    EXPECT_EQ(dataEndAtClose, record.dataEnd);
    EXPECT_EQ(0, record.partial);
    EXPECT_EQ(4242, record.dataSource);
    EXPECT_EQ(kLongHeading.substr(0, XRB_USER_HEADING_MAX), record.userHeadStr);
    EXPECT_EQ(-77, record.worstCalPoint);
    EXPECT_EQ(XRB_SUB_VERSION, record.subVersion);
    EXPECT_EQ(XRB_STREAM_CODE, record.opSys);

    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(3, lib->points.pointCount());
    EXPECT_EQ(dataEndAtClose, lib->points.dataEnd());
    EXPECT_EQ(0, RFXRBLibGetPartial(lib));
    EXPECT_EQ(4242, RFXRBLibGetDataSource(lib));
    EXPECT_EQ(-77, RFXRBLibGetWorstCalPoint(lib));
    char* heading = nullptr;
    int headingLength = 0;
    ASSERT_KOR_OK(RFXRBLibGetUserHeadStr(lib, &heading, &headingLength));
    EXPECT_EQ(kLongHeading.substr(0, XRB_USER_HEADING_MAX), std::string(heading));
    // The heading is handed over to the caller, who must release it with RFFree.
    RFFree(heading);
    {
        SetRef h = HeaderSet(lib);
        EXPECT_EQ(3, GetLong(h, "XRBHeader", "NumberOfNodes"));
        EXPECT_EQ(1, GetLong(h, "XRBHeader", "MinorRevision"));
        EXPECT_EQ("", GetText(h, "XRBHeader", "ProgramName"));
        SetRef p = ParameterSet(lib);
        EXPECT_EQ("3: Material SN", GetText(p, "XRBParameter", "CalculationType"));
        EXPECT_EQ(75.5, GetDouble(p, "XRBParameter", "DesignCriterion"));
        EXPECT_EQ("job seven", GetText(p, "XRBParameter", "JobString1"));
        EXPECT_EQ(3, GetLong(p, "XRBParameter", "LoadCaseTotal"));
        EXPECT_EQ(2, GetLong(p, "XRBParameter", "MaterialTotal"));
    }
    // These two are ASSERTs because the loops below fetch sets by index and would make no sense
    // with fewer sets.
    ASSERT_EQ(3, lib->description.loadSetCount());
    ASSERT_EQ(2, lib->description.materialSetCount());
    for (int i = 0; i < 3; ++i) {
        SetRef l = LoadSet(lib, i);
        EXPECT_EQ(10 + i, GetLong(l, "XRBLoad", "LoadCaseID"));
        EXPECT_EQ("case " + std::to_string(i), GetText(l, "XRBLoad", "LoadCaseName"));
        EXPECT_EQ(1.5 + i, GetDouble(l, "XRBLoad", "LoadCaseScale"));
    }
    for (int i = 0; i < 2; ++i) {
        SetRef m = MaterialSet(lib, i);
        EXPECT_EQ("alloy " + std::to_string(i), GetText(m, "XRBMaterial", "MaterialName"));
        EXPECT_EQ("Aluminium", GetText(m, "XRBMaterial", "MaterialType"));
        EXPECT_EQ(310.25 + i, GetDouble(m, "XRBMaterial", "UTS"));
    }
    // One variable serves all the reads and is not reset in between: the first call starts at the
    // first point, the following ones move on in stored order, and a fourth finds nothing left and
    // returns false.
    int mode = XRB_READ_FIRST;
    Point point;
    for (int i = 0; i < 3; ++i) {
        Hist got(0);
        ASSERT_TRUE(ReadPoint(lib, &mode, &point, &got));
        ExpectSamePoint(MakePoint(i), point, "point " + std::to_string(i));
        Hist want = MakeHistogram(i + 4);
        ExpectSameHistogram(want, got, "point " + std::to_string(i));
    }
    EXPECT_FALSE(ReadPoint(lib, &mode, &point, nullptr));
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
}

TEST_P(CreateModes, NewFileStartsEmptyWithDefaults) {
    TempDir dir;
    const std::string path = dir.File("new.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), GetParam()));
    EXPECT_EQ(0, lib->points.pointCount());
    EXPECT_EQ(XRB_DATA_START, lib->points.dataEnd());
    EXPECT_EQ(0, lib->description.loadSetCount());
    EXPECT_EQ(0, lib->description.materialSetCount());
    // Starts at a value no stream position can have, so a tell that succeeds without storing a
    // result is caught.
    int64_t position = -1;
    ASSERT_KOR_OK(lib->stream.tell(&position));
    EXPECT_EQ(XRB_DATA_START, position);
    SetRef h = HeaderSet(lib);
    EXPECT_EQ(1, GetLong(h, "XRBHeader", "MinorRevision"));
    EXPECT_EQ(0, GetLong(h, "XRBHeader", "NumberOfNodes"));
    int state = 0;
    ASSERT_KOR_OK(RFXRBLibModified(lib, &state));
    EXPECT_EQ(0, state);
    int set = 0;
    // With no load sets even index 0 is out of range, so the call must return 0 and report the
    // index error.
    EXPECT_EQ(0, RFXRBLibGetLoadMSD(lib, &set, 0));
    EXPECT_EQ(XRB_ERR_LOAD_INDEX, xrbtest::LastErrorCode());
}

INSTANTIATE_TEST_SUITE_P(Modes, CreateModes, ::testing::Values(XRB_MODE_CREATE, XRB_MODE_NEW));

TEST(OpenErrors, StreamThatCannotOpenReportsTheFileName) {
    TempDir dir;
    const std::string existing = dir.File("existing.xrb");
    CreateFile(existing, 1, 1, 0);
    const std::string missing = dir.File("missing.xrb");
    struct Case {
        const char* name;
        std::string path;
        int mode;
        std::string reason;  // behind the file name: the system's words, or the stream's
    };
    // The system's reasons are built with strerror at run time, so the test does not depend on the
    // platform's wording. Mode 9 is tried on a file that exists, which rules out a missing file as
    // the cause.
    const Case cases[] = {
        {"mode 4 refuses an existing file", existing, XRB_MODE_NEW, std::strerror(EEXIST)},
        {"mode 1 needs an existing file", missing, XRB_MODE_READ, std::strerror(ENOENT)},
        {"mode 2 needs an existing file", missing, XRB_MODE_UPDATE, std::strerror(ENOENT)},
        {"a mode the stream does not know", existing, 9, "open mode 9 is not 1 to 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lib lib;
        // Clears the report of the case before, which has the same code and function and could
        // otherwise pass for this one's.
        RFErrorClear();
        EXPECT_EQ(0, RFXRBLibOpen(lib, c.path.c_str(), c.mode));
        const xrbtest::Reported e = xrbtest::LastReport();
        EXPECT_EQ(XRB_ERR_OPEN_FAILED, e.code);
        EXPECT_EQ("XRBBase::XRBOpen", e.function);
        EXPECT_EQ(1, e.flag);
        EXPECT_EQ(xrbtest::XrbText(XRB_ERR_OPEN_FAILED) + " " + c.path + ": " + c.reason, e.message);
        EXPECT_EQ(0, lib->openFlag);
    }
    // Neither failed open of the missing file, in mode 1 or mode 2, may leave a new file behind.
    EXPECT_FALSE(xrbtest::FileExists(missing));
}

TEST(EmptyFile, HoldsItsParameterBlockRightBehindTheHeaderRecord) {
    TempDir dir;
    const std::string path = dir.File("empty.xrb");
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        SetRef p = ParameterSet(lib);
        SetText(p, "XRBParameter", "JobString2", "marker");
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    const HeaderValues record = ReadHeaderValues(path);
    EXPECT_EQ(0, record.pointCount);
    EXPECT_EQ(XRB_DATA_START, record.dataEnd);

    // Reads through a bare stream instead of the library's open, so the block's position is proved
    // by the bytes themselves. With no points the data area has length zero, and the first block
    // starts at XRB_DATA_START.
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(XRB_MODE_READ));
    ASSERT_KOR_OK(io.seek(XRB_DATA_START, 0));
    const int probe = RFMultiSetDataCreate("probe");
    int64_t count = 0;
    ASSERT_KOR_OK(RFMultiSetDataSerialise(probe, &io, 1, &count));
    EXPECT_EQ("marker", GetText(probe, "XRBParameter", "JobString2"));
    RFMultiSetDataRelease(probe);
    io.close();
}

TEST(ReopenInOneObject, ClosesTheEarlierFileWithoutWritingIt) {
    TempDir dir;
    const std::string first = dir.File("first.xrb");
    const std::string second = dir.File("second.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, first.c_str(), XRB_MODE_CREATE));
    SetTotals(lib, 1, 1);
    Hist h = MakeHistogram(3);
    StorePoint(lib, MakePoint(0), h);
    // Must be read before the second open, after which lib->points describes the second file.
    const int64_t recordEnd = lib->points.dataEnd();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, second.c_str(), XRB_MODE_CREATE));
    EXPECT_EQ(0, lib->points.pointCount());
    EXPECT_EQ(XRB_DATA_START, lib->points.dataEnd());

    // The first file holds its data point and nothing else: no header
    // record, no block area.
    EXPECT_EQ(static_cast<size_t>(recordEnd), xrbtest::ReadBytes(first).size());
    Lib reader;
    // Without a header record the first file cannot be opened. The same reader object is then used
    // for the second file, so a failed open must leave it usable.
    EXPECT_EQ(0, RFXRBLibOpen(reader, first.c_str(), XRB_MODE_READ));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    ASSERT_KOR_OK(RFXRBLibOpen(reader, second.c_str(), XRB_MODE_READ));
}

// ---- Sub-versions ------------------------------------------------------------

// A data set with the first `keys` keys of `source`'s `set`, holding the
// same values: the block of a file written by an older sub-version.
int FirstKeys(int source, const char* set, int keys) {
    // The caller owns the returned data set and must release it. Keys are taken by index from 0,
    // so a count of 20 copies indexes 0 to 19 in the source's order.
    const int copy = RFMultiSetDataCreate("older block");
    EXPECT_KOR_OK(RFMultiSetDataCreateSet(copy, set, "older"));
    for (int i = 0; i < keys; ++i) {
        const char* key = nullptr;
        int type = 0;
        EXPECT_KOR_OK(RFMultiSetDataGetKeyName(source, set, i, &key));
        EXPECT_KOR_OK(RFMultiSetDataGetType(source, set, key, &type));
        // Each key is created empty, then given the source's type, and only then its value, which
        // is carried over as text whatever the type.
        EXPECT_KOR_OK(RFMultiSetDataCreateKey(copy, set, key, ""));
        EXPECT_KOR_OK(RFMultiSetDataSetType(copy, set, key, type));
        SetText(copy, set, key, GetText(source, set, key));
    }
    return copy;
}

// Serves for both the parameter and the material block, and must agree with the 20s in the
// sub-version 0 rows of the test below.
constexpr int kSubVersion0Keys = 20;

// Writes `path` as a file of sub-version `subVersion`, with one load case
// and one material; sub-version 0 gets its shorter parameter and material
// blocks.
void MakeSubVersionFile(const std::string& path, int subVersion) {
    CreateFile(path, 1, 1, 2);
    if (subVersion == 0) {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        SetRef p = ParameterSet(lib);
        SetRef l = LoadSet(lib, 0);
        SetRef m = MaterialSet(lib, 0);
        const int shortParameters = FirstKeys(p, "XRBParameter", kSubVersion0Keys);
        const int shortMaterial = FirstKeys(m, "XRBMaterial", kSubVersion0Keys);
        // Closed before the block area is rewritten, so that no session is open on the bytes being
        // replaced. The load set is still used after this close.
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        WriteBlockArea(path, {shortParameters, l, shortMaterial});
        RFMultiSetDataRelease(shortParameters);
        RFMultiSetDataRelease(shortMaterial);
    }
    // Comes last on purpose. The open chooses its key counts from the sub-version in the record,
    // so stamping 0 earlier would make the open above read the full blocks of 23 and 22 keys as if
    // they had 20.
    RewriteHeader(path, [&](RCXRBHeader& h) { h.Create(XRB_MAJOR_REVISION, subVersion, XRB_STREAM_CODE); });
}

TEST(SubVersions, ChooseKeyCountsAndMinorRevisionAtEveryOpen) {
    TempDir dir;
    struct Case {
        int subVersion;
        int parameterKeys;
        int materialKeys;
    };
    // Opened one after the other in one object, so that each open must
    // choose its counts afresh.
    const Case cases[] = {{0, 20, 20}, {1, 23, 22}, {0, 20, 20}, {2, 23, 22}};
    Lib lib;
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-version " + std::to_string(c.subVersion));
        const std::string path = dir.File("sub" + std::to_string(c.subVersion) + ".xrb");
        // The repeated row reuses the file made for the first one, so only the object's earlier
        // opens differ between the two.
        if (!xrbtest::FileExists(path)) MakeSubVersionFile(path, c.subVersion);
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        SetRef h = HeaderSet(lib);
        EXPECT_EQ(c.subVersion, GetLong(h, "XRBHeader", "MinorRevision"));
        EXPECT_EQ(2, GetLong(h, "XRBHeader", "NumberOfNodes"));
        SetRef p = ParameterSet(lib);
        EXPECT_EQ(c.parameterKeys, KeyCount(p, "XRBParameter"));
        EXPECT_EQ(1, GetLong(p, "XRBParameter", "LoadCaseTotal"));
        SetRef m = MaterialSet(lib, 0);
        EXPECT_EQ(c.materialKeys, KeyCount(m, "XRBMaterial"));
        // The description's own count must follow the sub-version too, not just the keys of the
        // set that was read.
        EXPECT_EQ(c.materialKeys, lib->description.materialKeyCount());
        EXPECT_EQ("steel 0", GetText(m, "XRBMaterial", "MaterialName"));
        // The data points stay readable whatever the sub-version.
        int mode = XRB_READ_FIRST;
        Point point;
        ASSERT_TRUE(ReadPoint(lib, &mode, &point, nullptr));
        ExpectSamePoint(MakePoint(0), point, "first point");
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
}

}  // namespace
