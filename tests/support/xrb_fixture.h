// Helpers of the file and data-point tests: a library object that releases
// itself, value access on the sets the accessors hand out, data-point values
// and histograms with known contents, and rewriting parts of a file through
// korlib.
#ifndef XRB_TESTS_XRB_FIXTURE_H
#define XRB_TESTS_XRB_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file/xrb_header.h"
#include "korlib.h"
#include "object/library.h"
#include "test_support.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace xrbfix {

// A library object created for one test and released at the end of it.
class Lib {
public:
    Lib() : lib_(RFXRBLibCreate()) {}
    ~Lib() {
        if (lib_ != nullptr) RFXRBLibRelease(lib_);
    }
    Lib(const Lib&) = delete;
    Lib& operator=(const Lib&) = delete;
    RCXRBBase* get() const { return lib_; }
    operator RCXRBBase*() const { return lib_; }
    RCXRBBase* operator->() const { return lib_; }

private:
    RCXRBBase* lib_;
};

// Gives the data area of `lib` the point count or dataEnd a header record
// could claim, as its open would take them; the file is not touched.
inline void ClaimPointCount(RCXRBBase* lib, int32_t count) {
    lib->points.TakeHeader(count, lib->points.dataEnd(), lib->points.streamCode());
}
inline void ClaimDataEnd(RCXRBBase* lib, int64_t end) {
    lib->points.TakeHeader(lib->points.pointCount(), end, lib->points.streamCode());
}

