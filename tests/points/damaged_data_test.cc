// A damaged data area: the index walk refuses a broken chain, and reads
// fail cleanly instead of reading or allocating wildly.
#include <functional>
#include <string>
#include <vector>

#include "xrb_fixture.h"
#include "xrbbulk.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// With four records the damage can hit the first, the last or an inner one, and a link from record
// 1 to record 3 skips exactly one. Some expected messages spell numbers that follow from this
// value ("data point 3", "data point 4", "chain of 3"), so a change here needs those texts changed
// too.
constexpr int kPoints = 4;

// The layout of the undamaged file. A damaged copy starts with the same bytes, so these offsets
// aim at the same records in the copy as in the original.
struct Area {
    std::vector<int64_t> offsets;  // of each record
    // Taken from the header. In a sound file the link of the last record holds this same value.
    int64_t dataEnd = 0;
};

// Overwrites the int64 link of the record at `offset`.
void SetLink(const std::string& path, int64_t offset, int64_t link) {
    // The link is stored with its lowest byte first. The cast to unsigned keeps the shift well
    // defined for a negative link: -512 is written as 00 FE followed by six bytes FF. An offset
    // outside the file makes at() throw instead of writing past the buffer.
    std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    for (int i = 0; i < 8; ++i) {
        bytes.at(static_cast<size_t>(offset + XRB_RECORD_LINK_OFFSET + i)) =
            static_cast<uint8_t>(static_cast<uint64_t>(link) >> (8 * i));
    }
    xrbtest::WriteBytes(path, bytes);
}

struct DamageCase {
    const char* name;
    std::function<void(const std::string&, const Area&)> damage;
    // What the index walk reports.
    std::string message;
    // The row whose link is damaged, where a read in storage order stops;
    // -1 when every record reads.
    int row = -1;
};

// Gives each test its own directory with one sound file and the map of its records. Tests that
// damage something work on a copy, so good_ stays the reference from which further copies are
// made.
class DamagedData : public ::testing::Test {
protected:
    void SetUp() override {
        good_ = dir_.File("good.xrb");
        CreateFile(good_, 1, 1, kPoints);
        const std::vector<uint8_t> bytes = xrbtest::ReadBytes(good_);
        area_.dataEnd = ReadHeaderValues(good_).dataEnd;
        // A link is the absolute offset of the next record, so the walk needs nothing but the
        // file's bytes and does not depend on the library's own index. It ends because the links
        // of a sound file point forward until they reach dataEnd.
        int64_t at = XRB_DATA_START;
        while (at < area_.dataEnd) {
            area_.offsets.push_back(at);
            at = xrbtest::I64At(bytes, static_cast<size_t>(at + XRB_RECORD_LINK_OFFSET));
        }
        // The tests index offsets up to kPoints - 1 without a check of their own, so a wrong count
        // has to stop them here.
        ASSERT_EQ(static_cast<size_t>(kPoints), area_.offsets.size());
    }
    TempDir dir_;
    std::string good_;
    Area area_;
};

