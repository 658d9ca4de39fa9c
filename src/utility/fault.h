// Test-only fault injection: makes the Nth operation of a kind fail.
//
// Built into korlib only when KORLIB_FAULT_INJECTION is defined (the
// fault-injection test build); otherwise Hit() is a constant false and
// costs nothing.
#ifndef KORLIB_FAULT_H
#define KORLIB_FAULT_H

namespace kor::fault {

enum Kind {
    kWrite = 0,
    kRead = 1,
    kSeek = 2,
    kFlush = 3,
    kAllocation = 4,
    kSync = 5,      // fdatasync of a written file, fsync of a directory
    kTruncate = 6,  // ftruncate
    kRemove = 7,    // unlink
    kKindCount = 8
};

#if defined(KORLIB_FAULT_INJECTION)
// True when this operation is the one chosen to fail. Counts every call.
bool Hit(Kind kind);
// The error number the failed operation reports (EIO, ENOSPC, ...), and
// whether a write should be cut short instead of failing outright.
int Errno();
bool ShortWrite();

// ---- Arming (tests only) -------------------------------------------------
// What happens at the chosen operation.
enum class Action {
    kFail = 0,  // the operation fails (Hit returns true)
    kKill = 1,  // the process is killed with SIGKILL; a write is first cut
                // short when shortWrite is set (a torn write)
};

// Chooses the nth call of `kind` (1 for the next one) from now on to fail
// with `errnoValue`; with `shortWrite` a write first puts half its bytes on
// disk. With `persistent` every later call of that kind fails too (a full
// disk). Counting restarts at 0 for every kind. Replaces any earlier arming.
void Arm(Kind kind, long n, int errnoValue, bool shortWrite = false, bool persistent = false,
         Action action = Action::kFail);
// Nothing fails any more; the counts restart at 0.
void Disarm();
// Calls of `kind` since the last Arm or Disarm.
long Count(Kind kind);
// How many calls the arming made fail.
long Injected();
#else
constexpr bool Hit(Kind) { return false; }
constexpr int Errno() { return 0; }
constexpr bool ShortWrite() { return false; }
#endif

}  // namespace kor::fault

#endif  // KORLIB_FAULT_H
