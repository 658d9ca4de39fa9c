// The fatigue interface (xrbfatigue.h) on files written through xrblib:
// the same numbers as the C++ core on the arrays the bulk read gives, in
// any slice of rows; closed forms through a file; and every refused input,
// which leaves the outputs alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fatigue/damage_model.h"
#include "fatigue/equivalent_range.h"
#include "fatigue/rainflow.h"
#include "korlib.h"
#include "test_support.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace {

using xrb::fatigue::DamageModel;
using xrb::fatigue::DamageSettings;

// Stands for an infinite result as well as an input without limit: damage of a failed point, life
// of an undamaged one, and the default nc1 of a curve.
constexpr double kInf = HUGE_VAL;
// Output arrays are filled with this before a call. It is none of the expected results, so a slot
// that still holds it was not written.
constexpr double kSentinel = -12345.0;

// Bins count from 0. The model takes the centre of a bin: range bin 19 of width 10 stands for 195.
struct Cell {
    int rangeBin, meanBin;
    double cycles;
};
// One data point of the file: its node and group, its histogram's shape and the bins to fill. An
// empty list of cells gives a point without damage.
struct PointSpec {
    int node, group;
    XRBHistShape shape;
    std::vector<Cell> cells;
};

// Writes points with a description for the fatigue calls: two materials
// (UTS 500 and 300, StdErr 0.2 and 0), Goodman, DesignCriterion 97.7,
// 1000 "km" per repetition; with groupNames, the materials' GroupName.
void WriteFile(const std::string& path, const std::vector<PointSpec>& points, const char* stressDamageModel = "Goodman",
               double numberEquivUnits = 1000.0, const char* const* groupNames = nullptr) {
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    int params = 0;
    ASSERT_KOR_OK(RFXRBLibGetParameterMSD(lib, &params));
    const char* p = "XRBParameter";
    EXPECT_KOR_OK(RFMultiSetDataSetLong(params, p, "LoadCaseTotal", 1));
    // Matches the two materials filled in below.
    EXPECT_KOR_OK(RFMultiSetDataSetLong(params, p, "MaterialTotal", 2));
    EXPECT_KOR_OK(RFMultiSetDataSetString(params, p, "StressDamageModel", stressDamageModel));
    EXPECT_KOR_OK(RFMultiSetDataSetDouble(params, p, "DesignCriterion", 97.7));
    EXPECT_KOR_OK(RFMultiSetDataSetDouble(params, p, "NumberEquivUnits", numberEquivUnits));
    EXPECT_KOR_OK(RFMultiSetDataSetString(params, p, "EquivUnits", "km"));
    RFMultiSetDataRelease(params);
    const double uts[] = {500.0, 300.0}, stdErr[] = {0.2, 0.0};
    for (int m = 0; m < 2; ++m) {
        int material = 0;
        // Materials are asked for by an index from 0, the same number that a curve or a group map
        // in the setup refers to.
        ASSERT_KOR_OK(RFXRBLibGetMaterialMSD(lib, &material, m));
        EXPECT_KOR_OK(RFMultiSetDataSetDouble(material, "XRBMaterial", "UTS", uts[m]));
        EXPECT_KOR_OK(RFMultiSetDataSetDouble(material, "XRBMaterial", "StdErr", stdErr[m]));
        // Without group names a test passes the map from groups to materials in the setup.
        if (groupNames != nullptr) {
            EXPECT_KOR_OK(RFMultiSetDataSetString(material, "XRBMaterial", "GroupName", groupNames[m]));
        }
        RFMultiSetDataRelease(material);
    }
    int data = 0;
    ASSERT_KOR_OK(RFXRBLibGetDataMSD(lib, &data));
    for (const PointSpec& point : points) {
        // The same data object serves for all points; node and group are set anew before each
        // store.
        RFMultiSetDataSetLong(data, "XRBData", "NodeNumber", point.node);
        RFMultiSetDataSetLong(data, "XRBData", "ElementNumber", 1);
        RFMultiSetDataSetLong(data, "XRBData", "GroupNumber", point.group);
        int hist = RFHistCreate();
        const XRBHistShape& s = point.shape;
        // The arguments are not in the order of the shape's fields: here each bin count is
        // followed by the widths and limits of its own axis.
        ASSERT_KOR_OK(RFHistSetBins(hist, static_cast<int>(s.rangeBins), s.rangeWidth, static_cast<int>(s.meanBins),
                                    s.meanMin, s.meanWidth));
        for (const Cell& c : point.cells) ASSERT_KOR_OK(RFHistSetCount(hist, c.rangeBin, c.meanBin, c.cycles));
        ASSERT_KOR_OK(RFXRBLibStoreDataPoint(lib, data, hist));
        // Each point has a histogram of its own, released once the point is stored.
        RFHistRelease(hist);
    }
    RFMultiSetDataRelease(data);
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    RFXRBLibRelease(lib);
}

// Random points like a rainflow count: 32 x 8 bins, 0 to 60 cells, in
// groups 1 to 3; a few reach a mean above UTS.
std::vector<PointSpec> RandomPoints(int count, unsigned seed) {
    // The same count and seed give the same points, so a test can write a file twice or name a row
    // by number.
    std::mt19937 random(seed);
    std::vector<PointSpec> points;
    for (int i = 0; i < count; ++i) {
        // Range widths run from 5 to 24 and mean widths from 40 to 79, with means starting at
        // -150. A braced list is evaluated from left to right, which fixes the order of the draws.
        PointSpec p{
            i + 1, static_cast<int>(random() % 3) + 1, {32, 8, 5.0 + random() % 20, -150.0, 40.0 + random() % 40}, {}};
        // Zero is possible, so some points have no cells at all.
        const int cells = static_cast<int>(random() % 61);
        for (int c = 0; c < cells; ++c) {
            // Mean bin 5 has its centre at -150 + 5.5 * 79 = 284.5 at most, below both UTS values
            // before any load scale. Rows with i % 50 == 7 also use bins 6 and 7, whose centres
            // reach 442.5, above the 300 of the second material.
            p.cells.push_back({static_cast<int>(random() % 32), static_cast<int>(random() % (i % 50 == 7 ? 8 : 6)),
                               1.0 + random() % 100000});
        }
        points.push_back(p);
    }
    return points;
}

// Keeps a temporary file and one library object per test. A test either calls Open, or writes the
// file and opens the object itself; the object is released at the end whichever way it came.
class FatigueApi : public ::testing::Test {
protected:
    // Puts a new object into lib_, so a test that calls this again must release the old one first.
    void Open(const std::vector<PointSpec>& points, const char* model = "Goodman", double units = 1000.0) {
        WriteFile(path_, points, model, units);
        lib_ = RFXRBLibCreate();
        ASSERT_KOR_OK(RFXRBLibOpen(lib_, path_.c_str(), XRB_MODE_READ));
    }
    void TearDown() override {
        // The object is null when a test stopped before creating one.
        if (lib_) RFXRBLibRelease(lib_);
    }

    xrbtest::TempDir dir_;
    // Declared after dir_, as members are initialised in that order and the path is made from the
    // directory.
    std::string path_ = dir_.File("fatigue.xrb");
    RCXRBBase* lib_ = nullptr;
};

// The empty braces zero the fields that are not set here, among them the mean stress. With the
// defaults for nc1 and b2 the curve has a single slope.
XRBSNCurve Slopes(int material, double sri1, double b1, double nc1 = kInf, double b2 = 0.0) {
    XRBSNCurve curve{};
    curve.material = material;
    curve.sri1 = sri1;
    curve.b1 = b1;
    curve.nc1 = nc1;
    curve.b2 = b2;
    return curve;
}

// The setup's arrays, kept alive beside it.
struct CallSetup {
    std::vector<XRBSNCurve> curves;
    std::vector<int32_t> groups, materials;
    // Holds pointers into the vectors above, so a copy of the whole struct would still point at
    // the arrays of the original. The tests construct each one in place.
    XRBFatigueSetup setup{};
    // The group list and the material list are parallel: entry i of the second is the material of
    // the group in entry i of the first. Only the length of the group list is passed on.
    CallSetup(std::vector<XRBSNCurve> c, int correction = XRB_CORRECTION_FROM_FILE, std::vector<int32_t> g = {},
              std::vector<int32_t> m = {})
        : curves(std::move(c)), groups(std::move(g)), materials(std::move(m)) {
        setup.curveCount = static_cast<int32_t>(curves.size());
        setup.curves = curves.data();
        setup.correction = correction;
        setup.groupCount = static_cast<int32_t>(groups.size());
        setup.groups = groups.data();
        setup.groupMaterials = materials.data();
    }
    // The pointer is good for as long as this object lives.
    const XRBFatigueSetup* get() const { return &setup; }
};

