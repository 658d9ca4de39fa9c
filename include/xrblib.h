/*
 * xrblib: reading and writing XRB files, the input and the per-location
 * results of a fatigue analysis of a finite-element model.
 *
 * A host creates a library object, opens one file at a time through it, and
 * reads or writes the file's header record values, its analysis description
 * (keyed data sets of korlib, see korlib.h) and its data points (a 62-byte
 * record and a cycle histogram per node/element location). The file format
 * is described in docs/format.md.
 *
 * Results: the status calls return 1 for success and 0 for failure; a
 * failure leaves korlib's error record of the calling thread set
 * (RFErrorGetLast) with a code, a message and the reporting function. The
 * end of the data or of a listing is a success with *found = 0.
 *
 * Every call that takes `lib` first checks that it is a live library object;
 * null, a released object or any other pointer is rejected with code
 * XRB_ERR_INVALID_HANDLE and result 0.
 *
 * One library object serves one caller at a time; separate objects may be
 * used from separate threads at the same time.
 *
 * Compiles as C99 and as C++11.
 */
#ifndef XRBLIB_H
#define XRBLIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(XRBLIB_BUILDING)
#    define XRBLIB_API __declspec(dllexport)
#  else
#    define XRBLIB_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define XRBLIB_API __attribute__((visibility("default")))
#else
#  define XRBLIB_API
#endif

