// Reading batches of data points, the totals and lookups by node and
// element. They stand on the rows of the object (BuildPointRows: the walk of
// the chain, made once and again after a store), so that a batch starts at
// its row without walking the points before it; lookups on the index sorted
// from them. The stream position, the
// sequential cursor of RFXRBLibGetDataPoint, is kept.
#include <cinttypes>

#include "bulk/batch.h"
#include "format/format_error.h"
#include "format/point_io.h"
#include "xrblib_format.h"

namespace xrb::bulk {

namespace {


// Puts the stream back where it stood when the guard was made.
class PositionKeeper {
public:
    explicit PositionKeeper(RCIo& stream) : stream_(stream) { held_ = stream_.tell(&position_) != 0; }
    ~PositionKeeper() {
        if (held_) stream_.seek(position_, KOR_SEEK_FROM_START);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    RCIo& stream_;
    int64_t position_ = 0;
    bool held_ = false;
};

// The rows of the file's points, walking the chain when they are out of date.
int RequireRows(RCXRBBase& lib) {
    if (lib.rowsBuilt != 0) return 1;
    PositionKeeper keeper(lib.stream);
    return lib.BuildPointRows();
}

// The index, sorting the rows (and walking the chain) when it is out of date.
int RequireIndex(RCXRBBase& lib) {
    if (lib.indexBuilt != 0) return 1;
    PositionKeeper keeper(lib.stream);
    return lib.BuildPointIndex();
}

// The offset at which the record of `row` ends its histogram: the next row's
// record, or dataEnd behind the last.
int64_t RowEnd(const RCXRBBase& lib, int64_t row) {
    return row + 1 < lib.pointCount ? lib.pointRows[row + 1].offset : lib.dataEnd;
}

int LinkMismatch(const char* function, int64_t offset, int64_t link, int64_t end) {
    return FormatError(function,
                       "data point at offset %" PRId64 " links to %" PRId64
                       ", but its histogram ends at offset %" PRId64,
                       offset, link, end);
}

}  // namespace

int Read(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, XRBHistShape* shapes,
         int64_t* cellStart, uint32_t* cells, double* cycles, int64_t cellCapacity, int64_t* count,
         const char* function) {
    if (count == nullptr) return ArgumentError(function, "count is null");
    *count = 0;
    if (RequireOpen(lib, function) == 0) return 0;
    if (first < 0) return ArgumentError(function, "first row %" PRId64 " is negative", first);
    if (pointCapacity < 1) return ArgumentError(function, "pointCapacity %" PRId64 " is below 1", pointCapacity);
    if (cellCapacity < 0) return ArgumentError(function, "cellCapacity %" PRId64 " is negative", cellCapacity);
    if (points == nullptr) return ArgumentError(function, "points is null");
    if (shapes == nullptr) return ArgumentError(function, "shapes is null");
    if (cellStart == nullptr) return ArgumentError(function, "cellStart is null");
    if (cellCapacity > 0 && (cells == nullptr || cycles == nullptr)) {
        return ArgumentError(function, "cells or cycles is null, but cellCapacity is %" PRId64, cellCapacity);
    }
    if (RequireRows(lib) == 0) return 0;
    cellStart[0] = 0;
    if (first >= lib.pointCount) return 1;

    RCIo& stream = lib.stream;
    PositionKeeper keeper(stream);
    if (stream.seek(lib.pointRows[first].offset, KOR_SEEK_FROM_START) == 0) return 0;
    int64_t used = 0;
    int64_t read = 0;
    for (int64_t row = first; row < lib.pointCount && read < pointCapacity; ++row) {
        XRBPointValues values;
        int64_t link = 0;
        if (format::ReadRecord(stream, lib.fileOpSys, lib.dataEnd, function, &values, &link) == 0) return 0;
        uint8_t head[RCHistForm::kHeadBytes];
        RCHistForm::Shape shape;
        uint32_t n = 0;
        if (format::ReadHistogramHead(stream, head, &shape, &n) == 0) return 0;
        if (n > cellCapacity - used) {
            if (read > 0) break;  // the batch ends before this point
            return ArgumentError(function,
                                 "data point %" PRId64 " needs %" PRIu32 " cells, more than cellCapacity %" PRId64,
                                 row, n, cellCapacity);
        }
        if (format::ReadHistogramEntries(stream, head, shape, n, n != 0 ? cells + used : nullptr,
                                         n != 0 ? cycles + used : nullptr) == 0) {
            return 0;
        }
        if (format::CheckHistogramEnd(stream, lib.dataEnd, function) == 0) return 0;
        int64_t end = 0;
        if (stream.tell(&end) == 0) return 0;
        if (end != link) return LinkMismatch(function, lib.pointRows[row].offset, link, end);
        points[read] = values;
        shapes[read] = shape;
        used += n;
        ++read;
        cellStart[read] = used;
    }
    *count = read;
    return 1;
}

int Count(RCXRBBase& lib, int64_t* points, int64_t* cells, const char* function) {
    if (RequireOpen(lib, function) == 0) return 0;
    if (RequireRows(lib) == 0) return 0;
    if (lib.cellTotal < 0) {
        RCIo& stream = lib.stream;
        PositionKeeper keeper(stream);
        int64_t total = 0;
        for (int64_t row = 0; row < lib.pointCount; ++row) {
            const int64_t offset = lib.pointRows[row].offset;
            if (stream.seek(offset + XRB_RECORD_SIZE, KOR_SEEK_FROM_START) == 0) return 0;
            uint8_t head[RCHistForm::kHeadBytes];
            RCHistForm::Shape shape;
            uint32_t n = 0;
            if (format::ReadHistogramHead(stream, head, &shape, &n) == 0) return 0;
            const int64_t end = offset + static_cast<int64_t>(format::PointBytes(n));
            if (end != RowEnd(lib, row)) return LinkMismatch(function, offset, RowEnd(lib, row), end);
            total += n;
        }
        lib.cellTotal = total;
    }
    if (points != nullptr) *points = lib.pointCount;
    if (cells != nullptr) *cells = lib.cellTotal;
    return 1;
}

int Lookup(RCXRBBase& lib, int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows,
           const char* function) {
    if (RequireOpen(lib, function) == 0) return 0;
    if (count < 0) return ArgumentError(function, "count %" PRId64 " is negative", count);
    if (count > 0 && (nodes == nullptr || elements == nullptr || rows == nullptr)) {
        return ArgumentError(function, "nodes, elements or rows is null");
    }
    if (RequireIndex(lib) == 0) return 0;
    for (int64_t i = 0; i < count; ++i) {
        const PointIndexEntry* found = format::FindFirst(lib.pointIndex, lib.indexCount, nodes[i], elements[i]);
        rows[i] = found != nullptr ? format::RowOfOffset(lib.pointRows, lib.indexCount, found->offset) : -1;
    }
    return 1;
}

}  // namespace xrb::bulk
