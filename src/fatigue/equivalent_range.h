// The damage-equivalent range of a point's histogram: the constant range
// that n_ref cycles of it would need to do the damage of the histogram on
// an S-N curve of slope m, (sum n_i S_i^m / n_ref)^(1/m), with S_i the
// range at the centre of a cell's range bin times the load scale.
#ifndef XRB_FATIGUE_EQUIVALENT_RANGE_H
#define XRB_FATIGUE_EQUIVALENT_RANGE_H

#include <string>

#include "fatigue/damage_model.h"

namespace xrb::fatigue {

// Empty when the exponent m and n_ref are positive and finite, else why not.
std::string CheckEquivalentRange(double exponent, double referenceCycles);

// out[i] for each point of the batch; 0 for a point without cycles.
void EquivalentRanges(const HistogramBatch& batch, double exponent, double referenceCycles, double scale, double* out);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_EQUIVALENT_RANGE_H
