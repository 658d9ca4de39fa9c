// The reads of xrbbulk.h: their arguments are checked here, against the
// shapes of the C interface, and the point area (points/point_area.h) reads
// the batch, counts the cells or looks the points up.
#include <cinttypes>

#include "bulk/batch.h"

namespace xrb::bulk {

int ThreadsOfLibrary(RCXRBBase& lib) { return lib.points.Threads(); }

// The order of the checks is part of the result. `count` comes first, so that each later refusal
// leaves it at 0; the open file comes next, so that an object without one reports XRB_ERR_NOT_OPEN
// even when the other arguments are bad too.
int Read(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, XRBHistShape* shapes,
         int64_t* cellStart, uint32_t* cells, double* cycles, int64_t cellCapacity, int64_t* count,
         const char* function) {
    if (count == nullptr) return ArgumentError(function, "count is null");
    *count = 0;
    if (RequireOpen(lib, function) == 0) return 0;
    if (first < 0) return ArgumentError(function, "first row %" PRId64 " is negative", first);
    // At least one point of room is required here and in ReadChecked, while ReadRecords and
    // CellCounts also take a capacity of 0.
    if (pointCapacity < 1) return ArgumentError(function, "pointCapacity %" PRId64 " is below 1", pointCapacity);
    if (cellCapacity < 0) return ArgumentError(function, "cellCapacity %" PRId64 " is negative", cellCapacity);
    if (points == nullptr) return ArgumentError(function, "points is null");
    if (shapes == nullptr) return ArgumentError(function, "shapes is null");
    if (cellStart == nullptr) return ArgumentError(function, "cellStart is null");
    // With cellCapacity 0 both arrays may be null; with room for even one cell both are needed,
    // since a cell and its count are stored side by side.
    if (cellCapacity > 0 && (cells == nullptr || cycles == nullptr)) {
        return ArgumentError(function, "cells or cycles is null, but cellCapacity is %" PRId64, cellCapacity);
    }
    // Set before the point area runs, so that a read that delivers no point still leaves a
    // consistent array: with count 0, cellStart[count] is 0.
    cellStart[0] = 0;
    return lib.points.ReadBatch(
        first, points::BatchArrays{pointCapacity, points, shapes, cellStart, cells, cycles, cellCapacity}, count,
        function);
}

// Makes the checks of Read in the same order, less those of the histogram arrays, which this call
// does not take.
int ReadChecked(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                const char* function) {
    if (count == nullptr) return ArgumentError(function, "count is null");
    *count = 0;
    if (RequireOpen(lib, function) == 0) return 0;
    if (first < 0) return ArgumentError(function, "first row %" PRId64 " is negative", first);
    if (pointCapacity < 1) return ArgumentError(function, "pointCapacity %" PRId64 " is below 1", pointCapacity);
    if (points == nullptr) return ArgumentError(function, "points is null");
    return lib.points.ReadBatchChecked(first, pointCapacity, points, count, function);
}

int ReadRecords(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                const char* function) {
    if (count == nullptr) return ArgumentError(function, "count is null");
    *count = 0;
    if (RequireOpen(lib, function) == 0) return 0;
    if (first < 0) return ArgumentError(function, "first row %" PRId64 " is negative", first);
    if (pointCapacity < 0) return ArgumentError(function, "pointCapacity %" PRId64 " is negative", pointCapacity);
    // A null array is accepted together with capacity 0, and the call still goes on to the point
    // area, which gets both as they are.
    if (pointCapacity > 0 && points == nullptr) {
        return ArgumentError(function, "points is null, but pointCapacity is %" PRId64, pointCapacity);
    }
    return lib.points.ReadRecords(first, pointCapacity, points, count, function);
}

int CellCounts(RCXRBBase& lib, int64_t first, int64_t pointCapacity, int64_t* cellCounts, int64_t* count,
               const char* function) {
    if (count == nullptr) return ArgumentError(function, "count is null");
    *count = 0;
    if (RequireOpen(lib, function) == 0) return 0;
    if (first < 0) return ArgumentError(function, "first row %" PRId64 " is negative", first);
    if (pointCapacity < 0) return ArgumentError(function, "pointCapacity %" PRId64 " is negative", pointCapacity);
    // The same pairing as in ReadRecords: null is refused when there is room to fill, and passed
    // on with capacity 0.
    if (pointCapacity > 0 && cellCounts == nullptr) {
        return ArgumentError(function, "cellCounts is null, but pointCapacity is %" PRId64, pointCapacity);
    }
    return lib.points.CellCounts(first, pointCapacity, cellCounts, count, function);
}

int SetThreads(RCXRBBase& lib, int threads, const char* function) {
    // Only negative settings are refused. 0 and large counts are handed on unchanged, and no open
    // file is asked for.
    if (threads < 0) return ArgumentError(function, "threads %d is negative", threads);
    lib.points.SetBulkThreads(threads);
    return 1;
}

// Without an open file this returns before either result is written, so the caller must look at
// the return value before using them.
int Count(RCXRBBase& lib, int64_t* points, int64_t* cells, const char* function) {
    if (RequireOpen(lib, function) == 0) return 0;
    return lib.points.CountCells(points, cells, function);
}

int Lookup(RCXRBBase& lib, int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows,
           const char* function) {
    if (RequireOpen(lib, function) == 0) return 0;
    if (count < 0) return ArgumentError(function, "count %" PRId64 " is negative", count);
    // An empty lookup may pass null for all three arrays. Otherwise one message covers them
    // together, without telling which one is null.
    if (count > 0 && (nodes == nullptr || elements == nullptr || rows == nullptr)) {
        return ArgumentError(function, "nodes, elements or rows is null");
    }
    return lib.points.Lookup(count, nodes, elements, rows, function);
}

}  // namespace xrb::bulk
