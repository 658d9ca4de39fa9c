// The load-case and material set lists, MultiMSDResize, the five accessors
// with their references and reports, and what the destructor releases.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "schema_helpers.h"

namespace {

using xrbtest::IsLiveRules;
using xrbtest::IsLiveSet;
using xrbtest::KeyCountOf;
using xrbtest::LastReport;
using xrbtest::LongOf;
using xrbtest::NameOf;
using xrbtest::OpenLibrary;
using xrbtest::RefCountOf;
using xrbtest::Reported;
using xrbtest::TextOf;
using xrbtest::XrbText;

// One of the two indexed lists, as the accessors see it.
struct ListCase {
    const char* label;
    const char* totalKey;
    // The code expected when an index lies outside the list; each list has its own.
    int code;
    const char* function;
    const char* baseName;
    const char* set;
    const char* probeKey;  // a text key without a default
    // The number by which GrowBlockList and MultiMSDResize tell the lists apart, 0 for load cases
    // and 1 for materials. Here it picks the names of the test instances.
    int selector;
    // Member pointers let one test body drive either list: get goes through the public accessor,
    // which may resize the list, while count only reads its present length.
    int (RCXRBBase::*get)(int*, int);
    int (xrb::schema::Description::*count)() const;
};

const ListCase kLists[] = {
    {"load cases", "LoadCaseTotal", XRB_ERR_LOAD_INDEX, "XRBBase::XRBGetLoadMSD", "Load", "XRBLoad", "LoadCaseName", 0,
     &RCXRBBase::XRBGetLoadMSD, &xrb::schema::Description::loadSetCount},
    {"materials", "MaterialTotal", XRB_ERR_MATERIAL_INDEX, "XRBBase::XRBGetMaterialMSD", "Material", "XRBMaterial",
     "GroupName", 1, &RCXRBBase::XRBGetMaterialMSD, &xrb::schema::Description::materialSetCount},
};

// googletest finds this function through the namespace of ListCase. Without it, a failure message
// would show the raw bytes of the struct.
void PrintTo(const ListCase& list, std::ostream* os) { *os << list.label; }

// The parameter pairs one list with one open mode. Each test starts from a fresh object with both
// totals at 0, so no test depends on another.
class SetLists : public ::testing::TestWithParam<std::tuple<ListCase, int>> {
protected:
    void SetUp() override {
        list = std::get<0>(GetParam());
        lib = OpenLibrary(std::get<1>(GetParam()));
    }
    void SetTotal(int total) {
        // This only changes the key; the list itself keeps its length until the next accessor call
        // reads the total. A failed ASSERT here leaves the helper and not the test that called it.
        ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", list.totalKey, total));
    }
    // The set at `index` through the accessor, with the added reference
    // given back at once; 0 when the accessor fails.
    int Get(int index) {
        // No set has the handle -1, so finding it unchanged after a failure proves that the
        // accessor did not touch its output.
        int h = -1;
        if ((lib.get()->*list.get)(&h, index) == 0) {
            EXPECT_EQ(-1, h) << "a failed accessor wrote its output";
            return 0;
        }
        // The handle stays usable after this release because the object keeps its own reference,
        // but only until the object replaces or releases the set.
        RFMultiSetDataRelease(h);
        return h;
    }
    void ExpectRangeError(int index, int count) {
        // Earlier reports are cleared so that the one read below can come only from this call.
        RFErrorClear();
        EXPECT_EQ(0, Get(index));
        const Reported r = LastReport();
        EXPECT_EQ(list.code, r.code);
        EXPECT_EQ(list.function, r.function);
        EXPECT_EQ(0, r.flag);
        // The "Max value" in the message is the number of sets, one more than the highest valid
        // index. Index 3 in a list of 3 gives the text of the code followed by " 3 [Max value =
        // 3]".
        EXPECT_EQ(XrbText(list.code) + " " + std::to_string(index) + " [Max value = " + std::to_string(count) + "]",
                  r.message);
    }
    int Count() const { return (lib->description.*list.count)(); }

