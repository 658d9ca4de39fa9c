// Threads: eight threads, each with its own library object and file, create
// and read at once; each file comes out byte for byte as a single-threaded
// run writes it, apart from the header record's dates (bytes 32 to 47) and
// its checksum (bytes 508 to 511). And korlib's handles are created,
// referenced and released from several threads at once. Meant to run under
// ThreadSanitizer (preset "tsan"), which reports any data race.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/busy.h"
#include "doors.h"
#include "korlib.h"
#include "registry.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"

namespace {

// Also the size of the per-thread vectors and the count of the barriers: as many threads must
// arrive as a barrier was built for, or those waiting never start.
constexpr int kThreads = 8;
constexpr int kRounds = 3;

// The seed and the heading depend on the thread number, so data that strays from one thread's file
// into another's shows up in the comparison. The rest is fixed, so calling this twice with one
// number gives the same plan, which the reference files rely on.
xrbfuzz::SamplePlan PlanOf(int thread) {
    xrbfuzz::SamplePlan plan;
    plan.points = 300;
    plan.loadCases = 3;
    plan.materials = 2;
    plan.seed = static_cast<uint32_t>(thread + 1);
    plan.heading = "thread " + std::to_string(thread);
    plan.rangeBins = 6;
    plan.meanBins = 4;
    plan.usedBins = 7;
    return plan;
}

// Bytes that two writes of one plan may differ in: the header record's
// creation and update times and its checksum.
bool MayDiffer(size_t offset) { return (offset >= 32 && offset < 48) || (offset >= 508 && offset < 512); }

// Returns an empty string when the files match. Sizes are compared first, which keeps b[i] in
// range. A difference at byte 40 is passed over as part of the dates, while one at byte 48 gives
// "byte 48".
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !MayDiffer(i)) return "byte " + std::to_string(i);
    return "";
}

