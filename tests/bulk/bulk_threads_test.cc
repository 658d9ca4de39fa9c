// Reads on several threads give exactly what one thread gives: the same
// values, shapes, cellStart and cells in storage order on good files of both
// byte orders, and the same failure (code, message, function) and count on
// damaged ones, for every batch size. The rows the reads collect as they go
// are the rows of the walk, and once every point is read the totals need no
// further reading.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "bulk_fixture.h"
#include "format/point_window.h"
#include "points/parallel.h"

namespace {

using namespace bulkfix;
using xrbtest::TempDir;

constexpr int kPoints = 60;
constexpr int kCodes[] = {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN};
constexpr int kThreadSettings[] = {2, 3, 4, 8, 0};
// {pointCapacity, cellCapacity}: whole file, batches ended by points, by
// cells, and one point a call.
constexpr int64_t kCapacities[][2] = {{1024, 1 << 16}, {7, 1 << 16}, {1024, 23}, {1, 15}, {16, 40}};

// Point i has a histogram of 3 x 5 bins with (i * 7) % 16 cells, so that
// batches of points hold differing numbers of cells, some none.
Cells CellsOfPoint(int i) {
    Cells c;
    c.shape = XRBHistShape{3, 5, 10.0, -20.0, 8.0};
    const int n = (i * 7) % 16;
    for (int k = 0; k < n && k < 15; ++k) {
        c.cells.push_back(static_cast<uint32_t>(k));
        c.cycles.push_back(0.5 + i + 0.125 * k);
    }
    return c;
}

// A file of several pieces of the window: points of 90 to 129 cells of a
// 400 x 300 histogram (about 1.4 KiB each) and one point, kHugePoint, whose
// histogram alone is larger than a piece.
constexpr int kWidePoints = 2600;
constexpr int kHugePoint = 1700;
constexpr uint32_t kHugeCells = 100000;

Cells WideCellsOfPoint(int i) {
    Cells c;
    c.shape = XRBHistShape{400, 300, 10.0, -20.0, 8.0};
    const uint32_t n = i == kHugePoint ? kHugeCells : static_cast<uint32_t>(90 + i % 40);
    for (uint32_t k = 0; k < n; ++k) {
        c.cells.push_back(k + static_cast<uint32_t>(i % 3));
        c.cycles.push_back(0.5 + i + 0.125 * k);
    }
    return c;
}

void StoreFile(const std::string& path, int code, int points = kPoints, Cells (*cellsOf)(int) = CellsOfPoint) {
    CreateEmptyFile(path, code);
    Batch batch;
    for (int i = 0; i < points; ++i) batch.Add(RawValues(MakePoint(i % 9)), cellsOf(i));
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    ASSERT_KOR_OK(batch.Store(lib));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

// What one call of RFXRBBulkRead gave.
struct Call {
    int ok = 0;
    int64_t count = -1;
    int code = 0;
    std::string message, function;
    std::vector<uint8_t> points, shapes;
    std::vector<int64_t> cellStart;
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

// Every batch from row 0 on with `threads`, on a fresh object (so that the
// reads collect the rows), as far as the reads go; then the batches that
// start at each row up to `lastStart`, which read on the rows collected or
// walked.
std::vector<Call> ReadAll(const std::string& path, int threads, int64_t pointCapacity, int64_t cellCapacity,
                          int64_t lastStart = kPoints) {
    Lib lib;
    EXPECT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_KOR_OK(RFXRBBulkSetThreads(lib, threads));
    std::vector<Call> calls;
    const auto read = [&](int64_t first) {
        Call c;
        std::vector<XRBPointValues> points(static_cast<size_t>(pointCapacity));
        std::vector<XRBHistShape> shapes(static_cast<size_t>(pointCapacity));
        c.cellStart.assign(static_cast<size_t>(pointCapacity) + 1, -1);
        c.cells.assign(static_cast<size_t>(cellCapacity), 0);
        c.cycles.assign(static_cast<size_t>(cellCapacity), 0.0);
        RFErrorClear();
        c.ok = RFXRBBulkRead(lib, first, pointCapacity, points.data(), shapes.data(), c.cellStart.data(),
                             c.cells.data(), c.cycles.data(), cellCapacity, &c.count);
        if (c.ok == 0) {
            c.code = xrbtest::LastErrorCode();
            c.message = xrbtest::LastErrorMessage();
            c.function = xrbtest::LastErrorFunction();
            // The outputs of a failed read are unspecified.
            c.cellStart.clear();
            c.cells.clear();
            c.cycles.clear();
        } else {
            const size_t n = static_cast<size_t>(c.count);
            c.points.assign(reinterpret_cast<const uint8_t*>(points.data()),
                            reinterpret_cast<const uint8_t*>(points.data() + n));
            c.shapes.assign(reinterpret_cast<const uint8_t*>(shapes.data()),
                            reinterpret_cast<const uint8_t*>(shapes.data() + n));
            c.cellStart.resize(n + 1);
            c.cells.resize(static_cast<size_t>(c.cellStart[n]));
            c.cycles.resize(static_cast<size_t>(c.cellStart[n]));
        }
        calls.push_back(c);
        return c;
    };
    for (int64_t first = 0;;) {
        const Call c = read(first);
        if (c.ok == 0 || c.count == 0) break;
        first += c.count;
    }
    for (int64_t first = 0; first <= lastStart; ++first) read(first);
    return calls;
}

void ExpectSameCalls(const std::vector<Call>& want, const std::vector<Call>& got, const std::string& where) {
    ASSERT_EQ(want.size(), got.size()) << where;
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string at = where + ", call " + std::to_string(i);
        EXPECT_EQ(want[i].ok, got[i].ok) << at;
        EXPECT_EQ(want[i].count, got[i].count) << at;
        EXPECT_EQ(want[i].code, got[i].code) << at;
        EXPECT_EQ(want[i].message, got[i].message) << at;
        EXPECT_EQ(want[i].function, got[i].function) << at;
        EXPECT_EQ(want[i].points, got[i].points) << at;
        EXPECT_EQ(want[i].shapes, got[i].shapes) << at;
        EXPECT_EQ(want[i].cellStart, got[i].cellStart) << at;
        EXPECT_EQ(want[i].cells, got[i].cells) << at;
        EXPECT_EQ(want[i].cycles, got[i].cycles) << at;
    }
}

// The offsets of the records of a file whose records are in stream code
// `code`, by their links.
std::vector<int64_t> RecordOffsets(const std::string& path, int code = KOR_STREAM_LITTLE_ENDIAN) {
    const std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    const int64_t dataEnd = ReadHeaderValues(path).dataEnd;
    const auto linkAt = [&](int64_t at) {
        uint64_t link = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t byte = bytes.at(static_cast<size_t>(at + XRB_RECORD_LINK_OFFSET + i));
            link |= uint64_t{byte} << (8 * (code == KOR_STREAM_BIG_ENDIAN ? 7 - i : i));
        }
        return static_cast<int64_t>(link);
    };
    std::vector<int64_t> offsets;
    for (int64_t at = XRB_DATA_START; at < dataEnd; at = linkAt(at)) offsets.push_back(at);
    return offsets;
}

class BulkThreads : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(BulkThreads, GoodFilesReadTheSameOnEveryThreadCount) {
    for (int code : kCodes) {
        const std::string path = dir_.File("good" + std::to_string(code) + ".xrb");
        StoreFile(path, code);
        for (const auto& capacity : kCapacities) {
            const std::vector<Call> one = ReadAll(path, 1, capacity[0], capacity[1]);
            // The single thread's reads are those of the single-point path.
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
            ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, 1));
            ExpectBulkMatchesSingle(lib, "one thread", capacity[0], capacity[1]);
            for (int threads : kThreadSettings) {
                ExpectSameCalls(one, ReadAll(path, threads, capacity[0], capacity[1]),
                                "code " + std::to_string(code) + ", threads " + std::to_string(threads) +
                                    ", capacities " + std::to_string(capacity[0]) + "/" + std::to_string(capacity[1]));
            }
        }
    }
}