    ListCase list{};
    std::unique_ptr<RCXRBBase> lib;
};

// In modes 3 and 4 the list follows the total at every call: empty at the
// default 0, grown to the total with sets named after the base name.
TEST_P(SetLists, FollowsTheTotalWithNamedSets) {
    ExpectRangeError(0, 0);
    SetTotal(3);
    // The first call, for index 0, already grows the list to all three sets, since growth goes by
    // the total and not by the index asked for.
    for (int i = 0; i < 3; ++i) {
        const int h = Get(i);
        ASSERT_NE(0, h) << xrbtest::LastError();
        EXPECT_EQ(std::string(list.baseName) + " " + std::to_string(i), NameOf(h));
    }
    EXPECT_EQ(3, Count());
    // Both ends are tested: 3 is the first index past the list, and -1 must be refused before it
    // is used to read a slot.
    ExpectRangeError(3, 3);
    ExpectRangeError(-1, 3);
}

// Lowering the total hides the sets above it without releasing them;
// raising it again builds fresh sets with the schema's defaults in their
// slots and releases the hidden ones.
TEST_P(SetLists, ShrinksWithoutReleasingAndGrowsBackFresh) {
    SetTotal(3);
    std::vector<int> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(Get(i));
        // The text marks the three first sets, so a kept set can later be told from a rebuilt one
        // by its content as well as its handle.
        ASSERT_KOR_OK(RFMultiSetDataSetString(first.back(), list.set, list.probeKey, "changed"));
    }
    SetTotal(1);
    // This call does the shrinking. Slot 0 lies below the new total of 1 and keeps its set.
    EXPECT_EQ(first[0], Get(0));
    ExpectRangeError(1, 1);
    EXPECT_TRUE(IsLiveSet(first[1]));
    EXPECT_TRUE(IsLiveSet(first[2]));

    SetTotal(3);
    EXPECT_EQ(first[0], Get(0));
    EXPECT_EQ("changed", TextOf(first[0], list.set, list.probeKey));
    for (int i = 1; i < 3; ++i) {
        const int h = Get(i);
        ASSERT_NE(0, h);
        // Growing from 1 to 3 refills slots 1 and 2 and releases what they held. Code that keeps a
        // handle over such a change must therefore hold a reference of its own.
        EXPECT_FALSE(IsLiveSet(first[static_cast<size_t>(i)]));
        EXPECT_EQ("", TextOf(h, list.set, list.probeKey));
    }
}

// A negative total reads as an empty list.
TEST_P(SetLists, NegativeTotalGivesAnEmptyList) {
    // The list is filled first, so the negative total has to empty a list with sets in it and not
    // one that was empty anyway.
    SetTotal(2);
    ASSERT_NE(0, Get(1));
    SetTotal(-5);
    // The report names 0 as the count and not -5, so the negative total is turned into 0 before
    // the index is compared.
    ExpectRangeError(0, 0);
    EXPECT_EQ(0, Count());
}

// Two lists and two modes give four instances of every test of the fixture.
INSTANTIATE_TEST_SUITE_P(CreateModes, SetLists,
                         ::testing::Combine(::testing::ValuesIn(kLists),
                                            ::testing::Values(XRB_MODE_CREATE, XRB_MODE_NEW)),
                         [](const auto& info) {
                             // googletest allows only letters, digits and underscores in these
                             // names and wants each to be unique. The labels contain a blank, so
                             // the names are put together from the selector and the mode number.
                             return std::string(std::get<0>(info.param).selector == 0 ? "Load" : "Material") + "Mode" +
                                    std::to_string(std::get<1>(info.param));
                         });

// In modes 1 and 2 the accessors keep the lists as the open left them.
TEST(SetListsExisting, AccessorsDoNotFollowTheTotals) {
    for (int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
        for (const ListCase& list : kLists) {
            SCOPED_TRACE(std::string(list.label) + " in mode " + std::to_string(mode));
            auto lib = OpenLibrary(mode);
            ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", list.totalKey, 2));
            // This call takes the place of the open: it builds two sets from the total of 2. The
            // later change to 4 must not reach the list, so index 2 fails and index 1 still
            // succeeds.
            ASSERT_KOR_OK(lib->description.AllocateBlockLists(lib->stream));
            EXPECT_EQ(2, (lib->description.*list.count)());
            ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", list.totalKey, 4));
            int h = 0;
            RFErrorClear();
            EXPECT_EQ(0, (lib.get()->*list.get)(&h, 2));
            EXPECT_EQ(list.code, LastReport().code);
            EXPECT_NE(0, (lib.get()->*list.get)(&h, 1));
            RFMultiSetDataRelease(h);
        }
    }
}

