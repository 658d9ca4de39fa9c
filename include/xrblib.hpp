/*
 * xrblib.hpp: a header-only C++ interface over xrblib.h and korlib.h.
 *
 * It adds no behaviour of its own: every member below makes one (or, where
 * it says so, a few) of the C calls and hands on what they give.
 *
 * Errors. A C call that fails becomes an xrb::Error thrown from the member
 * that made it, carrying korlib's error record of the calling thread as it
 * stood right after the failure: code (XRB_ERR_* or KOR_ERR_*), message and
 * reporting function. A failing call records its own error, so the record is
 * that call's. Reaching the end of the data or of a listing is no error: the
 * member returns false. Members that throw nothing are marked noexcept.
 *
 * Ownership. Library, DataSet and Histogram each own one reference to what
 * they hold and give it back when destroyed or reset; they can be moved, not
 * copied. A member that hands out a data set or a histogram returns an owner
 * holding the reference the C call added for the caller. DataSetView and
 * HistogramView make the same calls on a handle they do not own. Texts come
 * back as std::string; korlib's RFRealloc copy is freed before the member
 * returns.
 * The library object keeps its own reference to every set it hands out, so
 * letting a DataSet go never takes the set from under it.
 *
 * Threads: as for the C interface, one Library serves one caller at a time;
 * the error record is per thread.
 *
 * Bulk access. PointBatch and Bulk (at the end) move whole points and batches
 * of them through xrbbulk.h; a host that uses them links xrbbulk as well
 * (xrblib::xrbbulk, pkg-config xrbbulk). Hosts that do not need only xrblib.
 *
 * Compiles as C++11 and later.
 */
#ifndef XRBLIB_HPP
#define XRBLIB_HPP

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "korlib.h"
#include "xrbbulk.h"
#include "xrblib.h"
#include "xrbrecover.h"

namespace xrb {

/* ---- Errors ------------------------------------------------------------- */

/* korlib's error record, as an exception. what() reads
 * "message (function, code N)". */
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message, const std::string& function, int flag = 0)
        : std::runtime_error(describe(code, message, function)),
          code_(code),
          message_(message),
          function_(function),
          flag_(flag),
          recorded_(true) {}

    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& function() const noexcept { return function_; }
    int flag() const noexcept { return flag_; }
    /* False when the failed call recorded nothing: the code is then 0, the
     * message "<call> failed and recorded no error" and the function `call`. */
    bool recorded() const noexcept { return recorded_; }

    /* The calling thread's last error; `call` names the failed call and
     * stands in for the record when there is none. */
    static Error last(const char* call) {
        int code = 0;
        int flag = 0;
        const char* message = nullptr;
        const char* function = nullptr;
        if (RFErrorGetLast(&code, &message, &function, &flag)) {
            return Error(code, message != nullptr ? message : "", function != nullptr ? function : "", flag);
        }
        const std::string name = call != nullptr ? call : "";
        Error none(0, name + " failed and recorded no error", name, 0);
        none.recorded_ = false;
        return none;
    }

private:
    static std::string describe(int code, const std::string& message, const std::string& function) {
        std::string text = message.empty() ? "error" : message;
        text += " (";
        if (!function.empty()) text += function + ", ";
        return text + "code " + std::to_string(code) + ")";
    }

    int code_;
    std::string message_;
    std::string function_;
    int flag_;
    bool recorded_;
};

/* Throws the thread's last error (see Error::last). */
[[noreturn]] inline void throw_last(const char* call) { throw Error::last(call); }

/* Gives `result` back, or throws the thread's last error when it is 0: for
 * status calls of the C interfaces made directly. */
inline int check(int result, const char* call) {
    if (result == 0) throw_last(call);
    return result;
}

/* ---- Texts -------------------------------------------------------------- */

/* A text that korlib handed out (an RFRealloc copy and its length; a
 * negative length: up to the first zero byte), as a string. Frees the copy;
 * null gives "". Throws nothing but std::bad_alloc, and frees the copy even
 * then. */
inline std::string take_text(char* text, int length) {
    struct Freer {
        char* text;
        ~Freer() { RFFree(text); }
    } freer = {text};
    if (text == nullptr) return std::string();
    return std::string(text, length >= 0 ? static_cast<size_t>(length) : std::strlen(text));
}

