/*
 * Computes the fatigue damage of stress histograms, and the factor on their stresses that brings a
 * point to a wanted damage. Build checks the settings and turns the S-N curves into straight
 * pieces in logarithms; the evaluation relies on what Build has refused. PointDamage tries a sum
 * over tables and falls back to one cell by cell. ScaleForDamage prepares a point once, then uses
 * a closed form or a search over ln scale. Evaluation leaves the model unchanged and keeps its
 * working data in Scratch and ScaledPoint, which threads must not share.
 */
#include "fatigue/damage_model.h"
#include "fatigue/number_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>

#include "fatigue/normal_quantile.h"
#include "fatigue/refusal.h"
#include "korlib.h"

namespace xrb::fatigue {

namespace {

// Indexed by the numeric value of a Correction, so the order here must follow the enumeration. The
// first kFileCorrections entries are also the ones that can be looked up by name.
constexpr const char* kCorrectionNames[] = {"None", "Goodman", "Gerber", "Interpolate",
                                            "SWT",  "Walker",  "Morrow", "FKM"};
// The corrections StressDamageModel can name.
constexpr int kFileCorrections = 4;
// Stands for static failure as a damage per cycle, for "no scale is large enough" as a scale, and
// for "none" as the logarithm of a cut-off life.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Histograms of up to this many mean bins have their cells grouped by a
// counting sort when the scale for a damage is searched.
constexpr uint32_t kCountedMeanBins = 4096;

// ln(k + 0.5) for the range bins of every usual histogram.
constexpr size_t kTabulatedBins = 4096;
// Built on the first call, which the language makes thread-safe for a local static. Callers fetch
// the reference once before their loops, so that the test for the first call is not repeated for
// each cell.
const std::array<double, kTabulatedBins>& BinCentreLogs() {
    static const std::array<double, kTabulatedBins> logs = [] {
        std::array<double, kTabulatedBins> table{};
        for (size_t k = 0; k < kTabulatedBins; ++k) table[k] = std::log(static_cast<double>(k) + 0.5);
        return table;
    }();
    return logs;
}

inline double LnBinCentre(const std::array<double, kTabulatedBins>& logs, uint32_t bin) {
    // Bins from 4096 on use the same formula directly, so the end of the table causes no step in
    // the damage.
    return bin < kTabulatedBins ? logs[bin] : std::log(static_cast<double>(bin) + 0.5);
}

// The root of f(x) = ln D(e^x) - ln target, increasing in x (-inf for no
// damage, +inf for failure), as the scale e^x: Newton steps where the
// derivative is known, kept inside the bracket [lo, hi] of f(lo) < 0 <=
// f(hi) found so far; steps that double away from the last point where an
// end is missing, bisection where Newton leaves the bracket. A Newton step
// shorter than the tolerance goes half a tolerance further, across the
// root, to close the bracket. Returns, once the bracket is at most two
// tolerances wide, the last Newton estimate where it is within a tolerance
// of both ends, else the middle; +infinity (0) when f stays below (at or above) 0 up to
// (down to) the limit. The first trial is at x = start.
template <class Evaluate>
double SolveLnScale(Evaluate&& evaluate, double lnTolerance, double lnLimit, double start = 0.0) {
    constexpr int kIterations = 400;
    constexpr int kNewtonIterations = 40;
    double lo = -kInfinity, hi = kInfinity, step = std::numbers::ln2;
    double x = start;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const auto trial = evaluate(x);
        // An exact hit needs no bracket. The infinite values for failure and for no damage do not
        // end here; they move an end of the bracket below.
        if (trial.value == 0.0) return std::exp(x);
        if (trial.value < 0.0) {
            lo = x;
            // Damage still too small at the largest scale allowed: no scale in range reaches the
            // target. The mirror case below gives 0, as damage is still at or above the target at
            // the smallest scale.
            if (lo >= lnLimit) return kInfinity;
        } else {
            hi = x;
            if (hi <= -lnLimit) return 0.0;
        }
        // A NaN slope fails the comparison, so an evaluation without a derivative falls through to
        // bracketing. The limit of 40 leaves the remaining iterations to bisection, which halves
        // the bracket even where a jump in the curve keeps misleading Newton.
        const bool newtonStep = iteration < kNewtonIterations && std::isfinite(trial.value) && trial.slope > 0.0 &&
                                std::isfinite(trial.slope);
        const double newton = newtonStep ? -trial.value / trial.slope : 0.0;
        if (hi - lo <= 2.0 * lnTolerance) {
            // Newton's estimate where it is within a tolerance of both ends.
            const double estimate = x + newton;
            // With a tolerance of 0.01, a bracket of [0.100, 0.118] and an estimate of 0.109, both
            // ends are 0.009 away, so the estimate is good wherever in the bracket the root lies.
            if (newtonStep && estimate - lo <= lnTolerance && hi - estimate <= lnTolerance) return std::exp(estimate);
            return std::exp(0.5 * (lo + hi));
        }
        // NaN means no proposal. It fails both comparisons of the bracket test below, so a missing
        // step and one outside the bracket take the same way out.
        double next = std::nan("");
        if (newtonStep) {
            // With a tolerance of 0.01, a step of 0.004 becomes 0.009: if the root is where Newton
            // expects it, the trial lands 0.005 beyond it and supplies the end of the bracket that
            // was still far off.
            next = x + (std::fabs(newton) < lnTolerance ? newton + std::copysign(0.5 * lnTolerance, newton) : newton);
            next = std::clamp(next, -lnLimit, lnLimit);
        }
        if (!(next > lo && next < hi)) {
            // Without slopes and from x = 0, the trials are at ln 2, 3 ln 2 and 7 ln 2, that is at
            // scales 2, 8 and 128, until the sign changes or the limit is met.
            if (std::isinf(hi)) {
                next = std::min(lo + step, lnLimit);
                step *= 2.0;
            } else if (std::isinf(lo)) {
                next = std::max(hi - step, -lnLimit);
                step *= 2.0;
            } else {
                next = 0.5 * (lo + hi);
            }
        }
        x = next;
    }
    // Reached when the iterations run out. An end that was never found decides the answer;
    // otherwise the middle of the bracket serves.
    return std::isinf(lo) ? 0.0 : std::isinf(hi) ? kInfinity : std::exp(0.5 * (lo + hi));
}

}  // namespace

// Indexes the table without a check, so the value must be one of the eight corrections.
const char* CorrectionName(Correction correction) { return kCorrectionNames[static_cast<int>(correction)]; }

std::optional<Correction> CorrectionFromName(const std::string& name) {
    // Compares exactly, case included, and stops after four names: "Gerber" is found, while "SWT"
    // gives nullopt although the table holds it.
    for (int i = 0; i < kFileCorrections; ++i) {
        if (name == kCorrectionNames[i]) return static_cast<Correction>(i);
    }
    return std::nullopt;
}

