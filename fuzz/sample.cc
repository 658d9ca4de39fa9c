/*
 * Generates files of the library from a small plan, updates and extends them, reads them back into
 * comparable snapshots and maps their byte extents. Point values and histograms depend only on the
 * plan and a point index, so expected content can be recomputed without keeping it. The writing
 * side passes library calls through Step and stops at the first failure. The reading side collects
 * failures instead and goes on to the next section. Data-set and histogram handles are released by
 * the function that obtained them.
 */
#include "sample.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "korlib.h"
#include "xrblib.h"
#include "xrblib.hpp"
#include "xrblib_format.h"

namespace xrbfuzz {

namespace {

// Hashes two numbers into 32 bits. Unsigned arithmetic wraps, so the result is the same on every
// platform, and changing a constant changes the values drawn through it.
uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t x = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u);
    x ^= x >> 15;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// A quarter-step value in [-range/2, range/2): exact in float32, so the
// record's rounding keeps it.
std::string Quarter(uint32_t h, int range) {
    // The hash is reduced to a count of quarter steps and shifted down by half the span. With
    // range 4, h = 5 gives 5 % 16 - 8 = -3, printed as -0.75; the extremes are -2.00 and 1.75.
    const int k = static_cast<int>(h % static_cast<uint32_t>(range * 4)) - range * 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", k / 4.0);
    return text;
}

// Copies the last error into strings of its own, so the record outlives later calls that clear or
// replace it. Call it before any other library call that could change that error. Code 0 means the
// library had none to give.
Failure Capture(const std::string& step) {
    Failure f;
    f.step = step;
    const char* message = nullptr;
    const char* function = nullptr;
    int flag = 0;
    if (RFErrorGetLast(&f.code, &message, &function, &flag) == 0) {
        f.code = 0;
    } else {
        f.message = message != nullptr ? message : "";
        f.function = function != nullptr ? function : "";
    }
    return f;
}

// Every key of `set` in data set `h`, as text. False at the first failed call.
bool SnapshotSet(int h, const char* set, Values* out) {
    // The set's own key list decides what is read, so a key added to the library appears in
    // snapshots without a change here. Entries read before a failure stay in `out`.
    int count = 0;
    if (RFMultiSetDataGetKeyCount(h, set, &count) == 0) return false;
    for (int i = 0; i < count; ++i) {
        const char* key = nullptr;
        if (RFMultiSetDataGetKeyName(h, set, i, &key) == 0 || key == nullptr) return false;
        char* text = nullptr;
        int length = 0;
        // The text is copied by its length, which keeps any zero bytes inside it, before the
        // buffer goes back through RFFree.
        if (RFMultiSetDataGetString(h, set, key, &text, &length) == 0) return false;
        (*out)[key] = text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
        RFFree(text);
    }
    return true;
}

// Appends to out->used without clearing it, so `out` must be fresh. After a false return it may be
// partly filled.
bool SnapshotHistogram(int h, HistogramSnapshot* out) {
    if (RFHistGetBins(h, &out->rangeBins, &out->rangeWidth, &out->meanBins, &out->meanMin, &out->meanWidth) == 0)
        return false;
    int used = 0;
    if (RFHistGetUsedCount(h, &used) == 0) return false;
    for (int i = 0; i < used; ++i) {
        int r = 0, m = 0;
        double cycles = 0;
        if (RFHistGetUsed(h, i, &r, &m, &cycles) == 0) return false;
        out->used.push_back({{r, m}, cycles});
    }
    return true;
}

// Calls `call`; on 0 records the failure with `step` and returns false.
template <typename Call>
bool Step(Failure* failure, const std::string& step, Call&& call) {
    // Clearing first keeps an error left by an earlier call from being reported as this one's.
    // Success leaves *failure untouched.
    RFErrorClear();
    if (call() != 0) return true;
    if (failure != nullptr) *failure = Capture(step);
    return false;
}

}  // namespace

