// The options of xrbtool damage beyond the curve, the groups, the scale and
// the output: the S-N tables and curves at mean stresses, the certainty of
// survival, the Miner variant and the equivalent range.
#ifndef XRBTOOL_DAMAGE_OPTIONS_H
#define XRBTOOL_DAMAGE_OPTIONS_H

#include <CLI/CLI.hpp>

#include "commands.h"

namespace xrbtool {

void AddDamageOptions(CLI::App* command, DamageOptions* options);

}  // namespace xrbtool

#endif  // XRBTOOL_DAMAGE_OPTIONS_H
