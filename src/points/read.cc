// Placeholder until this part of the library lands.
#include "object/library.h"

int RCXRBBase::GetDataPoint(int*, int*, int*, int*, int*, int*) { return 0; }
int RCXRBBase::ReadDataPointRecord(int*, int*, int*) { return 0; }
int RCXRBBase::ListDataPoints(int*, int*, int*, int*) { return 0; }
