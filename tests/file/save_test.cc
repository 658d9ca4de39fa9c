// Rewriting an existing file (mode 2), saving while open, change tracking
// and the partial flag.
#include <functional>
#include <string>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// ---- Mode 2 ----------------------------------------------------------------

TEST(Update, RewritesBlocksAndHeaderRecordAtTheSameDataEnd) {
    TempDir dir;
    const std::string path = dir.File("update.xrb");
    CreateFile(path, 2, 3, 4);
    const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
    // Taken before the library opens the file: the rewritten block area must start at this offset
    // again, and the record read back later is compared with it.
    const int64_t dataEnd = ReadHeaderValues(path).dataEnd;

    // Declared outside the session's scope because the byte comparisons run after the session has
    // closed.
    int64_t newBlockEnd = 0;
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        SetRef p = ParameterSet(lib);
        SetDouble(p, "XRBParameter", "DesignCriterion", 12.5);
        // CreateFile gave the file two load cases and three materials. Lowering the total to 1
        // drops two material blocks, which is what makes the new block area end before the old
        // one.
        SetLong(p, "XRBParameter", "MaterialTotal", 1);
        // This value lives in the header record, not in a block, so finding 99 there later shows
        // that the record was rewritten as well.
        ASSERT_KOR_OK(RFXRBLibSetWorstCalPoint(lib, 99));
        // A save leaves the stream behind the block area it wrote.
        ASSERT_KOR_OK(RFXRBLibSave(lib, 0, 0));
        // The position has to be read between the save and the close, while the stream is still
        // open and nothing else has moved it.
        ASSERT_KOR_OK(lib->stream.tell(&newBlockEnd));
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    const std::vector<uint8_t> after = xrbtest::ReadBytes(path);
    // The shorter block area leaves the old bytes behind it as they were.
    ASSERT_EQ(before.size(), after.size());
    // Strictly less, so that the comparison of the old tail below covers at least one byte and
    // cannot pass on an empty range.
    ASSERT_LT(newBlockEnd, static_cast<int64_t>(after.size()));
    EXPECT_TRUE(std::equal(before.begin() + newBlockEnd, before.end(), after.begin() + newBlockEnd));
    // The data points are untouched.
    EXPECT_TRUE(std::equal(before.begin() + XRB_DATA_START, before.begin() + dataEnd, after.begin() + XRB_DATA_START));

    const HeaderValues record = ReadHeaderValues(path);
    EXPECT_EQ(4, record.pointCount);
    EXPECT_EQ(dataEnd, record.dataEnd);
    EXPECT_EQ(99, record.worstCalPoint);

    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(1, lib->description.materialSetCount());
    EXPECT_EQ(2, lib->description.loadSetCount());
    SetRef p = ParameterSet(lib);
    EXPECT_EQ(12.5, GetDouble(p, "XRBParameter", "DesignCriterion"));
    SetRef m = MaterialSet(lib, 0);
    EXPECT_EQ("steel 0", GetText(m, "XRBMaterial", "MaterialName"));
    // One mode variable serves all four calls and is not reset between them; the calls must then
    // yield points 0 to 3 in the order they were stored.
    int mode = XRB_READ_FIRST;
    Point point;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ReadPoint(lib, &mode, &point, nullptr));
        ExpectSamePoint(MakePoint(i), point, "point " + std::to_string(i));
    }
}

TEST(BlockTotals, TotalsSetWithoutAccessorsDecideTheBlocksWritten) {
    TempDir dir;
    const std::string path = dir.File("totals.xrb");
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        // Three materials through the accessor, then lowered to one; two
        // load cases that no accessor made.
        SetTotals(lib, 0, 3);
        for (int i = 0; i < 3; ++i) {
            SetRef m = MaterialSet(lib, i);
            SetText(m, "XRBMaterial", "GroupName", "group " + std::to_string(i));
        }
        // Sets the load-case total to 2 and the material total to 1. Of the groups 0, 1 and 2
        // filled above, only group 0 may reach the file.
        SetTotals(lib, 2, 1);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    ASSERT_EQ(2, lib->description.loadSetCount());
    ASSERT_EQ(1, lib->description.materialSetCount());
    for (int i = 0; i < 2; ++i) {
        SetRef l = LoadSet(lib, i);
        // The test never filled these sets, so the values are the library's own defaults. The ID
        // counts from one but the name from zero: the set at index 0 has ID 1 and the name ending
        // in 0.
        EXPECT_EQ(i + 1, GetLong(l, "XRBLoad", "LoadCaseID"));
        EXPECT_EQ("Load Case Number  " + std::to_string(i), GetText(l, "XRBLoad", "LoadCaseName"));
    }
    SetRef m = MaterialSet(lib, 0);
    EXPECT_EQ("group 0", GetText(m, "XRBMaterial", "GroupName"));
}

