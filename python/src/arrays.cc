// Data points and histograms as numpy arrays, over the bulk path (bulk.h):
// points() with its selections, rows_of(), histogram_cells() and
// histogram_array().
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "bulk.h"
#include "format/dense_bound.h"
#include "prefault.h"
#include "xrb_py.h"

namespace xrbpy {
namespace {

using bulk::Batch;
using bulk::HistShape;
using bulk::PointValues;

// The numpy array that owns `values` (moved into it, no copy).
template <class Vector>
py::array Own(Vector&& values, const py::object& dtype,
              py::ssize_t itemSize = sizeof(typename std::decay_t<Vector>::value_type)) {
    using Held = std::decay_t<Vector>;
    // The capsule becomes the array's base, so the memory lives as long as an array or view refers
    // to it. The pointer given to numpy has to come from held, since values has been moved from.
    auto* held = new Held(std::move(values));
    py::capsule owner(held, [](void* p) { delete static_cast<Held*>(p); });
    return py::array(py::dtype::from_args(dtype), std::vector<py::ssize_t>{static_cast<py::ssize_t>(held->size())},
                     std::vector<py::ssize_t>{itemSize}, held->data(), owner);
}

// The three lists run in parallel, one entry per field. The item size is given outright, so
// padding at the end of a C++ struct belongs to the dtype and numpy steps from item to item just
// as the C++ array does.
py::object Dtype(const py::list& names, const py::list& formats, const py::list& offsets, size_t itemSize) {
    py::dict spec;
    spec["names"] = names;
    spec["formats"] = formats;
    spec["offsets"] = offsets;
    spec["itemsize"] = itemSize;
    return py::module_::import("numpy").attr("dtype")(spec);
}

// Which rows to read: a range, or a list of rows in the caller's order.
struct RowSelection {
    // For listed rows, first and count describe the smallest range that covers the list.
    // ReadSelection() reads that range and then picks the rows from it.
    int64_t first = 0;
    int64_t count = 0;
    bool listed = false;
    std::vector<int64_t> rows;  // when listed
};

// None selects everything, a slice becomes first and count, and anything else is taken as a list
// of row numbers. Rows past the end are not noticed here; ReadSelection() reports them for a list,
// while a range just comes out shorter.
RowSelection SelectRows(RCXRBBase* lib, py::handle rows) {
    RowSelection s;
    if (rows.is_none()) {
        // The largest int64 stands for "up to the end", so the points need not be counted first.
        s.count = std::numeric_limits<int64_t>::max();
        return s;
    }
    if (PySlice_Check(rows.ptr())) {
        py::slice slice = py::reinterpret_borrow<py::slice>(rows);
        py::object start = slice.attr("start"), stop = slice.attr("stop"), step = slice.attr("step");
        if (!step.is_none() && py::cast<long long>(step) != 1) {
            throw py::value_error("rows: a slice with a step other than 1; give the rows as an array instead");
        }
        int64_t a = start.is_none() ? 0 : py::cast<int64_t>(start);
        int64_t b = stop.is_none() ? std::numeric_limits<int64_t>::max() : py::cast<int64_t>(stop);
        // Negative bounds count from the end, as in Python, and only they cost a count of the
        // points. With 10 points, -3:-1 gives a = 7 and b = 9, so rows 7 and 8; a start of -20 is
        // clamped to 0.
        if (a < 0 || b < 0) {
            const int64_t total = bulk::Count(lib);
            a = a < 0 ? std::max<int64_t>(0, total + a) : a;
            b = b < 0 ? std::max<int64_t>(0, total + b) : b;
        }
        s.first = a;
        // A slice that ends at or before its start selects nothing and is no error, as in Python.
        s.count = b > a ? b - a : 0;
        return s;
    }
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> list =
        py::module_::import("numpy").attr("asarray")(rows, "int64");
    if (list.ndim() != 1) {
        throw py::value_error("rows: a slice or a 1-D array of row numbers");
    }
    s.listed = true;
    s.rows.assign(list.data(), list.data() + list.size());
    // Unlike the bounds of a slice, negative numbers in a list are refused. The message gives the
    // item's place so that it can be found in a long list.
    for (size_t i = 0; i < s.rows.size(); ++i) {
        if (s.rows[i] < 0) {
            throw py::index_error("rows: row " + std::to_string(s.rows[i]) + " (item " + std::to_string(i) +
                                  ") is negative");
        }
    }
    // Rows 9, 2, 5 give first 2 and count 8, so the rows between them are read too. An empty list
    // keeps count 0; minmax_element would return the end iterator for it, which must not be
    // dereferenced.
    if (!s.rows.empty()) {
        auto [low, high] = std::minmax_element(s.rows.begin(), s.rows.end());
        s.first = *low;
        s.count = *high - *low + 1;
    }
    return s;
}

// What a read does with the histograms: read and check them with the cells
// (kCells, the values dropped; kCellsAndValues, the values kept, both from
// one decode), read and check them for the points alone (kChecked), or skip
// them by the records' links unchecked (kSkipped, points alone).
enum class Histograms { kCells, kCellsAndValues, kChecked, kSkipped };

// The most cells that `points` points can hold in the file's bytes behind
// the header, each point a record and a histogram form of 48 + 12 n bytes:
// the cells of the file and what the short block area behind them would
// hold. A first read of every cell allocates its arrays with it, once.
// -1 when the file's size is unknown.
int64_t CellBound(const FileState& state, int64_t points) {
    std::error_code error;
    // This overload reports failure through error and does not throw, so an unreadable size costs
    // the estimate and not the read.
    const uintmax_t size = std::filesystem::file_size(state.path, error);
    if (error) {
        return -1;
    }
    const int64_t pointBytes = XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(0));
    // The room turns negative when the points claimed need more bytes than the file has; the max
    // makes that 0 cells. The division drops a partial entry: 1210 bytes at 12 per entry give 100
    // cells.
    const int64_t room = static_cast<int64_t>(size) - XRB_DATA_START - points * pointBytes;
    return std::max<int64_t>(0, room / static_cast<int64_t>(RCHistForm::kEntryBytes));
}

// Reads the selected rows; listed rows come in the caller's order.
Batch ReadSelection(FileState& state, const RowSelection& s, Histograms histograms) {
    const bool withCells = histograms == Histograms::kCells || histograms == Histograms::kCellsAndValues;
    // Also true for the two modes that read points alone; kCells is the one mode that drops the
    // values.
    const bool withValues = histograms != Histograms::kCells;
    RCXRBBase* lib = state.Use();
    // The arrays are allocated once: the points from the header's count,
    // the cells, for a read of every point, from the last such read or else
    // from the file's size.
    bulk::Expected expected;
    // A selection that starts past the header's count would give a negative size, hence the max.
    expected.points = std::max<int64_t>(0, HeaderPointCount(state) - s.first);
    // The file's total of cells is used as a size only when the read starts at row 0 and reaches
    // the header's count. For a part of the file it would be far too large.
    const bool whole = !s.listed && s.first == 0 && s.count >= expected.points;
    if (whole) {
        // cellTotal is negative while the total is unknown, as after an append. CellBound() then
        // gives an upper limit, which cellsExact marks as not exact.
        expected.cellsExact = state.cellTotal >= 0;
        expected.cells = expected.cellsExact ? state.cellTotal : CellBound(state, expected.points);
    }
    expected.prefaultThreads = PrefaultThreads(state.threads);
    Batch span;
    ++state.streamMoves;
    {
        // The guard is made before the GIL is released and ends after it is taken back, so the
        // state is marked busy for as long as other Python threads can run.
        BusyGuard busy(state);
        py::gil_scoped_release unlocked;
        // The three reads fill different parts of span: the first and the last give the points
        // alone, while bulk::Read() also gives shapes, cellStart, cells and cycles.
        if (histograms == Histograms::kSkipped) {
            bulk::ReadRecords(lib, s.first, s.count, &span.points);
        } else if (withCells) {
            bulk::Read(lib, s.first, s.count, &span, expected,
                       withValues ? bulk::Values::kKept : bulk::Values::kDropped);
        } else {
            bulk::ReadChecked(lib, s.first, s.count, &span.points, expected.points, expected.prefaultThreads);
        }
    }
    // Fewer points than asked for means that the read met the end, so its cells are the file's
    // total. If it returned just as many as asked, more points could follow, and the total is not
    // remembered.
    if (withCells && whole && span.size() < s.count) {
        state.cellTotal = static_cast<int64_t>(span.cells.size());  // every point read
    }
    // A range is handed on as it was read; one that runs past the last point is shorter, without
    // an error.
    if (!s.listed) {
        return span;
    }
    Batch out;
    if (withValues) {
        out.points.reserve(s.rows.size());
    }
    if (withCells) {
        out.shapes.reserve(s.rows.size());
        out.cellStart.reserve(s.rows.size() + 1);
    }
    // Rows are copied in the order of the list, and a row named twice is copied twice. Positions
    // are relative to the span: row 9 in a span that starts at 2 is item 7.
    for (size_t i = 0; i < s.rows.size(); ++i) {
        const int64_t at = s.rows[i] - s.first;
        // The read ended before this row, so the file has no such point. The count in the message
        // is taken to match the read: by records alone when the histograms were skipped.
        if (at >= span.size()) {
            throw py::index_error(
                "rows: row " + std::to_string(s.rows[i]) + " (item " + std::to_string(i) +
                ") is past the last point (the file holds " +
                std::to_string(histograms == Histograms::kSkipped ? bulk::CountRecords(lib) : bulk::Count(lib)) + ")");
        }
        if (withValues) {
            out.points.push_back(span.points[at]);
        }
        if (withCells) {
            out.shapes.push_back(span.shapes[at]);
            // A row's cells lie between its cellStart entry and the next. cells and cycles are
            // parallel arrays, so both copies must use the same limits.
            out.cells.insert(out.cells.end(), span.cells.begin() + span.cellStart[at],
                             span.cells.begin() + span.cellStart[at + 1]);
            out.cycles.insert(out.cycles.end(), span.cycles.begin() + span.cellStart[at],
                              span.cycles.begin() + span.cellStart[at + 1]);
            // The offsets are built anew, because those of the span follow the file's order. Two
            // rows with 4 and 3 cells, listed in reverse, give 0, 3, 7.
            out.cellStart.push_back(static_cast<int64_t>(out.cells.size()));
        }
    }
    return out;
}

// Called before the lookups and reads below, so a file opened for writing alone fails with a
// message that names the modes that can read.
void RequireReading(const FileState& state) {
    if (!state.Reading()) {
        throw py::value_error("data points are read from a file opened with 'r', 'r+' or 'a'");
    }
}

// Checks the range before the cast to int32, which would wrap: 4294967297 would become 1 and look
// up the wrong node.
py::array_t<int32_t> Int32Column(py::handle values, const char* name) {
    py::array a = py::module_::import("numpy").attr("asarray")(values);
    if (a.ndim() != 1) {
        throw py::value_error(std::string(name) + " must be 1-D");
    }
    char kind = py::cast<std::string>(a.dtype().attr("kind"))[0];
    if (kind != 'i' && kind != 'u') {
        throw py::type_error(std::string(name) + " must hold integers");
    }
    // The size is tested first because numpy has no minimum of an empty array. Comparing with
    // Python ints keeps large uint64 values exact.
    if (a.size() > 0 && (a.attr("min")() < py::int_(INT_MIN) || a.attr("max")() > py::int_(INT_MAX))) {
        throw py::value_error(std::string(name) + " holds values beyond 32 bits");
    }
    return py::module_::import("numpy").attr("ascontiguousarray")(a, "int32");
}

// Gives one row per (node, element) pair, in the order of the pairs, and a negative number where
// no point has the pair. What to do with those is up to the caller.
bulk::Array<int64_t> Lookup(FileState& state, py::handle nodes, py::handle elements) {
    py::array_t<int32_t> n = Int32Column(nodes, "nodes");
    py::array_t<int32_t> e = Int32Column(elements, "elements");
    if (n.size() != e.size()) {
        throw py::value_error("nodes holds " + std::to_string(n.size()) + " items, elements " +
                              std::to_string(e.size()));
    }
    RCXRBBase* lib = state.Use();
    bulk::Array<int64_t> rows(static_cast<size_t>(n.size()));
    ++state.streamMoves;
    {
        BusyGuard busy(state);
        py::gil_scoped_release unlocked;
        // The raw pointers stay valid without the GIL because n and e hold the arrays until the
        // function returns.
        bulk::Lookup(lib, static_cast<int64_t>(rows.size()), n.data(), e.data(), rows.data());
    }
    return rows;
}

// The rows that `rows` or the (nodes, elements) pairs select; a pair
// without a point raises KeyNotFound.
RowSelection Select(FileState& state, py::handle rows, py::handle nodes, py::handle elements) {
    RCXRBBase* lib = state.Use();
    RequireReading(state);
    // True when just one of the two is None; either alone cannot name a point.
    if (nodes.is_none() != elements.is_none()) {
        throw py::value_error("nodes and elements are given together");
    }
    if (nodes.is_none()) {
        return SelectRows(lib, rows);
    }
    if (!rows.is_none()) {
        throw py::value_error("select by rows or by nodes and elements, not both");
    }
    bulk::Array<int64_t> found = Lookup(state, nodes, elements);
    for (size_t i = 0; i < found.size(); ++i) {
        // The first missing pair ends the search. The columns are converted a second time to get
        // its numbers for the message, a cost paid on failure alone.
        if (found[i] < 0) {
            py::array_t<int32_t> n = Int32Column(nodes, "nodes");
            py::array_t<int32_t> e = Int32Column(elements, "elements");
            throw KorError(XRB_ERR_NO_DATA_POINT,
                           "no data point has node " + std::to_string(n.data()[i]) + " and element " +
                               std::to_string(e.data()[i]) + " (pair " + std::to_string(i) + ")",
                           "xrb.File.points", 0);
        }
    }
    // The rows found go the way of a list given by the caller, so the result keeps the order of
    // the pairs, duplicates included.
    py::array_t<int64_t> list(static_cast<py::ssize_t>(found.size()), found.data());
    return SelectRows(lib, list);
}

// Built once while the GIL is held. The reference is never given back, so no static destructor
// calls into Python at exit. The offsets come from the struct itself, but a field added to
// HistShape has to be named here too.
py::object ShapeDtype() {
    static PyObject* dtype = nullptr;
    if (dtype == nullptr) {
        dtype = Dtype(py::make_tuple("range_bins", "mean_bins", "range_width", "mean_min", "mean_width"),
                      py::make_tuple("u4", "u4", "f8", "f8", "f8"),
                      py::make_tuple(offsetof(HistShape, rangeBins), offsetof(HistShape, meanBins),
                                     offsetof(HistShape, rangeWidth), offsetof(HistShape, meanMin),
                                     offsetof(HistShape, meanWidth)),
                      sizeof(HistShape))
                    .release()
                    .ptr();
    }
    return py::reinterpret_borrow<py::object>(dtype);
}

// Moves the four cell arrays out of the batch, so they must not be read from it afterwards; its
// points are left alone. The arguments have to stay in the order start, cell, cycles, shapes.
py::object CellsObject(Batch&& batch) {
    py::module_ np = py::module_::import("numpy");
    py::object cells = py::module_::import("xrb._cells").attr("HistogramCells");
    return cells(Own(std::move(batch.cellStart), np.attr("dtype")("int64")),
                 Own(std::move(batch.cells), np.attr("dtype")("uint32")),
                 Own(std::move(batch.cycles), np.attr("dtype")("float64")), Own(std::move(batch.shapes), ShapeDtype()));
}

// The arrays a caller gives a read (out=), checked: values (none for
// histogram_cells()), shapes and start of the points, cell and cycles of
// their cells.
struct OutArrays {
    py::object values;  // None when not given
    // Holding these references keeps the caller's buffers alive while a read fills them without
    // the GIL.
    py::array start, cell, cycles, shapes;