TEST_F(BulkThreads, DamagedFilesFailTheSameOnEveryThreadCount) {
    const std::string good = dir_.File("good.xrb");
    StoreFile(good, KOR_STREAM_LITTLE_ENDIAN);
    const std::vector<int64_t> o = RecordOffsets(good);
    ASSERT_EQ(static_cast<size_t>(kPoints), o.size());
    const int64_t form = XRB_RECORD_SIZE;  // the histogram behind a record
    struct Damage {
        const char* name;
        int64_t offset;
        int delta;
        bool fails;  // some read fails; else every read succeeds
    };
    // Points 1 .. 15 cycle through 7, 14, 5, 12, 3, 10, 1, 8, 15, ... cells.
    const Damage cases[] = {
        {"a checksum byte of point 40", o[41] - 1, 1, true},
        {"the first cell of point 33 raised past the second", o[33] + form + 44, 5, true},
        {"the last cell of point 2 (14 cells) beyond the 15 bins", o[2] + form + 44 + 13 * 12, 9, true},
        {"a count of point 25 made infinite", o[25] + form + 44 + 4 + 7, 0x70, true},
        {"the magic of point 50", o[50] + form, 1, true},
        {"the link of point 12", o[12] + XRB_RECORD_LINK_OFFSET, 12, true},
        {"the link of point 57 beyond dataEnd", o[57] + XRB_RECORD_LINK_OFFSET + 2, 1, true},
        {"the count of point 9's entries", o[9] + form + 40, 1, true},
        {"the node of point 30 (not checked: reads the same)", o[30], 1, false},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const std::string path = dir_.File("damaged.xrb");
        xrbtest::WriteBytes(path, xrbtest::ReadBytes(good));
        xrbtest::IncrementByte(path, d.offset, d.delta);
        for (const auto& capacity : kCapacities) {
            const std::vector<Call> one = ReadAll(path, 1, capacity[0], capacity[1]);
            size_t failures = 0;
            for (const Call& c : one) failures += c.ok == 0 ? 1 : 0;
            EXPECT_EQ(d.fails, failures > 0) << capacity[0] << "/" << capacity[1];
            for (int threads : kThreadSettings) {
                ExpectSameCalls(one, ReadAll(path, threads, capacity[0], capacity[1]),
                                std::string(d.name) + ", threads " + std::to_string(threads) + ", capacities " +
                                    std::to_string(capacity[0]) + "/" + std::to_string(capacity[1]));
            }
        }
    }
}