// The refusals all come before the first assignment to `model`, so a refused Build leaves the
// model as it was. Once the assignments start, no more settings are refused.
int DamageModel::Build(const DamageSettings& settings, const char* function, DamageModel* model) {
    const double p = settings.designCriterion;
    // Written as a negated range so that NaN is refused too; the numeric checks below that begin
    // with a negation do the same.
    if (!(p > 0.0 && p < 100.0)) {
        return Refuse(function, "DesignCriterion " + Number(p) +
                                    " is not a certainty of survival between 0 and 100 percent (both excluded)");
    }
    const size_t count = settings.materials.size();
    if (count == 0) return Refuse(function, "the file has no material");

    std::vector<bool> used(count, false);
    // -1 marks a group without a material. Unless other groups are to stay unmapped, they all go
    // to material 0, which therefore counts as used and must have a curve.
    std::vector<int16_t> materialOfGroup(kGroupNumbers, settings.otherGroupsUnmapped ? -1 : 0);
    used[0] = !settings.otherGroupsUnmapped;
    for (const auto& [group, material] : settings.groupMaterials) {
        // The numbers form the half-open range from kLowestGroup, and the offset from it is the
        // index into materialOfGroup; a number outside would write past the vector.
        if (group < kLowestGroup || group >= kLowestGroup + kGroupNumbers) {
            return Refuse(function, "group " + std::to_string(group) + " is not a group number (" +
                                        std::to_string(kLowestGroup) + " to " +
                                        std::to_string(kLowestGroup + kGroupNumbers - 1) + ")");
        }
        if (material < 0 || static_cast<size_t>(material) >= count) {
            return Refuse(function, "group " + std::to_string(group) + " is mapped to material " +
                                        std::to_string(material) + ", but the file has materials 0 to " +
                                        std::to_string(count - 1));
        }
        materialOfGroup[group - kLowestGroup] = static_cast<int16_t>(material);
        used[material] = true;
    }

    // A material with a curve is checked as one in use.
    for (size_t m = 0; m < count; ++m) used[m] = used[m] || !settings.materials[m].curves.empty();
    const Correction correction = settings.correction;
    const CorrectionParameters& parameters = settings.parameters;
    if (correction == Correction::Walker && !(parameters.walkerGamma > 0.0 && parameters.walkerGamma <= 1.0)) {
        return Refuse(function, "the correction Walker needs 0 < gamma <= 1, not " + Number(parameters.walkerGamma));
    }
    if (correction == Correction::Morrow &&
        (!(parameters.morrowSigmaF > 0.0) || !std::isfinite(parameters.morrowSigmaF))) {
        return Refuse(function, "the correction Morrow needs a fatigue strength coefficient sigma_f > 0, not " +
                                    Number(parameters.morrowSigmaF));
    }
    if (correction == Correction::Fkm &&
        (!(parameters.fkmM >= 0.0 && parameters.fkmM < 1.0) || !std::isfinite(parameters.fkmM2))) {
        return Refuse(function,
                      "the correction FKM needs a mean-stress sensitivity 0 <= M < 1 and a finite M2, not M " +
                          Number(parameters.fkmM) + ", M2 " + Number(parameters.fkmM2));
    }
    if (static_cast<int>(settings.miner) < 0 || static_cast<int>(settings.miner) > 3) {
        return Refuse(function,
                      "Miner variant " + std::to_string(static_cast<int>(settings.miner)) + " is none of 0 to 3");
    }
    std::vector<MaterialModel> materials(count);
    for (size_t m = 0; m < count; ++m) {
        const Material& material = settings.materials[m];
        const std::string name = "material " + std::to_string(m);
        for (size_t c = 0; c < material.curves.size(); ++c) {
            std::string problem = CheckCurve(material.curves[c]);
            if (!problem.empty()) return Refuse(function, name + ", S-N curve " + std::to_string(c) + ": " + problem);
            // The curve is examined by itself first, then against the Miner variant, for each
            // curve of the material, so a message can name both material and curve.
            problem = CheckMiner(material.curves[c], settings.miner);
            if (!problem.empty()) return Refuse(function, name + ", S-N curve " + std::to_string(c) + ": " + problem);
        }
        if (!(material.stdErr >= 0.0) || !std::isfinite(material.stdErr)) {
            return Refuse(function, name + ": StdErr " + Number(material.stdErr) + " is not a standard deviation");
        }
        const struct {
            const char* key;
            double value;
            bool sound;
            const char* rule;
        } keys[] = {
            {"Kf", material.kf, material.kf > 0.0 && std::isfinite(material.kf), "positive and finite"},
            {"StressMultiplier", material.stressMultiplier,
             material.stressMultiplier > 0.0 && std::isfinite(material.stressMultiplier), "positive and finite"},
            {"StressOffset", material.stressOffset, std::isfinite(material.stressOffset), "finite"},
            {"Cutoff", material.cutoff, material.cutoff >= 0.0 && std::isfinite(material.cutoff),
             "a number of cycles >= 0 (0: none)"},
        };
        // The first unsound entry in table order is the one reported, even if several are.
        for (const auto& key : keys) {
            if (!key.sound)
                return Refuse(function, name + ": " + key.key + " " + Number(key.value) + " is not " + key.rule);
        }
        // The values above are checked for each material, the needs of the correction below just
        // for those in use: a material that no group maps to may lack a curve.
        if (!used[m]) continue;
        if (material.curves.empty()) {
            return Refuse(function, name + " has no S-N curve (the file has " + std::to_string(count) +
                                        " materials; give a curve for each material its groups use, naming it)");
        }
        // Two curves at one mean stress would make the interpolation divide by a zero distance,
        // and a single curve leaves nothing to interpolate. Hence the number of distinct means
        // must equal the number of curves and be at least 2.
        if (correction == Correction::Interpolate) {
            std::vector<double> means;
            for (const SNCurve& curve : material.curves) means.push_back(curve.meanStress);
            std::sort(means.begin(), means.end());
            const size_t distinct = std::unique(means.begin(), means.end()) - means.begin();
            if (distinct != material.curves.size() || distinct < 2) {
                return Refuse(function,
                              "the correction Interpolate needs S-N curves at two or more different mean "
                              "stresses; " +
                                  name + " has " + std::to_string(material.curves.size()) + " curve(s) at " +
                                  std::to_string(distinct) + " mean stress(es)");
            }
        } else if (material.curves.size() > 1) {
            // The other corrections read the front curve alone, so a second one would be ignored
            // without a word if it were not refused.
            return Refuse(function, name + " has " + std::to_string(material.curves.size()) +
                                        " S-N curves; only the correction Interpolate uses more than one (a curve "
                                        "is for material 0 unless it names another)");
        }
        // MeanShift divides the mean stress by UTS and takes it as the limit of static failure, so
        // it must be positive and finite for these two.
        if ((correction == Correction::Goodman || correction == Correction::Gerber) &&
            (!(material.uts > 0.0) || !std::isfinite(material.uts))) {
            return Refuse(function, std::string("the correction ") + CorrectionName(correction) + " needs UTS > 0; " +
                                        name + " has UTS " + Number(material.uts));
        }
    }

    // A certainty of 50 gives z = 0 and leaves the curve as it is. 97.5 gives about -1.96; with
    // StdErr 0.2 the life is then multiplied by 10^-0.392, about 0.41.
    const double z = NormalQuantile(1.0 - p / 100.0);
    model->correction_ = correction;
    model->parameters_ = parameters;
    // A negative M2 asks for the default of a third of M: M = 0.3 gives 0.1. From here on M2 is at
    // least 0, which the FKM formulas need for their divisor 1 + M2.
    if (correction == Correction::Fkm && model->parameters_.fkmM2 < 0.0)
        model->parameters_.fkmM2 = parameters.fkmM / 3.0;
    model->z_ = z;
    model->materialOfGroup_ = std::move(materialOfGroup);
    model->materials_.clear();
    for (size_t m = 0; m < count; ++m) {
        const Material& material = settings.materials[m];
        MaterialModel built;
        built.uts = material.uts;
        // Kf acts on the range alone, and the offset on the mean alone, since it cancels in a
        // difference of stresses. With Kf 1.5, multiplier 2 and offset 10, a range of 100 becomes
        // 300 and a mean of 40 becomes 90.
        built.lnRangeFactor = std::log(material.kf * material.stressMultiplier);
        built.meanFactor = material.stressMultiplier;
        built.meanOffset = material.stressOffset;
        // The design life is N * 10^(z * StdErr).
        const double lnLifeShift = z * material.stdErr * std::numbers::ln10;
        // Interpolate applies the cut-off to the interpolated life; every
        // other correction to the life of the one curve.
        const bool interpolated = correction == Correction::Interpolate;
        built.cutoff = interpolated ? material.cutoff : 0.0;
        const double lnCutoff = material.cutoff > 0.0 && !interpolated ? std::log(material.cutoff) : kInfinity;
        for (const SNCurve& curve : material.curves) {
            built.curves.push_back({curve.meanStress, LogCurve(curve, lnLifeShift, settings.miner, lnCutoff)});
        }
        // Interpolate takes the front and back curves as the outermost and walks upwards between
        // them, so ascending means are required.
        std::sort(built.curves.begin(), built.curves.end(),
                  [](const CurveAtMean& a, const CurveAtMean& b) { return a.meanStress < b.meanStress; });
        // Separable reads correction_, which must therefore be set by now. The tables hold (k +
        // 0.5)^-slope for each piece and bin, 32 KiB a piece, so they are built just where they
        // can be used.
        if (used[m] && model->Separable()) {
            const std::array<double, kTabulatedBins>& logs = BinCentreLogs();
            bool finite = true;
            for (const LogCurve::Piece& piece : built.curves.front().curve.pieces()) {
                std::vector<double>& powers = built.binPowers.emplace_back(kTabulatedBins);
                for (size_t k = 0; k < kTabulatedBins; ++k) {
                    powers[k] = std::exp(-piece.slope * logs[k]);
                    finite = finite && std::isfinite(powers[k]) && powers[k] > 0.0;
                }
            }
            // Empty tables are the sign that they cannot be used: TabulatedDamage then declines
            // and PrepareScaledPoint computes its powers itself. A slope of -100 does this, as bin
            // 4095 would need e^831.8, beyond a double.
            if (!finite) built.binPowers.clear();
        }
        model->materials_.push_back(std::move(built));
    }
    return 1;
}

