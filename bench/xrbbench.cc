// xrbbench: xrblib against the floor (the same bytes with plain POSIX calls)
// and HDF5 (one point per call, and chunk-sized batches), on the same data
// from one deterministic generator. Prints one Markdown table per workload
// with the median of several runs and the ratios to the floor and to HDF5 in
// batches, checking every contender's values against the generator's checksum.
//
//   xrbbench [--sizes 10000,100000,1000000] [--runs 5] [--runs-large 5]
//            [--lookups 100000] [--dir DIR] [--contenders a,b,...]
//            [--markdown FILE] [--no-memory]
//   xrbbench --smoke [--dir DIR]          every workload at N=1000; exit 1
//                                          when a contender fails or disagrees
//   xrbbench --only create|read|lookup|open|update --contender NAME --n N
//            [--dir DIR] [--keep] [--reuse]
//                                          one operation once, for profiling
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"

using namespace bench;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Where the generator's timing leaves its result, so that nothing is left out.
volatile uint64_t generatorSink = 0;

// The contender that the targets are for.
constexpr const char* kBulk = "xrblib-bulk";

// Seconds since t0 as a double. Clock is the steady clock, so a change of the system time during a
// run cannot shorten a measured time or turn it negative.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Every contender, in the order of the tables.
std::vector<std::string> allContenders() {
#if defined(XRBBENCH_BULK)
    // The bulk contender is listed only in builds that define XRBBENCH_BULK, the same condition
    // that guards its branch in make(). A name listed here that make() does not know would end a
    // default run with exit status 2.
    return {"xrblib-bulk", "xrblib",     "xrblib-by-name", "floor",
            "floor-sync",  "hdf5-point", "hdf5-batch",     "hdf5-batch-f32"};
#else
    return {"xrblib", "xrblib-by-name", "floor", "floor-sync", "hdf5-point", "hdf5-batch", "hdf5-batch-f32"};
#endif
}

// The settings of a run with their defaults. main fills them from the command line and then copies
// them into Bench, so a change to main's copy after that point has no effect on the workloads.
struct Options {
    // Given in ascending order: targets() takes the first entry as the smallest N and the last as
    // the largest when it judges growth per point.
    std::vector<size_t> sizes = {10000, 100000, 1000000};
    int runs = 5;
    int runsLarge = 5;  // for N >= 10^6
    size_t lookups = 100000;
    size_t openPoints = 1000;  // points of the file of the open workload
    int openIterations = 20;   // opens per run
    // Empty means that main makes a temporary directory and removes it at the end; a directory
    // given by the user is kept.
    std::string dir;
    std::vector<std::string> contenders = allContenders();
    std::string markdown;
    bool memory = true;
    bool smoke = false;
    // Empty runs the whole benchmark; otherwise it names the single operation that runOnly()
    // performs, and the fields from contender to reuse apply to that mode.
    std::string only;
    std::string contender = "xrblib";
    size_t n = 100000;
    bool keep = false;
    bool reuse = false;
};

// Builds a new contender from its name, or gives nullptr for an unknown one, which callers with a
// name from the command line must test. A contender's name() has to be accepted here too, because
// childRss() hands name() to a child process that builds the contender afresh.
std::unique_ptr<Contender> make(const std::string& name) {
    if (name == "xrblib") return makeXrblib();
    if (name == "xrblib-by-name") return makeXrblibByName();
#if defined(XRBBENCH_BULK)
    if (name == "xrblib-bulk") return makeXrblibBulk();
#endif
    if (name == "floor") return makeFloor();
    if (name == "floor-sync") return makeFloorSync();
    if (name == "hdf5-point") return makeHdf5PerPoint();
    if (name == "hdf5-batch") return makeHdf5Batched();
    if (name == "hdf5-batch-f32") return makeHdf5BatchedChecked();
    return nullptr;
}

// The contender's name is part of the file name, so contenders working at the same N do not
// overwrite each other. Names that begin with "hdf5" get .h5 and the rest .xrb: "hdf5-batch" with
// tag "1000" gives DIR/hdf5-batch-1000.h5, and "floor" gives DIR/floor-1000.xrb.
std::string pathFor(const Options& o, const std::string& contender, const std::string& tag) {
    const bool h5 = contender.rfind("hdf5", 0) == 0;
    return (fs::path(o.dir) / (contender + "-" + tag + (h5 ? ".h5" : ".xrb"))).string();
}

// Asks the contender for its files, since it may keep more than one per path. The result of remove
// is ignored, so this can also be called before a create, when there may be nothing to delete.
void removeFiles(const Contender& c, const std::string& path) {
    for (const std::string& f : c.files(path)) std::remove(f.c_str());
}

// Sums the file lengths (st_size), not the disk blocks in use. A file that cannot be examined adds
// nothing, so a path without files gives 0.
uint64_t fileBytes(const Contender& c, const std::string& path) {
    uint64_t total = 0;
    for (const std::string& f : c.files(path)) {
        struct stat st;
        if (::stat(f.c_str(), &st) == 0) total += uint64_t(st.st_size);
    }
    return total;
}

// VmHWM of this process, KiB; -1 when unknown.
long peakResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    // Reached when the file cannot be opened or has no such line. In the child process the -1 is
    // printed like a size, and childRss() then counts it as a failure because it is not positive.
    return -1;
}

// rchar and wchar of this process: bytes passed to read and write calls.
void ioCounters(uint64_t* rchar, uint64_t* wchar) {
    *rchar = *wchar = 0;
    // The file holds one "key: value" pair per line, so the loop reads a word and a number at a
    // time, the colon staying part of the key. If it cannot be opened, both results keep the 0 set
    // above.
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value;
    while (in >> key >> value) {
        if (key == "rchar:") *rchar = value;
        if (key == "wchar:") *wchar = value;
    }
}

// The times of one contender in one workload at one N, a time per successful run (or per open in
// the open workload). Once failed is set, the workload loops skip the contender in later runs, and
// the tables show note instead of a median, even if earlier runs had left times.
struct Stat {
    std::vector<double> t;
    bool failed = false;
    std::string note;
    double median() const {
        // NAN stands for "no measurement" throughout the report: it passes through the divisions
        // of the ratios unchanged and is turned into words only by the formatting functions.
        if (t.empty()) return NAN;
        std::vector<double> s = t;
        std::sort(s.begin(), s.end());
        const size_t m = s.size() / 2;
        // An even count has no middle element, so the two around the middle are averaged: times 4,
        // 1, 3, 2 sort to 1, 2, 3, 4, m is 2, and the median is (2 + 3) / 2 = 2.5.
        return s.size() % 2 ? s[m] : 0.5 * (s[m - 1] + s[m]);
    }
    // A contender that did not run has no times and is not ok either, although nothing failed.
    bool ok() const { return !failed && !t.empty(); }
};

