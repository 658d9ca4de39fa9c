// Histograms: shape, binning, sparse counts, handles, and the serialised
// form with its rejection of damaged bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "crc32c.h"
#include "korlib.h"
#include "test_support.h"

namespace {

using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ReadBytes;
using xrbtest::TempDir;
using xrbtest::WriteBytes;

// Drives histograms through their integer handles: a test sets a shape, puts counts in by single,
// bulk or binning calls, and compares what UsedBins and ShapeOf read back. For the serialised
// form, MakeForm encodes bytes independently of the library, so the writer can be compared with it
// and the reader can be fed damaged input. Tests make their own handles and temporary directories
// and do not depend on each other's order. LastErrorCode belongs to the failure just before it, so
// no other library call may come in between. Tests that release by hand hold a plain int in place
// of a Hist.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A histogram handle released at the end of the scope.
class Hist {
public:
    // A failed create leaves h at 0, which the destructor skips; tests that care assert on h
    // themselves.
    Hist() : h(RFHistCreate()) {}
    ~Hist() {
        if (h != 0) RFHistRelease(h);
    }
    // A copy would hold the same number without a reference of its own, so the two destructors
    // would release one reference twice.
    Hist(const Hist&) = delete;
    Hist& operator=(const Hist&) = delete;
    int h;
};

struct Bin {
    int range;
    int mean;
    double cycles;
    // Cycles are compared exactly, with no tolerance, so expected values must be the very doubles
    // the library ends up with. A NaN would make a bin unequal even to itself.
    bool operator==(const Bin&) const = default;
};

// Lets gtest print a bin as "(7, 0: 4)" when two lists differ, where it would otherwise dump raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Bin& b) {
    return os << "(" << b.range << ", " << b.mean << ": " << b.cycles << ")";
}

// Walks the used list by index, so the result keeps the library's order and a comparison with a
// literal list checks order as well as content. It reports with EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
std::vector<Bin> UsedBins(int h) {
    // If the count call fails without storing anything, -1 keeps the loop from running and the
    // result is empty.
    int count = -1;
    EXPECT_KOR_OK(RFHistGetUsedCount(h, &count));
    std::vector<Bin> bins;
    for (int i = 0; i < count; ++i) {
        Bin b{};
        EXPECT_KOR_OK(RFHistGetUsed(h, i, &b.range, &b.mean, &b.cycles));
        bins.push_back(b);
    }
    return bins;
}

// The defaults describe a shape that RFHistSetBins rejects (0 range bins), so values left unset by
// a failed query cannot pass for a real shape.
struct ShapeValues {
    int rangeBins = 0;
    double rangeWidth = 0;
    int meanBins = 0;
    double meanMin = 0;
    double meanWidth = 0;
    bool operator==(const ShapeValues&) const = default;
};

ShapeValues ShapeOf(int h) {
    ShapeValues s;
    EXPECT_KOR_OK(RFHistGetBins(h, &s.rangeBins, &s.rangeWidth, &s.meanBins, &s.meanMin, &s.meanWidth));
    return s;
}

// Writes the histograms one after the other to `path`; the lengths reported.
std::vector<int64_t> WriteAll(const std::string& path, const std::vector<int>& handles) {
    RCIo io;
    io.SetFilename(path.c_str());
    // Mode 3 is the one the tests write through. A stream opened with mode 1 is for reading and
    // refuses a write, as WriteFailsWhenTheStreamDoes shows.
    EXPECT_KOR_OK(io.open(3));
    std::vector<int64_t> lengths;
    for (int h : handles) {
        int64_t length = 0;
        // Direction 0 writes and 1 reads. The last argument goes with it: 3 on a write and 0 on a
        // read. Successive writes on one open stream put the forms back to back.
        EXPECT_KOR_OK(RFHistSerialise(h, &io, 0, &length, 3));
        lengths.push_back(length);
    }
    // Closed before the lengths are returned, because callers go on to open or read the same path.
    EXPECT_KOR_OK(io.close());
    return lengths;
}

// ---- the form built by hand --------------------------------------------------

struct Form {
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    // Shifts put the low byte first whatever the byte order of the host: 0x01020304 is appended as
    // 04 03 02 01.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The bit pattern is taken with memcpy, since reading a double through an integer pointer is
    // undefined. 1.0 has the bits 0x3FF0000000000000 and comes out as six zero bytes, then F0,
    // then 3F.
    void F64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    // The checksum is computed as the argument, before U32 appends, so it covers everything up to
    // here and not itself. It has to be the last step: bytes appended later would lie outside it.
    void Seal() { U32(kor::Crc32c(0, bytes.data(), bytes.size())); }
};

// The form of a histogram with the given head and entries, sealed with its
// checksum.
std::vector<uint8_t> MakeForm(uint32_t rangeBins, uint32_t meanBins, double rangeWidth, double meanMin,
                              double meanWidth, const std::vector<std::pair<uint32_t, double>>& entries,
                              uint32_t claimed = UINT32_MAX) {
    // The head takes 4 + 4 + 2 * 4 + 3 * 8 + 4 = 44 bytes, an entry 12 and the checksum 4. A form
    // without entries is therefore 48 bytes long and one with two entries 72.
    Form f;
    // Going through std::string yields the four letters; looping over the literal itself would
    // also append its terminating zero.
    for (char c : std::string("KHST")) f.U8(static_cast<uint8_t>(c));
    // Version 1, form 3, then a reserved 16-bit field of 0 written as two bytes. The damage cases
    // further down change these one at a time.
    f.U8(1);
    f.U8(3);
    f.U8(0);
    f.U8(0);
    f.U32(rangeBins);
    f.U32(meanBins);
    f.F64(rangeWidth);
    f.F64(meanMin);
    f.F64(meanWidth);
    // The count in the head can differ from the entries that follow. With claimed = 5000 and one
    // entry, the form has a correct checksum but lacks most of the bytes it announces.
    f.U32(claimed != UINT32_MAX ? claimed : static_cast<uint32_t>(entries.size()));
    // Entries go out in the order given and unchecked, so a test can build repeated, descending or
    // out-of-range cells under a valid checksum.
    for (auto [cell, cycles] : entries) {
        f.U32(cell);
        f.F64(cycles);
    }
    f.Seal();
    return f.bytes;
}