// A data-set handle with one reference of the test's, given back at the end.
class SetRef {
public:
    explicit SetRef(int handle = 0) : handle_(handle) {}
    ~SetRef() {
        if (handle_ != 0) RFMultiSetDataRelease(handle_);
    }
    SetRef(SetRef&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    SetRef(const SetRef&) = delete;
    SetRef& operator=(const SetRef&) = delete;
    int get() const { return handle_; }
    operator int() const { return handle_; }

private:
    int handle_;
};

inline SetRef HeaderSet(RCXRBBase* lib) {
    int h = 0;
    EXPECT_KOR_OK(RFXRBLibGetHeaderMSD(lib, &h));
    return SetRef(h);
}
inline SetRef ParameterSet(RCXRBBase* lib) {
    int h = 0;
    EXPECT_KOR_OK(RFXRBLibGetParameterMSD(lib, &h));
    return SetRef(h);
}
inline SetRef LoadSet(RCXRBBase* lib, int index) {
    int h = 0;
    EXPECT_KOR_OK(RFXRBLibGetLoadMSD(lib, &h, index));
    return SetRef(h);
}
inline SetRef MaterialSet(RCXRBBase* lib, int index) {
    int h = 0;
    EXPECT_KOR_OK(RFXRBLibGetMaterialMSD(lib, &h, index));
    return SetRef(h);
}
inline SetRef DataSet(RCXRBBase* lib) {
    int h = 0;
    EXPECT_KOR_OK(RFXRBLibGetDataMSD(lib, &h));
    return SetRef(h);
}

inline void SetText(int h, const char* set, const char* key, const std::string& text) {
    EXPECT_KOR_OK(RFMultiSetDataSetString(h, set, key, text.c_str())) << key;
}
inline void SetLong(int h, const char* set, const char* key, int value) {
    EXPECT_KOR_OK(RFMultiSetDataSetLong(h, set, key, value)) << key;
}
inline void SetDouble(int h, const char* set, const char* key, double value) {
    EXPECT_KOR_OK(RFMultiSetDataSetDouble(h, set, key, value)) << key;
}
inline std::string GetText(int h, const char* set, const char* key) {
    char* text = nullptr;
    int length = 0;
    EXPECT_KOR_OK(RFMultiSetDataGetString(h, set, key, &text, &length)) << key;
    std::string result = text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
    RFFree(text);
    return result;
}
inline int GetLong(int h, const char* set, const char* key) {
    int value = 0;
    EXPECT_KOR_OK(RFMultiSetDataGetLong(h, set, key, &value)) << key;
    return value;
}
inline double GetDouble(int h, const char* set, const char* key) {
    double value = 0.0;
    EXPECT_KOR_OK(RFMultiSetDataGetDouble(h, set, key, &value)) << key;
    return value;
}
inline int KeyCount(int h, const char* set) {
    int count = 0;
    EXPECT_KOR_OK(RFMultiSetDataGetKeyCount(h, set, &count));
    return count;
}
inline int RefCount(int h) {
    int count = 0;
    EXPECT_KOR_OK(RFMultiSetDataGetRefCount(h, &count));
    return count;
}

// Sets the two totals of the parameter set.
inline void SetTotals(RCXRBBase* lib, int loadTotal, int materialTotal) {
    SetRef p = ParameterSet(lib);
    SetLong(p, "XRBParameter", "LoadCaseTotal", loadTotal);
    SetLong(p, "XRBParameter", "MaterialTotal", materialTotal);
}

// ---- Data points -----------------------------------------------------------

// `v` rounded to float32 and widened again. Out of line and through a
// volatile: GCC 12.2 at -O2 drops such round trips when its SLP vectorizer
// packs several of them.
[[gnu::noinline]] inline double Float32(double v) {
    volatile float rounded = static_cast<float>(v);
    return rounded;
}

// The values of one data point as the "XRBData" set carries them.
struct Point {
    int node = 0;
    int element = 0;
    int group = 0;
    double temperature = 0.0;
    double ratio = 0.0;
    double sd = 0.0;
    double angle = 0.0;
    double spread = 0.0;
    double gate = 0.0;
    std::string type = "0: Unknown";
    std::string location = "0: Unknown";
    double minimum = 0.0;
    double maximum = 0.0;
    double stress = 0.0;
    int stats = 0;
};

inline void FillDataSet(RCXRBBase* lib, const Point& p) {
    SetRef d = DataSet(lib);
    const char* s = "XRBData";
    SetLong(d, s, "NodeNumber", p.node);
    SetLong(d, s, "ElementNumber", p.element);
    SetLong(d, s, "GroupNumber", p.group);
    SetDouble(d, s, "Temperature", p.temperature);
    SetDouble(d, s, "BiaxialityRatio", p.ratio);
    SetDouble(d, s, "BiaxialitySD", p.sd);
    SetDouble(d, s, "MostPopAngle", p.angle);
    SetDouble(d, s, "AngleSpread", p.spread);
    SetDouble(d, s, "BiaxialityGate", p.gate);
    SetText(d, s, "ElementType", p.type);
    SetText(d, s, "ElementLocation", p.location);
    SetDouble(d, s, "ActualMinimum", p.minimum);
    SetDouble(d, s, "ActualMaximum", p.maximum);
    SetDouble(d, s, "MaxStress", p.stress);
    SetLong(d, s, "Stats", p.stats);
}

inline Point ReadDataSet(int h) {
    const char* s = "XRBData";
    Point p;
    p.node = GetLong(h, s, "NodeNumber");
    p.element = GetLong(h, s, "ElementNumber");
    p.group = GetLong(h, s, "GroupNumber");
    p.temperature = GetDouble(h, s, "Temperature");
    p.ratio = GetDouble(h, s, "BiaxialityRatio");
    p.sd = GetDouble(h, s, "BiaxialitySD");
    p.angle = GetDouble(h, s, "MostPopAngle");
    p.spread = GetDouble(h, s, "AngleSpread");
    p.gate = GetDouble(h, s, "BiaxialityGate");
    p.type = GetText(h, s, "ElementType");
    p.location = GetText(h, s, "ElementLocation");
    p.minimum = GetDouble(h, s, "ActualMinimum");
    p.maximum = GetDouble(h, s, "ActualMaximum");
    p.stress = GetDouble(h, s, "MaxStress");
    p.stats = GetLong(h, s, "Stats");
    return p;
}

// What a point reads back as after a store: reals through float32, the
// two integers cut to 16 bits; the texts are given with codes the tables
// know.
inline Point AsStored(const Point& p) {
    Point q = p;
    auto f = Float32;
    q.group = static_cast<int16_t>(static_cast<uint16_t>(p.group));
    q.stats = static_cast<int16_t>(static_cast<uint16_t>(p.stats));
    q.temperature = f(p.temperature);
    q.ratio = f(p.ratio);
    q.sd = f(p.sd);
    q.angle = f(p.angle);
    q.spread = f(p.spread);
    q.gate = f(p.gate);
    q.minimum = f(p.minimum);
    q.maximum = f(p.maximum);
    q.stress = f(p.stress);
    return q;
}

inline void ExpectSamePoint(const Point& want, const Point& got, const std::string& where) {
    EXPECT_EQ(want.node, got.node) << where;
    EXPECT_EQ(want.element, got.element) << where;
    EXPECT_EQ(want.group, got.group) << where;
    EXPECT_EQ(want.temperature, got.temperature) << where;
    EXPECT_EQ(want.ratio, got.ratio) << where;
    EXPECT_EQ(want.sd, got.sd) << where;
    EXPECT_EQ(want.angle, got.angle) << where;
    EXPECT_EQ(want.spread, got.spread) << where;
    EXPECT_EQ(want.gate, got.gate) << where;
    EXPECT_EQ(want.type, got.type) << where;
    EXPECT_EQ(want.location, got.location) << where;
    EXPECT_EQ(want.minimum, got.minimum) << where;
    EXPECT_EQ(want.maximum, got.maximum) << where;
    EXPECT_EQ(want.stress, got.stress) << where;
    EXPECT_EQ(want.stats, got.stats) << where;
}

// A point with values that differ from point to point and from field to
// field; every real is a float32 value, so it reads back unchanged.
inline Point MakePoint(int i) {
    static const char* const kTypes[] = {"0: Unknown", "1: Shell"};
    static const char* const kLocations[] = {"0: Unknown", "1: Bottom", "2: Mid", "3: Top"};
    Point p;
    p.node = 1000 + 7 * i;
    p.element = 50 + (i % 97) - 20;
    p.group = (i % 11) - 5;
    p.temperature = Float32(20.0 + 0.25 * i);
    p.ratio = Float32(-1.0 + 0.001 * (i % 2000));
    p.sd = Float32(0.125 * (i % 8));
    p.angle = Float32((i * 13) % 360);
    p.spread = Float32(1.5 + (i % 5));
    p.gate = Float32(0.5 * (i % 3));
    p.type = kTypes[i % 2];
    p.location = kLocations[i % 4];
    p.minimum = Float32(-100.0 - i);
    p.maximum = Float32(100.0 + 2 * i);
    p.stress = Float32(300.0 + 0.5 * i);
    p.stats = (i % 600) - 300;
    return p;
}

// ---- Histograms ------------------------------------------------------------

class Hist {
public:
    explicit Hist(int handle) : handle_(handle) {}
    ~Hist() {
        if (handle_ != 0) RFHistRelease(handle_);
    }
    Hist(Hist&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    Hist& operator=(Hist&& other) noexcept {
        if (this != &other) {
            if (handle_ != 0) RFHistRelease(handle_);
            handle_ = other.handle_;
            other.handle_ = 0;
        }
        return *this;
    }
    Hist(const Hist&) = delete;
    Hist& operator=(const Hist&) = delete;
    int get() const { return handle_; }
    operator int() const { return handle_; }

private:
    int handle_;
};

// A histogram whose shape and counts follow from `seed`: 1 to 13 range bins
// by 1 to 5 mean bins, and 0 to 7 bins in use.
inline Hist MakeHistogram(int seed) {
    Hist h(RFHistCreate());
    const int rangeBins = 1 + seed % 13;
    const int meanBins = 1 + seed % 5;
    EXPECT_KOR_OK(RFHistSetBins(h, rangeBins, 10.0 + seed % 3, meanBins, -50.0, 25.0));
    const int used = seed % 8;
    for (int k = 0; k < used; ++k) {
        const int range = (seed + 3 * k) % rangeBins;
        const int mean = (seed + k) % meanBins;
        EXPECT_KOR_OK(RFHistSetCount(h, range, mean, 0.5 + seed + k));
    }
    return h;
}

// A histogram with `bins` range bins, every one of them in use.
inline Hist FullHistogram(int bins) {
    Hist h(RFHistCreate());
    EXPECT_KOR_OK(RFHistSetBins(h, bins, 1.0, 1, 0.0, 1.0));
    for (int k = 0; k < bins; ++k) EXPECT_KOR_OK(RFHistSetCount(h, k, 0, 1.0 + k));
    return h;
}

inline void ExpectSameHistogram(int want, int got, const std::string& where) {
    int wr = 0, wm = 0, gr = 0, gm = 0;
    double wrw = 0, wmm = 0, wmw = 0, grw = 0, gmm = 0, gmw = 0;
    ASSERT_KOR_OK(RFHistGetBins(want, &wr, &wrw, &wm, &wmm, &wmw));
    ASSERT_KOR_OK(RFHistGetBins(got, &gr, &grw, &gm, &gmm, &gmw));
    EXPECT_EQ(wr, gr) << where;
    EXPECT_EQ(wm, gm) << where;
    EXPECT_EQ(wrw, grw) << where;
    EXPECT_EQ(wmm, gmm) << where;
    EXPECT_EQ(wmw, gmw) << where;
    int wn = 0, gn = 0;
    ASSERT_KOR_OK(RFHistGetUsedCount(want, &wn));
    ASSERT_KOR_OK(RFHistGetUsedCount(got, &gn));
    ASSERT_EQ(wn, gn) << where;
    for (int i = 0; i < wn; ++i) {
        int a = 0, b = 0, c = 0, d = 0;
        double x = 0, y = 0;
        ASSERT_KOR_OK(RFHistGetUsed(want, i, &a, &b, &x));
        ASSERT_KOR_OK(RFHistGetUsed(got, i, &c, &d, &y));
        EXPECT_EQ(a, c) << where << " bin " << i;
        EXPECT_EQ(b, d) << where << " bin " << i;
        EXPECT_EQ(x, y) << where << " bin " << i;
    }
}

// The bytes a histogram takes behind its record, measured by writing it to
// a scratch file.
inline int64_t HistogramBytes(int h, const std::string& scratch) {
    RCIo io;
    io.SetFilename(scratch.c_str());
    if (io.open(XRB_MODE_CREATE) == 0) return -1;
    int64_t length = 0;
    const int ok = RFHistSerialise(h, &io, 0, &length, 3);
    io.close();
    return ok != 0 ? length : -1;
}

// The bytes a data set takes serialised, measured the same way.
inline int64_t SerialisedBytes(int set, const std::string& scratch) {
    RCIo io;
    io.SetFilename(scratch.c_str());
    if (io.open(XRB_MODE_CREATE) == 0) return -1;
    int64_t count = 0;
    int64_t end = -1;
    const int ok = RFMultiSetDataSerialise(set, &io, 0, &count) != 0 && io.tell(&end) != 0;
    io.close();
    return ok != 0 ? end : -1;
}

// Stores the point and its histogram (seed i), expecting success.
inline void StorePoint(RCXRBBase* lib, const Point& p, int histogram) {
    FillDataSet(lib, p);
    SetRef d = DataSet(lib);
    ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, d, histogram));
}

