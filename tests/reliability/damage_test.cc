// Damaged files: every byte of a small sample file flipped (all bits, and
// the lowest bit), and the file cut at every length. Each variant must be
// rejected with an error that names the damaged part, or read back no more
// points than were stored with nothing outside the 62-byte data-point
// records changed. The checksums of the header record, the blocks and the
// histograms make that hold; the records themselves carry no checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "korlib.h"
#include "registry.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"

namespace {

using xrbfuzz::Extent;
using xrbfuzz::FileSnapshot;

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, and a plain char above 0x7F may be negative.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The words an error about damage in `part` must contain (any one of them).
std::vector<std::string> KeywordsFor(const std::string& part) {
    // The words are in lower case because Judge lowers the message but not these; a capital letter
    // here could never match.
    if (part == "header record") return {"header record"};
    if (part == "histogram") return {"histogram"};
    if (part == "data-point record") return {"data point", "histogram", "dataend"};
    if (part == "data area") return {"dataend", "data area"};
    // the blocks
    return {"data set", "blocks than the file holds"};
}

// Extents are half-open, so an offset equal to one extent's end belongs to the next. The result
// points into `layout` and is null for an offset that no extent holds, such as the file's length.
const Extent* PartAt(const std::vector<Extent>& layout, int64_t offset) {
    for (const Extent& e : layout)
        if (offset >= e.begin && offset < e.end) return &e;
    return nullptr;
}

struct Verdict {
    std::string outcome;
    std::vector<std::string> violations;
};

const char* const kOutcomes[] = {"rejected at open", "read stopped with an error", "record values changed",
                                 "reads back unchanged"};

// damagedIndex counts only when damagedPart is "data-point record": it then picks the single point
// whose values may differ from `pristine`.
Verdict Judge(const FileSnapshot& pristine, const FileSnapshot& v, const std::string& damagedPart, int damagedIndex) {
    Verdict verdict;
    auto violation = [&](const std::string& what) { verdict.violations.push_back(what); };
    const std::vector<std::string> keywords = KeywordsFor(damagedPart);
    for (const auto& f : v.failures) {
        // Without an error record there is no message to search, so the keyword test is skipped
        // for this failure.
        if (f.code == 0) {
            violation("failure without an error record: " + f.Describe());
            continue;
        }
        const std::string message = Lower(f.message);
        const bool named = std::any_of(keywords.begin(), keywords.end(),
                                       [&](const std::string& k) { return message.find(k) != std::string::npos; });
        if (!named) violation("error does not name the damaged " + damagedPart + ": " + f.Describe());
    }
    // The naming check above has already run, so a rejected open must still name the damage.
    // Returning here keeps the value checks below away from a file that did not open.
    if (!v.opened) {
        verdict.outcome = kOutcomes[0];
        if (v.failures.empty()) violation("open failed without a failure");
        return verdict;
    }
    // The header record's values and the description.
    if (v.partial != pristine.partial || v.dataSource != pristine.dataSource || !v.headingRead ||
        v.heading != pristine.heading || v.worstCalPoint != pristine.worstCalPoint ||
        v.numberOfNodes != pristine.numberOfNodes)
        violation("header record values changed");
    // Compared only when the description was read to its end; a read that stopped partway has no
    // full set of values to hold against the stored one.
    if (v.descriptionComplete &&
        (v.parameter != pristine.parameter || v.loads != pristine.loads || v.materials != pristine.materials))
        violation("description values changed");

    // Data points: no more than stored; only the damaged record's values
    // may differ.
    const bool recordDamaged = damagedPart == "data-point record";
    if (v.points.size() > pristine.points.size()) violation("more points read than stored");
    // Gathers differences in points and lookups whether they are permitted or not. It decides the
    // outcome further down, apart from the violations.
    bool valuesChanged = false;
    for (size_t i = 0; i < v.points.size() && i < pristine.points.size(); ++i) {
        // There is no exemption for the damaged record's own point: its histogram must still equal
        // the stored one.
        if (v.points[i].histogram != pristine.points[i].histogram)
            violation("histogram of point " + std::to_string(i) + " changed");
        if (v.points[i].values != pristine.points[i].values) {
            valuesChanged = true;
            // With a byte of record 1 flipped, point 1 may read other values, but a difference in
            // point 0 or point 2 is a violation.
            if (!(recordDamaged && damagedIndex == static_cast<int>(i)))
                violation("values of undamaged point " + std::to_string(i) + " changed");
        }
    }
    if (v.listing.size() > pristine.listing.size()) violation("more points listed than stored");
    if (!recordDamaged && v.listingComplete && v.listing != pristine.listing) violation("listing changed");
    for (size_t i = 0; i < v.lookups.size(); ++i) {
        const auto& p = v.lookups[i];
        // A lookup may return any stored histogram without a violation here; whether it is the
        // expected one is checked next, and only when no record was damaged.
        const bool known = std::any_of(pristine.points.begin(), pristine.points.end(),
                                       [&](const xrbfuzz::PointSnapshot& q) { return q.histogram == p.histogram; });
        if (!known) violation("a lookup read a histogram that was never stored");
        if (!recordDamaged && (i >= pristine.lookups.size() || p != pristine.lookups[i]))
            violation("lookup " + std::to_string(i) + " changed");
        if (i >= pristine.lookups.size() || p != pristine.lookups[i]) valuesChanged = true;
    }
    // The order of the tests matters: a failure outranks changed values, so a variant that read
    // altered values and then met an error counts as stopped.
    if (!v.failures.empty())
        verdict.outcome = kOutcomes[1];
    else if (valuesChanged || v.listing != pristine.listing)
        verdict.outcome = kOutcomes[2];
    else
        verdict.outcome = kOutcomes[3];
    // A read without failures must have run to its end and found every point, otherwise points
    // could vanish silently.
    if (v.failures.empty() && !v.Complete()) violation("reading ended early without an error");
    if (v.failures.empty() && v.points.size() != pristine.points.size())
        violation("fewer points read without an error");
    return verdict;
}

class DamageSweep : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes googletest skip the test body, so a sweep starts only from a
    // sample that was written and read back whole.
    void SetUp() override {
        plan_.points = 3;
        plan_.loadCases = 1;
        plan_.materials = 1;
        plan_.rangeBins = 3;
        plan_.meanBins = 2;
        plan_.usedBins = 3;
        path_ = dir_.File("sample.xrb");
        xrbfuzz::Failure failure;
        ASSERT_TRUE(xrbfuzz::WriteSample(path_, plan_, &failure)) << failure.Describe();
        bytes_ = xrbfuzz::FileBytes(path_);
        pristine_ = xrbfuzz::ReadSnapshot(path_);
        ASSERT_TRUE(pristine_.Complete()) << (pristine_.failures.empty() ? "" : pristine_.failures[0].Describe());
        ASSERT_EQ(pristine_.points.size(), 3u);
        layout_ = xrbfuzz::FileLayout(path_);
        // The layout covers the file without a gap.
        int64_t at = 0;
        for (const Extent& e : layout_) {
            ASSERT_EQ(e.begin, at) << e.part;
            at = e.end;
        }
        ASSERT_EQ(at, static_cast<int64_t>(bytes_.size()));
        // Taken after the pristine read, so that Check compares against the handles alive before
        // the first variant.
        baseHandles_ = kor::Registry::LiveCount();
    }