// What the workloads leave for the report. The maps are mostly read with operator[], which adds an
// empty entry for a missing key, so a contender that did not run shows up as an empty Stat or a
// zero and not as an error.
struct Results {
    // workload -> N -> contender -> times in seconds
    std::map<std::string, std::map<size_t, std::map<std::string, Stat>>> w;
    // Bytes on disk after create, by N and contender. Key 0 holds the files of the open workload,
    // which have a fixed number of points and no N of their own.
    std::map<size_t, std::map<std::string, uint64_t>> sizes;
    // Peak memory in KiB, by N and contender; -1 marks a child process that failed.
    std::map<size_t, std::map<std::string, long>> rssKiB;
    // Bytes read (first) and written (second) during one update. Each successful run overwrites
    // the pair, so the report shows the last one.
    std::map<size_t, std::map<std::string, std::pair<uint64_t, uint64_t>>> updateIo;
    std::vector<std::string> failures;
    // Prints the failure at once, as a long run may go on for a while, and keeps it for the
    // report. A single entry here makes the process exit with 1.
    void fail(const std::string& what) {
        failures.push_back(what);
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
};

// Picks the decimals so that about three significant digits remain: 0.1234 s prints as 123,
// 0.01234 s as 12.3, 0.001234 s as 1.23 and 0.0001234 s as 0.123.
std::string fmtMs(double s) {
    if (std::isnan(s)) return "failed";
    char b[32];
    const double ms = s * 1e3;
    std::snprintf(b, sizeof b, ms >= 100 ? "%.0f" : ms >= 10 ? "%.1f" : ms >= 1 ? "%.2f" : "%.3f", ms);
    return b;
}

// NaN arrives when either side has no median, infinity when the divisor is zero; both print as
// n/a.
std::string fmtRatio(double r) {
    if (std::isnan(r) || std::isinf(r)) return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", r);
    return b;
}

// Microseconds per item for s seconds spent on n items: 0.05 s over 100000 points gives 0.500. The
// test of n keeps a size of 0 from dividing by zero.
std::string fmtUs(double s, size_t n) {
    if (std::isnan(s) || n == 0) return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", s * 1e6 / double(n));
    return b;
}

// Writes exact powers of ten from 1000 up as powers and other numbers in full: 10000 is divided
// four times down to 1 and gives 10^4, while 20000 stops at 2 and prints as 20000. The lower bound
// also keeps 0 out of the loop, which would not end for it, and the memory table does pass 0.
std::string fmtN(size_t n) {
    if (n >= 1000) {
        int e = 0;
        size_t m = n;
        while (m % 10 == 0) {
            m /= 10;
            ++e;
        }
        if (m == 1) return "10^" + std::to_string(e);
    }
    return std::to_string(n);
}

// ---- The workloads ---------------------------------------------------------

struct Bench {
    // Set by main before the first workload. smoke is consulted here again for the number of runs,
    // lookups and opens.
    Options o;
    Results r;
    // Owns the contenders for the life of the Bench. The workloads pass around raw pointers into
    // it, so it must not lose elements once they have started.
    std::vector<std::unique_ptr<Contender>> cs;

    // A smoke run does everything once. Otherwise sizes from 1000000 up use runsLarge, so that the
    // slow sizes can be given fewer runs.
    int runsFor(size_t n) const { return o.smoke ? 1 : n >= 1000000 ? o.runsLarge : o.runs; }

    // The contenders of workload w in the order of run k: rotated, so that no
    // contender always runs first.
    std::vector<Contender*> order(Workload w, int k) {
        // With contenders A, B and C, run 0 visits A, B, C, run 1 B, C, A and run 2 C, A, B. The
        // rotation is over all of cs, and those that do not take w are dropped after it, keeping
        // the order of the rest.
        std::vector<Contender*> v;
        for (size_t i = 0; i < cs.size(); ++i) {
            Contender* c = cs[(i + size_t(k)) % cs.size()].get();
            if (c->takes(w)) v.push_back(c);
        }
        return v;
    }
    // The unrotated order of cs, used for table rows and for steps that are not timed.
    std::vector<Contender*> of(Workload w) { return order(w, 0); }

    // Creates the entry at first use. std::map leaves references to its elements valid when others
    // are added, and callers depend on that: they hold one Stat while asking for the next.
    Stat& stat(const std::string& w, size_t n, const Contender* c) { return r.w[w][n][c->name()]; }

    // Each create that timed its input arrays apart holds, run by run, a
    // part of its total in each of the two rows, and together the total.
    void checkConversions(size_t n, const Contender* c) {
        const std::vector<double>& total = stat("create", n, c).t;
        const std::vector<double>& conversion = stat("create-conversion", n, c).t;
        const std::vector<double>& rest = stat("create-unconverted", n, c).t;
        // No conversion time was recorded: the contender reported none, so there is no split to
        // check.
        if (conversion.empty()) return;
        // The rows are compared by index, which makes sense only if each successful create added
        // to all three. A contender that reported its conversion in some runs and not in others is
        // caught here.
        bool ok = conversion.size() == total.size() && rest.size() == total.size();
        for (size_t k = 0; ok && k < total.size(); ++k) {
            // The rest was computed as total minus conversion, so the sum can be off only by
            // rounding; the tolerance is relative, 5e-10 s for a create of 0.5 s. A rest that is
            // not positive means that the contender claimed at least as much conversion time as
            // the whole create took.
            ok = conversion[k] > 0.0 && rest[k] > 0.0 &&
                 std::fabs(conversion[k] + rest[k] - total[k]) <= 1e-9 * total[k];
        }
        if (!ok)
            r.fail(std::string("create ") + c->name() + " N=" + std::to_string(n) +
                   ": its input arrays' time and the rest do not make up the create's time");
    }

    // Records a failure in st and in the list of failures; on success it changes nothing, so
    // callers look at st.failed afterwards. A failed call is reported as such without looking at
    // the checksum, which is why callers pass zeros then. Checks without points, such as those of
    // a description, pass 0 for both counts.
    void check(Stat& st, const std::string& what, bool ok, uint64_t got, uint64_t want, uint64_t count,
               uint64_t wantCount) {
        if (!ok) {
            st.failed = true;
            st.note = "failed";
            r.fail(what + ": the call failed");
        } else if (got != want || count != wantCount) {
            st.failed = true;
            st.note = "checksum mismatch";
            char b[160];
            std::snprintf(b, sizeof b,
                          "%s: checksum %016" PRIx64 " over %" PRIu64 " points, expected %016" PRIx64 " over %" PRIu64,
                          what.c_str(), got, count, want, wantCount);
            r.fail(b);
        }
    }

