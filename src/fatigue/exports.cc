// The C interface of the fatigue layer (xrbfatigue.h), in libxrbbulk: it
// checks the caller's setup against the file's description, builds the
// damage model, and feeds it the file's points in batches read through the
// bulk interface, each batch's points in parts on the object's bulk threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/frame.h"
#include "bulk/batch.h"
#include "fatigue/batch_parts.h"
#include "fatigue/damage_model.h"
#include "fatigue/equivalent_range.h"
#include "fatigue/file_description.h"
#include "fatigue/number_text.h"
#include "fatigue/refusal.h"
#include "korlib.h"
#include "object/library.h"
#include "points/parallel.h"
#include "report/function_names.h"
#include "utility/failure.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrblib.hpp"

namespace {

using xrb::fatigue::Correction;
using xrb::fatigue::DamageModel;
using xrb::fatigue::DamageSettings;
using xrb::fatigue::FileDescription;
using xrb::fatigue::HistogramBatch;
using xrb::fatigue::Number;
using xrb::fatigue::Refuse;

// Points per bulk read, and the cells first asked for a point of them (the
// arrays grow when a point alone needs more, xrb::bulk_read).
constexpr int64_t kBatchPoints = 4096;
// A set of arrays for a full batch thus starts with 4096 * 64 = 262144 cells, at 4 bytes for the
// cell number and 8 for its cycles, or 3 MiB. With two sets in use the start is twice that.
constexpr size_t kCellsPerPoint = 64;

// The file's point count as its header gives it, without reading the data
// points: the batch reads check the chain as they go. No open file fails
// with XRB_ERR_NOT_OPEN.
int FilePoints(RCXRBBase* lib, int64_t* points, const char* function) {
    // This check has to come before the point count is taken, since the header fields mean
    // something only while a file is open. It records the failure itself, so the caller just
    // passes the 0 on.
    if (xrb::bulk::RequireOpen(*lib, function) == 0) return 0;
    *points = lib->points.pointCount();
    return 1;
}

// The user's setup with the file's description filled in where it says so.
int MakeSettings(const XRBFatigueSetup* setup, const FileDescription& description, const char* function,
                 DamageSettings* settings) {
    // Comes first because the checks below all read through the pointer.
    if (setup == nullptr) return Refuse(function, "setup is null");
    // A null array is accepted as long as its count is 0. A negative count is refused here, as the
    // loop over the curves would otherwise skip it silently and the call would go on as if no
    // curve had been given.
    if (setup->curveCount < 0 || (setup->curveCount > 0 && setup->curves == nullptr)) {
        return Refuse(function, "curveCount " + std::to_string(setup->curveCount) + " with curves " +
                                    (setup->curves ? "set" : "null"));
    }
    if (setup->groupCount < 0 ||
        (setup->groupCount > 0 && (setup->groups == nullptr || setup->groupMaterials == nullptr))) {
        return Refuse(function, "groupCount " + std::to_string(setup->groupCount) +
                                    " needs groups and groupMaterials of that many entries");
    }
    // The four corrections a file can name take no parameter, so correctionParameters is read just
    // for Walker, Morrow and FKM. For the others the defaults of CorrectionParameters stay in
    // place.
    switch (setup->correction) {
        case XRB_CORRECTION_FROM_FILE: settings->correction = description.stressDamageModel; break;
        case XRB_CORRECTION_NONE: settings->correction = Correction::None; break;
        case XRB_CORRECTION_GOODMAN: settings->correction = Correction::Goodman; break;
        case XRB_CORRECTION_GERBER: settings->correction = Correction::Gerber; break;
        case XRB_CORRECTION_INTERPOLATE: settings->correction = Correction::Interpolate; break;
        case XRB_CORRECTION_SWT: settings->correction = Correction::Swt; break;
        // A 0 in the first parameter does not stand for the default gamma of 0.5: it replaces it
        // and goes on to DamageModel::Build, whose range for gamma is 0 < gamma <= 1.
        case XRB_CORRECTION_WALKER:
            settings->correction = Correction::Walker;
            settings->parameters.walkerGamma = setup->correctionParameters[0];
            break;
        case XRB_CORRECTION_MORROW:
            settings->correction = Correction::Morrow;
            settings->parameters.morrowSigmaF = setup->correctionParameters[0];
            break;
        case XRB_CORRECTION_FKM:
            settings->correction = Correction::Fkm;
            settings->parameters.fkmM = setup->correctionParameters[0];
            // 0: M / 3, as the guideline takes it.
            settings->parameters.fkmM2 = setup->correctionParameters[1] == 0.0 ? -1.0 : setup->correctionParameters[1];
            // The model reads a negative M2 as the sign to take M / 3. Without this refusal a
            // caller's -0.1 would pass for that sign and give the results of M / 3 with no
            // message.
            if (setup->correctionParameters[1] < 0.0) {
                return Refuse(function, "the correction FKM's M2 " + Number(setup->correctionParameters[1]) +
                                            " is negative (0 takes M / 3)");
            }
            break;
        default:
            return Refuse(function, "correction " + std::to_string(setup->correction) +
                                        " is none of the XRB_CORRECTION_ values 0 to 8");
    }
    // The range has to be checked before the cast below, which would turn any integer into a Miner
    // without complaint. The cast also needs the enumerators of Miner to have the same numbers as
    // the XRB_MINER_ constants.
    if (setup->miner < XRB_MINER_AS_GIVEN || setup->miner > XRB_MINER_HAIBACH) {
        return Refuse(function, "miner " + std::to_string(setup->miner) + " is none of the XRB_MINER_ values 0 to 3");
    }
    settings->miner = static_cast<xrb::fatigue::Miner>(setup->miner);
    // 0 is free to mean "as the file says" because a valid certainty of survival lies strictly
    // between 0 and 100. A value out of that range is carried along here and left to
    // DamageModel::Build.
    settings->designCriterion = setup->designCriterion == 0.0 ? description.designCriterion : setup->designCriterion;
    settings->materials.clear();
    // The values go into Material by position, with an empty curve list in third place. As most of
    // the fields are doubles, a change of their order in the struct would still compile and would
    // swap, say, Kf and the stress multiplier, so both places must change together.
    for (const xrb::fatigue::MaterialProperties& properties : description.materials) {
        settings->materials.push_back({properties.uts,
                                       properties.stdErr,
                                       {},
                                       properties.kf,
                                       properties.stressMultiplier,
                                       properties.stressOffset,
                                       properties.cutoff});
    }
    const int32_t materials = static_cast<int32_t>(settings->materials.size());
    for (int32_t i = 0; i < setup->curveCount; ++i) {
        const XRBSNCurve& given = setup->curves[i];
        const std::string name = "S-N curve " + std::to_string(i);
        // Guards the index into settings->materials at the end of the loop. With two materials in
        // the file, 0 and 1 pass and 2 is refused; with no material in the file any curve is
        // refused.
        if (given.material < 0 || given.material >= materials) {
            return Refuse(
                function,
                name + " is for material " + std::to_string(given.material) + ", but the file has " +
                    (materials == 0 ? std::string("no material") : "materials 0 to " + std::to_string(materials - 1)));
        }
        xrb::fatigue::SNCurve curve;
        curve.meanStress = given.meanStress;
        if (given.tablePoints < 0 ||
            (given.tablePoints > 0 && (given.tableLife == nullptr || given.tableStress == nullptr))) {
            return Refuse(function, name + ": tablePoints " + std::to_string(given.tablePoints) +
                                        " needs tableLife and tableStress of that many entries");
        }
        // A table takes precedence: when tablePoints is above 0, the curve's sri1, b1, nc1 and b2
        // are not looked at. The mean stress set above applies to both forms.
        if (given.tablePoints > 0) {
            for (int32_t k = 0; k < given.tablePoints; ++k)
                curve.table.push_back({given.tableLife[k], given.tableStress[k]});
        } else {
            curve.sri1 = given.sri1;
            curve.b1 = given.b1;
            curve.nc1 = given.nc1;
            curve.b2 = given.b2;
        }
        // Curves of one material are collected in the order the caller gave them, whatever other
        // materials' curves stand between them. Several are of use to Interpolate, which needs
        // them at different mean stresses.
        settings->materials[given.material].curves.push_back(std::move(curve));
    }
    settings->groupMaterials.clear();
    for (int32_t i = 0; i < setup->groupCount; ++i) {
        settings->groupMaterials.emplace_back(setup->groups[i], setup->groupMaterials[i]);
    }
    // Three cases follow from this. With a map from the caller, groups it leaves out fall on
    // material 0. With no map and one material, all groups use that one. With no map and several
    // materials there is no sound choice for an unnamed group, so it gets none and ForEachBatch
    // refuses the call if a point has it.
    settings->otherGroupsUnmapped = setup->groupCount == 0 && materials > 1;
    if (settings->otherGroupsUnmapped) {
        // The materials' GroupName give the groups.
        for (int32_t m = 0; m < materials; ++m) {
            for (int group : xrb::fatigue::GroupsNamed(description.materials[m].groupName)) {
                // A group may belong to one material. If materials 0 and 1 both name group 5, the
                // pair (5, 0) is already in the list when m is 1, and the call is refused rather
                // than letting the order of the materials decide.
                for (const auto& [named, material] : settings->groupMaterials) {
                    if (named == group) {
                        return Refuse(function, "materials " + std::to_string(material) + " and " + std::to_string(m) +
                                                    " both name group " + std::to_string(group) +
                                                    " in GroupName; map the groups to materials");
                    }
                }
                settings->groupMaterials.emplace_back(group, m);
            }
        }
    }
    return 1;
}

// One call's checked state: the file's totals and description, the model.
struct Analysis {
    // Not owned: the pointer must outlive the analysis. The callers pass the constants of
    // xrb::names.
    const char* function = "";
    int64_t points = 0;
    FileDescription description;
    DamageModel model;
};

// Does the checks shared by the calls that take a setup, from the cheapest to the most specific:
// open file, description, settings, model, rows. The order matters, as MakeSettings needs the
// file's materials and Build needs the finished settings. Each step records its own failure, and
// the analysis is usable only after a 1.
int Prepare(RCXRBBase* lib, const XRBFatigueSetup* setup, int64_t firstRow, int64_t count, const char* function,
            Analysis* analysis) {
    analysis->function = function;
    if (FilePoints(lib, &analysis->points, function) == 0) return 0;
    if (xrb::fatigue::ReadFileDescription(lib, function, &analysis->description) == 0) return 0;
    DamageSettings settings;
    if (MakeSettings(setup, analysis->description, function, &settings) == 0) return 0;
    if (DamageModel::Build(settings, function, &analysis->model) == 0) return 0;
    // Written as a subtraction so that firstRow + count cannot overflow in the test; count is
    // known not to be negative by then. With 100 points, firstRow 90 and count 10 pass (90 > 90 is
    // false), and count 11 is refused (90 > 89). An empty range at firstRow 100 passes.
    if (firstRow < 0 || count < 0 || firstRow > analysis->points - count) {
        return Refuse(function, "rows " + std::to_string(firstRow) + " to " + std::to_string(firstRow + count - 1) +
                                    " (firstRow " + std::to_string(firstRow) + ", count " + std::to_string(count) +
                                    ") are not inside the file's " + std::to_string(analysis->points) + " points");
    }
    return 1;
}

// The message for the groups of points that have no material.
int RefuseGroups(const char* function, const std::set<int>& groups, size_t materials) {
    std::string list;
    // The set yields each group once and in ascending order, so the text does not depend on where
    // in the file the points lie: groups 7, 3, 7 give "3, 7".
    for (int group : groups) list += (list.empty() ? "" : ", ") + std::to_string(group);
    const bool one = groups.size() == 1;
    return Refuse(function,
                  std::string(one ? "group " : "groups ") + list + (one ? " has" : " have") +
                      " no material: the file has " + std::to_string(materials) +
                      " materials and no GroupName that names " + (one ? "it" : "them") +
                      " (\"Group G\" or \"Groups G1, G2\"); map each group to a material (xrbtool damage --group G=M, "
                      "Python groups={G: M}, XRBFatigueSetup.groups)");
}

// The arrays one batch is read into.
struct BatchArrays {
    std::vector<XRBPointValues> values;
    std::vector<XRBHistShape> shapes;
    // One entry more than there are points, because the end of the last point's cells is stored as
    // the start of the one after it.
    std::vector<int64_t> cellStart;
    std::vector<uint32_t> cells;
    // Must stay declared after cells: members are initialised in the order of declaration, and the
    // constructor takes the length of cycles from cells.size().
    std::vector<double> cycles;
    std::vector<int16_t> groups;
    explicit BatchArrays(size_t points)
        : values(points),
          shapes(points),
          cellStart(points + 1),
          cells(points * kCellsPerPoint),
          cycles(cells.size()),
          groups(points) {}
};

// Reads rows [first, first + count) batch by batch and hands each, in
// contiguous parts run on the bulk threads, to `use(part, offset)`, offset
// being the part's first row minus `first`. On several threads the next
// batch is read into a second set of arrays while the parts of the last
// are worked out.
// A batch with a point that has no material in `model` is not handed on;
// the groups of all such points fail the call at the end.
template <class Use>
int ForEachBatch(RCXRBBase* lib, const Analysis& analysis, int64_t first, int64_t count, Use&& use) {
    // A set because thousands of points may share a group, while the message is to name it once.
    std::set<int> unmapped;
    // The threads of the object's bulk reads, on which the points of each
    // batch are worked out too.
    const int threads = xrb::bulk::ThreadsOfLibrary(*lib);
    // A short request does not pay for a full batch: one row allocates arrays for one point. For a
    // count of 0 the arrays are empty, the loop does not run and the call succeeds.
    const size_t batchPoints = static_cast<size_t>(std::min(count, kBatchPoints));
    BatchArrays sets[2] = {BatchArrays(batchPoints), BatchArrays(threads > 1 ? batchPoints : 0)};
    // Declared after the arrays and therefore destroyed before them, since the parts it is given
    // point into them.
    xrb::fatigue::BatchParts parts(threads);
    // On several threads the two sets take turns: 10000 rows read in full batches are 4096 into
    // set 0, 4096 into set 1 and 1808 into set 0. On one thread set 0 is used each time, which
    // relies on Start being done with the arrays when it returns, as the next read overwrites
    // them.
    for (int64_t done = 0, next = 0; done < count; next = (threads > 1) ? 1 - next : 0) {
        BatchArrays& arrays = sets[next];
        const int64_t wanted = std::min<int64_t>(count - done, static_cast<int64_t>(batchPoints));
        int64_t read = 0;
        // The read under the name of the call, in its frame.
        const auto readBatch = [&](uint32_t* cells, double* cycles, int64_t capacity) {
            return xrb::bulk::Read(*lib, first + done, wanted, arrays.values.data(), arrays.shapes.data(),
                                   arrays.cellStart.data(), cells, cycles, capacity, &read, analysis.function);
        };
        // The parts of the previous batch may still be running here. They use the other arrays and
        // the caller's `use`, so they are waited for before the failure leaves this frame.
        if (xrb::grow_and_read(readBatch, arrays.cellStart.data(), arrays.cells, arrays.cycles, 0) == 0) {
            parts.Finish();
            return 0;
        }
        // A read that succeeds with no points would leave `done` where it is and the loop would
        // not end, so it is turned into a format failure.
        if (read <= 0) {
            parts.Finish();
            kor::RecordFailure(KOR_ERR_FORMAT, analysis.function, 0, "the file ends before the rows asked for");
            return 0;
        }
        // The model takes the group numbers as an array of their own, while the bulk read delivers
        // them inside each point's values.
        for (int64_t i = 0; i < read; ++i) arrays.groups[i] = arrays.values[i].group;
        // The pointers are taken after the read, because growing cells and cycles may have moved
        // them. The batch counts the points actually read, which may be fewer than wanted.
        HistogramBatch batch{read,
                             arrays.shapes.data(),
                             arrays.cellStart.data(),
                             arrays.cells.data(),
                             arrays.cycles.data(),
                             arrays.groups.data()};
        // The test is whether there is such a point, not its index, so a first point without a
        // material counts too. Just in that case are the points gone through one by one for their
        // groups.
        if (analysis.model.PointWithoutMaterial(batch)) {
            for (int64_t i = 0; i < read; ++i) {
                if (analysis.model.MaterialOf(arrays.groups[i]) < 0) unmapped.insert(arrays.groups[i]);
            }
        }
        // After this wait the other set is free for the next read. Waiting here and not before the
        // read is what lets reading and computing overlap.
        parts.Finish();  // the batch before, in the other arrays
        // After the first unmapped group no later batch is worked out, even one whose points all
        // have a material, but reading goes on so that the message can name the remaining groups.
        // Rows of earlier batches may already be in the caller's arrays when the call fails.
        if (unmapped.empty()) {
            // `done` is captured by value because it advances below while the parts may still run;
            // `use` can be captured by reference because each return waits for the parts first. A
            // part from point 1000 of the second full batch gets offset 4096 + 1000 = 5096. Parts
            // may run at the same time, so `use` should write to its own rows alone.
            parts.Start(batch, [&use, done](const HistogramBatch& part, int64_t from) { use(part, done + from); });
        }
        done += read;
    }
    parts.Finish();
    if (!unmapped.empty()) return RefuseGroups(analysis.function, unmapped, analysis.description.materials.size());
    return 1;
}

int Damage(RCXRBBase* lib, const XRBFatigueSetup* setup, double scale, int64_t firstRow, int64_t count, double* damage,
           double* life) {
    constexpr const char* kFunction = xrb::names::kFatigueDamage;
    Analysis analysis;
    if (Prepare(lib, setup, firstRow, count, kFunction, &analysis) == 0) return 0;
    // The negated comparison also refuses NaN, for which scale > 0.0 is false. The model leaves
    // this check to its caller.
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return Refuse(kFunction, "the load scale factor " + Number(scale) + " is not positive and finite");
    }
    if (damage == nullptr && count > 0) return Refuse(kFunction, "damage is null");
    const double units = analysis.description.numberEquivUnits;
    return ForEachBatch(lib, analysis, firstRow, count, [&](const HistogramBatch& batch, int64_t offset) {
        analysis.model.Damage(batch, scale, damage + offset);
        // life may be null when the caller wants the damage alone. It is derived from the damage
        // just stored: with 1000 equivalent units per repeat, a damage of 0.25 gives a life of
        // 4000; no damage gives infinity and failure gives 0.
        if (life != nullptr) {
            for (int64_t i = 0; i < batch.count; ++i) {
                life[offset + i] = xrb::fatigue::LifeFromDamage(damage[offset + i], units);
            }
        }
    });
}