// The core's model of what the tests below give the C calls: both
// materials' curves, Goodman, group 2 on material 1, a design criterion of
// 97.7.
void BuildTwoMaterialModel(DamageModel* model) {
    DamageSettings settings;
    // UTS and StdErr are the same as WriteFile puts into the file, since the C calls read them
    // from there while the core is given them directly.
    settings.materials = {{500.0, 0.2, {}}, {300.0, 0.0, {}}};
    settings.materials[0].curves.push_back({2000.0, -0.15, 1e7, -0.05, {}, 0.0});
    settings.materials[1].curves.push_back({900.0, -0.1, kInf, 0.0, {}, 0.0});
    // The file names Goodman as its model, so this stands against XRB_CORRECTION_FROM_FILE in the
    // C setup.
    settings.correction = xrb::fatigue::Correction::Goodman;
    settings.designCriterion = 97.7;
    settings.groupMaterials = {{2, 1}};
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_KOR_OK(DamageModel::Build(settings, "test", model));
}

// Compares the C calls with the core run directly on the arrays of a bulk read. Equality is exact,
// so both sides have to do the same arithmetic in the same order.
TEST_F(FatigueApi, SameNumbersAsTheCoreOnTheBulkArrays) {
    const int count = 9000;  // more than one batch of the interface
    Open(RandomPoints(count, 3));
    const CallSetup setup({Slopes(0, 2000.0, -0.15, 1e7, -0.05), Slopes(1, 900.0, -0.1)}, XRB_CORRECTION_FROM_FILE, {2},
                          {1});
    std::vector<double> damage(count, kSentinel), life(count, kSentinel), scale(count, kSentinel);
    ASSERT_KOR_OK(RFXRBFatigueDamage(lib_, setup.get(), 1.25, 0, count, damage.data(), life.data()));
    ASSERT_KOR_OK(RFXRBFatigueScaleForLife(lib_, setup.get(), 3e4, 1e-8, 0, count, scale.data()));

    // The core on the same points, read in one batch.
    int64_t points = 0, cells = 0;
    // The totals are needed first, to size the arrays of the read.
    ASSERT_KOR_OK(RFXRBBulkCount(lib_, &points, &cells));
    ASSERT_EQ(count, points);
    std::vector<XRBPointValues> values(count);
    std::vector<XRBHistShape> shapes(count);
    // One entry more than points: the cells of point i are those from cellStart[i] up to, but not
    // including, cellStart[i + 1].
    std::vector<int64_t> cellStart(count + 1);
    std::vector<uint32_t> cellIds(cells);
    std::vector<double> cycles(cells);
    int64_t read = 0;
    ASSERT_KOR_OK(RFXRBBulkRead(lib_, 0, count, values.data(), shapes.data(), cellStart.data(), cellIds.data(),
                                cycles.data(), cells, &read));
    ASSERT_EQ(count, read);
    std::vector<int16_t> groups(count);
    // The batch takes the groups as an array of their own, while the bulk read gives them inside
    // the point values.
    for (int i = 0; i < count; ++i) groups[i] = values[i].group;
    DamageModel model;
    ASSERT_NO_FATAL_FAILURE(BuildTwoMaterialModel(&model));
    const xrb::fatigue::HistogramBatch batch{count,          shapes.data(), cellStart.data(),
                                             cellIds.data(), cycles.data(), groups.data()};
    std::vector<double> expected(count), expectedScale(count);
    model.Damage(batch, 1.25, expected.data());
    // A life of 3e4 km at 1000 km per repetition is 30 repetitions, so the damage of one may be
    // 1000 / 3e4, a thirtieth.
    model.ScaleForDamage(batch, 1000.0 / 3e4, 1e-8, expectedScale.data());
    int failed = 0, empty = 0;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(expected[i], damage[i]) << "row " << i;
        ASSERT_EQ(xrb::fatigue::LifeFromDamage(expected[i], 1000.0), life[i]) << "row " << i;
        ASSERT_EQ(expectedScale[i], scale[i]) << "row " << i;
        failed += damage[i] == kInf;
        empty += damage[i] == 0.0;
    }
    // Shows that the random points hold both extremes, so the comparisons above also covered
    // infinite and zero damage.
    EXPECT_GT(failed, 0);
    EXPECT_GT(empty, 0);

    // Any slice of rows gives the same numbers.
    for (auto [first, n] : {std::pair<int64_t, int64_t>{0, 1}, {4090, 20}, {8999, 1}, {100, 5000}, {9000, 0}}) {
        // The slot after the last row catches a write past the end. It also gives the slice of 0
        // rows an array to point to.
        std::vector<double> part(n + 1, kSentinel), partLife(n + 1, kSentinel);
        ASSERT_KOR_OK(RFXRBFatigueDamage(lib_, setup.get(), 1.25, first, n, part.data(), partLife.data()));
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(damage[first + i], part[i]) << first << "+" << i;
        EXPECT_EQ(kSentinel, part[n]);
    }
    // The worst rows of the interface are the core's.
    std::vector<int64_t> worst(10, -1);
    ASSERT_KOR_OK(RFXRBFatigueWorstRows(damage.data(), count, 10, worst.data()));
    // Compared as lists, so the order of the rows has to agree too.
    EXPECT_EQ(xrb::fatigue::WorstRows(expected.data(), count, 10), worst);
}

// Each new correction and Miner variant through the C setup gives the
// core's numbers on the same arrays.
TEST_F(FatigueApi, NewCorrectionsAndMinerVariantsMatchTheCore) {
    // Sets up one batch from a bulk read and then goes through the cases, giving the same model
    // once as C codes and once as core settings.
    const int count = 300;
    Open(RandomPoints(count, 8));
    int64_t points = 0, cells = 0;
    ASSERT_KOR_OK(RFXRBBulkCount(lib_, &points, &cells));
    std::vector<XRBPointValues> values(count);
    std::vector<XRBHistShape> shapes(count);
    std::vector<int64_t> cellStart(count + 1);
    std::vector<uint32_t> cellIds(cells);
    std::vector<double> cycles(cells);
    int64_t read = 0;
    ASSERT_KOR_OK(RFXRBBulkRead(lib_, 0, count, values.data(), shapes.data(), cellStart.data(), cellIds.data(),
                                cycles.data(), cells, &read));
    std::vector<int16_t> groups(count);
    for (int i = 0; i < count; ++i) groups[i] = values[i].group;
    const xrb::fatigue::HistogramBatch batch{count,          shapes.data(), cellStart.data(),
                                             cellIds.data(), cycles.data(), groups.data()};
    using xrb::fatigue::Correction;
    using xrb::fatigue::Miner;
    // Each row pairs the codes of the C interface with the core's own names. What the two
    // parameters stand for depends on the correction.
    const struct {
        int code;
        double p0, p1;
        int miner;
        Correction correction;
        Miner coreMiner;
    } cases[] = {
        {XRB_CORRECTION_SWT, 0, 0, XRB_MINER_AS_GIVEN, Correction::Swt, Miner::AsGiven},
        {XRB_CORRECTION_WALKER, 0.35, 0, XRB_MINER_HAIBACH, Correction::Walker, Miner::Haibach},
        {XRB_CORRECTION_MORROW, 800.0, 0, XRB_MINER_ELEMENTARY, Correction::Morrow, Miner::Elementary},
        {XRB_CORRECTION_FKM, 0.25, 0, XRB_MINER_ORIGINAL, Correction::Fkm, Miner::Original},
        {XRB_CORRECTION_FKM, 0.25, 0.15, XRB_MINER_AS_GIVEN, Correction::Fkm, Miner::AsGiven},
    };
    for (const auto& c : cases) {
        // Only the first material has a curve here, so groups 1 to 3 are all mapped to it.
        CallSetup setup({Slopes(0, 2000.0, -0.15, 1e7, -0.05)}, c.code, {1, 2, 3}, {0, 0, 0});
        setup.setup.correctionParameters[0] = c.p0;
        setup.setup.correctionParameters[1] = c.p1;
        setup.setup.miner = c.miner;
        std::vector<double> damage(count, kSentinel);
        ASSERT_KOR_OK(RFXRBFatigueDamage(lib_, setup.get(), 1.1, 0, count, damage.data(), nullptr));
        DamageSettings settings;
        settings.materials = {{500.0, 0.2, {}}, {300.0, 0.0, {}}};
        settings.materials[0].curves.push_back({2000.0, -0.15, 1e7, -0.05, {}, 0.0});
        settings.correction = c.correction;
        // The one parameter goes into three fields, as a model is built for a single correction at
        // a time.
        settings.parameters.walkerGamma = c.p0;
        settings.parameters.morrowSigmaF = c.p0;
        settings.parameters.fkmM = c.p0;
        // A second FKM parameter of 0 in the C setup has to act like -1 in the core. The two FKM
        // rows cover both sides: 0 becomes -1, and 0.15 is passed as it is.
        settings.parameters.fkmM2 = c.p1 == 0.0 ? -1.0 : c.p1;
        settings.miner = c.coreMiner;
        settings.designCriterion = 97.7;
        DamageModel model;
        ASSERT_KOR_OK(DamageModel::Build(settings, "test", &model));
        std::vector<double> expected(count);
        model.Damage(batch, 1.1, expected.data());
        for (int i = 0; i < count; ++i) ASSERT_EQ(expected[i], damage[i]) << "code " << c.code << ", row " << i;
    }
    // The equivalent range of the interface is the core's.
    std::vector<double> range(count), expectedRange(count);
    ASSERT_KOR_OK(RFXRBFatigueEquivalentRange(lib_, 4.0, 2e6, 1.5, 0, count, range.data()));
    xrb::fatigue::EquivalentRanges(batch, 4.0, 2e6, 1.5, expectedRange.data());
    EXPECT_EQ(expectedRange, range);
    // An exponent of 0 is refused, and the message gives the value.
    EXPECT_EQ(0, RFXRBFatigueEquivalentRange(lib_, 0.0, 2e6, 1.5, 0, count, range.data()));
    EXPECT_EQ("the exponent m 0 of the equivalent range is not positive and finite", xrbtest::LastErrorMessage());
}

