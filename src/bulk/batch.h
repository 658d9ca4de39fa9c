// The operations behind the calls of xrbbulk.h, on a library object that
// the calls' frame (exports.cc) has found live. Each reports its failures
// under `function` and returns 0; see xrbbulk.h for what they do.
#ifndef XRB_BULK_BATCH_H
#define XRB_BULK_BATCH_H

#include <cstdint>

#include "object/library.h"
#include "xrbbulk.h"

namespace xrb::bulk {

// The batch of RFXRBBulkStore, as the caller passes it.
struct StoreBatch {
    int64_t count;
    const XRBPointValues* points;
    const XRBHistShape* shapes;
    const int64_t* cellStart;
    const uint32_t* cells;
    const double* cycles;
};

// 0 with KOR_ERR_ARGUMENT and a message naming the fault when the batch's
// arguments are not ones that can be stored: its count, its addresses and
// its cellStart (store.cc).
int CheckStoreBatch(const StoreBatch& batch, const char* function);
// The same for point i of a batch that passed CheckStoreBatch: its reals,
// its histogram shape and its cells. A store asks it of each point just
// before encoding the point.
int CheckStorePoint(const StoreBatch& batch, int64_t i, const char* function);

// The thread count of the object's setting (XRB_BULK_THREADS until one is
// set; read.cc).
int ThreadsOfLibrary(RCXRBBase& lib);

int Store(RCXRBBase& lib, const StoreBatch& batch, const char* function);
int Read(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, XRBHistShape* shapes,
         int64_t* cellStart, uint32_t* cells, double* cycles, int64_t cellCapacity, int64_t* count,
         const char* function);
int ReadChecked(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                const char* function);
int ReadRecords(RCXRBBase& lib, int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                const char* function);
int CellCounts(RCXRBBase& lib, int64_t first, int64_t pointCapacity, int64_t* cellCounts, int64_t* count,
               const char* function);
int Count(RCXRBBase& lib, int64_t* points, int64_t* cells, const char* function);
int Lookup(RCXRBBase& lib, int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows,
           const char* function);

int SetThreads(RCXRBBase& lib, int threads, const char* function);

// 0 with XRB_ERR_NOT_OPEN when no file is open on `lib`.
int RequireOpen(const RCXRBBase& lib, const char* function);
// 0 with KOR_ERR_ARGUMENT and the printf-style message.
int ArgumentError(const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace xrb::bulk

#endif  // XRB_BULK_BATCH_H