int ScaleForLife(RCXRBBase* lib, const XRBFatigueSetup* setup, double targetLife, double tolerance, int64_t firstRow,
                 int64_t count, double* scale) {
    constexpr const char* kFunction = xrb::names::kFatigueScaleForLife;
    Analysis analysis;
    if (Prepare(lib, setup, firstRow, count, kFunction, &analysis) == 0) return 0;
    if (!(targetLife > 0.0) || !std::isfinite(targetLife)) {
        return Refuse(kFunction, "the target life " + Number(targetLife) + " is not positive and finite");
    }
    // Both ends are excluded, and the negated form refuses NaN as well. The tolerance applies to
    // the scale factor found, not to the life reached.
    if (!(tolerance > 0.0 && tolerance < 1.0)) {
        return Refuse(kFunction, "the relative tolerance " + Number(tolerance) + " is not between 0 and 1");
    }
    if (scale == nullptr && count > 0) return Refuse(kFunction, "scale is null");
    // The inverse of LifeFromDamage: with 1000 units per repeat, a target life of 4000 asks for a
    // damage of 1000 / 4000 = 0.25. A life of 0 has been refused above, so the division is
    // defined.
    const double targetDamage = analysis.description.numberEquivUnits / targetLife;
    return ForEachBatch(lib, analysis, firstRow, count, [&](const HistogramBatch& batch, int64_t offset) {
        analysis.model.ScaleForDamage(batch, targetDamage, tolerance, scale + offset);
    });
}

