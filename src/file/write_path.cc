// The write path: every change to the file, whichever call asks for it (a
// single store, a batch store, a save, a close), passes through here.
//
// BeginChange runs before the first byte of a change: it writes again what
// the stream still holds of an earlier failed write and, in mode 2, writes
// and syncs the journal before any byte that was there changes. The points
// of a store are then written behind dataEnd by one encoder; the close
// writes the block area and the header record, cuts the tail and syncs.
// A failure anywhere leaves the old file as it was, or recoverable from its
// journal by a rollback.
#include <cstring>

#include "file/xrb_header.h"
#include "format/point_writer.h"
#include "object/library.h"

int RCXRBBase::BeginChange() {
    if (stream.Retry() == 0 || JournalBeforeChange() == 0) return 0;
    changeBegun = 1;
    return 1;
}

int RCXRBBase::AppendPoints(const xrb::format::PointSource& source, const char* function) {
    // The change begins (the journal of an update) only once the first
    // piece of points has passed its checks.
    bool begun = false;
    auto begin = [this, &begun] {
        if (BeginChange() == 0) return 0;
        begun = true;
        return 1;
    };
    int64_t end = 0;
    if (xrb::format::WritePoints(stream, fileOpSys, dataEnd, source, &end, function, begin) == 0) {
        // What the failed store buffered is not written later.
        if (begun) stream.Discard(dataEnd);
        return 0;
    }
    pointCount += static_cast<int32_t>(source.Count());
    dataEnd = end;
    // The index and the rows no longer cover every record.
    MarkPointsChanged();
    return 1;
}

int RCXRBBase::Unchanged(bool* unchanged) {
    *unchanged = false;
    if (changeBegun != 0 || header == nullptr) return 1;
    int found = 0;
    if (AnySetModified(&found) == 0) return 0;
    if (found != 0) return 1;
    if (header->GetDataSource() != dataSource || header->GetWorstCalPoint() != worstCalPoint ||
        std::strcmp(header->GetUserHeadStr().Text(), userHeadStr.Text()) != 0) {
        return 1;
    }
    *unchanged = true;
    return 1;
}

int RCXRBBase::CommitChange() {
    if (openMode == XRB_MODE_UPDATE) {
        bool unchanged = false;
        if (Unchanged(&unchanged) == 0) return 0;
        // Nothing to write: no journal, no write, no sync, the update time
        // kept.
        if (unchanged) return 1;
    }
    // On failure the file stays open, so that a later close tries again.
    if (BeginChange() == 0) return 0;
    if (blocksWritten == 0) {
        if (WriteBlocks() == 0) {
            stream.Discard(dataEnd);
            return 0;
        }
        blocksWritten = 1;
    }
    ValidateBlocks();
    if (WriteHeader() == 0 || CutTail() == 0 || stream.Sync() == 0) {
        // The blocks and the header are written again by the next try.
        stream.Discard(dataEnd);
        blocksWritten = 0;
        return 0;
    }
    return 1;
}
