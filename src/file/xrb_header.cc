// Placeholder until this part of the library lands.
#include "object/library.h"

int RCXRBBase::ReadHeader() { return 0; }
int RCXRBBase::WriteHeader() { return 0; }
