// Sets and rules built from the schema tables, checked on what korlib holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "schema_helpers.h"

namespace {

using xrbtest::DoubleOf;
using xrbtest::IsLiveRules;
using xrbtest::IsLiveSet;
using xrbtest::KeyCountOf;
using xrbtest::LongOf;
using xrbtest::NameOf;
using xrbtest::OpenLibrary;
using xrbtest::TextOf;

// Which set of a freshly built object a case reads.
enum class Block { kHeader, kParameter, kLoad, kMaterial, kData };

// One row names a block, the table it is built from, the name korlib must hold for it and its
// number of keys. The count is written out instead of being read from the schema, so a key added
// to or dropped from a table fails here until the row is changed too.
struct BlockCase {
    Block block;
    const BlockSchema* schema;
    const char* dataSetName;
    int keyCount;
};

// The handle returned is the object's own, with no reference added, so callers must not release
// it. The header, parameter and data sets exist once BuildBlocks has run; the two lists start
// empty, so their first set is grown here, with selector 0 for load cases and 1 for materials.
int SetOf(RCXRBBase& lib, Block block) {
    switch (block) {
        case Block::kHeader: return lib.description.headerSet();
        case Block::kParameter: return lib.description.parameterSet();
        case Block::kData: return lib.description.dataSet();
        case Block::kLoad:
            EXPECT_KOR_OK(lib.description.GrowBlockList(0, 1));
            // The expectation above does not end the function, so the count is tested before slot
            // 0 is read: a list that did not grow may have no array at all. The 0 returned then
            // stops the caller at its ASSERT_NE.
            return lib.description.loadSetCount() > 0 ? lib.description.loadSets()[0] : 0;
        case Block::kMaterial:
            EXPECT_KOR_OK(lib.description.GrowBlockList(1, 1));
            return lib.description.materialSetCount() > 0 ? lib.description.materialSets()[0] : 0;
    }
    return 0;
}

// Every set built from a table has the table's one set and its keys in
// table order with their types; a default is applied, converted to the
// key's type, unless it is empty, and then the key keeps korlib's empty value.
TEST(SchemaSets, EverySetHoldsItsSchemaKeysTypesAndDefaults) {
    // "Load 0" and "Material 0" are the base name of the list followed by the index of the set;
    // the other three names are fixed.
    const BlockCase cases[] = {
        {Block::kHeader, &kHeaderSchema, "XRB File Header Block", 8},
        {Block::kParameter, &kParameterSchema, "XRB File Parameter Block", 23},
        {Block::kLoad, &kLoadSchema, "Load 0", 8},
        {Block::kMaterial, &kMaterialSchema, "Material 0", 22},
        {Block::kData, &kDataSchema, "XRB File Data Block", 15},
    };
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.dataSetName);
        const int h = SetOf(*lib, c.block);
        // A failed ASSERT ends the whole test and not just this round, so the blocks after a
        // broken one are not looked at.
        ASSERT_NE(0, h);
        EXPECT_EQ(c.dataSetName, NameOf(h));
        int sets = 0;
        ASSERT_KOR_OK(RFMultiSetDataGetSetCount(h, &sets));
        ASSERT_EQ(1, sets);
        const char* setName = nullptr;
        ASSERT_KOR_OK(RFMultiSetDataGetSetName(h, 0, &setName));
        EXPECT_STREQ(c.schema->setName, setName);
        // The loop below uses one index for both the table and the set, so the counts must agree
        // before it starts; otherwise i could run past the keys that korlib holds.
        ASSERT_EQ(c.keyCount, KeyCountOf(h, setName));
        for (int i = 0; i < c.keyCount; ++i) {
            const SchemaKey& key = c.schema->keys[i];
            SCOPED_TRACE(key.keyName);
            const char* name = nullptr;
            ASSERT_KOR_OK(RFMultiSetDataGetKeyName(h, setName, i, &name));
            EXPECT_STREQ(key.keyName, name);
            int type = 0;
            ASSERT_KOR_OK(RFMultiSetDataGetType(h, setName, name, &type));
            EXPECT_EQ(key.keyType, type);
            // One comparison per type covers both applied and empty defaults, because atoi and
            // strtod turn an empty text into 0 and 0.0, which are also korlib's empty values. A
            // text of "50" is expected back as 50 from a long key and as 50.0 from a double key.
            const std::string def = key.defaultText;
            switch (type) {
                case KOR_TYPE_TEXT: EXPECT_EQ(def, TextOf(h, setName, name)); break;
                case KOR_TYPE_LONG: EXPECT_EQ(std::atoi(def.c_str()), LongOf(h, setName, name)); break;
                case KOR_TYPE_DOUBLE: EXPECT_EQ(std::strtod(def.c_str(), nullptr), DoubleOf(h, setName, name)); break;
                // A date key is expected to read back empty whatever its table entry says, so def
                // plays no part here.
                case KOR_TYPE_DATE: EXPECT_EQ("", TextOf(h, setName, name)); break;
                default: ADD_FAILURE() << "unexpected type " << type;
            }
        }
    }
}

