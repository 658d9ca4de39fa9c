// The rows and the data-point index: the rows (storage order) come from one
// walk of the chain of links from 512 (format/point_chain.h, with its checks
// of every link), the index is the rows sorted by element, then node, then
// offset.
#include <cstring>

#include "format/point_chain.h"
#include "points/point_area.h"
#include "report/function_names.h"
#include "report/report.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace xrb::points {
namespace {

constexpr const char* kLookupFunction = xrb::names::kSetFilePointer;

}  // namespace

int PointArea::BuildPointRows(const char* function) {
    rowsBuilt_ = 0;
    cellTotal_ = -1;
    rowsWalked_ = 0;
    walkOffset_ = XRB_DATA_START;
    cellsWalked_ = 0;
    // A stream that cannot seek holds no file to walk; its error says so.
    if (stream_.seek(XRB_DATA_START, KOR_SEEK_FROM_START) == 0) return 0;
    if (xrb::format::CheckPointArea(pointCount_, dataEnd_, function) == 0) return 0;
    void* room = RFRealloc(pointRows_, static_cast<size_t>(pointCount_) * sizeof(PointIndexEntry), 0);
    if (room == nullptr) return 0;
    pointRows_ = static_cast<PointIndexEntry*>(room);
    if (xrb::format::WalkChain(stream_, streamCode_, pointCount_, dataEnd_, function, pointRows_) == 0) return 0;
    rowsBuilt_ = 1;
    return 1;
}

int PointArea::StartPointRows(const char* function) {
    if (rowsBuilt_ != 0 || rowsWalked_ != 0) return 1;
    if (xrb::format::CheckPointArea(pointCount_, dataEnd_, function) == 0) return 0;
    // Every whole point is a record, a histogram head and checksum and
    // whole entries, and the chain ends exactly at dataEnd.
    const int64_t cellBytes = dataEnd_ - XRB_DATA_START -
                              int64_t{pointCount_} * (XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(0)));
    if (cellBytes < 0 || cellBytes % static_cast<int64_t>(RCHistForm::kEntryBytes) != 0)
        return BuildPointRows(function);
    void* room = RFRealloc(pointRows_, static_cast<size_t>(pointCount_) * sizeof(PointIndexEntry), 0);
    if (room == nullptr) return 0;
    pointRows_ = static_cast<PointIndexEntry*>(room);
    walkOffset_ = XRB_DATA_START;
    cellsWalked_ = 0;
    return 1;
}

int PointArea::FinishPointRows(const char* function) {
    if (rowsBuilt_ != 0) return 1;
    if (rowsWalked_ == 0) return BuildPointRows(function);
    if (xrb::format::WalkChainFrom(stream_, streamCode_, rowsWalked_, walkOffset_, pointCount_, dataEnd_, function,
                                   pointRows_) == 0) {
        return 0;
    }
    rowsBuilt_ = 1;
    return 1;
}

int PointArea::BuildPointIndex(const char* function) {
    if (rowsBuilt_ == 0) {
        if (BuildPointRows(function) == 0) return 0;
    } else if (stream_.seek(dataEnd_, KOR_SEEK_FROM_START) == 0) {
        // Where a walk leaves the stream.
        return 0;
    }
    const size_t bytes = static_cast<size_t>(pointCount_) * sizeof(PointIndexEntry);
    void* room = RFRealloc(pointIndex_, bytes, 0);
    if (room == nullptr) return 0;
    pointIndex_ = static_cast<PointIndexEntry*>(room);
    if (pointCount_ != 0) std::memcpy(pointIndex_, pointRows_, bytes);
    xrb::format::SortIndex(pointIndex_, pointCount_);
    indexCount_ = pointCount_;
    indexBuilt_ = 1;
    return 1;
}

int PointArea::SetFilePointer(int node, int element, const char* function) {
    if (indexBuilt_ == 0 && BuildPointIndex(function) == 0) return 0;
    if (const PointIndexEntry* found = xrb::format::FindFirst(pointIndex_, indexCount_, node, element)) {
        // A failed seek must not read whatever record the stream stands at.
        if (stream_.seek(found->offset, KOR_SEEK_FROM_START) == 0) return 0;
        return 1;
    }
    return xrb::ReportNodeElement(XRB_ERR_NO_DATA_POINT, kLookupFunction, node, element);
}

}  // namespace xrb::points
