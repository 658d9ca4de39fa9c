// Writes the XRB files that the xrbtool tests need beyond `xrbtool demo`:
//
//   make_files known OUT        three points of known values and histograms
//   make_files partial OUT      totals left at 0: the parameter rules fail
//   make_files rules OUT        DesignCriterion 150 and a material type "Wood"
//   make_files unclosed OUT     points stored, the file never closed
//   make_files close A B        the same points in another order, with real
//                               values that differ by little
//   make_files apart A B        points in one file only, another load-case
//                               name, another number of materials
//   make_files example OUT      the two-point file of the worked example in
//                               docs/format.md
//   make_files hostile-materials OUT N
//                               the points of "known" and N material blocks
//                               whose set "XRBMaterial" holds no key
//                               (MaterialTotal N)
//   make_files hostile-sets OUT N
//                               the points of "known" and a parameter block
//                               with N empty sets besides its own
//   make_files hostile-keys OUT N
//                               the points of "known" and a parameter set
//                               with N more long keys of no description
//   make_files reordered A B    "known" with three more parameter keys, in
//                               A in one order and in B in the other
//   make_files hostile-histogram OUT R M
//                               one point whose histogram is R x M bins
//                               with one cell (the last bin), and a
//                               StressUnits text of markup: "MPa$^{2}$
//                               $\\frac{$ <b>&amp;"
//   make_files killed-update F  F opened for an update that changes it and
//                               dies before its close: its journal stays
//   make_files hold F           F opened for writing, "held" on stdout, kept
//                               open until stdin ends
//
// The values are those the tests expect; keep the two in step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korlib.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    int code = 0;
    const char* message = "";
    const char* function = "";
    RFErrorGetLast(&code, &message, &function, nullptr);
    std::fprintf(stderr, "make_files: %s failed: %s (%s, %d)\n", what, message, function, code);
    std::exit(2);
}

void Check(int ok, const char* what) {
    if (!ok) Fail(what);
}

struct Point {
    int node;
    int element;
    int group;
    double temperature;
    const char* type;
    const char* location;
    double maxStress;
    // Histogram: range bins x width, mean bins x width from meanMin, cells.
    int rangeBins;
    double rangeWidth;
    int meanBins;
    double meanMin;
    double meanWidth;
    std::vector<std::vector<double>> cells;                  // {range bin, mean bin, cycles}
    std::vector<std::pair<const char*, double>> reals = {};  // further real keys
    int stats = 0;
};

struct Description {
    int loadCases = 2;
    int materials = 1;
    double designCriterion = 50.0;
    const char* firstLoadName = "Braking";
    const char* materialType = "Steel";
    const char* userHeading = "tools test";
    unsigned short dataSource = 3;
    int worstCalPoint = 42;
    const char* stressUnits = nullptr;  // the default when null
};

class Writer {
public:
    Writer(const char* path, const Description& d) {
        lib_ = RFXRBLibCreate();
        Check(lib_ != nullptr, "RFXRBLibCreate");
        Check(RFXRBLibOpen(lib_, path, XRB_MODE_CREATE), "RFXRBLibOpen");
        int p = 0;
        Check(RFXRBLibGetParameterMSD(lib_, &p), "RFXRBLibGetParameterMSD");
        if (d.loadCases) Check(RFMultiSetDataSetLong(p, "XRBParameter", "LoadCaseTotal", d.loadCases), "LoadCaseTotal");
        if (d.materials) Check(RFMultiSetDataSetLong(p, "XRBParameter", "MaterialTotal", d.materials), "MaterialTotal");
        Check(RFMultiSetDataSetDouble(p, "XRBParameter", "DesignCriterion", d.designCriterion), "DesignCriterion");
        if (d.stressUnits)
            Check(RFMultiSetDataSetString(p, "XRBParameter", "StressUnits", d.stressUnits), "StressUnits");
        RFMultiSetDataRelease(p);
        for (int i = 0; i < d.loadCases; ++i) {
            int l = 0;
            Check(RFXRBLibGetLoadMSD(lib_, &l, i), "RFXRBLibGetLoadMSD");
            std::string name = i == 0 ? d.firstLoadName : "Load " + std::to_string(i);
            Check(RFMultiSetDataSetString(l, "XRBLoad", "LoadCaseName", name.c_str()), "LoadCaseName");
            Check(RFMultiSetDataSetLong(l, "XRBLoad", "LoadCaseID", i + 1), "LoadCaseID");
            RFMultiSetDataRelease(l);
        }
        for (int i = 0; i < d.materials; ++i) {
            int m = 0;
            Check(RFXRBLibGetMaterialMSD(lib_, &m, i), "RFXRBLibGetMaterialMSD");
            Check(RFMultiSetDataSetString(m, "XRBMaterial", "MaterialType", d.materialType), "MaterialType");
            Check(RFMultiSetDataSetString(m, "XRBMaterial", "MaterialName", "SAE1045"), "MaterialName");
            Check(RFMultiSetDataSetDouble(m, "XRBMaterial", "UTS", 724.0), "UTS");
            RFMultiSetDataRelease(m);
        }
        RFXRBLibSetUserHeadStr(lib_, d.userHeading);
        RFXRBLibSetDataSource(lib_, d.dataSource);
        RFXRBLibSetWorstCalPoint(lib_, d.worstCalPoint);
    }

