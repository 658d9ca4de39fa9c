// The salvage walk of xrbtool recover and xrb.recover on files cut at every
// record boundary and inside records and histograms, and on damaged links
// and histograms, in both byte orders: it keeps exactly the points before
// the cut or the damage, each as stored, and says where and why it stopped.
// Its output: never the broken file or its journal under any name, an
// existing one replaced only when asked and left as it was by a kill, with
// the broken file's permission bits and, when it can be read, description.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault.h"
#include "korlib.h"
#include "recover/salvage.h"
#include "recover/staged_file.h"
#include "sample.h"
#include "test_support.h"
#include "xrb_fixture.h"
#include "xrblib.hpp"
#include "xrblib_format.h"

namespace {

namespace fault = kor::fault;
using xrb::recover::DescriptionSource;
using xrb::recover::SalvageOptions;
using xrbfuzz::Extent;
using xrbfuzz::FileSnapshot;

std::string CodeName(int code) { return code == KOR_STREAM_BIG_ENDIAN ? "big-endian" : "little-endian"; }

// Writes the sample of `plan` to `path` with its data points in the byte
// order `code`: the description is written by a create, the header record
// then names the byte order and an update stores the points in it.
void WriteSampleIn(const std::string& path, const xrbfuzz::SamplePlan& plan, int code) {
    if (code == XRB_STREAM_CODE) {
        ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
        return;
    }
    xrbfuzz::SamplePlan empty = plan;
    empty.points = 0;
    ASSERT_TRUE(xrbfuzz::WriteSample(path, empty));
    xrbfix::RewriteHeader(path, [code](RCXRBHeader& h) { h.Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, code); });
    xrb::Library library(RFXRBLibCreate());
    ASSERT_KOR_OK(RFXRBLibOpen(library.get(), path.c_str(), XRB_MODE_UPDATE));
    xrbfuzz::Failure failure;
    ASSERT_TRUE(xrbfuzz::StorePoints(library.get(), plan, 0, plan.points, &failure)) << failure.Describe();
    ASSERT_KOR_OK(RFXRBLibClose(library.get(), 0));
    ASSERT_EQ(code, xrbfix::ReadHeaderValues(path).opSys);
}

using xrbtest::InChild;

unsigned PermissionsOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777 : 0u;
}

// The names in `dir` (the salvage leaves no temporary file behind).
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class SalvageFixture : public ::testing::Test {
protected:
    void Build(int code, int points = 6) {
        code_ = code;
        plan_.points = points;
        plan_.loadCases = 2;
        plan_.materials = 1;
        whole_ = dir_.File("whole.xrb");
        WriteSampleIn(whole_, plan_, code);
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
    // With `skipped` (a row), the output holds the first kept + skippedCount
    // points of the reference but the skippedCount from that row on.
    void Expect(const std::vector<uint8_t>& bytes, int64_t kept, int64_t at, const std::string& reason,
                const std::string& what, int64_t skipped = -1, int64_t skippedCount = 1) {
        const std::string where = CodeName(code_) + " file, " + what;
        const std::string broken = dir_.File("broken.xrb");
        const std::string out = dir_.File("out.xrb");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, bytes));
        SalvageOptions options;
        options.descriptionFrom = whole_;
        options.replace = true;
        xrb::recover::Salvaged s;
        ASSERT_NE(0, xrb::recover::Salvage(broken, out, options, &s)) << where << ": " << xrbtest::LastError();
        EXPECT_EQ(kept, s.kept) << where << ": the salvage kept another number of points (" << s.reason << ")";
        EXPECT_EQ(at, s.stoppedAt) << where << ": " << s.reason;
        EXPECT_EQ(0u, s.reason.rfind(reason, 0)) << where << ": " << s.reason;
        const FileSnapshot got = xrbfuzz::ReadSnapshot(out);
        ASSERT_TRUE(got.Complete()) << where;
        EXPECT_TRUE(got.parameter == reference_.parameter && got.loads == reference_.loads &&
                    got.materials == reference_.materials)
            << where << ": the description is not the one asked for";
        ASSERT_EQ(static_cast<size_t>(kept), got.points.size()) << where;
        for (size_t i = 0; i < got.points.size(); ++i) {
            const size_t from =
                skipped >= 0 && i >= static_cast<size_t>(skipped) ? i + static_cast<size_t>(skippedCount) : i;
            EXPECT_TRUE(got.points[i] == reference_.points[from]) << where << ": point " << i << " differs";
        }
        last_ = s;
    }

    std::vector<uint8_t> Cut(int64_t size) const { return {bytes_.begin(), bytes_.begin() + size}; }

    xrbtest::TempDir dir_;
    int code_ = XRB_STREAM_CODE;
    xrbfuzz::SamplePlan plan_;
    std::string whole_;
    FileSnapshot reference_;
    std::vector<uint8_t> bytes_;
    std::vector<Extent> records_;
    std::vector<Extent> histograms_;
    xrb::recover::Salvaged last_;  // of the last Expect
};

