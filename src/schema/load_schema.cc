// The load-case block: one set per load case, named "Load <index>" when it
// is built. No rules.
#include "korlib.h"
#include "schema/block_schema.h"

namespace {

// The rows are positional and the bound is the constant: a row too many fails to compile, while a
// row too few still compiles and leaves a trailing entry built from empty braces. Change the
// constant and the rows together.
const SchemaKey kLoadKeys[kLoadKeyCount] = {
    {"LoadCaseID", "Load case index number", KOR_TYPE_LONG, "0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseName", "Load case description", KOR_TYPE_TEXT, "", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseType", "Load case type", KOR_TYPE_TEXT, "", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseUnits", "Load case units", KOR_TYPE_TEXT, "0: MPa", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseTH", "Load case time history name", KOR_TYPE_TEXT, "", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseApplied", "Load case applied", KOR_TYPE_DOUBLE, "1.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseScale", "Load case scale", KOR_TYPE_DOUBLE, "1.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"LoadCaseOffset", "Load case offset", KOR_TYPE_DOUBLE, "0.0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
};

}  // namespace

// The first member is null because there is no one fixed set name, and the fourth because the
// block has no rules. Both key counts are the same constant, so the short form of this block lacks
// no key.
const BlockSchema kLoadSchema = {
    nullptr, kLoadSetName, "XRB Load", nullptr, kLoadKeyCount, kLoadKeyCount, kLoadKeys,
};