TEST(SetListsExisting, AllocateBlockListsFollowsBothTotals) {
    auto lib = OpenLibrary(XRB_MODE_READ, 0);
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "LoadCaseTotal", 3));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "MaterialTotal", 2));
    ASSERT_KOR_OK(lib->description.AllocateBlockLists(lib->stream));
    ASSERT_EQ(3, lib->description.loadSetCount());
    ASSERT_EQ(2, lib->description.materialSetCount());
    // Sets are numbered from 0, so the third load case is "Load 2" and the second material
    // "Material 1".
    EXPECT_EQ("Load 2", NameOf(lib->description.loadSets()[2]));
    EXPECT_EQ("Material 1", NameOf(lib->description.materialSets()[1]));
    // Sub-version 0: material sets of 20 keys, holding the material rules.
    EXPECT_EQ(20, KeyCountOf(lib->description.materialSets()[1], "XRBMaterial"));
    // Allocation names nothing: the default names are MultiMSDResize's.
    EXPECT_EQ("", TextOf(lib->description.loadSets()[0], "XRBLoad", "LoadCaseName"));
    EXPECT_EQ(0, LongOf(lib->description.loadSets()[0], "XRBLoad", "LoadCaseID"));

    // A negative total is no failure here: the call succeeds and leaves an empty list.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "LoadCaseTotal", -1));
    ASSERT_KOR_OK(lib->description.AllocateBlockLists(lib->stream));
    EXPECT_EQ(0, lib->description.loadSetCount());
}

// Totals read from a file cannot name more blocks than bytes are left
// behind the stream position: such a file is damaged, and no sets are built
// for it.
TEST(SetListsExisting, TotalsBeyondTheBytesLeftFail) {
    struct Case {
        int loads;
        int materials;
        bool fits;
    };
    // The file has ten bytes, and the two totals are added before the comparison. So 5 and 5 just
    // fit, while 6 and 5 fail although each would fit alone. The row with 2000000000 must be
    // refused by its size, without an attempt to build that many sets.
    const Case cases[] = {{5, 5, true}, {11, 0, false}, {0, 11, false}, {6, 5, false}, {2000000000, 1, false}};
    xrbtest::TempDir dir;
    const std::string path = dir.File("ten.bin");
    xrbtest::WriteBytes(path, std::vector<uint8_t>(10, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.loads) + " load cases, " + std::to_string(c.materials) + " materials");
        auto lib = OpenLibrary(XRB_MODE_READ);
        lib->stream.SetFilename(path.c_str());
        // The stream must be open for its remaining bytes to count. Nothing has been read yet, so
        // all ten are left; their values do not matter.
        ASSERT_KOR_OK(lib->stream.open(XRB_MODE_READ));
        ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "LoadCaseTotal", c.loads));
        ASSERT_KOR_OK(
            RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "MaterialTotal", c.materials));
        EXPECT_EQ(c.fits, lib->description.AllocateBlockLists(lib->stream) != 0);
        if (!c.fits) {
            // The limit is 10 and not 0, so sets already in a list are accepted after a refusal as
            // long as they are no more than the bytes of the file.
            EXPECT_LE(lib->description.loadSetCount() + lib->description.materialSetCount(), 10);
        }
    }
}

// ---- MultiMSDResize -----------------------------------------------------------

TEST(MultiMSDResize, NamesOnlyTheLoadCasesItAdds) {
    // The first argument is the new total and the second selects the list. An added load case at
    // index i gets identifier i + 1 and a name ending in i, so index 4 holds identifier 5 and
    // "Load Case Number  4".
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    ASSERT_KOR_OK(lib->description.MultiMSDResize(2, 0));
    ASSERT_EQ(2, lib->description.loadSetCount());
    EXPECT_EQ(1, LongOf(lib->description.loadSets()[0], "XRBLoad", "LoadCaseID"));
    EXPECT_EQ("Load Case Number  0", TextOf(lib->description.loadSets()[0], "XRBLoad", "LoadCaseName"));
    EXPECT_EQ(2, LongOf(lib->description.loadSets()[1], "XRBLoad", "LoadCaseID"));
    EXPECT_EQ("Load Case Number  1", TextOf(lib->description.loadSets()[1], "XRBLoad", "LoadCaseName"));
    EXPECT_EQ("Load 1", NameOf(lib->description.loadSets()[1]));

    // The changed name shows that the next resize, from 2 to 5, writes only to the sets at indexes
    // 2 to 4.
    ASSERT_KOR_OK(RFMultiSetDataSetString(lib->description.loadSets()[0], "XRBLoad", "LoadCaseName", "kept"));
    ASSERT_KOR_OK(lib->description.MultiMSDResize(5, 0));
    EXPECT_EQ("kept", TextOf(lib->description.loadSets()[0], "XRBLoad", "LoadCaseName"));
    EXPECT_EQ(5, LongOf(lib->description.loadSets()[4], "XRBLoad", "LoadCaseID"));
    EXPECT_EQ("Load Case Number  4", TextOf(lib->description.loadSets()[4], "XRBLoad", "LoadCaseName"));

    // Shrinking names nothing and keeps the sets below the total.
    ASSERT_KOR_OK(lib->description.MultiMSDResize(1, 0));
    EXPECT_EQ(1, lib->description.loadSetCount());
    EXPECT_EQ("kept", TextOf(lib->description.loadSets()[0], "XRBLoad", "LoadCaseName"));
}

