// What a fatigue re-analysis takes from an XRB file's description: the
// parameter keys StressDamageModel, DesignCriterion, NumberEquivUnits and
// EquivUnits, and UTS, StdErr, Kf, StressMultiplier, StressOffset, Cutoff
// and GroupName of every material set.
#ifndef XRB_FATIGUE_FILE_DESCRIPTION_H
#define XRB_FATIGUE_FILE_DESCRIPTION_H

#include <string>
#include <vector>

#include "fatigue/damage_model.h"

#include <optional>

#include "xrblib.h"

namespace xrb::fatigue {

struct MaterialProperties {
    double uts = 0.0;
    double stdErr = 0.0;
    double kf = 1.0;                // 0 in the file is taken as 1
    double stressMultiplier = 1.0;  // 0 in the file is taken as 1
    double stressOffset = 0.0;
    double cutoff = 0.0;
    std::string groupName;
};

// The groups a material's GroupName names: "Group G" or "Groups G1, G2,
// ..." at its start (any case, blanks around, each G a whole number that a
// record's group can hold), the list ended by the text's end or by any
// other character (as in "Group 1: shell"). Empty when it names none.
std::vector<int> GroupsNamed(const std::string& groupName);

struct FileDescription {
    Correction stressDamageModel = Correction::None;
    double designCriterion = 50.0;
    double numberEquivUnits = 1.0;  // equivalent units one histogram stands for
    std::string equivUnits;
    std::vector<MaterialProperties> materials;
};

// Reads the description of the file open in `lib` through the library's
// exports. 0 with korlib's error record when a set or key cannot be read,
// StressDamageModel is not one of its four texts (KOR_ERR_ARGUMENT), or
// NumberEquivUnits is not positive (KOR_ERR_ARGUMENT), under `function`.
int ReadFileDescription(RCXRBBase* lib, const char* function, FileDescription* description);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_FILE_DESCRIPTION_H