    // Each Check adds one to `variants` and one to a single outcome, so the outcome counts add up
    // to `variants`.
    struct Tally {
        int variants = 0;
        std::map<std::string, int> outcomes;
        int violations = 0;
    };

    // Judges the variant written at variant_, accounted under (kind, part).
    void Check(const std::string& kind, const std::string& part, int index, const std::string& label) {
        const FileSnapshot v = xrbfuzz::ReadSnapshot(variant_);
        Verdict verdict = Judge(pristine_, v, part, index);
        if (kor::Registry::LiveCount() != baseHandles_) {
            verdict.violations.push_back("handles leaked: " +
                                         std::to_string(kor::Registry::LiveCount() - baseHandles_));
            // The baseline moves up to the leaked count, so one leak is charged to the variant
            // that caused it and not to every later one.
            baseHandles_ = kor::Registry::LiveCount();
        }
        Tally& t = tallies_[{kind, part}];
        ++t.variants;
        ++t.outcomes[verdict.outcome];
        t.violations += static_cast<int>(verdict.violations.size());
        // Only the first 25 violations of a test are printed, but the tally and total_ count them
        // all, so the final check on total_ still sees the rest.
        for (const auto& what : verdict.violations)
            if (shown_++ < 25) ADD_FAILURE() << label << " (" << part << "): " << what;
        total_ += static_cast<int>(verdict.violations.size());
    }

