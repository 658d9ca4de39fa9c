// The fatigue functions of xrb._xrb, over the C interface of xrbfatigue.h:
// xrb.fatigue (xrb/fatigue.py) builds its user-facing functions on them.
//
// Each call opens its own library object on the file in read mode, so that
// a File object in use elsewhere (or none at all) does not matter, and
// releases the interpreter lock while the points are read and worked on.
#include <cmath>
#include <vector>

#include "xrb_py.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrblib.hpp"

namespace xrbpy {
namespace {

// The setup of xrbfatigue.h with the arrays it points into.
struct Setup {
    // These vectors own the data; the curves and the setup below hold raw pointers into them. A
    // filled Setup must therefore outlive the library call and must not be copied, as the copy's
    // pointers would still lead to the arrays of the first.
    std::vector<XRBSNCurve> curves;
    std::vector<std::vector<double>> tables;  // life, stress, life, stress, ...
    std::vector<int32_t> groups, materials;
    XRBFatigueSetup setup{};
};

// curves: a sequence of (material, mean stress, sri1, b1, nc1, b2, table)
// with table None or a sequence of (N, S); groups: a mapping of group
// numbers to material indices.
// correction: (code, parameter 0, parameter 1, miner).
void MakeSetup(py::sequence curves, py::tuple correction, double designCriterion, py::dict groups, Setup* out) {
    // Room for two tables per curve, so that the outer vector never reallocates in the loop.
    // Without it, the second emplace_back below could move the vectors and leave the reference
    // `life` dangling.
    out->tables.reserve(2 * py::len(curves));
    for (py::handle item : curves) {
        py::tuple c = py::cast<py::tuple>(item);
        if (c.size() != 7) throw py::value_error("a curve is (material, mean_stress, sri1, b1, nc1, b2, table)");
        XRBSNCurve curve{};
        curve.material = py::cast<int32_t>(c[0]);
        curve.meanStress = py::cast<double>(c[1]);
        // Without a table the four parameters are read, and the table pointers stay null with a
        // count of 0. With one, the parameters are ignored and stay 0 from the initialisation of
        // the curve.
        if (c[6].is_none()) {
            curve.sri1 = py::cast<double>(c[2]);
            curve.b1 = py::cast<double>(c[3]);
            curve.nc1 = py::cast<double>(c[4]);
            curve.b2 = py::cast<double>(c[5]);
        } else {
            std::vector<double>& life = out->tables.emplace_back();
            std::vector<double>& stress = out->tables.emplace_back();
            for (py::handle point : py::cast<py::sequence>(c[6])) {
                py::sequence pair = py::cast<py::sequence>(point);
                if (py::len(pair) != 2) throw py::value_error("a table point is (N, S)");
                life.push_back(py::cast<double>(pair[0]));
                stress.push_back(py::cast<double>(pair[1]));
            }
            // Count and pointers are taken only after the last point is in, since each push_back
            // may move the data.
            curve.tablePoints = static_cast<int32_t>(life.size());
            curve.tableLife = life.data();
            curve.tableStress = stress.data();
        }
        out->curves.push_back(curve);
    }
    for (auto [group, material] : groups) {
        // The two vectors run in parallel: entry i of `materials` belongs to entry i of `groups`.
        out->groups.push_back(py::cast<int32_t>(group));
        out->materials.push_back(py::cast<int32_t>(material));
    }
    XRBFatigueSetup& s = out->setup;
    // Set only after both loops, when `curves`, `groups` and `materials` have stopped growing and
    // their data() pointers stay valid.
    s.curveCount = static_cast<int32_t>(out->curves.size());
    s.curves = out->curves.data();
    if (correction.size() != 4) throw py::value_error("a correction is (code, parameter, parameter, miner)");
    s.correction = py::cast<int32_t>(correction[0]);
    s.correctionParameters[0] = py::cast<double>(correction[1]);
    s.correctionParameters[1] = py::cast<double>(correction[2]);
    s.miner = py::cast<int32_t>(correction[3]);
    s.designCriterion = designCriterion;
    s.groupCount = static_cast<int32_t>(out->groups.size());
    s.groups = out->groups.data();
    s.groupMaterials = out->materials.data();
}

// threads: the setting of RFXRBBulkSetThreads; -1 keeps the library's
// default (XRB_BULK_THREADS or 1).
xrb::Library OpenForReading(const std::string& path, int threads = -1) {
    // Clears what an earlier call may have left in the error record before the file is opened. Any
    // negative `threads` keeps the default, while 0 is passed on to the library as a setting.
    ClearError();
    xrb::Library lib;
    lib.open(path, XRB_MODE_READ);
    if (threads >= 0) Call("RFXRBBulkSetThreads", [&] { return RFXRBBulkSetThreads(lib.get(), threads); });
    return lib;
}

int64_t PointCount(RCXRBBase* lib) {
    int64_t points = 0;
    Call("RFXRBBulkCount", [&] { return RFXRBBulkCount(lib, &points, nullptr); });
    return points;
}

// rows [first, first + count); count -1: to the last point.
int64_t RowsWanted(RCXRBBase* lib, int64_t first, int64_t count) {
    // With 10 points and first 4, a count of -1 gives 6; with first 12 the difference is -2 and
    // becomes 0, an empty result. A count that is not negative is passed on as given, without a
    // look at the size of the file.
    return count < 0 ? std::max<int64_t>(PointCount(lib) - first, 0) : count;
}

// Everything that touches Python objects happens before the lock is released: the setup is
// converted, the result arrays are allocated, and their raw pointers taken. The library then
// writes one damage and one life per row straight into the arrays.
py::tuple Damage(const std::string& path, py::sequence curves, py::tuple correction, double design, py::dict groups,
                 double scale, int64_t first, int64_t count, int threads) {
    Setup setup;
    MakeSetup(curves, correction, design, groups, &setup);
    xrb::Library lib = OpenForReading(path, threads);
    count = RowsWanted(lib.get(), first, count);
    py::array_t<double> damage(count), life(count);
    double* d = damage.mutable_data();
    double* l = life.mutable_data();
    int ok = 0;
    {
        // The block ends before `ok` is tested, so the lock is held again when an error is thrown
        // or the result is built. No Python object may be used inside it.
        py::gil_scoped_release unlocked;
        ClearError();
        ok = RFXRBFatigueDamage(lib.get(), &setup.setup, scale, first, count, d, l);
    }
    if (!ok) ThrowLast("RFXRBFatigueDamage");
    return py::make_tuple(damage, life);
}

// Follows the same steps as Damage, but fills a single array with one scale per row.
py::array_t<double> ScaleForLife(const std::string& path, py::sequence curves, py::tuple correction, double design,
                                 py::dict groups, double target, double tolerance, int64_t first, int64_t count,
                                 int threads) {
    Setup setup;
    MakeSetup(curves, correction, design, groups, &setup);
    xrb::Library lib = OpenForReading(path, threads);
    count = RowsWanted(lib.get(), first, count);
    py::array_t<double> scale(count);
    double* s = scale.mutable_data();
    int ok = 0;
    {
        py::gil_scoped_release unlocked;
        ClearError();
        ok = RFXRBFatigueScaleForLife(lib.get(), &setup.setup, target, tolerance, first, count, s);
    }
    if (!ok) ThrowLast("RFXRBFatigueScaleForLife");
    return scale;
}

// Calls the library twice: once with room for 0 cells to learn their number, then with arrays of
// exactly that size. A row without cells gives empty arrays.
py::dict CellDamage(const std::string& path, py::sequence curves, py::tuple correction, double design, py::dict groups,
                    double scale, int64_t row) {
    Setup setup;
    MakeSetup(curves, correction, design, groups, &setup);
    xrb::Library lib = OpenForReading(path);
    XRBHistShape shape{};
    int64_t cellCount = 0;
    ClearError();
    // Ask for the number of cells first; a failure other than too little
    // room is the answer.
    if (!RFXRBFatigueCellDamage(lib.get(), &setup.setup, scale, row, 0, &shape, nullptr, nullptr, nullptr,
                                &cellCount) &&
        cellCount == 0) {
        ThrowLast("RFXRBFatigueCellDamage");
    }
    py::array_t<uint32_t> cells(cellCount);
    py::array_t<double> cycles(cellCount), damage(cellCount);
    Call("RFXRBFatigueCellDamage", [&] {
        return RFXRBFatigueCellDamage(lib.get(), &setup.setup, scale, row, cellCount, &shape, cells.mutable_data(),
                                      cycles.mutable_data(), damage.mutable_data(), &cellCount);
    });
    py::dict out;
    out["range_bins"] = shape.rangeBins;
    out["mean_bins"] = shape.meanBins;
    out["range_width"] = shape.rangeWidth;
    out["mean_min"] = shape.meanMin;
    out["mean_width"] = shape.meanWidth;
    out["cells"] = cells;
    out["cycles"] = cycles;
    out["damage"] = damage;
    return out;
}

// Needs no curves, as the slope `m` and the reference cycles come as plain numbers. The thread
// setting is left at its default.
py::array_t<double> EquivalentRange(const std::string& path, double m, double referenceCycles, double scale,
                                    int64_t first, int64_t count) {
    xrb::Library lib = OpenForReading(path);
    count = RowsWanted(lib.get(), first, count);
    py::array_t<double> range(count);
    double* r = range.mutable_data();
    int ok = 0;
    {
        py::gil_scoped_release unlocked;
        ClearError();
        ok = RFXRBFatigueEquivalentRange(lib.get(), m, referenceCycles, scale, first, count, r);
    }
    if (!ok) ThrowLast("RFXRBFatigueEquivalentRange");
    return range;
}

py::tuple Units(const std::string& path) {
    xrb::Library lib = OpenForReading(path);
    double number = 0.0;
    // The library is told the size of the buffer, which starts as an empty string; ToPy then reads
    // it up to its terminating zero.
    char units[1024] = "";
    Call("RFXRBFatigueUnits", [&] { return RFXRBFatigueUnits(lib.get(), &number, units, sizeof units); });
    return py::make_tuple(number, ToPy(units));
}

// Node, element and group of the given rows, through the bulk read.
py::tuple RowValues(const std::string& path, py::array_t<int64_t, py::array::c_style | py::array::forcecast> rows) {
    // The parameter type makes numpy hand over a contiguous int64 array, converting or copying
    // where needed, so that data()[i] below is right for slices and other integer types too.
    xrb::Library lib = OpenForReading(path);
    int64_t points = 0, fileCells = 0;
    Call("RFXRBBulkCount", [&] { return RFXRBBulkCount(lib.get(), &points, &fileCells); });
    const int64_t n = rows.size();
    py::array_t<int32_t> nodes(n), elements(n), groups(n);
    XRBPointValues values{};
    XRBHistShape shape{};
    int64_t cellStart[2] = {0, 0};
    // Starts with room for all cells of the file but at most 65536, and at least 1: 1000 cells in
    // the file give 1000 entries, 1000000 give 65536, and 0 gives 1. The two vectors are kept for
    // all rows, so they are not allocated anew for each.
    std::vector<uint32_t> cells(static_cast<size_t>(std::max<int64_t>(std::min<int64_t>(fileCells, 1 << 16), 1)));
    std::vector<double> cycles(cells.size());
    for (int64_t i = 0; i < n; ++i) {
        const int64_t row = rows.data()[i];
        // Negative rows are refused as well and do not count from the end as in Python indexing.
        if (row < 0 || row >= points) throw py::index_error("row " + std::to_string(row) + " is not in the file");
        int64_t read = 0;
        ClearError();
        // Reads one point at a time, so the rows may come in any order and repeat; the results
        // keep the order of `rows`. The cells are read along with the values but not used.
        if (!xrb::bulk_read(lib.get(), row, 1, &values, &shape, cellStart, cells, cycles, 0, &read)) {
            ThrowLast("RFXRBBulkRead");
        }
        nodes.mutable_data()[i] = values.node;
        elements.mutable_data()[i] = values.element;
        groups.mutable_data()[i] = values.group;
    }
    return py::make_tuple(nodes, elements, groups);
}

// `call` as a function of the same arguments whose failures on the file at
// its first argument are the exceptions xrb.open raises.
template <typename R, typename... A>
auto OnFile(R (*call)(const std::string&, A...)) {
    // The lambda repeats the parameter types of `call`, from which pybind11 derives the conversion
    // of the arguments. The path is passed to OnFiles as the only file, opened for reading.
    return [call](const std::string& path, A... args) {
        return OnFiles({{path, XRB_MODE_READ}}, [&] { return call(path, std::move(args)...); });
    };
}

}  // namespace

void RegisterFatigue(py::module_& m) {
    using namespace pybind11::literals;
    // The argument names are matched to the parameters by position, so they must stay in the order
    // of the C++ function.
    m.def("_fatigue_damage", OnFile(&Damage), "path"_a, "curves"_a, "correction"_a, "design_criterion"_a, "groups"_a,
          "scale"_a, "first"_a, "count"_a, "threads"_a = -1,
          "(damage, life) of rows [first, first + count); count -1: to the end; threads -1: the default.");
    m.def("_fatigue_scale_for_life", OnFile(&ScaleForLife), "path"_a, "curves"_a, "correction"_a, "design_criterion"_a,
          "groups"_a, "target"_a, "tolerance"_a, "first"_a, "count"_a, "threads"_a = -1,
          "The load scale for a target life of rows [first, first + count).");
    m.def("_fatigue_cell_damage", OnFile(&CellDamage), "path"_a, "curves"_a, "correction"_a, "design_criterion"_a,
          "groups"_a, "scale"_a, "row"_a, "The shape, cells, cycles and damage per cell of one row.");
    m.def("_fatigue_equivalent_range", OnFile(&EquivalentRange), "path"_a, "m"_a, "reference_cycles"_a, "scale"_a,
          "first"_a, "count"_a, "The damage-equivalent range of rows [first, first + count).");
    m.def("_fatigue_units", OnFile(&Units), "path"_a, "(NumberEquivUnits, EquivUnits) of the file.");
    m.def("_fatigue_row_values", OnFile(&RowValues), "path"_a, "rows"_a, "(node, element, group) arrays of the rows.");
    // The codes are taken from the constants of the C interface, so that Python code can use them
    // by name without repeating the numbers.
    m.attr("CORRECTION_FROM_FILE") = XRB_CORRECTION_FROM_FILE;
    m.attr("CORRECTION_NONE") = XRB_CORRECTION_NONE;
    m.attr("CORRECTION_GOODMAN") = XRB_CORRECTION_GOODMAN;
    m.attr("CORRECTION_GERBER") = XRB_CORRECTION_GERBER;
    m.attr("CORRECTION_INTERPOLATE") = XRB_CORRECTION_INTERPOLATE;
    m.attr("CORRECTION_SWT") = XRB_CORRECTION_SWT;
    m.attr("CORRECTION_WALKER") = XRB_CORRECTION_WALKER;
    m.attr("CORRECTION_MORROW") = XRB_CORRECTION_MORROW;
    m.attr("CORRECTION_FKM") = XRB_CORRECTION_FKM;
    m.attr("MINER_AS_GIVEN") = XRB_MINER_AS_GIVEN;
    m.attr("MINER_ELEMENTARY") = XRB_MINER_ELEMENTARY;
    m.attr("MINER_ORIGINAL") = XRB_MINER_ORIGINAL;
    m.attr("MINER_HAIBACH") = XRB_MINER_HAIBACH;
}

}  // namespace xrbpy
