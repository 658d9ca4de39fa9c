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
    const char* value = std::getenv(kLockingSwitch);
    if (value == nullptr) return true;
    return !(std::strcmp(value, "0") == 0 || strcasecmp(value, "FALSE") == 0);
}

LockOutcome TakeLock(const std::string& path, LockKind kind, int* descriptor, int* error) {
    ReleaseLock(descriptor);
    *error = 0;
    if (!LockingEnabled()) return LockOutcome::kTaken;
    // O_NONBLOCK: what is not a regular file is never waited for; the
    // stream refuses it.
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDONLY | kFlags);
    // A file that may be written but not read (a create replaces it) is
    // locked through a descriptor for writing.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
    if (fd < 0) {
        *error = errno;
        return errno == ENOENT ? LockOutcome::kNoFile : LockOutcome::kError;
    }
    const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
    if (::flock(fd, operation | LOCK_NB) == 0) {
        *descriptor = fd;
        return LockOutcome::kTaken;
    }
    const int failure = errno;
    LockOutcome outcome = LockOutcome::kError;
    if (failure == EWOULDBLOCK) {
        // A shared lock that can be had means only readers hold the file.
        outcome = LockOutcome::kHeldByWriter;
        if (kind == LockKind::kExclusive && ::flock(fd, LOCK_SH | LOCK_NB) == 0) outcome = LockOutcome::kHeldByReader;
    } else {
        *error = failure;
    }
    ::close(fd);
    return outcome;
}

LockOutcome ProbeLock(const std::string& path, LockKind kind) {
    int descriptor = -1;
    int error = 0;
    const LockOutcome outcome = TakeLock(path, kind, &descriptor, &error);
    ReleaseLock(&descriptor);
    return outcome;
}

std::string LockHolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    // A line: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; the device
    // in hexadecimal major:minor, the inode in decimal.
    char device[64];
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
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    std::string holders;
    for (const std::string& pid : pids) holders += (holders.empty() ? "" : ", ") + pid;
    return holders;
}

void ReleaseLock(int* descriptor) {
    if (*descriptor < 0) return;
    // Closing the descriptor gives the lock up.
    ::close(*descriptor);
    *descriptor = -1;
}

}  // namespace xrb::file
