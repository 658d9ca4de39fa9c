// The stream's system calls (see stream_file.h).
#include "stream_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fault.h"
#include "file_kind.h"
#include "korlib.h"
#include "power_loss.h"

namespace kor {
namespace {

constexpr mode_t kCreatePermissions = 0666;  // before the umask

// Gives the directory that SyncDirectoryOf has to open: "data/run.xrb" gives "data" and "run.xrb"
// gives ".". A slash at position 0 is handled apart, because cutting "/run.xrb" before it would
// leave an empty name.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A failure of `kind` chosen by the fault hook: sets errno and says so.
bool Injected(fault::Kind kind) {
    if (!fault::Hit(kind)) [[likely]]
        return false;
    errno = fault::Errno();
    return true;
}

// Closes `fd` after a failure, keeping errno; false.
bool CloseKeepingErrno(int fd) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
}

// Opens that find the name renamed over between the open and the lock
// before the open gives up.
constexpr int kSwapTries = 100;

enum class LockResult { kLocked, kFailed, kSwapped };

// Locks the descriptor `fd` of the file `info` opened by `name` without
// waiting, then checks that the name still leads to that file.
LockResult LockOpened(int fd, const std::string& name, bool noFollow, const struct stat& info, int lock, int* holder) {
    const int operation = lock == KOR_LOCK_EXCLUSIVE ? LOCK_EX : LOCK_SH;
    int result;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK && holder != nullptr) {
            // A shared lock that can be had means only shared locks are held.
            *holder = KOR_LOCK_EXCLUSIVE;
            if (lock == KOR_LOCK_EXCLUSIVE && ::flock(fd, LOCK_SH | LOCK_NB) == 0) *holder = KOR_LOCK_SHARED;
            errno = EWOULDBLOCK;
        }
        return LockResult::kFailed;
    }
    struct stat now;
    const int found = noFollow ? ::lstat(name.c_str(), &now) : ::stat(name.c_str(), &now);
    if (found != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) return LockResult::kSwapped;
    return LockResult::kLocked;
}

}  // namespace

StreamFile::~StreamFile() {
    if (fd_ >= 0) Close();
}

bool StreamFile::Open(const std::string& name, int mode, int64_t* size, bool* created, const char** refused,
                      bool noFollow, int permissions, int lock, int* holder) {
    *refused = nullptr;
    if (holder != nullptr) *holder = 0;
    int flags;
    switch (mode) {
        case KOR_MODE_READ: flags = O_RDONLY; break;
        case KOR_MODE_UPDATE: flags = O_RDWR; break;
        case KOR_MODE_CREATE: flags = O_RDWR | O_CREAT; break;
        case KOR_MODE_CREATE_NEW: flags = O_RDWR | O_CREAT | O_EXCL; break;
        default: errno = EINVAL; return false;
    }
    if (lock != 0 && lock != KOR_LOCK_SHARED && lock != KOR_LOCK_EXCLUSIVE) {
        errno = EINVAL;
        return false;
    }
    if (noFollow) flags |= O_NOFOLLOW;
    const mode_t createPermissions = permissions >= 0 ? static_cast<mode_t>(permissions) : kCreatePermissions;
    for (int attempt = 0;; ++attempt) {
        // Whether the open makes the file: its directory entry is then new.
        struct stat before;
        const bool existed = ::stat(name.c_str(), &before) == 0;
        // O_NONBLOCK: a FIFO without a writer must not hold the open; the
        // file is refused below before anything would block on it.
        int fd;
        do {
            fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, createPermissions);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EISDIR) *refused = "a directory";
            return false;
        }
        struct stat info;
        if (::fstat(fd, &info) != 0) return CloseKeepingErrno(fd);
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            *refused = FileKindText(info.st_mode);
            return false;
        }
        if (lock != 0) {
            const LockResult locked = LockOpened(fd, name, noFollow, info, lock, holder);
            if (locked == LockResult::kFailed) return CloseKeepingErrno(fd);
            if (locked == LockResult::kSwapped) {
                ::close(fd);
                if (attempt + 1 < kSwapTries) continue;
                errno = EAGAIN;
                return false;
            }
        }
        // The umask may have taken bits away from a file this open made.
        if (!existed && permissions >= 0 && (info.st_mode & 07777) != createPermissions &&
            ::fchmod(fd, createPermissions) != 0)
            return CloseKeepingErrno(fd);
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) return CloseKeepingErrno(fd);
        // A create of an existing file empties it; the truncation is the
        // first change the create makes, so it waits for the refusal and the
        // lock above.
        const bool truncate = mode == KOR_MODE_CREATE && existed && info.st_size != 0;
        power::Opened(fd, name.c_str(), !existed);
        if (truncate) {
            power::Before(power::Event::kTruncate);
            if (Injected(fault::kTruncate) || ::ftruncate(fd, 0) != 0) return CloseKeepingErrno(fd);
            power::Truncated(fd, 0);
        }
        fd_ = fd;
        *size = truncate ? 0 : static_cast<int64_t>(info.st_size);
        *created = !existed;
        return true;
    }
}

