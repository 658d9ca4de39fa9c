// Injected faults: the Nth write, read, seek, flush, allocation, sync,
// truncation or removal of korlib fails (EIO, ENOSPC from then on, a short
// write, a null block), for every N that a full create-store-close, an
// open-read-close and a mode-2 session (with the journal's writes, syncs and
// removal) reach. Each fault
// must give a clean 0 with an error record, or be absorbed without harm; no
// handle or descriptor leaks; a file opened in mode 1 stays byte for byte
// the same; a created file that a fault interrupted either fails to open
// cleanly or reads back exactly what was reported as stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doors.h"
#include "fault.h"
#include "korlib.h"
#include "recover/salvage.h"
#include "registry.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

namespace fault = kor::fault;
using xrbfuzz::FileSnapshot;
using xrbfuzz::SameContent;

// The directory iterator holds a descriptor of its own, which is counted too. It is there in each
// call, so it cancels out when two counts are compared. The path exists on Linux only.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// One way of failing one kind of call. `name` is also the tally key, and Report uses it to find
// the variant again, so names must be unique.
struct Variant {
    fault::Kind kind;
    const char* name;
    int error;
    bool shortWrite;
    bool persistent;
};

// A kind may have several rows, and Sweep runs through all its calls once for each: a scenario
// with 10 writes gives 30 runs for the three write rows.
const Variant kVariants[] = {
    {fault::kWrite, "write: EIO", EIO, false, false},
    {fault::kWrite, "write: ENOSPC from then on", ENOSPC, false, true},
    {fault::kWrite, "write: cut short (half), then EIO", EIO, true, false},
    {fault::kRead, "read: EIO", EIO, false, false},
    {fault::kSeek, "seek: EIO", EIO, false, false},
    {fault::kFlush, "flush: EIO", EIO, false, false},
    {fault::kFlush, "flush: ENOSPC from then on", ENOSPC, false, true},
    {fault::kAllocation, "allocation: null", ENOMEM, false, false},
    {fault::kSync, "sync: EIO", EIO, false, false},
    {fault::kSync, "sync: ENOSPC from then on", ENOSPC, false, true},
    {fault::kTruncate, "truncate: EIO", EIO, false, false},
    {fault::kRemove, "remove: EIO", EIO, false, false},
};

// Indexed by the value of fault::Kind, so the order must follow that enum.
const char* const kKindNames[] = {"write", "read", "seek", "flush", "allocation", "sync", "truncate", "remove"};
// Catches a kind added without a name, but not two names in the wrong order.
static_assert(std::size(kKindNames) == fault::kKindCount);

// What was read of a file is a true part of `ref`: every phase that got
// anywhere agrees with it as far as it got.
std::vector<std::string> Disagreements(const FileSnapshot& got, const FileSnapshot& ref) {
    // An empty result means agreement as far as the read got, not that the read was complete;
    // callers test completeness separately.
    std::vector<std::string> out;
    if (!got.opened) return out;
    // The heading is compared only if it was read, since a fault may strike after the open but
    // before it. The other header values are compared as soon as the file opened.
    if (got.partial != ref.partial || got.dataSource != ref.dataSource ||
        (got.headingRead && got.heading != ref.heading) || got.worstCalPoint != ref.worstCalPoint ||
        got.numberOfNodes != ref.numberOfNodes)
        out.push_back("header record values differ");
    if (got.descriptionComplete &&
        (got.parameter != ref.parameter || got.loads != ref.loads || got.materials != ref.materials))
        out.push_back("description differs");
    // Fewer points than stored are no disagreement, because a fault may end the read early; more
    // would mean that points were invented.
    if (got.points.size() > ref.points.size()) out.push_back("more points than stored");
    for (size_t i = 0; i < got.points.size() && i < ref.points.size(); ++i)
        if (!(got.points[i] == ref.points[i])) out.push_back("point " + std::to_string(i) + " differs");
    // Stops at the first difference, as one missing or extra entry shifts all that follow and
    // would fill the report with repeats.
    for (size_t i = 0; i < got.listing.size(); ++i)
        if (i >= ref.listing.size() || got.listing[i] != ref.listing[i]) {
            out.push_back("listing differs at " + std::to_string(i));
            break;
        }
    for (size_t i = 0; i < got.lookups.size(); ++i)
        if (i >= ref.lookups.size() || !(got.lookups[i] == ref.lookups[i])) {
            out.push_back("lookup " + std::to_string(i) + " differs");
            break;
        }
    return out;
}

class FaultSweep : public ::testing::Test {
protected:
    // The fault state belongs to the process, not to this fixture. Disarming on both sides keeps a
    // test that ended early from passing an armed fault to the next one.
    void SetUp() override { fault::Disarm(); }
    void TearDown() override { fault::Disarm(); }

