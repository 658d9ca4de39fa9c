/* A C99 host of xrbfatigue.h: writes a file of one constant-amplitude point
 * through xrblib, and checks that its damage is n / N and that a curve of
 * the wrong slope is refused with its message. Exits 0 when every check
 * holds. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "korlib.h"
#include "xrbfatigue.h"
#include "xrblib.h"

/* Counts the failed checks; main runs on after a failure and turns the count into its exit code at
   the end. This source is also compiled as C++11 through fatigue_cxx11_test.cc, so it has to stay
   valid in both languages. */
static int failures = 0;

/* A failure is reported but does not stop the run, so the close and remove at the end are still
   reached. */
static void check(int holds, const char* what) {
    if (!holds) {
        const char* message = NULL;
        RFErrorGetLast(NULL, &message, NULL, NULL);
        fprintf(stderr, "fatigue_capi_test: failed: %s (last error: %s)\n", what, message ? message : "none");
        ++failures;
    }
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "fatigue_capi.xrb";
    RCXRBBase* lib = RFXRBLibCreate();
    int params = 0, material = 0, data = 0, hist = 0;
    XRBSNCurve curve;
    XRBFatigueSetup setup;
    double damage = -1.0, life = -1.0, expected;
    const char* message = NULL;
    int code = 0;

    check(RFXRBLibOpen(lib, path, XRB_MODE_CREATE) == 1, "the file is created");
    check(RFXRBLibGetParameterMSD(lib, &params) == 1, "the parameter set is handed out");
    RFMultiSetDataSetLong(params, "XRBParameter", "LoadCaseTotal", 1);
    RFMultiSetDataSetLong(params, "XRBParameter", "MaterialTotal", 1);
    RFMultiSetDataSetString(params, "XRBParameter", "StressDamageModel", "None");
    RFMultiSetDataSetDouble(params, "XRBParameter", "NumberEquivUnits", 10.0);
    RFMultiSetDataRelease(params);
    check(RFXRBLibGetMaterialMSD(lib, &material, 0) == 1, "the material set is handed out");
    RFMultiSetDataSetDouble(material, "XRBMaterial", "UTS", 600.0);
    RFMultiSetDataRelease(material);
    RFXRBLibGetDataMSD(lib, &data);
    hist = RFHistCreate();
    RFHistSetBins(hist, 32, 10.0, 1, 0.0, 1.0);
    /* The middle of bin 19 at width 10 is 19.5 * 10 = 195. */
    RFHistSetCount(hist, 19, 0, 5000.0); /* S = 195 */
    check(RFXRBLibStoreDataPoint(lib, data, hist) == 1, "the point is stored");
    RFHistRelease(hist);
    RFMultiSetDataRelease(data);

    memset(&curve, 0, sizeof curve);
    curve.sri1 = 1500.0;
    curve.b1 = -0.125;
    /* With nc1 infinite, the expected value can be worked from sri1 and b1 alone. */
    curve.nc1 = HUGE_VAL;
    memset(&setup, 0, sizeof setup);
    setup.curveCount = 1;
    setup.curves = &curve;
    check(RFXRBFatigueDamage(lib, &setup, 1.0, 0, 1, &damage, &life) == 1, "the damage is worked out");
    /* N = (195 / 1500)^-8, about 1.226e7 cycles, so D is about 4.079e-4 and the life about 24518. */
    expected = 5000.0 / pow(195.0 / 1500.0, 1.0 / -0.125);
    check(fabs(damage - expected) <= 1e-12 * expected, "D = n / N");
    /* The tolerance scales with life itself, so a life left at -1 gives a negative bound and
       fails. */
    check(fabs(life - 10.0 / expected) <= 1e-12 * life, "life = NumberEquivUnits / D");

    /* setup.curves points at this curve, so the next call sees the new slope without a change to
       setup. */
    curve.b1 = 0.125;
    /* Put back to -1 because the first call left a real damage here, which would hide whether the
       refused call writes. */
    damage = -1.0;
    check(RFXRBFatigueDamage(lib, &setup, 1.0, 0, 1, &damage, &life) == 0, "a rising curve is refused");
    /* The null test must come before strstr, which needs a valid string. */
    check(RFErrorGetLast(&code, &message, NULL, NULL) == 1 && code == KOR_ERR_ARGUMENT && message != NULL &&
              strstr(message, "slope b1 0.125 is not negative") != NULL,
          "the refusal names the slope");
    check(damage == -1.0, "a refused call leaves the output alone");

    check(RFXRBLibClose(lib, 0) == 1, "the file is closed");
    RFXRBLibRelease(lib);
    remove(path);
    return failures == 0 ? 0 : 1;
}
