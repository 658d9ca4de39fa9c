// Salvage and rollback (see salvage.h). The walk decides each point by the
// format core's check of a point (format/point_check.h); the output is
// written through the library and xrbbulk, so that it holds exactly what a
// writer of those points would have written, into a StagedFile that takes
// the output's place only once it is whole and synced.
#include "recover/salvage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "file/file_lock.h"
#include "file/journal.h"
#include "format/point_check.h"
#include "format/point_io.h"
#include "format/record_codec.h"
#include "korlib.h"
#include "recover/staged_file.h"
#include "report/function_names.h"
#include "xrbbulk.h"
#include "xrblib.h"
#include "xrblib.hpp"
#include "xrblib_format.h"

namespace xrb::recover {
namespace {

constexpr const char* kFunction = xrb::names::kSalvage;
// Points stored per batch.
constexpr size_t kBatchPoints = 1024;
constexpr unsigned kPermissionBits = 0777;

std::string LastMessage() {
    const char* message = nullptr;
    return RFErrorGetLast(nullptr, &message, nullptr, nullptr) != 0 && message != nullptr ? message : "";
}

// Copies every key of every set of `from` into `to` by type, creating the
// sets and keys `to` lacks.
int CopySets(int from, int to) {
    int sets = 0;
    if (RFMultiSetDataGetSetCount(from, &sets) == 0) return 0;
    for (int s = 0; s < sets; ++s) {
        const char* set = nullptr;
        int keys = 0;
        if (RFMultiSetDataGetSetName(from, s, &set) == 0 || RFMultiSetDataGetKeyCount(from, set, &keys) == 0) return 0;
        for (int k = 0; k < keys; ++k) {
            const char* key = nullptr;
            int type = 0;
            if (RFMultiSetDataGetKeyName(from, set, k, &key) == 0 || RFMultiSetDataGetType(from, set, key, &type) == 0)
                return 0;
            int targetType = 0;
            if (RFMultiSetDataGetType(to, set, key, &targetType) == 0) {
                RFMultiSetDataCreateSet(to, set, "");
                if (RFMultiSetDataCreateKey(to, set, key, "") == 0 || RFMultiSetDataSetType(to, set, key, type) == 0)
                    return 0;
            }
            int ok = 0;
            if (type == KOR_TYPE_LONG) {
                int value = 0;
                ok = RFMultiSetDataGetLong(from, set, key, &value) && RFMultiSetDataSetLong(to, set, key, value);
            } else if (type == KOR_TYPE_DOUBLE) {
                double value = 0;
                ok = RFMultiSetDataGetDouble(from, set, key, &value) && RFMultiSetDataSetDouble(to, set, key, value);
            } else {
                char* text = nullptr;
                int length = 0;
                ok = RFMultiSetDataGetString(from, set, key, &text, &length) &&
                     RFMultiSetDataSetString(to, set, key, text != nullptr ? text : "");
                RFFree(text);
            }
            if (ok == 0) return 0;
        }
    }
    return 1;
}

// One set of `from`'s by accessor into the same of `to`.
template <typename Get>
int CopyBlock(Get get, RCXRBBase* from, RCXRBBase* to) {
    int a = 0, b = 0;
    if (get(from, &a) == 0) return 0;
    if (get(to, &b) == 0) {
        RFMultiSetDataRelease(a);
        return 0;
    }
    const int ok = CopySets(a, b);
    RFMultiSetDataRelease(a);
    RFMultiSetDataRelease(b);
    return ok;
}

// The description and header values of the file `path` into the open `to`.
int CopyDescription(const std::string& path, RCXRBBase* to) {
    xrb::Library source(RFXRBLibCreate());
    if (source.get() == nullptr) return 0;
    RCXRBBase* from = source.get();
    if (RFXRBLibOpen(from, path.c_str(), XRB_MODE_READ) == 0) return 0;
    RFXRBLibSetDataSource(to, RFXRBLibGetDataSource(from));
    RFXRBLibSetWorstCalPoint(to, RFXRBLibGetWorstCalPoint(from));
    char* heading = nullptr;
    int length = 0;
    if (RFXRBLibGetUserHeadStr(from, &heading, &length) == 0) return 0;
    const int headed = RFXRBLibSetUserHeadStr(to, heading != nullptr ? heading : "");
    RFFree(heading);
    if (headed == 0) return 0;
    // The parameter set first: its totals size the load-case and material lists.
    if (CopyBlock([](RCXRBBase* l, int* h) { return RFXRBLibGetParameterMSD(l, h); }, from, to) == 0) return 0;
    int loads = 0, materials = 0;
    int parameter = 0;
    if (RFXRBLibGetParameterMSD(from, &parameter) == 0) return 0;
    const int totals = RFMultiSetDataGetLong(parameter, "XRBParameter", "LoadCaseTotal", &loads) &&
                       RFMultiSetDataGetLong(parameter, "XRBParameter", "MaterialTotal", &materials);
    RFMultiSetDataRelease(parameter);
    if (totals == 0) return 0;
    for (int i = 0; i < loads; ++i) {
        if (CopyBlock([i](RCXRBBase* l, int* h) { return RFXRBLibGetLoadMSD(l, h, i); }, from, to) == 0) return 0;
    }
    for (int i = 0; i < materials; ++i) {
        if (CopyBlock([i](RCXRBBase* l, int* h) { return RFXRBLibGetMaterialMSD(l, h, i); }, from, to) == 0) return 0;
    }
    return RFXRBLibClose(from, 0);
}

// The values of a header record that a salvage uses.
struct HeaderValues {
    bool read = false;
    int code = XRB_STREAM_CODE;
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0;
    uint16_t dataSource = 0;
    std::string heading;
    int32_t worstCalPoint = 0;
};

// Reads the header record of `in`; false (and no error record) when it
// cannot be read or names a byte order the library does not know.
bool ReadHeaderValues(RCIo& in, HeaderValues* values) {
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    RCString heading;
    const bool registered = header.AddVar(&values->pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) != 0 &&
                            header.AddVar(&values->dataEnd, XRB_POS_DATA_END, RT_INT64, 0) != 0 &&
                            header.AddVar(&values->partial, XRB_POS_PARTIAL, RT_INT16, 0) != 0 &&
                            header.AddVar(&values->dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) != 0 &&
                            header.AddVar(&heading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) != 0 &&
                            header.AddVar(&values->worstCalPoint, XRB_POS_WORST_POINT, RT_INT32, 0) != 0;
    values->read = registered && header.ReadFromFile(&in) != 0 &&
                   (header.GetOpSys() == KOR_STREAM_LITTLE_ENDIAN || header.GetOpSys() == KOR_STREAM_BIG_ENDIAN);
    if (values->read) {
        values->code = header.GetOpSys();
        values->heading.assign(heading.Text(), heading.Length());
    }
    RFErrorClear();
    return values->read;
}

// Empty when `path` opens in mode 1 (its header record and its description
// can be read); otherwise why not.
std::string OpenProblem(const std::string& path) {
    xrb::Library library(RFXRBLibCreate());
    if (library.get() == nullptr) return LastMessage();
    RFErrorClear();
    if (RFXRBLibOpen(library.get(), path.c_str(), XRB_MODE_READ) == 0) {
        std::string problem = LastMessage();
        RFErrorClear();
        return problem.empty() ? "it does not open" : problem;
    }
    RFXRBLibClose(library.get(), 0);
    return "";
}

// Stores the points of `batch` into `lib` and empties it.
int StoreInto(RCXRBBase* lib, xrb::PointBatch* batch) {
    if (batch->empty()) return 1;
    const int ok = RFXRBBulkStore(lib, static_cast<int64_t>(batch->size()), batch->points.data(), batch->shapes.data(),
                                  batch->cell_start.data(), batch->cells.data(), batch->cycles.data());
    batch->clear();
    return ok;
}

// The bytes a search for the next sound point reads at a time.
constexpr size_t kSearchBytes = size_t{1} << 20;

// The walk over the data of `in` in the stream code `code`, up to `end`.
class Walk {
public:
    Walk(RCIo& in, int code, int64_t end, RCXRBBase* out, xrb::PointBatch* batch, Salvaged* result)
        : in_(in), code_(code), end_(end), out_(out), batch_(*batch), result_(*result) {}

