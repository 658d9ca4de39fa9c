// The lock an open XRB file is held under (RCXRBBase::lockDescriptor, given
// up by RCXRBBase::ReleaseLock): an flock(2) lock on a descriptor of its own, so that it belongs to one open file
// description and two library objects of one process meet it as two processes do. Writers (modes 2, 3 and 4, and a
// rollback) hold it exclusively, readers (mode 1) shared; a lock that is held elsewhere is never waited for.
//
// XRB_USE_FILE_LOCKING=FALSE (or 0) in the environment turns locking off,
// for file systems that do not support it.
#ifndef XRB_FILE_FILE_LOCK_H
#define XRB_FILE_FILE_LOCK_H

#include <string>

namespace xrb::file {

// The environment switch's name.
constexpr char kLockingSwitch[] = "XRB_USE_FILE_LOCKING";

// False when the environment switch turns locking off.
bool LockingEnabled();

enum class LockKind { kShared, kExclusive };
// What TakeLock found.
enum class LockOutcome { kTaken, kHeldByWriter, kHeldByReader, kNoFile, kError };

// Locks the existing file `path` without waiting and gives the lock's
// descriptor in `*descriptor` (-1 when none is held). kNoFile when there is
// no such file; with locking turned off, kTaken and nothing is held.
// `*error` holds errno for kError.
LockOutcome TakeLock(const std::string& path, LockKind kind, int* descriptor, int* error);
// What a lock of `kind` on `path` would find now, without keeping it.
LockOutcome ProbeLock(const std::string& path, LockKind kind);
// The process ids that hold a lock on the file `path` (from /proc/locks),
// empty when none can be named.
std::string LockHolders(const std::string& path);
// Gives the lock of `*descriptor` up and sets it to -1; nothing when it is
// -1 already.
void ReleaseLock(int* descriptor);

}  // namespace xrb::file

#endif  // XRB_FILE_FILE_LOCK_H
