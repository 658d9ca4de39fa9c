// Placeholder until this part of korlib lands.
#include "korlib.h"

extern "C" int RFMultiSetDataCreate(const char*) { return 0; }
extern "C" int RFMultiSetDataCreateSet(int, const char*, const char*) { return 0; }
extern "C" int RFMultiSetDataCreateKey(int, const char*, const char*, const char*) { return 0; }
extern "C" int RFMultiSetDataSetType(int, const char*, const char*, int) { return 0; }
extern "C" int RFMultiSetDataSetValidateHandle(int, const char*, int) { return 0; }
extern "C" int RFMultiSetDataSetString(int, const char*, const char*, const char*) { return 0; }
extern "C" int RFMultiSetDataSetLong(int, const char*, const char*, int) { return 0; }
extern "C" int RFMultiSetDataSetDouble(int, const char*, const char*, double) { return 0; }
extern "C" int RFMultiSetDataGetString(int, const char*, const char*, char**, int*) { return 0; }
extern "C" int RFMultiSetDataGetLong(int, const char*, const char*, int*) { return 0; }
extern "C" int RFMultiSetDataGetDouble(int, const char*, const char*, double*) { return 0; }
extern "C" int RFMultiSetDataAddRef(int) { return 0; }
extern "C" int RFMultiSetDataRelease(int) { return 0; }
extern "C" int RFMultiSetDataSerialise(int, RCIo*, int, int64_t*) { return 0; }
extern "C" int RFMultiSetDataModified(int, int*) { return 0; }
extern "C" int RFMultiSetDataValidateSet(int, int, const char*, int, int) { return 0; }
extern "C" int RFMultiSetDataCheckKey(int, int, const char*, const char*, int, int*, char**, int*) { return 0; }
extern "C" int RFMultiSetDataGetName(int, const char**) { return 0; }
extern "C" int RFMultiSetDataGetSetCount(int, int*) { return 0; }
extern "C" int RFMultiSetDataGetSetName(int, int, const char**) { return 0; }
extern "C" int RFMultiSetDataGetKeyCount(int, const char*, int*) { return 0; }
extern "C" int RFMultiSetDataGetKeyName(int, const char*, int, const char**) { return 0; }
extern "C" int RFMultiSetDataGetType(int, const char*, const char*, int*) { return 0; }
extern "C" int RFMultiSetDataGetRefCount(int, int*) { return 0; }