TEST(Threads, EightThreadsCreateAndReadTheirOwnFilesAtOnce) {
    xrbtest::TempDir dir;
    // The single-threaded run.
    std::vector<std::vector<uint8_t>> reference(kThreads);
    std::vector<xrbfuzz::FileSnapshot> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        const std::string path = dir.File("reference-" + std::to_string(t) + ".xrb");
        xrbfuzz::Failure failure;
        ASSERT_TRUE(xrbfuzz::WriteSample(path, PlanOf(t), &failure)) << failure.Describe();
        reference[t] = xrbfuzz::FileBytes(path);
        expected[t] = xrbfuzz::ReadSnapshot(path);
        // The snapshot becomes the yardstick for the threaded rounds, so it has to be whole before
        // anything is measured against it.
        ASSERT_TRUE(expected[t].Complete());
        ASSERT_EQ(expected[t].points.size(), 300u);
    }
    // Writes of one plan differ only in the bytes allowed to.
    {
        // A control without threads: plan 0 written a second time must match its reference.
        // Otherwise a difference found later could come from the writer itself and would say
        // nothing about threading.
        const std::string again = dir.File("again.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(again, PlanOf(0)));
        EXPECT_EQ(FirstDifference(xrbfuzz::FileBytes(again), reference[0]), "");
    }

    // Each thread writes only to its own element, so no lock is needed; the main thread reads the
    // elements after the joins.
    std::vector<std::string> problems(kThreads);
    std::atomic<long> stored{0}, read{0};
    std::barrier start(kThreads);
    auto work = [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string path = dir.File("thread-" + std::to_string(t) + ".xrb");
            // All threads meet here at the top of each round, so their writes overlap. A thread
            // whose write failed goes on with the next round and still arrives; leaving the loop
            // instead would keep the others waiting forever.
            start.arrive_and_wait();
            xrbfuzz::Failure failure;
            int storedHere = 0;
            const bool written = xrbfuzz::WriteSample(path, PlanOf(t), &failure, &storedHere);
            // Added before the result is looked at, so points stored by a write that failed later
            // on are counted too.
            stored += storedHere;
            if (!written) {
                problems[t] += "round " + std::to_string(round) + ": " + failure.Describe() + "\n";
                continue;
            }
            const xrbfuzz::FileSnapshot got = xrbfuzz::ReadSnapshot(path);
            // Values are compared with those of the single-threaded file first; the byte
            // comparison below then covers what reading back does not show.
            if (!xrbfuzz::SameContent(got, expected[t]) || !got.failures.empty())
                problems[t] += "round " + std::to_string(round) + ": read back other values\n";
            const std::string diff = FirstDifference(xrbfuzz::FileBytes(path), reference[t]);
            if (!diff.empty()) problems[t] += "round " + std::to_string(round) + ": file differs at " + diff + "\n";
            read += static_cast<long>(got.points.size() + got.lookups.size());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    xrbtest::WriteReportTable("threads_files",
                              {{"threads", "rounds", "files written and read", "data points stored",
                                "data points read (in order and by lookup)"},
                               {std::to_string(kThreads), std::to_string(kRounds), std::to_string(kThreads * kRounds),
                                std::to_string(stored.load()), std::to_string(read.load())}});
}

TEST(Threads, KorlibHandlesAreCreatedReferencedAndReleasedFromSeveralThreadsAtOnce) {
    constexpr int kIterations = 2000;
    constexpr int kShared = 16;
    // Taken before any handle is made and compared at the end, so handles that were already live
    // do not disturb the leak check.
    const int before = kor::Registry::LiveCount();

    // Handles that every thread references and releases at once.
    std::vector<int> shared;
    // The index picks the kind of handle: of the 16, six are data sets (0, 3, ... 15), five are
    // histograms and five are validate data.
    for (int i = 0; i < kShared; ++i) {
        const int h = i % 3 == 0   ? RFMultiSetDataCreate("shared")
                      : i % 3 == 1 ? RFHistCreate()
                                   : RFValidateDataCreate("shared");
        ASSERT_NE(h, 0);
        shared.push_back(h);
    }
    // Takes the index along with the handle because i % 3 is the only record of the handle's kind;
    // it must match the choice made at creation.
    auto addRef = [](int i, int h) {
        return i % 3 == 0 ? RFMultiSetDataAddRef(h) : i % 3 == 1 ? RFHistAddRef(h) : RFValidateDataAddRef(h);
    };
    auto release = [](int i, int h) {
        return i % 3 == 0 ? RFMultiSetDataRelease(h) : i % 3 == 1 ? RFHistRelease(h) : RFValidateDataRelease(h);
    };

    // Handles that one thread creates and another one takes over.
    std::mutex handOverLock;
    std::vector<int> handOver;
    std::atomic<long> operations{0};
    std::vector<std::string> problems(kThreads);
    std::barrier start(kThreads);

    auto work = [&](int t) {
        start.arrive_and_wait();
        long ops = 0;
        for (int n = 0; n < kIterations; ++n) {
            // Own handles, used and released.
            const int d = RFMultiSetDataCreate("own");
            const int hist = RFHistCreate();
            const int r = RFValidateDataCreate("own");
            if (d == 0 || hist == 0 || r == 0) {
                problems[t] += "a create failed: " + xrbtest::LastError() + "\n";
                // Leaving the loop is harmless to the other threads here: the barrier is used
                // once, before the loop, so nobody waits for this thread again.
                break;
            }
            // Starts at -1, which no n equals, so a read that reports success without storing a
            // value is still noticed.
            int value = -1;
            if (RFMultiSetDataCreateSet(d, "S", "set") == 0 || RFMultiSetDataCreateKey(d, "S", "K", "key") == 0 ||
                RFMultiSetDataSetType(d, "S", "K", KOR_TYPE_LONG) == 0 || RFMultiSetDataSetLong(d, "S", "K", n) == 0 ||
                RFMultiSetDataGetLong(d, "S", "K", &value) == 0 || value != n)
                problems[t] += "own data set lost its value\n";
            if (RFHistSetBins(hist, 4, 1.0, 1, 0.0, 1.0) == 0 || RFHistAddCycles(hist, 2.5, 0.0, 1.0) == 0)
                problems[t] += "own histogram failed\n";
            ops += 9;
            // Shared handles: one reference more and back.
            for (int i = 0; i < kShared; ++i) {
                // The reference from creation is held until the end of the test, so one more makes
                // at least 2, and up to 9 when all eight threads hold one.
                if (addRef(i, shared[i]) < 2) problems[t] += "shared handle not live\n";
                // A release returns 1 for success and not the number of references left, which
                // here depends on the other threads.
                if (release(i, shared[i]) != 1) problems[t] += "shared release failed\n";
                ops += 2;
            }
            // Hand the data set over; take one that another thread made.
            int taken = 0;
            {
                // The lock guards only the vector; the calls on the taken handle run outside it.
                // It also orders the threads: the value was set before the push, so whoever takes
                // the handle later sees it.
                std::lock_guard<std::mutex> lock(handOverLock);
                handOver.push_back(d);
                // The fifth handle pushes out the oldest, so four stay behind between turns. The
                // one taken may also be this thread's own from an earlier turn.
                if (handOver.size() > 4) {
                    taken = handOver.front();
                    handOver.erase(handOver.begin());
                }
            }
            if (taken != 0) {
                int v = -1;
                // Only success is checked, since the taker does not know which n the maker stored.
                if (RFMultiSetDataGetLong(taken, "S", "K", &v) == 0) problems[t] += "taken data set lost its key\n";
                if (RFMultiSetDataRelease(taken) != 1) problems[t] += "taken data set did not release\n";
                // This was the last reference, so the number must be dead now. The check also
                // needs numbers that are not handed out again at once: another thread may create a
                // data set between these two calls, and a reused number would look live.
                if (RFMultiSetDataAddRef(taken) != 0) problems[t] += "released handle still live\n";
                ops += 3;
            }
            // The data set d is missing here on purpose: it belongs to the hand-over queue since
            // the push, and whoever takes it releases it.
            if (RFHistRelease(hist) != 1 || RFValidateDataRelease(r) != 1) problems[t] += "release failed\n";
            if (RFHistAddRef(hist) != 0) problems[t] += "released histogram still live\n";
            ops += 3;
        }
        operations += ops;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto& th : threads) th.join();
    // Cut to 500 characters because a lasting fault could add messages for thousands of turns.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t].substr(0, 500), "") << "thread " << t;
    // Handles still in the queue have no taker left. They must go before the live count is
    // compared: of 16000 pushed in a full run, 15996 were taken and four remain.
    for (int h : handOver) EXPECT_EQ(RFMultiSetDataRelease(h), 1);
    for (int i = 0; i < kShared; ++i) {
        if (i % 3 == 0) {
            int refs = 0;
            EXPECT_NE(RFMultiSetDataGetRefCount(shared[i], &refs), 0);
            // Every extra reference was given back, so only the one from creation is left; a lost
            // increment or decrement would show as another number.
            EXPECT_EQ(refs, 1) << "shared data set " << i;
        }
        EXPECT_EQ(release(i, shared[i]), 1);
        EXPECT_EQ(addRef(i, shared[i]), 0) << "shared handle " << i << " live after its last release";
    }
    EXPECT_EQ(kor::Registry::LiveCount(), before) << "handles leaked";
    xrbtest::WriteReportTable("threads_handles", {{"threads", "iterations", "handle operations"},
                                                  {std::to_string(kThreads), std::to_string(kIterations),
                                                   std::to_string(operations.load())}});
}

TEST(Threads, ComponentReferencesCountedFromSeveralThreadsAtOnce) {
    // The count starts at 1 and that reference is kept during the loops, so no Release() in them
    // can reach zero. The 160000 pairs cancel out, and the last Release() below gives up the first
    // reference.
    RCCompBase component(0x1234u);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < 20000; ++n) {
                component.AddRef();
                component.Release();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(component.RefCount(), 1);
    EXPECT_EQ(component.Release(), 0);
}

// One object, one thread at a time: while another thread is inside a call
// on an object, every call on it fails at once with KOR_ERR_STATE and a
// message that says so, and touches nothing; the owning thread's own calls
// (an export that uses another) go through; afterwards the object works.
TEST(BusyObject, ACallFromASecondThreadIsRefusedAtOnceAndTouchesNothing) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan;
    plan.points = 10;
    const std::string path = dir.File("busy.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
    // The range excludes its end, so this is the single point with index 10, the next one after
    // the ten already in the file.
    const xrbdoors::Points added = xrbdoors::PlanPoints(plan, plan.points, plan.points + 1, dir.File("one.xrb"));
    ASSERT_EQ(1, added.Count());
    // Read before the object is opened for update and compared while it is still open, so neither
    // the opening nor a refused call may have altered the file.
    const std::vector<uint8_t> before = xrbfuzz::FileBytes(path);
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_NE(nullptr, lib);
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));

    struct Call {
        // The name the library reports in its error, which can differ from the function called:
        // RFXRBLibOpen reports itself as RFXRBLibXRBOpen.
        const char* function;
        std::function<int()> call;
    };
    int set = 0;
    int64_t points = 0;
    const Call calls[] = {
        {"RFXRBLibXRBOpen", [&] { return RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE); }},
        {"RFXRBLibXRBClose", [&] { return RFXRBLibClose(lib, 0); }},
        {"RFXRBLibSave", [&] { return RFXRBLibSave(lib, 0, 0); }},
        {"RFXRBLibXRBGetParameterMSD", [&] { return RFXRBLibGetParameterMSD(lib, &set); }},
        {"RFXRBLibSetWorstCalPoint", [&] { return RFXRBLibSetWorstCalPoint(lib, 99); }},
        {"RFXRBLibRelease", [&] { return RFXRBLibRelease(lib); }},
        {"RFXRBLibAddRef", [&] { return RFXRBLibAddRef(lib); }},
        {"RFXRBBulkStore", [&] { return xrbdoors::StoreBatch(lib, added, 0, 1); }},
        {"RFXRBBulkCount", [&] { return RFXRBBulkCount(lib, &points, nullptr); }},
    };

    // Another thread holds the object as a call does, until told to leave.
    std::promise<void> entered, leave;
    // The mark lasts as long as this lambda's scope, so the object stays busy until the main
    // thread sets the second promise.
    std::thread holder([&] {
        const xrb::BusyMark busy(*lib);
        entered.set_value();
        leave.get_future().wait();
    });
    // Without this wait the first calls could run before the mark is set and would go through.
    entered.get_future().wait();
    for (const Call& c : calls) {
        // Clears what the previous call left behind; every call is expected to fail with the same
        // code, so a stale error would pass for a new one.
        RFErrorClear();
        EXPECT_EQ(0, c.call()) << c.function;
        EXPECT_EQ(KOR_ERR_STATE, xrbtest::LastErrorCode()) << c.function;
        EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
        EXPECT_EQ("the library object is in use by another thread: an object serves one thread at a time",
                  xrbtest::LastErrorMessage())
            << c.function;
    }
    leave.set_value();
    // The join makes sure that the mark is gone before the main thread looks at the object again.
    holder.join();
    EXPECT_EQ(plan.points, lib->points.pointCount());
    // The refused setter was given 99, so the plan's own value must still be there.
    EXPECT_EQ(plan.worstCalPoint, RFXRBLibGetWorstCalPoint(lib)) << "a refused call changed a value";
    EXPECT_TRUE(before == xrbfuzz::FileBytes(path));

    // The thread inside a call makes calls of its own on the object.
    {
        // Now the calling thread holds the mark itself, and the nested count and store must
        // succeed. The store adds the eleventh point.
        const xrb::BusyMark busy(*lib);
        ASSERT_TRUE(busy.Entered());
        EXPECT_KOR_OK(RFXRBBulkCount(lib, &points, nullptr));
        EXPECT_EQ(plan.points, points);
        EXPECT_KOR_OK(xrbdoors::StoreBatch(lib, added, 0, 1));
    }
    // Free again: the object works for any thread.
    std::thread later([&] { EXPECT_KOR_OK(RFXRBLibClose(lib, 0)); });
    // Closing from a thread that neither created nor opened the object shows that it is tied to a
    // thread only for the length of a call.
    later.join();
    EXPECT_KOR_OK(RFXRBLibRelease(lib));
    const xrbfuzz::FileSnapshot after = xrbfuzz::ReadSnapshot(path);
    ASSERT_TRUE(after.Complete());
    // Eleven points: the nested store added one, and the refused store of the same batch added
    // none.
    EXPECT_EQ(static_cast<size_t>(plan.points + 1), after.points.size());
}

