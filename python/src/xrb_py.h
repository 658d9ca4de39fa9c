// Shared declarations of the xrb extension module (xrb._xrb).
//
// The module is a thin layer over the C interface of xrblib and korlib:
// every failure of a library call becomes a Python xrb.Error carrying
// korlib's error record of the calling thread (code, message, function).
#ifndef XRB_PY_H
#define XRB_PY_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bulk.h"
#include "xrblib.hpp"

namespace py = pybind11;

namespace xrbpy {

// ---- Errors (errors.cc) ---------------------------------------------------

// korlib's error record (xrblib.hpp), thrown on the C++ side and
// translated into xrb.Error (or one of its subclasses, chosen by the code)
// at the boundary. Every call of xrblib.hpp that fails throws one.
using KorError = xrb::Error;

// Forgets the thread's last korlib error, so that a failure afterwards can
// be told from a stale record.
inline void ClearError() { RFErrorClear(); }
// The thread's last korlib error; `call` names the failed call and stands
// in for the function when korlib recorded nothing.
inline KorError LastError(const char* call) { return xrb::Error::last(call); }
// Throws the thread's last korlib error, as LastError gives it.
[[noreturn]] inline void ThrowLast(const char* call) { xrb::throw_last(call); }
// Runs one status call of the libraries: clears the error record, calls
// `f` and throws the recorded error when it returns 0.
template <class F>
int Call(const char* call, F&& f) {
    ClearError();
    int result = f();
    if (result == 0) {
        ThrowLast(call);
    }
    return result;
}

// For loops of calls after one ClearError: throws the recorded error when
// `result` is 0. A failing korlib call records its own error, so the record
// read then is this call's.
inline void Require(int result, const char* call) {
    if (result == 0) {
        ThrowLast(call);
    }
}

// Registers the exception translator; the classes live in xrb._errors.
void RegisterErrors(py::module_& m);
// The Python exception (xrb.Error or a subclass) for a korlib error record.
py::object ToPyError(const KorError& e);
// Raises the Python exception `error` (an instance) through the C++ stack.
[[noreturn]] void RaisePy(const py::object& error);
// Raises xrb.ReadOnlyError: `what` cannot be done to a file opened with
// mode "r"; `function` names the operation (e.g. "xrb.File.save");
// `remedy` says which mode allows it.
constexpr char kReopenToChange[] = "open it with 'r+' or 'a'";
[[noreturn]] void ThrowReadOnly(const std::string& what, const char* function, const char* remedy = kReopenToChange);
// Raises xrb.ReadOnlyError with `message` as it stands.
[[noreturn]] void ThrowRefused(const std::string& message, const char* function);

// A file a call uses: its path (the file system's bytes) and the open mode
// (1 to 4) that says how the call uses it.
struct FileUse {
    std::string path;
    int mode;
};
// Raises, for `e`, a failed call on the files of `uses`, the exception
// Python users expect: an OSError class (xrb.NoSuchFile, xrb.NoAccess, ...)
// when the operating system refuses one of the files, xrb.FormatError with
// the file's name when the bytes of `uses[content]` failed their check,
// the plain translation of `e` otherwise.
[[noreturn]] void RaiseFileFailure(const KorError& e, const std::vector<FileUse>& uses, size_t content = 0);
// Runs `call` and turns a KorError it throws into RaiseFileFailure's
// exception.
template <typename F>
auto OnFiles(const std::vector<FileUse>& uses, F&& call, size_t content = 0) -> decltype(call()) {
    try {
        return call();
    } catch (const KorError& e) {
        RaiseFileFailure(e, uses, content);
    }
}

// ---- Text (text.cc) -------------------------------------------------------

// korlib texts are bytes; Python sees them as UTF-8, and bytes that are not
// UTF-8 survive a round trip as surrogate escapes.
py::str ToPy(const char* text, size_t length);
py::str ToPy(const char* text);
std::string FromPy(py::handle text);
// The decimal number a text begins with, after white space and an optional
// sign; 0 when there is none. Saturates at the 32-bit range.
int LeadingInt(const char* text);
// A histogram's width or mean minimum as Python shows a float, rounded to
// the digits users read ("15.2", "8.0").
std::string ShapeNumber(double value);
// The texts that reading puts into the coded text keys of a data point, from
// the table of the record's fields (RFXRBBulkFields): the text of `code` of
// the code field `key`, "" for codes outside its table or a key that is no
// code field.
const char* CodeText(const char* key, int code);
const char* ElementTypeText(int code);
const char* ElementLocationText(int code);

// ---- Files (file.cc) ------------------------------------------------------

// The name of the header set, which the library fills from the header record.
constexpr char kHeaderSet[] = "XRBHeader";

// What the File object and everything handed out from it share: the library
// object and whether it is still bound to the file.
struct FileState {
    xrb::Library lib{nullptr};
    int mode = 0;
    // Opened with "a": points may be appended to an existing file (mode
    // "r+" of the library) or to a new one ("w").
    bool append = false;
    std::string path;
    bool open = false;
    // Set while a bulk call runs without the interpreter lock; every other
    // call on the same file is refused meanwhile.
    bool busy = false;
    // Grows with every call that moves the library's stream position, so a
    // running histograms() iteration can tell that its cursor was moved.
    uint64_t streamMoves = 0;
    // Data points appended through this object (writing modes).
    int64_t stored = 0;
    // The histogram cells of all the file's points, as the last read of
    // every cell found them; -1 when unknown or out of date (a store).
    int64_t cellTotal = -1;
    // The threads given to xrb.open (RFXRBBulkSetThreads' setting), -1 for
    // the default.
    int threads = -1;

