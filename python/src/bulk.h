// The bulk path of the module: whole data points, their histogram shapes and
// cells, many points per call.
//
// Everything that moves points in numbers (points(), the selections,
// histogram_cells(), histogram_array(), append()) goes through these few
// calls over libxrbbulk; they run without the interpreter lock and touch no
// Python object.
// Failures throw korlib's error record (KorError).
#ifndef XRB_PY_BULK_H
#define XRB_PY_BULK_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "xrbbulk.h"

namespace xrbpy::bulk {

// One record's values as the file stores them (raw 16-bit fields and
// codes, float32 reals), and the bins of one histogram: xrbbulk's structs.
using PointValues = XRBPointValues;
using HistShape = XRBHistShape;

// Leaves the elements that a vector grows by uninitialised: the reads
// allocate their arrays once and decode into them, so that every byte is
// written once, by the decode. Elements given a value (resize(n, value),
// push_back) are initialised as usual.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The arrays of the reads, handed to numpy as they are (arrays.cc).
template <class T>
using Array = std::vector<T, UninitializedAllocator<T>>;

// Points with their histograms: point i has shapes[i] and the cells
// cells[cellStart[i] .. cellStart[i + 1]) (cell = rangeBin * meanBins +
// meanBin, increasing) holding cycles[...].
struct Batch {
    Array<PointValues> points;
    Array<HistShape> shapes;
    Array<int64_t> cellStart{0};
    Array<uint32_t> cells;
    Array<double> cycles;

    // The points of the batch: a read without the values (Values::kDropped)
    // leaves `points` empty.
    int64_t size() const { return static_cast<int64_t>(std::max(points.size(), shapes.size())); }
};

// The totals a read expects from its first row on, or -1 where unknown:
// the arrays are allocated once at this size and filled in place. A wrong
// figure costs time only (the arrays grow or are trimmed); the values read
// are the same.
struct Expected {
    int64_t points = -1;
    int64_t cells = -1;
    // Whether `cells` is the exact total (a bound otherwise).
    bool cellsExact = false;
    // The threads that touch the pages of the arrays allocated for these
    // totals before the decode fills them (prefault.h); 0 for none. The
    // cell arrays are touched only when their total is exact.
    int prefaultThreads = 0;
};

// Whether a read hands out the points' values or only their histograms.
enum class Values { kKept, kDropped };

// Appends the points of rows [first, first + count) in storage order to
// `out` (fewer when the file ends first) with their shapes and cells; with
// Values::kDropped the values are decoded into a scratch array of one
// batch and `out->points` stays as it was.
void Read(RCXRBBase* lib, int64_t first, int64_t count, Batch* out, Expected expected = {},
          Values values = Values::kKept);

// Arrays the caller gives a read (out=): room for `points` points (values,
// null when the read drops them, and shapes; cellStart of points + 1) and
// `cells` cells (cells and cycles).
struct Room {
    PointValues* values;
    HistShape* shapes;
    int64_t* cellStart;
    uint32_t* cells;
    double* cycles;
    int64_t points;
    int64_t cells_;
};

// What a read into Room filled: the points and cells read, and, when the
// room ended first, the row of the first point it had no room for.
struct Filled {
    int64_t points = 0;
    int64_t cells = 0;
    int64_t firstLeftOut = -1;
    // That point's cells, when it was the cells that ran out; -1 when it was
    // the points.
    int64_t cellsLeftOut = -1;
};

// Reads rows [first, first + count) (fewer when the file ends first) with
// their shapes and cells into `room`, and nothing beyond it.
Filled ReadInto(RCXRBBase* lib, int64_t first, int64_t count, const Room& room);

// Appends the values of rows [first, first + count) to `out` (fewer when
// the file ends first); their histograms are checked as Read checks them,
// but no cell is handed out.
void ReadChecked(RCXRBBase* lib, int64_t first, int64_t count, Array<PointValues>* out, int64_t expectedPoints = -1,
                 int prefaultThreads = 0);

// The number of cells of the open file's points; the file is read for it
// unless the reads have gone through every point since the last store.
int64_t CountCells(RCXRBBase* lib);

// Appends the records of rows [first, first + count) to `out` (fewer when
// the file ends first), without their histograms, which are skipped by the
// records' links and left unchecked; `out` grows once, to its final size.
void ReadRecords(RCXRBBase* lib, int64_t first, int64_t count, Array<PointValues>* out);

// Appends the number of cells of every point of the open file to `out`,
// from the records' links alone (no histogram is read).
void CellCounts(RCXRBBase* lib, Array<int64_t>* out);

// The number of points of the open file.
int64_t Count(RCXRBBase* lib);

// The same from the walk of the records' links alone: a damaged histogram
// does not fail it.
int64_t CountRecords(RCXRBBase* lib);

// For each (nodes[i], elements[i]) the row of the first point stored with
// it, or -1.
void Lookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows);

// Appends the points of `batch` at the end of the data area, all or none;
// `stored` counts those that reached the file.
void Store(RCXRBBase* lib, const Batch& batch, int64_t* stored);

}  // namespace xrbpy::bulk

#endif  // XRB_PY_BULK_H
