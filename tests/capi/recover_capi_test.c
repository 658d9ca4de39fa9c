/* A C99 host of xrbrecover.h: writes a file of four points through xrblib,
 * changes one byte of the third point's histogram, and checks that a dry run
 * and a salvage keep the other three and note the third at its row and
 * offset, that the state of the file is idle, and that bad arguments are
 * refused with their message. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "korlib.h"
#include "xrblib.h"
#include "xrbrecover.h"

/* kDamaged is a row counted from 0, so 2 is the third point. */
enum { kPoints = 4, kDamaged = 2 };

static int failures = 0;

/* A failed check does not stop the run. The error printed is the last one recorded, which may stem
   from an earlier call than the one checked. */
static void check(int holds, const char* what) {
    if (!holds) {
        const char* message = NULL;
        RFErrorGetLast(NULL, &message, NULL, NULL);
        fprintf(stderr, "recover_capi_test: failed: %s (last error: %s)\n", what, message ? message : "none");
        ++failures;
    }
}

/* Counts every note but keeps the contents of the first one only. It must be zeroed before each
   run. */
typedef struct Noted {
    int count;
    XRBSalvageNote first;
    char what[XRB_SALVAGE_TEXT_SIZE];
} Noted;

static void note(void* context, const XRBSalvageNote* n) {
    Noted* noted = (Noted*)context;
    if (noted->count++ == 0) {
        noted->first = *n;
        /* The copy stops one byte short of the buffer, so the terminator is the zero that main's
           memset left there. */
        strncpy(noted->what, n->what, sizeof noted->what - 1);
    }
}

/* offsets[i] is where record i starts and offsets[i + 1] where it ends, hence one entry more than
   there are points. write_file fills it, and main derives the damaged byte and the expected note
   from it. */
static long long offsets[kPoints + 1];

static void write_file(const char* path) {
    RCXRBBase* lib = RFXRBLibCreate();
    int params = 0, data = 0, hist = 0, i;
    FILE* f;
    unsigned char bytes[8];
    check(RFXRBLibOpen(lib, path, XRB_MODE_CREATE) == 1, "the file is created");
    RFXRBLibGetParameterMSD(lib, &params);
    RFMultiSetDataSetLong(params, "XRBParameter", "LoadCaseTotal", 1);
    RFMultiSetDataSetLong(params, "XRBParameter", "MaterialTotal", 1);
    RFMultiSetDataRelease(params);
    RFXRBLibGetDataMSD(lib, &data);
    for (i = 0; i < kPoints; ++i) {
        /* The data set is reused with a new node number, 10 to 13, while each point gets its own
           histogram with a single filled bin: point 2 has 102 cycles in range bin 2. */
        RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", 10 + i);
        hist = RFHistCreate();
        RFHistSetBins(hist, 4, 10.0, 1, 0.0, 1.0);
        RFHistSetCount(hist, i % 4, 0, 100.0 + i);
        check(RFXRBLibStoreDataPoint(lib, data, hist) == 1, "a point is stored");
        RFHistRelease(hist);
    }
    RFMultiSetDataRelease(data);
    check(RFXRBLibClose(lib, 0) == 1, "the file is closed");
    RFXRBLibRelease(lib);
    /* The record offsets, by the links (little-endian). */
    f = fopen(path, "rb");
    offsets[0] = XRB_DATA_START;
    for (i = 0; i < kPoints && f != NULL; ++i) {
        int b;
        long long link = 0;
        /* The records form a chain: the link read from record i gives the start of record i + 1,
           so they have to be read in order. */
        fseek(f, (long)(offsets[i] + XRB_RECORD_LINK_OFFSET), SEEK_SET);
        check(fread(bytes, 1, 8, f) == 8, "a link is read");
        /* Starting from the highest byte gives the same value on a host of any byte order: 10 02
           followed by six zero bytes (hex) becomes 0x0210, or 528. */
        for (b = 7; b >= 0; --b) link = (link << 8) | bytes[b];
        offsets[i + 1] = link;
    }
    if (f != NULL) fclose(f);
}

