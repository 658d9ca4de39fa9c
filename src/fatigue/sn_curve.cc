#include "fatigue/sn_curve.h"

#include <cstdio>

namespace xrb::fatigue {

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

std::string CheckCurve(const SNCurve& curve) {
    if (!std::isfinite(curve.meanStress)) return "mean stress " + Number(curve.meanStress) + " is not finite";
    if (!curve.table.empty()) {
        if (curve.table.size() < 2) return "a table needs two or more (N, S) points, 1 given";
        for (size_t i = 0; i < curve.table.size(); ++i) {
            const CurvePoint& point = curve.table[i];
            const std::string where = "table point " + std::to_string(i) + ": ";
            if (!(point.life > 0.0) || !std::isfinite(point.life)) {
                return where + "life N " + Number(point.life) + " is not positive and finite";
            }
            if (!(point.stress > 0.0) || !std::isfinite(point.stress)) {
                return where + "stress S " + Number(point.stress) + " is not positive and finite";
            }
            if (i > 0 && !(point.life > curve.table[i - 1].life)) {
                return where + "life N " + Number(point.life) + " does not exceed the one before";
            }
            if (i > 0 && !(point.stress < curve.table[i - 1].stress)) {
                return where + "stress S " + Number(point.stress) +
                       " is not below the one before (the slope must be negative)";
            }
        }
        return "";
    }
    if (!(curve.sri1 > 0.0) || !std::isfinite(curve.sri1)) {
        return "SRI1 " + Number(curve.sri1) + " is not positive and finite";
    }
    if (!(curve.b1 < 0.0) || !std::isfinite(curve.b1)) return "slope b1 " + Number(curve.b1) + " is not negative";
    if (!(curve.nc1 > 0.0)) return "transition life Nc1 " + Number(curve.nc1) + " is not positive";
    if (!(curve.b2 <= 0.0) || !std::isfinite(curve.b2)) {
        return "slope b2 " + Number(curve.b2) + " is not negative or 0";
    }
    return "";
}

LogCurve::LogCurve(const SNCurve& curve, double lnLifeShift) {
    constexpr double kBelowAll = -std::numeric_limits<double>::infinity();
    if (!curve.table.empty()) {
        for (size_t i = 0; i + 1 < curve.table.size(); ++i) {
            const double lnN0 = std::log(curve.table[i].life), lnS0 = std::log(curve.table[i].stress);
            const double lnN1 = std::log(curve.table[i + 1].life), lnS1 = std::log(curve.table[i + 1].stress);
            const double slope = (lnN1 - lnN0) / (lnS1 - lnS0);
            pieces_.push_back({lnS1, lnN0 - slope * lnS0 + lnLifeShift, slope});
        }
        return;
    }
    // ln N = (ln S - ln SRI1) / b1 down to the transition stress.
    const double lnSri1 = std::log(curve.sri1);
    const bool oneSlope = std::isinf(curve.nc1);
    const double lnNc1 = oneSlope ? 0.0 : std::log(curve.nc1);
    const double lnTransition = oneSlope ? kBelowAll : lnSri1 + curve.b1 * lnNc1;
    pieces_.push_back({lnTransition, -lnSri1 / curve.b1 + lnLifeShift, 1.0 / curve.b1});
    if (!oneSlope && curve.b2 != 0.0) {
        // ln N = ln Nc1 + (ln S - ln St) / b2 below it.
        pieces_.push_back({kBelowAll, lnNc1 - lnTransition / curve.b2 + lnLifeShift, 1.0 / curve.b2});
    }
}

}  // namespace xrb::fatigue
