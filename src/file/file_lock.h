// The lock an open XRB file is held under (RCXRBBase::lockDescriptor, given
// up by RCXRBBase::ReleaseLock): an flock(2) lock on the very descriptor the
// stream reads and writes, taken right after the one open of the file and
// before anything changes, kept by a copy of that descriptor until the
// close has finished (the journal removed). A file is its inode, not its
// name: a file renamed over the name between the open and the lock is
// opened again, so the lock and the stream are on one file every time. The
// lock belongs to one open file description, so that two library objects
// of one process meet it as two processes do. Writers (modes 2, 3 and 4,
// and a rollback) hold it exclusively, readers (mode 1) shared; a lock that
// is held elsewhere is never waited for.
//
// XRB_USE_FILE_LOCKING=FALSE (or 0) in the environment turns locking off,
// for file systems that do not support it.
#ifndef XRB_FILE_FILE_LOCK_H
#define XRB_FILE_FILE_LOCK_H

#include <string>

#include "korlib.h"

namespace xrb::file {

// The environment switch's name.
constexpr char kLockingSwitch[] = "XRB_USE_FILE_LOCKING";

// False when the environment switch turns locking off.
bool LockingEnabled();

// What OpenLocked found.
enum class LockOutcome { kTaken, kHeldByWriter, kHeldByReader, kError };

// Opens `stream` (its name set) in the stream mode `mode` and locks it:
// exclusively when `exclusive`, else shared. The lock is kept in
// `*descriptor` (a copy of the stream's descriptor; -1 when locking is
// turned off). kError with korlib's error record when the open fails;
// kHeldBy... when another session holds the file, which is then untouched.
LockOutcome OpenLocked(RCIo& stream, int mode, bool exclusive, int* descriptor);
// A shared lock on the file `path` through a descriptor of its own, taken
// without waiting, for what reads a file outside a session (a salvage, a
// look at its state): kHeldByWriter when a writer holds it, and nothing is
// kept; else kTaken, with the lock in `*descriptor` (-1 when the file
// cannot be opened or locking is turned off: then nothing is refused).
// The library's own sessions lock with OpenLocked.
LockOutcome TakeSharedLockByName(const std::string& path, int* descriptor);
// What TakeSharedLockByName would find now, without keeping the lock.
LockOutcome ProbeLock(const std::string& path);
// The process ids that hold a lock on the file `path` (from /proc/locks),
// empty when none can be named.
std::string LockHolders(const std::string& path);
// Gives the lock of `*descriptor` up and sets it to -1; nothing when it is
// -1 already.
void ReleaseLock(int* descriptor);

}  // namespace xrb::file

#endif  // XRB_FILE_FILE_LOCK_H