/* ---- Key values ----------------------------------------------------------- */
/* On any data-set handle `h`, which keeps its references; `set` and `key`
 * name the set and the key ("XRBParameter", "LoadCaseTotal"). The values are
 * converted as the RFMultiSetData Get and Set calls convert them: a value
 * that does not convert throws KOR_ERR_CONVERSION, an unknown set or key
 * KOR_ERR_NOT_FOUND, a handle that is not live KOR_ERR_HANDLE. */

inline int get_long(int h, const char* set, const char* key) {
    int value = 0;
    check(RFMultiSetDataGetLong(h, set, key, &value), "RFMultiSetDataGetLong");
    return value;
}

inline double get_double(int h, const char* set, const char* key) {
    double value = 0.0;
    check(RFMultiSetDataGetDouble(h, set, key, &value), "RFMultiSetDataGetDouble");
    return value;
}

/* Any key's value as text (a long or double key converted). */
inline std::string get_text(int h, const char* set, const char* key) {
    char* text = nullptr;
    int length = 0;
    const int ok = RFMultiSetDataGetString(h, set, key, &text, &length);
    std::string value = take_text(text, length);
    check(ok, "RFMultiSetDataGetString");
    return value;
}

inline void set_long(int h, const char* set, const char* key, int value) {
    check(RFMultiSetDataSetLong(h, set, key, value), "RFMultiSetDataSetLong");
}

inline void set_double(int h, const char* set, const char* key, double value) {
    check(RFMultiSetDataSetDouble(h, set, key, value), "RFMultiSetDataSetDouble");
}

inline void set_text(int h, const char* set, const char* key, const char* text) {
    check(RFMultiSetDataSetString(h, set, key, text), "RFMultiSetDataSetString");
}

inline void set_text(int h, const char* set, const char* key, const std::string& text) {
    set_text(h, set, key, text.c_str());
}

/* The key's type, KOR_TYPE_*. */
inline int key_type(int h, const char* set, const char* key) {
    int type = 0;
    check(RFMultiSetDataGetType(h, set, key, &type), "RFMultiSetDataGetType");
    return type;
}

/* ---- Data sets and histograms -------------------------------------------- */
/* Each comes as an owner (DataSet, Histogram: one reference, given back at
 * destruction; moved, never copied) and as a view (DataSetView,
 * HistogramView: a handle someone else keeps alive; copied freely). Both
 * have the same calls. */

/* The bins of a histogram: range_bins of range_width from 0, by mean_bins of
 * mean_width from mean_min (one mean bin: range only). It is korlib's
 * KORHistShape (xrbbulk's XRBHistShape) with the names, order and int bin
 * counts of this header and of RFHistSetBins; from_c and c convert. */
struct Shape {
    int range_bins;
    double range_width;
    int mean_bins;
    double mean_min;
    double mean_width;

    /* The shape of the C interfaces. Bin counts below 0 become 0, which no
     * valid shape has. */
    KORHistShape c() const {
        KORHistShape shape = {range_bins > 0 ? static_cast<uint32_t>(range_bins) : 0u,
                              mean_bins > 0 ? static_cast<uint32_t>(mean_bins) : 0u, range_width, mean_min, mean_width};
        return shape;
    }
    /* This header's form of a shape of the C interfaces. Bin counts beyond
     * the int range (which no histogram can have) become -1. */
    static Shape from_c(const KORHistShape& shape) {
        Shape s = {shape.rangeBins <= 0x7fffffffu ? static_cast<int>(shape.rangeBins) : -1, shape.rangeWidth,
                   shape.meanBins <= 0x7fffffffu ? static_cast<int>(shape.meanBins) : -1, shape.meanMin,
                   shape.meanWidth};
        return s;
    }
};

/* A bin that holds cycles. */
struct Cell {
    int range_bin;
    int mean_bin;
    double cycles;
};

namespace detail {

/* The calls of `Calls` on a handle that is not owned. */
template <template <class> class Calls>
class View : public Calls<View<Calls> > {
public:
    explicit View(int h) noexcept : h_(h) {}
    int get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != 0; }

private:
    int h_;
};

/* An int handle of korlib's registry with one reference owned, for the
 * class `Self` deriving from it: `Refs` adds and gives back references,
 * `Calls` are the calls on the handle. */