TEST_F(FatigueApi, ClosedFormsThroughTheFile) {
    // S = 195 at mean 25 (Goodman: 195 / 0.95), and a failure at mean 525.
    Open({{1, 1, {32, 1, 10.0, 0.0, 1.0}, {{19, 0, 5000.0}}},
          {2, 1, {32, 12, 10.0, -50.0, 50.0}, {{19, 1, 5000.0}}},
          {3, 2, {32, 12, 10.0, -50.0, 50.0}, {{3, 0, 5.0}, {2, 11, 1.0}}},
          {4, 1, {32, 12, 10.0, -50.0, 50.0}, {}}});
    // Two materials: the groups need a map.
    const CallSetup setup({Slopes(0, 1500.0, -0.125)}, XRB_CORRECTION_FROM_FILE, {1, 2}, {0, 0});
    // The four rows are, in turn, a plain range, one with a mean correction, a failure and a point
    // without cells.
    double damage[4], life[4];
    ASSERT_KOR_OK(RFXRBFatigueDamage(lib_, setup.get(), 1.0, 0, 4, damage, life));
    // The factor is about 0.399, so at 97.7 percent survival the curve allows roughly 40 percent
    // of the median cycles.
    const double shift = std::pow(10.0, 0.2 * -1.9953933101678247);  // N * 10^(z StdErr), p = 97.7
    // With b1 = -0.125 the exponent 1 / b1 is -8. (195 / 1500)^-8 is about 1.226e7 cycles, times
    // 0.399 about 4.89e6, so 5000 cycles give a damage near 1.02e-3. Row 0 has one mean bin, so no
    // mean correction applies.
    const double plain = 5000.0 / (std::pow(195.0 / 1500.0, -8.0) * shift);
    // Mean bin 1 runs from 0 to 50 with its centre at 25, and 1 - 25 / 500 = 0.95.
    const double goodman = 5000.0 / (std::pow(195.0 / 0.95 / 1500.0, -8.0) * shift);
    // A relative tolerance is used here because the closed form rounds differently from the sum
    // over cells.
    EXPECT_NEAR(plain, damage[0], 1e-12 * plain);
    EXPECT_NEAR(goodman, damage[1], 1e-12 * goodman);
    // The cell in mean bin 11 has its mean at -50 + 11.5 * 50 = 525, above the UTS of 500. One
    // such cell makes the damage of the whole point infinite, whatever the others add.
    EXPECT_EQ(kInf, damage[2]);
    EXPECT_EQ(0.0, life[2]);
    EXPECT_EQ(0.0, damage[3]);
    EXPECT_EQ(kInf, life[3]);
    // Life is in the file's units: 1000 km per repetition divided by the damage of one.
    EXPECT_NEAR(1000.0 / plain, life[0], 1e-12 * life[0]);

    // The design criterion of the setup replaces the file's: p = 50 is the median.
    CallSetup median({Slopes(0, 1500.0, -0.125)}, XRB_CORRECTION_FROM_FILE, {1, 2}, {0, 0});
    // The setups before this one leave the field at 0, and the calls then use the 97.7 of the
    // file.
    median.setup.designCriterion = 50.0;
    ASSERT_KOR_OK(RFXRBFatigueDamage(lib_, median.get(), 1.0, 0, 1, damage, nullptr));
    // At the median the factor drops out of the allowed cycles, so the damage is the earlier one
    // times that factor.
    EXPECT_NEAR(plain * shift, damage[0], 1e-12 * damage[0]);

    // Cells of row 1 with their damage; the capacity protocol.
    XRBHistShape shape{};
    int64_t cellCount = -1;
    // With capacity 0 the arrays may be null. The call fails but still writes the number of cells,
    // from which a host can size its arrays for a second call.
    EXPECT_EQ(0, RFXRBFatigueCellDamage(lib_, setup.get(), 1.0, 2, 0, &shape, nullptr, nullptr, nullptr, &cellCount));
    EXPECT_EQ(2, cellCount);
    EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find("row 2 has 2 cells, more than the capacity 0"));
    uint32_t cells[2];
    double cycles[2], cellDamage[2];
    ASSERT_KOR_OK(RFXRBFatigueCellDamage(lib_, setup.get(), 1.0, 2, 2, &shape, cells, cycles, cellDamage, &cellCount));
    EXPECT_EQ(12u, shape.meanBins);
    // A cell's number is range bin * mean bins + mean bin, here 2 * 12 + 11 = 35. Cells come back
    // in ascending order, although the point was written with bin 3 before bin 2.
    EXPECT_EQ(2u * 12 + 11, cells[0]);
    EXPECT_EQ(kInf, cellDamage[0]);
    EXPECT_EQ(3u * 12, cells[1]);
    EXPECT_EQ(5.0, cycles[1]);
    // Range bin 3 stands for 35 and mean bin 0 for a mean of -25. The expected value has no mean
    // term, so a compressive mean leaves the range as it is.
    EXPECT_NEAR(5.0 / (std::pow(35.0 / 1500.0, -8.0) * shift), cellDamage[1], 1e-12 * cellDamage[1]);

    double units = 0.0;
    // Two letters and the terminator fill this exactly.
    char text[3];
    ASSERT_KOR_OK(RFXRBFatigueUnits(lib_, &units, text, sizeof text));
    EXPECT_EQ(1000.0, units);
    EXPECT_STREQ("km", text);
    char cut[2];
    // A buffer that is too short gets the text cut off but still terminated, without an error. The
    // units may be null when only the text is wanted.
    ASSERT_KOR_OK(RFXRBFatigueUnits(lib_, nullptr, cut, sizeof cut));
    EXPECT_STREQ("k", cut);
}

