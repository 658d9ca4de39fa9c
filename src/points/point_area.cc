// The data area's state: its reset and what a change makes out of date.
#include "points/point_area.h"

#include "xrblib_format.h"

namespace xrb::points {

PointArea::~PointArea() {
    RFFree(pointIndex);
    RFFree(pointRows);
}

void PointArea::Reset() {
    pointCount = 0;
    dataEnd = XRB_DATA_START;
    lastRecordLength = 0;
    MarkPointsChanged();
}

void PointArea::MarkPointsChanged() {
    rowsBuilt = 0;
    indexBuilt = 0;
    cellTotal = -1;
    rowsWalked = 0;
    walkOffset = XRB_DATA_START;
    cellsWalked = 0;
    pointWindow.Reset();
}

}  // namespace xrb::points