    // The file a clean write of `plan` with `points` points reads back as.
    const FileSnapshot& Reference(xrbfuzz::SamplePlan plan, int points) {
        // Both counts go into the key: a plan of 4 points with seed 3, written with 2 of them, is
        // "3/4/2". loadCases and materials are not part of it, so plans used in one test must
        // differ in seed or points to get separate entries.
        const std::string key =
            std::to_string(plan.seed) + "/" + std::to_string(plan.points) + "/" + std::to_string(points);
        auto it = refs_.find(key);
        if (it != refs_.end()) return it->second;
        plan.points = points;
        const std::string path = dir_.File("reference-" + std::to_string(refs_.size()) + ".xrb");
        xrbfuzz::Failure failure;
        EXPECT_TRUE(xrbfuzz::WriteSample(path, plan, &failure)) << failure.Describe();
        FileSnapshot snap = xrbfuzz::ReadSnapshot(path);
        EXPECT_TRUE(snap.Complete());
        // Callers keep the returned reference while asking for further ones, which works because
        // inserting into a std::map leaves its existing elements in place.
        return refs_.emplace(key, std::move(snap)).first->second;
    }

    // `swept` counts the armed runs, and each run adds one outcome, "not reached" included.
    // `violations` can exceed `swept`, since one run may break several rules.
    struct Tally {
        long swept = 0;
        std::map<std::string, long> outcomes;
        long violations = 0;
    };

    // May be called only from within Sweep, which points current_ at the tally of the running
    // variant. All violations are counted; the first 30 of a test are printed.
    void Violation(const std::string& where, const std::string& what) {
        ++violations_;
        ++current_->violations;
        if (shown_++ < 30) ADD_FAILURE() << where << ": " << what;
    }

    // Runs `scenario` once unarmed to count the calls of each kind, then once
    // per reachable call with that call failing; `judge` sees each run.
    template <typename Scenario, typename Judge>
    void Sweep(const std::string& phase, const std::vector<fault::Kind>& kinds, Scenario&& scenario, Judge&& judge,
               long stride = 1) {
        // The unarmed run shows how many calls of each kind the scenario makes, which sets the
        // range of N for the armed runs. The scenario must therefore start from the same state
        // each time it is called.
        fault::Disarm();
        scenario();
        long counts[fault::kKindCount];
        for (int k = 0; k < fault::kKindCount; ++k) counts[k] = fault::Count(static_cast<fault::Kind>(k));
        for (int k = 0; k < fault::kKindCount; ++k) counts_[phase][kKindNames[k]] = counts[k];
        for (const Variant& v : kVariants) {
            if (std::find(kinds.begin(), kinds.end(), v.kind) == kinds.end()) continue;
            // The entry is created even when the scenario makes no call of this kind, so the
            // report still shows a row for it, with 0 runs and "-" as outcome. The pointer stays
            // valid while the map grows.
            current_ = &tallies_[{phase, v.name}];
            // The first 64 calls are each tried, after that one in every `stride`. With 500 calls
            // and a stride of 211, N runs from 1 to 64 and then takes 275 and 486, which makes 66
            // runs.
            for (long n = 1; n <= counts[v.kind]; n += (n < 64 ? 1 : stride)) {
                const std::string where = phase + ", " + v.name + ", call " + std::to_string(n);
                // Both baselines are taken anew for each run, so a leak is charged only to the run
                // that caused it.
                const int handles = kor::Registry::LiveCount();
                const int descriptors = OpenDescriptors();
                fault::Arm(v.kind, n, v.error, v.shortWrite, v.persistent);
                scenario();
                const long injected = fault::Injected();
                // Disarmed before the checks and before `judge`, because judges read files, write
                // references and roll back through the same library and must not meet the fault
                // themselves.
                fault::Disarm();
                ++current_->swept;
                ++injected_;
                // Leaks are checked before `judge` runs, so the files it opens cannot blur the
                // counts.
                if (kor::Registry::LiveCount() != handles)
                    Violation(where, "handles leaked: " + std::to_string(kor::Registry::LiveCount() - handles));
                if (OpenDescriptors() != descriptors) Violation(where, "file descriptors leaked");
                // A run in which the fault did not strike says nothing about fault handling, so it
                // is recorded but not judged.
                const std::string outcome = injected == 0 ? "not reached" : judge(where);
                ++current_->outcomes[outcome];
            }
        }
    }

    void Report(const std::string& name) {
        xrbtest::ReportRows rows;
        rows.push_back({"scenario", "fault", "calls of the kind", "faults injected", "outcomes", "violations"});
        for (const auto& [key, t] : tallies_) {
            const Variant* v = nullptr;
            // Turns the variant's name back into its kind, which counts_ needs. The search
            // succeeds because Sweep takes its tally names from this same table.
            for (const Variant& x : kVariants)
                if (key.second == x.name) v = &x;
            std::string outcomes;
            for (const auto& [o, c] : t.outcomes)
                outcomes += (outcomes.empty() ? "" : "; ") + o + ": " + std::to_string(c);
            rows.push_back({key.first, key.second, std::to_string(counts_[key.first][kKindNames[v->kind]]),
                            std::to_string(t.swept), outcomes.empty() ? "-" : outcomes, std::to_string(t.violations)});
        }
        xrbtest::WriteReportTable(name, rows);
    }

