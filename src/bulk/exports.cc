// The calls of xrbbulk.h. Each runs one operation of batch.h in the frame
// of the exports of xrblib (api/frame.h) under the call's name.
#include "api/frame.h"
#include "bulk/batch.h"
#include "report/function_names.h"
#include "xrbbulk.h"

namespace {

namespace names = xrb::names;
using xrb::Frame;

}  // namespace

extern "C" {

// The caller's arrays travel on as one StoreBatch of bare pointers, so they must stay as they are
// until the call returns. `*lib` is formed inside the lambda, not before it, because the frame has
// to find the object live first.
XRBBULK_API int RFXRBBulkStore(RCXRBBase* lib, int64_t count, const XRBPointValues* points, const XRBHistShape* shapes,
                               const int64_t* cellStart, const uint32_t* cells, const double* cycles) {
    return Frame(lib, names::kBulkStore, [&] {
        // The temporary batch lives until Store returns, which the write path relies on: it works
        // on a reference to this batch, not on a copy.
        return xrb::bulk::Store(*lib, xrb::bulk::StoreBatch{count, points, shapes, cellStart, cells, cycles},
                                names::kBulkStore);
    });
}

XRBBULK_API int RFXRBBulkRead(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                              XRBHistShape* shapes, int64_t* cellStart, uint32_t* cells, double* cycles,
                              int64_t cellCapacity, int64_t* count) {
    // Zeroed before the frame runs: if the frame refuses `lib`, Read is not reached, and the
    // caller must still see 0 points rather than a leftover. A null count is let through here so
    // that Read can report it under the call's name.
    if (count != nullptr) *count = 0;
    return Frame(lib, names::kBulkRead, [&] {
        return xrb::bulk::Read(*lib, first, pointCapacity, points, shapes, cellStart, cells, cycles, cellCapacity,
                               count, names::kBulkRead);
    });
}

XRBBULK_API int RFXRBBulkReadChecked(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count) {
    if (count != nullptr) *count = 0;
    return Frame(lib, names::kBulkReadChecked, [&] {
        return xrb::bulk::ReadChecked(*lib, first, pointCapacity, points, count, names::kBulkReadChecked);
    });
}

XRBBULK_API int RFXRBBulkReadRecords(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count) {
    if (count != nullptr) *count = 0;
    return Frame(lib, names::kBulkReadRecords, [&] {
        return xrb::bulk::ReadRecords(*lib, first, pointCapacity, points, count, names::kBulkReadRecords);
    });
}

XRBBULK_API int RFXRBBulkCellCounts(RCXRBBase* lib, int64_t first, int64_t pointCapacity, int64_t* cellCounts,
                                    int64_t* count) {
    // Zeroed ahead of the frame for the same reason as in RFXRBBulkRead; cellCounts itself is not
    // touched here.
    if (count != nullptr) *count = 0;
    return Frame(lib, names::kBulkCellCounts, [&] {
        return xrb::bulk::CellCounts(*lib, first, pointCapacity, cellCounts, count, names::kBulkCellCounts);
    });
}

XRBBULK_API int RFXRBBulkCount(RCXRBBase* lib, int64_t* points, int64_t* cells) {
    // Presets neither result, so after a refusal by the frame, or for want of an open file, both
    // hold what the caller had in them.
    return Frame(lib, names::kBulkCount, [&] { return xrb::bulk::Count(*lib, points, cells, names::kBulkCount); });
}

XRBBULK_API int RFXRBBulkLookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements,
                                int64_t* rows) {
    return Frame(lib, names::kBulkLookup,
                 [&] { return xrb::bulk::Lookup(*lib, count, nodes, elements, rows, names::kBulkLookup); });
}

XRBBULK_API int RFXRBBulkSetThreads(RCXRBBase* lib, int threads) {
    // Needs no open file, unlike the other calls here, so a host can set the threads before it
    // opens one.
    return Frame(lib, names::kBulkSetThreads,
                 [&] { return xrb::bulk::SetThreads(*lib, threads, names::kBulkSetThreads); });
}

}  // extern "C"
