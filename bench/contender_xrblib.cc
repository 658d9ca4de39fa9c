// xrblib, used as a host uses it: every value passes through the library's
// keyed data sets, histograms through korlib's calls. The description's
// values go by set and key name. Two hosts move the 15 values of a data point:
// "xrblib" by position, found once per file with RFMultiSetDataGetKeyIndex,
// with a histogram's cells in one call (the fast way for a host that reads or
// writes the same keys for every point); "xrblib-by-name" as the README shows
// it, every value by set and key name and the histogram cell by cell.
#include <chrono>
#include <cstdio>

#include "contender_xrblib.h"

#include "korlib.h"

namespace bench {
namespace {

// Times one library behind the Contender interface, with the same steps for both hosts and a
// single flag choosing how a point's values and cells travel. Writing takes a generated point,
// puts it into one reused data set and histogram and stores that pair; reading fetches a pair per
// point, copies it into PointValues and Hist, and adds these to a checksum. Each operation creates
// a library object, opens the file, works, closes and releases. Success is threaded through one
// bool: a failed step skips the later ones, but the close and the releases still run.
const char* const kData = "XRBData";

// Writes one value with the setter that matches its own type tag; a tag other than kText or kLong
// goes out as a double. The library's int result becomes a bool, so callers can chain it with &&.
bool setValue(int set, const char* setName, const char* key, const Value& v) {
    switch (v.type) {
        case kText: return RFMultiSetDataSetString(set, setName, key, v.text.c_str()) != 0;
        case kLong: return RFMultiSetDataSetLong(set, setName, key, v.l) != 0;
        default: return RFMultiSetDataSetDouble(set, setName, key, v.d) != 0;
    }
}

// Fetches one value with the getter for the key's declared type and adds it to the checksum. The
// type goes in first, so the sum covers the key's kind as well as its content. Returns false at a
// failed fetch, with the type already added.
bool sumKey(Sum& s, int set, const char* setName, const KeyDef& k) {
    s.add(uint64_t(k.type));
    if (k.type == kText) {
        char* text = nullptr;
        int length = 0;
        if (!RFMultiSetDataGetString(set, setName, k.name, &text, &length)) return false;
        // The length comes from the library, so the text is summed by count and not by a search
        // for its end. The buffer is the caller's to free once it has been summed.
        s.addText(text, size_t(length));
        RFFree(text);
    } else if (k.type == kLong) {
        int x = 0;
        if (!RFMultiSetDataGetLong(set, setName, k.name, &x)) return false;
        // The cast keeps the 32-bit pattern of a negative number: -1 is added as 4294967295.
        s.add(uint32_t(x));
    } else {
        double x = 0.0;
        if (!RFMultiSetDataGetDouble(set, setName, k.name, &x)) return false;
        s.addDouble(x);
    }
    return true;
}

// The positions of the 15 values of set "XRBData", found once per file.
struct DataKeys {
    // -1 means not looked up yet; readAll and lookups test this to run find only on their first
    // point.
    int set = -1;
    int node = -1, element = -1, group = -1, real[kRealCount] = {}, elementType = -1, elementLocation = -1, stats = -1;