// The walk, in each byte order a header record can name.
class Salvage : public SalvageFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { Build(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, Salvage, ::testing::Values(KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == KOR_STREAM_BIG_ENDIAN ? "BigEndian" : "LittleEndian";
                         });

// The output, of a little-endian file.
class SalvageOutput : public SalvageFixture {
protected:
    void SetUp() override { Build(KOR_STREAM_LITTLE_ENDIAN); }
};

TEST_P(Salvage, AFileCutAtARecordBoundaryKeepsEveryPointBeforeIt) {
    for (size_t k = 0; k < records_.size(); ++k)
        Expect(Cut(records_[k].begin), static_cast<int64_t>(k), records_[k].begin, "the data ends there",
               "cut before record " + std::to_string(k));
    // The whole file: the header record bounds the walk at dataEnd.
    Expect(bytes_, plan_.points, histograms_.back().end, "the data ends there", "the whole file");
}

TEST_P(Salvage, AFileCutInsideARecordOrHistogramKeepsThePointsBeforeIt) {
    for (size_t k = 0; k < records_.size(); ++k) {
        const Extent& r = records_[k];
        const Extent& h = histograms_[k];
        const std::string point = " of point " + std::to_string(k);
        for (const int64_t cut : {r.begin + 1, r.begin + XRB_RECORD_SIZE / 2, r.end - 1})
            Expect(Cut(cut), static_cast<int64_t>(k), r.begin, "the record there is cut short",
                   "cut at " + std::to_string(cut) + " inside the record" + point);
        for (const int64_t cut : {h.begin, h.begin + 1, (h.begin + h.end) / 2, h.end - 1})
            Expect(Cut(cut), static_cast<int64_t>(k), r.begin,
                   "no sound data point from offset " + std::to_string(r.begin),
                   "cut at " + std::to_string(cut) + " inside the histogram" + point);
    }
}

// A damaged histogram or link costs its own point only: the walk goes on
// behind it, at the link or by searching, and notes the row it lost.
TEST_P(Salvage, ADamagedHistogramOrLinkCostsOnlyItsPoint) {
    const size_t k = 3;
    const int64_t low = code_ == KOR_STREAM_BIG_ENDIAN ? 7 : 0;  // the link's least significant byte
    struct Case {
        const char* what;
        int64_t at;  // the byte changed
        uint8_t mask;
        const char* lostBecause;
    };
    const Case cases[] = {
        {"a histogram checksum", histograms_[k].end - 2, 0x40, "histogram "},
        {"a histogram's first entry", histograms_[k].begin + static_cast<int64_t>(RCHistForm::kHeadBytes) + 5, 0x10,
         "histogram "},
        {"a histogram's head", histograms_[k].begin + 1, 0x01, "not a histogram (bad magic)"},
        {"a link 4 bytes off", records_[k].begin + XRB_RECORD_LINK_OFFSET + low, 0x04, "its link "},
        {"a link far outside", records_[k].begin + XRB_RECORD_LINK_OFFSET + (code_ == KOR_STREAM_BIG_ENDIAN ? 0 : 7),
         0x40, "its link "},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = bytes_;
        damaged[static_cast<size_t>(c.at)] ^= c.mask;
        Expect(damaged, plan_.points - 1, histograms_.back().end, "the data ends there", c.what,
               static_cast<int64_t>(k));
        ASSERT_EQ(1u, last_.notes.size()) << c.what;
        const xrb::recover::SalvageNote& note = last_.notes[0];
        EXPECT_EQ(xrb::recover::SalvageNote::Kind::kLost, note.kind) << c.what;
        EXPECT_EQ(static_cast<int64_t>(k), note.row) << c.what;
        EXPECT_EQ(records_[k].begin, note.offset) << c.what;
        EXPECT_EQ(histograms_[k].end - records_[k].begin, note.bytes) << c.what;
        EXPECT_EQ(0u, note.what.rfind(c.lostBecause, 0)) << c.what << ": " << note.what;
        EXPECT_EQ(1, last_.lost) << c.what;
        EXPECT_FALSE(last_.Complete()) << c.what;
    }
    // A link that names the start of a later sound point: the walk goes on
    // where the histogram ends, and keeps the point it would skip.
    std::vector<uint8_t> skipping = bytes_;
    const int64_t later = records_[k + 2].begin;
    for (int i = 0; i < 8; ++i) {
        const int shift = code_ == KOR_STREAM_BIG_ENDIAN ? 8 * (7 - i) : 8 * i;
        skipping[static_cast<size_t>(records_[k].begin + XRB_RECORD_LINK_OFFSET + i)] =
            static_cast<uint8_t>(static_cast<uint64_t>(later) >> shift);
    }
    Expect(skipping, plan_.points - 1, histograms_.back().end, "the data ends there", "a link to a later point",
           static_cast<int64_t>(k));
    ASSERT_EQ(1u, last_.notes.size());
    EXPECT_EQ(0u,
              last_.notes[0].what.rfind("its link " + std::to_string(later) + " is not where its histogram ends", 0))
        << last_.notes[0].what;
}

// One point as the bulk reader gives it: its values, shape and cells.
struct RawPoint {
    XRBPointValues values;
    XRBHistShape shape;
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
    bool operator==(const RawPoint& other) const {
        return std::memcmp(&values, &other.values, sizeof values) == 0 &&
               std::memcmp(&shape, &other.shape, sizeof shape) == 0 && cells == other.cells &&
               std::memcmp(cycles.data(), other.cycles.data(), cycles.size() * sizeof(double)) == 0 &&
               cycles.size() == other.cycles.size();
    }
};

std::vector<RawPoint> RawPoints(const std::string& path) {
    xrb::Library library(RFXRBLibCreate());
    EXPECT_NE(0, RFXRBLibOpen(library.get(), path.c_str(), XRB_MODE_READ)) << xrbtest::LastError();
    const xrb::PointBatch batch = xrb::Bulk(library).read_all();
    std::vector<RawPoint> points;
    for (size_t i = 0; i < batch.points.size(); ++i) {
        const size_t from = static_cast<size_t>(batch.cell_start[i]);
        const size_t to = static_cast<size_t>(batch.cell_start[i + 1]);
        points.push_back(RawPoint{batch.points[i],
                                  batch.shapes[i],
                                  {batch.cells.begin() + from, batch.cells.begin() + to},
                                  {batch.cycles.begin() + from, batch.cycles.begin() + to}});
    }
    RFXRBLibClose(library.get(), 0);
    return points;
}

// The sweep over a file of a few hundred points: every byte of a point's
// span, each changed in another point, and every cut inside a point and at
// every record boundary. Every point whose own bytes are untouched is in
// the output, byte-equal, in storage order; the damaged point is either
// lost (and noted at its row) or kept with the changed value the check
// cannot see.
class SalvageSweep : public SalvageFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { Build(GetParam(), kPoints); }
    static constexpr int kPoints = 240;

