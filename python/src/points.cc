// Data points in bulk: reading into numpy structured arrays, single lookups,
// iteration with histograms, and appending from columns.
//
// Every loop over points runs here, in C++, over the library's own calls:
// RFXRBLibGetDataPoint for reading, the data set's setters and
// RFXRBLibStoreDataPoint for writing.
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "xrb_py.h"
#include "xrblib_format.h"

namespace xrbpy {
namespace {

constexpr const char* kDataSet = "XRBData";

// One row of the structured array that points() returns. The array's
// fields follow the data keys' order; their offsets point into this struct.
struct Row {
    int32_t NodeNumber;
    int32_t ElementNumber;
    int32_t GroupNumber;
    int32_t ElementType;
    int32_t ElementLocation;
    int32_t Stats;
    double Temperature;
    double BiaxialityRatio;
    double BiaxialitySD;
    double MostPopAngle;
    double AngleSpread;
    double BiaxialityGate;
    double ActualMinimum;
    double ActualMaximum;
    double MaxStress;
};

enum class Kind {
    Int,       // a long key: int32
    Real,      // a double key: float64
    TypeCode,  // the text key ElementType: its code as int32
    PlaceCode  // the text key ElementLocation: its code as int32
};

struct Field {
    const char* key;
    Kind kind;
    size_t offset;
};

#define XRB_FIELD(name, kind) Field{#name, Kind::kind, offsetof(Row, name)}
constexpr std::array<Field, 15> kFields = {
    XRB_FIELD(NodeNumber, Int),     XRB_FIELD(ElementNumber, Int),  XRB_FIELD(GroupNumber, Int),
    XRB_FIELD(Temperature, Real),   XRB_FIELD(BiaxialityRatio, Real), XRB_FIELD(BiaxialitySD, Real),
    XRB_FIELD(MostPopAngle, Real),  XRB_FIELD(AngleSpread, Real),   XRB_FIELD(BiaxialityGate, Real),
    XRB_FIELD(ElementType, TypeCode), XRB_FIELD(ElementLocation, PlaceCode),
    XRB_FIELD(ActualMinimum, Real), XRB_FIELD(ActualMaximum, Real), XRB_FIELD(MaxStress, Real),
    XRB_FIELD(Stats, Int),
};
#undef XRB_FIELD

bool IsCode(Kind k) { return k == Kind::TypeCode || k == Kind::PlaceCode; }

std::string CodeText(Kind kind, int code) {
    const char* text = kind == Kind::TypeCode ? ElementTypeText(code) : ElementLocationText(code);
    return *text != 0 ? std::string(text) : std::to_string(code);
}

py::object PointDtype() {
    static PyObject* dtype = nullptr;
    if (dtype == nullptr) {
        py::list names;
        py::list formats;
        py::list offsets;
        for (const Field& f : kFields) {
            names.append(f.key);
            formats.append(f.kind == Kind::Real ? "f8" : "i4");
            offsets.append(f.offset);
        }
        py::dict spec;
        spec["names"] = names;
        spec["formats"] = formats;
        spec["offsets"] = offsets;
        spec["itemsize"] = sizeof(Row);
        dtype = py::module_::import("numpy").attr("dtype")(spec).release().ptr();
    }
    return py::reinterpret_borrow<py::object>(dtype);
}

// Takes one point's values out of the library's data set, after the caller
// cleared the error record. Runs without the interpreter lock: it touches no
// Python object.
void ReadRow(int set, Row* row) {
    char* base = reinterpret_cast<char*>(row);
    for (const Field& f : kFields) {
        switch (f.kind) {
        case Kind::Int:
            Require(RFMultiSetDataGetLong(set, kDataSet, f.key, reinterpret_cast<int*>(base + f.offset)),
                    "RFMultiSetDataGetLong");
            break;
        case Kind::Real:
            Require(RFMultiSetDataGetDouble(set, kDataSet, f.key, reinterpret_cast<double*>(base + f.offset)),
                    "RFMultiSetDataGetDouble");
            break;
        case Kind::TypeCode:
        case Kind::PlaceCode: {
            char* text = nullptr;
            int length = 0;
            Require(RFMultiSetDataGetString(set, kDataSet, f.key, &text, &length), "RFMultiSetDataGetString");
            *reinterpret_cast<int32_t*>(base + f.offset) = LeadingInt(text);
            RFFree(text);
            break;
        }
        }
    }
}

py::dict RowToDict(const Row& row) {
    py::dict out;
    const char* base = reinterpret_cast<const char*>(&row);
    for (const Field& f : kFields) {
        if (f.kind == Kind::Real) {
            out[f.key] = *reinterpret_cast<const double*>(base + f.offset);
        } else {
            out[f.key] = *reinterpret_cast<const int32_t*>(base + f.offset);
        }
    }
    return out;
}

void RequireReading(const FileState& state) {
    if (!state.Reading()) {
        throw py::value_error("data points are read from a file opened with 'r' or 'r+'");
    }
}

// How many rows to reserve: what the header claims, but never more than the
// file could hold, so that a damaged count cannot demand the memory.
size_t RowHint(FileState& state) {
    RCXRBBase* lib = state.Use();
    SetRef header;
    int claimed = 0;
    ClearError();
    if (!RFXRBLibGetHeaderMSD(lib, header.out()) ||
        !RFMultiSetDataGetLong(header.get(), "XRBHeader", "NumberOfNodes", &claimed) || claimed <= 0) {
        ClearError();
        return 0;
    }
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(state.path, error);
    if (error) {
        return 0;
    }
    uintmax_t room = size / XRB_RECORD_SIZE + 1;
    return static_cast<size_t>(std::min<uintmax_t>(room, static_cast<uintmax_t>(claimed)));
}

// ---- Iteration ----------------------------------------------------------

class PointIterator {
public:
    explicit PointIterator(StatePtr state) : state_(std::move(state)) {}

