// The most histogram cells that one dense layout may hold: the faces that
// lay a histogram's bins out as an array (one zero for every empty bin),
// the Python module's arrays and xarray variable, the report's heat map and
// xrbtool's rainflow shape, check the dense size against this bound before
// they allocate. Past it they keep the compressed form (the bins that hold
// cycles) or refuse with DenseRefusal's message.
//
// A file stores only the bins that hold cycles (12 bytes each), so a shape
// of many bins and few cells is cheap to store and to read; its dense form
// is not. 2^24 cells are 128 MiB of float64.
#ifndef XRB_FORMAT_DENSE_BOUND_H
#define XRB_FORMAT_DENSE_BOUND_H

#include <cstdint>
#include <string>

namespace xrb {

constexpr uint64_t kDenseCellsMax = uint64_t{1} << 24;

// Whether `count` histograms of rangeBins x meanBins bins fit in one dense
// layout (no overflow for any counts of 32-bit bins).
inline bool DenseFits(uint64_t count, uint64_t rangeBins, uint64_t meanBins) {
    if (rangeBins == 0 || meanBins == 0 || count == 0) return true;
    const uint64_t plane = rangeBins * meanBins;  // at most (2^32 - 1)^2 < 2^64
    return plane <= kDenseCellsMax && count <= kDenseCellsMax / plane;
}

// "<what>: N histograms of R x M bins are C cells laid out densely, more
// than the bound of 16777216 cells; <instead>". N is left out when 1.
inline std::string DenseRefusal(const std::string& what, uint64_t count, uint64_t rangeBins, uint64_t meanBins,
                                const std::string& instead) {
    const std::string shape = std::to_string(rangeBins) + " x " + std::to_string(meanBins) + " bins";
    const long double cells = static_cast<long double>(count) * rangeBins * meanBins;
    std::string text = what + ": ";
    text += count == 1 ? "a histogram of " + shape : std::to_string(count) + " histograms of " + shape;
    text += count == 1 ? " is " : " are ";
    text += std::to_string(static_cast<unsigned long long>(cells > 1.8e19L ? 1.8e19L : cells));
    text += " cells laid out densely, more than the bound of " + std::to_string(kDenseCellsMax) + " cells";
    if (!instead.empty()) text += "; " + instead;
    return text;
}

}  // namespace xrb

#endif  // XRB_FORMAT_DENSE_BOUND_H