    // Both are capacities: the arrays may be longer than what a read fills.
    int64_t Points() const { return static_cast<int64_t>(shapes.size()); }
    int64_t Cells() const { return static_cast<int64_t>(cell.size()); }
};

// Writes a shape as Python shows it: (5,) for one dimension, (2, 3) for two.
std::string ShapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) text += (d ? ", " : "") + std::to_string(a.shape(d));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// `item` as one array of out=: a writeable, C-contiguous 1-D numpy array
// of `dtype` (named `dtypeName` in the message).
py::array OutArray(py::handle item, const std::string& name, const py::object& dtype, const char* dtypeName) {
    // Nothing is converted here, because a converted copy would take the data while the caller's
    // own array stayed unfilled. The checks make sure that C++ can write through a plain pointer.
    const std::string what = "out: " + name + " must be a writeable, contiguous 1-D numpy array of " + dtypeName;
    if (!py::isinstance<py::array>(item)) {
        throw py::type_error(what + ", not " + py::cast<std::string>(py::str(py::type::of(item).attr("__name__"))));
    }
    py::array a = py::reinterpret_borrow<py::array>(item);
    // Byte order, and for structured dtypes the field offsets, count in this comparison, so an
    // array laid out differently from the C++ struct is refused.
    if (!a.dtype().equal(py::dtype::from_args(dtype))) {
        throw py::type_error(what + ", not " + py::cast<std::string>(py::str(a.dtype())));
    }
    if (a.ndim() != 1 || (a.flags() & py::array::c_style) == 0 || !a.writeable()) {
        throw py::value_error(what + "; it has shape " + ShapeText(a) +
                              ((a.flags() & py::array::c_style) == 0 ? ", not contiguous" : "") +
                              (!a.writeable() ? ", read-only" : ""));
    }
    return a;
}

