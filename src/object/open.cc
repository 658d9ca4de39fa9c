// XRBOpen: binds the library object to one file.
//
// An existing file is outside input. Before anything is allocated from what
// it says, its header record's values are checked against the file's size:
// the byte-order code must be 101 or 102, dataEnd must lie in [512, size],
// and the data area between 512 and dataEnd must have room for pointCount
// records. The block area is then read by the description
// (Description::ReadBlocks), whose memory follows what the file holds.
#include <sys/stat.h>
#include <unistd.h>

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

// Why the stream could not open `name`, in the system's own words ("No
// such file or directory", "it is a directory, not a regular file"), from
// the stream's record of its failure.
std::string OpenFailureReason(const char* name) {
    int code = 0;
    const char* message = nullptr;
    if (RFErrorGetLast(&code, &message, nullptr, nullptr) == 0 || message == nullptr) return "";
    const std::string text = message;
    const std::string prefix = "cannot open '" + std::string(name) + "': ";
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// Opens the stream (its name set) in `mode` under the file's lock: shared
// to read, exclusive to write, on the stream's own descriptor, before the
// open changes anything (mode 3 cuts the file only once the lock is held).
// 0 with an error record when the file does not open or another session
// holds it; nothing of that session's is touched.
int OpenUnderLock(RCXRBBase& lib, const char* name, int mode) {
    using xrb::file::LockOutcome;
    const std::string file = name;
    switch (xrb::file::OpenLocked(lib.stream, mode, mode != kModeRead, &lib.lockDescriptor)) {
        case LockOutcome::kTaken: return 1;
        case LockOutcome::kError: {
            const std::string reason = OpenFailureReason(name);
            const std::string named = reason.empty() ? file : file + ": " + reason;
            return xrb::ReportWithName(XRB_ERR_OPEN_FAILED, kOpenFunction, xrb::kReportFlagSet, named.c_str());
        }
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

// An update is made only through a file of one name: its journal stands
// beside the name it was opened by, and an update through another hard
// link of the file would not see it, so that a later open through the
// first name could roll a closed update back. 0 with an error record (the
// stream closed, nothing changed) for a file of more than one name.
int CheckSingleName(RCXRBBase& lib, const char* name) {
    struct stat info;
    const int found = lib.lockDescriptor >= 0 ? ::fstat(lib.lockDescriptor, &info) : ::stat(name, &info);
    if (found != 0 || info.st_nlink <= 1) return 1;
    lib.stream.close();
    lib.ReleaseLock();
    const std::string file = name;
    return RFErrorSet(KOR_ERR_STATE,
                      ("cannot open '" + file + "' for writing (mode 2): it has " + std::to_string(info.st_nlink) +
                       " names (hard links), and the journal of an update through one name is not seen through "
                       "the others, so that a later open could undo a closed update. Remove the other names, or "
                       "copy the file and update the copy; the file opens for reading (mode 1) as it is")
                          .c_str(),
                      kOpenFunction, 0);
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
    // is on disk; a loss reported by this close belongs to that file. A
    // forked child leaves its parent's file to the parent.
    if (stream.IsOpen()) {
        if (OwnedByThisProcess()) {
            stream.close();
        } else {
            stream.Abandon();
        }
    }
    ReleaseLock();
    writes.StartSession();

    const char* name = fileName != nullptr ? fileName : "";
    stream.SetFilename(name);
    ResetFileState();
    // A writing mode needs room for a journal beside the file; it is refused
    // before the file is created or changed.
    if (xrb::journal::CheckName(name, mode) == 0) return 0;
    if (OpenUnderLock(*this, name, mode) == 0) return 0;
    openedBy = ::getpid();
    if (mode == kModeUpdate && CheckSingleName(*this, name) == 0) return 0;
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
