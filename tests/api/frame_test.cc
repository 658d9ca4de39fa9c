// The exported interface as a host sees it: the export table, the handle
// check of every export, creation and reference counting, the attributes,
// the message text table and the version registration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korlib.h"
#include "test_support.h"
#include "xrb_texts.h"
#include "xrblib.h"

namespace {

using xrbtest::LastReport;
using xrbtest::Reported;
using xrbtest::XrbText;

// Taken during static initialisation, before any test creates an object.
const unsigned int kTextHandleAtLoad = RFGetXRBLibText();

// ---- the export table ---------------------------------------------------------

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    // nm -D reads the dynamic symbol table, and --defined-only leaves out what the library imports
    // from others. The single quotes keep a library path with blanks in one piece for the shell
    // that popen starts.
    const std::string command = std::string(XRB_NM) + " -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // A pipe that cannot be opened gives an empty set. The callers compare with a non-empty list,
    // so this fails their test instead of passing unnoticed.
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol is printed as address, type and name. A line with fewer than three
        // fields, such as a blank one, is skipped.
        if (fields >> address >> type >> name) names.insert(name);
    }
    pclose(pipe);
    return names;
}

// The comparison is for equality, so it fails on a missing export and equally on a helper that
// became visible by accident. Adding an export means adding its name here and raising the count
// below.
TEST(ExportTable, LibraryExportsExactlyTheTwentyThreeFunctions) {
    const std::set<std::string> expected = {
        "RFXRBLibCreate",
        "RFXRBLibRelease",
        "RFXRBLibAddRef",
        "RFXRBLibOpen",
        "RFXRBLibClose",
        "RFXRBLibSave",
        "RFXRBLibModified",
        "RFXRBLibGetHeaderMSD",
        "RFXRBLibGetParameterMSD",
        "RFXRBLibGetLoadMSD",
        "RFXRBLibGetMaterialMSD",
        "RFXRBLibGetDataMSD",
        "RFXRBLibStoreDataPoint",
        "RFXRBLibGetDataPoint",
        "RFXRBLibListDataPoints",
        "RFXRBLibGetPartial",
        "RFXRBLibGetDataSource",
        "RFXRBLibSetDataSource",
        "RFXRBLibGetUserHeadStr",
        "RFXRBLibSetUserHeadStr",
        "RFXRBLibGetWorstCalPoint",
        "RFXRBLibSetWorstCalPoint",
        "_Z15RFGetXRBLibTextv",  // C++ linkage: the decorated name of unsigned int ()
    };
    // A set swallows duplicates: a name typed twice in place of another would leave 22 entries and
    // stop here, before the library is looked at.
    ASSERT_EQ(23u, expected.size());
    const std::set<std::string> found = DefinedDynamicSymbols(XRBLIB_FILE);
    EXPECT_EQ(expected, found);
}

TEST(ExportTable, BulkLibraryExportsExactlyItsBulkFatigueAndRecoverCalls) {
    const std::set<std::string> expected = {
        // xrbbulk.h
        "RFXRBBulkStore",
        "RFXRBBulkRead",
        "RFXRBBulkReadChecked",
        "RFXRBBulkReadRecords",
        "RFXRBBulkCellCounts",
        "RFXRBBulkCount",
        "RFXRBBulkLookup",
        "RFXRBBulkSetThreads",
        "RFXRBBulkFields",
        // xrbfatigue.h
        "RFXRBFatigueCellDamage",
        "RFXRBFatigueDamage",
        "RFXRBFatigueEquivalentRange",
        "RFXRBFatigueScaleForLife",
        "RFXRBFatigueUnits",
        "RFXRBFatigueWorstRows",
        "RFXRBRainflowCreate",
        "RFXRBRainflowFinish",
        "RFXRBRainflowHistogram",
        "RFXRBRainflowHistograms",
        "RFXRBRainflowProcess",
        "RFXRBRainflowRelease",
        "RFXRBRainflowTake",
        // xrbrecover.h
        "RFXRBRecoverRollBack",
        "RFXRBRecoverSalvage",
        "RFXRBRecoverState",
    };
    EXPECT_EQ(expected, DefinedDynamicSymbols(XRBBULK_FILE));
}

// ---- the handle check ----------------------------------------------------------

