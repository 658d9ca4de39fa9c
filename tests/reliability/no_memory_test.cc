// Memory that cannot be had never becomes a C++ exception outside the
// library: this program's operator new throws (and its nothrow form gives
// null) while a test says so, and every export and the error record must
// answer with 0 and a record, or succeed, but never throw. The sweep at the
// end makes each allocation of every export of libxrblib and libxrbbulk
// (the fatigue and rainflow calls included) fail in turn.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "korlib.h"
#include "test_support.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrblib.h"
#include "xrblib_format.h"
#include "xrbrecover.h"

namespace {

// Set and read per thread, so memory runs short only on the thread that runs the test; an
// allocation made by another thread still succeeds.
thread_local bool newFails = false;
thread_local int newsBeforeFailing = 0;  // while newFails: allocations that still succeed
// While counting, the allocations made so far, and the one (from 0) that
// fails; the others succeed.
thread_local bool counting = false;
// The allocation that fails is counted too, and counting goes on after it, so a total above
// failingAllocation shows that the failure did take place.
thread_local long allocations = 0;
thread_local long failingAllocation = -1;

// Out of line, so that the compiler does not pair malloc with operator
// delete across the replacement functions and warn of a mismatch.
[[gnu::noinline]] void* Allocate(std::size_t bytes) noexcept {
    // The && keeps the count still unless counting is on. With failingAllocation 2, the first
    // three allocations see 0, 1 and 2; the third gives null and leaves the count at 3, and later
    // ones succeed again.
    if (counting && allocations++ == failingAllocation) return nullptr;
    // With newsBeforeFailing 1, the first allocation tests 1 and passes, leaving 0; the second
    // tests 0 and fails, as do those after it until newFails is cleared.
    if (newFails && newsBeforeFailing-- <= 0) return nullptr;
    // malloc may answer a request for 0 bytes with null, which operator new would take for a
    // failure, so at least one byte is asked for.
    return std::malloc(bytes != 0 ? bytes : 1);
}
[[gnu::noinline]] void Deallocate(void* block) noexcept { std::free(block); }

}  // namespace

// Replaces the global operator for the program, so ordinary new expressions go through Allocate.
// It throws at once and calls no new-handler, which would otherwise get a chance to free memory
// and have the request tried again.
void* operator new(std::size_t bytes) {
    if (void* block = Allocate(bytes)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
// Shares Allocate and its counters with the throwing form, so an allocation has one number in the
// sweep whichever form asks for it.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* block) noexcept { Deallocate(block); }
void operator delete[](void* block) noexcept { Deallocate(block); }
// The sized forms must be replaced along with the plain ones, as the compiler may call either;
// free needs no size, so it is dropped.
void operator delete(void* block, std::size_t) noexcept { Deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { Deallocate(block); }

namespace {

// Runs `call` while operator new fails (after `successes` allocations that
// succeed); false when it threw.
bool RunsWithoutNew(const std::function<void()>& call, int successes = 0) {
    bool threw = false;
    newFails = true;
    newsBeforeFailing = successes;
    try {
        call();
    } catch (...) {
        threw = true;
    }
    // Cleared on both paths before returning, since the assertions that follow need memory
    // themselves to build their messages.
    newFails = false;
    return !threw;
}

TEST(NoMemory, TheErrorRecordFallsBackToAStaticRecord) {
    // Both strings are made while memory is there, so the failure can only strike inside
    // RFErrorSet.
    const std::string longMessage(200, 'm');
    const std::string longFunction(100, 'f');
    EXPECT_TRUE(RunsWithoutNew([&] { RFErrorSet(KOR_ERR_FORMAT, longMessage.c_str(), longFunction.c_str(), 1); }));
    int code = 0, flag = -1;
    const char* message = nullptr;
    const char* function = nullptr;
    ASSERT_EQ(1, RFErrorGetLast(&code, &message, &function, &flag));
    EXPECT_EQ(KOR_ERR_MEMORY, code);
    EXPECT_STREQ("memory cannot be had to record an error", message);
    EXPECT_STREQ("RFErrorSet", function);
    // The call passed flag 1; the 0 read here shows that the flag too comes from the static record
    // and not from the arguments.
    EXPECT_EQ(0, flag);
    // With memory back, records hold what they are given again.
    RFErrorSet(KOR_ERR_FORMAT, longMessage.c_str(), "again", 1);
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    EXPECT_EQ(longMessage, xrbtest::LastErrorMessage());
    EXPECT_EQ("again", xrbtest::LastErrorFunction());
}

// A stream is two allocations, the object and its state; whichever fails,
// RFIoCreate gives null and a record.
TEST(NoMemory, AStreamThatCannotBeMadeIsNullWithARecord) {
    xrbtest::TempDir dir;
    const std::string path = dir.File("stream.bin");
    // With 0 successes the first allocation fails, with 1 the second does, which covers both
    // halves of the stream.
    for (int successes = 0; successes < 2; ++successes) {
        SCOPED_TRACE(successes);
        // Starts as a non-null value that is never dereferenced, so the null checked below must
        // have come from the call.
        RCIo* stream = reinterpret_cast<RCIo*>(1);
        RFErrorClear();
        ASSERT_TRUE(RunsWithoutNew([&] { stream = RFIoCreate(path.c_str(), 3); }, successes));
        EXPECT_EQ(nullptr, stream);
        EXPECT_EQ(KOR_ERR_MEMORY, xrbtest::LastErrorCode());
    }
}

// Writes a file of three points while memory is still there, so that each test can open it with
// its own library object and have only the call under test run short.
class ShortOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("points.xrb");
        RCXRBBase* lib = RFXRBLibCreate();
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path_.c_str(), XRB_MODE_CREATE));
        int data = 0;
        ASSERT_KOR_OK(RFXRBLibGetDataMSD(lib, &data));
        const int hist = RFHistCreate();
        ASSERT_KOR_OK(RFHistSetCount(hist, 0, 0, 3.0));
        // Nodes 0, 1 and 2 are stored from the same data set and histogram handles; only the node
        // number changes between the stores.
        for (int i = 0; i < 3; ++i) {
            ASSERT_KOR_OK(RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", i));
            ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, data, hist));
        }
        RFHistRelease(hist);
        RFMultiSetDataRelease(data);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        RFXRBLibRelease(lib);
    }

    // `result` of a call made without memory: a success, or 0 with a record.
    static void ExpectHonest(int result, const char* what) {
        if (result == 0) {
            EXPECT_NE(0, xrbtest::LastErrorCode()) << what << " gave 0 without a record";
        }
    }

    xrbtest::TempDir dir_;
    std::string path_;
};