// Reads the next point in `mode`; false at the end of the data.
inline bool ReadPoint(RCXRBBase* lib, int* mode, Point* point, Hist* histogram, int* node = nullptr,
                      int* element = nullptr) {
    int n = node != nullptr ? *node : 0;
    int e = element != nullptr ? *element : 0;
    int set = 0, hist = 0, found = -1;
    const int ok = RFXRBLibGetDataPoint(lib, mode, &n, &e, &set, &hist, &found);
    EXPECT_NE(0, ok) << "GetDataPoint failed: " << xrbtest::LastError();
    if (ok == 0 || found == 0) return false;
    SetRef owned(set);
    *point = ReadDataSet(set);
    if (histogram != nullptr) {
        *histogram = Hist(hist);
    } else {
        RFHistRelease(hist);
    }
    if (node != nullptr) *node = n;
    if (element != nullptr) *element = e;
    return true;
}

// ---- Files -----------------------------------------------------------------

// Creates `path` in mode 3 with the totals, every load case and material
// named, and `count` points made by MakePoint; closes it.
inline void CreateFile(const std::string& path, int loadTotal, int materialTotal, int count) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    SetTotals(lib, loadTotal, materialTotal);
    for (int i = 0; i < loadTotal; ++i) {
        SetRef l = LoadSet(lib, i);
        SetText(l, "XRBLoad", "LoadCaseName", "case " + std::to_string(i));
        SetDouble(l, "XRBLoad", "LoadCaseScale", 1.5 + i);
    }
    for (int i = 0; i < materialTotal; ++i) {
        SetRef m = MaterialSet(lib, i);
        SetText(m, "XRBMaterial", "MaterialName", "steel " + std::to_string(i));
        SetDouble(m, "XRBMaterial", "UTS", 400.0 + i);
    }
    for (int i = 0; i < count; ++i) {
        Hist h = MakeHistogram(i);
        StorePoint(lib, MakePoint(i), h);
    }
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

