// The records alone (RFXRBBulkReadRecords) and the checked read without
// cells (RFXRBBulkReadChecked) give the values the whole read gives, from
// every row and in every batch size, in both byte orders; the sizing call
// counts the rows; bad arguments say which.
#include <string>
#include <vector>

#include "bulk_fixture.h"

namespace {

using namespace bulkfix;
using xrbtest::TempDir;

// Checks the reads that leave out cells against the whole read of the same file. CreateMixed
// writes a file whose first rows come from single stores and whose later rows come from one bulk
// store, so that rows of both origins are read. ReadAllBulk then gives the reference batch, and
// the tests compare rows, cell totals and cell counts with it by row number, from different
// starting rows and in different batch sizes. The last tests cover an empty file and the refusals,
// where the returned code, message and function name are compared exactly.
constexpr int kPoints = 25;

// The two reads of values alone; they take the same arguments.
struct ValueReader {
    const char* name;
    // The table runs one test body over both functions; the pointer is also compared with
    // RFXRBBulkReadRecords to pick out the one that has a sizing call.
    int (*read)(RCXRBBase*, int64_t, int64_t, XRBPointValues*, int64_t*);
};
constexpr ValueReader kValueReaders[] = {{"RFXRBBulkReadRecords", RFXRBBulkReadRecords},
                                         {"RFXRBBulkReadChecked", RFXRBBulkReadChecked}};

// A file of byte order `code`: points 0 .. 9 stored one by one, the rest in
// one bulk store.
void CreateMixed(const std::string& path, int code) {
    CreateEmptyFile(path, code);
    Lib lib;
    // A failed ASSERT here returns from this helper only; the calling test goes on and meets the
    // incomplete file itself.
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    // Point i lands in row i, so rows 0 .. 9 come from the single path and rows 10 .. 24 from the
    // batch below.
    for (int i = 0; i < 10; ++i) {
        Hist h = MakeHistogram(i);
        StorePoint(lib, MakePoint(i), h);
    }
    Batch batch;
    for (int i = 10; i < kPoints; ++i) AddPoint(&batch, i);
    ASSERT_KOR_OK(batch.Store(lib));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

TEST(BulkRecords, ValuesEqualTheWholeReadFromEveryRowInEveryBatchSize) {
    TempDir dir;
    for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
        const std::string path = dir.File("mixed" + std::to_string(code) + ".xrb");
        CreateMixed(path, code);
        // {first row, capacity, points read}
        const int64_t cases[][3] = {
            {0, kPoints, kPoints}, {0, 100, kPoints}, {0, 1, 1}, {7, 5, 5}, {24, 3, 1}, {25, 4, 0}, {30, 1, 0},
            {10, 15, 15}};
        for (bool fresh : {true, false})
            for (const ValueReader& valueReader : kValueReaders) {
                Lib lib;
                ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
                // This read gives the reference values and also puts `lib` into the state that the
                // "read before" cases need.
                const Batch whole = ReadAllBulk(lib, 1024, 1 << 16);
                ASSERT_EQ(static_cast<size_t>(kPoints), whole.points.size());
                for (const auto& c : cases) {
                    const std::string where = std::string(valueReader.name) + ", code " + std::to_string(code) +
                                              (fresh ? ", fresh" : ", read before") + ", from " + std::to_string(c[0]) +
                                              " capacity " + std::to_string(c[1]);
                    Lib reader;
                    RCXRBBase* on = lib;
                    if (fresh) {  // an object whose rows are not built yet
                        ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
                        on = reader;
                    }
                    // Capacity 0 with null points asks for the size only. RFXRBBulkReadChecked
                    // refuses a capacity below 1, so it has no such call.
                    if (valueReader.read == RFXRBBulkReadRecords) {
                        int64_t sized = -1;
                        ASSERT_KOR_OK(RFXRBBulkReadRecords(on, c[0], 0, nullptr, &sized)) << where;
                        // The size counts the rows from the first one to the end, whatever
                        // capacity the case uses later: 18 from row 7, and 0 rather than -5 from
                        // row 30.
                        EXPECT_EQ(c[0] < kPoints ? kPoints - c[0] : 0, sized) << where;
                    }
                    // One element more than the capacity, so that the element behind the points
                    // read exists even when the read fills its room: with capacity 25 the marker
                    // is got[25] of 26.
                    std::vector<XRBPointValues> got(static_cast<size_t>(c[1]) + 1);
                    XRBPointValues& behind = got[static_cast<size_t>(c[2])];
                    // The marker is no node the read should give. Where fewer points than the
                    // capacity are read, as in {24, 3, 1}, it lies inside the room given and shows
                    // that unused elements stay untouched.
                    behind.node = -77;
                    int64_t count = -1;
                    ASSERT_KOR_OK(valueReader.read(on, c[0], c[1], got.data(), &count)) << where;
                    // This has to stop the test, because the loop below uses count to index both
                    // arrays.
                    ASSERT_EQ(c[2], count) << where;
                    for (int64_t i = 0; i < count; ++i) {
                        ExpectSameValues(whole.points[static_cast<size_t>(c[0] + i)], got[static_cast<size_t>(i)],
                                         where + ", row " + std::to_string(c[0] + i));
                    }
                    EXPECT_EQ(-77, behind.node) << where << ": written past the points read";
                }
            }
    }
}

// A checked read of every point in order leaves the cell total known, and
// it is the total the whole read gives.
TEST(BulkRecords, TheCheckedReadCountsTheCellsOfTheWholeRead) {
    TempDir dir;
    for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
        const std::string path = dir.File("count" + std::to_string(code) + ".xrb");
        CreateMixed(path, code);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        const Batch whole = ReadAllBulk(lib, 1024, 1 << 16);
        // {batch size}: the totals after reading batch by batch from row 0.
        for (int64_t capacity : {1, 4, 25, 100}) {
            Lib reader;
            ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
            std::vector<XRBPointValues> got(static_cast<size_t>(capacity));
            int64_t first = 0, count = -1;
            // The loop ends with a read that starts behind the last row and gives 0 points without
            // failing. With capacity 4 the reads give six times 4, then 1, then 0; with capacity
            // 100 they give 25, then 0.
            do {
                ASSERT_KOR_OK(RFXRBBulkReadChecked(reader, first, capacity, got.data(), &count)) << capacity;
                first += count;
            } while (count > 0);
            EXPECT_EQ(kPoints, first) << capacity;
            int64_t points = -1, cells = -1;
            // `reader` has made only checked reads, as the whole read ran on the other object, so
            // the cell total cannot come from there.
            ASSERT_KOR_OK(RFXRBBulkCount(reader, &points, &cells));
            EXPECT_EQ(kPoints, points) << capacity;
            EXPECT_EQ(static_cast<int64_t>(whole.cells.size()), cells) << capacity;
        }
    }
}

