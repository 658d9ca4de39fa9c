// Storing a batch of data points: the batch's count, addresses and
// cellStart are checked first, then the points go through the library's
// write path (RCXRBBase::AppendPoints, as a single store does), which
// checks each point (its reals, shape and cells) just before encoding it in
// the file's stream code (records linked to the byte behind their
// histograms) and writes them at dataEnd in large pieces, the journal of an
// update before the first. pointCount and dataEnd grow only once every
// point is checked and every byte written, so a store that fails part-way
// leaves the file as it was and the next store writes over what was left.
// On more than one thread (RFXRBBulkSetThreads) a thread of the pool
// encodes the next piece while the calling thread writes this one; it
// records nothing, and the point it refuses is checked again on the calling
// thread, which records its message.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "bulk/batch.h"
#include "format/format_error.h"
#include "format/point_io.h"
#include "format/point_writer.h"
#include "format/record_codec.h"
#include "points/parallel.h"
#include "report/report.h"
#include "utility/failure.h"

namespace xrb::bulk {

namespace {

// Whether the cells and counts of point i are all good, in one test of the
// whole histogram: strictly increasing cells below `limit`, finite nonzero
// counts (NaN fails the comparison).
bool CellsAreGood(const StoreBatch& batch, int64_t i, uint64_t limit) {
    const int64_t from = batch.cellStart[i];
    const int64_t to = batch.cellStart[i + 1];
    int64_t previous = -1;
    bool faulty = false;
    for (int64_t at = from; at < to; ++at) {
        const uint32_t cell = batch.cells[at];
        const double count = batch.cycles[at];
        faulty |= (int64_t{cell} <= previous) | (cell >= limit) | !(std::fabs(count) <= DBL_MAX) | (count == 0.0);
        previous = cell;
    }
    return !faulty;
}

// The cells and counts of point i: strictly increasing cells below its
// shape's, finite nonzero counts. The first fault found names itself.
int CheckCells(const StoreBatch& batch, int64_t i, const char* function) {
    const XRBHistShape& shape = batch.shapes[i];
    const uint64_t limit = uint64_t{shape.rangeBins} * shape.meanBins;
    if (CellsAreGood(batch, i, limit)) return 1;
    for (int64_t at = batch.cellStart[i]; at < batch.cellStart[i + 1]; ++at) {
        const uint32_t cell = batch.cells[at];
        if (cell >= limit) {
            return ArgumentError(function,
                                 "point %" PRId64 ": cell %" PRIu32 " (cells[%" PRId64 "]) is not below the %" PRIu64
                                 " cells of its %" PRIu32 " x %" PRIu32 " bins",
                                 i, cell, at, limit, shape.rangeBins, shape.meanBins);
        }
        if (at > batch.cellStart[i] && cell <= batch.cells[at - 1]) {
            return ArgumentError(function,
                                 "point %" PRId64 ": cell %" PRIu32 " (cells[%" PRId64
                                 "]) does not follow cell %" PRIu32 ": the cells of a point must increase",
                                 i, cell, at, batch.cells[at - 1]);
        }
        const double count = batch.cycles[at];
        if (!std::isfinite(count) || count == 0) {
            return ArgumentError(function, "point %" PRId64 ": cycles[%" PRId64 "] is %g, not finite and nonzero", i,
                                 at, count);
        }
    }
    return 1;
}

// KOR_ERR_CONVERSION for a real that is not finite, worded as the data
// set's refusal of the same value.
int NotFinite(const char* function, int64_t i, const char* key, double value) {
    char message[256];
    std::snprintf(message, sizeof message, "point %" PRId64 ": key '%s' cannot take %g: not a finite number", i, key,
                  value);
    return kor::RecordFailure(KOR_ERR_CONVERSION, function, 0, "%s", message);
}

// The first real of `point` that is not finite, its value in `*value`; null
// when all are.
const format::Field* FirstNotFinite(const XRBPointValues& point, float* value) {
    const auto* from = reinterpret_cast<const uint8_t*>(&point);
    for (const format::Field& field : format::kFields) {
        if (field.kind != format::FieldKind::kReal) continue;
        std::memcpy(value, from + field.valueOffset, sizeof *value);
        if (!std::isfinite(*value)) return &field;
    }
    return nullptr;
}

// The reals of point i are finite, as the library's data set holds them.
int CheckReals(const XRBPointValues& point, int64_t i, const char* function) {
    float value = 0;
    if (const format::Field* field = FirstNotFinite(point, &value)) return NotFinite(function, i, field->key, value);
    return 1;
}

// Whether point i can be stored: finite reals, a valid shape, good cells.
// It records nothing; CheckStorePoint names the fault of a point it refuses.
bool PointIsGood(const StoreBatch& batch, int64_t i) {
    float value = 0;
    if (FirstNotFinite(batch.points[i], &value) != nullptr) return false;
    const XRBHistShape& shape = batch.shapes[i];
    if (RCHistForm::ShapeProblem(shape.rangeBins, shape.rangeWidth, shape.meanBins, shape.meanMin, shape.meanWidth)) {
        return false;
    }
    return CellsAreGood(batch, i, uint64_t{shape.rangeBins} * shape.meanBins);
}

// Encodes the next piece of a store on a thread of the calling thread's
// pool.
class PoolAhead : public format::EncodeAhead {
public:
    void Start(const std::function<void()>& task) override {
        task_ = &task;
        points::PoolOfThisThread().Start(1, 1, part_);
    }
    void Wait() override { points::PoolOfThisThread().Wait(); }

private:
    const std::function<void()>* task_ = nullptr;
    const std::function<void(int)> part_ = [this](int) { (*task_)(); };
};

// The points of a checked batch, for the write path; encoded ahead on a
// second thread when the object has more than one.
class BatchPoints : public format::PointSource {
public:
    BatchPoints(const StoreBatch& batch, bool ahead) : batch_(batch), ahead_(ahead) {}
    int64_t Count() const override { return batch_.count; }
    int Check(int64_t i, const char* function) const override { return CheckStorePoint(batch_, i, function); }
    bool Good(int64_t i) const override { return PointIsGood(batch_, i); }
    format::EncodeAhead* Ahead() const override { return ahead_ ? &pool_ : nullptr; }
    uint64_t Bytes(int64_t i) const override {
        return format::PointBytes(static_cast<uint64_t>(batch_.cellStart[i + 1] - batch_.cellStart[i]));
    }
    void Encode(int64_t i, int code, int64_t offset, uint8_t* out) const override {
        const int64_t start = batch_.cellStart[i];
        const auto n = static_cast<uint32_t>(batch_.cellStart[i + 1] - start);
        format::EncodePoint(batch_.points[i], batch_.shapes[i], n, n != 0 ? batch_.cells + start : nullptr,
                            n != 0 ? batch_.cycles + start : nullptr, code, offset, out);
    }

private:
    const StoreBatch& batch_;
    const bool ahead_;
    mutable PoolAhead pool_;
};

}  // namespace

int ArgumentError(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = RefuseArgumentV(function, format, args);
    va_end(args);
    return result;
}

int RequireOpen(const RCXRBBase& lib, const char* function) {
    if (!lib.IsOpen()) return Report(XRB_ERR_NOT_OPEN, function, kReportFlagClear);
    return 1;
}

int CheckStoreBatch(const StoreBatch& batch, const char* function) {
    if (batch.count < 0) return ArgumentError(function, "count %" PRId64 " is negative", batch.count);
    if (batch.count == 0) return 1;
    if (batch.points == nullptr) return ArgumentError(function, "points is null");
    if (batch.shapes == nullptr) return ArgumentError(function, "shapes is null");
    if (batch.cellStart == nullptr) return ArgumentError(function, "cellStart is null");
    if (batch.cellStart[0] != 0) {
        return ArgumentError(function, "cellStart[0] is %" PRId64 ", not 0", batch.cellStart[0]);
    }
    for (int64_t i = 0; i < batch.count; ++i) {
        if (batch.cellStart[i + 1] < batch.cellStart[i]) {
            return ArgumentError(function,
                                 "cellStart[%" PRId64 "] is %" PRId64 ", below cellStart[%" PRId64 "] = %" PRId64,
                                 i + 1, batch.cellStart[i + 1], i, batch.cellStart[i]);
        }
    }
    const int64_t cellCount = batch.cellStart[batch.count];
    if (cellCount > 0 && batch.cells == nullptr) {
        return ArgumentError(function, "cells is null, but the points have %" PRId64 " cells", cellCount);
    }
    if (cellCount > 0 && batch.cycles == nullptr) {
        return ArgumentError(function, "cycles is null, but the points have %" PRId64 " cells", cellCount);
    }
    return 1;
}

int CheckStorePoint(const StoreBatch& batch, int64_t i, const char* function) {
    // One test decides, the same the thread that encodes ahead makes; only
    // a refused point is looked at again to name its fault.
    if (PointIsGood(batch, i)) return 1;
    if (CheckReals(batch.points[i], i, function) == 0) return 0;
    const XRBHistShape& shape = batch.shapes[i];
    if (const char* problem = RCHistForm::ShapeProblem(shape.rangeBins, shape.rangeWidth, shape.meanBins, shape.meanMin,
                                                       shape.meanWidth)) {
        return ArgumentError(function, "point %" PRId64 ": histogram shape is not valid: %s", i, problem);
    }
    return CheckCells(batch, i, function);
}

int Store(RCXRBBase& lib, const StoreBatch& batch, const char* function) {
    if (RequireOpen(lib, function) == 0) return 0;
    if (CheckStoreBatch(batch, function) == 0) return 0;
    // The mode and the limits of the file are the point area's to check.
    return lib.AppendPoints(BatchPoints(batch, ThreadsOfLibrary(lib) > 1), function);
}

}  // namespace xrb::bulk
