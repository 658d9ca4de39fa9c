// The analysis options of xrbtool damage, registered and parsed in one
// place: the curves (--curve for material 0, 1, ..., --curve-table,
// --curve-at), the group map, the load scale, the correction with its
// parameters, the Miner variant, the certainty of survival, the threads,
// the target life and the equivalent range. Their names and spellings are
// those the Python package's xrb.fatigue, xrb.report and xrb.mesh take.
#ifndef XRBTOOL_DAMAGE_OPTIONS_H
#define XRBTOOL_DAMAGE_OPTIONS_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "xrbfatigue.h"

namespace xrbtool {

// Registers every analysis option of `command` into `options`.
void AddDamageOptions(CLI::App* command, DamageOptions* options);

// The correction named in any case, with its parameters:
// none, goodman, gerber, interpolate, swt, walker:G, morrow:SF, fkm:M[,M2].
struct CorrectionChoice {
    int code = XRB_CORRECTION_FROM_FILE;
    double parameters[2] = {0.0, 0.0};
    std::string text;  // as the output names it; empty: the file's
};

// The options parsed into the setup of xrbfatigue.h and the arrays it
// points into (so a DamageSetup is not copied).
struct DamageSetup {
    DamageSetup() = default;
    DamageSetup(const DamageSetup&) = delete;
    DamageSetup& operator=(const DamageSetup&) = delete;

    std::vector<XRBSNCurve> curves;
    std::vector<std::vector<double>> tables;  // life, stress of each table curve
    std::vector<int32_t> groups, materials;
    CorrectionChoice correction;
    std::optional<int> threads;
    std::optional<std::pair<double, double>> equivalent;  // m, n_ref
    XRBFatigueSetup setup{};
};

// Parses and checks every analysis option; a ToolError says which is wrong.
void BuildDamageSetup(const DamageOptions& options, DamageSetup* setup);

}  // namespace xrbtool

#endif  // XRBTOOL_DAMAGE_OPTIONS_H