TEST_F(BulkThreads, EntriesBehindAGoodChecksumAreCheckedEachWithItsMessage) {
    // Point 2's 14 entries written again whole, with a checksum that
    // matches: only the check of the entries can find them wrong.
    const std::string good = dir_.File("good.xrb");
    StoreFile(good, KOR_STREAM_LITTLE_ENDIAN);
    const std::vector<int64_t> o = RecordOffsets(good);
    const Cells point = CellsOfPoint(2);
    ASSERT_EQ(14u, point.cells.size());
    struct Entries {
        const char* name;
        size_t entry;
        uint32_t cell;
        double cycles;
        const char* message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Entries cases[] = {
        {"a cell beyond the 15 bins", 13, 15, 1.0, "histogram bin 15 of entry 13 is out of order"},
        {"a cell below the one before it", 6, 4, 1.0, "histogram bin 4 of entry 6 is out of order"},
        {"a cell equal to the one before it", 1, 0, 1.0, "histogram bin 0 of entry 1 is out of order"},
        {"a count of zero", 9, 9, 0.0, "histogram entry 9 holds 0 cycles"},
        {"an infinite count", 0, 0, inf, "histogram entry 0 holds inf cycles"},
        {"a NaN count", 12, 12, std::nan(""), "histogram entry 12 holds nan cycles"},
    };
    for (const Entries& e : cases) {
        SCOPED_TRACE(e.name);
        const std::string path = dir_.File("entries.xrb");
        std::vector<uint8_t> bytes = xrbtest::ReadBytes(good);
        Cells bad = point;
        bad.cells[e.entry] = e.cell;
        bad.cycles[e.entry] = e.cycles;
        const RCHistForm::Shape shape{bad.shape.rangeBins, bad.shape.meanBins, bad.shape.rangeWidth, bad.shape.meanMin,
                                      bad.shape.meanWidth};
        RCHistForm::Encode(shape, 14, bad.cells.data(), sizeof(uint32_t), bad.cycles.data(), sizeof(double),
                           bytes.data() + o[2] + XRB_RECORD_SIZE);
        xrbtest::WriteBytes(path, bytes);
        for (const auto& capacity : kCapacities) {
            const std::vector<Call> one = ReadAll(path, 1, capacity[0], capacity[1]);
            ASSERT_FALSE(one.empty());
            const Call& failed = one[capacity[0] > 2 ? 0 : 2];  // the batch that holds point 2
            EXPECT_EQ(0, failed.ok) << capacity[0];
            EXPECT_EQ("data point at row 2, offset " + std::to_string(o[2]) + ", is damaged: " + e.message,
                      failed.message)
                << capacity[0];
            EXPECT_EQ("RFXRBBulkRead", failed.function) << capacity[0];
            for (int threads : kThreadSettings) {
                ExpectSameCalls(one, ReadAll(path, threads, capacity[0], capacity[1]),
                                std::string(e.name) + ", threads " + std::to_string(threads));
            }
        }
    }
}

TEST_F(BulkThreads, ADamagedReadFailsWithTheSingleThreadsMessage) {
    // The checksum of point 20 damaged: a whole-file read on four threads
    // fails as the single-point path does, naming the row, under the call
    // made, with the 20 points in front of it read.
    const std::string path = dir_.File("checksum.xrb");
    StoreFile(path, KOR_STREAM_LITTLE_ENDIAN);
    const std::vector<int64_t> o = RecordOffsets(path);
    xrbtest::IncrementByte(path, o[21] - 1);
    const std::vector<Call> four = ReadAll(path, 4, 1024, 1 << 16);
    ASSERT_FALSE(four.empty());
    EXPECT_EQ(0, four[0].ok);
    EXPECT_EQ(20, four[0].count);
    EXPECT_EQ(KOR_ERR_FORMAT, four[0].code);
    EXPECT_EQ("data point at row 20, offset " + std::to_string(o[20]) +
                  ", is damaged: histogram is damaged (checksum mismatch)",
              four[0].message);
    EXPECT_EQ("RFXRBBulkRead", four[0].function);
}

TEST_F(BulkThreads, ReadsCollectTheRowsOfTheWalkAndTheTotals) {
    const std::string path = dir_.File("rows.xrb");
    StoreFile(path, KOR_STREAM_LITTLE_ENDIAN);
    const std::vector<int64_t> o = RecordOffsets(path);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // The last round damaged the file's histograms on disk.
        StoreFile(path, KOR_STREAM_LITTLE_ENDIAN);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, threads));
        const Batch all = ReadAllBulk(lib, 9, 1 << 16);
        ASSERT_EQ(static_cast<size_t>(kPoints), all.points.size());
        ASSERT_TRUE(lib->points.rowsWhole());
        for (int i = 0; i < kPoints; ++i) {
            EXPECT_EQ(o[static_cast<size_t>(i)], lib->points.rows()[i].offset) << i;
            EXPECT_EQ(all.points[static_cast<size_t>(i)].node, lib->points.rows()[i].node) << i;
            EXPECT_EQ(all.points[static_cast<size_t>(i)].element, lib->points.rows()[i].element) << i;
        }
        // The totals come from the reads: the file's bytes are not read again
        // (here: the histograms are damaged on disk, and the count still
        // gives the cells the reads saw).
        for (int64_t offset : o) xrbtest::SetByte(path, offset + XRB_RECORD_SIZE, 'X');
        int64_t points = -1, cells = -1;
        ASSERT_KOR_OK(RFXRBBulkCount(lib, &points, &cells));
        EXPECT_EQ(kPoints, points);
        EXPECT_EQ(static_cast<int64_t>(all.cells.size()), cells);
    }
}

