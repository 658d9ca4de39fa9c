// Placeholder until this part of korlib lands.
#include "korlib.h"

extern "C" int RFHistCreate(void) { return 0; }
extern "C" int RFHistAddRef(int) { return 0; }
extern "C" int RFHistRelease(int) { return 0; }
extern "C" int RFHistSerialise(int, RCIo*, int, int64_t*, int) { return 0; }
extern "C" int RFHistSetBins(int, int, double, int, double, double) { return 0; }
extern "C" int RFHistGetBins(int, int*, double*, int*, double*, double*) { return 0; }
extern "C" int RFHistSetCount(int, int, int, double) { return 0; }
extern "C" int RFHistGetCount(int, int, int, double*) { return 0; }
extern "C" int RFHistAddCycles(int, double, double, double) { return 0; }
extern "C" int RFHistGetUsedCount(int, int*) { return 0; }
extern "C" int RFHistGetUsed(int, int, int*, int*, double*) { return 0; }