// The test for perCycle > 0 avoids a division by zero. Infinite damage passes through unchanged,
// since its life of 0 is not above a cut-off.
double DamageModel::BeyondCutoff(const MaterialModel& material, double perCycle) {
    // A life 1 / perCycle above the cut-off does no damage.
    return material.cutoff > 0.0 && perCycle > 0.0 && 1.0 / perCycle > material.cutoff ? 0.0 : perCycle;
}

// True where the correction multiplies the range by a factor that depends on the mean alone, so
// that the damage of a cell splits into a range part and a mean part. SWT, Walker and FKM mix the
// two, and Interpolate blends several curves.
bool DamageModel::Separable() const {
    return correction_ == Correction::None || correction_ == Correction::Goodman || correction_ == Correction::Gerber ||
           correction_ == Correction::Morrow;
}

// Gives ln(S'/S), to be added to the ln of the range; false means static failure, with no finite
// S'. With UTS 500 and a mean of 100, Goodman gives -ln 0.8 = 0.223 and Gerber -ln 0.96 = 0.041.
bool DamageModel::MeanShift(const MaterialModel& material, double mean, double* shift) const {
    *shift = 0.0;
    switch (correction_) {
        case Correction::Goodman:
        case Correction::Gerber: {
            // Compression is left uncorrected. Without this test Gerber, which squares the ratio,
            // would treat a mean of -100 like one of +100.
            if (!(mean > 0.0)) return true;
            const double ratio = mean / material.uts;
            // At a ratio of 1 the divisor reaches zero and beyond it the logarithm is undefined,
            // so this return must come before log1p.
            if (ratio >= 1.0) return false;
            // S' = S / (1 - r) or S / (1 - r^2).
            *shift = -std::log1p(correction_ == Correction::Goodman ? -ratio : -ratio * ratio);
            return true;
        }
        // Unlike the two above, this one acts on compression too: with sigma_f 1000 and a mean of
        // -100 the shift is -ln 1.1 = -0.095, which lowers the equivalent range.
        case Correction::Morrow: {
            // S' = S / (1 - M / sigma_f) for every M below sigma_f.
            const double ratio = mean / parameters_.morrowSigmaF;
            if (ratio >= 1.0) return false;
            *shift = -std::log1p(-ratio);
            return true;
        }
        default: return true;
    }
}

