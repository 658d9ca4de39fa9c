// The rainflow functions of xrb._xrb, over the rainflow calls of
// xrbfatigue.h: xrb.rainflow (xrb/rainflow.py) builds its functions on them.
// Cycles cross as the bytes of XRBRainflowCycle arrays, which xrb.rainflow
// views as a numpy structured array of the same layout.
#include <cstring>
#include <vector>

#include "format/dense_bound.h"
#include "xrb_py.h"
#include "xrbfatigue.h"

namespace xrbpy {
namespace {

// The cycles cross as raw memory with no conversion of fields, so a struct of any size but 40
// bytes would shift every record after the first in the numpy view. Fields that swap places within
// the 40 bytes pass this check.
static_assert(sizeof(XRBRainflowCycle) == 5 * 8, "the layout xrb.rainflow.CYCLE_DTYPE describes");

// A counter of xrbfatigue.h, released with the Python object.
class Counter {
public:
    Counter(int method, int residue, double gate) {
        // Creation reports failure by a null pointer rather than a status of 0, so Call does not
        // fit here. The record is cleared by hand, or the error thrown below could be a stale one.
        ClearError();
        counter_ = RFXRBRainflowCreate(method, residue, gate);
        if (counter_ == nullptr) ThrowLast("RFXRBRainflowCreate");
    }
    ~Counter() { RFXRBRainflowRelease(counter_); }
    // A copy would hold the same pointer, and both destructors would release the one counter.
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // pybind11 converts lists, integers and strided arrays to contiguous doubles first. The size
    // is that of the whole array, so a 2-D array is read as one series, row after row.
    py::bytes Process(py::array_t<double, py::array::c_style | py::array::forcecast> values) {
        int64_t waiting = 0;
        Call("RFXRBRainflowProcess",
             [&] { return RFXRBRainflowProcess(counter_, values.data(), values.size(), &waiting); });
        return Take(waiting);
    }
    py::bytes Finish() {
        int64_t waiting = 0;
        Call("RFXRBRainflowFinish", [&] { return RFXRBRainflowFinish(counter_, &waiting); });
        return Take(waiting);
    }

private:
    // The buffer is sized by the number of cycles the previous call left waiting, but only those
    // reported as taken are copied out: 3 taken give 120 bytes.
    py::bytes Take(int64_t waiting) {
        std::vector<XRBRainflowCycle> cycles(static_cast<size_t>(waiting));
        int64_t taken = 0;
        Call("RFXRBRainflowTake", [&] { return RFXRBRainflowTake(counter_, cycles.data(), waiting, &taken); });
        return py::bytes(reinterpret_cast<const char*>(cycles.data()),
                         static_cast<size_t>(taken) * sizeof(XRBRainflowCycle));
    }

    XRBRainflowCounter* counter_ = nullptr;
};

// counts (range bins x mean bins) of the cycles given as the bytes of an
// XRBRainflowCycle array.
py::array_t<double> BinnedCounts(py::bytes cycleBytes, uint32_t rangeBins, double rangeWidth, uint32_t meanBins,
                                 double meanMin, double meanWidth, bool clip) {
    const std::string bytes = cycleBytes;
    // 80 bytes are two cycles; 100 bytes leave a remainder of 20 and are refused before the copy
    // below could drop them.
    if (bytes.size() % sizeof(XRBRainflowCycle) != 0) throw py::value_error("cycle bytes of a partial cycle");
    std::vector<XRBRainflowCycle> cycles(bytes.size() / sizeof(XRBRainflowCycle));
    // Copying into a vector of the struct gives the cycles proper alignment, which the characters
    // of a string do not promise.
    if (!cycles.empty()) std::memcpy(cycles.data(), bytes.data(), bytes.size());
    const XRBHistShape shape{rangeBins, meanBins, rangeWidth, meanMin, meanWidth};
    std::vector<double> counts;
    // This test must come before the allocation, so that absurd bin counts raise ValueError
    // instead of asking for the memory.
    if (!xrb::DenseFits(1, rangeBins, meanBins)) {
        throw py::value_error(
            xrb::DenseRefusal("rainflow histogram", 1, rangeBins, meanBins, "give fewer or wider bins"));
    }
    // The cast widens the product: 70000 x 70000 would wrap in 32 bits. With no bins on one axis
    // the vector stays empty, and the library call still runs but gets null for the counts.
    if (rangeBins > 0 && meanBins > 0) counts.assign(static_cast<size_t>(rangeBins) * meanBins, 0.0);
    Call("RFXRBRainflowHistogram", [&] {
        return RFXRBRainflowHistogram(cycles.data(), static_cast<int64_t>(cycles.size()), &shape, clip ? 1 : 0,
                                      counts.empty() ? nullptr : counts.data());
    });
    py::array_t<double> out({static_cast<py::ssize_t>(rangeBins), static_cast<py::ssize_t>(meanBins)});
    // The numpy array is in row order, so element (r, m) of the result is counts[r * meanBins +
    // m].
    std::memcpy(out.mutable_data(), counts.data(), counts.size() * sizeof(double));
    return out;
}

}  // namespace

void RegisterRainflow(py::module_& m) {
    using namespace pybind11::literals;
    py::class_<Counter>(m, "_RainflowCounter")
        .def(py::init<int, int, double>(), "method"_a, "residue"_a, "gate"_a)
        .def("process", &Counter::Process, "values"_a, "The cycles the values close, as XRBRainflowCycle bytes.")
        .def("finish", &Counter::Finish, "The cycles of the end and the residue, as XRBRainflowCycle bytes.");
    m.def("_rainflow_histogram", &BinnedCounts, "cycles"_a, "range_bins"_a, "range_width"_a, "mean_bins"_a,
          "mean_min"_a, "mean_width"_a, "clip"_a, "Cycle counts per bin, range bins x mean bins.");
    m.attr("RAINFLOW_ASTM") = XRB_RAINFLOW_ASTM;
    m.attr("RAINFLOW_FOUR_POINT") = XRB_RAINFLOW_FOUR_POINT;
    m.attr("RESIDUE_HALF") = XRB_RESIDUE_HALF;
    m.attr("RESIDUE_DISCARD") = XRB_RESIDUE_DISCARD;
    m.attr("RESIDUE_FULL") = XRB_RESIDUE_FULL;
    m.attr("RESIDUE_REPEATED") = XRB_RESIDUE_REPEATED;
}

}  // namespace xrbpy