// Two threads release one object at once, with a third calling on it: the
// object is destroyed once, and every other call is refused as busy or
// rejected as no live object, never run on a destroyed one.
TEST(BusyObject, ReleaseHoldsTheObjectUntilItIsGone) {
    constexpr int kRounds = 300;
    int destroyedOnce = 0;
    for (int round = 0; round < kRounds; ++round) {
        RCXRBBase* lib = RFXRBLibCreate();
        ASSERT_NE(nullptr, lib);
        std::atomic<bool> go{false};
        std::atomic<int> released{0};
        auto release = [&] {
            while (!go.load()) std::this_thread::yield();
            if (RFXRBLibRelease(lib) == 1) {
                released.fetch_add(1);
            } else {
                const int code = xrbtest::LastErrorCode();
                EXPECT_TRUE(code == KOR_ERR_STATE || code == XRB_ERR_INVALID_HANDLE) << code;
            }
        };
        std::thread first(release), second(release);
        std::thread caller([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                if (RFXRBLibSetWorstCalPoint(lib, i) != 0) continue;
                const int code = xrbtest::LastErrorCode();
                EXPECT_TRUE(code == KOR_ERR_STATE || code == XRB_ERR_INVALID_HANDLE) << code;
            }
        });
        go.store(true);
        first.join();
        second.join();
        caller.join();
        // One reference: destroyed by one release at most; both may meet
        // another call and be refused, and the object is released here.
        if (released.load() == 1) ++destroyedOnce;
        if (released.load() == 0) {
            EXPECT_KOR_OK(RFXRBLibRelease(lib));
        }
        EXPECT_LE(released.load(), 1);
    }
    EXPECT_GT(destroyedOnce, 0);
}

