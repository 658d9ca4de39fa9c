// The material block: one set per material, named "Material <index>" when
// it is built, all validated by the rules "XRB File Material Block". A file
// of sub-version 0 has the first 20 keys only.
#include "korlib.h"
#include "schema/block_schema.h"

namespace {

// The codes skip 5 (and 4 in the SN types).
const char* const kMaterialSources[] = {
    "0: Standard Database", "1: Generated",      "2: From GRV File",
    "3: External Database", "4: External ASCII", "6: No material",
};
// The codes jump from 3 to 6, so a position in this list is not the code: "6: Bastenaire" stands
// at index 4. Take the code from the text, not from the index.
const char* const kSNTypes[] = {
    "0: Material", "1: Component", "2: BS5400 Welded", "3: BS5400 Non-welded", "6: Bastenaire",
};
// These texts carry no leading number, unlike the other lists of this block, so the whole word is
// the value. The default "Steel" has to stay spelled as it is here.
const char* const kMaterialTypes[] = {"Steel", "Aluminium", "Other"};
// Serves key 20, which is beyond the short key count, so a set with the short keys only has no use
// for this list.
const char* const kMaterialSubtypes[] = {"0: Standard", "1: High Temperature"};

// Every key of check kind kCheckLimits: limits 0.0 and 0.0, neither end checked.
#define XRB_UNCHECKED_LIMITS 0.0, 0.0, KOR_LIMIT_NONE, KOR_LIMIT_NONE

// The order of the rows is part of the format: NewEnumTable fills its table by key index, and the
// short form is the first 20 rows, MaterialSource (0) to DatabaseName (19). A new key therefore
// goes at the end; one inserted earlier would shift the later indices and push DatabaseName out of
// the short form. The default of an enumerated key has to be one of its list's texts, character
// for character.
const SchemaKey kMaterialKeys[kMaterialKeyCount] = {
    {"MaterialSource", "Material source", KOR_TYPE_TEXT, "0: Standard Database", kCheckEnumeration,
     ListOf(kMaterialSources), XRB_UNCHECKED_LIMITS},
    {"SNType", "SN analysis type", KOR_TYPE_TEXT, "0: Material", kCheckEnumeration, ListOf(kSNTypes),
     XRB_UNCHECKED_LIMITS},
    {"DBIdentifier", "Database Identifier", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"MaterialName", "Material name", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"SubName", "Material sub name", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"AnalysisCode", "Analysis code parameter", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"MaterialType", "Material type", KOR_TYPE_TEXT, "Steel", kCheckEnumeration, ListOf(kMaterialTypes),
     XRB_UNCHECKED_LIMITS},
    {"UTS", "Ultimate tensile strength", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"E", "Youngs modulus", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"PoissonsRatio", "Elastic Poisson's ratio", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"Cutoff", "Cutoff", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"StdErr", "Standard error for generated data", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList,
     XRB_UNCHECKED_LIMITS},
    {"SurfaceFinish", "Surface finish", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"SurfaceTreatment", "Surface treatment", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"StressMultiplier", "Stress multiplier", KOR_TYPE_DOUBLE, "1.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"StressOffset", "Stress offset", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"Kf", "Fatigue limit reduction factor", KOR_TYPE_DOUBLE, "1.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
    {"ShapeFactor", "Plastic stress concentration factor", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList,
     XRB_UNCHECKED_LIMITS},
    {"GroupName", "Group name", KOR_TYPE_TEXT, "", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    {"DatabaseName", "Database Name", KOR_TYPE_TEXT, " ", kCheckNone, kNoList, XRB_UNCHECKED_LIMITS},
    // Keys 20 and 21 exist only in files whose sub-version is not 0.
    {"MaterialSubtype", "Material Subtype", KOR_TYPE_TEXT, "0: Standard", kCheckEnumeration, ListOf(kMaterialSubtypes),
     XRB_UNCHECKED_LIMITS},
    {"GroupTemperature", "Group Temperature", KOR_TYPE_DOUBLE, "0.0", kCheckLimits, kNoList, XRB_UNCHECKED_LIMITS},
};

#undef XRB_UNCHECKED_LIMITS

}  // namespace

// The first member is null since the sets are named one by one, while the fourth names the one
// rule set that they share. The two counts are the full and the short number of keys over the same
// array, so the short form needs no table of its own.
const BlockSchema kMaterialSchema = {
    nullptr,           kMaterialSetName,       "XRB Material", "XRB File Material Block",
    kMaterialKeyCount, kMaterialShortKeyCount, kMaterialKeys,
};
