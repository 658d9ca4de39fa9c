// The quarantine of released library objects: the storage of the last
// kQuarantineLength objects that were destroyed is held back from the heap,
// so that no new object is placed at the address of one released a short
// while ago. A host that calls through a stale pointer then reaches an
// address that is no member of the live set (live_objects.h) and is
// rejected, instead of reaching a new object that happens to sit there.
#ifndef XRB_API_QUARANTINE_H
#define XRB_API_QUARANTINE_H

#include <cstddef>

namespace xrb::quarantine {

// Objects held back, oldest first out.
constexpr std::size_t kQuarantineLength = 4096;

// Takes the storage of a destroyed object (from ::operator new) and gives
// back the storage that leaves the quarantine to make room for it, for the
// caller to free: null while the quarantine is not full. When the
// quarantine cannot be had (no memory), `storage` itself comes back.
void* Hold(void* storage) noexcept;

}  // namespace xrb::quarantine

#endif  // XRB_API_QUARANTINE_H
