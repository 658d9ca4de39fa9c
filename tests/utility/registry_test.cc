// The process-wide handle registry: handle kinds, reference counts, released
// handles, and separate handles used from several threads at once.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korlib.h"
#include "registry.h"
#include "test_support.h"

namespace {

using kor::HandleKind;
using kor::Registry;

// Checks the handle registry directly with Probe objects and, in two tests, through data sets. A
// Probe is added under a kind, found again by handle and kind, and destroyed by its last release,
// which raises this counter. The counter and the registry's live count belong to the whole
// process, so tests record them first and compare differences. Worker threads tally faults in an
// atomic, and the main thread judges the tally after joining them.
std::atomic<int> gDestroyed{0};

struct Probe : kor::Registered {
    // The value lets a test tell whether a handle led to its own object or to another one.
    explicit Probe(int v) : value(v) {}
    // Relaxed order is enough: the counter guards no other data, and totals over several threads
    // are read after the joins.
    ~Probe() override { gDestroyed.fetch_add(1, std::memory_order_relaxed); }
    int value;
};

// The low bits of a handle hold the slot number plus one, so slot 0 appears as 1 and index bits of
// 0 name no slot. A handle without index bits must not be passed in, as the subtraction would wrap
// around.
uint32_t SlotOf(int handle) { return (static_cast<uint32_t>(handle) & Registry::kIndexMask) - 1; }

TEST(Registry, AHandleFindsItsObjectOnlyUnderItsKind) {
    auto* probe = new Probe(7);
    const int h = Registry::Add(probe, HandleKind::kHistogram);
    ASSERT_GT(h, 0);
    EXPECT_EQ(probe, Registry::Find(h, HandleKind::kHistogram));
    EXPECT_EQ(nullptr, Registry::Find(h, HandleKind::kDataSet));
    EXPECT_EQ(nullptr, Registry::Find(h, HandleKind::kRules));
    EXPECT_EQ(0, Registry::AddRef(h, HandleKind::kDataSet));
    EXPECT_EQ(0, Registry::Release(h, HandleKind::kRules)) << "a release under another kind must not free it";
    EXPECT_EQ(probe, Registry::Find(h, HandleKind::kHistogram));
    // Adds one to the part above the index bits, giving the same slot with the next generation.
    // The mask drops the sign bit, so the result is not negative.
    const int nextGeneration =
        static_cast<int>((static_cast<uint32_t>(h) + (1u << Registry::kIndexBits)) & static_cast<uint32_t>(INT32_MAX));
    // The last value keeps the generation but clears the index bits, so it names no slot.
    for (const int bad : {0, -1, nextGeneration, static_cast<int>(h & ~Registry::kIndexMask)}) {
        EXPECT_EQ(nullptr, Registry::Find(bad, HandleKind::kHistogram)) << bad;
    }
    EXPECT_EQ(1, Registry::Release(h, HandleKind::kHistogram));
}

TEST(Registry, TheLastReferenceDestroysAndTheHandleIsNoLongerLive) {
    const int destroyedBefore = gDestroyed.load();
    const int liveBefore = Registry::LiveCount();
    const int h = Registry::Add(new Probe(1), HandleKind::kDataSet);
    ASSERT_GT(h, 0);
    EXPECT_EQ(liveBefore + 1, Registry::LiveCount());
    EXPECT_EQ(2, Registry::AddRef(h, HandleKind::kDataSet));
    EXPECT_EQ(3, Registry::AddRef(h, HandleKind::kDataSet));
    // Release returns 1 for success, not the number of references left, whereas AddRef returns the
    // new count. Three references exist here, so the object outlives the first two releases and
    // goes with the third.
    EXPECT_EQ(1, Registry::Release(h, HandleKind::kDataSet));
    EXPECT_EQ(1, Registry::Release(h, HandleKind::kDataSet));
    EXPECT_EQ(destroyedBefore, gDestroyed.load());
    EXPECT_EQ(1, Registry::Release(h, HandleKind::kDataSet));
    EXPECT_EQ(destroyedBefore + 1, gDestroyed.load());
    EXPECT_EQ(liveBefore, Registry::LiveCount());
    EXPECT_EQ(nullptr, Registry::Find(h, HandleKind::kDataSet));
    EXPECT_EQ(0, Registry::AddRef(h, HandleKind::kDataSet));
    EXPECT_EQ(0, Registry::Release(h, HandleKind::kDataSet));
}

// A program that creates and releases one object after another must not see
// an old handle come back to life soon: a host that kept one by mistake
// would reach another object through it.
TEST(Registry, AReleasedHandleStaysDeadThroughManyCreateReleaseCycles) {
    constexpr int kCycles = 200000;
    const int first = RFMultiSetDataCreate("first");
    ASSERT_NE(0, first);
    ASSERT_EQ(1, RFMultiSetDataRelease(first));
    for (int i = 0; i < kCycles; ++i) {
        // The probes use the same kind as the data set, so a number that came back would be found
        // and not turned away for its kind.
        const int h = Registry::Add(new Probe(i), HandleKind::kDataSet);
        ASSERT_GT(h, 0);
        ASSERT_NE(first, h) << "after " << i << " cycles";
        ASSERT_EQ(1, Registry::Release(h, HandleKind::kDataSet));
    }
    // After all the cycles the first handle must still be refused, even if its slot has been used
    // again.
    EXPECT_EQ(0, RFMultiSetDataAddRef(first));
}

// Eight threads each create, look up, add references to and release handles
// of their own, in batches. No slot may be handed out twice while live; each
// handle finds its own object until its last release, and none after.
TEST(Registry, SeparateHandlesOnEightThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 1500;
    constexpr int kBatch = 32;
    const int liveBefore = Registry::LiveCount();
    const int destroyedBefore = gDestroyed.load();
    // One entry per slot, starting at 0. It holds the handle of the thread that has the slot at
    // the moment, and 0 means free.
    auto claims = std::make_unique<std::atomic<int>[]>(Registry::kIndexMask + 1);
    std::atomic<int> faults{0};
    std::atomic<int> created{0};

    auto work = [&](int thread) {
        std::vector<int> handles(kBatch);
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kBatch; ++i) {
                // Unique across the whole run: i stays below 32 and fits under bit 6, and the
                // round stays below 1500 and fits under bit 24. Thread 1, round 2, i 3 gives
                // 16777216 + 128 + 3 = 16777347.
                const int value = (thread << 24) | (round << 6) | i;
                const int h = Registry::Add(new Probe(value), HandleKind::kHistogram);
                if (h <= 0) {
                    faults.fetch_add(1);
                    continue;
                }
                created.fetch_add(1, std::memory_order_relaxed);
                if (claims[SlotOf(h)].exchange(h) != 0) faults.fetch_add(1);  // slot live twice
                handles[i] = h;
            }
            for (int i = 0; i < kBatch; ++i) {
                const int h = handles[i];
                const int value = (thread << 24) | (round << 6) | i;
                auto* probe = Registry::Get<Probe>(h, HandleKind::kHistogram);
                if (probe == nullptr || probe->value != value) faults.fetch_add(1);
                if (Registry::AddRef(h, HandleKind::kHistogram) != 2) faults.fetch_add(1);
                if (Registry::Release(h, HandleKind::kHistogram) != 1) faults.fetch_add(1);
                if (Registry::Get<Probe>(h, HandleKind::kHistogram) != probe) faults.fetch_add(1);
                // Cleared before the last release. Once the slot is free, another thread may get
                // it at once, and its exchange would find the old claim and count a fault.
                claims[SlotOf(h)].store(0);
                if (Registry::Release(h, HandleKind::kHistogram) != 1) faults.fetch_add(1);
                if (Registry::Find(h, HandleKind::kHistogram) != nullptr) faults.fetch_add(1);
                if (Registry::AddRef(h, HandleKind::kHistogram) != 0) faults.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(0, faults.load());
    // 8 * 1500 * 32 = 384000 objects; the two checks after this one show that as many were
    // destroyed and that none is still live.
    EXPECT_EQ(kThreads * kRounds * kBatch, created.load());
    EXPECT_EQ(created.load(), gDestroyed.load() - destroyedBefore);
    EXPECT_EQ(liveBefore, Registry::LiveCount());
}

// Data sets of separate threads share nothing but the registry: values,
// lookups and error records stay each thread's own.
TEST(Registry, DataSetsOfSeparateThreadsDoNotMeet) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> faults{0};
    auto work = [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string name = "Thread " + std::to_string(thread);
            const int h = RFMultiSetDataCreate(name.c_str());
            if (h == 0 || !RFMultiSetDataCreateSet(h, "XRBData", "d") ||
                !RFMultiSetDataCreateKey(h, "XRBData", "Node", "d") ||
                !RFMultiSetDataSetType(h, "XRBData", "Node", KOR_TYPE_LONG)) {
                faults.fetch_add(1);
                continue;
            }
            for (int i = 0; i < 50; ++i) {
                int back = -1;
                // With i below 50, thread * 1000 + i differs between threads, so a value from
                // another thread's data set would be noticed.
                if (!RFMultiSetDataSetLong(h, "XRBData", "Node", thread * 1000 + i) ||
                    !RFMultiSetDataGetLong(h, "XRBData", "Node", &back) || back != thread * 1000 + i)
                    faults.fetch_add(1);
            }
            // The node is of type long and the name is not a number, so the set must fail. The
            // name contains the thread's number, and the error message has to quote it, which
            // shows whose error was read.
            if (RFMultiSetDataSetString(h, "XRBData", "Node", name.c_str()) != 0) faults.fetch_add(1);
            if (xrbtest::LastErrorCode() != KOR_ERR_CONVERSION ||
                xrbtest::LastErrorMessage().find(name) == std::string::npos)
                faults.fetch_add(1);  // another thread's error, or none
            if (RFMultiSetDataRelease(h) != 1 || RFMultiSetDataAddRef(h) != 0) faults.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, faults.load());
}

}  // namespace
