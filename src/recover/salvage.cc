// Salvage and rollback (see salvage.h). The walk reads the file through the
// format core's record and histogram readers; the output is written through
// the library and xrbbulk, so that it holds exactly what a writer of those
// points would have written, into a StagedFile that takes the output's
// place only once it is whole and synced.
#include "recover/salvage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <vector>

#include "file/journal.h"
#include "format/point_io.h"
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

// The walk over the chain of `in` in the stream code `code`, up to `end`:
// each point that holds goes to `batch` (stored into `out` when full).
// Stops at the first point that does not hold and says why.
int Walk(RCIo& in, int code, int64_t end, RCXRBBase* out, xrb::PointBatch* batch, Salvaged* result) {
    int64_t at = XRB_DATA_START;
    if (end < at) {
        result->stoppedAt = end;
        result->reason = "the file ends at offset " + std::to_string(end) + ", inside the header area of " +
                         std::to_string(XRB_DATA_START) + " bytes: it holds no data point";
        return 1;
    }
    for (;;) {
        result->stoppedAt = at;
        if (end - at < XRB_RECORD_SIZE) {
            result->walkedToEnd = at == end;
            result->reason = at == end ? "the data ends there"
                                       : "the record there is cut short: " + std::to_string(end - at) + " of " +
                                             std::to_string(XRB_RECORD_SIZE) + " bytes";
            return 1;
        }
        XRBPointValues values{};
        int64_t link = 0;
        if (in.seek(at, KOR_SEEK_FROM_START) == 0) return 0;
        if (format::ReadRecord(in, code, end, kFunction, &values, &link) == 0) {
            result->reason = LastMessage();
            return 1;
        }
        const int64_t histogramAt = at + XRB_RECORD_SIZE;
        if (link < histogramAt + static_cast<int64_t>(RCHistForm::Size(0)) || link > end) {
            result->reason = "the record's link " + std::to_string(link) + " does not point behind its record (" +
                             std::to_string(histogramAt) + ") and inside the file (" + std::to_string(end) + ")";
            return 1;
        }
        // The histogram must end at the link: the room gives its entries.
        uint8_t head[RCHistForm::kHeadBytes];
        RCHistForm::Shape shape{};
        uint32_t n = 0;
        if (format::ReadHistogramHead(in, head, &shape, &n) == 0) {
            result->reason = "histogram at offset " + std::to_string(histogramAt) + ": " + LastMessage();
            return 1;
        }
        if (static_cast<uint64_t>(link - histogramAt) != RCHistForm::Size(n)) {
            result->reason = "the histogram at offset " + std::to_string(histogramAt) + " holds " + std::to_string(n) +
                             " cells and does not end at the record's link " + std::to_string(link);
            return 1;
        }
        const size_t first = batch->cells.size();
        batch->cells.resize(first + n);
        batch->cycles.resize(first + n);
        if (format::ReadHistogramEntries(in, head, shape, n, batch->cells.data() + first,
                                         batch->cycles.data() + first) == 0) {
            batch->cells.resize(first);
            batch->cycles.resize(first);
            result->reason = "histogram at offset " + std::to_string(histogramAt) + ": " + LastMessage();
            return 1;
        }
        batch->points.push_back(values);
        batch->shapes.push_back({shape.rangeBins, shape.meanBins, shape.rangeWidth, shape.meanMin, shape.meanWidth});
        batch->cell_start.push_back(static_cast<int64_t>(batch->cells.size()));
        ++result->kept;
        at = link;
        if (batch->size() == kBatchPoints && StoreInto(out, batch) == 0) return 0;
    }
}

}  // namespace

bool Salvaged::Complete() const { return walkedToEnd && kept > 0 && (claimed < 0 || kept >= claimed); }

int Salvage(const std::string& broken, const std::string& out, const SalvageOptions& options, Salvaged* result) {
    *result = Salvaged{};
    struct stat brokenInfo;
    if (::stat(broken.c_str(), &brokenInfo) != 0)
        return RFErrorSet(KOR_ERR_IO, ("cannot open '" + broken + "': " + std::strerror(errno)).c_str(), kFunction, 0);
    for (const std::string& input : {broken, journal::PathOf(broken)}) {
        if (SameFile(input, out))
            return RFErrorSet(
                KOR_ERR_ARGUMENT,
                ("the output file '" + out + "' is " +
                 (input == broken ? "the file being salvaged" : "the journal of the file being salvaged") + " '" +
                 input + "'")
                    .c_str(),
                kFunction, 0);
    }
    struct stat outInfo;
    if (!options.replace && ::lstat(out.c_str(), &outInfo) == 0)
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
        if (Walk(in, code, end, lib, &batch, result) == 0) return 0;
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