// ---- shape and counts --------------------------------------------------------

TEST(HistogramTest, NewHistogramIsOneEmptyBin) {
    Hist a;
    ASSERT_NE(0, a.h);
    EXPECT_EQ((ShapeValues{1, 1.0, 1, 0.0, 1.0}), ShapeOf(a.h));
    EXPECT_TRUE(UsedBins(a.h).empty());
    // An empty bin inside the shape is a successful read of 0. Starting at -1 shows that the call
    // stored that 0.
    double cycles = -1;
    ASSERT_KOR_OK(RFHistGetCount(a.h, 0, 0, &cycles));
    EXPECT_EQ(0.0, cycles);
}

TEST(HistogramTest, CountsAreSparseAndSorted) {
    Hist a;
    ASSERT_KOR_OK(RFHistSetBins(a.h, 100, 2.5, 10, -50.0, 10.0));
    // Set out of order on purpose: the used list must come back sorted by range bin and then mean
    // bin.
    ASSERT_KOR_OK(RFHistSetCount(a.h, 99, 9, 1.0));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 0, 3, 0.5));
    // Large enough that adding in place of replacing would show: the bin would then read
    // 3000000000004, not 4.
    ASSERT_KOR_OK(RFHistSetCount(a.h, 7, 0, 3e12));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 7, 0, 4.0));  // replaces
    ASSERT_KOR_OK(RFHistSetCount(a.h, 50, 5, 2.0));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 50, 5, 0.0));  // removes
    ASSERT_KOR_OK(RFHistSetCount(a.h, 60, 1, 0.0));  // nothing to remove
    EXPECT_EQ((std::vector<Bin>{{0, 3, 0.5}, {7, 0, 4.0}, {99, 9, 1.0}}), UsedBins(a.h));
    double cycles = -1;
    ASSERT_KOR_OK(RFHistGetCount(a.h, 7, 0, &cycles));
    EXPECT_EQ(4.0, cycles);
    // A removed bin can still be read; it gives 0 like one that was not set at all, and the call
    // succeeds.
    ASSERT_KOR_OK(RFHistGetCount(a.h, 50, 5, &cycles));
    EXPECT_EQ(0.0, cycles);

    // A new shape clears the counts.
    ASSERT_KOR_OK(RFHistSetBins(a.h, 4, 1.0, 1, 0.0, 0.0));
    EXPECT_TRUE(UsedBins(a.h).empty());
}

