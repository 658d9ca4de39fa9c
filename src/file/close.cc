// Placeholder until this part of the library lands.
#include "object/library.h"

int RCXRBBase::XRBClose(int) { return 0; }
int RCXRBBase::XRBSave(int, int) { return 0; }
int RCXRBBase::XRBModified(int*) { return 0; }
int RCXRBBase::AnySetModified(int*) { return 0; }
int RCXRBBase::WriteBlocks() { return 0; }
int RCXRBBase::ValidateBlocks() { return 1; }
