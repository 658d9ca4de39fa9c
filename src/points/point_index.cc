// Placeholder until this part of the library lands.
#include "object/library.h"

int RCXRBBase::BuildPointIndex() { return 0; }
int RCXRBBase::ComparePointIndexEntries(const PointIndexEntry&, const PointIndexEntry&) { return 0; }
int RCXRBBase::SetFilePointer(int, int) { return 0; }