    // Keeps every sound point; 0 when a read of `in` or a store fails.
    int Run();

private:
    // Checks the point at `offset`; 0 when a read fails.
    int Check(int64_t offset, format::PointCheck* check) {
        return format::ReadPointAt(in_, offset, end_, end_, code_, &bytes_, check);
    }
    // Whether a sound point starts at `offset`, or the data ends there.
    int SoundAt(int64_t offset, bool* sound);
    // The first offset in (from, end_) where a sound point starts whose link
    // is the end of the data or another sound point; end_ when none.
    int Search(int64_t from, int64_t* found);
    // Adds the sound point whose bytes were checked last.
    int Keep(int64_t row, int64_t offset, const format::PointCheck& check);

    RCIo& in_;
    const int code_;
    const int64_t end_;
    RCXRBBase* const out_;
    xrb::PointBatch& batch_;
    Salvaged& result_;
    std::vector<uint8_t> bytes_;
};

int Walk::SoundAt(int64_t offset, bool* sound) {
    *sound = offset == end_;
    if (offset <= XRB_DATA_START || offset >= end_) return 1;
    std::vector<uint8_t> kept;
    kept.swap(bytes_);
    format::PointCheck check;
    const int ok = Check(offset, &check);
    kept.swap(bytes_);
    *sound = ok != 0 && check.sound();
    return ok;
}

int Walk::Search(int64_t from, int64_t* found) {
    *found = end_;
    const format::RecordBytes record(code_);
    std::vector<uint8_t> window;
    // A candidate needs a whole record and the smallest histogram.
    const int64_t smallest = XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(0));
    for (int64_t at = from + 1; at + smallest <= end_;) {
        const int64_t span = std::min<int64_t>(static_cast<int64_t>(kSearchBytes), end_ - at);
        window.resize(static_cast<size_t>(span));
        if (in_.seek(at, KOR_SEEK_FROM_START) == 0 || in_.GetBytes(window.data(), window.size()) == 0) return 0;
        // Candidates whose record lies whole in the window.
        const int64_t last = std::min(span - XRB_RECORD_SIZE, end_ - smallest - at);
        for (int64_t i = 0; i <= last; ++i) {
            const int64_t offset = at + i;
            // The link alone rules out nearly every offset.
            const int64_t link = record.Load<int64_t>(window.data() + i, XRB_FIELD_LINK);
            if (link < offset + smallest || link > end_) continue;
            format::PointCheck check;
            if (Check(offset, &check) == 0) return 0;
            if (!check.sound()) continue;
            bool confirmed = false;
            if (SoundAt(check.link, &confirmed) == 0) return 0;
            if (confirmed) {
                *found = offset;
                return 1;
            }
        }
        at += last + 1;
    }
    return 1;
}

int Walk::Keep(int64_t row, int64_t offset, const format::PointCheck& check) {
    XRBPointValues values{};
    format::RecordBytes(code_).Decode(bytes_.data(), &values, nullptr);
    // A real that is not finite: the marker, and a note.
    auto* to = reinterpret_cast<uint8_t*>(&values);
    std::string changed;
    for (const format::Field& field : format::kFields) {
        if (field.kind != format::FieldKind::kReal) continue;
        float value = 0;
        std::memcpy(&value, to + field.valueOffset, sizeof value);
        if (std::isfinite(value)) continue;
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char text[96];
        std::snprintf(text, sizeof text, "%s%s was %s (bits 0x%08" PRIx32 ")", changed.empty() ? "" : ", ", field.key,
                      std::isnan(value) ? "not a number" : (value > 0 ? "+infinity" : "-infinity"), bits);
        changed += text;
        std::memcpy(to + field.valueOffset, &kNotFiniteMarker, sizeof kNotFiniteMarker);
    }
    if (!changed.empty()) {
        char marker[48];
        std::snprintf(marker, sizeof marker, "%.9g", static_cast<double>(kNotFiniteMarker));
        result_.notes.push_back(
            {SalvageNote::Kind::kChanged, row, offset, check.end - offset, changed + "; kept as " + marker});
        ++result_.changed;
    }
    RCHistForm::Shape shape{};
    uint32_t n = 0;
    const uint8_t* form = bytes_.data() + XRB_RECORD_SIZE;
    const size_t first = batch_.cells.size();
    batch_.cells.resize(first + check.cells);
    batch_.cycles.resize(first + check.cells);
    if (RCHistForm::DecodeHead(form, static_cast<int64_t>(RCHistForm::Size(check.cells) - RCHistForm::kHeadBytes),
                               &shape, &n) == 0 ||
        RCHistForm::DecodeEntries(form, shape, n, batch_.cells.data() + first, sizeof(uint32_t),
                                  batch_.cycles.data() + first, sizeof(double)) == 0) {
        return 0;  // the bytes checked sound a moment ago
    }
    batch_.points.push_back(values);
    batch_.shapes.push_back({shape.rangeBins, shape.meanBins, shape.rangeWidth, shape.meanMin, shape.meanWidth});
    batch_.cell_start.push_back(static_cast<int64_t>(batch_.cells.size()));
    ++result_.kept;
    if (out_ == nullptr) {
        batch_.clear();  // counted only
    } else if (batch_.size() == kBatchPoints && StoreInto(out_, &batch_) == 0) {
        return 0;
    }
    return 1;
}

int Walk::Run() {
    int64_t at = XRB_DATA_START;
    if (end_ < at) {
        result_.stoppedAt = end_;
        result_.reason = "the file ends at offset " + std::to_string(end_) + ", inside the header area of " +
                         std::to_string(XRB_DATA_START) + " bytes: it holds no data point";
        return 1;
    }
    for (int64_t row = 0;; ++row) {
        result_.stoppedAt = at;
        if (at == end_) {
            result_.walkedToEnd = true;
            result_.reason = "the data ends there";
            return 1;
        }
        format::PointCheck check;
        if (Check(at, &check) == 0) return 0;
        if (check.fault == format::PointFault::kRecordCut) {
            // No point can start behind it.
            result_.notes.push_back({SalvageNote::Kind::kLost, row, at, end_ - at, check.what});
            ++result_.lost;
            result_.reason = "the record there is cut short: " + std::to_string(end_ - at) + " of " +
                             std::to_string(XRB_RECORD_SIZE) + " bytes";
            return 1;
        }
        if (check.sound()) {
            if (Keep(row, at, check) == 0) return 0;
            at = check.link;
            continue;
        }
        // Go on where a sound point starts: at the link when the histogram
        // is what is damaged, at the histogram's end when it is the link;
        // else search.
        int64_t next = end_;
        bool found = false;
        const bool linkIsWrong = check.fault == format::PointFault::kLinkMismatch;
        for (const int64_t candidate : {linkIsWrong ? check.end : check.link, linkIsWrong ? check.link : check.end}) {
            if (candidate <= at || candidate > end_) continue;
            if (SoundAt(candidate, &found) == 0) return 0;
            if (found) {
                next = candidate;
                break;
            }
        }
        if (!found && Search(at, &next) == 0) return 0;
        result_.notes.push_back({SalvageNote::Kind::kLost, row, at, next - at, check.what});
        ++result_.lost;
        if (next == end_) {
            result_.stoppedAt = at;
            result_.reason = "no sound data point from offset " + std::to_string(at) + " to the end of the data at " +
                             std::to_string(end_) + ": " + check.what;
            return 1;
        }
        at = next;
    }
}

}  // namespace

