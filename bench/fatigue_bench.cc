// fatigue_bench: the damage of every point of a file (xrbfatigue.h) against
// the bulk read of the same file (xrbbulk.h), the floor of any re-analysis
// that reads the histograms, on 1, 2 and 4 bulk threads (RFXRBBulkSetThreads,
// which the fatigue calls use for their points too); the file comes from
// the page cache.
//
//   fatigue_bench [--n N] [--runs R] [--threads T1,T2,...] [--dir DIR] [--smoke]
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
// each on every thread count, and prints the medians, the time per point,
// the ratio to the read on the same threads and to the read on one thread.
// The results of a workload must be the same on every thread count (their
// sum is compared).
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
    Opened(const std::string& path, int threads) : lib(RFXRBLibCreate()) {
        if (!RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ)) Die("open");
        if (!RFXRBBulkSetThreads(lib, threads)) Die("threads");
    }
    ~Opened() {
        RFXRBLibClose(lib, 0);
        RFXRBLibRelease(lib);
    }
};

// The file's point count, outside every timed region.
int64_t CountPoints(const std::string& path) {
    Opened file(path, 1);
    int64_t points = 0;
    if (!RFXRBBulkCount(file.lib, &points, nullptr)) Die("count");
    return points;
}

double TimeRead(const std::string& path, int threads, int64_t rows, double* checksum) {
    const auto start = Clock::now();
    Opened file(path, threads);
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

double TimeWork(const std::string& path, int threads, int64_t points, Work work, double* checksum) {
    const auto start = Clock::now();
    Opened file(path, threads);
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
    std::vector<int> threadCounts = {1, 2, 4};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--n" && i + 1 < argc)
            n = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--threads" && i + 1 < argc) {
            threadCounts.clear();
            for (char* text = argv[++i]; *text != '\0';) {
                char* end = nullptr;
                const long t = std::strtol(text, &end, 10);
                if (end == text || t < 1 || t > 8) {
                    std::fprintf(stderr, "fatigue_bench: --threads takes counts from 1 to 8, as 1,2,4\n");
                    return 2;
                }
                threadCounts.push_back(static_cast<int>(t));
                text = *end == ',' ? end + 1 : end;
            }
            if (threadCounts.empty() || threadCounts.front() != 1) threadCounts.insert(threadCounts.begin(), 1);
        } else if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--smoke")
            smoke = true;
        else {
            std::fprintf(stderr,
                         "usage: fatigue_bench [--n N] [--runs R] [--threads T1,T2,...] [--dir DIR] [--smoke]\n");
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
    // One entry per (thread count, workload); the first thread count is 1.
    const size_t entries = threadCounts.size() * kWorkloads;
    std::vector<std::vector<double>> times(entries);
    std::vector<double> checksums(entries, 0.0);
    for (int r = 0; r < runs; ++r) {
        for (size_t k = 0; k < entries; ++k) {
            const size_t entry = (k + static_cast<size_t>(r)) % entries;
            const int threads = threadCounts[entry / kWorkloads];
            const int which = static_cast<int>(entry % kWorkloads);
            double checksum = 0.0;
            const double t = which == 0 ? TimeRead(path, threads, points, &checksum)
                                        : TimeWork(path, threads, points, static_cast<Work>(which - 1), &checksum);
            if (r > 0 && checksum != checksums[entry]) {
                std::fprintf(stderr, "fatigue_bench: %s gave another checksum in run %d\n", names[which], r);
                return 1;
            }
            times[entry].push_back(t);
            checksums[entry] = checksum;
        }
    }
    for (size_t entry = 0; entry < entries; ++entry) {
        if (!(checksums[entry] > 0.0)) {
            std::fprintf(stderr, "fatigue_bench: %s did no work\n", names[entry % kWorkloads]);
            return 1;
        }
        if (checksums[entry] != checksums[entry % kWorkloads]) {
            std::fprintf(stderr, "fatigue_bench: %s on %d threads gave another result than on one\n",
                         names[entry % kWorkloads], threadCounts[entry / kWorkloads]);
            return 1;
        }
    }
    std::printf("N = %zu points, %d runs, medians (file in the page cache)\n\n", n, runs);
    std::printf(
        "| workload | threads | seconds | us per point | x bulk read, same threads | x bulk read, 1 thread |\n"
        "|---|---|---|---|---|---|\n");
    const char* labels[] = {"bulk read (RFXRBBulkRead, batches of 4096)",
                            "damage, one slope, no correction",
                            "damage, two slopes, Goodman",
                            "scale for a target life, two slopes, Goodman",
                            "damage, two slopes, Morrow",
                            "damage, two slopes, SWT",
                            "damage, two slopes, FKM"};
    const double oneThreadRead = Median(times[0]);
    for (int k = 0; k < kWorkloads; ++k) {
        for (size_t c = 0; c < threadCounts.size(); ++c) {
            const double t = Median(times[c * kWorkloads + static_cast<size_t>(k)]);
            const double read = Median(times[c * kWorkloads]);
            std::printf("| %s | %d | %.3f | %.3f | %.2f | %.2f |\n", labels[k], threadCounts[c], t,
                        1e6 * t / static_cast<double>(n), t / read, t / oneThreadRead);
        }
    }
    std::printf("\n");
    for (size_t c = 0; c < threadCounts.size(); ++c) {
        const double read = Median(times[c * kWorkloads]);
        const auto ratio = [&](int k) { return Median(times[c * kWorkloads + static_cast<size_t>(k)]); };
        std::printf(
            "%d thread%s: damage / bulk read %.2f (one slope), %.2f (Goodman); scale for life / bulk read "
            "%.2f; against the 1-thread read %.2f, %.2f, %.2f\n",
            threadCounts[c], threadCounts[c] == 1 ? "" : "s", ratio(1) / read, ratio(2) / read, ratio(3) / read,
            ratio(1) / oneThreadRead, ratio(2) / oneThreadRead, ratio(3) / oneThreadRead);
    }
    std::filesystem::remove(path);
    return 0;
}
