// A damaged data area fails the bulk calls with the error the single-point
// path gives for the same damage: a broken chain as the lookup's index walk
// reports it, a damaged record or histogram as the sequential read does.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bulk_fixture.h"

namespace {

using namespace bulkfix;
using xrbtest::TempDir;

// Enough rows to damage one in the middle and still have intact ones on both sides. The tests use
// fixed rows up to 5, so a smaller number would break them.
constexpr int kPoints = 6;

// The record offsets of a file.
std::vector<int64_t> RecordOffsets(const std::string& path) {
    // Follows the chain: the link of a record is the file offset of the next, and the link of the
    // last equals dataEnd, which ends the loop. Meant for an intact file, as a link pointing
    // backwards would make it run forever.
    const std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    const int64_t dataEnd = ReadHeaderValues(path).dataEnd;
    std::vector<int64_t> offsets;
    for (int64_t at = XRB_DATA_START; at < dataEnd;
         at = xrbtest::I64At(bytes, static_cast<size_t>(at + XRB_RECORD_LINK_OFFSET))) {
        offsets.push_back(at);
    }
    return offsets;
}

void SetLink(const std::string& path, int64_t offset, int64_t link) {
    // Stores the link as eight bytes, lowest first: 0x0102 becomes 02, 01 and six zeros. offset is
    // the start of the record, not of its link field.
    for (int i = 0; i < 8; ++i) {
        xrbtest::SetByte(path, offset + XRB_RECORD_LINK_OFFSET + i,
                         static_cast<uint8_t>(static_cast<uint64_t>(link) >> (8 * i)));
    }
}

// One way to damage a file, with the error expected for it. Both functions get the offsets and
// dataEnd of the intact file, so a message can name where things were before the change. An empty
// message means that the wording is not checked by itself, just that the paths agree.
struct Damage {
    const char* name;
    std::function<void(const std::string&, const std::vector<int64_t>&, int64_t dataEnd)> apply;
    // The message the damage fails with, from the offsets and dataEnd.
    std::function<std::string(const std::vector<int64_t>&, int64_t dataEnd)> message;
    // Where a batch read from row 0 names another fault than the walk: its message.
    std::function<std::string(const std::vector<int64_t>&, int64_t dataEnd)> readMessage = nullptr;
};

std::string Text(const char* format, ...) {
    // A longer text is cut at 255 characters, which would make a comparison fail. The result is a
    // std::string, so the local buffer does not escape.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A copy of the last error. It has to be taken right after the failing call, since the calls that
// follow report errors of their own.
struct Failure {
    int code = 0;
    std::string message;
};

Failure LastFailure() { return Failure{xrbtest::LastErrorCode(), xrbtest::LastErrorMessage()}; }

// Writes one intact file per test and notes its record offsets and dataEnd. Damage is applied to
// copies, so the cases of a test do not add up.
class BulkDamage : public ::testing::Test {
protected:
    void SetUp() override {
        good_ = dir_.File("good.xrb");
        CreateFile(good_, 1, 1, kPoints);
        offsets_ = RecordOffsets(good_);
        dataEnd_ = ReadHeaderValues(good_).dataEnd;
        ASSERT_EQ(static_cast<size_t>(kPoints), offsets_.size());
    }
    std::string Damaged(const Damage& d) {
        // The counter gives each case a file of its own, so a damaged copy does not replace one
        // written earlier in the test.
        const std::string path = dir_.File(std::string("damaged") + std::to_string(n_++) + ".xrb");
        xrbtest::WriteBytes(path, xrbtest::ReadBytes(good_));
        d.apply(path, offsets_, dataEnd_);
        return path;
    }
    TempDir dir_;
    std::string good_;
    std::vector<int64_t> offsets_;
    int64_t dataEnd_ = 0;
    int n_ = 0;
};

// The single lookup fails first and its error is checked against the expected text. That error is
// then the measure for the bulk calls on the same object.
TEST_F(BulkDamage, ABrokenChainFailsAsTheIndexWalkOfTheLookup) {
    // The lower limit a link must reach is the end of a record followed by a histogram with no
    // cells, which is RCHistForm::Size(0) bytes long.
    const auto outside = [](int point, int64_t offset, int64_t link, int64_t end) {
        return Text(
            "data point at row %d, offset %lld, is damaged: its link %lld is not between the end of the "
            "smallest histogram, %lld, and dataEnd %lld",
            point, static_cast<long long>(offset), static_cast<long long>(link),
            static_cast<long long>(offset + XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(0))),
            static_cast<long long>(end));
    };
    // The first three links lie outside the permitted range and fail at their own row. The skipped
    // record passes that test: the walk sees o[0], o[1], o[3], o[4], o[5] and then stands at
    // dataEnd while looking for row 5. With pointCount raised to 7 the same happens one row later,
    // at row 6.
    const Damage cases[] = {
        {"a link pointing backwards", [](const std::string& p, const auto& o, int64_t) { SetLink(p, o[2], o[0]); },
         [&](const auto& o, int64_t end) { return outside(2, o[2], o[0], end); }},
        {"a link with no room for a histogram",
         [](const std::string& p, const auto& o, int64_t) { SetLink(p, o[1], o[1] + XRB_RECORD_SIZE); },
         [&](const auto& o, int64_t end) { return outside(1, o[1], o[1] + XRB_RECORD_SIZE, end); }},
        {"a link beyond dataEnd", [](const std::string& p, const auto& o, int64_t end) { SetLink(p, o[3], end + 1); },
         [&](const auto& o, int64_t end) { return outside(3, o[3], end + 1, end); }},
        {"a link that skips a record", [](const std::string& p, const auto& o, int64_t) { SetLink(p, o[1], o[3]); },
         [](const auto&, int64_t end) {  // the walk reaches dataEnd one record early
             return Text("data point %d at offset %lld does not fit before dataEnd %lld", kPoints - 1,
                         static_cast<long long>(end), static_cast<long long>(end));
         },
         [](const auto& o, int64_t) {
             return Text(
                 "data point at row 1, offset %lld, is damaged: its link %lld is not where its histogram "
                 "ends, offset %lld",
                 static_cast<long long>(o[1]), static_cast<long long>(o[3]), static_cast<long long>(o[2]));
         }},
        {"pointCount above the chain",
         [](const std::string& p, const auto&, int64_t) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(kPoints + 1); });
         },
         [](const auto&, int64_t end) {
             return Text("data point %d at offset %lld does not fit before dataEnd %lld", kPoints,
                         static_cast<long long>(end), static_cast<long long>(end));
         }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const std::string path = Damaged(d);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        // Asks for point 0, whose own record is intact in all the cases. The lookup still fails
        // because it walks the whole chain to build its index.
        const Point first = MakePoint(0);
        int mode = 0, node = first.node, element = first.element, set = 0, histogram = 0, found = -1;
        ASSERT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        const Failure single = LastFailure();
        EXPECT_EQ(KOR_ERR_FORMAT, single.code);
        EXPECT_EQ(d.message(offsets_, dataEnd_), single.message);

