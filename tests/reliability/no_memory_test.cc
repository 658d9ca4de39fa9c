// Memory that cannot be had never becomes a C++ exception outside the
// library: this program's operator new throws (and its nothrow form gives
// null) while a test says so, and every export and the error record must
// answer with 0 and a record, or succeed, but never throw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "korlib.h"
#include "test_support.h"
#include "xrbbulk.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace {

// Set per thread, so allocations in other threads go on working. It starts as false, which lets
// start-up code and the test framework allocate as usual.
thread_local bool newFails = false;
thread_local int newsBeforeFailing = 0;  // while newFails: allocations that still succeed

// Out of line, so that the compiler does not pair malloc with operator
// delete across the replacement functions and warn of a mismatch.
[[gnu::noinline]] void* Allocate(std::size_t bytes) noexcept {
    // The counter is read before it is lowered: starting from 1, the first allocation sees 1 and
    // succeeds, the second sees 0 and fails, and later ones see negative numbers and fail too.
    // While newFails is false the counter is not touched.
    if (newFails && newsBeforeFailing-- <= 0) return nullptr;
    // operator new must give a valid pointer even for 0 bytes, but malloc(0) may return null,
    // which would look like a failure here. One byte is requested instead.
    return std::malloc(bytes != 0 ? bytes : 1);
}
[[gnu::noinline]] void Deallocate(void* block) noexcept { std::free(block); }

}  // namespace

// A replacement of operator new has to be a global function, hence the break in the unnamed
// namespace. Direct calls of malloc do not pass through it and are not made to fail.
void* operator new(std::size_t bytes) {
    if (void* block = Allocate(bytes)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
// Goes straight to Allocate, so a refused allocation becomes null without an exception being
// thrown and caught on the way.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* block) noexcept { Deallocate(block); }
void operator delete[](void* block) noexcept { Deallocate(block); }
// The size is ignored because free does not need it. All forms of delete end in Deallocate, just
// as all forms of new begin in Allocate, so malloc and free stay paired.
void operator delete(void* block, std::size_t) noexcept { Deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { Deallocate(block); }

namespace {

// Runs `call` while operator new fails (after `successes` allocations that
// succeed); false when it threw.
bool RunsWithoutNew(const std::function<void()>& call, int successes = 0) {
    bool threw = false;
    // The std::function was built by the caller before this point, so its own allocation, if it
    // needs one, neither fails nor uses up one of the successes.
    newFails = true;
    newsBeforeFailing = successes;
    try {
        call();
    } catch (...) {
        // Any exception counts, not only bad_alloc. Catching it here also makes sure that the next
        // step gives memory back; otherwise the test framework could not allocate either.
        threw = true;
    }
    newFails = false;
    return !threw;
}

TEST(NoMemory, TheErrorRecordFallsBackToAStaticRecord) {
    // Too long for a string to hold without the heap, so copying either text into a std::string
    // needs an allocation. Both are built while memory can still be had.
    const std::string longMessage(200, 'm');
    const std::string longFunction(100, 'f');
    EXPECT_TRUE(RunsWithoutNew([&] { RFErrorSet(KOR_ERR_FORMAT, longMessage.c_str(), longFunction.c_str(), 1); }));
    // The flag starts at -1, so the 0 expected below can only have been written by the call.
    int code = 0, flag = -1;
    const char* message = nullptr;
    const char* function = nullptr;
    ASSERT_EQ(1, RFErrorGetLast(&code, &message, &function, &flag));
    EXPECT_EQ(KOR_ERR_MEMORY, code);
    EXPECT_STREQ("memory cannot be had to record an error", message);
    EXPECT_STREQ("RFErrorSet", function);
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
    // With 0 successes the first allocation fails, with 1 the second. With 2 both would succeed,
    // so the loop stops before that.
    for (int successes = 0; successes < 2; ++successes) {
        SCOPED_TRACE(successes);
        // A non-null value that is never used as an address: the null expected below must
        // therefore come from the call.
        RCIo* stream = reinterpret_cast<RCIo*>(1);
        // Cleared first, so that the code checked afterwards cannot come from an older error.
        RFErrorClear();
        ASSERT_TRUE(RunsWithoutNew([&] { stream = RFIoCreate(path.c_str(), 3); }, successes));
        EXPECT_EQ(nullptr, stream);
        EXPECT_EQ(KOR_ERR_MEMORY, xrbtest::LastErrorCode());
    }
}

// Gives each test a closed file of three points, written while memory is plentiful, so that only
// the calls a test picks run short. A failed step in SetUp keeps the test body from running.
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
        for (int i = 0; i < 3; ++i) {
            // The same set and histogram are stored three times; only the node number, 0, 1 and 2,
            // tells the points apart.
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
        // A result other than 0 passes without a look at the record. The caller has to clear the
        // record before the call, or an old error would satisfy the check.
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
    EXPECT_EQ(XRB_ERR_NO_MEMORY, xrbtest::LastErrorCode());
}

TEST_F(ShortOfMemory, AnOpenFailsWithoutThrowing) {
    for (const int mode : {XRB_MODE_READ, XRB_MODE_UPDATE, XRB_MODE_CREATE}) {
        SCOPED_TRACE(mode);
        // Creating goes to a name of its own, so the fixture's file is not the target of a create.
        const std::string path = mode == XRB_MODE_CREATE ? dir_.File("new.xrb") : path_;
        // Made while memory is available, so that the failure falls within the open and not in the
        // creation of the object.
        RCXRBBase* lib = RFXRBLibCreate();
        // Starts at -1 so that a call that gave no result cannot be mistaken for the expected 0.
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
    ASSERT_KOR_OK(RFMultiSetDataSetString(parameters, "XRBParameter", "LoadCaseTotal", "2"));

    // Long enough to need the heap when copied into a string, and built here so that only the copy
    // can fail.
    const std::string heading(60, 'h');
    // The entries share one open library object through references and run in this order. Later
    // calls thus meet whatever state the earlier failures left, and the save and the close come
    // last.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"RFXRBLibGetDataPoint",
         [&] {
             int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = 0;
             const int ok = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found);
             // The handles are released only when a point was found. This happens inside the
             // measured call, so the releases must do without new memory as well.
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
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        int result = -1;
        RFErrorClear();
        // Not fatal, so one export that throws does not keep the rest of the table from being
        // tried.
        EXPECT_TRUE(RunsWithoutNew([&] { result = call(); })) << name << " threw";
        ExpectHonest(result, name);
    }
    // Memory is back by now. The handles and the library object are released even though the close
    // may have failed.
    RFMultiSetDataRelease(parameters);
    RFHistRelease(hist);
    RFMultiSetDataRelease(data);
    RFXRBLibRelease(lib);
}

}  // namespace
