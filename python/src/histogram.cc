// xrb.Histogram: a korlib cycle histogram, convertible to a 2-D numpy array
// of cycles (range bins x mean bins) with its bin edges.
#include <climits>
#include <cmath>

#include "format/dense_bound.h"
#include "xrb_py.h"

namespace xrbpy {
namespace {

// Moves cycle counts between Python and a korlib histogram that is known here by its int handle.
// Reads go through HistogramView, which gives the shape and the used cells, while writes go
// through the RFHist calls. A new histogram is built in a HistRef, given its bins by Shape, then
// filled, and only then moved into the Histogram that Python sees; the bins come first because the
// counts are addressed by bin number. Dense conversion is bounded by DenseFits, whereas nonzero,
// total, equality and pickling work on the used cells alone.
xrb::Shape GetBins(int h) { return xrb::HistogramView(h).shape(); }

// Takes the bin counts as long long so that Python integers and numpy dimensions are tested before
// they are narrowed. Cast unchecked, 4294967297 would arrive at the library as 1 bin. The widths
// and the mean minimum are not examined here but handed on to RFHistSetBins.
void Shape(int h, long long rangeBins, double rangeWidth, long long meanBins, double meanMin, double meanWidth) {
    if (rangeBins < 1 || meanBins < 1 || rangeBins > INT_MAX || meanBins > INT_MAX) {
        throw py::value_error("a histogram needs 1 to 2147483647 range bins and mean bins");
    }
    Call("RFHistSetBins", [&] {
        return RFHistSetBins(h, static_cast<int>(rangeBins), rangeWidth, static_cast<int>(meanBins), meanMin,
                             meanWidth);
    });
}

// The nonzero bins in storage order.
std::vector<xrb::Cell> Used(int h) { return xrb::HistogramView(h).used_cells(); }

// Builds the dense array by writing the used cells over zeros, so the filling loop costs what the
// nonzero bins cost. A 2 x 3 histogram with 4 cycles in bin (1, 2) gives [[0, 0, 0], [0, 0, 4]].
py::array Counts(int h) {
    xrb::Shape b = GetBins(h);
    // Comes before the allocation: two modest bin counts can multiply to an array far larger than
    // the cycles in it. The count of 1 stands for a single histogram in the layout.
    if (!xrb::DenseFits(1, static_cast<uint64_t>(b.range_bins), static_cast<uint64_t>(b.mean_bins))) {
        throw py::value_error(xrb::DenseRefusal("Histogram.to_numpy", 1, static_cast<uint64_t>(b.range_bins),
                                                static_cast<uint64_t>(b.mean_bins),
                                                "use nonzero() for the bins that hold cycles"));
    }
    // numpy's zeros is needed because a py::array_t made from a shape alone has uninitialised
    // memory, and the loop below never touches the empty bins.
    py::array_t<double> out =
        py::module_::import("numpy").attr("zeros")(py::make_tuple(b.range_bins, b.mean_bins), "float64");
    auto view = out.mutable_unchecked<2>();
    for (const xrb::Cell& u : Used(h)) {
        // The unchecked view does no bounds test on access, so this one is what keeps a cell with
        // a bad bin number from being written outside the array.
        if (u.range_bin < 0 || u.range_bin >= b.range_bins || u.mean_bin < 0 || u.mean_bin >= b.mean_bins) {
            throw KorError(KOR_ERR_FORMAT,
                           "histogram bin (" + std::to_string(u.range_bin) + ", " + std::to_string(u.mean_bin) +
                               ") lies outside its shape",
                           "RFHistGetUsed", 0);
        }
        view(u.range_bin, u.mean_bin) = u.cycles;
    }
    return out;
}

// Gives one more edge than there are bins: start 10, width 5 and 3 bins give 10, 15, 20, 25. Each
// edge is computed from start instead of from the edge before it, so rounding errors do not add up
// along the axis.
py::array Edges(double start, double width, int bins) {
    // Widened before the 1 is added, as INT_MAX bins plus 1 would overflow an int.
    py::array_t<double> out(static_cast<py::ssize_t>(bins) + 1);
    auto view = out.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i <= bins; ++i) {
        view(i) = start + width * static_cast<double>(i);
    }
    return out;
}

// Python passes h[2, 3] as the tuple (2, 3); a single number, a list or a longer tuple gets a
// TypeError. Negative numbers are passed on unchanged, not counted from the end as Python
// sequences do.
std::pair<int, int> BinIndex(py::handle index) {
    // The type test has to come first, since PyTuple_GET_SIZE reads the size without checking that
    // the object is a tuple.
    if (!PyTuple_Check(index.ptr()) || PyTuple_GET_SIZE(index.ptr()) != 2) {
        throw py::type_error("index a histogram with (range_bin, mean_bin)");
    }
    py::tuple t = py::reinterpret_borrow<py::tuple>(index);
    return {py::cast<int>(t[0]), py::cast<int>(t[1])};
}

}  // namespace