        XRBPointValues v[4];
        XRBHistShape s[4];
        int64_t start[5];
        uint32_t cells[100];
        double cycles[100];
        // Start values that show what the calls did: after the failures count must have become 0,
        // while row must still be -2.
        int64_t count = -1, row = -2;
        int32_t n = first.node, e = first.element;
        // Each reported under the export the host called.
        const std::pair<const char*, std::function<int()>> calls[] = {
            {"RFXRBBulkRead", [&] { return RFXRBBulkRead(lib, 0, 4, v, s, start, cells, cycles, 100, &count); }},
            {"RFXRBBulkCount", [&] { return RFXRBBulkCount(lib, nullptr, nullptr); }},
            {"RFXRBBulkLookup", [&] { return RFXRBBulkLookup(lib, 1, &n, &e, &row); }},
            {"RFXRBBulkReadRecords", [&] { return RFXRBBulkReadRecords(lib, 0, 4, v, &count); }},
            {"RFXRBBulkReadRecords", [&] { return RFXRBBulkReadRecords(lib, 0, 0, nullptr, &count); }},
        };
        // The index matters: readMessage applies to the first entry, so RFXRBBulkRead must stay at
        // the head of calls. The last entry asks for no records at all and must fail too, because
        // the chain is checked regardless of how many rows are wanted.
        for (size_t i = 0; i < std::size(calls); ++i) {
            const auto& [function, call] = calls[i];
            SCOPED_TRACE(function);
            EXPECT_EQ(0, call());
            EXPECT_EQ(single.code, xrbtest::LastErrorCode());
            // The batch read from row 0 checks each point and its link as
            // the read in storage order does: a link that skips a record
            // is wrong at its own row, before the walk reaches dataEnd.
            if (i == 0 && d.readMessage) {
                EXPECT_EQ(d.readMessage(offsets_, dataEnd_), xrbtest::LastErrorMessage());
            } else {
                EXPECT_EQ(single.message, xrbtest::LastErrorMessage());
            }
            // Under the call made.
            EXPECT_EQ(function, xrbtest::LastErrorFunction());
        }
        EXPECT_EQ(0, count);
        EXPECT_EQ(-2, row);
    }
}