TEST_F(ShortOfMemory, CreationGivesNullAndARecord) {
    RCXRBBase* lib = reinterpret_cast<RCXRBBase*>(1);
    RFErrorClear();
    ASSERT_TRUE(RunsWithoutNew([&] { lib = RFXRBLibCreate(); }));
    EXPECT_EQ(nullptr, lib);
    // Creation is held to the library's own code, XRB_ERR_NO_MEMORY, where the stream test above
    // expects KOR_ERR_MEMORY.
    EXPECT_EQ(XRB_ERR_NO_MEMORY, xrbtest::LastErrorCode());
}

TEST_F(ShortOfMemory, AnOpenFailsWithoutThrowing) {
    for (const int mode : {XRB_MODE_READ, XRB_MODE_UPDATE, XRB_MODE_CREATE}) {
        SCOPED_TRACE(mode);
        // Creating gets a path of its own, so the fixture's file is not replaced; the other two
        // modes need that file to exist.
        const std::string path = mode == XRB_MODE_CREATE ? dir_.File("new.xrb") : path_;
        // The object is made while memory is there, so that it is the open that fails and not the
        // creation.
        RCXRBBase* lib = RFXRBLibCreate();
        int result = -1;
        RFErrorClear();
        ASSERT_TRUE(RunsWithoutNew([&] { result = RFXRBLibOpen(lib, path.c_str(), mode); }));
        EXPECT_EQ(0, result);
        ExpectHonest(result, "RFXRBLibOpen");
        RFXRBLibRelease(lib);
    }
}