// Each refused call names what is wrong and leaves the outputs alone.
TEST_F(FatigueApi, RefusedInputsLeaveTheOutputsAlone) {
    // The row ranges in the cases below are chosen around this count: 50 is the first row that
    // does not exist.
    Open(RandomPoints(50, 4));
    const CallSetup good({Slopes(0, 2000.0, -0.15)});
    const CallSetup rising({Slopes(0, 2000.0, 0.15)});
    // Materials count from 0 and the file has two, so 2 is the first number past them.
    const CallSetup missingMaterial({Slopes(0, 2000.0, -0.15)}, XRB_CORRECTION_FROM_FILE, {3}, {2});
    const CallSetup curveOfNoMaterial({Slopes(0, 2000.0, -0.15), Slopes(4, 2000.0, -0.15)});
    const CallSetup interpolate({Slopes(0, 2000.0, -0.15)}, XRB_CORRECTION_INTERPOLATE);
    const CallSetup badCode({Slopes(0, 2000.0, -0.15)}, 9);
    CallSetup nullCurves({});
    // Set by hand, so that the count no longer agrees with the empty list.
    nullCurves.setup.curveCount = 2;
    CallSetup badDesign({Slopes(0, 2000.0, -0.15)});
    badDesign.setup.designCriterion = 120.0;
    // Apart from the field under test, the arguments of a case are acceptable, so the message can
    // come only from that field.
    const struct {
        const char* name;
        const XRBFatigueSetup* setup;
        double scale;
        int64_t first, count;
        const char* message;
    } cases[] = {
        {"null setup", nullptr, 1.0, 0, 10, "setup is null"},
        {"rising slope", rising.get(), 1.0, 0, 10, "material 0, S-N curve 0: slope b1 0.15 is not negative"},
        {"group to a missing material", missingMaterial.get(), 1.0, 0, 10,
         "group 3 is mapped to material 2, but the file has materials 0 to 1"},
        {"curve of no material", curveOfNoMaterial.get(), 1.0, 0, 10,
         "S-N curve 1 is for material 4, but the file has materials 0 to 1"},
        {"interpolate with one curve", interpolate.get(), 1.0, 0, 10, "the correction Interpolate needs"},
        {"unknown correction", badCode.get(), 1.0, 0, 10, "correction 9 is none of the XRB_CORRECTION_ values 0 to 8"},
        {"null curves", nullCurves.get(), 1.0, 0, 10, "curveCount 2 with curves null"},
        {"design criterion", badDesign.get(), 1.0, 0, 10, "DesignCriterion 120 is not a certainty of survival"},
        {"zero scale", good.get(), 0.0, 0, 10, "the load scale factor 0 is not positive and finite"},
        {"infinite scale", good.get(), kInf, 0, 10, "the load scale factor inf is not positive and finite"},
        {"rows past the end", good.get(), 1.0, 45, 10,
         "rows 45 to 54 (firstRow 45, count 10) are not inside the file's 50 points"},
        {"one row past the end", good.get(), 1.0, 41, 10, "rows 41 to 50 (firstRow 41, count 10) are not inside"},
        {"the row after the last", good.get(), 1.0, 50, 1, "rows 50 to 50 (firstRow 50, count 1) are not inside"},
        {"negative first row", good.get(), 1.0, -1, 2, "(firstRow -1, count 2) are not inside"},
        {"negative count", good.get(), 1.0, 0, -1, "(firstRow 0, count -1) are not inside"},
    };
    for (const auto& c : cases) {
        std::vector<double> damage(10, kSentinel), life(10, kSentinel);
        // Clears the error of the previous case, so that code, function and message below belong
        // to this call.
        RFErrorClear();
        EXPECT_EQ(0, RFXRBFatigueDamage(lib_, c.setup, c.scale, c.first, c.count, damage.data(), life.data()))
            << c.name;
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode()) << c.name;
        EXPECT_EQ("RFXRBFatigueDamage", xrbtest::LastErrorFunction()) << c.name;
        // Searched for as a part of the text, since some cases give only the piece that tells them
        // apart.
        EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find(c.message))
            << c.name << ": " << xrbtest::LastErrorMessage();
        // All ten slots are checked, also for cases that ask for fewer rows.
        EXPECT_EQ(std::vector<double>(10, kSentinel), damage) << c.name;
        EXPECT_EQ(std::vector<double>(10, kSentinel), life) << c.name;
    }
    const struct {
        double target, tolerance;
        const char* message;
    } scaleCases[] = {
        {0.0, 1e-6, "the target life 0 is not positive and finite"},
        {-5.0, 1e-6, "the target life -5 is not positive and finite"},
        {1e4, 0.0, "the relative tolerance 0 is not between 0 and 1"},
        {1e4, 1.0, "the relative tolerance 1 is not between 0 and 1"},
    };
    for (const auto& c : scaleCases) {
        std::vector<double> scale(10, kSentinel);
        EXPECT_EQ(0, RFXRBFatigueScaleForLife(lib_, good.get(), c.target, c.tolerance, 0, 10, scale.data()));
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
        EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find(c.message)) << xrbtest::LastErrorMessage();
        EXPECT_EQ(std::vector<double>(10, kSentinel), scale);
    }
    // The life may be null, the damage may not.
    EXPECT_EQ(0, RFXRBFatigueDamage(lib_, good.get(), 1.0, 0, 10, nullptr, nullptr));
    EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find("damage is null"));
    EXPECT_EQ(0, RFXRBFatigueWorstRows(nullptr, 5, 2, nullptr));
    EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find("damage and worst must not be null"));
    // The pointers are null here as well, but the message is about the counts, so those are
    // checked first.
    EXPECT_EQ(0, RFXRBFatigueWorstRows(nullptr, -1, 2, nullptr));
    EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find("rows -1 and count 2 must not be negative"));
}

// The setup is good in both cases; what is refused comes from the parameters stored in the file.
TEST_F(FatigueApi, TheFileDescriptionIsChecked) {
    const CallSetup good({Slopes(0, 2000.0, -0.15)});
    double damage = kSentinel;
    const struct {
        const char* model;
        double units;
        const char* message;
    } cases[] = {
        {"Goodman", 0.0, "the parameter NumberEquivUnits 0 is not positive"},
        {"Soderberg", 1.0,
         "the parameter StressDamageModel \"Soderberg\" is none of None, Goodman, Gerber and Interpolate"},
    };
    for (const auto& c : cases) {
        Open(RandomPoints(3, 5), c.model, c.units);
        EXPECT_EQ(0, RFXRBFatigueDamage(lib_, good.get(), 1.0, 0, 1, &damage, nullptr)) << c.model;
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
        EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find(c.message)) << xrbtest::LastErrorMessage();
        EXPECT_EQ(kSentinel, damage);
        // Open makes a new object for the next case and TearDown releases only the last one, so
        // this one is released here. The null keeps TearDown from releasing it a second time.
        RFXRBLibRelease(lib_);
        lib_ = nullptr;
    }
}

// Points of many cells among small ones: the interface's arrays grow for
// them, in a call of one row as in a full batch, and every slice of rows
// gives the core's numbers on the arrays of one bulk read.
TEST_F(FatigueApi, PointsOfManyCellsGiveTheCoresNumbers) {
    std::vector<PointSpec> points = RandomPoints(5000, 9);
    // Makes a point with the given number of cells, filled without gaps from the lowest bin.
    const auto many = [](int node, uint32_t rangeBins, uint32_t meanBins, int cells) {
        // The mean width is chosen so that the bins span -150 to 150 however many there are, which
        // keeps the means below the UTS.
        PointSpec p{node, 1, {rangeBins, meanBins, 2.0, -150.0, 300.0 / meanBins}, {}};
        for (int c = 0; c < cells; ++c) {
            // Cell c gets range bin c / meanBins and mean bin c % meanBins, so its number in the
            // histogram is c again. 270000 cells with 300 mean bins fill the first 900 of 1000
            // range bins. Cycles run from 1 to 7.
            p.cells.push_back({c / static_cast<int>(meanBins), c % static_cast<int>(meanBins), 1.0 + c % 7});
        }
        return p;
    };
    // Node numbers are one above the row, so row 3 is node 4, as for the random points around it.
    points[3] = many(4, 64, 64, 3000);
    points[4500] = many(4501, 1000, 300, 270000);  // more than a batch's first arrays
    Open(points);
    const int count = static_cast<int>(points.size());
    const CallSetup setup({Slopes(0, 2000.0, -0.15, 1e7, -0.05), Slopes(1, 900.0, -0.1)}, XRB_CORRECTION_FROM_FILE, {2},
                          {1});

    // The core on one bulk read of every point, on a second object.
    RCXRBBase* other = RFXRBLibCreate();
    ASSERT_KOR_OK(RFXRBLibOpen(other, path_.c_str(), XRB_MODE_READ));
    int64_t total = 0, cells = 0;
    ASSERT_KOR_OK(RFXRBBulkCount(other, &total, &cells));
    std::vector<XRBPointValues> values(count);
    std::vector<XRBHistShape> shapes(count);
    std::vector<int64_t> cellStart(count + 1);
    std::vector<uint32_t> cellIds(cells);
    std::vector<double> cycles(cells);
    int64_t read = 0;
    ASSERT_KOR_OK(RFXRBBulkRead(other, 0, count, values.data(), shapes.data(), cellStart.data(), cellIds.data(),
                                cycles.data(), cells, &read));
    RFXRBLibRelease(other);
    ASSERT_EQ(count, read);
    // Shows that the large point came back with all its cells, so the comparisons below do use it.
    ASSERT_EQ(270000, cellStart[4501] - cellStart[4500]);
    std::vector<int16_t> groups(count);
    for (int i = 0; i < count; ++i) groups[i] = values[i].group;
    DamageModel model;
    ASSERT_NO_FATAL_FAILURE(BuildTwoMaterialModel(&model));
    const xrb::fatigue::HistogramBatch batch{count,          shapes.data(), cellStart.data(),
                                             cellIds.data(), cycles.data(), groups.data()};
    std::vector<double> damage(count), scale(count), range(count);
    model.Damage(batch, 1.5, damage.data());
    model.ScaleForDamage(batch, 1000.0 / 3e4, 1e-8, scale.data());
    xrb::fatigue::EquivalentRanges(batch, 4.0, 1e6, 1.5, range.data());
    // Two zeros or two unset values would agree as well; a positive damage shows that the large
    // point was really counted.
    EXPECT_GT(damage[4500], 0.0);

    // Each slice on a fresh object, the calls' first read of the file.
    const struct { int64_t first, n; } slices[] = {{3, 1}, {4500, 1}, {0, 5000}, {2, 3}, {4490, 20}, {4000, 1000}};
    for (const auto& slice : slices) {
        // A new object has no arrays left from an earlier slice, so a slice of one large row has
        // to grow them by itself.
        RFXRBLibRelease(lib_);
        lib_ = RFXRBLibCreate();
        ASSERT_KOR_OK(RFXRBLibOpen(lib_, path_.c_str(), XRB_MODE_READ));
        const int64_t n = slice.n;
        // The three calls share the slice but have their own arrays, each with one slot more than
        // rows.
        std::vector<double> partDamage(n + 1, kSentinel), partScale(n + 1, kSentinel), partRange(n + 1, kSentinel);
        ASSERT_KOR_OK(RFXRBFatigueDamage(lib_, setup.get(), 1.5, slice.first, n, partDamage.data(), nullptr));
        ASSERT_KOR_OK(RFXRBFatigueScaleForLife(lib_, setup.get(), 3e4, 1e-8, slice.first, n, partScale.data()));
        ASSERT_KOR_OK(RFXRBFatigueEquivalentRange(lib_, 4.0, 1e6, 1.5, slice.first, n, partRange.data()));
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(damage[slice.first + i], partDamage[i]) << slice.first << "+" << i;
            ASSERT_EQ(scale[slice.first + i], partScale[i]) << slice.first << "+" << i;
            ASSERT_EQ(range[slice.first + i], partRange[i]) << slice.first << "+" << i;
        }
        EXPECT_EQ(kSentinel, partDamage[n]);
        EXPECT_EQ(kSentinel, partScale[n]);
        EXPECT_EQ(kSentinel, partRange[n]);
    }

    // The cells of the big points with their damage, in a call of one row.
    for (int64_t row : {3, 4500}) {
        // The exact number of cells is passed as capacity, the smallest value that is enough.
        const int64_t n = cellStart[row + 1] - cellStart[row];
        XRBHistShape shape{};
        int64_t cellCount = -1;
        std::vector<uint32_t> rowCells(n);
        std::vector<double> rowCycles(n), rowDamage(n), expected(n);
        ASSERT_KOR_OK(RFXRBFatigueCellDamage(lib_, setup.get(), 1.5, row, n, &shape, rowCells.data(), rowCycles.data(),
                                             rowDamage.data(), &cellCount));
        ASSERT_EQ(n, cellCount);
        // The core writes one value per cell of the row, in the order of the batch's cell arrays.
        model.CellDamage(batch, row, 1.5, expected.data());
        for (int64_t c = 0; c < n; ++c) {
            ASSERT_EQ(cellIds[cellStart[row] + c], rowCells[c]) << row << ": " << c;
            ASSERT_EQ(cycles[cellStart[row] + c], rowCycles[c]) << row << ": " << c;
            ASSERT_EQ(expected[c], rowDamage[c]) << row << ": " << c;
        }
    }
}