template <class Self, class Refs, template <class> class Calls>
class Owner : public Calls<Self> {
public:
    Owner() noexcept : h_(0) {}
    /* Takes over one reference the caller holds (0: empty). */
    explicit Owner(int h) noexcept : h_(h) {}
    ~Owner() { reset(); }
    Owner(Owner&& other) noexcept : h_(other.h_) { other.h_ = 0; }
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            other.h_ = 0;
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    /* Adds a reference of its own to `h`; KOR_ERR_HANDLE when not live. */
    static Self share(int h) {
        check(Refs::add_ref(h), Refs::add_ref_call());
        return Self(h);
    }

    /* The handle, still owned here; 0 when empty. */
    int get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != 0; }
    /* The same calls on the handle, as a view that holds no reference. */
    View<Calls> view() const noexcept { return View<Calls>(h_); }
    /* Gives the reference up to the caller, who then releases it. */
    int release() noexcept {
        const int h = h_;
        h_ = 0;
        return h;
    }
    /* Gives back the reference held, and takes over `h` (0: none). */
    void reset(int h = 0) noexcept {
        if (h_ != 0) Refs::release(h_);
        h_ = h;
    }
    /* For a C call that hands out a handle with a reference: gives back the
     * one held and returns the slot to fill. */
    int* out() noexcept {
        reset();
        return &h_;
    }

private:
    int h_;
};

struct DataSetRefs {
    static int add_ref(int h) { return RFMultiSetDataAddRef(h); }
    static const char* add_ref_call() { return "RFMultiSetDataAddRef"; }
    static int release(int h) { return RFMultiSetDataRelease(h); }
};

struct HistogramRefs {
    static int add_ref(int h) { return RFHistAddRef(h); }
    static const char* add_ref_call() { return "RFHistAddRef"; }
    static int release(int h) { return RFHistRelease(h); }
};

/* The handle of the class `Self` (with get()) that derives from it. */
template <class Self>
class HandleOf {
protected:
    int h() const noexcept { return static_cast<const Self*>(this)->get(); }
};

/* The calls on a data set, for a class `Self` with get(). */
template <class Self>
class DataSetCalls : public HandleOf<Self> {
    using HandleOf<Self>::h;

public:
    /* Key values, as the free functions above. */
    int get_long(const char* set, const char* key) const { return xrb::get_long(h(), set, key); }
    double get_double(const char* set, const char* key) const { return xrb::get_double(h(), set, key); }
    std::string get_text(const char* set, const char* key) const { return xrb::get_text(h(), set, key); }
    void set_long(const char* set, const char* key, int value) const { xrb::set_long(h(), set, key, value); }
    void set_double(const char* set, const char* key, double value) const { xrb::set_double(h(), set, key, value); }
    void set_text(const char* set, const char* key, const char* text) const { xrb::set_text(h(), set, key, text); }
    void set_text(const char* set, const char* key, const std::string& text) const {
        xrb::set_text(h(), set, key, text);
    }
    int key_type(const char* set, const char* key) const { return xrb::key_type(h(), set, key); }

    /* Walking: the data set's own name, its sets and their keys in order. */
    std::string name() const {
        const char* text = nullptr;
        check(RFMultiSetDataGetName(h(), &text), "RFMultiSetDataGetName");
        return text != nullptr ? text : "";
    }
    int set_count() const {
        int count = 0;
        check(RFMultiSetDataGetSetCount(h(), &count), "RFMultiSetDataGetSetCount");
        return count;
    }
    std::string set_name(int index) const {
        const char* text = nullptr;
        check(RFMultiSetDataGetSetName(h(), index, &text), "RFMultiSetDataGetSetName");
        return text != nullptr ? text : "";
    }
    int key_count(const char* set) const {
        int count = 0;
        check(RFMultiSetDataGetKeyCount(h(), set, &count), "RFMultiSetDataGetKeyCount");
        return count;
    }
    std::string key_name(const char* set, int index) const {
        const char* text = nullptr;
        check(RFMultiSetDataGetKeyName(h(), set, index, &text), "RFMultiSetDataGetKeyName");
        return text != nullptr ? text : "";
    }
    /* The references the data set has. */
    int ref_count() const {
        int count = 0;
        check(RFMultiSetDataGetRefCount(h(), &count), "RFMultiSetDataGetRefCount");
        return count;
    }
};

