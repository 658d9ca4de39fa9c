// Recovery of XRB files: the salvage of a file whose create was interrupted,
// that was cut short or whose tail is damaged, and the rollback of an
// interrupted update. Used by `xrbtool recover` and Python's xrb.recover.
#ifndef XRB_RECOVER_SALVAGE_H
#define XRB_RECOVER_SALVAGE_H

#include <cstdint>
#include <string>

namespace xrb::recover {

// What a salvage is asked to do.
struct SalvageOptions {
    // An XRB file (opened in mode 1) whose description and header values the
    // output gets; empty: those of `broken` itself when they can be read,
    // else the schema defaults.
    std::string descriptionFrom;
    // Whether an existing output file is replaced; when false it is kept and
    // the salvage fails.
    bool replace = false;
};

// Where the output's description came from.
enum class DescriptionSource { kGiven, kOwn, kDefaults };

struct Salvaged {
    int64_t kept = 0;       // data points written to the output file
    int64_t claimed = -1;   // data points the header record counts; -1 when it cannot be read
    int64_t stoppedAt = 0;  // the offset where the walk stopped
    std::string reason;     // why it stopped there
    DescriptionSource description = DescriptionSource::kDefaults;
    std::string descriptionLost;  // kDefaults: why the broken file's own description could not be read
    bool walkedToEnd = false;     // the walk stopped at the end of the data, not at a fault
    // True when the walk reached the end of the data, kept at least one
    // point and, where the header record counts them, every point it counts.
    bool Complete() const;
};

// Follows the data points of `broken` from offset 512, in the byte order its
// header record gives, as far as every record fits, every link points behind
// its record and inside the file, and every histogram's form and checksum
// hold and it ends where the link says; then writes `out` with those points,
// a header record and the description chosen by `options`. `out` is written
// through a temporary file in its directory with the permission bits of
// `broken`, synced and renamed into place, so that it is either as it was or
// the whole salvaged file. 0 with korlib's error record when `out` is
// `broken` or its journal (by device and inode, whatever the names), when
// `out` exists and `options.replace` is false, when `broken` cannot be read,
// the description file does not open or `out` cannot be written.
int Salvage(const std::string& broken, const std::string& out, const SalvageOptions& options, Salvaged* result);

// Rolls back an interrupted update of `file`: opens it for writing (which
// rolls a file with a valid journal back and removes any journal) and
// writes nothing more. `*rolledBack` says whether there was an update to
// roll back. 0 with the error record when the file does not open.
int RollBack(const std::string& file, bool* rolledBack);

}  // namespace xrb::recover

#endif  // XRB_RECOVER_SALVAGE_H
