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
    // Builds the rows by walking the chain.
    int BuildPointRows();
    // Makes the area ready for reads that collect the rows as they go,
    // from row 0: checks that pointCount records fit the data area and gets
    // the rows' room. A data area whose length cannot be that of pointCount
    // whole points means a damaged chain: then the whole chain is walked at
    // once, and the walk says where it is damaged.
    int StartPointRows();
    // Walks the chain from row rowsWalked to its end, with the checks and
    // messages of BuildPointRows; the rows are then built.
    int FinishPointRows();
    // Builds the index from the rows (walking the chain when they are out
    // of date); the stream is left at dataEnd, where the walk ends.
    int BuildPointIndex();
    static int ComparePointIndexEntries(const PointIndexEntry& a, const PointIndexEntry& b);
    int SetFilePointer(int node, int element);

    // ---- Reads (read.cc), into the data set `dataSet` ----
    int GetDataPoint(int dataSet, int* mode, int* node, int* element, int* set, int* histogram, int* found);
    int ReadDataPointRecord(int dataSet, int* node, int* element, int* set);
    int ListDataPoints(int* cursor, int* node, int* element, int* found);

    // ---- Stores (store.cc) of a file open in `mode` ----
    // Appends the points of `source` at dataEnd through the write path;
    // then pointCount and dataEnd grow. A store that fails leaves both as
    // they were.
    int AppendPoints(int mode, const format::PointSource& source, const char* function);
    // Stores the values of `dataSet` with the histogram `histogram`; `set`
    // is the data set the caller named. Without an `open` file the call
    // reports so and writes nothing.
    int StorePoint(int mode, bool open, int set, int dataSet, int histogram);

    // ---- State ----
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    int64_t lastRecordLength = 0;
    // The stream code the records are read and written in.
    int fileOpSys = 0;
    // The index, of indexCount entries, valid while indexBuilt is set.
    unsigned char indexBuilt = 0;
    PointIndexEntry* pointIndex = nullptr;
    int32_t indexCount = 0;
    // The entries of the last successful walk of the chain in storage order
    // (row r is the r-th record stored), valid while rowsBuilt is set.
    PointIndexEntry* pointRows = nullptr;
    unsigned char rowsBuilt = 0;
    // The number of histogram cells of all data points, -1 when not counted
    // since the rows were last built.
    int64_t cellTotal = -1;
    // While rowsBuilt is clear: the reads in storage order collect the rows
    // as they go. The first rowsWalked entries of pointRows are known (with
    // the walk's checks), the record of row rowsWalked starts at walkOffset,
    // and the histograms of the known rows hold cellsWalked cells.
    int32_t rowsWalked = 0;
    int64_t walkOffset = 0;
    int64_t cellsWalked = 0;
    // The bytes of the data area the bulk reads decode from.
    format::PointWindow pointWindow;
    // The threads of a bulk read (xrbbulk.h: RFXRBBulkSetThreads); -1 until
    // set, then XRB_BULK_THREADS or 1 is taken on first use.
    int bulkThreads = -1;

private:
    RCIo& stream_;
    file::WritePath& writes_;
};

}  // namespace xrb::points

#endif  // XRB_POINTS_POINT_AREA_H
