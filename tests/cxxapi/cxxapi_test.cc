// The C++ interface of xrblib.hpp as a C++11 host uses it: a file written
// through it and read back value by value, failures that arrive as
// xrb::Error with the code of the failed call, and owners that give back
// exactly the references they hold.
//
//   cxxapi_test FILE      (FILE is written, read and left behind)
//
// Exit status 0 when every check holds, 1 otherwise; each failed check is
// printed with its line.
#include "xrblib.hpp"  // first: the header stands on its own

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

int g_failures = 0;

#define EXPECT(condition)                                                           \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                                 \
    }                                                                               \
  } while (0)

// Runs `f`, which must throw an xrb::Error that carries `code`, names the
// reporting function and says the code in what().
template <class F>
void ExpectError(int line, int code, F f) {
    try {
        f();
    } catch (const xrb::Error& e) {
        const bool right = e.code() == code && e.recorded() && !e.function().empty() && !e.message().empty() &&
                           std::string(e.what()).find("code " + std::to_string(code)) != std::string::npos;
        if (!right) {
            std::fprintf(stderr, "%s:%d: expected code %d, got %s\n", __FILE__, line, code, e.what());
            ++g_failures;
        }
        return;
    }
    std::fprintf(stderr, "%s:%d: expected an xrb::Error with code %d, nothing was thrown\n", __FILE__, line, code);
    ++g_failures;
}

static_assert(!std::is_copy_constructible<xrb::Library>::value && !std::is_copy_assignable<xrb::Library>::value,
              "a Library owns its reference");
static_assert(!std::is_copy_constructible<xrb::DataSet>::value && !std::is_copy_assignable<xrb::DataSet>::value,
              "a DataSet owns its reference");
static_assert(!std::is_copy_constructible<xrb::Histogram>::value && !std::is_copy_assignable<xrb::Histogram>::value,
              "a Histogram owns its reference");
static_assert(std::is_copy_constructible<xrb::DataSetView>::value &&
                  std::is_copy_constructible<xrb::HistogramView>::value,
              "views are plain handles");
static_assert(std::is_nothrow_move_constructible<xrb::Library>::value &&
                  std::is_nothrow_move_assignable<xrb::DataSet>::value &&
                  std::is_nothrow_move_assignable<xrb::Histogram>::value,
              "owners move without throwing");

struct Location {
    int node;
    int element;
    double maxStress;  // exact in float32, as the record keeps it
    const char* elementType;
};

// Storage order; the listing goes by element, then node: 55/3 first.
const Location kPoints[] = {{101, 7, 100.5, "1: Shell"}, {102, 7, 212.25, "0: Unknown"}, {55, 3, 37.75, "1: Shell"}};
const int kPointCount = 3;

xrb::Shape ShapeOf(int i) {
    xrb::Shape shape = {4 + i, 10.0 * (i + 1), 3 + i, -50.0, 25.0};
    return shape;
}

// What point i's histogram holds, range-major.
std::vector<xrb::Cell> CellsOf(int i) {
    std::vector<xrb::Cell> cells;
    xrb::Cell first = {0, 0, 1000.0 + i};
    xrb::Cell added = {2, 2, 2.0};
    xrb::Cell last = {3, 1, 0.5};
    cells.push_back(first);
    cells.push_back(added);
    cells.push_back(last);
    return cells;
}

bool SameCells(const std::vector<xrb::Cell>& a, const std::vector<xrb::Cell>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].range_bin != b[i].range_bin || a[i].mean_bin != b[i].mean_bin || a[i].cycles != b[i].cycles)
            return false;
    }
    return true;
}

bool SameShape(const xrb::Shape& a, const xrb::Shape& b) {
    return a.range_bins == b.range_bins && a.range_width == b.range_width && a.mean_bins == b.mean_bins &&
           a.mean_min == b.mean_min && a.mean_width == b.mean_width;
}

// Fills `hist` as CellsOf(i) says, through the three ways of setting counts.
void FillHistogram(xrb::Histogram& hist, int i) {
    hist.set_shape(ShapeOf(i));
    const int ranges[] = {0, 3};
    const int means[] = {0, 1};
    const double cycles[] = {1000.0 + i, 0.5};
    hist.set_counts(2, ranges, means, cycles);
    // Range 25 (i + 1) falls in range bin 2 of width 10 (i + 1); mean 0 in
    // mean bin 2 of the bins of 25 from -50.
    hist.add_cycles(25.0 * (i + 1), 0.0, 1.5);
    hist.set_count(2, 2, hist.count(2, 2) + 0.5);
}

