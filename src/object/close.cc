// Saving, closing and change tracking.
//
// The block area stands at dataEnd (schema/description.h). Writing it
// changes neither dataEnd nor pointCount.
//
// A close that writes is durable: blocks, header record, then a sync, and
// only then success (WritePath::Commit, file/write_path.h); in mode 2 the
// journal written before the first change is removed after that sync, and a
// session that changed nothing writes nothing. The file's lock is given up
// last. A close whose writes or sync fail leaves the file open, so that a
// later close (once the disk has room) tries again, beginning with the
// bytes the stream still holds.
#include "object/library.h"
#include "report/function_names.h"
#include "report/report.h"

namespace {

constexpr const char* kCloseFunction = xrb::names::kClose;
constexpr const char* kSaveFunction = xrb::names::kSave;
constexpr int kClearMarks = -1;

}  // namespace

int RCXRBBase::XRBClose(int) {
    CheckOpen(kCloseFunction);
    if (!OwnedByThisProcess() && stream.IsOpen()) {
        // A forked child lets go of its copies of the parent's stream and
        // lock and writes nothing; a writing session's close is refused.
        const int refused = openFlag != 0 && openMode != XRB_MODE_READ ? RefuseInChild(kCloseFunction) : 1;
        stream.Abandon();
        ReleaseLock();
        openFlag = 0;
        return refused;
    }
    if (openFlag == 0) {
        // No file was opened successfully: nothing of the library's is
        // written. A stream left open by a failed open is closed; the
        // result stays 0, since no file was finished.
        if (stream.IsOpen()) stream.close();
        ReleaseLock();
        return 0;
    }
    int result = 1;
    // On failure the file stays open, so that a later close tries again.
    if (openMode != XRB_MODE_READ && writes.Commit(openMode, points.dataEnd(), *this) == 0) return 0;
    openFlag = 0;
    if (stream.close() == 0) result = 0;
    if (result != 0 && journal.AfterClose() == 0) result = 0;
    // Only now may another session have the file.
    ReleaseLock();
    return result;
}

int RCXRBBase::XRBSave(int skip, int) {
    if (skip != 0) return 1;
    if (RefuseInChild(kSaveFunction) == 0) return 0;
    // Without a file that opened (none yet, closed, or an open that failed
    // part-way on a file it could not read) there is nothing to save into.
    if (openFlag == 0) return xrb::Report(XRB_ERR_NOT_OPEN, kSaveFunction, xrb::kReportFlagClear);
    int found = 0;
    if (description.AnySetModified(&found) == 0) return 0;
    if (found == 0) return 1;
    if (writes.Save(openMode, points.dataEnd(), *this) == 0) return 0;
    int state = kClearMarks;
    XRBModified(&state);
    return 1;
}

int RCXRBBase::XRBModified(int* state) { return description.Modified(state); }
