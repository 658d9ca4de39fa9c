// The bulk path over the library's per-point calls: RFXRBLibGetDataPoint
// and the data set for reading, the data set's setters, a histogram and
// RFXRBLibStoreDataPoint for writing.
#include "bulk.h"

#include <string>
#include <unordered_map>

#include "xrb_py.h"

namespace xrbpy::bulk {
namespace {

constexpr const char* kDataSet = "XRBData";

int GetLong(int set, const char* key) {
    int value = 0;
    Require(RFMultiSetDataGetLong(set, kDataSet, key, &value), "RFMultiSetDataGetLong");
    return value;
}

float GetReal(int set, const char* key) {
    double value = 0.0;
    Require(RFMultiSetDataGetDouble(set, kDataSet, key, &value), "RFMultiSetDataGetDouble");
    // The file holds a float32; the data set widened it exactly.
    return static_cast<float>(value);
}

int16_t GetCode(int set, const char* key) {
    char* text = nullptr;
    int length = 0;
    Require(RFMultiSetDataGetString(set, kDataSet, key, &text, &length), "RFMultiSetDataGetString");
    int code = LeadingInt(text);
    RFFree(text);
    return static_cast<int16_t>(code);
}

void ReadValues(int set, PointValues* p) {
    p->node = GetLong(set, "NodeNumber");
    p->element = GetLong(set, "ElementNumber");
    p->group = static_cast<int16_t>(GetLong(set, "GroupNumber"));
    p->elementType = GetCode(set, "ElementType");
    p->elementLocation = GetCode(set, "ElementLocation");
    p->stats = static_cast<int16_t>(GetLong(set, "Stats"));
    p->temperature = GetReal(set, "Temperature");
    p->biaxialityRatio = GetReal(set, "BiaxialityRatio");
    p->biaxialitySD = GetReal(set, "BiaxialitySD");
    p->mostPopAngle = GetReal(set, "MostPopAngle");
    p->angleSpread = GetReal(set, "AngleSpread");
    p->biaxialityGate = GetReal(set, "BiaxialityGate");
    p->actualMinimum = GetReal(set, "ActualMinimum");
    p->actualMaximum = GetReal(set, "ActualMaximum");
    p->maxStress = GetReal(set, "MaxStress");
}

void ReadCells(int hist, Batch* out) {
    xrb::HistogramView view(hist);
    xrb::Shape s = view.shape();
    out->shapes.push_back(HistShape{static_cast<uint32_t>(s.range_bins), static_cast<uint32_t>(s.mean_bins),
                                    s.range_width, s.mean_min, s.mean_width});
    for (const xrb::Cell& c : view.used_cells()) {
        out->cells.push_back(static_cast<uint32_t>(c.range_bin) * static_cast<uint32_t>(s.mean_bins) +
                             static_cast<uint32_t>(c.mean_bin));
        out->cycles.push_back(c.cycles);
    }
    out->cellStart.push_back(static_cast<int64_t>(out->cells.size()));
}

// Walks the points in storage order from the first; `visit(row, set, hist)`
// returns false to stop.
template <class Visit>
void Walk(RCXRBBase* lib, Visit&& visit) {
    int mode = XRB_READ_FIRST;
    for (int64_t row = 0;; ++row) {
        int node = 0, element = 0, found = 0;
        SetRef set;
        HistRef hist;
        ClearError();
        Require(RFXRBLibGetDataPoint(lib, &mode, &node, &element, set.out(), hist.out(), &found),
                "RFXRBLibGetDataPoint");
        if (!found || !visit(row, set.get(), hist.get())) {
            return;
        }
    }
}

std::string CodeText(int code, bool type) {
    const char* text = type ? ElementTypeText(code) : ElementLocationText(code);
    return *text != 0 ? std::string(text) : std::to_string(code);
}

void SetLong(int set, const char* key, int value) {
    Require(RFMultiSetDataSetLong(set, kDataSet, key, value), "RFMultiSetDataSetLong");
}

void SetReal(int set, const char* key, float value) {
    Require(RFMultiSetDataSetDouble(set, kDataSet, key, value), "RFMultiSetDataSetDouble");
}

void SetText(int set, const char* key, const std::string& text) {
    Require(RFMultiSetDataSetString(set, kDataSet, key, text.c_str()), "RFMultiSetDataSetString");
}

}  // namespace

void Read(RCXRBBase* lib, int64_t first, int64_t count, bool withCells, Batch* out) {
    if (count <= 0) {
        return;
    }
    Walk(lib, [&](int64_t row, int set, int hist) {
        if (row >= first + count) {
            return false;
        }
        if (row >= first) {
            out->points.emplace_back();
            ReadValues(set, &out->points.back());
            if (withCells) {
                ReadCells(hist, out);
            }
        }
        return true;
    });
}

int64_t Count(RCXRBBase* lib) {
    int64_t count = 0;
    Walk(lib, [&](int64_t row, int, int) {
        count = row + 1;
        return true;
    });
    return count;
}

void Lookup(RCXRBBase* lib, int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows) {
    std::unordered_map<uint64_t, int64_t> first;
    Walk(lib, [&](int64_t row, int set, int) {
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(GetLong(set, "NodeNumber"))) << 32) |
                       static_cast<uint32_t>(GetLong(set, "ElementNumber"));
        first.emplace(key, row);
        return true;
    });
    for (int64_t i = 0; i < count; ++i) {
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(nodes[i])) << 32) |
                       static_cast<uint32_t>(elements[i]);
        auto found = first.find(key);
        rows[i] = found == first.end() ? -1 : found->second;
    }
}

