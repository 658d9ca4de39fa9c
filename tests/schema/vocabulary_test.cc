// The vocabulary of the five block kinds, written out here key by key: the
// names, descriptions, value types and defaults of every set, and the rule
// of every key of the validated blocks with the allowed texts in order. The
// sets and rules the library builds must hold exactly these; a text changed
// in a schema table fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "schema_helpers.h"

namespace {

using xrbtest::DoubleOf;
using xrbtest::LongOf;
using xrbtest::NameOf;
using xrbtest::OpenLibrary;
using xrbtest::TempDir;
using xrbtest::TextOf;

// Plain int constants, so that they serve both as the expected type in a Key and as case labels in
// the switches below. SetsOfForm compares them with the type byte of the serialised form, so that
// byte has to carry the same codes.
constexpr int kText = KOR_TYPE_TEXT;
constexpr int kLong = KOR_TYPE_LONG;
constexpr int kDouble = KOR_TYPE_DOUBLE;
constexpr int kDate = KOR_TYPE_DATE;

// The rule of a key as korlib describes it (RFMultiSetDataCheckKey).
struct Rule {
    // Held as the finished text, not as limits or a list, because the tests compare it whole with
    // what RuleOf returns.
    std::string description;
};
// Joins the texts with a comma and a space, the separator going in front of each text but the
// first: {"0: Stress", "1: Strain"} gives "one of: 0: Stress, 1: Strain". The order of the texts
// is therefore part of the expected rule, and swapping two of them fails the test.
Rule List(const std::vector<std::string>& texts) {
    std::string d = "one of: ";
    for (size_t i = 0; i < texts.size(); ++i) d += (i > 0 ? ", " : "") + texts[i];
    return {d};
}
// Takes the text as it stands, so a row must spell it just as korlib does, spaces included, as in
// "1 <= value <= 200".
Rule Bounds(const char* description) { return {description}; }
// Used in the table for text keys that accept free text, while kNoBounds below stands at double
// keys. The two are different expected texts and cannot be exchanged.
const Rule kNotChecked{"not checked"};
const Rule kNoBounds{""};  // limits of type 0 at both ends: nothing to check

// One row of the table. Its position in the block counts as well as its content, since both tests
// match keys by index.
struct Key {
    const char* name;
    const char* description;
    int type;
    // Written as text whatever the type. The first test converts it with atoi for a long ("88"
    // becomes 88) and strtod for a double ("50.0" becomes 50.0), so a mistyped number is not
    // rejected but quietly read as another value.
    const char* defaultText;  // "" applies no default
    // The initialiser lets rows of unvalidated blocks stop after the default text. In a validated
    // block every row should name its rule, as the test compares it for each key.
    Rule rule{};              // validated blocks only
};

struct Block {
    // Chooses the set in SetOf and names the block in failure messages. A new label needs its own
    // branch there, because SetOf treats a label it does not recognise as the material block.
    const char* label;
    // Name of the data set as a whole, whereas setName is the one set inside it, by which keys are
    // addressed. For the two list blocks it carries the index of the entry, so the first load case
    // is "Load 0".
    const char* dataSetName;
    const char* setName;
    const char* setDescription;
    // When false, the rule fields of the rows are not looked at and each key is expected to have
    // no rule text.
    bool validated;
    // Counts from the front of keys, so keys added for later sub-versions belong at the end. The
    // parameter block has 23 keys and 20 here, which leaves out the last three, from
    // TemperatureDep on; the header has 8 of 8. It must not exceed the size of keys, which the
    // second test indexes up to this count.
    int shortKeyCount;  // keys of a file of sub-version 0
    // In the order of the library's own table. The full list is what the first test expects of a
    // newly created object.
    std::vector<Key> keys;
};

// Builds the table on the first call and hands out the same constant object afterwards, so both
// tests can keep references into it. As that call comes from a running test, kNotChecked and
// kNoBounds, which the rows copy, have been constructed by then.
const std::vector<Block>& Vocabulary() {
    // The rows are filled by position and most fields are plain strings, so a name and a
    // description put in the wrong order still compile and show up only as a failing comparison.
    static const std::vector<Block> blocks = {
        {"header",
         "XRB File Header Block",
         "XRBHeader",
         "XRB Header",
         false,
         8,
         {
             {"CreationDate", "Creation date", kDate, ""},
             {"UpdateDate", "Update date", kDate, ""},
             {"OperatingSystem", "Operating system", kText, "3: Win32 System"},
             {"FileID", "File ID", kLong, "88"},
             {"MajorRevision", "Major revision", kLong, "4"},
             {"MinorRevision", "Minor revision", kLong, "1"},
             {"ProgramName", "Last author program", kText, ""},
             {"NumberOfNodes", "Number of nodes", kLong, "0"},
         }},
        {"parameter",
         "XRB File Parameter Block",
         "XRBParameter",
         "XRB Parameter",
         true,
         20,
         {
             {"CalculationType", "Fatigue calculation type", kText, "1: Local Strain",
              List({"1: Local Strain", "2: Component SN", "3: Material SN", "4: Spot Weld SN", "5: Vibration",
                    "6: Seam Weld SN", "7: Multiaxial EN", "8: Multiaxial Safety Factor", "9: MultiCurve SN"})},
             {"FEResultsType", "Finite element results type", kText, "0: Linear Static",
              List({"0: Linear Static", "1: Linear Time Step"})},
             {"ResultsType", "Results type", kText, "0: Stress", List({"0: Stress", "1: Strain"})},
             {"ResultsAt", "Results location", kText, "0: Node", List({"0: Node", "1: Element Centroid"})},
             {"ResultsCoords", "Results co-ordinate system", kText, "0: Full 3D",
              List({"0: Full 3D", "1: 2D Resolved to surface"})},
             {"StressCombination", "Stress combination method", kText, "3", kNotChecked},
             {"LoadCaseTotal", "Number of load cases", kLong, "0", Bounds("1 <= value <= 200")},
             {"MaterialTotal", "Number of materials", kLong, "0", Bounds("1 <= value <= 100")},
             {"DesignCriterion", "Design criterion", kDouble, "50.0", Bounds("0 <= value <= 100")},
             {"StressUnits", "Stress units", kText, "0: MPa",
              List({"0: MPa", "1: Pascals", "2: KSI", "3: PSI", "4: kg/m^2"})},
             {"StrainDamageModel", "Strain life damage model", kText, "SmithWatsonTopper",
              List({"SmithWatsonTopper", "Morrow", "Strain-Life"})},
             {"StressDamageModel", "Stress life damage model", kText, "Goodman",
              List({"None", "Goodman", "Gerber", "Interpolate"})},
             {"ElasticPlasticCor", "Elastic plastic correction", kText, "0: Neuber",
              List({"0: Neuber", "1: Mertens/Dittmann", "2: Seeger/Beste", "3: Glinka", "4: None"})},
             {"BiaxialityCor", "Biaxiality correction", kText, "0: None",
              List({"0: None", "1: Ratio", "2: Hoffman/Seeger"})},
             {"S-NSmallCyc", "S-N small cycle correction", kText, "0: None",
              List({"0: None", "1: Heibach relative Miner"})},
             {"JobString1", "Job string 1", kText, "", kNotChecked},
             {"JobString2", "Job string 2", kText, "", kNotChecked},
             {"NumberEquivUnits", "Number equivalent units", kDouble, "1", kNoBounds},
             {"EquivUnits", "Equivalent units", kText, "Repeats", kNotChecked},
             {"ModelType", "Model Type", kText, "1: Shell",
              List({"0: Solid", "1: Shell", "2: TopShell", "3: BottomShell", "4: CornerShell", "5: CornerTopShell",
                    "6: CornerBottomShell", "7: ShellAverageTop", "8: ShellAverageBottom"})},
             {"TemperatureDep", "Temperature Dependant", kText, "0: No", List({"0: No", "1: Yes"})},
             {"TemperatureUnits", "Temperature Units", kText, "0: Celsius",
              List({"0: Celsius", "1: Fahrenheit", "2: Kelvin"})},
             {"ConstantAmplitude", "Constant Amplitude", kText, "0: Variable", List({"0: Variable", "1: Constant"})},
         }},
        {"load case",
         "Load 0",
         "XRBLoad",
         "XRB Load",
         false,
         8,
         {
             {"LoadCaseID", "Load case index number", kLong, "0"},
             {"LoadCaseName", "Load case description", kText, ""},
             {"LoadCaseType", "Load case type", kText, ""},
             {"LoadCaseUnits", "Load case units", kText, "0: MPa"},
             {"LoadCaseTH", "Load case time history name", kText, ""},
             {"LoadCaseApplied", "Load case applied", kDouble, "1.0"},
             {"LoadCaseScale", "Load case scale", kDouble, "1.0"},
             {"LoadCaseOffset", "Load case offset", kDouble, "0.0"},
         }},
        {"material",
         "Material 0",
         "XRBMaterial",
         "XRB Material",
         true,
         20,
         {
             {"MaterialSource", "Material source", kText, "0: Standard Database",
              List({"0: Standard Database", "1: Generated", "2: From GRV File", "3: External Database",
                    "4: External ASCII", "6: No material"})},
             {"SNType", "SN analysis type", kText, "0: Material",
              List({"0: Material", "1: Component", "2: BS5400 Welded", "3: BS5400 Non-welded", "6: Bastenaire"})},
             {"DBIdentifier", "Database Identifier", kText, "", kNotChecked},
             {"MaterialName", "Material name", kText, "", kNotChecked},
             {"SubName", "Material sub name", kText, "", kNotChecked},
             {"AnalysisCode", "Analysis code parameter", kText, "", kNotChecked},
             {"MaterialType", "Material type", kText, "Steel", List({"Steel", "Aluminium", "Other"})},
             {"UTS", "Ultimate tensile strength", kDouble, "0.0", kNoBounds},
             {"E", "Youngs modulus", kDouble, "0.0", kNoBounds},
             {"PoissonsRatio", "Elastic Poisson's ratio", kDouble, "0.0", kNoBounds},
             {"Cutoff", "Cutoff", kDouble, "0.0", kNoBounds},
             {"StdErr", "Standard error for generated data", kDouble, "0.0", kNoBounds},
             {"SurfaceFinish", "Surface finish", kText, "", kNotChecked},
             {"SurfaceTreatment", "Surface treatment", kText, "", kNotChecked},
             {"StressMultiplier", "Stress multiplier", kDouble, "1.0", kNoBounds},
             {"StressOffset", "Stress offset", kDouble, "0.0", kNoBounds},
             {"Kf", "Fatigue limit reduction factor", kDouble, "1.0", kNoBounds},
             {"ShapeFactor", "Plastic stress concentration factor", kDouble, "0.0", kNoBounds},
             {"GroupName", "Group name", kText, "", kNotChecked},
             {"DatabaseName", "Database Name", kText, " ", kNotChecked},
             {"MaterialSubtype", "Material Subtype", kText, "0: Standard",
              List({"0: Standard", "1: High Temperature"})},
             {"GroupTemperature", "Group Temperature", kDouble, "0.0", kNoBounds},
         }},
        {"data",
         "XRB File Data Block",
         "XRBData",
         "XRB Data",
         false,
         15,
         {
             {"NodeNumber", "Node number", kLong, "0"},
             {"ElementNumber", "Element number", kLong, "0"},
             {"GroupNumber", "Group number", kLong, "0"},
             {"Temperature", "Nodal temperature", kDouble, "0.0"},
             {"BiaxialityRatio", "Biaxiality ratio", kDouble, "0.0"},
             {"BiaxialitySD", "Biaxiality standard deviation", kDouble, "0.0"},
             {"MostPopAngle", "Most popular angle", kDouble, "0.0"},
             {"AngleSpread", "Angle spread", kDouble, "0.0"},
             {"BiaxialityGate", "Biaxiality gate", kDouble, "0.0"},
             {"ElementType", "Element type", kText, "0: Unknown"},
             {"ElementLocation", "Element location", kText, "0: Unknown"},
             {"ActualMinimum", "Actual Minimum", kDouble, "0.0"},
             {"ActualMaximum", "Actual Maximum", kDouble, "0.0"},
             {"MaxStress", "Maximum Stress", kDouble, "0.0"},
             {"Stats", "Statistics", kLong, "0"},
         }},
    };
    return blocks;
}

// ---- the serialised form: the one place where descriptions show ---------------

struct FormKey {
    // Type and value are left out: SetsOfForm steps over them, and the test asks korlib for them
    // by key name instead.
    std::string name;
    std::string description;
};
struct FormSet {
    std::string name;
    std::string description;
    // In the order of the form, which the test compares index by index with Block::keys.
    std::vector<FormKey> keys;
};

// Reads korlib's data-set form: a 12-byte head (magic, version, flags, body
// length), then text(data set name) u32(set count) and per set text(name)
// text(description) u32(key count), per key text(name) text(description)
// u8(type) and the value; a text is u32(n) and n bytes.
class FormReader {
public:
    // Takes the bytes over, so the reader does not depend on the caller's vector.
    explicit FormReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Puts the value together from the lowest byte up, whatever the byte order of the host: 0C 00
    // 00 00 gives 12. A form that ends too early makes at() throw std::out_of_range.
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_.at(at_++)) << (8 * i);
        return v;
    }
    // The length is read in a statement of its own because U32 moves at_; only then does at_ point
    // at the first character. For "Load" the position advances by 8, four bytes of length and four
    // of text.
    std::string Text() {
        const uint32_t n = U32();
        std::string t(reinterpret_cast<const char*>(bytes_.data() + at_), n);
        at_ += n;
        return t;
    }
    // Moves the position without looking at the bytes. A skip beyond the end comes to light at the
    // next read, where at() throws.
    void Skip(size_t n) { at_ += n; }
    uint8_t U8() { return bytes_.at(at_++); }

