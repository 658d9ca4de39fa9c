// The check of a library handle that every call taking one makes first: it
// must be a member of the set of live objects (tested before anything is
// read through it) whose component identifier is the library's.
#ifndef XRB_API_HANDLE_H
#define XRB_API_HANDLE_H

#include "api/live_objects.h"
#include "object/library.h"

namespace xrb {

// True for a live library object. Reads nothing through `lib` unless it is a
// member of the live set.
inline bool IsLibrary(const RCXRBBase* lib) noexcept {
    if (lib == nullptr || !live::Contains(lib)) return false;
    return lib->GetID() == kLibraryComponentId;
}

}  // namespace xrb

#endif  // XRB_API_HANDLE_H