TEST_F(ShortOfMemory, ReadsStoresAndClosesFailWithoutThrowing) {
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path_.c_str(), XRB_MODE_UPDATE));
    int data = 0;
    ASSERT_KOR_OK(RFXRBLibGetDataMSD(lib, &data));
    const int hist = RFHistCreate();
    ASSERT_KOR_OK(RFHistSetCount(hist, 0, 0, 3.0));
    int parameters = 0;
    ASSERT_KOR_OK(RFXRBLibGetParameterMSD(lib, &parameters));
    // Load cases are numbered from 0, so a total of 2 is what makes case 1, asked for in the table
    // below, a valid one.
    ASSERT_KOR_OK(RFMultiSetDataSetString(parameters, "XRBParameter", "LoadCaseTotal", "2"));

    // Sixty characters are more than the common standard libraries keep inside a std::string
    // object, so a copy into one has to allocate.
    const std::string heading(60, 'h');
    // The calls run in this order on one open library object, each meeting whatever state the
    // failed ones before it left. The close stands last because the others need the file open.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"RFXRBLibGetDataPoint",
         [&] {
             int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = 0;
             const int ok = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found);
             // The two handles are the caller's to release only when a point was found; a
             // successful call may also find none.
             if (found != 0) {
                 RFMultiSetDataRelease(set);
                 RFHistRelease(histogram);
             }
             return ok;
         }},
        {"RFXRBLibListDataPoints",
         [&] {
             int cursor = 0, node = 0, element = 0, found = 0;
             return RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found);
         }},
        {"RFXRBLibStoreDataPoint", [&] { return RFXRBLibStoreDataPoint(lib, data, hist); }},
        {"RFXRBLibGetLoadMSD",
         [&] {
             int set = 0;
             const int ok = RFXRBLibGetLoadMSD(lib, &set, 1);
             if (ok != 0) RFMultiSetDataRelease(set);
             return ok;
         }},
        {"RFXRBLibSetUserHeadStr", [&] { return RFXRBLibSetUserHeadStr(lib, heading.c_str()); }},
        {"RFXRBLibGetUserHeadStr",
         [&] {
             char* text = nullptr;
             int length = 0;
             const int ok = RFXRBLibGetUserHeadStr(lib, &text, &length);
             RFFree(text);
             return ok;
         }},
        {"RFXRBBulkCount",
         [&] {
             int64_t points = 0, cells = 0;
             return RFXRBBulkCount(lib, &points, &cells);
         }},
        {"RFXRBLibSave", [&] { return RFXRBLibSave(lib, 0, 0); }},
        {"RFXRBLibClose", [&] { return RFXRBLibClose(lib, 0); }},
    };
    // A failure here does not end the loop, so one call that throws does not hide how the rest
    // behave.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Starts at -1 so that a 0 can only be the call's own answer.
        int result = -1;
        RFErrorClear();
        EXPECT_TRUE(RunsWithoutNew([&] { result = call(); })) << name << " threw";
        ExpectHonest(result, name);
    }
    RFMultiSetDataRelease(parameters);
    RFHistRelease(hist);
    RFMultiSetDataRelease(data);
    RFXRBLibRelease(lib);
}

// ---- every export, each of its allocations failing in turn -------------------

// What the calls of the sweep work on: a library object (open on a fresh
// copy of the file, or not open), a data set and a histogram for a store, a
// rainflow counter holding a few cycles, and the fatigue setup.
class Scene {
public:
    // kNo leaves the library object without a file, for calls that open one themselves, work on a
    // path or need no file. kUpdate also makes the sweep check the file's points after each turn.
    enum class Open { kNo, kRead, kUpdate };

    // Runs before counting starts, so none of its allocations are failed. The copy is overwritten
    // each time, so what a failed call did to the file in one turn cannot reach the next.
    Scene(const std::string& file, const std::string& copy, Open open) : path(copy) {
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        lib = RFXRBLibCreate();
        if (open != Open::kNo) RFXRBLibOpen(lib, copy.c_str(), open == Open::kRead ? XRB_MODE_READ : XRB_MODE_UPDATE);
        RFXRBLibGetDataMSD(lib, &data);
        // Node 77 is not among the nodes 1 to 3 of the sweep file, so the store in the sweep is
        // for a point the file does not have yet.
        RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", 77);
        hist = RFHistCreate();
        RFHistSetCount(hist, 1, 0, 2.0);
        counter = RFXRBRainflowCreate(XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0);
        // Only processed, not finished: RFXRBRainflowFinish is itself swept and is to meet a
        // counter that is still running.
        const double series[] = {0.0, 50.0, -20.0, 80.0, -40.0, 10.0, 0.0};
        RFXRBRainflowProcess(counter, series, 7, nullptr);
        curve.material = 0;
        curve.sri1 = 2000.0;
        curve.b1 = -0.15;
        curve.nc1 = HUGE_VAL;
        setup.curveCount = 1;
        // Points into this same object, so the setup is valid only as long as the scene lives and
        // stays where it is.
        setup.curves = &curve;
        setup.correction = XRB_CORRECTION_GOODMAN;
    }
    // A copy would release the same handles a second time, and its setup would still point at the
    // curve of the scene it was copied from.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // In the sweep this runs after counting is switched off, so the releases have memory. It also
    // closes the scene's hold on the file before the points are counted.
    ~Scene() {
        RFXRBRainflowRelease(counter);
        RFHistRelease(hist);
        RFMultiSetDataRelease(data);
        // Follows what the swept call did: after a successful RFXRBLibAddRef there are two
        // references to give back, after a successful RFXRBLibRelease none, and otherwise the one
        // from creation.
        for (; references > 0; --references) RFXRBLibRelease(lib);
        if (created != nullptr) RFXRBLibRelease(created);
    }

