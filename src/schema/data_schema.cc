// The data block: the values of one data point. No rules; the same 15 keys
// for every sub-version.
#include "korlib.h"
#include "schema/block_schema.h"

namespace {

const SchemaKey kDataKeys[kDataKeyCount] = {
    {"NodeNumber", "Node number", KOR_TYPE_LONG, "0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"ElementNumber", "Element number", KOR_TYPE_LONG, "0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"GroupNumber", "Group number", KOR_TYPE_LONG, "0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"Temperature", "Nodal temperature", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"BiaxialityRatio", "Biaxiality ratio", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"BiaxialitySD", "Biaxiality standard deviation", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"MostPopAngle", "Most popular angle", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"AngleSpread", "Angle spread", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"BiaxialityGate", "Biaxiality gate", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"ElementType", "Element type", KOR_TYPE_TEXT, "0: Unknown", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"ElementLocation", "Element location", KOR_TYPE_TEXT, "0: Unknown", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"ActualMinimum", "Actual Minimum", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"ActualMaximum", "Actual Maximum", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"MaxStress", "Maximum Stress", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"Stats", "Statistics", KOR_TYPE_LONG, "0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
};

}  // namespace

const BlockSchema kDataSchema = {
    "XRB File Data Block", kDataSetName, "XRB Data", nullptr, kDataKeyCount, kDataKeyCount, kDataKeys,
};
