// Test-only fault injection: makes the Nth operation of a kind fail.
//
// Built into korlib only when KORLIB_FAULT_INJECTION is defined (the
// fault-injection test build); otherwise Hit() is a constant false and
// costs nothing.
#ifndef KORLIB_FAULT_H
#define KORLIB_FAULT_H

namespace kor::fault {

enum Kind { kWrite = 0, kRead = 1, kSeek = 2, kFlush = 3, kAllocation = 4, kKindCount = 5 };

#if defined(KORLIB_FAULT_INJECTION)
// True when this operation is the one chosen to fail. Counts every call.
bool Hit(Kind kind);
// The error number the failed operation reports (EIO, ENOSPC, ...), and
// whether a write should be cut short instead of failing outright.
int Errno();
bool ShortWrite();
#else
constexpr bool Hit(Kind) { return false; }
constexpr int Errno() { return 0; }
constexpr bool ShortWrite() { return false; }
#endif

}  // namespace kor::fault

#endif  // KORLIB_FAULT_H