TEST(BlockTotals, NegativeTotalsReadAsEmptyLists) {
    TempDir dir;
    const std::string path = dir.File("negative.xrb");
    CreateFile(path, 1, 1, 1);
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        SetRef p = ParameterSet(lib);
        SetLong(p, "XRBParameter", "LoadCaseTotal", -3);
        SetLong(p, "XRBParameter", "MaterialTotal", -1);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        // The handle p is still used after the session has closed. The parameter set is the only
        // one passed on, so no load-case or material blocks stand behind the totals of -3 and -1,
        // and the open below has to succeed without them.
        WriteBlockArea(path, {p});
    }
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(0, lib->description.loadSetCount());
    EXPECT_EQ(0, lib->description.materialSetCount());
}

// ---- Change tracking -----------------------------------------------------

struct ChangeCase {
    const char* name;
    std::function<void(RCXRBBase*)> change;
    // The state RFXRBLibModified must report after the change: 1 for marked, 0 for not.
    int modified;
};

TEST(ChangeTracking, OnlyParameterLoadAndMaterialSetsCount) {
    TempDir dir;
    const std::string path = dir.File("changes.xrb");
    CreateFile(path, 2, 2, 1);
    // The load case and material changed are the second of two, so a check that looked only at the
    // first set of each kind would fail here.
    const ChangeCase cases[] = {
        {"nothing changed", [](RCXRBBase*) {}, 0},
        {"parameter set", [](RCXRBBase* lib) { SetText(ParameterSet(lib), "XRBParameter", "JobString1", "changed"); },
         1},
        {"second load case", [](RCXRBBase* lib) { SetDouble(LoadSet(lib, 1), "XRBLoad", "LoadCaseOffset", 3.0); }, 1},
        {"second material", [](RCXRBBase* lib) { SetDouble(MaterialSet(lib, 1), "XRBMaterial", "Kf", 2.0); }, 1},
        {"header set", [](RCXRBBase* lib) { SetText(HeaderSet(lib), "XRBHeader", "ProgramName", "host"); }, 0},
        {"data set", [](RCXRBBase* lib) { SetLong(DataSet(lib), "XRBData", "NodeNumber", 5); }, 0},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps the marks of one change from showing up in the next.
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        c.change(lib);
        // The argument works both ways: the value going in selects the request, and the answer
        // comes back in its place. Zero asks without touching the marks, so it must be set again
        // before each call.
        int state = 0;
        ASSERT_KOR_OK(RFXRBLibModified(lib, &state));
        EXPECT_EQ(c.modified, state);
        // Asking again does not clear the mark.
        state = 0;
        ASSERT_KOR_OK(RFXRBLibModified(lib, &state));
        EXPECT_EQ(c.modified, state);
        // Going in as -1 clears the marks, and the answer is already the cleared state.
        state = -1;
        ASSERT_KOR_OK(RFXRBLibModified(lib, &state));
        EXPECT_EQ(0, state);
        // A plain query once more: it tells marks that are really gone from a -1 call that merely
        // answers 0.
        state = 0;
        ASSERT_KOR_OK(RFXRBLibModified(lib, &state));
        EXPECT_EQ(0, state);
    }
}

// XRBSave on a new file: the stream's size shows whether anything was
// written, since the open itself writes nothing.
class Save : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("save.xrb");
        ASSERT_KOR_OK(RFXRBLibOpen(lib_, path_.c_str(), XRB_MODE_CREATE));
        // The baseline for the tests below: any growth of the stream comes from a save, not from
        // the open. A failed assertion here keeps the test body from running.
        ASSERT_EQ(0, lib_->stream.Size());
    }
    int Modified() {
        // Zero only asks, so a test can call this between saves without losing the marks it
        // checks.
        int state = 0;
        EXPECT_KOR_OK(RFXRBLibModified(lib_, &state));
        return state;
    }
    // Members are destroyed in reverse order, so lib_ goes before the directory that holds its
    // file. Keep lib_ declared after dir_.
    TempDir dir_;
    std::string path_;
    Lib lib_;
};