    // Runs create, read, lookup and update at one N. The order matters: the files of the last
    // create are what the later workloads open, update comes last because it changes them, and
    // they are deleted only at the end.
    void sized(size_t n) {
        const Generator g(n);
        const int runs = runsFor(n);
        // The expected checksum of points 0 to n - 1 in order, taken from the generator alone, so
        // that it does not depend on any contender's file.
        Sum expectSeq;
        {
            PointValues v;
            const Hist* h;
            for (size_t i = 0; i < n; ++i) {
                g.point(i, &v, &h);
                expectSeq.point(v, *h);
            }
        }
        const size_t lookupCount = o.smoke ? std::min<size_t>(o.lookups, 1000) : o.lookups;
        // Drawn once and handed to each contender in each run, so that all of them look up the
        // same points in the same sequence.
        const std::vector<size_t> lookupOrder = g.lookupOrder(lookupCount);
        // Added up in lookup order, counting a point again each time it comes up. With 100000
        // lookups among 10000 points repeats cannot be avoided, and a contender must deliver each
        // of them.
        Sum expectLookups;
        {
            PointValues v;
            const Hist* h;
            for (size_t i : lookupOrder) {
                g.point(i, &v, &h);
                expectLookups.point(v, *h);
            }
        }
        Description plain;
        const std::string tag = std::to_string(n);

        // What every contender's time holds besides its own work, for scale:
        // drawing the points (in every create) and the checksum of the values
        // read back (in every read), each timed alone.
        for (int k = 0; k < runs; ++k) {
            // Kept in the same map as the real workloads, under a name that serves as both
            // workload and contender, so that med() and the tables can treat it like the others.
            r.w["generator"][n]["generator"].t.push_back(generatorAlone(g));
            Sum s;
            r.w["checksum"][n]["checksum"].t.push_back(checksumAlone(g, s));
            // Shows that the timed loop did the same work as the reference: every point once and
            // in order.
            if (s.h != expectSeq.h) r.fail("the checksum timed alone differs from the generator's");
        }

        for (int k = 0; k < runs; ++k)
            for (Contender* c : order(kCreate, k)) {
                Stat& st = stat("create", n, c);
                // One failure ends this contender's creates at this N. The workloads below test
                // the same flag and do not try to open its file.
                if (st.failed) continue;
                const std::string path = pathFor(o, c->name(), tag);
                // Done before the clock starts, so that each run creates its files anew and the
                // deletion of the previous ones is not part of the time.
                removeFiles(*c, path);
                const auto t0 = Clock::now();
                const bool ok = c->create(path, g, plain);
                const double t = since(t0);
                if (ok) {
                    st.t.push_back(t);
                    // The time of its own input form, apart.
                    if (const double conversion = c->conversionSeconds(); conversion > 0.0) {
                        // Splits this run's time over two more rows: a create of 10 ms with 2 ms
                        // of conversion adds 2 ms here and 8 ms to the unconverted row, while the
                        // create row keeps the full 10 ms.
                        stat("create-conversion", n, c).t.push_back(conversion);
                        stat("create-unconverted", n, c).t.push_back(t - conversion);
                    }
                } else
                    check(st, std::string("create ") + c->name() + " N=" + tag, false, 0, 0, 0, 0);
                std::fprintf(stderr, "create    N=%-8zu %-14s %10.2f ms%s\n", n, c->name(), t * 1e3,
                             ok ? "" : "  FAILED");
            }
        // Measured now because the files are those of the last create and no update has touched
        // them yet.
        for (Contender* c : of(kCreate)) r.sizes[n][c->name()] = fileBytes(*c, pathFor(o, c->name(), tag));
        for (Contender* c : of(kCreate)) checkConversions(n, c);

        for (int k = 0; k < runs; ++k)
            for (Contender* c : order(kRead, k)) {
                Stat& st = stat("read", n, c);
                // Without a good create there is no file to read, so the failure is carried over
                // to this workload, and the medians and ratios that need it become n/a.
                if (st.failed || stat("create", n, c).failed) {
                    st.failed = true;
                    continue;
                }
                // A new Sum for each run, since it accumulates; one shared between runs could
                // match the expected value only in the first.
                Sum s;
                const auto t0 = Clock::now();
                const bool ok = c->readAll(pathFor(o, c->name(), tag), s);
                const double t = since(t0);
                // Outside the measured time. The number of points must be n as well, and only a
                // run whose values agree has its time kept below.
                check(st, std::string("read ") + c->name() + " N=" + tag, ok, s.h, expectSeq.h, s.count, n);
                if (!st.failed) st.t.push_back(t);
                std::fprintf(stderr, "read      N=%-8zu %-14s %10.2f ms%s\n", n, c->name(), t * 1e3,
                             st.failed ? "  FAILED" : "");
            }

        for (int k = 0; k < runs; ++k)
            for (Contender* c : order(kLookup, k)) {
                Stat& total = stat("lookup", n, c);
                if (total.failed || stat("create", n, c).failed) {
                    total.failed = true;
                    continue;
                }
                Sum s;
                LookupTimes lt;
                // There is no clock around this call: the contender itself reports its time in two
                // parts, building the index and finding the points, through lt.
                const bool ok = c->lookups(pathFor(o, c->name(), tag), g, lookupOrder, s, lt);
                check(total, std::string("lookup ") + c->name() + " N=" + tag, ok, s.h, expectLookups.h, s.count,
                      lookupCount);
                if (!total.failed) {
                    // Total, build and find are stored as rows of their own, and each gets its own
                    // median. The median total in the table therefore need not equal the sum of
                    // the two medians beside it.
                    total.t.push_back(lt.build + lt.lookups);
                    stat("lookup-build", n, c).t.push_back(lt.build);
                    stat("lookup-find", n, c).t.push_back(lt.lookups);
                }
                std::fprintf(stderr, "lookup    N=%-8zu %-14s %10.2f ms (build %.2f)%s\n", n, c->name(),
                             (lt.build + lt.lookups) * 1e3, lt.build * 1e3, total.failed ? "  FAILED" : "");
            }

        double last = plain.designCriterion;
        for (int k = 0; k < runs; ++k)
            for (Contender* c : order(kUpdate, k)) {
                Stat& st = stat("update", n, c);
                if (st.failed || stat("create", n, c).failed) {
                    st.failed = true;
                    continue;
                }
                // A different value in each run (60, 61, 62 and so on), so that each update really
                // changes the file and the check after the loop can tell whether the last one
                // arrived.
                const double value = 60.0 + k;
                uint64_t r0, w0, r1, w1;
                // The counters are read outside the clock on both sides, which keeps the opening
                // and parsing of the /proc file out of t.
                ioCounters(&r0, &w0);
                const auto t0 = Clock::now();
                const bool ok = c->updateParameter(pathFor(o, c->name(), tag), value);
                const double t = since(t0);
                ioCounters(&r1, &w1);
                if (ok) {
                    st.t.push_back(t);
                    r.updateIo[n][c->name()] = {r1 - r0, w1 - w0};
                } else {
                    check(st, std::string("update ") + c->name() + " N=" + tag, false, 0, 0, 0, 0);
                }
                std::fprintf(stderr, "update    N=%-8zu %-14s %10.3f ms%s\n", n, c->name(), t * 1e3,
                             ok ? "" : "  FAILED");
            }
        // The value written by the last run: with 5 runs k ends at 4, which gives 64.
        last = 60.0 + (runs - 1);
        // The update must leave the data area alone and carry the new value.
        for (Contender* c : of(kUpdate)) {
            Stat& st = stat("update", n, c);
            if (st.failed) continue;
            Sum s;
            // Reads all points again, untimed. They must still give the checksum from before the
            // updates.
            const bool ok = c->readAll(pathFor(o, c->name(), tag), s);
            check(st, std::string("data after update ") + c->name() + " N=" + tag, ok, s.h, expectSeq.h, s.count, n);
            Description d = plain;
            // The expected description is the one the file was created with, changed in this one
            // field. Comparing whole checksums also shows whether an update damaged another value.
            d.designCriterion = last;
            Sum ds;
            const bool dok = c->openDescription(pathFor(o, c->name(), tag), ds);
            check(st, std::string("description after update ") + c->name() + " N=" + tag, dok, ds.h, d.checksum(), 0,
                  0);
        }
        for (Contender* c : of(kCreate)) removeFiles(*c, pathFor(o, c->name(), tag));
    }