// The cells part of out=: an xrb.HistogramCells or (start, cell, cycles,
// shapes); start has one entry more than shapes, cycles as many as cell.
void TakeOutCells(py::handle cells, OutArrays* out) {
    py::object items[4];
    if (py::isinstance(cells, py::module_::import("xrb._cells").attr("HistogramCells"))) {
        items[0] = cells.attr("start");
        items[1] = cells.attr("cell");
        items[2] = cells.attr("cycles");
        items[3] = cells.attr("shapes");
    } else if ((py::isinstance<py::tuple>(cells) || py::isinstance<py::list>(cells)) && py::len(cells) == 4) {
        for (size_t i = 0; i < 4; ++i) items[i] = py::reinterpret_borrow<py::sequence>(cells)[i];
    } else {
        throw py::type_error("out: the cells go as an xrb.HistogramCells or a tuple (start, cell, cycles, shapes)");
    }
    py::module_ np = py::module_::import("numpy");
    out->start = OutArray(items[0], "start", np.attr("dtype")("int64"), "int64");
    out->cell = OutArray(items[1], "cell", np.attr("dtype")("uint32"), "uint32");
    out->cycles = OutArray(items[2], "cycles", np.attr("dtype")("float64"), "float64");
    out->shapes = OutArray(items[3], "shapes", ShapeDtype(), "xrb.histogram_shape_dtype");
    // The arrays are checked against each other only. Whether they have room for the selected rows
    // shows during the read, and TooSmall() reports it.
    if (out->start.size() != out->shapes.size() + 1) {
        throw py::value_error("out: start needs one entry more than shapes (" + std::to_string(out->shapes.size() + 1) +
                              "), it has " + std::to_string(out->start.size()));
    }
    if (out->cycles.size() != out->cell.size()) {
        throw py::value_error("out: cycles needs as many entries as cell (" + std::to_string(out->cell.size()) +
                              "), it has " + std::to_string(out->cycles.size()));
    }
}