// A broken chain fails the lookup and the listing under the call made, not
// the open; a read in storage order and a batch read from row 0 read the
// points in front of a damaged link and fail at its row, alike.
TEST_F(DamagedData, ABrokenChainFailsLookupAndListingButNotTheOpen) {
    const Area& area = area_;
    const std::string end = std::to_string(area.dataEnd);
    // The report of the link of record `i`.
    auto links = [&](int i, int64_t link) {
        const int64_t offset = area.offsets[static_cast<size_t>(i)];
        return "data point at row " + std::to_string(i) + ", offset " + std::to_string(offset) +
               ", is damaged: its link " + std::to_string(link) +
               " is not between the end of the smallest histogram, " +
               std::to_string(offset + XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(0))) + ", and dataEnd " +
               end;
    };
    const DamageCase cases[] = {
        {"a link pointing backwards",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[2], a.offsets[0]); }, links(2, area.offsets[0]),
         2},
        {"a link pointing at its own record",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[1], a.offsets[1]); }, links(1, area.offsets[1]),
         1},
        {"a link with no room for a histogram",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[1], a.offsets[1] + XRB_RECORD_SIZE); },
         links(1, area.offsets[1] + XRB_RECORD_SIZE), 1},
        {"a link inside the smallest histogram its record can have",
         [](const std::string& p, const Area& a) {
             SetLink(p, a.offsets[1], a.offsets[1] + XRB_RECORD_SIZE + RCHistForm::Size(0) - 1);
         },
         links(1, area.offsets[1] + XRB_RECORD_SIZE + RCHistForm::Size(0) - 1), 1},
        {"a link beyond dataEnd", [](const std::string& p, const Area& a) { SetLink(p, a.offsets[3], a.dataEnd + 1); },
         links(3, area.dataEnd + 1), 3},
        {"a huge link", [](const std::string& p, const Area& a) { SetLink(p, a.offsets[0], INT64_MAX); },
         links(0, INT64_MAX), 0},
        {"a negative link", [](const std::string& p, const Area& a) { SetLink(p, a.offsets[0], -512); }, links(0, -512),
         0},
        {"a link that skips a record",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[1], a.offsets[3]); },
         "data point 3 at offset " + end + " does not fit before dataEnd " + end, 1},
        {"pointCount above the records of the chain",
         [](const std::string& p, const Area&) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(kPoints + 1); });
         },
         "data point 4 at offset " + end + " does not fit before dataEnd " + end},
        {"pointCount below the records of the chain",
         [](const std::string& p, const Area&) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(kPoints - 1); });
         },
         "the chain of 3 data points ends at offset " + std::to_string(area.offsets[3]) + ", not at dataEnd " + end},
    };
    int n = 0;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File("chain" + std::to_string(n++) + ".xrb");
        xrbtest::WriteBytes(path, xrbtest::ReadBytes(good_));
        c.damage(path, area_);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));

        const Point first = MakePoint(0);
        int mode = 0, node = first.node, element = first.element, set = 0, histogram = 0, found = -1;
        EXPECT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        EXPECT_EQ(0, found);
        EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode()) << xrbtest::LastError();
        EXPECT_EQ("RCXRBBase::GetDataPoint", xrbtest::LastErrorFunction());
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage());
        EXPECT_FALSE(lib->points.indexWhole());

        int cursor = 0;
        EXPECT_EQ(0, RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
        EXPECT_EQ(0, found);
        EXPECT_EQ("RCXRBBase::ListDataPoints", xrbtest::LastErrorFunction());
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage());

        int read = 0;
        mode = XRB_READ_FIRST;
        int ok = 1;
        for (;;) {
            ok = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found);
            if (ok == 0 || found == 0) break;
            RFMultiSetDataRelease(set);
            RFHistRelease(histogram);
            ++read;
        }
        if (c.row < 0) {
            EXPECT_EQ(kPoints, read);  // the links hold; the count is wrong
            continue;
        }
        // Reading in storage order follows the links: it stops at the row
        // whose link is damaged, and names it.
        EXPECT_EQ(0, ok);
        EXPECT_EQ(c.row, read);
        const std::string named = "data point at row " + std::to_string(c.row) + ", offset " +
                                  std::to_string(area.offsets[static_cast<size_t>(c.row)]) + ", is damaged: its link ";
        const std::string single = xrbtest::LastErrorMessage();
        EXPECT_EQ(0u, single.rfind(named, 0)) << single;
        EXPECT_EQ("RCXRBBase::GetDataPoint", xrbtest::LastErrorFunction());
        // The batch read decides alike, on a fresh object and on this one.
        Lib fresh;
        ASSERT_KOR_OK(RFXRBLibOpen(fresh, path.c_str(), XRB_MODE_READ));
        for (RCXRBBase* on : {static_cast<RCXRBBase*>(fresh), static_cast<RCXRBBase*>(lib)}) {
            XRBPointValues v[kPoints];
            XRBHistShape shapes[kPoints];
            int64_t start[kPoints + 1];
            uint32_t cells[256];
            double cycles[256];
            int64_t count = -1;
            EXPECT_EQ(0, RFXRBBulkRead(on, 0, kPoints, v, shapes, start, cells, cycles, 256, &count));
            EXPECT_EQ(c.row, count) << "the points in front of the damaged link";
            EXPECT_EQ(single, xrbtest::LastErrorMessage());
            EXPECT_EQ("RFXRBBulkRead", xrbtest::LastErrorFunction());
        }
    }
}