    // Seconds to draw every point of g, with nothing done with them.
    static double generatorAlone(const Generator& g) {
        // The loop adds one field of each output to sink, and sink goes to a volatile variable
        // after the clock has stopped. This gives the drawing an effect the compiler must keep,
        // without timing the store.
        const auto t0 = Clock::now();
        PointValues v;
        const Hist* h;
        uint64_t sink = 0;
        for (size_t i = 0; i < g.size(); ++i) {
            g.point(i, &v, &h);
            sink += uint64_t(v.node) + h->used;
        }
        const double t = since(t0);
        generatorSink = sink;
        return t;
    }

    // Seconds of the checksum of every point of g into s, without drawing
    // them: the points are drawn untimed, a few at a time, their histograms
    // copied so that the checksum finds them in the cache as after a read.
    static double checksumAlone(const Generator& g, Sum& s) {
        constexpr size_t kBatch = 64;
        std::vector<PointValues> v(kBatch);
        std::vector<Hist> h(kBatch);
        double t = 0.0;
        for (size_t first = 0; first < g.size(); first += kBatch) {
            // The last batch may be short: 130 points are handled as 64, 64 and 2.
            const size_t count = std::min(kBatch, g.size() - first);
            for (size_t i = 0; i < count; ++i) {
                const Hist* drawn;
                g.point(first + i, &v[i], &drawn);
                h[i] = *drawn;
            }
            // The clock covers only the summing. It runs once per batch and not once per point, so
            // that reading it adds little to the total.
            const auto t0 = Clock::now();
            for (size_t i = 0; i < count; ++i) s.point(v[i], h[i]);
            t += since(t0);
        }
        return t;
    }

    // Creates one described file per contender, then times opening it and reading the whole
    // description. Each open is checked against the checksum of d.
    void openWorkload() {
        const Generator g(o.openPoints);
        Description d;
        // The report's heading for this workload states these two counts as fixed text, and
        // runOnly() sets the same ones for its open operation; a change here has to be made there
        // too.
        d.loads = 200;
        d.materials = 100;
        const uint64_t want = d.checksum();
        const int runs = o.smoke ? 1 : o.runs;
        const int iterations = o.smoke ? 2 : o.openIterations;
        for (Contender* c : of(kOpen)) {
            // This workload has a single file size, so its results are filed under N = 0, where
            // the report looks for them.
            Stat& st = stat("open", 0, c);
            const std::string path = pathFor(o, c->name(), "described");
            removeFiles(*c, path);
            if (!c->create(path, g, d)) {
                check(st, std::string("create described ") + c->name(), false, 0, 0, 0, 0);
                // The Stat is now marked failed, and the timing loop below passes over this
                // contender.
                continue;
            }
            r.sizes[0][c->name()] = fileBytes(*c, path);
        }
        for (int k = 0; k < runs; ++k)
            for (Contender* c : order(kOpen, k)) {
                Stat& st = stat("open", 0, c);
                if (st.failed) continue;
                const std::string path = pathFor(o, c->name(), "described");
                double total = 0;
                // Stops at the first failed or differing open, so that one broken contender does
                // not report the same failure for each iteration.
                for (int i = 0; i < iterations && !st.failed; ++i) {
                    Sum s;
                    const auto t0 = Clock::now();
                    const bool ok = c->openDescription(path, s);
                    const double t = since(t0);
                    check(st, std::string("open ") + c->name(), ok, s.h, want, 0, 0);
                    // One time per open, not per run: 5 runs of 20 opens leave 100 times, and the
                    // median is taken over all of them. The same number appears in the table's
                    // last column.
                    if (!st.failed) st.t.push_back(t);
                    total += t;
                }
                std::fprintf(stderr, "open      %-14s %10.3f ms per open%s\n", c->name(), total * 1e3 / iterations,
                             st.failed ? "  FAILED" : "");
            }
        for (Contender* c : of(kOpen)) removeFiles(*c, pathFor(o, c->name(), "described"));
    }

    // Peak resident memory of a fresh process that creates n points: the
    // child's own high-water mark (VmHWM), which, unlike ru_maxrss, leaves
    // out the pages it had from this process before its exec.
    long childRss(const std::string& contender, size_t n) {
        // The "rss-" tag keeps this file apart from those of the other workloads at the same N.
        const std::string path = pathFor(o, contender, "rss-" + std::to_string(n));
        const std::string ns = std::to_string(n);
        int fds[2];
        if (::pipe(fds) != 0) {
            r.fail("peak memory of " + contender + " N=" + ns + ": no pipe");
            return -1;
        }
        // The child turns the pipe's write end into its standard output and starts this same
        // program again. If the exec fails it leaves through _exit with 127, so it neither runs
        // the parent's exit handlers nor writes out buffered output a second time.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            // Five arguments in just this order, because main recognises the child mode by their
            // number and by the second one. The strings behind the pointers live in this function
            // and stay valid until the exec.
            const char* argv[] = {"xrbbench", "--child-create", contender.c_str(), ns.c_str(), path.c_str(), nullptr};
            ::execv("/proc/self/exe", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string text;
        char buf[64];
        // Reads until the write end is closed everywhere: in the child by its exit, in this
        // process by the close above, without which the loop would wait forever. Reading comes
        // before waitpid, so the child cannot block on a full pipe while the parent waits for it.
        for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(got));
        ::close(fds[0]);
        int status = 0;
        const long kib = std::atol(text.c_str());
        // A failed fork is tested first, because waitpid with -1 would wait for an arbitrary
        // child. The exit status has a meaning only after a normal exit. No output at all gives a
        // kib of 0, which counts as a failure too.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            kib <= 0) {
            r.fail("peak memory of " + contender + " N=" + ns + ": the child failed");
            return -1;
        }
        // The child leaves its file behind. Deleting it takes a contender, as only that knows its
        // file names; the child's success shows that make() knows this one, so c is not null.
        auto c = make(contender);
        removeFiles(*c, path);
        return kib;
    }