// A damaged chain of links fails the calls as the bulk read fails on it,
// on an object that has read nothing before.
TEST_F(FatigueApi, ADamagedChainFailsAsTheBulkReadFails) {
    // Writes the file once without and once with a last point, compares the bytes to find that
    // point's record, and raises one byte of its link.
    std::vector<PointSpec> points = RandomPoints(300, 12);
    WriteFile(path_, points);
    const std::vector<uint8_t> shorter = xrbtest::ReadBytes(path_);
    points.push_back({301, 1, {32, 8, 5.0, -150.0, 40.0}, {{1, 1, 10.0}}});
    // Writes to the same path again, so the bytes of the shorter file had to be read before this.
    Open(points);
    // The files differ first (behind the header) at the added point's
    // record: its link, one byte up.
    const std::vector<uint8_t> longer = xrbtest::ReadBytes(path_);
    size_t record = 512;
    while (record < shorter.size() && shorter[record] == longer[record]) ++record;
    // Reaching the end would mean that no difference was found, and the byte to change would be
    // unknown.
    ASSERT_LT(record, shorter.size());
    xrbtest::IncrementByte(path_, static_cast<int64_t>(record) + XRB_FIELD_LINK);
    const CallSetup setup({Slopes(0, 2000.0, -0.15)});
    const int64_t count = static_cast<int64_t>(points.size());
    // Releases the object and opens the file again. It runs before the bulk read and before each
    // call, so that nothing read earlier can hide the damage.
    const auto fresh = [&] {
        RFXRBLibRelease(lib_);
        lib_ = RFXRBLibCreate();
        EXPECT_KOR_OK(RFXRBLibOpen(lib_, path_.c_str(), XRB_MODE_READ));
    };
    fresh();
    std::vector<XRBPointValues> values(count);
    std::vector<XRBHistShape> shapes(count);
    std::vector<int64_t> cellStart(count + 1);
    // 64 per point is more than the 60 that a random point has at most, so the read cannot fail
    // for lack of room.
    std::vector<uint32_t> cellIds(count * 64);
    std::vector<double> cycles(count * 64);
    int64_t read = -1;
    ASSERT_EQ(0, RFXRBBulkRead(lib_, 0, count, values.data(), shapes.data(), cellStart.data(), cellIds.data(),
                               cycles.data(), count * 64, &read));
    ASSERT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    // The text of the bulk read is the expected text for the fatigue calls, so the test does not
    // fix its wording.
    const std::string message = xrbtest::LastErrorMessage();
    std::vector<double> out(count, kSentinel);
    // Each reported under the call the host made.
    const struct {
        // Used as a label and also as the function name expected in the error.
        const char* name;
        std::function<int()> call;
    } calls[] = {
        {"RFXRBFatigueDamage",
         [&] { return RFXRBFatigueDamage(lib_, setup.get(), 1.0, 0, count, out.data(), nullptr); }},
        {"RFXRBFatigueScaleForLife",
         [&] { return RFXRBFatigueScaleForLife(lib_, setup.get(), 3e4, 1e-6, 0, count, out.data()); }},
        {"RFXRBFatigueEquivalentRange",
         [&] { return RFXRBFatigueEquivalentRange(lib_, 4.0, 1e6, 1.0, 0, count, out.data()); }},
    };
    for (const auto& c : calls) {
        fresh();
        EXPECT_EQ(0, c.call()) << c.name;
        EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode()) << c.name;
        // The text is the same as for the bulk read, while the function named is the one that was
        // called.
        EXPECT_EQ(message, xrbtest::LastErrorMessage()) << c.name;
        EXPECT_EQ(c.name, xrbtest::LastErrorFunction());
    }
}

// The fatigue calls with the object's bulk threads set, against the same
// calls on one thread.
class FatigueThreads : public FatigueApi {
protected:
    // The outputs of one call, and how it ended.
    struct Outcome {
        // Code and message stay 0 and empty when the call succeeds, so two successes compare equal
        // without looking at an old error.
        int ok = 0;
        int code = 0;
        std::string message;
        std::vector<double> out, life;
    };
    using Call = std::function<int(double* out, double* life)>;
    // Sets the thread count on the object, runs the call into arrays filled with the sentinel, and
    // collects the result. The object is not reopened, so runs follow each other on the same one.
    Outcome Run(int threads, int64_t rows, const Call& call) {
        EXPECT_KOR_OK(RFXRBBulkSetThreads(lib_, threads));
        Outcome outcome;
        // One slot more than rows, to show a write past the end.
        outcome.out.assign(static_cast<size_t>(rows + 1), kSentinel);
        outcome.life.assign(static_cast<size_t>(rows + 1), kSentinel);
        RFErrorClear();
        outcome.ok = call(outcome.out.data(), outcome.life.data());
        if (outcome.ok == 0) {
            outcome.code = xrbtest::LastErrorCode();
            outcome.message = xrbtest::LastErrorMessage();
        }
        return outcome;
    }
    // The same bits in every output, the same end and message.
    static void ExpectSame(const Outcome& one, const Outcome& many, const std::string& what) {
        // The arrays are compared over their full length, including the slot past the end and a
        // life that a call does not write, which has to hold the sentinel on both sides.
        EXPECT_EQ(one.ok, many.ok) << what;
        EXPECT_EQ(one.code, many.code) << what;
        EXPECT_EQ(one.message, many.message) << what;
        ASSERT_EQ(one.out.size(), many.out.size()) << what;
        for (size_t i = 0; i < one.out.size(); ++i) {
            // Bytes are compared because == takes 0 and -0 as equal and a NaN as different from
            // itself.
            ASSERT_EQ(0, std::memcmp(&one.out[i], &many.out[i], sizeof(double)))
                << what << ", row " << i << ": " << one.out[i] << " on one thread, " << many.out[i] << " on more";
            ASSERT_EQ(0, std::memcmp(&one.life[i], &many.life[i], sizeof(double))) << what << ", life of row " << i;
        }
    }
};