// The first `n` entries of `a`.
py::object Head(const py::array& a, int64_t n) { return a[py::slice(0, static_cast<py::ssize_t>(n), 1)]; }

// cellsLeftOut tells the two cases apart: 0 or more when the cells ran out, negative when the
// points did.
[[noreturn]] void TooSmall(const OutArrays& out, const bulk::Filled& filled) {
    if (filled.cellsLeftOut >= 0) {
        throw py::value_error("out: cell and cycles have room for " + std::to_string(out.Cells()) +
                              " cells, fewer than the rows need (row " + std::to_string(filled.firstLeftOut) +
                              " does not fit behind the " + std::to_string(filled.cells) + " cells before it)");
    }
    throw py::value_error("out: shapes has room for " + std::to_string(out.Points()) +
                          " points, fewer than the rows hold (row " + std::to_string(filled.firstLeftOut) +
                          " does not fit)");
}

// Reads the selected rows with their cells into `out`: a range straight
// into its arrays, listed rows from a read of their span. Gives the views
// of what was filled: (values or None, HistogramCells).
std::pair<py::object, py::object> ReadIntoOut(FileState& state, const RowSelection& s, OutArrays& out) {
    const bool withValues = !out.values.is_none();
    // A null pointer tells the read that no point values are wanted, as for histogram_cells().
    PointValues* values =
        withValues ? static_cast<PointValues*>(py::reinterpret_borrow<py::array>(out.values).mutable_data()) : nullptr;
    bulk::Room room{values,
                    static_cast<HistShape*>(out.shapes.mutable_data()),
                    static_cast<int64_t*>(out.start.mutable_data()),
                    static_cast<uint32_t*>(out.cell.mutable_data()),
                    static_cast<double*>(out.cycles.mutable_data()),
                    out.Points(),
                    out.Cells()};
    bulk::Filled filled;
    if (!s.listed) {
        RCXRBBase* lib = state.Use();
        ++state.streamMoves;
        BusyGuard busy(state);
        py::gil_scoped_release unlocked;
        filled = bulk::ReadInto(lib, s.first, s.count, room);
    } else {
        // A list may be in any order and may repeat rows, so it goes through a batch of its own
        // and is copied from there.
        Batch batch = ReadSelection(state, s, withValues ? Histograms::kCellsAndValues : Histograms::kCells);
        const int64_t n = batch.size();
        const int64_t cells = static_cast<int64_t>(batch.cells.size());
        // Tested before the first copy, so a refusal of listed rows leaves the caller's arrays
        // untouched.
        if (n > room.points || cells > room.cells_) {
            // The first listed row that does not fit.
            int64_t at = std::min(n, room.points);
            while (at > 0 && batch.cellStart[at] > room.cells_) --at;
            // The loop has stepped back to the last offset that fits. With cellStart 0, 4, 9, 12
            // and room for 3 points and 10 cells, at goes from 3 to 2: 2 points and 9 cells fit, 1
            // cell stays free, and the third listed row is reported.
            filled.points = at;
            filled.cells = batch.cellStart[at];
            filled.firstLeftOut = s.rows[static_cast<size_t>(at)];
            filled.cellsLeftOut = at < room.points ? room.cells_ - filled.cells : -1;
            TooSmall(out, filled);
        }
        if (withValues) std::memcpy(room.values, batch.points.data(), static_cast<size_t>(n) * sizeof(PointValues));
        std::memcpy(room.shapes, batch.shapes.data(), static_cast<size_t>(n) * sizeof(HistShape));
        // One entry more than there are points. The room for it is there because TakeOutCells()
        // requires start to be one longer than shapes.
        std::memcpy(room.cellStart, batch.cellStart.data(), static_cast<size_t>(n + 1) * sizeof(int64_t));
        std::memcpy(room.cells, batch.cells.data(), static_cast<size_t>(cells) * sizeof(uint32_t));
        std::memcpy(room.cycles, batch.cycles.data(), static_cast<size_t>(cells) * sizeof(double));
        filled.points = n;
        filled.cells = cells;
    }
    // Reached with a row left out by a range read alone, as the listed rows have already thrown
    // above.
    if (filled.firstLeftOut >= 0) TooSmall(out, filled);
    py::object cells = py::module_::import("xrb._cells").attr("HistogramCells");
    // The views share the caller's memory and end where the filled part ends. start keeps its
    // closing entry, hence the + 1.
    py::object view = cells(Head(out.start, filled.points + 1), Head(out.cell, filled.cells),
                            Head(out.cycles, filled.cells), Head(out.shapes, filled.points));
    py::object points =
        withValues ? Head(py::reinterpret_borrow<py::array>(out.values), filled.points) : py::object(py::none());
    return {points, view};
}

}  // namespace