    // The create-store-close sweep of `plan`.
    void CreateSweep(const std::string& phase, const xrbfuzz::SamplePlan& plan, const std::vector<fault::Kind>& kinds,
                     long stride) {
        const std::string path = dir_.File(phase + ".xrb");
        // Built before the sweep, so the reference is written and read with no fault armed.
        const FileSnapshot& full = Reference(plan, plan.points);
        // These locals link the two lambdas: `scenario` overwrites them in each run and `judge`
        // then reads them. Both capture by reference and are used only inside this call.
        bool ok = false, closed = false;
        int stored = 0;
        xrbfuzz::Failure failure;
        auto scenario = [&] {
            // Without the removal, a run whose create fails could leave the previous run's file in
            // place, and the judge would take it for the result of this run.
            std::filesystem::remove(path);
            failure = xrbfuzz::Failure{};
            ok = xrbfuzz::WriteSample(path, plan, &failure, &stored, &closed);
        };
        auto judge = [&](const std::string& where) -> std::string {
            if (!ok && failure.code == 0) Violation(where, "0 without an error record: " + failure.Describe());
            const FileSnapshot got = xrbfuzz::ReadSnapshot(path);
            // A file that does not open is a legitimate result of an interrupted create, but only
            // if a call reported failure and the open gives an error record.
            if (!got.opened) {
                if (got.failures.empty() || got.failures[0].code == 0)
                    Violation(where, "the file neither opens nor says why");
                if (ok) Violation(where, "every call succeeded but the file does not open");
                return ok ? "all calls succeeded; file does not open" : "returned 0 with an error; file does not open";
            }
            // Once a created file opens, nothing in it may fail to read; an interrupted create has
            // to be refused at the open, not halfway through.
            if (!got.Complete()) {
                Violation(where, "the file opens but cannot be read whole: " + got.failures.front().Describe());
                return "file opens but reads fail";
            }
            // `stored` is the count WriteSample reported. A point beyond it would be one whose
            // store the caller believes to have failed.
            if (static_cast<int>(got.points.size()) > stored)
                Violation(where, "more points read back than were reported stored");
            // The comparison is with a clean file of as many points as were read back: if 2 of 4
            // points survive, the file must equal one written with just those 2.
            const FileSnapshot& expected = Reference(plan, static_cast<int>(got.points.size()));
            if (!SameContent(got, expected)) {
                std::string detail;
                for (const auto& d : Disagreements(got, full)) detail += " " + d + ";";
                Violation(where, "file reads back other values than stored:" + detail);
            }
            if (ok) return "absorbed; file complete and exact";
            // Tells a fault that came too late to cost anything, where the file equals the full
            // one, from a fault that left a shorter but exact file.
            return got.points.size() == static_cast<size_t>(stored) && SameContent(got, full)
                       ? "returned 0 with an error; file complete and exact"
                       : "returned 0 with an error; file reads back what was stored";
        };
        Sweep(phase, kinds, scenario, judge, stride);
    }

