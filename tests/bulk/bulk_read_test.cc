// Reading through the bulk interface gives what the single-point path reads
// from the same file: files of single stores, of bulk stores and of both,
// little- and big-endian, with empty, one-mean-bin and large histograms and
// repeated node/element pairs, in batches of every size.
#include <string>
#include <vector>

#include "bulk_fixture.h"
#include "xrblib.hpp"

namespace {

using namespace bulkfix;
using xrbtest::TempDir;

// Byte orders the looping tests run through. The code also goes into each file name, so the second
// round never meets the file of the first.
constexpr int kCodes[] = {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN};

std::string CodeName(int code) { return code == KOR_STREAM_BIG_ENDIAN ? "big-endian" : "little-endian"; }

// Points 0 .. count-1 stored one by one in a file of byte order `code`.
void StoreSingly(const std::string& path, int code, int count) {
    // The byte order has to be settled while the file holds no points, since the header is
    // rewritten and records are not converted. Every store below then writes in the order the
    // header names.
    CreateEmptyFile(path, code);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    for (int i = 0; i < count; ++i) {
        Hist h = MakeHistogram(i);
        StorePoint(lib, MakePoint(i), h);
    }
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

TEST(BulkRead, SingleStoredFilesReadTheSameInEveryBatchSize) {
    TempDir dir;
    for (int code : kCodes) {
        const std::string path = dir.File("single" + std::to_string(code) + ".xrb");
        StoreSingly(path, code, 40);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        // Without this check a header that kept the default order would let the big-endian round
        // pass while testing little-endian data again.
        ASSERT_EQ(code, lib->points.streamCode());
        // Whole file at once, one point a call, and capacities that end
        // batches on the cells (MakeHistogram uses at most 7 cells).
        const int64_t capacities[][2] = {{1024, 1 << 16}, {1, 7}, {3, 1 << 16}, {1024, 7}, {5, 9}, {2, 8}};
        // With 0, 1, 2 and 3 cells in rows 0 to 3 and 4 in row 4, capacities 1024/7 end the first
        // batch after four points, because 6 + 4 is over 7. With 3/65536 the points end it after
        // row 2. No cell capacity is below 7, since a read fails when its first point alone does
        // not fit.
        for (const auto& capacity : capacities) {
            // A wrong number of points ends only this call, as ASSERT_EQ returns from the helper,
            // so the remaining capacities are still tried.
            ExpectBulkMatchesSingle(
                lib, CodeName(code) + " capacities " + std::to_string(capacity[0]) + "/" + std::to_string(capacity[1]),
                capacity[0], capacity[1]);
        }
        int64_t points = -1, cells = -1;
        ASSERT_KOR_OK(RFXRBBulkCount(lib, &points, &cells));
        EXPECT_EQ(40, points);
        int64_t want = 0;
        // The expected total comes from freshly made histograms, not from the file, so a cell lost
        // in the store shows up here too.
        for (int i = 0; i < 40; ++i) {
            Hist h = MakeHistogram(i);
            want += static_cast<int64_t>(CellsOf(h).cells.size());
        }
        EXPECT_EQ(want, cells);
    }
}

TEST(BulkRead, BulkStoredPointsReadTheSameThroughBothPaths) {
    TempDir dir;
    for (int code : kCodes) {
        const std::string path = dir.File("bulk" + std::to_string(code) + ".xrb");
        CreateEmptyFile(path, code);
        Batch batch;
        for (int i = 0; i < 25; ++i) AddPoint(&batch, i);
        {
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
            ASSERT_KOR_OK(batch.Store(lib));
            // Read back on the object that stored them, before the close.
            ExpectBulkMatchesSingle(lib, CodeName(code) + " before the close");
            // The close comes before the second open, so the reads below go through an object that
            // never held the batch.
            ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        }
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        // Both limits end batches here: rows 0 to 3 stop at four points with 6 cells, then rows 4
        // and 5 stop at 6 cells because the 6 of row 6 would make 12.
        ExpectBulkMatchesSingle(lib, CodeName(code), 4, 10);
        // Comparing the two read paths cannot show an error they share, so the points are also
        // held against the batch that was stored. ExpectSameValues compares the raw bytes, before
        // codes become text.
        const Batch back = ReadAllBulk(lib, 7, 100);
        ASSERT_EQ(batch.points.size(), back.points.size());
        for (size_t i = 0; i < batch.points.size(); ++i) {
            ExpectSameValues(batch.points[i], back.points[i], "point " + std::to_string(i));
            ExpectSameCells(batch.HistogramOf(i), back.HistogramOf(i), "point " + std::to_string(i));
        }
    }
}

TEST(BulkRead, MixedSingleAndBulkStoresOnOneObjectReadInStorageOrder) {
    TempDir dir;
    for (int code : kCodes) {
        const std::string path = dir.File("mixed" + std::to_string(code) + ".xrb");
        CreateEmptyFile(path, code);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        // single 0-2, bulk 3-9, single 10, bulk 11, reads between, single 12.
        for (int i = 0; i < 3; ++i) {
            // MakePoint and MakeHistogram take the same index as the row the point will have,
            // which lets the check after the reopen compare row i with point i across all the
            // stores.
            Hist h = MakeHistogram(i);
            StorePoint(lib, MakePoint(i), h);
        }
        Batch first;
        for (int i = 3; i < 10; ++i) AddPoint(&first, i);
        ASSERT_KOR_OK(first.Store(lib));
        // Both paths walk all ten points between two stores. The stores that follow must still
        // append behind row 9, which the check of rows 10 to 12 confirms.
        ExpectBulkMatchesSingle(lib, "after the first batch", 2, 100);
        {
            Hist h = MakeHistogram(10);
            StorePoint(lib, MakePoint(10), h);
        }
        Batch second;
        AddPoint(&second, 11);
        ASSERT_KOR_OK(second.Store(lib));
        {
            Hist h = MakeHistogram(12);
            StorePoint(lib, MakePoint(12), h);
        }
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));

        Lib reader;
        ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
        const SinglePoints single = ReadAllSingle(reader);
        // 3 + 7 + 1 + 1 + 1 points. Stopping on another number keeps the loop below from indexing
        // past the end.
        ASSERT_EQ(13u, single.points.size());
        for (int i = 0; i < 13; ++i) {
            ExpectSamePoint(AsStored(MakePoint(i)), single.points[static_cast<size_t>(i)],
                            CodeName(code) + " point " + std::to_string(i));
        }
        // Rows 3 to 5 fill a batch by points with 3 + 4 + 2 cells; row 6 then stands alone,
        // because 6 + 7 is over 12. Batches therefore end at other places than the stores did.
        ExpectBulkMatchesSingle(reader, CodeName(code) + " mixed", 3, 12);
    }
}

