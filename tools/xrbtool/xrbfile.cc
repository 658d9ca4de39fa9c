/*
 * Opens an XRB file and hands out its sets, header record and data points as plain values. The
 * XrbReader constructor checks the path, opens the library, reads the header record and matches
 * each key of the data set to a record field. Points then come in batches: Next and Lookup fill
 * one through ReadBatch, and TakePoint turns a row of it into a DataPoint using those fields. A
 * failed library call leaves its reason in the last-error record, which FailWithKorError turns
 * into a ToolError, so that has to run before another library call.
 */
#include "xrbfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "report/user_texts.h"
#include "xrblib_format.h"

namespace xrbtool {

std::string Describe(const xrb::Error& error) { return error.recorded() ? error.message() : "no error recorded"; }

// The technical part of an error, kept apart from the message: "function, code N", or only "code
// N" when no function is recorded.
std::string Internals(const xrb::Error& error) {
    return (error.function().empty() ? "" : error.function() + ", ") + "code " + std::to_string(error.code());
}

// Call it straight after the library call that failed: it reads the last error, which a further
// call could replace.
void FailWithKorError(const std::string& what) {
    const xrb::Error error = xrb::Error::last("");
    throw ToolError(what + ": " + Describe(error), Internals(error));
}

// Reads the bytes directly, not through the library, as it is asked about files the library has
// refused. A file shorter than the header area, or one that cannot be read, counts as not blank.
bool HeaderAreaIsBlank(const std::string& path, int64_t size) {
    if (size < XRB_HEADER_SIZE) return false;
    std::ifstream in(path, std::ios::binary);
    char bytes[XRB_HEADER_SIZE];
    if (!in.read(bytes, sizeof bytes)) return false;
    return std::all_of(bytes, bytes + sizeof bytes, [](char b) { return b == 0; });
}

// Builds the error and leaves the throw to the caller. The cases run from the most telling to the
// least: a header area of zeros, an empty file, a format error, and last anything else, where the
// content is not blamed.
ToolError UnreadableFile(const std::string& path, int64_t size, const xrb::Error& error) {
    namespace texts = xrb::texts;
    const std::string message = Describe(error);
    const std::string detail = Internals(error) + ": " + message;
    std::string remedy = texts::kDamagedRemedy;
    // kDamagedRemedy has to keep its "%s": without it, find gives npos and replace throws
    // std::out_of_range.
    remedy.replace(remedy.find("%s"), 2, path);
    if (HeaderAreaIsBlank(path, size)) {
        return ToolError(path + " is " + texts::kDamaged + ": " + texts::kNeverClosed + "; " + remedy, detail,
                         texts::kNeverClosed);
    }
    if (size == 0) {
        return ToolError(path + " is " + texts::kNotXrbFile + ": " + texts::kEmptyFile + "; " + texts::kEmptyRemedy,
                         detail, texts::kEmptyFile);
    }
    if (error.code() == KOR_ERR_FORMAT) {
        // A format error splits in two: when ForeignHeaderWords knows the message, the file is
        // called no XRB file at all; otherwise it counts as a damaged one and the library's
        // message is shown.
        if (const char* words = texts::ForeignHeaderWords(message.c_str()))
            return ToolError(path + " is " + texts::kNotXrbFile + ": " + words + "; " + texts::kForeignRemedy, detail,
                             words);
        return ToolError(path + " is " + texts::kDamaged + ": " + message + "; " + remedy, detail, message);
    }
    return ToolError("cannot read " + path + ": " + message, detail);
}

xrb::Library NewLibrary() {
    return OrFail("cannot create a library object", [] { return xrb::Library(); });
}

const char* TypeName(int type) {
    switch (type) {
        case KOR_TYPE_TEXT: return "text";
        case KOR_TYPE_LONG: return "long";
        case KOR_TYPE_DOUBLE: return "double";
        case KOR_TYPE_DATE: return "date";
        default: return "unknown";
    }
}

// Reads one key by its type; dates and types not named here are read as text. On false, `value`
// already has its type but not its content.
bool ReadValue(int handle, const char* set, const char* key, int type, Value* value) {
    value->type = type;
    try {
        switch (type) {
            case KOR_TYPE_LONG: value->integer = xrb::get_long(handle, set, key); break;
            case KOR_TYPE_DOUBLE: value->real = xrb::get_double(handle, set, key); break;
            default: value->text = xrb::get_text(handle, set, key); break;
        }
    } catch (const xrb::Error&) {
        return false;  // the record stays for FailWithKorError
    }
    return true;
}

// Searches in stored order and gives the first match. The pointer leads into `keys`, so it holds
// only as long as that vector is neither changed nor destroyed.
const Value* SetValues::Find(const std::string& key) const {
    for (const KeyValue& kv : keys)
        if (kv.key == key) return &kv.value;
    return nullptr;
}

// Copies the first set (index 0) of the data set behind `handle`, in the library's key order. A
// data set without sets gives a result without keys, not an error; any failure on the way throws.
SetValues ReadSetValues(int handle) {
    SetValues result;
    const char* name = nullptr;
    if (RFMultiSetDataGetName(handle, &name) && name) result.dataSetName = name;
    int setCount = 0;
    if (!RFMultiSetDataGetSetCount(handle, &setCount)) FailWithKorError("cannot walk a data set");
    if (setCount < 1) return result;
    const char* set = nullptr;
    if (!RFMultiSetDataGetSetName(handle, 0, &set) || set == nullptr) FailWithKorError("cannot walk a data set");
    result.setName = set;
    int keyCount = 0;
    if (!RFMultiSetDataGetKeyCount(handle, set, &keyCount)) FailWithKorError("cannot walk a data set");
    // A negative count would become a huge size_t in reserve, hence the max.
    result.keys.reserve(static_cast<size_t>(std::max(keyCount, 0)));
    for (int i = 0; i < keyCount; ++i) {
        const char* key = nullptr;
        int type = 0;
        // The order matters: the type is asked by the key's name, so the name must have arrived
        // and be non-null first.
        if (!RFMultiSetDataGetKeyName(handle, set, i, &key) || key == nullptr ||
            !RFMultiSetDataGetType(handle, set, key, &type))
            FailWithKorError("cannot walk the set " + result.setName);
        KeyValue kv;
        kv.key = key;
        if (!ReadValue(handle, set, key, type, &kv.value))
            FailWithKorError("cannot read " + result.setName + " " + kv.key);
        result.keys.push_back(std::move(kv));
    }
    return result;
}

// Reads the header record over a stream of its own, independent of any open library object. On
// failure it returns nullopt and puts the reason in `problem`, which may be null.
std::optional<HeaderRecord> ReadHeaderRecord(const std::string& path, std::string* problem) {
    // An error left from earlier work must not be reported as the reason for a failure here.
    RFErrorClear();
    RCIo stream;
    stream.SetFilename(path.c_str());
    if (!stream.open(XRB_MODE_READ)) {
        if (problem) *problem = Describe(xrb::Error::last(""));
        return std::nullopt;
    }
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0;
    uint16_t dataSource = 0;
    RCString userHeading;
    int32_t worst = 0;
    // Ties each local variable to its position in the header; ReadFromFile then fills them all at
    // once. The variables therefore have to live until that call, and each one's size has to match
    // its RT_ type. The && chain stops at the first registration that fails.
    bool registered = header.AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) &&
                      header.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0) &&
                      header.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) &&
                      header.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) &&
                      header.AddVar(&userHeading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) &&
                      header.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0);
    if (!registered || !header.ReadFromFile(&stream)) {
        // The reason is taken before the stream is closed, so that closing cannot replace it.
        if (problem) *problem = Describe(xrb::Error::last(""));
        stream.close();
        return std::nullopt;
    }
    stream.close();
    HeaderRecord record;
    record.fileId = header.GetFileId();
    record.majorRevision = header.GetMajorRevision();
    record.subVersion = header.GetSubver();
    record.opSys = header.GetOpSys();
    record.creationTime = header.GetCreationTime();
    record.updateTime = header.GetUpdateTime();
    record.pointCount = pointCount;
    record.dataEnd = dataEnd;
    record.partial = partial;
    record.dataSource = dataSource;
    // Text() may give null, which a std::string must not be assigned from.
    record.userHeading = userHeading.Text() ? userHeading.Text() : "";
    record.worstCalPoint = worst;
    return record;
}

