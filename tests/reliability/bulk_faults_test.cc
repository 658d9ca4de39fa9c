// A bulk store that a write, seek or flush fault interrupts, at every call
// it makes: it fails with an error record, the point count and the end of
// the data area stay as they were. The next store (the fault gone) writes
// over what was left, as after a failed single store.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "../bulk/bulk_fixture.h"
#include "fault.h"

namespace {

namespace fault = kor::fault;
using namespace bulkfix;

// Enough points that the store writes in several pieces and past the
// stream's window.
Batch LargeBatch() {
    Batch batch;
    for (int i = 0; i < 3000; ++i) {
        Cells h;
        h.shape = XRBHistShape{100, 10, 1.0, 0.0, 1.0};
        for (uint32_t k = 0; k < 40; ++k) {
            h.cells.push_back(k * 25 + static_cast<uint32_t>(i % 25));
            h.cycles.push_back(1.0 + i + k);
        }
        batch.Add(RawValues(MakePoint(i)), h);
    }
    return batch;
}

TEST(BulkStoreFaults, AnInterruptedStoreCountsNothing) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        xrbtest::TempDir dir;
        const Batch large = LargeBatch();
        Batch small;
        AddPoint(&small, 100);
        const std::string path = dir.File("faults.xrb");
        // One clean run counts the calls of each kind the store makes.
        CreateFile(path, 1, 1, 2);
        long calls[fault::kKindCount] = {};
        {
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
            ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, threads));
            fault::Disarm();
            ASSERT_KOR_OK(large.Store(lib));
            for (int k = 0; k < fault::kKindCount; ++k) calls[k] = fault::Count(static_cast<fault::Kind>(k));
            fault::Disarm();
        }
        ASSERT_GT(calls[fault::kWrite], 1);
        const fault::Kind kinds[] = {fault::kWrite, fault::kSeek, fault::kFlush};
        int failed = 0;
        for (fault::Kind kind : kinds) {
            for (long n = 1; n <= calls[kind]; ++n) {
                SCOPED_TRACE("fault kind " + std::to_string(kind) + ", call " + std::to_string(n));
                CreateFile(path, 1, 1, 2);
                Lib lib;
                ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
                ASSERT_KOR_OK(RFXRBBulkSetThreads(lib, threads));
                const int32_t points = lib->points.pointCount();
                const int64_t dataEnd = lib->points.dataEnd();
                fault::Arm(kind, n, EIO);
                const int stored = large.Store(lib);
                fault::Disarm();
                if (stored != 0) {
                    // The fault fell on a call whose failure the stream absorbs
                    // (a flush that a later one repeats): then every point is in.
                    // The file then holds every point once it is closed.
                    EXPECT_EQ(points + large.Count(), lib->points.pointCount());
                    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
                    Lib reader;
                    ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
                    const Batch back = ReadAllBulk(reader, 64, 1024);
                    ASSERT_EQ(points + large.Count(), back.Count());
                    ExpectSameValues(large.points.back(), back.points.back(), "the last point of the store");
                    continue;
                }
                ++failed;
                EXPECT_NE(0, xrbtest::LastErrorCode());
                EXPECT_EQ(points, lib->points.pointCount());
                EXPECT_EQ(dataEnd, lib->points.dataEnd());
                // The next store first writes again what the stream held before
                // the failed one (as a single store does), then writes over what
                // the failed store left: the file holds exactly the points
                // counted.
                ASSERT_KOR_OK(small.Store(lib));
                EXPECT_EQ(points + 1, lib->points.pointCount());
                ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
                Lib reader;
                ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
                const Batch back = ReadAllBulk(reader, 64, 1024);
                ASSERT_EQ(3, back.Count());
                ExpectSameValues(small.points[0], back.points[2], "the point stored after the fault");
            }
        }
        EXPECT_GT(failed, 0);
    }
}

}  // namespace