// The vocabulary as hosts meet it: the values a new set holds under the
// names a host uses, including the defaults that are not applied.
TEST(SchemaSets, NewSetsHoldTheDefaultsHostsRead) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    const int header = lib->description.headerSet();
    EXPECT_EQ("3: Win32 System", TextOf(header, "XRBHeader", "OperatingSystem"));
    EXPECT_EQ(88, LongOf(header, "XRBHeader", "FileID"));
    EXPECT_EQ(4, LongOf(header, "XRBHeader", "MajorRevision"));
    EXPECT_EQ(1, LongOf(header, "XRBHeader", "MinorRevision"));
    EXPECT_EQ(0, LongOf(header, "XRBHeader", "NumberOfNodes"));
    EXPECT_EQ("", TextOf(header, "XRBHeader", "ProgramName"));

    const int parameter = lib->description.parameterSet();
    EXPECT_EQ(0, LongOf(parameter, "XRBParameter", "LoadCaseTotal"));
    EXPECT_EQ(0, LongOf(parameter, "XRBParameter", "MaterialTotal"));
    // Doubles are compared exactly in this test. That works because 50.0, 1.0 and 0.0 have exact
    // binary forms; a default such as 0.1 would have to go through the same text conversion to be
    // comparable.
    EXPECT_EQ(50.0, DoubleOf(parameter, "XRBParameter", "DesignCriterion"));
    EXPECT_EQ(1.0, DoubleOf(parameter, "XRBParameter", "NumberEquivUnits"));
    EXPECT_EQ("0: None", TextOf(parameter, "XRBParameter", "S-NSmallCyc"));
    EXPECT_EQ("1: Local Strain", TextOf(parameter, "XRBParameter", "CalculationType"));
    // This default is a bare number without the "number: label" form of its neighbours. It passes
    // validation because the key has no list to be held to.
    EXPECT_EQ("3", TextOf(parameter, "XRBParameter", "StressCombination"));
    EXPECT_EQ("", TextOf(parameter, "XRBParameter", "JobString1"));
    EXPECT_EQ("0: Variable", TextOf(parameter, "XRBParameter", "ConstantAmplitude"));

    ASSERT_KOR_OK(lib->description.GrowBlockList(0, 1));
    const int load = lib->description.loadSets()[0];
    // GrowBlockList only builds the set, so the identifier and the name are still the schema
    // defaults. A set added by MultiMSDResize would have identifier 1 and a default name instead.
    EXPECT_EQ(0, LongOf(load, "XRBLoad", "LoadCaseID"));
    EXPECT_EQ("0: MPa", TextOf(load, "XRBLoad", "LoadCaseUnits"));
    EXPECT_EQ(1.0, DoubleOf(load, "XRBLoad", "LoadCaseApplied"));
    EXPECT_EQ(1.0, DoubleOf(load, "XRBLoad", "LoadCaseScale"));
    EXPECT_EQ(0.0, DoubleOf(load, "XRBLoad", "LoadCaseOffset"));
    EXPECT_EQ("", TextOf(load, "XRBLoad", "LoadCaseName"));

    ASSERT_KOR_OK(lib->description.GrowBlockList(1, 1));
    const int material = lib->description.materialSets()[0];
    // DatabaseName starts as one blank, which is not the same value as the empty text of GroupName
    // below.
    EXPECT_EQ(" ", TextOf(material, "XRBMaterial", "DatabaseName"));
    EXPECT_EQ("Steel", TextOf(material, "XRBMaterial", "MaterialType"));
    EXPECT_EQ(1.0, DoubleOf(material, "XRBMaterial", "StressMultiplier"));
    EXPECT_EQ(1.0, DoubleOf(material, "XRBMaterial", "Kf"));
    EXPECT_EQ(0.0, DoubleOf(material, "XRBMaterial", "E"));
    EXPECT_EQ("", TextOf(material, "XRBMaterial", "GroupName"));
    EXPECT_EQ("0: Standard", TextOf(material, "XRBMaterial", "MaterialSubtype"));

    const int data = lib->description.dataSet();
    EXPECT_EQ("0: Unknown", TextOf(data, "XRBData", "ElementType"));
    EXPECT_EQ("0: Unknown", TextOf(data, "XRBData", "ElementLocation"));
    EXPECT_EQ(0, LongOf(data, "XRBData", "Stats"));
    EXPECT_EQ(0.0, DoubleOf(data, "XRBData", "MaxStress"));
}