const char* ByteOrderName(int opSys) {
    switch (opSys) {
        case KOR_STREAM_LITTLE_ENDIAN: return "little-endian";
        case KOR_STREAM_BIG_ENDIAN: return "big-endian";
        default: return "unknown";
    }
}

double HistogramData::TotalCycles() const {
    double total = 0.0;
    for (const Cell& cell : cells) total += cell.cycles;
    return total;
}

// Use `out` only after true: when used_cells throws, the new shape is already in place while the
// cells are still the old ones.
bool ReadHistogram(int handle, HistogramData* out) {
    const xrb::HistogramView hist(handle);
    try {
        const xrb::Shape shape = hist.shape();
        out->rangeBins = shape.range_bins;
        out->rangeWidth = shape.range_width;
        out->meanBins = shape.mean_bins;
        out->meanMin = shape.mean_min;
        out->meanWidth = shape.mean_width;
        const std::vector<xrb::Cell> used = hist.used_cells();
        out->cells.resize(used.size());
        for (size_t i = 0; i < used.size(); ++i)
            out->cells[i] = HistogramData::Cell{used[i].range_bin, used[i].mean_bin, used[i].cycles};
    } catch (const xrb::Error&) {
        return false;  // the record stays for FailWithKorError
    }
    return true;
}

