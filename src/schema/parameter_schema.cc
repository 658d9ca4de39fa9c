// The parameter block: the fatigue calculation as a whole, with the numbers
// of load cases and materials. Validated by the rules "XRB File Parameter
// Block". A file of sub-version 0 has the first 20 keys only.
#include "korlib.h"
#include "schema/block_schema.h"

namespace {

// The codes start at 1 here and at 0 in the other numbered lists of this block, so the index is
// the code less one: "3: Material SN" stands at index 2.
const char* const kCalculationTypes[] = {
    "1: Local Strain",  "2: Component SN", "3: Material SN",   "4: Spot Weld SN",
    "5: Vibration",     "6: Seam Weld SN", "7: Multiaxial EN", "8: Multiaxial Safety Factor",
    "9: MultiCurve SN",
};
// Code and index agree in this list, and the default of its key is the first text.
const char* const kFEResultsTypes[] = {"0: Linear Static", "1: Linear Time Step"};
const char* const kResultsTypes[] = {"0: Stress", "1: Strain"};
const char* const kResultsAt[] = {"0: Node", "1: Element Centroid"};
const char* const kResultsCoords[] = {"0: Full 3D", "1: 2D Resolved to surface"};
// The number is only a part of the text. The default "0: MPa" is the same text that the load block
// gives LoadCaseUnits, though that key has no enumeration to hold it to this list.
const char* const kStressUnits[] = {"0: MPa", "1: Pascals", "2: KSI", "3: PSI", "4: kg/m^2"};
// No numbers in this list or the next: the bare word is the whole value, so renaming an entry
// changes what a stored value has to match.
const char* const kStrainDamageModels[] = {"SmithWatsonTopper", "Morrow", "Strain-Life"};
// The default, "Goodman", is the second entry, so the first text of a list cannot be taken for the
// default of its key.
const char* const kStressDamageModels[] = {"None", "Goodman", "Gerber", "Interpolate"};
const char* const kElasticPlasticCors[] = {
    "0: Neuber", "1: Mertens/Dittmann", "2: Seeger/Beste", "3: Glinka", "4: None",
};
const char* const kBiaxialityCors[] = {"0: None", "1: Ratio", "2: Hoffman/Seeger"};
const char* const kSmallCycleCors[] = {"0: None", "1: Heibach relative Miner"};
// Nine texts with codes 0 to 8, each equal to its index. The default of ModelType is "1: Shell",
// not the first entry.
const char* const kModelTypes[] = {
    "0: Solid",
    "1: Shell",
    "2: TopShell",
    "3: BottomShell",
    "4: CornerShell",
    "5: CornerTopShell",
    "6: CornerBottomShell",
    "7: ShellAverageTop",
    "8: ShellAverageBottom",
};
// This list and the two after it serve keys 20 to 22, which lie beyond the short key count.
const char* const kTemperatureDeps[] = {"0: No", "1: Yes"};
const char* const kTemperatureUnits[] = {"0: Celsius", "1: Fahrenheit", "2: Kelvin"};
const char* const kConstantAmplitudes[] = {"0: Variable", "1: Constant"};

// Bounds of the three bounded keys.
constexpr double kLoadCaseTotalMin = 1.0;
// Both ends belong to the range: 1 and 200 pass, 0 and 201 do not. The key's default "0" lies
// below the range, so a count has to be stored before the rule can hold.
constexpr double kLoadCaseTotalMax = 200.0;
constexpr double kMaterialTotalMin = 1.0;
// Inclusive like the load case bounds, and again the default "0" lies outside, below the minimum
// of 1.
constexpr double kMaterialTotalMax = 100.0;
constexpr double kDesignCriterionMin = 0.0;
// The range takes in both 0.0 and 100.0, and the default "50.0" lies within it.
constexpr double kDesignCriterionMax = 100.0;

// The index of a row matters: the enumeration table is filled by it, and the short form is the
// first 20 rows, CalculationType (0) to ModelType (19), so new keys go at the end. The limit
// values count only where a limit kind is set: NumberEquivUnits has kCheckLimits with both kinds
// KOR_LIMIT_NONE, so its 0.0 and 0.0 do not confine it to zero. StressCombination holds a number
// as text and has no check, so its "3" is not tied to a list.
const SchemaKey kParameterKeys[kParameterKeyCount] = {
    {"CalculationType", "Fatigue calculation type", KOR_TYPE_TEXT, "1: Local Strain", kCheckEnumeration,
     ListOf(kCalculationTypes), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"FEResultsType", "Finite element results type", KOR_TYPE_TEXT, "0: Linear Static", kCheckEnumeration,
     ListOf(kFEResultsTypes), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"ResultsType", "Results type", KOR_TYPE_TEXT, "0: Stress", kCheckEnumeration, ListOf(kResultsTypes), 0.0, 0.0,
     KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"ResultsAt", "Results location", KOR_TYPE_TEXT, "0: Node", kCheckEnumeration, ListOf(kResultsAt), 0.0, 0.0,
     KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"ResultsCoords", "Results co-ordinate system", KOR_TYPE_TEXT, "0: Full 3D", kCheckEnumeration,
     ListOf(kResultsCoords), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"StressCombination", "Stress combination method", KOR_TYPE_TEXT, "3", kCheckNone, kNoList, 0.0, 0.0,
     KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"LoadCaseTotal", "Number of load cases", KOR_TYPE_LONG, "0", kCheckLimits, kNoList, kLoadCaseTotalMin,
     kLoadCaseTotalMax, KOR_LIMIT_AT_LEAST, KOR_LIMIT_AT_MOST},
    {"MaterialTotal", "Number of materials", KOR_TYPE_LONG, "0", kCheckLimits, kNoList, kMaterialTotalMin,
     kMaterialTotalMax, KOR_LIMIT_AT_LEAST, KOR_LIMIT_AT_MOST},
    {"DesignCriterion", "Design criterion", KOR_TYPE_DOUBLE, "50.0", kCheckLimits, kNoList, kDesignCriterionMin,
     kDesignCriterionMax, KOR_LIMIT_AT_LEAST, KOR_LIMIT_AT_MOST},
    {"StressUnits", "Stress units", KOR_TYPE_TEXT, "0: MPa", kCheckEnumeration, ListOf(kStressUnits), 0.0, 0.0,
     KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"StrainDamageModel", "Strain life damage model", KOR_TYPE_TEXT, "SmithWatsonTopper", kCheckEnumeration,
     ListOf(kStrainDamageModels), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"StressDamageModel", "Stress life damage model", KOR_TYPE_TEXT, "Goodman", kCheckEnumeration,
     ListOf(kStressDamageModels), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"ElasticPlasticCor", "Elastic plastic correction", KOR_TYPE_TEXT, "0: Neuber", kCheckEnumeration,
     ListOf(kElasticPlasticCors), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"BiaxialityCor", "Biaxiality correction", KOR_TYPE_TEXT, "0: None", kCheckEnumeration, ListOf(kBiaxialityCors),
     0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"S-NSmallCyc", "S-N small cycle correction", KOR_TYPE_TEXT, "0: None", kCheckEnumeration, ListOf(kSmallCycleCors),
     0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"JobString1", "Job string 1", KOR_TYPE_TEXT, "", kCheckNone, kNoList, 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"JobString2", "Job string 2", KOR_TYPE_TEXT, "", kCheckNone, kNoList, 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"NumberEquivUnits", "Number equivalent units", KOR_TYPE_DOUBLE, "1", kCheckLimits, kNoList, 0.0, 0.0,
     KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"EquivUnits", "Equivalent units", KOR_TYPE_TEXT, "Repeats", kCheckNone, kNoList, 0.0, 0.0, KOR_LIMIT_NONE,
     KOR_LIMIT_NONE},
    {"ModelType", "Model Type", KOR_TYPE_TEXT, "1: Shell", kCheckEnumeration, ListOf(kModelTypes), 0.0, 0.0,
     KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    // Keys 20 to 22 exist only in files whose sub-version is not 0.
    {"TemperatureDep", "Temperature Dependant", KOR_TYPE_TEXT, "0: No", kCheckEnumeration, ListOf(kTemperatureDeps),
     0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"TemperatureUnits", "Temperature Units", KOR_TYPE_TEXT, "0: Celsius", kCheckEnumeration, ListOf(kTemperatureUnits),
     0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
    {"ConstantAmplitude", "Constant Amplitude", KOR_TYPE_TEXT, "0: Variable", kCheckEnumeration,
     ListOf(kConstantAmplitudes), 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE},
};

}  // namespace

// Unlike the load and material blocks, this one has a fixed set name as its first member. The
// fourth member is the same text but names the rules, so the two can be changed apart. The full
// and short counts refer to the one key array.
const BlockSchema kParameterSchema = {
    "XRB File Parameter Block", kParameterSetName,       "XRB Parameter", "XRB File Parameter Block",
    kParameterKeyCount,         kParameterShortKeyCount, kParameterKeys,
};
