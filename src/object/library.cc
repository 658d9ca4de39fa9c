// Construction, destruction, the attributes, the header record's values and
// the calls the library object forwards to its parts.
#include "object/library.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/file_lock.h"
#include "file/kept_error.h"
#include "file/xrb_header.h"
#include "report/report.h"
#include "schema/block_schema.h"

namespace {

constexpr unsigned short kDefaultDataSource = 8;
constexpr char kDefaultUserHeadStr[] = "8,3";
// Write the record with its update time set to now.
constexpr int kStampUpdateTime = 1;
constexpr const char* kStoreFunction = "XRBBase::XRBStoreDataPoint";

bool IsCreateMode(int mode) { return mode == XRB_MODE_CREATE || mode == XRB_MODE_NEW; }

}  // namespace

// Puts the file's values into their fresh state in the body; header stays null until an XRBOpen
// allocates it, so ReadHeader and WriteHeader return 0 before then.
RCXRBBase::RCXRBBase() : RCCompBase(kLibraryComponentId), stream(), userHeadStr() { ResetHeaderValues(); }

RCXRBBase::~RCXRBBase() {
    // A forked child writes nothing of its parent's buffered bytes.
    if (!OwnedByThisProcess()) stream.Abandon();
    DeleteHeader();
    ReleaseLock();
}

// Also run when an XRBOpen fails, so values set before a failed open are lost. An open that
// creates a file leaves them alone, and they go into its header record; an open of an existing
// file replaces them in ReadHeader.
void RCXRBBase::ResetHeaderValues() {
    partial = 0;
    dataSource = kDefaultDataSource;
    userHeadStr = kDefaultUserHeadStr;
    worstCalPoint = 0;
}

// Changes memory only; the value reaches the file through WriteHeader, and Unchanged notices it by
// comparison.
unsigned short RCXRBBase::SetDataSource(unsigned short value) {
    dataSource = value;
    return 1;
}

int RCXRBBase::SetUserHeadStr(const char* text) {
    // A null text is stored as the empty string.
    userHeadStr = text != nullptr ? text : "";
    return 1;
}

int RCXRBBase::SetWorstCalPoint(int value) {
    worstCalPoint = value;
    return 1;
}

void RCXRBBase::CheckOpen(const char* function) {
    if (openFlag == 0) xrb::Report(XRB_ERR_NOT_OPEN, function, xrb::kReportFlagClear);
}

// ---- The set accessors ----

int RCXRBBase::XRBGetHeaderMSD(int* set) { return description.GetHeaderSet(set, openFlag != 0); }

int RCXRBBase::XRBGetParameterMSD(int* set) { return description.GetParameterSet(set, openFlag != 0); }

int RCXRBBase::XRBGetLoadMSD(int* set, int index) {
    // openMode keeps its value after a close, so the open state is passed separately.
    return description.GetLoadSet(set, index, openFlag != 0, IsCreateMode(openMode));
}

int RCXRBBase::XRBGetMaterialMSD(int* set, int index) {
    return description.GetMaterialSet(set, index, openFlag != 0, IsCreateMode(openMode));
}

int RCXRBBase::XRBGetDataMSD(int* set) { return description.GetDataSet(set, openFlag != 0); }

// ---- The header record ----

void RCXRBBase::DeleteHeader() {
    delete header;
    // The null lets a later call delete nothing and makes WriteHeader return 0.
    header = nullptr;
}

void RCXRBBase::ReleaseLock() { xrb::file::ReleaseLock(&lockDescriptor); }

bool RCXRBBase::OwnedByThisProcess() const { return openedBy == 0 || openedBy == ::getpid(); }

int RCXRBBase::RefuseInChild(const char* function) const {
    if (OwnedByThisProcess() || !stream.IsOpen()) return 1;
    const std::string message = "'" + std::string(stream.GetFilename()) + "' was opened by process " +
                                std::to_string(openedBy) + ", and this process (" + std::to_string(::getpid()) +
                                ") is a fork of it: an object belongs to the process that opened it, and nothing "
                                "is written through it here; the parent's session goes on. Open the file anew in "
                                "this process";
    return RFErrorSet(KOR_ERR_STATE, message.c_str(), function, 0);
}