    // Salvages `bytes` and returns the points of the output.
    std::vector<RawPoint> Salvaged(const std::vector<uint8_t>& bytes, xrb::recover::Salvaged* s) {
        const std::string broken = dir_.File("broken.xrb");
        const std::string out = dir_.File("out.xrb");
        EXPECT_TRUE(xrbfuzz::PutFileBytes(broken, bytes));
        SalvageOptions options;
        options.descriptionFrom = whole_;
        options.replace = true;
        EXPECT_NE(0, xrb::recover::Salvage(broken, out, options, s)) << xrbtest::LastError();
        return RawPoints(out);
    }
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, SalvageSweep, ::testing::Values(KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == KOR_STREAM_BIG_ENDIAN ? "BigEndian" : "LittleEndian";
                         });

TEST_P(SalvageSweep, EveryUntouchedPointIsKeptWhateverSingleByteChanges) {
    const std::vector<RawPoint> reference = RawPoints(whole_);
    ASSERT_EQ(static_cast<size_t>(kPoints), reference.size());
    const int64_t span = histograms_[0].end - records_[0].begin;
    int64_t sound = 0, keptSound = 0, lostDamaged = 0, keptDamaged = 0;
    for (int64_t j = 0; j < span; ++j) {
        // Byte j of the span of point d, d spread over the file.
        const size_t d = static_cast<size_t>((j * 37 + 1) % kPoints);
        for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0xff}}) {
            const std::string where = CodeName(code_) + " file, byte " + std::to_string(j) + " of point " +
                                      std::to_string(d) + " ^ " + std::to_string(mask);
            std::vector<uint8_t> damaged = bytes_;
            damaged[static_cast<size_t>(records_[d].begin + j)] ^= mask;
            xrb::recover::Salvaged s;
            const std::vector<RawPoint> got = Salvaged(damaged, &s);
            sound += kPoints - 1;
            // The untouched points, in order, with the damaged one at most once between them.
            size_t g = 0;
            for (size_t r = 0; r < reference.size(); ++r) {
                if (r == d) {
                    if (got.size() == reference.size()) {
                        ++g;  // kept: a changed value no check can see
                        ++keptDamaged;
                    } else {
                        ++lostDamaged;
                    }
                    continue;
                }
                if (g < got.size() && got[g] == reference[r]) {
                    ++keptSound;
                    ++g;
                } else {
                    ADD_FAILURE() << where << ": point " << r << " is not in the output (" << s.reason << ")";
                }
            }
            EXPECT_EQ(got.size(), g) << where << ": the output holds more points";
            if (got.size() < reference.size()) {
                ASSERT_EQ(1u, s.notes.size()) << where;
                EXPECT_EQ(static_cast<int64_t>(d), s.notes[0].row) << where;
                EXPECT_EQ(records_[d].begin, s.notes[0].offset) << where;
                EXPECT_FALSE(s.Complete()) << where;
            }
        }
    }
    EXPECT_EQ(sound, keptSound);
    std::printf("[ sweep ] %s: byte changes: %lld of %lld sound points kept; damaged points lost %lld, kept %lld\n",
                CodeName(code_).c_str(), static_cast<long long>(keptSound), static_cast<long long>(sound),
                static_cast<long long>(lostDamaged), static_cast<long long>(keptDamaged));
}

