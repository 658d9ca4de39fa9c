// HDF5 (C API): the point fields as an extendible chunked compound dataset
// "points", with an offset and a count into "bins", a flat extendible
// dataset of (cell, cycles) pairs. Two ways of use:
//   hdf5-point  one point per write call (and per read call), default file
//               properties, the description as one attribute per key;
//   hdf5-batch-f32  the same with HDF5's Fletcher-32 checksum filter on
//               both tables, so that every byte read is checked, as
//               xrblib checks every histogram
//   hdf5-batch  chunk-sized batches of points per call, the newest file
//               format, the description as one compound table per kind,
//               large chunk caches for lookups.
// Lookups (both): an index sorted by element and node, built from the two
// columns, and one read of the point and one of its bins per lookup.
#include <hdf5.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_common.h"

namespace bench {
namespace {

// A packed Row takes 96 bytes, so a chunk of points is 4096 * 96 bytes = 384 KiB; a Bin takes 12,
// so a chunk of bins is 768 KiB. The batched create also uses both numbers as its flush
// thresholds.
constexpr hsize_t kPointChunk = 4096;
constexpr hsize_t kBinChunk = 65536;
// Longer texts are cut to this width in the tables and in the attributes alike, so both forms hold
// the same text.
constexpr size_t kTextBytes = 64;

// Packed, so that the memory types equal the file types and HDF5 moves the
// bytes without a conversion step.
#pragma pack(push, 1)
struct Row {
    int32_t node;
    int32_t element;
    int16_t group;
    float f[kRealCount];
    int16_t elementType;
    int16_t elementLocation;
    int16_t stats;
    int32_t rangeBins;
    int32_t meanBins;
    double rangeWidth;
    double meanMin;
    double meanWidth;
    // Index of the point's first pair in "bins", counted in pairs and not in bytes; the point's
    // binCount pairs follow from there.
    int64_t binOffset;
    uint32_t binCount;
};

struct Bin {
    uint32_t cell;
    double cycles;
};
#pragma pack(pop)

// HDF5 matches compound members by name, so reading "points" with a memory type of just these two
// fields delivers 8 bytes a row instead of 96. The index of the lookups is built from that.
struct Key2 {
    int32_t node;
    int32_t element;
};

// The memory types; the file types are the same.
struct Types {
    hid_t row, rowFile, bin, binFile, key, text;
    // The member names are stored with the datasets, and the key type finds its columns through
    // the same names. A new field of Row needs an insert here and a line in both toRow and
    // fromRow.
    Types() {
        row = H5Tcreate(H5T_COMPOUND, sizeof(Row));
        H5Tinsert(row, "NodeNumber", HOFFSET(Row, node), H5T_NATIVE_INT32);
        H5Tinsert(row, "ElementNumber", HOFFSET(Row, element), H5T_NATIVE_INT32);
        H5Tinsert(row, "GroupNumber", HOFFSET(Row, group), H5T_NATIVE_INT16);
        for (int k = 0; k < kRealCount; ++k)
            H5Tinsert(row, kRealKeys[k], HOFFSET(Row, f) + k * sizeof(float), H5T_NATIVE_FLOAT);
        H5Tinsert(row, "ElementType", HOFFSET(Row, elementType), H5T_NATIVE_INT16);
        H5Tinsert(row, "ElementLocation", HOFFSET(Row, elementLocation), H5T_NATIVE_INT16);
        H5Tinsert(row, "Stats", HOFFSET(Row, stats), H5T_NATIVE_INT16);
        H5Tinsert(row, "RangeBins", HOFFSET(Row, rangeBins), H5T_NATIVE_INT32);
        H5Tinsert(row, "MeanBins", HOFFSET(Row, meanBins), H5T_NATIVE_INT32);
        H5Tinsert(row, "RangeWidth", HOFFSET(Row, rangeWidth), H5T_NATIVE_DOUBLE);
        H5Tinsert(row, "MeanMin", HOFFSET(Row, meanMin), H5T_NATIVE_DOUBLE);
        H5Tinsert(row, "MeanWidth", HOFFSET(Row, meanWidth), H5T_NATIVE_DOUBLE);
        H5Tinsert(row, "BinOffset", HOFFSET(Row, binOffset), H5T_NATIVE_INT64);
        H5Tinsert(row, "BinCount", HOFFSET(Row, binCount), H5T_NATIVE_UINT32);
        rowFile = H5Tcopy(row);
        bin = H5Tcreate(H5T_COMPOUND, sizeof(Bin));
        H5Tinsert(bin, "Cell", HOFFSET(Bin, cell), H5T_NATIVE_UINT32);
        H5Tinsert(bin, "Cycles", HOFFSET(Bin, cycles), H5T_NATIVE_DOUBLE);
        binFile = H5Tcopy(bin);
        key = H5Tcreate(H5T_COMPOUND, sizeof(Key2));
        H5Tinsert(key, "NodeNumber", HOFFSET(Key2, node), H5T_NATIVE_INT32);
        H5Tinsert(key, "ElementNumber", HOFFSET(Key2, element), H5T_NATIVE_INT32);
        text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, kTextBytes);
        // Null padding lets a text fill all 64 bytes without a terminator, which is why the
        // readers measure it with strnlen.
        H5Tset_strpad(text, H5T_STR_NULLPAD);
    }
    ~Types() {
        for (hid_t t : {row, rowFile, bin, binFile, key, text}) H5Tclose(t);
    }
};

// Made at the first call and shared from then on, so no workload after it pays for building the
// types.
const Types& types() {
    static const Types t;
    return t;
}

Row toRow(const PointValues& v, const Hist& h, int64_t binOffset) {
    Row r;
    std::memset(&r, 0, sizeof r);
    r.node = v.node;
    r.element = v.element;
    r.group = v.group;
    std::memcpy(r.f, v.f, sizeof r.f);
    r.elementType = v.elementType;
    r.elementLocation = v.elementLocation;
    r.stats = v.stats;
    r.rangeBins = h.rangeBins;
    r.meanBins = h.meanBins;
    r.rangeWidth = h.rangeWidth;
    r.meanMin = h.meanMin;
    r.meanWidth = h.meanWidth;
    r.binOffset = binOffset;
    r.binCount = h.used;
    return r;
}

// bins must point at this row's own first pair, not at the start of "bins". The cap on used keeps
// the copy inside the arrays of Hist; the callers turn away rows above kMaxUsed before they get
// here, so it does not shorten a histogram for them.
void fromRow(const Row& r, const Bin* bins, PointValues* v, Hist* h) {
    v->node = r.node;
    v->element = r.element;
    v->group = r.group;
    std::memcpy(v->f, r.f, sizeof r.f);
    v->elementType = r.elementType;
    v->elementLocation = r.elementLocation;
    v->stats = r.stats;
    h->rangeBins = r.rangeBins;
    h->meanBins = r.meanBins;
    h->rangeWidth = r.rangeWidth;
    h->meanMin = r.meanMin;
    h->meanWidth = r.meanWidth;
    h->used = std::min<uint32_t>(r.binCount, kMaxUsed);
    for (uint32_t i = 0; i < h->used; ++i) {
        h->cell[i] = bins[i].cell;
        h->cycles[i] = bins[i].cycles;
    }
}

// A table grown by appends; with `checked` every chunk carries HDF5's
// Fletcher-32 checksum, which a read checks.
hid_t createExtendible(hid_t file, const char* name, hid_t type, hsize_t chunk, bool checked) {
    // Zero rows now and no upper limit, which HDF5 allows only with chunked storage. The dataset
    // keeps what it needs of the space and the property list, so both are closed at once. A
    // negative id reports failure and is left to the caller to test.
    const hsize_t dims = 0, maxdims = H5S_UNLIMITED;
    const hid_t space = H5Screate_simple(1, &dims, &maxdims);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    if (checked) H5Pset_fletcher32(dcpl);
    const hid_t ds = H5Dcreate2(file, name, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Pclose(dcpl);
    H5Sclose(space);
    return ds;
}

// Appends count elements of buf (of memory type) at `at`, growing to at + count.
bool append(hid_t ds, hid_t memType, hsize_t at, hsize_t count, const void* buf) {
    // The extent is set outright, not added to, so at must be the present end of the table: a
    // smaller at + count would cut off rows. Appending 4096 rows at 4096 sets the size to 8192.
    if (count == 0) return true;
    const hsize_t size = at + count;
    if (H5Dset_extent(ds, &size) < 0) return false;
    // Fetched after the growth; a file space taken earlier would still have the old extent, and
    // the selection would lie outside it.
    const hid_t fs = H5Dget_space(ds);
    const hid_t ms = H5Screate_simple(1, &count, nullptr);
    bool ok = H5Sselect_hyperslab(fs, H5S_SELECT_SET, &at, nullptr, &count, nullptr) >= 0 &&
              H5Dwrite(ds, memType, ms, fs, H5P_DEFAULT, buf) >= 0;
    H5Sclose(ms);
    H5Sclose(fs);
    return ok;
}

// buf needs room for count elements. A count of 0 succeeds without touching it, which serves a
// point with no occupied cells.
bool readRange(hid_t ds, hid_t memType, hsize_t at, hsize_t count, void* buf) {
    if (count == 0) return true;
    const hid_t fs = H5Dget_space(ds);
    const hid_t ms = H5Screate_simple(1, &count, nullptr);
    bool ok = H5Sselect_hyperslab(fs, H5S_SELECT_SET, &at, nullptr, &count, nullptr) >= 0 &&
              H5Dread(ds, memType, ms, fs, H5P_DEFAULT, buf) >= 0;
    H5Sclose(ms);
    H5Sclose(fs);
    return ok;
}

hsize_t extent(hid_t ds) {
    const hid_t fs = H5Dget_space(ds);
    // Stays 0 if the query fails, so the caller then sees an empty table.
    hsize_t n = 0;
    H5Sget_simple_extent_dims(fs, &n, nullptr);
    H5Sclose(fs);
    return n;
}

// ---- The description --------------------------------------------------

// One compound row type of a set kind: text fields of kTextBytes, int32, double.
struct Table {
    hid_t type = -1;
    std::vector<size_t> offsets;
    size_t size = 0;
    // Fields follow the key order at their natural alignment: after a text at 0 to 63 an int32
    // sits at 64, and a double behind it moves from 68 to 72. The total is rounded up to 8 so that
    // doubles stay aligned in the later rows of an array. Writer and reader both derive this from
    // keysOf, so offsets[i] belongs to key i on either side.
    explicit Table(SetKind kind) {
        const auto& keys = keysOf(kind);
        for (const KeyDef& k : keys) {
            const size_t align = k.type == kText ? 1 : k.type == kLong ? 4 : 8;
            size = (size + align - 1) / align * align;
            offsets.push_back(size);
            size += k.type == kText ? kTextBytes : k.type == kLong ? 4 : 8;
        }
        size = (size + 7) / 8 * 8;
        type = H5Tcreate(H5T_COMPOUND, size);
        for (size_t i = 0; i < keys.size(); ++i)
            H5Tinsert(type, keys[i].name, offsets[i],
                      keys[i].type == kText   ? types().text
                      : keys[i].type == kLong ? H5T_NATIVE_INT32
                                              : H5T_NATIVE_DOUBLE);
    }
    ~Table() { H5Tclose(type); }
    // The branch follows the type of the value, not that of the key, so v must have the type
    // keysOf gives for this key; otherwise the wrong number of bytes lands in the field. A text's
    // field is zeroed first, so a shorter text leaves nothing of an earlier one behind.
    void put(uint8_t* row, size_t key, const Value& v) const {
        uint8_t* p = row + offsets[key];
        if (v.type == kText) {
            std::memset(p, 0, kTextBytes);
            std::memcpy(p, v.text.data(), std::min(v.text.size(), kTextBytes));
        } else if (v.type == kLong) {
            std::memcpy(p, &v.l, 4);
        } else {
            std::memcpy(p, &v.d, 8);
        }
    }
    // Adds the type and then the value, key by key, in the same sequence as sumAttribute, so that
    // the table form and the attribute form of a description give one checksum.
    void sum(Sum& s, const uint8_t* row, SetKind kind) const {
        const auto& keys = keysOf(kind);
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint8_t* p = row + offsets[i];
            s.add(uint64_t(keys[i].type));
            if (keys[i].type == kText) {
                s.addText(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), kTextBytes));
            } else if (keys[i].type == kLong) {
                // Unsigned, so that a negative number is not sign-extended on its way to 64 bits:
                // -1 enters the sum as 0xFFFFFFFF.
                uint32_t x;
                std::memcpy(&x, p, 4);
                s.add(x);
            } else {
                double x;
                std::memcpy(&x, p, 8);
                s.addDouble(x);
            }
        }
    }
};

