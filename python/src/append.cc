// append(): data points from columns and histograms (dense arrays,
// xrb.Histogram objects or xrb.HistogramCells), checked whole and then
// stored through the bulk path.
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <optional>

#include "bulk.h"
#include "xrb_py.h"
#include "xrblib_format.h"

namespace xrbpy {
namespace {

using bulk::Batch;
using bulk::HistShape;
using bulk::PointValues;

// A data key as the table of the record's values (RFXRBBulkFields) gives
// it: its name, how the record holds it (XRB_FIELD_KIND_INT32 for
// NodeNumber and ElementNumber, _INT16, _CODE for ElementType and
// ElementLocation: a 16-bit code, or a text whose leading number is the
// code, _REAL: float32) and its place in PointValues.
struct Key {
    const char* name;
    int kind;
    size_t offset;
};

// The table is built on the first call and then kept. Its index is the common handle for a key:
// KeyIndex() returns it, and AppendPoints() holds its columns in the same order.
const std::array<Key, XRB_POINT_FIELD_COUNT>& Keys() {
    static const std::array<Key, XRB_POINT_FIELD_COUNT> keys = [] {
        std::array<Key, XRB_POINT_FIELD_COUNT> table{};
        int count = 0;
        const XRBFieldInfo* fields = RFXRBBulkFields(&count);
        for (size_t i = 0; i < table.size() && i < static_cast<size_t>(count); ++i) {
            table[i] = Key{fields[i].key, fields[i].kind, fields[i].valueOffset};
        }
        return table;
    }();
    return keys;
}

// Finds a key by its exact name, case included. It gives -1 when there is none, which
// AppendPoints() turns into a KeyError.
int KeyIndex(const std::string& name) {
    for (size_t i = 0; i < Keys().size(); ++i) {
        if (name == Keys()[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string TypeName(py::handle object) { return py::cast<std::string>(py::type::handle_of(object).attr("__name__")); }

// The message can say that nothing was stored because columns are checked while AppendPoints() is
// still collecting its input. A call placed after bulk::Store() would make it untrue.
[[noreturn]] void Refuse(py::ssize_t row, const Key& key, const std::string& value, const char* range) {
    throw py::value_error("row " + std::to_string(row) + ", key '" + key.name + "': " + value +
                          " does not fit the record's " + range + "; nothing was stored");
}

// One column given for a key, as int64 or float64 values, checked against
// what the record can hold.
struct Column {
    // A key without a column keeps false here, and PutValue() then writes zero for it in every
    // row.
    bool present = false;
    // Just one of the two arrays is filled: reals for a _REAL key, ints for the other kinds.
    // PutValue() chooses by the same kind, so the two functions must agree.
    py::array_t<int64_t> ints;
    py::array_t<double> reals;
    py::ssize_t length = 0;
};

// Lets numpy make the array, decides by its dtype whether the key may take it, and tests each
// value against the record's field before anything is narrowed. The first value that does not fit
// raises an error that names its row, counted from 0.
Column MakeColumn(const Key& key, py::handle values) {
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(values);
    if (a.ndim() != 1) {
        throw py::value_error(std::string("column '") + key.name + "' must be 1-D, got " + std::to_string(a.ndim()) +
                              "-D");
    }
    // numpy's kind letter: i signed, u unsigned, f floating, U text, O objects. Booleans (b) and
    // complex numbers (c) match none of the tests below and are refused.
    char kind = py::cast<std::string>(a.dtype().attr("kind"))[0];
    Column c;
    c.present = true;
    c.length = a.size();
    if (key.kind == XRB_FIELD_KIND_REAL) {
        if (kind != 'i' && kind != 'u' && kind != 'f') {
            throw py::type_error(std::string("column '") + key.name + "' must hold numbers, got dtype " +
                                 py::cast<std::string>(py::str(a.dtype())));
        }
        // Integers and other float widths become contiguous float64 here, so the loop can walk a
        // plain pointer even when the input was a strided slice.
        c.reals = np.attr("ascontiguousarray")(a, "float64");
        const double* v = c.reals.data();
        for (py::ssize_t i = 0; i < c.length; ++i) {
            if (!std::isfinite(v[i])) {
                Refuse(i, key, py::cast<std::string>(py::repr(py::float_(v[i]))), "finite float32");
            }
            // A value such as 1e39 is finite as a double but lies beyond float32, so the cast in
            // PutValue() could not hold it.
            if (std::fabs(v[i]) > FLT_MAX) {
                Refuse(i, key, py::cast<std::string>(py::repr(py::float_(v[i]))), "float32 (at most 3.4028235e+38)");
            }
        }
        return c;
    }
    std::vector<int64_t> ints(static_cast<size_t>(c.length));
    // Text is for code keys alone. Object arrays come here too, so each item is tested for str,
    // and an int among them raises TypeError. Codes read from text still have to pass the 16-bit
    // check below.
    if (key.kind == XRB_FIELD_KIND_CODE && (kind == 'U' || kind == 'O')) {
        py::list items = a.attr("tolist")();
        for (py::ssize_t i = 0; i < c.length; ++i) {
            py::handle item = items[static_cast<size_t>(i)];
            if (!PyUnicode_Check(item.ptr())) {
                throw py::type_error(std::string("column '") + key.name + "' must hold codes or texts, got a " +
                                     TypeName(item));
            }
            ints[i] = LeadingInt(FromPy(item).c_str());
        }
    } else {
        // Floats are refused even when they are whole, such as 3.0, so no fraction is ever cut off
        // silently.
        if (kind != 'i' && kind != 'u') {
            throw py::type_error(std::string("column '") + key.name + "' must hold integers, got dtype " +
                                 py::cast<std::string>(py::str(a.dtype())));
        }
        // Cast to int64, the unsigned value 18446744073709551615 would become -1 and pass the
        // range check below, so large values are stopped first. The length test comes before
        // max(), which numpy refuses on an empty array.
        if (kind == 'u' && c.length > 0 && a.attr("max")() > py::int_(INT64_MAX)) {
            throw py::value_error(std::string("column '") + key.name + "' holds values beyond 64 bits");
        }
        py::array_t<int64_t, py::array::c_style | py::array::forcecast> v = np.attr("ascontiguousarray")(a, "int64");
        std::copy(v.data(), v.data() + c.length, ints.begin());
    }
    // INT16 and CODE keys share the 16-bit limits: 40000 is accepted for NodeNumber but refused
    // for ElementType.
    const bool wide = key.kind == XRB_FIELD_KIND_INT32;
    const int64_t low = wide ? INT32_MIN : INT16_MIN;
    const int64_t high = wide ? INT32_MAX : INT16_MAX;
    for (py::ssize_t i = 0; i < c.length; ++i) {
        if (ints[i] < low || ints[i] > high) {
            Refuse(i, key, std::to_string(ints[i]),
                   wide ? "32-bit field (-2147483648..2147483647)" : "16-bit field (-32768..32767)");
        }
    }
    c.ints = py::array_t<int64_t>(c.length, ints.data());
    return c;
}

// Writes one field of one point at the key's byte offset. The narrowing casts rely on MakeColumn()
// having checked the range, and i must lie below the column's length. A real is rounded to
// float32, so 0.1 is stored as about 0.100000001.
void PutValue(const Key& key, const Column& c, py::ssize_t i, PointValues* p) {
    char* at = reinterpret_cast<char*>(p) + key.offset;
    switch (key.kind) {
        case XRB_FIELD_KIND_INT32:
            *reinterpret_cast<int32_t*>(at) = c.present ? static_cast<int32_t>(c.ints.data()[i]) : 0;
            break;
        case XRB_FIELD_KIND_INT16:
        case XRB_FIELD_KIND_CODE:
            *reinterpret_cast<int16_t*>(at) = c.present ? static_cast<int16_t>(c.ints.data()[i]) : 0;
            break;
        case XRB_FIELD_KIND_REAL:
            *reinterpret_cast<float*>(at) = c.present ? static_cast<float>(c.reals.data()[i]) : 0.0f;
            break;
    }
}

// The batch being filled exists in memory alone, so a throw from the histogram checks leaves the
// file's points as they were. Points are numbered from 0.
[[noreturn]] void BadHistogram(py::ssize_t point, const std::string& what) {
    throw py::value_error("histogram of point " + std::to_string(point) + ": " + what + "; nothing was stored");
}

// The product is capped at 4294967295 because a cell's number is held in 32 bits. 65536 x 65535
// bins pass, while 65536 x 65536 are refused although each count is within its own limit.
void CheckShape(py::ssize_t point, long long rangeBins, long long meanBins) {
    // The order of the tests matters: both counts are bounded before they are multiplied, so the
    // product stays below 2^62 and cannot overflow long long.
    if (rangeBins < 1 || meanBins < 1 || rangeBins > INT_MAX || meanBins > INT_MAX ||
        rangeBins * meanBins > static_cast<long long>(UINT32_MAX)) {
        BadHistogram(point, "a histogram needs 1 to 2147483647 range bins and mean bins, got " +
                                std::to_string(rangeBins) + " x " + std::to_string(meanBins));
    }
}

// Refuses NaN and infinity; negative cycles pass. The bin numbers serve the message alone.
void CheckCycles(py::ssize_t point, double cycles, long long r, long long m) {
    if (!std::isfinite(cycles)) {
        BadHistogram(point, "bin (" + std::to_string(r) + ", " + std::to_string(m) + ") holds " +
                                py::cast<std::string>(py::repr(py::float_(cycles))) + " cycles");
    }
}

// Adds one dense block of unit bins (range bins x mean bins).
void AddDense(py::ssize_t point, const double* cycles, py::ssize_t rangeBins, py::ssize_t meanBins, Batch* b) {
    // Has to come first, since the casts to uint32_t below count on the limits it enforces.
    CheckShape(point, rangeBins, meanBins);
    // Unit bins mean a range width of 1 and means that start at 0 and go up by 1.
    b->shapes.push_back(HistShape{static_cast<uint32_t>(rangeBins), static_cast<uint32_t>(meanBins), 1.0, 0.0, 1.0});
    for (py::ssize_t c = 0; c < rangeBins * meanBins; ++c) {
        // Zero bins are left out, so the batch gets the used cells alone, in increasing order. NaN
        // differs from zero and therefore still reaches CheckCycles().
        if (cycles[c] != 0.0) {
            // Cells are numbered along the mean bins first. With 2 x 3 bins, cell 4 is range bin 4
            // / 3 = 1 and mean bin 4 % 3 = 1.
            CheckCycles(point, cycles[c], c / meanBins, c % meanBins);
            b->cells.push_back(static_cast<uint32_t>(c));
            b->cycles.push_back(cycles[c]);
        }
    }
    // One entry per point is needed even when no cell was added: a point's cells run from its own
    // entry up to the next one.
    b->cellStart.push_back(static_cast<int64_t>(b->cells.size()));
}

// Unlike AddDense(), this keeps the histogram's own bin widths and lowest mean, taken from its
// shape.
void AddHistogram(py::ssize_t point, int hist, Batch* b) {
    xrb::HistogramView view(hist);
    xrb::Shape s = view.shape();
    b->shapes.push_back(s.c());
    for (const xrb::Cell& c : view.used_cells()) {
        CheckCycles(point, c.cycles, c.range_bin, c.mean_bin);
        // The same numbering as in AddDense(): range bin times the number of mean bins, plus the
        // mean bin.
        b->cells.push_back(static_cast<uint32_t>(c.range_bin) * static_cast<uint32_t>(s.mean_bins) +
                           static_cast<uint32_t>(c.mean_bin));
        b->cycles.push_back(c.cycles);
    }
    b->cellStart.push_back(static_cast<int64_t>(b->cells.size()));
}

// Takes an xrb.HistogramCells (or any object with start, cell, cycles and
// shapes) into the batch, after checking every point's cells.
void AddCells(py::handle given, py::ssize_t n, Batch* b) {
    py::module_ np = py::module_::import("numpy");
    // Names the missing attribute up front, so the caller gets a TypeError about the cells and not
    // an AttributeError from further down.
    for (const char* name : {"start", "cell", "cycles", "shapes"}) {
        if (!py::hasattr(given, name)) {
            throw py::type_error(std::string("cells must be an xrb.HistogramCells (it has no '") + name + "')");
        }
    }
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> start =
        np.attr("asarray")(given.attr("start"), "int64");
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> cell =
        np.attr("asarray")(given.attr("cell"), "int64");
    py::array_t<double, py::array::c_style | py::array::forcecast> cycles =
        np.attr("asarray")(given.attr("cycles"), "float64");
    py::object shapes = np.attr("asarray")(given.attr("shapes"));
    // n points need n + 1 starts, the last one closing the last point: two points with 3 and 2
    // cells have start 0, 3, 5.
    if (static_cast<py::ssize_t>(py::len(shapes)) != n || start.ndim() != 1 || start.size() != n + 1) {
        throw py::value_error("cells hold " + std::to_string(py::len(shapes)) + " shapes and " +
                              std::to_string(start.size()) + " starts for " + std::to_string(n) + " points (need " +
                              std::to_string(n) + " and " + std::to_string(n + 1) + ")");
    }
    // These fields can be strided views into the structured array, so they are read through at(),
    // which follows the strides, and not through a plain pointer.
    py::array_t<int64_t, py::array::forcecast> rangeBins = np.attr("asarray")(shapes["range_bins"], "int64");
    py::array_t<int64_t, py::array::forcecast> meanBins = np.attr("asarray")(shapes["mean_bins"], "int64");
    py::array_t<double, py::array::forcecast> rangeWidth = np.attr("asarray")(shapes["range_width"], "float64");
    py::array_t<double, py::array::forcecast> meanMin = np.attr("asarray")(shapes["mean_min"], "float64");
    py::array_t<double, py::array::forcecast> meanWidth = np.attr("asarray")(shapes["mean_width"], "float64");
    const int64_t* s = start.data();
    if (s[0] != 0 || cell.size() != s[n] || cycles.size() != s[n]) {
        throw py::value_error("cells: start must run from 0 to the number of cells (" + std::to_string(cell.size()) +
                              "), got " + std::to_string(s[0]) + " to " + std::to_string(s[n]));
    }
    // Every start is checked before the first cell is read. With 4 cells and start 0, 9, 4 both
    // ends look right, yet the first point would read past the arrays.
    for (py::ssize_t i = 0; i < n; ++i) {
        if (s[i + 1] < s[i]) {
            BadHistogram(i, "start decreases (" + std::to_string(s[i]) + " then " + std::to_string(s[i + 1]) + ")");
        }
    }
    for (py::ssize_t i = 0; i < n; ++i) {
        const long long r = rangeBins.at(i), m = meanBins.at(i);
        CheckShape(i, r, m);
        // Written as !(width > 0.0) so that NaN, which fails every comparison, is refused as well.
        if (!(rangeWidth.at(i) > 0.0) || !std::isfinite(rangeWidth.at(i)) || !(meanWidth.at(i) > 0.0) ||
            !std::isfinite(meanWidth.at(i)) || !std::isfinite(meanMin.at(i))) {
            BadHistogram(i, "bin widths must be finite and positive and mean_min finite");
        }
        b->shapes.push_back(HistShape{static_cast<uint32_t>(r), static_cast<uint32_t>(m), rangeWidth.at(i),
                                      meanMin.at(i), meanWidth.at(i)});
        for (int64_t k = s[i]; k < s[i + 1]; ++k) {
            const int64_t c = cell.data()[k];
            if (c < 0 || c >= r * m) {
                BadHistogram(i, "cell " + std::to_string(c) + " lies outside its " + std::to_string(r) + " x " +
                                    std::to_string(m) + " bins");
            }
            // Strictly increasing cells also rule out duplicates. A point's first cell is not
            // compared, as the one before it belongs to another point.
            if (k > s[i] && c <= cell.data()[k - 1]) {
                BadHistogram(
                    i, "cells must increase, got " + std::to_string(cell.data()[k - 1]) + " then " + std::to_string(c));
            }
            // A listed cell with zero cycles is an error here, whereas AddDense() skips the zeros
            // of a dense block.
            if (!std::isfinite(cycles.data()[k]) || cycles.data()[k] == 0.0) {
                BadHistogram(i, "cell " + std::to_string(c) + " holds " +
                                    py::cast<std::string>(py::repr(py::float_(cycles.data()[k]))) +
                                    " cycles (finite and nonzero needed)");
            }
            b->cells.push_back(static_cast<uint32_t>(c));
            b->cycles.push_back(cycles.data()[k]);
        }
        b->cellStart.push_back(static_cast<int64_t>(b->cells.size()));
    }
}

}  // namespace

// Checks the columns first, then turns the histograms into one Batch and stores it with the GIL
// released. Returns the number of points stored, which is 0 without a call of bulk::Store() when
// there are no rows. All inputs given must agree on the number of rows.
int64_t AppendPoints(FileState& state, py::handle points, py::handle histograms, py::handle cells) {
    RCXRBBase* lib = state.Use();
    if (state.mode == XRB_MODE_READ) {
        ThrowReadOnly("cannot append data points", "xrb.File.append", "open it with 'a' to append");
    }
    if (!state.Appending()) {
        throw py::value_error("data points are appended to a file opened with 'a', 'w' or 'x'");
    }
    if (!histograms.is_none() && !cells.is_none()) {
        throw py::value_error("give the histograms or the cells, not both");
    }

    // The columns, by data key.
    std::array<Column, XRB_POINT_FIELD_COUNT> columns;
    std::vector<std::pair<std::string, py::object>> given;
    if (py::isinstance<py::array>(points)) {
        py::object names = py::reinterpret_borrow<py::array>(points).dtype().attr("names");
        if (names.is_none()) {
            throw py::type_error("points must be a structured array or a mapping of columns");
        }
        for (py::handle name : names) {
            given.emplace_back(py::cast<std::string>(name), points[name]);
        }
    } else if (py::hasattr(points, "keys")) {
        // Whatever has keys() and can be indexed by name works here, a dict among others.
        for (py::handle name : points.attr("keys")()) {
            if (!PyUnicode_Check(name.ptr())) {
                throw py::type_error("column names are str");
            }
            given.emplace_back(py::cast<std::string>(name), points[name]);
        }
    } else if (!points.is_none()) {
        throw py::type_error("points must be a structured array or a mapping of columns, got " + TypeName(points));
    }
    // Stays empty until the first input sets it, so a column of length 0 counts as given and
    // disagrees with one of length 5.
    std::optional<py::ssize_t> count;
    for (auto& [name, values] : given) {
        int index = KeyIndex(name);
        if (index < 0) {
            throw py::key_error("'" + name + "' is no data key");
        }
        columns[index] = MakeColumn(Keys()[index], values);
        if (count && *count != columns[index].length) {
            throw py::value_error("column '" + name + "' has " + std::to_string(columns[index].length) +
                                  " rows, others " + std::to_string(*count));
        }
        count = columns[index].length;
    }

    // The histograms: none, one 3-D array (points x range x mean), one item
    // per point, or cells.
    py::array_t<double, py::array::c_style | py::array::forcecast> block;
    bool fromBlock = false;
    py::object sequence;
    if (py::isinstance<py::array>(histograms)) {
        // A numpy array is always taken as the dense block and must be 3-D. Separate arrays per
        // point go in as a list or another sequence.
        fromBlock = true;
        block = py::module_::import("numpy").attr("ascontiguousarray")(histograms, "float64");
        if (block.ndim() != 3) {
            throw py::value_error("histograms as one array must be 3-D (points x range bins x mean bins)");
        }
        if (count && *count != block.shape(0)) {
            throw py::value_error("histograms hold " + std::to_string(block.shape(0)) + " points, the columns " +
                                  std::to_string(*count));
        }
        count = block.shape(0);
    } else if (!histograms.is_none()) {
        sequence = py::reinterpret_borrow<py::object>(histograms);
        // A generator has no length and can be read just once, so it is drained into a list before
        // it is counted and indexed.
        if (!py::hasattr(sequence, "__len__") || !py::hasattr(sequence, "__getitem__")) {
            sequence = py::list(sequence);
        }
        py::ssize_t length = static_cast<py::ssize_t>(py::len(sequence));
        if (count && *count != length) {
            throw py::value_error("histograms hold " + std::to_string(length) + " items, the columns " +
                                  std::to_string(*count) + " rows");
        }
        count = length;
    } else if (!cells.is_none()) {
        if (!py::hasattr(cells, "shapes")) {
            throw py::type_error("cells must be an xrb.HistogramCells, got " + TypeName(cells));
        }
        py::ssize_t length = static_cast<py::ssize_t>(py::len(cells.attr("shapes")));
        if (count && *count != length) {
            throw py::value_error("cells hold " + std::to_string(length) + " points, the columns " +
                                  std::to_string(*count) + " rows");
        }
        count = length;
    }
    // Histograms or cells given without columns still set the count; their points then get zero in
    // every field.
    const py::ssize_t n = count.value_or(0);
    if (n == 0) {
        return 0;
    }

    Batch batch;
    batch.points.resize(static_cast<size_t>(n), PointValues{});
    for (py::ssize_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < Keys().size(); ++k) {
            PutValue(Keys()[k], columns[k], i, &batch.points[i]);
        }
    }
    if (fromBlock) {
        for (py::ssize_t i = 0; i < n; ++i) {
            AddDense(i, block.data(i, 0, 0), block.shape(1), block.shape(2), &batch);
        }
    } else if (sequence) {
        for (py::ssize_t i = 0; i < n; ++i) {
            py::object item = sequence[py::int_(i)];
            // Items may differ from point to point: a Histogram keeps its own bins, while another
            // item is read as a 2-D array with unit bins.
            if (py::isinstance<Histogram>(item)) {
                AddHistogram(i, py::cast<const Histogram&>(item).handle(), &batch);
                continue;
            }
            py::array_t<double, py::array::c_style | py::array::forcecast> dense =
                py::module_::import("numpy").attr("asarray")(item, "float64");
            if (dense.ndim() != 2) {
                throw py::value_error("a histogram array is 2-D (range bins x mean bins), got " +
                                      std::to_string(dense.ndim()) + "-D (point " + std::to_string(i) + ")");
            }
            AddDense(i, dense.data(), dense.shape(0), dense.shape(1), &batch);
        }
    } else if (!cells.is_none()) {
        AddCells(cells, n, &batch);
    } else {
        // Empty histograms of the shape a new histogram has.
        HistRef empty = HistRef::create();
        for (py::ssize_t i = 0; i < n; ++i) {
            AddHistogram(i, empty.get(), &batch);
        }
    }

    // Declared outside the block below, so the count that Store() writes is still there when it
    // fails partway.
    int64_t stored = 0;
    std::optional<KorError> failure;
    {
        ++state.streamMoves;
        // The two guards end in reverse order: the GIL is taken back first, then the busy mark
        // goes. No Python object may be touched in between, which is why the input was copied into
        // a plain Batch.
        BusyGuard busy(state);
        py::gil_scoped_release unlocked;
        try {
            bulk::Store(lib, batch, &stored);
        } catch (const KorError& e) {
            // Held back until the state is brought up to date: points stored before the failure
            // must still be counted.
            failure = e;
        }
    }
    state.stored += stored;
    // A cell total remembered from an earlier full read no longer holds after an append. With -1,
    // ReadSelection() goes back to estimating it from the file's size.
    state.cellTotal = -1;
    if (failure) {
        throw *failure;
    }
    return stored;
}

}  // namespace xrbpy
