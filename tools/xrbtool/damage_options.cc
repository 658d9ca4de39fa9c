/*
 * Registers further options on the damage subcommand and binds them to the caller's DamageOptions.
 * The bindings hold on to that struct, so it must outlive the parse. No range or list check is
 * attached here: the type names only describe the expected form in the help.
 */
#include "damage_options.h"

namespace xrbtool {

void AddDamageOptions(CLI::App* command, DamageOptions* options) {
    command
        ->add_option("--curve-table", options->tableCurves,
                     "S-N curve through the (N, S) lines of FILE (text or CSV), for material MATERIAL (default 0) "
                     "(repeatable)")
        ->type_name("[MATERIAL=]FILE")
        ->allow_extra_args(false);
    // Without allow_extra_args(false) a list option would go on taking the words after its value,
    // including a FILE that follows; this way one occurrence takes one value.
    command
        ->add_option("--curve-at", options->meanCurves,
                     "S-N curve of material MATERIAL at mean stress MEAN, for --correction interpolate "
                     "(repeatable)")
        ->type_name("MATERIAL,MEAN,SRI1,b1[,Nc1,b2]")
        ->allow_extra_args(false);
    // The field is a std::optional that must stay unset when the option is absent, so a callback
    // assigns it on use.
    command
        ->add_option_function<double>(
            "--design-criterion", [options](const double& value) { options->designCriterion = value; },
            "Certainty of survival in percent, 0 < P < 100 (default: the file's DesignCriterion)")
        ->type_name("P");
    command->add_option("--miner", options->miner,
                        "How a curve goes on below its knee: elementary, original or haibach (default: as given)");
    command
        ->add_option("--equivalent", options->equivalent,
                     "Also the damage-equivalent range for slope M at NREF cycles (default 1e7)")
        ->type_name("M[,NREF]");
}

}  // namespace xrbtool
