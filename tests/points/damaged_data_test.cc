// A damaged data area: the index walk refuses a broken chain, and reads
// fail cleanly instead of reading or allocating wildly.
#include <functional>
#include <string>
#include <vector>

#include "../file/xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

constexpr int kPoints = 4;

struct Area {
    std::vector<int64_t> offsets;  // of each record
    int64_t dataEnd = 0;
};

// Overwrites the int64 link of the record at `offset`.
void SetLink(const std::string& path, int64_t offset, int64_t link) {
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
};

class DamagedData : public ::testing::Test {
protected:
    void SetUp() override {
        good_ = dir_.File("good.xrb");
        CreateFile(good_, 1, 1, kPoints);
        const std::vector<uint8_t> bytes = xrbtest::ReadBytes(good_);
        area_.dataEnd = ReadHeaderValues(good_).dataEnd;
        int64_t at = XRB_DATA_START;
        while (at < area_.dataEnd) {
            area_.offsets.push_back(at);
            at = xrbtest::I64At(bytes, static_cast<size_t>(at + XRB_RECORD_LINK_OFFSET));
        }
        ASSERT_EQ(static_cast<size_t>(kPoints), area_.offsets.size());
    }
    TempDir dir_;
    std::string good_;
    Area area_;
};

TEST_F(DamagedData, ABrokenChainFailsLookupAndListingButNotTheOpen) {
    const DamageCase cases[] = {
        {"a link pointing backwards",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[2], a.offsets[0]); }},
        {"a link pointing at its own record",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[1], a.offsets[1]); }},
        {"a link with no room for a histogram",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[1], a.offsets[1] + XRB_RECORD_SIZE); },
        },
        {"a link beyond dataEnd",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[3], a.dataEnd + 1); }},
        {"a huge link", [](const std::string& p, const Area& a) { SetLink(p, a.offsets[0], INT64_MAX); }},
        {"a negative link", [](const std::string& p, const Area& a) { SetLink(p, a.offsets[0], -512); }},
        {"a link that skips a record",
         [](const std::string& p, const Area& a) { SetLink(p, a.offsets[1], a.offsets[3]); }},
        {"pointCount above the records of the chain",
         [](const std::string& p, const Area&) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(kPoints + 1); });
         },
        },
        {"pointCount below the records of the chain",
         [](const std::string& p, const Area&) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(kPoints - 1); });
         },
        },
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
        EXPECT_EQ("RCXRBBase::BuildPointIndex", xrbtest::LastErrorFunction());
        EXPECT_EQ(0, lib->indexBuilt);

        int cursor = 0;
        EXPECT_EQ(0, RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
        EXPECT_EQ(0, found);

        int read = 0;
        mode = XRB_READ_FIRST;
        for (;;) {
            const int ok = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found);
            if (ok == 0 || found == 0) break;
            RFMultiSetDataRelease(set);
            RFHistRelease(histogram);
            ++read;
        }
        // Reading in storage order does not follow the links.
        EXPECT_EQ(kPoints, read);
    }
}

TEST_F(DamagedData, ADamagedHistogramFailsTheReadThatReachesIt) {
    struct HistogramDamage {
        const char* name;
        std::function<void(const std::string&, const Area&)> damage;
    };
    const HistogramDamage cases[] = {
        {"a changed count byte",
         [](const std::string& p, const Area& a) {
             xrbtest::IncrementByte(p, a.offsets[1] + XRB_RECORD_SIZE + 44 + 6);
         }},
        {"a histogram that claims more bins than stand before the block area",
         [](const std::string& p, const Area& a) {
             xrbtest::SetByte(p, a.offsets[1] + XRB_RECORD_SIZE + 40 + 3, 0x7f);
         }},
        {"a record over its histogram's magic",
         [](const std::string& p, const Area& a) { xrbtest::SetByte(p, a.offsets[1] + XRB_RECORD_SIZE, 'X'); }},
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

TEST_F(DamagedData, ARecordThatDoesNotFitTheDataAreaIsNotRead) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, good_.c_str(), XRB_MODE_READ));
    // The cursor stands a few bytes before dataEnd, as a damaged chain of
    // lengths would leave it.
    ASSERT_KOR_OK(lib->stream.seek(area_.dataEnd - 10, 0));
    int mode = XRB_READ_NEXT, node = 0, element = 0, set = 0, histogram = 0, found = 0;
    EXPECT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    EXPECT_EQ("RCXRBBase::GetDataPoint", xrbtest::LastErrorFunction());
}

}  // namespace