// Code 0 also covers failures built by hand, such as a listed pair whose lookup finds nothing.
std::string Failure::Describe() const {
    if (code == 0) return step + ": 0 with no error recorded";
    return step + ": " + std::to_string(code) + " " + function + ": " + message;
}

// Compares what was read, not how the reading went: the failure list and the completeness flags
// are left out. Two snapshots that stopped at the same place can therefore be equal, and a caller
// that needs complete ones must test the flags as well.
bool SameContent(const FileSnapshot& a, const FileSnapshot& b) {
    return a.opened == b.opened && a.partial == b.partial && a.dataSource == b.dataSource &&
           a.headingRead == b.headingRead && a.heading == b.heading && a.worstCalPoint == b.worstCalPoint &&
           a.numberOfNodes == b.numberOfNodes && a.parameter == b.parameter && a.loads == b.loads &&
           a.materials == b.materials && a.points == b.points && a.listing == b.listing && a.lookups == b.lookups;
}

// Each hashed field adds its own offset to the seed, and point i comes out the same however many
// points the plan has. A new field needs an unused offset, or its draws will follow those of an
// existing field.
Values PointValues(const SamplePlan& plan, int i) {
    const uint32_t s = plan.seed;
    const uint32_t u = static_cast<uint32_t>(i);
    static const char* const kTypes[] = {"0: Unknown", "1: Shell"};
    static const char* const kLocations[] = {"0: Unknown", "1: Bottom", "2: Mid", "3: Top"};
    Values v;
    // Rises by 10 per point, so node numbers do not repeat within a plan: seed 3 gives 3001, 3011,
    // 3021. Element numbers, from -5 to 44, may repeat, so it is the node that keeps the pairs
    // distinct for lookups.
    v["NodeNumber"] = std::to_string(1000 * static_cast<int>(s % 97) + 10 * i + 1);
    v["ElementNumber"] = std::to_string(static_cast<int>(Mix(s, u) % 50) - 5);
    // Lies between -30000 and 29999, which fits a signed 16-bit integer.
    v["GroupNumber"] = std::to_string(static_cast<int>(Mix(s + 1, u) % 60000) - 30000);
    v["Temperature"] = Quarter(Mix(s + 2, u), 400);
    v["BiaxialityRatio"] = Quarter(Mix(s + 3, u), 4);
    v["BiaxialitySD"] = Quarter(Mix(s + 4, u), 2);
    v["MostPopAngle"] = Quarter(Mix(s + 5, u), 360);
    v["AngleSpread"] = Quarter(Mix(s + 6, u), 90);
    v["BiaxialityGate"] = Quarter(Mix(s + 7, u), 10);
    v["ElementType"] = kTypes[Mix(s + 8, u) % 2];
    v["ElementLocation"] = kLocations[Mix(s + 9, u) % 4];
    v["ActualMinimum"] = Quarter(Mix(s + 10, u), 1000);
    v["ActualMaximum"] = Quarter(Mix(s + 11, u), 1000);
    v["MaxStress"] = Quarter(Mix(s + 12, u), 2000);
    v["Stats"] = std::to_string(static_cast<int>(Mix(s + 13, u) % 20000) - 10000);
    return v;
}