    py::tuple Next() {
        if (done_) {
            throw py::stop_iteration();
        }
        RCXRBBase* lib = state_->Use();
        if (mode_ != XRB_READ_FIRST && state_->streamMoves != moves_) {
            done_ = true;
            throw std::runtime_error("the file was read or written during histograms(); the iteration cannot go on");
        }
        int node = 0;
        int element = 0;
        int found = 0;
        SetRef set;
        HistRef hist;
        ClearError();
        int ok = RFXRBLibGetDataPoint(lib, &mode_, &node, &element, set.out(), hist.out(), &found);
        moves_ = ++state_->streamMoves;
        if (!ok) {
            done_ = true;
            ThrowLast("RFXRBLibGetDataPoint");
        }
        if (!found) {
            done_ = true;
            throw py::stop_iteration();
        }
        Row row{};
        ReadRow(set.get(), &row);
        return py::make_tuple(RowToDict(row), Histogram(std::move(hist)));
    }

private:
    StatePtr state_;
    int mode_ = XRB_READ_FIRST;
    uint64_t moves_ = 0;
    bool done_ = false;
};

// ---- Columns for appending ----------------------------------------------

struct Column {
    bool present = false;
    py::array_t<int32_t> ints;       // Int fields, and code fields given as numbers
    py::array_t<double> reals;       // Real fields
    std::vector<std::string> texts;  // code fields given as texts
    bool asTexts = false;
};

std::string TypeName(py::handle object) {
    return py::cast<std::string>(py::type::handle_of(object).attr("__name__"));
}

Column MakeColumn(const Field& f, py::handle values) {
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(values);
    if (a.ndim() != 1) {
        throw py::value_error(std::string("column '") + f.key + "' must be 1-D, got " + std::to_string(a.ndim()) +
                              "-D");
    }
    char kind = py::cast<std::string>(a.dtype().attr("kind"))[0];
    Column c;
    c.present = true;
    if (f.kind == Kind::Real) {
        if (kind != 'i' && kind != 'u' && kind != 'f') {
            throw py::type_error(std::string("column '") + f.key + "' must hold numbers, got dtype " +
                                 py::cast<std::string>(py::str(a.dtype())));
        }
        c.reals = np.attr("ascontiguousarray")(a, "float64");
        return c;
    }
    if (IsCode(f.kind) && (kind == 'U' || kind == 'O')) {
        c.asTexts = true;
        py::list items = a.attr("tolist")();
        c.texts.reserve(items.size());
        for (py::handle item : items) {
            if (!PyUnicode_Check(item.ptr())) {
                throw py::type_error(std::string("column '") + f.key + "' must hold codes or texts, got a " +
                                     TypeName(item));
            }
            c.texts.push_back(FromPy(item));
        }
        return c;
    }
    if (kind != 'i' && kind != 'u') {
        throw py::type_error(std::string("column '") + f.key + "' must hold integers, got dtype " +
                             py::cast<std::string>(py::str(a.dtype())));
    }
    if (a.size() > 0) {
        py::object low = a.attr("min")();
        py::object high = a.attr("max")();
        if (low < py::int_(INT_MIN) || high > py::int_(INT_MAX)) {
            throw py::value_error(std::string("column '") + f.key + "' holds values beyond 32 bits");
        }
    }
    c.ints = np.attr("ascontiguousarray")(a, "int32");
    return c;
}

py::ssize_t ColumnLength(const Field& f, const Column& c) {
    if (c.asTexts) {
        return static_cast<py::ssize_t>(c.texts.size());
    }
    return f.kind == Kind::Real ? c.reals.size() : c.ints.size();
}

int FieldIndex(const std::string& name) {
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (name == kFields[i].key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Sets one key of the library's data set to row i of its column, or to the
// schema default when the column is absent.
void SetField(int set, const Field& f, const Column& c, py::ssize_t i) {
    switch (f.kind) {
    case Kind::Int: {
        int value = c.present ? c.ints.data()[i] : 0;
        Call("RFMultiSetDataSetLong", [&] { return RFMultiSetDataSetLong(set, kDataSet, f.key, value); });
        break;
    }
    case Kind::Real: {
        double value = c.present ? c.reals.data()[i] : 0.0;
        Call("RFMultiSetDataSetDouble", [&] { return RFMultiSetDataSetDouble(set, kDataSet, f.key, value); });
        break;
    }
    case Kind::TypeCode:
    case Kind::PlaceCode: {
        std::string text = !c.present ? CodeText(f.kind, 0) : c.asTexts ? c.texts[i] : CodeText(f.kind, c.ints.data()[i]);
        Call("RFMultiSetDataSetString",
             [&] { return RFMultiSetDataSetString(set, kDataSet, f.key, text.c_str()); });
        break;
    }
    }
}

// Shapes `hist` as range x mean unit bins and fills it from a dense block.
void FillFromBlock(int hist, const double* cycles, py::ssize_t rangeBins, py::ssize_t meanBins) {
    Call("RFHistSetBins", [&] {
        return RFHistSetBins(hist, static_cast<int>(rangeBins), 1.0, static_cast<int>(meanBins), 0.0, 1.0);
    });
    for (py::ssize_t r = 0; r < rangeBins; ++r) {
        for (py::ssize_t m = 0; m < meanBins; ++m) {
            double c = cycles[r * meanBins + m];
            if (c != 0.0) {
                Call("RFHistSetCount",
                     [&] { return RFHistSetCount(hist, static_cast<int>(r), static_cast<int>(m), c); });
            }
        }
    }
}

}  // namespace

// ---- Reading ------------------------------------------------------------------

py::array ReadAllPoints(FileState& state) {
    RCXRBBase* lib = state.Use();
    RequireReading(state);
    py::object dtype = PointDtype();
    auto rows = std::make_unique<std::vector<Row>>();
    rows->reserve(RowHint(state));
    ++state.streamMoves;
    {
        BusyGuard busy(state);
        py::gil_scoped_release unlocked;
        int mode = XRB_READ_FIRST;
        for (;;) {
            int node = 0;
            int element = 0;
            int found = 0;
            SetRef set;
            HistRef hist;
            ClearError();
            if (!RFXRBLibGetDataPoint(lib, &mode, &node, &element, set.out(), hist.out(), &found)) {
                ThrowLast("RFXRBLibGetDataPoint");
            }
            if (!found) {
                break;
            }
            Row row;
            ReadRow(set.get(), &row);
            rows->push_back(row);
        }
        if (rows->capacity() > rows->size() + rows->size() / 4 + 16) {
            rows->shrink_to_fit();
        }
    }
    const py::ssize_t count = static_cast<py::ssize_t>(rows->size());
    if (count == 0) {
        return py::array(dtype, std::vector<py::ssize_t>{0});
    }
    std::vector<Row>* raw = rows.get();
    py::capsule owner(raw, [](void* p) { delete static_cast<std::vector<Row>*>(p); });
    rows.release();
    return py::array(dtype, std::vector<py::ssize_t>{count}, std::vector<py::ssize_t>{sizeof(Row)}, raw->data(),
                     owner);
}

py::dict ReadOnePoint(FileState& state, int node, int element) {
    RCXRBBase* lib = state.Use();
    RequireReading(state);
    int mode = XRB_READ_LOOKUP;
    int found = 0;
    SetRef set;
    HistRef hist;
    ++state.streamMoves;
    Call("RFXRBLibGetDataPoint",
         [&] { return RFXRBLibGetDataPoint(lib, &mode, &node, &element, set.out(), hist.out(), &found); });
    if (!found) {
        throw KorError(XRB_ERR_NO_DATA_POINT,
                       "no data point has node " + std::to_string(node) + " and element " + std::to_string(element),
                       "xrb.File.point", 0);
    }
    Row row{};
    ReadRow(set.get(), &row);
    py::dict out = RowToDict(row);
    out["histogram"] = Histogram(std::move(hist));
    return out;
}

py::object IterateHistograms(const StatePtr& state) {
    state->Use();
    RequireReading(*state);
    return py::cast(PointIterator(state));
}

// ---- Writing --------------------------------------------------------------------

int64_t AppendPoints(FileState& state, py::handle points, py::handle histograms) {
    RCXRBBase* lib = state.Use();
    if (state.mode == XRB_MODE_READ) {
        ThrowReadOnly("cannot append data points", "xrb.File.append");
    }
    if (!state.Appending()) {
        throw py::value_error("data points are appended to a file opened with 'a', 'w' or 'x'");
    }

    // The columns, by data key.
    std::array<Column, kFields.size()> columns;
    std::vector<std::pair<std::string, py::object>> given;
    py::object names = py::none();
    if (py::isinstance<py::array>(points)) {
        names = py::reinterpret_borrow<py::array>(points).dtype().attr("names");
        if (names.is_none()) {
            throw py::type_error("points must be a structured array or a mapping of columns");
        }
        for (py::handle name : names) {
            given.emplace_back(py::cast<std::string>(name), points[name]);
        }
    } else if (py::hasattr(points, "keys")) {
        for (py::handle name : points.attr("keys")()) {
            if (!PyUnicode_Check(name.ptr())) {
                throw py::type_error("column names are str");
            }
            given.emplace_back(py::cast<std::string>(name), points[name]);
        }
    } else if (!points.is_none()) {
        throw py::type_error("points must be a structured array or a mapping of columns, got " + TypeName(points));
    }

    std::optional<py::ssize_t> count;
    for (auto& [name, values] : given) {
        int index = FieldIndex(name);
        if (index < 0) {
            throw py::key_error("'" + name + "' is no data key");
        }
        columns[index] = MakeColumn(kFields[index], values);
        py::ssize_t length = ColumnLength(kFields[index], columns[index]);
        if (count && *count != length) {
            throw py::value_error("column '" + name + "' has " + std::to_string(length) + " rows, others " +
                                  std::to_string(*count));
        }
        count = length;
    }

    // The histograms: none, one 3-D array (points x range x mean), or one
    // item per point.
    py::array_t<double, py::array::c_style | py::array::forcecast> block;
    bool fromBlock = false;
    py::object sequence;
    if (py::isinstance<py::array>(histograms)) {
        fromBlock = true;
        block = py::module_::import("numpy").attr("ascontiguousarray")(histograms, "float64");
        if (block.ndim() != 3) {
            throw py::value_error("histograms as one array must be 3-D (points x range bins x mean bins)");
        }
        if (block.shape(1) < 1 || block.shape(2) < 1 || block.shape(1) > INT_MAX || block.shape(2) > INT_MAX) {
            throw py::value_error("a histogram needs 1 to 2147483647 range bins and mean bins");
        }
        if (count && *count != block.shape(0)) {
            throw py::value_error("histograms hold " + std::to_string(block.shape(0)) + " points, the columns " +
                                  std::to_string(*count));
        }
        count = block.shape(0);
    } else if (!histograms.is_none()) {
        sequence = py::reinterpret_borrow<py::object>(histograms);
        if (!py::hasattr(sequence, "__len__") || !py::hasattr(sequence, "__getitem__")) {
            sequence = py::list(sequence);
        }
        py::ssize_t length = static_cast<py::ssize_t>(py::len(sequence));
        if (count && *count != length) {
            throw py::value_error("histograms hold " + std::to_string(length) + " items, the columns " +
                                  std::to_string(*count) + " rows");
        }
        count = length;
    }
    const py::ssize_t n = count.value_or(0);
    if (n == 0) {
        return 0;
    }

    SetRef data;
    Call("RFXRBLibGetDataMSD", [&] { return RFXRBLibGetDataMSD(lib, data.out()); });
    HistRef scratch = HistRef::create();

    // Absent columns hold the schema defaults for every point: set them once,
    // since storing does not change the data set.
    for (size_t k = 0; k < kFields.size(); ++k) {
        if (!columns[k].present) {
            SetField(data.get(), kFields[k], columns[k], 0);
        }
    }

    int64_t stored = 0;
    for (py::ssize_t i = 0; i < n; ++i) {
        // Let Ctrl-C through on long appends; what was stored stays stored.
        if ((i & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        for (size_t k = 0; k < kFields.size(); ++k) {
            if (columns[k].present) {
                SetField(data.get(), kFields[k], columns[k], i);
            }
        }
        int hist = scratch.get();
        if (fromBlock) {
            FillFromBlock(hist, block.data(i, 0, 0), block.shape(1), block.shape(2));
        } else if (sequence) {
            py::object item = sequence[py::int_(i)];
            if (py::isinstance<Histogram>(item)) {
                hist = py::cast<const Histogram&>(item).handle();
            } else {
                FillHistogram(hist, item, 1.0, 0.0, 1.0);
            }
        }
        ++state.streamMoves;
        Call("RFXRBLibStoreDataPoint", [&] { return RFXRBLibStoreDataPoint(lib, data.get(), hist); });
        ++state.stored;
        ++stored;
    }
    return stored;
}

// ---- Module functions ---------------------------------------------------------------

namespace {

// A host's sequential read of a whole file through the C interface, for
// comparison with points(): opens the file, reads every point in storage
// order and, with `values`, takes all of its values out of the data set.
// Gives the number of points and a checksum of the values.
py::tuple ReadSequential(const std::string& path, bool values) {
    int64_t points = 0;
    double checksum = 0.0;
    std::optional<KorError> failure;
    {
        py::gil_scoped_release unlocked;
        RCXRBBase* lib = RFXRBLibCreate();
        ClearError();
        if (lib == nullptr || !RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ)) {
            failure = LastError("RFXRBLibOpen");
        } else {
            int mode = XRB_READ_FIRST;
            for (;;) {
                int node = 0, element = 0, set = 0, hist = 0, found = 0;
                if (!RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found)) {
                    failure = LastError("RFXRBLibGetDataPoint");
                    break;
                }
                if (!found) {
                    break;
                }
                ++points;
                if (values) {
                    for (const Field& f : kFields) {
                        if (f.kind == Kind::Int) {
                            int v = 0;
                            RFMultiSetDataGetLong(set, kDataSet, f.key, &v);
                            checksum += v;
                        } else if (f.kind == Kind::Real) {
                            double v = 0.0;
                            RFMultiSetDataGetDouble(set, kDataSet, f.key, &v);
                            checksum += v;
                        } else {
                            char* text = nullptr;
                            int length = 0;
                            RFMultiSetDataGetString(set, kDataSet, f.key, &text, &length);
                            checksum += LeadingInt(text);
                            RFFree(text);
                        }
                    }
                } else {
                    checksum += node;
                }
                RFMultiSetDataRelease(set);
                RFHistRelease(hist);
            }
            RFXRBLibClose(lib, 0);
        }
        if (lib != nullptr) {
            RFXRBLibRelease(lib);
        }
    }
    if (failure) {
        throw *failure;
    }
    return py::make_tuple(points, checksum);
}

}  // namespace

void RegisterPoints(py::module_& m) {
    py::class_<PointIterator>(m, "PointIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PointIterator::Next);

    m.attr("point_dtype") = PointDtype();
    py::list keys;
    for (const Field& f : kFields) {
        keys.append(f.key);
    }
    m.attr("DATA_KEYS") = py::tuple(keys);

    m.def("_read_sequential", [](py::handle path, bool values) {
        py::object encoded = py::module_::import("os").attr("fsencode")(path);
        return ReadSequential(py::cast<std::string>(py::bytes(encoded)), values);
    }, py::arg("path"), py::arg("values") = true,
       "Reads every data point of a file in C++ through the C interface, as a host\n"
       "program would (with `values`, taking each point's values out of the data\n"
       "set); returns (points, checksum). For benchmarks against points().");
}

}  // namespace xrbpy