// Here the chain is intact and the damage sits in the histogram of row 3, so the rows around it
// must stay readable.
TEST_F(BulkDamage, ADamagedRecordOrHistogramFailsAsTheSequentialRead) {
    // The numbers added after XRB_RECORD_SIZE count from the first byte of the histogram, which
    // follows its record directly. The case without a message is checked for its error code and
    // for equal texts on both paths.
    const Damage cases[] = {
        {"a changed count byte",
         [](const std::string& p, const auto& o, int64_t) {
             xrbtest::IncrementByte(p, o[3] + XRB_RECORD_SIZE + 44 + 6);
         },
         [](const auto&, int64_t) { return std::string("histogram is damaged (checksum mismatch)"); }},
        {"a histogram that claims more bins than its file holds",
         [](const std::string& p, const auto& o, int64_t) { xrbtest::SetByte(p, o[3] + XRB_RECORD_SIZE + 43, 0x7f); },
         nullptr},
        {"a histogram without its magic",
         [](const std::string& p, const auto& o, int64_t) { xrbtest::SetByte(p, o[3] + XRB_RECORD_SIZE, 'X'); },
         [](const auto&, int64_t) { return std::string("not a histogram (bad magic)"); }},
        {"a histogram of another version",
         [](const std::string& p, const auto& o, int64_t) { xrbtest::SetByte(p, o[3] + XRB_RECORD_SIZE + 4, 9); },
         [](const auto&, int64_t) { return std::string("histogram version 9 is not 1"); }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const std::string path = Damaged(d);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        // The single path reads points 0 .. 2, then fails on point 3.
        int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = 0;
        int read = 0;
        // Ends on an error and also on a plain end of data, where found is 0 without an error. The
        // checks below tell these apart by the error code and by the three points read. Each
        // successful read hands out two references, which are released here.
        while (RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found) != 0 && found != 0) {
            RFMultiSetDataRelease(set);
            RFHistRelease(histogram);
            ++read;
        }
        // The failed read handed out nothing: there is nothing to release.
        const Failure single = LastFailure();
        EXPECT_EQ(0, found);
        ASSERT_EQ(3, read);
        EXPECT_EQ(KOR_ERR_FORMAT, single.code);
        // An empty std::function tests false, which skips the cases without a fixed text.
        if (d.message) {
            EXPECT_EQ("data point at row 3, offset " + std::to_string(offsets_[3]) +
                          ", is damaged: " + d.message(offsets_, dataEnd_),
                      single.message);
        }

        // Room for 8 points while the file has 6, so a request for 8 runs to the end of the file
        // or to the damage. start has one element more than v.
        XRBPointValues v[8];
        XRBHistShape s[8];
        int64_t start[9];
        uint32_t cells[1000];
        double cycles[1000];
        int64_t count = -1;
        // A batch of the points before the damage reads; one that reaches it fails.
        ASSERT_KOR_OK(RFXRBBulkRead(lib, 0, 3, v, s, start, cells, cycles, 1000, &count));
        EXPECT_EQ(3, count);
        // Starting at row 0 the call fails but still delivers rows 0 to 2, so count is 3. Starting
        // at the damaged row itself, count is 0.
        for (int64_t first : {0, 3}) {
            EXPECT_EQ(0, RFXRBBulkRead(lib, first, 8, v, s, start, cells, cycles, 1000, &count)) << first;
            EXPECT_EQ(3 - first, count) << "the points in front of the damaged one";
            EXPECT_EQ(single.code, xrbtest::LastErrorCode());
            EXPECT_EQ(single.message, xrbtest::LastErrorMessage());
        }
        // Rows behind the damage still read.
        ASSERT_KOR_OK(RFXRBBulkRead(lib, 4, 8, v, s, start, cells, cycles, 1000, &count));
        EXPECT_EQ(kPoints - 4, count);
        EXPECT_EQ(MakePoint(4).node, v[0].node);
        // The checked read without cells finds the same damage, on a fresh
        // object (collecting the rows) and on this one.
        Lib fresh;
        ASSERT_KOR_OK(RFXRBLibOpen(fresh, path.c_str(), XRB_MODE_READ));
        // The casts give the list one element type, as Lib is a wrapper that converts to the
        // object pointer.
        for (RCXRBBase* on : {static_cast<RCXRBBase*>(fresh), static_cast<RCXRBBase*>(lib)}) {
            ASSERT_KOR_OK(RFXRBBulkReadChecked(on, 0, 3, v, &count));
            EXPECT_EQ(3, count);
            for (int64_t first : {0, 3}) {
                EXPECT_EQ(0, RFXRBBulkReadChecked(on, first, 8, v, &count)) << first;
                EXPECT_EQ(3 - first, count) << "the points in front of the damaged one";
                EXPECT_EQ(single.code, xrbtest::LastErrorCode());
                EXPECT_EQ(single.message, xrbtest::LastErrorMessage());
            }
            ASSERT_KOR_OK(RFXRBBulkReadChecked(on, 4, 8, v, &count));
            EXPECT_EQ(kPoints - 4, count);
        }
    }
}