// Every model, on more than two batches of the interface and on slices
// smaller than the thread count (one across a batch's end), gives on 2, 4
// and 8 threads the bits of one thread, row for row.
TEST_F(FatigueThreads, ManyThreadsGiveTheResultsOfOne) {
    // One thread gives the reference for each combination of model, slice and call; the results on
    // 2, 4 and 8 threads are then held against it.
    const int count = 9000;
    Open(RandomPoints(count, 21));
    // The models of one material have every group on material 0.
    const std::vector<int32_t> kAllOnZero = {1, 2, 3}, kZeros = {0, 0, 0};
    // The setups are constructed inside the array, which keeps their inner pointers on their own
    // vectors.
    struct {
        const char* name;
        CallSetup setup;
        double p0, p1;
        int miner;
    } models[] = {
        {"Goodman from the file, two slopes, two materials",
         CallSetup({Slopes(0, 2000.0, -0.15, 1e7, -0.05), Slopes(1, 900.0, -0.1)}, XRB_CORRECTION_FROM_FILE, {2}, {1}),
         0, 0, XRB_MINER_AS_GIVEN},
        {"no correction, one slope", CallSetup({Slopes(0, 2000.0, -0.15)}, XRB_CORRECTION_NONE, kAllOnZero, kZeros), 0,
         0, XRB_MINER_AS_GIVEN},
        {"Gerber, Haibach", CallSetup({Slopes(0, 2000.0, -0.12, 2e6, -0.2)}, XRB_CORRECTION_GERBER, kAllOnZero, kZeros),
         0, 0, XRB_MINER_HAIBACH},
        {"SWT", CallSetup({Slopes(0, 2000.0, -0.15)}, XRB_CORRECTION_SWT, kAllOnZero, kZeros), 0, 0,
         XRB_MINER_AS_GIVEN},
        {"Walker, elementary",
         CallSetup({Slopes(0, 2000.0, -0.15, 1e7, -0.05)}, XRB_CORRECTION_WALKER, kAllOnZero, kZeros), 0.4, 0,
         XRB_MINER_ELEMENTARY},
        {"Morrow", CallSetup({Slopes(0, 2000.0, -0.15)}, XRB_CORRECTION_MORROW, kAllOnZero, kZeros), 800.0, 0,
         XRB_MINER_AS_GIVEN},
        {"FKM", CallSetup({Slopes(0, 2000.0, -0.15)}, XRB_CORRECTION_FKM, kAllOnZero, kZeros), 0.3, 0.1,
         XRB_MINER_AS_GIVEN},
        {"Interpolate",
         CallSetup({Slopes(0, 2000.0, -0.15), Slopes(0, 1500.0, -0.15)}, XRB_CORRECTION_INTERPOLATE, kAllOnZero,
                   kZeros),
         0, 0, XRB_MINER_AS_GIVEN},
    };
    // The slices of 1, 2 and 3 rows leave some threads without a row of their own.
    const std::pair<int64_t, int64_t> slices[] = {{0, count}, {4094, 3}, {17, 1}, {8998, 2}};
    for (auto& model : models) {
        CallSetup& setup = model.setup;
        // The constructor takes neither the parameters nor the Miner variant, so they are filled
        // in here.
        setup.setup.correctionParameters[0] = model.p0;
        setup.setup.correctionParameters[1] = model.p1;
        setup.setup.miner = model.miner;
        // Interpolation needs curves at different mean stresses: the first stays at 0, the second
        // gets 100. The setup already points at this vector's storage, so writing the element is
        // enough.
        if (setup.setup.correction == XRB_CORRECTION_INTERPOLATE) setup.curves[1].meanStress = 100.0;
        for (const auto& [first, n] : slices) {
            const struct {
                const char* name;
                Call call;
            } calls[] = {
                {"damage",
                 [&](double* out, double* life) {
                     return RFXRBFatigueDamage(lib_, setup.get(), 1.25, first, n, out, life);
                 }},
                {"scale for life",
                 [&](double* out, double*) {
                     return RFXRBFatigueScaleForLife(lib_, setup.get(), 3e4, 1e-8, first, n, out);
                 }},
                {"equivalent range",
                 [&](double* out, double*) {
                     return RFXRBFatigueEquivalentRange(lib_, 4.0, 1e6, 1.25, first, n, out);
                 }},
            };
            for (const auto& c : calls) {
                const std::string what = std::string(model.name) + ", " + c.name + ", rows " + std::to_string(first) +
                                         " + " + std::to_string(n);
                const Outcome one = Run(1, n, c.call);
                // Failing alike on all thread counts would also compare equal, so success is
                // required first.
                ASSERT_EQ(1, one.ok) << what << ": " << one.message;
                // Checked for one thread only; the comparison covers this slot for the others.
                EXPECT_EQ(kSentinel, one.out[static_cast<size_t>(n)]) << what;
                for (int threads : {2, 4, 8}) {
                    ExpectSame(one, Run(threads, n, c.call), what + ", " + std::to_string(threads) + " threads");
                }
            }
        }
    }
}

// A call that fails fails alike on four threads, with the same rows
// written before it: a refused model, a point of no material in the last
// batch, a damaged link in the last batch.
TEST_F(FatigueThreads, FailuresAreThoseOfOneThread) {
    // Runs two calls on each of three broken inputs, on one thread and on four. The rows written
    // before the failure are compared as well, not just the error.
    const int count = 9000;
    std::vector<PointSpec> points = RandomPoints(count, 22);
    // Group 7 appears in no group name, so row 8800 is the one point without a material.
    points[8800].group = 7;
    const char* const groupNames[] = {"Groups 1, 2", "Group 3"};
    // This setup has no group map, so the materials are found through the group names in the file.
    const CallSetup byName({Slopes(0, 2000.0, -0.15), Slopes(1, 900.0, -0.1)});
    const CallSetup refused({Slopes(0, 2000.0, -0.15), Slopes(4, 2000.0, -0.15)});
    const struct {
        const char* name;
        const XRBFatigueSetup* setup;
        bool damageLink;
        const char* message;
    } cases[] = {
        {"a refused model", refused.get(), false, "S-N curve 1 is for material 4"},
        {"a point of no material", byName.get(), false, "group 7 has no material"},
        {"a damaged link", byName.get(), true, "is damaged: its link"},
    };
    for (const auto& c : cases) {
        std::vector<PointSpec> file = points;
        // Gives the row a known group again, so that the damaged link is the only thing wrong in
        // this case.
        if (c.damageLink) file[8800].group = 3;
        if (lib_) RFXRBLibRelease(lib_);
        // Set to null at once, because WriteFile or an ASSERT may leave the test before a new
        // object exists.
        lib_ = nullptr;
        WriteFile(path_, file, "Goodman", 1000.0, groupNames);
        if (c.damageLink) {
            // The file of the first 8900 rows differs first (behind the
            // header) at the record of row 8900; its link one byte up.
            const std::string shorterPath = dir_.File("shorter.xrb");
            // The group names have to be the same as in the long file, or the two would already
            // differ at the materials.
            WriteFile(shorterPath, std::vector<PointSpec>(file.begin(), file.begin() + 8900), "Goodman", 1000.0,
                      groupNames);
            const std::vector<uint8_t> shorter = xrbtest::ReadBytes(shorterPath);
            const std::vector<uint8_t> longer = xrbtest::ReadBytes(path_);
            size_t record = 512;
            while (record < shorter.size() && shorter[record] == longer[record]) ++record;
            ASSERT_LT(record, shorter.size());
            // The link field lies at a fixed distance from the start of its record.
            xrbtest::IncrementByte(path_, static_cast<int64_t>(record) + XRB_FIELD_LINK);
        }
        lib_ = RFXRBLibCreate();
        ASSERT_KOR_OK(RFXRBLibOpen(lib_, path_.c_str(), XRB_MODE_READ));
        const struct {
            const char* name;
            Call call;
        } calls[] = {
            {"damage",
             [&](double* out, double* life) { return RFXRBFatigueDamage(lib_, c.setup, 1.0, 0, count, out, life); }},
            {"scale for life",
             [&](double* out, double*) { return RFXRBFatigueScaleForLife(lib_, c.setup, 3e4, 1e-6, 0, count, out); }},
        };
        for (const auto& call : calls) {
            const std::string what = std::string(c.name) + ", " + call.name;
            const Outcome one = Run(1, count, call.call);
            EXPECT_EQ(0, one.ok) << what;
            // Checks that the failure is the intended one; the comparison after it would also
            // accept another failure common to both runs.
            EXPECT_NE(std::string::npos, one.message.find(c.message)) << what << ": " << one.message;
            ExpectSame(one, Run(4, count, call.call), what);
        }
    }
}

// A null, an unopened and a released object are told apart by the error code. The row count is 0
// throughout, so no row could be at fault.
TEST(FatigueApiHandles, ReleasedAndUnopenedObjectsAreRefused) {
    const CallSetup good({Slopes(0, 2000.0, -0.15)});
    double damage = kSentinel;
    EXPECT_EQ(0, RFXRBFatigueDamage(nullptr, good.get(), 1.0, 0, 0, &damage, nullptr));
    EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
    EXPECT_EQ("RFXRBFatigueDamage", xrbtest::LastErrorFunction());
    RCXRBBase* lib = RFXRBLibCreate();
    EXPECT_EQ(0, RFXRBFatigueDamage(lib, good.get(), 1.0, 0, 0, &damage, nullptr));
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
    EXPECT_EQ("RFXRBFatigueDamage", xrbtest::LastErrorFunction());
    // The outputs are all null, yet the error is about the object, which is therefore checked
    // before it matters that nothing is asked for.
    EXPECT_EQ(0, RFXRBFatigueUnits(lib, nullptr, nullptr, 0));
    EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
    EXPECT_EQ("RFXRBFatigueUnits", xrbtest::LastErrorFunction());
    RFXRBLibRelease(lib);
    // The same pointer value is passed again after the release and has to be recognised as no
    // longer valid.
    EXPECT_EQ(0, RFXRBFatigueDamage(lib, good.get(), 1.0, 0, 0, &damage, nullptr));
    EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
    EXPECT_EQ(kSentinel, damage);
}

}  // namespace

// ---- rainflow ------------------------------------------------------------------