// The reads of a file of several pieces, where the threads decode one piece
// while the next is read and planned: good files of both byte orders, and
// damage in the first piece (found while the second is planned), in a
// later one, in the point larger than a piece and in the last point, also
// in both byte orders.
TEST_F(BulkThreads, FilesOfSeveralPiecesReadTheSameOnEveryThreadCount) {
    // {pointCapacity, cellCapacity}: the whole file, batches ended by points
    // across the pieces, and batches too small for the huge point.
    constexpr int64_t kWideCapacities[][2] = {{4096, 1 << 19}, {333, kHugeCells + 200}, {5000, 50000}};
    constexpr int kWideThreads[] = {2, 4, 8, 0};
    for (int code : kCodes) {
        const std::string path = dir_.File("wide" + std::to_string(code) + ".xrb");
        StoreFile(path, code, kWidePoints, WideCellsOfPoint);
        ASSERT_GT(xrbtest::ReadBytes(path).size(), size_t{4} * xrb::format::PointWindow::kFillBytes);
        for (const auto& capacity : kWideCapacities) {
            const std::vector<Call> one = ReadAll(path, 1, capacity[0], capacity[1], 3);
            for (int threads : kWideThreads) {
                ExpectSameCalls(one, ReadAll(path, threads, capacity[0], capacity[1], 3),
                                "code " + std::to_string(code) + ", threads " + std::to_string(threads) +
                                    ", capacities " + std::to_string(capacity[0]) + "/" + std::to_string(capacity[1]));
            }
        }
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, 4));
        ExpectBulkMatchesSingle(lib, "four threads, several pieces", 700, 1 << 18);
    }

    for (int code : kCodes) {
        SCOPED_TRACE("code " + std::to_string(code));
        const std::string good = dir_.File("wide.xrb");
        StoreFile(good, code, kWidePoints, WideCellsOfPoint);
        const std::vector<int64_t> o = RecordOffsets(good, code);
        ASSERT_EQ(static_cast<size_t>(kWidePoints), o.size());
        const int64_t form = XRB_RECORD_SIZE;
        const struct {
            const char* name;
            int64_t offset;
        } cases[] = {
            {"a checksum byte of point 20 (first piece)", o[21] - 1},
            {"a checksum byte of point 1200 (a later piece)", o[1201] - 1},
            {"a cell of point 900 beyond the bins", o[900] + form + 44 + 89 * 12 + 2},
            {"the link of point 1400", o[1400] + XRB_RECORD_LINK_OFFSET + 1},
            {"the last cell of the huge point", o[kHugePoint + 1] - 4 - 12 + 2},
            {"the checksum of the last point", ReadHeaderValues(good).dataEnd - 1},
        };
        const int64_t damagedCapacities[][2] = {{4096, 1 << 19}, {333, kHugeCells + 200}};
        for (const auto& d : cases) {
            SCOPED_TRACE(d.name);
            const std::string path = dir_.File("wide-damaged.xrb");
            xrbtest::WriteBytes(path, xrbtest::ReadBytes(good));
            xrbtest::IncrementByte(path, d.offset, 1);
            for (const auto& capacity : damagedCapacities) {
                const std::vector<Call> one = ReadAll(path, 1, capacity[0], capacity[1], 2);
                size_t failures = 0;
                for (const Call& c : one) failures += c.ok == 0 ? 1 : 0;
                EXPECT_GT(failures, 0u) << capacity[0];
                for (int threads : kWideThreads) {
                    ExpectSameCalls(one, ReadAll(path, threads, capacity[0], capacity[1], 2),
                                    std::string(d.name) + ", threads " + std::to_string(threads) + ", capacities " +
                                        std::to_string(capacity[0]) + "/" + std::to_string(capacity[1]));
                }
            }
        }
    }
}

