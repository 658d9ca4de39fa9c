// The data-point record as it stands in the file: every field at its
// offset, the conversions of the values, the chain of links and dataEnd.
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::F32At;
using xrbtest::I16At;
using xrbtest::I32At;
using xrbtest::I64At;
using xrbtest::TempDir;

// Stores the points with their histograms into a new file, closes it and
// returns its bytes; `histogramBytes` receives the length of each
// histogram as korlib writes it.
std::vector<uint8_t> StoreAndClose(const std::string& path, const std::vector<Point>& points,
                                   const std::vector<int>& seeds, std::vector<int64_t>* histogramBytes) {
    // The checks here are EXPECT, not ASSERT: an ASSERT returns without a value, which a function
    // returning a vector cannot do. `seeds` needs at least one entry per point, since seeds[i]
    // makes the histogram of points[i].
    Lib lib;
    EXPECT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    for (size_t i = 0; i < points.size(); ++i) {
        Hist h = MakeHistogram(seeds[i]);
        // The length is measured through a scratch file beside the target, so the expected links
        // come from the histogram alone and not from the file under test.
        if (histogramBytes != nullptr) histogramBytes->push_back(HistogramBytes(h, path + ".scratch"));
        StorePoint(lib, points[i], h);
    }
    // The close comes before the read because the stream may still hold buffered bytes until then.
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    return xrbtest::ReadBytes(path);
}

// The fifteen values all differ, so two fields that swapped places would show. The reals are sums
// of powers of two (21.5, -0.75, 0.125), exact in float32, which lets EXPECT_EQ compare them
// without a tolerance.
TEST(Record, EveryFieldStandsAtItsOffset) {
    TempDir dir;
    Point p;
    p.node = 123456;
    p.element = -98765;
    p.group = 321;
    p.temperature = 21.5;
    p.ratio = -0.75;
    p.sd = 0.125;
    p.angle = 45.0;
    p.spread = 7.25;
    p.gate = 0.5;
    p.type = "1: Shell";
    p.location = "2: Mid";
    p.minimum = -150.0;
    p.maximum = 275.0;
    p.stress = 300.5;
    p.stats = -7;
    std::vector<int64_t> h;
    const std::vector<uint8_t> b = StoreAndClose(dir.File("fields.xrb"), {p}, {5}, &h);
    const size_t r = XRB_DATA_START;
    EXPECT_EQ(123456, I32At(b, r + XRB_FIELD_NODE));
    EXPECT_EQ(-98765, I32At(b, r + XRB_FIELD_ELEMENT));
    // The link is an absolute file offset, not a distance: start of the data area, plus this
    // record, plus its histogram. Even the only record of a file carries it, pointing at the end
    // of the data.
    EXPECT_EQ(XRB_DATA_START + XRB_RECORD_SIZE + h[0], I64At(b, r + XRB_FIELD_LINK));
    EXPECT_EQ(321, I16At(b, r + XRB_FIELD_GROUP));
    EXPECT_EQ(21.5f, F32At(b, r + XRB_FIELD_TEMPERATURE));
    EXPECT_EQ(-0.75f, F32At(b, r + XRB_FIELD_BIAXIALITY_RATIO));
    EXPECT_EQ(0.125f, F32At(b, r + XRB_FIELD_BIAXIALITY_SD));
    EXPECT_EQ(45.0f, F32At(b, r + XRB_FIELD_MOST_POP_ANGLE));
    EXPECT_EQ(7.25f, F32At(b, r + XRB_FIELD_ANGLE_SPREAD));
    EXPECT_EQ(0.5f, F32At(b, r + XRB_FIELD_BIAXIALITY_GATE));
    // Type and location are texts in the data set, but the record keeps just their leading number:
    // "1: Shell" becomes 1 and "2: Mid" becomes 2.
    EXPECT_EQ(1, I16At(b, r + XRB_FIELD_ELEMENT_TYPE));
    EXPECT_EQ(2, I16At(b, r + XRB_FIELD_ELEMENT_LOCATION));
    EXPECT_EQ(-150.0f, F32At(b, r + XRB_FIELD_ACTUAL_MINIMUM));
    EXPECT_EQ(275.0f, F32At(b, r + XRB_FIELD_ACTUAL_MAXIMUM));
    EXPECT_EQ(300.5f, F32At(b, r + XRB_FIELD_MAX_STRESS));
    EXPECT_EQ(-7, I16At(b, r + XRB_FIELD_STATS));
    EXPECT_EQ(0, I16At(b, r + XRB_FIELD_RESERVED));
    // The histogram follows the record at once.
    EXPECT_EQ('K', b.at(r + XRB_RECORD_SIZE));
}