    void memoryWorkload() {
        // N = 0 comes first as the baseline: the memory of a process that creates an empty file,
        // which the table subtracts to show the growth. Sizes below 100000 are skipped except in a
        // smoke run, so the default sizes give 0, 100000 and 1000000.
        std::vector<size_t> ns = {0};
        for (size_t n : o.sizes)
            if (n >= 100000 || o.smoke) ns.push_back(n);
        for (size_t n : ns)
            for (Contender* c : of(kMemory)) {
                const long kib = childRss(c->name(), n);
                // Stored even when it is -1, so that the table has a row that says "failed".
                r.rssKiB[n][c->name()] = kib;
                std::fprintf(stderr, "memory    N=%-8zu %-14s %10ld KiB\n", n, c->name(), kib);
            }
    }

    // ---- Report ------------------------------------------------------------

    double med(const std::string& w, size_t n, const std::string& c) {
        // Looks the contender up with find, so that asking for one that did not run adds no entry
        // for it. The NAN returned in that case makes all ratios built on it n/a.
        auto& m = r.w[w][n];
        auto it = m.find(c);
        if (it == m.end() || !it->second.ok()) return NAN;
        return it->second.median();
    }

    std::string cell(const std::string& w, size_t n, const Contender* c) {
        const Stat& st = r.w[w][n][c->name()];
        // A failure shows its reason, such as a checksum mismatch, in place of the time.
        return st.failed ? st.note : fmtMs(med(w, n, c->name()));
    }

    // Ratio of medians of contender c to contender ref, with `common`
    // seconds (a cost both hold) taken out of both when it is given.
    double ratio(const std::string& w, size_t n, const std::string& c, const std::string& ref, double common = 0.0) {
        // Taking a shared cost out of both sides moves the ratio away from 1: 30 ms against 20 ms
        // is 1.5, but with 10 ms of checksum in both it becomes 20 / 10 = 2.0.
        return (med(w, n, c) - common) / (med(w, n, ref) - common);
    }

    std::string createTable() {
        std::ostringstream out;
        out << "### Create: write N points and close\n\n"
               "| N | contender | median ms | µs per point | × floor | × hdf5-batch | runs |\n"
               "|---|---|---:|---:|---:|---:|---:|\n";
        for (size_t n : o.sizes) {
            for (Contender* c : of(kCreate)) {
                const double m = med("create", n, c->name());
                out << "| " << fmtN(n) << " | " << c->name() << " | " << cell("create", n, c) << " | " << fmtUs(m, n)
                    << " | " << fmtRatio(ratio("create", n, c->name(), "floor")) << " | "
                    << fmtRatio(ratio("create", n, c->name(), "hdf5-batch")) << " | "
                    << r.w["create"][n][c->name()].t.size() << " |\n";
                const Stat& conversion = r.w["create-conversion"][n][c->name()];
                if (conversion.t.empty()) continue;
                // The median of the differences taken run by run, not the difference of two
                // medians. It is set against the whole create of the floor and of hdf5-batch.
                const double own = med("create-unconverted", n, c->name());
                out << "| " << fmtN(n) << " | " << c->name() << ", its input arrays built apart | " << fmtMs(own)
                    << " | " << fmtUs(own, n) << " | " << fmtRatio(own / med("create", n, "floor")) << " | "
                    << fmtRatio(own / med("create", n, "hdf5-batch")) << " | " << conversion.t.size() << " |\n";
                const double built = conversion.median();
                out << "| " << fmtN(n) << " | (" << c->name() << " building its input arrays alone) | " << fmtMs(built)
                    << " | " << fmtUs(built, n) << " | " << fmtRatio(built / med("create", n, "floor")) << " | "
                    << fmtRatio(built / med("create", n, "hdf5-batch")) << " | " << conversion.t.size() << " |\n";
            }
            const double m = med("generator", n, "generator");
            out << "| " << fmtN(n) << " | (drawing the points alone) | " << fmtMs(m) << " | " << fmtUs(m, n) << " | "
                << fmtRatio(m / med("create", n, "floor")) << " | " << fmtRatio(m / med("create", n, "hdf5-batch"))
                << " | " << r.w["generator"][n]["generator"].t.size() << " |\n";
        }
        out << "\n\"Drawing the points alone\" is the generator handing out every point with nothing done with it: a "
               "part of every create above. A contender that takes its points in arrays of its own (the bulk "
               "interface: a batch of records, shapes and cells) spends part of its create copying the drawn points "
               "into them, which the floor never does; its row \"input arrays built apart\" is its create with that "
               "copy timed and taken out, and the row after it that copy alone.\n";
        return out.str();
    }

    std::string readTable() {
        std::ostringstream out;
        out << "### Sequential read of every point with its histogram\n\n"
               "| N | contender | median ms | µs per point | × floor | × floor, checksum out | × hdf5-batch | "
               "× hdf5-batch, checksum out | runs |\n|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
        for (size_t n : o.sizes) {
            // One checksum time per N serves the whole group of rows, since all contenders feed
            // the same points to the checksum.
            const double sum = med("checksum", n, "checksum");
            for (Contender* c : of(kRead)) {
                const std::string& name = c->name();
                const double m = med("read", n, name);
                out << "| " << fmtN(n) << " | " << name << " | " << cell("read", n, c) << " | " << fmtUs(m, n) << " | "
                    << fmtRatio(ratio("read", n, name, "floor")) << " | "
                    << fmtRatio(ratio("read", n, name, "floor", sum)) << " | "
                    << fmtRatio(ratio("read", n, name, "hdf5-batch")) << " | "
                    << fmtRatio(ratio("read", n, name, "hdf5-batch", sum)) << " | " << r.w["read"][n][name].t.size()
                    << " |\n";
            }
            // The two "checksum out" columns stay empty here: with its own time taken out nothing
            // would be left to compare.
            out << "| " << fmtN(n) << " | (the checksum alone) | " << fmtMs(sum) << " | " << fmtUs(sum, n) << " | "
                << fmtRatio(sum / med("read", n, "floor")) << " | | " << fmtRatio(sum / med("read", n, "hdf5-batch"))
                << " | | " << r.w["checksum"][n]["checksum"].t.size() << " |\n";
        }
        out << "\n\"The checksum alone\" is the benchmark's own checksum of every value and cell read back, timed on "
               "the same points without any reading: a part of every read above. The columns \"checksum out\" give "
               "the ratios with its time taken out of both sides.\n";
        return out.str();
    }

