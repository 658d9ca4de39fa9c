/* A C host of xrblib: creates an object, reads the message text table
 * handle, checks a few exports and releases the object. Exits 0 when every
 * check holds and prints the failed ones otherwise. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "korlib.h"
#include "xrbbulk.h"
#include "xrblib.h"

static int failures = 0;

static void check(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "capi_test: failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    RCXRBBase* lib;
    unsigned int table;
    const char* text = NULL;
    char* heading = NULL;
    int length = -1;
    int code = 0;

    table = RFGetXRBLibText();
    check(table != 0u, "RFGetXRBLibText gives a handle");
    check(RFTextGet(table, XRB_ERR_INVALID_HANDLE, &text) == 1 && text != NULL, "the table holds xrblib's texts");

    lib = RFXRBLibCreate();
    check(lib != NULL, "RFXRBLibCreate gives an object");
    if (lib == NULL) return 1;
    check(RFXRBLibGetDataSource(lib) == 8, "a new object's data source is 8");
    check(RFXRBLibGetUserHeadStr(lib, &heading, &length) == 1, "RFXRBLibGetUserHeadStr succeeds");
    check(heading != NULL && strcmp(heading, "8,3") == 0 && length == 3, "the user heading is \"8,3\"");
    RFFree(heading);
    check(RFXRBLibAddRef(lib) == 1, "RFXRBLibAddRef gives 1");
    check(RFXRBLibRelease(lib) == 1, "the first release gives 1");
    check(RFXRBLibRelease(lib) == 1, "the last release gives 1");

    check(RFXRBLibRelease(NULL) == 0, "a null handle is refused");
    check(RFErrorGetLast(&code, NULL, NULL, NULL) == 1 && code == XRB_ERR_INVALID_HANDLE,
          "the refusal reports XRB_ERR_INVALID_HANDLE");
    /* xrbbulk.h's values, made from the table of the record's fields, have
     * the layout hosts compiled against. */
    check(sizeof(XRBPointValues) == 52 && offsetof(XRBPointValues, stats) == 14 &&
              offsetof(XRBPointValues, temperature) == 16 && offsetof(XRBPointValues, maxStress) == 48,
          "XRBPointValues keeps its layout in C");
    return failures == 0 ? 0 : 1;
}