// Built from the same field table and offsets that PutValue() writes by, so the batch's points can
// be shown to numpy without a copy. It is kept for the whole run, like the dtype of the shapes.
py::object StoredPointDtype() {
    static PyObject* dtype = nullptr;
    if (dtype == nullptr) {
        int count = 0;
        const XRBFieldInfo* fields = RFXRBBulkFields(&count);
        py::list names, formats, offsets;
        for (int i = 0; i < count; ++i) {
            names.append(fields[i].key);
            // The 16-bit integers and the codes share i2; a code therefore comes back as its
            // number, even if it was appended as text.
            formats.append(fields[i].kind == XRB_FIELD_KIND_REAL    ? "f4"
                           : fields[i].kind == XRB_FIELD_KIND_INT32 ? "i4"
                                                                    : "i2");
            offsets.append(fields[i].valueOffset);
        }
        dtype = Dtype(names, formats, offsets, sizeof(PointValues)).release().ptr();
    }
    return py::reinterpret_borrow<py::object>(dtype);
}

py::object HistogramShapeDtype() { return ShapeDtype(); }

// Makes a dict of one point by walking the field table. The values are copied out with memcpy,
// which asks nothing about the alignment or type at the byte offset.
py::dict PointDict(const bulk::PointValues& p) {
    py::dict out;
    int count = 0;
    const XRBFieldInfo* fields = RFXRBBulkFields(&count);
    for (int i = 0; i < count; ++i) {
        const char* at = reinterpret_cast<const char*>(&p) + fields[i].valueOffset;
        switch (fields[i].kind) {
            case XRB_FIELD_KIND_INT32: {
                int32_t value;
                std::memcpy(&value, at, sizeof value);
                out[fields[i].key] = value;
                break;
            }
            case XRB_FIELD_KIND_REAL: {
                float value;
                std::memcpy(&value, at, sizeof value);
                // Python floats are doubles, so the float32 rounding becomes visible: a stored 0.1
                // comes back as 0.10000000149011612.
                out[fields[i].key] = static_cast<double>(value);
                break;
            }
            default: {  // the 16-bit integers and codes
                int16_t value;
                std::memcpy(&value, at, sizeof value);
                out[fields[i].key] = value;
                break;
            }
        }
    }
    return out;
}

