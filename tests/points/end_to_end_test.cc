// A file of many points written, closed, reopened and read back in full,
// in storage order and by lookup.
#include <random>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// Points and histograms are computed from their index, so the expected values are made again while
// reading and none of the 100000 has to be kept in memory.
constexpr int kPoints = 100000;
constexpr int kLookups = 10000;

TEST(EndToEnd, EveryValueOfManyPointsComesBack) {
    TempDir dir;
    const std::string path = dir.File("large.xrb");
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        SetTotals(lib, 2, 1);
        for (int i = 0; i < kPoints; ++i) {
            Hist h = MakeHistogram(i);
            // The values go into the library's own data set, which the next turn overwrites. A
            // store that kept a reference instead of writing the values would show a later point
            // here.
            FillDataSet(lib, MakePoint(i));
            SetRef d = DataSet(lib);
            ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, d, h)) << "point " << i;
        }
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }

    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    ASSERT_EQ(kPoints, lib->points.pointCount());
    EXPECT_EQ(kPoints, GetLong(HeaderSet(lib), "XRBHeader", "NumberOfNodes"));
    int mode = XRB_READ_FIRST;
    for (int i = 0; i < kPoints; ++i) {
        Point got;
        Hist histogram(0);
        ASSERT_TRUE(ReadPoint(lib, &mode, &got, &histogram)) << "point " << i;
        ExpectSamePoint(MakePoint(i), got, "point " + std::to_string(i));
        Hist want = MakeHistogram(i);
        ExpectSameHistogram(want, histogram, "histogram " + std::to_string(i));
        // Stops at the first point that differs. The comparisons may report without ending the
        // test, and a shifted file could otherwise give a report for nearly all points.
        if (HasFailure()) return;
    }
    // One read past the last point must end and not return leftover data.
    Point after;
    EXPECT_FALSE(ReadPoint(lib, &mode, &after, nullptr));

    // MakePoint gives every point its own node, so each lookup has one
    // answer.
    std::mt19937 random(2024);
    // Both bounds are inclusive, hence kPoints - 1. The fixed seed makes a failing lookup
    // repeatable.
    std::uniform_int_distribution<int> pick(0, kPoints - 1);
    for (int k = 0; k < kLookups; ++k) {
        const int i = pick(random);
        const Point want = MakePoint(i);
        int node = want.node, element = want.element, lookup = 0;
        Point got;
        Hist histogram(0);
        ASSERT_TRUE(ReadPoint(lib, &lookup, &got, &histogram, &node, &element)) << "lookup of point " << i;
        ExpectSamePoint(want, got, "lookup of point " + std::to_string(i));
        Hist wantHistogram = MakeHistogram(i);
        ExpectSameHistogram(wantHistogram, histogram, "lookup histogram " + std::to_string(i));
        if (HasFailure()) return;
    }
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
}

}  // namespace