/* The calls on a histogram, for a class `Self` with get(). */
template <class Self>
class HistogramCalls : public HandleOf<Self> {
    using HandleOf<Self>::h;

public:
    Shape shape() const {
        Shape s = {0, 0.0, 0, 0.0, 0.0};
        check(RFHistGetBins(h(), &s.range_bins, &s.range_width, &s.mean_bins, &s.mean_min, &s.mean_width),
              "RFHistGetBins");
        return s;
    }
    /* Reshapes and clears every count. */
    void set_shape(const Shape& s) const {
        check(RFHistSetBins(h(), s.range_bins, s.range_width, s.mean_bins, s.mean_min, s.mean_width), "RFHistSetBins");
    }

    /* One bin by its numbers; outside the shape: KOR_ERR_ARGUMENT. */
    double count(int range_bin, int mean_bin) const {
        double cycles = 0.0;
        check(RFHistGetCount(h(), range_bin, mean_bin, &cycles), "RFHistGetCount");
        return cycles;
    }
    void set_count(int range_bin, int mean_bin, double cycles) const {
        check(RFHistSetCount(h(), range_bin, mean_bin, cycles), "RFHistSetCount");
    }
    /* Element i of the arrays for i = 0 .. n-1 in one call: every element is
     * checked first, and a bad one changes nothing. */
    void set_counts(int n, const int* range_bins, const int* mean_bins, const double* cycles) const {
        check(RFHistSetCounts(h(), n, range_bins, mean_bins, cycles), "RFHistSetCounts");
    }
    /* Adds to the bin holding (range, mean); outside the shape it throws. */
    void add_cycles(double range, double mean, double cycles) const {
        check(RFHistAddCycles(h(), range, mean, cycles), "RFHistAddCycles");
    }

    /* The bins that hold cycles, range-major: their number, the i-th, or all
     * of them (two calls). */
    int used_count() const {
        int n = 0;
        check(RFHistGetUsedCount(h(), &n), "RFHistGetUsedCount");
        return n;
    }
    Cell used(int index) const {
        Cell c = {0, 0, 0.0};
        check(RFHistGetUsed(h(), index, &c.range_bin, &c.mean_bin, &c.cycles), "RFHistGetUsed");
        return c;
    }
    std::vector<Cell> used_cells() const {
        const int n = used_count();
        std::vector<Cell> cells;
        if (n <= 0) return cells;
        std::vector<int> ranges(static_cast<size_t>(n));
        std::vector<int> means(static_cast<size_t>(n));
        std::vector<double> cycles(static_cast<size_t>(n));
        int stored = 0;
        check(RFHistGetUsedAll(h(), n, &ranges[0], &means[0], &cycles[0], &stored), "RFHistGetUsedAll");
        cells.resize(static_cast<size_t>(stored));
        for (size_t i = 0; i < cells.size(); ++i) {
            cells[i].range_bin = ranges[i];
            cells[i].mean_bin = means[i];
            cells[i].cycles = cycles[i];
        }
        return cells;
    }
};

}  // namespace detail

/* A data-set handle that someone else keeps a reference to. */
typedef detail::View<detail::DataSetCalls> DataSetView;

/* A histogram handle that someone else keeps a reference to. */
typedef detail::View<detail::HistogramCalls> HistogramView;

/* One reference to a keyed data set (RFMultiSetData...). */
class DataSet : public detail::Owner<DataSet, detail::DataSetRefs, detail::DataSetCalls> {
public:
    DataSet() noexcept {}
    /* Takes over one reference the caller holds. */
    explicit DataSet(int h) noexcept : Owner(h) {}
};

/* One reference to a rainflow cycle histogram (RFHist...). */
class Histogram : public detail::Owner<Histogram, detail::HistogramRefs, detail::HistogramCalls> {
public:
    Histogram() noexcept {}
    /* Takes over one reference the caller holds. */
    explicit Histogram(int h) noexcept : Owner(h) {}
    /* A new histogram (one range bin of width 1, one mean bin). */
    static Histogram create() {
        const int h = RFHistCreate();
        if (h == 0) throw_last("RFHistCreate");
        return Histogram(h);
    }
    /* A new histogram of that shape, empty. */
    static Histogram create(const Shape& shape) {
        Histogram histogram = create();
        histogram.set_shape(shape);
        return histogram;
    }
};