// The sub-version chooses the parameter and material key counts afresh at
// every build, and any sub-version but 1 is written into "MinorRevision".
TEST(SchemaSets, SubVersionChoosesKeyCountsAndMinorRevision) {
    struct Case {
        int subVersion;
        int parameterKeys;
        int materialKeys;
        int minorRevision;
        const char* lastParameterKey;
    };
    // One object through all of them, so every switch is seen.
    const Case cases[] = {
        {1, 23, 22, 1, "ConstantAmplitude"}, {0, 20, 20, 0, "ModelType"},         {2, 23, 22, 2, "ConstantAmplitude"},
        {0, 20, 20, 0, "ModelType"},         {1, 23, 22, 1, "ConstantAmplitude"},
    };
    // The object is set up by hand because BuildBlocks is the operation under test and has to run
    // once per row on the same object. The open flag is set first, as OpenLibrary does it.
    RCXRBBase lib;
    lib.openFlag = 1;
    lib.openMode = XRB_MODE_CREATE;
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-version " + std::to_string(c.subVersion));
        ASSERT_KOR_OK(lib.description.BuildBlocks(c.subVersion));
        EXPECT_EQ(c.parameterKeys, KeyCountOf(lib.description.parameterSet(), "XRBParameter"));
        const char* last = nullptr;
        // Key indexes start at 0, so the last of 23 keys is at index 22 and the last of 20 at
        // index 19. Checking its name as well as the count shows that the short set is the front
        // part of the table, cut off before the three later keys.
        ASSERT_KOR_OK(
            RFMultiSetDataGetKeyName(lib.description.parameterSet(), "XRBParameter", c.parameterKeys - 1, &last));
        EXPECT_STREQ(c.lastParameterKey, last);
        EXPECT_EQ(c.materialKeys, lib.description.materialKeyCount());
        EXPECT_EQ(c.minorRevision, LongOf(lib.description.headerSet(), "XRBHeader", "MinorRevision"));
        // Material sets built for this file get the chosen count.
        lib.description.ClearLists();
        // After the clearing, this list has to grow from nothing, so the set in slot 0 is built
        // with the current key count. Without it, a resize from 1 to 1 could keep the set of the
        // round before, with that round's count.
        ASSERT_KOR_OK(lib.description.MultiMSDResize(1, 1));
        EXPECT_EQ(c.materialKeys, KeyCountOf(lib.description.materialSets()[0], "XRBMaterial"));
    }
}

// A rebuild releases what the slots held before and builds anew.
TEST(SchemaSets, RebuildingReleasesTheEarlierSetsAndRules) {
    RCXRBBase lib;
    lib.openFlag = 1;
    ASSERT_KOR_OK(lib.description.BuildBlocks(1));
    // The handles are copied out first because the rebuild overwrites the slots, after which the
    // object no longer knows the earlier numbers.
    const int before[] = {lib.description.headerSet(), lib.description.parameterSet(), lib.description.dataSet()};
    const int rulesBefore[] = {lib.description.parameterRules(), lib.description.materialRules()};
    // The 7 marks the earlier parameter set. Reading 0 after the rebuild proves that the slot
    // holds a new set with its default, not the marked one.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(lib.description.parameterSet(), "XRBParameter", "LoadCaseTotal", 7));
    ASSERT_KOR_OK(lib.description.BuildBlocks(1));
    for (int h : before) EXPECT_FALSE(IsLiveSet(h)) << h;
    for (int r : rulesBefore) EXPECT_FALSE(IsLiveRules(r)) << r;
    EXPECT_EQ(0, LongOf(lib.description.parameterSet(), "XRBParameter", "LoadCaseTotal"));
}

// One key more than the table has is enough to make a builder read past its end, so the count is
// refused as a whole. The builders then return 0 and leave the slot at 0, so there is nothing for
// the caller to release.
TEST(SchemaSets, BuildersRefuseAKeyCountBeyondTheirTable) {
    RCXRBBase lib;
    int slot = 0;
    EXPECT_EQ(0, lib.description.SchemaMSDCreate(&slot, "Too many", kLoadKeyCount + 1, kLoadSchema, 0));
    EXPECT_EQ(0, slot);
    int rules = 0;
    EXPECT_EQ(0, lib.description.SchemaRulesCreate(&rules, "Too many", kMaterialKeyCount + 1, kMaterialSchema,
                                                   lib.description.materialEnumLists()));
    EXPECT_EQ(0, rules);
}