// The cell counts from the records' links are those of the whole read,
// from every row in every batch size, and they are given without the
// histograms: a point whose cells are damaged (its checksum fails the whole
// read) still has its count.
TEST(BulkRecords, CellCountsFromTheLinksEqualTheWholeRead) {
    TempDir dir;
    for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
        const std::string path = dir.File("counts" + std::to_string(code) + ".xrb");
        CreateMixed(path, code);
        std::vector<int64_t> want;
        {
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
            const Batch whole = ReadAllBulk(lib, 1024, 1 << 16);
            // cellStart has one entry more than there are points, and point i has the cells from
            // entry i up to entry i + 1. Writing the test as i + 1 < size keeps an empty array
            // from wrapping the unsigned size.
            for (size_t i = 0; i + 1 < whole.cellStart.size(); ++i)
                want.push_back(whole.cellStart[i + 1] - whole.cellStart[i]);
        }
        ASSERT_EQ(static_cast<size_t>(kPoints), want.size());
        // {first row, capacity, counts given}
        const int64_t cases[][3] = {
            {0, kPoints, kPoints}, {0, 100, kPoints}, {0, 1, 1}, {7, 5, 5}, {24, 3, 1}, {25, 4, 0}, {30, 1, 0},
            {10, 15, 15}};
        for (const auto& c : cases) {
            SCOPED_TRACE("code " + std::to_string(code) + ", from " + std::to_string(c[0]) + " capacity " +
                         std::to_string(c[1]));
            Lib lib;
            // A new object for each case, so the counts cannot lean on rows that an earlier case
            // has read.
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
            std::vector<int64_t> got(static_cast<size_t>(c[1]), -1);
            int64_t count = -1, sized = -1;
            ASSERT_KOR_OK(RFXRBBulkCellCounts(lib, c[0], 0, nullptr, &sized));
            // The template argument is written out because 0 is an int and the difference an
            // int64_t, from which std::max could not deduce one type.
            EXPECT_EQ(std::max<int64_t>(0, kPoints - c[0]), sized);
            ASSERT_KOR_OK(RFXRBBulkCellCounts(lib, c[0], c[1], got.data(), &count));
            ASSERT_EQ(c[2], count);
            for (int64_t i = 0; i < count; ++i) EXPECT_EQ(want[static_cast<size_t>(c[0] + i)], got[i]) << i;
        }
    }
    // Damage the first cell of the first point with cells (behind its
    // record and the histogram's 44-byte head): the whole read fails there,
    // the counts do not.
    const std::string path = dir.File("counts" + std::to_string(KOR_STREAM_LITTLE_ENDIAN) + ".xrb");
    std::vector<int64_t> before(kPoints, -1);
    {
        Lib lib;
        int64_t count = 0;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        ASSERT_KOR_OK(RFXRBBulkCellCounts(lib, 0, kPoints, before.data(), &count));
    }
    // A point takes its record, 48 bytes of histogram and 12 a cell.
    size_t offset = XRB_DATA_START, k = 0;
    while (k < before.size() && before[k] == 0) offset += XRB_RECORD_SIZE + 48 + 12 * before[k++];
    // k is now the first row with cells and offset the start of its record. Without such a row
    // there would be no cell to damage, and the offset would lie behind the last point.
    ASSERT_LT(k, before.size());
    std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    // Flipping one bit changes the byte whatever it held, and leaves the file size and the place
    // of all other records as they were. Byte 6 lies inside the first 12-byte cell.
    bytes[offset + XRB_RECORD_SIZE + 44 + 6] ^= 0x40;
    xrbtest::WriteBytes(path, bytes);
    // Opened only after the damage is on disk, so nothing read from the intact file can stand in
    // for it.
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    std::vector<int64_t> after(kPoints, -1);
    int64_t count = 0;
    ASSERT_KOR_OK(RFXRBBulkCellCounts(lib, 0, kPoints, after.data(), &count));
    EXPECT_EQ(before, after);
    XRBPointValues v[1];
    XRBHistShape shape[1];
    // One entry more than the point capacity of 1, for the end of the last point's cells.
    int64_t start[2];
    uint32_t cells[64];
    double cycles[64];
    // Only row k is asked for, so the failure is that of the damaged point and not of a neighbour.
    EXPECT_EQ(0, RFXRBBulkRead(lib, static_cast<int64_t>(k), 1, v, shape, start, cells, cycles, 64, &count));
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
}

