// The tool's view of an XRB file, through xrblib and korlib: the library
// object, handles that release themselves, the header record, the
// description sets and the data points.
#ifndef XRBTOOL_XRBFILE_H
#define XRBTOOL_XRBFILE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korlib.h"
#include "xrblib.h"

namespace xrbtool {

// korlib's error record of this thread, as taken right after a failed call.
struct KorError {
    int code = 0;
    std::string message;
    std::string function;
    bool recorded = false;

    static KorError Last();
    // "message (function, code N)", or "no error recorded".
    std::string Describe() const;
};

// A failure that ends a command with exit status 2.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

// Throws ToolError("<what>: <korlib's last error>") after a failed call.
[[noreturn]] void FailWithKorError(const std::string& what);

// One reference to a data set, given back at destruction.
class SetRef {
public:
    SetRef() = default;
    explicit SetRef(int handle) : handle_(handle) {}
    ~SetRef() { Reset(); }
    SetRef(const SetRef&) = delete;
    SetRef& operator=(const SetRef&) = delete;
    SetRef(SetRef&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    SetRef& operator=(SetRef&& other) noexcept;
    int get() const { return handle_; }
    int* out() { Reset(); return &handle_; }
    void Reset();

private:
    int handle_ = 0;
};

// One reference to a histogram, given back at destruction.
class HistRef {
public:
    HistRef() = default;
    explicit HistRef(int handle) : handle_(handle) {}
    ~HistRef() { Reset(); }
    HistRef(const HistRef&) = delete;
    HistRef& operator=(const HistRef&) = delete;
    int get() const { return handle_; }
    int* out() { Reset(); return &handle_; }
    void Reset();

private:
    int handle_ = 0;
};

// One library object, released at destruction.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    RCXRBBase* get() const { return lib_; }

private:
    RCXRBBase* lib_ = nullptr;
};

// A key's value, of the key's own type.
struct Value {
    int type = KOR_TYPE_TEXT;  // KOR_TYPE_*
    int32_t integer = 0;       // KOR_TYPE_LONG
    double real = 0.0;         // KOR_TYPE_DOUBLE
    std::string text;          // KOR_TYPE_TEXT and KOR_TYPE_DATE
};

const char* TypeName(int type);

// Reads one value of `key` by its type. False when korlib refuses.
bool ReadValue(int handle, const char* set, const char* key, int type, Value* value);

struct KeyValue {
    std::string key;
    Value value;
};

// All keys of one set of a data set, in creation order.
struct SetValues {
    std::string dataSetName;  // the data set's own name ("Load 0", ...)
    std::string setName;      // "XRBParameter", ...
    std::vector<KeyValue> keys;
    const Value* Find(const std::string& key) const;
};

// Reads the first set of a data set with every key. Throws ToolError.
SetValues ReadSetValues(int handle);

// The header record as the header class reads it, with the library's
// registered variables.
struct HeaderRecord {
    int fileId = 0;
    int majorRevision = 0;
    int subVersion = 0;
    int opSys = 0;
    int64_t creationTime = 0;
    int64_t updateTime = 0;
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0;
    uint16_t dataSource = 0;
    std::string userHeading;
    int32_t worstCalPoint = 0;
};

// Reads the record at offset 0 of `path`. Empty with `error` set when the
// file cannot be opened or the record is short, foreign or damaged.
std::optional<HeaderRecord> ReadHeaderRecord(const std::string& path, KorError* error);

const char* ByteOrderName(int opSys);

// A histogram copied out of korlib.
struct HistogramData {
    int rangeBins = 0;
    double rangeWidth = 0.0;
    int meanBins = 0;
    double meanMin = 0.0;
    double meanWidth = 0.0;
    struct Cell {
        int rangeBin;
        int meanBin;
        double cycles;
    };
    std::vector<Cell> cells;  // nonzero bins, range-major
    double TotalCycles() const;
};

// Copies a histogram. False when korlib refuses.
bool ReadHistogram(int handle, HistogramData* out);

// The key layout of the data set "XRBData": names and types in order.
struct DataLayout {
    std::vector<std::string> keys;
    std::vector<int> types;
    int nodeIndex = -1;
    int elementIndex = -1;
};

// One data point: its values in DataLayout order, and its histogram.
struct DataPoint {
    int32_t node = 0;
    int32_t element = 0;
    std::vector<Value> values;
    HistogramData histogram;
};

// An XRB file opened for reading (mode 1) with its description.
class XrbReader {
public:
    // Opens `path`. Throws ToolError when the file cannot be opened or read.
    explicit XrbReader(const std::string& path);
    ~XrbReader();

    const std::string& path() const { return path_; }
    RCXRBBase* lib() const { return library_.get(); }
    const HeaderRecord& record() const { return record_; }
    int64_t fileSize() const { return fileSize_; }
    int loadCaseCount() const { return loadCaseCount_; }
    int materialCount() const { return materialCount_; }

    SetValues HeaderSet() const;
    SetValues ParameterSet() const;
    SetValues LoadSet(int index) const;
    SetValues MaterialSet(int index) const;
    const DataLayout& layout() const { return layout_; }

    // Sequential reading in storage order. Rewind starts again at the first
    // point. Next gives false at the end; throws ToolError on a read failure.
    void Rewind();
    bool Next(DataPoint* point, bool withHistogram);
    // Reads the point with node and element. False when there is none.
    bool Lookup(int32_t node, int32_t element, DataPoint* point, bool withHistogram);
    // Index order listing (by element, then node). Restart with cursor 0.
    bool List(int* cursor, int32_t* node, int32_t* element);

    // The description sets of a partial file: which rules each key breaks.
    struct RuleResult {
        std::string block;  // "parameter", "material 0", ...
        std::string key;
        Value value;
        bool passed = true;
        std::string rule;
    };
    std::vector<RuleResult> CheckRules() const;

private:
    bool ReadPoint(int mode, DataPoint* point, bool withHistogram, int32_t node, int32_t element);

    std::string path_;
    Library library_;
    HeaderRecord record_;
    int64_t fileSize_ = 0;
    int loadCaseCount_ = 0;
    int materialCount_ = 0;
    DataLayout layout_;
    int readMode_ = XRB_READ_FIRST;
};

}  // namespace xrbtool

#endif  // XRBTOOL_XRBFILE_H