struct ExportCase {
    // The function name the error report must carry. It is not the export's own name throughout:
    // RFXRBLibOpen reports as RFXRBLibXRBOpen, while RFXRBLibSave reports as itself.
    const char* literal;
    std::function<int(RCXRBBase*)> call;
};

// Every export that takes a handle, with outputs that must stay untouched.
std::vector<ExportCase> HandleExports(int* out, char** text) {
    // The lambdas keep the raw pointers out and text, so both must outlive the returned list. out
    // needs room for six ints, because the RFXRBLibGetDataPoint case passes out through out + 5.
    return {
        {"RFXRBLibRelease", [](RCXRBBase* l) { return RFXRBLibRelease(l); }},
        {"RFXRBLibAddRef", [](RCXRBBase* l) { return RFXRBLibAddRef(l); }},
        {"RFXRBLibXRBOpen", [](RCXRBBase* l) { return RFXRBLibOpen(l, "/nonexistent/never.xrb", XRB_MODE_READ); }},
        {"RFXRBLibXRBClose", [](RCXRBBase* l) { return RFXRBLibClose(l, 0); }},
        {"RFXRBLibSave", [](RCXRBBase* l) { return RFXRBLibSave(l, 0, 0); }},
        {"RFXRBLibModified", [out](RCXRBBase* l) { return RFXRBLibModified(l, out); }},
        {"RFXRBLibXRBGetHeaderMSD", [out](RCXRBBase* l) { return RFXRBLibGetHeaderMSD(l, out); }},
        {"RFXRBLibXRBGetParameterMSD", [out](RCXRBBase* l) { return RFXRBLibGetParameterMSD(l, out); }},
        {"RFXRBLibXRBGetLoadMSD", [out](RCXRBBase* l) { return RFXRBLibGetLoadMSD(l, out, 0); }},
        {"RFXRBLibXRBGetMaterialMSD", [out](RCXRBBase* l) { return RFXRBLibGetMaterialMSD(l, out, 0); }},
        {"RFXRBLibXRBGetDataMSD", [out](RCXRBBase* l) { return RFXRBLibGetDataMSD(l, out); }},
        {"RFXRBLibXRBStoreDataPoint", [](RCXRBBase* l) { return RFXRBLibStoreDataPoint(l, 1, 1); }},
        {"RFXRBLibGetDataPoint",
         [out](RCXRBBase* l) { return RFXRBLibGetDataPoint(l, out, out + 1, out + 2, out + 3, out + 4, out + 5); }},
        {"RFXRBLibListDataPoints",
         [out](RCXRBBase* l) { return RFXRBLibListDataPoints(l, out, out + 1, out + 2, out + 3); }},
        {"RFXRBLibGetPartial", [](RCXRBBase* l) { return static_cast<int>(RFXRBLibGetPartial(l)); }},
        {"RFXRBLibGetDataSource", [](RCXRBBase* l) { return static_cast<int>(RFXRBLibGetDataSource(l)); }},
        {"RFXRBLibSetDataSource", [](RCXRBBase* l) { return static_cast<int>(RFXRBLibSetDataSource(l, 7)); }},
        {"RFXRBLibGetUserHeadStr", [out, text](RCXRBBase* l) { return RFXRBLibGetUserHeadStr(l, text, out); }},
        {"RFXRBLibSetUserHeadStr", [](RCXRBBase* l) { return RFXRBLibSetUserHeadStr(l, "x"); }},
        {"RFXRBLibGetWorstCalPoint", [](RCXRBBase* l) { return RFXRBLibGetWorstCalPoint(l); }},
        {"RFXRBLibSetWorstCalPoint", [](RCXRBBase* l) { return RFXRBLibSetWorstCalPoint(l, 7); }},
    };
}

// Handles that are not live library objects. None of them is dereferenced
// by a correct frame; the garbage and released ones would crash or trip the
// sanitizers otherwise.
struct BadHandles {
    // The released handle is made by a real create and release, so it holds an address that once
    // was a valid object. EXPECT is used because gtest's ASSERT macros cannot stand in a
    // constructor.
    BadHandles() : foreign(0x12345678u), impostor(0xa04f0025u) {
        std::memset(garbage, 0xA5, sizeof garbage);
        released = RFXRBLibCreate();
        EXPECT_EQ(1, RFXRBLibRelease(released));
    }
    RCCompBase foreign;   // a korlib component of another identifier
    RCCompBase impostor;  // a korlib component carrying the library's identifier
    alignas(16) unsigned char garbage[256];
    // Its one reference is already given back in the constructor, so there is no destructor to
    // release it again.
    RCXRBBase* released;