// The data set is stored as the open created it, with no value filled in, so this fixes what a
// caller gets for fields left unset.
TEST(Record, DefaultValuesOfANewDataSetMakeAZeroRecord) {
    TempDir dir;
    const std::string path = dir.File("defaults.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    Hist h = MakeHistogram(0);
    SetRef d = DataSet(lib);
    ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, d, h));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    const std::vector<uint8_t> b = xrbtest::ReadBytes(path);
    for (int offset = 0; offset < XRB_RECORD_SIZE; ++offset) {
        // The eight link bytes are skipped: the link holds the position behind the histogram and
        // so is not zero even here.
        if (offset >= XRB_FIELD_LINK && offset < XRB_FIELD_GROUP) continue;
        EXPECT_EQ(0, b.at(XRB_DATA_START + offset)) << "byte " << offset;
    }
}

// One field and its expected stored form. `set` changes a default Point, `offset` counts from the
// start of the record, and `check` receives the whole file with the absolute position of the
// field.
struct ConversionCase {
    const char* name;
    std::function<void(Point*)> set;
    int offset;
    std::function<void(const std::vector<uint8_t>&, size_t)> check;
};

TEST(Record, ValuesAreConvertedAsTheRecordStoresThem) {
    TempDir dir;
    // Both helpers return a checker that captures `want` by value, because it is called long after
    // the helper has returned.
    auto i16 = [](int16_t want) {
        return [want](const std::vector<uint8_t>& b, size_t at) { EXPECT_EQ(want, I16At(b, at)); };
    };
    auto f32 = [](float want) {
        return [want](const std::vector<uint8_t>& b, size_t at) { EXPECT_EQ(want, F32At(b, at)); };
    };
    // Integers keep their low 16 bits, read as signed: 70000 - 65536 = 4464, and 40000 - 65536 =
    // -25536. Texts give their leading number after blanks and a sign, or 0 without digits. The
    // 21-digit text is not clamped: its value modulo 65536 is 27701, where a clamp to the largest
    // integer would leave -1. 1 + 2^-24 lies midway between 1 and the next float, 1 + 2^-23, and
    // goes to the even one, 1. Reals out of range become plus or minus FLT_MAX, not infinity.
    const ConversionCase cases[] = {
        {"group 70000 keeps its low 16 bits", [](Point* p) { p->group = 70000; }, XRB_FIELD_GROUP, i16(4464)},
        {"group 40000 reads back signed", [](Point* p) { p->group = 40000; }, XRB_FIELD_GROUP, i16(-25536)},
        {"group -1", [](Point* p) { p->group = -1; }, XRB_FIELD_GROUP, i16(-1)},
        {"stats 70000", [](Point* p) { p->stats = 70000; }, XRB_FIELD_STATS, i16(4464)},
        {"stats 40000", [](Point* p) { p->stats = 40000; }, XRB_FIELD_STATS, i16(-25536)},
        {"type \"1: Shell\"", [](Point* p) { p->type = "1: Shell"; }, XRB_FIELD_ELEMENT_TYPE, i16(1)},
        {"type \"Shell\" has no leading number", [](Point* p) { p->type = "Shell"; }, XRB_FIELD_ELEMENT_TYPE, i16(0)},
        {"type with blanks and a sign", [](Point* p) { p->type = "  -12: odd"; }, XRB_FIELD_ELEMENT_TYPE, i16(-12)},
        {"type 70000 keeps its low 16 bits", [](Point* p) { p->type = "70000"; }, XRB_FIELD_ELEMENT_TYPE, i16(4464)},
        {"type with a long run of digits", [](Point* p) { p->type = "123456789012345678901"; }, XRB_FIELD_ELEMENT_TYPE,
         i16(27701)},
        {"empty type", [](Point* p) { p->type = ""; }, XRB_FIELD_ELEMENT_TYPE, i16(0)},
        {"location \"3: Top\"", [](Point* p) { p->location = "3: Top"; }, XRB_FIELD_ELEMENT_LOCATION, i16(3)},
        {"location \"+7\"", [](Point* p) { p->location = "+7"; }, XRB_FIELD_ELEMENT_LOCATION, i16(7)},
        {"temperature 0.1 as the nearest float32", [](Point* p) { p->temperature = 0.1; }, XRB_FIELD_TEMPERATURE,
         f32(0.1f)},
        {"a real halfway between two floats rounds to even", [](Point* p) { p->stress = 1.0 + 0x1p-24; },
         XRB_FIELD_MAX_STRESS, f32(1.0f)},
        {"a real beyond the float range", [](Point* p) { p->maximum = 1e300; }, XRB_FIELD_ACTUAL_MAXIMUM, f32(FLT_MAX)},
        {"a real below the float range", [](Point* p) { p->minimum = -1e300; }, XRB_FIELD_ACTUAL_MINIMUM,
         f32(-FLT_MAX)},
    };
    int n = 0;
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Point p;
        c.set(&p);
        // Each case gets a file of its own, numbered by n, so no bytes of an earlier case can
        // satisfy a later check.
        const std::vector<uint8_t> b = StoreAndClose(dir.File("c" + std::to_string(n++) + ".xrb"), {p}, {1}, nullptr);
        c.check(b, XRB_DATA_START + c.offset);
    }
}