TEST_P(SalvageSweep, EveryCutKeepsEveryWholePointBeforeIt) {
    const std::vector<RawPoint> reference = RawPoints(whole_);
    int64_t sound = 0, keptSound = 0;
    std::vector<int64_t> cuts;
    for (const Extent& r : records_) cuts.push_back(r.begin);  // every record boundary
    const size_t inside = kPoints / 2;
    for (int64_t c = records_[inside].begin + 1; c < histograms_[inside].end; ++c) cuts.push_back(c);  // every byte
    for (const int64_t cut : cuts) {
        xrb::recover::Salvaged s;
        const std::vector<RawPoint> got = Salvaged(Cut(cut), &s);
        size_t whole = 0;
        while (whole < histograms_.size() && histograms_[whole].end <= cut) ++whole;
        sound += static_cast<int64_t>(whole);
        ASSERT_EQ(whole, got.size()) << "cut at " << cut << ": " << s.reason;
        for (size_t i = 0; i < whole; ++i) {
            EXPECT_TRUE(got[i] == reference[i]) << "cut at " << cut << ": point " << i;
            keptSound += got[i] == reference[i] ? 1 : 0;
        }
    }
    EXPECT_EQ(sound, keptSound);
    std::printf("[ sweep ] %s: %zu cuts: %lld of %lld whole points kept\n", CodeName(code_).c_str(), cuts.size(),
                static_cast<long long>(keptSound), static_cast<long long>(sound));
}

// A real that is not finite (four bytes ff ff ff ff, a NaN) does not stop
// the salvage: the point is kept with the marker in its place and noted.
TEST_P(Salvage, ANonFiniteValueIsKeptAsTheMarkerAndNoted) {
    const size_t k = 2;
    constexpr int kAngleSpread = 34;  // the record's AngleSpread
    std::vector<uint8_t> damaged = bytes_;
    std::fill_n(damaged.begin() + records_[k].begin + kAngleSpread, 4, 0xff);
    const std::string broken = dir_.File("broken.xrb");
    const std::string out = dir_.File("out.xrb");
    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, damaged));
    SalvageOptions options;
    xrb::recover::Salvaged s;
    ASSERT_KOR_OK(xrb::recover::Salvage(broken, out, options, &s));
    EXPECT_EQ(plan_.points, s.kept);
    EXPECT_FALSE(s.Complete());
    ASSERT_EQ(1u, s.notes.size());
    EXPECT_EQ(xrb::recover::SalvageNote::Kind::kChanged, s.notes[0].kind);
    EXPECT_EQ(static_cast<int64_t>(k), s.notes[0].row);
    EXPECT_EQ(records_[k].begin, s.notes[0].offset);
    EXPECT_EQ("AngleSpread was not a number (bits 0xffffffff); kept as -3.40282347e+38", s.notes[0].what);
    const std::vector<RawPoint> before = RawPoints(whole_);
    const std::vector<RawPoint> got = RawPoints(out);
    ASSERT_EQ(before.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        RawPoint expected = before[i];
        if (i == k) expected.values.angleSpread = xrb::recover::kNotFiniteMarker;
        EXPECT_TRUE(got[i] == expected) << "point " << i;
    }
}