/* ---- The library object ------------------------------------------------------ */

/* One reference to a library object, bound to one file at a time.
 *
 * Destroying it releases the reference and writes nothing, as
 * RFXRBLibRelease does: a file that was written must be passed through
 * close() first, whose failure can then be seen. */
class Library {
public:
    /* A new library object; XRB_ERR_NO_MEMORY when it cannot be made. */
    Library() : lib_(RFXRBLibCreate()) {
        if (lib_ == nullptr) throw_last("RFXRBLibCreate");
    }
    /* Takes over one reference the caller holds (null: empty). */
    explicit Library(RCXRBBase* lib) noexcept : lib_(lib) {}
    ~Library() { reset(); }
    Library(Library&& other) noexcept : lib_(other.lib_) { other.lib_ = nullptr; }
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            reset();
            lib_ = other.lib_;
            other.lib_ = nullptr;
        }
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    RCXRBBase* get() const noexcept { return lib_; }
    explicit operator bool() const noexcept { return lib_ != nullptr; }
    /* Gives the reference up to the caller. */
    RCXRBBase* release() noexcept {
        RCXRBBase* lib = lib_;
        lib_ = nullptr;
        return lib;
    }
    void reset(RCXRBBase* lib = nullptr) noexcept {
        if (lib_ != nullptr) RFXRBLibRelease(lib_);
        lib_ = lib;
    }

    /* ---- Files: see RFXRBLibOpen, Close, Save and Modified. */
    /* `mode` XRB_MODE_*; XRB_ERR_OPEN_FAILED when the file cannot be opened,
     * KOR_ERR_FORMAT when it is not an XRB file or damaged. */
    void open(const char* path, int mode) { check(RFXRBLibOpen(lib_, path, mode), "RFXRBLibOpen"); }
    void open(const std::string& path, int mode) { open(path.c_str(), mode); }
    /* In the writing modes a failed close leaves the file open; close may
     * be tried again. */
    void close() { check(RFXRBLibClose(lib_, 0), "RFXRBLibClose"); }
    void save() { check(RFXRBLibSave(lib_, 0, 0), "RFXRBLibSave"); }
    /* Whether the parameter, a load-case or a material set changed. */
    bool modified() const {
        int state = 0;
        check(RFXRBLibModified(lib_, &state), "RFXRBLibModified");
        return state != 0;
    }
    void clear_modified() {
        int state = -1;
        check(RFXRBLibModified(lib_, &state), "RFXRBLibModified");
    }

    /* ---- The description: each a DataSet with a reference of its own. */
    DataSet header() const {
        DataSet set;
        check(RFXRBLibGetHeaderMSD(lib_, set.out()), "RFXRBLibGetHeaderMSD");
        return set;
    }
    DataSet parameters() const {
        DataSet set;
        check(RFXRBLibGetParameterMSD(lib_, set.out()), "RFXRBLibGetParameterMSD");
        return set;
    }
    /* Out of range: XRB_ERR_LOAD_INDEX. */
    DataSet load_case(int index) const {
        DataSet set;
        check(RFXRBLibGetLoadMSD(lib_, set.out(), index), "RFXRBLibGetLoadMSD");
        return set;
    }
    /* Out of range: XRB_ERR_MATERIAL_INDEX. */
    DataSet material(int index) const {
        DataSet set;
        check(RFXRBLibGetMaterialMSD(lib_, set.out(), index), "RFXRBLibGetMaterialMSD");
        return set;
    }
    /* The set through which the values of one data point pass. */
    DataSet data() const {
        DataSet set;
        check(RFXRBLibGetDataMSD(lib_, set.out()), "RFXRBLibGetDataMSD");
        return set;
    }

    /* ---- Data points. */
    /* Appends a point: the values of the data set (data()) and `histogram`;
     * both keep their references. */
    void store(const DataSet& set, const Histogram& histogram) {
        check(RFXRBLibStoreDataPoint(lib_, set.get(), histogram.get()), "RFXRBLibStoreDataPoint");
    }
    /* Reads a point as RFXRBLibGetDataPoint does: `mode` XRB_READ_FIRST (it
     * becomes XRB_READ_NEXT), XRB_READ_NEXT, or XRB_READ_LOOKUP with `node`
     * and `element` set (missing: XRB_ERR_NO_DATA_POINT). True with `set`
     * and `histogram` holding the point; false at the end of the data. A
     * failure throws and leaves `set` and `histogram` empty. */
    bool read_point(int& mode, int& node, int& element, DataSet& set, Histogram& histogram) {
        int found = 0;
        check(RFXRBLibGetDataPoint(lib_, &mode, &node, &element, set.out(), histogram.out(), &found),
              "RFXRBLibGetDataPoint");
        return found != 0;
    }
    /* The node and element of the points in index order (by element, then
     * node), one per call: `cursor` starts at 0 and grows by one. False at
     * the end. */
    bool list_point(int& cursor, int& node, int& element) {
        int found = 0;
        check(RFXRBLibListDataPoints(lib_, &cursor, &node, &element, &found), "RFXRBLibListDataPoints");
        return found != 0;
    }

    /* ---- Values of the header record that the caller owns; they reach a
     * file at its close. The getters give 0 for an empty Library. */
    unsigned short partial() const noexcept { return RFXRBLibGetPartial(lib_); }
    unsigned short data_source() const noexcept { return RFXRBLibGetDataSource(lib_); }
    void set_data_source(unsigned short value) { check(RFXRBLibSetDataSource(lib_, value), "RFXRBLibSetDataSource"); }
    std::string user_heading() const {
        char* text = nullptr;
        int length = 0;
        const int ok = RFXRBLibGetUserHeadStr(lib_, &text, &length);
        std::string heading = take_text(text, length);
        check(ok, "RFXRBLibGetUserHeadStr");
        return heading;
    }
    /* A file keeps the first 40 bytes. */
    void set_user_heading(const std::string& text) {
        check(RFXRBLibSetUserHeadStr(lib_, text.c_str()), "RFXRBLibSetUserHeadStr");
    }
    int worst_point() const noexcept { return RFXRBLibGetWorstCalPoint(lib_); }
    void set_worst_point(int value) { check(RFXRBLibSetWorstCalPoint(lib_, value), "RFXRBLibSetWorstCalPoint"); }