    std::string lookupTable(size_t lookupCount) {
        std::ostringstream out;
        out << "### Index build and " << fmtN(lookupCount)
            << " random lookups, each with its histogram\n\n"
               "| N | contender | open + index ms | lookups ms | total ms | µs per lookup | × floor | × hdf5-batch | "
               "runs |\n|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
        for (size_t n : o.sizes)
            for (Contender* c : of(kLookup)) {
                const std::string& name = c->name();
                // Build and find are shown separately, but the time per lookup divides only the
                // find part by the number of lookups. The ratios further on use the total.
                out << "| " << fmtN(n) << " | " << name << " | " << fmtMs(med("lookup-build", n, name)) << " | "
                    << fmtMs(med("lookup-find", n, name)) << " | " << cell("lookup", n, c) << " | "
                    << fmtUs(med("lookup-find", n, name), lookupCount) << " | "
                    << fmtRatio(ratio("lookup", n, name, "floor")) << " | "
                    << fmtRatio(ratio("lookup", n, name, "hdf5-batch")) << " | " << r.w["lookup"][n][name].t.size()
                    << " |\n";
            }
        out << "\nThe ratios are of the totals (open, index and lookups).\n";
        return out.str();
    }

    std::string report() {
        std::ostringstream out;
        // Must be computed as in sized(), because the time per lookup is divided by it.
        const size_t lookupCount = o.smoke ? std::min<size_t>(o.lookups, 1000) : o.lookups;
        out << "Runs per measurement: " << (o.smoke ? 1 : o.runs) << " (" << (o.smoke ? 1 : o.runsLarge)
            << " at N = 10^6); contender order rotated between runs; files in a warm page cache.\n\n";
        out << createTable() << "\n" << readTable() << "\n" << lookupTable(lookupCount) << "\n";

        out << "### Open, read every value of the description (200 load cases, 100 materials) and close\n\n";
        out << "| contender | median ms per open | × xrblib | file bytes | opens |\n|---|---:|---:|---:|---:|\n";
        for (Contender* c : of(kOpen)) {
            const Stat& st = r.w["open"][0][c->name()];
            out << "| " << c->name() << " | " << cell("open", 0, c) << " | "
                << fmtRatio(ratio("open", 0, c->name(), "xrblib")) << " | " << r.sizes[0][c->name()] << " | "
                << st.t.size() << " |\n";
        }
        out << "\nThe file holds " << o.openPoints << " data points besides the description.\n\n";

        out << "### Update of the parameter set (open for update, change DesignCriterion, close)\n\n";
        out << "| N | contender | median ms | × xrblib | bytes read | bytes written | runs |\n"
               "|---|---|---:|---:|---:|---:|---:|\n";
        for (size_t n : o.sizes)
            for (Contender* c : of(kUpdate)) {
                const auto io = r.updateIo[n][c->name()];
                out << "| " << fmtN(n) << " | " << c->name() << " | " << cell("update", n, c) << " | "
                    << fmtRatio(ratio("update", n, c->name(), "xrblib")) << " | " << io.first << " | " << io.second
                    << " | " << r.w["update"][n][c->name()].t.size() << " |\n";
            }
        out << "\nBytes read and written are what the process passed to read and write calls (rchar, wchar of "
               "/proc/self/io) during one update.\n\n";

        // Empty when the memory workload was switched off, and then the section is left out.
        if (!r.rssKiB.empty()) {
            out << "### Peak resident memory of a process that creates N points\n\n";
            out << "| N | contender | peak RSS MiB | growth over N = 0, MiB |\n|---|---|---:|---:|\n";
            for (auto& [n, m] : r.rssKiB)
                for (Contender* c : of(kMemory)) {
                    const long kib = m[c->name()];
                    // The N = 0 entry is there whenever this section is printed, because
                    // memoryWorkload() measures it first. For example, 20480 KiB over a base of
                    // 10240 KiB prints as 20.0 MiB with a growth of 10.0.
                    const long base = r.rssKiB[0][c->name()];
                    char b[64], g[64];
                    std::snprintf(b, sizeof b, "%.1f", kib / 1024.0);
                    std::snprintf(g, sizeof g, "%.1f", (kib - base) / 1024.0);
                    // A failed child has -1 here, which must not be printed as a size. The growth
                    // needs both figures and is n/a if either is missing.
                    out << "| " << fmtN(n) << " | " << c->name() << " | " << (kib < 0 ? "failed" : b) << " | "
                        << (kib < 0 || base < 0 ? "n/a" : g) << " |\n";
                }
            out << "\nEach figure is the peak resident set (VmHWM) of a fresh process (fork and exec) that only "
                   "creates the "
                   "file.\n\n";
        }

        out << "### File sizes\n\n| N | contender | bytes | bytes per point |\n|---|---|---:|---:|\n";
        for (size_t n : o.sizes)
            for (Contender* c : of(kCreate)) {
                const uint64_t b = r.sizes[n][c->name()];
                char per[32];
                // The test of n avoids a division by zero should 0 be among the sizes.
                std::snprintf(per, sizeof per, "%.1f", n ? double(b) / double(n) : 0.0);
                out << "| " << fmtN(n) << " | " << c->name() << " | " << b << " | " << per << " |\n";
            }
        out << "\n" << targets();
        if (!r.failures.empty()) {
            out << "\n### Failures\n\n";
            for (const std::string& f : r.failures) out << "- " << f << "\n";
        }
        return out.str();
    }