// Compares the key's text with each entry of the library's field table. The result points into
// that table, not to a copy.
std::optional<RecordField> FindRecordField(const std::string& key) {
    int count = 0;
    const XRBFieldInfo* fields = RFXRBBulkFields(&count);
    for (int i = 0; i < count; ++i)
        if (key == fields[i].key) return &fields[i];
    return std::nullopt;
}

// Picks one field out of a point's record as the table describes it: valueOffset says where it
// lies, `kind` how it is stored, and keyType which type the Value shows. The memcpy calls read it
// without relying on alignment or breaking the aliasing rules.
Value FieldValue(const XRBPointValues& p, RecordField field) {
    const auto* at = reinterpret_cast<const unsigned char*>(&p) + field->valueOffset;
    Value value;
    value.type = field->keyType;
    switch (field->kind) {
        case XRB_FIELD_KIND_INT32: {
            int32_t integer;
            std::memcpy(&integer, at, sizeof integer);
            value.integer = integer;
            break;
        }
        case XRB_FIELD_KIND_INT16: {
            int16_t integer;
            std::memcpy(&integer, at, sizeof integer);
            value.integer = integer;
            break;
        }
        case XRB_FIELD_KIND_REAL: {
            float real;
            std::memcpy(&real, at, sizeof real);
            value.real = real;
            // Marks the double as a widened float32, so that JsonValue and CsvValue write "0.1"
            // and not the digits the widening adds.
            value.single = true;
            break;
        }
        case XRB_FIELD_KIND_CODE: {
            int16_t code;
            std::memcpy(&code, at, sizeof code);
            // A code outside the table leaves the text empty. With a codeTextCount of 3, codes 0
            // to 2 have a text, while -1 and 3 have none.
            if (code >= 0 && code < field->codeTextCount) value.text = field->codeTexts[code];
            break;
        }
    }
    return value;
}

