/*
 * xrbbulk: whole data points and whole batches of them in one call.
 *
 * The calls work on a library object of xrblib (xrblib.h) that the host
 * created and opened with the xrblib calls: a host fills the description
 * with the set calls and moves data points either one by one with
 * RFXRBLibStoreDataPoint / RFXRBLibGetDataPoint or in batches here, on the
 * same object and file, in any order. A point stored here reads back
 * identically through RFXRBLibGetDataPoint and the other way round, and a
 * file written either way holds the same bytes.
 *
 * Rows: the data points of a file are numbered 0, 1, ... in storage order.
 *
 * Cells: a histogram of shape (rangeBins, meanBins) has rangeBins * meanBins
 * bins; bin (rangeBin, meanBin) is the cell rangeBin * meanBins + meanBin.
 * A batch of n points carries its histograms in three arrays: cellStart
 * (n + 1 entries, cellStart[0] = 0, never decreasing) and, for point i, the
 * cells cells[cellStart[i] .. cellStart[i+1]) in strictly increasing order
 * with their cycle counts in cycles[...]. A point with no cycles has no
 * cells (cellStart[i] == cellStart[i+1]).
 *
 * Results and errors, as for the xrblib calls: 1 for success, 0 for failure
 * with korlib's error record of the calling thread set (RFErrorGetLast: code,
 * message, reporting function). Codes:
 *   XRB_ERR_INVALID_HANDLE  `lib` is null, released or not a library object;
 *                           nothing is read through it
 *   XRB_ERR_NOT_OPEN        no file is open on the object
 *   KOR_ERR_ARGUMENT        an argument is null, negative, out of order or
 *                           out of range; the message names which and where
 *   KOR_ERR_STATE           the file is open in a mode that does not allow
 *                           the call (a store in XRB_MODE_READ)
 *   KOR_ERR_FORMAT          the file's data points are damaged; the message
 *                           is the one RFXRBLibGetDataPoint gives: "data point
 *                           at row R, offset O, is damaged: what is wrong"
 *                           for a damaged point, recorded under the call made
 *   KOR_ERR_IO, XRB_ERR_NO_MEMORY, KOR_ERR_MEMORY   as their names say
 *
 * Every input is checked before a byte is written or an output is changed.
 * A file of byte-order code 102 (big-endian) is read, and appended to, in
 * its own byte order. Nothing is read beyond the end of the data-point area.
 *
 * The calls leave the object's data set (RFXRBLibGetDataMSD) as it was; the
 * reads and lookups also keep the position at which RFXRBLibGetDataPoint
 * with XRB_READ_NEXT goes on. One library object serves one caller at a
 * time, as for xrblib.
 *
 * Compiles as C99 and as C++11.
 */
#ifndef XRBBULK_H
#define XRBBULK_H

#include <stddef.h>
#include <stdint.h>

#include "korlib.h"
#include "xrblib.h"
#include "xrblib_format.h"

#if defined(_WIN32)
#  if defined(XRBBULK_BUILDING)
#    define XRBBULK_API __declspec(dllexport)
#  else
#    define XRBBULK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define XRBBULK_API __attribute__((visibility("default")))
#else
#  define XRBBULK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One record's values, as the file stores them. group, elementType,
 * elementLocation and stats are the raw stored 16-bit codes (the data set of
 * RFXRBLibGetDataMSD shows elementType and elementLocation as texts such as
 * "1: Shell"; here they are the numbers). The reals are the stored float32
 * values. */
/* The members are those of XRB_POINT_FIELDS (xrblib_format.h), grouped by
 * type, each group in record order:
 *   int32_t node, element;
 *   int16_t group, elementType, elementLocation, stats;
 *   float   temperature, biaxialityRatio, biaxialitySD, mostPopAngle,
 *           angleSpread, biaxialityGate, actualMinimum, actualMaximum,
 *           maxStress; */