TEST(MultiMSDResize, NamesOnlyTheMaterialsItAdds) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    // Two materials made by the accessor get no default name.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "MaterialTotal", 2));
    int h = 0;
    // Asking for index 1 makes the accessor grow the list to the total of 2. The resize to 3 then
    // adds just the set at index 2, and that one alone gets a name.
    ASSERT_KOR_OK(lib->XRBGetMaterialMSD(&h, 1));
    RFMultiSetDataRelease(h);
    ASSERT_KOR_OK(lib->description.MultiMSDResize(3, 1));
    EXPECT_EQ("", TextOf(lib->description.materialSets()[0], "XRBMaterial", "GroupName"));
    EXPECT_EQ("", TextOf(lib->description.materialSets()[1], "XRBMaterial", "GroupName"));
    EXPECT_EQ("Material Number  2", TextOf(lib->description.materialSets()[2], "XRBMaterial", "GroupName"));
    // Materials have no identifier key.
    int id = 0;
    // The read must fail because the key does not exist; a 0 read with success would mean that the
    // set has it.
    EXPECT_EQ(0, RFMultiSetDataGetLong(lib->description.materialSets()[2], "XRBMaterial", "LoadCaseID", &id));
}

TEST(MultiMSDResize, RefusesAnUnknownSelector) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    // An unknown selector makes the call return 0, and neither list may change.
    EXPECT_EQ(0, lib->description.MultiMSDResize(1, 2));
    EXPECT_EQ(0, lib->description.loadSetCount());
    EXPECT_EQ(0, lib->description.materialSetCount());
}

// ---- MultiMSDAllocate -----------------------------------------------------------

// A list that cannot grow reports -262248 with flag 1 and keeps its count
// and sets.
TEST(MultiMSDAllocate, ListThatCannotGrowReportsAndKeepsItsSets) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    ASSERT_KOR_OK(lib->description.MultiMSDResize(2, 0));
    // The handle is noted before the failing growth, to show afterwards that the slot still holds
    // the same set and that the set is still alive.
    const int held = lib->description.loadSets()[1];
    RFErrorClear();
    // The request is for 1073741824 sets, far more than the list is expected to get memory for.
    // The old array must stay in place until a larger one has been obtained, or the two sets would
    // be lost.
    EXPECT_EQ(0, lib->description.GrowBlockList(0, 1 << 30));
    const Reported r = LastReport();
    EXPECT_EQ(XRB_ERR_NO_MEMORY, r.code);
    EXPECT_EQ("XRBBase::MultiMSDAllocate", r.function);
    EXPECT_EQ(1, r.flag);
    EXPECT_EQ(XrbText(XRB_ERR_NO_MEMORY), r.message);
    EXPECT_EQ(2, lib->description.loadSetCount());
    EXPECT_EQ(held, lib->description.loadSets()[1]);
    EXPECT_TRUE(IsLiveSet(held));
}

// ---- accessors ------------------------------------------------------------------

struct AccessorCase {
    const char* function;
    // The lambdas below capture nothing and so convert to this plain pointer. They fix the index
    // at 0 for the two lists, which lets all accessors be called in the same way.
    int (*get)(RCXRBBase&, int*);
};

