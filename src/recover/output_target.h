// The guard of every door that creates or replaces a file of its own output
// (a salvage's OUT, `python3 -m xrb.report -o`, `xrb.mesh`): before a byte is
// written, the target is claimed. A claim takes the target's exclusive lock
// (the lock the library's sessions hold, never waited for) and keeps it
// until the output is in place, and it refuses, naming the file:
//   - a target that is one of the door's inputs (by device and inode, after
//     symbolic links, so also through another name);
//   - a target named as a journal ("...-journal"), which a later open would
//     take for one;
//   - a target another session holds (being written, or read);
//   - unless the door may replace XRB files, a target that is an XRB file
//     (its first bytes are the header record's signature).
// A target that does not exist is created empty, exclusively, when the
// door writes into the target itself, so that the claim holds its lock too;
// a door that renames its output into place leaves the name free.
#ifndef XRB_RECOVER_OUTPUT_TARGET_H
#define XRB_RECOVER_OUTPUT_TARGET_H

#include <string>
#include <vector>

namespace xrb::recover {

class OutputTarget {
public:
    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget() { Release(); }

    // Claims `target` for a door that reads `inputs`; `replacesXrb` when the
    // door was asked to replace an XRB file, `createMissing` to create a
    // target that does not exist. 0 with korlib's error record
    // (KOR_ERR_ARGUMENT, KOR_ERR_STATE or KOR_ERR_EXISTS, or KOR_ERR_IO) when
    // it is refused; nothing was changed then.
    int Claim(const std::string& target, const std::vector<std::string>& inputs, bool replacesXrb, bool createMissing);
    // Gives the lock up (after the output is in place); nothing when none
    // is held.
    void Release();
    // Whether this claim created the target (empty).
    bool created() const { return created_; }

private:
    int descriptor_ = -1;
    bool created_ = false;
};

}  // namespace xrb::recover

#endif  // XRB_RECOVER_OUTPUT_TARGET_H
