// Replays the inputs of the fuzz harnesses through the harnesses' own code:
// the seeds the project generates, and every file in regressions/ (an
// input that once crashed a harness, named <harness>-<what>). Under the
// sanitizer build a regression that comes back is a report; in any build a
// broken invariant of a harness aborts the test program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crc32c.h"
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

    // The big-endian seed holds the points of the small one, its records
    // turned field by field: read under the header's code 102 they give
    // the same values.
    auto snapshotOf = [&](const std::string& name) {
        for (const auto& seed : seeds)
            if (seed.harness == "reader" && seed.name == name) {
                const std::string path = dir.File(name + ".xrb");
                EXPECT_TRUE(xrbfuzz::PutFileBytes(path, seed.bytes));
                return xrbfuzz::ReadSnapshot(path);
            }
        ADD_FAILURE() << "no reader seed " << name;
        return xrbfuzz::FileSnapshot{};
    };
    const xrbfuzz::FileSnapshot little = snapshotOf("small");
    const xrbfuzz::FileSnapshot big = snapshotOf("big-endian");
    ASSERT_FALSE(little.points.empty());
    EXPECT_TRUE(big.points == little.points);
    EXPECT_EQ(big.listing, little.listing);
    // A file whose header gives sub-version 0 (the shorter parameter and
    // material schemas) reads whole, with the same points.
    const xrbfuzz::FileSnapshot old = snapshotOf("subversion-0");
    EXPECT_TRUE(old.Complete());
    EXPECT_TRUE(old.points == little.points);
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

namespace {

// Found by the header harness: a header record whose text variable holds a
// zero byte was read into an RCString whose Length() counts bytes past the
// end of its Text(); a host then saw the user heading cut short.
TEST(FuzzFindings, AHeaderTextHoldingAZeroByteIsRejected) {
    xrbtest::TempDir dir;
    const std::string path = dir.File("header.bin");
    RCString heading("abc");
    {
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_NE(io.open(3), 0);
        RCHeader header(88, -1, 512);
        ASSERT_NE(header.AddVar(&heading, 131, RT_STRING, 40), 0);
        ASSERT_NE(header.Create(4, 1, 101), 0);
        ASSERT_NE(header.WriteToFile(&io, 1), 0);
        ASSERT_NE(io.close(), 0);
    }
    // The text "abc" at byte 263 becomes "a", zero, "c", with its checksum.
    std::vector<uint8_t> bytes = xrbfuzz::FileBytes(path);
    ASSERT_EQ(bytes.size(), 512u);
    ASSERT_EQ(bytes[262], 3);
    ASSERT_EQ(bytes[264], 'b');
    bytes[264] = 0;
    const uint32_t crc = kor::Crc32c(0, bytes.data(), 508);
    for (int i = 0; i < 4; ++i) bytes[508 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    ASSERT_TRUE(xrbfuzz::PutFileBytes(path, bytes));

    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_NE(io.open(1), 0);
    RCString read;
    RCHeader header(88, -1, 512);
    ASSERT_NE(header.AddVar(&read, 131, RT_STRING, 40), 0);
    RFErrorClear();
    const int result = header.ReadFromFile(&io);
    io.close();
    EXPECT_EQ(result, 0) << "accepted a text of Length() " << read.Length() << " and strlen "
                         << std::strlen(read.Text());
    EXPECT_EQ(xrbtest::LastErrorCode(), KOR_ERR_FORMAT) << xrbtest::LastError();
}

}  // namespace