    // Looks up the keys one after another and stops at the first one missing. After a false return
    // some positions may be filled and set may already be 0 or more, so the object must not be
    // used for reading.
    bool find(int h) {
        bool ok = key(h, "NodeNumber", &node) && key(h, "ElementNumber", &element) && key(h, "GroupNumber", &group) &&
                  key(h, "ElementType", &elementType) && key(h, "ElementLocation", &elementLocation) &&
                  key(h, "Stats", &stats);
        for (int k = 0; k < kRealCount && ok; ++k) ok = key(h, kRealKeys[k], &real[k]);
        return ok;
    }

private:
    bool key(int h, const char* name, int* keyIndex) {
        int s = -1;
        if (!RFMultiSetDataGetKeyIndex(h, kData, name, &s, keyIndex)) return false;
        // The positional calls take one set index for all values, so every key has to lie in the
        // same set. If NodeNumber was found in set 0 and a later key in set 1, the lookup fails.
        if (set >= 0 && s != set) return false;
        set = s;
        return true;
    }
};

// The 15 values of the data set and the histogram, into v and h.
bool readPoint(int set, const DataKeys& dk, int hist, PointValues* v, Hist* h) {
    const int si = dk.set;
    int x = 0;
    bool ok = RFMultiSetDataGetLongAt(set, si, dk.node, &x) != 0;
    v->node = x;
    ok = ok && RFMultiSetDataGetLongAt(set, si, dk.element, &x) != 0;
    v->element = x;
    ok = ok && RFMultiSetDataGetLongAt(set, si, dk.group, &x) != 0;
    v->group = int16_t(x);
    for (int k = 0; k < kRealCount && ok; ++k) {
        double d = 0.0;
        ok = RFMultiSetDataGetDoubleAt(set, si, dk.real[k], &d) != 0;
        // The library hands over doubles while PointValues holds floats, so the value is narrowed
        // here, and again in the same way by name, which lets both hosts sum the same numbers.
        v->f[k] = float(d);
    }
    char* text = nullptr;
    ok = ok && RFMultiSetDataGetStringAt(set, si, dk.elementType, &text, nullptr) != 0;
    // The set holds the type as text, written from elementTypeText; only the number at its front
    // is kept.
    v->elementType = int16_t(leadingInt(text));
    RFFree(text);
    // The pointer is cleared because the next fetch is skipped when ok is already false; without
    // this the second RFFree would get the buffer just freed.
    text = nullptr;
    ok = ok && RFMultiSetDataGetStringAt(set, si, dk.elementLocation, &text, nullptr) != 0;
    v->elementLocation = int16_t(leadingInt(text));
    RFFree(text);
    ok = ok && RFMultiSetDataGetLongAt(set, si, dk.stats, &x) != 0;
    v->stats = int16_t(x);

    // All occupied cells in one call (RFHistGetUsedAll).
    int used = 0;
    int rb[kMaxUsed], mb[kMaxUsed];
    // The bins are fetched first, since the cell numbers below need meanBins. kMaxUsed is passed
    // as the room in the arrays, and the returned count is checked against it again before it
    // serves as a loop bound. The cycles land directly in h, while the bin pairs need converting.
    ok = ok && RFHistGetBins(hist, &h->rangeBins, &h->rangeWidth, &h->meanBins, &h->meanMin, &h->meanWidth) != 0 &&
         RFHistGetUsedAll(hist, kMaxUsed, rb, mb, h->cycles, &used) != 0 && used >= 0 && used <= kMaxUsed;
    // A failure anywhere above gives 0 cells, so the loop never touches rb and mb while they are
    // unfilled.
    h->used = ok ? uint32_t(used) : 0;
    // Range and mean bin become one cell number, row by row: with 8 mean bins, range bin 3 and
    // mean bin 5 give 3 * 8 + 5 = 29.
    for (uint32_t i = 0; i < h->used; ++i) h->cell[i] = uint32_t(rb[i] * h->meanBins + mb[i]);
    return ok;
}

// As readPoint, every value by set and key name and the cells one call each.
bool readPointByName(int set, int hist, PointValues* v, Hist* h) {
    int x = 0;
    bool ok = RFMultiSetDataGetLong(set, kData, "NodeNumber", &x) != 0;
    v->node = x;
    ok = ok && RFMultiSetDataGetLong(set, kData, "ElementNumber", &x) != 0;
    v->element = x;
    ok = ok && RFMultiSetDataGetLong(set, kData, "GroupNumber", &x) != 0;
    v->group = int16_t(x);
    for (int k = 0; k < kRealCount && ok; ++k) {
        double d = 0.0;
        ok = RFMultiSetDataGetDouble(set, kData, kRealKeys[k], &d) != 0;
        v->f[k] = float(d);
    }
    char* text = nullptr;
    ok = ok && RFMultiSetDataGetString(set, kData, "ElementType", &text, nullptr) != 0;
    v->elementType = int16_t(leadingInt(text));
    RFFree(text);
    text = nullptr;
    ok = ok && RFMultiSetDataGetString(set, kData, "ElementLocation", &text, nullptr) != 0;
    v->elementLocation = int16_t(leadingInt(text));
    RFFree(text);
    ok = ok && RFMultiSetDataGetLong(set, kData, "Stats", &x) != 0;
    v->stats = int16_t(x);

    int used = 0;
    // Only the number of cells is asked for here; it must fit the arrays of h, because the loop
    // writes to cycles[i] for each i below it.
    ok = ok && RFHistGetBins(hist, &h->rangeBins, &h->rangeWidth, &h->meanBins, &h->meanMin, &h->meanWidth) != 0 &&
         RFHistGetUsedCount(hist, &used) != 0 && used >= 0 && used <= kMaxUsed;
    h->used = ok ? uint32_t(used) : 0;
    for (uint32_t i = 0; i < h->used && ok; ++i) {
        int rb = 0, mb = 0;
        // The index i counts occupied cells, not bins, and the call returns the bin pair and
        // cycles of that cell.
        ok = RFHistGetUsed(hist, int(i), &rb, &mb, &h->cycles[i]) != 0;
        h->cell[i] = uint32_t(rb * h->meanBins + mb);
    }
    return ok;
}

// The 15 values and the histogram of one point into `data` and `hist` by set
// and key name, cell by cell.
bool setPointByName(int data, int hist, const PointValues& v, const Hist& h) {
    bool ok = RFMultiSetDataSetLong(data, kData, "NodeNumber", v.node) &&
              RFMultiSetDataSetLong(data, kData, "ElementNumber", v.element) &&
              RFMultiSetDataSetLong(data, kData, "GroupNumber", v.group) &&
              RFMultiSetDataSetString(data, kData, "ElementType", elementTypeText(v.elementType)) &&
              RFMultiSetDataSetString(data, kData, "ElementLocation", elementLocationText(v.elementLocation)) &&
              RFMultiSetDataSetLong(data, kData, "Stats", v.stats);
    for (int k = 0; k < kRealCount && ok; ++k) ok = RFMultiSetDataSetDouble(data, kData, kRealKeys[k], v.f[k]);
    // The bins are set before the counts, because the bin pairs below refer to this grid.
    ok = ok && RFHistSetBins(hist, h.rangeBins, h.rangeWidth, h.meanBins, h.meanMin, h.meanWidth);
    for (uint32_t c = 0; c < h.used && ok; ++c)
        ok = RFHistSetCount(hist, int(h.cell[c]) / h.meanBins, int(h.cell[c]) % h.meanBins, h.cycles[c]);
    return ok;
}

// The 15 values and the histogram of one point by position, the cells in one
// call (RFHistSetCounts).
bool setPointAt(int data, const DataKeys& dk, int hist, const PointValues& v, const Hist& h) {
    const int si = dk.set;
    bool ok = RFMultiSetDataSetLongAt(data, si, dk.node, v.node) &&
              RFMultiSetDataSetLongAt(data, si, dk.element, v.element) &&
              RFMultiSetDataSetLongAt(data, si, dk.group, v.group) &&
              RFMultiSetDataSetStringAt(data, si, dk.elementType, elementTypeText(v.elementType)) &&
              RFMultiSetDataSetStringAt(data, si, dk.elementLocation, elementLocationText(v.elementLocation)) &&
              RFMultiSetDataSetLongAt(data, si, dk.stats, v.stats);
    for (int k = 0; k < kRealCount && ok; ++k) ok = RFMultiSetDataSetDoubleAt(data, si, dk.real[k], v.f[k]);
    int rb[kMaxUsed], mb[kMaxUsed];
    // The cell numbers are split into two parallel arrays before the call, entry c of each
    // belonging to cycles[c]. h.used must not exceed kMaxUsed, the size of these arrays.
    for (uint32_t c = 0; c < h.used; ++c) {
        rb[c] = int(h.cell[c]) / h.meanBins;
        mb[c] = int(h.cell[c]) % h.meanBins;
    }
    return ok && RFHistSetBins(hist, h.rangeBins, h.rangeWidth, h.meanBins, h.meanMin, h.meanWidth) &&
           RFHistSetCounts(hist, int(h.used), rb, mb, h.cycles);
}

// One class serves as both contenders. byName_ affects only the name, the accepted workloads and
// the route of a point's values; opening, iterating, releasing and closing are shared, so a
// difference in time comes from that route.
class Xrblib final : public Contender {
public:
    explicit Xrblib(bool byName) : byName_(byName) {}
    const char* name() const override { return byName_ ? "xrblib-by-name" : "xrblib"; }
    // The by-name host reads the description as the other one does.
    bool takes(Workload w) const override { return !byName_ || w == kCreate || w == kRead || w == kLookup; }