TEST(BulkRead, EmptyOneMeanBinAndLargeHistograms) {
    TempDir dir;
    const std::string path = dir.File("shapes.xrb");
    CreateEmptyFile(path, KOR_STREAM_LITTLE_ENDIAN);
    Batch batch;
    Cells empty;  // 1 x 1, no cycles
    // A histogram without cells still has a shape that must survive the store. In the batch it
    // shows as two equal neighbours in cellStart.
    empty.shape = XRBHistShape{40, 6, 12.5, -30.0, 10.0};
    batch.Add(RawValues(MakePoint(0)), empty);
    Cells rangeOnly;
    rangeOnly.shape = XRBHistShape{64, 1, 5.0, 0.0, 0.0};  // one mean bin: its width is not looked at
    // With one mean bin the cell number is the range bin itself. The step of 3 uses bins 0, 3 and
    // so on to 63, which makes 22 cells.
    for (uint32_t k = 0; k < 64; k += 3) {
        rangeOnly.cells.push_back(k);
        rangeOnly.cycles.push_back(1.0 + k);
    }
    batch.Add(RawValues(MakePoint(1)), rangeOnly);
    Cells large;
    large.shape = XRBHistShape{2000, 40, 1.0, -100.0, 5.0};
    // Every second cell of 2000 x 40 is used, 40000 in all. A cell number is range bin times 40
    // plus mean bin, so cell 82 is range bin 2, mean bin 2.
    for (uint32_t k = 0; k < 80000; k += 2) {
        large.cells.push_back(k);
        large.cycles.push_back(0.25 * (k + 1));
    }
    batch.Add(RawValues(MakePoint(2)), large);
    batch.Add(RawValues(MakePoint(3)), empty);
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        ASSERT_KOR_OK(batch.Store(lib));
        // The same points stored singly behind them.
        for (size_t i = 0; i < 4; ++i) {
            // The handle is rebuilt from the batch's own cells, so rows 4 to 7 must read back like
            // rows 0 to 3.
            Hist h = HistogramOf(batch.HistogramOf(i));
            StorePoint(lib, MakePoint(static_cast<int>(i)), h);
        }
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    // The cell capacity is exactly what the large histogram needs. The batches hold rows 0-1, 2-4,
    // 5 and 6-7: the empty rows 3 and 4 still fit behind the full 40000 cells, the 22 cells of row
    // 5 do not.
    ExpectBulkMatchesSingle(lib, "shapes", 8, 40000);
    const Batch back = ReadAllBulk(lib, 8, 40000);
    ASSERT_EQ(8u, back.points.size());
    for (size_t i = 0; i < 8; ++i) ExpectSameCells(batch.HistogramOf(i % 4), back.HistogramOf(i), std::to_string(i));
    int64_t points = 0, cells = 0;
    ASSERT_KOR_OK(RFXRBBulkCount(lib, &points, &cells));
    EXPECT_EQ(8, points);
    // Used cells are counted, not the bins of the shapes: 2 * (22 + 40000) = 80044.
    EXPECT_EQ(2 * static_cast<int64_t>(batch.cells.size()), cells);
}