// `lnRange` comes with Kf, multiplier and scale already in it, and `mean` with multiplier, scale
// and offset. The corrections that yield an equivalent range replace lnRange and leave the switch
// for the lookup at the end; the others return from within it.
double DamageModel::CellDamagePerCycle(const MaterialModel& material, double lnRange, double mean) const {
    constexpr double kLn2 = std::numbers::ln2;
    switch (correction_) {
        case Correction::None: break;
        case Correction::Goodman:
        case Correction::Gerber:
        case Correction::Morrow: {
            double shift = 0.0;
            if (!MeanShift(material, mean, &shift)) return kInfinity;
            lnRange += shift;
            break;
        }
        case Correction::Swt:
        case Correction::Walker: {
            // S' = 2 Smax^(1 - gamma) Sa^gamma, SWT with gamma = 1/2.
            const double amplitude = 0.5 * std::exp(lnRange);
            const double maximum = mean + amplitude;
            // A cycle whose maximum stress is not positive does no damage under these two
            // corrections; the return also keeps the logarithm below defined.
            if (!(maximum > 0.0)) return 0.0;
            const double gamma = correction_ == Correction::Swt ? 0.5 : parameters_.walkerGamma;
            // A range of 200 at mean 100 has amplitude 100 and maximum 200, so SWT gives 2 *
            // sqrt(200 * 100) = 283. At mean 0 maximum and amplitude agree and the range comes
            // back unchanged.
            lnRange = kLn2 + (1.0 - gamma) * std::log(maximum) + gamma * (lnRange - kLn2);
            break;
        }
        case Correction::Fkm: {
            // The equivalent amplitude at R = -1 on the four segments of the
            // Haigh diagram, by R = (M - Sa) / (M + Sa).
            const double a = 0.5 * std::exp(lnRange), m = mean, s1 = parameters_.fkmM, s2 = parameters_.fkmM2;
            // Neighbouring segments agree where they meet, so the damage has no jump there. For M
            // = 0.3, M2 = 0.1 and an amplitude of 100, means of 50, 200 and 400 give 115, 141.8
            // and 153.6. As M is below 1, the result stays positive and its logarithm is defined.
            double equivalent = 0.0;
            if (m < -a) {
                equivalent = a * (1.0 - s1);  // R > 1
            } else if (m <= a) {
                equivalent = a + s1 * m;  // -inf <= R <= 0
            } else if (m < 3.0 * a) {
                equivalent = (a + s2 * m) * (1.0 + s1) / (1.0 + s2);  // 0 < R < 0.5
            } else {
                equivalent = a * (1.0 + s1) * (1.0 + 3.0 * s2) / (1.0 + s2);  // R >= 0.5
            }
            lnRange = std::log(2.0 * equivalent);
            break;
        }
        case Correction::Interpolate: {
            // Damage per cycle linear in the mean stress between the two
            // curves around it; the end curves hold beyond them.
            const std::vector<CurveAtMean>& curves = material.curves;
            // At or beyond an outer curve that curve is used alone, without extrapolation. These
            // two returns also make sure that the search below finds an upper curve before the
            // vector ends.
            if (mean <= curves.front().meanStress)
                return BeyondCutoff(material, curves.front().curve.DamagePerCycle(lnRange));
            if (mean >= curves.back().meanStress)
                return BeyondCutoff(material, curves.back().curve.DamagePerCycle(lnRange));
            size_t upper = 1;
            while (curves[upper].meanStress < mean) ++upper;
            const CurveAtMean& below = curves[upper - 1];
            const CurveAtMean& above = curves[upper];
            // For curves at means 0 and 100, a mean of 25 has weight 0.25. Lives of 1e6 and 1e5
            // then give 0.75e-6 + 0.25e-5 = 3.25e-6 a cycle, a life of about 307,700. The cut-off
            // is applied to this blend, not to the two curves.
            const double weight = (mean - below.meanStress) / (above.meanStress - below.meanStress);
            return BeyondCutoff(material, (1.0 - weight) * below.curve.DamagePerCycle(lnRange) +
                                              weight * above.curve.DamagePerCycle(lnRange));
        }
    }
    return material.curves.front().curve.DamagePerCycle(lnRange);
}

// Gives the first point whose group is unmapped, so that a caller can name it; the damage methods
// below give NaN for such a point instead.
std::optional<int64_t> DamageModel::PointWithoutMaterial(const HistogramBatch& batch) const {
    if (batch.groups == nullptr) return std::nullopt;  // every point on material 0
    for (int64_t i = 0; i < batch.count; ++i) {
        if (MaterialOf(batch.groups[i]) < 0) return i;
    }
    return std::nullopt;
}

// Calls visit(c, damage per cycle) for the cells of a point in stored order until it returns
// false; c indexes the whole batch's arrays. The point's group must have a material, because -1
// would index materials_ here; callers test that first.
template <class Visit>
void DamageModel::VisitCells(const HistogramBatch& batch, int64_t point, double scale, Visit&& visit) const {
    const HistogramShape& shape = batch.shapes[point];
    const MaterialModel& material = materials_[batch.groups ? MaterialOf(batch.groups[point]) : 0];
    const std::array<double, kTabulatedBins>& logs = BinCentreLogs();
    const double lnWidth = std::log(shape.rangeWidth * scale) + material.lnRangeFactor;
    const uint32_t meanBins = shape.meanBins > 0 ? shape.meanBins : 1;
    const double meanWidth = shape.meanWidth * scale * material.meanFactor;
    // The scale applies to the histogram's stresses but not to the offset. With meanMin -100,
    // width 20, scale 2, factor 1 and offset 5, the first mean is -175 and mean bin 3 lies at -175
    // + 3 * 40 = -55.
    const double meanFirst =
        (shape.meanMin + 0.5 * shape.meanWidth) * scale * material.meanFactor + material.meanOffset;
    for (int64_t c = batch.cellStart[point]; c < batch.cellStart[point + 1]; ++c) {
        const uint32_t cell = batch.cells[c];
        // Cells are numbered range bin by range bin: with 64 mean bins, cell 200 is range bin 3
        // and mean bin 8.
        const uint32_t rangeBin = cell / meanBins;
        const uint32_t meanBin = cell - rangeBin * meanBins;
        // A single mean bin carries no mean stress of its own, so the offset alone remains.
        const double mean = meanBins > 1 ? meanFirst + meanBin * meanWidth : material.meanOffset;
        if (!visit(c, CellDamagePerCycle(material, LnBinCentre(logs, rangeBin) + lnWidth, mean))) return;
    }
}

double DamageModel::GeneralDamage(const HistogramBatch& batch, int64_t point, double scale) const {
    double damage = 0.0;
    VisitCells(batch, point, scale, [&](int64_t c, double perCycle) {
        // One failed cell decides the point, so the sum stops. Going on would multiply infinity by
        // a cycle count, and a negative count would turn the failure into minus infinity.
        if (perCycle == kInfinity) {
            damage = kInfinity;
            return false;
        }
        damage += batch.cycles[c] * perCycle;
        return true;
    });
    return damage;
}

