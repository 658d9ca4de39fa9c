// The fault-injection hook of the test build (KORLIB_FAULT_INJECTION).
//
// One arming holds at a time: a kind, the ordinal of the call that fails,
// the error number and whether a write is cut short. Counters and the
// arming are atomics, so the hook may be hit from several threads; a test
// that arms from one thread and reads Count afterwards sees every call.
// In the ordinary build this file compiles to nothing.
#if defined(KORLIB_FAULT_INJECTION)

#  include "fault.h"

#  include <signal.h>
#  include <unistd.h>

#  include <atomic>

namespace kor::fault {
namespace {

std::atomic<long> g_counts[kKindCount];
std::atomic<int> g_armedKind{-1};
std::atomic<long> g_armedAt{0};
std::atomic<int> g_errno{0};
std::atomic<bool> g_short{false};
std::atomic<bool> g_persistent{false};
std::atomic<int> g_action{0};
std::atomic<long> g_injected{0};

// Set by the operation that fired, read by Errno/ShortWrite right after.
thread_local bool t_shortNow = false;

void ResetCounts() {
    for (auto& c : g_counts) c.store(0, std::memory_order_relaxed);
    g_injected.store(0, std::memory_order_relaxed);
}

}  // namespace

bool Hit(Kind kind) {
    if (kind < 0 || kind >= kKindCount) return false;
    const long n = g_counts[kind].fetch_add(1, std::memory_order_relaxed) + 1;
    if (g_armedKind.load(std::memory_order_acquire) != kind) return false;
    const long at = g_armedAt.load(std::memory_order_relaxed);
    const bool chosen = g_persistent.load(std::memory_order_relaxed) ? n >= at : n == at;
    if (!chosen) return false;
    g_injected.fetch_add(1, std::memory_order_relaxed);
    t_shortNow = g_short.load(std::memory_order_relaxed);
    if (static_cast<Action>(g_action.load(std::memory_order_relaxed)) == Action::kKill) {
        // A torn write needs the caller to put its half on disk first; it
        // asks ShortWrite() and then Errno(), where the kill happens.
        if (!(kind == kWrite && t_shortNow)) ::kill(::getpid(), SIGKILL);
    }
    return true;
}

int Errno() {
    if (static_cast<Action>(g_action.load(std::memory_order_relaxed)) == Action::kKill &&
        g_injected.load(std::memory_order_relaxed) != 0)
        ::kill(::getpid(), SIGKILL);
    return g_errno.load(std::memory_order_relaxed);
}

bool ShortWrite() { return t_shortNow; }

void Arm(Kind kind, long n, int errnoValue, bool shortWrite, bool persistent, Action action) {
    g_armedKind.store(-1, std::memory_order_release);
    ResetCounts();
    g_armedAt.store(n, std::memory_order_relaxed);
    g_errno.store(errnoValue, std::memory_order_relaxed);
    g_short.store(shortWrite, std::memory_order_relaxed);
    g_persistent.store(persistent, std::memory_order_relaxed);
    g_action.store(static_cast<int>(action), std::memory_order_relaxed);
    t_shortNow = false;
    g_armedKind.store(kind, std::memory_order_release);
}

void Disarm() {
    g_armedKind.store(-1, std::memory_order_release);
    g_action.store(static_cast<int>(Action::kFail), std::memory_order_relaxed);
    ResetCounts();
    t_shortNow = false;
}

long Count(Kind kind) {
    if (kind < 0 || kind >= kKindCount) return 0;
    return g_counts[kind].load(std::memory_order_relaxed);
}

long Injected() { return g_injected.load(std::memory_order_relaxed); }

}  // namespace kor::fault

#endif  // KORLIB_FAULT_INJECTION