    std::string path;
    RCXRBBase* lib = nullptr;
    int references = 1;            // of lib, to give back
    RCXRBBase* created = nullptr;  // by RFXRBLibCreate in the sweep
    int data = 0, hist = 0;
    XRBRainflowCounter* counter = nullptr;
    XRBSNCurve curve{};
    XRBFatigueSetup setup{};
    // Outputs of the calls.
    int out[6] = {};
    char* text = nullptr;
    // Some calls split this array: RFXRBBulkCellCounts, asked about four points, gets its second
    // output at wide + 4, so eight elements are the least that will do.
    int64_t wide[8] = {};
    double reals[8] = {};
    XRBPointValues points[4] = {};
    XRBHistShape shapes[4] = {};
    // One more than the four points, as the cells of point i run from cellStart[i] to cellStart[i
    // + 1].
    int64_t cellStart[5] = {};
    // The 64 here and in cycles is the capacity passed to the bulk read and to the rainflow
    // histograms; change them together.
    uint32_t cells[64] = {};
    double cycles[64] = {};
    XRBRainflowCycle rainflow[16] = {};
};

// `ok`, after giving back the data set a set accessor handed out.
int SetGivenBack(int ok, int set) {
    if (ok != 0) RFMultiSetDataRelease(set);
    return ok;
}

// A call's result when it has none that says success or failure.
constexpr int kNoStatus = -1;

// One row of the sweep and the parameter of one test. A name may end in a variant in brackets, as
// in "RFXRBLibOpen(read)"; the part before the bracket must be the exported name, since the table
// test compares it with the version scripts.
struct SweptExport {
    const char* name;
    Scene::Open open;
    std::function<int(Scene&)> call;  // 1, 0 with a record, or kNoStatus
};

