// Placeholder until this part of the library lands.
#include "object/library.h"

// The bodies from here to the end return 0 and ignore their arguments. Nothing is written through
// the pointers, so a caller has to set its own variables beforehand and cannot take the 0 as a
// sign that they were filled.
int RCXRBBase::SchemaMSDCreate(int*, const char*, int, const BlockSchema&, int) { return 0; }
int RCXRBBase::SchemaRulesCreate(int*, const char*, int, const BlockSchema&, const EnumList*) { return 0; }
int RCXRBBase::MultiMSDAllocate(int, int*, int**, const char*, int, const BlockSchema&, int) { return 0; }
int RCXRBBase::MultiMSDResize(int, int) { return 0; }
int RCXRBBase::BuildBlocks(int) { return 0; }
int RCXRBBase::AllocateBlockLists() { return 0; }
int RCXRBBase::XRBGetHeaderMSD(int*) { return 0; }
int RCXRBBase::XRBGetParameterMSD(int*) { return 0; }
int RCXRBBase::XRBGetLoadMSD(int*, int) { return 0; }
int RCXRBBase::XRBGetMaterialMSD(int*, int) { return 0; }
int RCXRBBase::XRBGetDataMSD(int*) { return 0; }