    // The open-read-close sweep of a file of `plan`.
    void ReadSweep(const std::string& phase, const xrbfuzz::SamplePlan& plan, const std::vector<fault::Kind>& kinds,
                   long stride) {
        const std::string path = dir_.File(phase + ".xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
        // Kept to show that reading in mode 1 leaves each byte alone, also when a read, seek or
        // allocation fails midway.
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(path);
        const FileSnapshot& ref = Reference(plan, plan.points);
        FileSnapshot got;
        // The snapshot is replaced as a whole in each run, so no values of an earlier run can hide
        // a gap in this one.
        auto scenario = [&] { got = xrbfuzz::ReadSnapshot(path); };
        auto judge = [&](const std::string& where) -> std::string {
            if (xrbfuzz::FileBytes(path) != before) Violation(where, "mode 1 changed the file");
            for (const auto& f : got.failures)
                if (f.code == 0) Violation(where, "0 without an error record: " + f.Describe());
            // An error does not excuse wrong values: whatever was handed out before the failure
            // must agree with the reference.
            for (const auto& d : Disagreements(got, ref)) Violation(where, "read wrong values: " + d);
            if (got.failures.empty()) {
                // Disagreements accepts a read that ended early, so with no failure reported the
                // full comparison is needed to catch missing values.
                if (!SameContent(got, ref)) Violation(where, "no failure but the values differ");
                return "absorbed; every value read";
            }
            if (!got.opened) return "returned 0 with an error at open";
            return "returned 0 with an error; what was read is right";
        };
        Sweep(phase, kinds, scenario, judge, stride);
    }

    xrbtest::TempDir dir_;
    std::map<std::string, FileSnapshot> refs_;
    std::map<std::pair<std::string, std::string>, Tally> tallies_;
    // Calls made in the unarmed run, by phase and then by kind name. operator[] gives 0 for an
    // unknown phase, so a check that expects 0 passes on a misspelt phase name without testing
    // anything.
    std::map<std::string, std::map<std::string, long>> counts_;
    // Points into tallies_ at the variant being swept; null until the first Sweep.
    Tally* current_ = nullptr;
    long violations_ = 0;
    long injected_ = 0;
    int shown_ = 0;
};

// A kind missing from this list is skipped by the sweeps that use it, even if kVariants has rows
// for it.
const std::vector<fault::Kind> kAllKinds = {fault::kWrite,      fault::kRead, fault::kSeek,     fault::kFlush,
                                            fault::kAllocation, fault::kSync, fault::kTruncate, fault::kRemove};

TEST_F(FaultSweep, CreateStoreCloseFailsCleanlyAtEveryFault) {
    xrbfuzz::SamplePlan plan;
    plan.points = 4;
    plan.loadCases = 2;
    plan.materials = 2;
    // With a stride of 1, each call that the unarmed run counted gets its own run, for all
    // variants.
    CreateSweep("create-store-close", plan, kAllKinds, 1);
    Report("faults_create");
    EXPECT_GT(injected_, 0);
    EXPECT_EQ(violations_, 0);
}

TEST_F(FaultSweep, CreateStoreCloseOfAFileLargerThanTheStreamWindowFailsCleanly) {
    // Large enough that data points reach the disk before the close: the
    // stream's buffer window is 256 KiB.
    xrbfuzz::SamplePlan plan;
    plan.points = 4000;
    plan.loadCases = 1;
    plan.materials = 1;
    plan.seed = 3;
    CreateSweep("create-store-close, 4000 points", plan, {fault::kWrite, fault::kFlush}, 1);
    Report("faults_create_large");
    // The phase text must match the one passed to CreateSweep, or the count read here is a fresh 0
    // and the check fails.
    EXPECT_GT(counts_["create-store-close, 4000 points"]["write"], 1) << "no write reached the disk before the close";
    EXPECT_EQ(violations_, 0);
}

TEST_F(FaultSweep, OpenReadCloseInModeOneFailsCleanlyAndNeverWrites) {
    xrbfuzz::SamplePlan plan;
    plan.points = 4;
    plan.loadCases = 2;
    plan.materials = 2;
    ReadSweep("open-read-close", plan, kAllKinds, 1);
    Report("faults_read");
    // These zeros come from the unarmed run. They also mean that the write, flush, sync and
    // truncate variants have no runs in this sweep; the read, seek and allocation faults do the
    // work.
    EXPECT_EQ(counts_["open-read-close"]["write"], 0) << "mode 1 wrote to the file";
    EXPECT_EQ(counts_["open-read-close"]["flush"], 0) << "mode 1 flushed the file";
    EXPECT_EQ(counts_["open-read-close"]["sync"], 0) << "mode 1 synced the file";
    EXPECT_EQ(counts_["open-read-close"]["truncate"], 0) << "mode 1 cut the file";
    EXPECT_GT(injected_, 0);
    EXPECT_EQ(violations_, 0);
}

TEST_F(FaultSweep, OpenReadCloseOfAFileLargerThanTheStreamWindowFailsCleanly) {
    xrbfuzz::SamplePlan plan;
    plan.points = 2000;
    plan.loadCases = 1;
    plan.materials = 1;
    plan.seed = 4;
    // The stride thins out the calls beyond the 64th; a full sweep would read the 2000-point file
    // once for every single call.
    ReadSweep("open-read-close, 2000 points", plan, {fault::kRead, fault::kSeek, fault::kAllocation}, 211);
    Report("faults_read_large");
    EXPECT_GT(counts_["open-read-close, 2000 points"]["read"], 1) << "the file was read in one piece";
    EXPECT_EQ(violations_, 0);
}

TEST_F(FaultSweep, UpdateCloseInModeTwoLeavesTheOldOrTheNewDescription) {
    xrbfuzz::SamplePlan plan;
    plan.points = 4;
    plan.loadCases = 2;
    plan.materials = 2;
    const std::string original = dir_.File("original.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
    const FileSnapshot before = xrbfuzz::ReadSnapshot(original);
    const std::string updated = dir_.File("updated.xrb");
    std::filesystem::copy_file(original, updated);
    ASSERT_TRUE(xrbfuzz::UpdateSample(updated, 1));
    const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
    ASSERT_TRUE(before.Complete() && after.Complete());
    // If the update did not change the description, the old and new files could not be told apart
    // and the judge below would prove nothing.
    ASSERT_NE(before.parameter, after.parameter);
    // The first argument is taken by value, so the change to `partial` stays in the copy and the
    // caller's snapshot keeps what was read.
    auto same = [](FileSnapshot a, const FileSnapshot& b) {
        a.partial = b.partial;  // computed anew at every close
        return SameContent(a, b);
    };
    const std::string path = dir_.File("update.xrb");
    bool ok = false;
    xrbfuzz::Failure failure;
    auto scenario = [&] {
        // Each run starts from the untouched original, because the run before may have left the
        // file updated or damaged.
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        failure = xrbfuzz::Failure{};
        ok = xrbfuzz::UpdateSample(path, 1, &failure);
    };
    auto judge = [&](const std::string& where) -> std::string {
        if (!ok && failure.code == 0) Violation(where, "0 without an error record: " + failure.Describe());
        const FileSnapshot got = xrbfuzz::ReadSnapshot(path);
        // This judge reads the file without rolling it back first, so a session that reported an
        // error may leave a file that does not open; one that reported success may not.
        if (!got.opened) {
            if (got.failures.empty() || got.failures[0].code == 0)
                Violation(where, "the file neither opens nor says why");
            if (ok) Violation(where, "every call succeeded but the file does not open");
            return "returned 0 with an error; file does not open";
        }
        if (!got.Complete()) {
            Violation(where, "the file opens but cannot be read whole: " + got.failures.front().Describe());
            return "file opens but reads fail";
        }
        // A session may report an error and still leave the new description, for instance when the
        // fault strikes after the data was written. The reverse, success with the old description,
        // is a violation.
        if (same(got, after)) return ok ? "absorbed; new description" : "returned 0 with an error; new description";
        if (same(got, before)) {
            if (ok) Violation(where, "every call succeeded but the file holds the old description");
            return "returned 0 with an error; old description";
        }
        Violation(where, "the file holds neither the old nor the new description");
        return "mixed description";
    };
    Sweep("update-close (mode 2)", kAllKinds, scenario, judge);
    Report("faults_update");
    EXPECT_GT(injected_, 0);
    EXPECT_EQ(violations_, 0);
}

// A mode-2 session that appends points and changes the description, with a
// fault anywhere in it, the journal's writes, syncs and removal included:
// once an open for writing has rolled it back, the file is the old one byte
// for byte, or the new one exactly; a session that returned 1 everywhere
// leaves the new one.
TEST_F(FaultSweep, AModeTwoSessionWithAppendsLeavesTheOldFileOrTheNewOne) {
    constexpr int kAppended = 3;
    xrbfuzz::SamplePlan plan;
    plan.points = 4;
    plan.loadCases = 2;
    plan.materials = 2;
    const std::string original = dir_.File("original.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
    const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
    const std::string updated = dir_.File("updated.xrb");
    std::filesystem::copy_file(original, updated);
    // An undisturbed session on a copy gives the new state that interrupted sessions are measured
    // against.
    ASSERT_TRUE(xrbfuzz::AppendSample(updated, plan, kAppended, 1));
    const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
    ASSERT_TRUE(after.Complete());
    const std::string path = dir_.File("session.xrb");
    bool ok = false;
    xrbfuzz::Failure failure;
    auto scenario = [&] {
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        // A journal left by the previous run would be found next to the fresh copy and could be
        // rolled back into it, so it has to go along with the old file.
        std::filesystem::remove(path + "-journal");
        failure = xrbfuzz::Failure{};
        ok = xrbfuzz::AppendSample(path, plan, kAppended, 1, &failure);
    };
    auto judge = [&](const std::string& where) -> std::string {
        if (!ok && failure.code == 0) Violation(where, "0 without an error record: " + failure.Describe());
        bool rolledBack = false;
        // The rollback comes first because the promise is about the file after the next open for
        // writing; before that, an interrupted session may leave it half changed. `rolledBack`
        // only refines the outcome's text.
        if (xrb::recover::RollBack(path, &rolledBack) == 0) {
            Violation(where, "the file does not open for writing: " + xrbtest::LastError());
            return "does not open for writing";
        }
        if (xrbtest::FileExists(path + "-journal")) Violation(where, "the journal is left after the rollback");
        const std::string how = rolledBack ? ", rolled back" : "";
        // The old file is compared byte by byte, as a rollback must restore it exactly. The new
        // one is compared by the values it reads back.
        if (xrbfuzz::FileBytes(path) == before) {
            // Success together with the old bytes means that the appended points were lost without
            // a word to the caller.
            if (ok) Violation(where, "every call succeeded but the file is the old one");
            return "returned 0 with an error; the old file, byte for byte" + how;
        }
        const FileSnapshot got = xrbfuzz::ReadSnapshot(path);
        if (got.Complete() && SameContent(got, after))
            return (ok ? "absorbed; the new file" : "returned 0 with an error; the new file") + how;
        Violation(where, "neither the old file nor the new one");
        return "neither old nor new";
    };
    Sweep("mode 2 session with appends", kAllKinds, scenario, judge);
    Report("faults_session");
    // If the session made no sync or removal, those variants would have no runs and the sweep
    // would pass without having tested the journal's calls.
    EXPECT_GT(counts_["mode 2 session with appends"]["sync"], 0);
    EXPECT_GT(counts_["mode 2 session with appends"]["remove"], 0);
    EXPECT_GT(injected_, 0);
    EXPECT_EQ(violations_, 0);
}

// A mode-2 session through each door (single stores, batch stores, a
// description change, a save), with a fault anywhere in it: once an open
// for writing has rolled it back, the file is the old one byte for byte or
// the new one exactly, and a session that returned 1 everywhere leaves the
// new one, with every point it stored.
TEST_F(FaultSweep, AModeTwoSessionThroughEveryDoorLeavesTheOldFileOrTheNewOne) {
    // A few points, all inside the stream's window, and enough that the
    // stores write while the session runs.
    for (const int kAppended : {30, 4000}) {
        xrbfuzz::SamplePlan plan;
        plan.points = 4;
        plan.loadCases = 2;
        plan.materials = 2;
        const std::string original = dir_.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
        // PlanPoints takes a half-open range: with 4 points in the plan and 30 appended, it gives
        // points 4 to 33, the ones that follow those already in the file.
        const xrbdoors::Points points =
            xrbdoors::PlanPoints(plan, plan.points, plan.points + kAppended, dir_.File("points.xrb"));
        // PlanPoints returns an empty set on failure, which would turn the store doors into
        // sessions that append nothing.
        ASSERT_EQ(kAppended, points.Count());
        for (const xrbdoors::DoorName& d : xrbdoors::kDoors) {
            const std::string updated = dir_.File("updated.xrb");
            std::filesystem::copy_file(original, updated, std::filesystem::copy_options::overwrite_existing);
            xrbfuzz::Failure failure;
            int stored = 0;
            // The undisturbed run through this door supplies the new file for the judge; the doors
            // differ in what they store and change, so each needs its own.
            ASSERT_TRUE(xrbdoors::UpdateThrough(d.door, updated, plan, points, &failure, &stored))
                << d.name << ": " << failure.Describe();
            const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
            ASSERT_TRUE(after.Complete()) << d.name;
            const size_t newPoints = after.points.size();
            // The number stored depends on the door. With 30 points appended, the door on threads
            // stores them 8 times over, so 4 + 240 = 244 are expected, while the description door
            // stores none and stays at 4.
            ASSERT_EQ(static_cast<size_t>(plan.points + stored), newPoints) << d.name;
            const std::string path = dir_.File("session.xrb");
            bool ok = false;
            auto scenario = [&] {
                std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
                std::filesystem::remove(path + "-journal");
                // UpdateThrough clears `failure` and `stored` when it starts, so nothing from the
                // run before reaches the judge.
                ok = xrbdoors::UpdateThrough(d.door, path, plan, points, &failure, &stored);
            };
            auto judge = [&](const std::string& where) -> std::string {
                if (!ok && failure.code == 0) Violation(where, "0 without an error record: " + failure.Describe());
                bool rolledBack = false;
                // As in the single-session test, the file is judged only after the rollback, which
                // runs with the fault already disarmed.
                if (xrb::recover::RollBack(path, &rolledBack) == 0) {
                    Violation(where, "the file does not open for writing: " + xrbtest::LastError());
                    return "does not open for writing";
                }
                if (xrbtest::FileExists(path + "-journal")) Violation(where, "the journal is left after the rollback");
                const std::string how = rolledBack ? ", rolled back" : "";
                if (xrbfuzz::FileBytes(path) == before) {
                    if (ok) Violation(where, "every call succeeded but the file is the old one");
                    return "returned 0 with an error; the old file, byte for byte" + how;
                }
                const FileSnapshot got = xrbfuzz::ReadSnapshot(path);
                if (got.Complete() && SameContent(got, after))
                    return (ok ? "absorbed; the new file" : "returned 0 with an error; the new file") + how;
                Violation(where, "neither the old file nor the new one");
                return "neither old nor new";
            };
            // The phase text holds both the size and the door, so the ten sweeps keep separate
            // tallies. The sessions of 30 points try each call; those of 4000 take one in 211
            // after the 64th.
            Sweep("mode 2 session of " + std::to_string(kAppended) + " appended points: " + d.name, kAllKinds, scenario,
                  judge, kAppended < 100 ? 1 : 211);
        }
    }
    Report("faults_doors");
    EXPECT_GT(injected_, 0);
    EXPECT_EQ(violations_, 0);
}

// A mode-2 session that changes nothing costs what a mode-1 session does:
// no write, no sync, no cut, no removal, no journal, and the file keeps
// every byte, its update time included. A session that changes something
// syncs; the count goes to the report.
TEST_F(FaultSweep, AModeTwoSessionThatChangesNothingWritesAndSyncsNothing) {
    struct Session {
        const char* name;
        bool changes;
        // A plain function pointer, so only lambdas without captures fit. The session that needs
        // `points` is passed to `run` directly, after the loop.
        int (*body)(RCXRBBase* lib);
    };
    const Session sessions[] = {
        {"open and close", false, [](RCXRBBase*) { return 1; }},
        {"every point listed", false,
         [](RCXRBBase* lib) {
             // `found` starts at 1 only to enter the loop; the call clears it once the listing is
             // exhausted. A return of 0 is an error and ends the session's body as failed.
             int cursor = 0, node = 0, element = 0, found = 1;
             while (found != 0) {
                 if (RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found) == 0) return 0;
             }
             return 1;
         }},
        {"a save of nothing", false, [](RCXRBBase* lib) { return RFXRBLibSave(lib, 0, 0); }},
        {"a batch store of no points", false,
         [](RCXRBBase* lib) { return RFXRBBulkStore(lib, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"the header values set to what they are", false,
         [](RCXRBBase* lib) {
             // Writing back the value just read goes through the setters without changing
             // anything, so it must not count as a change that the close has to write.
             return RFXRBLibSetDataSource(lib, RFXRBLibGetDataSource(lib)) != 0 &&
                            RFXRBLibSetWorstCalPoint(lib, RFXRBLibGetWorstCalPoint(lib)) != 0
                        ? 1
                        : 0;
         }},
        {"a new worst calculation point", true,
         [](RCXRBBase* lib) { return RFXRBLibSetWorstCalPoint(lib, RFXRBLibGetWorstCalPoint(lib) + 1); }},
        {"a new job text", true,
         [](RCXRBBase* lib) {
             int set = 0;
             if (RFXRBLibGetParameterMSD(lib, &set) == 0) return 0;
             const int ok = RFMultiSetDataSetString(set, "XRBParameter", "JobString1", "changed");
             // The handle from RFXRBLibGetParameterMSD is released here whether or not the string
             // was set, so the result is saved first.
             RFMultiSetDataRelease(set);
             return ok;
         }},
    };
    xrbfuzz::SamplePlan plan;
    plan.points = 20;
    const std::string original = dir_.File("quiet-original.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
    const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
    // Gives points 20 to 24, the five that follow the 20 in the file.
    const xrbdoors::Points points = xrbdoors::PlanPoints(plan, plan.points, plan.points + 5, dir_.File("five.xrb"));
    ASSERT_EQ(5, points.Count());
    const std::string path = dir_.File("quiet.xrb");
    xrbtest::ReportRows rows = {{"mode 2 session", "writes", "syncs", "truncations", "removals"}};
    // An ASSERT that fails in here leaves only this lambda, so the sessions after it still run.
    auto run = [&](const char* name, bool changes, const std::function<int(RCXRBBase*)>& body) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        RCXRBBase* lib = RFXRBLibCreate();
        ASSERT_NE(nullptr, lib);
        // Disarming just before the open starts the counts here, so they cover the open, the body
        // and the close, but not the copying of the file.
        fault::Disarm();
        EXPECT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        EXPECT_KOR_OK(body(lib));
        if (!changes) {
            // Looked for before the close, since a journal that the close removes would no longer
            // be seen afterwards.
            EXPECT_FALSE(xrbtest::FileExists(path + "-journal")) << "a journal before the close";
        }
        EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
        // Taken right after the close, before the release and the file checks, and in the order of
        // the report's heading row.
        const long counts[] = {fault::Count(fault::kWrite), fault::Count(fault::kSync), fault::Count(fault::kTruncate),
                               fault::Count(fault::kRemove)};
        RFXRBLibRelease(lib);
        rows.push_back({name, std::to_string(counts[0]), std::to_string(counts[1]), std::to_string(counts[2]),
                        std::to_string(counts[3])});
        EXPECT_FALSE(xrbtest::FileExists(path + "-journal"));
        if (changes) {
            // Only writes and syncs are required of a changing session; its truncations and
            // removals go to the report unchecked.
            EXPECT_GT(counts[0], 0);
            EXPECT_GT(counts[1], 0);
            EXPECT_NE(before, xrbfuzz::FileBytes(path));
        } else {
            EXPECT_EQ(0, counts[0]) << "writes";
            EXPECT_EQ(0, counts[1]) << "syncs";
            EXPECT_EQ(0, counts[2]) << "truncations";
            EXPECT_EQ(0, counts[3]) << "removals";
            EXPECT_TRUE(before == xrbfuzz::FileBytes(path)) << "the file changed";
        }
    };
    for (const Session& s : sessions) run(s.name, s.changes, s.body);
    run("a batch store of 5 points", true, [&](RCXRBBase* lib) { return xrbdoors::StoreBatch(lib, points, 0, 5); });
    xrbtest::WriteReportTable("update_costs", rows);
}

}  // namespace

namespace {

// A failed seek must not turn into a read of whatever the stream stood at.
class SeekFailure : public ::testing::Test {
protected:
    // The library stays open for the whole test, because the position that one read leaves in the
    // stream is what the next read's seek has to correct.
    void SetUp() override {
        fault::Disarm();
        plan_.points = 3;
        path_ = dir_.File("points.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(path_, plan_));
        ref_ = xrbfuzz::ReadSnapshot(path_);
        ASSERT_TRUE(ref_.Complete());
        lib_ = RFXRBLibCreate();
        ASSERT_NE(lib_, nullptr);
        ASSERT_KOR_OK(RFXRBLibOpen(lib_, path_.c_str(), XRB_MODE_READ));
    }
    void TearDown() override {
        // Disarmed before the close, so that a fault still armed cannot strike during the cleanup.
        fault::Disarm();
        // googletest runs TearDown even when SetUp failed, and lib_ is still null if it failed
        // before the create.
        if (lib_ != nullptr) {
            RFXRBLibClose(lib_, 0);
            RFXRBLibRelease(lib_);
        }
    }

    // Reads with `mode`; the node and element of the point read (or the
    // ones passed), and the call's result and found flag.
    struct Read {
        int result = 0, found = 0, node = 0, element = 0;
    };
    Read Get(int mode, int node = 0, int element = 0) {
        Read r;
        r.node = node;
        r.element = element;
        int set = 0, hist = 0;
        // Cleared so that an error code tested after this call cannot stem from an earlier one.
        RFErrorClear();
        r.result = RFXRBLibGetDataPoint(lib_, &mode, &r.node, &r.element, &set, &hist, &r.found);
        // Only a point that was found comes with a set and a histogram, and the caller must
        // release both; after a failed read there is nothing to release.
        if (r.found != 0) {
            RFMultiSetDataRelease(set);
            RFHistRelease(hist);
        }
        return r;
    }
    // Values are kept as text by name. std::map::at throws if the name is missing, so a renamed
    // field fails the test instead of looking up node 0.
    int NodeOf(size_t i) const { return std::stoi(ref_.points[i].values.at("NodeNumber")); }
    int ElementOf(size_t i) const { return std::stoi(ref_.points[i].values.at("ElementNumber")); }

    xrbtest::TempDir dir_;
    xrbfuzz::SamplePlan plan_;
    std::string path_;
    FileSnapshot ref_;
    RCXRBBase* lib_ = nullptr;
};

TEST_F(SeekFailure, ALookupWhoseSeekFailsReportsAnErrorAndNoOtherPoint) {
    // A lookup of point 0 leaves the stream at point 1; the lookup of
    // point 2 that follows cannot seek.
    const Read first = Get(XRB_READ_LOOKUP, NodeOf(0), ElementOf(0));
    // The first lookup must succeed, as it puts the stream at a place other than the point looked
    // up next.
    ASSERT_EQ(first.result, 1);
    ASSERT_EQ(first.found, 1);
    // The count starts at the arming, so 1 means the next seek, here the one made by the lookup of
    // point 2.
    fault::Arm(fault::kSeek, 1, EIO);
    const Read r = Get(XRB_READ_LOOKUP, NodeOf(2), ElementOf(2));
    const long injected = fault::Injected();
    fault::Disarm();
    // Had the lookup made no seek, it would have succeeded without meeting the fault, and the
    // checks below would say nothing about a failed seek.
    ASSERT_EQ(injected, 1) << "the lookup made no seek";
    EXPECT_EQ(r.result, 0) << "a lookup of point 2 whose seek failed succeeded (it read the point at the stream)";
    EXPECT_EQ(xrbtest::LastErrorCode(), KOR_ERR_IO) << xrbtest::LastError();
}

TEST_F(SeekFailure, AFirstReadWhoseSeekFailsReportsAnErrorAndNoOtherPoint) {
    // Two points read leave the stream at point 2; a read of the first
    // point that follows cannot seek back.
    ASSERT_EQ(Get(XRB_READ_FIRST).found, 1);
    // The second read moves the stream on by one more point, so going back to the first needs a
    // real seek.
    ASSERT_EQ(Get(XRB_READ_NEXT).found, 1);
    fault::Arm(fault::kSeek, 1, EIO);
    const Read r = Get(XRB_READ_FIRST);
    const long injected = fault::Injected();
    fault::Disarm();
    ASSERT_EQ(injected, 1) << "the read made no seek";
    // If the failed seek were ignored, the read would return the point at the stream, the third,
    // as the first; the message shows both nodes to make that visible.
    EXPECT_EQ(r.result, 0) << "the read of the first point whose seek failed gave node " << r.node << " (point 0 is "
                           << NodeOf(0) << ")";
    EXPECT_EQ(xrbtest::LastErrorCode(), KOR_ERR_IO) << xrbtest::LastError();
}

}  // namespace