// Follows the same range rule as FieldValue; an unknown key or a field that holds no code also
// gives "".
const char* CodeTextOf(const std::string& key, int code) {
    const std::optional<RecordField> field = FindRecordField(key);
    if (!field || (*field)->kind != XRB_FIELD_KIND_CODE || code < 0 || code >= (*field)->codeTextCount) return "";
    return (*field)->codeTexts[code];
}

// Gives the system's own reason for a path that cannot be opened, before the library sees it. A
// path that does not exist passes the first test on purpose and fails at the ifstream, where errno
// has the reason. Directories are refused by type because opening one for reading can succeed, and
// a named pipe because opening it could block.
void ProbeRegularFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw ToolError("cannot open " + path + ": not a regular file");
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
}

// Throws ToolError at the first step that fails. The size is taken before the library opens the
// file because UnreadableFile needs it to tell an empty or blank file from a damaged one.
XrbReader::XrbReader(const std::string& path) : path_(path), library_(NewLibrary()) {
    ProbeRegularFile(path);
    std::error_code ec;
    fileSize_ = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) throw ToolError("cannot open " + path + ": " + ec.message());

    RFErrorClear();
    try {
        library_.open(path, XRB_MODE_READ);
    } catch (const xrb::Error& e) {
        throw UnreadableFile(path, fileSize_, e);
    }
    std::string headerProblem;
    std::optional<HeaderRecord> record = ReadHeaderRecord(path, &headerProblem);
    if (!record) throw ToolError(path + ": the header record cannot be read: " + headerProblem);
    record_ = *record;

    xrb::DataSet parameters = OrFail("cannot get the parameter set", [&] { return library_.parameters(); });
    int total = 0;
    // A total that cannot be read is no error: the count keeps its initial value. Negative totals
    // count as 0.
    if (RFMultiSetDataGetLong(parameters.get(), "XRBParameter", "LoadCaseTotal", &total))
        loadCaseCount_ = std::max(total, 0);
    if (RFMultiSetDataGetLong(parameters.get(), "XRBParameter", "MaterialTotal", &total))
        materialCount_ = std::max(total, 0);

    xrb::DataSet data = OrFail("cannot get the data set", [&] { return library_.data(); });
    SetValues dataValues = ReadSetValues(data.get());
    // layout_.keys, layout_.types and fields_ grow together, so one index means the same column in
    // all three, and also in DataPoint::values, which TakePoint fills from fields_. Keep them in
    // step when changing this loop.
    for (size_t i = 0; i < dataValues.keys.size(); ++i) {
        layout_.keys.push_back(dataValues.keys[i].key);
        layout_.types.push_back(dataValues.keys[i].value.type);
        if (dataValues.keys[i].key == "NodeNumber") layout_.nodeIndex = static_cast<int>(i);
        if (dataValues.keys[i].key == "ElementNumber") layout_.elementIndex = static_cast<int>(i);
        std::optional<RecordField> field = FindRecordField(dataValues.keys[i].key);
        // Refused here, once, because TakePoint takes every column from the point record and would
        // have nothing to fill this one with.
        if (!field)
            throw ToolError(path + ": the data set holds the key " + dataValues.keys[i].key +
                            ", which no data-point record holds");
        fields_.push_back(*field);
    }
}

XrbReader::~XrbReader() { RFXRBLibClose(lib(), 0); }

SetValues XrbReader::HeaderSet() const {
    // The object OrFail returns lives until the end of the whole expression, so its handle stays
    // valid while ReadSetValues copies the content. ParameterSet, LoadSet and MaterialSet rely on
    // the same.
    return ReadSetValues(OrFail("cannot get the header set", [&] { return library_.header(); }).get());
}

SetValues XrbReader::ParameterSet() const {
    return ReadSetValues(OrFail("cannot get the parameter set", [&] { return library_.parameters(); }).get());
}

SetValues XrbReader::LoadSet(int index) const {
    return ReadSetValues(
        OrFail("cannot get load case " + std::to_string(index), [&] { return library_.load_case(index); }).get());
}