void Write(const std::string& path, unsigned short* partial) {
    xrb::Library lib;
    lib.open(path, XRB_MODE_CREATE);
    EXPECT(!lib.modified());
    {
        xrb::DataSet parameters = lib.parameters();
        parameters.set_long("XRBParameter", "LoadCaseTotal", 2);
        parameters.set_long("XRBParameter", "MaterialTotal", 1);
        // A text that is not a whole number does not go into a long key.
        ExpectError(__LINE__, KOR_ERR_CONVERSION, [&] { parameters.set_text("XRBParameter", "MaterialTotal", "one"); });
        EXPECT(parameters.get_long("XRBParameter", "MaterialTotal") == 1);
    }
    EXPECT(lib.modified());
    lib.clear_modified();
    EXPECT(!lib.modified());
    lib.load_case(0).set_text("XRBLoad", "LoadCaseName", "Cornering");
    lib.load_case(1).set_text("XRBLoad", "LoadCaseName", std::string("Braking"));
    {
        xrb::DataSet material = lib.material(0);
        material.set_text("XRBMaterial", "MaterialType", "Aluminium");
        material.set_double("XRBMaterial", "UTS", 310.5);
    }
    EXPECT(lib.modified());
    ExpectError(__LINE__, XRB_ERR_LOAD_INDEX, [&] { lib.load_case(2); });
    lib.set_user_heading("C++ round trip");
    lib.set_data_source(7);
    lib.set_worst_point(102);

    xrb::DataSet data = lib.data();
    xrb::Histogram hist = xrb::Histogram::create();
    for (int i = 0; i < kPointCount; ++i) {
        data.set_long("XRBData", "NodeNumber", kPoints[i].node);
        data.set_long("XRBData", "ElementNumber", kPoints[i].element);
        data.set_double("XRBData", "MaxStress", kPoints[i].maxStress);
        data.set_text("XRBData", "ElementType", kPoints[i].elementType);
        FillHistogram(hist, i);
        EXPECT(hist.used_count() == 3);
        EXPECT(SameCells(hist.used_cells(), CellsOf(i)));
        const xrb::Cell second = hist.used(1);
        EXPECT(second.range_bin == 2 && second.mean_bin == 2 && second.cycles == 2.0);
        lib.store(data, hist);
    }
    // Outside the shape nothing is added.
    ExpectError(__LINE__, KOR_ERR_ARGUMENT, [&] { hist.set_count(ShapeOf(2).range_bins, 0, 1.0); });
    lib.close();
    *partial = lib.partial();
}

void Read(const std::string& path, unsigned short partial) {
    xrb::Library lib;
    lib.open(path, XRB_MODE_READ);
    EXPECT(lib.user_heading() == "C++ round trip");
    EXPECT(lib.data_source() == 7);
    EXPECT(lib.worst_point() == 102);
    EXPECT(lib.partial() == partial);
    EXPECT(lib.header().get_long("XRBHeader", "NumberOfNodes") == kPointCount);
    {
        xrb::DataSet parameters = lib.parameters();
        EXPECT(parameters.get_long("XRBParameter", "LoadCaseTotal") == 2);
        EXPECT(parameters.get_text("XRBParameter", "LoadCaseTotal") == "2");
        EXPECT(parameters.key_type("XRBParameter", "LoadCaseTotal") == KOR_TYPE_LONG);
        ExpectError(__LINE__, KOR_ERR_NOT_FOUND, [&] { parameters.get_long("XRBParameter", "NoSuchKey"); });
    }
    EXPECT(lib.load_case(0).get_text("XRBLoad", "LoadCaseName") == "Cornering");
    EXPECT(lib.load_case(1).get_text("XRBLoad", "LoadCaseName") == "Braking");
    EXPECT(lib.material(0).get_text("XRBMaterial", "MaterialType") == "Aluminium");
    EXPECT(lib.material(0).get_double("XRBMaterial", "UTS") == 310.5);
    ExpectError(__LINE__, XRB_ERR_MATERIAL_INDEX, [&] { lib.material(1); });

    // The data set walks as its first set "XRBData", NodeNumber first.
    {
        xrb::DataSet data = lib.data();
        EXPECT(data.set_count() >= 1);
        EXPECT(data.set_name(0) == "XRBData");
        EXPECT(data.key_count("XRBData") > 2);
        EXPECT(data.key_name("XRBData", 0) == "NodeNumber");
        EXPECT(data.key_type("XRBData", "MaxStress") == KOR_TYPE_DOUBLE);
        EXPECT(!data.name().empty());
    }

    // Storage order, values and histograms.
    int mode = XRB_READ_FIRST;
    int count = 0;
    for (;;) {
        int node = 0;
        int element = 0;
        xrb::DataSet set;
        xrb::Histogram hist;
        if (!lib.read_point(mode, node, element, set, hist)) break;
        EXPECT(mode == XRB_READ_NEXT);
        EXPECT(count < kPointCount);
        if (count >= kPointCount) break;
        const Location& at = kPoints[count];
        EXPECT(node == at.node && element == at.element);
        EXPECT(set.get_long("XRBData", "NodeNumber") == at.node);
        EXPECT(set.get_double("XRBData", "MaxStress") == at.maxStress);
        EXPECT(set.get_text("XRBData", "ElementType") == at.elementType);
        EXPECT(SameShape(hist.shape(), ShapeOf(count)));
        EXPECT(SameCells(xrb::HistogramView(hist.get()).used_cells(), CellsOf(count)));
        EXPECT(hist.count(3, 1) == 0.5);
        ++count;
    }
    EXPECT(count == kPointCount);

    // A lookup, and one of a pair that is not there.
    {
        int lookup = XRB_READ_LOOKUP;
        int node = 55;
        int element = 3;
        xrb::DataSet set;
        xrb::Histogram hist;
        EXPECT(lib.read_point(lookup, node, element, set, hist));
        EXPECT(set.get_double("XRBData", "MaxStress") == 37.75);
        EXPECT(SameCells(hist.used_cells(), CellsOf(2)));
        node = 5;
        element = 5;
        ExpectError(__LINE__, XRB_ERR_NO_DATA_POINT, [&] { lib.read_point(lookup, node, element, set, hist); });
    }

    // Index order: by element, then node.
    std::vector<std::pair<int, int> > listed;
    int cursor = 0;
    int node = 0;
    int element = 0;
    while (lib.list_point(cursor, node, element)) {
        listed.push_back(std::make_pair(node, element));
        if (listed.size() > 10) break;
    }
    EXPECT(listed.size() == 3);
    EXPECT(listed.size() == 3 && listed[0] == std::make_pair(55, 3) && listed[1] == std::make_pair(101, 7) &&
           listed[2] == std::make_pair(102, 7));
    lib.close();
}