const AccessorCase kAccessors[] = {
    {"XRBBase::XRBGetHeaderMSD", [](RCXRBBase& l, int* h) { return l.XRBGetHeaderMSD(h); }},
    {"XRBBase::XRBGetParameterMSD", [](RCXRBBase& l, int* h) { return l.XRBGetParameterMSD(h); }},
    {"XRBBase::XRBGetLoadMSD", [](RCXRBBase& l, int* h) { return l.XRBGetLoadMSD(h, 0); }},
    {"XRBBase::XRBGetMaterialMSD", [](RCXRBBase& l, int* h) { return l.XRBGetMaterialMSD(h, 0); }},
    {"XRBBase::XRBGetDataMSD", [](RCXRBBase& l, int* h) { return l.XRBGetDataMSD(h); }},
};

// Each accessor hands out the held set with one reference added; the
// caller's release leaves the object's own reference.
TEST(Accessors, HandOutTheHeldSetWithOneReferenceAdded) {
    // Both totals must be 1, or the list accessors would have no set at index 0. The other three
    // sets were built by OpenLibrary.
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "LoadCaseTotal", 1));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "MaterialTotal", 1));
    for (const AccessorCase& a : kAccessors) {
        SCOPED_TRACE(a.function);
        RFErrorClear();
        int h = 0;
        ASSERT_EQ(1, a.get(*lib, &h)) << xrbtest::LastError();
        EXPECT_FALSE(LastReport().any) << "an open object makes no report";
        // One reference belongs to the object and one to this caller. The second call makes it 3,
        // and the two releases bring it back to 1, which keeps the set alive for the last reading.
        EXPECT_EQ(2, RefCountOf(h));
        int again = 0;
        ASSERT_EQ(1, a.get(*lib, &again));
        EXPECT_EQ(h, again);
        EXPECT_EQ(3, RefCountOf(h));
        RFMultiSetDataRelease(again);
        RFMultiSetDataRelease(h);
        EXPECT_EQ(1, RefCountOf(h));
    }
    int load = 0;
    ASSERT_EQ(1, lib->XRBGetLoadMSD(&load, 0));
    EXPECT_EQ(lib->description.loadSets()[0], load);
    RFMultiSetDataRelease(load);
}

// Before any open no set exists: each accessor reports -262244 under its own
// name, hands out nothing and fails.
TEST(Accessors, BeforeAnyOpenReportAndHandOutNothing) {
    // BuildBlocks has not been called for this object, so its set slots are 0 and its lists are
    // empty.
    RCXRBBase lib;
    for (const AccessorCase& a : kAccessors) {
        SCOPED_TRACE(a.function);
        RFErrorClear();
        int h = -1;
        EXPECT_EQ(0, a.get(lib, &h));
        EXPECT_EQ(-1, h);
        const Reported r = LastReport();
        ASSERT_TRUE(r.any);
        // The two list accessors are recognised by their function names, because they make a
        // second report after the first and need other expectations.
        const bool indexed = std::string(a.function).find("Load") != std::string::npos ||
                             std::string(a.function).find("Material") != std::string::npos;
        if (indexed) {
            // The open-flag report comes first; the empty list then gives the
            // range error, which is the last one recorded.
            EXPECT_EQ(a.function, r.function);
            EXPECT_NE(std::string::npos, r.message.find("[Max value = 0]"));
        } else {
            EXPECT_EQ(XRB_ERR_NOT_OPEN, r.code);
            EXPECT_EQ(a.function, r.function);
            EXPECT_EQ(0, r.flag);
            EXPECT_EQ(XrbText(XRB_ERR_NOT_OPEN), r.message);
        }
    }
}

// A reference added here could not be given back, since the caller never receives the handle. The
// count must therefore stay at 1.
TEST(Accessors, NullOutputFailsWithoutAddingAReference) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    EXPECT_EQ(0, lib->XRBGetParameterMSD(nullptr));
    EXPECT_EQ(1, RefCountOf(lib->description.parameterSet()));
}

// ---- CheckOpen ----------------------------------------------------------------

TEST(CheckOpen, ReportsOnlyWhileNoFileIsOpen) {
    // CheckOpen hands its argument on as the function name of the report, so the report names the
    // operation that was called and not CheckOpen itself.
    RCXRBBase lib;
    lib.openFlag = 0;
    RFErrorClear();
    lib.CheckOpen("XRBBase::XRBClose");
    Reported r = LastReport();
    EXPECT_EQ(XRB_ERR_NOT_OPEN, r.code);
    EXPECT_EQ("XRBBase::XRBClose", r.function);
    EXPECT_EQ(0, r.flag);
    EXPECT_EQ(XrbText(XRB_ERR_NOT_OPEN), r.message);

    lib.openFlag = 1;
    // The report of the first half has to be cleared, or it would still be found as the last one
    // below.
    RFErrorClear();
    lib.CheckOpen("XRBBase::XRBClose");
    EXPECT_FALSE(LastReport().any);
}