    // Two components and the garbage buffer are members, so the list is valid only as long as this
    // BadHandles object. The wild entry is a non-null address that a plain null check would let
    // through.
    std::vector<std::pair<const char*, RCXRBBase*>> All() {
        return {
            {"null", nullptr},
            {"released", released},
            {"foreign component", reinterpret_cast<RCXRBBase*>(&foreign)},
            {"impostor component", reinterpret_cast<RCXRBBase*>(&impostor)},
            {"garbage", reinterpret_cast<RCXRBBase*>(garbage)},
            {"wild", reinterpret_cast<RCXRBBase*>(static_cast<uintptr_t>(0x10))},
        };
    }
};

// Runs the full cross product: 6 bad handles times 21 exports make 126 calls, and each must fail
// in the same way under its own literal.
TEST(HandleCheck, EveryExportRejectsEveryBadHandleUnderItsLiteral) {
    int out[6] = {-7, -7, -7, -7, -7, -7};
    // Any recognisable non-null address will do here. It is compared and not dereferenced, and
    // shows whether RFXRBLibGetUserHeadStr stored something in text.
    char* sentinel = reinterpret_cast<char*>(out);
    char* text = sentinel;
    const std::vector<ExportCase> exports = HandleExports(out, &text);
    // The 23 exports less RFXRBLibCreate and RFGetXRBLibText, which take no handle. A new export
    // with a handle needs a case in HandleExports and a higher number here.
    ASSERT_EQ(21u, exports.size());
    BadHandles bad;
    const std::string message = XrbText(XRB_ERR_INVALID_HANDLE);
    ASSERT_FALSE(message.empty());
    for (const auto& [label, handle] : bad.All()) {
        for (const ExportCase& e : exports) {
            SCOPED_TRACE(std::string(e.literal) + " with a " + label + " handle");
            // Without this, the report left by the previous round would satisfy the checks even if
            // the current call reported nothing.
            RFErrorClear();
            // For a getter such as RFXRBLibGetWorstCalPoint 0 is also an ordinary value, so the
            // return alone proves little; the error code below tells the two apart.
            EXPECT_EQ(0, e.call(handle));
            const Reported r = LastReport();
            EXPECT_EQ(XRB_ERR_INVALID_HANDLE, r.code);
            EXPECT_EQ(e.literal, r.function);
            EXPECT_EQ(message, r.message);
            EXPECT_EQ(0, r.flag);
            for (int v : out) EXPECT_EQ(-7, v) << "an output was written";
            EXPECT_EQ(sentinel, text);
        }
    }
    // The impostor's reference count was never touched.
    EXPECT_EQ(1, bad.impostor.RefCount());
}

// ---- creation and references -----------------------------------------------------

TEST(Lifecycle, AddRefKeepsTheObjectUntilTheLastRelease) {
    // The object starts with one reference. AddRef makes it two, the first release leaves one, and
    // the second brings it to zero and ends the object.
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(1, RFXRBLibAddRef(lib));
    EXPECT_EQ(1, RFXRBLibRelease(lib));
    // Still alive: the attribute exports answer.
    RFErrorClear();
    // 8 is the value of a new object. As it is not 0, it cannot be confused with the answer to a
    // rejected handle.
    EXPECT_EQ(8, RFXRBLibGetDataSource(lib));
    EXPECT_FALSE(LastReport().any);
    EXPECT_EQ(1, RFXRBLibRelease(lib));
    // Destroyed at the second release.
    EXPECT_EQ(0, RFXRBLibGetDataSource(lib));
    EXPECT_EQ(XRB_ERR_INVALID_HANDLE, LastReport().code);
    // A release too many is refused like any other call on a dead handle.
    EXPECT_EQ(0, RFXRBLibRelease(lib));
}