    bool create(const std::string& path, const Generator& g, const Description& d) override {
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        // The description is written before the data set is fetched and the first point stored.
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE) != 0 && writeDescription(lib, d);
        int data = 0;
        int hist = RFHistCreate();
        ok = ok && hist != 0 && RFXRBLibGetDataMSD(lib, &data) != 0;
        DataKeys dk;
        // The positions are looked up once, before the loop, and hold for each point because the
        // same data set is refilled. The by-name host skips this and leaves dk unused.
        ok = ok && (byName_ || dk.find(data));
        PointValues v;
        const Hist* h;
        for (size_t i = 0; i < g.size() && ok; ++i) {
            g.point(i, &v, &h);
            // data and hist are reused for every point: each round overwrites the values and then
            // stores the pair.
            ok = (byName_ ? setPointByName(data, hist, v, *h) : setPointAt(data, dk, hist, v, *h)) &&
                 RFXRBLibStoreDataPoint(lib, data, hist);
        }
        if (data) RFMultiSetDataRelease(data);
        if (hist) RFHistRelease(hist);
        // The close stands left of && so that it runs even after a failure; a failing close also
        // makes the whole result false.
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        return ok;
    }

    bool readAll(const std::string& path, Sum& s) override {
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) != 0;
        // Kept outside the loop and passed by address, so the library can move it on from the
        // first point to the following ones.
        int mode = XRB_READ_FIRST;
        PointValues v;
        Hist h;
        DataKeys dk;  // found on the first point's set: the same set for every point of the file
        while (ok) {
            int node = 0, element = 0, set = 0, hist = 0, found = 0;
            ok = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found) != 0;
            // Finding no further point is the normal end and leaves ok true; a failed call leaves
            // it false. Neither case reaches the releases below.
            if (!ok || !found) break;
            // find runs only while dk.set is still -1. Should it fail, ok turns false and the loop
            // ends, so half-filled positions are not used for another point.
            ok = byName_ ? readPointByName(set, hist, &v, &h)
                         : (dk.set >= 0 || dk.find(set)) && readPoint(set, dk, hist, &v, &h);
            if (ok) s.point(v, h);
            // Each point brings its own set and histogram handles, released here even when reading
            // their values failed.
            RFMultiSetDataRelease(set);
            RFHistRelease(hist);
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
        int cursor = 0, node = 0, element = 0, found = 0;
        // Done before t1 so that the index is charged to t.build and not to the first lookup. An
        // empty file is no error here, as found is not tested.
        ok = ok && RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found) != 0;  // builds the index
        const auto t1 = std::chrono::steady_clock::now();
        PointValues v;
        Hist h;
        DataKeys dk;
        const Hist* gh;
        for (size_t k = 0; k < order.size() && ok; ++k) {
            // The generated point supplies only the node and element to search for; v is then
            // overwritten with what the file holds, and that is what gets summed.
            g.point(order[k], &v, &gh);
            // The mode is set anew for each lookup, because the call takes it by address and may
            // change it.
            int mode = XRB_READ_LOOKUP, set = 0, hist = 0;
            node = v.node;
            element = v.element;
            // Unlike in readAll, a point not found is a failure: every key asked for comes from
            // the generator.
            ok = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found) != 0 && found;
            ok = ok && (byName_ ? readPointByName(set, hist, &v, &h)
                                : (dk.set >= 0 || dk.find(set)) && readPoint(set, dk, hist, &v, &h));
            if (ok) s.point(v, h);
            // The handles start at 0 in each round, so a lookup that gave none releases nothing.
            if (set) RFMultiSetDataRelease(set);
            if (hist) RFHistRelease(hist);
        }
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        t.build = std::chrono::duration<double>(t1 - t0).count();
        // This span also includes closing and releasing the library, and the generator's work for
        // each key.
        t.lookups = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        return ok;
    }

    bool openDescription(const std::string& path, Sum& s) override {
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) != 0;
        // The totals start at 0, so a failed parameter read leaves both loops below without a
        // round.
        int set = 0, loads = 0, materials = 0;
        ok = ok && RFXRBLibGetParameterMSD(lib, &set) != 0;
        if (ok) {
            for (const KeyDef& k : keysOf(kParameter)) ok = ok && sumKey(s, set, "XRBParameter", k);
            // The loop bounds come from the file itself, and must be read before the parameter set
            // is released.
            ok = ok && RFMultiSetDataGetLong(set, "XRBParameter", "LoadCaseTotal", &loads) &&
                 RFMultiSetDataGetLong(set, "XRBParameter", "MaterialTotal", &materials);
            RFMultiSetDataRelease(set);
        }
        for (int i = 0; i < loads && ok; ++i) {
            ok = RFXRBLibGetLoadMSD(lib, &set, i) != 0;
            for (const KeyDef& k : keysOf(kLoad)) ok = ok && sumKey(s, set, "XRBLoad", k);
            if (set) RFMultiSetDataRelease(set);
        }
        for (int i = 0; i < materials && ok; ++i) {
            ok = RFXRBLibGetMaterialMSD(lib, &set, i) != 0;
            for (const KeyDef& k : keysOf(kMaterial)) ok = ok && sumKey(s, set, "XRBMaterial", k);
            if (set) RFMultiSetDataRelease(set);
        }
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        return ok;
    }

    bool updateParameter(const std::string& path, double value) override {
        RCXRBBase* lib = RFXRBLibCreate();
        if (!lib) return false;
        int set = 0;
        // Opened for update, not create, and only the one value is set. The set is released before
        // the close, whose result decides along with the setter whether the update counts as done.
        bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE) != 0 && RFXRBLibGetParameterMSD(lib, &set) != 0;
        if (ok) {
            ok = RFMultiSetDataSetDouble(set, "XRBParameter", "DesignCriterion", value) != 0;
            RFMultiSetDataRelease(set);
        }
        ok = RFXRBLibClose(lib, 0) != 0 && ok;
        RFXRBLibRelease(lib);
        return ok;
    }