// The limit applied when storing is permanent: 1e300 comes back as FLT_MAX. The comparison can be
// exact because every float has an exact double.
TEST(Record, RealsBeyondTheFloatRangeReadBack) {
    TempDir dir;
    const std::string path = dir.File("range.xrb");
    Point p;
    p.maximum = 1e300;
    StoreAndClose(path, {p}, {2}, nullptr);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    int mode = XRB_READ_FIRST;
    Point got;
    ASSERT_TRUE(ReadPoint(lib, &mode, &got, nullptr));
    EXPECT_EQ(static_cast<double>(FLT_MAX), got.maximum);
}

TEST(Chain, LinksAndDataEndAddUpRecordsAndHistograms) {
    TempDir dir;
    const std::string path = dir.File("chain.xrb");
    std::vector<Point> points;
    std::vector<int> seeds;
    for (int i = 0; i < 6; ++i) {
        points.push_back(MakePoint(i));
        // The seeds run 1, 6, 11 and so on, to give histograms of different lengths; with equal
        // ones, a link computed from the wrong histogram could pass.
        seeds.push_back(i * 5 + 1);
    }
    std::vector<int64_t> h;
    const std::vector<uint8_t> b = StoreAndClose(path, points, seeds, &h);

    // `at` advances by the measured lengths and not by the links read, so a wrong link fails its
    // own check without misleading the checks after it.
    int64_t at = XRB_DATA_START;
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // A length of zero would mean that nothing was measured, and the sums below would prove
        // little.
        ASSERT_GT(h[i], 0);
        EXPECT_EQ(points[i].node, I32At(b, static_cast<size_t>(at)));
        const int64_t next = at + XRB_RECORD_SIZE + h[i];
        EXPECT_EQ(next, I64At(b, static_cast<size_t>(at + XRB_FIELD_LINK)));
        at = next;
    }
    const HeaderValues record = ReadHeaderValues(path);
    // After the loop `at` stands behind the last histogram. The last link and the header's dataEnd
    // therefore hold the same position.
    EXPECT_EQ(at, record.dataEnd);
    EXPECT_EQ(static_cast<int32_t>(points.size()), record.pointCount);
    // The first histograms differ in length, so the sum is not a multiple.
    EXPECT_NE(h[0], h[1]);
}

