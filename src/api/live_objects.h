// The set of live library objects: every object that RFXRBLibCreate handed
// out and the last RFXRBLibRelease has not destroyed yet.
//
// The exported frame tests membership before it reads anything through a
// handle, so a released, foreign or garbage pointer is rejected without
// being dereferenced. The set is split into shards by pointer hash, each
// with its own mutex, so objects used from different threads rarely meet on
// one lock; a membership test is one hash and one short critical section.
#ifndef XRB_API_LIVE_OBJECTS_H
#define XRB_API_LIVE_OBJECTS_H

namespace xrb::live {

// Adds `object`; false when memory cannot be had.
bool Insert(const void* object) noexcept;
// Removes `object`: true when it is no longer a member, false when its
// shard could not be locked (it then stays a member, and the caller must
// keep the object alive rather than leave a member that dangles).
bool Erase(const void* object) noexcept;
// True when `object` is a member. Never reads through `object`.
bool Contains(const void* object) noexcept;

}  // namespace xrb::live

#endif  // XRB_API_LIVE_OBJECTS_H