HistogramSnapshot PointHistogram(const SamplePlan& plan, int i) {
    HistogramSnapshot h;
    h.rangeBins = std::max(1, plan.rangeBins);
    h.meanBins = std::max(1, plan.meanBins);
    h.rangeWidth = 12.5;
    // A single mean bin gets a fixed minimum of 0 and width of 1; with more bins the means start
    // at -50 in steps of 25.
    h.meanMin = h.meanBins == 1 ? 0.0 : -50.0;
    h.meanWidth = h.meanBins == 1 ? 1.0 : 25.0;
    const int cells = h.rangeBins * h.meanBins;
    std::vector<std::pair<uint32_t, int>> order;
    // Each cell is paired with a hash, and the cells with the smallest hashes are taken. That
    // picks distinct cells without retries, and the cell number breaks ties, so the choice is
    // repeatable.
    for (int c = 0; c < cells; ++c)
        order.push_back({Mix(plan.seed * 31u + static_cast<uint32_t>(i), static_cast<uint32_t>(c)), c});
    std::sort(order.begin(), order.end());
    // Asking for more used bins than there are cells fills them all; a negative request fills
    // none.
    const int used = std::min(std::max(0, plan.usedBins), cells);
    std::vector<int> chosen;
    for (int j = 0; j < used; ++j) chosen.push_back(order[static_cast<size_t>(j)].second);
    // Restores ascending cell order, so the used bins run by range bin and then by mean bin.
    std::sort(chosen.begin(), chosen.end());
    for (int c : chosen) {
        // Gives half steps from 0.5 to 500, so a chosen bin is never empty and its count is exact
        // in binary floating point.
        const double cycles = 0.5 * static_cast<double>(1 + (Mix(plan.seed, static_cast<uint32_t>(c + 7 * i)) % 1000));
        // Splits the cell number: with 4 mean bins, cell 9 is range bin 2, mean bin 1.
        h.used.push_back({{c / h.meanBins, c % h.meanBins}, cycles});
    }
    return h;
}

// Stores points [from, to) of `plan` into the open `lib`, counting each
// store that returned 1 in `storedPoints` (may be null).
bool StorePoints(RCXRBBase* lib, const SamplePlan& plan, int from, int to, Failure* failure, int* storedPoints) {
    bool ok = true;
    // One data set serves all the points. Each pass writes the same keys again, so no value of the
    // previous point remains.
    int data = 0;
    if (!Step(failure, "data set", [&] { return RFXRBLibGetDataMSD(lib, &data); })) return false;
    for (int i = from; i < to && ok; ++i) {
        const std::string n = std::to_string(i);
        for (const auto& value : PointValues(plan, i)) {
            const std::string& key = value.first;
            const std::string& text = value.second;
            ok = Step(failure, "point " + n + " " + key,
                      [&] { return RFMultiSetDataSetString(data, "XRBData", key.c_str(), text.c_str()); });
            if (!ok) break;
        }
        // Leaves before this point's histogram exists, so only the data set is left to release.
        if (!ok) break;
        const HistogramSnapshot shape = PointHistogram(plan, i);
        int hist = 0;
        // The lambda assigns the handle and returns it, so a 0 handle counts as the failure and
        // `hist` stays 0 for the test before the release.
        ok = Step(failure, "histogram " + n, [&] { return hist = RFHistCreate(); }) &&
             Step(failure, "histogram bins " + n, [&] {
                 return RFHistSetBins(hist, shape.rangeBins, shape.rangeWidth, shape.meanBins, shape.meanMin,
                                      shape.meanWidth);
             });
        for (size_t j = 0; ok && j < shape.used.size(); ++j) {
            const std::pair<int, int> cell = shape.used[j].first;
            const double cycles = shape.used[j].second;
            ok = Step(failure, "histogram count " + n,
                      [&] { return RFHistSetCount(hist, cell.first, cell.second, cycles); });
        }
        if (ok) ok = Step(failure, "store " + n, [&] { return RFXRBLibStoreDataPoint(lib, data, hist); });
        if (ok && storedPoints != nullptr) ++*storedPoints;
        // Runs after success and failure alike. Step has already copied the error, so the release
        // cannot disturb the report.
        if (hist != 0) RFHistRelease(hist);
    }
    RFMultiSetDataRelease(data);
    return ok;
}