TEST(Lifecycle, ObjectsAreIndependent) {
    RCXRBBase* a = RFXRBLibCreate();
    RCXRBBase* b = RFXRBLibCreate();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(1, RFXRBLibSetWorstCalPoint(a, 11));
    // Still the value b was created with, so the 11 stored in a did not reach it.
    EXPECT_EQ(0, RFXRBLibGetWorstCalPoint(b));
    EXPECT_EQ(1, RFXRBLibRelease(a));
    // a held 11 when it was released. The 0 together with the error code shows a rejection, not a
    // read of the old storage.
    EXPECT_EQ(0, RFXRBLibGetWorstCalPoint(a));
    EXPECT_EQ(XRB_ERR_INVALID_HANDLE, LastReport().code);
    EXPECT_EQ(1, RFXRBLibSetWorstCalPoint(b, 12));
    EXPECT_EQ(12, RFXRBLibGetWorstCalPoint(b));
    EXPECT_EQ(1, RFXRBLibRelease(b));
}

// Objects created, used and released on many threads at once: each thread
// sees only its own objects' values. (A second release is not tried here:
// another thread's new object may take the freed address at once.)
TEST(Lifecycle, ObjectsOnManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    // One counter per thread. A thread writes just its own element and the main thread reads them
    // after the joins, so no lock is needed.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. wrong
        // is captured by reference and must live until they are joined.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRounds; ++i) {
                RCXRBBase* lib = RFXRBLibCreate();
                if (lib == nullptr) {
                    ++wrong[t];
                    continue;
                }
                // A number no other thread or round uses: thread 2 in round 3 stores 1003, and the
                // largest is 7 * 500 + 499 = 3999. A value that leaked in from another object is
                // therefore noticed.
                const int mark = t * kRounds + i;
                if (RFXRBLibSetWorstCalPoint(lib, mark) != 1 || RFXRBLibGetWorstCalPoint(lib) != mark) ++wrong[t];
                if (RFXRBLibAddRef(lib) != 1 || RFXRBLibRelease(lib) != 1) ++wrong[t];
                if (RFXRBLibGetDataSource(lib) != 8) ++wrong[t];
                if (RFXRBLibRelease(lib) != 1) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

// ---- attributes ---------------------------------------------------------------

std::string UserHeadStr(RCXRBBase* lib) {
    char* text = nullptr;
    int length = -1;
    EXPECT_EQ(1, RFXRBLibGetUserHeadStr(lib, &text, &length));
    // A marker text instead of a crash: building a std::string from a null pointer is undefined.
    if (text == nullptr) return "<none>";
    // The text is copied first because it belongs to the caller and is freed with RFFree below.
    // The reported length must equal strlen, so it does not count the terminating zero.
    std::string copy(text, static_cast<size_t>(length));
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(length));
    RFFree(text);
    return copy;
}

TEST(Attributes, NewObjectDefaultsAndReadBack) {
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(0, RFXRBLibGetPartial(lib));
    EXPECT_EQ(8, RFXRBLibGetDataSource(lib));
    EXPECT_EQ(0, RFXRBLibGetWorstCalPoint(lib));
    EXPECT_EQ("8,3", UserHeadStr(lib));

    // The largest unsigned 16-bit value. If it passed through a signed 16-bit type on the way, it
    // would read back as -1.
    EXPECT_EQ(1, RFXRBLibSetDataSource(lib, 65535));
    EXPECT_EQ(65535, RFXRBLibGetDataSource(lib));
    // The smallest int, written as a difference because 2147483648 does not fit an int literal.
    EXPECT_EQ(1, RFXRBLibSetWorstCalPoint(lib, -2147483647 - 1));
    EXPECT_EQ(-2147483647 - 1, RFXRBLibGetWorstCalPoint(lib));
    const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
    ASSERT_EQ(60u, sixty.size());
    EXPECT_EQ(1, RFXRBLibSetUserHeadStr(lib, sixty.c_str()));
    EXPECT_EQ(sixty, UserHeadStr(lib));
    EXPECT_EQ(1, RFXRBLibSetUserHeadStr(lib, ""));
    EXPECT_EQ("", UserHeadStr(lib));
    // None of the setters called above may change this value.
    EXPECT_EQ(0, RFXRBLibGetPartial(lib));
    EXPECT_EQ(1, RFXRBLibRelease(lib));
}

TEST(Attributes, UserHeadStrWithoutATextAddressFails) {
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_NE(nullptr, lib);
    int length = -1;
    // The handle is valid here, so the failure comes from the missing text address alone, although
    // a place for the length is given.
    EXPECT_EQ(0, RFXRBLibGetUserHeadStr(lib, nullptr, &length));
    EXPECT_EQ(1, RFXRBLibRelease(lib));
}

// ---- message texts and version ----------------------------------------------------

