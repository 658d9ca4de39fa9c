#include "xrbfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "xrblib_format.h"

namespace xrbtool {

namespace {

// korlib hands out texts as RFRealloc copies; this gives them back.
std::string TakeText(char* text, int length) {
    std::string result;
    if (text != nullptr) {
        result.assign(text, length >= 0 ? static_cast<size_t>(length) : std::strlen(text));
        RFFree(text);
    }
    return result;
}

}  // namespace

KorError KorError::Last() {
    KorError error;
    int code = 0;
    const char* message = nullptr;
    const char* function = nullptr;
    int flag = 0;
    if (RFErrorGetLast(&code, &message, &function, &flag)) {
        error.recorded = true;
        error.code = code;
        error.message = message ? message : "";
        error.function = function ? function : "";
    }
    return error;
}

std::string KorError::Describe() const {
    if (!recorded) return "no error recorded";
    std::string text = message.empty() ? "error" : message;
    text += " (";
    if (!function.empty()) text += function + ", ";
    text += "code " + std::to_string(code) + ")";
    return text;
}

void FailWithKorError(const std::string& what) {
    throw ToolError(what + ": " + KorError::Last().Describe());
}

SetRef& SetRef::operator=(SetRef&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = other.handle_;
        other.handle_ = 0;
    }
    return *this;
}

void SetRef::Reset() {
    if (handle_ != 0) RFMultiSetDataRelease(handle_);
    handle_ = 0;
}

void HistRef::Reset() {
    if (handle_ != 0) RFHistRelease(handle_);
    handle_ = 0;
}

Library::Library() {
    lib_ = RFXRBLibCreate();
    if (lib_ == nullptr) FailWithKorError("cannot create a library object");
}

Library::~Library() {
    if (lib_ != nullptr) RFXRBLibRelease(lib_);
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

bool ReadValue(int handle, const char* set, const char* key, int type, Value* value) {
    value->type = type;
    switch (type) {
        case KOR_TYPE_LONG: {
            int v = 0;
            if (!RFMultiSetDataGetLong(handle, set, key, &v)) return false;
            value->integer = v;
            return true;
        }
        case KOR_TYPE_DOUBLE: {
            double v = 0.0;
            if (!RFMultiSetDataGetDouble(handle, set, key, &v)) return false;
            value->real = v;
            return true;
        }
        default: {
            char* text = nullptr;
            int length = 0;
            if (!RFMultiSetDataGetString(handle, set, key, &text, &length)) return false;
            value->text = TakeText(text, length);
            return true;
        }
    }
}

const Value* SetValues::Find(const std::string& key) const {
    for (const KeyValue& kv : keys)
        if (kv.key == key) return &kv.value;
    return nullptr;
}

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
    result.keys.reserve(static_cast<size_t>(std::max(keyCount, 0)));
    for (int i = 0; i < keyCount; ++i) {
        const char* key = nullptr;
        int type = 0;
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

std::optional<HeaderRecord> ReadHeaderRecord(const std::string& path, KorError* error) {
    RFErrorClear();
    RCIo stream;
    stream.SetFilename(path.c_str());
    if (!stream.open(XRB_MODE_READ)) {
        if (error) *error = KorError::Last();
        return std::nullopt;
    }
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0;
    uint16_t dataSource = 0;
    RCString userHeading;
    int32_t worst = 0;
    bool registered = header.AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) &&
                      header.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0) &&
                      header.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) &&
                      header.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) &&
                      header.AddVar(&userHeading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) &&
                      header.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0);
    if (!registered || !header.ReadFromFile(&stream)) {
        if (error) *error = KorError::Last();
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

bool ReadHistogram(int handle, HistogramData* out) {
    if (!RFHistGetBins(handle, &out->rangeBins, &out->rangeWidth, &out->meanBins, &out->meanMin,
                       &out->meanWidth))
        return false;
    int used = 0;
    if (!RFHistGetUsedCount(handle, &used)) return false;
    out->cells.resize(static_cast<size_t>(std::max(used, 0)));
    for (int i = 0; i < used; ++i) {
        HistogramData::Cell& cell = out->cells[static_cast<size_t>(i)];
        if (!RFHistGetUsed(handle, i, &cell.rangeBin, &cell.meanBin, &cell.cycles)) return false;
    }
    return true;
}

XrbReader::XrbReader(const std::string& path) : path_(path) {
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
    }
    std::error_code ec;
    fileSize_ = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) throw ToolError("cannot open " + path + ": " + ec.message());

    RFErrorClear();
    if (!RFXRBLibOpen(lib(), path.c_str(), XRB_MODE_READ))
        FailWithKorError(path + " is not a readable XRB file");
    KorError headerError;
    std::optional<HeaderRecord> record = ReadHeaderRecord(path, &headerError);
    if (!record) throw ToolError(path + ": the header record cannot be read: " + headerError.Describe());
    record_ = *record;

    SetRef parameters;
    if (!RFXRBLibGetParameterMSD(lib(), parameters.out())) FailWithKorError("cannot get the parameter set");
    int total = 0;
    if (RFMultiSetDataGetLong(parameters.get(), "XRBParameter", "LoadCaseTotal", &total))
        loadCaseCount_ = std::max(total, 0);
    if (RFMultiSetDataGetLong(parameters.get(), "XRBParameter", "MaterialTotal", &total))
        materialCount_ = std::max(total, 0);

    SetRef data;
    if (!RFXRBLibGetDataMSD(lib(), data.out())) FailWithKorError("cannot get the data set");
    SetValues dataValues = ReadSetValues(data.get());
    for (size_t i = 0; i < dataValues.keys.size(); ++i) {
        layout_.keys.push_back(dataValues.keys[i].key);
        layout_.types.push_back(dataValues.keys[i].value.type);
        if (dataValues.keys[i].key == "NodeNumber") layout_.nodeIndex = static_cast<int>(i);
        if (dataValues.keys[i].key == "ElementNumber") layout_.elementIndex = static_cast<int>(i);
    }
}

