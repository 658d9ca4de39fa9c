// Killed processes: a writer killed in the middle of creating a file, one
// killed in the middle of a mode 2 close, and one killed anywhere in a mode 2
// session that appends points (at every write, sync and removal). The kill comes at every write
// to the disk that the operation makes (before it, or after half of its
// bytes, a torn write), through korlib's fault hook, and from outside at
// chosen file sizes while a large file is being written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "doors.h"
#include "fault.h"
#include "korlib.h"
#include "recover/salvage.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"

namespace {

namespace fault = kor::fault;
using xrbfuzz::FileSnapshot;

using xrbtest::InChild;

// Only a death by SIGKILL counts. A status of -1, a normal exit and another signal such as SIGSEGV
// all give false, so a child that finishes or crashes by itself is not taken for a kill.
bool Killed(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// Gives -1 when stat fails, which keeps a file that does not exist yet apart from an empty one
// (0). The wait loop of the outside-kill test relies on this.
int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The file fails to open, and says why.
bool FailsCleanly(const FileSnapshot& s, std::string* why) {
    // On false `why` holds the reason for the failure message; on true it is left untouched.
    if (s.opened) {
        *why = "the file opens";
        return false;
    }
    // The emptiness check comes first because `failures[0]` is read next. A true result therefore
    // also promises callers at least one record, and they read `failures[0].message` without
    // checking again.
    if (s.failures.empty() || s.failures[0].code == 0) {
        *why = "the open failed without an error record";
        return false;
    }
    return true;
}

// The kill loops copy onto the same victim path again and again. Without overwrite_existing,
// copy_file would throw from the second round on.
void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Shared by the tests of this file: it starts with the heading row and grows as they run.
xrbtest::ReportRows g_rows = {{"scenario", "kill", "kills", "outcome", "count"}};

// Adds one row per distinct outcome, with the kill total repeated on each, then hands over the
// whole table gathered so far. A test that stops early therefore does not lose the rows of the
// series finished before it.
void Row(const std::string& scenario, const std::string& kill, int kills, const std::map<std::string, int>& outcomes) {
    for (const auto& [o, c] : outcomes) g_rows.push_back({scenario, kill, std::to_string(kills), o, std::to_string(c)});
    xrbtest::WriteReportTable("kills", g_rows);
}

// The base plan. Tests override `points` to choose the file's size and keep the three load cases
// and two materials.
xrbfuzz::SamplePlan SmallPlan() {
    xrbfuzz::SamplePlan plan;
    plan.points = 5;
    plan.loadCases = 3;
    plan.materials = 2;
    return plan;
}

TEST(KilledWriter, AKillAtEveryWriteOfACreateLeavesAFileThatFailsToOpenCleanly) {
    xrbtest::TempDir dir;
    for (const int points : {5, 4000}) {
        xrbfuzz::SamplePlan plan = SmallPlan();
        plan.points = points;
        const std::string path = dir.File("create.xrb");
        // This run without a fault measures how many writes the operation makes. The loop below
        // then kills at write 1, 2 and so on up to that count, so the same plan must produce the
        // same number of writes in the child.
        fault::Disarm();
        ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
        const long writes = fault::Count(fault::kWrite);
        // With a count of zero the kill loop would never run and the test would pass without
        // having killed anything.
        ASSERT_GT(writes, 0);
        for (const bool torn : {false, true}) {
            std::map<std::string, int> outcomes;
            int kills = 0;
            for (long n = 1; n <= writes; ++n) {
                // Removes the finished file of the counting run, and later the remains of the
                // previous kill, so that what is read afterwards comes from this child alone.
                std::filesystem::remove(path);
                const int status = InChild([&] {
                    // Armed inside the child, so that the parent's own reads and writes do not
                    // meet the fault. EIO takes the place of an error number, but the action here
                    // is a kill and no error is returned to the writer.
                    fault::Arm(fault::kWrite, n, EIO, torn, false, fault::Action::kKill);
                    xrbfuzz::WriteSample(path, plan);
                });
                // A child that ends normally means write n never happened, so the count from the
                // clean run no longer fits.
                ASSERT_TRUE(Killed(status)) << "write " << n << " of " << writes << " was not reached";
                ++kills;
                std::string why;
                const FileSnapshot s = xrbfuzz::ReadSnapshot(path);
                // Outcomes are grouped by the first 60 characters of the message, so messages that
                // differ only further on share one row.
                if (FailsCleanly(s, &why))
                    ++outcomes["fails to open: " + s.failures[0].message.substr(0, 60)];
                else
                    ADD_FAILURE() << points << " points, killed at write " << n << (torn ? " (torn)" : "") << ": "
                                  << why;
            }
            Row("create of " + std::to_string(points) + " points",
                torn ? "at each write, after half its bytes" : "before each write", kills, outcomes);
        }
    }
}

TEST(KilledWriter, ASignalFromOutsideWhileCreatingLeavesAFileThatFailsToOpenCleanly) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan = SmallPlan();
    plan.points = 1 << 30;  // never finishes: the kill always comes first
    std::map<std::string, int> outcomes;
    int kills = 0;
    // The sizes waited for are 0, 4096, 307200, 2097152 and 6291456 bytes, so the kill lands at
    // quite different stages of the growing file.
    for (const int64_t threshold :
         {int64_t{0}, int64_t{1} << 12, int64_t{300} << 10, int64_t{1} << 21, int64_t{6} << 20}) {
        const std::string path = dir.File("killed.xrb");
        std::filesystem::remove(path);
        // Text still buffered in stdio would be copied into the child by the fork and could be
        // printed twice.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            xrbfuzz::WriteSample(path, plan);
            ::_exit(0);
        }
        // Wait until the file has grown to the threshold (a minute at most).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // With threshold 0 the loop still waits for the file to be created: SizeOf gives -1 until
        // then, and -1 < 0. At size 0 it stops.
        while (SizeOf(path) < threshold && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Measured just before the signal. The writer runs on until the signal arrives, so the
        // file may end up larger than this.
        const int64_t sizeAtKill = SizeOf(path);
        ::kill(pid, SIGKILL);
        int status = 0;
        // Besides reaping the child, this makes sure the writer is gone before the file is read;
        // until then it could still be growing.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(Killed(status));
        // Tells a wait that ran out of time from one that reached its size. The kill is sent in
        // both cases, so no writer is left running.
        EXPECT_GE(sizeAtKill, threshold) << "the writer did not reach " << threshold << " bytes in a minute";
        ++kills;
        std::string why;
        const FileSnapshot s = xrbfuzz::ReadSnapshot(path);
        if (FailsCleanly(s, &why))
            ++outcomes["fails to open: " + s.failures[0].message.substr(0, 60)];
        else
            ADD_FAILURE() << "killed at " << sizeAtKill << " bytes: " << why;
    }
    Row("create, killed from outside at 0 B to 6 MiB", "SIGKILL", kills, outcomes);
}

TEST(KilledUpdate, AKillAtEveryWriteOfAModeTwoCloseLeavesTheOldOrTheNewDescription) {
    // A small file, whose header record and blocks share the stream's buffer
    // window, and one whose data area is larger than the window.
    for (const int points : {5, 4000}) {
        xrbtest::TempDir dir;
        xrbfuzz::SamplePlan plan = SmallPlan();
        plan.points = points;
        const std::string original = dir.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        const FileSnapshot before = xrbfuzz::ReadSnapshot(original);
        ASSERT_TRUE(before.Complete());

        const std::string updated = dir.File("updated.xrb");
        // The update runs on a copy because the original must stay as it was: each later kill
        // starts from it.
        Copy(original, updated);
        xrbfuzz::Failure failure;
        fault::Disarm();
        ASSERT_TRUE(xrbfuzz::UpdateSample(updated, 1, &failure)) << failure.Describe();
        const long writes = fault::Count(fault::kWrite);
        ASSERT_GT(writes, 0);
        FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
        ASSERT_TRUE(after.Complete());
        // All three parts must differ between the two versions. If the loads, say, were equal in
        // both, a file that mixed old and new loads could not be recognised.
        ASSERT_NE(after.parameter, before.parameter);
        ASSERT_NE(after.loads, before.loads);
        ASSERT_NE(after.materials, before.materials);
        // The partial flag is computed at every close; it does not tell the
        // descriptions apart.
        auto sameDescription = [](FileSnapshot a, const FileSnapshot& b) {
            // `a` is taken by value, so levelling the flag changes only the lambda's copy and not
            // the caller's snapshot.
            a.partial = b.partial;
            return xrbfuzz::SameContent(a, b);
        };

        const std::string victim = dir.File("victim.xrb");
        for (const bool torn : {false, true}) {
            std::map<std::string, int> outcomes;
            int kills = 0;
            for (long n = 1; n <= writes; ++n) {
                // Each kill starts from the old file again; otherwise the damage of one round
                // would carry over into the next.
                Copy(original, victim);
                const int status = InChild([&] {
                    fault::Arm(fault::kWrite, n, EIO, torn, false, fault::Action::kKill);
                    xrbfuzz::UpdateSample(victim, 1);
                });
                ASSERT_TRUE(Killed(status)) << "write " << n << " of " << writes << " was not reached";
                ++kills;
                const FileSnapshot s = xrbfuzz::ReadSnapshot(victim);
                const std::string where = "killed at write " + std::to_string(n) + (torn ? " (torn)" : "");
                // A file that does not open is an accepted outcome here, provided it leaves an
                // error record. Once it opens, it must be readable whole and match one of the two
                // versions.
                if (!s.opened) {
                    std::string why;
                    if (FailsCleanly(s, &why))
                        ++outcomes["fails to open: " + s.failures[0].message.substr(0, 60)];
                    else
                        ADD_FAILURE() << where << ": " << why;
                } else if (!s.Complete()) {
                    ADD_FAILURE() << where << ": the file opens but cannot be read whole: " << s.failures[0].Describe();
                } else if (sameDescription(s, before)) {
                    ++outcomes["opens with the old description"];
                } else if (sameDescription(s, after)) {
                    ++outcomes["opens with the new description"];
                } else {
                    // Reported as a failure and also counted, so the table shows the mixed result
                    // beside the accepted ones.
                    ADD_FAILURE() << where << ": the file opens with neither the old nor the new description";
                    ++outcomes["opens with a mixed description"];
                }
            }
            Row("mode 2 close of " + std::to_string(points) + " points",
                torn ? "at each write, after half its bytes" : "before each write", kills, outcomes);
        }
    }
}

// A mode-2 session that appends points and changes the description, killed
// at every write (before it, or torn after half its bytes), every sync and
// the journal's removal: once an open for writing has rolled it back, the
// file is the old one byte for byte or the new one exactly.
TEST(KilledUpdate, AKillAnywhereInAModeTwoSessionWithAppendsLeavesTheOldOrTheNewFile) {
    constexpr int kAppended = 4;
    for (const int points : {5, 2000}) {
        xrbtest::TempDir dir;
        xrbfuzz::SamplePlan plan = SmallPlan();
        plan.points = points;
        const std::string original = dir.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        // The old file is kept as raw bytes because a rollback has to restore it exactly, not
        // merely with equal content.
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
        const std::string updated = dir.File("updated.xrb");
        Copy(original, updated);
        fault::Disarm();
        ASSERT_TRUE(xrbfuzz::AppendSample(updated, plan, kAppended, 1));
        // One clean run supplies all three counts. They must be taken before other work in this
        // process adds to them.
        const long counts[] = {fault::Count(fault::kWrite), fault::Count(fault::kSync), fault::Count(fault::kRemove)};
        const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
        ASSERT_TRUE(after.Complete());

        struct Kill {
            fault::Kind kind;
            bool torn;
            const char* name;
            long count;
        };
        // The two write series share `counts[0]`, since tearing changes how a write is cut and not
        // how many there are. Syncs and removals carry no bytes, so they have no torn series.
        const Kill kills[] = {{fault::kWrite, false, "before each write", counts[0]},
                              {fault::kWrite, true, "at each write, after half its bytes", counts[0]},
                              {fault::kSync, false, "before each sync", counts[1]},
                              {fault::kRemove, false, "before the journal's removal", counts[2]}};
        const std::string victim = dir.File("victim.xrb");
        for (const Kill& k : kills) {
            ASSERT_GT(k.count, 0) << k.name;
            std::map<std::string, int> outcomes;
            for (long n = 1; n <= k.count; ++n) {
                Copy(original, victim);
                // A journal left from the previous round belongs to an earlier copy of the victim.
                // The next rollback could apply it to this fresh one.
                std::filesystem::remove(victim + "-journal");
                const int status = InChild([&] {
                    fault::Arm(k.kind, n, EIO, k.torn, false, fault::Action::kKill);
                    xrbfuzz::AppendSample(victim, plan, kAppended, 1);
                });
                ASSERT_TRUE(Killed(status)) << k.name << ": " << n << " of " << k.count << " was not reached";
                const std::string where = std::to_string(points) + " points, killed " + k.name + ", " +
                                          std::to_string(n) + " of " + std::to_string(k.count);
                bool rolledBack = false;
                // RollBack returns 0 on failure. The round is then reported and skipped, because
                // the file's state says nothing about old or new before a rollback has succeeded.
                if (xrb::recover::RollBack(victim, &rolledBack) == 0) {
                    ADD_FAILURE() << where << ": the open for writing fails: " << xrbtest::LastError();
                    continue;
                }
                const std::string how = rolledBack ? " (rolled back)" : "";
                // The old file is tested first and by bytes. The new one is then compared by its
                // content as read, so it does not have to match byte for byte.
                if (xrbfuzz::FileBytes(victim) == before) {
                    ++outcomes["the old file, byte for byte" + how];
                    continue;
                }
                const FileSnapshot s = xrbfuzz::ReadSnapshot(victim);
                if (s.Complete() && xrbfuzz::SameContent(s, after)) {
                    ++outcomes["the new file, exactly" + how];
                } else {
                    ADD_FAILURE() << where << ": neither the old file nor the new one";
                    ++outcomes["violation: neither old nor new"];
                }
            }
            Row("mode 2 session: " + std::to_string(kAppended) + " appends and a new description on " +
                    std::to_string(points) + " points",
                k.name, static_cast<int>(k.count), outcomes);
        }
    }
}

// A mode-2 session through every door (single stores, batch stores, a
// description change, a save), killed at every write (before it, or torn
// after half its bytes), every sync and the journal's removal: after a
// rollback the file is the old one byte for byte or the new one exactly.
TEST(KilledUpdate, AKillAnywhereInASessionThroughEveryDoorLeavesTheOldOrTheNewFile) {
    for (const int points : {5, 2000}) {
        xrbtest::TempDir dir;
        xrbfuzz::SamplePlan plan = SmallPlan();
        plan.points = points;
        const std::string original = dir.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
        // 5 points get 6 more and 2000 get 3000 more, so in both sizes the session adds more
        // points than the file already holds.
        const int appended = points < 100 ? 6 : 3000;
        // The new points continue the old numbering: from 5 up to but not including 11, or from
        // 2000 up to 5000. They are prepared once, so every door stores the same ones.
        const xrbdoors::Points added = xrbdoors::PlanPoints(plan, points, points + appended, dir.File("points.xrb"));
        ASSERT_EQ(appended, added.Count());
        for (const xrbdoors::DoorName& d : xrbdoors::kDoors) {
            SCOPED_TRACE(d.name);
            const std::string updated = dir.File("updated.xrb");
            Copy(original, updated);
            xrbfuzz::Failure failure;
            int stored = 0;
            fault::Disarm();
            ASSERT_TRUE(xrbdoors::UpdateThrough(d.door, updated, plan, added, &failure, &stored)) << failure.Describe();
            // Counted anew for each door, since the doors need not make the same number of writes,
            // syncs or removals.
            const long counts[] = {fault::Count(fault::kWrite), fault::Count(fault::kSync),
                                   fault::Count(fault::kRemove)};
            const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
            ASSERT_TRUE(after.Complete());
            struct Kill {
                fault::Kind kind;
                bool torn;
                const char* name;
                long count;
            };
            const Kill kills[] = {{fault::kWrite, false, "before each write", counts[0]},
                                  {fault::kWrite, true, "at each write, after half its bytes", counts[0]},
                                  {fault::kSync, false, "before each sync", counts[1]},
                                  {fault::kRemove, false, "before the journal's removal", counts[2]}};
            const std::string victim = dir.File("victim.xrb");
            for (const Kill& k : kills) {
                ASSERT_GT(k.count, 0) << k.name;
                std::map<std::string, int> outcomes;
                for (long n = 1; n <= k.count; ++n) {
                    Copy(original, victim);
                    std::filesystem::remove(victim + "-journal");
                    const int status = InChild([&] {
                        fault::Arm(k.kind, n, EIO, k.torn, false, fault::Action::kKill);
                        xrbfuzz::Failure ignored;
                        int count = 0;
                        xrbdoors::UpdateThrough(d.door, victim, plan, added, &ignored, &count);
                    });
                    ASSERT_TRUE(Killed(status)) << k.name << ": " << n << " of " << k.count << " was not reached";
                    std::string why;
                    // The returned text is the outcome for the table, and a non-empty `why` marks
                    // it as a violation. The outcome is counted either way, so the row's counts
                    // add up to the number of kills.
                    ++outcomes[xrbdoors::JudgeAfterRollBack(victim, before, after, &why)];
                    if (!why.empty()) {
                        ADD_FAILURE() << points << " points, killed " << k.name << ", " << n << " of " << k.count
                                      << ": " << why;
                    }
                }
                Row(std::string("mode 2 session on ") + std::to_string(points) + " points: " + d.name, k.name,
                    static_cast<int>(k.count), outcomes);
            }
        }
    }
}

// A rollback (what `xrbtool recover FILE` runs) during a live update in
// another process is refused at once and rolls nothing back: the writer's
// close then returns 1 with every point it stored.
TEST(LockedUpdate, ARollBackDuringAnUpdateInAnotherProcessIsRefused) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan = SmallPlan();
    plan.points = 50;
    const std::string path = dir.File("live.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
    const xrbdoors::Points added = xrbdoors::PlanPoints(plan, plan.points, plan.points + 100, dir.File("more.xrb"));
    ASSERT_EQ(100, added.Count());
    // `ready` carries the child's report to the parent, and `done` carries the parent's permission
    // to close back to the child. Together they keep the child's session open for the whole
    // rollback attempt.
    int ready[2], done[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(done));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        RCXRBBase* lib = RFXRBLibCreate();
        // The && stores the batch only if the open succeeded, and `ok` is true only when both did.
        const int ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE) != 0 &&
                       xrbdoors::StoreBatch(lib, added, 0, added.Count()) != 0;
        const char state = ok ? 'y' : 'n';
        if (::write(ready[1], &state, 1) != 1) ::_exit(3);
        char go = 0;
        // Blocks here with the update still open until the parent has tried its rollback. The exit
        // codes 3, 4 and 5 tell a failed report, a failed wait and a failed store or close apart.
        if (::read(done[0], &go, 1) != 1) ::_exit(4);
        ::_exit(ok && RFXRBLibClose(lib, 0) != 0 ? 0 : 5);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char state = 0;
    // The parent has closed its own write end of `ready`, so a child that dies early gives end of
    // file here, not an endless wait.
    const bool told = ::read(ready[0], &state, 1) == 1 && state == 'y';
    bool rolledBack = false;
    // Without the child's 'y' no rollback is tried, as there would be no live update to refuse it.
    const int rolled = told ? xrb::recover::RollBack(path, &rolledBack) : 1;
    // Taken at once, before later calls in this process can change the last error.
    const std::string message = xrbtest::LastErrorMessage();
    const char go = 'g';
    // Sent even when the child reported 'n', because it waits for this byte in both cases. EXPECT
    // rather than ASSERT lets the test go on to reap the child.
    EXPECT_EQ(1, ::write(done[1], &go, 1));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ::close(ready[0]);
    ::close(done[1]);
    // Checked only now, after the child has been reaped and the pipes closed, so that a failure
    // does not leave a process behind.
    ASSERT_TRUE(told) << "the child could not store its points";
    EXPECT_EQ(0, rolled);
    EXPECT_FALSE(rolledBack);
    EXPECT_NE(std::string::npos, message.find("'" + path + "' is open for writing elsewhere")) << message;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the writer's close failed";
    const FileSnapshot s = xrbfuzz::ReadSnapshot(path);
    ASSERT_TRUE(s.Complete());
    // 50 points from the start plus the 100 of the batch: 150 show that the refused rollback took
    // nothing away from the writer.
    EXPECT_EQ(static_cast<size_t>(plan.points + 100), s.points.size());
}

}  // namespace