// Takes the number of bins from the array's own dimensions and only the widths and the mean
// minimum from the caller. Zeros are skipped, so a count already in the handle would not be reset
// by a zero in the array; the callers here pass a handle they have just created.
void FillHistogram(int hist, py::handle counts, double rangeWidth, double meanMin, double meanWidth) {
    // asarray lets nested lists and arrays of other number types in as float64; what cannot be
    // converted raises numpy's own error.
    py::array_t<double, py::array::c_style | py::array::forcecast> a =
        py::module_::import("numpy").attr("asarray")(counts, "float64");
    // Must precede shape(1), which does not exist for a 1-D array.
    if (a.ndim() != 2) {
        throw py::value_error("a histogram array is 2-D (range bins x mean bins), got " + std::to_string(a.ndim()) +
                              "-D");
    }
    // Also refuses an array with an empty dimension, such as 0 x 5, and limits both dimensions to
    // INT_MAX, which the int casts in the loop depend on.
    Shape(hist, a.shape(0), rangeWidth, a.shape(1), meanMin, meanWidth);
    auto view = a.unchecked<2>();
    for (py::ssize_t r = 0; r < a.shape(0); ++r) {
        for (py::ssize_t m = 0; m < a.shape(1); ++m) {
            double c = view(r, m);
            // NaN compares unequal to 0.0, so it is passed to the library like any other count, as
            // are negative values.
            if (c != 0.0) {
                Call("RFHistSetCount",
                     [&] { return RFHistSetCount(hist, static_cast<int>(r), static_cast<int>(m), c); });
            }
        }
    }
}