    void Store(const Point& p) {
        int d = 0;
        Check(RFXRBLibGetDataMSD(lib_, &d), "RFXRBLibGetDataMSD");
        for (const auto& [key, value] : p.reals) Check(RFMultiSetDataSetDouble(d, "XRBData", key, value), key);
        if (p.stats) Check(RFMultiSetDataSetLong(d, "XRBData", "Stats", p.stats), "Stats");
        Check(RFMultiSetDataSetLong(d, "XRBData", "NodeNumber", p.node), "NodeNumber");
        Check(RFMultiSetDataSetLong(d, "XRBData", "ElementNumber", p.element), "ElementNumber");
        Check(RFMultiSetDataSetLong(d, "XRBData", "GroupNumber", p.group), "GroupNumber");
        Check(RFMultiSetDataSetDouble(d, "XRBData", "Temperature", p.temperature), "Temperature");
        Check(RFMultiSetDataSetString(d, "XRBData", "ElementType", p.type), "ElementType");
        Check(RFMultiSetDataSetString(d, "XRBData", "ElementLocation", p.location), "ElementLocation");
        Check(RFMultiSetDataSetDouble(d, "XRBData", "MaxStress", p.maxStress), "MaxStress");
        int h = RFHistCreate();
        Check(h != 0, "RFHistCreate");
        Check(RFHistSetBins(h, p.rangeBins, p.rangeWidth, p.meanBins, p.meanMin, p.meanWidth), "RFHistSetBins");
        for (const std::vector<double>& c : p.cells)
            Check(RFHistSetCount(h, static_cast<int>(c[0]), static_cast<int>(c[1]), c[2]), "RFHistSetCount");
        Check(RFXRBLibStoreDataPoint(lib_, d, h), "RFXRBLibStoreDataPoint");
        RFHistRelease(h);
        RFMultiSetDataRelease(d);
    }

    void Close() { Check(RFXRBLibClose(lib_, 0), "RFXRBLibClose"); }
    ~Writer() { RFXRBLibRelease(lib_); }

private:
    RCXRBBase* lib_ = nullptr;
};

// The three points of "known"; "close" and "apart" start from them too.
std::vector<Point> KnownPoints() {
    return {
        {10,
         2,
         1,
         20.5,
         "1: Shell",
         "3: Top",
         250.25,
         4,
         50.0,
         2,
         -100.0,
         100.0,
         {{0, 0, 1000.0}, {0, 1, 500.5}, {3, 1, 0.5}}},
        {5, 1, 2, -40.0, "0: Unknown", "0: Unknown", 99.5, 2, 25.0, 1, 0.0, 1.0, {{0, 0, 12.0}, {1, 0, 3.5}}},
        {3, 2, 40000, 0.1, "1: Shell", "1: Bottom", 0.0, 1, 1.0, 1, 0.0, 1.0, {}},
    };
}

