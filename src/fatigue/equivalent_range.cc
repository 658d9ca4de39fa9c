/*
 * Turns each histogram of a batch into one damage-equivalent range in two passes over its cells,
 * the first to find the highest range bin with cycles, the second to sum powers relative to it,
 * and offers the check of m and n_ref that a caller runs beforehand.
 */
#include "fatigue/equivalent_range.h"
#include "fatigue/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace xrb::fatigue {

std::string CheckEquivalentRange(double exponent, double referenceCycles) {
    if (!(exponent > 0.0) || !std::isfinite(exponent)) {
        return "the exponent m " + Number(exponent) + " of the equivalent range is not positive and finite";
    }
    if (!(referenceCycles > 0.0) || !std::isfinite(referenceCycles)) {
        return "the reference cycles " + Number(referenceCycles) +
               " of the equivalent range are not positive and finite";
    }
    return "";
}

void EquivalentRanges(const HistogramBatch& batch, double exponent, double referenceCycles, double scale, double* out) {
    for (int64_t p = 0; p < batch.count; ++p) {
        const HistogramShape& shape = batch.shapes[p];
        const uint32_t meanBins = shape.meanBins > 0 ? shape.meanBins : 1;
        const int64_t first = batch.cellStart[p], end = batch.cellStart[p + 1];
        // Summed relative to the largest range, so that S^m stays in range.
        uint32_t topBin = 0;
        bool any = false;
        for (int64_t c = first; c < end; ++c) {
            // An empty cell must not raise topBin, which has to be a bin that adds to the sum.
            if (batch.cycles[c] == 0.0) continue;
            topBin = std::max(topBin, batch.cells[c] / meanBins);
            any = true;
        }
        if (!any) {
            out[p] = 0.0;
            continue;
        }
        const double top = topBin + 0.5;
        double sum = 0.0;
        for (int64_t c = first; c < end; ++c) {
            sum += batch.cycles[c] * std::pow((batch.cells[c] / meanBins + 0.5) / top, exponent);
        }
        // Taking the root brings top back as a plain factor. One cell of bin 3 with 8000 cycles, m
        // = 3 and 1000 reference cycles gives 3.5 * rangeWidth * scale * 8^(1/3), twice its own
        // range.
        out[p] = top * shape.rangeWidth * scale * std::pow(sum / referenceCycles, 1.0 / exponent);
    }
}

}  // namespace xrb::fatigue
