// The temporary output of a salvage and its rename into place (see
// staged_file.h).
#include "recover/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "korlib.h"
#include "report/function_names.h"
#include "utility/power_loss.h"

namespace xrb::recover {
namespace {

constexpr const char* kFunction = xrb::names::kStagedFile;
// Tries at names not yet taken before the create gives up.
constexpr int kNameTries = 100;
constexpr unsigned kPermissionBits = 07777;
constexpr const char* kTemporaryInfix = ".salvage-";
constexpr size_t kSuffixDigits = 8;

int Fail(int code, const std::string& message) { return RFErrorSet(code, message.c_str(), kFunction, 0); }

int FailErrno(const std::string& what, const std::string& path) {
    return Fail(KOR_ERR_IO, "cannot " + what + " '" + path + "': " + std::strerror(errno));
}

// The directory part of `path` ("." when it has none).
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of a temporary file of `target` without its suffix.
std::string TemporaryPrefix(const std::string& target) { return "." + BaseOf(target) + kTemporaryInfix; }

bool IsTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kSuffixDigits || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Syncs the file (when `directory` is false) or the directory `path`,
// reported to the power-loss simulator of the fault-injection build.
int SyncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return FailErrno("open", path);
    if (!directory) kor::power::Opened(fd, path.c_str(), false);
    kor::power::Before(directory ? kor::power::Event::kDirectorySync : kor::power::Event::kSync);
    const bool synced = ::fsync(fd) == 0;
    const int saved = errno;
    if (synced && directory) kor::power::DirectorySynced(path.c_str());
    if (synced && !directory) kor::power::Synced(fd);
    if (!directory) kor::power::Closed(fd);
    ::close(fd);
    errno = saved;
    return synced ? 1 : FailErrno("sync", path);
}

// The lock of a temporary file in use: a read lock of the whole file on the
// open file description (independent of the library's flock of the file
// it writes).
bool Hold(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether some open file description holds a lock on `fd`'s file.
bool Held(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// Whether the descriptor `fd` is the file `name` in the directory `dirFd`.
bool StillNamed(int dirFd, const char* name, int fd) {
    struct stat byName, byFd;
    return ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RemoveStaleTemporaries(const std::string& target) {
    const std::string prefix = TemporaryPrefix(target);
    DIR* directory = ::opendir(DirectoryOf(target).c_str());
    if (directory == nullptr) return 0;
    const int dirFd = ::dirfd(directory);
    int removed = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (!IsTemporaryName(entry->d_name, prefix)) continue;
        // O_NOFOLLOW: a symbolic link of that name is left alone; O_NONBLOCK:
        // a FIFO does not block the open and is left alone below.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        // A salvage in progress holds the lock on its temporary file.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && !Held(fd) &&
            StillNamed(dirFd, entry->d_name, fd) && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(directory);
    return removed;
}

StagedFile::~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (lock_ >= 0) ::close(lock_);
}

int StagedFile::Create(const std::string& target, unsigned mode) {
    target_ = target;
    // A salvage is asked to write an XRB file; the inputs are checked by it.
    if (claim_.Claim(target, {}, true, false) == 0) return 0;
    RemoveStaleTemporaries(target);
    const std::string directory = DirectoryOf(target);
    const std::string prefix = directory + "/" + TemporaryPrefix(target);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string candidate = prefix + suffix;
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode & kPermissionBits));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return FailErrno("create a temporary file", candidate);
        }
        kor::power::Opened(fd, candidate.c_str(), true);
        kor::power::Closed(fd);
        if (!Hold(fd)) {
            const int saved = errno;
            ::close(fd);
            ::unlink(candidate.c_str());
            errno = saved;
            return FailErrno("lock", candidate);
        }
        if (!StillNamed(AT_FDCWD, candidate.c_str(), fd)) {
            // Another salvage took it for stale before the lock: not ours
            // any more, whatever the name holds now.
            ::close(fd);
            continue;
        }
        path_ = candidate;
        lock_ = fd;
        // The umask took bits off at the create: the file gets exactly `mode`.
        if (::fchmod(fd, static_cast<mode_t>(mode & kPermissionBits)) != 0)
            return FailErrno("set the permissions of", candidate);
        return 1;
    }
    return Fail(KOR_ERR_IO, "cannot find a free temporary name beside '" + target + "'");
}

int StagedFile::Commit(bool replace) {
    if (SyncPath(path_, false) == 0) return 0;
    kor::power::Follow(target_.c_str());
    kor::power::Before(kor::power::Event::kRename);
    if (replace) {
        if (::rename(path_.c_str(), target_.c_str()) != 0) return FailErrno("rename the salvaged file to", target_);
    } else {
        // A rename that keeps an existing target; where the file system has
        // none, link() fails on an existing target the same way.
        bool moved = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && (errno == EINVAL || errno == ENOSYS)) {
            moved = ::link(path_.c_str(), target_.c_str()) == 0;
            if (moved) ::unlink(path_.c_str());
        }
        if (!moved) {
            if (errno == EEXIST)
                return Fail(KOR_ERR_EXISTS, "'" + target_ + "' exists and is kept: it is replaced only when forced");
            return FailErrno("put the salvaged file in place of", target_);
        }
    }
    kor::power::Renamed(path_.c_str(), target_.c_str());
    path_.clear();
    return SyncPath(DirectoryOf(target_), true);
}

}  // namespace xrb::recover