// The bulk calls give what one call per cell gives: cells in any order,
// a repeated bin (the later element wins), a 0 that removes, and the
// storage order on the way out.
TEST(HistogramTest, BulkCallsMatchOneCallPerCell) {
    Hist bulk, single;
    for (const int h : {bulk.h, single.h}) ASSERT_KOR_OK(RFHistSetBins(h, 40, 1.0, 6, -3.0, 1.0));
    // Traced with the counts below: (5, 1) gets 2 and later 6, (17, 2) gets 7 and is removed by
    // the last element, and (39, 5) gets 4 and is removed by element 7. (0, 0), (5, 0), (2, 3) and
    // (0, 4) are set once. With (30, 3) from before the call, six bins remain.
    const std::vector<int> ranges = {0, 5, 5, 39, 2, 5, 17, 39, 0, 17};
    const std::vector<int> means = {0, 1, 0, 5, 3, 1, 2, 5, 4, 2};
    const std::vector<double> counts = {1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 0.0, 9.0, 0.0};
    ASSERT_KOR_OK(RFHistSetCount(bulk.h, 30, 3, 11.0));  // kept: the bulk call adds to what is there
    ASSERT_KOR_OK(RFHistSetCount(single.h, 30, 3, 11.0));
    ASSERT_KOR_OK(RFHistSetCount(bulk.h, 39, 5, 12.0));  // removed by element 7
    ASSERT_KOR_OK(RFHistSetCount(single.h, 39, 5, 12.0));
    ASSERT_KOR_OK(RFHistSetCounts(bulk.h, static_cast<int>(ranges.size()), ranges.data(), means.data(), counts.data()));
    for (size_t i = 0; i < ranges.size(); ++i) ASSERT_KOR_OK(RFHistSetCount(single.h, ranges[i], means[i], counts[i]));
    const std::vector<Bin> expected = UsedBins(single.h);
    // The reference list is pinned to literal values first. Comparing bulk with single alone would
    // pass if both went wrong in the same way.
    ASSERT_EQ((std::vector<Bin>{{0, 0, 1.5}, {0, 4, 9.0}, {2, 3, 5.0}, {5, 0, 3.0}, {5, 1, 6.0}, {30, 3, 11.0}}),
              expected);
    EXPECT_EQ(expected, UsedBins(bulk.h));

    int count = -1;
    // The call fails for lack of room but still stores the number needed, so a caller can ask with
    // 0 elements, allocate and call again.
    EXPECT_EQ(0, RFHistGetUsedAll(bulk.h, 0, nullptr, nullptr, nullptr, &count));  // 6 bins do not fit 0 elements
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(6, count);
    // Two elements more than the six bins, filled with -1, so a store past the last bin would be
    // visible.
    std::vector<int> r(8, -1), m(8, -1);
    std::vector<double> c(8, -1.0);
    ASSERT_KOR_OK(RFHistGetUsedAll(bulk.h, 8, r.data(), m.data(), c.data(), &count));
    ASSERT_EQ(6, count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(expected[i], (Bin{r[i], m[i], c[i]})) << "element " << i;
    EXPECT_EQ(-1, r[6]);  // nothing beyond the bins in use
    EXPECT_EQ(-1.0, c[6]);
    // Both arrays are reset because the previous call filled them: stale values in m would pass
    // the comparison, and r must show that it was left alone.
    std::fill(r.begin(), r.end(), -1);
    std::fill(m.begin(), m.end(), -1);
    // A capacity of exactly six is enough, and a null array skips that column while the others are
    // still filled.
    ASSERT_KOR_OK(RFHistGetUsedAll(bulk.h, 6, nullptr, m.data(), nullptr, &count));
    EXPECT_EQ(6, count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(expected[i].mean, m[i]);
    EXPECT_EQ(-1, r[0]);  // no array given, nothing stored
}

// A bad element anywhere fails the bulk call before any count changes.
TEST(HistogramTest, BulkSetChangesNothingWhenAnElementIsBad) {
    Hist a;
    ASSERT_KOR_OK(RFHistSetBins(a.h, 4, 1.0, 2, 0.0, 1.0));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 1, 1, 2.0));
    const std::vector<Bin> before = UsedBins(a.h);
    // The bad element comes last. A call that applied elements as it went would already have set
    // (0, 0) to 1 before reaching range bin 4.
    const int ranges[] = {0, 3, 4};
    const int means[] = {0, 1, 0};
    const double counts[] = {1.0, 0.0, 1.0};
    EXPECT_EQ(0, RFHistSetCounts(a.h, 3, ranges, means, counts));  // range bin 4 of 4
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(before, UsedBins(a.h));
    const int inRanges[] = {0, 1, 3};
    // Here element 1 addresses (1, 1), the one bin in use, with a 0. Applied early, it would
    // remove that bin, so this also covers a removal before the failing element.
    const double notFinite[] = {1.0, 0.0, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(0, RFHistSetCounts(a.h, 3, inRanges, means, notFinite));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(before, UsedBins(a.h));
    const int negative[] = {0, -1, 0};
    EXPECT_EQ(0, RFHistSetCounts(a.h, 3, inRanges, negative, counts));
    EXPECT_EQ(before, UsedBins(a.h));
    // A negative element count fails, and so does a missing input array when there are elements to
    // read. Unlike the output arrays of RFHistGetUsedAll, an input array cannot be left out.
    EXPECT_EQ(0, RFHistSetCounts(a.h, -1, inRanges, means, counts));
    EXPECT_EQ(0, RFHistSetCounts(a.h, 2, inRanges, nullptr, counts));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(before, UsedBins(a.h));
    // With no elements there is nothing to read, so null arrays are fine and the call succeeds
    // without changing a count.
    ASSERT_KOR_OK(RFHistSetCounts(a.h, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(before, UsedBins(a.h));
    int count = 0;
    // The place for the count is required even when the arrays are left out. The two calls after
    // this one show that handle 0 is reported as a handle error, even with no elements to set.
    EXPECT_EQ(0, RFHistGetUsedAll(a.h, 4, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, RFHistGetUsedAll(0, 4, nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(0, RFHistSetCounts(0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
}

TEST(HistogramTest, CallsOutsideTheShapeFail) {
    Hist a;
    ASSERT_KOR_OK(RFHistSetBins(a.h, 3, 1.0, 2, 0.0, 1.0));
    double cycles = 0;
    // Both axes need their own check. In this 3 x 2 shape (0, 2) would be cell 0 * 2 + 2 = 2, a
    // number inside the six cells that belongs to (1, 0). The INT32_MAX pair would overflow an int
    // if the cell were computed before the check.
    struct {
        int range, mean;
    } outside[] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {INT32_MAX, INT32_MAX}};
    for (auto [range, mean] : outside) {
        EXPECT_EQ(0, RFHistSetCount(a.h, range, mean, 1.0)) << range << "," << mean;
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
        EXPECT_EQ(0, RFHistGetCount(a.h, range, mean, &cycles));
    }
    EXPECT_EQ(0, RFHistSetCount(a.h, 0, 0, kNaN));
    EXPECT_EQ(0, RFHistSetCount(a.h, 0, 0, kInf));
    int r = 0, m = 0;
    // On an empty histogram even index 0 is past the end and fails.
    EXPECT_EQ(0, RFHistGetUsed(a.h, 0, &r, &m, &cycles));
    EXPECT_EQ(0, RFHistGetUsed(a.h, -1, &r, &m, &cycles));
    // None of the refused sets above may have left a bin behind.
    EXPECT_TRUE(UsedBins(a.h).empty());
}

struct ShapeCase {
    const char* name;
    int rangeBins;
    double rangeWidth;
    int meanBins;
    double meanMin;
    double meanWidth;
    bool accepted;
};

// gtest prints a parameter through this; the name stands in for a dump of the struct's bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class HistogramShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(HistogramShapeTest, SetBinsAcceptsOnlyValidShapes) {
    const ShapeCase c = GetParam();
    Hist a;
    // A known shape with one count is in place first, so a rejected shape can be shown to keep
    // both. An accepted one has to replace the shape.
    ASSERT_KOR_OK(RFHistSetBins(a.h, 2, 1.0, 2, 0.0, 1.0));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 1, 1, 5.0));
    const int result = RFHistSetBins(a.h, c.rangeBins, c.rangeWidth, c.meanBins, c.meanMin, c.meanWidth);
    EXPECT_EQ(c.accepted ? 1 : 0, result);
    if (c.accepted) {
        EXPECT_EQ((ShapeValues{c.rangeBins, c.rangeWidth, c.meanBins, c.meanMin, c.meanWidth}), ShapeOf(a.h));
    } else {
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
        EXPECT_EQ((ShapeValues{2, 1.0, 2, 0.0, 1.0}), ShapeOf(a.h));
        EXPECT_EQ((std::vector<Bin>{{1, 1, 5.0}}), UsedBins(a.h));
    }
}

// The product of the two bin counts must stay below 2 to the 32: 65536 * 65535 = 4294901760 is
// accepted and 65536 * 65536 is not. With a single mean bin the mean width may be 0 or negative,
// as -7 shows here, but a NaN is still refused.
INSTANTIATE_TEST_SUITE_P(Cases, HistogramShapeTest,
                         ::testing::Values(ShapeCase{"RangeOnlyAnyMeanWidth", 64, 0.5, 1, -3.0, -7.0, true},
                                           ShapeCase{"LargestProduct", 65536, 1.0, 65535, 0.0, 1.0, true},
                                           ShapeCase{"ProductIs2To32", 65536, 1.0, 65536, 0.0, 1.0, false},
                                           ShapeCase{"ZeroRangeBins", 0, 1.0, 1, 0.0, 1.0, false},
                                           ShapeCase{"NegativeMeanBins", 4, 1.0, -2, 0.0, 1.0, false},
                                           ShapeCase{"ZeroRangeWidth", 4, 0.0, 1, 0.0, 1.0, false},
                                           ShapeCase{"NegativeRangeWidth", 4, -1.0, 1, 0.0, 1.0, false},
                                           ShapeCase{"NaNRangeWidth", 4, kNaN, 1, 0.0, 1.0, false},
                                           ShapeCase{"InfiniteRangeWidth", 4, kInf, 1, 0.0, 1.0, false},
                                           ShapeCase{"ZeroMeanWidth", 4, 1.0, 2, 0.0, 0.0, false},
                                           ShapeCase{"NaNMeanWidthRangeOnly", 4, 1.0, 1, 0.0, kNaN, false},
                                           ShapeCase{"InfiniteMeanMin", 4, 1.0, 2, -kInf, 1.0, false}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// ---- binning -----------------------------------------------------------------

struct BinCase {
    double range;
    double mean;
    int rangeBin;  // -1: outside, the call fails
    // Not looked at in rows whose rangeBin is -1.
    int meanBin;
};

// 10 range bins of 0.1 from 0, by 4 mean bins of 2.5 from -5.
TEST(HistogramTest, AddCyclesBinsAreHalfOpen) {
    // The third and fourth rows differ by rounding: 3 * 0.1 gives 0.30000000000000004, while the
    // literal 0.3 is slightly below three tenths and so stays in bin 2. The mean edges -5, -2.5,
    // 0, 2.5 and 5 are exact. NaN compares false with every edge, so it needs to be turned away
    // explicitly or by the way the comparison is written.
    const BinCase cases[] = {
        {0.0, -5.0, 0, 0},     // both lower edges are inside
        {0.1, -2.5, 1, 1},     // an edge belongs to the bin above it
        {0.3, 0.0, 2, 2},      // the edge 3 * 0.1 lies just above 0.3
        {3 * 0.1, 0.0, 3, 2},  // the edge itself
        {std::nextafter(0.2, 0.0), 4.99, 1, 3},
        {0.99, 4.999999, 9, 3},
        {10 * 0.1, 0.0, -1, 0},  // the top edge is outside
        {-1e-300, 0.0, -1, 0},
        {0.5, -5.000001, -1, 0},
        {0.5, 5.0, -1, 0},
        {kNaN, 0.0, -1, 0},
        {0.5, kNaN, -1, 0},
        {kInf, 0.0, -1, 0},
    };
    for (const BinCase& c : cases) {
        // A fresh histogram per row, so the used list holds that row's cycles and nothing from
        // earlier rows.
        Hist a;
        ASSERT_KOR_OK(RFHistSetBins(a.h, 10, 0.1, 4, -5.0, 2.5));
        const int result = RFHistAddCycles(a.h, c.range, c.mean, 0.5);
        if (c.rangeBin < 0) {
            EXPECT_EQ(0, result) << c.range << ", " << c.mean;
            EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
            EXPECT_TRUE(UsedBins(a.h).empty());
        } else {
            EXPECT_KOR_OK(result) << c.range << ", " << c.mean;
            EXPECT_EQ((std::vector<Bin>{{c.rangeBin, c.meanBin, 0.5}}), UsedBins(a.h)) << c.range << ", " << c.mean;
        }
    }
}

// Edges are low + k * width as doubles; the quotient (value - low) / width
// rounds to the wrong side of several of them on the mean axis here.
TEST(HistogramTest, AddCyclesFollowsTheEdgesNotTheQuotient) {
    constexpr double kLow = -1.1;
    constexpr double kWidth = 0.7;
    constexpr int kBins = 10;
    // Starts at 1 because the value just below edge 0 lies outside the axis; from 1 on, the lower
    // neighbour of edge k belongs to bin k - 1.
    for (int k = 1; k < kBins; ++k) {
        const double meanEdge = kLow + k * kWidth;
        const double rangeEdge = 0.0 + k * kWidth;
        // The edge itself and the closest double below it, which must land in neighbouring bins.
        // Combined over both axes this gives four histograms per k, so an error on one axis is not
        // hidden by the other.
        const std::pair<double, int> means[] = {{meanEdge, k}, {std::nextafter(meanEdge, -kInf), k - 1}};
        const std::pair<double, int> ranges[] = {{rangeEdge, k}, {std::nextafter(rangeEdge, -kInf), k - 1}};
        for (auto [mean, meanBin] : means) {
            for (auto [range, rangeBin] : ranges) {
                Hist a;
                ASSERT_KOR_OK(RFHistSetBins(a.h, kBins, kWidth, kBins, kLow, kWidth));
                ASSERT_KOR_OK(RFHistAddCycles(a.h, range, mean, 1.0));
                EXPECT_EQ((std::vector<Bin>{{rangeBin, meanBin, 1.0}}), UsedBins(a.h))
                    << "range " << range << " mean " << mean;
            }
        }
    }
}

TEST(HistogramTest, AddCyclesAccumulatesAndRangeOnlyIgnoresTheMean) {
    Hist a;
    // One mean bin makes the histogram range-only, so a NaN or a huge negative mean is accepted
    // below. 15.0 and 19.9 both fall in bin 1, from 10 up to 20, and add up to 0.5 + 1.0 = 1.5.
    ASSERT_KOR_OK(RFHistSetBins(a.h, 5, 10.0, 1, 0.0, 0.0));
    ASSERT_KOR_OK(RFHistAddCycles(a.h, 15.0, kNaN, 0.5));
    ASSERT_KOR_OK(RFHistAddCycles(a.h, 19.9, -1e300, 1.0));
    ASSERT_KOR_OK(RFHistAddCycles(a.h, 49.0, 0.0, 2.0));
    ASSERT_KOR_OK(RFHistAddCycles(a.h, 40.0, 0.0, -2.0));  // back to 0: the bin is no longer used
    EXPECT_EQ((std::vector<Bin>{{1, 0, 1.5}}), UsedBins(a.h));
    EXPECT_EQ(0, RFHistAddCycles(a.h, 15.0, 0.0, kInf));
    // Adding the largest double to the 1.5 already there rounds back to the largest double, so
    // this succeeds. The same amount again would give infinity, which is refused.
    ASSERT_KOR_OK(RFHistAddCycles(a.h, 15.0, 0.0, std::numeric_limits<double>::max()));
    EXPECT_EQ(0, RFHistAddCycles(a.h, 15.0, 0.0, std::numeric_limits<double>::max()));  // overflows
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

// ---- handles -----------------------------------------------------------------

TEST(HistogramTest, ReleasedHandleIsNotLive) {
    const int h = RFHistCreate();
    ASSERT_NE(0, h);
    // RFHistAddRef returns the new number of references, here the creator's and this one, and 0 on
    // failure.
    EXPECT_EQ(2, RFHistAddRef(h));
    EXPECT_KOR_OK(RFHistRelease(h));
    EXPECT_KOR_OK(RFHistSetCount(h, 0, 0, 1.0));  // one reference left
    EXPECT_KOR_OK(RFHistRelease(h));
    // The second release used up the last reference. From here on the same number must fail in
    // each call tried, with a handle error and not an argument error.
    EXPECT_EQ(0, RFHistAddRef(h));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(0, RFHistRelease(h));
    EXPECT_EQ(0, RFHistSetCount(h, 0, 0, 1.0));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(0, RFHistAddRef(0));
    int count = 0;
    EXPECT_EQ(0, RFHistGetUsedCount(h, &count));
    // A handle of another kind is not a histogram.
    const int set = RFMultiSetDataCreate("notahistogram");
    // The data set's handle is live, so the refusal below comes from its kind and not from a dead
    // number.
    ASSERT_NE(0, set);
    EXPECT_EQ(0, RFHistAddRef(set));
    RFMultiSetDataRelease(set);
}

// ---- the serialised form -----------------------------------------------------

TEST(HistogramTest, FormHasTheDocumentedBytes) {
    TempDir dir;
    const std::string path = dir.File("form.bin");
    Hist a;
    // An entry names its bin by cell = range bin * mean bins + mean bin. Here (0, 1) is cell 1 and
    // (2, 1) is cell 2 * 2 + 1 = 5. The counts are set in descending order, and the form must
    // still hold them ascending.
    ASSERT_KOR_OK(RFHistSetBins(a.h, 3, 2.0, 2, -1.0, 0.5));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 2, 1, 7.25));
    ASSERT_KOR_OK(RFHistSetCount(a.h, 0, 1, 1.5));
    const std::vector<int64_t> lengths = WriteAll(path, {a.h});
    EXPECT_EQ(48 + 12 * 2, lengths.at(0));
    EXPECT_EQ(MakeForm(3, 2, 2.0, -1.0, 0.5, {{1, 1.5}, {5, 7.25}}), ReadBytes(path));
}

// Shape and counts come back bin for bin, and each read ends right behind
// its form, so histograms can stand one after the other.
TEST(HistogramTest, RoundTripsBinForBinThroughAStream) {
    TempDir dir;
    const std::string path = dir.File("hist.bin");
    Hist empty, rangeOnly, full;
    ASSERT_KOR_OK(RFHistSetBins(rangeOnly.h, 1000, 0.125, 1, 3.0, 0.0));
    // k runs over 0, 7, ..., 994, which is 143 bins. The added 0.5 keeps the count of bin 0 from
    // being 0, which would leave that bin out.
    for (int k = 0; k < 1000; k += 7) ASSERT_KOR_OK(RFHistSetCount(rangeOnly.h, k, 0, k * 0.5 + 0.5));
    ASSERT_KOR_OK(RFHistSetBins(full.h, 64, 1.5, 32, -100.0, 6.25));
    // Fills the whole shape, 64 * 32 = 2048 bins. Most of the fractions have no exact double, so
    // the exact comparison later shows that the bits survive the trip.
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 32; ++j) ASSERT_KOR_OK(RFHistSetCount(full.h, k, j, 1.0 / (1 + k * 32 + j)));
    const std::vector<int> handles = {empty.h, rangeOnly.h, full.h};
    const std::vector<int64_t> lengths = WriteAll(path, handles);
    EXPECT_EQ((std::vector<int64_t>{48, 48 + 12 * 143, 48 + 12 * 64 * 32}), lengths);
    EXPECT_EQ(lengths[0] + lengths[1] + lengths[2], static_cast<int64_t>(ReadBytes(path).size()));

    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    int64_t at = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
        Hist back;
        ASSERT_KOR_OK(RFHistSetCount(back.h, 0, 0, 9.0));  // replaced by the read
        int64_t length = 0;
        ASSERT_KOR_OK(RFHistSerialise(back.h, &io, 1, &length, 0));
        EXPECT_EQ(lengths[i], length);
        at += length;
        int64_t position = 0;
        ASSERT_KOR_OK(io.tell(&position));
        // The position must be the sum of the lengths so far: 48, then 1812, then 26436. A read
        // that took more than its own form would spoil the next one.
        EXPECT_EQ(at, position);
        EXPECT_EQ(ShapeOf(handles[i]), ShapeOf(back.h));
        EXPECT_EQ(UsedBins(handles[i]), UsedBins(back.h));
    }
    EXPECT_EQ(0, io.Remaining());
}

TEST(HistogramTest, SerialiseRefusesOtherFormsAndDirections) {
    TempDir dir;
    Hist a;
    RCIo io;
    io.SetFilename(dir.File("forms.bin").c_str());
    ASSERT_KOR_OK(io.open(3));
    // Four refusals follow: a write with the read's form argument, a read with the write's, a
    // direction that is neither 0 nor 1, and no stream. The untouched length and the empty stream
    // show that they come before anything is written.
    int64_t length = -1;
    EXPECT_EQ(0, RFHistSerialise(a.h, &io, 0, &length, 0));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFHistSerialise(a.h, &io, 1, &length, 3));
    EXPECT_EQ(0, RFHistSerialise(a.h, &io, 2, &length, 3));
    EXPECT_EQ(0, RFHistSerialise(a.h, nullptr, 0, &length, 3));
    EXPECT_EQ(-1, length);
    EXPECT_EQ(0, io.Size());
}

// A write that the stream refuses is a failure, not a length.
TEST(HistogramTest, WriteFailsWhenTheStreamDoes) {
    TempDir dir;
    const std::string path = dir.File("ro.bin");
    // The file is created empty beforehand because the stream opens it for reading.
    WriteBytes(path, {});
    Hist a;
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    int64_t length = -1;
    EXPECT_EQ(0, RFHistSerialise(a.h, &io, 0, &length, 3));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    EXPECT_EQ(-1, length);
}

// ---- damaged input -----------------------------------------------------------

// A histogram with values of its own, to show a failed read changes nothing.
class HistogramReadTest : public ::testing::Test {
protected:
    // The shape and count differ both from a new histogram and from the forms the tests feed in,
    // so a reset and a partial read would both show up in ExpectUnchanged.
    void SetUp() override {
        ASSERT_KOR_OK(RFHistSetBins(target.h, 8, 3.0, 2, 1.0, 4.0));
        ASSERT_KOR_OK(RFHistSetCount(target.h, 5, 1, 42.0));
    }

    // Reads `bytes` into the target: 1 on success.
    int ReadForm(const std::vector<uint8_t>& bytes) {
        // Each call overwrites the same file. The stream is local to the call, so it is gone
        // before the next write.
        const std::string path = dir.File("in.bin");
        WriteBytes(path, bytes);
        RCIo io;
        io.SetFilename(path.c_str());
        // -1 keeps a failure to open apart from the 0 of a refused form, so tests that expect 0 do
        // not pass because of a missing file.
        if (!io.open(1)) return -1;
        int64_t length = -1;
        return RFHistSerialise(target.h, &io, 1, &length, 0);
    }

    // Holds as long as no form has been read successfully; after that the target carries the
    // values of the form.
    void ExpectUnchanged() {
        EXPECT_EQ((ShapeValues{8, 3.0, 2, 1.0, 4.0}), ShapeOf(target.h));
        EXPECT_EQ((std::vector<Bin>{{5, 1, 42.0}}), UsedBins(target.h));
    }

    TempDir dir;
    Hist target;
};

TEST_F(HistogramReadTest, EveryTruncationFails) {
    // 44 + 3 * 12 + 4 = 84 bytes, so the loop tries the lengths 0 to 83. With four mean bins,
    // cells 0, 5 and 15 are the bins (0, 0), (1, 1) and (3, 3).
    const std::vector<uint8_t> good = MakeForm(4, 4, 1.0, 0.0, 1.0, {{0, 1.0}, {5, 2.0}, {15, 3.0}});
    for (size_t length = 0; length < good.size(); ++length) {
        ASSERT_EQ(0, ReadForm(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)))) << length;
        ASSERT_EQ(KOR_ERR_FORMAT, LastErrorCode()) << length;
        EXPECT_NE(std::string::npos, LastErrorMessage().find("truncated")) << length << ": " << LastErrorMessage();
    }
    ExpectUnchanged();
    // The uncut form is read last as a control: it shows that the failures came from the missing
    // bytes, and it changes the target, so ExpectUnchanged has to come first.
    ASSERT_KOR_OK(ReadForm(good));
    EXPECT_EQ((std::vector<Bin>{{0, 0, 1.0}, {1, 1, 2.0}, {3, 3, 3.0}}), UsedBins(target.h));
}

