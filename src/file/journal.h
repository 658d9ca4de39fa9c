// The rollback journal of an update: `<file>-journal` beside the file, which
// holds what a mode-2 session may change, so that an interrupted update can
// be undone, and what binds it to the one file and update it was written
// for. Its bytes (all integers little-endian; docs/format.md, "Rollback
// journal"):
//
//   offset  width        field
//    0      8            magic "XRBJRNL2"
//    8      4            header record size, 512
//   12      4            reserved, 0
//   16      8            oldLength L: the file's length before the update
//   24      8            oldDataEnd D: where its block area began
//   32      8            device of the file
//   40      8            inode of the file
//   48      8            started: when the update began, seconds since 1970
//   56      4            CRC-32C of the bytes an update leaves alone: the
//                        header record's bytes 0 to 39, then the data area
//                        [512, D) whole when it holds at most 128 KiB, else
//                        its first and its last 64 KiB
//   60      4            CRC-32C of bytes 0 to 59
//   64      512          the old header record
//   576     L - D        the old bytes [D, L)
//   end     4            CRC-32C of every byte before it
//
// The protocol: before the first byte of the file changes, the journal is
// created (it must not exist; a symbolic link is not followed; it gets the
// file's permission bits), written, synced and its directory synced; the
// session then changes the file; its close syncs the file and then removes
// the journal (and syncs the directory). A journal whose checksums hold
// and which is bound to the file means the update may be half done:
// rolling back writes the old header record and bytes back, cuts the file
// to L, syncs it, and only then is the journal removed. A journal whose
// checksum fails was cut short before the file changed. A journal that is
// not a regular file, has another owner than the file (or root), names
// another device and inode or other unchanged bytes, or finds a whole
// header record written before its update began, is never applied.
#ifndef XRB_FILE_JOURNAL_H
#define XRB_FILE_JOURNAL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korlib.h"

namespace xrb::journal {

// The name of `file` with every symbolic link, "." and ".." resolved (the
// directory's alone for a file that does not exist yet): every name of a
// file by symbolic links leads to one journal.
std::string CanonicalName(const std::string& file);
// The journal's name for `file`: beside its canonical name.
std::string PathOf(const std::string& file);

// What an open finds beside a file:
//   kNone     no journal (also when the journal's name is too long to exist);
//   kDamaged  a journal cut short before the file changed: its head checks
//             out, so it is this library's (or it is empty, and removing
//             it loses nothing);
//   kNotJournal  a regular file whose head is not that of a journal (or is
//             damaged): nothing shows it is this library's, so it is never
//             removed or applied;
//   kValid    a whole journal bound to the file;
//   kForeign  something that is not the file's journal: not a regular
//             file, another owner, written for another file or content;
//   kUnbound  a whole journal of the older layout "XRBJRNL1", which does
//             not record the file it was written for.
enum class Found { kNone, kDamaged, kNotJournal, kValid, kForeign, kUnbound };

struct Saved {
    int64_t oldLength = 0;
    int64_t oldDataEnd = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t started = 0;          // when the update began
    uint32_t unchanged = 0;       // the checksum of the bytes an update leaves alone
    std::vector<uint8_t> header;  // the old header record
    // The journal, open for reading; the old bytes [oldDataEnd, oldLength)
    // stand in it at tailAt.
    std::shared_ptr<RCIo> journal;
    int64_t tailAt = 0;
    // kForeign: the journal may still hold what an update changed (its
    // writer lost the right to write the file), so a refusal says to keep it.
    bool keep = false;
};

// Looks for the journal of `file`. kValid fills `saved`; kDamaged,
// kNotJournal, kForeign and kUnbound set `*why`. With `data` (the file, open) the journal's owner
// and binding are checked against it; without, neither is. 0 with an error
// record when the journal exists but cannot be read.
int Look(const std::string& file, Found* found, Saved* saved, std::string* why, RCIo* data = nullptr);

// 1 when `file` may be opened in `mode`, as far as its journal's name goes:
// the writing modes (2, 3, 4) refuse a file whose journal cannot exist (a
// name too long) or whose journal's name is taken by what is not a regular
// file, and the creates (3, 4) one whose journal's name holds what is no
// journal of this library. 0 with an error record, before anything is
// created or changed.
int CheckName(const std::string& file, int mode);

// The refusal (0, KOR_ERR_STATE under `function`) of a writing open of
// `file` whose journal's name holds what is no journal (`why`).
int RefuseNotJournal(const std::string& file, const std::string& why, const char* function);

// Writes and syncs the journal of the file open in `stream` (read through
// it), whose block area begins at `dataEnd`. Gives the file's length and
// the journal's name. A journal that cannot be written whole is removed
// again; `*written` says whether a whole journal stands, even when the call
// then fails.
int Write(RCIo& stream, int64_t dataEnd, int64_t* length, bool* written, std::string* path);

// Checks that `saved` is bound to the file open in `stream` (mode 2), puts
// it back into the file and syncs it. Nothing is written when the binding
// does not hold.
int RollBack(RCIo& stream, const Saved& saved);

// Removes the journal of `file`, durably.
int Remove(const std::string& file);

// The journals beside `file`, under names other than PathOf(file), that are
// bound to it (the device and inode they record are its own): left by a
// session that opened the file through another name (a link).
std::vector<std::string> BoundElsewhere(const std::string& file);

}  // namespace xrb::journal

namespace xrb::file {

// The journal of one session of an open file: whether this session wrote
// one, whether its open rolled an interrupted update back, and the file's
// length when the journal was made.
class Journal {
public:
    // With `stream` open in `mode`: mode 1 refuses a file with a valid
    // journal; mode 2 rolls such a file back and removes its journal; modes
    // 3 and 4 remove a journal of the old content. Only what is provably a
    // journal (its head checks out) is ever removed: anything else at the
    // journal's name makes the writing modes refuse, and stays.
    int AtOpen(RCIo& stream, int mode);
    // Mode 2: writes and syncs the journal of the file open in `stream`,
    // whose block area begins at `dataEnd`, before the first change; once
    // only per session.
    int BeforeChange(RCIo& stream, int mode, int64_t dataEnd);
    // After the close synced the file: removes the journal this session
    // wrote, by the name it wrote it under.
    int AfterClose();
    // After a successful open of `file` that rolled back: leaves a record
    // with code 0 that says so.
    int ReportRollBack(const std::string& file) const;

    bool written() const { return journalWritten_; }
    // The file's length when this session's journal was made.
    int64_t openLength() const { return openLength_; }

private:
    bool journalWritten_ = false;
    bool rolledBack_ = false;
    int64_t openLength_ = 0;
    std::string path_;  // the name of the journal this session wrote
};

}  // namespace xrb::file

#endif  // XRB_FILE_JOURNAL_H
