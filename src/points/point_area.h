// The data area of one open file, [512, dataEnd): its data points in
// storage order (the rows), the index of them by element and node, and the
// bytes the bulk reads decode from.
//
// The stream position is the sequential cursor: a read leaves it behind the
// histogram it read, which is where the next record begins. Every record and
// histogram read must lie inside the data area. Stores append at dataEnd
// through the file's write path.
#ifndef XRB_POINTS_POINT_AREA_H
#define XRB_POINTS_POINT_AREA_H

#include <cstdint>

#include "format/point_chain.h"
#include "format/point_window.h"
#include "korlib.h"
#include "points/batch_read.h"
#include "report/function_names.h"

namespace xrb::format {
class PointSource;
}
namespace xrb::file {
class WritePath;
}

// One entry of the data-point index and of the rows: the record at `offset`
// holds `node` and `element`.
using PointIndexEntry = xrb::format::ChainEntry;

namespace xrb::points {

class PointArea {
public:
    // Reads `stream`; stores write through `writes`.
    PointArea(RCIo& stream, file::WritePath& writes) : stream_(stream), writes_(writes) {}
    ~PointArea();
    PointArea(const PointArea&) = delete;
    PointArea& operator=(const PointArea&) = delete;

    // The data area of an empty file, with nothing of it known.
    void Reset();
    // After a store or an open: the rows, the index, the cell total and the
    // bytes the bulk reads hold are out of date.
    void MarkPointsChanged();

    // ---- The rows and the index (point_index.cc) ----
    // Each reports a damaged chain under `function`: the bulk calls give
    // their own name.
    // Builds the rows by walking the chain.
    int BuildPointRows(const char* function = names::kBuildPointIndex);
    // Builds the index from the rows (walking the chain when they are out
    // of date); the stream is left at dataEnd, where the walk ends.
    int BuildPointIndex(const char* function = names::kBuildPointIndex);
    int SetFilePointer(int node, int element, const char* function = names::kSetFilePointer);
    // True while the index is built and up to date.
    bool indexWhole() const { return indexBuilt_ != 0; }
    // True when every row is known (the row table is whole), and the rows
    // then, row r (the r-th record stored) at [r].
    bool rowsWhole() const { return rowsBuilt_ != 0; }
    const PointIndexEntry* rows() const { return pointRows_; }

    // ---- Reads (read.cc), into the data set `dataSet` ----
    int GetDataPoint(int dataSet, int* mode, int* node, int* element, int* set, int* histogram, int* found);
    int ReadDataPointRecord(int dataSet, int* node, int* element, int* set);
    int ListDataPoints(int* cursor, int* node, int* element, int* found);

    // ---- Stores (store.cc) of a file open in `mode` ----
    // 0 with an error record under `function` when the points of `source`
    // cannot be appended: the file is open for reading only (KOR_ERR_STATE),
    // they would pass the point count a header record holds or take dataEnd
    // past 2^63 (KOR_ERR_ARGUMENT).
    int CheckAppend(int mode, const format::PointSource& source, const char* function) const;
    // Appends the points of `source` at dataEnd through the write path,
    // after CheckAppend; then pointCount and dataEnd grow. A store that
    // fails leaves both as they were.
    int AppendPoints(int mode, const format::PointSource& source, const char* function);
    // Stores the values of `dataSet` with the histogram `histogram`; `set`
    // is the data set the caller named. Without an `open` file the call
    // reports so and writes nothing.
    int StorePoint(int mode, bool open, int set, int dataSet, int histogram);

    // ---- The header record's values ----
    // Takes what the header record of an existing file gives: its point
    // count, dataEnd and the byte-order code of its records.
    void TakeHeader(int32_t pointCount, int64_t dataEnd, int streamCode) {
        pointCount_ = pointCount;
        dataEnd_ = dataEnd;
        streamCode_ = streamCode;
    }
    // A file being created: its records are read back in `streamCode`, the
    // code they are written with.
    void UseStreamCode(int streamCode) { streamCode_ = streamCode; }
    int32_t pointCount() const { return pointCount_; }
    int64_t dataEnd() const { return dataEnd_; }
    // The stream code the records are read and written in.
    int streamCode() const { return streamCode_; }
    int64_t lastRecordLength() const { return lastRecordLength_; }

    // ---- Batches (batch_read.cc; see xrbbulk.h for what they do) ----
    // Reads the points from row `first` into `arrays`; the number read goes
    // to *count. Failures are reported under `function`.
    int ReadBatch(int64_t first, const BatchArrays& arrays, int64_t* count, const char* function);
    // The same, checking every histogram without handing any out.
    int ReadBatchChecked(int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                         const char* function);
    // The records of rows [first, first + pointCapacity) without their
    // histograms; with pointCapacity 0 only the number of rows from first.
    int ReadRecords(int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count, const char* function);
    // The number of points and of histogram cells, either address null.
    int CountCells(int64_t* points, int64_t* cells, const char* function);
    // The cells of each point of rows [first, first + pointCapacity) into
    // cellCounts, from the spans between the links (no histogram is read);
    // with pointCapacity 0 only the number of rows from first.
    int CellCounts(int64_t first, int64_t pointCapacity, int64_t* cellCounts, int64_t* count, const char* function);
    // The row of the first point stored with nodes[i] and elements[i], or
    // -1, into rows[i].
    int Lookup(int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows, const char* function);