// ---- rules ------------------------------------------------------------------

// Whether `key` of a set passes the set's attached rules, with the rule's
// description for the failure message.
bool Passes(int h, const char* set, const char* key, std::string* rule) {
    // The start value -1 is neither pass nor fail, so a check that could not run leaves it in
    // place and counts as not passed.
    int passed = -1;
    char* text = nullptr;
    int length = 0;
    // The description comes back with its length, and the copy below uses that length instead of
    // looking for a terminator.
    EXPECT_KOR_OK(RFMultiSetDataCheckKey(h, 0, set, key, 0, &passed, &text, &length)) << key;
    *rule = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    // The text belongs to the caller and is released only after it has been copied into *rule.
    RFFree(text);
    return passed == 1;
}

// A new parameter set fails its rules only through the two totals, which
// default below their lower bounds; once they are set, every default passes.
TEST(SchemaRules, ParameterDefaultsPassOnceTheTotalsAreSet) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    const int p = lib->description.parameterSet();
    // Validation of a whole set returns 0 when a key fails and a nonzero value when all pass. Both
    // totals start at 0 and their lowest allowed value is 1, so a new parameter set cannot pass
    // yet.
    EXPECT_EQ(0, RFMultiSetDataValidateSet(p, 0, "XRBParameter", 0, 0));
    std::string rule;
    EXPECT_FALSE(Passes(p, "XRBParameter", "LoadCaseTotal", &rule)) << rule;
    EXPECT_FALSE(Passes(p, "XRBParameter", "MaterialTotal", &rule)) << rule;
    ASSERT_KOR_OK(RFMultiSetDataSetLong(p, "XRBParameter", "LoadCaseTotal", 1));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(p, "XRBParameter", "MaterialTotal", 1));
    // The set is gone through key by key before it is validated as a whole, because the single
    // result of the whole check does not tell which key or which rule failed.
    for (int i = 0; i < kParameterKeyCount; ++i) {
        const char* key = kParameterSchema.keys[i].keyName;
        EXPECT_TRUE(Passes(p, "XRBParameter", key, &rule)) << key << ": " << rule;
    }
    EXPECT_NE(0, RFMultiSetDataValidateSet(p, 0, "XRBParameter", 0, 0));
}

// Unlike a parameter set, a material set needs no value filled in before it passes: the defaults
// of its listed keys are texts of their lists.
TEST(SchemaRules, MaterialDefaultsPass) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    ASSERT_KOR_OK(lib->description.MultiMSDResize(1, 1));
    EXPECT_NE(0, RFMultiSetDataValidateSet(lib->description.materialSets()[0], 0, "XRBMaterial", 0, 0))
        << xrbtest::LastError();
}

