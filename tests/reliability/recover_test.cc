// The salvage walk of xrbtool recover and xrb.recover on files cut at every
// record boundary and inside records and histograms, and on damaged links
// and histograms: it keeps exactly the points before the cut or the damage,
// each as stored, and says where and why it stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korlib.h"
#include "recover/salvage.h"
#include "sample.h"
#include "test_support.h"
#include "xrblib_format.h"

namespace {

using xrbfuzz::Extent;
using xrbfuzz::FileSnapshot;

class Salvage : public ::testing::Test {
protected:
    void SetUp() override {
        plan_.points = 6;
        plan_.loadCases = 2;
        plan_.materials = 1;
        whole_ = dir_.File("whole.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(whole_, plan_));
        reference_ = xrbfuzz::ReadSnapshot(whole_);
        ASSERT_TRUE(reference_.Complete());
        bytes_ = xrbfuzz::FileBytes(whole_);
        for (const Extent& e : xrbfuzz::FileLayout(whole_)) {
            if (e.part == "data-point record") records_.push_back(e);
            if (e.part == "histogram") histograms_.push_back(e);
        }
        ASSERT_EQ(static_cast<size_t>(plan_.points), records_.size());
        ASSERT_EQ(records_.size(), histograms_.size());
    }

    // Salvages `bytes` and checks that the output holds the first `kept`
    // points of the reference, exactly, and that the walk stopped at `at`
    // for a reason that begins with `reason`.
    void Expect(const std::vector<uint8_t>& bytes, int64_t kept, int64_t at, const std::string& reason,
                const std::string& where) {
        const std::string broken = dir_.File("broken.xrb");
        const std::string out = dir_.File("out.xrb");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, bytes));
        xrb::recover::Salvaged s;
        ASSERT_NE(0, xrb::recover::Salvage(broken, out, whole_, &s)) << where << ": " << xrbtest::LastError();
        EXPECT_EQ(kept, s.kept) << where << ": " << s.reason;
        EXPECT_EQ(at, s.stoppedAt) << where << ": " << s.reason;
        EXPECT_EQ(0u, s.reason.rfind(reason, 0)) << where << ": " << s.reason;
        const FileSnapshot got = xrbfuzz::ReadSnapshot(out);
        ASSERT_TRUE(got.Complete()) << where;
        EXPECT_TRUE(got.parameter == reference_.parameter && got.loads == reference_.loads &&
                    got.materials == reference_.materials)
            << where << ": the description is not the one asked for";
        ASSERT_EQ(static_cast<size_t>(kept), got.points.size()) << where;
        for (size_t i = 0; i < got.points.size(); ++i)
            EXPECT_TRUE(got.points[i] == reference_.points[i]) << where << ": point " << i << " differs";
    }

    std::vector<uint8_t> Cut(int64_t size) const { return {bytes_.begin(), bytes_.begin() + size}; }

    xrbtest::TempDir dir_;
    xrbfuzz::SamplePlan plan_;
    std::string whole_;
    FileSnapshot reference_;
    std::vector<uint8_t> bytes_;
    std::vector<Extent> records_;
    std::vector<Extent> histograms_;
};

TEST_F(Salvage, AFileCutAtARecordBoundaryKeepsEveryPointBeforeIt) {
    for (size_t k = 0; k < records_.size(); ++k)
        Expect(Cut(records_[k].begin), static_cast<int64_t>(k), records_[k].begin, "the data ends there",
               "cut before record " + std::to_string(k));
    // The whole file: the header record bounds the walk at dataEnd.
    Expect(bytes_, plan_.points, histograms_.back().end, "the data ends there", "the whole file");
}

TEST_F(Salvage, AFileCutInsideARecordOrHistogramKeepsThePointsBeforeIt) {
    for (size_t k = 0; k < records_.size(); ++k) {
        const Extent& r = records_[k];
        const Extent& h = histograms_[k];
        const std::string point = " of point " + std::to_string(k);
        for (const int64_t cut : {r.begin + 1, r.begin + XRB_RECORD_SIZE / 2, r.end - 1})
            Expect(Cut(cut), static_cast<int64_t>(k), r.begin, "the record there is cut short",
                   "cut at " + std::to_string(cut) + " inside the record" + point);
        for (const int64_t cut : {h.begin, h.begin + 1, (h.begin + h.end) / 2, h.end - 1})
            Expect(Cut(cut), static_cast<int64_t>(k), r.begin, "the record's link",
                   "cut at " + std::to_string(cut) + " inside the histogram" + point);
    }
}

TEST_F(Salvage, ADamagedHistogramOrLinkEndsTheWalkThere) {
    const size_t k = 3;
    std::vector<uint8_t> damaged = bytes_;
    damaged[static_cast<size_t>(histograms_[k].end - 2)] ^= 0x40;  // in the checksum
    Expect(damaged, static_cast<int64_t>(k), records_[k].begin, "histogram at offset", "a histogram checksum");
    damaged = bytes_;
    damaged[static_cast<size_t>(records_[k].begin + XRB_RECORD_LINK_OFFSET)] ^= 0x04;  // the link, 4 bytes off
    Expect(damaged, static_cast<int64_t>(k), records_[k].begin, "the histogram at offset", "a link");
}

// An interrupted create has no header record yet: the walk reads the whole
// file in the byte order the library creates files in.
TEST_F(Salvage, AFileWithoutAHeaderRecordIsWalkedToItsEnd) {
    std::vector<uint8_t> headless = Cut(histograms_.back().end);
    std::fill(headless.begin(), headless.begin() + XRB_HEADER_SIZE, 0);
    Expect(headless, plan_.points, histograms_.back().end, "the data ends there", "no header record");
}

TEST_F(Salvage, TheOutputMustNotBeTheBrokenFile) {
    xrb::recover::Salvaged s;
    EXPECT_EQ(0, xrb::recover::Salvage(whole_, whole_, "", &s));
    EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
    EXPECT_EQ("the output file is the file being salvaged: '" + whole_ + "'", xrbtest::LastErrorMessage());
    EXPECT_EQ(bytes_, xrbfuzz::FileBytes(whole_));
}

}  // namespace
