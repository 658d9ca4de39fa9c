// Saving, closing and change tracking.
//
// The block area stands at dataEnd: the parameter set, then loadSets[0 ..
// loadSetCount - 1], then materialSets[0 .. materialSetCount - 1], each in
// korlib's serialised form directly behind the one before. Writing it
// changes neither dataEnd nor pointCount.
//
// A close that writes is durable: blocks, header record, then a sync, and
// only then success (CommitChange, write_path.cc); in mode 2 the journal
// written before the first change is removed after that sync, and a session
// that changed nothing writes nothing. The file's lock is given up last. A close whose writes or sync fail leaves the
// file open, so that a later close (once the disk has room) tries again,
// beginning with the bytes the stream still holds.
#include "file/xrb_header.h"
#include "object/library.h"
#include "report/report.h"
#include "schema/block_schema.h"

namespace {

constexpr const char* kCloseFunction = "XRBBase::XRBClose";
constexpr const char* kSaveFunction = "XRBBase::XRBSave";
constexpr const char* kModifiedFunction = "XRBBase::XRBModified";

constexpr int kClearMarks = -1;
constexpr int kLoadList = 0;
constexpr int kMaterialList = 1;
// Validation options of RFMultiSetDataValidateSet: every level, no flags.
constexpr int kEveryLevel = 0;
constexpr int kNoFlags = 0;

// Writes sets[0 .. count - 1] one behind the other at the stream position.
int WriteSets(RCIo& stream, const int* sets, int count) {
    int64_t written = 0;
    for (int i = 0; i < count; ++i) {
        if (RFMultiSetDataSerialise(sets[i], &stream, KOR_SERIALISE_WRITE, &written) == 0) return 0;
    }
    return 1;
}

}  // namespace

int RCXRBBase::XRBClose(int) {
    CheckOpen(kCloseFunction);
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
    if (openMode != XRB_MODE_READ && CommitChange() == 0) return 0;
    openFlag = 0;
    if (stream.close() == 0) result = 0;
    if (result != 0 && JournalAfterClose() == 0) result = 0;
    // Only now may another session have the file.
    ReleaseLock();
    return result;
}

int RCXRBBase::XRBSave(int skip, int) {
    if (skip != 0) return 1;
    // Without a file that opened (none yet, closed, or an open that failed
    // part-way on a file it could not read) there is nothing to save into.
    if (openFlag == 0) return xrb::Report(XRB_ERR_NOT_OPEN, kSaveFunction, xrb::kReportFlagClear);
    int found = 0;
    if (AnySetModified(&found) == 0) return 0;
    if (found == 0) return 1;
    if (BeginChange() == 0) return 0;
    if (WriteBlocks() == 0 || stream.Sync() == 0) return 0;
    int state = kClearMarks;
    XRBModified(&state);
    return 1;
}

int RCXRBBase::XRBModified(int* state) {
    if (state == nullptr) return xrb::ReportNullAddress(kModifiedFunction, "state");
    if (*state == kClearMarks) {
        if (RFMultiSetDataModified(parameterSet, state) == 0) return 0;
        for (int i = 0; i < loadSetCount; ++i) {
            if (RFMultiSetDataModified(loadSets[i], state) == 0) return 0;
        }
        for (int i = 0; i < materialSetCount; ++i) {
            if (RFMultiSetDataModified(materialSets[i], state) == 0) return 0;
        }
    }
    int found = 0;
    const int result = AnySetModified(&found);
    *state = result != 0 && found != 0 ? 1 : 0;
    return result;
}

int RCXRBBase::AnySetModified(int* found) {
    if (found == nullptr) return xrb::ReportNullAddress(kModifiedFunction, "found");
    *found = 0;
    int changed = 0;
    if (RFMultiSetDataModified(parameterSet, &changed) == 0) return 0;
    if (changed != 0) {
        *found = 1;
        return 1;
    }
    for (int i = 0; i < loadSetCount; ++i) {
        if (RFMultiSetDataModified(loadSets[i], &changed) == 0) return 0;
        if (changed != 0) {
            *found = 1;
            return 1;
        }
    }
    for (int i = 0; i < materialSetCount; ++i) {
        if (RFMultiSetDataModified(materialSets[i], &changed) == 0) return 0;
        if (changed != 0) {
            *found = 1;
            return 1;
        }
    }
    return 1;
}

int RCXRBBase::CutTail() {
    int64_t keep = blockEnd;
    // An update keeps the bytes the file had, as it always did.
    if (openMode == XRB_MODE_UPDATE && openLength > keep) keep = openLength;
    return stream.Size() > keep ? stream.Truncate(keep) : 1;
}

int RCXRBBase::WriteBlocks() {
    if (stream.seek(dataEnd, KOR_SEEK_FROM_START) == 0) return 0;
    int64_t written = 0;
    if (RFMultiSetDataSerialise(parameterSet, &stream, KOR_SERIALISE_WRITE, &written) == 0) return 0;

    int total = 0;
    if (RFMultiSetDataGetLong(parameterSet, kParameterSetName, kLoadCaseTotalKey, &total) == 0) return 0;
    if (total != loadSetCount && MultiMSDResize(total, kLoadList) == 0) return 0;
    if (WriteSets(stream, loadSets, loadSetCount) == 0) return 0;

    if (RFMultiSetDataGetLong(parameterSet, kParameterSetName, kMaterialTotalKey, &total) == 0) return 0;
    if (total != materialSetCount && MultiMSDResize(total, kMaterialList) == 0) return 0;
    if (WriteSets(stream, materialSets, materialSetCount) == 0) return 0;
    return stream.tell(&blockEnd);
}

int RCXRBBase::ValidateBlocks() {
    partial = 0;
    if (RFMultiSetDataValidateSet(parameterSet, parameterRules, kParameterSetName, kEveryLevel, kNoFlags) == 0) {
        partial = 1;
        return 1;
    }
    for (int i = 0; i < materialSetCount; ++i) {
        if (RFMultiSetDataValidateSet(materialSets[i], materialRules, kMaterialSetName, kEveryLevel, kNoFlags) == 0) {
            partial = 1;
            return 1;
        }
    }
    return 1;
}