// The records alone skip the histograms by their links: damage inside a
// histogram, which RFXRBBulkRead reports, is not seen, by design.
TEST_F(BulkDamage, TheRecordsAloneReadPastDamagedHistograms) {
    // Turns a byte position inside a histogram into a file offset. The lambdas below hold it by
    // reference, so they must not outlive this test.
    const auto at = [](int64_t offset, int64_t histogramByte) { return offset + XRB_RECORD_SIZE + histogramByte; };
    const std::function<void(const std::string&, const std::vector<int64_t>&)> damages[] = {
        [&](const std::string& p, const auto& o) { xrbtest::IncrementByte(p, at(o[3], 44 + 6)); },
        [&](const std::string& p, const auto& o) { xrbtest::SetByte(p, at(o[3], 43), 0x7f); },
        [&](const std::string& p, const auto& o) { xrbtest::SetByte(p, at(o[0], 0), 'X'); },
        [&](const std::string& p, const auto& o) { xrbtest::SetByte(p, at(o[5], 4), 9); },
        [&](const std::string& p, const auto& o) {  // the last byte of point 0's checksum
            // The records stand back to back, so the byte before o[1] is the last one of point 0's
            // histogram.
            xrbtest::IncrementByte(p, o[1] - 1);
        },
    };
    int n = 0;
    for (const auto& damage : damages) {
        SCOPED_TRACE("damage " + std::to_string(n++));
        // Damaged uses nothing but apply, so the name and the message can stay empty in this
        // wrapper.
        const std::string path =
            Damaged({"", [&](const std::string& p, const auto& o, int64_t) { damage(p, o); }, nullptr});
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        XRBPointValues v[kPoints + 2];
        XRBHistShape s[kPoints + 2];
        int64_t start[kPoints + 3];
        uint32_t cells[1000];
        double cycles[1000];
        int64_t count = -1;
        // The counter-check: the full read must notice the damage. Otherwise the success of the
        // records below would prove nothing.
        EXPECT_EQ(0, RFXRBBulkRead(lib, 0, kPoints, v, s, start, cells, cycles, 1000, &count));
        EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
        // Asks for two more than there are on the same object, right after the failed read. All
        // six records must come back, including that of the damaged histogram.
        ASSERT_KOR_OK(RFXRBBulkReadRecords(lib, 0, kPoints + 2, v, &count));
        ASSERT_EQ(kPoints, count);
        for (int i = 0; i < kPoints; ++i) {
            ExpectSamePoint(AsStored(MakePoint(i)), SetViewOf(v[i]), "point " + std::to_string(i));
        }
    }
}