    // Sets the measured ratios against fixed limits. This is only a report: a target that is
    // missed prints "no" but adds no failure, so the exit status does not change.
    std::string targets() {
        std::ostringstream out;
        out << "### Targets\n\n| target | measured | holds |\n|---|---|---|\n";
        auto holds = [](double value, double limit, bool atMost) -> std::string {
            // Comparisons with NaN are false, so without this test a contender that did not run
            // would appear to miss its target.
            if (std::isnan(value) || std::isinf(value)) return "unknown";
            return (atMost ? value <= limit : value >= limit) ? "yes" : "**no**";
        };
        auto row = [&](const std::string& what, double value, double limit, bool atMost,
                       const std::string& aside = "") {
            out << "| " << what << " | " << fmtRatio(value) << aside << " | " << holds(value, limit, atMost) << " |\n";
        };
        // A read ratio, judged with and without the benchmark's checksum.
        auto readRow = [&](const std::string& what, size_t n, const std::string& ref, double limit) {
            const double sum = med("checksum", n, "checksum");
            const double with = ratio("read", n, kBulk, ref), without = ratio("read", n, kBulk, ref, sum);
            out << "| " << what << " | " << fmtRatio(with) << "; " << fmtRatio(without) << " without the checksum | "
                << holds(with, limit, true) << "; " << holds(without, limit, true) << " |\n";
        };
        for (size_t n : o.sizes) {
            const std::string at = " N=" + fmtN(n) + ": ";
            // The limit applies to the plain ratio against floor. The figures in brackets, against
            // floor-sync and without the building of the input arrays, are for information and are
            // not judged.
            row("create" + at + kBulk + " / floor ≤ 1.5", ratio("create", n, kBulk, "floor"), 1.5, true,
                " (" + fmtRatio(ratio("create", n, kBulk, "floor-sync")) + " against floor-sync; " +
                    fmtRatio(med("create-unconverted", n, kBulk) / med("create", n, "floor")) +
                    " with its input arrays built apart)");
            row("create" + at + kBulk + " / hdf5-batch ≤ 1.0", ratio("create", n, kBulk, "hdf5-batch"), 1.0, true);
            readRow("read" + at + kBulk + " / floor ≤ 1.5", n, "floor", 1.5);
            readRow("read" + at + kBulk + " / hdf5-batch ≤ 1.2", n, "hdf5-batch", 1.2);
            readRow("read" + at + kBulk + " / hdf5-batch-f32 (Fletcher-32 on) ≤ 1.0", n, "hdf5-batch-f32", 1.0);
            row("lookup" + at + kBulk + " / floor ≤ 1.5", ratio("lookup", n, kBulk, "floor"), 1.5, true);
            // The one target with a lower limit: hdf5-point must take at least twice as long as
            // xrblib, hence the false for atMost.
            row("update" + at + "hdf5-point / xrblib ≥ 2", ratio("update", n, "hdf5-point", "xrblib"), 2.0, false,
                " (xrblib / floor-sync " + fmtRatio(ratio("update", n, "xrblib", "floor-sync")) + ")");
        }
        // With a single size the first and last would be the same and the growth always 1.
        if (o.sizes.size() >= 2) {
            const size_t lo = o.sizes.front(), hi = o.sizes.back();
            auto growth = [&](const char* w, const std::string& c) {
                // Compares times per point: 1 ms at N = 10000 is 0.1 µs per point and 120 ms at N
                // = 1000000 is 0.12, a growth of 1.2, which holds against 1.3.
                return (med(w, hi, c) / double(hi)) / (med(w, lo, c) / double(lo));
            };
            for (const char* w : {"create", "read"}) {
                char b[128];
                std::snprintf(b, sizeof b, "%s: %s time per point, N=%s / N=%s ≤ 1.3", w, kBulk, fmtN(hi).c_str(),
                              fmtN(lo).c_str());
                row(b, growth(w, kBulk), 1.3, true, " (floor " + fmtRatio(growth(w, "floor")) + ")");
            }
        }
        // Three entries mean the baseline and at least two real sizes, so the two taken below are
        // not the N = 0 one.
        if (r.rssKiB.size() >= 3) {
            auto it = r.rssKiB.end();
            // The map is sorted by N, so stepping back twice from the end gives the two largest
            // sizes. The difference between them cancels the memory that does not depend on N.
            const auto& [hiN, hiM] = *--it;
            const auto& [loN, loM] = *--it;
            for (const char* c : {"xrblib", kBulk}) {
                if (!hiM.count(c) || !loM.count(c)) continue;
                // KiB to bytes, divided by the additional points: a growth of 9000 KiB from 100000
                // to 1000000 points is 1024 * 9000 / 900000 = 10.24 bytes per point.
                const double perPoint = 1024.0 * double(hiM.at(c) - loM.at(c)) / double(hiN - loN);
                char b[128];
                std::snprintf(b, sizeof b, "create memory: %s RSS growth per point from N=%s to N=%s, bytes ≤ 16", c,
                              fmtN(loN).c_str(), fmtN(hiN).c_str());
                // A failed measurement is stored as -1; NAN turns the verdict into "unknown"
                // instead of judging a meaningless difference.
                row(b, hiM.at(c) < 0 || loM.at(c) < 0 ? NAN : perPoint, 16.0, true);
            }
        }
        out << "\nRatios are of medians within this run; \"unknown\" where a contender did not run. \"Time per point "
               "flat\" is read as at most 1.3 times from the smallest N to the largest, beside the floor's own "
               "growth; 16 bytes per point is the size of one index entry.\n";
        return out.str();
    }
};

// This and the two functions below hold one operation each, and noinline with C linkage keeps them
// as functions of their own with plain names. A profiler can then be told to count just the
// operation, without the set-up around it.
extern "C" __attribute__((noinline)) int xrbbench_profiled_create(Contender* c, const std::string* path,
                                                                  const Generator* g, const Description* d) {
    return c->create(*path, *g, *d);
}
extern "C" __attribute__((noinline)) int xrbbench_profiled_read(Contender* c, const std::string* path, Sum* s) {
    return c->readAll(*path, *s);
}
extern "C" __attribute__((noinline)) int xrbbench_profiled_lookups(Contender* c, const std::string* path,
                                                                   const Generator* g, const std::vector<size_t>* order,
                                                                   Sum* s, LookupTimes* t) {
    return c->lookups(*path, *g, *order, *s, *t);
}