private:
    std::vector<uint8_t> bytes_;
    // Index of the next unread byte, shared by all the read methods. The calls must therefore
    // follow the layout of the form exactly, even for fields nobody needs.
    size_t at_ = 0;
};

// Serialises the data set h into the file scratch, reads the file back and walks through it from
// front to back. No field can be found without passing the ones before it, as texts vary in
// length. Failures are recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
std::vector<FormSet> SetsOfForm(int h, const std::string& scratch) {
    {
        // Lives in a block of its own so that the file is closed and the writer gone before
        // ReadBytes opens the same path.
        RCIo io;
        io.SetFilename(scratch.c_str());
        EXPECT_KOR_OK(io.open(XRB_MODE_CREATE));
        int64_t count = 0;
        EXPECT_KOR_OK(RFMultiSetDataSerialise(h, &io, 0, &count));
        EXPECT_KOR_OK(io.close());
    }
    FormReader form(xrbtest::ReadBytes(scratch));
    // The head is not checked; reading starts at offset 12, where the length of the data set's
    // name lies.
    form.Skip(12);
    form.Text();  // the data set's name, read back through korlib instead
    // The count from the form sizes the vector and the loop fills the entries in place. How many
    // sets there should be is left to the caller to assert.
    std::vector<FormSet> sets(form.U32());
    for (FormSet& set : sets) {
        set.name = form.Text();
        set.description = form.Text();
        set.keys.resize(form.U32());
        for (FormKey& key : set.keys) {
            key.name = form.Text();
            key.description = form.Text();
            // The type byte decides how long the value is. The value must be passed exactly, or
            // the next key's name would be read from the middle of it.
            switch (form.U8()) {
                case kText:
                // A date is stored like a text, with its length in front, so reading and dropping
                // a Text steps over either.
                case kDate: form.Text(); break;
                case kLong: form.Skip(4); break;
                case kDouble: form.Skip(8); break;
                // Without a known type the length of the value is unknown and nothing after it can
                // be located. The loop gives up here, leaving the remaining keys empty.
                default: ADD_FAILURE() << "unknown type of " << key.name; return sets;
            }
        }
    }
    return sets;
}

