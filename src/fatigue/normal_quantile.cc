/*
 * Turns a probability into a standard normal deviate in two stages. NormalQuantile rejects bad
 * input, takes a starting value from Acklam, which picks a central or tail formula by p, and then
 * corrects it once against erfc.
 */
#include "fatigue/normal_quantile.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace xrb::fatigue {

namespace {

// Coefficients of Acklam's approximation: a central rational function for
// kLow <= p <= 1 - kLow and a tail function of sqrt(-2 ln p) outside it.
constexpr double kA[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                         1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02, 6.680131188771972e+01,
                         -1.328068155288572e+01};
constexpr double kC[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                         -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};
constexpr double kLow = 0.02425;

// Evaluated by Horner's rule; the result is negative, as for the lower tail, so upper-tail callers
// must flip its sign.
double Tail(double q) {
    return (((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
           ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1.0);
}

double Acklam(double p) {
    if (p < kLow) return Tail(std::sqrt(-2.0 * std::log(p)));
    // By symmetry z(p) = -z(1 - p), so p = 0.98 uses the tail value for 0.02, negated.
    if (p > 1.0 - kLow) return -Tail(std::sqrt(-2.0 * std::log1p(-p)));
    const double q = p - 0.5;
    const double r = q * q;
    // The factor q makes this odd about the median: p = 0.5 gives q = 0 and z = 0.
    return (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q /
           (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1.0);
}

}  // namespace

double NormalQuantile(double p) {
    // Negating the whole test also catches a NaN p, for which both comparisons are false.
    if (!(p > 0.0 && p < 1.0)) return std::numeric_limits<double>::quiet_NaN();
    double z = Acklam(p);
    // One Halley step: e is Phi(z) - p, u = e / phi(z).
    const double e = 0.5 * std::erfc(-z / std::numbers::sqrt2) - p;
    const double u = e * std::sqrt(2.0 * std::numbers::pi) * std::exp(z * z / 2.0);
    // The z * u / 2 term accounts for the density's slope, phi' = -z phi; without it this would be
    // a plain Newton step.
    z -= u / (1.0 + z * u / 2.0);
    return z;
}

}  // namespace xrb::fatigue
