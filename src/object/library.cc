// Placeholder until this part of the library lands.
#include "object/library.h"

RCXRBBase::RCXRBBase() : RCCompBase(kLibraryComponentId) {}
RCXRBBase::~RCXRBBase() {}
unsigned short RCXRBBase::SetDataSource(unsigned short) { return 0; }
int RCXRBBase::SetUserHeadStr(const char*) { return 0; }
int RCXRBBase::SetWorstCalPoint(int) { return 0; }
void RCXRBBase::CheckOpen(const char*) {}