TEST_F(HistogramReadTest, EveryFlippedByteFails) {
    const std::vector<uint8_t> good = MakeForm(4, 4, 1.0, 0.0, 1.0, {{0, 1.0}, {5, 2.0}, {15, 3.0}});
    for (size_t at = 0; at < good.size(); ++at) {
        // The lowest and the highest bit of the byte in turn. The loop also reaches the checksum's
        // own four bytes. No message is checked, because a flip in the head may be caught by a
        // field check before the checksum is compared.
        for (uint8_t mask : {0x01, 0x80}) {
            std::vector<uint8_t> bytes = good;
            bytes[at] ^= mask;
            ASSERT_EQ(0, ReadForm(bytes)) << "byte " << at;
            ASSERT_EQ(KOR_ERR_FORMAT, LastErrorCode()) << "byte " << at;
        }
    }
    ExpectUnchanged();
}

struct DamageCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;  // a part of the message
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// HistogramReadTest is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class HistogramDamageTest : public HistogramReadTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(HistogramDamageTest, FailsWithAFormatErrorAndChangesNothing) {
    const DamageCase& c = GetParam();
    EXPECT_EQ(0, ReadForm(c.bytes));
    EXPECT_EQ(KOR_ERR_FORMAT, LastErrorCode());
    EXPECT_NE(std::string::npos, LastErrorMessage().find(c.message)) << LastErrorMessage();
    ExpectUnchanged();
}