// The lambdas capture nothing and take the scene as an argument, because one row is called many
// times, each time on a new scene. Whatever a lambda does besides the export itself is counted
// too, so its own code should not allocate. A new export needs a row here, or NamesEveryExport
// fails.
std::vector<SweptExport> EveryExport() {
    using Open = Scene::Open;
    return {
        // xrblib
        {"RFXRBLibCreate", Open::kNo, [](Scene& s) { return (s.created = RFXRBLibCreate()) != nullptr ? 1 : 0; }},
        {"RFXRBLibRelease", Open::kUpdate,
         [](Scene& s) {
             // Subtracts only when the release succeeded, so that after a failure the scene still
             // gives the reference back.
             const int ok = RFXRBLibRelease(s.lib);
             s.references -= ok;
             return ok;
         }},
        {"RFXRBLibAddRef", Open::kUpdate,
         [](Scene& s) {
             const int ok = RFXRBLibAddRef(s.lib);
             s.references += ok;
             return ok;
         }},
        {"RFXRBLibOpen(read)", Open::kNo, [](Scene& s) { return RFXRBLibOpen(s.lib, s.path.c_str(), XRB_MODE_READ); }},
        {"RFXRBLibOpen(update)", Open::kNo,
         [](Scene& s) { return RFXRBLibOpen(s.lib, s.path.c_str(), XRB_MODE_UPDATE); }},
        {"RFXRBLibClose", Open::kUpdate, [](Scene& s) { return RFXRBLibClose(s.lib, 0); }},
        {"RFXRBLibSave", Open::kUpdate, [](Scene& s) { return RFXRBLibSave(s.lib, 0, 0); }},
        {"RFXRBLibModified", Open::kUpdate, [](Scene& s) { return RFXRBLibModified(s.lib, s.out); }},
        {"RFXRBLibGetHeaderMSD", Open::kUpdate,
         [](Scene& s) { return SetGivenBack(RFXRBLibGetHeaderMSD(s.lib, s.out), s.out[0]); }},
        {"RFXRBLibGetParameterMSD", Open::kUpdate,
         [](Scene& s) { return SetGivenBack(RFXRBLibGetParameterMSD(s.lib, s.out), s.out[0]); }},
        {"RFXRBLibGetLoadMSD", Open::kUpdate,
         [](Scene& s) { return SetGivenBack(RFXRBLibGetLoadMSD(s.lib, s.out, 0), s.out[0]); }},
        {"RFXRBLibGetMaterialMSD", Open::kUpdate,
         [](Scene& s) { return SetGivenBack(RFXRBLibGetMaterialMSD(s.lib, s.out, 0), s.out[0]); }},
        {"RFXRBLibGetDataMSD", Open::kUpdate,
         [](Scene& s) { return SetGivenBack(RFXRBLibGetDataMSD(s.lib, s.out), s.out[0]); }},
        {"RFXRBLibStoreDataPoint", Open::kUpdate,
         [](Scene& s) { return RFXRBLibStoreDataPoint(s.lib, s.data, s.hist); }},
        {"RFXRBLibGetDataPoint", Open::kRead,
         [](Scene& s) {
             int* o = s.out;
             // The first argument is read as well as written: it asks for the first point of the
             // file.
             o[0] = XRB_READ_FIRST;
             const int ok = RFXRBLibGetDataPoint(s.lib, o, o + 1, o + 2, o + 3, o + 4, o + 5);
             // out[3] and out[4] hold handles to release only when out[5] says that a point was
             // found.
             if (ok != 0 && o[5] != 0) {
                 RFMultiSetDataRelease(o[3]);
                 RFHistRelease(o[4]);
             }
             return ok;
         }},
        {"RFXRBLibListDataPoints", Open::kRead,
         [](Scene& s) { return RFXRBLibListDataPoints(s.lib, s.out, s.out + 1, s.out + 2, s.out + 3); }},
        {"RFXRBLibGetPartial", Open::kRead,
         [](Scene& s) {
             // What this returns is a value and not a status, so it is dropped and the row reports
             // kNoStatus.
             RFXRBLibGetPartial(s.lib);
             return kNoStatus;
         }},
        {"RFXRBLibGetDataSource", Open::kRead,
         [](Scene& s) {
             RFXRBLibGetDataSource(s.lib);
             return kNoStatus;
         }},
        {"RFXRBLibSetDataSource", Open::kUpdate,
         [](Scene& s) {
             RFXRBLibSetDataSource(s.lib, 3);
             return kNoStatus;
         }},
        {"RFXRBLibGetUserHeadStr", Open::kRead,
         [](Scene& s) {
             const int ok = RFXRBLibGetUserHeadStr(s.lib, &s.text, s.out);
             RFFree(s.text);
             return ok;
         }},
        {"RFXRBLibSetUserHeadStr", Open::kUpdate,
         [](Scene& s) { return RFXRBLibSetUserHeadStr(s.lib, "a heading of some length, longer than a short text"); }},
        {"RFXRBLibGetWorstCalPoint", Open::kRead,
         [](Scene& s) {
             RFXRBLibGetWorstCalPoint(s.lib);
             return kNoStatus;
         }},
        {"RFXRBLibSetWorstCalPoint", Open::kUpdate, [](Scene& s) { return RFXRBLibSetWorstCalPoint(s.lib, 2); }},
        {"RFGetXRBLibText", Open::kNo,
         [](Scene&) {
             RFGetXRBLibText();
             return kNoStatus;
         }},
        // xrbbulk
        {"RFXRBBulkStore", Open::kUpdate,
         [](Scene& s) {
             // One point with one cell: cellStart 0 and 1 give it cells[0] alone, which is cell 2
             // of a 4 by 1 histogram, with 3 cycles.
             s.points[0].node = 5;
             s.shapes[0] = XRBHistShape{4, 1, 10.0, 0.0, 1.0};
             s.cellStart[0] = 0;
             s.cellStart[1] = 1;
             s.cells[0] = 2;
             s.cycles[0] = 3.0;
             return RFXRBBulkStore(s.lib, 1, s.points, s.shapes, s.cellStart, s.cells, s.cycles);
         }},
        {"RFXRBBulkRead", Open::kRead,
         [](Scene& s) {
             // Asks for four points where the file has three, so the read also meets the end of
             // the file; the arrays have room for four.
             return RFXRBBulkRead(s.lib, 0, 4, s.points, s.shapes, s.cellStart, s.cells, s.cycles, 64, s.wide);
         }},
        {"RFXRBBulkReadChecked", Open::kRead,
         [](Scene& s) { return RFXRBBulkReadChecked(s.lib, 0, 4, s.points, s.wide); }},
        {"RFXRBBulkReadRecords", Open::kRead,
         [](Scene& s) { return RFXRBBulkReadRecords(s.lib, 0, 4, s.points, s.wide); }},
        {"RFXRBBulkCellCounts", Open::kRead,
         [](Scene& s) { return RFXRBBulkCellCounts(s.lib, 0, 4, s.wide, s.wide + 4); }},
        {"RFXRBBulkCount", Open::kRead, [](Scene& s) { return RFXRBBulkCount(s.lib, s.wide, s.wide + 1); }},
        {"RFXRBBulkLookup", Open::kRead,
         [](Scene& s) {
             // Node 1 is in the file and node 9 is not, so one lookup takes both the found and the
             // missing path.
             const int32_t nodes[] = {1, 9}, elements[] = {0, 0};
             return RFXRBBulkLookup(s.lib, 2, nodes, elements, s.wide);
         }},
        {"RFXRBBulkSetThreads", Open::kNo, [](Scene& s) { return RFXRBBulkSetThreads(s.lib, 1); }},
        {"RFXRBBulkFields", Open::kNo, [](Scene&) { return RFXRBBulkFields(nullptr) != nullptr ? 1 : 0; }},
        // the fatigue calls
        {"RFXRBFatigueDamage", Open::kRead,
         [](Scene& s) { return RFXRBFatigueDamage(s.lib, &s.setup, 1.0, 0, 3, s.reals, s.reals + 3); }},
        {"RFXRBFatigueScaleForLife", Open::kRead,
         [](Scene& s) { return RFXRBFatigueScaleForLife(s.lib, &s.setup, 1e6, 1e-6, 0, 3, s.reals); }},
        {"RFXRBFatigueCellDamage", Open::kRead,
         [](Scene& s) {
             return RFXRBFatigueCellDamage(s.lib, &s.setup, 1.0, 1, 64, s.shapes, s.cells, s.cycles, s.cycles, s.wide);
         }},
        {"RFXRBFatigueUnits", Open::kRead,
         [](Scene& s) {
             char units[16];
             return RFXRBFatigueUnits(s.lib, s.reals, units, sizeof units);
         }},
        {"RFXRBFatigueEquivalentRange", Open::kRead,
         [](Scene& s) { return RFXRBFatigueEquivalentRange(s.lib, 5.0, 1e6, 1.0, 0, 3, s.reals); }},
        {"RFXRBFatigueWorstRows", Open::kNo,
         [](Scene& s) {
             const double damage[] = {0.5, 0.1, 0.9};
             return RFXRBFatigueWorstRows(damage, 3, 2, s.wide);
         }},
        // the rainflow calls
        {"RFXRBRainflowCreate", Open::kNo,
         [](Scene&) {
             XRBRainflowCounter* counter = RFXRBRainflowCreate(XRB_RAINFLOW_FOUR_POINT, XRB_RESIDUE_REPEATED, 1.0);
             RFXRBRainflowRelease(counter);
             return counter != nullptr ? 1 : 0;
         }},
        {"RFXRBRainflowRelease", Open::kNo,
         [](Scene& s) {
             RFXRBRainflowRelease(s.counter);
             // Keeps the scene's destructor from releasing the same counter again.
             s.counter = nullptr;
             return kNoStatus;
         }},
        {"RFXRBRainflowProcess", Open::kNo,
         [](Scene& s) {
             // Reaches from -90 to 100, beyond the -40 to 80 the counter has already seen, so
             // earlier reversals still waiting in it can close into cycles.
             const double series[] = {5.0, -60.0, 70.0, -10.0, 30.0, -90.0, 100.0, 0.0};
             return RFXRBRainflowProcess(s.counter, series, 8, s.wide);
         }},
        {"RFXRBRainflowFinish", Open::kNo, [](Scene& s) { return RFXRBRainflowFinish(s.counter, s.wide); }},
        {"RFXRBRainflowTake", Open::kNo, [](Scene& s) { return RFXRBRainflowTake(s.counter, s.rainflow, 16, s.wide); }},
        {"RFXRBRainflowHistogram", Open::kNo,
         [](Scene& s) {
             const XRBRainflowCycle cycles[] = {{30.0, 5.0, 1.0, 0, 1}, {70.0, -5.0, 0.5, 1, 3}};
             const XRBHistShape shape{4, 2, 25.0, -50.0, 50.0};
             return RFXRBRainflowHistogram(cycles, 2, &shape, 1, s.reals);
         }},
        {"RFXRBRainflowHistograms", Open::kNo,
         [](Scene& s) {
             // The eight values are taken as two series of four, not as one series like the same
             // numbers in RFXRBRainflowProcess above.
             const double series[] = {5.0, -60.0, 70.0, -10.0, 30.0, -90.0, 100.0, 0.0};
             const XRBHistShape shape{4, 2, 25.0, -50.0, 50.0};
             return RFXRBRainflowHistograms(series, 2, 4, 4, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, &shape, 1, 2, 64,
                                            s.cellStart, s.cells, s.cycles, s.wide, s.wide + 1);
         }},
        // the salvage and rollback calls, on the fixture's file
        {"RFXRBRecoverSalvage", Open::kNo,
         [](Scene& s) {
             // A dry run: the walk and its report, no file written.
             XRBSalvageReport report;
             return RFXRBRecoverSalvage(s.path.c_str(), nullptr, nullptr, 0, &report, nullptr, nullptr);
         }},
        {"RFXRBRecoverRollBack", Open::kNo,
         [](Scene& s) {
             // The file was closed properly and has no unfinished update, so the count is not
             // looked at; only the call's status matters.
             int rolledBack = 0;
             return RFXRBRecoverRollBack(s.path.c_str(), &rolledBack);
         }},
        {"RFXRBRecoverState", Open::kNo,
         [](Scene& s) {
             XRBFileState state;
             return RFXRBRecoverState(s.path.c_str(), &state);
         }},
    };
}

