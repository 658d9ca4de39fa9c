// The rollback journal of an update: `<file>-journal` beside the file, which
// holds what a mode-2 session may change, so that an interrupted update can
// be undone. Its bytes (all integers little-endian; docs/format.md,
// "Rollback journal"):
//
//   offset  width        field
//    0      8            magic "XRBJRNL1"
//    8      4            header record size, 512
//   12      4            reserved, 0
//   16      8            oldLength: the file's length before the update
//   24      8            oldDataEnd: where its block area began
//   32      512          the old header record
//   544     L - D        the old bytes [oldDataEnd, oldLength)
//   end     4            CRC-32C of every byte before it
//
// The protocol: before the first byte of the file changes, the journal is
// written, synced and its directory synced; the session then changes the
// file; its close syncs the file and then removes the journal (and syncs
// the directory). A journal whose checksum holds means the update may be
// half done: rolling back writes the old header record and bytes back,
// cuts the file to oldLength, syncs it and removes the journal. A journal
// whose checksum fails was cut short before the file changed.
#ifndef XRB_FILE_JOURNAL_H
#define XRB_FILE_JOURNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "korlib.h"

namespace xrb::journal {

// The journal's name for `file`.
std::string PathOf(const std::string& file);

// What an open finds beside a file.
enum class Found { kNone, kDamaged, kValid };

struct Saved {
    int64_t oldLength = 0;
    int64_t oldDataEnd = 0;
    std::vector<uint8_t> header;  // the old header record
    std::vector<uint8_t> tail;    // the old bytes [oldDataEnd, oldLength)
};

// Looks for the journal of `file`. kValid fills `saved`; kDamaged sets
// `*why`. 0 with an error record when the journal exists but cannot be read.
int Look(const std::string& file, Found* found, Saved* saved, std::string* why);

// Writes and syncs the journal of the file open in `stream` (read through
// it), whose block area begins at `dataEnd`. Gives the file's length.
int Write(RCIo& stream, int64_t dataEnd, int64_t* length);

// Puts `saved` back into the file open in `stream` (mode 2) and syncs it.
int RollBack(RCIo& stream, const Saved& saved);

// Removes the journal of `file`, durably.
int Remove(const std::string& file);

}  // namespace xrb::journal

#endif  // XRB_FILE_JOURNAL_H