TEST_F(BulkThreads, MoreThreadsThanPointsReadTheSame) {
    for (int points : {1, 3}) {
        const std::string path = dir_.File("few" + std::to_string(points) + ".xrb");
        StoreFile(path, KOR_STREAM_BIG_ENDIAN, points);
        const std::vector<Call> one = ReadAll(path, 1, 16, 64, points);
        ASSERT_EQ(1, one.front().ok);
        EXPECT_EQ(points, one.front().count);
        for (int threads : {8, 0}) {
            ExpectSameCalls(one, ReadAll(path, threads, 16, 64, points),
                            std::to_string(points) + " points, threads " + std::to_string(threads));
        }
    }
}

// The pool runs every part of a job exactly once, whatever its number of
// threads (none: the parts run in Wait), and is reused job after job.
TEST(BulkWorkerPool, EveryPartRunsOnceAndThePoolIsReused) {
    xrb::points::WorkerPool pool;
    const struct {
        int workers;
        int parts;
    } jobs[] = {{0, 5}, {3, 1}, {3, 40}, {7, 3}, {2, 0}, {1, 17}};
    for (const auto& job : jobs) {
        std::vector<int> runs(static_cast<size_t>(job.parts), 0);
        const std::function<void(int)> part = [&runs](int k) { ++runs[static_cast<size_t>(k)]; };
        pool.Start(job.workers, job.parts, part);
        pool.Wait();
        EXPECT_EQ(std::vector<int>(static_cast<size_t>(job.parts), 1), runs)
            << job.workers << " workers, " << job.parts << " parts";
    }
}