bool Salvaged::Complete() const {
    return walkedToEnd && kept > 0 && lost == 0 && changed == 0 && (claimed < 0 || kept >= claimed);
}

int Salvage(const std::string& broken, const std::string& out, const SalvageOptions& options, Salvaged* result) {
    *result = Salvaged{};
    struct stat brokenInfo;
    if (::stat(broken.c_str(), &brokenInfo) != 0)
        return RFErrorSet(KOR_ERR_IO, ("cannot open '" + broken + "': " + std::strerror(errno)).c_str(), kFunction, 0);
    for (const std::string& input : {broken, journal::PathOf(broken)}) {
        if (out.empty()) break;
        if (SameFile(input, out))
            return RFErrorSet(
                KOR_ERR_ARGUMENT,
                ("the output file '" + out + "' is " +
                 (input == broken ? "the file being salvaged" : "the journal of the file being salvaged") + " '" +
                 input + "'")
                    .c_str(),
                kFunction, 0);
    }
    // A shared lock on the broken file for as long as it is read: a file
    // that another process is writing is refused, and none starts to.
    int lock = -1;
    struct LockGuard {
        int* descriptor;
        ~LockGuard() { file::ReleaseLock(descriptor); }
    } lockGuard{&lock};
    if (file::TakeSharedLockByName(broken, &lock) == file::LockOutcome::kHeldByWriter) {
        const std::string holders = file::LockHolders(broken);
        return RFErrorSet(KOR_ERR_STATE,
                          ("'" + broken + "' is being updated by another process" +
                           (holders.empty() ? "" : " (process " + holders + ")") +
                           ": it is not damaged; wait until that process has closed it")
                              .c_str(),
                          kFunction, 0);
    }
    struct stat outInfo;
    if (!out.empty() && !options.replace && ::lstat(out.c_str(), &outInfo) == 0)
        return RFErrorSet(KOR_ERR_EXISTS, ("'" + out + "' exists and is kept: it is replaced only when forced").c_str(),
                          kFunction, 0);
    try {
        // The end and the byte order of the data: from the header record when
        // it can be read, else the whole file in the code of the files the
        // library creates.
        int code = XRB_STREAM_CODE;
        RCIo in;
        in.SetFilename(broken.c_str());
        if (in.open(KOR_MODE_READ) == 0) return 0;
        int64_t end = in.Size();
        HeaderValues values;
        if (ReadHeaderValues(in, &values)) {
            code = values.code;
            result->claimed = values.pointCount;
            if (values.dataEnd >= XRB_DATA_START && values.dataEnd <= end) end = values.dataEnd;
        }
        std::string descriptionFrom = options.descriptionFrom;
        if (!descriptionFrom.empty()) {
            result->description = DescriptionSource::kGiven;
        } else if (std::string problem = OpenProblem(broken); problem.empty()) {
            descriptionFrom = broken;
            result->description = DescriptionSource::kOwn;
        } else {
            result->descriptionLost = problem;
        }

        if (out.empty()) {
            // Only what a salvage would keep.
            xrb::PointBatch batch;
            return Walk(in, code, end, nullptr, &batch, result).Run();
        }
        StagedFile staged;
        if (staged.Create(out, static_cast<unsigned>(brokenInfo.st_mode) & kPermissionBits) == 0) return 0;
        xrb::Library target(RFXRBLibCreate());
        RCXRBBase* lib = target.get();
        if (lib == nullptr) return 0;
        if (result->description == DescriptionSource::kDefaults && values.read) {
            // The header record's own values survive a lost description.
            RFXRBLibSetDataSource(lib, values.dataSource);
            RFXRBLibSetUserHeadStr(lib, values.heading.c_str());
            RFXRBLibSetWorstCalPoint(lib, values.worstCalPoint);
        }
        if (RFXRBLibOpen(lib, staged.path().c_str(), XRB_MODE_CREATE) == 0) return 0;
        if (!descriptionFrom.empty() && CopyDescription(descriptionFrom, lib) == 0) return 0;
        xrb::PointBatch batch;
        if (Walk(in, code, end, lib, &batch, result).Run() == 0) return 0;
        if (StoreInto(lib, &batch) == 0) return 0;
        if (RFXRBLibClose(lib, 0) == 0) return 0;
        return staged.Commit(options.replace);
    } catch (const std::bad_alloc&) {
        return RFErrorSet(KOR_ERR_MEMORY, "no memory for the points being salvaged", kFunction, 0);
    }
}

int RollBack(const std::string& file, bool* rolledBack) {
    *rolledBack = false;
    xrb::Library library(RFXRBLibCreate());
    RCXRBBase* lib = library.get();
    if (lib == nullptr) return 0;
    RFErrorClear();
    if (RFXRBLibOpen(lib, file.c_str(), XRB_MODE_UPDATE) == 0) return 0;
    // A successful open that rolled back leaves a record with code 0.
    int code = -1;
    const char* message = nullptr;
    *rolledBack = RFErrorGetLast(&code, &message, nullptr, nullptr) != 0 && code == 0;
    // Released without a close: nothing more is written.
    return 1;
}

}  // namespace xrb::recover
