// The constant schema tables of the five block kinds. Each table gives the
// shape of one keyed data set (one set inside it, its keys in creation
// order, each key's value type and default) and, for the validated blocks
// (parameter and material), the rule of every key.
//
// The texts are the vocabulary through which hosts read and write values;
// they are used exactly as written. Tables are shared by all library objects
// and never change.
#ifndef XRB_SCHEMA_BLOCK_SCHEMA_H
#define XRB_SCHEMA_BLOCK_SCHEMA_H

#include <cstddef>
#include <cstdint>

#include "xrblib_format.h"

// An enumeration list of a schema key: `count` allowed texts.
struct EnumList {
    const char* const* texts;
    int count;
};

// Rule kinds of a key of a validated block.
enum SchemaCheckKind : int32_t {
    kCheckEnumeration = 0,  // the texts of enumList are the allowed values
    kCheckLimits = 1,       // lowerLimit / upperLimit with their limit types
    kCheckNone = 2,         // the key is registered as not checked
};

// One key of a block.
struct SchemaKey {
    const char* keyName;
    const char* keyDescription;
    int32_t keyType;          // KOR_TYPE_*
    const char* defaultText;  // "" applies no default
    int32_t checkKind;        // validated blocks only
    EnumList enumList;        // check kind kCheckEnumeration only
    double lowerLimit;        // check kind kCheckLimits only; truncated for long keys
    double upperLimit;
    int32_t lowerLimitType;  // KOR_LIMIT_*
    int32_t upperLimitType;
};

struct BlockSchema {
    const char* dataSetName;  // null for load-case and material blocks (named per index)
    const char* setName;      // the one set of the data set
    const char* setDescription;
    const char* rulesName;  // null for blocks without rules
    int keyCount;           // rows of `keys`
    int shortKeyCount;      // keys of a file of sub-version 0
    const SchemaKey* keys;
};

// Key counts.
constexpr int kHeaderKeyCount = 8;
constexpr int kParameterKeyCount = 23;
constexpr int kParameterShortKeyCount = 20;
constexpr int kLoadKeyCount = 8;
constexpr int kMaterialKeyCount = 22;
constexpr int kMaterialShortKeyCount = 20;
constexpr int kDataKeyCount = XRB_POINT_FIELD_COUNT;  // one key per value of the record

extern const BlockSchema kHeaderSchema;
extern const BlockSchema kParameterSchema;
extern const BlockSchema kLoadSchema;
extern const BlockSchema kMaterialSchema;
extern const BlockSchema kDataSchema;

// Set names used in every value access.
constexpr char kHeaderSetName[] = "XRBHeader";
constexpr char kParameterSetName[] = "XRBParameter";
constexpr char kLoadSetName[] = "XRBLoad";
constexpr char kMaterialSetName[] = "XRBMaterial";
constexpr char kDataSetName[] = "XRBData";

// Keys that the library itself reads or writes.
constexpr char kMinorRevisionKey[] = "MinorRevision";
constexpr char kNumberOfNodesKey[] = "NumberOfNodes";
constexpr char kLoadCaseTotalKey[] = "LoadCaseTotal";
constexpr char kMaterialTotalKey[] = "MaterialTotal";
constexpr char kLoadCaseIdKey[] = "LoadCaseID";
constexpr char kLoadCaseNameKey[] = "LoadCaseName";
constexpr char kGroupNameKey[] = "GroupName";

// Enumeration lists of the table rows.
constexpr EnumList kNoList{nullptr, 0};
template <std::size_t N>
constexpr EnumList ListOf(const char* const (&texts)[N]) {
    return EnumList{texts, static_cast<int>(N)};
}

#endif  // XRB_SCHEMA_BLOCK_SCHEMA_H