void Store(RCXRBBase* lib, const Batch& batch, int64_t* stored) {
    SetRef data;
    ClearError();
    Require(RFXRBLibGetDataMSD(lib, data.out()), "RFXRBLibGetDataMSD");
    HistRef hist = HistRef::create();
    const int set = data.get();
    for (int64_t i = 0; i < batch.size(); ++i) {
        const PointValues& p = batch.points[i];
        SetLong(set, "NodeNumber", p.node);
        SetLong(set, "ElementNumber", p.element);
        SetLong(set, "GroupNumber", p.group);
        SetText(set, "ElementType", CodeText(p.elementType, true));
        SetText(set, "ElementLocation", CodeText(p.elementLocation, false));
        SetLong(set, "Stats", p.stats);
        SetReal(set, "Temperature", p.temperature);
        SetReal(set, "BiaxialityRatio", p.biaxialityRatio);
        SetReal(set, "BiaxialitySD", p.biaxialitySD);
        SetReal(set, "MostPopAngle", p.mostPopAngle);
        SetReal(set, "AngleSpread", p.angleSpread);
        SetReal(set, "BiaxialityGate", p.biaxialityGate);
        SetReal(set, "ActualMinimum", p.actualMinimum);
        SetReal(set, "ActualMaximum", p.actualMaximum);
        SetReal(set, "MaxStress", p.maxStress);
        const HistShape& s = batch.shapes[i];
        Require(RFHistSetBins(hist.get(), static_cast<int>(s.rangeBins), s.rangeWidth, static_cast<int>(s.meanBins),
                              s.meanMin, s.meanWidth),
                "RFHistSetBins");
        for (int64_t c = batch.cellStart[i]; c < batch.cellStart[i + 1]; ++c) {
            const uint32_t cell = batch.cells[c];
            Require(RFHistSetCount(hist.get(), static_cast<int>(cell / s.meanBins), static_cast<int>(cell % s.meanBins),
                                   batch.cycles[c]),
                    "RFHistSetCount");
        }
        Require(RFXRBLibStoreDataPoint(lib, set, hist.get()), "RFXRBLibStoreDataPoint");
        ++*stored;
    }
}

}  // namespace xrbpy::bulk