private:
    RCXRBBase* lib_;
};

/* ---- Bulk access (xrbbulk.h) -------------------------------------------- */

/* Points with their histograms, in the arrays RFXRBBulkStore takes and
 * RFXRBBulkRead fills: point i has the values points[i], the shape shapes[i]
 * and the cells cells[cell_start[i] .. cell_start[i+1]) with the counts
 * cycles[...] (cell = rangeBin * meanBins + meanBin, increasing). */
struct PointBatch {
    std::vector<XRBPointValues> points;
    std::vector<XRBHistShape> shapes;
    std::vector<int64_t> cell_start;
    std::vector<uint32_t> cells;
    std::vector<double> cycles;

    PointBatch() : cell_start(1, 0) {}

    size_t size() const noexcept { return points.size(); }
    bool empty() const noexcept { return points.empty(); }
    void clear() {
        points.clear();
        shapes.clear();
        cell_start.assign(1, 0);
        cells.clear();
        cycles.clear();
    }
    /* Appends one point with n cells and counts. */
    void add(const XRBPointValues& values, const XRBHistShape& shape, const uint32_t* point_cells,
             const double* point_cycles, size_t n) {
        points.push_back(values);
        shapes.push_back(shape);
        cells.insert(cells.end(), point_cells, point_cells + n);
        cycles.insert(cycles.end(), point_cycles, point_cycles + n);
        cell_start.push_back(static_cast<int64_t>(cells.size()));
    }
    void add(const XRBPointValues& values, const XRBHistShape& shape, const std::vector<uint32_t>& point_cells,
             const std::vector<double>& point_cycles) {
        if (point_cells.size() != point_cycles.size())
            throw Error(KOR_ERR_ARGUMENT, "cells and cycles differ in length", "xrb::PointBatch::add");
        add(values, shape, point_cells.data(), point_cycles.data(), point_cells.size());
    }
    /* The number of cells of point i. */
    size_t cell_count(size_t i) const { return static_cast<size_t>(cell_start.at(i + 1) - cell_start.at(i)); }
};