TEST(BulkRead, BatchesEndBeforeAPointThatDoesNotFitAndFailOnlyWhenOneAloneCannot) {
    TempDir dir;
    const std::string path = dir.File("fit.xrb");
    StoreSingly(path, KOR_STREAM_LITTLE_ENDIAN, 8);  // points 0 .. 7 use 0, 1, 2, 3, 4, 2, 6, 7 cells
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    XRBPointValues points[8];
    XRBHistShape shapes[8];
    int64_t cellStart[9];
    uint32_t cells[12];
    double cycles[12];
    int64_t count = -1;
    // From row 3: 3 + 4 cells fit in 8, 2 more do not.
    ASSERT_KOR_OK(RFXRBBulkRead(lib, 3, 8, points, shapes, cellStart, cells, cycles, 8, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0, cellStart[0]);
    EXPECT_EQ(3, cellStart[1]);
    EXPECT_EQ(7, cellStart[2]);
    EXPECT_EQ(MakePoint(3).node, points[0].node);
    EXPECT_EQ(MakePoint(4).node, points[1].node);
    // Row 7 alone needs 7 cells.
    EXPECT_EQ(0, RFXRBBulkRead(lib, 7, 8, points, shapes, cellStart, cells, cycles, 6, &count));
    EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
    EXPECT_EQ("data point 7 needs 7 cells, more than cellCapacity 6", xrbtest::LastErrorMessage());
    EXPECT_EQ(0, count);
    EXPECT_EQ(7, cellStart[1]);  // the cells it needs
    // Row 0 has no cells and fits in none; the point capacity ends the batch.
    ASSERT_KOR_OK(RFXRBBulkRead(lib, 0, 1, points, shapes, cellStart, nullptr, nullptr, 0, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, cellStart[1]);
    // At and past the end: a success with no points.
    for (int64_t first : {int64_t{8}, int64_t{9}, int64_t{1} << 40}) {
        count = -1;
        ASSERT_KOR_OK(RFXRBBulkRead(lib, first, 8, points, shapes, cellStart, cells, cycles, 12, &count));
        EXPECT_EQ(0, count) << first;
        EXPECT_EQ(0, cellStart[0]);
    }
}

// xrb::bulk_read grows the arrays, from a given place on, to what the one
// point that does not fit needs and reads once more; what fits is read as
// RFXRBBulkRead reads it.
TEST(BulkRead, TheWrapperGrowsTheCellsOnceForAPointThatAloneNeedsMore) {
    TempDir dir;
    const std::string path = dir.File("grow.xrb");
    StoreSingly(path, KOR_STREAM_LITTLE_ENDIAN, 8);  // points 0 .. 7 use 0, 1, 2, 3, 4, 2, 6, 7 cells
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    struct Case {
        int64_t first, points;
        size_t base, cells;  // the arrays' place and size before the call
        int64_t count;       // points read
        size_t cellsAfter;   // the arrays' size after it
    };
    const Case cases[] = {
        {7, 8, 0, 6, 1, 7},    // row 7 alone needs 7: grown to that
        {7, 8, 5, 5, 1, 12},   // the same behind 5 cells that are kept
        {6, 8, 0, 0, 1, 6},    // from none
        {3, 8, 0, 8, 2, 8},    // 3 + 4 fit: not grown, the batch ends
        {0, 8, 0, 64, 8, 64},  // everything fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("from row " + std::to_string(c.first) + " with " + std::to_string(c.cells) + " cells at " +
                     std::to_string(c.base));
        std::vector<XRBPointValues> points(static_cast<size_t>(c.points));
        std::vector<XRBHistShape> shapes(points.size());
        std::vector<int64_t> cellStart(points.size() + 1, -1);
        std::vector<uint32_t> cells(c.cells, 99);
        std::vector<double> cycles(c.cells, -1.0);
        int64_t count = -1;
        ASSERT_KOR_OK(xrb::bulk_read(lib.get(), c.first, c.points, points.data(), shapes.data(), cellStart.data(),
                                     cells, cycles, c.base, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.cellsAfter, cells.size());
        EXPECT_EQ(cells.size(), cycles.size());
        for (size_t i = 0; i < c.base; ++i) EXPECT_EQ(99u, cells[i]) << "kept cell " << i;
        EXPECT_EQ(MakePoint(static_cast<int>(c.first)).node, points[0].node);
        Hist h = MakeHistogram(static_cast<int>(c.first));
        const auto expected = CellsOf(h);
        ASSERT_LE(expected.cells.size(), static_cast<size_t>(cellStart[1]));
        for (size_t k = 0; k < expected.cells.size(); ++k) {
            EXPECT_EQ(expected.cells[k], cells[c.base + k]) << k;
            EXPECT_EQ(expected.cycles[k], cycles[c.base + k]) << k;
        }
    }
    // A failure of another kind is not retried.
    std::vector<uint32_t> cells(4);
    std::vector<double> cycles(4);
    XRBPointValues point;
    XRBHistShape shape;
    int64_t cellStart[2];
    int64_t count = -1;
    EXPECT_EQ(0, xrb::bulk_read(lib.get(), -1, 1, &point, &shape, cellStart, cells, cycles, 0, &count));
    EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
    EXPECT_EQ(4u, cells.size());
}

TEST(BulkRead, ReadsKeepTheSequentialCursorOfTheSinglePath) {
    TempDir dir;
    const std::string path = dir.File("cursor.xrb");
    StoreSingly(path, KOR_STREAM_LITTLE_ENDIAN, 5);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    // ReadPoint gets the address of mode, so this one variable has to serve all three reads for
    // the last to continue the sequence.
    int mode = XRB_READ_FIRST;
    Point p;
    ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr));
    ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr));
    // A batch read, a count and a lookup (each walking the chain first).
    Batch ignored = ReadAllBulk(lib, 2, 100);
    EXPECT_EQ(5, ignored.Count());
    int64_t points = 0;
    ASSERT_KOR_OK(RFXRBBulkCount(lib, &points, nullptr));
    int32_t node = MakePoint(4).node, element = MakePoint(4).element;
    // Starts at -2 because -1 is a real answer of the lookup, meaning no such pair.
    int64_t row = -2;
    ASSERT_KOR_OK(RFXRBBulkLookup(lib, 1, &node, &element, &row));
    EXPECT_EQ(4, row);
    // Had the bulk calls moved the cursor to the end, this read would find no point; had they
    // reset it, point 0 would come back.
    ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr));
    ExpectSamePoint(AsStored(MakePoint(2)), p, "the point after the two read before");
}