// The set of `label`'s block in a freshly built object; load-case and
// material sets are built as an open of a file builds them, without the
// names that MultiMSDResize gives.
int SetOf(RCXRBBase& lib, const std::string& label) {
    // The header, parameter and data sets are there as soon as the library object is, while the
    // lists of load cases and materials have to grow by one entry first.
    if (label == "header") return lib.description.headerSet();
    if (label == "parameter") return lib.description.parameterSet();
    if (label == "data") return lib.description.dataSet();
    if (label == "load case") {
        // The first argument selects the list, 0 for load cases here and 1 for materials below.
        EXPECT_KOR_OK(lib.description.GrowBlockList(0, 1));
        // If growing failed there is no entry to index. The 0 returned instead is caught by
        // ASSERT_NE(0, h) in both tests.
        return lib.description.loadSetCount() > 0 ? lib.description.loadSets()[0] : 0;
    }
    // Reached by every label not matched above, not only by "material".
    EXPECT_KOR_OK(lib.description.GrowBlockList(1, 1));
    return lib.description.materialSetCount() > 0 ? lib.description.materialSets()[0] : 0;
}

// Returns the rule's text for a key. A failed call gives "<failed>", which no row of the table
// expects, so it cannot pass for a key without a rule.
std::string RuleOf(int h, const char* set, const char* key) {
    // Required by the call but not examined, since a default may break its own rule: LoadCaseTotal
    // starts at 0 although its rule is 1 <= value <= 200. Only the description matters here.
    int passed = -1;
    char* text = nullptr;
    int length = 0;
    if (RFMultiSetDataCheckKey(h, 0, set, key, 0, &passed, &text, &length) == 0) return "<failed>";
    // Copied by length before the buffer is given back to korlib with RFFree.
    std::string rule = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    RFFree(text);
    return rule;
}

