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
//   - a file whose close returned 1 survives the loss of everything unsynced.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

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
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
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
        const long events = EventsOf([&] { ASSERT_TRUE(xrbfuzz::AppendSample(updated, plan, kAppended, 1, &failure)) << failure.Describe(); });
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
            const std::string where =
                "cut at event " + std::to_string(n) + " of " + std::to_string(events) + ", seed " + std::to_string(seed);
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

}  // namespace
