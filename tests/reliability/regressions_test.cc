// Replays the inputs of the fuzz harnesses through the harnesses' own code:
// the seeds the project generates, and every file in regressions/ (an
// input that once crashed a harness, named <harness>-<what>). Under the
// sanitizer build a regression that comes back is a report; in any build a
// broken invariant of a harness aborts the test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "korlib.h"
#include "sample.h"
#include "seeds.h"
#include "test_support.h"

namespace {

TEST(FuzzRegressions, EverySeedRunsThroughItsHarnessAndEveryReaderSeedReadsWhole) {
    xrbtest::TempDir dir;
    const std::vector<xrbfuzz::Seed> seeds = xrbfuzz::MakeSeeds(dir.path());
    int perHarness[4] = {0, 0, 0, 0};
    for (const auto& seed : seeds) {
        const xrbfuzz::Harness harness = xrbfuzz::HarnessByName(seed.harness);
        ASSERT_NE(harness, nullptr) << seed.harness;
        EXPECT_EQ(harness(seed.bytes.data(), seed.bytes.size()), 0) << seed.harness << "/" << seed.name;
        for (int i = 0; i < 4; ++i)
            if (seed.harness == xrbfuzz::kHarnessNames[i]) ++perHarness[i];
        if (seed.harness == "reader") {
            // A seed of the reader is a valid file: it reads whole.
            const std::string path = dir.File("seed.xrb");
            ASSERT_TRUE(xrbfuzz::PutFileBytes(path, seed.bytes));
            const xrbfuzz::FileSnapshot s = xrbfuzz::ReadSnapshot(path);
            EXPECT_TRUE(s.Complete()) << seed.name << ": "
                                      << (s.failures.empty() ? "incomplete" : s.failures[0].Describe());
        }
    }
    for (int i = 0; i < 4; ++i) EXPECT_GE(perHarness[i], 3) << "few seeds for " << xrbfuzz::kHarnessNames[i];
}

TEST(FuzzRegressions, EveryRegressionInputRunsThroughItsHarness) {
    namespace fs = std::filesystem;
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(XRB_REGRESSION_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name == "README.md") continue;
        const std::string harnessName = name.substr(0, name.find('-'));
        const xrbfuzz::Harness harness = xrbfuzz::HarnessByName(harnessName);
        ASSERT_NE(harness, nullptr) << name << " does not start with a harness name and '-'";
        const std::vector<uint8_t> bytes = xrbfuzz::FileBytes(entry.path().string());
        EXPECT_EQ(harness(bytes.data(), bytes.size()), 0) << name;
        ++replayed;
    }
    RecordProperty("replayed", replayed);
    if (replayed == 0) GTEST_SKIP() << "no regression input in " << XRB_REGRESSION_DIR << " yet";
}

}  // namespace
