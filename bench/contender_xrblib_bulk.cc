// xrblib through its bulk interface (xrbbulk.h): the description as the other
// xrblib hosts write it, the data points in batches of kBatch, each batch one
// RFXRBBulkStore or RFXRBBulkRead, and lookups kBatch keys to one
// RFXRBBulkLookup, each point found then read with one RFXRBBulkRead.
#include <algorithm>
#include <chrono>
#include <vector>

#include "contender_xrblib.h"
#include "xrbbulk.h"

namespace bench {
namespace {

// Moves points as whole arrays kept in one Batch, which create, readAll and lookups share and
// overwrite. The cells of a batch lie end to end, with cellStart marking where each point's begin.
// create fills the arrays from the generator and stores them; readAll goes through the rows until
// a read returns none; lookups turns keys into row numbers and reads those rows one at a time.
constexpr int64_t kBatch = 1024;

// The target slot is reused from batch to batch, so a field left out here would keep the value of
// an earlier point.
void toBulk(const PointValues& v, XRBPointValues* p) {
    p->node = v.node;
    p->element = v.element;
    p->group = v.group;
    p->elementType = v.elementType;
    p->elementLocation = v.elementLocation;
    p->stats = v.stats;
    p->temperature = v.f[kTemperature];
    p->biaxialityRatio = v.f[kBiaxialityRatio];
    p->biaxialitySD = v.f[kBiaxialitySD];
    p->mostPopAngle = v.f[kMostPopAngle];
    p->angleSpread = v.f[kAngleSpread];
    p->biaxialityGate = v.f[kBiaxialityGate];
    p->actualMinimum = v.f[kActualMinimum];
    p->actualMaximum = v.f[kActualMaximum];
    p->maxStress = v.f[kMaxStress];
}

// The arrays of one batch, as the bulk calls take and give them.
struct Batch {
    std::vector<XRBPointValues> points = std::vector<XRBPointValues>(kBatch);
    std::vector<XRBHistShape> shapes = std::vector<XRBHistShape>(kBatch);
    // One entry more than there are points, for the end of the last one. Points with 20 and 35
    // cells give 0, 20, 55.
    std::vector<int64_t> cellStart = std::vector<int64_t>(kBatch + 1);
    // Sized for kMaxUsed cells in every point, so a full batch fits however its cells are spread.
    std::vector<uint32_t> cells = std::vector<uint32_t>(kBatch * kMaxUsed);
    std::vector<double> cycles = std::vector<double>(kBatch * kMaxUsed);

    // Point i of the batch into the checksum, straight from the arrays the
    // read filled.
    void sum(int64_t i, Sum& s) const {
        const XRBPointValues& p = points[size_t(i)];
        // Must keep the order of PointValues::f, as the checksum depends on the order in which
        // values go in.
        const float reals[kRealCount] = {p.temperature,   p.biaxialityRatio, p.biaxialitySD,
                                         p.mostPopAngle,  p.angleSpread,     p.biaxialityGate,
                                         p.actualMinimum, p.actualMaximum,   p.maxStress};
        s.values(p.node, p.element, p.group, reals, p.elementType, p.elementLocation, p.stats);
        const XRBHistShape& shape = shapes[size_t(i)];
        // A point's cell count is the next start less its own: with starts 0, 20, 55, point 1
        // begins at 20 and has 35 cells.
        const size_t first = size_t(cellStart[size_t(i)]);
        s.histogram(shape.rangeBins, shape.meanBins, shape.rangeWidth, shape.meanMin, shape.meanWidth,
                    uint32_t(size_t(cellStart[size_t(i) + 1]) - first), cells.data() + first, cycles.data() + first);
    }

    // Reads up to `capacity` points from row `first`.
    bool read(RCXRBBase* lib, int64_t first, int64_t capacity, int64_t* count) {
        // The size of the cell arrays is passed beside the point capacity, as they are separate
        // limits. The caller has to look at *count, which can be below capacity.
        return RFXRBBulkRead(lib, first, capacity, points.data(), shapes.data(), cellStart.data(), cells.data(),
                             cycles.data(), int64_t(cells.size()), count) != 0;
    }
};

// Since all workloads work in the same b_, one object can run only one of them at a time.
class XrblibBulk final : public Contender {
public:
    const char* name() const override { return "xrblib-bulk"; }
    // The description goes through the same calls as for "xrblib".
    bool takes(Workload w) const override { return w != kOpen && w != kUpdate; }