bool SetDescription(RCXRBBase* lib, const SamplePlan& plan, Failure* failure) {
    RFXRBLibSetDataSource(lib, plan.dataSource);
    RFXRBLibSetUserHeadStr(lib, plan.heading.c_str());
    RFXRBLibSetWorstCalPoint(lib, plan.worstCalPoint);
    const std::string seed = std::to_string(plan.seed);
    int h = 0;
    if (!Step(failure, "parameter set", [&] { return RFXRBLibGetParameterMSD(lib, &h); })) return false;
    // The && chain stops at the first failed call, so `failure` names that call and no later one
    // overwrites it.
    bool ok = Step(failure, "LoadCaseTotal",
                   [&] { return RFMultiSetDataSetLong(h, "XRBParameter", "LoadCaseTotal", plan.loadCases); }) &&
              Step(failure, "MaterialTotal",
                   [&] { return RFMultiSetDataSetLong(h, "XRBParameter", "MaterialTotal", plan.materials); }) &&
              Step(failure, "JobString1",
                   [&] { return RFMultiSetDataSetString(h, "XRBParameter", "JobString1", ("job " + seed).c_str()); }) &&
              Step(failure, "DesignCriterion", [&] {
                  return RFMultiSetDataSetDouble(h, "XRBParameter", "DesignCriterion", 10.0 + plan.seed % 80);
              });
    RFMultiSetDataRelease(h);
    if (!ok) return false;

    for (int i = 0; i < plan.loadCases && ok; ++i) {
        const std::string n = std::to_string(i);
        // `h` holds one set at a time: each is released before the next is requested, and a failed
        // request returns at once with nothing to release.
        if (!Step(failure, "load case " + n, [&] { return RFXRBLibGetLoadMSD(lib, &h, i); })) return false;
        ok = Step(failure, "LoadCaseName " + n,
                  [&] {
                      return RFMultiSetDataSetString(h, "XRBLoad", "LoadCaseName",
                                                     ("load " + n + " of " + seed).c_str());
                  }) &&
             Step(failure, "LoadCaseScale " + n,
                  [&] { return RFMultiSetDataSetDouble(h, "XRBLoad", "LoadCaseScale", 0.25 * (i + 1)); });
        RFMultiSetDataRelease(h);
    }
    for (int i = 0; i < plan.materials && ok; ++i) {
        const std::string n = std::to_string(i);
        if (!Step(failure, "material " + n, [&] { return RFXRBLibGetMaterialMSD(lib, &h, i); })) return false;
        // The strength varies with both index and seed: seed 7 and material 2 give 400 + 20 + 7 =
        // 427.
        ok = Step(failure, "MaterialName " + n,
                  [&] {
                      return RFMultiSetDataSetString(h, "XRBMaterial", "MaterialName",
                                                     ("steel " + n + " of " + seed).c_str());
                  }) &&
             Step(failure, "UTS " + n,
                  [&] { return RFMultiSetDataSetDouble(h, "XRBMaterial", "UTS", 400.0 + 10 * i + plan.seed % 50); });
        RFMultiSetDataRelease(h);
    }
    if (!ok) return false;

    return true;
}

// Creates, opens, describes, stores and closes, in that order, and returns at the first failure.
// The two optional outputs are reset at the start, so after a failure they tell how many points
// were stored and whether the close succeeded.
bool WriteSample(const std::string& path, const SamplePlan& plan, Failure* failure, int* storedPoints, bool* closed) {
    if (storedPoints != nullptr) *storedPoints = 0;
    if (closed != nullptr) *closed = false;
    xrb::Library library(RFXRBLibCreate());
    RCXRBBase* lib = library.get();
    if (lib == nullptr) {
        if (failure != nullptr) *failure = Capture("RFXRBLibCreate");
        return false;
    }
    RFXRBLibSetDataSource(lib, plan.dataSource);
    RFXRBLibSetUserHeadStr(lib, plan.heading.c_str());
    RFXRBLibSetWorstCalPoint(lib, plan.worstCalPoint);
    if (!Step(failure, "open", [&] { return RFXRBLibOpen(lib, path.c_str(), plan.mode); })) return false;

    if (!SetDescription(lib, plan, failure)) return false;
    if (!StorePoints(lib, plan, 0, plan.points, failure, storedPoints)) return false;
    if (!Step(failure, "close", [&] { return RFXRBLibClose(lib, 0); })) return false;
    if (closed != nullptr) *closed = true;
    return true;
}

