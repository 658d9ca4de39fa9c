// The quantile function of the standard normal distribution.
#ifndef XRB_FATIGUE_NORMAL_QUANTILE_H
#define XRB_FATIGUE_NORMAL_QUANTILE_H

namespace xrb::fatigue {

// z with Phi(z) = p, for 0 < p < 1, to about 1e-15 relative; NaN for p
// outside (0, 1). Acklam's rational approximation, then one Halley step on
// Phi(z) = erfc(-z / sqrt 2) / 2.
double NormalQuantile(double p);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_NORMAL_QUANTILE_H