// A stretch of junk over two points holds a copy of another point, its
// link bound to its own place, so that its record and histogram check out;
// its link leads into the junk, not to a sound point, so the search does
// not keep it: the points behind the junk are kept, and nothing else.
TEST_P(Salvage, TheSearchKeepsNoFalseMatch) {
    const size_t k = 1;
    std::vector<uint8_t> damaged = bytes_;
    const int64_t junkBegin = records_[k].begin;
    const int64_t junkEnd = histograms_[k + 1].end;
    std::fill(damaged.begin() + junkBegin, damaged.begin() + junkEnd, 0);
    const int64_t fake = junkBegin + 20;
    const int64_t length = histograms_[4].end - records_[4].begin;
    ASSERT_LT(fake + length, junkEnd);
    std::copy(bytes_.begin() + records_[4].begin, bytes_.begin() + histograms_[4].end, damaged.begin() + fake);
    uint8_t link[8];
    const int64_t fakeEnd = fake + length;
    for (int i = 0; i < 8; ++i) {
        const int shift = code_ == KOR_STREAM_BIG_ENDIAN ? 8 * (7 - i) : 8 * i;
        link[i] = static_cast<uint8_t>(static_cast<uint64_t>(fakeEnd) >> shift);
    }
    std::copy(link, link + 8, damaged.begin() + fake + XRB_RECORD_LINK_OFFSET);
    Expect(damaged, plan_.points - 2, histograms_.back().end, "the data ends there", "junk holding a false match",
           static_cast<int64_t>(k), 2);
    ASSERT_EQ(1u, last_.notes.size());
    EXPECT_EQ(junkBegin, last_.notes[0].offset);
    EXPECT_EQ(junkEnd - junkBegin, last_.notes[0].bytes);
}

// An interrupted create has no header record yet: the walk reads the whole
// file in the byte order the library creates files in.
TEST_F(SalvageOutput, AFileWithoutAHeaderRecordIsWalkedToItsEnd) {
    std::vector<uint8_t> headless = Cut(histograms_.back().end);
    std::fill(headless.begin(), headless.begin() + XRB_HEADER_SIZE, 0);
    Expect(headless, plan_.points, histograms_.back().end, "the data ends there", "no header record");
}

// The output named as the broken file or its journal, under every kind of
// name: refused before anything is written, even when replacing is asked
// for, and both files keep their bytes.
TEST_F(SalvageOutput, TheOutputIsNeverTheBrokenFileOrItsJournalUnderAnyName) {
    const std::string journal = whole_ + "-journal";
    ASSERT_TRUE(xrbfuzz::PutFileBytes(journal, {1, 2, 3, 4}));
    const std::string hardLink = dir_.File("hard.xrb");
    const std::string symLink = dir_.File("soft.xrb");
    const std::string journalLink = dir_.File("journal-link");
    ASSERT_EQ(0, ::link(whole_.c_str(), hardLink.c_str()));
    ASSERT_EQ(0, ::symlink(whole_.c_str(), symLink.c_str()));
    ASSERT_EQ(0, ::link(journal.c_str(), journalLink.c_str()));
    const std::string relative = std::filesystem::relative(whole_).string();
    struct Case {
        std::string broken;
        std::string out;
        const char* is;
    };
    const Case cases[] = {
        {whole_, whole_, "the file being salvaged"},
        {whole_, relative, "the file being salvaged"},
        {relative, whole_, "the file being salvaged"},
        {whole_, dir_.path() + "/./whole.xrb", "the file being salvaged"},
        {whole_, dir_.path() + "/../" + std::filesystem::path(dir_.path()).filename().string() + "/whole.xrb",
         "the file being salvaged"},
        {whole_, hardLink, "the file being salvaged"},
        {hardLink, whole_, "the file being salvaged"},
        {whole_, symLink, "the file being salvaged"},
        {symLink, whole_, "the file being salvaged"},
        {whole_, journal, "the journal of the file being salvaged"},
        {whole_, journalLink, "the journal of the file being salvaged"},
    };
    for (const Case& c : cases) {
        for (const bool replace : {false, true}) {
            const std::string where = "salvage of " + c.broken + " into " + c.out + (replace ? ", replacing" : "");
            SalvageOptions options;
            options.replace = replace;
            xrb::recover::Salvaged s;
            EXPECT_EQ(0, xrb::recover::Salvage(c.broken, c.out, options, &s)) << where;
            EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode()) << where;
            EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find(std::string("' is ") + c.is))
                << where << ": " << xrbtest::LastErrorMessage();
            EXPECT_EQ(bytes_, xrbfuzz::FileBytes(whole_)) << where << ": the broken file changed";
            EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), xrbfuzz::FileBytes(journal))
                << where << ": the journal changed";
        }
    }
    EXPECT_EQ((std::vector<std::string>{"hard.xrb", "journal-link", "soft.xrb", "whole.xrb", "whole.xrb-journal"}),
              Names(dir_.path()));
}

