// xrb.rainflow.to_file's counting: a block of series (locations x samples)
// counted and binned by RFXRBRainflowHistograms without the interpreter
// lock, handed back as the start, cell and cycles arrays of an
// xrb.HistogramCells.
#include <algorithm>
#include <cstring>
#include <vector>

#include "xrb_py.h"
#include "xrbfatigue.h"

namespace xrbpy {
namespace {

// The cells first made room for per series, at most: a block whose
// histograms need more is counted again with room for all of them.
constexpr int64_t kFirstCellsPerSeries = 64;

template <class T>
py::array_t<T> ToArray(const std::vector<T>& values, int64_t count) {
    py::array_t<T> out(static_cast<py::ssize_t>(count));
    if (count > 0) std::memcpy(out.mutable_data(), values.data(), static_cast<size_t>(count) * sizeof(T));
    return out;
}

// (start, cell, cycles, failed, problem): the histograms of the rows of
// `values` when failed is -1; else the row that could not be counted and
// what is wrong with it. Other refusals raise xrb.Error.
py::tuple CountBlock(py::array_t<double, py::array::c_style | py::array::forcecast> values, uint32_t rangeBins,
                     double rangeWidth, uint32_t meanBins, double meanMin, double meanWidth, int method, int residue,
                     double gate, bool clip, int threads) {
    if (values.ndim() != 2) {
        throw py::value_error("the series are one row per location (2-D), got " + std::to_string(values.ndim()) + "-D");
    }
    const int64_t series = values.shape(0), samples = values.shape(1);
    const XRBHistShape shape{rangeBins, meanBins, rangeWidth, meanMin, meanWidth};
    const int64_t bins = static_cast<int64_t>(rangeBins) * meanBins;
    int64_t capacity = series * std::min({bins, std::max<int64_t>(samples, 1), kFirstCellsPerSeries});
    std::vector<int64_t> start(static_cast<size_t>(series) + 1);
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
    int64_t total = -1, failed = -1;
    int ok = 0;
    KorError error(0, "", "");
    {
        py::gil_scoped_release unlocked;
        for (;;) {
            cells.resize(static_cast<size_t>(capacity));
            cycles.resize(static_cast<size_t>(capacity));
            total = -1;
            ClearError();
            ok = RFXRBRainflowHistograms(values.data(), series, samples, samples, method, residue, gate, &shape,
                                         clip ? 1 : 0, threads, capacity, start.data(), cells.data(), cycles.data(),
                                         &total, &failed);
            if (ok || failed >= 0 || total <= capacity) break;
            capacity = total;
        }
        if (!ok) error = LastError("RFXRBRainflowHistograms");
    }
    if (!ok && failed < 0) throw error;
    if (!ok) {
        // The message names the series of the block; the caller names the location.
        std::string problem = error.message();
        const std::string prefix = "series " + std::to_string(failed) + ": ";
        if (problem.compare(0, prefix.size(), prefix) == 0) problem.erase(0, prefix.size());
        return py::make_tuple(py::none(), py::none(), py::none(), failed, problem);
    }
    return py::make_tuple(ToArray(start, series + 1), ToArray(cells, total), ToArray(cycles, total), -1, "");
}

}  // namespace

void RegisterSeriesBlock(py::module_& m) {
    using namespace pybind11::literals;
    m.def("_rainflow_block", &CountBlock, "values"_a, "range_bins"_a, "range_width"_a, "mean_bins"_a, "mean_min"_a,
          "mean_width"_a, "method"_a, "residue"_a, "gate"_a, "clip"_a, "threads"_a,
          "The histogram cells of every row of a 2-D block of series: (start, cell, cycles, -1, '') or, for a row\n"
          "that cannot be counted, (None, None, None, row, what is wrong).");
}

}  // namespace xrbpy