TEST(BulkRecords, AnEmptyFileHasNoRecords) {
    TempDir dir;
    const std::string path = dir.File("empty.xrb");
    CreateEmptyFile(path, KOR_STREAM_LITTLE_ENDIAN);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    XRBPointValues v[2];
    int64_t count = -1;
    // Reading from row 0 of no rows is a success with count 0, not an error; the -1 before shows
    // that the 0 was written.
    ASSERT_KOR_OK(RFXRBBulkReadRecords(lib, 0, 2, v, &count));
    EXPECT_EQ(0, count);
}

// Bad arguments of the two value readers: each says which, under its own
// name, and reads nothing.
TEST(BulkRecords, BadArgumentsSayWhichAndReadNothing) {
    TempDir dir;
    const std::string path = dir.File("file.xrb");
    CreateMixed(path, KOR_STREAM_LITTLE_ENDIAN);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    XRBPointValues v[4];
    using ReadValues = int (*)(RCXRBBase*, int64_t, int64_t, XRBPointValues*, int64_t*);
    struct Case {
        ReadValues read;
        const char* function;
        int64_t first, capacity;
        XRBPointValues* points;
        const char* message;
    };
    // The two readers differ at capacity 0: for RFXRBBulkReadRecords it is the sizing call, so
    // null points are an error only with a capacity above 0, while RFXRBBulkReadChecked refuses 0
    // itself.
    const Case cases[] = {
        {RFXRBBulkReadRecords, "RFXRBBulkReadRecords", -1, 4, v, "first row -1 is negative"},
        {RFXRBBulkReadRecords, "RFXRBBulkReadRecords", 0, -1, v, "pointCapacity -1 is negative"},
        {RFXRBBulkReadRecords, "RFXRBBulkReadRecords", 0, 4, nullptr, "points is null, but pointCapacity is 4"},
        {RFXRBBulkReadChecked, "RFXRBBulkReadChecked", -1, 4, v, "first row -1 is negative"},
        {RFXRBBulkReadChecked, "RFXRBBulkReadChecked", 0, 0, v, "pointCapacity 0 is below 1"},
        {RFXRBBulkReadChecked, "RFXRBBulkReadChecked", 0, 4, nullptr, "points is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + ": " + c.message);
        int64_t count = -1;
        EXPECT_EQ(0, c.read(lib, c.first, c.capacity, c.points, &count));
        // A refused call still sets count to 0, so a caller that loops on count does not go on
        // with an old value.
        EXPECT_EQ(0, count);
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage());
        EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
    }
    for (const ReadValues read : {RFXRBBulkReadRecords, RFXRBBulkReadChecked}) {
        EXPECT_EQ(0, read(lib, 0, 4, v, nullptr));
        EXPECT_EQ("count is null", xrbtest::LastErrorMessage());
        int64_t count = -1;
        EXPECT_EQ(0, read(nullptr, 0, 4, v, &count));
        EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
        EXPECT_EQ(0, count);
        // Created but not opened: a valid handle, so the error differs from the one for a null
        // handle.
        Lib closed;
        EXPECT_EQ(0, read(closed, 0, 4, v, &count));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
    }
    // RFXRBBulkCellCounts fills int64_t counts instead of point values, so it does not fit the
    // ReadValues type, and its refusals are checked apart.
    int64_t counts[4];
    const struct {
        int64_t first, capacity;
        int64_t* counts;
        const char* message;
    } countCases[] = {
        {-1, 4, counts, "first row -1 is negative"},
        {0, -1, counts, "pointCapacity -1 is negative"},
        {0, 4, nullptr, "cellCounts is null, but pointCapacity is 4"},
    };
    for (const auto& c : countCases) {
        SCOPED_TRACE(c.message);
        int64_t count = -1;
        EXPECT_EQ(0, RFXRBBulkCellCounts(lib, c.first, c.capacity, c.counts, &count));
        EXPECT_EQ(0, count);
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage());
        EXPECT_EQ("RFXRBBulkCellCounts", xrbtest::LastErrorFunction());
    }
    EXPECT_EQ(0, RFXRBBulkCellCounts(lib, 0, 4, counts, nullptr));
    EXPECT_EQ("count is null", xrbtest::LastErrorMessage());
    int64_t count = -1;
    EXPECT_EQ(0, RFXRBBulkCellCounts(nullptr, 0, 4, counts, &count));
    EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
    Lib closed;
    EXPECT_EQ(0, RFXRBBulkCellCounts(closed, 0, 4, counts, &count));
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
}

}  // namespace
