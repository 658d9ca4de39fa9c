/*
 * xrbrecover: the salvage of a damaged XRB file into a new one and the
 * rollback of an interrupted update. Part of libxrbbulk (xrbbulk.h); the
 * calls need no library object.
 *
 * Salvage. RFXRBRecoverSalvage reads `broken` and writes the new file `out`
 * with every data point of `broken` that is sound: its record lies inside
 * the data area, its link points behind its record and not beyond dataEnd,
 * its histogram's head, entries and checksum check out and the histogram
 * ends where the link says. A point that is not sound costs that point: the
 * salvage goes on at its link when a sound point starts there, else at the
 * next offset behind it where a sound point starts whose own link is the
 * end of the data or another sound point. A real value that is not finite
 * (which no store takes) is written as XRB_SALVAGE_NOT_FINITE_MARKER.
 * Every stretch not kept and every value changed is handed to `note` (when
 * not null) once the walk is done, in file order; `report` (when not null)
 * receives the totals.
 *
 * `out` gets the description of `descriptionFrom` (an XRB file; null or ""
 * for that of `broken` when it can be read, else the schema defaults) and
 * the permission bits of `broken`; it is written to a temporary file beside
 * it, synced and renamed into place, so that it is either as it was or the
 * whole salvaged file. The salvage holds a shared lock on `broken` while it
 * reads it.
 *
 * With `out` null nothing is written and `report` and `note` say what a
 * salvage would keep and lose (a dry run).
 *
 * State. RFXRBRecoverState says, without changing the file or waiting,
 * whether another process is writing `file` (then nothing is to be done but
 * wait until it closes the file) or an update of it was interrupted (then
 * RFXRBRecoverRollBack restores it); for the state of the bytes themselves
 * open the file and read it.
 *
 * Rollback. RFXRBRecoverRollBack opens `file` for writing, which rolls an
 * interrupted update back from its journal, and writes nothing more;
 * *rolledBack (when not null) says whether there was an update to undo.
 *
 * Results: 1 for success, 0 for failure with korlib's error record of the
 * calling thread set (RFErrorGetLast). Codes:
 *   KOR_ERR_ARGUMENT  a path is null, or `out` is `broken` or its journal
 *                     under any name
 *   KOR_ERR_EXISTS    `out` exists and XRB_SALVAGE_REPLACE is not given
 *   KOR_ERR_STATE     another process is writing `broken` (salvage) or holds
 *                     `file` (rollback); wait until it closes the file
 *   KOR_ERR_IO, KOR_ERR_FORMAT, KOR_ERR_MEMORY   as their names say
 * Nothing is thrown across the interface.
 *
 * Compiles as C99 and as C++11.
 */
#ifndef XRBRECOVER_H
#define XRBRECOVER_H

#include <stdint.h>

#include "xrbbulk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value written in place of a real that is not finite: the lowest
 * finite float32. */
#define XRB_SALVAGE_NOT_FINITE_MARKER (-3.40282347e+38F)

/* Flags of RFXRBRecoverSalvage. */
#define XRB_SALVAGE_REPLACE 1 /* an existing `out` is replaced */

/* Kinds of XRBSalvageNote. */
#define XRB_SALVAGE_LOST    1 /* a stretch of `broken` that was not kept */
#define XRB_SALVAGE_CHANGED 2 /* a point kept with a value changed */

/* Where the output's description came from. */
#define XRB_SALVAGE_DESCRIPTION_GIVEN    1 /* descriptionFrom */
#define XRB_SALVAGE_DESCRIPTION_OWN      2 /* that of `broken` */
#define XRB_SALVAGE_DESCRIPTION_DEFAULTS 3 /* lost: the schema defaults */

/* The bytes of the texts of a report, their terminating zero included. */
#define XRB_SALVAGE_TEXT_SIZE 256

typedef struct XRBSalvageNote {
    int kind;         /* XRB_SALVAGE_LOST or XRB_SALVAGE_CHANGED */
    int64_t row;      /* its row in `broken`: the points walked before it, a
                         stretch lost counting as one */
    int64_t offset;   /* where the stretch or the point begins in `broken` */
    int64_t bytes;    /* LOST: the bytes skipped; CHANGED: the point's bytes */
    const char* what; /* why it was lost, or what was changed; valid during the call of `note` */
} XRBSalvageNote;

/* Called once per note with the `context` given to RFXRBRecoverSalvage. */
typedef void (*XRBSalvageNoteFn)(void* context, const XRBSalvageNote* note);

typedef struct XRBSalvageReport {
    int64_t kept;      /* data points written to `out` */
    int64_t claimed;   /* data points the header record of `broken` counts; -1 when it cannot be read */
    int64_t lost;      /* stretches not kept */
    int64_t changed;   /* points kept with a value changed */
    int64_t stoppedAt; /* the offset where the walk ended */
    int complete;      /* 1: the walk reached the end of the data, kept at least one point and
                          every point counted, and lost and changed nothing */
    int description;   /* XRB_SALVAGE_DESCRIPTION_... */
    char reason[XRB_SALVAGE_TEXT_SIZE];          /* why the walk ended where it did */
    char descriptionLost[XRB_SALVAGE_TEXT_SIZE]; /* DEFAULTS: why the description of `broken` was lost */
} XRBSalvageReport;

XRBBULK_API int RFXRBRecoverSalvage(const char* broken, const char* out, const char* descriptionFrom, int flags,
                                    XRBSalvageReport* report, XRBSalvageNoteFn note, void* context);

XRBBULK_API int RFXRBRecoverRollBack(const char* file, int* rolledBack);

/* States of RFXRBRecoverState. */
#define XRB_FILE_IDLE        0 /* no other process writes it, no update is to be undone */
#define XRB_FILE_BUSY        1 /* another process holds it for writing: wait */
#define XRB_FILE_INTERRUPTED 2 /* its journal holds an interrupted update: roll it back */
/* A journal bound to it under another of its names (a link) holds an
 * interrupted update: roll it back through that name. */
#define XRB_FILE_INTERRUPTED_ELSEWHERE 3

/* The bytes of a path in XRBFileState, its terminating zero included. */
#define XRB_RECOVER_PATH_SIZE 4096

typedef struct XRBFileState {
    int state;                           /* XRB_FILE_... */
    char holders[XRB_SALVAGE_TEXT_SIZE]; /* BUSY: the ids of the processes holding it, when known */
    char journal[XRB_RECOVER_PATH_SIZE]; /* INTERRUPTED...: the journal's name */
    char note[XRB_SALVAGE_TEXT_SIZE];    /* a journal beside it that is not applied, and why */
} XRBFileState;

XRBBULK_API int RFXRBRecoverState(const char* file, XRBFileState* state);

#ifdef __cplusplus
}
#endif

#endif /* XRBRECOVER_H */