int CellDamage(RCXRBBase* lib, const XRBFatigueSetup* setup, double scale, int64_t row, int64_t capacity,
               XRBHistShape* shape, uint32_t* cells, double* cycles, double* cellDamage, int64_t* cellCount) {
    constexpr const char* kFunction = xrb::names::kFatigueCellDamage;
    Analysis analysis;
    // One row is handled as a range of length 1, so the row check and the check for a material are
    // the same as for the other calls.
    if (Prepare(lib, setup, row, 1, kFunction, &analysis) == 0) return 0;
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return Refuse(kFunction, "the load scale factor " + Number(scale) + " is not positive and finite");
    }
    if (shape == nullptr || cellCount == nullptr || capacity < 0 ||
        (capacity > 0 && (cells == nullptr || cycles == nullptr || cellDamage == nullptr))) {
        return Refuse(kFunction, "shape and cellCount must not be null, nor the three arrays when capacity is above 0");
    }
    // Set inside the callback, which has no way to fail the call itself, and read after
    // ForEachBatch has waited for its parts.
    bool fits = true;
    const int ok = ForEachBatch(lib, analysis, row, 1, [&](const HistogramBatch& batch, int64_t) {
        // Shape and cell count are stored before the capacity is looked at, so a caller can pass
        // capacity 0 with null arrays, read the count from the refused call and come back with
        // arrays of that size. A point without cells succeeds even then.
        const int64_t count = batch.cellStart[1] - batch.cellStart[0];
        *shape = batch.shapes[0];
        *cellCount = count;
        fits = count <= capacity;
        if (!fits) return;
        // Copies from the start of the batch's arrays, which relies on the single point's cells
        // beginning at cellStart[0] = 0.
        std::copy(batch.cells, batch.cells + count, cells);
        std::copy(batch.cycles, batch.cycles + count, cycles);
        analysis.model.CellDamage(batch, 0, scale, cellDamage);
    });
    if (ok == 0) return 0;
    if (!fits) {
        return Refuse(kFunction, "row " + std::to_string(row) + " has " + std::to_string(*cellCount) +
                                     " cells, more than the capacity " + std::to_string(capacity));
    }
    return 1;
}

