// Recovery of XRB files: the salvage of a file whose create was interrupted,
// that was cut short or that is damaged, and the rollback of an interrupted
// update. Behind the calls of xrbrecover.h (recover/exports.cc).
#ifndef XRB_RECOVER_SALVAGE_H
#define XRB_RECOVER_SALVAGE_H

#include <cstdint>
#include <string>
#include <vector>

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

// A stretch of the broken file that the salvage did not keep, or a point it
// kept with a value changed.
struct SalvageNote {
    enum class Kind { kLost, kChanged };
    Kind kind = Kind::kLost;
    // The row in the broken file: the data points walked before it, kept or
    // lost, a lost stretch counting as one.
    int64_t row = 0;
    int64_t offset = 0;  // where the stretch or the point begins
    int64_t bytes = 0;   // kLost: the bytes skipped; kChanged: the point's bytes
    std::string what;    // why it was lost, or what was changed
};

// The value a salvage writes in place of a real that is not finite (NaN or
// an infinity), which no store takes: the lowest finite float32.
constexpr float kNotFiniteMarker = -3.40282347e+38F;

// Where the output's description came from.
enum class DescriptionSource { kGiven, kOwn, kDefaults };

struct Salvaged {
    int64_t kept = 0;                // data points written to the output file
    int64_t claimed = -1;            // data points the header record counts; -1 when it cannot be read
    int64_t stoppedAt = 0;           // the offset where the walk stopped
    std::string reason;              // why it stopped there
    int64_t lost = 0;                // stretches not kept (notes of kind kLost)
    int64_t changed = 0;             // points kept with a value changed (notes of kind kChanged)
    std::vector<SalvageNote> notes;  // in file order
    DescriptionSource description = DescriptionSource::kDefaults;
    std::string descriptionLost;  // kDefaults: why the broken file's own description could not be read
    bool walkedToEnd = false;     // the walk stopped at the end of the data, not at a fault
    // True when the walk reached the end of the data, kept at least one
    // point, lost and changed nothing and, where the header record counts
    // them, kept every point it counts.
    bool Complete() const;
};

// Follows the data points of `broken` from offset 512, in the byte order its
// header record gives, up to dataEnd (the file's end when the header record
// cannot be read or dataEnd lies beyond it), and writes `out` with every
// point that is sound (format/point_check.h), a header record and the
// description chosen by `options`. A point that is not sound is skipped: the
// walk goes on at its link when a sound point starts there, else at the
// next offset behind it where a sound point starts whose link is the end of
// the data or another sound point; the stretch skipped is noted. A real
// that is not finite is kept as kNotFiniteMarker and noted. `out` is written
// through a temporary file in its directory with the permission bits of
// `broken`, synced and renamed into place, so that it is either as it was or
// the whole salvaged file. 0 with korlib's error record when `out` is
// `broken` or its journal (by device and inode, whatever the names), when
// `out` exists and `options.replace` is false, when `broken` cannot be read,
// the description file does not open or `out` cannot be written.
// With `out` empty, nothing is written: `result` says what a salvage would
// keep.
int Salvage(const std::string& broken, const std::string& out, const SalvageOptions& options, Salvaged* result);

// Rolls back an interrupted update of `file`: opens it for writing (which
// rolls a file with a valid journal back and removes any journal) and
// writes nothing more. `*rolledBack` says whether there was an update to
// roll back. 0 with the error record when the file does not open.
int RollBack(const std::string& file, bool* rolledBack);

}  // namespace xrb::recover

#endif  // XRB_RECOVER_SALVAGE_H
