// Helpers of the bulk tests: batches of whole points as xrbbulk.h takes
// them, made from the same points and histograms the single-point tests
// use (MakePoint, MakeHistogram), and whole files read through either path.
#ifndef XRB_TESTS_BULK_FIXTURE_H
#define XRB_TESTS_BULK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "points/record.h"
#include "xrb_fixture.h"
#include "xrbbulk.h"

namespace bulkfix {

using namespace xrbfix;

// The histogram of one point: shape, cells and counts.
struct Cells {
    XRBHistShape shape{1, 1, 1.0, 0.0, 1.0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

// Points with their histograms, in the arrays of RFXRBBulkStore / Read.
struct Batch {
    std::vector<XRBPointValues> points;
    std::vector<XRBHistShape> shapes;
    std::vector<int64_t> cellStart{0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;

    int64_t Count() const { return static_cast<int64_t>(points.size()); }
    void Add(const XRBPointValues& values, const Cells& histogram) {
        points.push_back(values);
        shapes.push_back(histogram.shape);
        cells.insert(cells.end(), histogram.cells.begin(), histogram.cells.end());
        cycles.insert(cycles.end(), histogram.cycles.begin(), histogram.cycles.end());
        cellStart.push_back(static_cast<int64_t>(cells.size()));
    }
    Cells HistogramOf(size_t i) const {
        Cells h;
        h.shape = shapes[i];
        const auto from = static_cast<std::ptrdiff_t>(cellStart[i]), to = static_cast<std::ptrdiff_t>(cellStart[i + 1]);
        h.cells.assign(cells.begin() + from, cells.begin() + to);
        h.cycles.assign(cycles.begin() + from, cycles.begin() + to);
        return h;
    }
    int Store(RCXRBBase* lib) const {
        return RFXRBBulkStore(lib, Count(), points.data(), shapes.data(), cellStart.data(), cells.data(),
                              cycles.data());
    }
};

// The raw values of a point as a single store writes them.
inline XRBPointValues RawValues(const Point& p) {
    XRBPointValues v{};
    v.node = p.node;
    v.element = p.element;
    v.group = xrb::points::Low16(p.group);
    v.elementType = xrb::points::LeadingCode(p.type.c_str());
    v.elementLocation = xrb::points::LeadingCode(p.location.c_str());
    v.stats = xrb::points::Low16(p.stats);
    v.temperature = static_cast<float>(p.temperature);
    v.biaxialityRatio = static_cast<float>(p.ratio);
    v.biaxialitySD = static_cast<float>(p.sd);
    v.mostPopAngle = static_cast<float>(p.angle);
    v.angleSpread = static_cast<float>(p.spread);
    v.biaxialityGate = static_cast<float>(p.gate);
    v.actualMinimum = static_cast<float>(p.minimum);
    v.actualMaximum = static_cast<float>(p.maximum);
    v.maxStress = static_cast<float>(p.stress);
    return v;
}

// The contents of a histogram handle.
inline Cells CellsOf(int h) {
    Cells c;
    int rangeBins = 0, meanBins = 0;
    EXPECT_KOR_OK(RFHistGetBins(h, &rangeBins, &c.shape.rangeWidth, &meanBins, &c.shape.meanMin, &c.shape.meanWidth));
    c.shape.rangeBins = static_cast<uint32_t>(rangeBins);
    c.shape.meanBins = static_cast<uint32_t>(meanBins);
    int n = 0;
    EXPECT_KOR_OK(RFHistGetUsedCount(h, &n));
    std::vector<int> ranges(static_cast<size_t>(n)), means(static_cast<size_t>(n));
    c.cycles.resize(static_cast<size_t>(n));
    int got = 0;
    EXPECT_KOR_OK(RFHistGetUsedAll(h, n, ranges.data(), means.data(), c.cycles.data(), &got));
    for (int k = 0; k < n; ++k) {
        c.cells.push_back(static_cast<uint32_t>(ranges[k]) * c.shape.meanBins + static_cast<uint32_t>(means[k]));
    }
    return c;
}

// A histogram handle with the contents `c`.
inline Hist HistogramOf(const Cells& c) {
    Hist h(RFHistCreate());
    EXPECT_KOR_OK(RFHistSetBins(h, static_cast<int>(c.shape.rangeBins), c.shape.rangeWidth,
                                static_cast<int>(c.shape.meanBins), c.shape.meanMin, c.shape.meanWidth));
    for (size_t k = 0; k < c.cells.size(); ++k) {
        EXPECT_KOR_OK(RFHistSetCount(h, static_cast<int>(c.cells[k] / c.shape.meanBins),
                                     static_cast<int>(c.cells[k] % c.shape.meanBins), c.cycles[k]));
    }
    return h;
}

// Point i of the single-point tests (MakePoint(i), MakeHistogram(i)) as a
// batch element.
inline void AddPoint(Batch* batch, int i) {
    Hist h = MakeHistogram(i);
    batch->Add(RawValues(MakePoint(i)), CellsOf(h));
}

// The point as the single path's data set shows `v`.
inline Point SetViewOf(const XRBPointValues& v) {
    Point p;
    p.node = v.node;
    p.element = v.element;
    p.group = v.group;
    p.temperature = v.temperature;
    p.ratio = v.biaxialityRatio;
    p.sd = v.biaxialitySD;
    p.angle = v.mostPopAngle;
    p.spread = v.angleSpread;
    p.gate = v.biaxialityGate;
    p.type = xrb::points::ElementTypeText(v.elementType);
    p.location = xrb::points::ElementLocationText(v.elementLocation);
    p.minimum = v.actualMinimum;
    p.maximum = v.actualMaximum;
    p.stress = v.maxStress;
    p.stats = v.stats;
    return p;
}

inline void ExpectSameValues(const XRBPointValues& a, const XRBPointValues& b, const std::string& where) {
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a))
        << where << ": node " << a.node << "/" << b.node << " element " << a.element << "/" << b.element;
}

inline void ExpectSameCells(const Cells& want, const Cells& got, const std::string& where) {
    EXPECT_EQ(want.shape.rangeBins, got.shape.rangeBins) << where;
    EXPECT_EQ(want.shape.meanBins, got.shape.meanBins) << where;
    EXPECT_EQ(want.shape.rangeWidth, got.shape.rangeWidth) << where;
    EXPECT_EQ(want.shape.meanMin, got.shape.meanMin) << where;
    EXPECT_EQ(want.shape.meanWidth, got.shape.meanWidth) << where;
    EXPECT_EQ(want.cells, got.cells) << where;
    EXPECT_EQ(want.cycles, got.cycles) << where;
}

// Every point of the open file through RFXRBBulkRead, in batches of at most
// pointCapacity points and cellCapacity cells; checks each batch's cellStart.
inline Batch ReadAllBulk(RCXRBBase* lib, int64_t pointCapacity, int64_t cellCapacity) {
    Batch all;
    std::vector<XRBPointValues> points(static_cast<size_t>(pointCapacity));
    std::vector<XRBHistShape> shapes(static_cast<size_t>(pointCapacity));
    std::vector<int64_t> cellStart(static_cast<size_t>(pointCapacity) + 1, -1);
    std::vector<uint32_t> cells(static_cast<size_t>(cellCapacity));
    std::vector<double> cycles(static_cast<size_t>(cellCapacity));
    for (int64_t first = 0;;) {
        int64_t count = -1;
        const int ok = RFXRBBulkRead(lib, first, pointCapacity, points.data(), shapes.data(), cellStart.data(),
                                     cells.data(), cycles.data(), cellCapacity, &count);
        EXPECT_NE(0, ok) << "bulk read from row " << first << ": " << xrbtest::LastError();
        if (ok == 0 || count == 0) break;
        EXPECT_EQ(0, cellStart[0]);
        EXPECT_LE(cellStart[static_cast<size_t>(count)], cellCapacity);
        for (int64_t k = 0; k < count; ++k) {
            Cells h;
            h.shape = shapes[static_cast<size_t>(k)];
            for (int64_t c = cellStart[static_cast<size_t>(k)]; c < cellStart[static_cast<size_t>(k) + 1]; ++c) {
                h.cells.push_back(cells[static_cast<size_t>(c)]);
                h.cycles.push_back(cycles[static_cast<size_t>(c)]);
            }
            all.Add(points[static_cast<size_t>(k)], h);
        }
        first += count;
    }
    return all;
}

// Every point of the open file through RFXRBLibGetDataPoint, as the set
// shows them, with their histograms.
struct SinglePoints {
    std::vector<Point> points;
    std::vector<Cells> histograms;
};

inline SinglePoints ReadAllSingle(RCXRBBase* lib) {
    SinglePoints all;
    int mode = XRB_READ_FIRST;
    Point p;
    Hist h(0);
    while (ReadPoint(lib, &mode, &p, &h)) {
        all.points.push_back(p);
        all.histograms.push_back(CellsOf(h));
    }
    return all;
}

// Every value and cell the bulk read gave equals what the single path reads.
inline void ExpectBulkMatchesSingle(RCXRBBase* lib, const std::string& where, int64_t pointCapacity = 1024,
                                    int64_t cellCapacity = 1 << 16) {
    const Batch bulk = ReadAllBulk(lib, pointCapacity, cellCapacity);
    const SinglePoints single = ReadAllSingle(lib);
    ASSERT_EQ(single.points.size(), bulk.points.size()) << where;
    for (size_t i = 0; i < bulk.points.size(); ++i) {
        const std::string at = where + ", point " + std::to_string(i);
        ExpectSamePoint(single.points[i], SetViewOf(bulk.points[i]), at);
        ExpectSameCells(single.histograms[i], bulk.HistogramOf(i), at);
    }
}

// Creates `path` in mode 3 with one load case and one material and no
// points, in the byte order `code`: a file of code 102 is one whose records
// are big-endian, as a big-endian writer leaves it.
inline void CreateEmptyFile(const std::string& path, int code) {
    CreateFile(path, 1, 1, 0);
    if (code != KOR_STREAM_LITTLE_ENDIAN) {
        RewriteHeader(path, [code](RCXRBHeader& h) { h.Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, code); });
    }
}

}  // namespace bulkfix

#endif  // XRB_TESTS_BULK_FIXTURE_H