// The fixture's file: one material, three points of a few cells.
void WriteSweepFile(const std::string& path) {
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    int params = 0;
    ASSERT_KOR_OK(RFXRBLibGetParameterMSD(lib, &params));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(params, "XRBParameter", "LoadCaseTotal", 1));
    // The totals come before the material is asked for: with a total of 1, material 0 exists. Load
    // case 0, read in the sweep, depends on the total above in the same way.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(params, "XRBParameter", "MaterialTotal", 1));
    RFMultiSetDataRelease(params);
    int material = 0;
    ASSERT_KOR_OK(RFXRBLibGetMaterialMSD(lib, &material, 0));
    // The Goodman correction in the scene's fatigue setup needs the material's ultimate tensile
    // strength.
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(material, "XRBMaterial", "UTS", 500.0));
    RFMultiSetDataRelease(material);
    int data = 0;
    ASSERT_KOR_OK(RFXRBLibGetDataMSD(lib, &data));
    const int hist = RFHistCreate();
    ASSERT_KOR_OK(RFHistSetBins(hist, 8, 20.0, 2, -100.0, 100.0));
    for (int i = 0; i < 3; ++i) {
        // The histogram is not emptied between stores, so the cells add up: node 1 has 10 cycles
        // in cell (1, 0), node 2 has also 20 in (2, 1), and node 3 has also 30 in (3, 0). The
        // points thus differ in their number of cells.
        ASSERT_KOR_OK(RFHistSetCount(hist, i + 1, i % 2, 10.0 * (i + 1)));
        ASSERT_KOR_OK(RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", i + 1));
        ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, data, hist));
    }
    RFHistRelease(hist);
    RFMultiSetDataRelease(data);
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    RFXRBLibRelease(lib);
}