int StreamFile::Duplicate() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

void StreamFile::Drop() {
    if (fd_ < 0) return;
    power::Closed(fd_);
    ::close(fd_);
    fd_ = -1;
}

bool StreamFile::WriteAll(const uint8_t* bytes, size_t count, int64_t offset) {
    while (count != 0) {
        power::Before(power::Event::kWrite);
        if (fault::Hit(fault::kWrite)) [[unlikely]] {
            if (fault::ShortWrite()) {
                // The injected short write really puts half of the bytes into the file, 50 of 100,
                // and reports them. errno is set after it, because this pwrite may change errno
                // itself.
                const ssize_t done = ::pwrite(fd_, bytes, count / 2, offset);
                if (done > 0) power::Wrote(fd_, offset, bytes, static_cast<size_t>(done));
            }
            errno = fault::Errno();
            return false;
        }
        // pwrite may take fewer bytes than asked. If it takes 60 of 100 bytes at offset 4096, the
        // next round writes the other 40 from bytes + 60 at offset 4156.
        const ssize_t done = ::pwrite(fd_, bytes, count, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {  // no progress and no reason given
            errno = EIO;
            return false;
        }
        power::Wrote(fd_, offset, bytes, static_cast<size_t>(done));
        bytes += done;
        count -= static_cast<size_t>(done);
        offset += done;
    }
    return true;
}

// Loops because pread may give less than asked before the end of the file; only a result of 0
// counts as the end. Asking for 10000 bytes with 6000 left gives 6000. A failure after some bytes
// still gives -1.
int64_t StreamFile::ReadUpTo(uint8_t* bytes, size_t count, int64_t offset) {
    size_t got = 0;
    while (got < count) {
        if (Injected(fault::kRead)) [[unlikely]]
            return -1;
        const ssize_t done = ::pread(fd_, bytes + got, count - got, offset + static_cast<int64_t>(got));
        if (done < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (done == 0) break;
        got += static_cast<size_t>(done);
    }
    return static_cast<int64_t>(got);
}

void StreamFile::StartWriteback(int64_t offset, size_t count) {
#if defined(SYNC_FILE_RANGE_WRITE)
    // Starting the write-out makes nothing durable, so the simulator is not told; only Sync may
    // count the bytes as stable.
    static_cast<void>(::sync_file_range(fd_, offset, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE));
#else
    static_cast<void>(offset);
    static_cast<void>(count);
#endif
}

bool StreamFile::Sync() {
    power::Before(power::Event::kSync);
    if (Injected(fault::kSync)) return false;
    int result;
    do {
        result = ::fdatasync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    power::Synced(fd_);
    return true;
}

bool StreamFile::Truncate(int64_t size) {
    power::Before(power::Event::kTruncate);
    if (Injected(fault::kTruncate)) return false;
    int result;
    do {
        result = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    power::Truncated(fd_, size);
    return true;
}

bool StreamFile::Identify(uint64_t* device, uint64_t* inode, uint32_t* owner, uint32_t* permissions) const {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return false;
    *device = static_cast<uint64_t>(info.st_dev);
    *inode = static_cast<uint64_t>(info.st_ino);
    *owner = static_cast<uint32_t>(info.st_uid);
    *permissions = static_cast<uint32_t>(info.st_mode & 07777);
    return true;
}

bool StreamFile::Close() {
    power::Closed(fd_);
    const int result = ::close(fd_);
    // Reset whatever close reported, and close is not retried: on Linux the number is free again
    // even after a failure, and a second close could hit another file.
    fd_ = -1;
    return result == 0;
}

bool SyncDirectoryOf(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    power::Before(power::Event::kDirectorySync);
    if (Injected(fault::kSync)) return false;
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; their entries are as
    // durable as they get.
    if (result != 0 && error != EINVAL && error != ENOTSUP) {
        errno = error;
        return false;
    }
    power::DirectorySynced(directory.c_str());
    return true;
}

bool RemoveFile(const std::string& path) {
    power::Before(power::Event::kRemove);
    if (Injected(fault::kRemove)) return false;
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return true;
        return false;
    }
    power::Removed(path.c_str());
    // The removal survives a power loss only once the directory is synced. A false from here can
    // therefore mean that the file is gone but its removal is not yet durable.
    return SyncDirectoryOf(path);
}

}  // namespace kor