// Settles which arguments go together before anything is read, then takes one of two ways: with
// out= the caller's arrays are filled and views of them returned, otherwise new arrays are made
// from a Batch. The result is the points alone, or a pair with the cells.
py::object ReadPoints(FileState& state, py::handle fields, py::handle rows, py::handle nodes, py::handle elements,
                      py::handle histogramsArg, bool cells, py::handle out) {
    // Without cells the points alone are read and checked, records and
    // links; with cells every histogram is read and checked.
    const std::string histograms =
        histogramsArg.is_none() ? (cells ? "check" : "skip") : py::cast<std::string>(histogramsArg);
    if (histograms != "check" && histograms != "skip") {
        throw py::value_error("histograms: 'check' or 'skip', not '" + histograms + "'");
    }
    if (cells && histograms == "skip") {
        throw py::value_error(
            "cells=True reads and checks every histogram for its cells; it does not go with histograms='skip'");
    }
    if (!out.is_none()) {
        if (!cells) {
            throw py::value_error("out= goes with cells=True: give (points, cells) to fill");
        }
        // The read writes whole PointValues structs, so an array with just some of the fields
        // could not take them.
        if (!fields.is_none()) {
            throw py::value_error("out= fills every field of the points; it does not go with fields=");
        }
    }
    RowSelection s = Select(state, rows, nodes, elements);
    if (!out.is_none()) {
        if (!py::isinstance<py::tuple>(out) && !py::isinstance<py::list>(out)) {
            throw py::type_error("out: a pair (points, cells) for cells=True");
        }
        if (py::len(out) != 2) {
            throw py::value_error("out: a pair (points, cells) for cells=True, not " + std::to_string(py::len(out)) +
                                  " items");
        }
        py::sequence pair = py::reinterpret_borrow<py::sequence>(out);
        OutArrays arrays;
        TakeOutCells(pair[1], &arrays);
        py::array values = OutArray(pair[0], "points", StoredPointDtype(), "xrb.point_dtype");
        // The capacity for points is taken from shapes alone, so an array of points that is
        // shorter would be written past its end.
        if (values.size() != arrays.shapes.size()) {
            throw py::value_error("out: points needs as many entries as shapes (" +
                                  std::to_string(arrays.shapes.size()) + "), it has " + std::to_string(values.size()));
        }
        arrays.values = values;
        auto [points, view] = ReadIntoOut(state, s, arrays);
        return py::make_tuple(points, view);
    }
    const Histograms read = cells                  ? Histograms::kCellsAndValues
                            : histograms == "skip" ? Histograms::kSkipped
                                                   : Histograms::kChecked;
    Batch batch = ReadSelection(state, s, read);
    // Takes the points out of the batch and leaves the cell arrays, which CellsObject() still
    // needs below.
    py::object all = Own(std::move(batch.points), StoredPointDtype());
    if (!fields.is_none()) {
        py::list names;
        for (py::handle name : fields) {
            names.append(name);
        }
        // Picking several fields gives a view that keeps the old offsets and item size.
        // repack_fields() copies it into a dtype without the gaps, with the fields in the order
        // asked for.
        py::object picked = all[names];
        all = py::module_::import("numpy.lib.recfunctions").attr("repack_fields")(picked);
    }
    if (!cells) {
        return all;
    }
    return py::make_tuple(all, CellsObject(std::move(batch)));
}

