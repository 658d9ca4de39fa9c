// The check of a library handle that every call taking one makes first: it
// must be a member of the set of live objects, which holds library objects
// alone (RFXRBLibCreate inserts each once it is whole).
#ifndef XRB_API_HANDLE_H
#define XRB_API_HANDLE_H

#include "api/live_objects.h"
#include "object/library.h"

namespace xrb {

// True for a live library object. Reads nothing through `lib`: a release on
// another thread may be destroying it meanwhile (its storage then stays in
// the quarantine, and its busy mark refuses the call), so not even a virtual
// call is made on it here.
inline bool IsLibrary(const RCXRBBase* lib) noexcept { return lib != nullptr && live::Contains(lib); }

}  // namespace xrb

#endif  // XRB_API_HANDLE_H
