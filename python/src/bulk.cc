// The bulk path over libxrbbulk: RFXRBBulkRead in batches straight into the
// arrays handed out, RFXRBBulkReadRecords, RFXRBBulkStore, RFXRBBulkCount and RFXRBBulkLookup.
#include "bulk.h"

#include <algorithm>

#include "xrb_py.h"

namespace xrbpy::bulk {
namespace {

// Points per RFXRBBulkRead call; the cells its buffer holds per point, at
// least, at first and at most while batches end on the cells, and by how
// much it grows.
constexpr int64_t kBatchPoints = 65536;
constexpr int64_t kCellsPerPoint = 64;
constexpr int64_t kMinCellCapacity = 256;
constexpr int64_t kFirstCellCapacity = int64_t{1} << 14;
constexpr int64_t kMaxFirstCellCapacity = int64_t{1} << 20;
constexpr int64_t kCellGrowth = 16;

}  // namespace

void Read(RCXRBBase* lib, int64_t first, int64_t count, bool withCells, Batch* out) {
    // No count of the file first: on a fresh object that would read the
    // file once before the batches read it again. The batches go on until
    // a read gives no point; the arrays grow batch by batch.
    if (count <= 0) {
        return;
    }
    const size_t base = out->points.size();
    std::vector<int64_t> starts(static_cast<size_t>(std::min(count, kBatchPoints)) + 1);
    std::vector<HistShape> shapeScratch(withCells ? 0 : starts.size());
    std::vector<uint32_t> cellScratch;
    std::vector<double> cycleScratch;
    // Grown, up to every cell of the file, when one point alone needs more.
    // Small at first, so that a small file costs little; grown while the
    // batches end on the cells rather than on the points.
    int64_t cellCapacity = std::clamp(std::min(count, kBatchPoints) * kCellsPerPoint, kMinCellCapacity,
                                      kFirstCellCapacity);
    int64_t totalCells = -1;  // counted only when a point needs more than cellCapacity

    int64_t done = 0;
    while (done < count) {
        const int64_t capacity = std::min(kBatchPoints, count - done);
        out->points.resize(base + static_cast<size_t>(done + capacity));
        if (withCells) {
            out->shapes.resize(base + static_cast<size_t>(done + capacity));
        }
        const size_t cellBase = out->cells.size();
        uint32_t* cells = nullptr;
        double* cycles = nullptr;
        if (withCells) {
            out->cells.resize(cellBase + static_cast<size_t>(cellCapacity));
            out->cycles.resize(cellBase + static_cast<size_t>(cellCapacity));
            cells = out->cells.data() + cellBase;
            cycles = out->cycles.data() + cellBase;
        } else {
            cellScratch.resize(static_cast<size_t>(cellCapacity));
            cycleScratch.resize(static_cast<size_t>(cellCapacity));
            cells = cellScratch.data();
            cycles = cycleScratch.data();
        }
        HistShape* shapes = withCells ? out->shapes.data() + base + done : shapeScratch.data();
        int64_t got = 0;
        ClearError();
        const int ok = RFXRBBulkRead(lib, first + done, capacity, out->points.data() + base + done, shapes,
                                     starts.data(), cells, cycles, cellCapacity, &got);
        if (!ok) {
            KorError error = LastError("RFXRBBulkRead");
            if (withCells) {
                out->cells.resize(cellBase);
                out->cycles.resize(cellBase);
            }
            if (error.code() == KOR_ERR_ARGUMENT) {
                if (totalCells < 0) {
                    ClearError();
                    Require(RFXRBBulkCount(lib, nullptr, &totalCells), "RFXRBBulkCount");
                }
                if (cellCapacity < totalCells) {
                    cellCapacity = std::min(totalCells, cellCapacity * kCellGrowth);
                    continue;
                }
            }
            throw error;
        }
        if (withCells) {
            out->cells.resize(cellBase + static_cast<size_t>(starts[got]));
            out->cycles.resize(cellBase + static_cast<size_t>(starts[got]));
            for (int64_t i = 1; i <= got; ++i) {
                out->cellStart.push_back(static_cast<int64_t>(cellBase) + starts[i]);
            }
        }
        done += got;
        if (got == 0) {
            break;
        }
        if (got < capacity && cellCapacity < kMaxFirstCellCapacity) {
            cellCapacity = std::min(kMaxFirstCellCapacity, cellCapacity * kCellGrowth);
        }
    }
    out->points.resize(base + static_cast<size_t>(done));
    if (withCells) {
        out->shapes.resize(base + static_cast<size_t>(done));
    }
}

void ReadRecords(RCXRBBase* lib, int64_t first, int64_t count, std::vector<PointValues>* out) {
    if (count <= 0) {
        return;
    }
    int64_t available = 0;
    ClearError();
    Require(RFXRBBulkReadRecords(lib, first, 0, nullptr, &available), "RFXRBBulkReadRecords");
    const int64_t wanted = std::min(available, count);
    if (wanted == 0) {
        return;
    }
    const size_t base = out->size();
    out->resize(base + static_cast<size_t>(wanted));
    int64_t got = 0;
    ClearError();
    const int ok = RFXRBBulkReadRecords(lib, first, wanted, out->data() + base, &got);
    if (!ok) {
        out->resize(base);
        throw LastError("RFXRBBulkReadRecords");
    }
    out->resize(base + static_cast<size_t>(got));
}

int64_t Count(RCXRBBase* lib) {
    int64_t points = 0;
    ClearError();
    Require(RFXRBBulkCount(lib, &points, nullptr), "RFXRBBulkCount");
    return points;
}

int64_t CountRecords(RCXRBBase* lib) {
    int64_t points = 0;
    ClearError();
    Require(RFXRBBulkReadRecords(lib, 0, 0, nullptr, &points), "RFXRBBulkReadRecords");
    return points;
}

void Lookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows) {
    ClearError();
    Require(RFXRBBulkLookup(lib, count, nodes, elements, rows), "RFXRBBulkLookup");
}

void Store(RCXRBBase* lib, const Batch& batch, int64_t* stored) {
    ClearError();
    Require(RFXRBBulkStore(lib, batch.size(), batch.points.data(), batch.shapes.data(), batch.cellStart.data(),
                           batch.cells.data(), batch.cycles.data()),
            "RFXRBBulkStore");
    *stored += batch.size();
}

}  // namespace xrbpy::bulk
