// XRBOpen: binds the library object to one file.
//
// An existing file is outside input. Before anything is allocated from what
// it says, its header record's values are checked against the file's size:
// the byte-order code must be 101 or 102, dataEnd must lie in [512, size],
// and the data area between 512 and dataEnd must have room for pointCount
// records. The block area is then read by the description
// (Description::ReadBlocks), whose memory follows what the file holds.
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "file/file_lock.h"
#include "file/journal.h"
#include "file/xrb_header.h"
#include "format/format_error.h"
#include "object/library.h"
#include "report/function_names.h"
#include "report/report.h"
#include "utility/guarded.h"
#include "xrblib_format.h"

namespace {

constexpr const char* kOpenFunction = xrb::names::kOpen;

constexpr int kModeRead = XRB_MODE_READ;
constexpr int kModeUpdate = XRB_MODE_UPDATE;

// Asks XRBModified to clear the change marks first.
constexpr int kClearMarks = -1;

bool ReadsExistingFile(int mode) { return mode == kModeRead || mode == kModeUpdate; }

bool KnownMode(int mode) { return mode >= XRB_MODE_READ && mode <= XRB_MODE_NEW; }

// Takes the lock of the existing file `name` for an open in `mode`: shared
// to read, exclusive to write. 1 when it is held, or when there is no file
// yet (`*noFile`; an open that creates it takes the lock behind it) or the
// lock's descriptor cannot be had (the stream's open then says why, or the
// lock is tried again behind it; `*error` is its errno). 0 with an error
// record when another session holds the file.
int TakeLock(int* descriptor, const char* name, int mode, bool* noFile, int* error) {
    using xrb::file::LockKind;
    using xrb::file::LockOutcome;
    *noFile = false;
    const LockKind kind = mode == kModeRead ? LockKind::kShared : LockKind::kExclusive;
    const std::string file = name;
    switch (xrb::file::TakeLock(file, kind, descriptor, error)) {
        case LockOutcome::kTaken: return 1;
        case LockOutcome::kNoFile:
        case LockOutcome::kError: *noFile = true; return 1;
        case LockOutcome::kHeldByWriter:
            if (mode == kModeRead) {
                return RFErrorSet(KOR_ERR_STATE,
                                  ("'" + file +
                                   "' is being updated: it is open for writing elsewhere; open it "
                                   "once that session has closed it")
                                      .c_str(),
                                  kOpenFunction, 0);
            }
            return RFErrorSet(
                KOR_ERR_STATE,
                ("'" + file + "' is open for writing elsewhere: one session at a time may write it").c_str(),
                kOpenFunction, 0);
        case LockOutcome::kHeldByReader:
            return RFErrorSet(KOR_ERR_STATE,
                              ("'" + file +
                               "' is open for reading elsewhere: it can be written once its readers "
                               "have closed it")
                                  .c_str(),
                              kOpenFunction, 0);
    }
    return 0;
}

// Behind a stream open that found no file to lock first (the open created
// it): takes the lock now. 0 with an error record when it cannot be had.
int LockCreatedFile(int* descriptor, const char* name, int mode) {
    bool noFile = false;
    int error = 0;
    if (TakeLock(descriptor, name, mode, &noFile, &error) == 0) return 0;
    if (noFile && xrb::file::LockingEnabled()) {
        return RFErrorSet(KOR_ERR_STATE,
                          ("'" + std::string(name) + "' cannot be locked: " + std::strerror(error)).c_str(),
                          kOpenFunction, 0);
    }
    return 1;
}

// An open that does not succeed leaves the header record values as a fresh
// object has them, never those of a file it could not read whole.
class FreshHeaderValuesUnlessOpened {
public:
    explicit FreshHeaderValuesUnlessOpened(RCXRBBase& lib) : lib_(lib) {}
    FreshHeaderValuesUnlessOpened(const FreshHeaderValuesUnlessOpened&) = delete;
    FreshHeaderValuesUnlessOpened& operator=(const FreshHeaderValuesUnlessOpened&) = delete;
    ~FreshHeaderValuesUnlessOpened() {
        if (lib_.openFlag == 0) lib_.ResetHeaderValues();
    }

private:
    RCXRBBase& lib_;
};

// The header record names a byte order of its data-point records that the
// library reads. On failure the object's values go back to those of an
// empty file.
int CheckByteOrder(RCXRBBase& lib) {
    const int code = lib.points.streamCode();
    if (code == KOR_STREAM_LITTLE_ENDIAN || code == KOR_STREAM_BIG_ENDIAN) return 1;
    lib.ResetFileState();
    return xrb::FormatError(kOpenFunction, "header record gives byte-order code %d, not %d or %d", code,
                            KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN);
}

// The header record's pointCount and dataEnd describe a data area that the
// file can hold. On failure the object's values go back to those of an
// empty file, so that nothing later trusts them.
int CheckDataArea(RCXRBBase& lib) {
    const int64_t size = lib.stream.Size();
    const int64_t end = lib.points.dataEnd();
    const int32_t count = lib.points.pointCount();
    if (end < XRB_DATA_START || end > size) {
        lib.ResetFileState();
        return xrb::FormatError(
            kOpenFunction,
            "header record gives dataEnd %" PRId64 ", outside the data area of a file of %" PRId64 " bytes", end, size);
    }
    if (count < 0 || int64_t{count} * XRB_RECORD_SIZE > end - XRB_DATA_START) {
        lib.ResetFileState();
        return xrb::FormatError(kOpenFunction,
                                "header record gives pointCount %" PRId32 ", more than a data area of %" PRId64
                                " bytes holds",
                                count, end - XRB_DATA_START);
    }
    return 1;
}

}  // namespace

