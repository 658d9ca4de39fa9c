// The damage core against closed forms: constant amplitude, two slopes, the
// mean-stress corrections, the certainty of survival, failure cells, the
// back-calculation of the scale factor, and every refused setting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fatigue/damage_model.h"
#include "fatigue/normal_quantile.h"
#include "korlib.h"
#include "test_support.h"

namespace {

using xrb::fatigue::Correction;
using xrb::fatigue::DamageModel;
using xrb::fatigue::DamageSettings;
using xrb::fatigue::HistogramBatch;
using xrb::fatigue::HistogramShape;
using xrb::fatigue::Material;
using xrb::fatigue::SNCurve;

// Stands for three things here: no knee when given as nc1, failure when it is a damage, and an
// unreachable target when it is a scale.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Passed to Build as the name of the calling function; the refusal test expects it back from
// LastErrorFunction.
constexpr const char* kFunction = "DamageModelTest";

// Left at its default, nc1 = infinity makes a curve of one slope: with b1 < 0 the transition
// stress sri1 * nc1^b1 is then 0, so no positive range falls below it and b2 is not used.
SNCurve Slopes(double sri1, double b1, double nc1 = kInf, double b2 = 0.0) {
    SNCurve curve;
    curve.sri1 = sri1;
    curve.b1 = b1;
    curve.nc1 = nc1;
    curve.b2 = b2;
    return curve;
}

// N at stress range S on the slope form, written out.
double LifeAt(const SNCurve& c, double s) {
    // The stress at which the two slopes meet. For sri1 1000, b1 -0.25 and nc1 1e6 it is 1000 *
    // (1e6)^-0.25 = 31.62; for nc1 = infinity it is 0.
    const double transition = c.sri1 * std::pow(c.nc1, c.b1);
    // Inverts S = sri1 * N^b1. With sri1 1000 and b1 -0.25, S = 35 gives N = 0.035^-4, about
    // 6.7e5, which is still below the transition life of 1e6.
    if (s >= transition) return std::pow(s / c.sri1, 1.0 / c.b1);
    // A second slope of 0 is an endurance limit: the life is infinite, so cycles / life comes out
    // as a damage of exactly 0.
    if (c.b2 == 0.0) return kInf;
    // Anchored at the point (transition, nc1), so both slopes give nc1 there and the curve has no
    // jump. For S = 25 on the curve above with b2 -0.1, N = 1e6 * (31.62 / 25)^10 = 1.6^5 * 1e6,
    // about 1.05e7.
    return c.nc1 * std::pow(s / transition, 1.0 / c.b2);
}

// Points built cell by cell: (range bin, mean bin, cycles), one shape each.
struct Points {
    std::vector<HistogramShape> shapes;
    // Holds one entry more than there are points: the cells of point i are cellStart[i] up to, but
    // not including, cellStart[i + 1]. The leading 0 must be there before the first Add.
    std::vector<int64_t> cellStart{0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
    std::vector<int16_t> groups;

    struct Cell {
        uint32_t rangeBin, meanBin;
        double cycles;
    };
    // Appends one point to the parallel arrays. An empty cell list is allowed and gives a point
    // whose start and end in cellStart are equal.
    Points& Add(HistogramShape shape, std::vector<Cell> pointCells, int16_t group = 0) {
        shapes.push_back(shape);
        for (const Cell& c : pointCells) {
            // A cell number counts through the mean bins first: with 6 mean bins, range bin 10 and
            // mean bin 2 give 10 * 6 + 2 = 62. It does not depend on the number of range bins, so
            // the same cells can be put on a shape of 64 or of 5000 range bins.
            cells.push_back(c.rangeBin * shape.meanBins + c.meanBin);
            cycles.push_back(c.cycles);
        }
        // Must follow the loop, since the new size of cells is both the end of this point and the
        // start of the next.
        cellStart.push_back(static_cast<int64_t>(cells.size()));
        groups.push_back(group);
        return *this;
    }
    // The batch holds pointers into the vectors and owns nothing. Take it after the last Add, as a
    // later one may reallocate them, and keep the Points alive while the batch is in use.
    HistogramBatch Batch() const {
        return {static_cast<int64_t>(shapes.size()),
                shapes.data(),
                cellStart.data(),
                cells.data(),
                cycles.data(),
                groups.data()};
    }
};

// Range bins 10 wide; S of bin k is 10 k + 5.
const HistogramShape kRangeOnly{64, 1, 10.0, 0.0, 1.0};
// Means -75, -25, 25, 75, 125, 175 in bins 0..5.
const HistogramShape kWithMeans{64, 6, 10.0, -100.0, 50.0};

// The default UTS of 150 matters just to the corrections that use it. Against kWithMeans it puts
// the mean 75 at half of UTS and the mean 175 beyond it.
DamageSettings OneMaterial(SNCurve curve, Correction correction = Correction::None, double uts = 150.0,
                           double stdErr = 0.0) {
    DamageSettings settings;
    settings.materials.push_back(Material{uts, stdErr, {curve}});
    settings.correction = correction;
    return settings;
}

// Checks the result of Build here, so that a test using the model need not do so itself.
DamageModel Built(const DamageSettings& settings) {
    DamageModel model;
    EXPECT_KOR_OK(DamageModel::Build(settings, kFunction, &model));
    return model;
}

// Builds a new model on each call, which suits single values; the tests that evaluate one setting
// many times hold on to the model from Built instead.
double Damage(const DamageSettings& settings, const Points& points, int64_t point = 0, double scale = 1.0) {
    return Built(settings).PointDamage(points.Batch(), point, scale);
}

// Bins 0 and 63 are the two ends of the histogram, S = 5 and S = 635. In between, bin 9 has S = 95
// and N = (95 / 2000)^-5, about 4.14e6, so 12345 cycles do a damage of about 0.003. The tolerance
// is relative because the lives differ by many powers of ten.
TEST(DamageModel, ConstantAmplitudeIsCyclesOverLife) {
    const SNCurve curve = Slopes(2000.0, -0.2);
    for (uint32_t bin : {0u, 9u, 40u, 63u}) {
        Points points;
        points.Add(kRangeOnly, {{bin, 0, 12345.0}});
        const double s = 10.0 * bin + 5.0;
        EXPECT_NEAR(Damage(OneMaterial(curve), points), 12345.0 / LifeAt(curve, s), 1e-13 * 12345.0 / LifeAt(curve, s))
            << "bin " << bin;
    }
}

// The three terms are about 1.6e-7, 7.9e-5 and 5.1e-4, together about 5.9e-4. Even the smallest is
// far above the tolerance of 1e-13 of the sum, so a dropped cell would show.
TEST(DamageModel, CellsAddByMiner) {
    const SNCurve curve = Slopes(2000.0, -0.2);
    Points points;
    points.Add(kRangeOnly, {{3, 0, 100.0}, {20, 0, 7.0}, {50, 0, 0.5}});
    const double expected = 100.0 / LifeAt(curve, 35.0) + 7.0 / LifeAt(curve, 205.0) + 0.5 / LifeAt(curve, 505.0);
    EXPECT_NEAR(Damage(OneMaterial(curve), points), expected, 1e-13 * expected);
}

TEST(DamageModel, TwoSlopesMeetAtTheTransition) {
    // Transition stress 1000 * (1e6)^-0.25 = 31.62...: bin 2 (S 25) lies
    // below it, bin 3 (S 35) above.
    const SNCurve curve = Slopes(1000.0, -0.25, 1e6, -0.1);
    // Covers bins on both sides of the knee through LifeAt; the check on bin 2 that follows writes
    // the second slope out again, so that it does not rest on LifeAt.
    for (uint32_t bin : {2u, 3u, 30u}) {
        Points points;
        points.Add(kRangeOnly, {{bin, 0, 1.0}});
        const double s = 10.0 * bin + 5.0;
        EXPECT_NEAR(Damage(OneMaterial(curve), points), 1.0 / LifeAt(curve, s), 1e-13 / LifeAt(curve, s)) << bin;
    }
    // Below the transition the second slope: N(25) = 1e6 * (25 / St)^(1 / -0.1).
    const double st = 1000.0 * std::pow(1e6, -0.25);
    Points below;
    below.Add(kRangeOnly, {{2, 0, 1.0}});
    EXPECT_NEAR(Damage(OneMaterial(curve), below), 1.0 / (1e6 * std::pow(25.0 / st, -10.0)), 1e-20);
    // A range exactly at the transition stress lasts Nc1 on either slope:
    // scale bin 0 (S 5) up to St.
    Points at;
    at.Add(kRangeOnly, {{0, 0, 1.0}});
    // Rounding may put the scaled range a hair to either side of St. Both slopes give 1e-6 there,
    // so the check holds whichever is taken.
    EXPECT_NEAR(Damage(OneMaterial(curve), at, 0, st / 5.0), 1e-6, 1e-18);
    // Just below St the second slope applies and damage goes with the 10th power of S: a range
    // smaller by 1e-12 lowers 1e-6 by about 1e-17. That is why the tolerance is wider than on the
    // line before.
    EXPECT_NEAR(Damage(OneMaterial(curve), at, 0, st / 5.0 * (1 - 1e-12)), 1e-6, 1e-16);
    // b2 = 0: no damage below the transition stress, the first slope above.
    const SNCurve knee = Slopes(1000.0, -0.25, 1e6, 0.0);
    // Compared exactly: a range below the endurance limit must add nothing at all, not merely a
    // small amount.
    EXPECT_EQ(0.0, Damage(OneMaterial(knee), below));
    Points above;
    above.Add(kRangeOnly, {{3, 0, 1.0}});
    EXPECT_NEAR(Damage(OneMaterial(knee), above), 1.0 / LifeAt(knee, 35.0), 1e-13 / LifeAt(knee, 35.0));
}

// The pieces are straight in log N against log S. Here a halving of the stress multiplies the life
// by 100, so the extension to S = 800, twice the first stress, gives N = 1000 / 100 = 10 and a
// damage of 0.1.
TEST(DamageModel, TableIsInterpolatedLogLog) {
    SNCurve table;
    table.table = {{1e3, 400.0}, {1e5, 200.0}, {1e7, 100.0}};
    // Reaches an arbitrary stress with one cell: bin 0 has S = 5, so a load scale of s / 5 turns
    // it into s. One cycle makes the result 1 / N.
    auto cycleDamage = [&](double s) {
        Points points;
        points.Add(kRangeOnly, {{0, 0, 1.0}});
        return Damage(OneMaterial(table), points, 0, s / 5.0);
    };
    // On the points themselves and half way (log) between them.
    EXPECT_NEAR(cycleDamage(200.0), 1e-5, 1e-18);
    // Half way in log S is the geometric mean of the two stresses, and the life there is the
    // geometric mean of the lives: S = 282.8 gives N = sqrt(1e3 * 1e5) = 1e4.
    EXPECT_NEAR(cycleDamage(std::sqrt(400.0 * 200.0)), 1e-4, 1e-17);
    EXPECT_NEAR(cycleDamage(std::sqrt(200.0 * 100.0)), 1e-6, 1e-19);
    // Above the first stress the first piece goes on: slope ln(100)/ln(0.5).
    EXPECT_NEAR(cycleDamage(800.0), 1e-1, 1e-14);
    // Below the last stress: no damage.
    EXPECT_EQ(0.0, cycleDamage(99.0));
}

TEST(DamageModel, MeanStressCorrections) {
    const SNCurve curve = Slopes(2000.0, -0.2);
    // S = 105 (bin 10) at the means -75, -25, 25, 75 (bins 0..3); UTS 150.
    const double s = 105.0;
    // The effective ranges come to 126 and 210 for Goodman at the means 25 and 75, and to 108 and
    // 140 for Gerber. A compressive mean leaves the range at 105: neither correction gives credit
    // for it.
    struct Case {
        Correction correction;
        uint32_t meanBin;
        double effectiveRange;
    } cases[] = {
        {Correction::None, 3, s},
        {Correction::Goodman, 0, s},
        {Correction::Goodman, 1, s},
        {Correction::Goodman, 2, s / (1.0 - 25.0 / 150.0)},
        {Correction::Goodman, 3, s / (1.0 - 75.0 / 150.0)},
        {Correction::Gerber, 1, s},
        {Correction::Gerber, 2, s / (1.0 - (25.0 / 150.0) * (25.0 / 150.0))},
        {Correction::Gerber, 3, s / (1.0 - 0.25)},
    };
    for (const Case& c : cases) {
        Points points;
        points.Add(kWithMeans, {{10, c.meanBin, 3.0}});
        // Once the range is corrected the plain curve applies, so the expected damage needs no
        // further mention of the mean.
        const double expected = 3.0 / LifeAt(curve, c.effectiveRange);
        EXPECT_NEAR(Damage(OneMaterial(curve, c.correction), points), expected, 1e-13 * expected)
            << xrb::fatigue::CorrectionName(c.correction) << " mean bin " << c.meanBin;
    }
    // A histogram of one mean bin has mean 0, whatever meanMin says.
    Points oneBin;
    // Read as a bin, this one would be centred on 120 + 50 / 2 = 145, and Goodman with UTS 150
    // would raise the range from 105 to 3150. The expected value uses S = 105 unchanged.
    oneBin.Add({64, 1, 10.0, 120.0, 50.0}, {{10, 0, 3.0}});
    EXPECT_NEAR(Damage(OneMaterial(curve, Correction::Goodman), oneBin), 3.0 / LifeAt(curve, s), 1e-16);
    // The scale multiplies the mean too: mean 25 * 2 = 50 and S = 210.
    Points scaled;
    scaled.Add(kWithMeans, {{10, 2, 1.0}});
    // The effective range is 210 / (1 - 1/3) = 315. Scaling the range but not the mean would give
    // 210 / (1 - 1/6) = 252, so the check tells the two apart.
    const double expected = 1.0 / LifeAt(curve, 210.0 / (1.0 - 50.0 / 150.0));
    EXPECT_NEAR(Damage(OneMaterial(curve, Correction::Goodman), scaled, 0, 2.0), expected, 1e-13 * expected);
}

TEST(DamageModel, MeanAtOrAboveUtsIsFailure) {
    const SNCurve curve = Slopes(2000.0, -0.2);
    // Mean 175 (bin 5) above UTS 150; mean 75 reaches UTS 75 exactly.
    for (Correction correction : {Correction::Goodman, Correction::Gerber}) {
        Points points;
        // The first cell, at mean -75, has a finite damage; the second has failed, and its
        // infinity carries the whole sum.
        points.Add(kWithMeans, {{1, 0, 10.0}, {2, 5, 1.0}});
        EXPECT_EQ(kInf, Damage(OneMaterial(curve, correction, 150.0), points));
        Points atUts;
        atUts.Add(kWithMeans, {{2, 3, 1.0}});
        EXPECT_EQ(kInf, Damage(OneMaterial(curve, correction, 75.0), atUts));
        // With UTS a billionth above the mean the divisor is about 1e-9 and the range of 25
        // becomes 2.5e10. The damage is huge, about 3e35, but finite: failure begins at equality
        // and not shortly before it.
        EXPECT_LT(Damage(OneMaterial(curve, correction, 75.0 * (1 + 1e-9)), atUts), kInf);
        // Without a correction the mean is not looked at.
        EXPECT_LT(Damage(OneMaterial(curve, Correction::None, 150.0), points), kInf);
    }
    // The life is the second argument divided by the damage, so 10 / 0.004 = 2500. The two ends
    // are fixed as well: an infinite damage leaves a life of 0, and no damage an infinite one.
    EXPECT_EQ(0.0, xrb::fatigue::LifeFromDamage(kInf, 1.0));
    EXPECT_EQ(kInf, xrb::fatigue::LifeFromDamage(0.0, 1.0));
    EXPECT_DOUBLE_EQ(250.0, xrb::fatigue::LifeFromDamage(0.004, 1.0));
    EXPECT_DOUBLE_EQ(2500.0, xrb::fatigue::LifeFromDamage(0.004, 10.0));
}

TEST(DamageModel, CellDamageAddsUpToThePoint) {
    const SNCurve curve = Slopes(2000.0, -0.2);
    const DamageModel model = Built(OneMaterial(curve, Correction::Goodman, 150.0));
    Points points;
    points.Add(kWithMeans, {{1, 0, 10.0}, {4, 2, 3.0}, {9, 3, 0.25}});
    points.Add(kWithMeans, {{1, 0, 10.0}, {2, 5, 1.0}, {3, 1, 2.0}});
    std::vector<double> cells(3);
    // One value is written per cell of the point, in cell order, so the buffer of three fits
    // either point. At scale 1.5 the second cell has S = 67.5 and mean 37.5, hence an effective
    // range of 67.5 / (1 - 0.25) = 90.
    model.CellDamage(points.Batch(), 0, 1.5, cells.data());
    EXPECT_NEAR(10.0 / LifeAt(curve, 15.0 * 1.5), cells[0], 1e-13 * cells[0]);
    EXPECT_NEAR(3.0 / LifeAt(curve, 45.0 * 1.5 / (1.0 - 25.0 * 1.5 / 150.0)), cells[1], 1e-13 * cells[1]);
    const double sum = cells[0] + cells[1] + cells[2];
    EXPECT_NEAR(model.PointDamage(points.Batch(), 0, 1.5), sum, 1e-13 * sum);
    // Only the cell at mean 175 > UTS has failed.
    model.CellDamage(points.Batch(), 1, 1.0, cells.data());
    // The cells on both sides of the failed one stay finite, which PointDamage could not show
    // since its sum is infinite.
    EXPECT_LT(cells[0], kInf);
    EXPECT_EQ(kInf, cells[1]);
    EXPECT_LT(cells[2], kInf);
}

// The damage loop takes a tabulated path for histograms of up to 4096 range
// bins and a general one beyond; both give the same damage.
TEST(DamageModel, TabulatedAndGeneralPathsAgree) {
    SNCurve table;
    table.table = {{1e2, 900.0}, {1e4, 400.0}, {1e6, 150.0}, {1e9, 40.0}};
    struct Case {
        const char* name;
        DamageSettings settings;
    } cases[] = {
        {"one slope", OneMaterial(Slopes(2000.0, -0.2))},
        {"two slopes, Goodman", OneMaterial(Slopes(1000.0, -0.25, 1e6, -0.1), Correction::Goodman, 400.0, 0.3)},
        {"knee, Gerber", OneMaterial(Slopes(1000.0, -0.25, 1e6, 0.0), Correction::Gerber, 400.0)},
        {"table, Goodman", OneMaterial(table, Correction::Goodman, 400.0)},
    };
    // A fixed seed makes the trials repeat exactly, so a trial number in a failure message can be
    // run again.
    std::mt19937 random(11);
    for (const Case& c : cases) {
        const DamageModel model = Built(c.settings);
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<Points::Cell> cells;
            for (uint32_t k = 0; k < 64; ++k) {
                for (uint32_t j = 0; j < 6; ++j) {
                    if (random() % 8 == 0) cells.push_back({k, j, 1.0 + random() % 1000});
                }
            }
            // The highest bin centre is meanMin + 165, at most 164. The largest scale, 2.48, takes
            // it to about 407, just past the UTS of 400, so failed points can occur in these
            // trials too.
            const double width = 1.0 + random() % 20, meanMin = -200.0 + random() % 200;
            Points points;
            // The two points share width, means and cells and differ in the number of range bins
            // alone, which is what decides the path taken.
            points.Add({64, 6, width, meanMin, 30.0}, cells);
            points.Add({5000, 6, width, meanMin, 30.0}, cells);  // past the tabulated bins
            const double scale = 0.5 + (random() % 100) / 50.0;
            const double tabulated = model.PointDamage(points.Batch(), 0, scale);
            const double general = model.PointDamage(points.Batch(), 1, scale);
            // Infinite damages are compared for equality, because the difference of two infinities
            // is not a number and a relative tolerance of infinity would say nothing.
            if (std::isinf(general)) {
                EXPECT_EQ(general, tabulated) << c.name;
            } else {
                EXPECT_NEAR(general, tabulated, 1e-13 * general) << c.name << " trial " << trial;
            }
        }
    }
}

// Points of one batch that share their mean bins share the factors of the
// tabulated path; a point of the same bins on another material, or at
// another scale, must not take them.
TEST(DamageModel, SharedMeanBinsKeepEachPointsMaterialAndScale) {
    // The two materials differ in UTS as well as in the curve, so both the mean-stress factors and
    // the lives would be wrong if taken from the other one. Group 2 maps to material 1; group 1 is
    // not mapped and falls to material 0.
    DamageSettings settings = OneMaterial(Slopes(1000.0, -0.25, 1e6, -0.1), Correction::Goodman, 400.0);
    settings.materials.push_back(Material{250.0, 0.0, {Slopes(1500.0, -0.2, 1e7, -0.05)}});
    settings.groupMaterials = {{2, 1}};
    const DamageModel model = Built(settings);
    std::mt19937 random(5);
    Points tabulated, general;
    for (int i = 0; i < 400; ++i) {
        std::vector<Points::Cell> cells;
        for (uint32_t k = 0; k < 40; ++k) {
            for (uint32_t j = 0; j < 6; ++j) {
                if (random() % 6 == 0) cells.push_back({k, j, 1.0 + random() % 1000});
            }
        }
        // Just four values of meanMin occur among the 400 points, so many points share their mean
        // bins while differing in group or range width.
        const double meanMin = -150.0 + 25.0 * (random() % 4), width = 2.0 + random() % 3;
        const int16_t group = static_cast<int16_t>(1 + random() % 2);
        tabulated.Add({64, 6, width, meanMin, 30.0}, cells, group);
        general.Add({5000, 6, width, meanMin, 30.0}, cells, group);
    }
    for (double scale : {1.0, 1.7}) {
        std::vector<double> batch(400);
        // The whole batch goes through one call, since sharing between points can happen there.
        // The reference is computed point by point on the general path.
        model.Damage(tabulated.Batch(), scale, batch.data());
        for (int i = 0; i < 400; ++i) {
            const double expected = model.PointDamage(general.Batch(), i, scale);
            if (std::isinf(expected)) {
                EXPECT_EQ(expected, batch[i]) << i;
            } else {
                EXPECT_NEAR(expected, batch[i], 1e-13 * expected) << "point " << i << " scale " << scale;
            }
        }
    }
    std::vector<double> scales(400), one(1);
    model.ScaleForDamage(tabulated.Batch(), 1e-3, 1e-9, scales.data());
    for (int i = 0; i < 400; i += 37) {
        HistogramBatch single = general.Batch();
        // Narrows the batch to point i. The arrays with an entry per point move on by i; cells and
        // cycles stay, because cellStart holds positions counted from the start of those two
        // arrays.
        single.shapes += i, single.cellStart += i, single.groups += i, single.count = 1;
        model.ScaleForDamage(single, 1e-3, 1e-9, one.data());
        // Both scales carry their own error of up to 1e-9, so the tolerance is ten times that.
        EXPECT_NEAR(one[0], scales[i], 1e-8 * one[0]) << i;
    }
}

TEST(DamageModel, InterpolateBetweenCurvesAtTwoMeans) {
    SNCurve atZero = Slopes(2000.0, -0.2);
    SNCurve atHundred = Slopes(1200.0, -0.2);
    atHundred.meanStress = 100.0;
    DamageSettings settings = OneMaterial(atHundred, Correction::Interpolate);
    settings.materials[0].curves.push_back(atZero);  // given out of order
    const double d0 = 1.0 / LifeAt(atZero, 105.0), d100 = 1.0 / LifeAt(atHundred, 105.0);
    // Damage, not life, is interpolated linearly in the mean. The mean 25 lies a quarter of the
    // way from 0 to 100 and gives 0.75 * d0 + 0.25 * d100. Outside the two curves the nearer one
    // holds unchanged: d0 at -75 and -25, d100 at 175.
    struct Case {
        uint32_t meanBin;
        double expected;
    } cases[] = {{0, d0}, {1, d0}, {2, 0.75 * d0 + 0.25 * d100}, {3, 0.25 * d0 + 0.75 * d100}, {5, d100}};
    for (const Case& c : cases) {
        Points points;
        points.Add(kWithMeans, {{10, c.meanBin, 1.0}});
        EXPECT_NEAR(Damage(settings, points), c.expected, 1e-13 * c.expected) << "mean bin " << c.meanBin;
    }
}

TEST(NormalQuantile, MatchesReferenceValuesAndInvertsPhi) {
    // Reference values of the standard normal quantile (Wichura's AS241).
    const struct {
        double p, z;
    } cases[] = {{1e-12, -7.034483825301132},    {1e-6, -4.753424308822899},
                 {0.001, -3.090232306167813},    {0.023, -1.9953933101678247},
                 {0.02425, -1.9729610513118845}, {0.1, -1.2815515655446008},
                 {0.3, -0.5244005127080407},     {0.5, 0.0},
                 {0.7, 0.5244005127080407},      {0.975, 1.9599639845400536},
                 {0.99, 2.3263478740408408}};
    for (const auto& c : cases) {
        // Relative for |z| above 1 and absolute below it, since z passes through 0 at p = 0.5,
        // where a relative tolerance would vanish.
        EXPECT_NEAR(xrb::fatigue::NormalQuantile(c.p), c.z, 1e-14 * std::max(1.0, std::fabs(c.z))) << c.p;
    }
    // Steps by a factor of 7 through the far tail, from 1e-9 to about 0.04, then evenly by 0.0173
    // up to 1.
    for (double p = 1e-9; p < 1.0; p = p < 0.01 ? p * 7 : p + 0.0173) {
        const double z = xrb::fatigue::NormalQuantile(p);
        // Phi(z) is written with erfc because it keeps its relative precision in the lower tail;
        // 0.5 * (1 + erf) would cancel there and could not meet a tolerance of 1e-14 * p.
        EXPECT_NEAR(0.5 * std::erfc(-z / std::sqrt(2.0)), p, 1e-14 * p) << p;
    }
    // The quantile is defined strictly between 0 and 1. The two ends, values outside and NaN
    // itself give NaN.
    for (double p : {0.0, 1.0, -0.5, 2.0, std::nan("")}) EXPECT_TRUE(std::isnan(xrb::fatigue::NormalQuantile(p)));
}

TEST(DamageModel, CertaintyOfSurvivalShiftsTheLife) {
    const SNCurve curve = Slopes(2000.0, -0.2);
    Points points;
    points.Add(kRangeOnly, {{20, 0, 1.0}});
    const double median = 1.0 / LifeAt(curve, 205.0);
    DamageSettings settings = OneMaterial(curve, Correction::None, 150.0, 0.2);
    // p = 50: the median curve, whatever StdErr says.
    settings.designCriterion = 50.0;
    // The quantile has to be exactly 0 at 50 percent; any remainder would be multiplied by StdErr
    // and shift the life.
    EXPECT_EQ(0.0, Built(settings).survivalQuantile());
    EXPECT_NEAR(Damage(settings, points), median, 1e-13 * median);
    // p = 97.7: z = -1.9954, the life divided by 10^(0.2 * 1.9954) ~ 10^0.4.
    settings.designCriterion = 97.7;
    // Damage is cycles over life, so the ratio of the damages is the factor by which the life was
    // divided, here 10^0.399, about 2.51.
    const double ratio = Damage(settings, points) / median;
    EXPECT_NEAR(ratio, std::pow(10.0, 0.2 * 1.9953933101678247), 1e-12);
    EXPECT_NEAR(std::log10(ratio), 0.4, 0.001);
    // Below 50 percent the life grows.
    settings.designCriterion = 2.3;
    // 2.3 is 100 - 97.7, so the quantile has the same size and the opposite sign: the life is
    // multiplied by the same 2.51.
    EXPECT_NEAR(Damage(settings, points) / median, std::pow(10.0, -0.2 * 1.9953933101678247), 1e-12);
}

TEST(DamageModel, GroupsPickTheirMaterial) {
    DamageSettings settings = OneMaterial(Slopes(2000.0, -0.2));
    settings.materials.push_back(Material{0.0, 0.0, {Slopes(1000.0, -0.1)}});
    settings.groupMaterials = {{2, 1}};
    Points points;
    // Group 2 is the one that is mapped. The groups 1, 7 and the negative -2 are not in the map
    // and fall to material 0.
    for (int16_t group : {1, 2, 7, -2}) points.Add(kRangeOnly, {{20, 0, 1.0}}, group);
    std::vector<double> damage(4);
    Built(settings).Damage(points.Batch(), 1.0, damage.data());
    const double first = 1.0 / LifeAt(Slopes(2000.0, -0.2), 205.0);
    const double second = 1.0 / LifeAt(Slopes(1000.0, -0.1), 205.0);
    EXPECT_NEAR(damage[0], first, 1e-13 * first);
    EXPECT_NEAR(damage[1], second, 1e-13 * second);
    EXPECT_NEAR(damage[2], first, 1e-13 * first);
    EXPECT_NEAR(damage[3], first, 1e-13 * first);
    // Without groups every point takes material 0.
    HistogramBatch noGroups = points.Batch();
    noGroups.groups = nullptr;
    // The second point shows the change: its life goes from about 7.6e6 cycles on material 1 to
    // about 8.8e4 on material 0.
    Built(settings).Damage(noGroups, 1.0, damage.data());
    EXPECT_NEAR(damage[1], first, 1e-13 * first);
}

TEST(DamageModel, ScaleForDamageRoundTrips) {
    struct Case {
        const char* name;
        DamageSettings settings;
    };
    DamageSettings interpolate = OneMaterial(Slopes(2000.0, -0.2), Correction::Interpolate);
    SNCurve high = Slopes(1500.0, -0.15, 1e6, -0.05);
    high.meanStress = 80.0;
    interpolate.materials[0].curves.push_back(high);
    SNCurve table;
    table.table = {{1e3, 900.0}, {1e5, 300.0}, {1e8, 60.0}};
    const Case cases[] = {
        {"one slope", OneMaterial(Slopes(2000.0, -0.2))},
        {"two slopes, Goodman", OneMaterial(Slopes(1000.0, -0.25, 1e6, -0.1), Correction::Goodman, 600.0)},
        {"knee, Gerber", OneMaterial(Slopes(1000.0, -0.25, 1e6, 0.0), Correction::Gerber, 600.0)},
        {"table", OneMaterial(table)},
        {"interpolate", interpolate},
    };
    Points points;
    points.Add(kWithMeans, {{1, 0, 1e6}, {3, 2, 2e5}, {12, 3, 40.0}, {30, 4, 1.0}});
    points.Add(kWithMeans, {{5, 1, 1e4}});
    for (const Case& c : cases) {
        const DamageModel model = Built(c.settings);
        for (double truth : {0.3, 1.0, 1.7, 4.0}) {
            for (double tolerance : {1e-3, 1e-10}) {
                // The target is the damage at a known scale, so the search must lead back to that
                // scale. The assertions that follow matter: a target of 0 or infinity would not
                // single out one scale.
                const double target = model.PointDamage(points.Batch(), 0, truth);
                ASSERT_GT(target, 0.0) << c.name;
                ASSERT_LT(target, kInf) << c.name;
                HistogramBatch one = points.Batch();
                // The output is a single double, and one result is written per point, so the batch
                // is cut to its first point.
                one.count = 1;
                double scale = 0.0;
                model.ScaleForDamage(one, target, tolerance, &scale);
                EXPECT_LE(std::fabs(scale / truth - 1.0), tolerance) << c.name << " s " << truth;
            }
        }
    }
}

TEST(DamageModel, ScaleForDamageAtTheEnds) {
    const DamageModel model = Built(OneMaterial(Slopes(2000.0, -0.2), Correction::Goodman, 100.0));
    Points points;
    points.Add(kWithMeans, {});             // no cycles: no scale reaches any damage
    points.Add(kWithMeans, {{2, 4, 1.0}});  // mean 125 > UTS: failure at s = 1
    points.Add(kWithMeans, {{0, 0, 1.0}});  // mean -75, S 5: needs a large scale
    double scale[3];
    // Point 1 solves 25 s / (1 - 1.25 s) = 502.4, the range whose damage is 1e-3, which gives s of
    // about 0.77. Point 2 needs 5 s = 502.4, so s is about 100; its mean stays compressive and
    // changes nothing.
    model.ScaleForDamage(points.Batch(), 1e-3, 1e-9, scale);
    EXPECT_EQ(kInf, scale[0]);
    EXPECT_LT(scale[1], 0.8);  // below UTS / 125
    EXPECT_NEAR(model.PointDamage(points.Batch(), 1, scale[1]), 1e-3, 1e-3 * 1e-8);
    EXPECT_GT(scale[2], 1.0);
    EXPECT_NEAR(model.PointDamage(points.Batch(), 2, scale[2]), 1e-3, 1e-3 * 1e-8);
}

// The scale at which PointDamage reaches `target`, by plain bisection in
// ln s far below any tolerance asked for: +infinity when the largest scale
// does not reach it, 0 when the smallest already exceeds it.
double BisectedScale(const DamageModel& model, const HistogramBatch& batch, int64_t point, double target) {
    // The search runs over ln s from -limit to limit, that is over scales from 1 / kScaleLimit to
    // kScaleLimit.
    const double limit = std::log(DamageModel::kScaleLimit);
    // Bisection needs a damage that does not fall as the scale grows. An infinite damage counts as
    // reached, so failure by the mean lies on the upper side.
    auto reaches = [&](double x) { return model.PointDamage(batch, point, std::exp(x)) >= target; };
    if (!reaches(limit)) return kInf;
    if (reaches(-limit)) return 0.0;
    // From here on lo does not reach the target and hi does. Where the damage jumps over the
    // target, as at an endurance limit or a cutoff, the two close in on the jump.
    double lo = -limit, hi = limit;
    // The count bounds the loop where the spacing of doubles keeps the gap above 1e-14, as it does
    // for |x| beyond 64.
    for (int i = 0; i < 200 && hi - lo > 1e-14; ++i) {
        const double middle = 0.5 * (lo + hi);
        (reaches(middle) ? hi : lo) = middle;
    }
    return std::exp(0.5 * (lo + hi));
}

TEST(DamageModel, ScaleForDamageAgreesWithBisectionOnTheDamage) {
    SNCurve table;
    table.table = {{1e3, 900.0}, {1e5, 300.0}, {1e8, 60.0}};
    DamageSettings interpolate = OneMaterial(Slopes(2000.0, -0.2), Correction::Interpolate);
    SNCurve high = Slopes(1500.0, -0.15, 1e6, -0.05);
    high.meanStress = 80.0;
    interpolate.materials[0].curves.push_back(high);
    const SNCurve twoSlopes = Slopes(1000.0, -0.25, 1e6, -0.1);
    DamageSettings original = OneMaterial(twoSlopes);
    original.miner = xrb::fatigue::Miner::Original;
    DamageSettings haibach = OneMaterial(twoSlopes, Correction::Goodman, 600.0);
    haibach.miner = xrb::fatigue::Miner::Haibach;
    DamageSettings cutoff = OneMaterial(Slopes(2000.0, -0.2), Correction::Goodman, 600.0);
    // A cutoff makes the damage jump from 0 to a finite value as a cell's life falls below 1e7, so
    // a target may lie inside a jump, where no scale gives it exactly.
    cutoff.materials[0].cutoff = 1e7;
    DamageSettings offset = OneMaterial(Slopes(2000.0, -0.2), Correction::Goodman, 600.0);
    // With these keys the range is multiplied by 1.3 * 0.8 = 1.04 and the mean by 0.8 before 120
    // is added. The load scale does not touch the 120, so the mean is not proportional to the
    // scale.
    offset.materials[0].stressOffset = 120.0;
    offset.materials[0].kf = 1.3;
    offset.materials[0].stressMultiplier = 0.8;
    DamageSettings survival = OneMaterial(twoSlopes, Correction::Gerber, 600.0, 0.2);
    survival.designCriterion = 97.7;
    DamageSettings morrow = OneMaterial(twoSlopes, Correction::Morrow);
    morrow.parameters.morrowSigmaF = 400.0;
    const struct {
        const char* name;
        DamageSettings settings;
    } models[] = {
        {"one slope", OneMaterial(Slopes(2000.0, -0.2))},
        {"one slope, Goodman", OneMaterial(Slopes(2000.0, -0.2), Correction::Goodman, 600.0)},
        {"two slopes", OneMaterial(twoSlopes)},
        {"endurance limit", OneMaterial(Slopes(1000.0, -0.25, 1e6, 0.0))},
        {"two slopes, Goodman", OneMaterial(twoSlopes, Correction::Goodman, 150.0)},
        {"endurance limit, Gerber", OneMaterial(Slopes(1000.0, -0.25, 1e6, 0.0), Correction::Gerber, 150.0)},
        {"Morrow", morrow},
        {"Miner original", original},
        {"Miner Haibach, Goodman", haibach},
        {"cutoff, Goodman", cutoff},
        {"stress offset, Kf, multiplier", offset},
        {"certainty of survival, Gerber", survival},
        {"table", OneMaterial(table, Correction::Goodman, 600.0)},
        {"SWT", OneMaterial(twoSlopes, Correction::Swt)},
        {"interpolate", interpolate},
    };
    Points points;
    // The points put several cells on different curves' pieces, one cell alone, no cells, high
    // means, a single mean bin, and range bins past the tabulated path into one batch, so one call
    // has to treat them side by side.
    points.Add(kWithMeans, {{1, 0, 1e6}, {3, 2, 2e5}, {12, 3, 40.0}, {30, 4, 1.0}});
    points.Add(kWithMeans, {{5, 1, 1e4}});
    points.Add(kWithMeans, {});                                                   // no cycles
    points.Add(kWithMeans, {{40, 4, 3.0}, {2, 5, 1e5}});                          // means 125 and 175
    points.Add(kRangeOnly, {{0, 0, 1e7}, {63, 0, 2.0}});                          // one mean bin
    points.Add({5000, 6, 0.5, -100.0, 50.0}, {{4500, 2, 10.0}, {4999, 3, 1.0}});  // bins beyond the table
    const int64_t count = static_cast<int64_t>(points.shapes.size());
    for (const auto& m : models) {
        const DamageModel model = Built(m.settings);
        for (double target : {1e-6, 1e-3, 1.0, 1e3}) {
            for (double tolerance : {0.5, 1e-3, 1e-8, 1e-12}) {
                std::vector<double> scale(static_cast<size_t>(count));
                model.ScaleForDamage(points.Batch(), target, tolerance, scale.data());
                for (int64_t i = 0; i < count; ++i) {
                    const double expected = BisectedScale(model, points.Batch(), i, target);
                    const std::string where = std::string(m.name) + ", point " + std::to_string(i) + ", target " +
                                              std::to_string(target) + ", tolerance " + std::to_string(tolerance);
                    if (expected == 0.0 || std::isinf(expected)) {
                        // The two special results are exact values, and the logarithm of their
                        // ratio would not be a finite number.
                        EXPECT_EQ(expected, scale[i]) << where;
                    } else {
                        // The scale may be off by a factor of 1 + tolerance either way: for 0.5,
                        // between expected / 1.5 and expected * 1.5. The extra 1e-12 is for the
                        // rounding of the reference and of the logarithms.
                        EXPECT_LE(std::fabs(std::log(scale[i] / expected)), std::log1p(tolerance) + 1e-12) << where;
                    }
                }
            }
        }
    }
}

TEST(DamageModel, ScaleForDamageOfAPointThatFailsAtEveryScale) {
    // One mean bin: every cell's mean is StressOffset, above UTS.
    DamageSettings settings = OneMaterial(Slopes(2000.0, -0.2), Correction::Goodman, 100.0);
    settings.materials[0].stressOffset = 120.0;
    const DamageModel model = Built(settings);
    Points points;
    // The mean is 120 against a UTS of 100 at whatever scale, so shrinking the load does not help
    // and the answer is exactly 0, whatever the tolerance.
    points.Add(kRangeOnly, {{3, 0, 1.0}, {20, 0, 5.0}});
    for (double tolerance : {0.5, 1e-9}) {
        double scale = 1.0;
        model.ScaleForDamage(points.Batch(), 1e-3, tolerance, &scale);
        EXPECT_EQ(0.0, scale) << tolerance;
    }
}

// The worked example of docs/fatigue.md, step by step.
TEST(DamageModel, WorkedExampleOfTheDocument) {
    // The knee lies at 2000 * (1e7)^-0.15 = 178.3. The first cell, S = 90 at mean 25, becomes 94.7
    // and falls on the second slope; the second, S = 190 at mean 75, becomes 223.5 and the third
    // stays at 290, both on the first slope.
    DamageSettings settings = OneMaterial(Slopes(2000.0, -0.15, 1e7, -0.05), Correction::Goodman, 500.0, 0.2);
    settings.designCriterion = 97.7;
    Points points;
    points.Add({20, 4, 20.0, -50.0, 50.0}, {{4, 1, 2e5}, {9, 2, 1e4}, {14, 0, 500.0}});
    const DamageModel model = Built(settings);
    double cells[3];
    model.CellDamage(points.Batch(), 0, 1.0, cells);
    EXPECT_NEAR(cells[0], 1.6213875257727497e-07, 1e-12 * cells[0]);
    EXPECT_NEAR(cells[1], 0.011335565546394939, 1e-12 * cells[1]);
    EXPECT_NEAR(cells[2], 0.003214908976391517, 1e-12 * cells[2]);
    const double damage = model.PointDamage(points.Batch(), 0, 1.0);
    EXPECT_NEAR(damage, 0.014550636661539032, 1e-12 * damage);
    EXPECT_NEAR(xrb::fatigue::LifeFromDamage(damage, 1000.0), 68725.51512768165, 1e-7);
    double scale = 0.0;
    // The target is the damage per histogram that lets a life of 1e5 be reached when one histogram
    // stands for 1000: 0.01. The life at scale 1 is about 68726, too short, so the scale comes out
    // below 1.
    model.ScaleForDamage(points.Batch(), 1000.0 / 1e5, 1e-9, &scale);
    EXPECT_NEAR(scale, 0.9515474353194716, 1e-8);
    settings.designCriterion = 50.0;
    // Back at the median the life is longer by 10^(0.2 * 1.9954), about 2.51: 68726 becomes about
    // 172265.
    EXPECT_NEAR(xrb::fatigue::LifeFromDamage(Damage(settings, points), 1000.0), 172264.84820268914, 1e-6);
}

TEST(WorstRows, LargestDamageFirstThenLowerRow) {
    const double damage[] = {0.1, kInf, 0.5, 0.5, 0.0, 2.0};
    // Rows 2 and 3 tie at 0.5 and come in row order, and the infinite damage leads. A limit above
    // the number of rows returns them all, row 4 with its damage of 0 included; a limit of 0
    // returns none.
    EXPECT_EQ((std::vector<int64_t>{1, 5, 2, 3}), xrb::fatigue::WorstRows(damage, 6, 4));
    EXPECT_EQ((std::vector<int64_t>{1, 5, 2, 3, 0, 4}), xrb::fatigue::WorstRows(damage, 6, 100));
    EXPECT_TRUE(xrb::fatigue::WorstRows(damage, 6, 0).empty());
}

// Every setting the model refuses, with the message that says why.
TEST(DamageModel, RefusesBadSettingsBeforeAnyWork) {
    auto withCurve = [](SNCurve curve) { return OneMaterial(curve); };
    SNCurve oneRow;
    oneRow.table = {{1e3, 400.0}};
    SNCurve badLife;
    badLife.table = {{1e3, 400.0}, {0.0, 200.0}};
    SNCurve risingStress;
    risingStress.table = {{1e3, 400.0}, {1e5, 500.0}};
    SNCurve backwardsLife;
    backwardsLife.table = {{1e5, 400.0}, {1e3, 200.0}};
    DamageSettings missingMaterial = OneMaterial(Slopes(2000.0, -0.2));
    missingMaterial.materials.push_back(Material{});
    // Materials are numbered from 0, so index 2 is one past the two present. The added material
    // has no curve, which is an error once a group is mapped to it, as in noCurve.
    missingMaterial.groupMaterials = {{3, 2}};
    DamageSettings noCurve = missingMaterial;
    noCurve.groupMaterials = {{3, 1}};
    DamageSettings badGroup = OneMaterial(Slopes(2000.0, -0.2));
    // Group numbers are 16-bit signed, and 40000 is past their upper end of 32767.
    badGroup.groupMaterials = {{40000, 0}};
    DamageSettings interpolateOne = OneMaterial(Slopes(2000.0, -0.2), Correction::Interpolate);
    DamageSettings interpolateSameMean = interpolateOne;
    // The second curve keeps the default mean stress of the first, so there are two curves but one
    // mean, with nothing to interpolate between. The same pair under Goodman is refused for
    // another reason: one curve too many.
    interpolateSameMean.materials[0].curves.push_back(Slopes(1000.0, -0.2));
    DamageSettings twoCurves = interpolateSameMean;
    twoCurves.correction = Correction::Goodman;
    DamageSettings badStdErr = OneMaterial(Slopes(2000.0, -0.2), Correction::None, 1.0, -0.1);
    DamageSettings noMaterials;
    DamageSettings design0 = OneMaterial(Slopes(2000.0, -0.2));
    // Both ends are excluded because the normal quantile has no finite value at 0 and 1.
    design0.designCriterion = 0.0;
    DamageSettings design100 = design0;
    design100.designCriterion = 100.0;
    DamageSettings unusedBadCurve = OneMaterial(Slopes(2000.0, -0.2));
    // No group uses this material, yet its curve is checked: a curve that is given must be valid,
    // whereas a material without a curve passes until it is needed.
    unusedBadCurve.materials.push_back(Material{0.0, 0.0, {Slopes(2000.0, 0.3)}});

    const struct {
        const char* name;
        DamageSettings settings;
        const char* message;
    } cases[] = {
        {"SRI1 0", withCurve(Slopes(0.0, -0.2)), "material 0, S-N curve 0: SRI1 0 is not positive and finite"},
        {"SRI1 negative", withCurve(Slopes(-5.0, -0.2)), "material 0, S-N curve 0: SRI1 -5 is not positive and finite"},
        {"b1 positive", withCurve(Slopes(2000.0, 0.1)), "material 0, S-N curve 0: slope b1 0.1 is not negative"},
        {"b1 zero", withCurve(Slopes(2000.0, 0.0)), "material 0, S-N curve 0: slope b1 0 is not negative"},
        {"b2 positive", withCurve(Slopes(2000.0, -0.2, 1e6, 0.5)),
         "material 0, S-N curve 0: slope b2 0.5 is not negative or 0"},
        {"Nc1 zero", withCurve(Slopes(2000.0, -0.2, 0.0, -0.1)),
         "material 0, S-N curve 0: transition life Nc1 0 is not positive"},
        {"Nc1 negative", withCurve(Slopes(2000.0, -0.2, -1e6, -0.1)), "transition life Nc1 -1e+06 is not positive"},
        {"table of one point", withCurve(oneRow), "a table needs two or more (N, S) points, 1 given"},
        {"table life 0", withCurve(badLife), "table point 1: life N 0 is not positive and finite"},
        {"table stress rising", withCurve(risingStress),
         "table point 1: stress S 500 is not below the one before (the slope must be negative)"},
        {"table life falling", withCurve(backwardsLife), "table point 1: life N 1000 does not exceed the one before"},
        {"unused material's bad curve", unusedBadCurve, "material 1, S-N curve 0: slope b1 0.3 is not negative"},
        {"group to missing material", missingMaterial,
         "group 3 is mapped to material 2, but the file has materials 0 to 1"},
        {"group out of range", badGroup, "group 40000 is not a group number (-32768 to 32767)"},
        {"mapped material without curve", noCurve,
         "material 1 has no S-N curve (the file has 2 materials; give a curve for each material its groups use, "
         "naming it)"},
        {"Interpolate with one curve", interpolateOne,
         "the correction Interpolate needs S-N curves at two or more different mean stresses; material 0 has 1 "
         "curve(s) at 1 mean stress(es)"},
        {"Interpolate at one mean", interpolateSameMean,
         "the correction Interpolate needs S-N curves at two or more different mean stresses; material 0 has 2 "
         "curve(s) at 1 mean stress(es)"},
        {"two curves without Interpolate", twoCurves,
         "material 0 has 2 S-N curves; only the correction Interpolate uses more than one (a curve is for material "
         "0 unless it names another)"},
        {"Goodman without UTS", OneMaterial(Slopes(2000.0, -0.2), Correction::Goodman, 0.0),
         "the correction Goodman needs UTS > 0; material 0 has UTS 0"},
        {"Gerber with negative UTS", OneMaterial(Slopes(2000.0, -0.2), Correction::Gerber, -3.0),
         "the correction Gerber needs UTS > 0; material 0 has UTS -3"},
        {"StdErr negative", badStdErr, "material 0: StdErr -0.1 is not a standard deviation"},
        {"no material", noMaterials, "the file has no material"},
        {"DesignCriterion 0", design0,
         "DesignCriterion 0 is not a certainty of survival between 0 and 100 percent (both excluded)"},
        {"DesignCriterion 100", design100, "DesignCriterion 100 is not a certainty of survival"},
    };
    for (const auto& c : cases) {
        // Clears the error of the previous case, so that a refusal which sets no error cannot pass
        // on an old message.
        RFErrorClear();
        DamageModel model;
        EXPECT_EQ(0, DamageModel::Build(c.settings, kFunction, &model)) << c.name;
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode()) << c.name;
        EXPECT_EQ(kFunction, xrbtest::LastErrorFunction()) << c.name;
        // The expected text may be a part of the message, so several cases leave out the material
        // and curve prefix or the end of the sentence.
        EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find(c.message))
            << c.name << ": " << xrbtest::LastErrorMessage();
    }
}

}  // namespace
