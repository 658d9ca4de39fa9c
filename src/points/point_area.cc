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
    rowsBuilt_ = 0;
    indexBuilt_ = 0;
    cellTotal_ = -1;
    rowsWalked_ = 0;
    walkOffset_ = XRB_DATA_START;
    cellsWalked_ = 0;
    pointWindow_.Reset();
}

}  // namespace xrb::points
