// The per-point work of a batch split into contiguous parts of its points,
// run on threads like those of the bulk read (points/parallel.h), while the
// caller goes on reading the next batch.
#ifndef XRB_FATIGUE_BATCH_PARTS_H
#define XRB_FATIGUE_BATCH_PARTS_H

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "fatigue/damage_model.h"

namespace xrb::points {
class WorkerPool;
}  // namespace xrb::points

namespace xrb::fatigue {

// The points [from, to) of a batch as a batch of their own; its cellStart
// still indexes the whole batch's cells and cycles.
HistogramBatch PointsOf(const HistogramBatch& batch, int64_t from, int64_t to);

// work(part, from) is called for contiguous parts of a batch's points that
// cover them in order, part holding points [from, from + part.count). Each
// part writes its own rows, so the results are those of one thread.
using PartWork = std::function<void(const HistogramBatch& part, int64_t from)>;

// One batch at a time on `threads` threads: Start hands the batch's parts
// to threads of its own (threads - 1 of them; the caller joins them in
// Finish) and returns at once; on one thread Start does all the work
// itself. The batch's arrays must stay as they are until Finish returns.
class BatchParts {
public:
    explicit BatchParts(int threads);
    // Waits for the batch started last; an exception of its parts is lost.
    ~BatchParts();
    BatchParts(const BatchParts&) = delete;
    BatchParts& operator=(const BatchParts&) = delete;

    // Starts the batch; the one started before must have been finished.
    void Start(const HistogramBatch& batch, PartWork work);
    // Returns once every part of the batch started last has finished (at
    // once when there is none); an exception thrown by a part is thrown
    // again here, that of the first such part in row order.
    void Finish();

private:
    void RunPart(int part);

    int threads_;
    std::unique_ptr<points::WorkerPool> pool_;
    HistogramBatch batch_;
    PartWork work_;
    std::function<void(int)> part_;
    int64_t parts_ = 0;
    bool running_ = false;
    std::vector<std::exception_ptr> thrown_;
};

// Start and Finish of one batch.
void RunInParts(int threads, const HistogramBatch& batch, const PartWork& work);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_BATCH_PARTS_H
