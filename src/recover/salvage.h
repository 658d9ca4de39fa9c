// Recovery of XRB files: the salvage of a file whose create was interrupted,
// that was cut short or whose tail is damaged, and the rollback of an
// interrupted update. Used by `xrbtool recover` and Python's xrb.recover.
#ifndef XRB_RECOVER_SALVAGE_H
#define XRB_RECOVER_SALVAGE_H

#include <cstdint>
#include <string>

namespace xrb::recover {

struct Salvaged {
    int64_t kept = 0;       // data points written to the output file
    int64_t stoppedAt = 0;  // the offset where the walk stopped
    std::string reason;     // why it stopped there
};

// Follows the data points of `broken` from offset 512 as far as every record
// fits, every link points behind its record and inside the file, and every
// histogram's form and checksum hold and it ends where the link says; then
// writes `out` (created or replaced) with those points, a header record and
// the description and header values of `descriptionFrom` (an XRB file that
// opens in mode 1), or of the schema defaults when it is empty. 0 with
// korlib's error record when `broken` cannot be read, the description file
// does not open or `out` cannot be written.
int Salvage(const std::string& broken, const std::string& out, const std::string& descriptionFrom,
            Salvaged* result);

// Rolls back an interrupted update of `file`: opens it for writing (which
// rolls a file with a valid journal back and removes any journal) and
// writes nothing more. `*rolledBack` says whether there was an update to
// roll back. 0 with the error record when the file does not open.
int RollBack(const std::string& file, bool* rolledBack);

}  // namespace xrb::recover

#endif  // XRB_RECOVER_SALVAGE_H
