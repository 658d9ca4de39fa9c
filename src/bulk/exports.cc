// The calls of xrbbulk.h. Each runs one operation of batch.h in the frame
// of the exports of xrblib (api/frame.h) under the call's name.
#include "api/frame.h"
#include "bulk/batch.h"
#include "report/function_names.h"
#include "xrbbulk.h"

namespace {

constexpr const char* kStoreName = xrb::names::kBulkStore;
constexpr const char* kReadName = xrb::names::kBulkRead;
constexpr const char* kReadCheckedName = xrb::names::kBulkReadChecked;
constexpr const char* kReadRecordsName = xrb::names::kBulkReadRecords;
constexpr const char* kCountName = xrb::names::kBulkCount;
constexpr const char* kLookupName = xrb::names::kBulkLookup;
constexpr const char* kSetThreadsName = xrb::names::kBulkSetThreads;

using xrb::Frame;

}  // namespace

extern "C" {

XRBBULK_API int RFXRBBulkStore(RCXRBBase* lib, int64_t count, const XRBPointValues* points, const XRBHistShape* shapes,
                               const int64_t* cellStart, const uint32_t* cells, const double* cycles) {
    return Frame(lib, kStoreName, [&] {
        return xrb::bulk::Store(*lib, xrb::bulk::StoreBatch{count, points, shapes, cellStart, cells, cycles},
                                kStoreName);
    });
}

XRBBULK_API int RFXRBBulkRead(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                              XRBHistShape* shapes, int64_t* cellStart, uint32_t* cells, double* cycles,
                              int64_t cellCapacity, int64_t* count) {
    if (count != nullptr) *count = 0;
    return Frame(lib, kReadName, [&] {
        return xrb::bulk::Read(*lib, first, pointCapacity, points, shapes, cellStart, cells, cycles, cellCapacity,
                               count, kReadName);
    });
}

XRBBULK_API int RFXRBBulkReadChecked(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count) {
    if (count != nullptr) *count = 0;
    return Frame(lib, kReadCheckedName,
                 [&] { return xrb::bulk::ReadChecked(*lib, first, pointCapacity, points, count, kReadCheckedName); });
}

XRBBULK_API int RFXRBBulkReadRecords(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count) {
    if (count != nullptr) *count = 0;
    return Frame(lib, kReadRecordsName,
                 [&] { return xrb::bulk::ReadRecords(*lib, first, pointCapacity, points, count, kReadRecordsName); });
}

XRBBULK_API int RFXRBBulkCount(RCXRBBase* lib, int64_t* points, int64_t* cells) {
    return Frame(lib, kCountName, [&] { return xrb::bulk::Count(*lib, points, cells, kCountName); });
}

XRBBULK_API int RFXRBBulkLookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements,
                                int64_t* rows) {
    return Frame(lib, kLookupName, [&] { return xrb::bulk::Lookup(*lib, count, nodes, elements, rows, kLookupName); });
}

XRBBULK_API int RFXRBBulkSetThreads(RCXRBBase* lib, int threads) {
    return Frame(lib, kSetThreadsName, [&] { return xrb::bulk::SetThreads(*lib, threads, kSetThreadsName); });
}

}  // extern "C"