// Pairs without a point keep their negative row in the result, whereas Select() raises an error
// for them.
py::array RowsOf(FileState& state, py::handle nodes, py::handle elements) {
    state.Use();
    RequireReading(state);
    bulk::Array<int64_t> rows = Lookup(state, nodes, elements);
    return Own(std::move(rows), py::module_::import("numpy").attr("dtype")("int64"));
}

py::array ReadCellCounts(FileState& state) {
    RCXRBBase* lib = state.Use();
    RequireReading(state);
    bulk::Array<int64_t> counts;
    {
        BusyGuard busy(state);
        py::gil_scoped_release unlocked;
        // Fills a plain array while the GIL is released; it becomes a numpy array only after the
        // lock is held again.
        bulk::CellCounts(lib, &counts);
    }
    return Own(std::move(counts), py::module_::import("numpy").attr("dtype")("int64"));
}

py::object ReadHistogramCells(FileState& state, py::handle rows, py::handle out) {
    RowSelection s = Select(state, rows, py::none(), py::none());
    if (!out.is_none()) {
        OutArrays arrays;
        // None makes ReadIntoOut() skip the point values, so the first item of its result is None
        // and the second one is returned.
        arrays.values = py::none();
        TakeOutCells(out, &arrays);
        return ReadIntoOut(state, s, arrays).second;
    }
    return CellsObject(ReadSelection(state, s, Histograms::kCells));
}

