// Placeholder until this part of the library lands.
#include "object/library.h"

int RCXRBBase::XRBStoreDataPoint(int, int) { return 0; }
int RCXRBBase::WriteDataPointRecord() { return 0; }
int RCXRBBase::PatchRecordLink(int64_t) { return 0; }
