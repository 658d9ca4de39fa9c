// S-N curves: the user's form (two slopes, or a table of points) and the
// form the damage loop evaluates (ln N as pieces of straight lines in ln S).
#ifndef XRB_FATIGUE_SN_CURVE_H
#define XRB_FATIGUE_SN_CURVE_H

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace xrb::fatigue {

// One point of a tabulated curve: `life` cycles to failure at stress range
// `stress`.
struct CurvePoint {
    double life = 0.0;
    double stress = 0.0;
};

// Stress range S against cycles to failure N. In the slope form
// S = sri1 * N^b1 for N up to the transition life nc1, and beyond it the
// slope b2 from the transition stress sri1 * nc1^b1; b2 = 0 means that a
// cycle below the transition stress does no damage, and nc1 infinite means
// one slope throughout. With a table (two or more points, N increasing, S
// decreasing) the curve is the table interpolated log-log: above the first
// point's stress the first piece goes on, below the last point's stress a
// cycle does no damage. `meanStress` is the mean stress the curve belongs
// to; only the correction Interpolate reads it.
struct SNCurve {
    double sri1 = 0.0;
    double b1 = 0.0;
    double nc1 = std::numeric_limits<double>::infinity();
    double b2 = 0.0;
    std::vector<CurvePoint> table;
    double meanStress = 0.0;
};

// Empty when `curve` is sound, else what is wrong with it ("SRI1 -5 is not
// positive", "slope b1 0.1 is not negative", ...).
std::string CheckCurve(const SNCurve& curve);

// How the curve goes on below its knee (the transition stress, or the last
// point of a table): AsGiven as the curve says; Elementary the first slope
// (of a table: the last piece) goes on; Original no damage below the knee;
// Haibach the slope k2 = 2k - 1 below it, k = -1 / b1 (of a table: k of
// the last piece). A curve without a knee (one slope) is the same for all.
enum class Miner { AsGiven, Elementary, Original, Haibach };

// Empty when `miner` gives `curve` (checked) a life that grows as the stress
// falls below its knee, else why not: Haibach needs 2k - 1 > 0, that is
// k > 1/2 (b1 > -2, or a last table piece less steep than that).
std::string CheckMiner(const SNCurve& curve, Miner miner);

// A checked curve as ln N = intercept + slope * ln S, piece by piece, with
// the design shift ln(10) * z * StdErr added to ln N.
class LogCurve {
public:
    // With lnLifeCutoff finite, a cycle whose ln N (with the shift) exceeds
    // it does no damage.
    LogCurve(const SNCurve& curve, double lnLifeShift, Miner miner = Miner::AsGiven,
             double lnLifeCutoff = std::numeric_limits<double>::infinity());

    // Holds for ln S >= lnStressFrom (and below the piece before it); the
    // pieces are in descending lnStressFrom, the last may reach -infinity.
    struct Piece {
        double lnStressFrom;
        double intercept;
        double slope;
    };

    // Damage of one cycle, 1 / N, at stress range e^lnStress; 0 below the
    // last piece.
    double DamagePerCycle(double lnStress) const {
        for (const Piece& piece : pieces_) {
            if (lnStress >= piece.lnStressFrom) return std::exp(-(piece.intercept + piece.slope * lnStress));
        }
        return 0.0;
    }
    const std::vector<Piece>& pieces() const { return pieces_; }

private:
    std::vector<Piece> pieces_;
};

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_SN_CURVE_H