// With ln S = ln(k + 0.5) + ln(rangeWidth * scale) + g_j, g_j the shift of
// the mean-stress correction of mean bin j, piece p gives
//   1 / N = e^-(intercept + slope * ln(rangeWidth * scale)) * (k + 0.5)^-slope * e^(-slope * g_j):
// a constant of the point, a power of the bin, a factor of the mean bin.
bool DamageModel::TabulatedDamage(const HistogramBatch& batch, int64_t point, double scale, Scratch& scratch,
                                  double* damage) const {
    constexpr double kExpRange = 700.0;
    const HistogramShape& shape = batch.shapes[point];
    const int materialIndex = batch.groups ? MaterialOf(batch.groups[point]) : 0;
    const MaterialModel& material = materials_[materialIndex];
    const int64_t first = batch.cellStart[point], end = batch.cellStart[point + 1];
    const uint32_t meanBins = shape.meanBins > 0 ? shape.meanBins : 1;
    // With one mean bin and no offset the mean is 0 for all cells, where the corrections handled
    // here shift nothing, so the mean table can be skipped.
    const bool corrected = correction_ != Correction::None && (meanBins > 1 || material.meanOffset != 0.0);
    // A mean table costs an exponential for each mean bin and piece, which does not pay for a
    // sparse point: 10 cells in 64 mean bins exceed the limit of 40 and go to the general path.
    // The range bins must fit the table, as it is indexed unchecked below.
    if (material.binPowers.empty() || shape.rangeBins > kTabulatedBins ||
        (corrected && meanBins > 4 * static_cast<uint64_t>(end - first))) {
        return false;
    }
    const std::vector<LogCurve::Piece>& pieces = material.curves.front().curve.pieces();
    const size_t count = pieces.size();
    const double lnWidth = std::log(shape.rangeWidth * scale) + material.lnRangeFactor;
    scratch.constant.resize(count);
    scratch.threshold.resize(count);
    for (size_t p = 0; p < count; ++p) {
        const double exponent = -(pieces[p].intercept + pieces[p].slope * lnWidth);
        // Keeps the constant clear of the ends of the double range, near e^709 and e^-708. The
        // negated comparison catches NaN too; false sends the point to GeneralDamage.
        if (!(std::fabs(exponent) < kExpRange)) return false;
        scratch.constant[p] = std::exp(exponent);
        // Moving the width to the side of the threshold lets the loop compare a bin's logarithm
        // directly, without an addition for each cell.
        scratch.threshold[p] = pieces[p].lnStressFrom - lnWidth;
    }
    const MeanTable* means = nullptr;
    if (corrected) {
        MeanTable* found = nullptr;
        // The key holds what a mean table depends on: the mean binning, the material and the
        // scale. The range width is left out, as it does not enter. Exact comparison of doubles is
        // intended; a table for a nearly equal scale would be wrong.
        for (MeanTable& table : scratch.means) {
            if (table.valid && table.meanMin == shape.meanMin && table.meanWidth == shape.meanWidth &&
                table.meanBins == meanBins && table.material == materialIndex && table.scale == scale) {
                found = &table;
                break;
            }
        }
        if (found == nullptr) {
            // Tables are replaced in turn. The counter only grows and its remainder picks the
            // slot.
            found = &scratch.means[scratch.nextMeanTable++ % kMeanTables];
            if (!FillMeanTable(shape, materialIndex, scale, found)) return false;
        }
        MeanTable& table = *found;
        means = &table;
    }
    const std::array<double, kTabulatedBins>& logs = BinCentreLogs();
    // rangeBin = floor((cell + 0.5) / meanBins), exact in doubles: the
    // quotient is at least 0.5 / meanBins from an integer, and the rounding
    // error below 2^32 * 2^-51 / meanBins.
    const double perMeanBin = 1.0 / meanBins;
    double sum = 0.0;
    for (int64_t c = first; c < end; ++c) {
        const uint32_t cell = batch.cells[c];
        const uint32_t rangeBin = static_cast<uint32_t>((cell + 0.5) * perMeanBin);
        const uint32_t meanBin = cell - rangeBin * meanBins;
        double lnBin = logs[rangeBin];
        if (corrected) {
            // Checked for cells that occur, so a failed mean bin without cells does no harm. True
            // is returned because infinity is a finished answer, not a reason to try the general
            // path.
            if (means->failed[meanBin]) {
                *damage = kInfinity;
                return true;
            }
            lnBin += means->shift[meanBin];
        }
        // Pieces run from the highest stress down, and the first one whose lower end the cell
        // reaches applies. A cell below the last piece adds nothing. The search restarts for each
        // cell, as the mean shift can move it either way.
        size_t p = 0;
        while (p < count && lnBin < scratch.threshold[p]) ++p;
        if (p == count) continue;
        // For N = 1e12 * S^-3 and width 10 the constant is 1e-12 * 10^3 = 1e-9 and bin 4 has 4.5^3
        // = 91.125, so a cycle does 9.1125e-8: the same as 45^3 * 1e-12.
        double perCycle = scratch.constant[p] * material.binPowers[p][rangeBin];
        if (corrected) perCycle *= means->meanFactor[meanBin * count + p];
        sum += batch.cycles[c] * perCycle;
    }
    *damage = sum;
    return true;
}

bool DamageModel::FillMeanTable(const HistogramShape& shape, int material, double scale, MeanTable* table) const {
    const MaterialModel& model = materials_[material];
    const std::vector<LogCurve::Piece>& pieces = model.curves.front().curve.pieces();
    const size_t count = pieces.size();
    const uint32_t meanBins = shape.meanBins > 0 ? shape.meanBins : 1;
    // Invalid until completely filled, so that a fill given up halfway cannot be found by a later
    // lookup.
    table->valid = false;
    table->shift.assign(meanBins, 0.0);
    table->meanFactor.assign(static_cast<size_t>(meanBins) * count, 1.0);
    table->failed.assign(meanBins, 0);
    for (uint32_t j = 0; j < meanBins; ++j) {
        const double cellMean = meanBins > 1 ? (shape.meanMin + (j + 0.5) * shape.meanWidth) * scale : 0.0;
        const double mean = cellMean * model.meanFactor + model.meanOffset;
        double shift = 0.0;
        if (!MeanShift(model, mean, &shift)) {
            // Failure is noted for the bin, not for the table, because the point at hand or a
            // later one may have no cells in it.
            table->failed[j] = 1;
            continue;
        }
        // The shift of 0 and the factors of 1 assigned above already stand for an uncorrected
        // mean.
        if (shift == 0.0) continue;
        table->shift[j] = shift;
        for (size_t p = 0; p < count; ++p) {
            const double factor = std::exp(-pieces[p].slope * shift);
            // A factor that overflows makes the whole table useless; the caller then takes the
            // general path.
            if (!std::isfinite(factor)) return false;
            table->meanFactor[j * count + p] = factor;
        }
    }
    table->meanMin = shape.meanMin;
    table->meanWidth = shape.meanWidth;
    table->meanBins = meanBins;
    table->material = material;
    table->scale = scale;
    table->valid = true;
    return true;
}

// The material is tested before either path, since both index materials_ with it. A Scratch
// carries mean tables from one call to the next and must stay with one model: its key names the
// material by number and knows nothing of the model.
double DamageModel::PointDamage(const HistogramBatch& batch, int64_t point, double scale, Scratch& scratch) const {
    if (batch.groups != nullptr && MaterialOf(batch.groups[point]) < 0) return std::nan("");
    double damage = 0.0;
    if (TabulatedDamage(batch, point, scale, scratch, &damage)) return damage;
    return GeneralDamage(batch, point, scale);
}

double DamageModel::PointDamage(const HistogramBatch& batch, int64_t point, double scale) const {
    // Starts with no cached mean tables, so for many points the overload above with one shared
    // Scratch does less work.
    Scratch scratch;
    return PointDamage(batch, point, scale, scratch);
}

// `cellDamage` needs room for the cells of this point and is filled from index 0, not from the
// point's place in the batch. Unlike GeneralDamage it goes on after a failed cell, so each cell
// gets its own value.
void DamageModel::CellDamage(const HistogramBatch& batch, int64_t point, double scale, double* cellDamage) const {
    const int64_t first = batch.cellStart[point];
    if (batch.groups != nullptr && MaterialOf(batch.groups[point]) < 0) {
        std::fill(cellDamage, cellDamage + (batch.cellStart[point + 1] - first), std::nan(""));
        return;
    }
    VisitCells(batch, point, scale, [&](int64_t c, double perCycle) {
        // Failure is written as plus infinity whatever the cycle count, as the product would be
        // minus infinity for a negative one.
        cellDamage[c - first] = perCycle == kInfinity ? kInfinity : batch.cycles[c] * perCycle;
        return true;
    });
}

