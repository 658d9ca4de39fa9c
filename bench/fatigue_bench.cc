// fatigue_bench: the damage of every point of a file (xrbfatigue.h) against
// the bulk read of the same file (xrbbulk.h), the floor of any re-analysis
// that reads the histograms. One thread; the file comes from the page cache.
//
//   fatigue_bench [--n N] [--runs R] [--dir DIR] [--smoke]
//
// The file holds the points of the benchmark's generator (32 x 8 bins, 20 to
// 60 occupied cells, about 40 on average), written with RFXRBBulkStore. Each
// run opens the file and times, in an order rotated from run to run:
//   read      RFXRBBulkRead in batches of 4096 points into arrays of the
//             size the fatigue layer uses, every cycle count summed (so the
//             read cannot be skipped)
//   damage    RFXRBFatigueDamage of every row, one slope, no correction
//   goodman   the same with two slopes and the Goodman correction
//   scale     RFXRBFatigueScaleForLife of every row (two slopes, Goodman)
//   morrow, swt, fkm  damage with two slopes and that correction (SWT and
//             FKM work cell by cell, without the tabulated factors)
// and prints the medians, the time per point and the ratio to the read.
// Every contender opens the file inside its timed region; the point count
// is taken once before the runs and handed to all of them alike, so no
// contender pays for a walk of the file that another does not.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "korlib.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrblib.h"

namespace {

[[noreturn]] void Die(const char* what) {
    const char* message = nullptr;
    RFErrorGetLast(nullptr, &message, nullptr, nullptr);
    std::fprintf(stderr, "fatigue_bench: %s: %s\n", what, message ? message : "no error recorded");
    std::exit(1);
}

void WriteFile(const std::string& path, size_t n) {
    const bench::Generator generator(n);
    RCXRBBase* lib = RFXRBLibCreate();
    if (!RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE)) Die("create");
    int params = 0, material = 0;
    RFXRBLibGetParameterMSD(lib, &params);
    RFMultiSetDataSetLong(params, "XRBParameter", "LoadCaseTotal", 1);
    RFMultiSetDataSetLong(params, "XRBParameter", "MaterialTotal", 1);
    RFMultiSetDataSetString(params, "XRBParameter", "StressDamageModel", "None");
    RFMultiSetDataRelease(params);
    RFXRBLibGetMaterialMSD(lib, &material, 0);
    RFMultiSetDataSetDouble(material, "XRBMaterial", "UTS", 600.0);
    RFMultiSetDataRelease(material);
    constexpr size_t kBatch = 1024;
    std::vector<XRBPointValues> points(kBatch);
    std::vector<XRBHistShape> shapes(kBatch);
    std::vector<int64_t> cellStart(kBatch + 1);
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
    for (size_t first = 0; first < n; first += kBatch) {
        const size_t count = std::min(kBatch, n - first);
        cells.clear();
        cycles.clear();
        cellStart[0] = 0;
        for (size_t i = 0; i < count; ++i) {
            bench::PointValues v;
            const bench::Hist* h = nullptr;
            generator.point(first + i, &v, &h);
            XRBPointValues& p = points[i];
            p = XRBPointValues{};
            p.node = v.node;
            p.element = v.element;
            p.group = v.group;
            shapes[i] = {static_cast<uint32_t>(h->rangeBins), static_cast<uint32_t>(h->meanBins), h->rangeWidth,
                         h->meanMin, h->meanWidth};
            cells.insert(cells.end(), h->cell, h->cell + h->used);
            cycles.insert(cycles.end(), h->cycles, h->cycles + h->used);
            cellStart[i + 1] = static_cast<int64_t>(cells.size());
        }
        if (!RFXRBBulkStore(lib, static_cast<int64_t>(count), points.data(), shapes.data(), cellStart.data(),
                            cells.data(), cycles.data())) {
            Die("store");
        }
    }
    if (!RFXRBLibClose(lib, 0)) Die("close");
    RFXRBLibRelease(lib);
}

using Clock = std::chrono::steady_clock;

struct Opened {
    RCXRBBase* lib;
    explicit Opened(const std::string& path) : lib(RFXRBLibCreate()) {
        if (!RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ)) Die("open");
    }
    ~Opened() {
        RFXRBLibClose(lib, 0);
        RFXRBLibRelease(lib);
    }
};

// The file's point count, outside every timed region.
int64_t CountPoints(const std::string& path) {
    Opened file(path);
    int64_t points = 0;
    if (!RFXRBBulkCount(file.lib, &points, nullptr)) Die("count");
    return points;
}