// The data points a file holds, or -1 when it cannot be opened and counted.
// Opened for writing, which rolls back an update that did not finish.
int64_t PointsOf(const std::string& path) {
    RCXRBBase* lib = RFXRBLibCreate();
    int64_t points = -1;
    // The count is tried only when the open succeeded. On either failure the result is set to -1
    // again, in case the count wrote something before it failed.
    if (RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE) == 0 || RFXRBBulkCount(lib, &points, nullptr) == 0)
        points = -1;
    RFXRBLibRelease(lib);
    return points;
}

// Makes allocation 0, 1, 2, ... of the call fail in turn, each time on a
// fresh scene, until the call makes no more allocations than that: what is
// wrong at each turn goes to the result, empty when nothing is.
std::string SweepOfOneExport(const SweptExport& swept, const std::string& file, const std::string& copy) {
    // Ends the sweep of a call whose number of allocations keeps growing from turn to turn, which
    // would otherwise never finish.
    constexpr long kMostAllocations = 20000;
    std::string problems;
    for (long failing = 0; failing < kMostAllocations; ++failing) {
        int result = 0, recorded = 0;
        bool threw = false;
        {
            // Lives in a block of its own, so that it is destroyed, and its hold on the file given
            // up, before PointsOf opens the copy below.
            Scene scene(file, copy, swept.open);
            RFErrorClear();
            counting = true;
            allocations = 0;
            // Set before the call and after the scene is built, so allocation 0 is the first one
            // made by the row's own lambda.
            failingAllocation = failing;
            try {
                result = swept.call(scene);
            } catch (...) {
                threw = true;
            }
            // Switched off straight after the call, on both paths, so that reading the record,
            // building the messages and destroying the scene all have memory.
            counting = false;
            // Read while the scene still exists, because the calls its destructor makes could
            // change the record.
            recorded = xrbtest::LastErrorCode();
        }
        // For a call that makes three allocations, turns 0, 1 and 2 each reach the failing one, so
        // the count ends above the turn's number. In turn 3 the count stops at 3, nothing has
        // failed, and the sweep is over.
        const bool failed = allocations > failing;
        const std::string at = std::string(swept.name) + " with allocation " + std::to_string(failing) + " failing: ";
        if (threw) problems += at + "a C++ exception left the call\n";
        if (failed && result == 0 && recorded == 0) problems += at + "0 without an error record\n";
        // Fewer than three, rather than not three, because a swept store may add a fourth point.
        // The -1 of a file that cannot be opened is caught by the same test.
        if (swept.open == Scene::Open::kUpdate && PointsOf(copy) < 3) {
            problems += at + "the file no longer holds its three points: " + xrbtest::LastError() + "\n";
        }
        // Also stops at the first turn with a problem, so a report names one allocation and not
        // thousands of repeats.
        if (!failed || !problems.empty()) return problems;  // done: every allocation of the call has failed once
    }
    return problems + swept.name + ": more than " + std::to_string(kMostAllocations) + " allocations\n";
}

