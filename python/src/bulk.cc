// The bulk path over libxrbbulk: RFXRBBulkRead and RFXRBBulkReadChecked in
// batches straight into the arrays handed out, RFXRBBulkReadRecords,
// RFXRBBulkCellCounts, RFXRBBulkStore, RFXRBBulkCount and RFXRBBulkLookup.
#include "bulk.h"

#include <algorithm>

#include "prefault.h"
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

// The points the next call reads: a batch, no more than `count` and, while
// the expected points are not all read, no more than those, so that the
// arrays stay within what was allocated for them.
int64_t NextCapacity(int64_t count, int64_t done, int64_t expected) {
    int64_t capacity = std::min(kBatchPoints, count - done);
    if (expected > done) {
        capacity = std::min(capacity, expected - done);
    }
    return capacity;
}

// Gives back what a wrong expectation allocated beyond the values read.
template <class T>
void Trim(Array<T>* v, size_t size) {
    v->resize(size);
    if (v->capacity() > size + size / 8 + 64) {
        v->shrink_to_fit();
    }
}

// Touches the pages that `v` has reserved beyond its elements.
template <class T>
void PrefaultReserved(const Array<T>& v, int threads) {
    if (threads > 0 && v.capacity() > v.size()) {
        Prefault(const_cast<T*>(v.data()) + v.size(), (v.capacity() - v.size()) * sizeof(T), threads);
    }
}

}  // namespace

void Read(RCXRBBase* lib, int64_t first, int64_t count, Batch* out, Expected expected, Values values) {
    // No count of the file first: on a fresh object that would read the
    // file once before the batches read it again. The batches go on until
    // a read gives no point; without the totals expected the arrays grow
    // batch by batch.
    if (count <= 0) {
        return;
    }
    const bool kept = values == Values::kKept;
    const size_t base = out->shapes.size();
    const size_t cellsBase = out->cells.size();
    const int64_t expectedPoints = std::min(expected.points, count);
    // Without the values kept, every batch decodes them into the same
    // small array.
    Array<PointValues> scratch(kept ? 0 : static_cast<size_t>(std::min(count, kBatchPoints)));
    if (expectedPoints >= 0) {
        // One more, for the call that finds the end behind the points expected.
        if (kept) {
            out->points.reserve(base + static_cast<size_t>(expectedPoints) + 1);
        }
        out->shapes.reserve(base + static_cast<size_t>(expectedPoints) + 1);
        out->cellStart.reserve(out->cellStart.size() + static_cast<size_t>(expectedPoints) + 1);
    }
    if (expected.cells > 0) {
        out->cells.reserve(cellsBase + static_cast<size_t>(expected.cells));
        out->cycles.reserve(cellsBase + static_cast<size_t>(expected.cells));
    }
    if (expectedPoints >= 0) {
        PrefaultReserved(out->points, expected.prefaultThreads);
        PrefaultReserved(out->shapes, expected.prefaultThreads);
        PrefaultReserved(out->cellStart, expected.prefaultThreads);
    }
    if (expected.cells > 0 && expected.cellsExact) {
        PrefaultReserved(out->cells, expected.prefaultThreads);
        PrefaultReserved(out->cycles, expected.prefaultThreads);
    }
    std::vector<int64_t> starts(static_cast<size_t>(std::min(count, kBatchPoints)) + 1);
    // With the cells expected, a batch may take all of those not read yet.
    // Otherwise grown to what one point needs when it alone needs more
    // (xrb::bulk_read); small at first, so that a small file costs little;
    // grown while the batches end on the cells rather than on the points.
    int64_t cellCapacity =
        std::clamp(std::min(count, kBatchPoints) * kCellsPerPoint, kMinCellCapacity, kFirstCellCapacity);

    int64_t done = 0;
    while (done < count) {
        const int64_t capacity = done == expectedPoints ? 1 : NextCapacity(count, done, expectedPoints);
        if (kept) {
            out->points.resize(base + static_cast<size_t>(done + capacity));
        }
        out->shapes.resize(base + static_cast<size_t>(done + capacity));
        const size_t cellBase = out->cells.size();
        if (expected.cells >= 0) {
            cellCapacity = std::max<int64_t>(0, expected.cells - static_cast<int64_t>(cellBase - cellsBase));
        }
        out->cells.resize(cellBase + static_cast<size_t>(cellCapacity));
        out->cycles.resize(cellBase + static_cast<size_t>(cellCapacity));
        int64_t got = 0;
        ClearError();
        PointValues* points = kept ? out->points.data() + base + done : scratch.data();
        if (!xrb::bulk_read(lib, first + done, capacity, points, out->shapes.data() + base + done, starts.data(),
                            out->cells, out->cycles, cellBase, &got)) {
            out->cells.resize(cellBase);
            out->cycles.resize(cellBase);
            throw LastError("RFXRBBulkRead");
        }
        const int64_t held = static_cast<int64_t>(out->cells.size() - cellBase);
        if (held > cellCapacity) {
            // A point needed more cells than expected: later batches start
            // with room for one like it.
            expected.cells = -1;
            cellCapacity = held;
        }
        out->cells.resize(cellBase + static_cast<size_t>(starts[got]));
        out->cycles.resize(cellBase + static_cast<size_t>(starts[got]));
        for (int64_t i = 1; i <= got; ++i) {
            out->cellStart.push_back(static_cast<int64_t>(cellBase) + starts[i]);
        }
        done += got;
        if (got == 0) {
            break;
        }
        if (got < capacity && cellCapacity < kMaxFirstCellCapacity) {
            cellCapacity = std::min(kMaxFirstCellCapacity, cellCapacity * kCellGrowth);
        }
    }
    if (kept) {
        Trim(&out->points, base + static_cast<size_t>(done));
    }
    Trim(&out->shapes, base + static_cast<size_t>(done));
    Trim(&out->cells, out->cells.size());
    Trim(&out->cycles, out->cycles.size());
}

