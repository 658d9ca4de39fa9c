// The data area's state: its reset and what a change makes out of date.
#include "points/point_area.h"

#include "xrblib_format.h"

namespace xrb::points {

PointArea::~PointArea() {
    RFFree(pointIndex_);
    RFFree(pointRows_);
}

void PointArea::Reset() {
    pointCount_ = 0;
    dataEnd_ = XRB_DATA_START;
    lastRecordLength_ = 0;
    MarkPointsChanged();
}

void PointArea::MarkPointsChanged() {
    // Only flags and counts are cleared; the tables keep their memory, and collecting starts again
    // from row 0 at XRB_DATA_START.
    rowsBuilt_ = 0;
    indexBuilt_ = 0;
    cellTotal_ = -1;
    rowsWalked_ = 0;
    walkOffset_ = XRB_DATA_START;
    cellsWalked_ = 0;
    pointWindow_.Reset();
    sequentialRow_ = -1;
    sequentialAt_ = -1;
}

int64_t PointArea::RowAt(int64_t offset) const {
    if (offset == XRB_DATA_START) return 0;
    // Answers without a table when reads go on from where the last one ended.
    if (offset == sequentialAt_) return sequentialRow_;
    if (rowsBuilt_ != 0) return xrb::format::RowOfOffset(pointRows_, pointCount_, offset);
    // With a partial walk only the first rowsWalked_ entries are valid, so the search stops there.
    if (rowsWalked_ > 0) return xrb::format::RowOfOffset(pointRows_, rowsWalked_, offset);
    return -1;
}

}  // namespace xrb::points