/* The one grow-and-retry of a bulk read: read(cells, cycles, capacity)
 * makes a read like RFXRBBulkRead's into the caller's other arrays, with
 * cell_start (at least 2 entries), and into cells and cycles from cell_base
 * on (cells.size() - cell_base entries, cycles as many). When it fails
 * because the point at its first row alone needs more cells (cell_start[1]
 * then holds that number, above the capacity), both are grown to hold it
 * and the read is made once more. Returns the read's result, 0 with the
 * error record of the thread set. cells and cycles keep the size they were
 * read with. Cells and Cycles are containers of uint32_t and double with
 * size(), resize() and data() (std::vector); a resize that cannot be had
 * throws. */
template <class Read, class Cells, class Cycles>
int grow_and_read(const Read& read, int64_t* cell_start, Cells& cells, Cycles& cycles, size_t cell_base) {
    for (int attempt = 0;; ++attempt) {
        if (cycles.size() != cells.size()) cycles.resize(cells.size());
        const int64_t capacity = static_cast<int64_t>(cells.size() - cell_base);
        cell_start[1] = 0;
        if (read(cells.data() + cell_base, cycles.data() + cell_base, capacity) != 0) return 1;
        if (attempt > 0 || cell_start[1] <= capacity) return 0;
        cells.resize(cell_base + static_cast<size_t>(cell_start[1]));
        cycles.resize(cells.size());
    }
}

/* RFXRBBulkRead of the points from row `first` on, at most point_capacity
 * of them, into points, shapes and cell_start (point_capacity and
 * point_capacity + 1 entries) and into cells and cycles from cell_base on,
 * grown once for a point at row `first` that alone needs more
 * (grow_and_read). Returns RFXRBBulkRead's result; *count as it gives it. */
template <class Cells, class Cycles>
int bulk_read(RCXRBBase* lib, int64_t first, int64_t point_capacity, XRBPointValues* points, XRBHistShape* shapes,
              int64_t* cell_start, Cells& cells, Cycles& cycles, size_t cell_base, int64_t* count) {
    if (cell_start == NULL || point_capacity < 1) {
        // Refused by the call itself, which says why.
        return RFXRBBulkRead(lib, first, point_capacity, points, shapes, cell_start, NULL, NULL, 0, count);
    }
    return grow_and_read(
        [&](uint32_t* c, double* y, int64_t capacity) {
            return RFXRBBulkRead(lib, first, point_capacity, points, shapes, cell_start, c, y, capacity, count);
        },
        cell_start, cells, cycles, cell_base);
}

/* The bulk calls on a library object that a Library owns (Bulk does not own
 * it): the object must outlive the Bulk. Failures throw xrb::Error. */
class Bulk {
public:
    explicit Bulk(const Library& lib) noexcept : lib_(lib.get()) {}
    explicit Bulk(RCXRBBase* lib) noexcept : lib_(lib) {}

    /* Appends the points in storage order; all or nothing. */
    void store(const PointBatch& batch) {
        if (batch.cell_start.size() != batch.points.size() + 1 || batch.shapes.size() != batch.points.size())
            throw Error(KOR_ERR_ARGUMENT, "the arrays of the batch differ in length", "xrb::Bulk::store");
        store(static_cast<int64_t>(batch.points.size()), batch.points.data(), batch.shapes.data(),
              batch.cell_start.data(), batch.cells.data(), batch.cycles.data());
    }
    void store(int64_t count, const XRBPointValues* points, const XRBHistShape* shapes, const int64_t* cell_start,
               const uint32_t* cells, const double* cycles) {
        check(RFXRBBulkStore(lib_, count, points, shapes, cell_start, cells, cycles), "RFXRBBulkStore");
    }

