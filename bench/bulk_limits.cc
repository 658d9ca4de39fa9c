// bulk_limits: the bulk path against the machine's own limits on the same
// file: reading the file's bytes with read(), and writing and syncing them
// with write() and fdatasync(). Prints a Markdown table of medians of
// interleaved runs and their ratios, on 1, 2 and 4 threads:
//
//   bytes read by a first bulk read / file size   (from /proc/self/io rchar)
//   first bulk read / a later read on the same object
//   bulk read / read() of the same bytes
//   bulk create / write() + fdatasync() of the same bytes
//
//   bulk_limits [--n N] [--runs R] [--batch B] [--dir DIR] [--keep]
//
// --keep leaves DIR/bulk_limits.xrb behind, for a profiler to read.
//
// Every point has 1 to 39 cells (20 on average) of a 32 x 8 histogram.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "korlib.h"
#include "xrbbulk.h"

namespace {

using Clock = std::chrono::steady_clock;

// With the defaults one pass over the points takes 19 calls: 18 full batches cover 294912 points
// and the last one the remaining 5088.
struct Options {
    int64_t n = 300000;
    int runs = 5;
    int64_t batch = 16384;
    std::string dir = "/tmp";
    bool keep = false;
};

// The points in the form the bulk store takes: one entry a point in values and shapes, the cells
// of all points end to end in cells and cycles. Point i owns the positions from cellStart[i] up to
// but not including cellStart[i + 1], so cellStart begins with 0 and has one entry more than there
// are points.
struct Points {
    std::vector<XRBPointValues> values;
    std::vector<XRBHistShape> shapes;
    std::vector<int64_t> cellStart{0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

// The random state starts from a constant, so a given n yields the same points whenever the
// program runs.
Points MakePoints(int64_t n) {
    Points p;
    uint64_t state = 12345;
    // A linear congruential step modulo 2^64. The low bits of such a state repeat after short
    // periods, so only its upper 31 bits are handed out.
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    };
    for (int64_t i = 0; i < n; ++i) {
        XRBPointValues v{};
        v.node = static_cast<int32_t>(i + 1);
        // Four consecutive points share an element: i = 0 to 3 give 1, i = 4 gives 2.
        v.element = static_cast<int32_t>(i / 4 + 1);
        v.group = static_cast<int16_t>(i % 7);
        v.elementType = 1;
        v.elementLocation = 1;
        v.temperature = 20.0f + static_cast<float>(i % 100);
        v.maxStress = static_cast<float>(next() % 1000);
        p.values.push_back(v);
        p.shapes.push_back(XRBHistShape{32, 8, 10.0, -40.0, 10.0});
        const uint32_t used = 1 + next() % 39;
        uint32_t cell = next() % 8;
        // Steps of 1 to 5 keep the cells strictly increasing. 256 is the number of cells of the 32
        // x 8 shape; the longest case, 39 cells from cell 7 in steps of 5, ends at 7 + 38 * 5 =
        // 197, so the bound cuts nothing with these numbers and matters only if they are raised.
        for (uint32_t k = 0; k < used && cell < 256; ++k) {
            p.cells.push_back(cell);
            p.cycles.push_back(1.0 + next() % 1000);
            cell += 1 + next() % 5;
        }
        p.cellStart.push_back(static_cast<int64_t>(p.cells.size()));
    }
    return p;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The counter covers bytes obtained through read calls, page cache hits included, so the
// difference of two calls shows how much was asked for, not what the disk delivered. Returns -1
// when the file or the key is absent.
int64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// Returns false on purpose, so that a caller can report and fail in one expression, as the store
// and the close in Create do.
bool Fail(const char* what) {
    const char* message = nullptr;
    RFErrorGetLast(nullptr, &message, nullptr, nullptr);
    std::fprintf(stderr, "bulk_limits: %s failed: %s\n", what, message != nullptr ? message : "");
    return false;
}

// main times this whole call, so opening, storing and closing all count as the create.
bool Create(const std::string& path, const Points& p, int64_t batch, int threads) {
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr || RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE) == 0) return Fail("open for create");
    if (RFXRBBulkSetThreads(lib, threads) == 0) return Fail("thread setting");
    bool ok = true;
    const int64_t n = static_cast<int64_t>(p.values.size());
    std::vector<int64_t> starts(static_cast<size_t>(batch) + 1);
    for (int64_t first = 0; first < n && ok; first += batch) {
        const int64_t count = std::min(batch, n - first);
        // The starts passed to the store count from the batch's own first cell: 100, 120, 135
        // become 0, 20, 35, while the cell and cycle pointers move forward by 100. The loop
        // includes count itself, for the entry that closes the last point.
        for (int64_t i = 0; i <= count; ++i) starts[i] = p.cellStart[first + i] - p.cellStart[first];
        const int64_t c0 = p.cellStart[first];
        ok = RFXRBBulkStore(lib, count, &p.values[first], &p.shapes[first], starts.data(), p.cells.data() + c0,
                            p.cycles.data() + c0) != 0 ||
             Fail("store");
    }
    // The close stands left of the &&, so it runs after a failed store too, and a failed close
    // turns a good result into false.
    ok = (RFXRBLibClose(lib, 0) != 0 || Fail("close")) && ok;
    RFXRBLibRelease(lib);
    return ok;
}

// The arrays of one batch read.
struct Arrays {
    // Room for 40 cells a point covers the at most 39 that MakePoints gives; a higher number there
    // needs a larger factor here, since the size is passed to the read.
    explicit Arrays(int64_t batch)
        : values(static_cast<size_t>(batch)),
          shapes(static_cast<size_t>(batch)),
          cellStart(static_cast<size_t>(batch) + 1),
          cells(static_cast<size_t>(batch) * 40),
          cycles(static_cast<size_t>(batch) * 40) {}
    std::vector<XRBPointValues> values;
    std::vector<XRBHistShape> shapes;
    std::vector<int64_t> cellStart;
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

// Reads every point in batches; the sum of the cells keeps the work.
bool ReadAll(RCXRBBase* lib, Arrays& a, int64_t batch, double* sum) {
    // The position advances by the count the library reports, not by batch, and the pass ends at a
    // successful read of zero points.
    for (int64_t first = 0, count = 0;; first += count) {
        if (RFXRBBulkRead(lib, first, batch, a.values.data(), a.shapes.data(), a.cellStart.data(), a.cells.data(),
                          a.cycles.data(), static_cast<int64_t>(a.cells.size()), &count) == 0) {
            return Fail("read");
        }
        if (count == 0) return true;
        *sum += a.cycles[0] + a.values[static_cast<size_t>(count - 1)].maxStress;
    }
}

// Takes a copy because it sorts. Five values give v[2]; four give v[2] as well, the higher of the
// middle two, without averaging.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option in last place that lacks its value matches no branch and ends in the usage
        // text.
        const bool valued = i + 1 < argc;
        if (a == "--keep") {
            o.keep = true;
        } else if (a == "--n" && valued) {
            o.n = std::atoll(argv[++i]);
        } else if (a == "--runs" && valued) {
            o.runs = std::atoi(argv[++i]);
        } else if (a == "--batch" && valued) {
            o.batch = std::atoll(argv[++i]);
        } else if (a == "--dir" && valued) {
            o.dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bulk_limits [--n N] [--runs R] [--batch B] [--dir DIR] [--keep]\n");
            return 2;
        }
    }
    const Points points = MakePoints(o.n);
    const std::string path = o.dir + "/bulk_limits.xrb";
    const std::string raw = o.dir + "/bulk_limits.raw";
    // This untimed create gives the runs a file to read. Its bytes then stay in memory as the
    // payload of the raw write and as the size in the byte ratio.
    if (!Create(path, points, o.batch, 1)) return 1;
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const double fileBytes = static_cast<double>(bytes.size());
    constexpr int kThreads[] = {1, 2, 4};
    std::vector<double> rawRead, rawWrite, create[3], first[3], later[3], ratioBytes[3];
    // Allocated once and reused, so the read timings include no allocation of these arrays.
    Arrays arrays(o.batch);
    std::vector<char> piece(size_t{1} << 20);
    double sum = 0;
    // A run takes each measure in turn, so a slow phase of the machine falls on all of them and
    // not on one alone.
    for (int run = 0; run < o.runs; ++run) {
        // read() of the file's bytes, page cache warm as for the others.
        auto t = Clock::now();
        const int fd = ::open(path.c_str(), O_RDONLY);
        for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0;)
            sum += piece[static_cast<size_t>(got) - 1];
        ::close(fd);
        rawRead.push_back(Seconds(t));
        for (int k = 0; k < 3; ++k) {
            RCXRBBase* lib = RFXRBLibCreate();
            if (RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) == 0) return Fail("open"), 1;
            RFXRBBulkSetThreads(lib, kThreads[k]);
            // Counter and clock are read after the open, so opening adds neither bytes nor time to
            // the first read; the counter itself is read outside the timed span.
            const int64_t before = BytesReadSoFar();
            t = Clock::now();
            if (!ReadAll(lib, arrays, o.batch, &sum)) return 1;
            first[k].push_back(Seconds(t));
            ratioBytes[k].push_back(static_cast<double>(BytesReadSoFar() - before) / fileBytes);
            // The object stays open between the passes, so whatever it kept from the first one is
            // there for this one.
            t = Clock::now();
            if (!ReadAll(lib, arrays, o.batch, &sum)) return 1;
            later[k].push_back(Seconds(t));
            RFXRBLibClose(lib, 0);
            RFXRBLibRelease(lib);
        }
        // write() + fdatasync() of the same bytes, against the bulk create.
        t = Clock::now();
        const int out = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t at = 0; at < bytes.size(); at += piece.size()) {
            const size_t count = std::min(piece.size(), bytes.size() - at);
            if (::write(out, bytes.data() + at, count) != static_cast<ssize_t>(count)) return 1;
        }
        ::fdatasync(out);
        ::close(out);
        rawWrite.push_back(Seconds(t));
        for (int k = 0; k < 3; ++k) {
            t = Clock::now();
            if (!Create(path, points, o.batch, kThreads[k])) return 1;
            create[k].push_back(Seconds(t));
        }
    }
    std::remove(raw.c_str());
    std::printf("| measure | 1 thread | 2 threads | 4 threads | target |\n|---|---:|---:|---:|---|\n");
    const auto row = [](const char* name, const double* v, const char* target) {
        std::printf("| %s | %.2f | %.2f | %.2f | %s |\n", name, v[0], v[1], v[2], target);
    };
    double bytesRead[3], firstOverLater[3], readOverRaw[3], createOverRaw[3];
    for (int k = 0; k < 3; ++k) {
        // The bytes are a median of ratios, one a run; the rows below are ratios of two medians.
        bytesRead[k] = Median(ratioBytes[k]);
        firstOverLater[k] = Median(first[k]) / Median(later[k]);
        readOverRaw[k] = Median(first[k]) / Median(rawRead);
        createOverRaw[k] = Median(create[k]) / Median(rawWrite);
    }
    row("bytes read by a first bulk read / file size", bytesRead, "<= 1.05");
    row("first bulk read / a later read on the same object", firstOverLater, "<= 1.1");
    row("first bulk read / read() of the same bytes", readOverRaw, "<= 4 (1 thread), <= 2 (4 threads)");
    row("bulk create / write() + fdatasync() of the same bytes", createOverRaw, "<= 1.2");
    std::printf(
        "\n%lld points, %.1f MB, batches of %lld points, median of %d interleaved runs; read() %.1f ms, "
        "first bulk read %.1f / %.1f / %.1f ms, create %.1f / %.1f / %.1f ms, write + sync %.1f ms. (checksum %g)\n",
        static_cast<long long>(o.n), fileBytes / 1e6, static_cast<long long>(o.batch), o.runs, Median(rawRead) * 1e3,
        Median(first[0]) * 1e3, Median(first[1]) * 1e3, Median(first[2]) * 1e3, Median(create[0]) * 1e3,
        Median(create[1]) * 1e3, Median(create[2]) * 1e3, Median(rawWrite) * 1e3, sum > 0 ? 1.0 : 0.0);
    if (!o.keep) std::remove(path.c_str());
    return 0;
}
