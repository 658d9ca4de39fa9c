// Power loss: korlib's power-loss simulator (power_loss.h) cuts the power at
// every event (write, sync, truncation, removal, directory sync) of a mode-2
// session that appends points and changes the description, and of a create.
// The disk then holds only what was synced (seed 0), or that and a random
// choice of the unsynced writes, each torn at a random byte (the other
// seeds). After the cut:
//   - an update, once an open for writing has rolled it back, is the old file
//     byte for byte or the new one exactly, and no journal is left;
//   - a create either opens complete and exact, or is salvaged by the recover
//     walk into a file that holds a prefix of the stored points, each exact;
//   - a file whose close returned 1 survives the loss of everything unsynced;
//   - a salvage, cut or killed at any event (its output's sync, rename and
//     directory sync too) or cut after it returned, leaves its output as it
//     was or the whole salvaged file, and never changes the broken file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "doors.h"
#include "fault.h"
#include "korlib.h"
#include "power_loss.h"
#include "recover/salvage.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

namespace power = kor::power;
using xrbfuzz::FileSnapshot;

// Seed 0 keeps only what was synced; the others keep random torn parts.
constexpr uint32_t kSeeds[] = {0, 1, 2, 3};
constexpr int kAppended = 4;

// Runs `body` in a child process; true when the power failed there.
bool PowerFailedIn(const std::function<void()>& body, std::string* why) {
    const int status = xrbtest::InChild(body);
    if (status == -1) {
        *why = "no child process";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == power::kPowerLossExit) return true;
    *why = WIFEXITED(status) ? "the child exited with " + std::to_string(WEXITSTATUS(status))
                             : "the child died of signal " + std::to_string(WTERMSIG(status));
    return false;
}

// Events of `body`, run here without a loss.
long EventsOf(const std::function<void()>& body) {
    power::Disarm();
    body();
    return power::Events();
}

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

xrbtest::ReportRows g_rows = {{"scenario", "cuts", "outcome", "count"}};

void Row(const std::string& scenario, int cuts, const std::map<std::string, int>& outcomes) {
    for (const auto& [o, c] : outcomes) g_rows.push_back({scenario, std::to_string(cuts), o, std::to_string(c)});
    xrbtest::WriteReportTable("power", g_rows);
}

xrbfuzz::SamplePlan Plan(int points) {
    xrbfuzz::SamplePlan plan;
    plan.points = points;
    plan.loadCases = 3;
    plan.materials = 2;
    return plan;
}

// Opens `path` for writing, which rolls an interrupted update back, and
// releases the object without a close. Empty on success, else why not.
std::string RollBack(const std::string& path, bool* rolledBack) {
    bool done = false;
    if (xrb::recover::RollBack(path, &done) == 0) return "the open for writing fails: " + xrbtest::LastError();
    *rolledBack = done;
    return "";
}

