// Data points one at a time: single lookups and iteration with histograms
// (RFXRBLibGetDataPoint, the values taken through the bulk path), and the
// C++ sequential read that the benchmark compares points() with.
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "bulk.h"
#include "xrb_py.h"
#include "xrblib_format.h"

namespace xrbpy {
namespace {

// Reads data points one at a time for Python, either by node and element or in storage order, each
// with its histogram. RFXRBLibGetDataPoint finds the point and yields the histogram, while the
// values come from a bulk read of the same row, so row number and stream position must stay in
// step. Lookups and iterators on one file share its FileState and count each library read in
// streamMoves, which is how an iterator notices that something else has moved the stream. The
// sequential read for benchmarks opens a library object of its own and leaves that state alone.
constexpr const char* kDataSet = "XRBData";

// The record's values, as the table (RFXRBBulkFields) gives them.
std::pair<const XRBFieldInfo*, int> Fields() {
    int count = 0;
    const XRBFieldInfo* fields = RFXRBBulkFields(&count);
    return {fields, count};
}

// The values of the point at `row`, as the record stores them.
bulk::PointValues ValuesAt(RCXRBBase* lib, int64_t row) {
    bulk::Array<bulk::PointValues> one;
    bulk::ReadChecked(lib, row, 1, &one);
    // Guards one[0] below, which needs exactly one point to have been read.
    if (one.size() != 1) {
        throw KorError(KOR_ERR_STATE, "the point at row " + std::to_string(row) + " cannot be read again", "xrb.File",
                       0);
    }
    return one[0];
}

// Called before the first library read, so a file in the wrong mode gives a ValueError and leaves
// streamMoves as it was.
void RequireReading(const FileState& state) {
    if (!state.Reading()) {
        throw py::value_error("data points are read from a file opened with 'r', 'r+' or 'a'");
    }
}

// ---- Iteration ----------------------------------------------------------

class PointIterator {
public:
    // Keeps its own StatePtr and reads nothing yet; the first read happens in Next.
    explicit PointIterator(StatePtr state) : state_(std::move(state)) {}