    /* Reads into `batch` (replacing what it held) the points from row
     * `first` (0-based) on: as many whole points as fit in max_points points
     * and max_cells cells, or the one point at row `first` when it alone
     * needs more cells. Returns how many; 0 past the last point. */
    size_t read(int64_t first, PointBatch& batch, size_t max_points = 1024, size_t max_cells = 65536) {
        if (max_points == 0) max_points = 1;
        batch.points.resize(max_points);
        batch.shapes.resize(max_points);
        batch.cell_start.resize(max_points + 1);
        batch.cells.resize(max_cells);
        batch.cycles.resize(max_cells);
        int64_t count = 0;
        const int ok = bulk_read(lib_, first, static_cast<int64_t>(max_points), batch.points.data(),
                                 batch.shapes.data(), batch.cell_start.data(), batch.cells, batch.cycles, 0, &count);
        if (ok == 0) {
            batch.clear();
            throw_last("RFXRBBulkRead");
        }
        const size_t n = static_cast<size_t>(count);
        batch.points.resize(n);
        batch.shapes.resize(n);
        batch.cell_start.resize(n + 1);
        batch.cells.resize(static_cast<size_t>(batch.cell_start[n]));
        batch.cycles.resize(static_cast<size_t>(batch.cell_start[n]));
        return n;
    }
    /* Every point of the file in one batch. */
    PointBatch read_all() {
        int64_t points = 0, cells = 0;
        check(RFXRBBulkCount(lib_, &points, &cells), "RFXRBBulkCount");
        PointBatch batch;
        if (points > 0) read(0, batch, static_cast<size_t>(points), static_cast<size_t>(cells));
        return batch;
    }

    /* The file's number of points, and of histogram cells of all of them. */
    int64_t point_count() const {
        int64_t points = 0;
        check(RFXRBBulkCount(lib_, &points, nullptr), "RFXRBBulkCount");
        return points;
    }
    int64_t cell_count() const {
        int64_t cells = 0;
        check(RFXRBBulkCount(lib_, nullptr, &cells), "RFXRBBulkCount");
        return cells;
    }

    /* The row of the first point stored with each (node, element), or -1. */
    std::vector<int64_t> lookup(const std::vector<int32_t>& nodes, const std::vector<int32_t>& elements) const {
        if (nodes.size() != elements.size())
            throw Error(KOR_ERR_ARGUMENT, "nodes and elements differ in length", "xrb::Bulk::lookup");
        std::vector<int64_t> rows(nodes.size());
        check(RFXRBBulkLookup(lib_, static_cast<int64_t>(nodes.size()), nodes.data(), elements.data(), rows.data()),
              "RFXRBBulkLookup");
        return rows;
    }
    int64_t lookup(int32_t node, int32_t element) const {
        int64_t row = -1;
        check(RFXRBBulkLookup(lib_, 1, &node, &element, &row), "RFXRBBulkLookup");
        return row;
    }

private:
    RCXRBBase* lib_;
};

/* ---- Salvage and rollback (xrbrecover.h) --------------------------------- */

/* One stretch a salvage did not keep, or one point it kept with a value
 * changed (XRBSalvageNote, its text copied). */
struct SalvageNote {
    int kind;  // XRB_SALVAGE_LOST or XRB_SALVAGE_CHANGED
    int64_t row;
    int64_t offset;
    int64_t bytes;
    std::string what;
};

/* What a salvage did: the totals and the notes in file order. */
struct SalvageResult {
    XRBSalvageReport report;
    std::vector<SalvageNote> notes;
};

/* Salvages `broken` into the new file `out` (RFXRBRecoverSalvage): the
 * description of `description_from`, or "" for that of `broken`; an existing
 * `out` is replaced only when `replace`. Failures throw xrb::Error. */
inline SalvageResult salvage(const std::string& broken, const std::string& out,
                             const std::string& description_from = std::string(), bool replace = false) {
    struct Collect {
        static void note(void* context, const XRBSalvageNote* n) {
            static_cast<std::vector<SalvageNote>*>(context)->push_back(
                SalvageNote{n->kind, n->row, n->offset, n->bytes, n->what != nullptr ? n->what : ""});
        }
    };
    SalvageResult result;
    check(RFXRBRecoverSalvage(broken.c_str(), out.c_str(), description_from.c_str(), replace ? XRB_SALVAGE_REPLACE : 0,
                              &result.report, &Collect::note, &result.notes),
          "RFXRBRecoverSalvage");
    return result;
}

/* Rolls back an interrupted update of `file` (RFXRBRecoverRollBack); true
 * when there was one to undo. Failures throw xrb::Error. */
inline bool roll_back(const std::string& file) {
    int rolled_back = 0;
    check(RFXRBRecoverRollBack(file.c_str(), &rolled_back), "RFXRBRecoverRollBack");
    return rolled_back != 0;
}

}  // namespace xrb

#endif /* XRBLIB_HPP */
