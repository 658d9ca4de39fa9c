// The caller's arrays of a batch read of the point area (PointArea::
// ReadBatch), as RFXRBBulkRead takes them (xrbbulk.h).
#ifndef XRB_POINTS_BATCH_READ_H
#define XRB_POINTS_BATCH_READ_H

#include <cstdint>

#include "xrbbulk.h"

namespace xrb::points {

// Room for pointCapacity points (values and shapes, cellStart of one more)
// and cellCapacity cells (cells and cycles, null when cellCapacity is 0).
// The caller has checked the addresses against the capacities.
struct BatchArrays {
    int64_t pointCapacity;
    XRBPointValues* points;
    XRBHistShape* shapes;
    int64_t* cellStart;
    uint32_t* cells;
    double* cycles;
    int64_t cellCapacity;
};

}  // namespace xrb::points

#endif  // XRB_POINTS_BATCH_READ_H