class EveryExportShortOfMemory : public ::testing::TestWithParam<SweptExport> {};

// In a child process, so that a call that ends the process (an exception
// through a function that must not throw) fails the test, not the run.
TEST_P(EveryExportShortOfMemory, FailsCleanlyAtEachAllocation) {
    // In this style the child starts the test program again and runs this test from its beginning
    // up to the EXPECT_EXIT, so it writes a sweep file of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    xrbtest::TempDir dir;
    const std::string file = dir.File("sweep.xrb");
    ASSERT_NO_FATAL_FAILURE(WriteSweepFile(file));
    const SweptExport swept = GetParam();
    // The child's exit code carries the verdict, 0 for no problems. Their text goes to stderr,
    // which GoogleTest shows when the exit code is wrong; the empty pattern puts no demand on that
    // text. _Exit leaves without running static destructors or exit handlers.
    EXPECT_EXIT(
        {
            const std::string problems = SweepOfOneExport(swept, file, dir.File("copy.xrb"));
            std::fputs(problems.c_str(), stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << swept.name;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and names must be
// unique. "RFXRBLibOpen(read)" becomes "RFXRBLibOpenread", which stays distinct from the update
// variant.
std::string NameOfExport(const ::testing::TestParamInfo<SweptExport>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Exports, EveryExportShortOfMemory, ::testing::ValuesIn(EveryExport()), NameOfExport);

// The global names of a linker version script: the lines "NAME;" before
// "local:".
std::set<std::string> ExportsOfMap(const std::string& path) {
    std::set<std::string> names;
    FILE* map = std::fopen(path.c_str(), "r");
    // An unreadable script gives an empty set, which the size checks in NamesEveryExport report.
    if (map == nullptr) return names;
    char line[256];
    while (std::fgets(line, sizeof line, map) != nullptr) {
        std::string text(line);
        // On a line of blanks alone the search gives npos and the whole text is erased.
        text.erase(0, text.find_first_not_of(" \t"));
        if (text.rfind("local:", 0) == 0) break;
        const size_t end = text.find(';');
        // Passes over lines without a semicolon, such as an opening brace or "global:".
        if (end == std::string::npos) continue;
        std::string name = text.substr(0, end);
        // A C++ function of no arguments, "_Z<length><name>v".
        if (name.rfind("_Z", 0) == 0) {
            // "_Z15RFGetXRBLibTextv" shows the steps: at moves from 2 to 4, past the digits; the
            // number read is 15, and the 15 characters from position 4 are "RFGetXRBLibText",
            // without the closing v.
            size_t at = 2;
            while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
            name = name.substr(at, std::stoul(name.substr(2, at - 2)));
        }
        // Keeps only names that begin with RF, so other symbols a script may list need no row in
        // the sweep.
        if (name.rfind("RF", 0) == 0) names.insert(name);
    }
    std::fclose(map);
    return names;
}

// The sweep covers every export of both libraries, as their version
// scripts list them.
TEST(EveryExportShortOfMemoryTable, NamesEveryExport) {
    std::set<std::string> swept;
    // Cuts a name at its bracket, so "RFXRBLibOpen(read)" and "RFXRBLibOpen(update)" fall together
    // as one entry of the set; a name without a bracket gives npos and is kept whole.
    for (const SweptExport& e : EveryExport())
        swept.insert(std::string(e.name).substr(0, std::string(e.name).find('(')));
    std::set<std::string> exported = ExportsOfMap(XRB_XRBLIB_MAP);
    // The fixed number catches a script that was read only in part. It has to change along with
    // the exports of the library.
    ASSERT_EQ(23u, exported.size()) << XRB_XRBLIB_MAP;
    const std::set<std::string> bulk = ExportsOfMap(XRB_XRBBULK_MAP);
    ASSERT_FALSE(bulk.empty()) << XRB_XRBBULK_MAP;
    exported.insert(bulk.begin(), bulk.end());
    // Compares both ways: an export without a row fails, and so does a row whose name is no longer
    // exported.
    EXPECT_EQ(exported, swept);
}

}  // namespace