// Reads the same file in several ways: description, points in sequence, listing, then a lookup of
// each listed pair. Only a failed create or open ends the work early; a failure in one section is
// recorded and the next still runs. maxPoints bounds the loops, so a damaged count cannot keep
// them running.
FileSnapshot ReadSnapshot(const std::string& path, int maxPoints) {
    FileSnapshot s;
    xrb::Library library(RFXRBLibCreate());
    RCXRBBase* lib = library.get();
    if (lib == nullptr) {
        s.failures.push_back(Capture("RFXRBLibCreate"));
        return s;
    }
    RFErrorClear();
    if (RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) == 0) {
        s.failures.push_back(Capture("open"));
        return s;
    }
    s.opened = true;
    s.partial = RFXRBLibGetPartial(lib);
    s.dataSource = RFXRBLibGetDataSource(lib);
    s.worstCalPoint = RFXRBLibGetWorstCalPoint(lib);
    {
        char* text = nullptr;
        int length = 0;
        RFErrorClear();
        if (RFXRBLibGetUserHeadStr(lib, &text, &length) == 0 || text == nullptr)
            s.failures.push_back(Capture("user heading"));
        else {
            s.heading.assign(text, static_cast<size_t>(length));
            s.headingRead = true;
        }
        RFFree(text);
    }

    // The description.
    auto fail = [&](const std::string& step) {
        // Returning false lets describe record a failure and leave in one statement.
        s.failures.push_back(Capture(step));
        return false;
    };
    // Stops at its first failure, leaving in the snapshot the blocks already read.
    auto describe = [&]() {
        int h = 0;
        RFErrorClear();
        if (RFXRBLibGetHeaderMSD(lib, &h) == 0) return fail("header set");
        const bool nodes = RFMultiSetDataGetLong(h, "XRBHeader", "NumberOfNodes", &s.numberOfNodes) != 0;
        RFMultiSetDataRelease(h);
        if (!nodes) return fail("NumberOfNodes");
        RFErrorClear();
        if (RFXRBLibGetParameterMSD(lib, &h) == 0) return fail("parameter set");
        int loads = 0, materials = 0;
        const bool got = SnapshotSet(h, "XRBParameter", &s.parameter) &&
                         RFMultiSetDataGetLong(h, "XRBParameter", "LoadCaseTotal", &loads) != 0 &&
                         RFMultiSetDataGetLong(h, "XRBParameter", "MaterialTotal", &materials) != 0;
        RFMultiSetDataRelease(h);
        if (!got) return fail("parameter values");
        // Reaching the cap is not a failure here: the list is cut at maxPoints and the description
        // still counts as complete.
        for (int i = 0; i < loads && i < maxPoints; ++i) {
            RFErrorClear();
            if (RFXRBLibGetLoadMSD(lib, &h, i) == 0) return fail("load case " + std::to_string(i));
            Values v;
            const bool done = SnapshotSet(h, "XRBLoad", &v);
            // The set is released before the result is tested, so the early return below leaks
            // nothing.
            RFMultiSetDataRelease(h);
            if (!done) return fail("load case values " + std::to_string(i));
            s.loads.push_back(std::move(v));
        }
        for (int i = 0; i < materials && i < maxPoints; ++i) {
            RFErrorClear();
            if (RFXRBLibGetMaterialMSD(lib, &h, i) == 0) return fail("material " + std::to_string(i));
            Values v;
            const bool done = SnapshotSet(h, "XRBMaterial", &v);
            RFMultiSetDataRelease(h);
            if (!done) return fail("material values " + std::to_string(i));
            s.materials.push_back(std::move(v));
        }
        return true;
    };
    s.descriptionComplete = describe();

    // Reads one point; 1 found, 0 end, -1 failure (recorded).
    auto readPoint = [&](int* mode, int* node, int* element, const std::string& step, PointSnapshot* out) {
        int set = 0, hist = 0, found = 0;
        RFErrorClear();
        const int result = RFXRBLibGetDataPoint(lib, mode, node, element, &set, &hist, &found);
        // The call reports error and absence separately: result 0 is a failure, while a nonzero
        // result with found 0 is the normal end or a missing pair.
        int outcome = result != 0 ? (found != 0 ? 1 : 0) : -1;
        if (outcome < 0) s.failures.push_back(Capture(step));
        // Handles are released whenever `found` is set, even if the call failed or a value could
        // not be read.
        if (found != 0) {
            if (outcome > 0 &&
                !(SnapshotSet(set, "XRBData", &out->values) && SnapshotHistogram(hist, &out->histogram))) {
                s.failures.push_back(Capture(step + " values"));
                outcome = -1;
            }
            RFMultiSetDataRelease(set);
            RFHistRelease(hist);
        }
        return outcome;
    };

    // The loop never changes `mode` itself; it passes the address and relies on the library to
    // move from the first point to the following ones.
    int mode = XRB_READ_FIRST;
    for (int i = 0; i < maxPoints; ++i) {
        int node = 0, element = 0;
        PointSnapshot p;
        const int outcome = readPoint(&mode, &node, &element, "point " + std::to_string(i), &p);
        // Completeness needs the end to be seen, not just the last point. A file of 3 points needs
        // maxPoints of at least 4, since the fourth call is the one that reports the end.
        if (outcome == 0) s.pointsComplete = true;
        if (outcome <= 0) break;
        s.points.push_back(std::move(p));
    }

    // The cursor belongs to the listing and is separate from `mode`, so this pass starts afresh
    // whatever the point loop did. It too must see the end to be complete.
    int cursor = 0;
    for (int i = 0; i < maxPoints; ++i) {
        int node = 0, element = 0, found = 0;
        RFErrorClear();
        if (RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found) == 0) {
            s.failures.push_back(Capture("listing"));
            break;
        }
        if (found == 0) {
            s.listingComplete = true;
            break;
        }
        s.listing.push_back({node, element});
    }

    // Covers only the pairs that were listed: it stays true for an empty listing, and after a
    // listing that stopped early it speaks for that part alone.
    s.lookupsComplete = true;
    for (const auto& [n, e] : s.listing) {
        // The call takes pointers, so each lookup works on copies and the listing stays as it was
        // read.
        int lookup = XRB_READ_LOOKUP, node = n, element = e;
        PointSnapshot p;
        const std::string step = "lookup " + std::to_string(n) + "/" + std::to_string(e);
        const int outcome = readPoint(&lookup, &node, &element, step, &p);
        // A listed pair must be found. The library reports no error in this case, so the failure
        // is built by hand; readPoint has already recorded the negative outcomes.
        if (outcome == 0) s.failures.push_back(Failure{step + " found nothing", 0, "", ""});
        if (outcome <= 0) {
            s.lookupsComplete = false;
            break;
        }
        s.lookups.push_back(std::move(p));
    }

    RFErrorClear();
    // A failed close is added to the failures, but the content read so far is still returned.
    if (RFXRBLibClose(lib, 0) == 0) s.failures.push_back(Capture("close"));
    return s;
}

