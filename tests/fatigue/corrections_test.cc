// The corrections SWT, Walker, Morrow and FKM, the Miner variants, the
// material keys Kf, StressMultiplier, StressOffset and Cutoff, and groups
// without a material, each against its closed form on single-cell points,
// through the tabulated path (64 range bins) and the general one (5000).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fatigue/damage_model.h"
#include "korlib.h"
#include "test_support.h"

namespace {

using xrb::fatigue::Correction;
using xrb::fatigue::DamageModel;
using xrb::fatigue::DamageSettings;
using xrb::fatigue::HistogramBatch;
using xrb::fatigue::HistogramShape;
using xrb::fatigue::Material;
using xrb::fatigue::Miner;
using xrb::fatigue::SNCurve;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kFunction = "CorrectionsTest";
// With a count other than 1, a damage that left the cycle count out would be wrong by a factor of
// 3 and fail the comparisons.
constexpr double kCycles = 3.0;

// The curve is S = sri1 * N^b1 up to nc1 cycles and goes on with slope b2 beyond. The default nc1
// of infinity puts the knee out of reach, so b2 then plays no part.
SNCurve Slopes(double sri1, double b1, double nc1 = kInf, double b2 = 0.0) {
    SNCurve curve;
    curve.sri1 = sri1;
    curve.b1 = b1;
    curve.nc1 = nc1;
    curve.b2 = b2;
    return curve;
}

// S = 2000 N^-0.2: N = (S / 2000)^-5.
const SNCurve kCurve = Slopes(2000.0, -0.2);
// Takes a stress range, not an amplitude: Life(105) = 0.0525^-5, about 2.5e6 cycles. The exponent
// is 1 / b1 of kCurve, so the two must change together.
double Life(double s) { return std::pow(s / 2000.0, -5.0); }

// Range bins 10 wide (S of bin k is 10 k + 5); means -75, -25, 25, 75, 125,
// 175 in mean bins 0..5. The second shape is past the tabulated bins.
const HistogramShape kShapes[] = {{64, 6, 10.0, -100.0, 50.0}, {5000, 6, 10.0, -100.0, 50.0}};

// kCycles cycles in one cell, on each shape; the damage of both.
std::vector<double> Damage(const DamageSettings& settings, uint32_t rangeBin, uint32_t meanBin, double scale = 1.0,
                           int16_t group = 0, uint32_t meanBins = 6) {
    DamageModel model;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and do
    // not compile in a function that returns one.
    EXPECT_KOR_OK(DamageModel::Build(settings, kFunction, &model));
    std::vector<double> damage;
    // The shape is a copy, so the changed meanBins stays out of kShapes. The order of kShapes is
    // the order of the results: index 0 tabulated, index 1 general, as ExpectDamage labels them.
    for (HistogramShape shape : kShapes) {
        shape.meanBins = meanBins;
        const int64_t cellStart[] = {0, 1};
        // Cells are numbered range-major: range bin 10 and mean bin 2 of 6 give 10 * 6 + 2 = 62.
        // The multiplier must be the shape's own meanBins, or the cycles land in another cell.
        const uint32_t cell = rangeBin * meanBins + meanBin;
        const HistogramBatch batch{1, &shape, cellStart, &cell, &kCycles, &group};
        damage.push_back(model.PointDamage(batch, 0, scale));
    }
    return damage;
}

DamageSettings Settings(Correction correction, SNCurve curve = kCurve, double uts = 150.0) {
    DamageSettings settings;
    settings.materials.push_back(Material{uts, 0.0, {curve}});
    settings.correction = correction;
    return settings;
}

// Zero and infinity are compared exactly: inf - inf is NaN, which no tolerance accepts, and a
// relative tolerance of 0 says nothing more than equality. Other values may differ by 1e-13 of the
// expected damage.
void ExpectDamage(double expected, const std::vector<double>& got, const std::string& what) {
    for (size_t path = 0; path < got.size(); ++path) {
        if (expected == 0.0 || std::isinf(expected)) {
            EXPECT_EQ(expected, got[path]) << what << (path ? ", general path" : ", tabulated path");
        } else {
            EXPECT_NEAR(expected, got[path], 1e-13 * expected)
                << what << (path ? ", general path" : ", tabulated path");
        }
    }
}

TEST(Corrections, EachGivesItsClosedFormOnOneCell) {
    // S = 105 (bin 10), Sa = 52.5, at the means of the mean bins.
    const double s = 105.0, a = 52.5;
    const double means[] = {-75.0, -25.0, 25.0, 75.0, 125.0, 175.0};
    // The maximum stress is m + a. At mean -75 it is -22.5, so the cycle never goes into tension
    // and does no damage. At mean -25 the equivalent range is 2 * sqrt(27.5 * 52.5) = 76. The
    // factor 2 turns the amplitude into the range that Life takes.
    auto swt = [&](double m) { return m + a > 0 ? kCycles / Life(2.0 * std::sqrt((m + a) * a)) : 0.0; };
    auto walker = [&](double m) {
        return m + a > 0 ? kCycles / Life(2.0 * std::pow(m + a, 0.7) * std::pow(a, 0.3)) : 0.0;
    };
    // The range grows as the mean nears sigma_f: at mean 175 it is 105 / (1 - 175 / 900) = 130.3.
    // From sigma_f on the divisor is zero or negative, hence the infinite damage.
    auto morrow = [&](double m) { return m < 900.0 ? kCycles / Life(s / (1.0 - m / 900.0)) : kInf; };
    // FKM, M = 0.3 and M2 = M / 3 = 0.1: R > 1 below m = -a, R <= 0 to
    // m = a, 0 < R < 0.5 to m = 3a, R >= 0.5 beyond.
    auto fkm = [&](double m, double m2) {
        double eq = 0;
        // Neighbouring branches agree where they meet: 0.7a at m = -a, 1.3a at m = a. With M2 =
        // 0.1 the amplitude is 36.75 at mean -75, 45 at -25, 60 at 25, 70.9 at 75 and 80.7 at 175,
        // so the six means reach all four branches.
        if (m < -a)
            eq = a * 0.7;
        else if (m <= a)
            eq = a + 0.3 * m;
        else if (m < 3 * a)
            eq = (a + m2 * m) * 1.3 / (1 + m2);
        else
            eq = a * 1.3 * (1 + 3 * m2) / (1 + m2);
        return kCycles / Life(2.0 * eq);
    };
    DamageSettings walkerSettings = Settings(Correction::Walker);
    // Gamma is the exponent of the amplitude and 1 - gamma that of the maximum stress, which gives
    // the 0.3 and 0.7 in the closed form.
    walkerSettings.parameters.walkerGamma = 0.3;
    DamageSettings morrowSettings = Settings(Correction::Morrow);
    morrowSettings.parameters.morrowSigmaF = 900.0;
    DamageSettings fkmSettings = Settings(Correction::Fkm);
    fkmSettings.parameters.fkmM = 0.3;
    // Copied after fkmM is set, so M stays 0.3 here. fkmSettings itself leaves fkmM2 at its
    // default and is expected to behave as M2 = M / 3.
    DamageSettings fkmM2Settings = fkmSettings;
    fkmM2Settings.parameters.fkmM2 = 0.2;
    for (uint32_t j = 0; j < 6; ++j) {
        const double m = means[j];
        const std::string at = " at mean " + std::to_string(m);
        ExpectDamage(swt(m), Damage(Settings(Correction::Swt), 10, j), "SWT" + at);
        ExpectDamage(walker(m), Damage(walkerSettings, 10, j), "Walker" + at);
        ExpectDamage(morrow(m), Damage(morrowSettings, 10, j), "Morrow" + at);
        ExpectDamage(fkm(m, 0.1), Damage(fkmSettings, 10, j), "FKM" + at);
        ExpectDamage(fkm(m, 0.2), Damage(fkmM2Settings, 10, j), "FKM with M2" + at);
    }
    // Morrow: failure at and beyond sigma_f (mean 175 with sigma_f 175).
    morrowSettings.parameters.morrowSigmaF = 175.0;
    // Mean bin 5 has its centre at exactly 175, so the divisor 1 - m / sigma_f is 0. Mean bin 4,
    // at 125, still gives a finite range of 367.5.
    ExpectDamage(kInf, Damage(morrowSettings, 10, 5), "Morrow at sigma_f");
    ExpectDamage(kCycles / Life(s / (1.0 - 125.0 / 175.0)), Damage(morrowSettings, 10, 4), "Morrow below sigma_f");
}

TEST(MinerVariants, GoOnBelowTheKneeAsEachSays) {
    // St = 1000 * (1e6)^-0.25 = 31.62; below it S = 15 (bin 1), above S = 105.
    const SNCurve twoSlopes = Slopes(1000.0, -0.25, 1e6, -0.1);
    const double st = 1000.0 * std::pow(1e6, -0.25);
    SNCurve table;
    table.table = {{1e2, 900.0}, {1e4, 400.0}, {1e6, 150.0}};
    // The piece from 1e4 cycles at 400 to 1e6 at 150 has k = ln 100 / ln 2.667, about 4.7. The
    // elementary variant goes on with k and Haibach with 2k - 1, about 8.4.
    const double k = std::log(100.0) / std::log(400.0 / 150.0);  // of the last piece
    struct Case {
        const char* what;
        SNCurve curve;
        Miner miner;
        uint32_t rangeBin;
        double life;  // of one cycle; inf: no damage
    };
    // For twoSlopes k = 1 / 0.25 = 4 above the knee, so the exponents below it are -10 as given (1
    // / b2), -4 elementary and -(2 * 4 - 1) = -7 Haibach. Above the knee the variants agree, and
    // without a knee they change nothing.
    const std::vector<Case> cases = {
        {"as given, below", twoSlopes, Miner::AsGiven, 1, 1e6 * std::pow(15.0 / st, -10.0)},
        {"elementary, below", twoSlopes, Miner::Elementary, 1, std::pow(15.0 / 1000.0, -4.0)},
        {"original, below", twoSlopes, Miner::Original, 1, kInf},
        {"Haibach, below", twoSlopes, Miner::Haibach, 1, 1e6 * std::pow(15.0 / st, -7.0)},
        {"as given, above", twoSlopes, Miner::AsGiven, 10, std::pow(105.0 / 1000.0, -4.0)},
        {"elementary, above", twoSlopes, Miner::Elementary, 10, std::pow(105.0 / 1000.0, -4.0)},
        {"original, above", twoSlopes, Miner::Original, 10, std::pow(105.0 / 1000.0, -4.0)},
        {"Haibach, above", twoSlopes, Miner::Haibach, 10, std::pow(105.0 / 1000.0, -4.0)},
        {"one slope, original", kCurve, Miner::Original, 1, Life(15.0)},
        {"one slope, Haibach", kCurve, Miner::Haibach, 1, Life(15.0)},
        {"table as given, below", table, Miner::AsGiven, 10, kInf},
        {"table elementary, below", table, Miner::Elementary, 10, 1e6 * std::pow(105.0 / 150.0, -k)},
        {"table original, below", table, Miner::Original, 10, kInf},
        {"table Haibach, below", table, Miner::Haibach, 10, 1e6 * std::pow(105.0 / 150.0, -(2 * k - 1))},
    };
    for (const Case& c : cases) {
        DamageSettings settings = Settings(Correction::None, c.curve);
        settings.miner = c.miner;
        // An infinite life means a damage of exactly 0, which ExpectDamage compares without
        // tolerance. Mean bin 0 will do, since Correction::None leaves the mean out.
        ExpectDamage(std::isinf(c.life) ? 0.0 : kCycles / c.life, Damage(settings, c.rangeBin, 0), c.what);
    }
}

TEST(MaterialKeys, ChangeTheStressAndTheCurveAsDocumented) {
    // Kf 2 and StressMultiplier 1.5 make S = 105 into 315; the mean
    // 25 * 1.5 + 50 = 87.5; Goodman with UTS 500.
    DamageSettings settings = Settings(Correction::Goodman, kCurve, 500.0);
    Material& material = settings.materials[0];
    material.kf = 2.0;
    material.stressMultiplier = 1.5;
    material.stressOffset = 50.0;
    // Kf acts on the range alone, while the multiplier acts on range and mean and the offset on
    // the mean. Goodman then raises 315 to 315 / 0.825 = 381.8.
    ExpectDamage(kCycles / Life(315.0 / (1.0 - 87.5 / 500.0)), Damage(settings, 10, 2), "Kf, multiplier, offset");
    // With one mean bin the mean is the offset alone.
    ExpectDamage(kCycles / Life(315.0 / (1.0 - 50.0 / 500.0)), Damage(settings, 10, 0, 1.0, 0, 1),
                 "offset without mean bins");
    // The load scale comes before them: S = 2 * 1.5 * 210, mean 50 * 1.5 + 50.
    ExpectDamage(kCycles / Life(630.0 / (1.0 - 125.0 / 500.0)), Damage(settings, 10, 2, 2.0), "scale 2");
    // Cutoff 1e5: N(105) = 2.5e6 does no damage, N(405) = 2950 does.
    DamageSettings cutoff = Settings(Correction::None);
    // On kCurve 1e5 cycles belong to S = 2000 * 1e5^-0.2 = 200, so range bin 10 (S = 105) lies
    // below the cutoff stress and bin 40 (S = 405) above it.
    cutoff.materials[0].cutoff = 1e5;
    ExpectDamage(0.0, Damage(cutoff, 10, 0), "below the cutoff");
    ExpectDamage(kCycles / Life(405.0), Damage(cutoff, 40, 0), "above the cutoff");
    // The cutoff is on the design life: StdErr 0.5 at 97.7 % divides N by
    // 10^(1.995 * 0.5), so N(105) = 2.5e6 / 9.9 is still above 1e5, and
    // N(205) = 8.9e4 / 9.9 is below it.
    cutoff.materials[0].stdErr = 0.5;
    cutoff.designCriterion = 97.7;
    ExpectDamage(0.0, Damage(cutoff, 10, 0), "design life above the cutoff");
    // The scatter shortens the design life, so the damage must exceed that of the unreduced curve.
    // This checks the direction only, and only on the tabulated path.
    EXPECT_GT(Damage(cutoff, 20, 0)[0], kCycles / Life(205.0)) << "design life below the cutoff";
}

TEST(MaterialKeys, InterpolateCutsOffTheInterpolatedLife) {
    // At S = 105 the curve at mean 0 gives N = 5e6, the one at mean 100
    // N = 1e12; at mean 75 (bin 3) 1 / N = 0.25 / 5e6 + 0.75 / 1e12, a life
    // of 2e7. A Cutoff between the two lives cuts the interpolated life, not
    // each curve's.
    SNCurve atZero = Slopes(105.0 * std::pow(5e6, 0.2), -0.2);
    SNCurve atHundred = Slopes(105.0 * std::pow(1e12, 0.2), -0.2);
    atHundred.meanStress = 100.0;
    DamageSettings settings = Settings(Correction::Interpolate, atZero);
    settings.materials[0].curves.push_back(atHundred);
    const double interpolated = kCycles * (0.25 / 5e6 + 0.75 / 1e12);
    struct Case {
        double cutoff;
        double expected;
    };
    for (const Case& c : {Case{0.0, interpolated}, Case{1e7, 0.0}, Case{3e7, interpolated}, Case{1e13, interpolated}}) {
        settings.materials[0].cutoff = c.cutoff;
        ExpectDamage(c.expected, Damage(settings, 10, 3), "Cutoff " + std::to_string(c.cutoff));
    }
    // Beyond the end curves the cut-off applies to the end curve's life.
    settings.materials[0].cutoff = 1e7;
    ExpectDamage(kCycles / 5e6, Damage(settings, 10, 0), "below the lowest mean");
    ExpectDamage(0.0, Damage(settings, 10, 5), "above the highest mean");
}

TEST(MinerVariants, HaibachTakesEverySlopeWhoseLifeGrowsBelowTheKnee) {
    // k just above 0.5 (b1 -1.9), and one slope without a knee, which Haibach
    // does not change, however steep.
    for (const SNCurve& curve : {Slopes(1e4, -1.9, 10, -0.1), Slopes(1e4, -3)}) {
        DamageSettings settings = Settings(Correction::None, curve);
        settings.miner = Miner::Haibach;
        DamageModel model;
        EXPECT_KOR_OK(DamageModel::Build(settings, kFunction, &model)) << curve.b1;
    }
}

TEST(Groups, WithoutAMappingAPointOfAnUnnamedGroupHasNoMaterial) {
    DamageSettings settings = Settings(Correction::None);
    settings.materials.push_back(Material{0.0, 0.0, {Slopes(1000.0, -0.1)}});
    settings.groupMaterials = {{1, 0}, {2, 1}};
    settings.otherGroupsUnmapped = true;
    DamageModel model;
    ASSERT_KOR_OK(DamageModel::Build(settings, kFunction, &model));
    EXPECT_EQ(0, model.MaterialOf(1));
    EXPECT_EQ(1, model.MaterialOf(2));
    EXPECT_EQ(-1, model.MaterialOf(3));
    const HistogramShape shapes[3] = {kShapes[0], kShapes[0], kShapes[0]};
    const int64_t cellStart[] = {0, 1, 2, 3};
    const uint32_t cells[] = {60, 60, 60};
    const double cycles[] = {1.0, 1.0, 1.0};
    int16_t groups[] = {1, 2, 2};
    HistogramBatch batch{3, shapes, cellStart, cells, cycles, groups};
    EXPECT_FALSE(model.PointWithoutMaterial(batch));
    // The batch holds a pointer to groups, so this change reaches it without building it again.
    // The answer expected next is the index of the point, 2, not its group, 3.
    groups[2] = 3;
    EXPECT_EQ(2, model.PointWithoutMaterial(batch));
    // The damage is NaN rather than 0, which keeps a point without a material apart from one that
    // takes no damage.
    EXPECT_TRUE(std::isnan(model.PointDamage(batch, 2, 1.0)));
    // Material 0 is then not needed unless a group uses it.
    settings.groupMaterials = {{2, 1}};
    // otherGroupsUnmapped is still set, so no group falls back to material 0, and Build has to
    // accept it without a curve.
    settings.materials[0].curves.clear();
    EXPECT_KOR_OK(DamageModel::Build(settings, kFunction, &model));
}

TEST(Corrections, RefusedParametersAndMaterialKeysAreNamed) {
    struct Case {
        const char* what;
        DamageSettings settings;
        const char* message;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change, const char* message) {
        DamageSettings settings = Settings(Correction::None);
        change(settings);
        cases.push_back({what, settings, message});
    };
    add(
        "Walker gamma 0", [](DamageSettings& s) { s.correction = Correction::Walker, s.parameters.walkerGamma = 0; },
        "the correction Walker needs 0 < gamma <= 1, not 0");
    add(
        "Walker gamma 1.5",
        [](DamageSettings& s) { s.correction = Correction::Walker, s.parameters.walkerGamma = 1.5; },
        "the correction Walker needs 0 < gamma <= 1, not 1.5");
    add(
        "Morrow sigma_f 0", [](DamageSettings& s) { s.correction = Correction::Morrow; },
        "the correction Morrow needs a fatigue strength coefficient sigma_f > 0, not 0");
    add(
        "FKM M 1", [](DamageSettings& s) { s.correction = Correction::Fkm, s.parameters.fkmM = 1.0; },
        "the correction FKM needs a mean-stress sensitivity 0 <= M < 1 and a finite M2, not M 1, M2 -1");
    add(
        "Kf negative", [](DamageSettings& s) { s.materials[0].kf = -2; },
        "material 0: Kf -2 is not positive and finite");
    add(
        "multiplier 0", [](DamageSettings& s) { s.materials[0].stressMultiplier = 0; },
        "material 0: StressMultiplier 0 is not positive and finite");
    add(
        "offset inf", [](DamageSettings& s) { s.materials[0].stressOffset = kInf; },
        "material 0: StressOffset inf is not finite");
    add(
        "cutoff negative", [](DamageSettings& s) { s.materials[0].cutoff = -1; },
        "material 0: Cutoff -1 is not a number of cycles >= 0 (0: none)");
    // Haibach's slope 2k - 1 below the knee must be positive: k > 0.5.
    add(
        "Haibach, b1 -3",
        [](DamageSettings& s) { s.materials[0].curves = {Slopes(1e4, -3, 10, -0.1)}, s.miner = Miner::Haibach; },
        "material 0, S-N curve 0: the Miner variant Haibach needs k > 0.5 for its slope 2k - 1 below the knee; "
        "slope b1 -3 gives k 0.3333333333333333, so the life would not grow as the stress falls");
    add(
        "Haibach, b1 -2",
        [](DamageSettings& s) { s.materials[0].curves = {Slopes(1e4, -2, 10, -0.1)}, s.miner = Miner::Haibach; },
        "material 0, S-N curve 0: the Miner variant Haibach needs k > 0.5 for its slope 2k - 1 below the knee; "
        "slope b1 -2 gives k 0.5, so the life would not grow as the stress falls");
    add(
        "Haibach, steep table",
        [](DamageSettings& s) {
            SNCurve table;
            table.table = {{1e3, 400.0}, {1e4, 200.0}, {1e5, 100.0}, {1e6, 0.01}};
            s.materials[0].curves = {table}, s.miner = Miner::Haibach;
        },
        "material 0, S-N curve 0: the Miner variant Haibach needs k > 0.5 for its slope 2k - 1 below the knee; "
        "the last table piece gives k 0.24999999999999992, so the life would not grow as the stress falls");
    for (const Case& c : cases) {
        RFErrorClear();
        DamageModel model;
        EXPECT_EQ(0, DamageModel::Build(c.settings, kFunction, &model)) << c.what;
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage()) << c.what;
    }
}

}  // namespace
