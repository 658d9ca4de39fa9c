/*
 * Checks a stress-life curve and turns it into straight pieces in logarithms, ln N = intercept +
 * slope * ln S, ordered from high stress to low. A curve comes either as a table of points or as
 * one or two slopes, and a table takes precedence. CheckCurve and then CheckMiner should pass
 * before a LogCurve is built, since the constructor takes logarithms and divides by slopes without
 * testing them. The Miner variant decides how the curve goes on below its knee, and a finite life
 * cutoff ends it early.
 */
#include "fatigue/sn_curve.h"
#include "fatigue/number_text.h"

#include <cstdio>

namespace xrb::fatigue {

// Conditions are written as !(x > 0) so that a NaN fails them too. With a table present, the slope
// parameters are not looked at.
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
            // Lives must rise and stresses fall strictly: two equal stresses would make the slope
            // in LogCurve a division by zero.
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
    // Infinity passes here on purpose of the later code, which reads an infinite Nc1 as a curve
    // without a knee.
    if (!(curve.nc1 > 0.0)) return "transition life Nc1 " + Number(curve.nc1) + " is not positive";
    if (!(curve.b2 <= 0.0) || !std::isfinite(curve.b2)) {
        return "slope b2 " + Number(curve.b2) + " is not negative or 0";
    }
    return "";
}

// Only Haibach can fail, and only where there is a knee to continue from; a table has one at its
// last point.
std::string CheckMiner(const SNCurve& curve, Miner miner) {
    if (miner != Miner::Haibach) return "";
    const bool knee = curve.table.empty() ? !std::isinf(curve.nc1) : true;
    if (!knee) return "";
    // k = -1 / b1, of a table the k of its last piece: -d ln N / d ln S.
    double k = 0.0;
    std::string where;
    if (curve.table.empty()) {
        k = -1.0 / curve.b1;
        where = "slope b1 " + Number(curve.b1);
    } else {
        const CurvePoint& a = curve.table[curve.table.size() - 2];
        const CurvePoint& b = curve.table.back();
        k = -(std::log(b.life) - std::log(a.life)) / (std::log(b.stress) - std::log(a.stress));
        where = "the last table piece";
    }
    // A slope b1 of -0.2 gives k = 5 and 2k - 1 = 9, which passes. With b1 = -2, k is 0.5 and the
    // result 0, which LogCurve would take as no piece at all.
    if (2.0 * k - 1.0 > 0.0) return "";
    return "the Miner variant Haibach needs k > 0.5 for its slope 2k - 1 below the knee; " + where + " gives k " +
           Number(k) + ", so the life would not grow as the stress falls";
}

// `lnLifeShift` is added to each intercept, so it multiplies every life by exp(lnLifeShift) and
// leaves the slopes alone.
LogCurve::LogCurve(const SNCurve& curve, double lnLifeShift, Miner miner, double lnLifeCutoff) {
    constexpr double kBelowAll = -std::numeric_limits<double>::infinity();
    // The pieces down to the knee, and the knee (ln N, ln S) when there is one.
    bool knee = false;
    double lnKneeLife = 0.0, lnKneeStress = 0.0, lastSlope = 0.0;
    if (!curve.table.empty()) {
        for (size_t i = 0; i + 1 < curve.table.size(); ++i) {
            const double lnN0 = std::log(curve.table[i].life), lnS0 = std::log(curve.table[i].stress);
            const double lnN1 = std::log(curve.table[i + 1].life), lnS1 = std::log(curve.table[i + 1].stress);
            const double slope = (lnN1 - lnN0) / (lnS1 - lnS0);
            // Each piece stores its lower stress end, and its intercept makes the line pass
            // through its upper point.
            pieces_.push_back({lnS1, lnN0 - slope * lnS0 + lnLifeShift, slope});
        }
        knee = true;
        lnKneeLife = std::log(curve.table.back().life);
        lnKneeStress = std::log(curve.table.back().stress);
        lastSlope = pieces_.back().slope;
    } else {
        // ln N = (ln S - ln SRI1) / b1 down to the transition stress.
        const double lnSri1 = std::log(curve.sri1);
        knee = !std::isinf(curve.nc1);
        lnKneeLife = knee ? std::log(curve.nc1) : 0.0;
        // For SRI1 = 1000, b1 = -0.1 and Nc1 = 1e6 the knee lies at a stress of 1000 * 10^-0.6,
        // about 251. Without a knee the one piece reaches down to all stresses.
        lnKneeStress = knee ? lnSri1 + curve.b1 * lnKneeLife : kBelowAll;
        lastSlope = 1.0 / curve.b1;
        pieces_.push_back({lnKneeStress, -lnSri1 / curve.b1 + lnLifeShift, lastSlope});
    }
    if (knee) {
        // The slope of ln N against ln S below the knee; 0: none.
        double below = 0.0;
        // With b1 = -0.2 the last slope is -5: Elementary keeps -5, Haibach gives -9, and Original
        // adds no piece. AsGiven has a slope only from a nonzero b2, so a table ends at its last
        // point.
        switch (miner) {
            case Miner::AsGiven: below = curve.table.empty() && curve.b2 != 0.0 ? 1.0 / curve.b2 : 0.0; break;
            case Miner::Elementary: below = lastSlope; break;
            case Miner::Original: break;
            case Miner::Haibach: below = -(2.0 * -lastSlope - 1.0); break;
        }
        // The intercept is fixed at the knee and shifted once like the others, so both pieces give
        // the same life there.
        if (below != 0.0) pieces_.push_back({kBelowAll, lnKneeLife - below * lnKneeStress + lnLifeShift, below});
    }
    if (std::isfinite(lnLifeCutoff)) {
        // ln N > cutoff below ln S = (cutoff - intercept) / slope of the
        // piece that reaches the cutoff: the curve ends there.
        for (size_t p = 0; p < pieces_.size(); ++p) {
            // The intercept already holds the shift, so the cutoff applies to shifted lives. For
            // SRI1 = 1000, b1 = -0.1, no shift and a cutoff of ln 1e5, the stress is about 316,
            // above the knee at 251, so the first piece is cut.
            const double lnStress = (lnLifeCutoff - pieces_[p].intercept) / pieces_[p].slope;
            if (lnStress >= pieces_[p].lnStressFrom) {
                pieces_[p].lnStressFrom = lnStress;
                // Pieces at lower stress lie wholly beyond the cutoff and are dropped. If no piece
                // reaches it, the curve stays as built.
                pieces_.resize(p + 1);
                break;
            }
        }
    }
}

}  // namespace xrb::fatigue