// Changes every block of the description of the open `lib`.
bool ChangeDescription(RCXRBBase* lib, int generation, Failure* failure) {
    const std::string g = std::to_string(generation);
    // The totals come from the open file and not from a plan, so this works on a file whatever
    // plan made it. The generation number in each text lets a reader tell one update from the
    // next.
    int h = 0, loads = 0, materials = 0;
    if (!Step(failure, "parameter set", [&] { return RFXRBLibGetParameterMSD(lib, &h); })) return false;
    bool ok = Step(failure, "JobString1",
                   [&] {
                       return RFMultiSetDataSetString(h, "XRBParameter", "JobString1",
                                                      ("updated job, generation " + g).c_str());
                   }) &&
              Step(failure, "LoadCaseTotal",
                   [&] { return RFMultiSetDataGetLong(h, "XRBParameter", "LoadCaseTotal", &loads); }) &&
              Step(failure, "MaterialTotal",
                   [&] { return RFMultiSetDataGetLong(h, "XRBParameter", "MaterialTotal", &materials); });
    RFMultiSetDataRelease(h);
    for (int i = 0; ok && i < loads; ++i) {
        const std::string n = std::to_string(i);
        if (!Step(failure, "load case " + n, [&] { return RFXRBLibGetLoadMSD(lib, &h, i); })) return false;
        ok = Step(failure, "LoadCaseName " + n, [&] {
            return RFMultiSetDataSetString(h, "XRBLoad", "LoadCaseName", ("load " + n + " generation " + g).c_str());
        });
        RFMultiSetDataRelease(h);
    }
    for (int i = 0; ok && i < materials; ++i) {
        const std::string n = std::to_string(i);
        if (!Step(failure, "material " + n, [&] { return RFXRBLibGetMaterialMSD(lib, &h, i); })) return false;
        ok = Step(failure, "MaterialName " + n, [&] {
            return RFMultiSetDataSetString(h, "XRBMaterial", "MaterialName",
                                           ("material " + n + " generation " + g).c_str());
        });
        RFMultiSetDataRelease(h);
    }
    return ok;
}

