// The write path (see write_path.h).
#include "file/write_path.h"

#include "format/point_writer.h"
#include "xrblib.h"

namespace xrb::file {

int WritePath::Begin(int mode, int64_t dataEnd) {
    if (stream_.Retry() == 0 || journal_.BeforeChange(stream_, mode, dataEnd) == 0) return 0;
    changeBegun_ = true;
    return 1;
}

int WritePath::AppendPoints(int mode, int code, int64_t dataEnd, const format::PointSource& source, int64_t* end,
                            const char* function) {
    // The change begins (the journal of an update) only once the first
    // piece of points has passed its checks.
    bool begun = false;
    auto begin = [this, mode, dataEnd, &begun] {
        if (Begin(mode, dataEnd) == 0) return 0;
        begun = true;
        return 1;
    };
    if (format::WritePoints(stream_, code, dataEnd, source, end, function, begin) == 0) {
        // What the failed store buffered is not written later.
        if (begun) stream_.Discard(dataEnd);
        return 0;
    }
    return 1;
}

int WritePath::Save(int mode, int64_t dataEnd, CommitContent& content) {
    if (Begin(mode, dataEnd) == 0) return 0;
    if (content.WriteBlocks(dataEnd, &blockEnd_) == 0 || stream_.Sync() == 0) return 0;
    return 1;
}

int WritePath::Commit(int mode, int64_t dataEnd, CommitContent& content) {
    if (mode == XRB_MODE_UPDATE && !changeBegun_) {
        bool unchanged = false;
        if (content.Unchanged(&unchanged) == 0) return 0;
        // Nothing to write: no journal, no write, no sync, the update time
        // kept.
        if (unchanged) return 1;
    }
    // On failure the file stays open, so that a later close tries again.
    if (Begin(mode, dataEnd) == 0) return 0;
    if (!blocksWritten_) {
        if (content.WriteBlocks(dataEnd, &blockEnd_) == 0) {
            stream_.Discard(dataEnd);
            return 0;
        }
        blocksWritten_ = true;
    }
    content.ValidateBlocks();
    if (content.WriteHeader() == 0 || CutTail(mode) == 0 || stream_.Sync() == 0) {
        // The blocks and the header are written again by the next try.
        stream_.Discard(dataEnd);
        blocksWritten_ = false;
        return 0;
    }
    return 1;
}

int WritePath::CutTail(int mode) {
    int64_t keep = blockEnd_;
    // An update keeps the bytes the file had, as it always did.
    if (mode == XRB_MODE_UPDATE && journal_.openLength() > keep) keep = journal_.openLength();
    return stream_.Size() > keep ? stream_.Truncate(keep) : 1;
}

}  // namespace xrb::file
