// The doors through which a mode-2 session changes a file: single stores,
// batch stores (also one on 4 threads, which encodes ahead), a description
// change, a save. The crash, fault and full disk sweeps run a session
// through each and judge what it left.
#ifndef XRB_TESTS_RELIABILITY_DOORS_H
#define XRB_TESTS_RELIABILITY_DOORS_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korlib.h"
#include "recover/salvage.h"
#include "sample.h"
#include "xrbbulk.h"
#include "xrblib.h"

namespace xrbdoors {

// Points of a sample plan as a batch store takes them.
struct Points {
    std::vector<XRBPointValues> values;
    std::vector<XRBHistShape> shapes;
    std::vector<int64_t> cellStart{0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
    int64_t Count() const { return static_cast<int64_t>(values.size()); }
};

// The failure of `call` as the last error record tells it.
inline xrbfuzz::Failure Failed(const char* call) {
    xrbfuzz::Failure failure;
    failure.step = call;
    const char* message = nullptr;
    RFErrorGetLast(&failure.code, &message, nullptr, nullptr);
    failure.message = message != nullptr ? message : "";
    return failure;
}

// Points [from, to) of `plan`, read back from a file of `to` points written
// at `scratch`. Empty when that file cannot be written or read.
inline Points PlanPoints(xrbfuzz::SamplePlan plan, int from, int to, const std::string& scratch) {
    Points p;
    plan.points = to;
    if (!xrbfuzz::WriteSample(scratch, plan)) return p;
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) return p;
    if (RFXRBLibOpen(lib, scratch.c_str(), XRB_MODE_READ) != 0) {
        const int64_t n = to - from;
        const int64_t cellRoom = int64_t{1} << 20;
        p.values.resize(static_cast<size_t>(n));
        p.shapes.resize(static_cast<size_t>(n));
        p.cellStart.assign(static_cast<size_t>(n) + 1, 0);
        p.cells.resize(static_cast<size_t>(cellRoom));
        p.cycles.resize(static_cast<size_t>(cellRoom));
        int64_t read = 0;
        if (RFXRBBulkRead(lib, from, n, p.values.data(), p.shapes.data(), p.cellStart.data(), p.cells.data(),
                          p.cycles.data(), cellRoom, &read) == 0 ||
            read != n) {
            p = Points{};
        } else {
            p.cells.resize(static_cast<size_t>(p.cellStart.back()));
            p.cycles.resize(static_cast<size_t>(p.cellStart.back()));
        }
        RFXRBLibClose(lib, 0);
    }
    RFXRBLibRelease(lib);
    return p;
}

// Stores points [first, first + count) of `p` with one batch store.
inline int StoreBatch(RCXRBBase* lib, const Points& p, int64_t first, int64_t count) {
    std::vector<int64_t> starts(static_cast<size_t>(count) + 1);
    const int64_t base = p.cellStart[static_cast<size_t>(first)];
    for (int64_t i = 0; i <= count; ++i)
        starts[static_cast<size_t>(i)] = p.cellStart[static_cast<size_t>(first + i)] - base;
    return RFXRBBulkStore(lib, count, p.values.data() + first, p.shapes.data() + first, starts.data(),
                          p.cells.data() + base, p.cycles.data() + base);
}

// `p` stored `copies` times over, one copy after the other.
inline Points Repeated(const Points& p, int copies) {
    Points r;
    for (int c = 0; c < copies; ++c) {
        r.values.insert(r.values.end(), p.values.begin(), p.values.end());
        r.shapes.insert(r.shapes.end(), p.shapes.begin(), p.shapes.end());
        const int64_t base = r.cellStart.back();
        for (size_t i = 1; i < p.cellStart.size(); ++i) r.cellStart.push_back(base + p.cellStart[i]);
        r.cells.insert(r.cells.end(), p.cells.begin(), p.cells.end());
        r.cycles.insert(r.cycles.end(), p.cycles.begin(), p.cycles.end());
    }
    return r;
}

// The door on threads stores its points this many times over in one
// batch, so that the sweeps' larger plan (1500 points appended) encodes to
// more than one 1 MiB piece and the next piece is encoded while one is
// written.
constexpr int kThreadsDoorCopies = 8;

enum class Door {
    kSingleStores,    // single stores of the appended points, a new description, the close
    kBatchStores,     // the appended points in three batch stores, the close
    kDescription,     // a new description, the close
    kSave,            // a new description, a save, the appended points in one batch store, the close
    kBatchOnThreads,  // the appended points in one batch store on 4 threads (encoded ahead), the close
};

struct DoorName {
    Door door;
    const char* name;
};

const DoorName kDoors[] = {
    {Door::kSingleStores, "single stores and a new description"},
    {Door::kBatchStores, "batch stores"},
    {Door::kDescription, "a new description"},
    {Door::kSave, "a new description, a save and a batch store"},
    {Door::kBatchOnThreads, "one batch store on 4 threads"},
};

// Runs a mode-2 session on `path` (a file of `plan`) through `door`,
// appending `points` (points plan.points .. of the plan). True when every
// call returned 1; `*stored` counts the points of stores that returned 1.
inline bool UpdateThrough(Door door, const std::string& path, const xrbfuzz::SamplePlan& plan, const Points& points,
                          xrbfuzz::Failure* failure, int* stored) {
    *stored = 0;
    *failure = xrbfuzz::Failure{};
    const int appended = static_cast<int>(points.Count());
    switch (door) {
        case Door::kSingleStores: return xrbfuzz::AppendSample(path, plan, appended, 1, failure, stored);
        case Door::kDescription: return xrbfuzz::UpdateSample(path, 1, failure);
        case Door::kBatchStores:
        case Door::kSave:
        case Door::kBatchOnThreads: break;
    }
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) {
        *failure = Failed("RFXRBLibCreate");
        return false;
    }
    bool ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE) != 0;
    if (!ok) *failure = Failed("RFXRBLibOpen");
    if (ok && door == Door::kBatchOnThreads && RFXRBBulkSetThreads(lib, 4) == 0) {
        *failure = Failed("RFXRBBulkSetThreads");
        ok = false;
    }
    if (ok && door == Door::kSave) {
        xrbfuzz::SamplePlan changed = plan;
        changed.heading = plan.heading + ", saved";
        changed.seed = plan.seed + 1;
        ok = xrbfuzz::SetDescription(lib, changed, failure);
        if (ok && RFXRBLibSave(lib, 0, 0) == 0) {
            *failure = Failed("RFXRBLibSave");
            ok = false;
        }
    }
    const Points copies = door == Door::kBatchOnThreads ? Repeated(points, kThreadsDoorCopies) : Points{};
    const Points& batch = door == Door::kBatchOnThreads ? copies : points;
    const int64_t pieces = door == Door::kBatchStores ? 3 : 1;
    const int64_t each = std::max<int64_t>(1, (batch.Count() + pieces - 1) / pieces);
    for (int64_t first = 0; ok && first < batch.Count(); first += each) {
        const int64_t count = std::min(each, batch.Count() - first);
        if (StoreBatch(lib, batch, first, count) == 0) {
            *failure = Failed("RFXRBBulkStore");
            ok = false;
        } else {
            *stored += static_cast<int>(count);
        }
    }
    if (ok && RFXRBLibClose(lib, 0) == 0) {
        *failure = Failed("RFXRBLibClose");
        ok = false;
    }
    RFXRBLibRelease(lib);
    return ok;
}

