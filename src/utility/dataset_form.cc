// Placeholder until this part of korlib lands.
#include "korlib.h"
extern "C" int RFMultiSetDataSerialise(int, RCIo*, int, int64_t*) { return 0; }