#define XRB_MEMBER_INT32_INT32(member) int32_t member;
#define XRB_MEMBER_INT32_INT16(member)
#define XRB_MEMBER_INT32_REAL(member)
#define XRB_MEMBER_INT32_CODE(member)
#define XRB_MEMBER_INT16_INT32(member)
#define XRB_MEMBER_INT16_INT16(member) int16_t member;
#define XRB_MEMBER_INT16_REAL(member)
#define XRB_MEMBER_INT16_CODE(member) int16_t member;
#define XRB_MEMBER_REAL_INT32(member)
#define XRB_MEMBER_REAL_INT16(member)
#define XRB_MEMBER_REAL_REAL(member) float member;
#define XRB_MEMBER_REAL_CODE(member)
#define XRB_MEMBER_IF_INT32_(key, description, kind, member, offset, texts) XRB_MEMBER_INT32_##kind(member)
#define XRB_MEMBER_IF_INT16_(key, description, kind, member, offset, texts) XRB_MEMBER_INT16_##kind(member)
#define XRB_MEMBER_IF_REAL_(key, description, kind, member, offset, texts)  XRB_MEMBER_REAL_##kind(member)
typedef struct XRBPointValues {
    XRB_POINT_FIELDS(XRB_MEMBER_IF_INT32_)
    XRB_POINT_FIELDS(XRB_MEMBER_IF_INT16_)
    XRB_POINT_FIELDS(XRB_MEMBER_IF_REAL_)
} XRBPointValues;

/* One value of a data-point record, as RFXRBBulkFields describes it: a row
 * of XRB_POINT_FIELDS (xrblib_format.h) as data, for hosts that build their
 * columns at run time. */
typedef struct XRBFieldInfo {
    const char* key;              /* the key of the data set "XRBData" */
    const char* description;      /* the key's description */
    int kind;                     /* XRB_FIELD_KIND_INT32, _INT16, _REAL or _CODE */
    int keyType;                  /* the key's type in the set: KOR_TYPE_LONG, KOR_TYPE_DOUBLE or KOR_TYPE_TEXT */
    const char* defaultText;      /* the key's default in the set */
    int recordOffset;             /* place in the 62-byte record */
    int recordWidth;              /* bytes in the record: 4 or 2 */
    size_t valueOffset;           /* offset of its member in XRBPointValues */
    const char* const* codeTexts; /* CODE: the texts of the codes 0 .. codeTextCount - 1; otherwise null */
    int codeTextCount;            /* CODE: number of codes that have a text; otherwise 0 */
} XRBFieldInfo;

/* The values of a data-point record in record order (the keys of "XRBData"
 * in set order); *count (when not null) receives their number,
 * XRB_POINT_FIELD_COUNT. The table is static: never freed, never changed.
 * Needs no library object and cannot fail. */
XRBBULK_API const XRBFieldInfo* RFXRBBulkFields(int* count);

/* A histogram's shape: korlib's KORHistShape (korlib.h), under the name
 * that this header has always given it. */
typedef KORHistShape XRBHistShape;

/* Appends `count` points at the end of the data-point area, in array order:
 * point i has the values points[i], the histogram shape shapes[i] and the
 * cells cells[cellStart[i] .. cellStart[i+1]) with the counts cycles[...].
 *
 * Arguments: count >= 0 (0 stores nothing and succeeds; the arrays may then
 * be null). points, shapes: count entries; cellStart: count + 1 entries;
 * cells, cycles: cellStart[count] entries each (may be null when that is 0).
 * The caller keeps ownership of every array; nothing is kept after the call.
 *
 * Checked before anything is written (KOR_ERR_ARGUMENT, the message names
 * the point and the cell): null arrays, cellStart starting at 0 and never
 * decreasing, shapes valid, cells of each point strictly increasing and
 * below rangeBins * meanBins, cycles finite and nonzero, and room for the
 * points in the file's point count (at most 2^31 - 1). The file must be open
 * in XRB_MODE_UPDATE, XRB_MODE_CREATE or XRB_MODE_NEW.
 *
 * All or nothing: on failure the point count and the data-point area's end
 * are as before, and the next store writes over whatever was left behind.
 * Like RFXRBLibStoreDataPoint, a store puts the index of
 * RFXRBLibGetDataPoint's lookup and of RFXRBLibListDataPoints out of date
 * (it is rebuilt when next needed); the next XRB_READ_NEXT read finds the
 * end of the data. */