double TimeRead(const std::string& path, int64_t rows, double* checksum) {
    const auto start = Clock::now();
    Opened file(path);
    constexpr int64_t kBatch = 4096;
    std::vector<XRBPointValues> points(kBatch);
    std::vector<XRBHistShape> shapes(kBatch);
    std::vector<int64_t> cellStart(kBatch + 1);
    // The arrays the fatigue layer reads into: 64 cells a point.
    const int64_t capacity = kBatch * 64;
    std::vector<uint32_t> cells(capacity);
    std::vector<double> cycles(capacity);
    double sum = 0.0;
    for (int64_t row = 0; row < rows;) {
        int64_t read = 0;
        if (!RFXRBBulkRead(file.lib, row, kBatch, points.data(), shapes.data(), cellStart.data(), cells.data(),
                           cycles.data(), capacity, &read) ||
            read == 0) {
            Die("read");
        }
        for (int64_t c = 0; c < cellStart[read]; ++c) sum += cycles[c];
        row += read;
    }
    *checksum = sum;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Work { Damage, Goodman, Scale, Morrow, Swt, Fkm };
constexpr int kWorkloads = 7;  // the read and the six of Work

double TimeWork(const std::string& path, int64_t points, Work work, double* checksum) {
    const auto start = Clock::now();
    Opened file(path);
    XRBSNCurve curve{};
    curve.sri1 = 2500.0;
    curve.b1 = -0.15;
    curve.nc1 = work == Work::Damage ? HUGE_VAL : 1e7;
    curve.b2 = work == Work::Damage ? 0.0 : -0.05;
    XRBFatigueSetup setup{};
    setup.curveCount = 1;
    setup.curves = &curve;
    setup.correction = work == Work::Damage ? XRB_CORRECTION_NONE : XRB_CORRECTION_GOODMAN;
    if (work == Work::Morrow) setup.correction = XRB_CORRECTION_MORROW, setup.correctionParameters[0] = 1200.0;
    if (work == Work::Swt) setup.correction = XRB_CORRECTION_SWT;
    if (work == Work::Fkm) setup.correction = XRB_CORRECTION_FKM, setup.correctionParameters[0] = 0.3;
    std::vector<double> out(static_cast<size_t>(points));
    const int ok = work == Work::Scale ? RFXRBFatigueScaleForLife(file.lib, &setup, 1e6, 1e-6, 0, points, out.data())
                                       : RFXRBFatigueDamage(file.lib, &setup, 1.0, 0, points, out.data(), nullptr);
    if (!ok) Die("fatigue");
    double sum = 0.0;
    for (double v : out) sum += std::isfinite(v) ? v : 0.0;
    *checksum = sum;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = 1000000;
    int runs = 5;
    std::string dir = ".";
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--n" && i + 1 < argc)
            n = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--smoke")
            smoke = true;
        else {
            std::fprintf(stderr, "usage: fatigue_bench [--n N] [--runs R] [--dir DIR] [--smoke]\n");
            return 2;
        }
    }
    if (smoke) {
        n = 1000;
        runs = 1;
    }
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/fatigue_bench.xrb";
    WriteFile(path, n);
    const int64_t points = CountPoints(path);

    const char* names[kWorkloads] = {"read", "damage", "goodman", "scale", "morrow", "swt", "fkm"};
    std::vector<double> times[kWorkloads];
    double checksums[kWorkloads] = {};
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < kWorkloads; ++k) {
            const int which = (k + r) % kWorkloads;
            double checksum = 0.0;
            const double t = which == 0 ? TimeRead(path, points, &checksum)
                                        : TimeWork(path, points, static_cast<Work>(which - 1), &checksum);
            if (r > 0 && checksum != checksums[which]) {
                std::fprintf(stderr, "fatigue_bench: %s gave another checksum in run %d\n", names[which], r);
                return 1;
            }
            checksums[which] = checksum;
            times[which].push_back(t);
        }
    }
    for (double checksum : checksums) {
        if (!(checksum > 0.0)) {
            std::fprintf(stderr, "fatigue_bench: a workload did no work\n");
            return 1;
        }
    }
    std::printf("N = %zu points, %d runs, medians (single thread, file in the page cache)\n\n", n, runs);
    std::printf("| workload | seconds | us per point | x bulk read |\n|---|---|---|---|\n");
    const double floor = Median(times[0]);
    const char* labels[] = {"bulk read (RFXRBBulkRead, batches of 4096)",
                            "damage, one slope, no correction",
                            "damage, two slopes, Goodman",
                            "scale for a target life, two slopes, Goodman",
                            "damage, two slopes, Morrow",
                            "damage, two slopes, SWT",
                            "damage, two slopes, FKM"};
    for (int k = 0; k < kWorkloads; ++k) {
        const double t = Median(times[k]);
        std::printf("| %s | %.3f | %.3f | %.2f |\n", labels[k], t, 1e6 * t / static_cast<double>(n), t / floor);
    }
    std::printf("\ndamage / bulk read: %.2f (one slope), %.2f (two slopes, Goodman)\n", Median(times[1]) / floor,
                Median(times[2]) / floor);
    std::printf("scale for life / bulk read: %.2f\n", Median(times[3]) / floor);
    std::filesystem::remove(path);
    return 0;
}