TEST(PowerLoss, AnUpdateCutAnywhereRollsBackToTheOldFileOrIsTheNewOne) {
    // A file within the stream's window, and one whose data area is larger.
    for (const int points : {5, 2000}) {
        xrbtest::TempDir dir;
        const xrbfuzz::SamplePlan plan = Plan(points);
        const std::string original = dir.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);

        const std::string updated = dir.File("updated.xrb");
        Copy(original, updated);
        xrbfuzz::Failure failure;
        const long events = EventsOf(
            [&] { ASSERT_TRUE(xrbfuzz::AppendSample(updated, plan, kAppended, 1, &failure)) << failure.Describe(); });
        ASSERT_GT(events, 0);
        const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
        ASSERT_TRUE(after.Complete());
        ASSERT_EQ(static_cast<size_t>(points + kAppended), after.points.size());

        const std::string victim = dir.File("victim.xrb");
        const std::string journal = victim + "-journal";
        std::map<std::string, int> outcomes;
        int cuts = 0;
        for (long n = 1; n <= events; ++n) {
            for (const uint32_t seed : kSeeds) {
                Copy(original, victim);
                std::filesystem::remove(journal);
                std::string why;
                ASSERT_TRUE(PowerFailedIn(
                    [&] {
                        power::Arm(n, seed);
                        xrbfuzz::AppendSample(victim, plan, kAppended, 1);
                    },
                    &why))
                    << "event " << n << " of " << events << ": " << why;
                ++cuts;
                const std::string where = std::to_string(points) + " points, cut at event " + std::to_string(n) +
                                          " of " + std::to_string(events) + ", seed " + std::to_string(seed);
                bool rolledBack = false;
                why = RollBack(victim, &rolledBack);
                if (!why.empty()) {
                    ADD_FAILURE() << where << ": " << why;
                    ++outcomes["violation: does not open for writing"];
                    continue;
                }
                EXPECT_FALSE(xrbtest::FileExists(journal)) << where << ": the journal is left";
                const std::string how = rolledBack ? " (rolled back)" : "";
                if (xrbfuzz::FileBytes(victim) == before) {
                    ++outcomes["the old file, byte for byte" + how];
                    continue;
                }
                const FileSnapshot s = xrbfuzz::ReadSnapshot(victim);
                if (s.Complete() && xrbfuzz::SameContent(s, after)) {
                    ++outcomes["the new file, exactly" + how];
                } else {
                    ADD_FAILURE() << where << ": neither the old file nor the new one"
                                  << (s.failures.empty() ? "" : ": " + s.failures[0].Describe());
                    ++outcomes["violation: neither old nor new"];
                }
            }
        }
        Row("mode 2: " + std::to_string(kAppended) + " appends and a new description on " + std::to_string(points) +
                " points",
            cuts, outcomes);
    }
}

// What an interrupted update leaves: the file and its journal.
struct Leftover {
    std::string name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> journal;
};

// Two updates of `original` interrupted with their journal in place: one
// whose close failed at the journal's removal (the new file, whole), and
// the first power cut of the update that leaves a changed file beside its
// journal (seed 1: part of the unsynced writes kept, torn).
std::vector<Leftover> Leftovers(const std::string& original, const std::string& victim,
                                const xrbfuzz::SamplePlan& plan) {
    std::vector<Leftover> found;
    const std::string journal = victim + "-journal";
    const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
    Copy(original, victim);
    kor::fault::Arm(kor::fault::kRemove, 1, EIO);
    const bool closed = xrbfuzz::AppendSample(victim, plan, kAppended, 1);
    kor::fault::Disarm();
    EXPECT_FALSE(closed) << "the close reports no failure of the journal's removal";
    if (xrbtest::FileExists(journal))
        found.push_back(
            {"the close failed at the journal's removal", xrbfuzz::FileBytes(victim), xrbfuzz::FileBytes(journal)});
    std::filesystem::remove(journal);
    Copy(original, victim);
    const long events = EventsOf([&] { xrbfuzz::AppendSample(victim, plan, kAppended, 1); });
    for (long n = 1; n <= events; ++n) {
        Copy(original, victim);
        std::filesystem::remove(journal);
        std::string why;
        if (!PowerFailedIn(
                [&] {
                    power::Arm(n, 1);
                    xrbfuzz::AppendSample(victim, plan, kAppended, 1);
                },
                &why))
            continue;
        if (xrbtest::FileExists(journal) && xrbfuzz::FileBytes(victim) != before) {
            found.push_back({"a power cut at event " + std::to_string(n) + " of the update", xrbfuzz::FileBytes(victim),
                             xrbfuzz::FileBytes(journal)});
            break;
        }
    }
    std::filesystem::remove(journal);
    return found;
}