// Binds the class with small lambdas that ask the library anew on each access. No shape or count
// is cached on the Python side, so a property read after a change through __setitem__ or
// add_cycles needs no refresh.
void RegisterHistogram(py::module_& m) {
    py::class_<Histogram>(m, "Histogram",
                          "A rainflow cycle histogram: range_bins range bins of range_width from 0, by\n"
                          "mean_bins mean bins of mean_width from mean_min. np.asarray(h) gives the\n"
                          "cycles as a 2-D array (range bins x mean bins); range_edges and mean_edges\n"
                          "give the bin edges.")
        .def(py::init([](long long rangeBins, double rangeWidth, long long meanBins, double meanMin, double meanWidth) {
                 // The handle is moved into a Histogram only after Shape has succeeded; if the
                 // bins are refused, the exception leaves and Python gets no half-built object.
                 HistRef h = HistRef::create();
                 Shape(h.get(), rangeBins, rangeWidth, meanBins, meanMin, meanWidth);
                 return Histogram(std::move(h));
             }),
             py::arg("range_bins") = 1, py::arg("range_width") = 1.0, py::arg("mean_bins") = 1,
             py::arg("mean_min") = 0.0, py::arg("mean_width") = 1.0)
        .def_static(
            "from_array",
            [](py::handle counts, double rangeWidth, double meanMin, double meanWidth) {
                HistRef h = HistRef::create();
                FillHistogram(h.get(), counts, rangeWidth, meanMin, meanWidth);
                return Histogram(std::move(h));
            },
            py::arg("counts"), py::arg("range_width") = 1.0, py::arg("mean_min") = 0.0, py::arg("mean_width") = 1.0,
            "A histogram of the 2-D array `counts` (range bins x mean bins) with these bins.")
        .def_property_readonly("range_bins", [](const Histogram& h) { return GetBins(h.handle()).range_bins; })
        .def_property_readonly("range_width", [](const Histogram& h) { return GetBins(h.handle()).range_width; })
        .def_property_readonly("mean_bins", [](const Histogram& h) { return GetBins(h.handle()).mean_bins; })
        .def_property_readonly("mean_min", [](const Histogram& h) { return GetBins(h.handle()).mean_min; })
        .def_property_readonly("mean_width", [](const Histogram& h) { return GetBins(h.handle()).mean_width; })
        .def_property_readonly("shape",
                               [](const Histogram& h) {
                                   xrb::Shape b = GetBins(h.handle());
                                   return py::make_tuple(b.range_bins, b.mean_bins);
                               })
        .def_property_readonly(
            "range_edges",
            [](const Histogram& h) {
                // Ranges start at 0, so there is no range minimum to pass, unlike the mean edges,
                // which start at mean_min. The default shape gives the edges 0 and 1.
                xrb::Shape b = GetBins(h.handle());
                return Edges(0.0, b.range_width, b.range_bins);
            },
            "The range_bins + 1 edges of the range bins.")
        .def_property_readonly(
            "mean_edges",
            [](const Histogram& h) {
                xrb::Shape b = GetBins(h.handle());
                return Edges(b.mean_min, b.mean_width, b.mean_bins);
            },
            "The mean_bins + 1 edges of the mean bins.")
        .def(
            "to_numpy", [](const Histogram& h) { return Counts(h.handle()); },
            "The cycles as a new 2-D float64 array (range bins x mean bins).")
        .def(
            "__array__",
            [](const Histogram& h, py::object dtype, py::object) {
                // numpy calls this for np.asarray(h). Counts makes a new float64 array each time,
                // and a requested dtype is then applied with astype, which makes a second one. The
                // dense limit holds here too.
                py::array counts = Counts(h.handle());
                return dtype.is_none() ? counts : py::array(counts.attr("astype")(dtype));
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def(
            "nonzero",
            [](const Histogram& h) {
                // Has no dense limit, so it still works for a shape that to_numpy refuses.
                py::list out;
                for (const xrb::Cell& u : Used(h.handle())) {
                    out.append(py::make_tuple(u.range_bin, u.mean_bin, u.cycles));
                }
                return out;
            },
            "The bins with a nonzero count as (range_bin, mean_bin, cycles), range-major.")
        .def_property_readonly(
            "used", [](const Histogram& h) { return xrb::HistogramView(h.handle()).used_count(); },
            "The number of bins with a nonzero count.")
        .def_property_readonly(
            "total",
            [](const Histogram& h) {
                // Bins left out of the used list hold zero and add nothing; a histogram with no
                // cycles gives 0.0.
                double total = 0.0;
                for (const xrb::Cell& u : Used(h.handle())) {
                    total += u.cycles;
                }
                return total;
            },
            "The sum of the cycles of every bin.")
        .def("__getitem__",
             [](const Histogram& h, py::handle index) {
                 auto [r, mbin] = BinIndex(index);
                 double cycles = 0.0;
                 // The bin numbers are not compared with the shape here; that is left to the
                 // library, whose result goes through Call.
                 Call("RFHistGetCount", [&] { return RFHistGetCount(h.handle(), r, mbin, &cycles); });
                 return cycles;
             })
        .def("__setitem__",
             [](Histogram& h, py::handle index, double cycles) {
                 auto [r, mbin] = BinIndex(index);
                 Call("RFHistSetCount", [&] { return RFHistSetCount(h.handle(), r, mbin, cycles); });
             })
        .def(
            "add_cycles",
            [](Histogram& h, double range, double mean, double cycles) {
                // Takes a range and a mean as physical values, where __getitem__ and __setitem__
                // take bin numbers; the library finds the bin.
                Call("RFHistAddCycles", [&] { return RFHistAddCycles(h.handle(), range, mean, cycles); });
            },
            py::arg("range"), py::arg("mean") = 0.0, py::arg("cycles") = 1.0,
            "Adds cycles to the bin holding (range, mean); outside the shape: xrb.Error.")
        .def("__eq__",
             [](const Histogram& a, py::handle other) {
                 // Comparison with another type gives False. The cast below would throw for it,
                 // and h == None would then raise.
                 if (!py::isinstance<Histogram>(other)) {
                     return false;
                 }
                 const Histogram& b = py::cast<const Histogram&>(other);
                 xrb::Shape x = GetBins(a.handle());
                 xrb::Shape y = GetBins(b.handle());
                 // The widths and the minimum are compared exactly, so 0.3 and 0.1 + 0.2 count as
                 // different bins.
                 if (x.range_bins != y.range_bins || x.mean_bins != y.mean_bins || x.range_width != y.range_width ||
                     x.mean_min != y.mean_min || x.mean_width != y.mean_width) {
                     return false;
                 }
                 // The lists are compared position by position, which works because both come in
                 // the same storage order. A histogram holding a NaN count is not equal even to
                 // itself.
                 std::vector<xrb::Cell> u = Used(a.handle());
                 std::vector<xrb::Cell> v = Used(b.handle());
                 // Also keeps v[i] within bounds, as the loop runs over the length of u.
                 if (u.size() != v.size()) {
                     return false;
                 }
                 for (size_t i = 0; i < u.size(); ++i) {
                     if (u[i].range_bin != v[i].range_bin || u[i].mean_bin != v[i].mean_bin ||
                         u[i].cycles != v[i].cycles) {
                         return false;
                     }
                 }
                 return true;
             })
        .def(py::pickle(
            [](const Histogram& h) {
                // The shape and the bins that hold cycles, as three arrays (range
                // bins, mean bins, cycles): the pickle costs what the cells cost.
                xrb::Shape b = GetBins(h.handle());
                const std::vector<xrb::Cell> used = Used(h.handle());
                // The three arrays are parallel: entry i of each describes one cell. Bins (0, 2)
                // with 5 cycles and (3, 1) with 0.5 become [0, 3], [2, 1] and [5, 0.5].
                py::array_t<int64_t> ranges(static_cast<py::ssize_t>(used.size()));
                py::array_t<int64_t> means(static_cast<py::ssize_t>(used.size()));
                py::array_t<double> cycles(static_cast<py::ssize_t>(used.size()));
                for (size_t i = 0; i < used.size(); ++i) {
                    ranges.mutable_data()[i] = used[i].range_bin;
                    means.mutable_data()[i] = used[i].mean_bin;
                    cycles.mutable_data()[i] = used[i].cycles;
                }
                // The order of these six items is the pickle format; the restoring function below
                // reads them by position, so both must change together.
                return py::make_tuple(b.range_bins, b.range_width, b.mean_bins, b.mean_min, b.mean_width,
                                      py::make_tuple(ranges, means, cycles));
            },
            [](const py::tuple& state) {
                if (state.size() != 6) {
                    throw py::value_error("a pickled xrb.Histogram holds 6 items, got " + std::to_string(state.size()));
                }
                HistRef h = HistRef::create();
                // The type of the sixth item tells the two formats apart: a tuple holds the cell
                // arrays, anything else is taken as a dense array.
                if (py::isinstance<py::tuple>(state[5])) {
                    const py::tuple cells = state[5].cast<py::tuple>();
                    if (cells.size() != 3) throw py::value_error("a pickled xrb.Histogram's cells are 3 arrays");
                    Shape(h.get(), py::cast<long long>(state[0]), py::cast<double>(state[1]),
                          py::cast<long long>(state[2]), py::cast<double>(state[3]), py::cast<double>(state[4]));
                    py::array_t<int64_t, py::array::forcecast> ranges(cells[0]), means(cells[1]);
                    py::array_t<double, py::array::forcecast> cycles(cells[2]);
                    // The loop takes its length from ranges and indexes the other two with it, so
                    // a shorter one would be read past its end.
                    if (ranges.size() != means.size() || ranges.size() != cycles.size()) {
                        throw py::value_error("a pickled xrb.Histogram's cell arrays differ in length");
                    }
                    for (py::ssize_t i = 0; i < ranges.size(); ++i) {
                        const int64_t r = ranges.data()[i], m = means.data()[i];
                        // Tested while still 64 bits wide: cast to int first, 4294967296 would
                        // become bin 0 and its cycles would land in the wrong place.
                        if (r < 0 || m < 0 || r > INT_MAX || m > INT_MAX) {
                            throw py::value_error("a pickled xrb.Histogram's bin lies outside its shape");
                        }
                        Call("RFHistSetCount", [&] {
                            return RFHistSetCount(h.get(), static_cast<int>(r), static_cast<int>(m), cycles.data()[i]);
                        });
                    }
                    return Histogram(std::move(h));
                }
                // Pickles of earlier versions hold the dense cycles.
                py::array_t<double> counts = py::module_::import("numpy").attr("asarray")(state[5], "float64");
                // The dimension test stands first so that shape(1) is not asked of a 1-D array.
                // FillHistogram takes the bins from the array alone, so a disagreement with the
                // stored counts has to be caught here.
                if (counts.ndim() != 2 || counts.shape(0) != py::cast<long long>(state[0]) ||
                    counts.shape(1) != py::cast<long long>(state[2])) {
                    throw py::value_error("a pickled xrb.Histogram's cycles do not match its shape");
                }
                FillHistogram(h.get(), counts, py::cast<double>(state[1]), py::cast<double>(state[3]),
                              py::cast<double>(state[4]));
                return Histogram(std::move(h));
            }))
        .def("__repr__", [](const Histogram& h) {
            xrb::Shape b = GetBins(h.handle());
            int used = 0;
            RFHistGetUsedCount(h.handle(), &used);
            return "<xrb.Histogram " + std::to_string(b.range_bins) + " x " + std::to_string(b.mean_bins) +
                   " bins, range width " + ShapeNumber(b.range_width) + ", mean from " + ShapeNumber(b.mean_min) +
                   " by " + ShapeNumber(b.mean_width) + ", " + std::to_string(used) + " used>";
        });
}

}  // namespace xrbpy
