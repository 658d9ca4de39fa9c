/*
 * Takes, probes and gives up flock locks on files, and names the processes behind them. A held
 * lock is represented by an open descriptor in the caller's variable, with -1 for none. Both
 * taking functions close whatever that variable holds before anything else, so it must start as -1
 * or as a descriptor the caller owns. ProbeLock takes a shared lock and drops it at once, so its
 * answer may be outdated on return.
 */
#include "file/file_lock.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace xrb::file {

bool LockingEnabled() {
    // An unset variable leaves locking on, and so does another value such as "no" or an empty one.
    const char* value = std::getenv(kLockingSwitch);
    if (value == nullptr) return true;
    return !(std::strcmp(value, "0") == 0 || strcasecmp(value, "FALSE") == 0);
}

LockOutcome OpenLocked(RCIo& stream, int mode, bool exclusive, int* descriptor) {
    ReleaseLock(descriptor);
    if (!LockingEnabled()) return stream.open(mode) != 0 ? LockOutcome::kTaken : LockOutcome::kError;
    int holder = 0;
    if (stream.OpenLocked(mode, exclusive ? KOR_LOCK_EXCLUSIVE : KOR_LOCK_SHARED, 0, -1, &holder) == 0) {
        // A holder that matches neither lock kind, such as the initial 0, means the failure was
        // not a competing lock.
        if (holder == KOR_LOCK_SHARED) return LockOutcome::kHeldByReader;
        if (holder == KOR_LOCK_EXCLUSIVE) return LockOutcome::kHeldByWriter;
        return LockOutcome::kError;
    }
    // The copy keeps the lock while the close finishes behind the stream.
    *descriptor = stream.CopyDescriptor();
    if (*descriptor >= 0) return LockOutcome::kTaken;
    stream.Abandon();
    return LockOutcome::kError;
}

LockOutcome TakeSharedLockByName(const std::string& path, int* descriptor) {
    ReleaseLock(descriptor);
    if (!LockingEnabled()) return LockOutcome::kTaken;
    // O_NONBLOCK: what is not a regular file is never waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return LockOutcome::kTaken;
    // Shared locks coexist, so other readers do not make this fail; an exclusive holder does, with
    // EWOULDBLOCK.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        *descriptor = fd;
        return LockOutcome::kTaken;
    }
    // errno is read before close, which may overwrite it. Other flock failures refuse nothing and
    // leave the descriptor at -1.
    const LockOutcome outcome = errno == EWOULDBLOCK ? LockOutcome::kHeldByWriter : LockOutcome::kTaken;
    ::close(fd);
    return outcome;
}

LockOutcome ProbeLock(const std::string& path) {
    int descriptor = -1;
    const LockOutcome outcome = TakeSharedLockByName(path, &descriptor);
    ReleaseLock(&descriptor);
    return outcome;
}

std::string LockHolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    // A line: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; the device
    // in hexadecimal major:minor, the inode in decimal.
    char device[64];
    // Compared as text below, so the padding matters: major 8, minor 1 and inode 5678 must give
    // "08:01:5678".
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    std::vector<std::string> pids;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, where;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a waiter
        if (!(fields >> advisory >> access >> pid >> where) || where != device) continue;
        // One process can have several entries for the file; its id is listed once.
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    std::string holders;
    for (const std::string& pid : pids) holders += (holders.empty() ? "" : ", ") + pid;
    return holders;
}

void ReleaseLock(int* descriptor) {
    if (*descriptor < 0) return;
    // Closing the last descriptor of the open file gives the lock up.
    ::close(*descriptor);
    *descriptor = -1;
}

}  // namespace xrb::file