// The rollback itself cut at each of its events, and once more at the next
// event after it (a write to another file): the open for writing that
// follows finds the old file byte for byte and leaves no journal. A
// rollback that removed the journal before its restored bytes were synced
// would lose the old file at that last cut.
TEST(PowerLoss, ARollBackCutAnywhereLeavesTheOldFileForTheNextOpen) {
    for (const int points : {5, 2000}) {
        xrbtest::TempDir dir;
        const xrbfuzz::SamplePlan plan = Plan(points);
        const std::string original = dir.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
        const std::string victim = dir.File("victim.xrb");
        const std::string journal = victim + "-journal";
        const std::string other = dir.File("other.bin");
        const std::vector<Leftover> leftovers = Leftovers(original, victim, plan);
        ASSERT_EQ(2u, leftovers.size()) << points << " points";
        for (const Leftover& left : leftovers) {
            auto restore = [&] {
                ASSERT_TRUE(xrbfuzz::PutFileBytes(victim, left.file));
                ASSERT_TRUE(xrbfuzz::PutFileBytes(journal, left.journal));
            };
            restore();
            bool rolledBack = false;
            const long events = EventsOf([&] { ASSERT_EQ("", RollBack(victim, &rolledBack)); });
            ASSERT_TRUE(rolledBack) << left.name;
            ASSERT_EQ(before, xrbfuzz::FileBytes(victim)) << left.name << ": the rollback itself is not exact";
            std::map<std::string, int> outcomes;
            int cuts = 0;
            for (long n = 1; n <= events + 1; ++n) {
                for (const uint32_t seed : kSeeds) {
                    restore();
                    const std::string where = std::to_string(points) + " points, " + left.name +
                                              ", rollback cut at event " + std::to_string(n) + " of " +
                                              std::to_string(events) + " (and one after), seed " + std::to_string(seed);
                    std::string why;
                    ASSERT_TRUE(PowerFailedIn(
                        [&] {
                            power::Arm(n, seed);
                            bool done = false;
                            RollBack(victim, &done);
                            RCIo io;
                            io.SetFilename(other.c_str());
                            if (io.open(3) != 0) io.PutBytes("x", 1);
                            io.close();
                        },
                        &why))
                        << where << ": " << why;
                    ++cuts;
                    bool again = false;
                    why = RollBack(victim, &again);
                    if (!why.empty()) {
                        ADD_FAILURE() << where << ": " << why;
                        ++outcomes["violation: does not open for writing"];
                        continue;
                    }
                    EXPECT_FALSE(xrbtest::FileExists(journal)) << where << ": the journal is left";
                    if (xrbfuzz::FileBytes(victim) == before) {
                        ++outcomes[again ? "the old file, byte for byte (rolled back again)"
                                         : "the old file, byte for byte"];
                    } else {
                        ADD_FAILURE() << where << ": the old file is lost"
                                      << (xrbtest::FileExists(journal) ? "" : " (no journal is left to restore it)");
                        ++outcomes["violation: the old file is lost"];
                    }
                }
            }
            Row("rollback of " + std::to_string(points) + " points after " + left.name, cuts, outcomes);
        }
    }
}

