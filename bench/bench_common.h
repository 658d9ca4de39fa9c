// Shared pieces of the XRB benchmark: the deterministic data generator, the
// value checksum every contender must reproduce, the on-disk encoding of a
// data point (62-byte record and histogram form) for the floor, and the
// contender interface.
#ifndef XRBBENCH_BENCH_COMMON_H
#define XRBBENCH_BENCH_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xrblib_format.h"

namespace bench {

// ---- Data of one point ---------------------------------------------------

// Indices into PointValues::f, in record order.
enum Real {
    kTemperature,
    kBiaxialityRatio,
    kBiaxialitySD,
    kMostPopAngle,
    kAngleSpread,
    kBiaxialityGate,
    kActualMinimum,
    kActualMaximum,
    kMaxStress,
    kRealCount
};

// The keys of the reals, in record order, from the record's field table
// (XRB_POINT_FIELDS); the indices above follow it.
#define XRB_BENCH_KEY_IF_REAL_INT32(key)
#define XRB_BENCH_KEY_IF_REAL_INT16(key)
#define XRB_BENCH_KEY_IF_REAL_CODE(key)
#define XRB_BENCH_KEY_IF_REAL_REAL(key)                                       #key,
#define XRB_BENCH_KEY_IF_REAL_(key, description, kind, member, offset, texts) XRB_BENCH_KEY_IF_REAL_##kind(key)
inline constexpr const char* kRealKeys[] = {XRB_POINT_FIELDS(XRB_BENCH_KEY_IF_REAL_)};
static_assert(sizeof kRealKeys / sizeof kRealKeys[0] == kRealCount, "one index a real of the record");

struct PointValues {
    int32_t node = 0;
    int32_t element = 0;
    int16_t group = 0;
    float f[kRealCount] = {};
    int16_t elementType = 0;      // 0 or 1
    int16_t elementLocation = 0;  // 0 to 3
    int16_t stats = 0;
};

constexpr int kRangeBins = 32;
constexpr int kMeanBins = 8;
constexpr int kMaxUsed = kRangeBins * kMeanBins;

// A rainflow histogram as a list of its occupied cells, cell index
// rangeBin * meanBins + meanBin, strictly increasing.
struct Hist {
    int32_t rangeBins = kRangeBins;
    int32_t meanBins = kMeanBins;
    double rangeWidth = 1.0;
    double meanMin = 0.0;
    double meanWidth = 1.0;
    uint32_t used = 0;
    uint32_t cell[kMaxUsed] = {};
    double cycles[kMaxUsed] = {};
};

// ---- The generator ------------------------------------------------------

// Point i of a set of n: a node number that is a permutation of 1..n (so the
// storage order is not the index order), element (node - 1) / 4 + 1, the
// other values from a pool of 4093 value rows and the histogram from a pool
// of 4096 histograms of 20 to 60 occupied cells. The pools are made once, so
// drawing a point costs a table look-up and does not cloud the timings.
class Generator {
public:
    explicit Generator(size_t n);
    size_t size() const { return n_; }
    void point(size_t i, PointValues* v, const Hist** h) const;
    // The keys of `count` random lookups: indices of stored points.
    std::vector<size_t> lookupOrder(size_t count) const;

private:
    size_t n_;
    uint64_t mult_;
    std::vector<PointValues> values_;
    std::vector<Hist> hists_;
};

// ---- Checksum -------------------------------------------------------------

struct Sum {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    uint64_t count = 0;
    void add(uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    }
    void addReal(float x) {
        uint32_t b;
        std::memcpy(&b, &x, 4);
        add(b);
    }
    void addDouble(double x) {
        uint64_t b;
        std::memcpy(&b, &x, 8);
        add(b);
    }
    void addText(const char* s, size_t n);
    void point(const PointValues& v, const Hist& h);
    // The same checksum from the parts of a point where a contender holds
    // them: the record's values (reals in record order) and the histogram's
    // shape with its `used` cells and cycles.
    void values(int32_t node, int32_t element, int16_t group, const float* reals, int16_t elementType,
                int16_t elementLocation, int16_t stats);
    void histogram(uint32_t rangeBins, uint32_t meanBins, double rangeWidth, double meanMin, double meanWidth,
                   uint32_t used, const uint32_t* cells, const double* cycles);
};

// ---- The analysis description -------------------------------------------

enum KeyType { kText = 1, kLong = 2, kDouble = 3 };
struct KeyDef {
    const char* name;
    int type;
};
struct Value {
    int type = kText;
    std::string text;
    int32_t l = 0;
    double d = 0.0;
};

enum SetKind { kParameter, kLoad, kMaterial };
const std::vector<KeyDef>& keysOf(SetKind kind);
const char* setNameOf(SetKind kind);

// Values of the parameter set (loads and materials give the two totals; the
// update workload changes DesignCriterion), of load case i and material j.
Value descValue(SetKind kind, int index, int key, int loads, int materials, double designCriterion);
void sumValue(Sum& s, const Value& v);

struct Description {
    int loads = 0;
    int materials = 0;
    double designCriterion = 50.0;
    // Checksum of every value of the description in set order.
    uint64_t checksum() const;
};

// ---- Bytes of a data point, as xrblib's stream writes them ----------------

constexpr size_t kRecordBytes = 62;
constexpr size_t kHistFixedBytes = 44;  // before the cells
constexpr size_t kHistCellBytes = 12;
inline size_t histBytes(uint32_t used) { return kHistFixedBytes + kHistCellBytes * used + 4; }
constexpr size_t kMaxPointBytes = kRecordBytes + kHistFixedBytes + kHistCellBytes * kMaxUsed + 4;

uint32_t crc32c(uint32_t crc, const void* data, size_t size);
// Encodes record and histogram at p (room for kMaxPointBytes); link is the
// offset behind the histogram. Returns the bytes written.
size_t encodePoint(uint8_t* p, const PointValues& v, const Hist& h, uint64_t link);
// Decodes a point at p of `avail` bytes; 0 when short or damaged, else the
// bytes used. link receives the record's link.
size_t decodePoint(const uint8_t* p, size_t avail, PointValues* v, Hist* h, uint64_t* link);

// ---- Contenders -----------------------------------------------------------

struct LookupTimes {
    double build = 0.0;    // seconds: open plus index build
    double lookups = 0.0;  // seconds: the lookups and the close
};

enum Workload { kCreate, kRead, kLookup, kOpen, kUpdate, kMemory };

class Contender {
public:
    virtual ~Contender() = default;
    virtual const char* name() const = 0;
    // Whether the contender takes part in workload w (one that would only
    // repeat another contender's code stays out).
    virtual bool takes(Workload) const { return true; }
    // Writes n points of g and the description d into a new file at path.
    virtual bool create(const std::string& path, const Generator& g, const Description& d) = 0;
    // Reads every point with its histogram in storage order into s.
    virtual bool readAll(const std::string& path, Sum& s) = 0;
    // Builds the index and reads the points order[k] of g by node and
    // element, each with its histogram, into s.
    virtual bool lookups(const std::string& path, const Generator& g, const std::vector<size_t>& order, Sum& s,
                         LookupTimes& t) = 0;
    // Opens the file, reads every value of the description into s, closes.
    virtual bool openDescription(const std::string& path, Sum& s) = 0;
    // Opens the file for update, sets DesignCriterion of the parameter set
    // to value, and closes, rewriting the description.
    virtual bool updateParameter(const std::string& path, double value) = 0;
    // The seconds of the last create spent putting the generator's points
    // into the contender's own input form (arrays that a host of it would
    // hold already), which the create's time includes; the tables show the
    // create with and without them.
    virtual double conversionSeconds() const { return 0.0; }
    // The file names the contender writes for path (for sizes and clean-up).
    virtual std::vector<std::string> files(const std::string& path) const { return {path}; }
};

std::unique_ptr<Contender> makeXrblib();
std::unique_ptr<Contender> makeXrblibByName();
std::unique_ptr<Contender> makeXrblibBulk();  // built with the bulk library (XRBBENCH_BULK)
std::unique_ptr<Contender> makeFloor();
std::unique_ptr<Contender> makeFloorSync();
std::unique_ptr<Contender> makeHdf5PerPoint();
std::unique_ptr<Contender> makeHdf5Batched();
std::unique_ptr<Contender> makeHdf5BatchedChecked();

// Element type and location texts of a host.
const char* elementTypeText(int code);
const char* elementLocationText(int code);
// The leading integer of a text, 0 when there is none.
int leadingInt(const char* s);

}  // namespace bench

#endif  // XRBBENCH_BENCH_COMMON_H