// An existing output is kept unless replacing is asked for; either way no
// temporary file is left behind.
TEST_F(SalvageOutput, AnExistingOutputIsReplacedOnlyWhenAsked) {
    const std::string broken = dir_.File("broken.xrb");
    const std::string out = dir_.File("out.xrb");
    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, Cut(records_[4].begin)));
    const std::vector<uint8_t> old = {9, 8, 7};
    ASSERT_TRUE(xrbfuzz::PutFileBytes(out, old));
    SalvageOptions options;
    xrb::recover::Salvaged s;
    EXPECT_EQ(0, xrb::recover::Salvage(broken, out, options, &s));
    EXPECT_EQ(KOR_ERR_EXISTS, xrbtest::LastErrorCode());
    EXPECT_EQ("'" + out + "' exists and is kept: it is replaced only when forced", xrbtest::LastErrorMessage());
    EXPECT_EQ(old, xrbfuzz::FileBytes(out));
    EXPECT_EQ((std::vector<std::string>{"broken.xrb", "out.xrb", "whole.xrb"}), Names(dir_.path()));

    options.replace = true;
    ASSERT_KOR_OK(xrb::recover::Salvage(broken, out, options, &s));
    EXPECT_EQ(4, s.kept);
    EXPECT_EQ(4u, xrbfuzz::ReadSnapshot(out).points.size());
    EXPECT_EQ((std::vector<std::string>{"broken.xrb", "out.xrb", "whole.xrb"}), Names(dir_.path()));
}

// The output gets the permission bits of the broken file, whatever the
// umask.
TEST_F(SalvageOutput, TheOutputGetsTheBrokenFilesPermissionBits) {
    const std::string broken = dir_.File("broken.xrb");
    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, bytes_));
    const mode_t umask = ::umask(022);
    for (const unsigned mode : {0600u, 0640u, 0644u, 0660u, 0666u, 0400u}) {
        ASSERT_EQ(0, ::chmod(broken.c_str(), mode));
        const std::string out = dir_.File("out-" + std::to_string(mode) + ".xrb");
        xrb::recover::Salvaged s;
        ASSERT_KOR_OK(xrb::recover::Salvage(broken, out, SalvageOptions{}, &s));
        EXPECT_EQ(mode, PermissionsOf(out)) << "a broken file of mode 0" << std::oct << mode;
    }
    ::umask(umask);
}

// A salvage killed at any write or sync leaves an existing output as it was.
TEST_F(SalvageOutput, AKilledSalvageLeavesTheOutputAsItWas) {
    const std::string broken = dir_.File("broken.xrb");
    const std::string out = dir_.File("out.xrb");
    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, Cut(records_[4].begin)));
    const std::vector<uint8_t> old = xrbfuzz::FileBytes(whole_);
    ASSERT_TRUE(xrbfuzz::PutFileBytes(out, old));
    SalvageOptions options;
    options.replace = true;
    fault::Disarm();
    xrb::recover::Salvaged s;
    ASSERT_KOR_OK(xrb::recover::Salvage(broken, dir_.File("counted.xrb"), options, &s));
    const long counts[] = {fault::Count(fault::kWrite), fault::Count(fault::kSync)};
    ASSERT_GT(counts[0], 0);
    ASSERT_GT(counts[1], 0);
    int kills = 0;
    for (const fault::Kind kind : {fault::kWrite, fault::kSync}) {
        for (long n = 1; n <= counts[kind == fault::kWrite ? 0 : 1]; ++n) {
            const int status = InChild([&] {
                fault::Arm(kind, n, EIO, kind == fault::kWrite, false, fault::Action::kKill);
                xrb::recover::Salvaged ignored;
                xrb::recover::Salvage(broken, out, options, &ignored);
                ::_exit(3);
            });
            const std::string where = std::string(kind == fault::kWrite ? "write " : "sync ") + std::to_string(n);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where << ": the child was not killed";
            ++kills;
            EXPECT_EQ(old, xrbfuzz::FileBytes(out)) << "a salvage killed at " << where << " changed the output";
        }
    }
    EXPECT_GT(kills, 2);
    fault::Disarm();
}

