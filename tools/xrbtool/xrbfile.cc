#include "xrbfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "xrblib_format.h"

namespace xrbtool {

std::string Describe(const xrb::Error& error) {
    return error.recorded() ? error.what() : "no error recorded";
}

void FailWithKorError(const std::string& what) {
    throw ToolError(what + ": " + Describe(xrb::Error::last("")));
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

std::optional<HeaderRecord> ReadHeaderRecord(const std::string& path, std::string* problem) {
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
    bool registered = header.AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) &&
                      header.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0) &&
                      header.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) &&
                      header.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) &&
                      header.AddVar(&userHeading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) &&
                      header.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0);
    if (!registered || !header.ReadFromFile(&stream)) {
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

XrbReader::XrbReader(const std::string& path) : path_(path), library_(NewLibrary()) {
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
    }
    std::error_code ec;
    fileSize_ = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) throw ToolError("cannot open " + path + ": " + ec.message());

    RFErrorClear();
    OrFail(path + " is not a readable XRB file", [&] { library_.open(path, XRB_MODE_READ); });
    std::string headerProblem;
    std::optional<HeaderRecord> record = ReadHeaderRecord(path, &headerProblem);
    if (!record) throw ToolError(path + ": the header record cannot be read: " + headerProblem);
    record_ = *record;

    xrb::DataSet parameters = OrFail("cannot get the parameter set", [&] { return library_.parameters(); });
    int total = 0;
    if (RFMultiSetDataGetLong(parameters.get(), "XRBParameter", "LoadCaseTotal", &total))
        loadCaseCount_ = std::max(total, 0);
    if (RFMultiSetDataGetLong(parameters.get(), "XRBParameter", "MaterialTotal", &total))
        materialCount_ = std::max(total, 0);

    xrb::DataSet data = OrFail("cannot get the data set", [&] { return library_.data(); });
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

void XrbReader::Rewind() { readMode_ = XRB_READ_FIRST; }

bool XrbReader::ReadPoint(int mode, DataPoint* point, bool withHistogram, int32_t node, int32_t element) {
    int n = node;
    int e = element;
    int found = 0;
    xrb::DataSet set;
    xrb::Histogram hist;
    int* modeSlot = mode == XRB_READ_LOOKUP ? &mode : &readMode_;
    int ok = RFXRBLibGetDataPoint(lib(), modeSlot, &n, &e, set.out(), hist.out(), &found);
    if (!ok) {
        if (mode == XRB_READ_LOOKUP && xrb::Error::last("").code() == XRB_ERR_NO_DATA_POINT) return false;
        FailWithKorError("cannot read a data point");
    }
    if (!found) return false;
    point->values.resize(layout_.keys.size());
    for (size_t i = 0; i < layout_.keys.size(); ++i) {
        if (!ReadValue(set.get(), "XRBData", layout_.keys[i].c_str(), layout_.types[i], &point->values[i]))
            FailWithKorError("cannot read " + layout_.keys[i] + " of a data point");
        // The record holds its reals as float32.
        point->values[i].single = layout_.types[i] == KOR_TYPE_DOUBLE;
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
        result.rule = xrb::take_text(rule, ruleLength);
        results->push_back(std::move(result));
    }
}

}  // namespace

std::vector<XrbReader::RuleResult> XrbReader::CheckRules() const {
    std::vector<RuleResult> results;
    CheckSet(OrFail("cannot get the parameter set", [&] { return library_.parameters(); }).get(), "parameter",
             &results);
    for (int i = 0; i < materialCount_; ++i) {
        xrb::DataSet set = OrFail("cannot get material " + std::to_string(i), [&] { return library_.material(i); });
        CheckSet(set.get(), "material " + std::to_string(i), &results);
    }
    return results;
}

}  // namespace xrbtool