void DamageModel::Damage(const HistogramBatch& batch, double scale, double* damage) const {
    // One Scratch for the batch, so that points with the same mean binning and material share a
    // table.
    Scratch scratch;
    for (int64_t i = 0; i < batch.count; ++i) damage[i] = PointDamage(batch, i, scale, scratch);
}

// The search for points that PrepareScaledPoint turns down. It needs no derivative and assumes
// just that damage grows with the scale; each trial is a full PointDamage.
double DamageModel::SearchGeneral(const HistogramBatch& batch, int64_t point, double lnTarget, double lnTolerance,
                                  Scratch& scratch) const {
    const double lnLimit = std::log(kScaleLimit);
    // f(x) = ln D(e^x) - ln target: increasing in x, -inf for no damage,
    // +inf for failure.
    auto f = [&](double x) {
        const double d = PointDamage(batch, point, std::exp(x), scratch);
        // Damage that is not above 0 counts as too little, and so does NaN: a point without a
        // material ends with an infinite scale.
        return d > 0.0 ? std::log(d) - lnTarget : -kInfinity;
    };
    const double f0 = f(0.0);
    if (f0 == 0.0) {
        return 1.0;
    }
    // Bracket the root, [lo, hi] with f(lo) < 0 <= f(hi), by steps
    // that double away from s = 1.
    double lo = 0.0, hi = 0.0, flo = f0, fhi = f0;
    bool bracketed = false;
    // The sign at scale 1 gives the direction, and the steps reach scales 2, 8 and 128, or their
    // inverses. The end left behind moves along, so the bracket is just the last step. Clamping to
    // the limit ends the loop.
    for (double step = std::numbers::ln2;; step *= 2.0) {
        if (f0 < 0.0) {
            const double x = std::min(lo + step, lnLimit), fx = f(x);
            if (fx >= 0.0) {
                hi = x, fhi = fx, bracketed = true;
                break;
            }
            lo = x, flo = fx;
            if (x >= lnLimit) break;
        } else {
            const double x = std::max(hi - step, -lnLimit), fx = f(x);
            if (fx < 0.0) {
                lo = x, flo = fx, bracketed = true;
                break;
            }
            hi = x, fhi = fx;
            if (x <= -lnLimit) break;
        }
    }
    if (!bracketed) {
        // The limit was reached without a change of sign: infinity when the damage stayed too
        // small, 0 when it stayed too large.
        return f0 < 0.0 ? kInfinity : 0.0;
    }
    if (fhi == 0.0) {
        return std::exp(hi);
    }
    // Illinois regula falsi where both ends are finite, bisection
    // otherwise; after a secant step a probe one tolerance across the
    // estimate closes the bracket when the estimate is good.
    int side = 0;
    double root = std::nan("");
    for (int iteration = 0; iteration < 400 && hi - lo > 2.0 * lnTolerance; ++iteration) {
        const bool secant = std::isfinite(flo) && std::isfinite(fhi);
        // Bisection must serve while an end is infinite, because the secant formula would yield
        // NaN or an end itself.
        double x = secant ? lo - flo * (hi - lo) / (fhi - flo) : 0.5 * (lo + hi);
        if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
        const double fx = f(x);
        if (fx == 0.0) {
            root = x;
            break;
        }
        if (fx < 0.0) {
            lo = x, flo = fx;
            // The same end has moved twice in a row. Halving the value kept for the other end
            // pulls the next secant towards it; otherwise that end could stay put and the bracket
            // hardly shrink. From then on the kept value is a weight, not the function's value.
            if (side == -1) fhi /= 2.0;
            side = -1;
        } else {
            hi = x, fhi = fx;
            if (side == 1) flo /= 2.0;
            side = 1;
        }
        if (secant && hi - lo > 2.0 * lnTolerance) {
            // With a tolerance of 0.01 and f below 0 at x = 0.300, the probe is at 0.310. If f is
            // not below 0 there, the bracket is [0.300, 0.310] and the loop ends.
            const double probe = fx < 0.0 ? x + lnTolerance : x - lnTolerance;
            if (probe > lo && probe < hi) {
                const double fp = f(probe);
                if (fp == 0.0) {
                    root = probe;
                    break;
                }
                if (fp < 0.0)
                    lo = probe, flo = fp;
                else
                    hi = probe, fhi = fp;
            }
        }
    }
    // The middle of a bracket no wider than two tolerances is within one tolerance of the root; an
    // exact hit is taken as it is.
    return std::exp(std::isnan(root) ? 0.5 * (lo + hi) : root);
}

// MeanShift at scale s together with its derivative by ln s, which Newton's method needs.
// `meanAtOne` is the mean at scale 1 without the offset, since the offset does not scale. False
// means static failure at this scale.
bool DamageModel::ScaledMeanShift(const MaterialModel& material, double meanAtOne, double s, double* shift,
                                  double* slope) const {
    const double mean = meanAtOne * s + material.meanOffset;
    *slope = 0.0;
    if (!MeanShift(material, mean, shift)) return false;
    if (*shift == 0.0) return true;
    // d shift / d ln s from r = mean / limit, dr / d ln s = meanAtOne s / limit.
    const double limit = correction_ == Correction::Morrow ? parameters_.morrowSigmaF : material.uts;
    // With a limit of 500, meanAtOne 100, s = 1 and no offset, both ratios are 0.2: Goodman's
    // derivative is 0.2 / 0.8 = 0.25, Gerber's 0.08 / 0.96 = 0.083.
    const double ratio = mean / limit, ratioSlope = meanAtOne * s / limit;
    *slope = correction_ == Correction::Gerber ? 2.0 * ratio * ratioSlope / (1.0 - ratio * ratio)
                                               : ratioSlope / (1.0 - ratio);
    return true;
}