XrbReader::~XrbReader() { RFXRBLibClose(lib(), 0); }

SetValues XrbReader::HeaderSet() const {
    SetRef set;
    if (!RFXRBLibGetHeaderMSD(lib(), set.out())) FailWithKorError("cannot get the header set");
    return ReadSetValues(set.get());
}

SetValues XrbReader::ParameterSet() const {
    SetRef set;
    if (!RFXRBLibGetParameterMSD(lib(), set.out())) FailWithKorError("cannot get the parameter set");
    return ReadSetValues(set.get());
}

SetValues XrbReader::LoadSet(int index) const {
    SetRef set;
    if (!RFXRBLibGetLoadMSD(lib(), set.out(), index))
        FailWithKorError("cannot get load case " + std::to_string(index));
    return ReadSetValues(set.get());
}

SetValues XrbReader::MaterialSet(int index) const {
    SetRef set;
    if (!RFXRBLibGetMaterialMSD(lib(), set.out(), index))
        FailWithKorError("cannot get material " + std::to_string(index));
    return ReadSetValues(set.get());
}

void XrbReader::Rewind() { readMode_ = XRB_READ_FIRST; }

bool XrbReader::ReadPoint(int mode, DataPoint* point, bool withHistogram, int32_t node, int32_t element) {
    int n = node;
    int e = element;
    int found = 0;
    SetRef set;
    HistRef hist;
    int* modeSlot = mode == XRB_READ_LOOKUP ? &mode : &readMode_;
    int ok = RFXRBLibGetDataPoint(lib(), modeSlot, &n, &e, set.out(), hist.out(), &found);
    if (!ok) {
        if (mode == XRB_READ_LOOKUP && KorError::Last().code == XRB_ERR_NO_DATA_POINT) return false;
        FailWithKorError("cannot read a data point");
    }
    if (!found) return false;
    point->values.resize(layout_.keys.size());
    for (size_t i = 0; i < layout_.keys.size(); ++i) {
        if (!ReadValue(set.get(), "XRBData", layout_.keys[i].c_str(), layout_.types[i], &point->values[i]))
            FailWithKorError("cannot read " + layout_.keys[i] + " of a data point");
    }
    point->node = layout_.nodeIndex >= 0 ? point->values[static_cast<size_t>(layout_.nodeIndex)].integer : n;
    point->element =
        layout_.elementIndex >= 0 ? point->values[static_cast<size_t>(layout_.elementIndex)].integer : e;
    point->histogram.cells.clear();
    if (withHistogram && !ReadHistogram(hist.get(), &point->histogram))
        FailWithKorError("cannot read the histogram of node " + std::to_string(point->node) + " element " +
                         std::to_string(point->element));
    return true;
}

bool XrbReader::Next(DataPoint* point, bool withHistogram) {
    return ReadPoint(readMode_, point, withHistogram, 0, 0);
}

bool XrbReader::Lookup(int32_t node, int32_t element, DataPoint* point, bool withHistogram) {
    return ReadPoint(XRB_READ_LOOKUP, point, withHistogram, node, element);
}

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

void CheckSet(int handle, const std::string& block, std::vector<XrbReader::RuleResult>* results) {
    SetValues values = ReadSetValues(handle);
    for (const KeyValue& kv : values.keys) {
        XrbReader::RuleResult result;
        result.block = block;
        result.key = kv.key;
        result.value = kv.value;
        int passed = 1;
        char* rule = nullptr;
        int ruleLength = 0;
        if (!RFMultiSetDataCheckKey(handle, 0, values.setName.c_str(), kv.key.c_str(), 0, &passed, &rule,
                                    &ruleLength))
            FailWithKorError("cannot check " + block + " " + kv.key);
        result.passed = passed != 0;
        result.rule = TakeText(rule, ruleLength);
        results->push_back(std::move(result));
    }
}

}  // namespace

std::vector<XrbReader::RuleResult> XrbReader::CheckRules() const {
    std::vector<RuleResult> results;
    {
        SetRef set;
        if (!RFXRBLibGetParameterMSD(lib(), set.out())) FailWithKorError("cannot get the parameter set");
        CheckSet(set.get(), "parameter", &results);
    }
    for (int i = 0; i < materialCount_; ++i) {
        SetRef set;
        if (!RFXRBLibGetMaterialMSD(lib(), set.out(), i))
            FailWithKorError("cannot get material " + std::to_string(i));
        CheckSet(set.get(), "material " + std::to_string(i), &results);
    }
    return results;
}

}  // namespace xrbtool