TEST_F(Save, WritesNothingWithoutAChange) {
    // Having nothing to write counts as success: the result is 1, not 0.
    EXPECT_EQ(1, RFXRBLibSave(lib_, 0, 0));
    SetText(HeaderSet(lib_), "XRBHeader", "ProgramName", "host");
    SetLong(DataSet(lib_), "XRBData", "NodeNumber", 3);
    EXPECT_EQ(1, RFXRBLibSave(lib_, 0, 0));
    EXPECT_EQ(0, lib_->stream.Size());
}

TEST_F(Save, FirstArgumentSkipsItWhateverTheSecond) {
    SetText(ParameterSet(lib_), "XRBParameter", "JobString1", "changed");
    EXPECT_EQ(1, RFXRBLibSave(lib_, 1, 0));
    // A negative first argument skips the save just as 1 does, and a nonzero second argument does
    // not bring it back.
    EXPECT_EQ(1, RFXRBLibSave(lib_, -5, 1));
    EXPECT_EQ(0, lib_->stream.Size());
    // A skipped save keeps the mark, so the change is still there for a later save to write.
    EXPECT_EQ(1, Modified());
}

TEST_F(Save, WritesTheBlockAreaAtDataEndAndClearsTheMarks) {
    SetTotals(lib_, 1, 1);
    SetText(MaterialSet(lib_, 0), "XRBMaterial", "MaterialName", "first");
    // With 0 as the first argument the save goes ahead, even though the second is nonzero.
    EXPECT_EQ(1, RFXRBLibSave(lib_, 0, 7));
    // No point was stored, so bytes beyond XRB_DATA_START can only be the block area.
    EXPECT_GT(lib_->stream.Size(), XRB_DATA_START);
    EXPECT_EQ(0, Modified());
    // Stays 0 after a save, and the close below still writes the blocks.
    EXPECT_EQ(0, lib_->writes.blocksWritten());

    // The close writes the block area again; the file holds the later one.
    SetText(MaterialSet(lib_, 0), "XRBMaterial", "MaterialName", "second");
    ASSERT_KOR_OK(RFXRBLibClose(lib_, 0));
    Lib reader;
    ASSERT_KOR_OK(RFXRBLibOpen(reader, path_.c_str(), XRB_MODE_READ));
    EXPECT_EQ("second", GetText(MaterialSet(reader, 0), "XRBMaterial", "MaterialName"));
}

// ---- partial -----------------------------------------------------------------

struct PartialCase {
    const char* name;
    std::function<void(RCXRBBase*)> fill;
    unsigned short partial;
};

TEST(Partial, FollowsTheRulesOfParameterAndMaterialSets) {
    TempDir dir;
    // Totals of two and two with nothing else changed give 0. The cases with a value off its list
    // start from there and spoil one value each, so that value alone turns the flag to 1.
    const PartialCase cases[] = {
        {"totals left at 0", [](RCXRBBase*) {}, 1},
        {"complete", [](RCXRBBase* lib) { SetTotals(lib, 2, 2); }, 0},
        {"the last material's value off its list",
         [](RCXRBBase* lib) {
             // Index 1 is the last of two materials and the next case uses index 0; together they
             // catch a check that looks at only one end of the list.
             SetTotals(lib, 2, 2);
             SetText(MaterialSet(lib, 1), "XRBMaterial", "MaterialType", "Wood");
         },
         1},
        {"the first material's value off its list",
         [](RCXRBBase* lib) {
             SetTotals(lib, 2, 2);
             SetText(MaterialSet(lib, 0), "XRBMaterial", "MaterialType", "Wood");
         },
         1},
        {"a parameter value off its list",
         [](RCXRBBase* lib) {
             SetTotals(lib, 2, 2);
             SetText(ParameterSet(lib), "XRBParameter", "StressUnits", "9: Furlongs");
         },
         1},
        {"more load cases than the rules allow", [](RCXRBBase* lib) { SetTotals(lib, 201, 1); }, 1},
    };
    // One object for all: each close recomputes partial, whatever the
    // file before left in it.
    Lib lib;
    // Numbers the files, so each case creates a new one while the object is reused.
    int n = 0;
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("partial" + std::to_string(n++) + ".xrb");
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        c.fill(lib);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        // The flag is checked in three places: in the object after its close, in the header record
        // on disk, and in a second object that opens the file.
        EXPECT_EQ(c.partial, RFXRBLibGetPartial(lib));
        EXPECT_EQ(c.partial, ReadHeaderValues(path).partial);
        Lib reader;
        ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
        EXPECT_EQ(c.partial, RFXRBLibGetPartial(reader));
    }
}

}  // namespace