// Does once what does not depend on the scale: groups the cells by mean bin and stores cycles
// times (k + 0.5)^-slope for each cell and piece. False sends the point to SearchGeneral. The
// buffers in `scaled` are reused from point to point, and it keeps a pointer into this model,
// which must outlive it.
bool DamageModel::PrepareScaledPoint(const HistogramBatch& batch, int64_t point, ScaledPoint* scaled) const {
    if (!Separable()) return false;
    if (batch.groups != nullptr && MaterialOf(batch.groups[point]) < 0) return false;
    const HistogramShape& shape = batch.shapes[point];
    const MaterialModel& material = materials_[batch.groups ? MaterialOf(batch.groups[point]) : 0];
    const std::vector<LogCurve::Piece>& pieces = material.curves.front().curve.pieces();
    const size_t count = pieces.size();
    const int64_t first = batch.cellStart[point], end = batch.cellStart[point + 1];
    const size_t cells = static_cast<size_t>(end - first);
    const uint32_t meanBins = shape.meanBins > 0 ? shape.meanBins : 1;
    const bool corrected = correction_ != Correction::None;
    scaled->material = &material;
    scaled->lnWidth = std::log(shape.rangeWidth) + material.lnRangeFactor;
    scaled->pieces = count;
    // Emptied because groups are appended below; the other vectors are merely resized, as their
    // elements are overwritten.
    scaled->groups.clear();
    scaled->lnBin.resize(cells);
    scaled->weight.resize(cells * count);
    scaled->constant.resize(count);
    scaled->threshold.resize(count);
    scaled->partial.resize(count);
    // The cells grouped by mean bin (all in one without a correction),
    // each group in ascending range bins. rangeBin = floor((cell + 0.5) /
    // meanBins), exact in doubles as in TabulatedDamage.
    std::vector<std::pair<uint32_t, uint32_t>>& order = scaled->order;
    std::vector<uint32_t>& rangeBins = scaled->rangeBins;
    order.resize(cells);
    rangeBins.resize(cells);
    const uint32_t* pointCells = batch.cells + first;
    const double perMeanBin = 1.0 / meanBins;
    // In ascending cells the range bins of any one mean bin ascend as well, so grouping that keeps
    // the order is enough and no comparison of range bins is needed.
    bool ascending = true;  // as a file stores them
    for (size_t c = 0; c < cells; ++c) {
        const uint32_t rangeBin = static_cast<uint32_t>((pointCells[c] + 0.5) * perMeanBin);
        rangeBins[c] = rangeBin;
        // The second member remembers the place in the point, through which range bin and cycles
        // are found after sorting. Without a correction the first is 0 throughout, which makes one
        // group.
        order[c] = {corrected ? pointCells[c] - rangeBin * meanBins : 0u, static_cast<uint32_t>(c)};
        ascending = ascending && (c == 0 || pointCells[c] > pointCells[c - 1]);
    }
    if (!ascending) {
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : rangeBins[a.second] < rangeBins[b.second];
        });
    } else if (corrected && meanBins <= kCountedMeanBins) {
        // A counting sort: the cells of each mean bin keep their order.
        std::vector<uint32_t>& start = scaled->binStart;
        std::vector<std::pair<uint32_t, uint32_t>>& sorted = scaled->sorted;
        start.assign(meanBins + 1, 0);
        sorted.resize(cells);
        // Counts go one place up, so that the running sum turns them into first positions. Mean
        // bins 0, 2, 0, 1 give counts 0, 2, 1, 1 and starts 0, 2, 3, 4: bin 0 fills places 0 and
        // 1, bin 1 place 2, bin 2 place 3.
        for (size_t c = 0; c < cells; ++c) ++start[order[c].first + 1];
        for (uint32_t j = 0; j < meanBins; ++j) start[j + 1] += start[j];
        for (size_t c = 0; c < cells; ++c) sorted[start[order[c].first]++] = order[c];
        order.swap(sorted);
    } else if (corrected) {
        // Pairs with equal mean bins compare by their place in the point, which for ascending
        // cells is also the order of their range bins.
        std::sort(order.begin(), order.end());
    }
    const std::array<double, kTabulatedBins>& logs = BinCentreLogs();
    for (size_t i = 0; i < cells; ++i) {
        const auto [meanBin, c] = order[i];
        if (scaled->groups.empty() || (corrected && order[i - 1].first != meanBin)) {
            MeanGroup group;
            group.meanAtOne =
                meanBins > 1 ? (shape.meanMin + (meanBin + 0.5) * shape.meanWidth) * material.meanFactor : 0.0;
            group.first = static_cast<uint32_t>(i);
            // Goodman and Gerber leave a mean <= 0 as it is.
            const bool neverShifted = (correction_ == Correction::Goodman || correction_ == Correction::Gerber) &&
                                      group.meanAtOne <= 0.0 && material.meanOffset <= 0.0;
            // Marks a group whose mean moves with the scale, so that its shift has to be found
            // anew at each trial. For the others it is settled here once.
            group.scaled = corrected && group.meanAtOne != 0.0 && !neverShifted;
            if (corrected && !group.scaled) {
                double slope = 0.0;
                // Passing 0 for the mean leaves the offset alone. That also suits a group with a
                // mean below 0 that is never shifted: its offset is not above 0 either, so the
                // shift comes out as 0.
                group.failed = !ScaledMeanShift(material, 0.0, 1.0, &group.shift, &slope);
            }
            scaled->groups.push_back(group);
        }
        scaled->groups.back().end = static_cast<uint32_t>(i + 1);
        const uint32_t rangeBin = rangeBins[c];
        const double cycles = batch.cycles[first + c];
        scaled->lnBin[i] = LnBinCentre(logs, rangeBin);
        const bool tabulated = rangeBin < kTabulatedBins && !material.binPowers.empty();
        for (size_t p = 0; p < count; ++p) {
            const double power =
                tabulated ? material.binPowers[p][rangeBin] : std::exp(-pieces[p].slope * scaled->lnBin[i]);
            const double weight = cycles * power;
            // A weight that overflows, or vanishes although there are cycles, would falsify the
            // sums at all scales, so the point goes to the general search.
            if (!std::isfinite(weight) || (weight == 0.0 && cycles != 0.0)) return false;
            scaled->weight[i * count + p] = weight;
        }
    }
    return true;
}

// Gives ln D(e^x) - ln target and its derivative by x. The constants and thresholds are worked out
// once a piece and the stored weights are just added up, so a trial takes no exponential for each
// cell. It overwrites parts of `scaled`, which therefore serves one thread.
DamageModel::Trial DamageModel::EvaluateScaledPoint(ScaledPoint& scaled, double x, double lnTarget,
                                                    const HistogramBatch& batch, int64_t point,
                                                    Scratch& scratch) const {
    constexpr double kExpRange = 700.0;
    const double s = std::exp(x);
    // A factor out of the range of a double: the general path at this s.
    auto general = [&] {
        const double d = PointDamage(batch, point, s, scratch);
        // The NaN slope tells SolveLnScale that this value comes without a derivative, so it
        // brackets instead of taking a Newton step.
        return Trial{d > 0.0 ? std::log(d) - lnTarget : -kInfinity, std::nan("")};
    };
    const MaterialModel& material = *scaled.material;
    const std::vector<LogCurve::Piece>& pieces = material.curves.front().curve.pieces();
    const size_t count = scaled.pieces;
    const double lnWidth = scaled.lnWidth + x;
    for (size_t p = 0; p < count; ++p) {
        const double exponent = -(pieces[p].intercept + pieces[p].slope * lnWidth);
        if (!(std::fabs(exponent) < kExpRange)) return general();
        scaled.constant[p] = std::exp(exponent);
        scaled.threshold[p] = pieces[p].lnStressFrom - lnWidth;
    }
    double sum = 0.0, sumSlope = 0.0;
    for (const MeanGroup& group : scaled.groups) {
        double shift = group.shift, shiftSlope = 0.0;
        if (group.scaled ? !ScaledMeanShift(material, group.meanAtOne, s, &shift, &shiftSlope) : group.failed) {
            return Trial{kInfinity, std::nan("")};
        }
        // From the largest range down, the piece only moves on; below the
        // last piece no cell does damage.
        std::fill(scaled.partial.begin(), scaled.partial.end(), 0.0);
        // With thresholds 2.0 and 1.0 and bin logarithms 2.5, 1.5 and 0.5, the first cell goes to
        // piece 0, the second closes it and goes to piece 1, and the third closes that and ends
        // the walk. This needs range bins that ascend within the group.
        size_t p = 0;
        double sumOfPiece = 0.0;
        for (uint32_t c = group.end; c-- > group.first;) {
            const double lnBin = scaled.lnBin[c] + shift;
            while (p < count && lnBin < scaled.threshold[p]) {
                scaled.partial[p] = sumOfPiece;
                sumOfPiece = 0.0;
                ++p;
            }
            if (p == count) break;
            sumOfPiece += scaled.weight[c * count + p];
        }
        // The piece in use when the cells run out has not been stored by the loop above; without
        // this its damage would be lost.
        if (p < count) scaled.partial[p] = sumOfPiece;
        for (size_t q = 0; q < count; ++q) {
            if (scaled.partial[q] == 0.0) continue;
            const double factor = shift == 0.0 ? 1.0 : std::exp(-pieces[q].slope * shift);
            const double term = scaled.constant[q] * factor * scaled.partial[q];
            sum += term;
            // The ln of the corrected range changes by 1 + shiftSlope for each unit of x. With
            // slope -3 and shiftSlope 0.25, a term changes by 3.75 times itself.
            sumSlope += term * -pieces[q].slope * (1.0 + shiftSlope);
        }
    }
    if (!std::isfinite(sum) || !std::isfinite(sumSlope)) return general();
    if (!(sum > 0.0)) return Trial{-kInfinity, std::nan("")};
    // The derivative of ln D is D'/D, hence the quotient; the test above has made sure that the
    // sum is positive.
    return Trial{std::log(sum) - lnTarget, sumSlope / sum};
}