    // ---- The threads of the batch reads and stores (xrbbulk.h: RFXRBBulkSetThreads) ----
    // The setting: -1 until set; the first read then takes XRB_BULK_THREADS or 1.
    int bulkThreads() const { return bulkThreads_; }
    void SetBulkThreads(int threads) { bulkThreads_ = threads; }
    // The number of threads the setting stands for (points/parallel.h).
    int Threads();

private:
    // One batch read (batch_read.cc).
    class BatchRead;

    // Makes the area ready for reads that collect the rows as they go,
    // from row 0: checks that pointCount records fit the data area and gets
    // the rows' room. A data area whose length cannot be that of pointCount
    // whole points means a damaged chain: then the whole chain is walked at
    // once, and the walk says where it is damaged.
    int StartPointRows(const char* function = names::kBuildPointIndex);
    // Walks the chain from row rowsWalked to its end, with the checks and
    // messages of BuildPointRows; the rows are then built.
    int FinishPointRows(const char* function = names::kBuildPointIndex);
    // The rows, walking the chain when they are out of date, and the index,
    // sorting the rows when it is out of date; both keep the stream
    // position.
    int RequireRows(const char* function);
    // The rows a call from row `first` of room for pointCapacity points
    // covers, into *n: 0 with the walk's record when the rows cannot be had.
    // A call of no room gives the points from `first` on in *count, and *n
    // 0; any other sets *count to 0.
    int RowsFrom(int64_t first, int64_t pointCapacity, int64_t* count, int64_t* n, const char* function);
    int RequireIndex(const char* function);

    // ---- The rows, as the reads in storage order collect them ----
    // While the rows are not whole: the rows collected so far, from row 0.
    int32_t rowsKnown() const { return rowsWalked_; }
    // The offset of the record of row `row`: a known row's, or where the
    // walk stands for row rowsKnown().
    int64_t RowStart(int64_t row) const {
        return rowsBuilt_ != 0 || row < rowsWalked_ ? pointRows_[row].offset : walkOffset_;
    }
    // For a known row `row`, or pointCount: the offset of its record, or
    // dataEnd behind the last.
    int64_t KnownRowStartOrEnd(int64_t row) const { return row < pointCount_ ? pointRows_[row].offset : dataEnd_; }
    // Records row rowsKnown() as walked: its entry, the offset behind its
    // histogram and its cells. After the last row the rows are whole and
    // the cell total is known.
    void RecordWalkedRow(const PointIndexEntry& entry, int64_t end, uint32_t cells) {
        pointRows_[rowsWalked_] = entry;
        walkOffset_ = end;
        cellsWalked_ += cells;
        if (++rowsWalked_ == pointCount_) {
            rowsBuilt_ = 1;
            cellTotal_ = cellsWalked_;
        }
    }

    int32_t pointCount_ = 0;
    int64_t dataEnd_ = 0;
    int64_t lastRecordLength_ = 0;
    int streamCode_ = 0;
    // The index, of indexCount_ entries, valid while indexBuilt_ is set.
    unsigned char indexBuilt_ = 0;
    PointIndexEntry* pointIndex_ = nullptr;
    int32_t indexCount_ = 0;
    // The entries of the last successful walk of the chain in storage order
    // (row r is the r-th record stored), valid while rowsBuilt_ is set.
    PointIndexEntry* pointRows_ = nullptr;
    unsigned char rowsBuilt_ = 0;
    int64_t cellTotal_ = -1;
    // While rowsBuilt_ is clear: the reads in storage order collect the rows
    // as they go. The first rowsWalked_ entries of pointRows_ are known (with
    // the walk's checks), the record of row rowsWalked_ starts at
    // walkOffset_, and the histograms of the known rows hold cellsWalked_
    // cells.
    int32_t rowsWalked_ = 0;
    int64_t walkOffset_ = 0;
    int64_t cellsWalked_ = 0;
    format::PointWindow pointWindow_;
    int bulkThreads_ = -1;
    // The row of the record at sequentialAt_, where the last point read one
    // at a time ended (-1: none known), so that a read names its row.
    int64_t sequentialRow_ = -1;
    int64_t sequentialAt_ = -1;
    // The row of the record at `offset`, -1 when it is not known.
    int64_t RowAt(int64_t offset) const;
    // The link of the record read last.
    int64_t lastLink_ = 0;
    // After a failed read of the point at `start`: 0, with the damage
    // named (row, offset, what) when the point is damaged.
    int Damaged(int64_t start);

    RCIo& stream_;
    file::WritePath& writes_;
};

}  // namespace xrb::points

#endif  // XRB_POINTS_POINT_AREA_H
