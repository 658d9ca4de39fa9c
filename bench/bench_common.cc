/*
 * Builds repeatable test points and description values, reduces them to a checksum, and packs a
 * point into bytes and back. The constructor fills two fixed pools from a seeded random stream,
 * and drawing a point copies a pooled value row, derives its node from the index and hands out a
 * pointer to a pooled histogram. The checksum depends on order, so data read back must be fed in
 * the same field order to match. Description values are computed on demand from set, index and
 * key, where the key is a position in the matching key table. Encoding and decoding walk the same
 * layout in step, and a CRC closes the histogram part.
 */
#include "bench_common.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#if defined(__x86_64__) && defined(__GNUC__)
#  include <nmmintrin.h>
// The hardware path is only compiled in here; crc32c still asks the CPU at run time before using
// it.
#  define XRBBENCH_HW_CRC 1
#endif

namespace bench {
namespace {

// splitmix64: a small, well-mixed deterministic generator.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double's significand holds, and scales by 2^-53, so the
    // result lies in [0, 1) and is exact.
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    float real(double lo, double hi) { return float(lo + (hi - lo) * unit()); }
};

// The two pool sizes share no common factor, so value rows and histograms drift against each other
// instead of pairing up the same way on each pass.
constexpr size_t kValuePool = 4093;
constexpr size_t kHistPool = 4096;

// Euclid's algorithm. gcd(a, 0) is a, which matters to the caller when n is 0.
uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// The seed is fixed and the pools do not depend on n, so every run sees the same rows. All draws
// come from one stream: adding, removing or reordering a draw shifts everything after it and
// changes every checksum.
Generator::Generator(size_t n) : n_(n) {
    // The node permutation needs a multiplier coprime to n. 7919 is prime, so only multiples of it
    // make the loop step: n = 15838 rejects 7919 and 7920 and settles on 7921. The n > 1 test
    // keeps n = 0 out, where the gcd would be the multiplier itself and the search would run on.
    mult_ = 7919;
    while (n_ > 1 && gcd(mult_, n_) != 1) ++mult_;
    Rng r(0x5EED0001);
    values_.resize(kValuePool);
    for (PointValues& v : values_) {
        // The remainder is made signed before the subtraction, giving groups from -1000 to 999.
        v.group = int16_t(int(r.next() % 2000) - 1000);
        v.f[kTemperature] = r.real(-40.0, 400.0);
        v.f[kBiaxialityRatio] = r.real(-1.0, 1.0);
        v.f[kBiaxialitySD] = r.real(0.0, 0.5);
        v.f[kMostPopAngle] = r.real(-90.0, 90.0);
        v.f[kAngleSpread] = r.real(0.0, 45.0);
        v.f[kBiaxialityGate] = r.real(0.0, 10.0);
        // The minimum is drawn at or below zero and the maximum at or above it, so the pair is
        // always in order.
        v.f[kActualMinimum] = r.real(-500.0, 0.0);
        v.f[kActualMaximum] = r.real(0.0, 800.0);
        v.f[kMaxStress] = r.real(0.0, 1200.0);
        v.elementType = int16_t(r.next() % 2);
        v.elementLocation = int16_t(r.next() % 4);
        v.stats = int16_t(r.next() % 30000);
    }
    hists_.resize(kHistPool);
    std::array<uint32_t, kMaxUsed> cells;
    for (size_t k = 0; k < kHistPool; ++k) {
        Hist& h = hists_[k];
        h.rangeWidth = 5.0 + double(k % 8) * 2.5;
        h.meanMin = -200.0 + double(k % 5) * 10.0;
        h.meanWidth = 50.0;
        h.used = uint32_t(20 + r.next() % 41);
        std::iota(cells.begin(), cells.end(), 0u);
        // A partial Fisher-Yates shuffle: step i swaps in one of the entries not yet chosen, so
        // the first h.used entries are distinct cells out of kMaxUsed.
        for (uint32_t i = 0; i < h.used; ++i) std::swap(cells[i], cells[i + r.next() % (kMaxUsed - i)]);
        // Only the chosen front part is sorted. Being distinct, the cells are then strictly
        // increasing, as Hist requires.
        std::sort(cells.begin(), cells.begin() + h.used);
        for (uint32_t i = 0; i < h.used; ++i) {
            h.cell[i] = cells[i];
            h.cycles[i] = 1.0 + 1.0e6 * r.unit();
        }
    }
}

// The histogram is not copied: *h points into the pool and is good only as long as the generator
// lives. The values are a copy, whose node and element are then overwritten.
void Generator::point(size_t i, PointValues* v, const Hist** h) const {
    // With the multiplier coprime to n, indices 0 to n - 1 give each node exactly once. For n =
    // 10, i = 0 gives 12345 % 10 + 1 = 6, i = 1 gives 20264 % 10 + 1 = 5 and i = 2 gives 4; nodes
    // 6 and 5 fall into element 2, node 4 into element 1.
    const uint64_t node = n_ == 0 ? 1 : (uint64_t(i) * mult_ + 12345) % n_ + 1;
    *v = values_[i % kValuePool];
    v->node = int32_t(node);
    v->element = int32_t((node - 1) / 4 + 1);
    *h = &hists_[(i * 31 + i / kHistPool) % kHistPool];
}

// Draws with repetition, so one point may be looked up several times. The seed is fixed, hence the
// same order for the same n and count; an empty set gives zeros.
std::vector<size_t> Generator::lookupOrder(size_t count) const {
    std::vector<size_t> order(count);
    Rng r(0x100C0C5);
    for (size_t& o : order) o = n_ == 0 ? 0 : size_t(r.next() % n_);
    return order;
}

// Hashes the bytes with 64-bit FNV-1a and then mixes in the length and the hash as two steps, so
// that an empty text still moves the checksum.
void Sum::addText(const char* s, size_t n) {
    uint64_t acc = 0xCBF29CE484222325ull;
    // The cast to uint8_t keeps bytes above 127 from being sign-extended, which would make the
    // hash depend on whether char is signed.
    for (size_t i = 0; i < n; ++i) acc = (acc ^ uint8_t(s[i])) * 0x100000001B3ull;
    add(n);
    add(acc);
}

// Counts the point here and not in histogram(), so a caller that feeds both parts counts it once.
// The order of the adds is part of the checksum.
void Sum::values(int32_t node, int32_t element, int16_t group, const float* reals, int16_t elementType,
                 int16_t elementLocation, int16_t stats) {
    ++count;
    // Signed fields pass through the unsigned type of their own width, so they are zero-extended:
    // a group of -1 is added as 65535.
    add(uint32_t(node));
    add(uint32_t(element));
    add(uint16_t(group));
    for (int i = 0; i < kRealCount; ++i) addReal(reals[i]);
    add(uint16_t(elementType));
    add(uint16_t(elementLocation));
    add(uint16_t(stats));
}

void Sum::histogram(uint32_t rangeBins, uint32_t meanBins, double rangeWidth, double meanMin, double meanWidth,
                    uint32_t used, const uint32_t* cells, const double* cycles) {
    add(rangeBins);
    add(meanBins);
    addDouble(rangeWidth);
    addDouble(meanMin);
    addDouble(meanWidth);
    add(used);
    // Cell and cycles alternate; adding all cells first and then all cycles would give another
    // sum.
    for (uint32_t i = 0; i < used; ++i) {
        add(cells[i]);
        addDouble(cycles[i]);
    }
}

void Sum::point(const PointValues& v, const Hist& h) {
    values(v.node, v.element, v.group, v.f, v.elementType, v.elementLocation, v.stats);
    histogram(uint32_t(h.rangeBins), uint32_t(h.meanBins), h.rangeWidth, h.meanMin, h.meanWidth, h.used, h.cell,
              h.cycles);
}

// ---- Description ----------------------------------------------------------

const std::vector<KeyDef>& keysOf(SetKind kind) {
    static const std::vector<KeyDef> parameter = {
        {"CalculationType", kText},   {"FEResultsType", kText},     {"ResultsType", kText},
        {"ResultsAt", kText},         {"ResultsCoords", kText},     {"StressCombination", kText},
        {"LoadCaseTotal", kLong},     {"MaterialTotal", kLong},     {"DesignCriterion", kDouble},
        {"StressUnits", kText},       {"StrainDamageModel", kText}, {"StressDamageModel", kText},
        {"ElasticPlasticCor", kText}, {"BiaxialityCor", kText},     {"S-NSmallCyc", kText},
        {"JobString1", kText},        {"JobString2", kText},        {"NumberEquivUnits", kDouble},
        {"EquivUnits", kText},        {"ModelType", kText},         {"TemperatureDep", kText},
        {"TemperatureUnits", kText},  {"ConstantAmplitude", kText}};
    static const std::vector<KeyDef> load = {
        {"LoadCaseID", kLong}, {"LoadCaseName", kText},      {"LoadCaseType", kText},    {"LoadCaseUnits", kText},
        {"LoadCaseTH", kText}, {"LoadCaseApplied", kDouble}, {"LoadCaseScale", kDouble}, {"LoadCaseOffset", kDouble}};
    static const std::vector<KeyDef> material = {{"MaterialSource", kText},
                                                 {"SNType", kText},
                                                 {"DBIdentifier", kText},
                                                 {"MaterialName", kText},
                                                 {"SubName", kText},
                                                 {"AnalysisCode", kText},
                                                 {"MaterialType", kText},
                                                 {"UTS", kDouble},
                                                 {"E", kDouble},
                                                 {"PoissonsRatio", kDouble},
                                                 {"Cutoff", kDouble},
                                                 {"StdErr", kDouble},
                                                 {"SurfaceFinish", kText},
                                                 {"SurfaceTreatment", kText},
                                                 {"StressMultiplier", kDouble},
                                                 {"StressOffset", kDouble},
                                                 {"Kf", kDouble},
                                                 {"ShapeFactor", kDouble},
                                                 {"GroupName", kText},
                                                 {"DatabaseName", kText},
                                                 {"MaterialSubtype", kText},
                                                 {"GroupTemperature", kDouble}};
    switch (kind) {
        case kParameter: return parameter;
        case kLoad: return load;
        default: return material;
    }
}

const char* setNameOf(SetKind kind) {
    switch (kind) {
        case kParameter: return "XRBParameter";
        case kLoad: return "XRBLoad";
        default: return "XRBMaterial";
    }
}

namespace {

// This helper and the two after it set the type tag together with the one field that belongs to
// it; sumValue reads only the field the tag selects.
Value text(std::string s) {
    Value v;
    v.type = kText;
    v.text = std::move(s);
    return v;
}
Value lng(int32_t x) {
    Value v;
    v.type = kLong;
    v.l = x;
    return v;
}
Value dbl(double x) {
    Value v;
    v.type = kDouble;
    v.d = x;
    return v;
}

// The format must take exactly one int. Results longer than 63 characters are cut off.
std::string fmt(const char* f, int i) {
    char b[64];
    std::snprintf(b, sizeof b, f, i);
    return b;
}

}  // namespace

// The result depends on the arguments alone, so a writer and the checksum can each ask for the
// same value independently. The key must lie within keysOf(kind); the text table is indexed
// without a check.
Value descValue(SetKind kind, int i, int key, int loads, int materials, double designCriterion) {
    if (kind == kParameter) {
        // Indexed by key number. The null slots at 6, 7, 8 and 17 keep the later texts in place;
        // those keys are numeric and are answered by the switch, since a std::string must not be
        // built from a null pointer.
        static const char* texts[] = {"1: Local Strain",
                                      "0: Linear Static",
                                      "0: Stress",
                                      "0: Node",
                                      "0: Full 3D",
                                      "3",
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      "0: MPa",
                                      "SmithWatsonTopper",
                                      "Goodman",
                                      "0: Neuber",
                                      "0: None",
                                      "0: None",
                                      "Benchmark job",
                                      "xrbbench",
                                      nullptr,
                                      "Repeats",
                                      "1: Shell",
                                      "0: No",
                                      "0: Celsius",
                                      "0: Variable"};
        switch (key) {
            case 6: return lng(loads);
            case 7: return lng(materials);
            case 8: return dbl(designCriterion);
            case 17: return dbl(1.0);
            default: return text(texts[key]);
        }
    }
    if (kind == kLoad) {
        switch (key) {
            case 0: return lng(i + 1);
            case 1: return text(fmt("Load case %d", i));
            case 2: return text(i % 2 ? "Transient" : "Static");
            case 3: return text("0: MPa");
            case 4: return text(fmt("history_%03d.dac", i));
            // Steps of a quarter are exact in binary, so these values print and compare without
            // rounding. Load case 9 gives 1.0 + 2 * 0.25 = 1.5.
            case 5: return dbl(1.0 + (i % 7) * 0.25);
            case 6: return dbl((i % 11) * 0.5);
            // When i is a multiple of 5 this is 0.0 * -2.0, which is negative zero. The checksum
            // works on bits, so a reader that returns positive zero would not match.
            default: return dbl((i % 5) * -2.0);
        }
    }
    // The tables are picked by position, not by the number in the text: the sixth source is
    // labelled 6 although its index is 5.
    static const char* sources[] = {"0: Standard Database", "1: Generated",      "2: From GRV File",
                                    "3: External Database", "4: External ASCII", "6: No material"};
    static const char* snTypes[] = {"0: Material", "1: Component", "2: BS5400 Welded", "3: BS5400 Non-welded",
                                    "6: Bastenaire"};
    static const char* types[] = {"Steel", "Aluminium", "Other"};
    static const char* subtypes[] = {"0: Standard", "1: High Temperature"};
    switch (key) {
        case 0: return text(sources[i % 6]);
        case 1: return text(snTypes[i % 5]);
        case 2: return text(fmt("DB%04d", i));
        case 3: return text(fmt("SAE-%d", 1000 + i));
        case 4: return text(fmt("sub %d", i));
        case 5: return text(fmt("AC%d", i % 9));
        case 6: return text(types[i % 3]);
        case 7: return dbl(400.0 + i * 2.5);
        case 8: return dbl(200000.0 + i);
        case 9: return dbl(0.25 + (i % 4) * 0.0625);
        case 10: return dbl(1.0e7);
        case 11: return dbl(0.125);
        case 12: return text("Polished");
        case 13: return text("None");
        case 14: return dbl(1.0);
        case 15: return dbl(0.0);
        case 16: return dbl(1.0 + (i % 3) * 0.5);
        case 17: return dbl(1.5);
        case 18: return text(fmt("Group %d", i));
        case 19: return text("matdb");
        case 20: return text(subtypes[i % 2]);
        default: return dbl(20.0 + i);
    }
}

// The type goes in first, so a long and a double with equal bits still give different sums.
void sumValue(Sum& s, const Value& v) {
    s.add(uint64_t(v.type));
    switch (v.type) {
        case kText: s.addText(v.text.data(), v.text.size()); break;
        case kLong: s.add(uint32_t(v.l)); break;
        default: s.addDouble(v.d); break;
    }
}

// Recomputes the expected values instead of reading a file. The order is the parameter set, then
// each load case, then each material, with all keys of one entry before the next entry.
uint64_t Description::checksum() const {
    Sum s;
    auto kind = [&](SetKind k, int count) {
        const size_t keys = keysOf(k).size();
        for (int i = 0; i < count; ++i)
            for (size_t key = 0; key < keys; ++key)
                sumValue(s, descValue(k, i, int(key), loads, materials, designCriterion));
    };
    kind(kParameter, 1);
    kind(kLoad, loads);
    kind(kMaterial, materials);
    return s.h;
}

// ---- Bytes ----------------------------------------------------------------

namespace {

// Entry i is the CRC of the single byte i under the bit-reversed Castagnoli polynomial. For i =
// 128 seven shifts leave 1 and the eighth step yields the polynomial itself.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = MakeCrcTable();

#if defined(XRBBENCH_HW_CRC)
// The target attribute enables SSE4.2 for this function alone, so the rest still runs on CPUs
// without it. The instruction uses the same polynomial as the table, so both paths agree. The
// initial and final inversions are left to the caller.
__attribute__((target("sse4.2"))) uint32_t crcHw(uint32_t c, const uint8_t* p, size_t n) {
    uint64_t c64 = c;
    while (n >= 8) {
        uint64_t v;
        // Copying through memcpy allows input at any alignment.
        std::memcpy(&v, p, 8);
        c64 = _mm_crc32_u64(c64, v);
        p += 8;
        n -= 8;
    }
    c = uint32_t(c64);
    while (n-- != 0) c = _mm_crc32_u8(c, *p++);
    return c;
}
#endif

// Writes v in host byte order and moves p past it. Callers name the type explicitly because it
// sets the width: put<int16_t>(p, 0) writes two bytes where a plain 0 would write four.
template <typename T>
void put(uint8_t*& p, T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}
// The counterpart of put. It has no bounds check, so decodePoint tests the available length before
// it reads.
template <typename T>
T get(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

}  // namespace

// Inverting on entry and exit lets calls be chained: start with 0 and pass the last result to
// continue over the next piece. Empty data returns crc unchanged.
uint32_t crc32c(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#if defined(XRBBENCH_HW_CRC)
    static const bool hw = __builtin_cpu_supports("sse4.2");
    if (hw) return ~crcHw(c, p, size);
#endif
    while (size-- != 0) c = (c >> 8) ^ kCrcTable[(c ^ *p++) & 0xFF];
    return ~c;
}

// Little-endian host assumed (x86-64, aarch64): the stream's code 101.
size_t encodePoint(uint8_t* p, const PointValues& v, const Hist& h, uint64_t link) {
    uint8_t* const start = p;
    put<int32_t>(p, v.node);
    put<int32_t>(p, v.element);
    put<uint64_t>(p, link);
    put<int16_t>(p, v.group);
    for (int k = kTemperature; k <= kBiaxialityGate; ++k) put<float>(p, v.f[k]);
    put<int16_t>(p, v.elementType);
    put<int16_t>(p, v.elementLocation);
    for (int k = kActualMinimum; k <= kMaxStress; ++k) put<float>(p, v.f[k]);
    put<int16_t>(p, v.stats);
    // Two filler bytes bring the record from 60 to kRecordBytes; decodePoint skips them.
    put<int16_t>(p, 0);
    // The CRC runs from this tag through the last cycles value and does not cover the record
    // before it.
    uint8_t* const hist = p;
    std::memcpy(p, "KHST", 4);
    p += 4;
    *p++ = 1;
    *p++ = 3;
    put<uint16_t>(p, 0);
    put<uint32_t>(p, uint32_t(h.rangeBins));
    put<uint32_t>(p, uint32_t(h.meanBins));
    put<double>(p, h.rangeWidth);
    put<double>(p, h.meanMin);
    put<double>(p, h.meanWidth);
    put<uint32_t>(p, h.used);
    for (uint32_t i = 0; i < h.used; ++i) {
        put<uint32_t>(p, h.cell[i]);
        put<double>(p, h.cycles[i]);
    }
    // Completes histBytes(h.used): with 20 cells that is 44 + 240 + 4 = 288 bytes, or 350 with the
    // record.
    put<uint32_t>(p, crc32c(0, hist, size_t(p - hist)));
    return size_t(p - start);
}

// The outputs are filled while reading, so after a return of 0 they may hold partial data and must
// not be used.
size_t decodePoint(const uint8_t* p, size_t avail, PointValues* v, Hist* h, uint64_t* link) {
    // Covers the record and an empty histogram, 62 + 48 = 110 bytes, which is enough to read
    // everything up to the cell count.
    if (avail < kRecordBytes + histBytes(0)) return 0;
    const uint8_t* const start = p;
    v->node = get<int32_t>(p);
    v->element = get<int32_t>(p);
    *link = get<uint64_t>(p);
    v->group = get<int16_t>(p);
    for (int k = kTemperature; k <= kBiaxialityGate; ++k) v->f[k] = get<float>(p);
    v->elementType = get<int16_t>(p);
    v->elementLocation = get<int16_t>(p);
    for (int k = kActualMinimum; k <= kMaxStress; ++k) v->f[k] = get<float>(p);
    v->stats = get<int16_t>(p);
    p += 2;
    const uint8_t* const hist = p;
    if (std::memcmp(p, "KHST", 4) != 0 || p[4] != 1 || p[5] != 3) return 0;
    p += 8;
    h->rangeBins = int32_t(get<uint32_t>(p));
    h->meanBins = int32_t(get<uint32_t>(p));
    h->rangeWidth = get<double>(p);
    h->meanMin = get<double>(p);
    h->meanWidth = get<double>(p);
    h->used = get<uint32_t>(p);
    // The count comes from the data, so it is checked against the arrays and against the bytes at
    // hand before the loop relies on it.
    if (h->used > uint32_t(kMaxUsed) || avail < kRecordBytes + histBytes(h->used)) return 0;
    for (uint32_t i = 0; i < h->used; ++i) {
        h->cell[i] = get<uint32_t>(p);
        h->cycles[i] = get<double>(p);
    }
    const uint32_t crc = get<uint32_t>(p);
    // p already stands behind the stored CRC, so its four bytes are taken off the length.
    if (crc != crc32c(0, hist, size_t(p - hist) - 4)) return 0;
    return size_t(p - start);
}

const char* elementTypeText(int code) { return code == 1 ? "1: Shell" : "0: Unknown"; }

const char* elementLocationText(int code) {
    static const char* texts[] = {"0: Unknown", "1: Bottom", "2: Mid", "3: Top"};
    return code >= 0 && code < 4 ? texts[code] : "0: Unknown";
}

// Turns texts such as "3: Top" back into their code, here 3; a null pointer also gives 0.
int leadingInt(const char* s) { return s ? std::atoi(s) : 0; }

}  // namespace bench