private:
    bool byName_;
};

}  // namespace

// Works through parameters, load cases and materials in that order, the order in which
// openDescription reads them, and stops at the first value that fails. A set is fetched and
// released per load case and per material.
bool writeDescription(RCXRBBase* lib, const Description& d) {
    int set = 0;
    if (!RFXRBLibGetParameterMSD(lib, &set)) return false;
    bool ok = true;
    const auto& pk = keysOf(kParameter);
    // The position k picks both the key and its value, so descValue has to number the values in
    // the order of keysOf.
    for (size_t k = 0; k < pk.size() && ok; ++k)
        ok = setValue(set, "XRBParameter", pk[k].name,
                      descValue(kParameter, 0, int(k), d.loads, d.materials, d.designCriterion));
    RFMultiSetDataRelease(set);
    for (int i = 0; i < d.loads && ok; ++i) {
        ok = RFXRBLibGetLoadMSD(lib, &set, i) != 0;
        const auto& keys = keysOf(kLoad);
        // Here i selects the load case, counted from 0; the design criterion is passed as 0, since
        // its value is supplied only with the parameters.
        for (size_t k = 0; k < keys.size() && ok; ++k)
            ok = setValue(set, "XRBLoad", keys[k].name, descValue(kLoad, i, int(k), d.loads, d.materials, 0));
        if (set) RFMultiSetDataRelease(set);
    }
    for (int i = 0; i < d.materials && ok; ++i) {
        ok = RFXRBLibGetMaterialMSD(lib, &set, i) != 0;
        const auto& keys = keysOf(kMaterial);
        for (size_t k = 0; k < keys.size() && ok; ++k)
            ok = setValue(set, "XRBMaterial", keys[k].name, descValue(kMaterial, i, int(k), d.loads, d.materials, 0));
        if (set) RFMultiSetDataRelease(set);
    }
    return ok;
}

std::unique_ptr<Contender> makeXrblib() { return std::make_unique<Xrblib>(false); }
std::unique_ptr<Contender> makeXrblibByName() { return std::make_unique<Xrblib>(true); }

}  // namespace bench
