// Placeholder until this part of korlib lands.
#include "korlib.h"

extern "C" int RFValidateDataCreate(const char*) { return 0; }
extern "C" int RFValidateDataRelease(int) { return 0; }
extern "C" int RFValidateDataAddRef(int) { return 0; }
extern "C" int RFValidateDataSetLevelName(int, int, const char*) { return 0; }
extern "C" int RFValidateDataCreateKey(int, const char*, int) { return 0; }
extern "C" int RFValidateDataSetString(int, const char*, int, const char*) { return 0; }
extern "C" int RFValidateDataSetLLimit(int, const char*, int, int, int) { return 0; }
extern "C" int RFValidateDataSetDLimit(int, const char*, int, double, int) { return 0; }
extern "C" int RFValidateDataSetLimitType(int, const char*, int, int, int) { return 0; }
extern "C" int RFValidateDataSetNoCheck(int, const char*, int, int) { return 0; }
extern "C" int RFMultiSetDataValidateSet(int, int, const char*, int, int) { return 0; }
extern "C" int RFMultiSetDataCheckKey(int, int, const char*, const char*, int, int*, char**, int*) { return 0; }