SetValues XrbReader::MaterialSet(int index) const {
    return ReadSetValues(
        OrFail("cannot get material " + std::to_string(index), [&] { return library_.material(index); }).get());
}

// Counts the points on the first call and keeps the result; a negative storedPoints_ means not
// counted yet. It is set only after success, so a call that threw is tried afresh next time.
int64_t XrbReader::CheckedPointCount() {
    if (storedPoints_ >= 0) return storedPoints_;
    int64_t points = 0;
    int64_t cells = 0;
    // The walk holds the chain to the header record's point count and to
    // the data area's end.
    if (!RFXRBBulkCount(lib(), &points, &cells)) {
        // A damaged histogram: the rows still come from the walk of the
        // links, and the reads name the damaged row when they reach it.
        const xrb::Error damaged = xrb::Error::last("");
        // The error is saved above because this second call may record one of its own. It asks for
        // 0 records into a null buffer, so only the count comes back. Errors other than a format
        // error are not retried this way.
        if (damaged.code() != KOR_ERR_FORMAT || !RFXRBBulkReadRecords(lib(), 0, 0, nullptr, &points))
            FailWithKorError("the data points cannot be read");
        cells = kUnknownCells;
    }
    storedPoints_ = points;
    storedCells_ = cells;
    return points;
}

// Only moves the position: the batch is left empty, so the next Next() has to call ReadBatch. The
// row is neither read nor checked here.
void XrbReader::SeekRow(int64_t row) {
    batch_.first = row;
    batch_.count = 0;
    batch_.next = 0;
}

// Fills `batch` with up to `points` rows from row `first` on. Returns false at or past the end,
// and true when at least one row was read; throws when the very first row cannot be read.
bool XrbReader::ReadBatch(Batch* batch, int64_t first, int64_t points) {
    const int64_t total = CheckedPointCount();
    batch->first = first;
    batch->count = 0;
    batch->next = 0;
    if (first >= total) return false;
    batch->points.resize(static_cast<size_t>(points));
    batch->shapes.resize(static_cast<size_t>(points));
    // One entry more than there are points, because the cells of point i run from cellStart[i] up
    // to, but not including, cellStart[i + 1].
    batch->cellStart.resize(static_cast<size_t>(points) + 1);
    // The cell buffers are sized once per batch object and then reused. They get room for the
    // file's cells but no more than kBatchCells, and for at least one, so a file without cells
    // still has a buffer that is not empty.
    if (batch->cells.empty()) {
        batch->cells.resize(static_cast<size_t>(std::min(kBatchCells, std::max<int64_t>(storedCells_, 1))));
        batch->cycles.resize(batch->cells.size());
    }
    int64_t count = 0;
    if (xrb::bulk_read(lib(), first, points, batch->points.data(), batch->shapes.data(), batch->cellStart.data(),
                       batch->cells, batch->cycles, 0, &count) == 0) {
        // The whole points in front of a damaged one are read; the next
        // batch starts at the damaged row and names it.
        if (count > 0) {
            batch->count = static_cast<size_t>(count);
            return true;
        }
        FailWithKorError("cannot read the data point at row " + std::to_string(first));
    }
    batch->count = static_cast<size_t>(count);
    return count > 0;
}

