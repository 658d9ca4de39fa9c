/*
 * A C host of xrbbulk: writes an XRB file of 1,000 data points in batches
 * (and one more through the single-point call, to show that both go on the
 * same object), then reads them back in batches, counts them and looks some
 * up by node and element, checking what it reads.
 *
 *   bulk_c [FILE]      (default: bulk_c.xrb)
 *
 * Exit status 0 when every check holds, 1 otherwise.
 */
#include <korlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xrbbulk.h>
#include <xrblib.h>

enum { POINTS = 1000, BATCH = 256, CELLS_PER_POINT = 3 };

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

/* Point i: node 1 + i, element 10 + i / 4, a 20 x 4 histogram with three cells. */
static void make_point(int i, XRBPointValues* values, XRBHistShape* shape, uint32_t* cells, double* cycles) {
    int k;
    memset(values, 0, sizeof *values);
    values->node = 1 + i;
    values->element = 10 + i / 4;
    values->elementType = 1; /* "1: Shell" */
    values->temperature = 20.0f;
    values->maxStress = 100.0f + (float)i;
    shape->rangeBins = 20;
    shape->meanBins = 4;
    shape->rangeWidth = 10.0;
    shape->meanMin = -100.0;
    shape->meanWidth = 50.0;
    for (k = 0; k < CELLS_PER_POINT; ++k) {
        cells[k] = (uint32_t)((i + 7 * k) % 20) * 4u + (uint32_t)k;
        cycles[k] = 1.0 + i + k;
    }
    /* The cells must increase: sort the three. */
    for (k = 1; k < CELLS_PER_POINT; ++k) {
        int j = k;
        while (j > 0 && cells[j - 1] > cells[j]) {
            uint32_t c = cells[j];
            double n = cycles[j];
            cells[j] = cells[j - 1];
            cycles[j] = cycles[j - 1];
            cells[j - 1] = c;
            cycles[j - 1] = n;
            --j;
        }
    }
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "bulk_c.xrb";
    static XRBPointValues points[BATCH];
    static XRBHistShape shapes[BATCH];
    static int64_t cellStart[BATCH + 1];
    static uint32_t cells[BATCH * CELLS_PER_POINT];
    static double cycles[BATCH * CELLS_PER_POINT];
    RCXRBBase* lib = NULL;
    int ok = 1, params = 0, data = 0, hist = 0, i;
    int64_t first, count, total = 0, cellTotal = 0, rows[3];
    int32_t nodes[3] = {1, 500, 99999}, elements[3] = {10, 10 + 499 / 4, 1};

    lib = RFXRBLibCreate();
    if (lib == NULL) return report("RFXRBLibCreate"), 1;
    CHECK(RFXRBLibOpen(lib, path, XRB_MODE_CREATE));
    CHECK(RFXRBLibGetParameterMSD(lib, &params));
    CHECK(RFMultiSetDataSetLong(params, "XRBParameter", "LoadCaseTotal", 1));
    CHECK(RFMultiSetDataSetLong(params, "XRBParameter", "MaterialTotal", 1));

    /* 1,000 points in batches of 256. */
    for (first = 0; first < POINTS; first += count) {
        count = POINTS - first < BATCH ? POINTS - first : BATCH;
        cellStart[0] = 0;
        for (i = 0; i < count; ++i) {
            make_point((int)first + i, &points[i], &shapes[i], cells + cellStart[i], cycles + cellStart[i]);
            cellStart[i + 1] = cellStart[i] + CELLS_PER_POINT;
        }
        CHECK(RFXRBBulkStore(lib, count, points, shapes, cellStart, cells, cycles));
    }
    /* One more through the single-point call. */
    CHECK(RFXRBLibGetDataMSD(lib, &data));
    CHECK(RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", 99999));
    CHECK(RFMultiSetDataSetLong(data, "XRBData", "ElementNumber", 1));
    hist = RFHistCreate();
    CHECK(hist != 0);
    CHECK(RFHistSetBins(hist, 20, 10.0, 4, -100.0, 50.0));
    CHECK(RFHistAddCycles(hist, 125.0, 10.0, 1e4));
    CHECK(RFXRBLibStoreDataPoint(lib, data, hist));
    CHECK(RFXRBLibClose(lib, 0));

    /* Read back: the totals, then batches of at most 100 points. */
    CHECK(RFXRBLibOpen(lib, path, XRB_MODE_READ));
    CHECK(RFXRBBulkCount(lib, &total, &cellTotal));
    EXPECT(total == POINTS + 1);
    EXPECT(cellTotal == POINTS * CELLS_PER_POINT + 1);
    for (first = 0;; first += count) {
        CHECK(
            RFXRBBulkRead(lib, first, 100, points, shapes, cellStart, cells, cycles, BATCH * CELLS_PER_POINT, &count));
        if (count == 0) break;
        for (i = 0; i < count; ++i) {
            const int64_t row = first + i;
            if (row < POINTS) {
                XRBPointValues want;
                XRBHistShape shape;
                uint32_t wantCells[CELLS_PER_POINT];
                double wantCycles[CELLS_PER_POINT];
                make_point((int)row, &want, &shape, wantCells, wantCycles);
                EXPECT(memcmp(&want, &points[i], sizeof want) == 0);
                EXPECT(cellStart[i + 1] - cellStart[i] == CELLS_PER_POINT);
                EXPECT(memcmp(wantCells, cells + cellStart[i], sizeof wantCells) == 0);
                EXPECT(memcmp(wantCycles, cycles + cellStart[i], sizeof wantCycles) == 0);
            } else {
                /* The single-point store: range 125 is range bin 12, mean 10 mean bin 2. */
                EXPECT(points[i].node == 99999 && cellStart[i + 1] - cellStart[i] == 1);
                EXPECT(cells[cellStart[i]] == 12u * 4u + 2u && cycles[cellStart[i]] == 1e4);
            }
        }
    }
    CHECK(RFXRBBulkLookup(lib, 3, nodes, elements, rows));
    EXPECT(rows[0] == 0 && rows[1] == 499 && rows[2] == POINTS);

done:
    if (hist != 0) RFHistRelease(hist);
    if (data != 0) RFMultiSetDataRelease(data);
    if (params != 0) RFMultiSetDataRelease(params);
    if (lib != NULL) RFXRBLibRelease(lib);
    /* A released object is refused. */
    if (lib != NULL) EXPECT(RFXRBBulkCount(lib, &total, NULL) == 0);
    if (ok) printf("ok\n");
    return ok ? 0 : 1;
}