// Reads the cells and spreads them over a dense array of points x range bins x mean bins. This
// needs one shape for all points, and the size is checked before the array is allocated.
py::array ReadHistogramArray(FileState& state, py::handle rows) {
    RowSelection s = Select(state, rows, py::none(), py::none());
    Batch batch = ReadSelection(state, s, Histograms::kCells);
    const py::ssize_t n = static_cast<py::ssize_t>(batch.size());
    // With no points selected there is no shape to take, and the result has the shape (0, 1, 1).
    uint32_t rangeBins = 1, meanBins = 1;
    for (py::ssize_t i = 0; i < n; ++i) {
        const HistShape& a = batch.shapes[0];
        const HistShape& b = batch.shapes[i];
        // Widths and means are compared exactly, without a tolerance, because the dense array has
        // no place to record a shape per point.
        if (a.rangeBins != b.rangeBins || a.meanBins != b.meanBins || a.rangeWidth != b.rangeWidth ||
            a.meanMin != b.meanMin || a.meanWidth != b.meanWidth) {
            auto text = [](const HistShape& h) {
                return std::to_string(h.rangeBins) + " x " + std::to_string(h.meanBins) + " bins (range width " +
                       ShapeNumber(h.rangeWidth) + ", mean from " + ShapeNumber(h.meanMin) + " by " +
                       ShapeNumber(h.meanWidth) + ")";
            };
            // Turns batch positions back into row numbers of the file: item 2 of a range that
            // starts at 5 is row 7, and for a list it is the third number given.
            const int64_t rowA = s.listed ? s.rows[0] : s.first;
            const int64_t rowB = s.listed ? s.rows[i] : s.first + i;
            throw py::value_error("histogram_array needs one shape for every point: row " + std::to_string(rowA) +
                                  " has " + text(a) + ", row " + std::to_string(rowB) + " has " + text(b) +
                                  "; use histogram_cells() for mixed shapes");
        }
    }
    if (n > 0) {
        rangeBins = batch.shapes[0].rangeBins;
        meanBins = batch.shapes[0].meanBins;
    }
    if (!xrb::DenseFits(static_cast<uint64_t>(n), rangeBins, meanBins)) {
        throw py::value_error(xrb::DenseRefusal("histogram_array", static_cast<uint64_t>(n), rangeBins, meanBins,
                                                "use histogram_cells() for the cells alone, or fewer rows"));
    }
    // The batch holds the used cells alone, so every bin it does not name has to start out as
    // zero.
    py::array_t<double> out =
        py::module_::import("numpy").attr("zeros")(py::make_tuple(n, rangeBins, meanBins), "float64");
    double* data = out.mutable_data();
    // Widened before the multiplication, since the product of two 32-bit counts could wrap in
    // uint32_t.
    const size_t plane = static_cast<size_t>(rangeBins) * meanBins;
    for (py::ssize_t i = 0; i < n; ++i) {
        for (int64_t c = batch.cellStart[i]; c < batch.cellStart[i + 1]; ++c) {
            // Without this test, a cell number beyond the shape would write into the next point's
            // plane or past the end of the array.
            if (batch.cells[c] >= plane) {
                throw KorError(KOR_ERR_FORMAT,
                               "histogram cell " + std::to_string(batch.cells[c]) + " lies outside its shape",
                               "xrb.File.histogram_array", 0);
            }
            // With 2 x 3 bins a plane has 6 values, so cell 4 of point 1 goes to index 1 * 6 + 4 =
            // 10, which is out[1, 1, 1].
            data[static_cast<size_t>(i) * plane + batch.cells[c]] = batch.cycles[c];
        }
    }
    return out;
}

}  // namespace xrbpy