// Works on its own copy and does not seal it again, so the checksum no longer fits. That the head
// cases still expect a message about their field shows that those fields are judged before the
// checksum. An offset past the end throws.
std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

const std::vector<uint8_t> kGood = MakeForm(4, 4, 1.0, 0.0, 1.0, {{0, 1.0}, {5, 2.0}});

// Cases from WithByte carry a stale checksum; those from MakeForm are sealed correctly, so they
// must be refused for what they say. In a 4 x 4 shape the cells run from 0 to 15, so 16 is the
// first one beyond. Cells must strictly ascend, which rules out a repeat. 5000 entries would fit
// 1000 x 1000 bins, but need 60000 bytes that are not there. In "Checksum" the changed cycles
// value is still finite and above 0, so no field check catches it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramDamageTest,
    ::testing::Values(
        DamageCase{"Magic", WithByte(kGood, 0, 'X'), "not a histogram (bad magic)"},
        DamageCase{"Version", WithByte(kGood, RCHistForm::kVersionOffset, 2), "version 2"},
        DamageCase{"Form", WithByte(kGood, RCHistForm::kFormOffset, 2), "histogram form 2 is not 3"},
        DamageCase{"ReservedLowByte", WithByte(kGood, RCHistForm::kReservedOffset, 1),
                   "histogram reserved field is 1, not 0"},
        DamageCase{"ReservedHighByte", WithByte(kGood, RCHistForm::kReservedOffset + 1, 1),
                   "histogram reserved field is 256, not 0"},
        DamageCase{"Checksum", WithByte(kGood, RCHistForm::kHeadBytes + RCHistForm::kEntryCyclesOffset + 2, 0x40),
                   "checksum mismatch"},
        DamageCase{"HugeShapeTinyFile", MakeForm(1u << 20, 1u << 20, 1.0, 0.0, 1.0, {}),
                   "claims 1048576 x 1048576 bins"},
        DamageCase{"HugeShapeManyEntries", MakeForm(1u << 20, 1u << 20, 1.0, 0.0, 1.0, {}, 0xFFFFFFFFu),
                   "claims 1048576 x 1048576 bins"},
        DamageCase{"MoreEntriesThanBytes", MakeForm(1000, 1000, 1.0, 0.0, 1.0, {{1, 1.0}}, 5000), "truncated"},
        DamageCase{"MoreEntriesThanBins", MakeForm(2, 2, 1.0, 0.0, 1.0, {{0, 1.0}}, 5), "in use of 4"},
        DamageCase{"ZeroRangeBins", MakeForm(0, 4, 1.0, 0.0, 1.0, {}), "range bins"},
        DamageCase{"NaNWidth", MakeForm(4, 4, kNaN, 0.0, 1.0, {}), "range width"},
        DamageCase{"ZeroMeanWidth", MakeForm(4, 4, 1.0, 0.0, 0.0, {}), "mean width"},
        DamageCase{"CellBeyondBins", MakeForm(4, 4, 1.0, 0.0, 1.0, {{16, 1.0}}), "out of order"},
        DamageCase{"CellsRepeated", MakeForm(4, 4, 1.0, 0.0, 1.0, {{3, 1.0}, {3, 1.0}}), "out of order"},
        DamageCase{"CellsDescending", MakeForm(4, 4, 1.0, 0.0, 1.0, {{5, 1.0}, {3, 1.0}}), "out of order"},
        DamageCase{"ZeroCycles", MakeForm(4, 4, 1.0, 0.0, 1.0, {{3, 0.0}}), "cycles"},
        DamageCase{"NaNCycles", MakeForm(4, 4, 1.0, 0.0, 1.0, {{3, kNaN}}), "cycles"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ---- reuse of released histograms on one thread --------------------------------

// A released histogram's memory serves the next one: the new handle is
// another number, the old one stays dead, and the new histogram starts as
// one empty bin whatever the old one held.
TEST(HistogramReuseTest, ANewHistogramInReusedMemoryStartsEmptyAndTheOldHandleStaysDead) {
    // Numbers that have been released so far. All of them are tried again in each round, since an
    // old handle could come back to life later than the round after its release.
    std::vector<int> released;
    for (int round = 0; round < 8; ++round) {
        const int h = RFHistCreate();
        ASSERT_NE(0, h);
        for (int old : released) {
            EXPECT_NE(old, h);
            EXPECT_EQ(0, RFHistAddRef(old));
        }
        // Checked before the shape is set, while leftovers of the previous round would still be
        // visible.
        EXPECT_EQ((ShapeValues{1, 1.0, 1, 0.0, 1.0}), ShapeOf(h));
        EXPECT_TRUE(UsedBins(h).empty());
        ASSERT_KOR_OK(RFHistSetBins(h, 8, 1.0, 4, 0.0, 1.0));
        // The mean bin changes with the round and the counts run from 1 to 8, none of them 0, so
        // eight bins are in use at the release.
        for (int k = 0; k < 8; ++k) ASSERT_KOR_OK(RFHistSetCount(h, k, round % 4, 1.0 + k));
        ASSERT_KOR_OK(RFHistRelease(h));
        released.push_back(h);
    }
}

// A read into a new histogram after a larger one was released (whose entry
// list keeps its room for the next read) holds exactly its own bins, and a
// damaged form read after such a release changes nothing.
TEST(HistogramReuseTest, AReadAfterAReleaseHoldsOnlyItsOwnBins) {
    TempDir dir;
    const std::string path = dir.File("reuse.bin");
    Hist large, small;
    ASSERT_KOR_OK(RFHistSetBins(large.h, 64, 1.0, 16, 0.0, 1.0));
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 16; ++j) ASSERT_KOR_OK(RFHistSetCount(large.h, k, j, 2.0 + k + j));
    ASSERT_KOR_OK(RFHistSetBins(small.h, 4, 0.5, 2, -1.0, 1.0));
    ASSERT_KOR_OK(RFHistSetCount(small.h, 3, 1, 5.5));
    // The small form stands between two large ones: its single entry is read after a release of
    // 1024, so stale entries would show, and the last form needs the full size again.
    WriteAll(path, {large.h, small.h, large.h});
    std::vector<uint8_t> bytes = ReadBytes(path);

    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    // Plain handles in place of Hist, because each histogram has to be released before the next
    // one is created.
    const int first = RFHistCreate();
    // The length is optional: null is accepted here and the read still succeeds.
    ASSERT_KOR_OK(RFHistSerialise(first, &io, 1, nullptr, 0));
    EXPECT_EQ(UsedBins(large.h), UsedBins(first));
    ASSERT_KOR_OK(RFHistRelease(first));
    const int second = RFHistCreate();
    ASSERT_KOR_OK(RFHistSerialise(second, &io, 1, nullptr, 0));
    EXPECT_EQ(ShapeOf(small.h), ShapeOf(second));
    EXPECT_EQ(UsedBins(small.h), UsedBins(second));
    ASSERT_KOR_OK(RFHistRelease(second));
    const int third = RFHistCreate();
    ASSERT_KOR_OK(RFHistSerialise(third, &io, 1, nullptr, 0));
    EXPECT_EQ(UsedBins(large.h), UsedBins(third));
    ASSERT_KOR_OK(io.close());
    ASSERT_KOR_OK(RFHistRelease(third));

    // The large form with one cycles byte changed: the checksum fails.
    bytes[RCHistForm::kHeadBytes + RCHistForm::kEntryCyclesOffset] ^= 0x01;
    // The file still holds three forms, but one read is made and it meets the changed one first.
    // The flip alters the lowest byte of a count, which stays finite and above 0.
    const std::string damaged = dir.File("damaged.bin");
    WriteBytes(damaged, bytes);
    RCIo bad;
    bad.SetFilename(damaged.c_str());
    ASSERT_KOR_OK(bad.open(1));
    // Created after the three releases on this thread, so it may be given memory that held a large
    // histogram.
    Hist target;
    ASSERT_KOR_OK(RFHistSetCount(target.h, 0, 0, 9.0));
    EXPECT_EQ(0, RFHistSerialise(target.h, &bad, 1, nullptr, 0));
    EXPECT_EQ(KOR_ERR_FORMAT, LastErrorCode());
    EXPECT_EQ((ShapeValues{1, 1.0, 1, 0.0, 1.0}), ShapeOf(target.h));
    EXPECT_EQ((std::vector<Bin>{{0, 0, 9.0}}), UsedBins(target.h));
    ASSERT_KOR_OK(bad.close());
}

// Histograms made on one thread and released on another, and one released
// while its thread exits after the thread's reuse cache is gone: every
// handle is released once and none stays live.
TEST(HistogramReuseTest, HandlesMadeAndReleasedOnOtherThreadsAndAtThreadExit) {
    std::vector<int> made(64, 0);
    // The threads in this test run one after another, each joined before the next step, so the
    // vector and the int they write need no lock.
    std::thread maker([&made] {
        for (int& h : made) {
            h = RFHistCreate();
            if (h != 0) RFHistSetCount(h, 0, 0, 1.0);
        }
    });
    maker.join();
    for (int h : made) ASSERT_NE(0, h);
    std::thread releaser([&made] {
        for (int h : made) RFHistRelease(h);
        // Creates and releases on the thread that has just released 64 histograms made elsewhere,
        // so these may reuse that memory.
        for (int i = 0; i < 16; ++i) RFHistRelease(RFHistCreate());
    });
    releaser.join();
    for (int h : made) EXPECT_EQ(0, RFHistAddRef(h));

    int late = 0;
    std::thread exiting([&late] {
        // Built before the thread touches korlib, so destroyed after the
        // thread's cache: its release runs once that cache is gone.
        struct Holder {
            int h = 0;
            ~Holder() {
                if (h != 0) RFHistRelease(h);
            }
        };
        // Built when control first reaches this line, which is why it stands before the first
        // create. Thread-local objects are destroyed in the reverse order of their construction.
        thread_local Holder holder;
        holder.h = RFHistCreate();
        // Copied out because the holder is gone once the thread has ended.
        late = holder.h;
        // Sends one histogram through create and release on this thread while the holder still has
        // its own.
        const int other = RFHistCreate();
        RFHistRelease(other);
    });
    exiting.join();
    ASSERT_NE(0, late);
    // The join has waited for the thread's local destructors, so the holder's release must have
    // taken effect by now.
    EXPECT_EQ(0, RFHistAddRef(late));
}

}  // namespace