#ifdef __cplusplus
class RCXRBBase;
extern "C" {
#else
typedef struct RCXRBBase RCXRBBase;
#endif

/* Error codes that xrblib reports itself. */
#define XRB_ERR_NOT_OPEN       (-262244) /* the call needs an open file; the call goes on */
#define XRB_ERR_MATERIAL_INDEX (-262245) /* a material index is out of range */
#define XRB_ERR_LOAD_INDEX     (-262246) /* a load-case index is out of range */
#define XRB_ERR_OPEN_FAILED    (-262247) /* the file cannot be opened */
#define XRB_ERR_NO_MEMORY      (-262248) /* memory cannot be had */
#define XRB_ERR_INVALID_HANDLE (-262249) /* `lib` is not a live library object */
#define XRB_ERR_NO_DATA_POINT  (-262250) /* no data point has the node and element asked for */

/* Open modes. */
#define XRB_MODE_READ   1 /* an existing file, never written */
#define XRB_MODE_UPDATE 2 /* an existing file; its description and header record are rewritten at close */
#define XRB_MODE_CREATE 3 /* a new file; an existing one is truncated */
#define XRB_MODE_NEW    4 /* a new file; fails when the file exists */

/* Read modes of RFXRBLibGetDataPoint. */
#define XRB_READ_FIRST  1 /* the first data point of the file; the mode becomes XRB_READ_NEXT */
#define XRB_READ_NEXT   2 /* the next data point in storage order */
#define XRB_READ_LOOKUP 0 /* (any other value) the point with the given node and element */

/* ---- The library object ------------------------------------------------ */

/* A new library object holding one reference, or null (code
 * XRB_ERR_NO_MEMORY) when it cannot be created. */
XRBLIB_API RCXRBBase* RFXRBLibCreate(void);
/* Gives back one reference: 1. The last release destroys the object with its
 * sets, rules and index; it writes nothing, so a file not passed through
 * RFXRBLibClose keeps only what was already written to it. */
XRBLIB_API int RFXRBLibRelease(RCXRBBase* lib);
/* Adds one reference: 1. */
XRBLIB_API int RFXRBLibAddRef(RCXRBBase* lib);

/* ---- Files --------------------------------------------------------------- */

/* Binds the object to `fileName` in `mode` (XRB_MODE_*), closing any file it
 * had without writing it. An existing file's header record and description
 * are read; a new one starts with the schema defaults. Leaves the change
 * marks clear. 0 when the file cannot be opened (XRB_ERR_OPEN_FAILED, the
 * message ends with the file name), is not an XRB file, or is damaged; a
 * failed open leaves partial, data source, user heading and worst
 * calculation point as a new object has them. */
XRBLIB_API int RFXRBLibOpen(RCXRBBase* lib, const char* fileName, int mode);
/* Finishes the file. In mode 1 only closes it. Otherwise writes the
 * description behind the data points, validates it into the partial flag,
 * writes the header record, syncs the file and closes. 1 only when
 * everything is on stable storage; after a failed write or sync (a full
 * disk) the file stays open and a later close tries again, keeping every
 * store that returned 1. In mode 2 an update that never closes with 1 is
 * rolled back by the next open for writing (docs/format.md, Rollback
 * journal). `unused` is not looked at. */
XRBLIB_API int RFXRBLibClose(RCXRBBase* lib, int unused);
/* Writes the description while the file stays open, when a parameter,
 * load-case or material set changed; a nonzero `skip` does nothing. 1 when
 * saved, skipped or unchanged. */
XRBLIB_API int RFXRBLibSave(RCXRBBase* lib, int skip, int unused);
/* *state -1 on input clears the change marks first. On output *state is 1
 * when the parameter, a load-case or a material set changed, else 0. */
XRBLIB_API int RFXRBLibModified(RCXRBBase* lib, int* state);

/* ---- The description ---------------------------------------------------- */
/* Each accessor stores a data-set handle with one reference added for the
 * caller, who gives it back with RFMultiSetDataRelease. Set names:
 * "XRBHeader", "XRBParameter", "XRBLoad", "XRBMaterial", "XRBData". Before
 * any open nothing is handed out and the result is 0. */
XRBLIB_API int RFXRBLibGetHeaderMSD(RCXRBBase* lib, int* set);
XRBLIB_API int RFXRBLibGetParameterMSD(RCXRBBase* lib, int* set);
/* Load case `index` (0-based). In modes 3 and 4 the list follows
 * "LoadCaseTotal" of the parameter set at every call. Out of range:
 * XRB_ERR_LOAD_INDEX, message "... <index> [Max value = <count>]". */
XRBLIB_API int RFXRBLibGetLoadMSD(RCXRBBase* lib, int* set, int index);
/* Material `index`, the same way with "MaterialTotal" and
 * XRB_ERR_MATERIAL_INDEX. */
XRBLIB_API int RFXRBLibGetMaterialMSD(RCXRBBase* lib, int* set, int index);
/* The data set through which the values of one data point pass. */
XRBLIB_API int RFXRBLibGetDataMSD(RCXRBBase* lib, int* set);

/* ---- Data points --------------------------------------------------------- */

/* Appends one data point at the end of the data area: the values of the
 * library's own data set (RFXRBLibGetDataMSD) and the histogram `histogram`.
 * `set` and `histogram` must be live handles; the caller keeps its
 * references. A failed store leaves the file's point count and extent as
 * they were. */
XRBLIB_API int RFXRBLibStoreDataPoint(RCXRBBase* lib, int set, int histogram);
/* Reads a data point into the library's data set and a new histogram.
 * *mode XRB_READ_FIRST reads the first point and becomes XRB_READ_NEXT;
 * XRB_READ_NEXT reads the next one in storage order (node and element
 * receive its numbers); any other value reads the point with *node and
 * *element (the first one stored, if several share them; missing:
 * XRB_ERR_NO_DATA_POINT). On a point read *found is 1, *set receives the
 * data set with one reference added and *histogram a new histogram; the
 * caller releases both. At the end of the data: 1 with *found 0. Whenever
 * no point is handed out (the end, or a failure such as a damaged record or
 * histogram) *found is 0, *set and *histogram are not written, and the call
 * leaves the caller nothing to release. */
XRBLIB_API int RFXRBLibGetDataPoint(RCXRBBase* lib, int* mode, int* node, int* element, int* set, int* histogram,
                                    int* found);
/* Hands out the node and element of the data points in index order (by
 * element, then node), one per call; *cursor starts at 0 (a negative one
 * reads as 0) and grows by one. At the end: 1 with *found 0. */
XRBLIB_API int RFXRBLibListDataPoints(RCXRBBase* lib, int* cursor, int* node, int* element, int* found);

/* ---- Values the caller owns, carried in the header record --------------- */
/* They work whether or not a file is open; what is set reaches a file at
 * its RFXRBLibClose. The getters give 0 for an invalid handle too. */
XRBLIB_API unsigned short RFXRBLibGetPartial(RCXRBBase* lib);
XRBLIB_API unsigned short RFXRBLibGetDataSource(RCXRBBase* lib);
XRBLIB_API unsigned short RFXRBLibSetDataSource(RCXRBBase* lib, unsigned short value);
/* *text receives a copy of the user heading that the caller frees with
 * RFFree, *length its length. A file keeps its first 40 bytes. */
XRBLIB_API int RFXRBLibGetUserHeadStr(RCXRBBase* lib, char** text, int* length);
XRBLIB_API int RFXRBLibSetUserHeadStr(RCXRBBase* lib, const char* text);
XRBLIB_API int RFXRBLibGetWorstCalPoint(RCXRBBase* lib);
XRBLIB_API int RFXRBLibSetWorstCalPoint(RCXRBBase* lib, int value);

#ifdef __cplusplus
} /* extern "C" */

/* The handle of the message text table "xrblib" (see RFTextGet in korlib.h).
 * Exported with C++ linkage. */
XRBLIB_API unsigned int RFGetXRBLibText();
#elif defined(__GNUC__)
/* C hosts reach the C++-linkage export under its decorated name. */
XRBLIB_API unsigned int RFGetXRBLibText(void) __asm__("_Z15RFGetXRBLibTextv");
#endif

#endif /* XRBLIB_H */
