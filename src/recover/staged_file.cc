// The temporary output of a salvage and its rename into place (see
// staged_file.h).
#include "recover/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "korlib.h"

namespace xrb::recover {
namespace {

constexpr const char* kFunction = "xrb::recover::StagedFile";
// Tries at names not yet taken before the create gives up.
constexpr int kNameTries = 100;
constexpr unsigned kPermissionBits = 07777;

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

int SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return FailErrno("open", path);
    const bool synced = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced ? 1 : FailErrno("sync", path);
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

StagedFile::~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

int StagedFile::Create(const std::string& target, unsigned mode) {
    target_ = target;
    const std::string directory = DirectoryOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string candidate = directory + "/." + base + ".salvage-" + suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode & kPermissionBits));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return FailErrno("create a temporary file", candidate);
        }
        path_ = candidate;
        // The umask took bits off at the create: the file gets exactly `mode`.
        const bool moded = ::fchmod(fd, static_cast<mode_t>(mode & kPermissionBits)) == 0;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return moded ? 1 : FailErrno("set the permissions of", candidate);
    }
    return Fail(KOR_ERR_IO, "cannot find a free temporary name beside '" + target + "'");
}

int StagedFile::Commit(bool replace) {
    if (SyncPath(path_, O_RDONLY) == 0) return 0;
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
    path_.clear();
    return SyncPath(DirectoryOf(target_), O_RDONLY | O_DIRECTORY);
}

}  // namespace xrb::recover