// What the salvage kept against what the header record counts: complete
// only when it kept every counted point (and at least one); every count is
// a count.
TEST_F(SalvageOutput, SaysWhetherEveryCountedPointWasKept) {
    std::vector<uint8_t> headless = Cut(histograms_.back().end);
    std::fill(headless.begin(), headless.begin() + XRB_HEADER_SIZE, 0);
    std::vector<uint8_t> damaged = bytes_;
    damaged[static_cast<size_t>(histograms_[2].end - 2)] ^= 0x40;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t kept;
        int64_t claimed;
        bool complete;
        const char* reason;
    };
    const Case cases[] = {
        {"the whole file", bytes_, 6, 6, true, "the data ends there"},
        {"cut behind point 3", Cut(records_[3].begin), 3, 6, false, "the data ends there"},
        {"cut inside the first record", Cut(records_[0].begin + 10), 0, 6, false, "the record there is cut short: 10 "},
        {"a histogram damaged", damaged, 5, 6, false, "the data ends there"},
        {"no header record", headless, 6, -1, true, "the data ends there"},
        {"cut at 300, inside the header record", Cut(300), 0, -1, false,
         "the file ends at offset 300, inside the header area of 512 bytes"},
        {"cut at 512", Cut(XRB_DATA_START), 0, 6, false, "the data ends there"},
    };
    for (const Case& c : cases) {
        const std::string broken = dir_.File("broken.xrb");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, c.bytes));
        SalvageOptions options;
        options.replace = true;
        xrb::recover::Salvaged s;
        ASSERT_KOR_OK(xrb::recover::Salvage(broken, dir_.File("out.xrb"), options, &s)) << c.what;
        EXPECT_EQ(c.kept, s.kept) << c.what;
        EXPECT_EQ(c.claimed, s.claimed) << c.what;
        EXPECT_EQ(c.complete, s.Complete()) << c.what;
        EXPECT_GE(s.stoppedAt, 0) << c.what;
        EXPECT_LE(s.stoppedAt, static_cast<int64_t>(c.bytes.size())) << c.what;
        EXPECT_EQ(0u, s.reason.rfind(c.reason, 0)) << c.what << ": " << s.reason;
        EXPECT_EQ(std::string::npos, s.reason.find('-')) << c.what << ": " << s.reason;
    }
}

// Without a description file the output gets the broken file's own
// description when it can be read; a cut file has lost it (it stands behind
// the data), and the output then keeps the header record's own values.
TEST_F(SalvageOutput, KeepsTheBrokenFilesOwnDescriptionWhenItCanBeRead) {
    std::vector<uint8_t> damaged = bytes_;
    damaged[static_cast<size_t>(histograms_[2].end - 2)] ^= 0x40;
    const std::string broken = dir_.File("broken.xrb");
    const std::string out = dir_.File("out.xrb");
    SalvageOptions options;
    options.replace = true;
    xrb::recover::Salvaged s;

    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, damaged));
    ASSERT_KOR_OK(xrb::recover::Salvage(broken, out, options, &s));
    EXPECT_EQ(DescriptionSource::kOwn, s.description);
    FileSnapshot got = xrbfuzz::ReadSnapshot(out);
    ASSERT_TRUE(got.Complete());
    EXPECT_TRUE(got.parameter == reference_.parameter && got.loads == reference_.loads &&
                got.materials == reference_.materials)
        << "a damaged histogram: the broken file's own description is not kept";
    EXPECT_EQ(reference_.heading, got.heading);
    EXPECT_EQ(reference_.dataSource, got.dataSource);
    EXPECT_EQ(reference_.worstCalPoint, got.worstCalPoint);

    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, Cut(records_[3].begin)));
    ASSERT_KOR_OK(xrb::recover::Salvage(broken, out, options, &s));
    EXPECT_EQ(DescriptionSource::kDefaults, s.description);
    EXPECT_FALSE(s.descriptionLost.empty());
    got = xrbfuzz::ReadSnapshot(out);
    ASSERT_TRUE(got.Complete());
    EXPECT_EQ(0u, got.loads.size()) << "a cut file: the schema defaults";
    EXPECT_EQ(reference_.heading, got.heading) << "a cut file: the header record's heading is lost";
    EXPECT_EQ(reference_.dataSource, got.dataSource);
    EXPECT_EQ(reference_.worstCalPoint, got.worstCalPoint);
}