// The same cuts through every door of a mode-2 session: single stores,
// batch stores, a description change, a save.
TEST(PowerLoss, AnUpdateThroughEveryDoorCutAnywhereIsTheOldFileOrTheNewOne) {
    constexpr uint32_t kDoorSeeds[] = {0, 1};
    for (const int points : {5, 2000}) {
        xrbtest::TempDir dir;
        const xrbfuzz::SamplePlan plan = Plan(points);
        const std::string original = dir.File("original.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
        const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
        const int appended = points < 100 ? 6 : 1500;
        const xrbdoors::Points added = xrbdoors::PlanPoints(plan, points, points + appended, dir.File("points.xrb"));
        ASSERT_EQ(appended, added.Count());
        for (const xrbdoors::DoorName& d : xrbdoors::kDoors) {
            SCOPED_TRACE(d.name);
            const std::string updated = dir.File("updated.xrb");
            Copy(original, updated);
            xrbfuzz::Failure failure;
            int stored = 0;
            const long events = EventsOf([&] {
                ASSERT_TRUE(xrbdoors::UpdateThrough(d.door, updated, plan, added, &failure, &stored))
                    << failure.Describe();
            });
            ASSERT_GT(events, 0);
            const FileSnapshot after = xrbfuzz::ReadSnapshot(updated);
            ASSERT_TRUE(after.Complete());
            ASSERT_EQ(static_cast<size_t>(points + stored), after.points.size());

            const std::string victim = dir.File("victim.xrb");
            std::map<std::string, int> outcomes;
            int cuts = 0;
            for (long n = 1; n <= events; ++n) {
                for (const uint32_t seed : kDoorSeeds) {
                    Copy(original, victim);
                    std::filesystem::remove(victim + "-journal");
                    std::string why;
                    ASSERT_TRUE(PowerFailedIn(
                        [&] {
                            power::Arm(n, seed);
                            xrbfuzz::Failure ignored;
                            int count = 0;
                            xrbdoors::UpdateThrough(d.door, victim, plan, added, &ignored, &count);
                        },
                        &why))
                        << "event " << n << " of " << events << ": " << why;
                    ++cuts;
                    const std::string outcome = xrbdoors::JudgeAfterRollBack(victim, before, after, &why);
                    ++outcomes[outcome];
                    if (!why.empty()) {
                        ADD_FAILURE() << points << " points, cut at event " << n << " of " << events << ", seed "
                                      << seed << ": " << why;
                    }
                    EXPECT_FALSE(xrbtest::FileExists(victim + "-journal")) << "the journal is left";
                }
            }
            Row(std::string("mode 2 on ") + std::to_string(points) + " points: " + d.name, cuts, outcomes);
        }
    }
}

TEST(PowerLoss, ACreateCutAnywhereOpensExactOrIsSalvagedIntoAPrefix) {
    // A file within the stream's window, and one written in several flushes.
    for (const int points : {6, 3000}) {
        xrbtest::TempDir dir;
        const xrbfuzz::SamplePlan plan = Plan(points);
        const std::string path = dir.File("create.xrb");
        const long events = EventsOf([&] { ASSERT_TRUE(xrbfuzz::WriteSample(path, plan)); });
        const FileSnapshot reference = xrbfuzz::ReadSnapshot(path);
        ASSERT_TRUE(reference.Complete());
        const std::string out = dir.File("salvaged.xrb");
        std::map<std::string, int> outcomes;
        int cuts = 0;
        for (long n = 1; n <= events; ++n) {
            for (const uint32_t seed : kSeeds) {
                std::filesystem::remove(path);
                std::string why;
                ASSERT_TRUE(PowerFailedIn(
                    [&] {
                        power::Arm(n, seed);
                        xrbfuzz::WriteSample(path, plan);
                    },
                    &why))
                    << "event " << n << " of " << events << ": " << why;
                ++cuts;
                const std::string where = "cut at event " + std::to_string(n) + " of " + std::to_string(events) +
                                          ", seed " + std::to_string(seed);
                if (!xrbtest::FileExists(path)) {
                    ++outcomes["no file (its name was not synced)"];
                    continue;
                }
                const FileSnapshot s = xrbfuzz::ReadSnapshot(path);
                if (s.Complete()) {
                    if (xrbfuzz::SameContent(s, reference)) {
                        ++outcomes["opens complete and exact"];
                    } else {
                        ADD_FAILURE() << where << ": opens, but with other content";
                        ++outcomes["violation: opens with other content"];
                    }
                    continue;
                }
                xrb::recover::Salvaged salvaged;
                xrb::recover::SalvageOptions options;
                options.replace = true;  // the output of the cut before
                if (xrb::recover::Salvage(path, out, options, &salvaged) == 0) {
                    ADD_FAILURE() << where << ": the salvage fails: " << xrbtest::LastError();
                    ++outcomes["violation: the salvage fails"];
                    continue;
                }
                const FileSnapshot got = xrbfuzz::ReadSnapshot(out);
                bool prefix = got.Complete() && got.points.size() == static_cast<size_t>(salvaged.kept) &&
                              got.points.size() <= reference.points.size();
                for (size_t i = 0; prefix && i < got.points.size(); ++i) prefix = got.points[i] == reference.points[i];
                if (prefix) {
                    ++outcomes["salvaged " + std::to_string(salvaged.kept) + " of " + std::to_string(plan.points) +
                               " points"];
                } else {
                    ADD_FAILURE() << where << ": the salvaged file is not a prefix of the stored points";
                    ++outcomes["violation: salvage is no prefix"];
                }
            }
        }
        Row("create of " + std::to_string(plan.points) + " points", cuts, outcomes);
    }
}

// Once a close returned 1, nothing it wrote waits for a later sync: the loss
// of every unsynced byte at the next event (a write to another file) leaves
// the file complete.
TEST(PowerLoss, WhatASuccessfulCloseWroteSurvivesTheLossOfEverythingUnsynced) {
    xrbtest::TempDir dir;
    const xrbfuzz::SamplePlan plan = Plan(6);
    const std::string path = dir.File("closed.xrb");
    const std::string other = dir.File("other.bin");
    auto writeOther = [&] {
        RCIo io;
        io.SetFilename(other.c_str());
        if (io.open(3) != 0) io.PutBytes("x", 1);
        io.close();
    };
    const long created = EventsOf([&] { ASSERT_TRUE(xrbfuzz::WriteSample(path, plan)); });
    const FileSnapshot reference = xrbfuzz::ReadSnapshot(path);
    std::filesystem::remove(path);
    std::string why;
    ASSERT_TRUE(PowerFailedIn(
        [&] {
            power::Arm(created + 1, 0);
            if (xrbfuzz::WriteSample(path, plan)) writeOther();
        },
        &why))
        << why;
    FileSnapshot s = xrbfuzz::ReadSnapshot(path);
    EXPECT_TRUE(s.Complete() && xrbfuzz::SameContent(s, reference)) << "a created file lost what its close wrote";

    const long updated = EventsOf([&] { ASSERT_TRUE(xrbfuzz::AppendSample(path, plan, kAppended, 1)); });
    const FileSnapshot after = xrbfuzz::ReadSnapshot(path);
    ASSERT_TRUE(PowerFailedIn(
        [&] {
            power::Arm(updated + 1, 0);
            if (xrbfuzz::AppendSample(path, plan, kAppended, 2)) writeOther();
        },
        &why))
        << why;
    EXPECT_FALSE(xrbtest::FileExists(path + "-journal")) << "the journal of a closed update is left";
    s = xrbfuzz::ReadSnapshot(path);
    ASSERT_TRUE(s.Complete());
    EXPECT_EQ(after.points.size() + kAppended, s.points.size()) << "an update lost what its close wrote";
}

// The names in `dir`, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process that a kill or a power loss ends; the cut
// as it was seen, or why it was not.
std::string CutIn(const std::function<void()>& body, bool kill) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "no child process";
    if (kill && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "";
    if (!kill && WIFEXITED(status) && WEXITSTATUS(status) == power::kPowerLossExit) return "";
    return WIFEXITED(status) ? "the child exited with " + std::to_string(WEXITSTATUS(status))
                             : "the child died of signal " + std::to_string(WTERMSIG(status));
}

// A salvage onto an existing output (replaced) and onto a new one, cut by a
// power loss (every seed) or a kill at each of its events, and by a loss
// after it returned: the output is what it was (absent when new) or the
// whole salvaged file; the broken file never changes; the next salvage
// removes the temporary file a cut left and is whole.
TEST(PowerLoss, ASalvageCutAnywhereLeavesTheOutputAsItWasOrWhole) {
    struct Case {
        const char* scenario;
        bool existing;
    };
    for (const Case& c : {Case{"salvage onto an existing output", true}, Case{"salvage onto a new output", false}}) {
        xrbtest::TempDir dir;
        const std::string whole = dir.File("whole.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(whole, Plan(40)));
        // Cut inside the record of its 21st point: the salvage keeps 20.
        std::vector<int64_t> records;
        for (const xrbfuzz::Extent& e : xrbfuzz::FileLayout(whole))
            if (e.part == "data-point record") records.push_back(e.begin);
        ASSERT_EQ(40u, records.size());
        std::vector<uint8_t> cut = xrbfuzz::FileBytes(whole);
        cut.resize(static_cast<size_t>(records[20] + 10));
        const std::string broken = dir.File("broken.xrb");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, cut));
        xrb::recover::SalvageOptions options;
        options.descriptionFrom = whole;
        options.replace = c.existing;
        const std::string reference = dir.File("reference.xrb");
        xrb::recover::Salvaged salvaged;
        const long events = EventsOf([&] {
            ASSERT_NE(0, xrb::recover::Salvage(broken, reference, options, &salvaged)) << xrbtest::LastError();
        });
        ASSERT_EQ(20, salvaged.kept);
        // The salvaged file: its content (the header record's date may differ
        // from one salvage to the next) and its length.
        const std::vector<uint8_t> complete = xrbfuzz::FileBytes(reference);
        const FileSnapshot salvagedContent = xrbfuzz::ReadSnapshot(reference);
        ASSERT_TRUE(salvagedContent.Complete());
        ASSERT_EQ(static_cast<size_t>(salvaged.kept), salvagedContent.points.size());
        const auto isWhole = [&](const std::vector<uint8_t>& bytes) {
            if (bytes.size() != complete.size() || !xrbfuzz::PutFileBytes(dir.File("look.xrb"), bytes)) return false;
            const FileSnapshot s = xrbfuzz::ReadSnapshot(dir.File("look.xrb"));
            std::filesystem::remove(dir.File("look.xrb"));
            return s.Complete() && xrbfuzz::SameContent(s, salvagedContent);
        };
        const std::vector<std::string> names = NamesIn(dir.path());
        const std::vector<uint8_t> old = xrbfuzz::FileBytes(whole);

        const std::string out = dir.File("out.xrb");
        std::map<std::string, int> outcomes;
        int cuts = 0;
        // Seeds of a power loss, and -1 for a kill; cuts past the last event
        // come after the salvage returned (a loss only).
        std::vector<int> how(std::begin(kSeeds), std::end(kSeeds));
        how.push_back(-1);
        for (long n = 1; n <= events + 1; ++n) {
            for (const int h : how) {
                const bool kill = h < 0;
                if (kill && n > events) continue;
                if (c.existing) {
                    ASSERT_TRUE(xrbfuzz::PutFileBytes(out, old));
                } else {
                    std::filesystem::remove(out);
                }
                const std::string where = std::string(c.scenario) + ", " + (kill ? "killed" : "power cut") +
                                          " at event " + std::to_string(n) + " of " + std::to_string(events) +
                                          (kill ? "" : ", seed " + std::to_string(h));
                const std::string why = CutIn(
                    [&] {
                        if (kill) {
                            power::ArmKill(n);
                        } else {
                            power::Arm(n, static_cast<uint32_t>(h));
                        }
                        xrb::recover::Salvaged ignored;
                        if (xrb::recover::Salvage(broken, out, options, &ignored) == 0) ::_exit(3);
                        if (!kill) power::LoseNow();
                    },
                    kill);
                ASSERT_EQ("", why) << where;
                ++cuts;
                EXPECT_EQ(cut, xrbfuzz::FileBytes(broken)) << where << ": the broken file changed";
                const bool exists = xrbtest::FileExists(out);
                const std::vector<uint8_t> got = exists ? xrbfuzz::FileBytes(out) : std::vector<uint8_t>{};
                const std::string returned = n > events ? " (after it returned)" : "";
                if (exists && isWhole(got)) {
                    ++outcomes["the whole salvaged file" + returned];
                } else if (n > events) {
                    ADD_FAILURE() << where << ": the salvage returned, yet the loss took its output ("
                                  << (exists ? std::to_string(got.size()) + " bytes" : "absent") << ")";
                    ++outcomes["violation: the output of a salvage that returned is lost"];
                } else if (c.existing ? exists && got == old : !exists) {
                    ++outcomes[c.existing ? "the output as it was" : "no output"];
                } else {
                    ADD_FAILURE() << where << ": the output is neither as it was nor whole ("
                                  << (exists ? std::to_string(got.size()) + " bytes" : "absent") << ")";
                    ++outcomes["violation: a partial output"];
                }
                // A temporary file the cut left is the next salvage's to remove.
                options.replace = true;
                ASSERT_NE(0, xrb::recover::Salvage(broken, out, options, &salvaged))
                    << where << ": " << xrbtest::LastError();
                options.replace = c.existing;
                EXPECT_TRUE(isWhole(xrbfuzz::FileBytes(out))) << where << ": the next salvage";
                std::vector<std::string> expected = names;
                expected.push_back("out.xrb");
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(expected, NamesIn(dir.path())) << where << ": names left after the next salvage";
            }
        }
        Row(c.scenario, cuts, outcomes);
    }
}

}  // namespace