// Rewrites the block area of the closed file `path` (one load case, one
// material): `change` alters its parameter set, then the parameter, load and
// material blocks are written again at dataEnd, followed by `emptyMaterials`
// material blocks without sets.
void RewriteBlocks(const char* path, void (*change)(int parameters, long n), long n, long emptyMaterials) {
    RCIo io;
    io.SetFilename(path);
    Check(io.open(XRB_MODE_UPDATE), "RCIo::open");
    int64_t dataEnd = 0;
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    Check(header.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0), "RCHeader::AddVar");
    Check(header.ReadFromFile(&io), "RCHeader::ReadFromFile");
    Check(io.seek(dataEnd, KOR_SEEK_FROM_START), "RCIo::seek");
    int blocks[3] = {};
    for (int& b : blocks) {
        b = RFMultiSetDataCreate("block");
        int64_t count = 0;
        Check(b != 0 && RFMultiSetDataSerialise(b, &io, 1, &count), "reading a block");
    }
    change(blocks[0], n);
    Check(io.seek(dataEnd, KOR_SEEK_FROM_START), "RCIo::seek");
    for (int b : blocks) {
        int64_t count = 0;
        Check(RFMultiSetDataSerialise(b, &io, 0, &count), "writing a block");
        RFMultiSetDataRelease(b);
    }
    for (long i = 1; i < emptyMaterials; ++i) {
        const int m = RFMultiSetDataCreate(("Material " + std::to_string(i)).c_str());
        int64_t count = 0;
        Check(m != 0 && RFMultiSetDataCreateSet(m, "XRBMaterial", "") && RFMultiSetDataSerialise(m, &io, 0, &count),
              "writing an empty material block");
        RFMultiSetDataRelease(m);
    }
    Check(io.close(), "RCIo::close");
}

void SetMaterialTotal(int parameters, long n) {
    Check(RFMultiSetDataSetLong(parameters, "XRBParameter", "MaterialTotal", static_cast<int>(n)), "MaterialTotal");
}

void AddEmptySets(int parameters, long n) {
    char name[24];
    for (long i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "s%07ld", i);
        Check(RFMultiSetDataCreateSet(parameters, name, ""), "RFMultiSetDataCreateSet");
    }
}

void AddKeys(int parameters, long n) {
    char name[24];
    for (long i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "k%07ld", i);
        Check(RFMultiSetDataCreateKey(parameters, "XRBParameter", name, "") &&
                  RFMultiSetDataSetType(parameters, "XRBParameter", name, KOR_TYPE_LONG),
              "RFMultiSetDataCreateKey");
    }
}

