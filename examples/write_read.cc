// A C++ host of xrblib: the same round trip as write_read.c, through the
// C++ interface xrblib.hpp, whose owners hold the references and whose
// calls throw xrb::Error when the library reports a failure.
//
//   write_read_cc [FILE]      (default: example_cc.xrb)
//
// Exit status 0 when every check holds, 1 otherwise.
#include <xrblib.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Expect(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("expected " + what);
}

struct Location {
    int node;
    int element;
    double maxStress;
};

const std::vector<Location> kLocations = {{101, 7, 100.0}, {102, 7, 200.0}, {103, 7, 300.0}};

void Write(const char* path) {
    xrb::Library lib;
    lib.open(path, XRB_MODE_CREATE);
    {
        xrb::DataSet params = lib.parameters();
        params.set_long("XRBParameter", "LoadCaseTotal", 1);
        params.set_long("XRBParameter", "MaterialTotal", 1);
        lib.load_case(0).set_text("XRBLoad", "LoadCaseName", "Cornering");
        lib.material(0).set_text("XRBMaterial", "MaterialType", "Aluminium");
    }
    lib.set_user_heading("C++ example");

    xrb::DataSet data = lib.data();
    xrb::Histogram hist = xrb::Histogram::create();
    for (const Location& at : kLocations) {
        data.set_long("XRBData", "NodeNumber", at.node);
        data.set_long("XRBData", "ElementNumber", at.element);
        data.set_double("XRBData", "MaxStress", at.maxStress);
        // A range-only histogram: 20 bins of 25 MPa.
        hist.set_shape({20, 25.0, 1, 0.0, 1.0});
        hist.set_count(0, 0, 2.5e5);
        hist.set_count(static_cast<int>(at.maxStress / 25.0), 0, 0.5);
        lib.store(data, hist);
    }
    lib.close();
    Expect(lib.partial() == 0, "a complete file");
}

void Read(const char* path) {
    xrb::Library lib;
    lib.open(path, XRB_MODE_READ);
    Expect(lib.material(0).get_text("XRBMaterial", "MaterialType") == "Aluminium", "the material type");

    int mode = XRB_READ_FIRST;
    size_t count = 0;
    for (;;) {
        int node = 0, element = 0;
        xrb::DataSet set;
        xrb::Histogram hist;
        if (!lib.read_point(mode, node, element, set, hist)) break;
        const double stress = set.get_double("XRBData", "MaxStress");
        const double top = hist.count(static_cast<int>(stress / 25.0), 0);
        std::printf("node %d element %d: MaxStress %g, %g cycles in its top bin\n", node, element, stress, top);
        Expect(count < kLocations.size(), "three points");
        Expect(node == kLocations[count].node && element == kLocations[count].element, "the stored numbers");
        Expect(stress == kLocations[count].maxStress && top == 0.5, "the stored values");
        ++count;
    }
    Expect(count == kLocations.size(), "three points");

    // A lookup of a pair that is not there throws XRB_ERR_NO_DATA_POINT,
    // whose text comes from the table "xrblib".
    int lookup = XRB_READ_LOOKUP, node = 5, element = 5, code = 0;
    xrb::DataSet set;
    xrb::Histogram hist;
    try {
        lib.read_point(lookup, node, element, set, hist);
    } catch (const xrb::Error& e) {
        code = e.code();
    }
    const char* text = nullptr;
    RFTextGet(RFGetXRBLibText(), code, &text);
    std::printf("lookup of node 5 element 5: code %d, \"%s\"\n", code, text);
    Expect(code == XRB_ERR_NO_DATA_POINT, "XRB_ERR_NO_DATA_POINT");
    lib.close();
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "example_cc.xrb";
    try {
        Write(path);
        Read(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