void RCXRBBase::ResetFileState() {
    points.Reset();
    writes.ForgetBlocks();
    description.ClearLists();
}

int RCXRBBase::XRBOpen(const char* fileName, int mode) {
    openFlag = 0;
    const FreshHeaderValuesUnlessOpened unlessOpened(*this);
    // Whatever the earlier file did not pass through XRBClose stays as it
    // is on disk; a loss reported by this close belongs to that file.
    if (stream.IsOpen()) stream.close();
    ReleaseLock();
    writes.StartSession();

    const char* name = fileName != nullptr ? fileName : "";
    stream.SetFilename(name);
    ResetFileState();
    // A writing mode needs room for a journal beside the file; it is refused
    // before the file is created or changed.
    if (xrb::journal::CheckName(name, mode) == 0) return 0;
    // The lock comes before the stream's open, which would cut a file that
    // mode 3 replaces: nothing of another writer's is touched.
    bool lockLater = false;
    int lockError = 0;
    if (KnownMode(mode) && TakeLock(&lockDescriptor, name, mode, &lockLater, &lockError) == 0) return 0;
    if (stream.open(mode) == 0) {
        ReleaseLock();
        return xrb::ReportWithName(XRB_ERR_OPEN_FAILED, kOpenFunction, xrb::kReportFlagSet, name);
    }
    if (lockLater && LockCreatedFile(&lockDescriptor, name, mode) == 0) {
        stream.close();
        return 0;
    }
    openMode = mode;
    if (journal.AtOpen(stream, mode) == 0) return 0;

    int subVersion = XRB_SUB_VERSION;
    // The header record's object takes its state from a throwing new.
    RCXRBHeader* fresh =
        kor::GuardedAs<RCXRBHeader*>(kOpenFunction, XRB_ERR_NO_MEMORY, nullptr, [] { return new RCXRBHeader; });
    if (fresh == nullptr) return 0;
    delete header;
    header = fresh;
    if (!header->IsComplete()) return 0;

    const bool existing = ReadsExistingFile(mode);
    if (existing) {
        if (ReadHeader() == 0) return 0;
        if (CheckByteOrder(*this) == 0) return 0;
        if (CheckDataArea(*this) == 0) return 0;
        subVersion = header->GetSubver();
    }

    if (description.BuildBlocks(subVersion) == 0) return 0;

    if (existing) {
        if (ReadHeader() == 0) return 0;
        if (stream.seek(points.dataEnd(), KOR_SEEK_FROM_START) == 0) return 0;
        if (description.ReadBlocks(stream) == 0) return 0;
    } else {
        if (header->Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, XRB_STREAM_CODE) == 0) return 0;
        // Records of a file still being created are read back in the code
        // they are written with.
        points.UseStreamCode(XRB_STREAM_CODE);
    }

    if (stream.seek(XRB_DATA_START, KOR_SEEK_FROM_START) == 0) return 0;
    int state = kClearMarks;
    if (XRBModified(&state) == 0) return 0;
    openFlag = 1;
    return journal.ReportRollBack(stream.GetFilename());
}