static void change_byte(const char* path, long long at) {
    FILE* f = fopen(path, "r+b");
    int c;
    check(f != NULL, "the file opens for the damage");
    if (f == NULL) return;
    fseek(f, (long)at, SEEK_SET);
    c = fgetc(f);
    /* Reading moved the position past the byte, and C requires a repositioning between a read and
       a write on the same stream. */
    fseek(f, (long)at, SEEK_SET);
    /* Flipping one bit changes the byte whatever it held, so the damage never depends on the
       checksum's value. */
    fputc(c ^ 0x40, f);
    fclose(f);
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "recover_capi.xrb";
    char out[1024];
    XRBSalvageReport report;
    XRBFileState state;
    Noted noted;
    int code = 0, rolledBack = -1;
    const char* message = NULL;

    snprintf(out, sizeof out, "%s.out", path);
    /* An output left by an earlier run would make the first salvage fail, as it is called without
       XRB_SALVAGE_REPLACE, and would upset the check that a dry run writes nothing. */
    remove(out);
    write_file(path);
    /* offsets[3] is the end of the third record, so two bytes before it lies within that record's
       tail. Its link stays intact, and the walk can go on to the fourth point. */
    change_byte(path, offsets[kDamaged + 1] - 2); /* the histogram's checksum */

    memset(&noted, 0, sizeof noted);
    /* A null output path is what makes this a dry run; the report and the notes are still
       delivered. */
    check(RFXRBRecoverSalvage(path, NULL, NULL, 0, &report, note, &noted) == 1, "a dry run succeeds");
    check(report.kept == kPoints - 1 && report.lost == 1 && report.complete == 0, "the dry run keeps the others");
    check(noted.count == 1 && noted.first.kind == XRB_SALVAGE_LOST && noted.first.row == kDamaged &&
              noted.first.offset == offsets[kDamaged] && noted.first.bytes == offsets[kDamaged + 1] - offsets[kDamaged],
          "the dry run notes the damaged row, its offset and length");
    check(strcmp(noted.what, "histogram is damaged (checksum mismatch)") == 0, "the note says why");
    check(fopen(out, "rb") == NULL, "a dry run writes nothing");

    /* Without a second reset the count would go on from the dry run and reach 2. */
    memset(&noted, 0, sizeof noted);
    check(RFXRBRecoverSalvage(path, out, NULL, 0, &report, note, &noted) == 1, "the salvage succeeds");
    check(report.kept == kPoints - 1 && report.claimed == kPoints && noted.count == 1, "it keeps the others");
    check(strcmp(report.reason, "the data ends there") == 0, "it walked to the end of the data");
    check(report.description == XRB_SALVAGE_DESCRIPTION_OWN, "the output gets the file's own description");
    check(RFXRBRecoverSalvage(path, out, NULL, 0, &report, NULL, NULL) == 0, "an existing output is kept");
    check(RFErrorGetLast(&code, NULL, NULL, NULL) == 1 && code == KOR_ERR_EXISTS, "... with KOR_ERR_EXISTS");
    check(RFXRBRecoverSalvage(path, out, NULL, XRB_SALVAGE_REPLACE, &report, NULL, NULL) == 1, "or replaced");

    check(RFXRBRecoverState(path, &state) == 1 && state.state == XRB_FILE_IDLE, "nobody writes the file");
    /* rolledBack starts at -1, so a 0 shows that the call has set it. */
    check(RFXRBRecoverRollBack(out, &rolledBack) == 1 && rolledBack == 0, "no update to roll back");

    check(RFXRBRecoverSalvage(NULL, out, NULL, 0, &report, NULL, NULL) == 0, "a null path is refused");
    check(RFErrorGetLast(&code, &message, NULL, NULL) == 1 && code == KOR_ERR_ARGUMENT &&
              strcmp(message, "broken is null") == 0,
          "... naming it");
    check(RFXRBRecoverSalvage(path, out, NULL, 8, &report, NULL, NULL) == 0, "an unknown flag is refused");
    check(RFXRBRecoverState(path, NULL) == 0, "a null state is refused");

    remove(out);
    remove(path);
    return failures == 0 ? 0 : 1;
}
