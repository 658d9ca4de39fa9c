// Every call that gives 0 leaves an error record that says why: its code,
// the reporting function and the message, over the calls that failed
// silently before (dead or wrong-kind handles, calls on a closed file, null
// output addresses).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "korlib.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

// A library object with a file open in mode 3, a data set handle of its own
// and a histogram; all given back at the end.
struct OpenLibrary {
    xrbtest::TempDir dir;
    // The members initialise in the order they are written, so the directory, the library object
    // and the histogram exist before the constructor body opens the file. They are destroyed in
    // reverse after the destructor body has run, so `dir` outlives the library that has a file
    // open in it.
    RCXRBBase* lib = RFXRBLibCreate();
    int data = 0;
    int histogram = RFHistCreate();

    // Failures are recorded with the EXPECT form because GoogleTest's fatal ASSERT macros return
    // from the function and cannot be used in a constructor. After a failed open the test body
    // therefore still runs, and its own checks fail as well.
    OpenLibrary() {
        EXPECT_KOR_OK(RFXRBLibOpen(lib, dir.File("reports.xrb").c_str(), XRB_MODE_CREATE));
        EXPECT_KOR_OK(RFXRBLibGetDataMSD(lib, &data));
    }
    // `data` is a reference of its own, so it is given back here even when a case has already
    // closed the file.
    ~OpenLibrary() {
        RFHistRelease(histogram);
        RFMultiSetDataRelease(data);
        RFXRBLibRelease(lib);
    }
    // A copy would release the same three handles a second time in its destructor, so the cases
    // take the object by reference.
    OpenLibrary(const OpenLibrary&) = delete;
    OpenLibrary& operator=(const OpenLibrary&) = delete;
};

// Gives back the one reference the creation handed out, so the returned number names a data set
// that no longer exists.
int DeadDataSet() {
    const int h = RFMultiSetDataCreate("released");
    RFMultiSetDataRelease(h);
    return h;
}

// The histogram counterpart of DeadDataSet. OpenLibrary's own histogram stays live meanwhile, so a
// store can be given a good data set and a dead histogram.
int DeadHistogram() {
    const int h = RFHistCreate();
    RFHistRelease(h);
    return h;
}

// Sets the parameter `key` (a load-case or material total) to 1.
void SetTotal(OpenLibrary& o, const char* key) {
    int parameters = 0;
    EXPECT_KOR_OK(RFXRBLibGetParameterMSD(o.lib, &parameters));
    // A total of 1 puts index 0 in range, so in the null-address rows the address is the one thing
    // left to reject.
    EXPECT_KOR_OK(RFMultiSetDataSetLong(parameters, "XRBParameter", key, 1));
    RFMultiSetDataRelease(parameters);
    // Drops whatever the preparation left in the error record, so that what is read afterwards
    // comes from the call under test.
    RFErrorClear();
}

// One row of kCases. The call runs on a fresh OpenLibrary and must return 0, and the record it
// leaves is then compared with the fields below.
struct Case {
    const char* name;
    // Prepares the object (after the open) and makes the call; its result.
    std::function<int(OpenLibrary&)> call;
    int code;
    // The function that reports the fault, which need not be the export that was called: the
    // user-heading row expects the export's own name, while the others expect the method behind
    // it.
    const char* function;
    // The message, or "" when only its code and function are pinned.
    std::string message;
};

// It stands at namespace scope so that the lambdas in the table can use it without a capture.
// Several arguments of one call may share its address because nothing reads the value back.
int i = 0;  // a valid int address for the arguments that are not looked at