TEST(Chain, FirstStoreOfANewFileSitsAt512) {
    TempDir dir;
    const std::string path = dir.File("first.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    Hist hist = MakeHistogram(9);
    const int64_t h = HistogramBytes(hist, path + ".scratch");
    StorePoint(lib, MakePoint(0), hist);
    // These checks run before the close: the store itself has to update the count and dataEnd in
    // memory.
    EXPECT_EQ(1, lib->points.pointCount());
    EXPECT_EQ(XRB_DATA_START + XRB_RECORD_SIZE + h, lib->points.dataEnd());
    // The record length leaves out the histogram, although dataEnd includes it.
    EXPECT_EQ(XRB_RECORD_SIZE, lib->points.lastRecordLength());
    int64_t position = 0;
    // A store leaves the stream at the end of the data, directly behind the histogram it wrote.
    ASSERT_KOR_OK(lib->stream.tell(&position));
    EXPECT_EQ(lib->points.dataEnd(), position);
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    const std::vector<uint8_t> b = xrbtest::ReadBytes(path);
    // The literal pins the layout apart from the constants: 512 for the start plus 62 for the
    // record is 574.
    EXPECT_EQ(574 + h, I64At(b, XRB_DATA_START + XRB_FIELD_LINK));
}

// The handle passed to the store has to be live, but the values come from the set the library
// owns. The other set holds node 1, which must not reach the file.
TEST(Store, TakesTheValuesOfTheLibrarysOwnDataSet) {
    TempDir dir;
    const std::string path = dir.File("own.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    FillDataSet(lib, MakePoint(3));
    const int other = RFMultiSetDataCreate("another set");
    ASSERT_NE(0, other);
    ASSERT_KOR_OK(RFMultiSetDataCreateSet(other, "XRBData", "not the library's"));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(other, "XRBData", "NodeNumber", ""));
    SetText(other, "XRBData", "NodeNumber", "1");
    Hist h = MakeHistogram(1);
    ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, other, h));
    // The count is back at the creator's single reference, so the store keeps no hold on the set
    // it was given.
    EXPECT_EQ(1, RefCount(other));
    RFMultiSetDataRelease(other);
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    EXPECT_EQ(MakePoint(3).node, I32At(xrbtest::ReadBytes(path), XRB_DATA_START));
}

TEST(Store, HandlesThatAreNotLiveChangeNothing) {
    TempDir dir;
    const std::string path = dir.File("dead.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    Hist h = MakeHistogram(1);
    StorePoint(lib, MakePoint(0), h);
    const int64_t dataEnd = lib->points.dataEnd();
    const int64_t size = lib->stream.Size();
    SetRef d = DataSet(lib);
    // Creating and releasing gives a number that was once a valid handle, a harder case than an
    // arbitrary one.
    const int deadHistogram = RFHistCreate();
    RFHistRelease(deadHistogram);
    const int deadSet = RFMultiSetDataCreate("gone");
    RFMultiSetDataRelease(deadSet);
    struct Case {
        const char* name;
        int set;
        int histogram;
    };
    // The third case passes a live handle of the wrong kind. All cases share one library, so the
    // state must still match the values taken above after several failures in a row.
    const Case cases[] = {
        {"released histogram", d, deadHistogram},
        {"released data set", deadSet, h},
        {"data set handle as histogram", d, d},
        {"zero handles", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, c.set, c.histogram));
        EXPECT_EQ(1, lib->points.pointCount());
        EXPECT_EQ(dataEnd, lib->points.dataEnd());
        EXPECT_EQ(size, lib->stream.Size());
    }
    // A failed store must also give back any reference it took on the live set, which two of the
    // cases pass.
    EXPECT_EQ(2, RefCount(d));
}

}  // namespace