int Units(RCXRBBase* lib, double* numberEquivUnits, char* units, size_t capacity) {
    constexpr const char* kFunction = xrb::names::kFatigueUnits;
    if (xrb::bulk::RequireOpen(*lib, kFunction) == 0) return 0;
    FileDescription description;
    if (xrb::fatigue::ReadFileDescription(lib, kFunction, &description) == 0) return 0;
    if (numberEquivUnits != nullptr) *numberEquivUnits = description.numberEquivUnits;
    if (units != nullptr && capacity > 0) {
        // Leaves room for the terminating zero and cuts a longer text without an error: with
        // capacity 8, a text of 10 characters yields its first 7. The test for a capacity above 0
        // keeps capacity - 1, which is unsigned, from wrapping round.
        const size_t length = std::min(description.equivUnits.size(), capacity - 1);
        std::memcpy(units, description.equivUnits.data(), length);
        units[length] = '\0';
    }
    return 1;
}

int EquivalentRange(RCXRBBase* lib, double m, double referenceCycles, double scale, int64_t firstRow, int64_t count,
                    double* range) {
    constexpr const char* kFunction = xrb::names::kFatigueEquivalentRange;
    Analysis analysis;
    // Prepare is not used, as this call has no setup and needs nothing from the file's
    // description. The function name that ForEachBatch puts into its failures must therefore be
    // set here.
    analysis.function = kFunction;
    if (FilePoints(lib, &analysis.points, kFunction) == 0) return 0;
    const std::string problem = xrb::fatigue::CheckEquivalentRange(m, referenceCycles);
    if (!problem.empty()) return Refuse(kFunction, problem);
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return Refuse(kFunction, "the load scale factor " + Number(scale) + " is not positive and finite");
    }
    if (firstRow < 0 || count < 0 || firstRow > analysis.points - count) {
        return Refuse(kFunction, "rows from " + std::to_string(firstRow) + " (count " + std::to_string(count) +
                                     ") are not inside the file's " + std::to_string(analysis.points) + " points");
    }
    if (range == nullptr && count > 0) return Refuse(kFunction, "range is null");
    // Every group has a material here: the range does not depend on it.
    xrb::fatigue::DamageSettings settings;
    // ForEachBatch asks the model for the material of each point. One material and no group map
    // put all groups on material 0, so no point is refused, even in a file whose groups have no
    // material.
    settings.materials.push_back({});
    xrb::fatigue::SNCurve anyCurve;
    // Any curve that Build accepts will do: the callback below calls EquivalentRanges with the
    // exponent m and does not evaluate the model.
    anyCurve.sri1 = 1.0;
    anyCurve.b1 = -1.0;
    settings.materials[0].curves.push_back(anyCurve);
    if (DamageModel::Build(settings, kFunction, &analysis.model) == 0) return 0;
    return ForEachBatch(lib, analysis, firstRow, count, [&](const HistogramBatch& batch, int64_t offset) {
        xrb::fatigue::EquivalentRanges(batch, m, referenceCycles, scale, range + offset);
    });
}