TEST_F(BulkDamage, AHistogramThatEndsBeforeItsLinkFails) {
    // Point 2's histogram (2 cells) rewritten whole and valid with 1 cell:
    // 12 bytes stand between its end and the record its link points to.
    const Damage shorter = {"a shorter histogram",
                            [](const std::string& p, const auto& o, int64_t) {
                                // Replaces the histogram in place. One cell needs less room than
                                // two, so the new bytes stay inside the old histogram, and the
                                // record with its link is not touched.
                                std::vector<uint8_t> bytes = xrbtest::ReadBytes(p);
                                const RCHistForm::Shape shape{3, 3, 10.0, -50.0, 25.0};  // MakeHistogram(2)
                                const uint32_t cell = 6;
                                const double cycles = 2.5;
                                RCHistForm::Encode(shape, 1, &cell, sizeof cell, &cycles, sizeof cycles,
                                                   bytes.data() + o[2] + XRB_RECORD_SIZE);
                                xrbtest::WriteBytes(p, bytes);
                            },
                            nullptr};
    const std::string path = Damaged(shorter);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    // Where the shorter histogram ends. The link still holds offsets_[3], 12 bytes further on, and
    // this difference is the fault to be reported.
    const int64_t end = offsets_[2] + XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(1));
    const std::string message =
        Text("data point at row 2, offset %lld, is damaged: its link %lld is not where its histogram ends, offset %lld",
             static_cast<long long>(offsets_[2]), static_cast<long long>(offsets_[3]), static_cast<long long>(end));
    XRBPointValues v[8];
    XRBHistShape s[8];
    int64_t start[9];
    uint32_t cells[100];
    double cycles[100];
    int64_t count = -1;
    EXPECT_EQ(0, RFXRBBulkRead(lib, 0, 8, v, s, start, cells, cycles, 100, &count));
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    EXPECT_EQ(message, xrbtest::LastErrorMessage());
    // The link is within its permitted range and the chain has the right number of rows, so the
    // walk finds nothing; the count must still notice where the histogram ends.
    EXPECT_EQ(0, RFXRBBulkCount(lib, nullptr, nullptr));
    EXPECT_EQ(message, xrbtest::LastErrorMessage());
    // The rows before and behind it read.
    ASSERT_KOR_OK(RFXRBBulkRead(lib, 0, 2, v, s, start, cells, cycles, 100, &count));
    EXPECT_EQ(2, count);
    // Rows 3 to 5, so count is 3: the fault in row 2 does not spread to batches that leave it out.
    ASSERT_KOR_OK(RFXRBBulkRead(lib, 3, 8, v, s, start, cells, cycles, 100, &count));
    EXPECT_EQ(kPoints - 3, count);
}

TEST_F(BulkDamage, NothingIsReadPastDataEnd) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, good_.c_str(), XRB_MODE_READ));
    int64_t points = 0;
    // Has to come before dataEnd is lowered. If the rows were first collected afterwards, the walk
    // itself would meet the shortened end, and the reads below would not get as far as the last
    // point.
    ASSERT_KOR_OK(RFXRBBulkCount(lib, &points, nullptr));  // the rows are built
    // dataEnd inside the last histogram, as a file cut short by a crash
    // before its header record was rewritten would leave it.
    ClaimDataEnd(lib, offsets_.back() + XRB_RECORD_SIZE + 50);
    // Puts the stream at the last record, because XRB_READ_NEXT reads from the current position.
    // The single path then fails on the same point as the batch that starts at row kPoints - 1.
    ASSERT_KOR_OK(lib->stream.seek(offsets_.back(), 0));
    int mode = XRB_READ_NEXT, node = 0, element = 0, set = 0, histogram = 0, found = 0;
    ASSERT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    const Failure single = LastFailure();  // the failed read handed out nothing
    EXPECT_EQ(KOR_ERR_FORMAT, single.code);
    XRBPointValues v[8];
    XRBHistShape s[8];
    int64_t start[9];
    uint32_t cells[100];
    double cycles[100];
    int64_t count = -1;
    EXPECT_EQ(0, RFXRBBulkRead(lib, kPoints - 1, 8, v, s, start, cells, cycles, 100, &count));
    EXPECT_EQ(single.message, xrbtest::LastErrorMessage());
    // A record that does not fit before dataEnd is not read at all.
    ClaimDataEnd(lib, offsets_.back() + XRB_RECORD_SIZE - 1);
    // The stream is placed again since the reads above may have moved it.
    ASSERT_KOR_OK(lib->stream.seek(offsets_.back(), 0));
    ASSERT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    const Failure record = LastFailure();
    EXPECT_EQ(0, RFXRBBulkRead(lib, kPoints - 1, 8, v, s, start, cells, cycles, 100, &count));
    EXPECT_EQ(record.message, xrbtest::LastErrorMessage());
    // dataEnd was set one byte short of the record's end, so the 61 in the text is XRB_RECORD_SIZE
    // - 1 for a record of 62 bytes. A change of the record size changes this text.
    EXPECT_NE(std::string::npos, record.message.find("the data area ends 61 bytes into its record")) << record.message;
}

}  // namespace