// What an interrupted session left in `path`, once a rollback (an open for
// writing) ran: the old file byte for byte (`before`) or the new one
// exactly (`after`). Gives the outcome's name; `*violation` says why it
// is neither, or is left empty.
inline std::string JudgeAfterRollBack(const std::string& path, const std::vector<uint8_t>& before,
                                      const xrbfuzz::FileSnapshot& after, std::string* violation) {
    violation->clear();
    bool rolledBack = false;
    if (xrb::recover::RollBack(path, &rolledBack) == 0) {
        const char* message = nullptr;
        int code = 0;
        RFErrorGetLast(&code, &message, nullptr, nullptr);
        *violation = std::string("the open for writing fails: ") + (message != nullptr ? message : "");
        return "violation: does not open for writing";
    }
    const std::string how = rolledBack ? " (rolled back)" : "";
    if (xrbfuzz::FileBytes(path) == before) return "the old file, byte for byte" + how;
    const xrbfuzz::FileSnapshot s = xrbfuzz::ReadSnapshot(path);
    if (s.Complete() && xrbfuzz::SameContent(s, after)) return "the new file, exactly" + how;
    *violation = "neither the old file nor the new one" + (s.failures.empty() ? "" : ": " + s.failures[0].Describe());
    return "violation: neither old nor new";
}

}  // namespace xrbdoors

#endif  // XRB_TESTS_RELIABILITY_DOORS_H