// Estimates the root as if the piece of highest stress held for all stresses and the mean shifts
// stayed as they are at scale 1. It merely chooses where SolveLnScale begins, so a poor estimate
// costs trials, not accuracy; 0, that is scale 1, serves when there is none.
double DamageModel::FirstTrial(const ScaledPoint& scaled, double lnTarget, double lnLimit) const {
    const LogCurve::Piece& top = scaled.material->curves.front().curve.pieces().front();
    const size_t count = scaled.pieces;
    double weights = 0.0;
    for (const MeanGroup& group : scaled.groups) {
        double shift = group.shift, slope = 0.0;
        if (group.scaled ? !ScaledMeanShift(*scaled.material, group.meanAtOne, 1.0, &shift, &slope) : group.failed) {
            return 0.0;
        }
        double sum = 0.0;
        for (uint32_t c = group.first; c < group.end; ++c) sum += scaled.weight[c * count];
        weights += std::exp(-top.slope * shift) * sum;
    }
    if (!(weights > 0.0) || !std::isfinite(weights)) return 0.0;
    // Solves the power law for x. With slope -3 and a damage of 0.125 at scale 1, a target of 1
    // gives x = ln 8 / 3 = ln 2, a scale of 2.
    const double x = (std::log(weights) - top.intercept - lnTarget) / top.slope - scaled.lnWidth;
    return std::isfinite(x) ? std::clamp(x, -lnLimit, lnLimit) : 0.0;
}

bool DamageModel::LinearScale(const ScaledPoint& scaled, double lnTarget, double lnLimit, double* scale) const {
    const std::vector<LogCurve::Piece>& pieces = scaled.material->curves.front().curve.pieces();
    // The closed form needs a single power law at all stresses: a second piece or a lower end
    // would let cells change piece, or drop out, as the scale moves.
    if (pieces.size() != 1 || pieces[0].lnStressFrom != -kInfinity) return false;
    // D(s) = e^-(intercept + slope * (lnWidth + ln s)) * W.
    double weights = 0.0;
    for (const MeanGroup& group : scaled.groups) {
        // A shift that depends on the scale breaks the power law. A failed group stays failed at
        // all scales; the search then sees infinite damage down to the limit and gives 0.
        if (group.scaled || group.failed) return false;
        double sum = 0.0;
        for (uint32_t c = group.first; c < group.end; ++c) sum += scaled.weight[c];
        weights += std::exp(-pieces[0].slope * group.shift) * sum;
    }
    if (!std::isfinite(weights)) return false;
    // No scale can bring a point without positive damage to the target, so the answer is complete
    // and no search follows.
    if (!(weights > 0.0)) {
        *scale = kInfinity;
        return true;
    }
    const double x = (std::log(weights) - pieces[0].intercept - lnTarget) / pieces[0].slope - scaled.lnWidth;
    *scale = x > lnLimit ? kInfinity : x < -lnLimit ? 0.0 : std::exp(x);
    return true;
}

// Takes the cheapest way that fits each point: the closed form, Newton's method on the prepared
// point, or the general search if it cannot be prepared. `targetDamage` must be above 0 for its
// logarithm to be finite.
void DamageModel::ScaleForDamage(const HistogramBatch& batch, double targetDamage, double tolerance,
                                 double* scale) const {
    const double lnTarget = std::log(targetDamage);
    const double lnLimit = std::log(kScaleLimit);
    // A relative tolerance on the scale becomes a distance in ln scale: 0.01 gives 0.00995.
    const double lnTolerance = std::log1p(tolerance);
    Scratch scratch;
    ScaledPoint scaled;
    for (int64_t p = 0; p < batch.count; ++p) {
        if (!PrepareScaledPoint(batch, p, &scaled)) {
            scale[p] = SearchGeneral(batch, p, lnTarget, lnTolerance, scratch);
            continue;
        }
        if (LinearScale(scaled, lnTarget, lnLimit, &scale[p])) continue;
        scale[p] = SolveLnScale([&](double x) { return EvaluateScaledPoint(scaled, x, lnTarget, batch, p, scratch); },
                                lnTolerance, lnLimit, FirstTrial(scaled, lnTarget, lnLimit));
    }
}

double LifeFromDamage(double damage, double unitsPerRepeat) {
    // Tested apart so that zero damage gives an infinite life even when unitsPerRepeat is 0, where
    // the division would give NaN. Otherwise 1000 units at a damage of 0.004 give 250,000, and
    // infinite damage gives a life of 0.
    if (damage == 0.0) return kInfinity;
    return unitsPerRepeat / damage;
}

std::vector<int64_t> WorstRows(const double* damage, int64_t rows, int64_t count) {
    std::vector<int64_t> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), int64_t{0});
    const int64_t kept = std::clamp<int64_t>(count, 0, rows);
    // Sorts no more than the rows kept. Equal damage is ordered by row number, which makes the
    // result repeatable: damages 0.1, 0.5, 0.5 with count 2 give rows 1 and 2. A negative count
    // has become 0 and one above `rows` is cut to it.
    std::partial_sort(order.begin(), order.begin() + kept, order.end(), [damage](int64_t a, int64_t b) {
        return damage[a] > damage[b] || (damage[a] == damage[b] && a < b);
    });
    order.resize(static_cast<size_t>(kept));
    return order;
}

}  // namespace xrb::fatigue