    void Flip(uint8_t mask, const std::string& kind) {
        variant_ = dir_.File("variant.xrb");
        for (size_t offset = 0; offset < bytes_.size(); ++offset) {
            // Starting from a fresh copy keeps the damage to one byte per variant. A stored 0x58
            // becomes 0xA7 with mask 0xFF and 0x59 with mask 0x01.
            std::vector<uint8_t> damaged = bytes_;
            damaged[offset] ^= mask;
            ASSERT_TRUE(xrbfuzz::PutFileBytes(variant_, damaged));
            const Extent* part = PartAt(layout_, static_cast<int64_t>(offset));
            ASSERT_NE(part, nullptr);
            Check(kind, part->part, part->index, kind + " at offset " + std::to_string(offset));
        }
    }

    void Report(const std::string& name) {
        xrbtest::ReportRows rows;
        rows.push_back(
            {"damage", "part", "variants", kOutcomes[0], kOutcomes[1], kOutcomes[2], kOutcomes[3], "violations"});
        for (const auto& [key, t] : tallies_) {
            std::vector<std::string> row = {key.first, key.second, std::to_string(t.variants)};
            // Walks kOutcomes in the order of the heading row, so the columns line up; an outcome
            // that did not occur has no map entry and prints as 0.
            for (const char* o : kOutcomes) {
                auto it = t.outcomes.find(o);
                row.push_back(std::to_string(it == t.outcomes.end() ? 0 : it->second));
            }
            row.push_back(std::to_string(t.violations));
            rows.push_back(row);
        }
        xrbtest::WriteReportTable(name, rows);
    }

    xrbtest::TempDir dir_;
    xrbfuzz::SamplePlan plan_;
    std::string path_;
    std::string variant_;
    std::vector<uint8_t> bytes_;
    FileSnapshot pristine_;
    std::vector<Extent> layout_;
    int baseHandles_ = 0;
    std::map<std::pair<std::string, std::string>, Tally> tallies_;
    int shown_ = 0;
    int total_ = 0;
};

TEST_F(DamageSweep, EveryByteFlippedIsRejectedOrChangesOnlyItsRecord) {
    Flip(0xFF, "byte inverted");
    Flip(0x01, "low bit flipped");
    // Written before the checks below, so the table exists even when the sweep found violations.
    Report("damage_flips");
    EXPECT_EQ(total_, 0) << "violations in " << bytes_.size() << "-byte sample";
    // Every part of the file was damaged at least once, and damage to a
    // checksummed part was rejected at some point of the read every time.
    for (const auto& [key, t] : tallies_) {
        EXPECT_GT(t.variants, 0);
        // Records are exempt because a flip there may go unnoticed; in the other parts the outcome
        // "reads back unchanged" must not occur.
        if (key.second != "data-point record") {
            auto it = t.outcomes.find(kOutcomes[3]);
            // The message reads it->second only when the check fails, and then `it` is a real
            // entry.
            EXPECT_TRUE(it == t.outcomes.end() || it->second == 0)
                << key.first << " in the " << key.second << " went unnoticed " << it->second << " times";
        }
    }
}

TEST_F(DamageSweep, EveryTruncationIsRejectedAtOpen) {
    variant_ = dir_.File("variant.xrb");
    int64_t dataEnd = 0;  // where the block area begins
    for (const Extent& e : layout_)
        if (e.part == "parameter block") dataEnd = e.begin;
    ASSERT_GT(dataEnd, 512);
    // Runs from the empty file up to one byte short of the whole; the full length is left out
    // because it is no damage.
    for (size_t length = 0; length < bytes_.size(); ++length) {
        ASSERT_TRUE(xrbfuzz::PutFileBytes(variant_, std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + length)));
        const int64_t l = static_cast<int64_t>(length);
        // The part is chosen by where the first missing byte lies. A cut to 511 bytes counts as
        // header record, one to 512 as data area, and one to exactly dataEnd as parameter block.
        // PartAt finds an extent because length stays below the file size.
        const std::string part = l < 512 ? "header record" : l < dataEnd ? "data area" : PartAt(layout_, l)->part;
        // Index -1 matches no point, so no change of values is excused for a cut file.
        Check("truncated", part, -1, "cut to " + std::to_string(length) + " bytes");
    }
    Report("damage_truncations");
    EXPECT_EQ(total_, 0);
    // A file cut anywhere lacks part of its block area (or more): no cut
    // opens.
    for (const auto& [key, t] : tallies_) {
        const auto it = t.outcomes.find(kOutcomes[0]);
        EXPECT_EQ(it == t.outcomes.end() ? 0 : it->second, t.variants)
            << "cuts in the " << key.second << " that opened";
    }
}

}  // namespace
