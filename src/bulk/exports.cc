// The calls of xrbbulk.h. Each first checks its library handle as the
// exports of xrblib do (a live library object, tested before anything is
// read through it; otherwise XRB_ERR_INVALID_HANDLE under the call's name),
// then runs one operation of batch.h inside korlib's guard.
#include "api/busy.h"
#include "api/handle.h"
#include "bulk/batch.h"
#include "report/report.h"
#include "utility/guarded.h"
#include "xrbbulk.h"

namespace {

constexpr char kStoreName[] = "RFXRBBulkStore";
constexpr char kReadName[] = "RFXRBBulkRead";
constexpr char kReadCheckedName[] = "RFXRBBulkReadChecked";
constexpr char kReadRecordsName[] = "RFXRBBulkReadRecords";
constexpr char kCellCountsName[] = "RFXRBBulkCellCounts";
constexpr char kCountName[] = "RFXRBBulkCount";
constexpr char kLookupName[] = "RFXRBBulkLookup";
constexpr char kSetThreadsName[] = "RFXRBBulkSetThreads";

int Reject(const char* name) { return xrb::Report(XRB_ERR_INVALID_HANDLE, name, xrb::kReportFlagClear); }

// Runs an operation on `lib`, refused at once while another thread is
// inside a call on it, so that whatever it throws is 0 with
// XRB_ERR_NO_MEMORY under the call's name, never an exception that crosses
// the C interface.
template <typename Body>
int Guarded(RCXRBBase* lib, const char* name, const Body& body) noexcept {
    const xrb::BusyMark busy(*lib);
    if (!busy.Entered()) return xrb::ReportBusy(name);
    return kor::GuardedAs<int>(name, XRB_ERR_NO_MEMORY, 0, body);
}

}  // namespace

extern "C" {

XRBBULK_API int RFXRBBulkStore(RCXRBBase* lib, int64_t count, const XRBPointValues* points, const XRBHistShape* shapes,
                               const int64_t* cellStart, const uint32_t* cells, const double* cycles) {
    if (!xrb::IsLibrary(lib)) return Reject(kStoreName);
    return Guarded(lib, kStoreName, [&] {
        return xrb::bulk::Store(*lib, xrb::bulk::StoreBatch{count, points, shapes, cellStart, cells, cycles},
                                kStoreName);
    });
}

XRBBULK_API int RFXRBBulkRead(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                              XRBHistShape* shapes, int64_t* cellStart, uint32_t* cells, double* cycles,
                              int64_t cellCapacity, int64_t* count) {
    if (count != nullptr) *count = 0;
    if (!xrb::IsLibrary(lib)) return Reject(kReadName);
    return Guarded(lib, kReadName, [&] {
        return xrb::bulk::Read(*lib, first, pointCapacity, points, shapes, cellStart, cells, cycles, cellCapacity,
                               count, kReadName);
    });
}

XRBBULK_API int RFXRBBulkReadChecked(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count) {
    if (count != nullptr) *count = 0;
    if (!xrb::IsLibrary(lib)) return Reject(kReadCheckedName);
    return Guarded(lib, kReadCheckedName,
                   [&] { return xrb::bulk::ReadChecked(*lib, first, pointCapacity, points, count, kReadCheckedName); });
}

XRBBULK_API int RFXRBBulkReadRecords(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count) {
    if (count != nullptr) *count = 0;
    if (!xrb::IsLibrary(lib)) return Reject(kReadRecordsName);
    return Guarded(lib, kReadRecordsName,
                   [&] { return xrb::bulk::ReadRecords(*lib, first, pointCapacity, points, count, kReadRecordsName); });
}

XRBBULK_API int RFXRBBulkCellCounts(RCXRBBase* lib, int64_t first, int64_t pointCapacity, int64_t* cellCounts,
                                    int64_t* count) {
    if (count != nullptr) *count = 0;
    if (!xrb::IsLibrary(lib)) return Reject(kCellCountsName);
    return Guarded(lib, kCellCountsName, [&] {
        return xrb::bulk::CellCounts(*lib, first, pointCapacity, cellCounts, count, kCellCountsName);
    });
}

XRBBULK_API int RFXRBBulkCount(RCXRBBase* lib, int64_t* points, int64_t* cells) {
    if (!xrb::IsLibrary(lib)) return Reject(kCountName);
    return Guarded(lib, kCountName, [&] { return xrb::bulk::Count(*lib, points, cells, kCountName); });
}

XRBBULK_API int RFXRBBulkLookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements,
                                int64_t* rows) {
    if (!xrb::IsLibrary(lib)) return Reject(kLookupName);
    return Guarded(lib, kLookupName,
                   [&] { return xrb::bulk::Lookup(*lib, count, nodes, elements, rows, kLookupName); });
}

XRBBULK_API int RFXRBBulkSetThreads(RCXRBBase* lib, int threads) {
    if (!xrb::IsLibrary(lib)) return Reject(kSetThreadsName);
    return Guarded(lib, kSetThreadsName, [&] { return xrb::bulk::SetThreads(*lib, threads, kSetThreadsName); });
}

}  // extern "C"
