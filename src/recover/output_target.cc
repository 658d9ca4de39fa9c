// The claim of a door's output file (see output_target.h).
#include "recover/output_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/journal.h"
#include "korlib.h"

namespace xrb::recover {
namespace {

constexpr const char* kFunction = "xrb::recover::OutputTarget";
constexpr char kJournalSuffix[] = "-journal";
// A claim that finds the name replaced between its open and its lock
// tries again this often.
constexpr int kTries = 100;

int Refuse(int code, const std::string& target, const std::string& why) {
    return RFErrorSet(code, ("the output file '" + target + "' " + why).c_str(), kFunction, 0);
}

// The size test comes first because the subtraction would wrap for a shorter text. For "a-journal"
// and "-journal" the comparison starts at 9 - 8 = 1.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the open file `fd` begins with the header record's signature.
bool IsXrbFile(int fd) {
    // A file shorter than the signature gives a short read and counts as no XRB file.
    char head[KOR_HEADER_SIGNATURE_SIZE];
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, KOR_HEADER_SIGNATURE, sizeof head) == 0;
}

}  // namespace

// Checks the names first, so a refused name is never created, then opens, locks and checks again.
// On success descriptor_ holds the exclusive lock until Release. A missing target with
// createMissing unset also returns 1, but with nothing claimed.
int OutputTarget::Claim(const std::string& target, const std::vector<std::string>& inputs, bool replacesXrb,
                        bool createMissing) {
    // An earlier claim must go first: a flock belongs to its open file, so this object's own old
    // lock on the same target would refuse the new one.
    Release();
    created_ = false;
    if (EndsWith(xrb::journal::CanonicalName(target), kJournalSuffix))
        return Refuse(KOR_ERR_ARGUMENT, target,
                      "is named as the journal of an XRB file, which a later open would take for one: give the "
                      "output another name");
    struct stat targetInfo;
    const bool exists = ::stat(target.c_str(), &targetInfo) == 0;
    for (const std::string& input : inputs) {
        struct stat inputInfo;
        // Comparing device and inode finds the input under another name too, such as a hard or
        // symbolic link.
        if (exists && ::stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == targetInfo.st_dev &&
            inputInfo.st_ino == targetInfo.st_ino)
            return Refuse(KOR_ERR_ARGUMENT, target, "is the input file '" + input + "': give another output file");
        // Compares names, not inodes, so it also holds when the journal does not exist yet.
        if (xrb::journal::PathOf(input) == xrb::journal::CanonicalName(target))
            return Refuse(KOR_ERR_ARGUMENT, target, "is the journal of the input file '" + input + "'");
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
        bool made = false;
        // Opened without truncating, so a refusal further down leaves the contents alone.
        // O_NONBLOCK keeps a FIFO from blocking the open before the file type is checked.
        int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (!createMissing) return 1;
            // O_EXCL makes success proof that this call created the file. If another process
            // creates it first, the next attempt opens that one.
            fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST) continue;
        }
        if (fd < 0) return Refuse(KOR_ERR_IO, target, std::string("cannot be opened: ") + std::strerror(errno));
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return Refuse(KOR_ERR_ARGUMENT, target, "is not a regular file");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved because close may change errno.
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Refuse(KOR_ERR_STATE, target,
                              "is open in another session (being written or read): it is not replaced under it; "
                              "try again once that session has closed it");
            return Refuse(KOR_ERR_IO, target, std::string("cannot be locked: ") + std::strerror(error));
        }
        struct stat now;
        // The lock is on the opened file, not on its name. If inode 10 was opened and inode 11 has
        // since been renamed over it, the lock guards a file the name no longer reaches.
        if (::stat(target.c_str(), &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
            // Renamed over between the open and the lock: claim what is there now.
            ::close(fd);
            continue;
        }
        if (!replacesXrb && !made && IsXrbFile(fd)) {
            ::close(fd);
            return Refuse(KOR_ERR_EXISTS, target,
                          "is an XRB file, and this writes no XRB file: it is kept; give another output file");
        }
        // From here the object owns the descriptor; each exit above that had opened one closes it
        // itself.
        descriptor_ = fd;
        created_ = made;
        return 1;
    }
    return Refuse(KOR_ERR_STATE, target, "keeps being replaced by another process");
}

// Closing the descriptor gives up the lock. The -1 makes a second call do nothing, and created_
// keeps its value until the next Claim.
void OutputTarget::Release() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace xrb::recover
