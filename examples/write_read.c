/*
 * A C host of xrblib: writes an XRB file of three data points, one load case
 * and one material, then reads it back in storage order, by node and
 * element, and in index order, and checks what it reads.
 *
 *   write_read_c [FILE]      (default: example_c.xrb)
 *
 * Exit status 0 when every check holds, 1 otherwise.
 */
#include <korlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xrblib.h>

/* Prints korlib's record of the last error of this thread. */
static int report(const char* what) {
    int code = 0;
    const char* message = "";
    const char* function = "";
    RFErrorGetLast(&code, &message, &function, NULL);
    fprintf(stderr, "%s failed: %s (%s, code %d)\n", what, message, function, code);
    return 0;
}

#define CHECK(call)       \
  do {                    \
    if (!(call)) {        \
      ok = report(#call); \
      goto done;          \
    }                     \
  } while (0)

#define EXPECT(condition)                                                      \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
      ok = 0;                                                                  \
    }                                                                          \
  } while (0)

static const int kNodes[3] = {101, 102, 103};
static const int kElement = 7;

static int write_file(const char* path) {
    int ok = 1;
    int params = 0, load = 0, material = 0, data = 0, hist = 0;
    int i;
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == NULL) return report("RFXRBLibCreate");

    CHECK(RFXRBLibOpen(lib, path, XRB_MODE_CREATE));

    /* The description: the totals first, then one set per load case and
     * material. Every handle an accessor gives out is released again. */
    CHECK(RFXRBLibGetParameterMSD(lib, &params));
    CHECK(RFMultiSetDataSetLong(params, "XRBParameter", "LoadCaseTotal", 1));
    CHECK(RFMultiSetDataSetLong(params, "XRBParameter", "MaterialTotal", 1));
    CHECK(RFMultiSetDataSetString(params, "XRBParameter", "CalculationType", "2: Component SN"));
    CHECK(RFXRBLibGetLoadMSD(lib, &load, 0));
    CHECK(RFMultiSetDataSetString(load, "XRBLoad", "LoadCaseName", "Braking"));
    CHECK(RFXRBLibGetMaterialMSD(lib, &material, 0));
    CHECK(RFMultiSetDataSetString(material, "XRBMaterial", "MaterialName", "SAE1045-450-QT"));
    CHECK(RFMultiSetDataSetDouble(material, "XRBMaterial", "UTS", 724.0));
    RFXRBLibSetUserHeadStr(lib, "C example");

    /* The data points: fill the library's data set and a histogram, store. */
    CHECK(RFXRBLibGetDataMSD(lib, &data));
    hist = RFHistCreate();
    CHECK(hist != 0);
    for (i = 0; i < 3; ++i) {
        CHECK(RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", kNodes[i]));
        CHECK(RFMultiSetDataSetLong(data, "XRBData", "ElementNumber", kElement));
        CHECK(RFMultiSetDataSetString(data, "XRBData", "ElementType", "1: Shell"));
        CHECK(RFMultiSetDataSetDouble(data, "XRBData", "MaxStress", 100.0 * (i + 1)));
        /* 16 range bins of 10 MPa by 4 mean bins of 50 MPa from -100. */
        CHECK(RFHistSetBins(hist, 16, 10.0, 4, -100.0, 50.0));
        CHECK(RFHistAddCycles(hist, 15.0, 0.0, 1.0e5));
        CHECK(RFHistAddCycles(hist, 95.0, 10.0, 100.0 * (i + 1)));
        CHECK(RFHistAddCycles(hist, 155.0, 20.0, 0.5));
        CHECK(RFXRBLibStoreDataPoint(lib, data, hist));
    }

    /* The file is complete only once closed. */
    CHECK(RFXRBLibClose(lib, 0));
    EXPECT(RFXRBLibGetPartial(lib) == 0);

done:
    if (hist) RFHistRelease(hist);
    if (data) RFMultiSetDataRelease(data);
    if (material) RFMultiSetDataRelease(material);
    if (load) RFMultiSetDataRelease(load);
    if (params) RFMultiSetDataRelease(params);
    RFXRBLibRelease(lib);
    return ok;
}

static int read_file(const char* path) {
    int ok = 1;
    int params = 0, load = 0;
    int total = 0, mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, hist = 0, found = 0;
    int count = 0, cursor = 0, used = 0, length = 0;
    double stress = 0.0, cycles = 0.0;
    char* text = NULL;
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == NULL) return report("RFXRBLibCreate");

    CHECK(RFXRBLibOpen(lib, path, XRB_MODE_READ));
    CHECK(RFXRBLibGetUserHeadStr(lib, &text, &length));
    printf("%s: \"%s\"\n", path, text);
    EXPECT(strcmp(text, "C example") == 0);
    RFFree(text);
    text = NULL;

    CHECK(RFXRBLibGetParameterMSD(lib, &params));
    CHECK(RFMultiSetDataGetLong(params, "XRBParameter", "LoadCaseTotal", &total));
    EXPECT(total == 1);
    CHECK(RFXRBLibGetLoadMSD(lib, &load, 0));
    CHECK(RFMultiSetDataGetString(load, "XRBLoad", "LoadCaseName", &text, &length));
    printf("load case 0: %s\n", text);
    EXPECT(strcmp(text, "Braking") == 0);
    RFFree(text);
    text = NULL;

    /* In storage order: XRB_READ_FIRST, then XRB_READ_NEXT until found is 0. */
    for (;;) {
        CHECK(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found));
        if (!found) break;
        CHECK(RFMultiSetDataGetDouble(set, "XRBData", "MaxStress", &stress));
        CHECK(RFHistGetUsedCount(hist, &used));
        CHECK(RFHistGetCount(hist, 9, 2, &cycles));
        printf("node %d element %d: MaxStress %g, %d bins used, %g cycles of range [90, 100)\n", node, element, stress,
               used, cycles);
        EXPECT(count < 3 && node == kNodes[count] && element == kElement);
        EXPECT(stress == 100.0 * (count + 1) && used == 3 && cycles == 100.0 * (count + 1));
        RFHistRelease(hist);
        RFMultiSetDataRelease(set);
        ++count;
    }
    EXPECT(count == 3);

    /* By node and element. */
    mode = XRB_READ_LOOKUP;
    node = 102;
    element = kElement;
    CHECK(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found));
    CHECK(RFMultiSetDataGetDouble(set, "XRBData", "MaxStress", &stress));
    EXPECT(found == 1 && stress == 200.0);
    RFHistRelease(hist);
    RFMultiSetDataRelease(set);

    /* A pair that is not there: 0, with the error recorded. */
    node = 999;
    EXPECT(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found) == 0);
    {
        int code = 0;
        const char* message = NULL;
        RFErrorGetLast(&code, &message, NULL, NULL);
        printf("lookup of node 999: %s\n", message);
        EXPECT(code == XRB_ERR_NO_DATA_POINT);
    }

    /* In index order: by element, then node. */
    count = 0;
    for (;;) {
        CHECK(RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
        if (!found) break;
        EXPECT(count < 3 && node == kNodes[count]);
        ++count;
    }
    EXPECT(count == 3);

    CHECK(RFXRBLibClose(lib, 0));

done:
    if (load) RFMultiSetDataRelease(load);
    if (params) RFMultiSetDataRelease(params);
    RFXRBLibRelease(lib);
    return ok;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "example_c.xrb";
    if (!write_file(path)) return 1;
    if (!read_file(path)) return 1;
    printf("ok\n");
    return 0;
}
