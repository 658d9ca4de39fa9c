// The per-point work of a batch split into contiguous parts of its points,
// run on the kept threads of the bulk read (bulk/parallel.h).
#ifndef XRB_FATIGUE_BATCH_PARTS_H
#define XRB_FATIGUE_BATCH_PARTS_H

#include <cstdint>
#include <functional>

#include "fatigue/damage_model.h"

namespace xrb::fatigue {

// The points [from, to) of a batch as a batch of their own; its cellStart
// still indexes the whole batch's cells and cycles.
HistogramBatch PointsOf(const HistogramBatch& batch, int64_t from, int64_t to);

// Calls work(part, from) for contiguous parts of the batch's points that
// cover them in order, part holding points [from, from + part.count), on up
// to `threads` threads (the caller's among them; 1 runs everything on the
// caller's). Each part writes its own rows, so the results are those of one
// thread. Returns once every part has finished; an exception thrown by a
// part is thrown again here, that of the first such part in row order.
void RunInParts(int threads, const HistogramBatch& batch,
                const std::function<void(const HistogramBatch& part, int64_t from)>& work);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_BATCH_PARTS_H