int RCXRBBase::ReadHeader() {
    if (header == nullptr || header->ReadFromFile(&stream) == 0) return 0;
    // The values are taken over unchecked; XRBOpen tests them afterwards through points, before it
    // seeks to dataEnd.
    points.TakeHeader(header->GetPointCount(), header->GetDataEnd(), header->GetOpSys());
    partial = header->GetPartial();
    dataSource = header->GetDataSource();
    userHeadStr = header->GetUserHeadStr();
    worstCalPoint = header->GetWorstCalPoint();
    // Before the header set of this open exists the call fails; its outcome
    // is not looked at.
    RFMultiSetDataSetLong(description.headerSet(), kHeaderSetName, kNumberOfNodesKey, points.pointCount());
    return 1;
}

int RCXRBBase::WriteHeader() {
    if (header == nullptr) return 0;
    header->SetPointCount(points.pointCount());
    header->SetDataEnd(points.dataEnd());
    header->SetPartial(partial);
    header->SetDataSource(dataSource);
    header->SetUserHeadStr(userHeadStr.Text());
    header->SetWorstCalPoint(worstCalPoint);
    return header->WriteToFile(&stream, kStampUpdateTime) != 0 ? 1 : 0;
}

// ---- What a save or a commit writes besides the points ----

int RCXRBBase::Unchanged(bool* unchanged) {
    *unchanged = false;
    if (header == nullptr) return 1;
    int found = 0;
    if (description.AnySetModified(&found) == 0) return 0;
    // A set given the values it had is marked changed all the same: what
    // decides is whether its blocks would be written as they stand.
    if (found != 0 && !BlocksAsInFile()) return 1;
    if (header->GetDataSource() != dataSource || header->GetWorstCalPoint() != worstCalPoint ||
        std::strcmp(header->GetUserHeadStr().Text(), userHeadStr.Text()) != 0) {
        return 1;
    }
    *unchanged = true;
    return 1;
}

bool RCXRBBase::BlocksAsInFile() {
    // The blocks are written into a file in memory at the offset they have
    // in the file, and compared with the file's bytes there. Anything that
    // fails counts as a change: the close then writes, as it always did.
    const xrb::file::KeptError kept;
    const int memory = ::memfd_create("xrb-blocks", MFD_CLOEXEC);
    if (memory < 0) return false;
    RCIo scratch;
    scratch.SetFilename(("/proc/self/fd/" + std::to_string(memory)).c_str());
    const bool opened = scratch.open(KOR_MODE_UPDATE) != 0;
    ::close(memory);
    if (!opened) return false;
    const int64_t at = points.dataEnd();
    int64_t end = 0;
    if (description.WriteBlocks(scratch, at, &end) == 0 || end < at || end > stream.Size()) return false;
    std::vector<uint8_t> written(static_cast<size_t>(end - at));
    std::vector<uint8_t> stored(written.size());
    const bool same = scratch.seek(at, KOR_SEEK_FROM_START) != 0 &&
                      scratch.GetBytes(written.data(), written.size()) != 0 &&
                      stream.seek(at, KOR_SEEK_FROM_START) != 0 && stream.GetBytes(stored.data(), stored.size()) != 0 &&
                      written == stored;
    scratch.Abandon();
    return same;
}

int RCXRBBase::WriteBlocks(int64_t at, int64_t* end) { return description.WriteBlocks(stream, at, end); }

// Blocks that do not validate give partial 1; the file gets the value only from a WriteHeader that
// runs later.
void RCXRBBase::ValidateBlocks() { partial = description.ValidateBlocks() ? 0 : 1; }

// ---- Data points ----

int RCXRBBase::XRBStoreDataPoint(int set, int histogram) {
    if (RefuseInChild(kStoreFunction) == 0) return 0;
    return points.StorePoint(openMode, openFlag != 0, set, description.dataSet(), histogram);
}

int RCXRBBase::AppendPoints(const xrb::format::PointSource& source, const char* function) {
    if (RefuseInChild(function) == 0) return 0;
    return points.AppendPoints(openMode, source, function);
}

int RCXRBBase::GetDataPoint(int* mode, int* node, int* element, int* set, int* histogram, int* found) {
    return points.GetDataPoint(description.dataSet(), mode, node, element, set, histogram, found);
}

int RCXRBBase::ListDataPoints(int* cursor, int* node, int* element, int* found) {
    return points.ListDataPoints(cursor, node, element, found);
}