Filled ReadInto(RCXRBBase* lib, int64_t first, int64_t count, const Room& room) {
    Filled filled;
    room.cellStart[0] = 0;
    const int64_t wanted = std::min(count, room.points);
    std::vector<int64_t> starts(static_cast<size_t>(std::min(std::max<int64_t>(wanted, 1), kBatchPoints)) + 1);
    Array<PointValues> scratch(room.values == nullptr ? starts.size() - 1 : 0);
    while (filled.points < count) {
        const int64_t capacity = std::min(kBatchPoints, wanted - filled.points);
        const int64_t row = first + filled.points;
        if (capacity == 0) {
            // The room holds no more points: whether the rows hold more is
            // asked of the next row alone.
            PointValues value;
            HistShape shape;
            int64_t start[2];
            int64_t got = 0;
            ClearError();
            if (RFXRBBulkRead(lib, row, 1, &value, &shape, start, nullptr, nullptr, 0, &got) == 0) {
                KorError error = LastError("RFXRBBulkRead");
                if (error.code() != KOR_ERR_ARGUMENT) throw error;
                got = 1;  // a point with cells
                ClearError();
            }
            if (got > 0) filled.firstLeftOut = row;
            break;
        }
        const int64_t cellRoom = room.cells_ - filled.cells;
        int64_t got = 0;
        ClearError();
        PointValues* values = room.values != nullptr ? room.values + filled.points : scratch.data();
        if (RFXRBBulkRead(lib, row, capacity, values, room.shapes + filled.points, starts.data(),
                          room.cells + filled.cells, room.cycles + filled.cells, cellRoom, &got) == 0) {
            KorError error = LastError("RFXRBBulkRead");
            if (error.code() != KOR_ERR_ARGUMENT) throw error;
            // The point at `row` needs more cells than are left.
            filled.firstLeftOut = row;
            filled.cellsLeftOut = cellRoom;
            ClearError();
            break;
        }
        for (int64_t i = 1; i <= got; ++i) room.cellStart[filled.points + i] = filled.cells + starts[i];
        filled.cells += starts[got];
        filled.points += got;
        if (got == 0) break;
    }
    return filled;
}

void ReadChecked(RCXRBBase* lib, int64_t first, int64_t count, Array<PointValues>* out, int64_t expectedPoints,
                 int prefaultThreads) {
    if (count <= 0) {
        return;
    }
    const size_t base = out->size();
    expectedPoints = std::min(expectedPoints, count);
    if (expectedPoints > 0) {
        out->reserve(base + static_cast<size_t>(expectedPoints));
        PrefaultReserved(*out, prefaultThreads);
    }
    int64_t done = 0;
    while (done < count) {
        int64_t capacity = NextCapacity(count, done, expectedPoints);
        PointValues probe;
        PointValues* into = &probe;
        if (done == expectedPoints) {
            // All the points expected are read: whether the file ends here
            // is asked without growing the array.
            capacity = 1;
        } else {
            out->resize(base + static_cast<size_t>(done + capacity));
            into = out->data() + base + done;
        }
        int64_t got = 0;
        ClearError();
        if (!RFXRBBulkReadChecked(lib, first + done, capacity, into, &got)) {
            Trim(out, base + static_cast<size_t>(done));
            throw LastError("RFXRBBulkReadChecked");
        }
        if (into == &probe && got > 0) {
            out->push_back(probe);  // the file holds more than expected
        }
        done += got;
        if (got < capacity) {
            break;
        }
    }
    Trim(out, base + static_cast<size_t>(done));
}

void ReadRecords(RCXRBBase* lib, int64_t first, int64_t count, Array<PointValues>* out) {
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

void CellCounts(RCXRBBase* lib, Array<int64_t>* out) {
    int64_t available = 0;
    ClearError();
    Require(RFXRBBulkCellCounts(lib, 0, 0, nullptr, &available), "RFXRBBulkCellCounts");
    const size_t base = out->size();
    out->resize(base + static_cast<size_t>(available));
    int64_t got = 0;
    ClearError();
    if (available > 0 && !RFXRBBulkCellCounts(lib, 0, available, out->data() + base, &got)) {
        out->resize(base);
        throw LastError("RFXRBBulkCellCounts");
    }
    out->resize(base + static_cast<size_t>(got));
}

int64_t Count(RCXRBBase* lib) {
    int64_t points = 0;
    ClearError();
    Require(RFXRBBulkCount(lib, &points, nullptr), "RFXRBBulkCount");
    return points;
}

int64_t CountCells(RCXRBBase* lib) {
    int64_t cells = 0;
    ClearError();
    Require(RFXRBBulkCount(lib, nullptr, &cells), "RFXRBBulkCount");
    return cells;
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
