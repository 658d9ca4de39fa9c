// RFXRBRainflowHistograms of xrbfatigue.h, in libxrbbulk: a block of series
// counted and binned by fatigue/series_block.h on the bulk threads, inside
// the guard of the export frame (api/frame.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "api/frame.h"
#include "fatigue/refusal.h"
#include "fatigue/series_block.h"
#include "korlib.h"
#include "points/parallel.h"
#include "report/function_names.h"
#include "xrbfatigue.h"

using xrb::fatigue::Refuse;

extern "C" {

// Counts the whole block into memory of its own and copies to the caller only once everything has
// succeeded and fits. A refusal therefore leaves `cellStart`, `cells` and `cycles` unwritten.
// `cellStart` needs seriesCount + 1 entries.
XRBFATIGUE_API int RFXRBRainflowHistograms(const double* values, int64_t seriesCount, int64_t samples, int64_t stride,
                                           int32_t method, int32_t residue, double gate, const XRBHistShape* shape,
                                           int clip, int32_t threads, int64_t capacity, int64_t* cellStart,
                                           uint32_t* cells, double* cycles, int64_t* cellTotal, int64_t* failedSeries) {
    constexpr const char* kFunction = xrb::names::kRainflowHistograms;
    // Set ahead of every check, so that -1 after a failure means that no single series was to
    // blame.
    if (failedSeries != nullptr) *failedSeries = -1;
    return xrb::Guard(kFunction, 0, [&] {
        if (method != XRB_RAINFLOW_ASTM && method != XRB_RAINFLOW_FOUR_POINT) {
            return Refuse(kFunction, "method " + std::to_string(method) +
                                         " is none of XRB_RAINFLOW_ASTM (0) and XRB_RAINFLOW_FOUR_POINT (1)");
        }
        if (residue < XRB_RESIDUE_HALF || residue > XRB_RESIDUE_REPEATED) {
            return Refuse(kFunction,
                          "residue " + std::to_string(residue) + " is none of the XRB_RESIDUE_ values 0 to 3");
        }
        // Must come before the shape is copied into `counting` below.
        if (shape == nullptr) return Refuse(kFunction, "shape is null");
        xrb::fatigue::SeriesCounting counting;
        counting.method = static_cast<xrb::fatigue::RainflowMethod>(method);
        counting.residue = static_cast<xrb::fatigue::Residue>(residue);
        counting.gate = gate;
        counting.shape = *shape;
        counting.clip = clip != 0;
        // CountSeriesBlock requires this check to have passed: it sizes its dense counts from the
        // shape without testing it again.
        const std::string problem = xrb::fatigue::CheckSeriesCounting(counting);
        if (!problem.empty()) return Refuse(kFunction, problem);
        // The stride counts values, not bytes: with 100 samples and a stride of 128, row 2 starts
        // at values + 256. A stride at least as large as a nonnegative sample count can't be
        // negative itself.
        if (seriesCount < 0 || samples < 0 || stride < samples) {
            return Refuse(kFunction, "series " + std::to_string(seriesCount) + " of " + std::to_string(samples) +
                                         " samples with stride " + std::to_string(stride) +
                                         " (none below 0, stride at least the samples)");
        }
        if (seriesCount > 0 && samples > 0 && values == nullptr) return Refuse(kFunction, "values is null");
        if (cellStart == nullptr) return Refuse(kFunction, "cellStart is null");
        // A capacity of 0 may come with null arrays, which lets a caller ask for the size alone.
        if (capacity < 0 || (capacity > 0 && (cells == nullptr || cycles == nullptr))) {
            return Refuse(kFunction, "capacity " + std::to_string(capacity) + " with cells and cycles " +
                                         (cells && cycles ? "set" : "not both set"));
        }
        // A negative `threads` takes the setting from the environment; 0 and above is passed on as
        // the caller's own choice.
        const int threadCount = threads < 0 ? xrb::points::ThreadsOf(xrb::points::ThreadsFromEnvironment())
                                            : xrb::points::ThreadsOf(threads);
        xrb::fatigue::SeriesCells counted;
        int64_t failed = -1;
        const std::string refused = xrb::fatigue::CountSeriesBlock({values, seriesCount, samples, stride}, counting,
                                                                   threadCount, &counted, &failed);
        // The series named is the first bad one in row order, whatever the number of threads.
        if (!refused.empty()) {
            if (failedSeries != nullptr) *failedSeries = failed;
            return Refuse(kFunction, "series " + std::to_string(failed) + ": " + refused);
        }
        // The last start is the total: rows with 3, 0 and 2 cells give 0, 3, 3, 5. With no series
        // the single 0 remains.
        const int64_t total = counted.cellStart.back();
        // Written before the capacity test, so a call refused for room still tells how much is
        // needed. The retry counts the block again, as nothing is kept between calls.
        if (cellTotal != nullptr) *cellTotal = total;
        if (total > capacity) {
            return Refuse(kFunction, "the histograms hold " + std::to_string(total) +
                                         " cells, more than the capacity " + std::to_string(capacity));
        }
        std::copy(counted.cellStart.begin(), counted.cellStart.end(), cellStart);
        // With no cells the pointers may be null, which memcpy doesn't allow even for a size of 0.
        if (total > 0) {
            std::memcpy(cells, counted.cells.data(), static_cast<size_t>(total) * sizeof(uint32_t));
            std::memcpy(cycles, counted.cycles.data(), static_cast<size_t>(total) * sizeof(double));
        }
        return 1;
    });
}

}  // extern "C"