TEST_F(DamagedData, ADamagedHistogramFailsTheReadThatReachesIt) {
    struct HistogramDamage {
        const char* name;
        std::function<void(const std::string&, const Area&)> damage;
        const char* message;
    };
    const HistogramDamage cases[] = {
        {"a changed count byte",
         [](const std::string& p, const Area& a) {
             const int64_t cycles = XRB_RECORD_SIZE + RCHistForm::kHeadBytes + RCHistForm::kEntryCyclesOffset;
             xrbtest::IncrementByte(p, a.offsets[1] + cycles + 2);
         },
         "histogram is damaged (checksum mismatch)"},
        {"a histogram that claims more bins in use than its shape has",
         [](const std::string& p, const Area& a) {
             xrbtest::SetByte(p, a.offsets[1] + XRB_RECORD_SIZE + RCHistForm::kCountOffset + 3, 0x7f);
         },
         "histogram claims 2130706433 bins in use of 4"},
        {"a record over its histogram's magic",
         [](const std::string& p, const Area& a) { xrbtest::SetByte(p, a.offsets[1] + XRB_RECORD_SIZE, 'X'); },
         "not a histogram (bad magic)"},
    };
    int n = 0;
    for (const HistogramDamage& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File("histogram" + std::to_string(n++) + ".xrb");
        xrbtest::WriteBytes(path, xrbtest::ReadBytes(good_));
        c.damage(path, area_);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = 0;
        ASSERT_KOR_OK(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        RFMultiSetDataRelease(set);
        RFHistRelease(histogram);
        set = 0;
        histogram = 0;
        EXPECT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode()) << xrbtest::LastError();
        EXPECT_EQ("data point at row 1, offset " + std::to_string(area_.offsets[1]) + ", is damaged: " + c.message,
                  xrbtest::LastErrorMessage());
        EXPECT_EQ("RCXRBBase::GetDataPoint", xrbtest::LastErrorFunction());
        // Nothing is handed out: no point found, no reference, no histogram.
        EXPECT_EQ(0, found);
        EXPECT_EQ(0, set);
        EXPECT_EQ(0, histogram);
        // The chain does not look at histograms: lookups still work.
        const Point last = MakePoint(kPoints - 1);
        int lookup = 0;
        Point p;
        node = last.node;
        element = last.element;
        ASSERT_TRUE(ReadPoint(lib, &lookup, &p, nullptr, &node, &element));
        ExpectSamePoint(last, p, "lookup past the damage");
    }
}

// Sets bytes [at, at + 4) of `bytes` so that the CRC-32C of the whole of
// `bytes` is `target`. The checksum is affine in the bits of the data, so the
// 32 bits follow from one linear system over GF(2).
void ForgeCrc(std::vector<uint8_t>& bytes, size_t at, uint32_t target) {
    // Puts the 32 bits into the window, lowest byte first, and returns the checksum of the whole
    // buffer. The bits stay in the buffer after the call, and the last call of the function relies
    // on that.
    auto crcWithBits = [&](uint32_t bits) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(bits >> (8 * i));
        return xrbtest::Crc32c(0, bytes.data(), bytes.size());
    };
    // The checksum with the window at zero is the constant part of the affine map. XORing it out
    // of a later result leaves just the effect of the bits that were set.
    const uint32_t base = crcWithBits(0);
    // Row r: which of the 32 bits flip bit r of the checksum, and whether
    // bit r must flip.
    uint32_t rows[32] = {};
    // Bit r is set where the checksum must differ from base. If target equals base, no bit must
    // flip and the solution is zero.
    uint32_t rhs = target ^ base;
    for (int b = 0; b < 32; ++b) {
        // What input bit b alone does to the checksum. Its 32 result bits are spread over the
        // rows, one into position b of each row.
        const uint32_t column = crcWithBits(uint32_t{1} << b) ^ base;
        for (int r = 0; r < 32; ++r) rows[r] |= ((column >> r) & 1u) << b;
    }
    // Gauss-Jordan elimination. Step b finds a row that contains input bit b, moves it to place b
    // and removes that bit from the other rows.
    for (int b = 0; b < 32; ++b) {
        int pivot = b;
        while (pivot < 32 && ((rows[pivot] >> b) & 1u) == 0) ++pivot;
        // A CRC-32 maps the values of 32 consecutive bits one to one onto checksums, so a pivot
        // exists at each step whatever the rest of the data holds.
        ASSERT_LT(pivot, 32) << "the checksum does not depend on bit " << b;
        std::swap(rows[b], rows[pivot]);
        // Swaps bits b and pivot of the right side along with the rows. When pivot equals b, both
        // values are the same bit and nothing changes.
        const uint32_t rb = (rhs >> pivot) & 1u, rp = (rhs >> b) & 1u;
        rhs = (rhs & ~((uint32_t{1} << b) | (uint32_t{1} << pivot))) | (rb << b) | (rp << pivot);
        // Rows above and below b are cleared, so no back substitution is needed. At the end row b
        // holds just bit b, and bit b of rhs is the value of input bit b.
        for (int r = 0; r < 32; ++r) {
            if (r != b && ((rows[r] >> b) & 1u) != 0) {
                rows[r] ^= rows[b];
                rhs ^= ((rhs >> b) & 1u) << r;
            }
        }
    }
    // Checks the solution and, by the same call, leaves it in the buffer for the caller.
    ASSERT_EQ(target, crcWithBits(rhs));
}

