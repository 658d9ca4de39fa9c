// Rainflow counting of a block of stress histories, one location's series
// to a row, into each location's histogram cells in the layout the bulk
// store takes (xrbbulk.h). Each series is counted by a RainflowCounter that
// bins its cycles as it closes them (CycleBins, fatigue/rainflow.h), the
// same cells as CountCycles and BinCycles give; the rows are shared out in
// contiguous parts to the kept threads (points/parallel.h), and the cells
// are the same on any number of threads.
#ifndef XRB_FATIGUE_SERIES_BLOCK_H
#define XRB_FATIGUE_SERIES_BLOCK_H

#include <cstdint>
#include <string>
#include <vector>

#include "fatigue/rainflow.h"
#include "xrbbulk.h"

namespace xrb::fatigue {

// How every series of a block is counted and binned.
struct SeriesCounting {
    RainflowMethod method = RainflowMethod::Astm;
    Residue residue = Residue::Half;
    double gate = 0.0;
    XRBHistShape shape{};
    bool clip = false;
};

// The most bins a histogram of a block may have: a thread bins a series
// into dense counts of that many doubles.
constexpr uint64_t kMaxSeriesBins = uint64_t{1} << 24;

// Empty when blocks can be counted this way (the gate, the shape, at most
// kMaxSeriesBins bins), else why not.
std::string CheckSeriesCounting(const SeriesCounting& counting);

// The histograms of a block: series i's nonzero bins are cells[cellStart[i]
// .. cellStart[i + 1]) (rangeBin * meanBins + meanBin, increasing) with
// their cycles; cellStart[0] is 0.
struct SeriesCells {
    std::vector<int64_t> cellStart{0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

// A block of `series` rows of `samples` values, row i at values + i *
// stride (stride >= samples).
struct SeriesBlock {
    const double* values = nullptr;
    int64_t series = 0;
    int64_t samples = 0;
    int64_t stride = 0;
};

// Counts and bins every row of `block` on `threads` threads (1 or more)
// into `out`. Empty when done; otherwise what is wrong with the first row,
// in row order, that cannot be counted (a value not finite, a cycle
// outside the shape without clip), that row in *failed, and `out` as it
// was. The counting must have passed CheckSeriesCounting.
std::string CountSeriesBlock(const SeriesBlock& block, const SeriesCounting& counting, int threads, SeriesCells* out,
                             int64_t* failed);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_SERIES_BLOCK_H
