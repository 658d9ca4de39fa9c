// Placeholder until this part of the library lands.
#include "object/library.h"

int RCXRBBase::XRBOpen(const char*, int) { return 0; }
void RCXRBBase::ResetFileState() {}
