// Bulk stores whose next piece is encoded on a second thread while the
// calling thread writes the piece before it: the same bytes as on one
// thread, whatever the store's size and byte order, and a bad point in the
// piece encoded ahead fails the store with the message of one thread,
// recorded on the calling thread, the file left as it was.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bulk_fixture.h"

namespace {

using namespace bulkfix;
using xrbtest::TempDir;

constexpr int kThreadCounts[] = {1, 2, 4};

// The bytes of `path` behind the header record (whose dates differ from
// file to file).
std::vector<uint8_t> BytesBehindHeader(const std::string& path) {
    std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    bytes.erase(bytes.begin(), bytes.begin() + XRB_HEADER_SIZE);
    return bytes;
}

// `count` points of `cells` cells each (about 12 bytes a cell), point
// `large` (if any) with `largeCells` cells instead.
Batch PointsOf(int count, uint32_t cells, int large = -1, uint32_t largeCells = 0) {
    Batch batch;
    for (int i = 0; i < count; ++i) {
        const uint32_t n = i == large ? largeCells : cells;
        Cells h;
        h.shape = XRBHistShape{1000, 1000, 2.0, -50.0, 1.0};
        for (uint32_t k = 0; k < n; ++k) {
            h.cells.push_back(k * 2 + static_cast<uint32_t>(i % 2));
            h.cycles.push_back(1.0 + k + i);
        }
        batch.Add(RawValues(MakePoint(i)), h);
    }
    return batch;
}

// Stores `batches` on `threads` threads into a new file of byte order
// `code` and closes it.
void StoreAll(const std::string& path, int code, int threads, const std::vector<Batch>& batches) {
    CreateEmptyFile(path, code);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, threads));
    for (const Batch& batch : batches) ASSERT_KOR_OK(batch.Store(lib));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

TEST(BulkStoreAhead, EveryThreadCountWritesTheBytesOfOneThread) {
    struct Case {
        const char* name;
        std::vector<Batch> batches;
    };
    const Case cases[] = {
        {"a store smaller than one piece", {PointsOf(5, 40)}},
        {"one point and then several pieces", {PointsOf(1, 3), PointsOf(400, 1000)}},
        {"a point larger than a piece among small ones", {PointsOf(30, 20, 12, 200000)}},
        {"a large point first and last", {PointsOf(3, 200000), PointsOf(250, 1000, 249, 150000)}},
        {"points without cells", {PointsOf(20000, 0)}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
            const std::string one = dir.File("one.xrb");
            StoreAll(one, code, 1, c.batches);
            const std::vector<uint8_t> want = BytesBehindHeader(one);
            for (int threads : kThreadCounts) {
                const std::string path = dir.File("threads.xrb");
                StoreAll(path, code, threads, c.batches);
                EXPECT_TRUE(want == BytesBehindHeader(path))
                    << c.name << ", byte order " << code << ", " << threads << " threads";
                Lib lib;
                ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
                int64_t stored = 0;
                for (const Batch& batch : c.batches) stored += batch.Count();
                EXPECT_EQ(stored, lib->points.pointCount()) << c.name << ", " << threads << " threads";
                ExpectBulkMatchesSingle(lib, c.name, 1024, 1 << 20);
            }
        }
    }
}

TEST(BulkStoreAhead, ABadPointEncodedAheadFailsWithTheMessageOfOneThread) {
    // 400 points of about 12 KiB: pieces of about 86 points. The bad point
    // in the first piece, the first point and the middle of a piece encoded
    // ahead, and the last point.
    const int kPoints = 400;
    struct Spoil {
        const char* name;
        std::function<void(Batch*, int)> spoil;
    };
    const Spoil spoils[] = {
        {"a count of zero", [](Batch* b, int i) { b->cycles[static_cast<size_t>(b->cellStart[i] + 5)] = 0.0; }},
        {"a cell beyond the bins",
         [](Batch* b, int i) { b->cells[static_cast<size_t>(b->cellStart[i + 1] - 1)] = 1000u * 1000u; }},
        {"cells out of order", [](Batch* b, int i) { b->cells[static_cast<size_t>(b->cellStart[i] + 1)] = 0; }},
        {"a real that is not finite",
         [](Batch* b, int i) { b->points[i].maxStress = std::numeric_limits<float>::quiet_NaN(); }},
        {"a shape without bins", [](Batch* b, int i) { b->shapes[i].meanBins = 0; }},
    };
    const int places[] = {3, 86, 87, 200, kPoints - 1};
    TempDir dir;
    const std::string plain = dir.File("plain.xrb");
    CreateFile(plain, 1, 1, 3);
    const std::vector<uint8_t> want = BytesBehindHeader(plain);
    for (const Spoil& s : spoils) {
        for (int place : places) {
            Batch bad = PointsOf(kPoints, 1000);
            s.spoil(&bad, place);
            std::string message;
            int code = 0;
            for (int threads : kThreadCounts) {
                const std::string where = std::string(s.name) + " at point " + std::to_string(place) + ", " +
                                          std::to_string(threads) + " threads";
                const std::string path = dir.File("failed.xrb");
                CreateFile(path, 1, 1, 3);
                Lib lib;
                ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
                ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, threads));
                const int32_t points = lib->points.pointCount();
                const int64_t dataEnd = lib->points.dataEnd();
                RFErrorClear();
                EXPECT_EQ(0, bad.Store(lib)) << where;
                if (threads == 1) {
                    code = xrbtest::LastErrorCode();
                    message = xrbtest::LastErrorMessage();
                    EXPECT_NE(std::string::npos, message.find("point " + std::to_string(place))) << where;
                }
                EXPECT_NE(0, xrbtest::LastErrorCode()) << where;
                EXPECT_EQ(code, xrbtest::LastErrorCode()) << where;
                EXPECT_EQ(message, xrbtest::LastErrorMessage()) << where;
                EXPECT_EQ(points, lib->points.pointCount()) << where;
                EXPECT_EQ(dataEnd, lib->points.dataEnd()) << where;
                ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
                EXPECT_TRUE(want == BytesBehindHeader(path)) << where;
            }
        }
    }
}

}  // namespace
