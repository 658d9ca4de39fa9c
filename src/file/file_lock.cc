#include "file/file_lock.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

void ReleaseLock(int* descriptor) {
    if (*descriptor < 0) return;
    // Closing the descriptor gives the lock up.
    ::close(*descriptor);
    *descriptor = -1;
}

}  // namespace xrb::file