// What a killed salvage left beside its output is removed by the next
// salvage onto that output: only regular files of this user named as its
// temporary files are, never a symbolic link (nor what it names), another
// kind of file, one that a salvage in progress holds, one of another output
// or another owner.
TEST_F(SalvageOutput, TheNextSalvageRemovesOnlyStaleTemporariesOfItsOwnOutput) {
    enum class Kind { kRegular, kHeld, kSymlink, kDirectory, kFifo, kOtherOwner };
    struct Case {
        const char* name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {".out.xrb.salvage-0123abcd", Kind::kRegular, true},     {".out.xrb.salvage-ffffffff", Kind::kRegular, true},
        {".out.xrb.salvage-00000001", Kind::kHeld, false},       {".out.xrb.salvage-00000002", Kind::kSymlink, false},
        {".out.xrb.salvage-00000003", Kind::kDirectory, false},  {".out.xrb.salvage-00000004", Kind::kFifo, false},
        {".out.xrb.salvage-00000005", Kind::kOtherOwner, false}, {".out.xrb.salvage-0123abc", Kind::kRegular, false},
        {".out.xrb.salvage-0123abcd0", Kind::kRegular, false},   {".out.xrb.salvage-0123ABCD", Kind::kRegular, false},
        {".out.xrb.salvage-0123abcg", Kind::kRegular, false},    {".other.xrb.salvage-0123abcd", Kind::kRegular, false},
        {"out.xrb.salvage-0123abcd", Kind::kRegular, false},
    };
    const std::string broken = dir_.File("broken.xrb");
    const std::string out = dir_.File("out.xrb");
    const std::string linked = dir_.File("linked.xrb");
    ASSERT_TRUE(xrbfuzz::PutFileBytes(broken, Cut(records_[4].begin)));
    const std::vector<uint8_t> kept = {1, 2, 3};
    ASSERT_TRUE(xrbfuzz::PutFileBytes(linked, kept));
    std::vector<int> held;
    std::vector<std::string> unmade;  // a file of another owner needs root to be made
    for (const Case& c : cases) {
        const std::string path = dir_.File(c.name);
        if (c.kind == Kind::kOtherOwner && ::geteuid() != 0) {
            unmade.push_back(c.name);
            continue;
        }
        switch (c.kind) {
            case Kind::kRegular:
            case Kind::kHeld:
            case Kind::kOtherOwner: ASSERT_TRUE(xrbfuzz::PutFileBytes(path, kept)) << c.name; break;
            case Kind::kSymlink: ASSERT_EQ(0, ::symlink(linked.c_str(), path.c_str())) << c.name; break;
            case Kind::kDirectory: ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << c.name; break;
            case Kind::kFifo: ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << c.name; break;
        }
        if (c.kind == Kind::kHeld) {
            // Held as a salvage in progress holds its temporary file.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << c.name;
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(0, ::fcntl(fd, F_OFD_SETLK, &lock)) << c.name;
            held.push_back(fd);
        }
        if (c.kind == Kind::kOtherOwner) {
            ASSERT_EQ(0, ::chown(path.c_str(), 65534, static_cast<gid_t>(-1))) << c.name;
        }
    }
    SalvageOptions options;
    xrb::recover::Salvaged s;
    ASSERT_KOR_OK(xrb::recover::Salvage(broken, out, options, &s));
    EXPECT_EQ(4u, xrbfuzz::ReadSnapshot(out).points.size());
    for (const Case& c : cases) {
        if (std::find(unmade.begin(), unmade.end(), c.name) != unmade.end()) continue;
        struct stat st {};
        const bool present = ::lstat(dir_.File(c.name).c_str(), &st) == 0;
        EXPECT_EQ(!c.removed, present) << c.name << (c.removed ? " was kept" : " was removed");
    }
    EXPECT_EQ(kept, xrbfuzz::FileBytes(linked)) << "the file a symbolic link names changed";
    for (const int fd : held) ::close(fd);
}

// The temporary file of a salvage in progress is not stale: another salvage
// onto the same output leaves it; once the first is gone, it is.
TEST_F(SalvageOutput, ATemporaryFileInUseIsNotStale) {
    const std::string out = dir_.File("out.xrb");
    std::string path;
    {
        xrb::recover::StagedFile staged;
        ASSERT_KOR_OK(staged.Create(out, 0600));
        path = staged.path();
        ASSERT_TRUE(xrbtest::FileExists(path));
        EXPECT_EQ(0, xrb::recover::RemoveStaleTemporaries(out));
        EXPECT_TRUE(xrbtest::FileExists(path)) << "the temporary file in use was removed";
        // What the destructor would remove, kept as a killed salvage keeps it.
        ASSERT_EQ(0, ::link(path.c_str(), (path + "k").c_str()));
    }
    ASSERT_FALSE(xrbtest::FileExists(path));
    ASSERT_EQ(0, ::rename((path + "k").c_str(), path.c_str()));
    EXPECT_EQ(1, xrb::recover::RemoveStaleTemporaries(out));
    EXPECT_FALSE(xrbtest::FileExists(path)) << "the stale temporary file was kept";
}

}  // namespace