namespace {

// The counter of the C interface keeps finished cycles until they are taken. The series goes in
// 100 values at a time, the cycles come out three at a time, and together they must be the core's
// list in the same order.
TEST(RainflowApi, TheCounterGivesTheCoresCyclesTakenInPieces) {
    std::mt19937 random(11);
    std::vector<double> series(1500);
    for (double& v : series) v = static_cast<double>(random() % 200) - 100.0;
    for (int32_t method : {XRB_RAINFLOW_ASTM, XRB_RAINFLOW_FOUR_POINT}) {
        for (int32_t residue : {XRB_RESIDUE_HALF, XRB_RESIDUE_DISCARD, XRB_RESIDUE_FULL, XRB_RESIDUE_REPEATED}) {
            std::vector<xrb::fatigue::Cycle> core;
            // The codes of the C interface are cast straight to the core's enums, so both have to
            // keep the same numbers.
            ASSERT_EQ("", xrb::fatigue::CountCycles(series.data(), static_cast<int64_t>(series.size()),
                                                    static_cast<xrb::fatigue::RainflowMethod>(method),
                                                    static_cast<xrb::fatigue::Residue>(residue), 3.0, &core));
            XRBRainflowCounter* counter = RFXRBRainflowCreate(method, residue, 3.0);
            ASSERT_NE(nullptr, counter) << xrbtest::LastError();
            std::vector<XRBRainflowCycle> got;
            // Empties the counter after a call and checks that exactly the announced number was
            // there.
            auto take = [&](int64_t waiting) {
                // Taken three at a time: the rest waits for the next call.
                int64_t taken = 0;
                // Fewer than three taken means that nothing is left. With 7 waiting the calls take
                // 3, 3 and 1; with 6 they take 3, 3 and 0.
                do {
                    XRBRainflowCycle piece[3];
                    ASSERT_KOR_OK(RFXRBRainflowTake(counter, piece, 3, &taken));
                    got.insert(got.end(), piece, piece + taken);
                    waiting -= taken;
                } while (taken == 3);
                EXPECT_EQ(0, waiting);
            };
            int64_t waiting = -1;
            // 1500 is a multiple of 100, so the fixed chunk size does not run past the end.
            for (size_t at = 0; at < series.size(); at += 100) {
                ASSERT_KOR_OK(RFXRBRainflowProcess(counter, series.data() + at, 100, &waiting));
                take(waiting);
            }
            ASSERT_KOR_OK(RFXRBRainflowFinish(counter, &waiting));
            take(waiting);
            RFXRBRainflowRelease(counter);
            ASSERT_EQ(core.size(), got.size()) << method << "/" << residue;
            for (size_t i = 0; i < core.size(); ++i) {
                EXPECT_EQ(core[i].range, got[i].range);
                EXPECT_EQ(core[i].mean, got[i].mean);
                EXPECT_EQ(core[i].count, got[i].count);
                EXPECT_EQ(core[i].start, got[i].start);
                EXPECT_EQ(core[i].end, got[i].end);
            }
        }
    }
}

// Goes through the three settings of a counter, then its errors in use, and last the histogram
// call with and without clip.
TEST(RainflowApi, RefusedSettingsNameWhatIsWrong) {
    struct Case {
        int32_t method, residue;
        double gate;
        const char* message;
    };
    for (const Case& c : {Case{2, 0, 0.0, "method 2 is none of XRB_RAINFLOW_ASTM (0) and XRB_RAINFLOW_FOUR_POINT (1)"},
                          Case{0, 4, 0.0, "residue 4 is none of the XRB_RESIDUE_ values 0 to 3"},
                          Case{0, 0, NAN, "the gate nan is not finite and >= 0"}}) {
        EXPECT_EQ(nullptr, RFXRBRainflowCreate(c.method, c.residue, c.gate));
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage());
    }
    XRBRainflowCounter* counter = RFXRBRainflowCreate(XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0);
    const double values[] = {1.0, INFINITY};
    int64_t waiting = kSentinel;
    // The refused call leaves the number of waiting cycles as it was and does not end the series,
    // so Finish still succeeds, once.
    EXPECT_EQ(0, RFXRBRainflowProcess(counter, values, 2, &waiting));
    EXPECT_EQ("value 1 of the series, inf, is not finite", xrbtest::LastErrorMessage());
    EXPECT_EQ(kSentinel, waiting);
    ASSERT_KOR_OK(RFXRBRainflowFinish(counter, &waiting));
    EXPECT_EQ(0, RFXRBRainflowFinish(counter, &waiting));
    EXPECT_EQ("the series has already been finished", xrbtest::LastErrorMessage());
    RFXRBRainflowRelease(counter);
    // The shape has range bins 0 to 4 of width 1, so a range of 8 falls into bin 8. With clip its
    // count of 0.5 goes to bin 4.
    const XRBRainflowCycle cycle{8.0, 1.0, 0.5, 2, 3};
    const XRBHistShape shape{5, 1, 1.0, 0.0, 1.0};
    double counts[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(0, RFXRBRainflowHistogram(&cycle, 1, &shape, 0, counts));
    EXPECT_EQ(
        "cycle 0 (range 8, mean 1, indices 2 to 3) is outside the histogram: range bin 8 is not in 0 to 4 "
        "(clip puts it into the nearest edge bin)",
        xrbtest::LastErrorMessage());
    ASSERT_KOR_OK(RFXRBRainflowHistogram(&cycle, 1, &shape, 1, counts));
    EXPECT_EQ(0.5, counts[4]);
    // Clip takes no NaN into a bin: it is refused with its position.
    const XRBRainflowCycle nan{NAN, 1.0, 0.5, 2, 3};
    EXPECT_EQ(0, RFXRBRainflowHistogram(&nan, 1, &shape, 1, counts));
    EXPECT_EQ("cycle 0 (indices 2 to 3): its range nan is not finite and >= 0", xrbtest::LastErrorMessage());
    EXPECT_EQ(0.0, counts[0]);
    // The gate counts from the first value: 0 -0.8 0.8 -0.8 with gate 1
    // keeps every value.
    counter = RFXRBRainflowCreate(XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 1.0);
    // From 0 to -0.8 is less than the gate, so the direction is still open. Then 0.8 lies 1.6
    // above the low of -0.8, which makes that low a turning point, and the last value moves back
    // by 1.6.
    const double swing[] = {0.0, -0.8, 0.8, -0.8};
    ASSERT_KOR_OK(RFXRBRainflowProcess(counter, swing, 4, &waiting));
    ASSERT_KOR_OK(RFXRBRainflowFinish(counter, &waiting));
    XRBRainflowCycle cycles[4];
    int64_t taken = 0;
    ASSERT_KOR_OK(RFXRBRainflowTake(counter, cycles, 4, &taken));
    RFXRBRainflowRelease(counter);
    // Four turning points give three ranges, each counted as a half cycle: 0.8 from the first
    // value, then 1.6 twice.
    ASSERT_EQ(3, taken);
    EXPECT_EQ(0.8, cycles[0].range);
    EXPECT_EQ(1.6, cycles[1].range);
    EXPECT_EQ(1.6, cycles[2].range);
}

}  // namespace

// ---- many series at once ------------------------------------------------------