void Errors(const std::string& path) {
    xrb::Library lib;
    const std::string missing = path + ".missing";
    try {
        lib.open(missing, XRB_MODE_READ);
        std::fprintf(stderr, "%s:%d: an open of a missing file threw nothing\n", __FILE__, __LINE__);
        ++g_failures;
    } catch (const xrb::Error& e) {
        EXPECT(e.code() == XRB_ERR_OPEN_FAILED);
        // The message names the file and, in the system's words, why.
        EXPECT(e.message() == "Cannot open XRB file " + missing + ": " + std::strerror(ENOENT));
    }
    // An empty owner is not a library object.
    xrb::Library empty(static_cast<RCXRBBase*>(nullptr));
    ExpectError(__LINE__, XRB_ERR_INVALID_HANDLE, [&] { empty.open(path, XRB_MODE_READ); });
    ExpectError(__LINE__, XRB_ERR_INVALID_HANDLE, [&] { empty.close(); });
    // A handle that is not live.
    ExpectError(__LINE__, KOR_ERR_HANDLE, [&] { xrb::get_long(0, "XRBData", "NodeNumber"); });

    // Nothing recorded: the call's name stands in.
    RFErrorClear();
    const xrb::Error none = xrb::Error::last("SomeCall");
    EXPECT(!none.recorded() && none.code() == 0 && none.function() == "SomeCall");
    EXPECT(none.message() == "SomeCall failed and recorded no error");
    // A record is taken as it stands.
    RFErrorSet(-5, "five", "Here", 3);
    const xrb::Error five = xrb::Error::last("SomeCall");
    EXPECT(five.recorded() && five.code() == -5 && five.message() == "five" && five.function() == "Here" &&
           five.flag() == 3);
    EXPECT(std::string(five.what()) == "five (Here, code -5)");
    RFErrorClear();
}