XRBBULK_API int RFXRBBulkStore(RCXRBBase* lib, int64_t count, const XRBPointValues* points, const XRBHistShape* shapes,
                               const int64_t* cellStart, const uint32_t* cells, const double* cycles);

/* Reads points in storage order from row `first` (0-based): as many whole
 * points as fit in pointCapacity entries of points and shapes and in
 * cellCapacity entries of cells and cycles. *count receives the number read;
 * it is 0 when `first` is at or past the last point (a success).
 * cellStart receives count + 1 entries (cellStart[0] = 0), as RFXRBBulkStore
 * takes them, so that a batch read can be stored again unchanged.
 *
 * Arguments: first >= 0, pointCapacity >= 1, cellCapacity >= 0; points,
 * shapes, count non-null and cellStart non-null with pointCapacity + 1
 * entries; cells and cycles non-null unless cellCapacity is 0. The caller
 * owns the arrays.
 *
 * A point at row `first` that alone needs more than cellCapacity cells fails
 * (KOR_ERR_ARGUMENT) with a message that says how many cells it needs, and
 * cellStart[1] receives that number, which is above cellCapacity: a caller
 * that grows cells and cycles to it and calls again reads the point. Every
 * other failure leaves cellStart[1] as it was or at most cellCapacity (the
 * C++ wrapper xrb::bulk_read in xrblib.hpp grows and retries so). A later
 * point that does not fit simply ends the batch. A damaged point (its
 * record, histogram or link does not check out) fails with KOR_ERR_FORMAT
 * naming its row and offset; *count then receives the number of points in
 * front of it that were read whole, which stand in the output arrays as on
 * a success, so that a host keeps them and may go on behind the damaged
 * row. On any other failure *count is 0 and the contents of the output
 * arrays are otherwise unspecified.
 *
 * The file must be open (any mode). Reading the batches of a file in order
 * (first = 0, then first + count, ...) costs time in proportion to the
 * points read and reads each byte of the data-point area once: the object
 * keeps a table of the rows' offsets, which reads in storage order from row
 * 0 collect as they go (with the checks of the index build: a damaged chain
 * fails with the same message). A read from a row behind the rows collected
 * so far and a lookup walk the rest of the chain first. The table is rebuilt after a
 * store. The object keeps up to 2 MiB of the file's bytes, in two buffers
 * of 1 MiB (more for a larger point), between reads, given back at the next
 * store or open.
 *
 * With more than one thread (RFXRBBulkSetThreads) the histograms of a piece
 * of the file are decoded on other threads while the calling thread reads
 * the next piece; the results, and the error of a damaged file, are those
 * of one thread. */
XRBBULK_API int RFXRBBulkRead(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                              XRBHistShape* shapes, int64_t* cellStart, uint32_t* cells, double* cycles,
                              int64_t cellCapacity, int64_t* count);

/* Reads the values of up to pointCapacity points in storage order from row
 * `first` (0-based) into points and checks their histograms as
 * RFXRBBulkRead does (head, cells, checksum, links: a damaged point fails
 * with the same code and message), without handing out the shapes or the
 * cells. *count receives the number read; it is 0 when `first` is at or
 * past the last point (a success). A batch ends only on pointCapacity or at
 * the last point.
 *
 * Arguments: first >= 0, pointCapacity >= 1, points and count non-null,
 * points with pointCapacity entries. The caller owns the array. On a
 * damaged point *count receives, as for RFXRBBulkRead, the points read in
 * front of it; on any other failure it is 0 and the contents of points are
 * unspecified.
 *
 * The file must be open (any mode). The rows are collected and the byte
 * reads, threads and cell totals (RFXRBBulkCount) are those of
 * RFXRBBulkRead. */
XRBBULK_API int RFXRBBulkReadChecked(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count);

