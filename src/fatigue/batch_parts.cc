#include "fatigue/batch_parts.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "bulk/parallel.h"

namespace xrb::fatigue {

namespace {

// Parts per thread: the pool hands out parts in order to whichever thread
// is free, so points of uneven cost even out over a few parts each.
constexpr int64_t kPartsPerThread = 4;

}  // namespace

HistogramBatch PointsOf(const HistogramBatch& batch, int64_t from, int64_t to) {
    HistogramBatch part = batch;
    part.count = to - from;
    part.shapes = batch.shapes + from;
    part.cellStart = batch.cellStart + from;
    if (batch.groups != nullptr) part.groups = batch.groups + from;
    return part;
}

void RunInParts(int threads, const HistogramBatch& batch,
                const std::function<void(const HistogramBatch& part, int64_t from)>& work) {
    const int64_t parts = std::clamp<int64_t>(batch.count, 1, threads > 1 ? threads * kPartsPerThread : 1);
    if (parts == 1) {
        work(batch, 0);
        return;
    }
    std::vector<std::exception_ptr> thrown(static_cast<size_t>(parts));
    const std::function<void(int)> part = [&](int k) {
        const int64_t from = batch.count * k / parts;
        const int64_t to = batch.count * (k + 1) / parts;
        try {
            work(PointsOf(batch, from, to), from);
        } catch (...) {
            thrown[static_cast<size_t>(k)] = std::current_exception();
        }
    };
    bulk::WorkerPool& pool = bulk::PoolOfThisThread();
    pool.Start(threads - 1, static_cast<int>(parts), part);
    pool.Wait();
    for (const std::exception_ptr& exception : thrown) {
        if (exception) std::rethrow_exception(exception);
    }
}

}  // namespace xrb::fatigue