void Ownership(const std::string& path) {
    // The library object goes with its owner, and moves with it.
    RCXRBBase* raw = nullptr;
    {
        xrb::Library first;
        raw = first.get();
        xrb::Library second(std::move(first));
        EXPECT(!first && second && second.get() == raw);
        EXPECT(RFXRBLibAddRef(raw) == 1 && RFXRBLibRelease(raw) == 1);
    }
    EXPECT(RFXRBLibAddRef(raw) == 0);

    xrb::Library lib;
    lib.open(path, XRB_MODE_READ);
    xrb::DataSet parameters = lib.parameters();
    const int base = parameters.ref_count();
    {
        xrb::DataSet again = lib.parameters();
        EXPECT(parameters.ref_count() == base + 1);
        xrb::DataSet shared = xrb::DataSet::share(parameters.get());
        EXPECT(parameters.ref_count() == base + 2);
        // Assigning gives back the reference held before.
        again = lib.header();
        EXPECT(parameters.ref_count() == base + 1);
        again = std::move(shared);
        EXPECT(!shared && again.get() == parameters.get() && parameters.ref_count() == base + 1);
    }
    EXPECT(parameters.ref_count() == base);
    {
        xrb::DataSet taken = lib.parameters();
        const int h = taken.release();
        EXPECT(!taken && parameters.ref_count() == base + 1);
        taken.reset(h);
    }
    EXPECT(parameters.ref_count() == base);
    {
        // A view holds no reference, and copies as a handle does.
        const xrb::DataSetView view = parameters.view();
        const xrb::DataSetView copy = view;
        EXPECT(copy.get() == parameters.get() && parameters.ref_count() == base);
        EXPECT(copy.get_long("XRBParameter", "MaterialTotal") == 1);
    }
    EXPECT(parameters.ref_count() == base);

    // A histogram dies with its last owner.
    int h = 0;
    {
        xrb::Histogram hist = xrb::Histogram::create(ShapeOf(0));
        h = hist.get();
        EXPECT(SameShape(hist.shape(), ShapeOf(0)) && hist.used_count() == 0);
        xrb::Histogram moved(std::move(hist));
        EXPECT(!hist && moved.get() == h);
        int* slot = moved.out();  // gives back the one held
        EXPECT(*slot == 0 && !moved);
    }
    EXPECT(RFHistAddRef(h) == 0);
    ExpectError(__LINE__, KOR_ERR_HANDLE, [&] { xrb::Histogram::share(h); });

    // korlib's text copies, taken over.
    char* text = static_cast<char*>(RFRealloc(nullptr, 8, 1));
    std::memcpy(text, "abc\0def", 8);
    EXPECT(xrb::take_text(text, 7) == std::string("abc\0def", 7));
    text = static_cast<char*>(RFRealloc(nullptr, 4, 1));
    std::memcpy(text, "xyz", 4);
    EXPECT(xrb::take_text(text, -1) == "xyz");
    EXPECT(xrb::take_text(nullptr, 3).empty());
    lib.close();
}

// xrb::Shape and the C shape that korlib and xrbbulk share (KORHistShape,
// XRBHistShape) convert both ways, and a histogram's shape read back as a C
// shape is the one it was created with.
static_assert(std::is_same<XRBHistShape, KORHistShape>::value, "xrbbulk's shape is korlib's");

void Shapes() {
    struct ShapeCase {
        xrb::Shape shape;
        KORHistShape c;
        xrb::Shape back;  // from_c(c)
    };
    const ShapeCase cases[] = {
        {{32, 10.0, 8, -200.0, 50.0}, {32u, 8u, 10.0, -200.0, 50.0}, {32, 10.0, 8, -200.0, 50.0}},
        {{1, 0.5, 1, 0.0, 1.0}, {1u, 1u, 0.5, 0.0, 1.0}, {1, 0.5, 1, 0.0, 1.0}},
        // Negative counts, which no shape has, become 0 and stay invalid.
        {{-3, 1.0, -1, 0.0, 1.0}, {0u, 0u, 1.0, 0.0, 1.0}, {0, 1.0, 0, 0.0, 1.0}},
    };
    for (const ShapeCase& k : cases) {
        const KORHistShape c = k.shape.c();
        EXPECT(c.rangeBins == k.c.rangeBins && c.meanBins == k.c.meanBins && c.rangeWidth == k.c.rangeWidth &&
               c.meanMin == k.c.meanMin && c.meanWidth == k.c.meanWidth);
        EXPECT(SameShape(xrb::Shape::from_c(c), k.back));
    }
    // Counts beyond int, which no histogram can have, come back as -1.
    const KORHistShape huge = {0x80000000u, 0xffffffffu, 1.0, 0.0, 1.0};
    EXPECT(xrb::Shape::from_c(huge).range_bins == -1 && xrb::Shape::from_c(huge).mean_bins == -1);

    const xrb::Histogram hist = xrb::Histogram::create({40, 2.5, 6, -30.0, 10.0});
    const KORHistShape read = hist.shape().c();
    EXPECT(read.rangeBins == 40u && read.meanBins == 6u && read.rangeWidth == 2.5 && read.meanMin == -30.0 &&
           read.meanWidth == 10.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "cxxapi_test.xrb";
    try {
        unsigned short partial = 0;
        Write(path, &partial);
        Read(path, partial);
        Errors(path);
        Ownership(path);
        Shapes();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        return 1;
    }
    if (g_failures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
