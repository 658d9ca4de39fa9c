// The tool's view of an XRB file, through xrblib and korlib (the C++
// interface xrblib.hpp): the header record, the description sets and the
// data points.
#ifndef XRBTOOL_XRBFILE_H
#define XRBTOOL_XRBFILE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "xrbbulk.h"
#include "xrblib.hpp"

namespace xrbtool {

// A failure that ends a command, with exit status 2 unless another is
// given. Its text is in the user's words; `detail` holds what a report of
// a fault needs besides (the library's function and code), shown with
// --verbose; `reason` the cause alone, for a verdict that names the file
// apart.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& what, std::string detail = "", std::string reason = "")
        : std::runtime_error(what), detail_(std::move(detail)), reason_(std::move(reason)) {}
    ToolError(const std::string& what, int status, std::string detail = "")
        : std::runtime_error(what), detail_(std::move(detail)), status_(status) {}
    const std::string& detail() const { return detail_; }
    std::string reason() const { return reason_.empty() ? what() : reason_; }
    int status() const { return status_; }

private:
    std::string detail_;
    std::string reason_;
    int status_ = 2;
};

// The library's message, or "no error recorded".
std::string Describe(const xrb::Error& error);
// "function, code N": the internals of a library error, for the detail.
std::string Internals(const xrb::Error& error);

// Throws ToolError("<what>: <korlib's last error>") after a failed call.
[[noreturn]] void FailWithKorError(const std::string& what);

// Runs `f`, calls of xrblib.hpp; an xrb::Error it throws becomes
// ToolError("<what>: <the error>").
template <class F>
auto OrFail(const std::string& what, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const xrb::Error& e) {
        throw ToolError(what + ": " + Describe(e), Internals(e));
    }
}

// ToolError("cannot open <path>: ...") unless `path` names a regular file
// that opens for reading; never blocks (a FIFO is refused before any open).
void ProbeRegularFile(const std::string& path);

// True when the first 512 bytes are all zero: a file that was created but
// never closed, whose header record was never written.
bool HeaderAreaIsBlank(const std::string& path, int64_t size);

// The failure to read `path` (of `size` bytes) as an XRB file, in the words
// every face uses: an empty file, not an XRB file, or a damaged one with
// how to salvage it. The library's function, code and message go to the
// detail.
ToolError UnreadableFile(const std::string& path, int64_t size, const xrb::Error& error);

// A new library object; ToolError when none can be had.
xrb::Library NewLibrary();

// A key's value, of the key's own type.
struct Value {
    int type = KOR_TYPE_TEXT;  // KOR_TYPE_*
    int32_t integer = 0;       // KOR_TYPE_LONG
    double real = 0.0;         // KOR_TYPE_DOUBLE
    bool single = false;       // `real` is a float32 widened: a data point's real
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

// Reads the record at offset 0 of `path`. Empty with `problem` (may be null)
// describing korlib's error when the file cannot be opened or the record is
// short, foreign or damaged.
std::optional<HeaderRecord> ReadHeaderRecord(const std::string& path, std::string* problem);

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

// Where a key of the data set "XRBData" stands in a record's values: its
// row of xrbbulk's table of the record's values (RFXRBBulkFields).
using RecordField = const XRBFieldInfo*;

// The field of `key`; empty for a key that no record holds.
std::optional<RecordField> FindRecordField(const std::string& key);

// The value of `field` in `point`, as the data set shows it: integers,
// reals (float32 widened) and the texts of the codes.
Value FieldValue(const XRBPointValues& point, RecordField field);

// The text of `code` of the code field `key`, as the data set shows it; ""
// for a code without a text or a key that is not a code field.
const char* CodeTextOf(const std::string& key, int code);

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

    // The number of data points that the chain of records holds. Walks the
    // chain once (the first call); throws ToolError when the chain is
    // damaged or holds another number of points than the header record
    // counts, so that a command can refuse a file before it shows any of it.
    int64_t CheckedPointCount();

    // Sequential reading in storage order, in batches of whole points.
    // Rewind starts again at the first point, SeekRow at row `row`
    // (0-based). Next gives false at the end; throws ToolError on a read
    // failure.
    void Rewind() { SeekRow(0); }
    void SeekRow(int64_t row);
    int64_t row() const { return batch_.first + static_cast<int64_t>(batch_.next); }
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
    // Checks every key of the parameter set and of each material set in
    // turn and hands each result to `visit`, keeping none of them.
    void CheckRules(const std::function<void(const RuleResult&)>& visit) const;

private:
    // Whole points of consecutive rows, as RFXRBBulkRead gives them: rows
    // first .. first + count, of which `next` comes next.
    struct Batch {
        std::vector<XRBPointValues> points;
        std::vector<XRBHistShape> shapes;
        std::vector<int64_t> cellStart;
        std::vector<uint32_t> cells;
        std::vector<double> cycles;
        int64_t first = 0;
        size_t count = 0;
        size_t next = 0;
    };
    // Reads up to `points` points from row `first` into `batch`; false at
    // the end.
    bool ReadBatch(Batch* batch, int64_t first, int64_t points);
    void TakePoint(const Batch& batch, size_t index, DataPoint* point, bool withHistogram) const;

    static constexpr int64_t kBatchPoints = 4096;
    static constexpr int64_t kBatchCells = int64_t{1} << 18;
    // The cells of a file whose histogram heads cannot all be counted: as
    // many as one point can hold.
    static constexpr int64_t kUnknownCells = int64_t{UINT32_MAX};

    std::string path_;
    xrb::Library library_;
    HeaderRecord record_;
    int64_t fileSize_ = 0;
    int loadCaseCount_ = 0;
    int materialCount_ = 0;
    DataLayout layout_;
    std::vector<RecordField> fields_;  // of layout_.keys
    int64_t storedPoints_ = -1;        // of the chain walk; -1 before it
    int64_t storedCells_ = 0;
    Batch batch_;   // of the sequential reading
    Batch lookup_;  // of Lookup, which leaves batch_ as it is
};

}  // namespace xrbtool

#endif  // XRBTOOL_XRBFILE_H