// Names and descriptions are compared through the serialised form, types, values and rules through
// korlib's calls. The object is newly created and nothing is set in it, so the values read are the
// defaults.
TEST(Vocabulary, EverySetHoldsTheNamesDescriptionsTypesDefaultsAndRulesWrittenHere) {
    TempDir dir;
    const std::string scratch = dir.File("form.bin");
    auto lib = OpenLibrary(XRB_MODE_CREATE);
    for (const Block& block : Vocabulary()) {
        SCOPED_TRACE(block.label);
        const int h = SetOf(*lib, block.label);
        // Fatal, as everything after it needs the set. The plain EXPECT checks go on, so one run
        // can list several wrong texts.
        ASSERT_NE(0, h);
        EXPECT_EQ(block.dataSetName, NameOf(h));
        const std::vector<FormSet> sets = SetsOfForm(h, scratch);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(block.setName, sets[0].name);
        EXPECT_EQ(block.setDescription, sets[0].description);
        // Must be fatal: the loop below uses one index for both lists.
        ASSERT_EQ(block.keys.size(), sets[0].keys.size());
        for (size_t i = 0; i < block.keys.size(); ++i) {
            const Key& key = block.keys[i];
            SCOPED_TRACE(key.name);
            EXPECT_EQ(key.name, sets[0].keys[i].name);
            EXPECT_EQ(key.description, sets[0].keys[i].description);
            int type = 0;
            ASSERT_KOR_OK(RFMultiSetDataGetType(h, block.setName, key.name, &type));
            EXPECT_EQ(key.type, type);
            // Goes by the expected type, so each default is read with the matching korlib call; a
            // different actual type has been reported just above.
            switch (key.type) {
                case kText:
                case kDate: EXPECT_EQ(key.defaultText, TextOf(h, block.setName, key.name)); break;
                case kLong: EXPECT_EQ(std::atoi(key.defaultText), LongOf(h, block.setName, key.name)); break;
                case kDouble:
                    // An exact comparison is fine because the defaults in the table, such as 50.0,
                    // 1.0 and 0.0, have exact binary values.
                    EXPECT_EQ(std::strtod(key.defaultText, nullptr), DoubleOf(h, block.setName, key.name));
                    break;
            }
            // Blocks without rules describe no rule for any key.
            EXPECT_EQ(block.validated ? key.rule.description : "", RuleOf(h, block.setName, key.name));
        }
    }
}

// A file of sub-version 0 has the first keys of each table only, in the sets
// and in the rules alike.
TEST(Vocabulary, SubVersionZeroHasTheLeadingKeysOnly) {
    // Opens for reading with sub-version 0, whereas the first test creates an object and passes no
    // sub-version.
    auto lib = OpenLibrary(XRB_MODE_READ, 0);
    for (const Block& block : Vocabulary()) {
        SCOPED_TRACE(block.label);
        const int h = SetOf(*lib, block.label);
        ASSERT_NE(0, h);
        int count = -1;
        ASSERT_KOR_OK(RFMultiSetDataGetKeyCount(h, block.setName, &count));
        // Fatal, because the count then bounds the loop that indexes the expected keys.
        ASSERT_EQ(block.shortKeyCount, count);
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            ASSERT_KOR_OK(RFMultiSetDataGetKeyName(h, block.setName, i, &name));
            // Both sides are C strings, for which EXPECT_EQ would compare addresses rather than
            // characters.
            EXPECT_STREQ(block.keys[static_cast<size_t>(i)].name, name);
        }
    }
}

}  // namespace
