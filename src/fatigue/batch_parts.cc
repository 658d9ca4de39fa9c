/*
 * Splits the points of a batch into contiguous parts and runs them on a worker pool while the
 * caller does something else. Start copies the batch's pointers and the work, then hands out part
 * numbers; RunPart turns a number back into a range of points. Exceptions wait in one slot a part
 * until Finish rethrows the first, so Start and Finish must alternate.
 */
#include "fatigue/batch_parts.h"

#include <algorithm>
#include <utility>

#include "points/parallel.h"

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
    // The pointer moves but the offsets it leads to do not, so cells and cycles stay unshifted.
    part.cellStart = batch.cellStart + from;
    if (batch.groups != nullptr) part.groups = batch.groups + from;
    return part;
}

BatchParts::BatchParts(int threads) : threads_(threads > 1 ? threads : 1) {
    if (threads_ > 1) pool_ = std::make_unique<points::WorkerPool>();
    part_ = [this](int part) { RunPart(part); };
}

BatchParts::~BatchParts() {
    if (running_) pool_->Wait();
}

void BatchParts::RunPart(int part) {
    // Neighbouring parts share the same rounded bound, so no point is lost or done twice: 10
    // points in 4 parts give [0, 2), [2, 5), [5, 7) and [7, 10).
    const int64_t from = batch_.count * part / parts_;
    const int64_t to = batch_.count * (part + 1) / parts_;
    try {
        work_(PointsOf(batch_, from, to), from);
    } catch (...) {
        // Kept for Finish, as it must not escape on a pool thread. Each part writes its own slot,
        // so no lock is needed.
        thrown_[static_cast<size_t>(part)] = std::current_exception();
    }
}

void BatchParts::Start(const HistogramBatch& batch, PartWork work) {
    if (threads_ == 1) {
        // Here an exception goes straight to the caller of Start; running_ stays false, so Finish
        // has nothing to do.
        work(batch, 0);
        return;
    }
    batch_ = batch;
    work_ = std::move(work);
    // 3 threads make 12 parts of 100 points but 5 parts of 5 points. The lower bound of 1 keeps
    // RunPart from dividing by 0, so an empty batch runs one empty part.
    parts_ = std::clamp<int64_t>(batch.count, 1, threads_ * kPartsPerThread);
    thrown_.assign(static_cast<size_t>(parts_), nullptr);
    running_ = true;
    pool_->Start(threads_ - 1, static_cast<int>(parts_), part_);
}

void BatchParts::Finish() {
    if (!running_) return;
    pool_->Wait();
    // Cleared before anything is rethrown, so that the object can take another batch and the
    // destructor does not wait again.
    running_ = false;
    for (const std::exception_ptr& exception : thrown_) {
        if (exception) std::rethrow_exception(exception);
    }
}

void RunInParts(int threads, const HistogramBatch& batch, const PartWork& work) {
    BatchParts parts(threads);
    parts.Start(batch, work);
    parts.Finish();
}

}  // namespace xrb::fatigue