bool UpdateSample(const std::string& path, int generation, Failure* failure) {
    xrb::Library library(RFXRBLibCreate());
    RCXRBBase* lib = library.get();
    if (lib == nullptr) {
        if (failure != nullptr) *failure = Capture("RFXRBLibCreate");
        return false;
    }
    if (!Step(failure, "open", [&] { return RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE); })) return false;
    if (!ChangeDescription(lib, generation, failure)) return false;
    return Step(failure, "close", [&] { return RFXRBLibClose(lib, 0); });
}

bool AppendSample(const std::string& path, const SamplePlan& plan, int appended, int generation, Failure* failure,
                  int* storedPoints) {
    if (storedPoints != nullptr) *storedPoints = 0;
    xrb::Library library(RFXRBLibCreate());
    RCXRBBase* lib = library.get();
    if (lib == nullptr) {
        if (failure != nullptr) *failure = Capture("RFXRBLibCreate");
        return false;
    }
    if (!Step(failure, "open", [&] { return RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE); })) return false;
    // Indices continue where the plan ended, so appended points get new node numbers. With seed 3,
    // 5 planned points and 2 appended, these are points 5 and 6, nodes 3051 and 3061.
    if (!StorePoints(lib, plan, plan.points, plan.points + appended, failure, storedPoints)) return false;
    if (!ChangeDescription(lib, generation, failure)) return false;
    return Step(failure, "close", [&] { return RFXRBLibClose(lib, 0); });
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state that the write does not reset, so one test
    // covers both.
    return static_cast<bool>(out);
}

