// Palmgren-Miner damage of rainflow histograms against S-N curves, with a
// mean-stress correction, a load scale factor and a certainty of survival,
// for many points at once; and the scale factor that gives a target life.
//
// A cell (range bin k, mean bin j) of n cycles stands for n cycles of range
// S = (k + 0.5) * rangeWidth * scale at mean M = (meanMin + (j + 0.5) *
// meanWidth) * scale (M = 0 in a histogram of one mean bin). The damage of
// a point is D = sum n / N(S', M), with S' the corrected range and N the
// design life of the point's material. docs/fatigue.md states it in full.
#ifndef XRB_FATIGUE_DAMAGE_MODEL_H
#define XRB_FATIGUE_DAMAGE_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fatigue/sn_curve.h"
#include "xrbbulk.h"

namespace xrb::fatigue {

// With Sa = S / 2 and Smax = M + Sa of a cell's range S and mean M:
//   Swt     S' = 2 sqrt(Smax Sa); Smax <= 0 does no damage
//   Walker  S' = 2 Smax^(1 - gamma) Sa^gamma; Smax <= 0 does no damage
//   Morrow  S' = S / (1 - M / sigmaF); M >= sigmaF is failure
//   Fkm     the four segments of the FKM guideline's Haigh diagram with
//           the mean-stress sensitivities M (R <= 0) and M2 (0 < R < 0.5)
enum class Correction { None, Goodman, Gerber, Interpolate, Swt, Walker, Morrow, Fkm };

// "None", "Goodman", "Gerber", "Interpolate" (the texts of the parameter
// key StressDamageModel), "SWT", "Walker", "Morrow", "FKM".
const char* CorrectionName(Correction correction);
// One of the four texts of StressDamageModel, exactly as the file has it.
std::optional<Correction> CorrectionFromName(const std::string& name);

// The parameters of the corrections that take one.
struct CorrectionParameters {
    double walkerGamma = 0.5;   // 0 < gamma <= 1
    double morrowSigmaF = 0.0;  // > 0
    double fkmM = 0.0;          // 0 <= M < 1
    double fkmM2 = -1.0;        // >= 0; negative: M / 3
};

// What the file's material set says, and the user's curves for it (one, or
// several at different mean stresses for Interpolate).
// The stress of a cell of this material is, before the correction,
// range Kf * m * S and mean m * M + offset (m = stressMultiplier); with a
// cutoff > 0 a cycle whose design life exceeds it does no damage.
struct Material {
    double uts = 0.0;     // key UTS
    double stdErr = 0.0;  // key StdErr: standard deviation of log10 N
    std::vector<SNCurve> curves;
    double kf = 1.0;                // key Kf, > 0
    double stressMultiplier = 1.0;  // key StressMultiplier, > 0
    double stressOffset = 0.0;      // key StressOffset
    double cutoff = 0.0;            // key Cutoff: cycles; 0 none
};

struct DamageSettings {
    std::vector<Material> materials;  // indexed by material number of the file
    Correction correction = Correction::None;
    CorrectionParameters parameters;
    Miner miner = Miner::AsGiven;
    double designCriterion = 50.0;  // percent certainty of survival, 0 < p < 100
    // Group number of a record -> material index; other groups use material
    // 0, or no material when otherGroupsUnmapped (MaterialOf gives -1).
    std::vector<std::pair<int, int>> groupMaterials;
    bool otherGroupsUnmapped = false;
};

// The histogram shape of one point, as the file stores it and the bulk
// interface hands it out.
using HistogramShape = XRBHistShape;

// The histograms of `count` points: point i has shape shapes[i] and cells
// cells[cellStart[i] .. cellStart[i + 1]) (cell = rangeBin * meanBins +
// meanBin) holding cycles[...]. groups[i] is the record's group number;
// null groups put every point on material 0.
struct HistogramBatch {
    int64_t count = 0;
    const HistogramShape* shapes = nullptr;
    const int64_t* cellStart = nullptr;
    const uint32_t* cells = nullptr;
    const double* cycles = nullptr;
    const int16_t* groups = nullptr;
};

class DamageModel {
public:
    // Checks every setting before anything is computed. 0, with korlib's
    // error record (KOR_ERR_ARGUMENT, a message that names the setting)
    // under `function`, when one is wrong.
    static int Build(const DamageSettings& settings, const char* function, DamageModel* model);

