/* fatigue_probe: a C host of xrbfatigue.h for the tests that run one
 * analysis through every face (C, xrbtool, Python, report, mesh):
 *
 *   fatigue_probe FILE CORRECTION P0 P1 MINER DESIGN SCALE THREADS TARGET ITEM...
 *
 * CORRECTION and MINER are the XRB_CORRECTION_ and XRB_MINER_ codes,
 * DESIGN the certainty of survival (0: the file's), THREADS the bulk
 * threads (-1: the default), TARGET a target life (0: none). Each ITEM is
 *   curve MATERIAL MEAN SRI1 B1 NC1 B2
 *   table MATERIAL COUNT N1 S1 ... NCOUNT SCOUNT
 *   group GROUP MATERIAL
 * It prints "row DAMAGE LIFE[ SCALE]" for every point with 17 significant
 * digits; on failure korlib's last error goes to stderr, status 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korlib.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrblib.h"

#define MOST_ITEMS        64
#define MOST_TABLE_POINTS 64

static int Fail(const char* what) {
    int code = 0;
    const char* message = NULL;
    RFErrorGetLast(&code, &message, NULL, NULL);
    fprintf(stderr, "fatigue_probe: %s: %s (code %d)\n", what, message ? message : "", code);
    return 1;
}

int main(int argc, char** argv) {
    static XRBSNCurve curves[MOST_ITEMS];
    static double lives[MOST_ITEMS][MOST_TABLE_POINTS], stresses[MOST_ITEMS][MOST_TABLE_POINTS];
    static int32_t groups[MOST_ITEMS], materials[MOST_ITEMS];
    XRBFatigueSetup setup;
    RCXRBBase* lib;
    int curveCount = 0, groupCount = 0, threads, i, status = 0;
    double scale, target;
    int64_t points = 0, row;
    double *damage, *life, *scales;
    if (argc < 10) {
        fprintf(stderr, "usage: fatigue_probe FILE CORRECTION P0 P1 MINER DESIGN SCALE THREADS TARGET ITEM...\n");
        return 2;
    }
    memset(&setup, 0, sizeof setup);
    setup.correction = atoi(argv[2]);
    setup.correctionParameters[0] = atof(argv[3]);
    setup.correctionParameters[1] = atof(argv[4]);
    setup.miner = atoi(argv[5]);
    setup.designCriterion = atof(argv[6]);
    scale = atof(argv[7]);
    threads = atoi(argv[8]);
    target = atof(argv[9]);
    for (i = 10; i < argc && curveCount < MOST_ITEMS && groupCount < MOST_ITEMS;) {
        if (strcmp(argv[i], "curve") == 0 && i + 6 < argc) {
            XRBSNCurve* c = &curves[curveCount++];
            memset(c, 0, sizeof *c);
            c->material = atoi(argv[i + 1]);
            c->meanStress = atof(argv[i + 2]);
            c->sri1 = atof(argv[i + 3]);
            c->b1 = atof(argv[i + 4]);
            c->nc1 = strtod(argv[i + 5], NULL);
            c->b2 = atof(argv[i + 6]);
            i += 7;
        } else if (strcmp(argv[i], "table") == 0 && i + 2 < argc) {
            XRBSNCurve* c = &curves[curveCount];
            int n = atoi(argv[i + 2]), k;
            if (n < 2 || n > MOST_TABLE_POINTS || i + 2 + 2 * n >= argc) break;
            memset(c, 0, sizeof *c);
            c->material = atoi(argv[i + 1]);
            for (k = 0; k < n; ++k) {
                lives[curveCount][k] = atof(argv[i + 3 + 2 * k]);
                stresses[curveCount][k] = atof(argv[i + 4 + 2 * k]);
            }
            c->tablePoints = n;
            c->tableLife = lives[curveCount];
            c->tableStress = stresses[curveCount];
            ++curveCount;
            i += 3 + 2 * n;
        } else if (strcmp(argv[i], "group") == 0 && i + 2 < argc) {
            groups[groupCount] = atoi(argv[i + 1]);
            materials[groupCount++] = atoi(argv[i + 2]);
            i += 3;
        } else {
            break;
        }
    }
    if (i != argc) {
        fprintf(stderr, "fatigue_probe: cannot read the item at argument %d\n", i);
        return 2;
    }
    setup.curveCount = curveCount;
    setup.curves = curves;
    setup.groupCount = groupCount;
    setup.groups = groups;
    setup.groupMaterials = materials;

    lib = RFXRBLibCreate();
    if (lib == NULL) return Fail("RFXRBLibCreate");
    if (!RFXRBLibOpen(lib, argv[1], XRB_MODE_READ)) {
        status = Fail(argv[1]);
    } else if (threads >= 0 && !RFXRBBulkSetThreads(lib, threads)) {
        status = Fail("RFXRBBulkSetThreads");
    } else if (!RFXRBBulkCount(lib, &points, NULL)) {
        status = Fail("RFXRBBulkCount");
    } else {
        damage = (double*)calloc((size_t)points + 1, sizeof *damage);
        life = (double*)calloc((size_t)points + 1, sizeof *life);
        scales = (double*)calloc((size_t)points + 1, sizeof *scales);
        if (damage == NULL || life == NULL || scales == NULL) {
            fprintf(stderr, "fatigue_probe: no memory\n");
            status = 1;
        } else if (!RFXRBFatigueDamage(lib, &setup, scale, 0, points, damage, life)) {
            status = Fail("RFXRBFatigueDamage");
        } else if (target > 0 && !RFXRBFatigueScaleForLife(lib, &setup, target, 1e-6, 0, points, scales)) {
            status = Fail("RFXRBFatigueScaleForLife");
        } else {
            for (row = 0; row < points; ++row) {
                printf("%lld %.17g %.17g", (long long)row, damage[row], life[row]);
                if (target > 0) printf(" %.17g", scales[row]);
                printf("\n");
            }
        }
        free(damage);
        free(life);
        free(scales);
        RFXRBLibClose(lib, 0);
    }
    RFXRBLibRelease(lib);
    return status;
}