// A part that throws, on a pool thread or on the one that waits, ends no
// thread: every other part still runs, Wait throws it again once all have
// finished, and the pool takes the next job.
TEST(BulkWorkerPool, APartThatThrowsIsThrownAgainByWait) {
    xrb::points::WorkerPool pool;
    for (const int workers : {0, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::vector<std::atomic<int>> runs(12);
        const std::function<void(int)> part = [&runs](int k) {
            ++runs[static_cast<size_t>(k)];
            if (k % 5 == 2) throw std::bad_alloc();
        };
        pool.Start(workers, 12, part);
        EXPECT_THROW(pool.Wait(), std::bad_alloc);
        for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(1, runs[k].load()) << "part " << k;
        std::vector<int> again(4, 0);
        const std::function<void(int)> next = [&again](int k) { ++again[static_cast<size_t>(k)]; };
        pool.Start(workers, 4, next);
        EXPECT_NO_THROW(pool.Wait());
        EXPECT_EQ(std::vector<int>(4, 1), again);
    }
}

TEST(BulkThreadSetting, SettingsAndTheEnvironment) {
    Lib lib;
    EXPECT_EQ(0, RFXRBBulkSetThreads(lib, -1));
    EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
    EXPECT_EQ("threads -1 is negative", xrbtest::LastErrorMessage());
    EXPECT_EQ(0, RFXRBBulkSetThreads(nullptr, 2));
    EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
    EXPECT_EQ("RFXRBBulkSetThreads", xrbtest::LastErrorFunction());
    ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, 3));
    EXPECT_EQ(3, lib->points.bulkThreads());

    const struct {
        int setting;
        int threads;
    } counts[] = {{1, 1}, {2, 2}, {8, 8}, {9, 8}, {1000, 8}};
    for (const auto& c : counts) EXPECT_EQ(c.threads, xrb::points::ThreadsOf(c.setting)) << c.setting;
    EXPECT_GE(xrb::points::ThreadsOf(0), 1);
    EXPECT_LE(xrb::points::ThreadsOf(0), xrb::points::kMaxThreads);

    const char* saved = std::getenv(xrb::points::kThreadsVariable);
    const std::string keep = saved != nullptr ? saved : "";
    const struct {
        const char* text;
        int setting;
    } texts[] = {{"4", 4}, {"0", 0}, {"1024", 1024}, {"1025", 1}, {"-2", 1}, {"two", 1}, {"3x", 1}, {"", 1}};
    for (const auto& t : texts) {
        setenv(xrb::points::kThreadsVariable, t.text, 1);
        EXPECT_EQ(t.setting, xrb::points::ThreadsFromEnvironment()) << "'" << t.text << "'";
    }
    // A new object takes the variable's setting on its first read.
    setenv(xrb::points::kThreadsVariable, "4", 1);
    {
        TempDir dir;
        const std::string path = dir.File("env.xrb");
        StoreFile(path, KOR_STREAM_LITTLE_ENDIAN);
        Lib fresh;
        ASSERT_KOR_OK(RFXRBLibOpen(fresh, path.c_str(), XRB_MODE_READ));
        EXPECT_EQ(-1, fresh->points.bulkThreads());
        ExpectBulkMatchesSingle(fresh, "environment");
        EXPECT_EQ(4, fresh->points.bulkThreads());
    }
    if (saved != nullptr) {
        setenv(xrb::points::kThreadsVariable, keep.c_str(), 1);
    } else {
        unsetenv(xrb::points::kThreadsVariable);
    }
}

}  // namespace