// Reads the header record of `path`, lets `change` alter it and writes it
// back: a file whose record says what the test wants, with a valid
// checksum.
inline void RewriteHeader(const std::string& path, const std::function<void(RCXRBHeader&)>& change) {
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(XRB_MODE_UPDATE));
    RCXRBHeader header;
    ASSERT_KOR_OK(header.ReadFromFile(&io));
    change(header);
    ASSERT_KOR_OK(header.WriteToFile(&io, 0));
    ASSERT_KOR_OK(io.close());
}

// The header record of `path`, read through korlib.
struct HeaderValues {
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    unsigned short partial = 0;
    unsigned short dataSource = 0;
    std::string userHeadStr;
    int32_t worstCalPoint = 0;
    int subVersion = 0;
    int opSys = 0;
};

inline HeaderValues ReadHeaderValues(const std::string& path) {
    HeaderValues v;
    RCIo io;
    io.SetFilename(path.c_str());
    EXPECT_KOR_OK(io.open(XRB_MODE_READ));
    RCXRBHeader header;
    EXPECT_KOR_OK(header.ReadFromFile(&io));
    io.close();
    v.pointCount = header.GetPointCount();
    v.dataEnd = header.GetDataEnd();
    v.partial = header.GetPartial();
    v.dataSource = header.GetDataSource();
    v.userHeadStr = header.GetUserHeadStr().Text();
    v.worstCalPoint = header.GetWorstCalPoint();
    v.subVersion = header.GetSubver();
    v.opSys = header.GetOpSys();
    return v;
}

// Replaces the block area of `path` with `sets`, serialised one behind the
// other at the header's dataEnd, and cuts the file behind them.
inline void WriteBlockArea(const std::string& path, const std::vector<int>& sets) {
    const int64_t dataEnd = ReadHeaderValues(path).dataEnd;
    int64_t end = 0;
    {
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_KOR_OK(io.open(XRB_MODE_UPDATE));
        ASSERT_KOR_OK(io.seek(dataEnd, 0));
        for (int set : sets) {
            int64_t count = 0;
            ASSERT_KOR_OK(RFMultiSetDataSerialise(set, &io, 0, &count));
        }
        ASSERT_KOR_OK(io.tell(&end));
        ASSERT_KOR_OK(io.close());
    }
    xrbtest::ShrinkTo(path, end);
}

// A file whose open in mode 2 fails part-way: the header record reads and
// the sets are built, but the parameter block is cut short, so the stream
// still holds the file when the open returns 0.
inline void CreateFileWhoseUpdateFails(const std::string& path) {
    CreateFile(path, 1, 1, 2);
    xrbtest::ShrinkTo(path, ReadHeaderValues(path).dataEnd + 10);
}

}  // namespace xrbfix

#endif  // XRB_TESTS_XRB_FIXTURE_H