// ---- the object --------------------------------------------------------------

TEST(LibraryObject, NewObjectHasTheDocumentedFieldsAndEnumerationTables) {
    RCXRBBase lib;
    EXPECT_EQ(kLibraryComponentId, lib.GetID());
    EXPECT_EQ(1, lib.RefCount());
    EXPECT_EQ(8, lib.GetDataSource());
    EXPECT_EQ(0, lib.GetPartial());
    EXPECT_EQ(0, lib.GetWorstCalPoint());
    EXPECT_STREQ("8,3", lib.GetUserHeadStr().Text());
    // Before any build the material count is 20, the short form; building for sub-version 1 raises
    // it to 22.
    EXPECT_EQ(20, lib.description.materialKeyCount());
    EXPECT_EQ(0, lib.description.headerSet());
    EXPECT_EQ(nullptr, lib.description.loadSets());
    // The tables are read by index right after this, so the test stops here if the object was not
    // fully set up.
    ASSERT_TRUE(lib.IsComplete());
    // Keys without a list have an empty entry.
    std::string parameterLists, materialLists;
    for (int i = 0; i < kParameterKeyCount; ++i)
        parameterLists += lib.description.parameterEnumLists()[i].count > 0 ? 'L' : '-';
    for (int i = 0; i < kMaterialKeyCount; ++i)
        materialLists += lib.description.materialEnumLists()[i].count > 0 ? 'L' : '-';
    // One letter stands for each key, L where it has a list. Here 5, 6 and 4 letters make the 15
    // parameter lists, and the last three places are the keys left out for sub-version 0.
    EXPECT_EQ("LLLLL----LLLLLL----LLLL", parameterLists);
    EXPECT_EQ("LL----L-------------L-", materialLists);
}

TEST(LibraryObject, AttributesReadBackWhatWasSet) {
    RCXRBBase lib;
    EXPECT_EQ(1, lib.SetDataSource(65535));
    EXPECT_EQ(65535, lib.GetDataSource());
    const std::string sixty(60, 'x');
    EXPECT_EQ(1, lib.SetUserHeadStr(sixty.c_str()));
    EXPECT_EQ(sixty, lib.GetUserHeadStr().Text());
    // A null pointer is accepted and stored as an empty text, which replaces the sixty characters
    // set before.
    EXPECT_EQ(1, lib.SetUserHeadStr(nullptr));
    EXPECT_STREQ("", lib.GetUserHeadStr().Text());
    EXPECT_EQ(1, lib.SetWorstCalPoint(-42));
    EXPECT_EQ(-42, lib.GetWorstCalPoint());
}

// The destructor releases every set and rules object, those above the
// counts of shrunk lists included.
TEST(LibraryObject, DestructionReleasesEverySetAndRules) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    ASSERT_KOR_OK(lib->description.MultiMSDResize(4, 0));
    ASSERT_KOR_OK(lib->description.MultiMSDResize(3, 1));
    // All ten sets and both rules objects are noted while the lists still count them; after the
    // shrinking, the lists can no longer be used to find them.
    std::vector<int> sets = {lib->description.headerSet(), lib->description.parameterSet(), lib->description.dataSet()};
    for (int i = 0; i < 4; ++i) sets.push_back(lib->description.loadSets()[i]);
    for (int i = 0; i < 3; ++i) sets.push_back(lib->description.materialSets()[i]);
    const int rules[] = {lib->description.parameterRules(), lib->description.materialRules()};
    // Shrink both lists, and start a new file's lists the way an open does.
    ASSERT_KOR_OK(lib->description.MultiMSDResize(1, 0));
    // Both lists now count fewer sets than their slots hold, so a destructor that went by the
    // counts would leave sets alive.
    lib->description.ClearLists();
    lib.reset();
    for (int h : sets) EXPECT_FALSE(IsLiveSet(h)) << h;
    for (int r : rules) EXPECT_FALSE(IsLiveRules(r)) << r;
}

}  // namespace