    // damage[i] for each point of the batch, at load scale `scale` (> 0,
    // finite, checked by the caller); +infinity for a point with a cycle at
    // a mean stress at or above UTS (failure).
    void Damage(const HistogramBatch& batch, double scale, double* damage) const;
    double PointDamage(const HistogramBatch& batch, int64_t point, double scale) const;
    // The damage n / N of each cell of one point, in cell order, into
    // cellDamage[0 .. cells of the point); +infinity for a failed cell.
    void CellDamage(const HistogramBatch& batch, int64_t point, double scale, double* cellDamage) const;

    // For each point, the load scale factor s at which the damage is
    // `targetDamage` (> 0), to relative `tolerance`: the true s lies in
    // [result / (1 + tolerance), result * (1 + tolerance)]. +infinity when
    // no scale up to kScaleLimit reaches it (a point without cycles).
    void ScaleForDamage(const HistogramBatch& batch, double targetDamage, double tolerance, double* scale) const;

    static constexpr double kScaleLimit = 1e100;

    // The z of the certainty of survival: the quantile of 1 - p / 100.
    double survivalQuantile() const { return z_; }
    // The material of a record with this group number; -1 for none.
    int MaterialOf(int16_t group) const { return materialOfGroup_[static_cast<int>(group) - kLowestGroup]; }
    // Whether each point of the batch has a material; else the first point
    // without one.
    std::optional<int64_t> PointWithoutMaterial(const HistogramBatch& batch) const;

private:
    static constexpr int kLowestGroup = -32768;
    static constexpr int kGroupNumbers = 65536;

    struct CurveAtMean {
        double meanStress;
        LogCurve curve;
    };
    struct MaterialModel {
        double uts = 0.0;
        double lnRangeFactor = 0.0;  // ln(Kf * StressMultiplier)
        double meanFactor = 1.0, meanOffset = 0.0;
        std::vector<CurveAtMean> curves;  // ascending mean stress
        // Under Interpolate the Cutoff (0: none), applied to the
        // interpolated life; the other corrections end the curve there.
        double cutoff = 0.0;
        // For the fast path (one curve, no Interpolate): binPowers[p][k] =
        // (k + 0.5)^-slope of piece p for the tabulated range bins, so that
        // the damage per cycle of a cell is a product of three factors;
        // empty when the powers leave the range of a double.
        std::vector<std::vector<double>> binPowers;
    };
    // Per-point factors of the fast path, kept between points.
    // The mean-bin factors of one (meanMin, meanWidth, meanBins, material,
    // scale): the shift of ln S, the factor of each piece, failure.
    struct MeanTable {
        bool valid = false;
        double meanMin = 0.0, meanWidth = 0.0, scale = 0.0;
        uint32_t meanBins = 0;
        int material = 0;
        std::vector<double> shift, meanFactor;  // per mean bin (and piece)
        std::vector<uint8_t> failed;            // per mean bin
    };
    static constexpr size_t kMeanTables = 16;
    struct Scratch {
        std::vector<double> constant, threshold;  // per piece
        // Points of a file often share their mean bins: the tables of the
        // last few, replaced in turn.
        std::array<MeanTable, kMeanTables> means;
        size_t nextMeanTable = 0;
    };
    // Fills `table` for the point's mean bins; false when a factor leaves
    // the range of a double.
    bool FillMeanTable(const HistogramShape& shape, int material, double scale, MeanTable* table) const;
    // The damage of one point with the tabulated powers; false when the
    // point needs the general path (untabulated bins, factors out of range).
    bool TabulatedDamage(const HistogramBatch& batch, int64_t point, double scale, Scratch& scratch,
                         double* damage) const;
    double GeneralDamage(const HistogramBatch& batch, int64_t point, double scale) const;
    double PointDamage(const HistogramBatch& batch, int64_t point, double scale, Scratch& scratch) const;