    bool create(const std::string& path, const Generator& g, const Description& d) override {
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE) != 0 && writeDescription(lib, d);
        PointValues v;
        const Hist* h;
        // Reset here, so conversionSeconds reports the last create and not a running total.
        conversion_ = 0.0;
        for (size_t first = 0; first < g.size() && ok; first += size_t(kBatch)) {
            const auto converting = std::chrono::steady_clock::now();
            // The last batch may be short: 2500 points go as 1024, 1024 and 452.
            const int64_t count = int64_t(std::min(size_t(kBatch), g.size() - first));
            // Runs on across the points of a batch and starts again at 0 for the next, because
            // cellStart counts from the start of the batch's own arrays.
            int64_t cell = 0;
            for (int64_t i = 0; i < count; ++i) {
                g.point(first + size_t(i), &v, &h);
                toBulk(v, &b_.points[size_t(i)]);
                b_.shapes[size_t(i)] = {uint32_t(h->rangeBins), uint32_t(h->meanBins), h->rangeWidth, h->meanMin,
                                        h->meanWidth};
                b_.cellStart[size_t(i)] = cell;
                for (uint32_t c = 0; c < h->used; ++c, ++cell) {
                    b_.cells[size_t(cell)] = h->cell[c];
                    b_.cycles[size_t(cell)] = h->cycles[c];
                }
            }
            // Closes the last point's range. In a full batch this is entry 1024, the extra one of
            // cellStart.
            b_.cellStart[size_t(count)] = cell;
            // Added up before the store, so only the filling of the arrays is counted.
            conversion_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - converting).count();
            ok = RFXRBBulkStore(lib, count, b_.points.data(), b_.shapes.data(), b_.cellStart.data(), b_.cells.data(),
                                b_.cycles.data()) != 0;
        }
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        return ok;
    }

    bool readAll(const std::string& path, Sum& s) override {
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) != 0;
        int64_t first = 0, count = 0;
        // The assignment inside the condition tells the two ends apart: a failed read leaves ok
        // false, a read of no points leaves it true.
        while (ok && (ok = b_.read(lib, first, kBatch, &count)) && count > 0) {
            for (int64_t i = 0; i < count; ++i) b_.sum(i, s);
            // Moves on by the points actually read, so a batch shorter than kBatch leaves no gap.
            first += count;
        }
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        return ok;
    }

    bool lookups(const std::string& path, const Generator& g, const std::vector<size_t>& order, Sum& s,
                 LookupTimes& t) override {
        const auto t0 = std::chrono::steady_clock::now();
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) != 0;
        // The index and the table of rows are built on their first use: one
        // lookup and the read of the first point.
        PointValues v;
        const Hist* h;
        std::vector<int32_t> nodes(kBatch), elements(kBatch);
        std::vector<int64_t> rows(kBatch);
        int64_t count = 0;
        // With no keys there is nothing to warm up. The row and the point obtained here are not
        // used and do not enter the checksum; their cost goes to the build time.
        if (ok && !order.empty()) {
            g.point(order[0], &v, &h);
            ok = RFXRBBulkLookup(lib, 1, &v.node, &v.element, rows.data()) != 0 && b_.read(lib, 0, 1, &count);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (size_t first = 0; first < order.size() && ok; first += size_t(kBatch)) {
            const int64_t keys = int64_t(std::min(size_t(kBatch), order.size() - first));
            for (int64_t k = 0; k < keys; ++k) {
                // Generating the keys is part of the timed lookups, as it is for the other xrblib
                // hosts.
                g.point(order[first + size_t(k)], &v, &h);
                nodes[size_t(k)] = v.node;
                elements[size_t(k)] = v.element;
            }
            ok = RFXRBBulkLookup(lib, keys, nodes.data(), elements.data(), rows.data()) != 0;
            for (int64_t k = 0; k < keys && ok; ++k) {
                // A negative row counts as a key not found and fails the run; testing it first
                // keeps it from reaching the read. Each read puts its single point in slot 0, so
                // it has to be summed before the next one.
                ok = rows[size_t(k)] >= 0 && b_.read(lib, rows[size_t(k)], 1, &count) && count == 1;
                if (ok) b_.sum(0, s);
            }
        }
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        t.build = std::chrono::duration<double>(t1 - t0).count();
        // Includes the close and release above.
        t.lookups = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        return ok;
    }

    // These two only complete the interface: takes turns both workloads down, so false here means
    // not offered.
    bool openDescription(const std::string&, Sum&) override { return false; }
    bool updateParameter(const std::string&, double) override { return false; }
    double conversionSeconds() const override { return conversion_; }

private:
    // Allocated once with the object and reused, so create and readAll do not spend time on
    // allocating these arrays.
    Batch b_;
    double conversion_ = 0.0;  // seconds of the last create spent filling b_ from the generator
};

}  // namespace

std::unique_ptr<Contender> makeXrblibBulk() { return std::make_unique<XrblibBulk>(); }

}  // namespace bench