void AddKeysReversed(int parameters, long n) {
    char name[24];
    for (long i = n - 1; i >= 0; --i) {
        std::snprintf(name, sizeof name, "k%07ld", i);
        Check(RFMultiSetDataCreateKey(parameters, "XRBParameter", name, "") &&
                  RFMultiSetDataSetType(parameters, "XRBParameter", name, KOR_TYPE_LONG),
              "RFMultiSetDataCreateKey");
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: make_files known|partial|rules|unclosed|example OUT | close|apart A B | "
                 "hostile-materials|hostile-sets|hostile-keys OUT N | reordered A B | "
                 "hostile-histogram OUT R M\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string what = argv[1];
    if (what == "killed-update" || what == "hold") {
        RCXRBBase* lib = RFXRBLibCreate();
        Check(lib != nullptr, "RFXRBLibCreate");
        Check(RFXRBLibOpen(lib, argv[2], XRB_MODE_UPDATE), "RFXRBLibOpen");
        if (what == "killed-update") {
            int p = 0;
            Check(RFXRBLibGetParameterMSD(lib, &p), "RFXRBLibGetParameterMSD");
            Check(RFMultiSetDataSetDouble(p, "XRBParameter", "DesignCriterion", 75.0), "DesignCriterion");
            RFMultiSetDataRelease(p);
            Check(RFXRBLibSave(lib, 0, 0), "RFXRBLibSave");
            std::_Exit(0);  // no close: the journal stays, as after a kill
        }
        std::printf("held\n");
        std::fflush(stdout);
        while (std::getchar() != EOF) {}
        Check(RFXRBLibClose(lib, 0), "RFXRBLibClose");
        RFXRBLibRelease(lib);
        return 0;
    }
    if (what == "known") {
        Writer w(argv[2], Description{});
        for (const Point& p : KnownPoints()) w.Store(p);
        w.Close();
    } else if (what == "partial") {
        Description d;
        d.loadCases = 0;
        d.materials = 0;
        Writer w(argv[2], d);
        for (const Point& p : KnownPoints()) w.Store(p);
        w.Close();
    } else if (what == "rules") {
        Description d;
        d.designCriterion = 150.0;
        d.materialType = "Wood";
        Writer w(argv[2], d);
        w.Store(KnownPoints()[0]);
        w.Close();
    } else if (what == "unclosed") {
        Writer w(argv[2], Description{});
        for (const Point& p : KnownPoints()) w.Store(p);
        // No Close: the object goes with the file unfinished.
    } else if (what == "close" && argc == 4) {
        std::vector<Point> points = KnownPoints();
        {
            Writer a(argv[2], Description{});
            for (const Point& p : points) a.Store(p);
            a.Close();
        }
        points[0].temperature = 20.501;      // differs by 0.001 once stored as float32
        points[1].cells[1][2] = 3.5 * 1.01;  // 1 % more cycles in one bin
        Description d;
        d.designCriterion = 50.0001;
        Writer b(argv[3], d);
        for (auto it = points.rbegin(); it != points.rend(); ++it) b.Store(*it);
        b.Close();
    } else if (what == "apart" && argc == 4) {
        std::vector<Point> points = KnownPoints();
        {
            Writer a(argv[2], Description{});
            for (const Point& p : points) a.Store(p);
            Point onlyA = points[1];
            onlyA.node = 7;
            onlyA.element = 9;
            a.Store(onlyA);
            a.Close();
        }
        Description d;
        d.firstLoadName = "Cornering";
        d.materials = 2;
        Writer b(argv[3], d);
        for (const Point& p : points) b.Store(p);
        Point onlyB = points[1];
        onlyB.node = 8;
        onlyB.element = -1;
        b.Store(onlyB);
        b.Close();
    } else if (what == "example") {
        Description d;
        d.loadCases = 1;
        d.userHeading = "worked example";
        d.dataSource = 8;
        d.worstCalPoint = 1;
        Writer w(argv[2], d);
        const std::vector<std::pair<const char*, double>> reals = {
            {"BiaxialityRatio", 0.5}, {"BiaxialitySD", 0.125},  {"MostPopAngle", 45.0},  {"AngleSpread", 10.0},
            {"BiaxialityGate", 7.5},  {"ActualMinimum", -50.0}, {"ActualMaximum", 150.0}};
        w.Store({1,
                 1,
                 1,
                 20.0,
                 "1: Shell",
                 "3: Top",
                 150.0,
                 4,
                 50.0,
                 1,
                 0.0,
                 1.0,
                 {{0, 0, 1000.0}, {3, 0, 1.0}},
                 reals,
                 2});
        w.Store({2, 1, 1, 25.0, "1: Shell", "3: Top", 150.0, 4, 50.0, 1, 0.0, 1.0, {{0, 0, 800.0}}, reals, 1});
        w.Close();
    } else if ((what == "hostile-materials" || what == "hostile-sets" || what == "hostile-keys") && argc == 4) {
        const long n = std::strtol(argv[3], nullptr, 10);
        if (n < 1) return Usage();
        Description d;
        d.loadCases = 1;
        {
            Writer w(argv[2], d);
            for (const Point& p : KnownPoints()) w.Store(p);
            w.Close();
        }
        if (what == "hostile-materials")
            RewriteBlocks(argv[2], SetMaterialTotal, n, n);
        else
            RewriteBlocks(argv[2], what == "hostile-sets" ? AddEmptySets : AddKeys, n, 0);
    } else if (what == "hostile-histogram" && argc == 5) {
        const long rangeBins = std::strtol(argv[3], nullptr, 10), meanBins = std::strtol(argv[4], nullptr, 10);
        if (rangeBins < 1 || meanBins < 1 || rangeBins > 65535 || meanBins > 65535) return Usage();
        Description d;
        d.loadCases = 1;
        d.stressUnits = "MPa$^{2}$ $\\frac{$ <b>&amp;";
        Writer w(argv[2], d);
        Point p = KnownPoints()[0];
        p.rangeBins = static_cast<int>(rangeBins);
        p.meanBins = static_cast<int>(meanBins);
        p.cells = {{static_cast<double>(rangeBins - 1), static_cast<double>(meanBins - 1), 3.0}};
        w.Store(p);
        w.Close();
    } else if (what == "reordered" && argc == 4) {
        Description d;
        d.loadCases = 1;
        for (const int i : {2, 3}) {
            Writer w(argv[i], d);
            for (const Point& p : KnownPoints()) w.Store(p);
            w.Close();
        }
        RewriteBlocks(argv[2], AddKeys, 3, 0);
        RewriteBlocks(argv[3], AddKeysReversed, 3, 0);
    } else {
        return Usage();
    }
    return 0;
}