// Maps the file as far as it can be followed and returns the extents found up to that point, so a
// damaged file gives a shorter list. Ends are exclusive, and -1 stands for a part without an
// index.
std::vector<Extent> FileLayout(const std::string& path) {
    std::vector<Extent> parts;
    const std::vector<uint8_t> bytes = FileBytes(path);
    const int64_t size = static_cast<int64_t>(bytes.size());
    // Too short for a header record, so there is nothing to map and the list is empty.
    if (size < XRB_HEADER_SIZE) return parts;
    parts.push_back({"header record", 0, XRB_HEADER_SIZE, -1});

    RCIo io;
    io.SetFilename(path.c_str());
    if (io.open(1) == 0) return parts;
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0, dataSource = 0;
    RCString heading;
    int32_t worst = 0;
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    // AddVar ties each local variable to its place in the record; the values are usable only after
    // ReadFromFile succeeds.
    header.AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0);
    header.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0);
    header.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0);
    header.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0);
    header.AddVar(&heading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX);
    header.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0);
    if (header.ReadFromFile(&io) == 0) {
        io.close();
        return parts;
    }

    int64_t at = XRB_DATA_START;
    // The record must fit in the file before its link is read from `bytes`, so a point count that
    // is too large ends the walk early.
    for (int i = 0; i < pointCount && at + XRB_RECORD_SIZE <= size; ++i) {
        // The link in the byte order of the header record.
        const bool bigEndian = header.GetOpSys() == KOR_STREAM_BIG_ENDIAN;
        int64_t link = 0;
        // This `i` counts bytes and hides the point index, which is visible again after the loop.
        for (int i = 0; i < 8; ++i) {
            // Takes the most significant byte first in either order. A link of 300 ends in bytes
            // 01 2C when big-endian, giving 1 * 256 + 44; little-endian bytes are taken from the
            // last to the first.
            const int b = bigEndian ? i : 7 - i;
            link = (link << 8) | bytes[static_cast<size_t>(at + XRB_RECORD_LINK_OFFSET + b)];
        }
        parts.push_back({"data-point record", at, at + XRB_RECORD_SIZE, i});
        // A link must lead past its own record and stay within the file. This makes `at` grow on
        // each pass, so a link pointing backwards cannot loop; a link right at the record's end
        // gives an empty histogram extent.
        if (link < at + XRB_RECORD_SIZE || link > size) break;
        parts.push_back({"histogram", at + XRB_RECORD_SIZE, link, i});
        at = link;
    }

    int loads = 0, materials = 0;
    // Starts from the header's value and not from where the links ended, so a broken chain does
    // not stop the blocks from being mapped.
    int64_t pos = dataEnd;
    auto block = [&](const char* name, const char* set, int index, int* loadsOut, int* materialsOut) {
        // Blocks are found only by reading those before them: each starts where the previous one
        // ended, by the byte count the deserialiser reports. A failed block leaves `pos` unchanged
        // and stops the loops below.
        if (io.seek(pos, 0) == 0) return false;
        const int h = RFMultiSetDataCreate("layout");
        int64_t count = 0;
        const bool ok = h != 0 && RFMultiSetDataSerialise(h, &io, 1, &count) != 0;
        if (ok) {
            parts.push_back({name, pos, pos + count, index});
            pos += count;
            if (loadsOut != nullptr) RFMultiSetDataGetLong(h, set, "LoadCaseTotal", loadsOut);
            if (materialsOut != nullptr) RFMultiSetDataGetLong(h, set, "MaterialTotal", materialsOut);
        }
        if (h != 0) RFMultiSetDataRelease(h);
        return ok;
    };
    // Must come first, because its totals set how many load-case and material blocks follow.
    bool ok = block("parameter block", "XRBParameter", -1, &loads, &materials);
    for (int i = 0; ok && i < loads; ++i) ok = block("load-case block", "XRBLoad", i, nullptr, nullptr);
    for (int i = 0; ok && i < materials; ++i) ok = block("material block", "XRBMaterial", i, nullptr, nullptr);
    // Only when all blocks were read is the rest of the file known to be unused.
    if (ok && pos < size) parts.push_back({"unused tail", pos, size, -1});
    io.close();
    // Reading a damaged block may leave an error recorded; clearing it keeps it out of the
    // caller's next error check.
    RFErrorClear();
    return parts;
}

}  // namespace xrbfuzz