int WorstRows(const double* damage, int64_t rows, int64_t count, int64_t* worst) {
    constexpr const char* kFunction = xrb::names::kFatigueWorstRows;
    if (rows < 0 || count < 0) {
        return Refuse(kFunction,
                      "rows " + std::to_string(rows) + " and count " + std::to_string(count) + " must not be negative");
    }
    // Null pointers are accepted when there is nothing to rank or nothing asked for.
    if (rows > 0 && count > 0 && (damage == nullptr || worst == nullptr)) {
        return Refuse(kFunction, "damage and worst must not be null");
    }
    const std::vector<int64_t> order = xrb::fatigue::WorstRows(damage, rows, count);
    // Writes as many entries as there are rows to name: with 5 rows and a count of 10, entries of
    // worst from the sixth on keep what they held.
    std::copy(order.begin(), order.end(), worst);
    return 1;
}

}  // namespace

extern "C" {

XRBFATIGUE_API int RFXRBFatigueDamage(RCXRBBase* lib, const XRBFatigueSetup* setup, double scale, int64_t firstRow,
                                      int64_t count, double* damage, double* life) {
    // The name passed to Frame is the one the function inside uses for its own refusals, so the
    // two must be changed together. This holds for the entry points below as well.
    return xrb::Frame(lib, xrb::names::kFatigueDamage,
                      [&] { return Damage(lib, setup, scale, firstRow, count, damage, life); });
}

XRBFATIGUE_API int RFXRBFatigueScaleForLife(RCXRBBase* lib, const XRBFatigueSetup* setup, double targetLife,
                                            double tolerance, int64_t firstRow, int64_t count, double* scale) {
    return xrb::Frame(lib, xrb::names::kFatigueScaleForLife,
                      [&] { return ScaleForLife(lib, setup, targetLife, tolerance, firstRow, count, scale); });
}

XRBFATIGUE_API int RFXRBFatigueCellDamage(RCXRBBase* lib, const XRBFatigueSetup* setup, double scale, int64_t row,
                                          int64_t capacity, XRBHistShape* shape, uint32_t* cells, double* cycles,
                                          double* cellDamage, int64_t* cellCount) {
    return xrb::Frame(lib, xrb::names::kFatigueCellDamage, [&] {
        return CellDamage(lib, setup, scale, row, capacity, shape, cells, cycles, cellDamage, cellCount);
    });
}

XRBFATIGUE_API int RFXRBFatigueUnits(RCXRBBase* lib, double* numberEquivUnits, char* units, size_t capacity) {
    return xrb::Frame(lib, xrb::names::kFatigueUnits, [&] { return Units(lib, numberEquivUnits, units, capacity); });
}

XRBFATIGUE_API int RFXRBFatigueEquivalentRange(RCXRBBase* lib, double m, double referenceCycles, double scale,
                                               int64_t firstRow, int64_t count, double* range) {
    return xrb::Frame(lib, xrb::names::kFatigueEquivalentRange,
                      [&] { return EquivalentRange(lib, m, referenceCycles, scale, firstRow, count, range); });
}

XRBFATIGUE_API int RFXRBFatigueWorstRows(const double* damage, int64_t rows, int64_t count, int64_t* worst) {
    // This call works on the caller's arrays without a library object, so it goes through Guard,
    // which takes no lib, instead of Frame.
    return xrb::Guard(xrb::names::kFatigueWorstRows, 0, [&] { return WorstRows(damage, rows, count, worst); });
}

}  // extern "C"