/* Reads the records alone, no histogram: the values of up to pointCapacity
 * points in storage order from row `first` (0-based) into points. *count
 * receives the number read; it is 0 when `first` is at or past the last
 * point (a success). With pointCapacity 0 (points may then be null) nothing
 * is read into points and *count receives the number of points from row
 * `first` on, for sizing the array.
 *
 * Arguments: first >= 0, pointCapacity >= 0, count non-null, points non-null
 * with pointCapacity entries unless pointCapacity is 0. The caller owns the
 * array.
 *
 * The histograms are skipped by the records' links: their bytes are neither
 * decoded nor checked, so a damaged histogram (its checksum, its head, its
 * cells) is not reported by this call, while RFXRBBulkRead reports it. The
 * chain of links is checked as the lookups check it (a damaged chain fails
 * with KOR_ERR_FORMAT and the same message); when the object's table of rows
 * is out of date, the call walks the chain first, reading the first bytes of
 * each record. On failure *count is 0 and the contents of points are
 * unspecified. The file must be open (any mode). */
XRBBULK_API int RFXRBBulkReadRecords(RCXRBBase* lib, int64_t first, int64_t pointCapacity, XRBPointValues* points,
                                     int64_t* count);

/* The number of cells of each of up to pointCapacity points in storage
 * order from row `first` (0-based), into cellCounts, from the records'
 * links alone: no histogram is read, so this costs what the walk of the
 * records costs. *count receives the number given; it is 0 when `first` is
 * at or past the last point (a success). With pointCapacity 0 (cellCounts
 * may then be null) *count receives the number of points from row `first`
 * on.
 *
 * Arguments: first >= 0, pointCapacity >= 0, count non-null, cellCounts
 * non-null with pointCapacity entries unless pointCapacity is 0. The caller
 * owns the array.
 *
 * A point spans its record, the 48 fixed bytes of its histogram and 12
 * bytes a cell up to its link; a span of any other length fails with
 * KOR_ERR_FORMAT naming the record's offset. The histograms themselves are
 * not checked: a read of the cells (RFXRBBulkRead) checks them. The chain
 * of links is checked and walked as RFXRBBulkReadRecords does. On failure
 * *count is 0. The file must be open (any mode). */
XRBBULK_API int RFXRBBulkCellCounts(RCXRBBase* lib, int64_t first, int64_t pointCapacity, int64_t* cellCounts,
                                    int64_t* count);

/* Totals of the open file: *points the number of data points, *cells the
 * number of histogram cells of all of them (for sizing the arrays of
 * RFXRBBulkRead). Either pointer may be null. Once the reads have read every
 * point in storage order the totals are known without reading the file;
 * otherwise the call walks the chain of records and histogram heads once
 * after each store (damaged: KOR_ERR_FORMAT). */
XRBBULK_API int RFXRBBulkCount(RCXRBBase* lib, int64_t* points, int64_t* cells);

/* For each i below count, rows[i] receives the row of the first point stored
 * with node nodes[i] and element elements[i] (as RFXRBLibGetDataPoint's
 * lookup finds it), or -1 when no point has them (no error). count >= 0;
 * the arrays hold count entries each and may be null when count is 0. */
XRBBULK_API int RFXRBBulkLookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements,
                                int64_t* rows);

/* The threads RFXRBBulkRead decodes on for this object: 1 (today's single
 * thread, the default), 2 .. 8, more is taken as 8, and 0 one a core up to 8.
 * Above 1, RFXRBBulkStore encodes the next piece of its points on one
 * further thread while the calling thread writes the piece before it (the
 * same bytes and errors as on one thread).
 * A new object takes its setting from the environment variable
 * XRB_BULK_THREADS (a whole number from 0 to 1024) when it holds one, else 1.
 * threads below 0 fail with KOR_ERR_ARGUMENT. Each piece of the file is
 * split by points, at least two a part. The threads are started by the first
 * read that needs them and kept, for the thread that reads, until it ends
 * (one set of threads for each thread that calls). Needs no open file; the
 * setting stays across opens. */
XRBBULK_API int RFXRBBulkSetThreads(RCXRBBase* lib, int threads);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* XRBBULK_H */