const char* tableName(SetKind kind) {
    return kind == kParameter ? "ParameterTable" : kind == kLoad ? "LoadTable" : "MaterialTable";
}

const char* groupName(SetKind kind) { return kind == kParameter ? "Parameter" : kind == kLoad ? "Load" : "Material"; }

bool writeTables(hid_t file, const Description& d) {
    bool ok = true;
    // Indexed by SetKind, so the order must be that of the enum: parameter, load, material.
    const int counts[3] = {1, d.loads, d.materials};
    for (int kind = 0; kind < 3 && ok; ++kind) {
        const Table t{SetKind(kind)};
        const size_t keys = keysOf(SetKind(kind)).size();
        // Holds at least one row even for a count of 0. In that case the table is still created,
        // with zero rows, because readTables fails when one of the three cannot be opened.
        std::vector<uint8_t> rows(t.size * size_t(std::max(counts[kind], 1)), 0);
        for (int i = 0; i < counts[kind]; ++i)
            for (size_t k = 0; k < keys; ++k)
                t.put(rows.data() + t.size * size_t(i), k,
                      descValue(SetKind(kind), i, int(k), d.loads, d.materials, d.designCriterion));
        const hsize_t n = hsize_t(counts[kind]);
        const hid_t space = H5Screate_simple(1, &n, nullptr);
        const hid_t ds =
            H5Dcreate2(file, tableName(SetKind(kind)), t.type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ok = ds >= 0 && (n == 0 || H5Dwrite(ds, t.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()) >= 0);
        if (ds >= 0) H5Dclose(ds);
        H5Sclose(space);
    }
    return ok;
}

bool readTables(hid_t file, Sum& s) {
    // Only the single parameter row is known beforehand. Its values supply the expected numbers of
    // loads and materials, so the parameter table has to be read first; a table with another
    // number of rows fails the read.
    int counts[3] = {1, 0, 0};
    bool ok = true;
    for (int kind = 0; kind < 3 && ok; ++kind) {
        const Table t{SetKind(kind)};
        const hid_t ds = H5Dopen2(file, tableName(SetKind(kind)), H5P_DEFAULT);
        if (ds < 0) return false;
        const hsize_t n = extent(ds);
        std::vector<uint8_t> rows(t.size * size_t(std::max<hsize_t>(n, 1)));
        ok = n == hsize_t(counts[kind]) &&
             (n == 0 || H5Dread(ds, t.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()) >= 0);
        H5Dclose(ds);
        for (hsize_t i = 0; i < n && ok; ++i) t.sum(s, rows.data() + t.size * i, SetKind(kind));
        // Keys 6 and 7 of the parameter set are the totals of loads and materials. A change to the
        // order of the keys must be followed here, in readAttributes and in updateParameter.
        if (kind == 0 && ok) {
            std::memcpy(&counts[1], rows.data() + t.offsets[6], 4);
            std::memcpy(&counts[2], rows.data() + t.offsets[7], 4);
        }
    }
    return ok;
}

bool writeAttribute(hid_t group, const KeyDef& k, const Value& v) {
    const hid_t space = H5Screate(H5S_SCALAR);
    // The file types fix a little-endian layout, while the writes below pass native memory types;
    // HDF5 converts where the two differ.
    hid_t fileType = k.type == kText ? types().text : k.type == kLong ? H5T_STD_I32LE : H5T_IEEE_F64LE;
    const hid_t a = H5Acreate2(group, k.name, fileType, space, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = a >= 0;
    if (ok) {
        if (k.type == kText) {
            char buf[kTextBytes] = {};
            std::memcpy(buf, v.text.data(), std::min(v.text.size(), kTextBytes));
            ok = H5Awrite(a, types().text, buf) >= 0;
        } else if (k.type == kLong) {
            ok = H5Awrite(a, H5T_NATIVE_INT32, &v.l) >= 0;
        } else {
            ok = H5Awrite(a, H5T_NATIVE_DOUBLE, &v.d) >= 0;
        }
        H5Aclose(a);
    }
    H5Sclose(space);
    return ok;
}

// asLong may be null; otherwise it receives the value of an int32 key, and keys of the other types
// leave it alone. After a false result the sum may already contain part of the description.
bool sumAttribute(hid_t group, const KeyDef& k, Sum& s, int* asLong) {
    const hid_t a = H5Aopen(group, k.name, H5P_DEFAULT);
    if (a < 0) return false;
    bool ok;
    s.add(uint64_t(k.type));
    if (k.type == kText) {
        char buf[kTextBytes];
        ok = H5Aread(a, types().text, buf) >= 0;
        s.addText(buf, strnlen(buf, kTextBytes));
    } else if (k.type == kLong) {
        int32_t x = 0;
        ok = H5Aread(a, H5T_NATIVE_INT32, &x) >= 0;
        s.add(uint32_t(x));
        if (asLong) *asLong = x;
    } else {
        double x = 0;
        ok = H5Aread(a, H5T_NATIVE_DOUBLE, &x) >= 0;
        s.addDouble(x);
    }
    H5Aclose(a);
    return ok;
}

// Gives "/Parameter" for the one parameter set, and "/Load/0" or "/Material/2" for the numbered
// ones, counted from 0.
std::string setPath(SetKind kind, int i) {
    return kind == kParameter ? std::string("/Parameter")
                              : std::string("/") + groupName(kind) + "/" + std::to_string(i);
}

bool writeAttributes(hid_t file, const Description& d) {
    bool ok = true;
    const int counts[3] = {1, d.loads, d.materials};
    // With default link properties H5Gcreate2 does not make missing parents, so these two groups
    // must exist before "/Load/0" or "/Material/0" can be created.
    for (const char* g : {"/Load", "/Material"}) {
        const hid_t grp = H5Gcreate2(file, g, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ok = ok && grp >= 0;
        if (grp >= 0) H5Gclose(grp);
    }
    for (int kind = 0; kind < 3 && ok; ++kind) {
        const auto& keys = keysOf(SetKind(kind));
        for (int i = 0; i < counts[kind] && ok; ++i) {
            const hid_t grp =
                H5Gcreate2(file, setPath(SetKind(kind), i).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            ok = grp >= 0;
            for (size_t k = 0; k < keys.size() && ok; ++k)
                ok = writeAttribute(grp, keys[k],
                                    descValue(SetKind(kind), i, int(k), d.loads, d.materials, d.designCriterion));
            if (grp >= 0) H5Gclose(grp);
        }
    }
    return ok;
}

bool readAttributes(hid_t file, Sum& s) {
    int counts[3] = {1, 0, 0};
    bool ok = true;
    for (int kind = 0; kind < 3 && ok; ++kind) {
        const auto& keys = keysOf(SetKind(kind));
        for (int i = 0; i < counts[kind] && ok; ++i) {
            const hid_t grp = H5Gopen2(file, setPath(SetKind(kind), i).c_str(), H5P_DEFAULT);
            ok = grp >= 0;
            // For the parameter set, key 6 fills counts[1] and key 7 fills counts[2]. The outer
            // loop reaches those entries only afterwards, so the stored totals decide how many
            // load and material groups are opened.
            for (size_t k = 0; k < keys.size() && ok; ++k)
                ok = sumAttribute(grp, keys[k], s, kind == 0 && (k == 6 || k == 7) ? &counts[k - 5] : nullptr);
            if (grp >= 0) H5Gclose(grp);
        }
    }
    return ok;
}

// ---- The contender -------------------------------------------------------

struct Entry {
    int32_t node;
    int32_t element;
    int64_t row;
};

// Element first, then node. The row is not compared, so a search key can carry any row number. The
// sort and the binary search in lookups must share this order.
bool entryLess(const Entry& a, const Entry& b) {
    return a.element != b.element ? a.element < b.element : a.node < b.node;
}

class Hdf5 final : public Contender {
public:
    // Switches off HDF5's automatic printing of its error stack. The setting belongs to the
    // library and not to this object; failures show in the return values alone.
    Hdf5(bool batched, bool checked) : batched_(batched), checked_(checked) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    const char* name() const override { return !batched_ ? "hdf5-point" : checked_ ? "hdf5-batch-f32" : "hdf5-batch"; }

    // The description is written first, then the points in generator order, so row i of "points"
    // is point i. Failures gather in ok instead of returning early, so that the open ids are still
    // closed at the end.
    bool create(const std::string& path, const Generator& g, const Description& d) override {
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        if (batched_) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
        H5Pclose(fapl);
        if (file < 0) return false;
        bool ok = batched_ ? writeTables(file, d) : writeAttributes(file, d);
        const hid_t points = createExtendible(file, "points", types().rowFile, kPointChunk, checked_);
        const hid_t bins = createExtendible(file, "bins", types().binFile, kBinChunk, checked_);
        ok = ok && points >= 0 && bins >= 0;
        PointValues v;
        const Hist* h;
        // Pairs handed out so far, which is the next point's binOffset: counts of 20 and 35 give
        // the offsets 0, 20 and 55.
        hsize_t binAt = 0;
        if (!batched_) {
            Bin cells[kMaxUsed];
            for (size_t i = 0; i < g.size() && ok; ++i) {
                g.point(i, &v, &h);
                const Row r = toRow(v, *h, int64_t(binAt));
                for (uint32_t c = 0; c < h->used; ++c) cells[c] = Bin{h->cell[c], h->cycles[c]};
                ok = append(points, types().row, i, 1, &r) && append(bins, types().bin, binAt, h->used, cells);
                binAt += h->used;
            }
        } else {
            std::vector<Row> rows;
            std::vector<Bin> cells;
            rows.reserve(kPointChunk);
            // The flush test follows each point, so the buffer holds at most 65535 + 256 pairs,
            // which fits this reserve without reallocation.
            cells.reserve(kBinChunk + kMaxUsed);
            hsize_t rowAt = 0, binWritten = 0;
            // binWritten is the end of "bins" in the file and lags behind binAt by the pairs still
            // in cells. Rows can therefore reach the file before the pairs their offsets refer to;
            // the last flush closes the gap.
            auto flushBins = [&] {
                ok = ok && append(bins, types().bin, binWritten, cells.size(), cells.data());
                binWritten += cells.size();
                cells.clear();
            };
            for (size_t i = 0; i < g.size() && ok; ++i) {
                g.point(i, &v, &h);
                rows.push_back(toRow(v, *h, int64_t(binAt)));
                for (uint32_t c = 0; c < h->used; ++c) cells.push_back(Bin{h->cell[c], h->cycles[c]});
                binAt += h->used;
                // Rows go out exactly 4096 at a time from a multiple of 4096, so each of these
                // writes fills one whole chunk. Bins are not split within a point, so their writes
                // can run across a chunk border.
                if (rows.size() == kPointChunk) {
                    ok = append(points, types().row, rowAt, rows.size(), rows.data());
                    rowAt += rows.size();
                    rows.clear();
                }
                if (cells.size() >= kBinChunk) flushBins();
            }
            // Writes the remainders; either may be empty, which append accepts.
            ok = ok && append(points, types().row, rowAt, rows.size(), rows.data());
            flushBins();
        }
        if (points >= 0) H5Dclose(points);
        if (bins >= 0) H5Dclose(bins);
        // The close stands left of the &&, so it runs whatever ok is. The datasets are closed
        // before it because, with default settings, an open dataset id would keep the file open.
        return H5Fclose(file) >= 0 && ok;
    }

    bool readAll(const std::string& path, Sum& s) override {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (file < 0) return false;
        const hid_t points = H5Dopen2(file, "points", H5P_DEFAULT);
        const hid_t bins = H5Dopen2(file, "bins", H5P_DEFAULT);
        bool ok = points >= 0 && bins >= 0;
        const hsize_t n = ok ? extent(points) : 0;
        PointValues v;
        Hist h;
        if (!batched_) {
            Row r;
            Bin cells[kMaxUsed];
            for (hsize_t i = 0; i < n && ok; ++i) {
                // The order of the tests matters: the row has to be read before its binCount means
                // anything, and binCount has to pass before the bins are read, as cells has room
                // for kMaxUsed pairs.
                ok = readRange(points, types().row, i, 1, &r) && r.binCount <= kMaxUsed &&
                     readRange(bins, types().bin, hsize_t(r.binOffset), r.binCount, cells);
                if (ok) {
                    fromRow(r, cells, &v, &h);
                    s.point(v, h);
                }
            }
        } else {
            std::vector<Row> rows(kPointChunk);
            std::vector<Bin> cells;
            for (hsize_t at = 0; at < n && ok; at += kPointChunk) {
                const hsize_t count = std::min(kPointChunk, n - at);
                ok = readRange(points, types().row, at, count, rows.data());
                if (!ok) break;
                // create lays the pairs of consecutive rows end to end, so one read covers the
                // whole batch. Offsets 100 and 120 with counts 20 and 15 give first = 100 and last
                // = 135, and the second row's pairs start at cells + 20.
                const hsize_t first = hsize_t(rows[0].binOffset);
                const hsize_t last = hsize_t(rows[count - 1].binOffset) + rows[count - 1].binCount;
                cells.resize(last - first);
                ok = readRange(bins, types().bin, first, last - first, cells.data());
                for (hsize_t i = 0; i < count && ok; ++i) {
                    ok = rows[i].binCount <= kMaxUsed && hsize_t(rows[i].binOffset) + rows[i].binCount <= last;
                    if (!ok) break;
                    fromRow(rows[i], cells.data() + (hsize_t(rows[i].binOffset) - first), &v, &h);
                    s.point(v, h);
                }
            }
        }
        if (points >= 0) H5Dclose(points);
        if (bins >= 0) H5Dclose(bins);
        return H5Fclose(file) >= 0 && ok;
    }

    bool lookups(const std::string& path, const Generator& g, const std::vector<size_t>& order, Sum& s,
                 LookupTimes& t) override {
        // The span from t0 to t1 covers the open, the key columns and the sort; the one from t1
        // covers the lookups and the closing calls, which is why both are stored after the file is
        // closed. If the file does not open, t is left as it was.
        const auto t0 = std::chrono::steady_clock::now();
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (file < 0) return false;
        // Tuned: chunk caches large enough for many chunks (the default of
        // 1 MiB holds two or three, so nearly every random lookup reads and
        // unpacks a whole chunk).
        const hid_t pointsAccess = H5Pcreate(H5P_DATASET_ACCESS);
        const hid_t binsAccess = H5Pcreate(H5P_DATASET_ACCESS);
        if (batched_) {
            // 32 MiB holds 85 chunks of points at 384 KiB, and 128 MiB holds 170 chunks of bins at
            // 768 KiB. A larger chunk size or Row lowers these numbers.
            H5Pset_chunk_cache(pointsAccess, 12421, size_t{32} << 20, 1.0);
            H5Pset_chunk_cache(binsAccess, 12421, size_t{128} << 20, 1.0);
        }
        const hid_t points = H5Dopen2(file, "points", pointsAccess);
        const hid_t bins = H5Dopen2(file, "bins", binsAccess);
        H5Pclose(pointsAccess);
        H5Pclose(binsAccess);
        bool ok = points >= 0 && bins >= 0;
        const hsize_t n = ok ? extent(points) : 0;
        std::vector<Key2> keys(n);
        ok = ok && (n == 0 || H5Dread(points, types().key, H5S_ALL, H5S_ALL, H5P_DEFAULT, keys.data()) >= 0);
        std::vector<Entry> index(n);
        // The row number is noted before the sort, since afterwards the place in the index no
        // longer tells the row in the file.
        for (hsize_t i = 0; i < n; ++i) index[i] = Entry{keys[i].node, keys[i].element, int64_t(i)};
        std::sort(index.begin(), index.end(), entryLess);
        const auto t1 = std::chrono::steady_clock::now();
        PointValues v;
        Hist h;
        const Hist* gh;
        Row r;
        Bin cells[kMaxUsed];
        for (size_t k = 0; k < order.size() && ok; ++k) {
            // The generator only supplies the node and element to look for. fromRow then
            // overwrites v, so the checksum is formed from what the file holds.
            g.point(order[k], &v, &gh);
            const Entry key{v.node, v.element, 0};
            const auto it = std::lower_bound(index.begin(), index.end(), key, entryLess);
            // The search returns the first entry not below the key, which can be another point, so
            // both numbers are compared before its row is used. A key that is not found ends the
            // workload with false.
            ok = it != index.end() && it->node == key.node && it->element == key.element &&
                 readRange(points, types().row, hsize_t(it->row), 1, &r) && r.binCount <= kMaxUsed &&
                 readRange(bins, types().bin, hsize_t(r.binOffset), r.binCount, cells);
            if (ok) {
                fromRow(r, cells, &v, &h);
                s.point(v, h);
            }
        }
        if (points >= 0) H5Dclose(points);
        if (bins >= 0) H5Dclose(bins);
        ok = H5Fclose(file) >= 0 && ok;
        t.build = std::chrono::duration<double>(t1 - t0).count();
        t.lookups = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        return ok;
    }

    bool openDescription(const std::string& path, Sum& s) override {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (file < 0) return false;
        const bool ok = batched_ ? readTables(file, s) : readAttributes(file, s);
        return H5Fclose(file) >= 0 && ok;
    }

    bool updateParameter(const std::string& path, double value) override {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        if (file < 0) return false;
        bool ok = false;
        if (batched_) {
            // The table form changes one field by reading the whole parameter row, replacing eight
            // bytes and writing the row back. Entry 8 of the offsets must be the DesignCriterion
            // key, a double, so it depends on the order of the keys.
            const Table t{kParameter};
            const hid_t ds = H5Dopen2(file, tableName(kParameter), H5P_DEFAULT);
            std::vector<uint8_t> row(t.size);
            ok = ds >= 0 && H5Dread(ds, t.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, row.data()) >= 0;
            if (ok) {
                std::memcpy(row.data() + t.offsets[8], &value, 8);
                ok = H5Dwrite(ds, t.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, row.data()) >= 0;
            }
            if (ds >= 0) H5Dclose(ds);
        } else {
            const hid_t grp = H5Gopen2(file, "/Parameter", H5P_DEFAULT);
            // The attribute form finds the value by name and overwrites it alone. The -1 for a
            // missing group makes the tests below fail without a further call on it.
            const hid_t a = grp >= 0 ? H5Aopen(grp, "DesignCriterion", H5P_DEFAULT) : -1;
            ok = a >= 0 && H5Awrite(a, H5T_NATIVE_DOUBLE, &value) >= 0;
            if (a >= 0) H5Aclose(a);
            if (grp >= 0) H5Gclose(grp);
        }
        return H5Fclose(file) >= 0 && ok;
    }

private:
    // Selects the form of the description as well as the size of the calls, so a file's
    // description can be read or updated only by an instance with the setting that created it.
    bool batched_;
    // Used only when the tables are created: the filter is recorded with each dataset, so the
    // reading methods need no switch for it.
    bool checked_;
};

}  // namespace

std::unique_ptr<Contender> makeHdf5PerPoint() { return std::make_unique<Hdf5>(false, false); }
std::unique_ptr<Contender> makeHdf5Batched() { return std::make_unique<Hdf5>(true, false); }
std::unique_ptr<Contender> makeHdf5BatchedChecked() { return std::make_unique<Hdf5>(true, true); }

}  // namespace bench