    // One point's cells in the form the search for its scale evaluates at
    // many trial scales s = e^x: all that does not depend on s, computed
    // once. A cell of bin k has ln S = lnBin + lnWidth + x + the shift of
    // its mean group, and on piece p the damage per cycle
    //   e^-(intercept + slope * (lnWidth + x)) * (k + 0.5)^-slope * e^(-slope * shift);
    // weight[c * pieces + p] holds its cycles times the middle factor.
    struct MeanGroup {
        double meanAtOne = 0.0;       // the cells' mean at s = 1 less StressOffset
        bool scaled = false;          // whether the shift depends on s
        bool failed = false;          // of a group whose shift does not
        double shift = 0.0;           // of a group whose shift does not
        uint32_t first = 0, end = 0;  // its cells
    };
    struct ScaledPoint {
        const MaterialModel* material = nullptr;
        double lnWidth = 0.0;  // ln(rangeWidth * Kf * StressMultiplier)
        size_t pieces = 0;
        std::vector<MeanGroup> groups;
        std::vector<double> lnBin, weight;
        // While preparing: (mean bin, cell) pairs, range bins per cell,
        // the counting sort's starts per mean bin.
        std::vector<std::pair<uint32_t, uint32_t>> order, sorted;
        std::vector<uint32_t> rangeBins, binStart;
        std::vector<double> constant, threshold, partial;  // per piece, per trial
    };
    // ln D - lnTarget at s = e^x and its derivative in x (NaN when unknown).
    struct Trial {
        double value;
        double slope;
    };
    // Fills `scaled` for the point; false when the point needs the general
    // path (a correction that is not a factor of the mean, weights out of
    // the range of a double).
    bool PrepareScaledPoint(const HistogramBatch& batch, int64_t point, ScaledPoint* scaled) const;
    Trial EvaluateScaledPoint(ScaledPoint& scaled, double x, double lnTarget, const HistogramBatch& batch,
                              int64_t point, Scratch& scratch) const;
    // Where the search for the point's scale starts: the x at which the
    // damage is the target with every cell on the top piece of the curve
    // and the mean shifts of s = 1; 0 where that has no finite answer.
    double FirstTrial(const ScaledPoint& scaled, double lnTarget, double lnLimit) const;
    // The closed form of a point on one piece of slope whose cells keep
    // their shifts at every scale: ln D is linear in x. False when the point
    // is not of that form.
    bool LinearScale(const ScaledPoint& scaled, double lnTarget, double lnLimit, double* scale) const;
    // The shift of ln S of a cell of mean meanAtOne * s + StressOffset and
    // its derivative in ln s; false for failure.
    bool ScaledMeanShift(const MaterialModel& material, double meanAtOne, double s, double* shift, double* slope) const;
    // The bracketing search on PointDamage for a point without the
    // ScaledPoint form: regula falsi, bisection where an end is infinite.
    double SearchGeneral(const HistogramBatch& batch, int64_t point, double lnTarget, double lnTolerance,
                         Scratch& scratch) const;

    double CellDamagePerCycle(const MaterialModel& material, double lnRange, double mean) const;
    // perCycle, or 0 when its life is above the material's interpolated cut-off.
    static double BeyondCutoff(const MaterialModel& material, double perCycle);
    // For the corrections that divide the range by a factor of the mean
    // alone: the shift of ln S at `mean`; false for failure.
    bool MeanShift(const MaterialModel& material, double mean, double* shift) const;
    bool Separable() const;
    // Calls visit(cell index, damage per cycle) for each cell of the point
    // until visit returns false.
    template <class Visit>
    void VisitCells(const HistogramBatch& batch, int64_t point, double scale, Visit&& visit) const;

    Correction correction_ = Correction::None;
    CorrectionParameters parameters_;
    double z_ = 0.0;
    std::vector<MaterialModel> materials_;
    std::vector<int16_t> materialOfGroup_;
};

// Life in equivalent units from a point's damage: unitsPerRepeat / damage
// (infinite for no damage, 0 for failure).
double LifeFromDamage(double damage, double unitsPerRepeat);

// The rows of the `count` largest damages, largest first (ties: lower row
// first).
std::vector<int64_t> WorstRows(const double* damage, int64_t rows, int64_t count);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_DAMAGE_MODEL_H