namespace {

// The cells of one series' histogram as the per-series calls give them: the
// counter's cycles binned by RFXRBRainflowHistogram, nonzero bins in order.
struct SeriesHistogram {
    // Parallel lists: the bin's number, range bin * mean bins + mean bin, and the cycles counted
    // in it.
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

// The expected result for one series of a block, made with the calls for a single series. The
// values have to lie inside the shape unless clip is set, as the binning is expected to succeed.
SeriesHistogram OneSeries(const double* values, int64_t samples, int32_t method, int32_t residue, double gate,
                          const XRBHistShape& shape, int clip) {
    XRBRainflowCounter* counter = RFXRBRainflowCreate(method, residue, gate);
    EXPECT_NE(nullptr, counter) << xrbtest::LastError();
    int64_t waiting = 0;
    std::vector<XRBRainflowCycle> cycles;
    // Reads the waiting count at the time it runs, so it has to follow each call that sets it. The
    // vector grows by that many entries and the new cycles go behind the old ones.
    auto take = [&] {
        const size_t had = cycles.size();
        cycles.resize(had + static_cast<size_t>(waiting));
        int64_t taken = 0;
        EXPECT_KOR_OK(RFXRBRainflowTake(counter, cycles.data() + had, waiting, &taken));
    };
    EXPECT_KOR_OK(RFXRBRainflowProcess(counter, values, samples, &waiting));
    take();
    EXPECT_KOR_OK(RFXRBRainflowFinish(counter, &waiting));
    take();
    RFXRBRainflowRelease(counter);
    // The cast comes first so that the product is formed in size_t and not in 32 bits.
    std::vector<double> counts(static_cast<size_t>(shape.rangeBins) * shape.meanBins, 0.0);
    EXPECT_KOR_OK(
        RFXRBRainflowHistogram(cycles.data(), static_cast<int64_t>(cycles.size()), &shape, clip, counts.data()));
    SeriesHistogram out;
    for (size_t bin = 0; bin < counts.size(); ++bin) {
        // Keeps the filled bins only, in ascending order, the form in which the call for many
        // series gives them.
        if (counts[bin] != 0.0) {
            out.cells.push_back(static_cast<uint32_t>(bin));
            out.cycles.push_back(counts[bin]);
        }
    }
    return out;
}

TEST(RainflowSeries, EverySeriesOfABlockHasThePerSeriesHistogramOnAnyThreads) {
    struct Case {
        // The stride is the distance between the starts of two series. With 300 samples and stride
        // 310, ten values between them belong to no series and must have no effect.
        int64_t series, samples, stride;
        int32_t method, residue;
        double gate;
        XRBHistShape shape;
        int clip;
    };
    // The values lie between -99 and 99, so ranges reach 198 and fit 20 bins of 10 without clip.
    // The shape of 4 bins of 10 ends at 40 and needs it. The last two cases have series without
    // samples and a block without series.
    const Case cases[] = {
        {37, 300, 300, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, {20, 8, 10.0, -100.0, 25.0}, 0},
        {37, 300, 310, XRB_RAINFLOW_FOUR_POINT, XRB_RESIDUE_REPEATED, 3.0, {20, 8, 10.0, -100.0, 25.0}, 0},
        {9, 1000, 1000, XRB_RAINFLOW_ASTM, XRB_RESIDUE_FULL, 1.5, {200, 1, 1.0, 0.0, 1.0}, 0},
        {64, 50, 51, XRB_RAINFLOW_ASTM, XRB_RESIDUE_DISCARD, 0.0, {4, 2, 10.0, -20.0, 20.0}, 1},
        {1, 2, 2, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, {20, 8, 10.0, -100.0, 25.0}, 0},
        {5, 0, 0, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, {20, 8, 10.0, -100.0, 25.0}, 0},
        {0, 10, 10, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, {20, 8, 10.0, -100.0, 25.0}, 0},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        // One value more than needed, so that the array is not empty for the two empty cases.
        std::vector<double> values(static_cast<size_t>(c.series * c.stride) + 1);
        for (double& v : values) v = static_cast<double>(random() % 199) - 99.0;
        std::vector<SeriesHistogram> expected;
        for (int64_t i = 0; i < c.series; ++i) {
            expected.push_back(
                OneSeries(values.data() + i * c.stride, c.samples, c.method, c.residue, c.gate, c.shape, c.clip));
        }
        // Thread counts of 0 and -1 are accepted too and must give the same histograms.
        for (int32_t threads : {1, 2, 4, 0, -1}) {
            // Room for each bin of each series, so the call cannot run out of cells.
            const int64_t capacity = c.series * c.shape.rangeBins * c.shape.meanBins;
            std::vector<int64_t> start(static_cast<size_t>(c.series) + 1, -7);
            std::vector<uint32_t> cells(static_cast<size_t>(capacity));
            std::vector<double> cycles(static_cast<size_t>(capacity));
            // Both start at values that a successful call has to replace; -1 means that no series
            // failed.
            int64_t total = -1, failed = 99;
            ASSERT_KOR_OK(RFXRBRainflowHistograms(values.data(), c.series, c.samples, c.stride, c.method, c.residue,
                                                  c.gate, &c.shape, c.clip, threads, capacity, start.data(),
                                                  cells.data(), cycles.data(), &total, &failed));
            EXPECT_EQ(-1, failed);
            EXPECT_EQ(0, start[0]);
            // The offsets begin at 0 and end at the total, so the cells of all series lie one
            // after another without gaps.
            EXPECT_EQ(total, start.back());
            for (int64_t i = 0; i < c.series; ++i) {
                const std::vector<uint32_t> gotCells(cells.begin() + start[i], cells.begin() + start[i + 1]);
                const std::vector<double> gotCycles(cycles.begin() + start[i], cycles.begin() + start[i + 1]);
                EXPECT_EQ(expected[i].cells, gotCells)
                    << "series " << i << " of " << c.series << ", threads " << threads;
                EXPECT_EQ(expected[i].cycles, gotCycles) << "series " << i << ", threads " << threads;
            }
        }
    }
}

// Two series are bad. The one with the lower number has to be reported, on one thread as on four,
// even if another thread meets the other one first.
TEST(RainflowSeries, TheFirstSeriesThatCannotBeCountedIsNamedAndTooFewCellsAreCounted) {
    // 40 series of 6 samples; 17 holds a NaN, 30 a range beyond the shape.
    std::vector<double> values(40 * 6);
    // Values alternate around -5 and 5 with up to 2 added, so ranges are 12 at most and fit the 10
    // bins of 2.
    for (size_t i = 0; i < values.size(); ++i) values[i] = (i % 2 ? 5.0 : -5.0) + static_cast<double>(i % 3);
    values[17 * 6 + 4] = NAN;
    values[30 * 6 + 2] = 500.0;
    const XRBHistShape shape{10, 1, 2.0, 0.0, 1.0};
    std::vector<int64_t> start(41, kSentinel);
    std::vector<uint32_t> cells(400);
    std::vector<double> cycles(400);
    for (int32_t threads : {1, 4}) {
        start.assign(41, kSentinel);
        int64_t failed = 0;
        EXPECT_EQ(0,
                  RFXRBRainflowHistograms(values.data(), 40, 6, 6, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, &shape, 0,
                                          threads, 400, start.data(), cells.data(), cycles.data(), nullptr, &failed));
        EXPECT_EQ(17, failed);
        EXPECT_EQ("series 17: value 4 of the series, nan, is not finite", xrbtest::LastErrorMessage());
        // With series 17 mended, 30 becomes the first that fails.
        values[17 * 6 + 4] = 1.0;
        EXPECT_EQ(0,
                  RFXRBRainflowHistograms(values.data(), 40, 6, 6, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, &shape, 0,
                                          threads, 400, start.data(), cells.data(), cycles.data(), nullptr, &failed));
        EXPECT_EQ(30, failed);
        // Series 30 begins -5, 6, 500. The 6 is only passed on the way up, so the range is 505
        // from index 0 to 2, its mean 247.5 and its bin 505 / 2 rounded down, 252.
        EXPECT_EQ(
            "series 30: cycle 0 (range 505, mean 247.5, indices 0 to 2) is outside the histogram: range bin 252 is "
            "not in 0 to 9 (clip puts it into the nearest edge bin)",
            xrbtest::LastErrorMessage());
        // Checked after both failures: neither wrote any offset.
        EXPECT_EQ(std::vector<int64_t>(41, kSentinel), start);
        // With clip the same block counts; with too few cells it says how many it needs.
        int64_t total = -1;
        ASSERT_KOR_OK(RFXRBRainflowHistograms(values.data(), 40, 6, 6, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, &shape,
                                              1, threads, 400, start.data(), cells.data(), cycles.data(), &total,
                                              &failed));
        EXPECT_EQ(-1, failed);
        std::vector<int64_t> untouched(41, kSentinel);
        int64_t needed = -1;
        // One cell too few. The call fails and writes no offsets, but it gives the number needed,
        // and no series is named because none is at fault.
        EXPECT_EQ(0, RFXRBRainflowHistograms(values.data(), 40, 6, 6, XRB_RAINFLOW_ASTM, XRB_RESIDUE_HALF, 0.0, &shape,
                                             1, threads, total - 1, untouched.data(), cells.data(), cycles.data(),
                                             &needed, &failed));
        EXPECT_EQ(total, needed);
        EXPECT_EQ(-1, failed);
        EXPECT_EQ(std::vector<int64_t>(41, kSentinel), untouched);
        // Puts the NaN back, as the next thread count starts with the same two bad series.
        values[17 * 6 + 4] = NAN;
    }
    struct Refusal {
        int64_t series, samples, stride;
        XRBHistShape shape;
        const char* message;
    };
    // Refusals of the block as a whole: a stride below the samples, a shape without range bins,
    // and 8192 * 4096 = 33554432 bins, above the limit of 16777216.
    for (const Refusal& r : {Refusal{4, 6, 5, shape,
                                     "series 4 of 6 samples with stride 5 (none below 0, stride at "
                                     "least the samples)"},
                             Refusal{4,
                                     6,
                                     6,
                                     {0, 1, 2.0, 0.0, 1.0},
                                     "the shape has 0 range bins and 1 mean bins; "
                                     "each needs at least 1"},
                             Refusal{4,
                                     6,
                                     6,
                                     {8192, 4096, 2.0, 0.0, 1.0},
                                     "the shape's 8192 x 4096 bins are more than the 16777216 a block of series is "
                                     "binned into"}}) {
        int64_t failed = 0;
        EXPECT_EQ(0, RFXRBRainflowHistograms(values.data(), r.series, r.samples, r.stride, XRB_RAINFLOW_ASTM,
                                             XRB_RESIDUE_HALF, 0.0, &r.shape, 0, 1, 400, start.data(), cells.data(),
                                             cycles.data(), nullptr, &failed));
        EXPECT_EQ(r.message, xrbtest::LastErrorMessage());
        // It was 0 before the call, which would name the first series, so the call has to write -1
        // even when it refuses its arguments.
        EXPECT_EQ(-1, failed);
    }
}

}  // namespace
