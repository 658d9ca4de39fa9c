// open_cost: what one open of a described file costs, for callgrind.
//
//   open_cost [--dir DIR] [--opens K] [--loads L] [--materials M] [--points N]
//
// Writes a file of N points whose description has L load cases and M
// materials (bench_common's values), then opens it K times in mode 1 in one
// library object and closes it after each open. The first open of a process
// runs in open_cost_first_open, the others in open_cost_later_opens, so that
// each can be counted alone:
//
//   valgrind --tool=callgrind --toggle-collect=open_cost_later_opens build/bench/open_cost
//
// Without valgrind it prints the wall time per later open.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "xrblib.h"

namespace {

struct Options {
    std::string dir = ".";
    int opens = 20;
    int loads = 200;
    int materials = 100;
    size_t points = 1000;
};

bool OpenAndClose(RCXRBBase* lib, const std::string& path) {
    const bool opened = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) != 0;
    return RFXRBLibClose(lib, 0) != 0 && opened;
}

}  // namespace

extern "C" __attribute__((noinline)) int open_cost_first_open(RCXRBBase* lib, const std::string* path) {
    return OpenAndClose(lib, *path) ? 1 : 0;
}

extern "C" __attribute__((noinline)) int open_cost_later_opens(RCXRBBase* lib, const std::string* path, int count) {
    int ok = 1;
    for (int i = 0; i < count; ++i) ok = OpenAndClose(lib, *path) && ok;
    return ok;
}

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--dir") == 0 && more)
            o.dir = argv[++i];
        else if (std::strcmp(argv[i], "--opens") == 0 && more)
            o.opens = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--loads") == 0 && more)
            o.loads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--materials") == 0 && more)
            o.materials = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--points") == 0 && more)
            o.points = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: open_cost [--dir DIR] [--opens K] [--loads L] [--materials M] [--points N]\n");
            return 2;
        }
    }
    if (o.opens < 1) o.opens = 1;
    const std::string path = o.dir + "/open_cost.xrb";
    bench::Description d;
    d.loads = o.loads;
    d.materials = o.materials;
    if (!bench::makeXrblib()->create(path, bench::Generator(o.points), d)) {
        std::fprintf(stderr, "open_cost: the file could not be written\n");
        return 1;
    }
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) return 1;
    int ok = open_cost_first_open(lib, &path);
    const auto start = std::chrono::steady_clock::now();
    ok = open_cost_later_opens(lib, &path, o.opens - 1) && ok;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RFXRBLibRelease(lib);
    std::remove(path.c_str());
    if (!ok) {
        std::fprintf(stderr, "open_cost: an open failed\n");
        return 1;
    }
    if (o.opens > 1)
        std::printf("%d load cases, %d materials: %.3f ms per later open\n", o.loads, o.materials,
                    seconds * 1e3 / (o.opens - 1));
    return 0;
}