// A forged last histogram: a well-formed form whose checksum field is the
// first 4 bytes of the block area, so that it ends 4 bytes past dataEnd while
// the chain and the blocks stay sound. The open succeeds; the read that
// reaches that histogram fails.
TEST_F(DamagedData, AHistogramRunningPastDataEndFailsItsRead) {
    const std::string path = dir_.File("overlap.xrb");
    xrbtest::WriteBytes(path, xrbtest::ReadBytes(good_));
    const std::vector<uint8_t> good = xrbtest::ReadBytes(good_);
    const size_t blocks = static_cast<size_t>(area_.dataEnd);
    uint32_t blockMagic = 0;
    for (int i = 3; i >= 0; --i) blockMagic = (blockMagic << 8) | good.at(blocks + static_cast<size_t>(i));

    // One bin in use; its cycles' low 4 bytes (mantissa bits of 1.0) are
    // free for the checksum.
    Hist one = FullHistogram(1);
    const std::string scratch = dir_.File("one.bin");
    ASSERT_EQ(static_cast<int64_t>(RCHistForm::Size(1)), HistogramBytes(one, scratch));
    std::vector<uint8_t> forged = xrbtest::ReadBytes(scratch);
    forged.resize(forged.size() - RCHistForm::kCheckBytes);
    ForgeCrc(forged, RCHistForm::kHeadBytes + RCHistForm::kEntryCyclesOffset, blockMagic);

    const int64_t last = area_.offsets[kPoints - 1];
    const int64_t start = last + XRB_RECORD_SIZE;
    const int64_t dataEnd = start + static_cast<int64_t>(forged.size());
    {
        std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
        std::copy(forged.begin(), forged.end(), bytes.begin() + start);
        xrbtest::WriteBytes(path, bytes);
    }
    SetLink(path, last, dataEnd);
    RewriteHeader(path, [&](RCXRBHeader& h) { h.SetDataEnd(dataEnd); });
    {
        Lib source;
        ASSERT_KOR_OK(RFXRBLibOpen(source, good_.c_str(), XRB_MODE_READ));
        std::vector<int> sets = {source->description.parameterSet()};
        for (int i = 0; i < source->description.loadSetCount(); ++i) sets.push_back(source->description.loadSets()[i]);
        for (int i = 0; i < source->description.materialSetCount(); ++i)
            sets.push_back(source->description.materialSets()[i]);
        WriteBlockArea(path, sets);
        ASSERT_KOR_OK(RFXRBLibClose(source, 0));
    }
    // The forged form reads as a histogram, ending 4 bytes past dataEnd.
    {
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_KOR_OK(io.open(XRB_MODE_READ));
        ASSERT_KOR_OK(io.seek(start, 0));
        Hist probe(RFHistCreate());
        int64_t length = 0;
        ASSERT_KOR_OK(RFHistSerialise(probe, &io, 1, &length, 0));
        int64_t end = 0;
        ASSERT_KOR_OK(io.tell(&end));
        ASSERT_EQ(dataEnd + static_cast<int64_t>(RCHistForm::kCheckBytes), end);
        io.close();
    }

    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    int mode = XRB_READ_FIRST;
    for (int i = 0; i < kPoints - 1; ++i) {
        Point p;
        ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr)) << "point " << i;
    }
    int node = 0, element = 0, set = 0, histogram = 0, found = 0;
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    if (found != 0) {
        RFMultiSetDataRelease(set);
        RFHistRelease(histogram);
    }
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    EXPECT_EQ("RCXRBBase::GetDataPoint", xrbtest::LastErrorFunction());
    const std::string named = "data point at row " + std::to_string(kPoints - 1) + ", offset " + std::to_string(last) +
                              ", is damaged: histogram is truncated";
    EXPECT_EQ(0u, xrbtest::LastErrorMessage().rfind(named, 0)) << xrbtest::LastErrorMessage();
}

TEST_F(DamagedData, ARecordThatDoesNotFitTheDataAreaIsNotRead) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, good_.c_str(), XRB_MODE_READ));
    // The cursor stands a few bytes before dataEnd, as a damaged chain of
    // lengths would leave it.
    ASSERT_KOR_OK(lib->stream.seek(area_.dataEnd - 10, 0));
    // XRB_READ_NEXT starts wherever the stream stands. Ten bytes before dataEnd is not the end of
    // the data, so the result must be a failure and not the success with found 0 that marks the
    // end.
    int mode = XRB_READ_NEXT, node = 0, element = 0, set = 0, histogram = 0, found = 0;
    EXPECT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    EXPECT_EQ("RCXRBBase::GetDataPoint", xrbtest::LastErrorFunction());
}

}  // namespace