// Copies row `index` of the batch into `point`, reusing the memory its vectors already have.
// Without withHistogram the histogram's shape is still set, but its cells stay empty.
void XrbReader::TakePoint(const Batch& batch, size_t index, DataPoint* point, bool withHistogram) const {
    const XRBPointValues& values = batch.points[index];
    point->values.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) point->values[i] = FieldValue(values, fields_[i]);
    point->node = values.node;
    point->element = values.element;
    HistogramData& h = point->histogram;
    const XRBHistShape& shape = batch.shapes[index];
    h.rangeBins = static_cast<int>(shape.rangeBins);
    h.rangeWidth = shape.rangeWidth;
    h.meanBins = static_cast<int>(shape.meanBins);
    h.meanMin = shape.meanMin;
    h.meanWidth = shape.meanWidth;
    h.cells.clear();
    if (!withHistogram) return;
    for (int64_t c = batch.cellStart[index]; c < batch.cellStart[index + 1]; ++c) {
        const uint32_t cell = batch.cells[static_cast<size_t>(c)];
        // A cell number counts along the mean bins first: number = range bin * meanBins + mean
        // bin. With meanBins 4, cell 11 is range bin 11 / 4 = 2 and mean bin 11 % 4 = 3.
        h.cells.push_back(HistogramData::Cell{static_cast<int>(cell / shape.meanBins),
                                              static_cast<int>(cell % shape.meanBins),
                                              batch.cycles[static_cast<size_t>(c)]});
    }
}

// Reads a new batch only when the current one is used up; false means there are no more points,
// and `point` is then unchanged.
bool XrbReader::Next(DataPoint* point, bool withHistogram) {
    if (batch_.next >= batch_.count && !ReadBatch(&batch_, row(), kBatchPoints)) return false;
    TakePoint(batch_, batch_.next++, point, withHistogram);
    return true;
}

// Reads into lookup_, a batch of its own, so a lookup in the middle of a run of Next() calls does
// not disturb their position. Returns false when no row has this node and element.
bool XrbReader::Lookup(int32_t node, int32_t element, DataPoint* point, bool withHistogram) {
    int64_t found = -1;
    if (!RFXRBBulkLookup(lib(), 1, &node, &element, &found)) FailWithKorError("cannot look up a data point");
    if (found < 0) return false;
    if (!ReadBatch(&lookup_, found, 1))
        throw ToolError("the data point at row " + std::to_string(found) + " cannot be read");
    TakePoint(lookup_, 0, point, withHistogram);
    return true;
}

// The caller keeps `cursor` between calls, and the library moves it on. At the end of the list the
// result is false, with `node` and `element` left as they were.
bool XrbReader::List(int* cursor, int32_t* node, int32_t* element) {
    int n = 0;
    int e = 0;
    int found = 0;
    if (!RFXRBLibListDataPoints(lib(), cursor, &n, &e, &found)) FailWithKorError("cannot list the data points");
    if (!found) return false;
    *node = n;
    *element = e;
    return true;
}

namespace {

// Checks each key of one set against its rule and passes the outcome to `visit`, whether it passed
// or not; only a check that cannot be made throws. One `result` is reused for all keys, so a
// visitor has to copy whatever it wants to keep.
void CheckSet(int handle, const std::string& block, const std::function<void(const XrbReader::RuleResult&)>& visit) {
    SetValues values = ReadSetValues(handle);
    XrbReader::RuleResult result;
    result.block = block;
    for (KeyValue& kv : values.keys) {
        result.key = std::move(kv.key);
        result.value = std::move(kv.value);
        int passed = 1;
        char* rule = nullptr;
        int ruleLength = 0;
        if (!RFMultiSetDataCheckKey(handle, 0, values.setName.c_str(), result.key.c_str(), 0, &passed, &rule,
                                    &ruleLength))
            FailWithKorError("cannot check " + block + " " + result.key);
        result.passed = passed != 0;
        result.rule = xrb::take_text(rule, ruleLength);
        visit(result);
    }
}

}  // namespace

// Visits the parameters first, then the materials by rising index up to the count the constructor
// read. Load cases are not checked.
void XrbReader::CheckRules(const std::function<void(const RuleResult&)>& visit) const {
    CheckSet(OrFail("cannot get the parameter set", [&] { return library_.parameters(); }).get(), "parameter", visit);
    for (int i = 0; i < materialCount_; ++i) {
        xrb::DataSet set = OrFail("cannot get material " + std::to_string(i), [&] { return library_.material(i); });
        CheckSet(set.get(), "material " + std::to_string(i), visit);
    }
}

}  // namespace xrbtool
