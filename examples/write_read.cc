// A C++ host of xrblib: the same round trip as write_read.c, with the
// handles held by small RAII types and failures thrown as exceptions.
//
//   write_read_cc [FILE]      (default: example_cc.xrb)
//
// Exit status 0 when every check holds, 1 otherwise.
#include <korlib.h>
#include <xrblib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// korlib's last error of this thread, as text.
std::string LastError() {
    int code = 0;
    const char* message = "";
    const char* function = "";
    RFErrorGetLast(&code, &message, &function, nullptr);
    return std::string(message) + " (" + function + ", code " + std::to_string(code) + ")";
}

void Check(int result, const char* what) {
    if (result == 0) throw std::runtime_error(std::string(what) + " failed: " + LastError());
}

void Expect(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("expected " + what);
}

// The library object, released with its last reference.
using Library = std::unique_ptr<RCXRBBase, int (*)(RCXRBBase*)>;

Library NewLibrary() {
    Library lib(RFXRBLibCreate(), RFXRBLibRelease);
    if (!lib) throw std::runtime_error("RFXRBLibCreate failed: " + LastError());
    return lib;
}

// One reference to a data set or a histogram, given back at the end of scope.
template <int (*Release)(int)>
class Handle {
public:
    Handle() = default;
    explicit Handle(int h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_) Release(h_);
    }
    int get() const { return h_; }
    // For calls that hand out a handle: gives back the one held first.
    int* out() {
        if (h_) Release(h_);
        h_ = 0;
        return &h_;
    }

private:
    int h_ = 0;
};
using DataSet = Handle<RFMultiSetDataRelease>;
using Histogram = Handle<RFHistRelease>;

// A text that korlib hands out, freed with RFFree.
std::string Text(int set, const char* block, const char* key) {
    char* text = nullptr;
    int length = 0;
    Check(RFMultiSetDataGetString(set, block, key, &text, &length), key);
    std::string result(text, static_cast<size_t>(length));
    RFFree(text);
    return result;
}

struct Location {
    int node;
    int element;
    double maxStress;
};

const std::vector<Location> kLocations = {{101, 7, 100.0}, {102, 7, 200.0}, {103, 7, 300.0}};

void Write(const char* path) {
    Library lib = NewLibrary();
    Check(RFXRBLibOpen(lib.get(), path, XRB_MODE_CREATE), "RFXRBLibOpen");
    {
        DataSet params;
        Check(RFXRBLibGetParameterMSD(lib.get(), params.out()), "RFXRBLibGetParameterMSD");
        Check(RFMultiSetDataSetLong(params.get(), "XRBParameter", "LoadCaseTotal", 1), "LoadCaseTotal");
        Check(RFMultiSetDataSetLong(params.get(), "XRBParameter", "MaterialTotal", 1), "MaterialTotal");
        DataSet load;
        Check(RFXRBLibGetLoadMSD(lib.get(), load.out(), 0), "RFXRBLibGetLoadMSD");
        Check(RFMultiSetDataSetString(load.get(), "XRBLoad", "LoadCaseName", "Cornering"), "LoadCaseName");
        DataSet material;
        Check(RFXRBLibGetMaterialMSD(lib.get(), material.out(), 0), "RFXRBLibGetMaterialMSD");
        Check(RFMultiSetDataSetString(material.get(), "XRBMaterial", "MaterialType", "Aluminium"), "MaterialType");
    }
    RFXRBLibSetUserHeadStr(lib.get(), "C++ example");

    DataSet data;
    Check(RFXRBLibGetDataMSD(lib.get(), data.out()), "RFXRBLibGetDataMSD");
    Histogram hist(RFHistCreate());
    Check(hist.get(), "RFHistCreate");
    for (const Location& at : kLocations) {
        Check(RFMultiSetDataSetLong(data.get(), "XRBData", "NodeNumber", at.node), "NodeNumber");
        Check(RFMultiSetDataSetLong(data.get(), "XRBData", "ElementNumber", at.element), "ElementNumber");
        Check(RFMultiSetDataSetDouble(data.get(), "XRBData", "MaxStress", at.maxStress), "MaxStress");
        // A range-only histogram: 20 bins of 25 MPa.
        Check(RFHistSetBins(hist.get(), 20, 25.0, 1, 0.0, 1.0), "RFHistSetBins");
        Check(RFHistSetCount(hist.get(), 0, 0, 2.5e5), "RFHistSetCount");
        Check(RFHistSetCount(hist.get(), static_cast<int>(at.maxStress / 25.0), 0, 0.5), "RFHistSetCount");
        Check(RFXRBLibStoreDataPoint(lib.get(), data.get(), hist.get()), "RFXRBLibStoreDataPoint");
    }
    Check(RFXRBLibClose(lib.get(), 0), "RFXRBLibClose");
    Expect(RFXRBLibGetPartial(lib.get()) == 0, "a complete file");
}

void Read(const char* path) {
    Library lib = NewLibrary();
    Check(RFXRBLibOpen(lib.get(), path, XRB_MODE_READ), "RFXRBLibOpen");
    {
        DataSet material;
        Check(RFXRBLibGetMaterialMSD(lib.get(), material.out(), 0), "RFXRBLibGetMaterialMSD");
        Expect(Text(material.get(), "XRBMaterial", "MaterialType") == "Aluminium", "the material type");
    }

    int mode = XRB_READ_FIRST;
    size_t count = 0;
    for (;;) {
        int node = 0, element = 0, found = 0;
        DataSet set;
        Histogram hist;
        Check(RFXRBLibGetDataPoint(lib.get(), &mode, &node, &element, set.out(), hist.out(), &found),
              "RFXRBLibGetDataPoint");
        if (!found) break;
        double stress = 0.0;
        Check(RFMultiSetDataGetDouble(set.get(), "XRBData", "MaxStress", &stress), "MaxStress");
        double top = 0.0;
        Check(RFHistGetCount(hist.get(), static_cast<int>(stress / 25.0), 0, &top), "RFHistGetCount");
        std::printf("node %d element %d: MaxStress %g, %g cycles in its top bin\n", node, element, stress, top);
        Expect(count < kLocations.size(), "three points");
        Expect(node == kLocations[count].node && element == kLocations[count].element, "the stored numbers");
        Expect(stress == kLocations[count].maxStress && top == 0.5, "the stored values");
        ++count;
    }
    Expect(count == kLocations.size(), "three points");

    // A lookup of a pair that is not there reports XRB_ERR_NO_DATA_POINT,
    // whose text comes from the table "xrblib".
    int lookup = XRB_READ_LOOKUP, node = 5, element = 5, found = 0;
    DataSet set;
    Histogram hist;
    Expect(RFXRBLibGetDataPoint(lib.get(), &lookup, &node, &element, set.out(), hist.out(), &found) == 0,
           "no point 5/5");
    int code = 0;
    RFErrorGetLast(&code, nullptr, nullptr, nullptr);
    const char* text = nullptr;
    RFTextGet(RFGetXRBLibText(), code, &text);
    std::printf("lookup of node 5 element 5: code %d, \"%s\"\n", code, text);
    Expect(code == XRB_ERR_NO_DATA_POINT, "XRB_ERR_NO_DATA_POINT");
    Check(RFXRBLibClose(lib.get(), 0), "RFXRBLibClose");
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