TEST(BulkLookup, FindsTheFirstPointStoredWithEachPairOrMinusOne) {
    TempDir dir;
    const std::string path = dir.File("lookup.xrb");
    CreateEmptyFile(path, KOR_STREAM_BIG_ENDIAN);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    // Rows 0-4 points 0-4; row 5 repeats point 2's pair, row 6 point 0's.
    Batch batch;
    for (int i = 0; i < 5; ++i) AddPoint(&batch, i);
    AddPoint(&batch, 2);
    AddPoint(&batch, 0);
    ASSERT_KOR_OK(batch.Store(lib));
    // The last query joins the node of point 1 with the element of point 2. Both occur in the file
    // but not together, so a match on one number alone would show. The fourth query, 5 and 5, is
    // on no point.
    const std::vector<int32_t> nodes = {MakePoint(2).node, MakePoint(0).node, MakePoint(4).node, 5, MakePoint(1).node};
    const std::vector<int32_t> elements = {MakePoint(2).element, MakePoint(0).element, MakePoint(4).element, 5,
                                           MakePoint(2).element};
    std::vector<int64_t> rows(nodes.size(), -2);
    ASSERT_KOR_OK(RFXRBBulkLookup(lib, static_cast<int64_t>(nodes.size()), nodes.data(), elements.data(), rows.data()));
    EXPECT_EQ((std::vector<int64_t>{2, 0, 4, -1, -1}), rows);
    // The single lookup finds the same first points.
    for (size_t i = 0; i < 3; ++i) {
        int node = nodes[i], element = elements[i], mode = 0;
        Point p;
        ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr, &node, &element));
        const Batch one = ReadAllBulk(lib, 1, 100);
        // The single path shows codes as text, so its point goes back through RawValues before the
        // bytes can be compared.
        ExpectSameValues(one.points[static_cast<size_t>(rows[i])], RawValues(AsStored(p)),
                         "lookup " + std::to_string(i));
    }
    // A store puts the index out of date: the lookup finds the new point.
    Batch later;
    AddPoint(&later, 9);
    ASSERT_KOR_OK(later.Store(lib));
    int32_t node = MakePoint(9).node, element = MakePoint(9).element;
    int64_t row = -2;
    ASSERT_KOR_OK(RFXRBBulkLookup(lib, 1, &node, &element, &row));
    // The first batch filled rows 0 to 6, so the new point is row 7.
    EXPECT_EQ(7, row);
    ASSERT_KOR_OK(RFXRBBulkLookup(lib, 0, nullptr, nullptr, nullptr));
}

}  // namespace