// Performs a single operation once and prints its time. The result becomes the exit status: 0 for
// success, 1 for a failed operation, 2 for an unknown contender.
int runOnly(const Options& o) {
    auto c = make(o.contender);
    if (!c) {
        std::fprintf(stderr, "unknown contender %s\n", o.contender.c_str());
        return 2;
    }
    const Generator g(o.n);
    Description d;
    if (o.only == "open") {
        d.loads = 200;
        d.materials = 100;
    }
    // Built from contender and N only, so a later call with the same --dir, contender and N finds
    // a file left by --keep. The operation is not part of the name: a file reused for open must
    // have been created with the larger description set above.
    const std::string path = pathFor(o, c->name(), "only-" + std::to_string(o.n));
    // A file is needed before the other operations can run, so it is created unless the caller
    // says that one is there. For the create operation itself --reuse has no effect.
    if (!o.reuse || o.only == "create") {
        const auto t0 = Clock::now();
        if (!xrbbench_profiled_create(c.get(), &path, &g, &d)) {
            std::fprintf(stderr, "create failed\n");
            return 1;
        }
        std::printf("create %s N=%zu: %.3f ms, %" PRIu64 " bytes\n", c->name(), o.n, since(t0) * 1e3,
                    fileBytes(*c, path));
    }
    int rc = 0;
    // A second start time, so that the creation above is not counted in what follows. After a
    // plain create no branch below matches, and rc stays 0.
    const auto t0 = Clock::now();
    if (o.only == "read") {
        Sum s;
        rc = xrbbench_profiled_read(c.get(), &path, &s) ? 0 : 1;
        // The checksum is printed for comparison by eye; rc says only whether the call succeeded.
        std::printf("read %s N=%zu: %.3f ms, %" PRIu64 " points, checksum %016" PRIx64 "\n", c->name(), o.n,
                    since(t0) * 1e3, s.count, s.h);
    } else if (o.only == "lookup") {
        Sum s;
        LookupTimes t;
        // Drawn outside the profiled function, so that only the lookups themselves are counted
        // there.
        const std::vector<size_t> order = g.lookupOrder(o.lookups);
        rc = xrbbench_profiled_lookups(c.get(), &path, &g, &order, &s, &t) ? 0 : 1;
        std::printf("lookup %s N=%zu: build %.3f ms, lookups %.3f ms\n", c->name(), o.n, t.build * 1e3,
                    t.lookups * 1e3);
    } else if (o.only == "open") {
        Sum s;
        // Success takes both a good call and the checksum of the description the file should hold.
        rc = c->openDescription(path, s) && s.h == d.checksum() ? 0 : 1;
        std::printf("open %s: %.3f ms\n", c->name(), since(t0) * 1e3);
    } else if (o.only == "update") {
        rc = c->updateParameter(path, 70.0) ? 0 : 1;
        std::printf("update %s N=%zu: %.3f ms\n", c->name(), o.n, since(t0) * 1e3);
    }
    if (!o.keep) removeFiles(*c, path);
    return rc;
}

// Splits at commas and drops empty items: "a,,b" gives a and b, and an empty string gives an empty
// list.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> v;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) v.push_back(item);
    return v;
}

// Returns the exit status for wrong arguments, so that main can end with return usage().
int usage() {
    std::fprintf(stderr,
                 "usage: xrbbench [--smoke] [--sizes N,N,...] [--runs R] [--runs-large R] [--lookups K]\n"
                 "                [--dir DIR] [--contenders a,b,...] [--markdown FILE] [--no-memory]\n"
                 "       xrbbench --only create|read|lookup|open|update [--contender NAME] [--n N]\n"
                 "                [--dir DIR] [--keep] [--reuse]\n");
    return 2;
}

}  // namespace

// Runs in one of three ways: as the child that measures memory, as a single operation for
// profiling, or as the whole benchmark. It exits with 0 when nothing failed, 1 for failures and 2
// for wrong arguments or an unknown contender.
int main(int argc, char** argv) {
    Options o;
    // Tested before the normal options are parsed, so that the child makes no directory and
    // allocates little besides what the create needs.
    if (argc == 5 && std::strcmp(argv[1], "--child-create") == 0) {
        // internal: --child-create CONTENDER N PATH
        auto c = make(argv[2]);
        if (!c) return 2;
        const Generator g(std::strtoull(argv[3], nullptr, 10));
        if (!c->create(argv[4], g, Description{})) return 1;
        // The number is all that the child itself writes to standard output, where the parent
        // reads it from a pipe. It is taken after the create, so the peak includes it.
        std::printf("%ld\n", peakResidentKiB());
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Fetches the argument after the current option and moves i on to it, so the loop does not
        // take it for an option. If there is none, it ends the program at once, as a lambda cannot
        // return from main.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--smoke")
            o.smoke = true;
        else if (a == "--sizes") {
            // The list given replaces the defaults instead of adding to them.
            o.sizes.clear();
            for (auto& s : split(value())) o.sizes.push_back(std::stoull(s));
        } else if (a == "--runs")
            o.runs = std::stoi(value());
        else if (a == "--runs-large")
            o.runsLarge = std::stoi(value());
        else if (a == "--lookups")
            o.lookups = std::stoull(value());
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--contenders")
            o.contenders = split(value());
        else if (a == "--markdown")
            o.markdown = value();
        else if (a == "--no-memory")
            o.memory = false;
        else if (a == "--only")
            o.only = value();
        else if (a == "--contender")
            o.contender = value();
        else if (a == "--n")
            o.n = std::stoull(value());
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--reuse")
            o.reuse = true;
        else
            return usage();
    }
    bool ownDir = false;
    if (o.dir.empty()) {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place with the name it chose.
        char tmpl[] = "/tmp/xrbbench-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            return 1;
        }
        o.dir = tmpl;
        ownDir = true;
    } else {
        // Makes missing parent directories too, and an existing directory is not an error.
        fs::create_directories(o.dir);
    }
    if (!o.only.empty()) {
        // The result is held until the directory is gone. A temporary directory is removed even
        // with --keep, so keeping a file for a later --reuse requires --dir.
        const int rc = runOnly(o);
        if (ownDir) fs::remove_all(o.dir);
        return rc;
    }
    if (o.smoke) {
        // Replaces --sizes and --lookups even when they were given. It has to come before the
        // options are copied into b.
        o.sizes = {1000};
        o.lookups = 1000;
    }
    Bench b;
    b.o = o;
    for (const std::string& name : o.contenders) {
        auto c = make(name);
        if (!c) {
            std::fprintf(stderr, "unknown contender %s\n", name.c_str());
            return 2;
        }
        // The order of the command line becomes the order of the table rows and the starting point
        // of the rotation.
        b.cs.push_back(std::move(c));
    }
    // Only a note: the benchmark still runs, and the columns that need the missing contender print
    // n/a.
    for (const char* ref : {"xrblib", "floor", "hdf5-batch"})
        if (std::find(o.contenders.begin(), o.contenders.end(), ref) == o.contenders.end())
            std::fprintf(stderr, "note: ratios to %s are n/a without it among the contenders\n", ref);
    for (size_t n : o.sizes) b.sized(n);
    b.openWorkload();
    if (o.memory) b.memoryWorkload();
    // Built after all workloads, since the targets and the list of failures at its end draw on all
    // their results.
    const std::string text = b.report();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!o.markdown.empty()) {
        std::ofstream out(o.markdown);
        out << text;
    }
    if (ownDir) fs::remove_all(o.dir);
    // Failed calls and differing checksums decide the status; slow results do not.
    return b.r.failures.empty() ? 0 : 1;
}