    // The library object of an open, idle file; ValueError or RuntimeError
    // otherwise.
    RCXRBBase* Use() const;
    bool Writing() const { return mode == XRB_MODE_CREATE || mode == XRB_MODE_NEW; }
    bool Reading() const { return mode == XRB_MODE_READ || mode == XRB_MODE_UPDATE; }
    bool Appending() const { return Writing() || append; }
    // Refuses, with xrb.ReadOnlyError, a change to a file opened with "r".
    void RequireWritable(const std::string& what, const char* function) const {
        if (mode == XRB_MODE_READ) {
            ThrowReadOnly(what, function);
        }
    }
};
using StatePtr = std::shared_ptr<FileState>;

// Marks a file busy for the lifetime of the guard.
class BusyGuard {
public:
    explicit BusyGuard(FileState& state) : state_(state) { state_.busy = true; }
    ~BusyGuard() { state_.busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    FileState& state_;
};

// Data-set and histogram handles with one reference owned (xrblib.hpp).
using SetRef = xrb::DataSet;
using HistRef = xrb::Histogram;

void RegisterFile(py::module_& m);

// ---- Data sets (dataset.cc) -----------------------------------------------

// A Python mapping over one set of a korlib data set.
class DataSet {
public:
    DataSet(StatePtr state, SetRef handle, std::string setName);

    int Type(const std::string& key) const;
    py::object Get(const std::string& key) const;
    void Set(const std::string& key, py::handle value);
    bool Contains(const std::string& key) const;
    py::list Keys() const;
    int Size() const;
    py::dict ToDict() const;
    std::string DataSetName() const;
    int RefCount() const;
    const std::string& SetName() const { return setName_; }

private:
    StatePtr state_;
    SetRef handle_;
    std::string setName_;
};

// Reads one key of any type as the matching Python object.
py::object GetValue(int set, const char* setName, const char* key);
// Writes one Python value to a key through korlib's conversions.
void SetValue(int set, const char* setName, const char* key, py::handle value);
// SetValue checked against the key's rule: a key of fixed choices takes an
// allowed text, its code or its words in any case; a limited key keeps its
// old value when the new one breaks the limits. A refused value raises
// xrb.InvalidValue naming the key, the value and what is allowed.
void SetCheckedValue(int set, const char* setName, const char* key, py::handle value);

void RegisterDataSet(py::module_& m);

// ---- Histograms (histogram.cc) ---------------------------------------------

class Histogram {
public:
    explicit Histogram(HistRef handle) : handle_(std::move(handle)) {}
    int handle() const { return handle_.get(); }

private:
    HistRef handle_;
};

// Shapes `hist` after a 2-D array of cycles (range bins x mean bins) with
// the given bin edges and fills it.
void FillHistogram(int hist, py::handle counts, double rangeWidth, double meanMin, double meanWidth);

void RegisterHistogram(py::module_& m);

// ---- Data points (points.cc) -------------------------------------------------

// The number of points the header record gives, with those appended
// through this object (file.cc).
int64_t HeaderPointCount(FileState& state);
// The dtype of points(): one field per data key, as the record stores it.
py::object StoredPointDtype();
// One point's values as a dict of data keys (ints and floats).
py::dict PointDict(const bulk::PointValues& p);
// The dtype of HistogramCells.shapes.
py::object HistogramShapeDtype();
// Points in storage order as a structured array: every point, the rows
// that `rows` selects (None, a slice or row numbers), or the first point of
// each (nodes[i], elements[i]); only `fields` when given (arrays.cc).
// With `cells`, a tuple of that array and the points' xrb.HistogramCells,
// both filled by one decode of the file.
py::object ReadPoints(FileState& state, py::handle fields, py::handle rows, py::handle nodes, py::handle elements,
                      py::handle histograms, bool cells, py::handle out);
// The row of the first point of each (nodes[i], elements[i]), or -1.
py::array RowsOf(FileState& state, py::handle nodes, py::handle elements);
// The histograms of the rows as an xrb.HistogramCells.
py::object ReadHistogramCells(FileState& state, py::handle rows, py::handle out);
// The histograms of the rows as one (n, range bins, mean bins) array.
py::array ReadHistogramArray(FileState& state, py::handle rows);
// The number of cells of every point, from the records' links (int64).
py::array ReadCellCounts(FileState& state);
// The point with `node` and `element` as a dict with its histogram.
py::dict ReadOnePoint(FileState& state, int node, int element);
// Appends points from columns and histograms or cells; gives the number
// stored (append.cc).
int64_t AppendPoints(FileState& state, py::handle points, py::handle histograms, py::handle cells);
// An iterator of (point, histogram) pairs in storage order.
py::object IterateHistograms(const StatePtr& state);

void RegisterPoints(py::module_& m);

// ---- Fatigue (fatigue.cc): damage and life through xrbfatigue.h -----------

void RegisterFatigue(py::module_& m);
// xrb.rainflow's counter and binning through xrbfatigue.h (rainflow.cc).
void RegisterRainflow(py::module_& m);
// xrb.rainflow.to_file's counting of a block of series (series_block.cc).
void RegisterSeriesBlock(py::module_& m);

// xrb.recover and xrb.roll_back (recover.cc).
void RegisterRecover(py::module_& m);

}  // namespace xrbpy

#endif  // XRB_PY_H