TEST(TextTable, AnswersBeforeAnyObjectAndIsTheXrblibTable) {
    ASSERT_NE(0u, kTextHandleAtLoad);
    EXPECT_EQ(kTextHandleAtLoad, RFGetXRBLibText());
    // Opening the table by name gives the same handle.
    const unsigned int byName = RFTextCreate("xrblib", 1, 0);
    EXPECT_EQ(kTextHandleAtLoad, byName);
    RFTextRelease(byName);
    // Goes through every integer between the two codes, so the codes must stay without gaps: an
    // unused number in the range would fail the lookup.
    for (int code = XRB_ERR_NO_DATA_POINT; code <= XRB_ERR_NOT_OPEN; ++code) {
        const char* text = nullptr;
        EXPECT_EQ(1, RFTextGet(kTextHandleAtLoad, code, &text)) << code;
    }
}

// Two objects report with texts from the one table.
TEST(TextTable, ObjectsReportWithTheSameTable) {
    const std::string expected = XrbText(XRB_ERR_NOT_OPEN);
    for (int i = 0; i < 2; ++i) {
        RCXRBBase* lib = RFXRBLibCreate();
        ASSERT_NE(nullptr, lib);
        int h = -1;
        RFErrorClear();
        EXPECT_EQ(0, RFXRBLibGetHeaderMSD(lib, &h));
        const Reported r = LastReport();
        EXPECT_EQ(XRB_ERR_NOT_OPEN, r.code);
        // The object is live but has no file open, so the handle check passes and the report names
        // the class method, not the literal RFXRBLibXRBGetHeaderMSD that a bad handle gets.
        EXPECT_EQ("XRBBase::XRBGetHeaderMSD", r.function);
        EXPECT_EQ(expected, r.message);
        EXPECT_EQ(kTextHandleAtLoad, RFGetXRBLibText());
        EXPECT_EQ(1, RFXRBLibRelease(lib));
    }
}

// "Dec 2 2026": an English month abbreviation, the day without padding and
// the four-digit year, separated by single blanks.
bool IsBuildDate(const std::string& text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // If the text has no blank, first is npos and first + 1 wraps to 0, so the second search is
    // harmless; the test for position 3 then rejects the text.
    const size_t first = text.find(' ');
    const size_t second = text.find(' ', first + 1);
    if (first != 3 || second == std::string::npos) return false;
    bool month = false;
    for (const char* name : kMonths) month = month || text.compare(0, 3, name) == 0;
    // For "Dec 2 2026" the blanks are at 3 and 5, giving the day "2" and the year "2026". With a
    // padded day, "Dec  2 2026", they are at 3 and 4, the day is empty and the date is rejected.
    const std::string day = text.substr(first + 1, second - first - 1);
    const std::string year = text.substr(second + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // The order matters: digits and the length limit come before day[0] and std::stoi, which would
    // otherwise meet an empty text or throw on one that is not a number. A further blank ends up
    // in the year and fails digits there.
    return month && digits(day) && day.size() <= 2 && day[0] != '0' && std::stoi(day) <= 31 && digits(year) &&
           year.size() == 4;
}

// "hh:mm:ss" with two digits each.
bool IsBuildTime(const std::string& text) {
    // The length is tested first, so the fixed positions up to 7 used below exist.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (text[i] < '0' || text[i] > '9') return false;
    // Reached with digits only, so std::stoi cannot throw. "23:59:59" is the latest time accepted.
    return std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3, 2)) < 60 && std::stoi(text.substr(6, 2)) < 60;
}

TEST(Version, RegisteredAtLoadWithTheBuildStamp) {
    int major = -1, minor = -1, build = -1;
    const char* date = nullptr;
    const char* time = nullptr;
    // Nothing in this test registers the version, so the entry must come from loading the library.
    // The two texts stay owned by the registry and are not freed here.
    ASSERT_EQ(1, RFVersionGet("XRBLIB", &major, &minor, &build, &date, &time));
    EXPECT_EQ(100, major);
    EXPECT_EQ(0, minor);
    EXPECT_EQ(1000, build);
    // These must be ASSERTs: the checks below build a std::string from each pointer, which is
    // undefined for null.
    ASSERT_NE(nullptr, date);
    ASSERT_NE(nullptr, time);
    EXPECT_TRUE(IsBuildDate(date)) << date;
    EXPECT_TRUE(IsBuildTime(time)) << time;
}

}  // namespace