// The dead-handle rows leave the message open because its text holds a handle number known only at
// run time; ADeadHandleIsNamedInTheMessage pins that text for the data set.
const Case kCases[] = {
    {"store with a released data set",
     [](OpenLibrary& o) { return RFXRBLibStoreDataPoint(o.lib, DeadDataSet(), o.histogram); }, KOR_ERR_HANDLE,
     "XRBBase::XRBStoreDataPoint", ""},
    {"store with a histogram handle as the data set",
     [](OpenLibrary& o) { return RFXRBLibStoreDataPoint(o.lib, o.histogram, o.histogram); }, KOR_ERR_HANDLE,
     "XRBBase::XRBStoreDataPoint", ""},
    {"store with a released histogram",
     [](OpenLibrary& o) { return RFXRBLibStoreDataPoint(o.lib, o.data, DeadHistogram()); }, KOR_ERR_HANDLE,
     "XRBBase::XRBStoreDataPoint", ""},
    {"store after close",
     [](OpenLibrary& o) {
         RFXRBLibClose(o.lib, 0);
         RFErrorClear();
         // The data set and the histogram are still live, held by the fixture's own references, so
         // the closed file is what the store has to object to.
         return RFXRBLibStoreDataPoint(o.lib, o.data, o.histogram);
     },
     XRB_ERR_NOT_OPEN, "XRBBase::XRBStoreDataPoint", ""},
    {"save after close with a changed set",
     [](OpenLibrary& o) {
         int parameters = 0;
         // Fetched while the file is open. The reference taken here keeps the set usable after the
         // close, so LoadCaseTotal can be changed to 3 when there is no file left to save it to.
         RFXRBLibGetParameterMSD(o.lib, &parameters);
         RFXRBLibClose(o.lib, 0);
         RFMultiSetDataSetLong(parameters, "XRBParameter", "LoadCaseTotal", 3);
         RFMultiSetDataRelease(parameters);
         RFErrorClear();
         return RFXRBLibSave(o.lib, 0, 0);
     },
     XRB_ERR_NOT_OPEN, "XRBBase::XRBSave", ""},
    {"user heading into a null address", [](OpenLibrary& o) { return RFXRBLibGetUserHeadStr(o.lib, nullptr, &i); },
     KOR_ERR_ARGUMENT, "RFXRBLibGetUserHeadStr", "text is a null address"},
    {"modified into a null address", [](OpenLibrary& o) { return RFXRBLibModified(o.lib, nullptr); }, KOR_ERR_ARGUMENT,
     "XRBBase::XRBModified", "state is a null address"},
    {"header set into a null address", [](OpenLibrary& o) { return RFXRBLibGetHeaderMSD(o.lib, nullptr); },
     KOR_ERR_ARGUMENT, "XRBBase::XRBGetHeaderMSD", "set is a null address"},
    {"parameter set into a null address", [](OpenLibrary& o) { return RFXRBLibGetParameterMSD(o.lib, nullptr); },
     KOR_ERR_ARGUMENT, "XRBBase::XRBGetParameterMSD", "set is a null address"},
    {"load-case set into a null address",
     [](OpenLibrary& o) {
         SetTotal(o, "LoadCaseTotal");
         return RFXRBLibGetLoadMSD(o.lib, nullptr, 0);
     },
     KOR_ERR_ARGUMENT, "XRBBase::XRBGetLoadMSD", "set is a null address"},
    {"material set into a null address",
     [](OpenLibrary& o) {
         SetTotal(o, "MaterialTotal");
         return RFXRBLibGetMaterialMSD(o.lib, nullptr, 0);
     },
     KOR_ERR_ARGUMENT, "XRBBase::XRBGetMaterialMSD", "set is a null address"},
    {"data set into a null address", [](OpenLibrary& o) { return RFXRBLibGetDataMSD(o.lib, nullptr); },
     KOR_ERR_ARGUMENT, "XRBBase::XRBGetDataMSD", "set is a null address"},
    {"data point with a null mode",
     [](OpenLibrary& o) { return RFXRBLibGetDataPoint(o.lib, nullptr, &i, &i, &i, &i, &i); }, KOR_ERR_ARGUMENT,
     "RCXRBBase::GetDataPoint", "mode is a null address"},
    {"data point with a null node",
     [](OpenLibrary& o) {
         // The mode is passed by address and so needs a variable. It holds a valid value, which
         // leaves the null node as the one bad argument; the rows below move the null along the
         // argument list in the same way.
         int mode = XRB_READ_FIRST;
         return RFXRBLibGetDataPoint(o.lib, &mode, nullptr, &i, &i, &i, &i);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::GetDataPoint", "node is a null address"},
    {"data point with a null element",
     [](OpenLibrary& o) {
         int mode = XRB_READ_FIRST;
         return RFXRBLibGetDataPoint(o.lib, &mode, &i, nullptr, &i, &i, &i);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::GetDataPoint", "element is a null address"},
    {"data point into a null set",
     [](OpenLibrary& o) {
         int mode = XRB_READ_FIRST;
         return RFXRBLibGetDataPoint(o.lib, &mode, &i, &i, nullptr, &i, &i);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::GetDataPoint", "set is a null address"},
    {"data point into a null histogram",
     [](OpenLibrary& o) {
         int mode = XRB_READ_FIRST;
         return RFXRBLibGetDataPoint(o.lib, &mode, &i, &i, &i, nullptr, &i);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::GetDataPoint", "histogram is a null address"},
    {"data point with a null found",
     [](OpenLibrary& o) {
         int mode = XRB_READ_FIRST;
         return RFXRBLibGetDataPoint(o.lib, &mode, &i, &i, &i, &i, nullptr);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::GetDataPoint", "found is a null address"},
    {"listing with a null cursor", [](OpenLibrary& o) { return RFXRBLibListDataPoints(o.lib, nullptr, &i, &i, &i); },
     KOR_ERR_ARGUMENT, "RCXRBBase::ListDataPoints", "cursor is a null address"},
    {"listing with a null node",
     [](OpenLibrary& o) {
         // A start value of 0 behind a good address gets the call past the cursor check, so the
         // null node is what gets reported.
         int cursor = 0;
         return RFXRBLibListDataPoints(o.lib, &cursor, nullptr, &i, &i);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::ListDataPoints", "node is a null address"},
    {"listing with a null element",
     [](OpenLibrary& o) {
         int cursor = 0;
         return RFXRBLibListDataPoints(o.lib, &cursor, &i, nullptr, &i);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::ListDataPoints", "element is a null address"},
    {"listing with a null found",
     [](OpenLibrary& o) {
         int cursor = 0;
         return RFXRBLibListDataPoints(o.lib, &cursor, &i, &i, nullptr);
     },
     KOR_ERR_ARGUMENT, "RCXRBBase::ListDataPoints", "found is a null address"},
};

TEST(EveryFailure, LeavesARecordThatSaysWhy) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, since some rows close the file or raise a total and would
        // otherwise change what the next row sees.
        OpenLibrary o;
        // Opening the object makes several library calls. Clearing here, and again inside the rows
        // that prepare further, ties the record to the failing call.
        RFErrorClear();
        EXPECT_EQ(0, c.call(o));
        // The record is read before `o` goes out of scope, because its destructor makes further
        // library calls.
        EXPECT_EQ(c.code, xrbtest::LastErrorCode()) << xrbtest::LastError();
        EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, xrbtest::LastErrorMessage());
        }
    }
}

TEST(EveryFailure, ADeadHandleIsNamedInTheMessage) {
    OpenLibrary o;
    const int dead = DeadDataSet();
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibStoreDataPoint(o.lib, dead, o.histogram));
    // The number is the caller's own handle value: had DeadDataSet returned 7, the text would be
    // "data set handle 7 is not live".
    EXPECT_EQ("data set handle " + std::to_string(dead) + " is not live", xrbtest::LastErrorMessage());
}

}  // namespace
