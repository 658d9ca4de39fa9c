#include "fatigue/series_block.h"

#include <algorithm>
#include <functional>

#include "points/parallel.h"

namespace xrb::fatigue {

namespace {

// Parts per thread: the pool hands out parts in order to whichever thread
// is free, so rows of uneven cost even out over a few parts each.
constexpr int64_t kPartsPerThread = 4;

// What one part of the rows gives: their cells, cellStart relative to the
// part's first cell, or the first row that failed.
struct PartResult {
    SeriesCells cells;
    std::string problem;
    int64_t failed = -1;
};

// Counts rows [from, to) of `block` into `result`, binning each row into
// `dense` (all zero before and after) as it is counted and taking out the
// bins it made nonzero. One counter and one set of bins serve every row.
void CountRows(const SeriesBlock& block, const SeriesCounting& counting, int64_t from, int64_t to,
               std::vector<double>* dense, PartResult* result) {
    RainflowCounter counter(counting.method, counting.residue, counting.gate);
    CycleBins bins(counting.shape, counting.clip, dense->data());
    SeriesCells& out = result->cells;
    const double* counts = dense->data();
    for (int64_t row = from; row < to; ++row) {
        counter.Restart();
        const double* series = block.values + row * block.stride;
        std::string problem = counter.Process(series, block.samples, &bins);
        if (problem.empty()) problem = counter.Finish(&bins);
        if (problem.empty()) problem = bins.problem();
        if (!problem.empty()) {
            bins.Clear();
            result->problem = problem;
            result->failed = row;
            return;
        }
        std::vector<uint32_t>& touched = bins.touched();
        std::sort(touched.begin(), touched.end());
        for (uint32_t cell : touched) {
            out.cells.push_back(cell);
            out.cycles.push_back(counts[cell]);
        }
        bins.Clear();
        out.cellStart.push_back(static_cast<int64_t>(out.cells.size()));
    }
}

}  // namespace

std::string CheckSeriesCounting(const SeriesCounting& counting) {
    std::string problem = CheckGate(counting.gate);
    if (!problem.empty()) return problem;
    problem = CheckBinShape(counting.shape);
    if (!problem.empty()) return problem;
    const uint64_t bins = static_cast<uint64_t>(counting.shape.rangeBins) * counting.shape.meanBins;
    if (bins > kMaxSeriesBins) {
        return "the shape's " + std::to_string(counting.shape.rangeBins) + " x " +
               std::to_string(counting.shape.meanBins) + " bins are more than the " + std::to_string(kMaxSeriesBins) +
               " a block of series is binned into";
    }
    return "";
}

std::string CountSeriesBlock(const SeriesBlock& block, const SeriesCounting& counting, int threads, SeriesCells* out,
                             int64_t* failed) {
    const size_t bins = static_cast<size_t>(counting.shape.rangeBins) * counting.shape.meanBins;
    const int64_t parts = std::clamp<int64_t>(block.series, 1, std::max(threads, 1) * kPartsPerThread);
    std::vector<PartResult> results(static_cast<size_t>(parts));
    std::function<void(int)> part = [&](int index) {
        const int64_t from = block.series * index / parts;
        const int64_t to = block.series * (index + 1) / parts;
        std::vector<double> dense(bins, 0.0);
        CountRows(block, counting, from, to, &dense, &results[static_cast<size_t>(index)]);
    };
    if (threads > 1 && parts > 1) {
        points::WorkerPool& pool = points::PoolOfThisThread();
        pool.Start(threads - 1, static_cast<int>(parts), part);
        pool.Wait();
    } else {
        for (int index = 0; index < parts; ++index) part(index);
    }
    size_t cellTotal = 0;
    for (const PartResult& result : results) {
        if (!result.problem.empty()) {
            *failed = result.failed;
            return result.problem;
        }
        cellTotal += result.cells.cells.size();
    }
    out->cells.reserve(out->cells.size() + cellTotal);
    out->cycles.reserve(out->cycles.size() + cellTotal);
    out->cellStart.reserve(out->cellStart.size() + static_cast<size_t>(block.series));
    for (const PartResult& result : results) {
        const int64_t base = out->cellStart.back() - result.cells.cellStart.front();
        for (size_t i = 1; i < result.cells.cellStart.size(); ++i) {
            out->cellStart.push_back(base + result.cells.cellStart[i]);
        }
        out->cells.insert(out->cells.end(), result.cells.cells.begin(), result.cells.cells.end());
        out->cycles.insert(out->cycles.end(), result.cells.cycles.begin(), result.cells.cycles.end());
    }
    return "";
}

}  // namespace xrb::fatigue
