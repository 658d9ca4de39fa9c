// The output of a salvage, written so that it cannot hurt: the file names
// are compared by device and inode, the new content goes to a temporary file
// beside the output, which is synced and renamed into place (its directory
// synced after), so that an interrupted salvage leaves the output as it was;
// the next salvage onto the same output removes what a killed one left.
#ifndef XRB_RECOVER_STAGED_FILE_H
#define XRB_RECOVER_STAGED_FILE_H

#include <string>

#include "recover/output_target.h"

namespace xrb::recover {

// Whether `a` and `b` name the same file (the same device and inode, after
// symbolic links). False when either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// Removes the temporary files of killed salvages onto `target`: the regular
// files (never what a symbolic link names) named as a StagedFile names them in
// `target`'s directory that belong to this user and that no salvage holds.
// How many it removed.
int RemoveStaleTemporaries(const std::string& target);

// A temporary file in the directory of `target`, named
// ".BASE.salvage-XXXXXXXX" (BASE the target's name, X hexadecimal digits),
// created with O_EXCL and the permission bits `mode`, that becomes `target`
// at Commit. Removed when it was not committed. It holds a lock (an open
// file description lock, fcntl) while it exists, so that a salvage can tell
// the temporary file of a killed salvage, which nothing holds, from one in
// use.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Claims an existing `target` (its exclusive lock, held until the
    // temporary file is in its place: a target another session holds, or
    // named as a journal, is refused), removes stale temporary files of
    // `target` (RemoveStaleTemporaries), then creates the temporary file. 0
    // with korlib's error record when it is refused or cannot be created.
    int Create(const std::string& target, unsigned mode);
    const std::string& path() const { return path_; }

    // Syncs the temporary file, puts it in place of the target (replacing an
    // existing target only when `replace`) and syncs the directory. 0 with
    // the error record when the target exists and `replace` is false, or a
    // step fails; the target is then as it was.
    int Commit(bool replace);

private:
    std::string target_;
    std::string path_;    // empty when there is none to remove
    int lock_ = -1;       // the descriptor that holds the lock
    OutputTarget claim_;  // the lock of the target it replaces
};

}  // namespace xrb::recover

#endif  // XRB_RECOVER_STAGED_FILE_H
