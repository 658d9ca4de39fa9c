// The write path: every change to the file, whichever call asks for it (a
// single store, a batch store, a save, a close), passes through here.
//
// Begin runs before the first byte of a change: it writes again what the
// stream still holds of an earlier failed write and, in mode 2, writes and
// syncs the journal before any byte that was there changes. The points of a
// store are then written behind dataEnd by one encoder; the commit of a
// close writes the block area and the header record, cuts the tail and
// syncs. A failure anywhere leaves the old file as it was, or recoverable
// from its journal by a rollback.
#ifndef XRB_FILE_WRITE_PATH_H
#define XRB_FILE_WRITE_PATH_H

#include <cstdint>

#include "file/journal.h"
#include "korlib.h"

namespace xrb::format {
class PointSource;
}

namespace xrb::file {

// What a save or a commit writes besides the points, given by the owner of
// the file's description and header record.
class CommitContent {
public:
    virtual ~CommitContent() = default;
    // Mode 2 with nothing written yet: no set is changed and the header
    // record values are those the file has.
    virtual int Unchanged(bool* unchanged) = 0;
    // Writes the block area at `at` and gives the byte behind it.
    virtual int WriteBlocks(int64_t at, int64_t* end) = 0;
    // Checks the blocks against their rules before the header record is
    // written.
    virtual void ValidateBlocks() = 0;
    virtual int WriteHeader() = 0;
};

class WritePath {
public:
    // Writes through `stream`, journaling updates in `journal`.
    WritePath(RCIo& stream, Journal& journal) : stream_(stream), journal_(journal) {}
    WritePath(const WritePath&) = delete;
    WritePath& operator=(const WritePath&) = delete;

    // A new session of an open file: nothing is begun or written yet.
    void StartSession() { changeBegun_ = false; }
    // The block area is to be written again by the next commit.
    void ForgetBlocks() { blocksWritten_ = false; }

    // Before the first byte of a change of a file open in `mode`, whose
    // block area begins at `dataEnd`: clears a failed write (the stream's
    // bytes are written again first) and, in mode 2, writes and syncs the
    // journal before any byte that was there changes.
    int Begin(int mode, int64_t dataEnd);
    // Writes the points of `source` in the stream code `code` at `dataEnd`
    // (Begin, then the points' bytes) and gives the byte behind the last. A
    // store that fails leaves the stream's buffer without its bytes.
    int AppendPoints(int mode, int code, int64_t dataEnd, const format::PointSource& source, int64_t* end,
                     const char* function);
    // A save: the block area at `dataEnd` and a sync.
    int Save(int mode, int64_t dataEnd, CommitContent& content);
    // The close of modes 2, 3 and 4: blocks, header record, the tail cut
    // and a sync. A mode-2 session that changed nothing writes nothing.
    int Commit(int mode, int64_t dataEnd, CommitContent& content);

    bool blocksWritten() const { return blocksWritten_; }

private:
    // Cuts off what failed stores left behind the block area (a create), or
    // behind the longer of the block area and the old file (an update).
    int CutTail(int mode);

    RCIo& stream_;
    Journal& journal_;
    // This session has begun writing the file (Begin ran).
    bool changeBegun_ = false;
    bool blocksWritten_ = false;
    // Where the last block area written ended.
    int64_t blockEnd_ = 0;
};

}  // namespace xrb::file

#endif  // XRB_FILE_WRITE_PATH_H