// Values on each side of every bound and inside and outside every kind of
// list, set one at a time on fresh sets.
TEST(SchemaRules, BoundsAndListsAcceptAndReject) {
    struct Case {
        bool material;
        const char* key;
        const char* value;
        bool passes;
    };
    // Bounds are inclusive: 1 and 200 pass for LoadCaseTotal, 201 and -1 fail. List texts must
    // match whole and in letter case, so "0: Local Strain" fails for its number and "1: local
    // strain" for its small letters, while "1: Local Strain" is the default and passes.
    const Case cases[] = {
        {false, "LoadCaseTotal", "1", true},
        {false, "LoadCaseTotal", "200", true},
        {false, "LoadCaseTotal", "201", false},
        {false, "LoadCaseTotal", "-1", false},
        {false, "MaterialTotal", "100", true},
        {false, "MaterialTotal", "101", false},
        {false, "DesignCriterion", "0.0", true},
        {false, "DesignCriterion", "100.0", true},
        {false, "DesignCriterion", "100.5", false},
        {false, "DesignCriterion", "-0.1", false},
        {false, "NumberEquivUnits", "12345.5", true},  // limit type 0: neither end checked
        {false, "CalculationType", "9: MultiCurve SN", true},
        {false, "CalculationType", "0: Local Strain", false},
        {false, "CalculationType", "1: local strain", false},
        {false, "StrainDamageModel", "Strain-Life", true},
        {false, "StressDamageModel", "Interpolate", true},
        {false, "StressDamageModel", "1: Goodman", false},
        {false, "StressCombination", "anything at all", true},  // not checked
        {true, "MaterialSource", "6: No material", true},
        {true, "MaterialSource", "5: No material", false},
        {true, "SNType", "6: Bastenaire", true},
        {true, "SNType", "4: Bastenaire", false},
        {true, "MaterialType", "Aluminium", true},
        {true, "MaterialType", "steel", false},
        {true, "MaterialSubtype", "1: High Temperature", true},
        {true, "MaterialSubtype", "2: Low Temperature", false},
        {true, "Kf", "-3.5", true},  // limit type 0
        {true, "GroupName", "any group", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
        // Each case gets its own object, so a rejected value cannot stay behind and fail the
        // whole-set check of the next case.
        auto lib = OpenLibrary(XRB_MODE_CREATE);
        // With a total left at 0 the parameter set would fail as a whole even for an accepted
        // value. A case about a total overwrites the 1 set here.
        ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "LoadCaseTotal", 1));
        ASSERT_KOR_OK(RFMultiSetDataSetLong(lib->description.parameterSet(), "XRBParameter", "MaterialTotal", 1));
        int h = lib->description.parameterSet();
        const char* set = "XRBParameter";
        if (c.material) {
            ASSERT_KOR_OK(lib->description.MultiMSDResize(1, 1));
            h = lib->description.materialSets()[0];
            set = "XRBMaterial";
        }
        // Values are given as text for every key type; korlib converts "201" for a long key and
        // "100.5" for a double key. Storing must succeed for rejected values too, since rules are
        // applied when a set is checked and not when it is written.
        ASSERT_KOR_OK(RFMultiSetDataSetString(h, set, c.key, c.value));
        std::string rule;
        EXPECT_EQ(c.passes, Passes(h, set, c.key, &rule)) << rule;
        // Everything else in the set is valid at this point, so the result for the whole set must
        // equal the result for the one key.
        EXPECT_EQ(c.passes, RFMultiSetDataValidateSet(h, 0, set, 0, 0) != 0);
    }
}

// Every text of every enumeration list in the object's tables is allowed
// for its key, in both validated blocks.
TEST(SchemaRules, EveryListTextIsAllowed) {
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    ASSERT_KOR_OK(lib->description.MultiMSDResize(1, 1));
    // This local type hides the enumeration of the same name above. Entry i of lists belongs to
    // entry i of schema.keys, so both are read with one index.
    struct Block {
        int h;
        const char* set;
        const BlockSchema& schema;
        const EnumList* lists;
    };
    const Block blocks[] = {
        {lib->description.parameterSet(), "XRBParameter", kParameterSchema, lib->description.parameterEnumLists()},
        {lib->description.materialSets()[0], "XRBMaterial", kMaterialSchema, lib->description.materialEnumLists()},
    };
    int listed = 0;
    for (const Block& b : blocks) {
        for (int i = 0; i < b.schema.keyCount; ++i) {
            // A key without a list has a count of 0 and is passed over here.
            for (int t = 0; t < b.lists[i].count; ++t) {
                const char* key = b.schema.keys[i].keyName;
                const char* text = b.lists[i].texts[t];
                ASSERT_KOR_OK(RFMultiSetDataSetString(b.h, b.set, key, text));
                std::string rule;
                EXPECT_TRUE(Passes(b.h, b.set, key, &rule)) << key << " = " << text << ": " << rule;
                ++listed;
            }
        }
    }
    // Lists A to O and the four material lists.
    EXPECT_EQ(55 + 16, listed);
}

// A file of sub-version 0 has rules without the keys it lacks: the short
// parameter set, given the three later keys, is not held to lists for them.
TEST(SchemaRules, ShortSchemasHaveNoRulesForTheLaterKeys) {
    auto lib = OpenLibrary(XRB_MODE_READ, 0);
    std::string rule;
    int passed = -1;
    char* text = nullptr;
    int length = 0;
    // Sub-version 0 builds the parameter set with 20 keys and this one is not among them, so it
    // has to be created before a value can be stored and checked.
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(lib->description.parameterSet(), "XRBParameter", "TemperatureDep", "added"));
    ASSERT_KOR_OK(
        RFMultiSetDataSetString(lib->description.parameterSet(), "XRBParameter", "TemperatureDep", "not listed"));
    ASSERT_KOR_OK(RFMultiSetDataCheckKey(lib->description.parameterSet(), 0, "XRBParameter", "TemperatureDep", 0,
                                         &passed, &text, &length));
    rule = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    RFFree(text);
    // A pass together with an empty description means that no rule exists for the key, and not
    // that the text happened to be allowed.
    EXPECT_EQ(1, passed) << rule;
    EXPECT_EQ("", rule);
}

}  // namespace