// Two threads store into one object at once: each store either returns 1 or
// is refused as busy, and the file holds exactly the points of the stores
// that returned 1.
TEST(BusyObject, TwoThreadsStoringIntoOneObjectNeverCorruptIt) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan;
    plan.points = 5;
    const std::string path = dir.File("shared.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
    constexpr int kStores = 300;
    // Both threads store this same one-point batch again and again, so each successful store adds
    // exactly one point to the file.
    const xrbdoors::Points added = xrbdoors::PlanPoints(plan, plan.points, plan.points + 1, dir.File("one.xrb"));
    ASSERT_EQ(1, added.Count());
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_NE(nullptr, lib);
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    std::atomic<int> stored{0}, refused{0}, wrong{0};
    std::barrier start(2);
    auto worker = [&] {
        start.arrive_and_wait();
        for (int i = 0; i < kStores; ++i) {
            // A failure is sorted by the last error, read in a separate call. That holds only if
            // each thread sees its own last error, not one left by the other.
            if (xrbdoors::StoreBatch(lib, added, 0, 1) != 0) {
                ++stored;
            } else if (xrbtest::LastErrorCode() == KOR_ERR_STATE &&
                       xrbtest::LastErrorMessage().find("in use by another thread") != std::string::npos) {
                ++refused;
            } else {
                ++wrong;
            }
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
    // Each of the 600 attempts lands in one counter. How they split depends on timing, so only the
    // sum is fixed.
    EXPECT_EQ(2 * kStores, stored.load() + refused.load());
    // Both workers have been joined, so nothing holds the object and the close must not be
    // refused.
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    RFXRBLibRelease(lib);
    const xrbfuzz::FileSnapshot after = xrbfuzz::ReadSnapshot(path);
    ASSERT_TRUE(after.Complete());
    // With 420 stores done and 180 refused, for example, the file must hold 5 + 420 = 425 points.
    EXPECT_EQ(static_cast<size_t>(plan.points + stored.load()), after.points.size());
}

}  // namespace