    // Makes one library read for the handles and one bulk read for the values of the same row. The
    // end, a failed library read and a disturbed stream all set done_, after which further calls
    // only raise StopIteration, as Python's iterator protocol asks.
    py::tuple Next() {
        if (done_) {
            throw py::stop_iteration();
        }
        RCXRBBase* lib = state_->Use();
        // The first read has no earlier position to lose, so it is exempt. With two iterators on
        // one file, A's first read sets the counter to 1 and B's sets it to 2; A's next call then
        // finds 2 where it noted 1 and stops.
        if (mode_ != XRB_READ_FIRST && state_->streamMoves != moves_) {
            done_ = true;
            throw std::runtime_error("the file was read or written during histograms(); the iteration cannot go on");
        }
        int node = 0;
        int element = 0;
        int found = 0;
        SetRef set;
        HistRef hist;
        // Removes any older error, so that ThrowLast reports the one from this call.
        ClearError();
        int ok = RFXRBLibGetDataPoint(lib, &mode_, &node, &element, set.out(), hist.out(), &found);
        // Counted before the result is looked at, because a failed read may have moved the stream
        // as well.
        moves_ = ++state_->streamMoves;
        if (!ok) {
            done_ = true;
            ThrowLast("RFXRBLibGetDataPoint");
        }
        if (!found) {
            done_ = true;
            throw py::stop_iteration();
        }
        // The values as the record holds them (the data set shows codes
        // outside its tables as empty texts).
        py::dict point = PointDict(ValuesAt(lib, row_++));
        return py::make_tuple(point, Histogram(std::move(hist)));
    }

private:
    StatePtr state_;
    // Row of the next point, raised by one for each point found. It is right only while the
    // library hands out points in row order from the start.
    int64_t row_ = 0;
    int mode_ = XRB_READ_FIRST;
    // The value of streamMoves just after this iterator's own last read.
    uint64_t moves_ = 0;
    bool done_ = false;
};

}  // namespace

// ---- Reading ------------------------------------------------------------------

py::dict ReadOnePoint(FileState& state, int node, int element) {
    RCXRBBase* lib = state.Use();
    RequireReading(state);
    int mode = XRB_READ_LOOKUP;
    int found = 0;
    SetRef set;
    HistRef hist;
    // Raised before the call, so an iteration in progress is stopped even if this lookup fails or
    // finds nothing.
    ++state.streamMoves;
    Call("RFXRBLibGetDataPoint",
         [&] { return RFXRBLibGetDataPoint(lib, &mode, &node, &element, set.out(), hist.out(), &found); });
    // Finding nothing is not a failure of the library call, so the error is made here, with its
    // own code.
    if (!found) {
        throw KorError(XRB_ERR_NO_DATA_POINT,
                       "no data point has node " + std::to_string(node) + " and element " + std::to_string(element),
                       "xrb.File.point", 0);
    }
    // The library call gives no row number, which ValuesAt needs, so the same node and element are
    // looked up once more through the bulk path.
    int64_t row = -1;
    bulk::Lookup(lib, 1, &node, &element, &row);
    py::dict out = PointDict(ValuesAt(lib, row));
    out["histogram"] = Histogram(std::move(hist));
    return out;
}

// Both checks run here so that their errors appear at the call itself and not at the first step of
// the loop. Next calls Use() again for each point.
py::object IterateHistograms(const StatePtr& state) {
    state->Use();
    RequireReading(*state);
    return py::cast(PointIterator(state));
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
    // Errors are stored, not thrown, inside the block, so that the library object is released
    // first.
    std::optional<KorError> failure;
    {
        // Other Python threads can run during the read; no Python object may be touched until this
        // block ends.
        py::gil_scoped_release unlocked;
        RCXRBBase* lib = RFXRBLibCreate();
        ClearError();
        // A failed creation skips the open and is reported in the same way.
        if (lib == nullptr || !RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ)) {
            failure = LastError("RFXRBLibOpen");
        } else {
            int mode = XRB_READ_FIRST;
            const auto [fields, fieldCount] = Fields();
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
                    for (int k = 0; k < fieldCount; ++k) {
                        const XRBFieldInfo& f = fields[k];
                        // The key type picks the getter, so that every field of the table adds to
                        // the checksum.
                        if (f.keyType == KOR_TYPE_LONG) {
                            int v = 0;
                            RFMultiSetDataGetLong(set, kDataSet, f.key, &v);
                            checksum += v;
                        } else if (f.keyType == KOR_TYPE_DOUBLE) {
                            double v = 0.0;
                            RFMultiSetDataGetDouble(set, kDataSet, f.key, &v);
                            checksum += v;
                        } else {
                            char* text = nullptr;
                            int length = 0;
                            RFMultiSetDataGetString(set, kDataSet, f.key, &text, &length);
                            // A text counts with the number it begins with, or 0 if it has none.
                            // The buffer belongs to this loop, which frees it after use.
                            checksum += LeadingInt(text);
                            RFFree(text);
                        }
                    }
                } else {
                    // Without values the checksum sums node numbers, so it can be compared only
                    // with runs using the same flag.
                    checksum += node;
                }
                // These are plain int handles with no owner object, so each round must release
                // them itself.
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

// PointIterator gets no constructor, so Python obtains one only from C++. DATA_KEYS follows the
// order of the field table.
void RegisterPoints(py::module_& m) {
    py::class_<PointIterator>(m, "PointIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PointIterator::Next);

    m.attr("point_dtype") = StoredPointDtype();
    m.attr("histogram_shape_dtype") = HistogramShapeDtype();
    py::list keys;
    const auto [fields, count] = Fields();
    for (int i = 0; i < count; ++i) {
        keys.append(fields[i].key);
    }
    m.attr("DATA_KEYS") = py::tuple(keys);

    m.def(
        "_read_sequential",
        [](py::handle path, bool values) {
            // fsencode accepts str, bytes and path objects and gives the bytes of the file name,
            // which also covers names that are not valid UTF-8.
            py::object encoded = py::module_::import("os").attr("fsencode")(path);
            return ReadSequential(py::cast<std::string>(py::bytes(encoded)), values);
        },
        py::arg("path"), py::arg("values") = true,
        "Reads every data point of a file in C++ through the C interface, as a host\n"
        "program would (with `values`, taking each point's values out of the data\n"
        "set); returns (points, checksum). For benchmarks against points().");
}

}  // namespace xrbpy
