// Keyed data sets: conversions between key types, building, change marks,
// walking, lookups and failures.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "dataset_helpers.h"

namespace {

using xrbtest::AddKey;
using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ScopedDataSet;
using xrbtest::TextOf;

// Most tests put their keys in this one set; AddKey creates it on first use. It also fits the
// 8-byte name buffers of the lookup tests.
constexpr char kSet[] = "S";

// ---- Text to number --------------------------------------------------------------

struct TextCase {
    // The key's type, which decides the grammar: "1e3" is refused by a long key and read as 1000
    // by a double key.
    int type;
    const char* text;
    // When false, value is not looked at; the test then expects the key to keep the number it held
    // before.
    bool converts;
    double value;  // as the key reads back through GetDouble
};

// Long rows accept blanks around the number and one sign directly before the digits, and they stop
// at the limits of 32 bits: 2147483647 converts, 2147483648 does not. Double rows accept a missing
// digit on either side of the point, but refuse text for infinity or NaN, hex, and values out of
// range at both ends, so "1e-400" fails rather than becoming 0. In both groups the whole text must
// be used up: "12abc" and "1.5.2" fail.
const TextCase kTextCases[] = {
    {KOR_TYPE_LONG, "0", true, 0},
    {KOR_TYPE_LONG, "1", true, 1},
    {KOR_TYPE_LONG, "-17", true, -17},
    {KOR_TYPE_LONG, "+7", true, 7},
    {KOR_TYPE_LONG, " \t42 ", true, 42},
    {KOR_TYPE_LONG, "-0", true, 0},
    {KOR_TYPE_LONG, "2147483647", true, 2147483647.0},
    {KOR_TYPE_LONG, "-2147483648", true, -2147483648.0},
    {KOR_TYPE_LONG, "2147483648", false, 0},
    {KOR_TYPE_LONG, "-2147483649", false, 0},
    {KOR_TYPE_LONG, "99999999999999999999", false, 0},
    {KOR_TYPE_LONG, "1.0", false, 0},
    {KOR_TYPE_LONG, "1e3", false, 0},
    {KOR_TYPE_LONG, "", false, 0},
    {KOR_TYPE_LONG, "  ", false, 0},
    {KOR_TYPE_LONG, "abc", false, 0},
    {KOR_TYPE_LONG, "12abc", false, 0},
    {KOR_TYPE_LONG, "1 2", false, 0},
    {KOR_TYPE_LONG, "0x10", false, 0},
    {KOR_TYPE_LONG, "+-1", false, 0},
    {KOR_TYPE_LONG, "- 1", false, 0},
    {KOR_TYPE_LONG, "++1", false, 0},
    {KOR_TYPE_DOUBLE, "1", true, 1.0},
    {KOR_TYPE_DOUBLE, "0", true, 0.0},
    {KOR_TYPE_DOUBLE, "50.0", true, 50.0},
    {KOR_TYPE_DOUBLE, "-0.5", true, -0.5},
    {KOR_TYPE_DOUBLE, "+1.5", true, 1.5},
    {KOR_TYPE_DOUBLE, ".5", true, 0.5},
    {KOR_TYPE_DOUBLE, "5.", true, 5.0},
    {KOR_TYPE_DOUBLE, "1e3", true, 1000.0},
    {KOR_TYPE_DOUBLE, "2.5E-3", true, 0.0025},
    {KOR_TYPE_DOUBLE, " 2.5\t", true, 2.5},
    {KOR_TYPE_DOUBLE, "1.7976931348623157e308", true, 1.7976931348623157e308},
    {KOR_TYPE_DOUBLE, "inf", false, 0},
    {KOR_TYPE_DOUBLE, "-infinity", false, 0},
    {KOR_TYPE_DOUBLE, "nan", false, 0},
    {KOR_TYPE_DOUBLE, "1e400", false, 0},
    {KOR_TYPE_DOUBLE, "1e-400", false, 0},
    {KOR_TYPE_DOUBLE, "", false, 0},
    {KOR_TYPE_DOUBLE, "1,5", false, 0},
    {KOR_TYPE_DOUBLE, "0x1p3", false, 0},
    {KOR_TYPE_DOUBLE, "1e", false, 0},
    {KOR_TYPE_DOUBLE, "e3", false, 0},
    {KOR_TYPE_DOUBLE, "1.5.2", false, 0},
    {KOR_TYPE_DOUBLE, "+-2", false, 0},
    {KOR_TYPE_DOUBLE, "one", false, 0},
};

// Holds no state of its own; each table row runs as a separate test with its own data set.
class TextToNumber : public ::testing::TestWithParam<TextCase> {};

// Puts one text into a key that already holds 3 and reads the key back as a double. The same read
// serves both types because a double represents each 32-bit integer exactly.
TEST_P(TextToNumber, ConvertsOrFailsNamingKeyAndText) {
    const TextCase& c = GetParam();
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "Number", c.type));
    // No accepted row has the value 3, so a text that was reported as set but not stored would
    // show up as well as a refused text that was stored.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "Number", "3"));
    // AddKey probes for a set that does not exist yet, and that call fails. Clearing here makes
    // sure the code and message checked below come from the conversion under test.
    RFErrorClear();
    const int done = RFMultiSetDataSetString(h, kSet, "Number", c.text);
    double back = -1;
    ASSERT_KOR_OK(RFMultiSetDataGetDouble(h, kSet, "Number", &back));
    if (c.converts) {
        EXPECT_EQ(1, done) << xrbtest::LastError();
        // The comparison is exact, with no tolerance: "2.5E-3" has to give the very double that
        // the literal 0.0025 denotes.
        EXPECT_EQ(c.value, back);
    } else {
        EXPECT_EQ(0, done);
        EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
        // The message must quote both the key and the refused text in single quotes, for instance
        // 'Number' and '12abc', so that a caller can tell which of many values was wrong.
        EXPECT_NE(std::string::npos, LastErrorMessage().find("'Number'")) << LastErrorMessage();
        EXPECT_NE(std::string::npos, LastErrorMessage().find(std::string("'") + c.text + "'")) << LastErrorMessage();
        EXPECT_EQ(3.0, back) << "a refused text changed the value";
    }
}

// The test name ends in the row's position counted from 0, so a failure of row 8 is the one for
// "2147483648".
INSTANTIATE_TEST_SUITE_P(Table, TextToNumber, ::testing::ValuesIn(kTextCases));

// ---- Getters and setters of another type ----------------------------------------

TEST(DataSetValues, GettersConvertFromTheKeyType) {
    // One key of each type is filled and then read through getters of other types. A getter
    // succeeds when the stored value has an exact counterpart in the type asked for, and otherwise
    // fails instead of rounding.
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "D", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(h, kSet, "L", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, kSet, "T", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(h, kSet, "Date", KOR_TYPE_DATE));
    int l = 0;
    double d = 0;

    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "D", 2.5));
    EXPECT_EQ("2.5", TextOf(h, kSet, "D"));
    // 2.5 is not a whole number, so reading it as a long is a conversion error and not 2 or 3.
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, kSet, "D", &l));
    EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "D", 3.0));
    // A whole double is written without a decimal point: 3.0 gives "3".
    EXPECT_EQ("3", TextOf(h, kSet, "D"));
    EXPECT_KOR_OK(RFMultiSetDataGetLong(h, kSet, "D", &l));
    EXPECT_EQ(3, l);
    // 1e10 is whole but beyond 2147483647, so the range is refused separately from the fraction
    // above.
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "D", 1e10));
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, kSet, "D", &l));
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "D", 0.1));
    EXPECT_EQ("0.1", TextOf(h, kSet, "D"));  // shortest text that reads back exactly

    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "L", -12));
    EXPECT_EQ("-12", TextOf(h, kSet, "L"));
    EXPECT_KOR_OK(RFMultiSetDataGetDouble(h, kSet, "L", &d));
    EXPECT_EQ(-12.0, d);

    // A text key is parsed when it is read, so the same key can answer a getter or refuse it
    // depending on its current text: "17" reads as a long, "1.5" only as a double, "abc" as
    // neither.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", "17"));
    EXPECT_KOR_OK(RFMultiSetDataGetLong(h, kSet, "T", &l));
    EXPECT_EQ(17, l);
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", "1.5"));
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, kSet, "T", &l));
    EXPECT_KOR_OK(RFMultiSetDataGetDouble(h, kSet, "T", &d));
    EXPECT_EQ(1.5, d);
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", "abc"));
    EXPECT_EQ(0, RFMultiSetDataGetDouble(h, kSet, "T", &d));
    EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    EXPECT_NE(std::string::npos, LastErrorMessage().find("abc"));

    // A date key hands its text back as it was set, and that text is no number, so the long getter
    // fails.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "Date", "2024-01-31"));
    EXPECT_EQ("2024-01-31", TextOf(h, kSet, "Date"));
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, kSet, "Date", &l));
}

// The key's type wins over the setter's: the incoming value is converted to the type of the key
// and the type stays as it is. A value that cannot be converted exactly is refused and the old one
// remains.
TEST(DataSetValues, SettersConvertToTheKeyType) {
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "D", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(h, kSet, "L", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, kSet, "T", KOR_TYPE_TEXT));
    int l = 0;

    // Numbers set into a text key are stored as their text, in the same short form the getters
    // produce.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "T", -5));
    EXPECT_EQ("-5", TextOf(h, kSet, "T"));
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "T", 0.25));
    EXPECT_EQ("0.25", TextOf(h, kSet, "T"));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "D", 7));
    EXPECT_EQ("7", TextOf(h, kSet, "D"));

    // -3.0 is whole and in range, so the long key takes it. It is also the value that the refused
    // doubles below must leave in place.
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "L", -3.0));
    ASSERT_KOR_OK(RFMultiSetDataGetLong(h, kSet, "L", &l));
    EXPECT_EQ(-3, l);
    // One value for each reason to refuse: a fraction, too large, too small, not a number, and
    // infinite. 3e9 and -3e9 are whole, so only the 32-bit range rules them out.
    for (const double refused :
         {3.5, 3e9, -3e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(0, RFMultiSetDataSetDouble(h, kSet, "L", refused)) << refused;
        EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    }
    ASSERT_KOR_OK(RFMultiSetDataGetLong(h, kSet, "L", &l));
    EXPECT_EQ(-3, l) << "a refused double changed the value";
    // Values that are not finite are refused by double and text keys too, although a double could
    // hold them and a text could spell them.
    EXPECT_EQ(0, RFMultiSetDataSetDouble(h, kSet, "D", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(0, RFMultiSetDataSetDouble(h, kSet, "T", -std::numeric_limits<double>::infinity()));
    // Still the text from the successful SetDouble of 0.25 above; the refused infinity did not
    // replace it.
    EXPECT_EQ("0.25", TextOf(h, kSet, "T"));
}

// Covers both directions of a size change: 100000 characters must come back uncut, and the 5
// characters set afterwards must not be followed by any rest of the longer text.
TEST(DataSetValues, LongTextsAreKeptWhole) {
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "T", KOR_TYPE_TEXT));
    const std::string longText(100000, 'x');
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", longText.c_str()));
    EXPECT_EQ(longText, TextOf(h, kSet, "T"));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", "short"));
    EXPECT_EQ("short", TextOf(h, kSet, "T"));
}

// ---- Types ---------------------------------------------------------------------

struct TypeChange {
    // The type the key has while value is set, so value has to be a text that this type accepts.
    int from;
    const char* value;  // set as text before the change
    // The type asked for afterwards. The change is expected to succeed in each row, whether or not
    // the value can follow it.
    int to;
    const char* after;  // GetString after the change
};

const TypeChange kTypeChanges[] = {
    {KOR_TYPE_TEXT, "12", KOR_TYPE_LONG, "12"},     {KOR_TYPE_TEXT, "abc", KOR_TYPE_LONG, "0"},
    {KOR_TYPE_TEXT, "1.5", KOR_TYPE_LONG, "0"},     {KOR_TYPE_TEXT, "1.5", KOR_TYPE_DOUBLE, "1.5"},
    {KOR_TYPE_TEXT, "x", KOR_TYPE_DOUBLE, "0"},     {KOR_TYPE_TEXT, "memo", KOR_TYPE_DATE, "memo"},
    {KOR_TYPE_LONG, "7", KOR_TYPE_TEXT, "7"},       {KOR_TYPE_LONG, "7", KOR_TYPE_DOUBLE, "7"},
    {KOR_TYPE_DOUBLE, "2.5", KOR_TYPE_LONG, "0"},   {KOR_TYPE_DOUBLE, "4.0", KOR_TYPE_LONG, "4"},
    {KOR_TYPE_DOUBLE, "2.5", KOR_TYPE_TEXT, "2.5"}, {KOR_TYPE_DATE, "2024-05-01", KOR_TYPE_TEXT, "2024-05-01"},
};

class SetTypeChange : public ::testing::TestWithParam<TypeChange> {};

// Differs from setting a value: SetString refuses a text that does not fit the type, while SetType
// goes through and drops a value that does not fit. Callers who want to keep a value must read it
// before they change the type.
TEST_P(SetTypeChange, ConvertsTheValueOrEmptiesIt) {
    const TypeChange& c = GetParam();
    ScopedDataSet h;
    // AddKey already sets a type once, on the empty key. The value is set after that, so the
    // SetType below is the one that has something to convert.
    ASSERT_TRUE(AddKey(h, kSet, "K", c.from));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "K", c.value));
    ASSERT_KOR_OK(RFMultiSetDataSetType(h, kSet, "K", c.to));
    int type = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetType(h, kSet, "K", &type));
    EXPECT_EQ(c.to, type);
    EXPECT_EQ(c.after, TextOf(h, kSet, "K"));
}

INSTANTIATE_TEST_SUITE_P(Table, SetTypeChange, ::testing::ValuesIn(kTypeChanges));

// A key has a type from the moment it is created, namely text, and a later SetType turns its empty
// value into 0 for a number type.
TEST(DataSetTypes, NewKeysAreEmptyTextAndTakeTheEmptyValueOfTheirType) {
    ScopedDataSet h;
    ASSERT_KOR_OK(RFMultiSetDataCreateSet(h, kSet, "d"));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(h, kSet, "K", "d"));
    int type = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetType(h, kSet, "K", &type));
    EXPECT_EQ(KOR_TYPE_TEXT, type);
    EXPECT_EQ("", TextOf(h, kSet, "K"));
    ASSERT_KOR_OK(RFMultiSetDataSetType(h, kSet, "K", KOR_TYPE_DOUBLE));
    // Starts at -1 so that the 0.0 checked below can only have been written by the getter.
    double d = -1;
    ASSERT_KOR_OK(RFMultiSetDataGetDouble(h, kSet, "K", &d));
    EXPECT_EQ(0.0, d);
    // SetType refuses these numbers as arguments; the check after the loop shows that the refusals
    // left the key a double.
    for (const int bad : {0, 4, 6, -1}) {
        EXPECT_EQ(0, RFMultiSetDataSetType(h, kSet, "K", bad)) << bad;
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    }
    ASSERT_KOR_OK(RFMultiSetDataGetType(h, kSet, "K", &type));
    EXPECT_EQ(KOR_TYPE_DOUBLE, type);
}

// ---- Change marks ----------------------------------------------------------------

int Modified(int h) {
    // The argument works in both directions. What goes in selects the action, and 0 means ask
    // without clearing; what comes out is the mark, 1 for changed and 0 for unchanged. The helper
    // uses EXPECT because gtest's ASSERT macros need a function that returns void.
    int state = 0;
    EXPECT_KOR_OK(RFMultiSetDataModified(h, &state));
    return state;
}

// Going in, -1 tells RFMultiSetDataModified to reset the mark. The ASSERT returns from this helper
// alone, so after a failure here the calling test still goes on.
void ClearMark(int h) {
    int state = -1;
    ASSERT_KOR_OK(RFMultiSetDataModified(h, &state));
    EXPECT_EQ(-1, state) << "clearing leaves -1 for the next set";
}

// The mark follows values and not structure: creating sets and keys, setting a type and attaching
// rules leave it clear, while each successful value setter raises it, even when the value stays
// the same. It stays raised until somebody clears it.
TEST(DataSetChanges, BuildingIsNoChangeAndEverySetterMarks) {
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "L", KOR_TYPE_LONG));
    // Passing 0 as the rules handle is accepted, and it counts as building too.
    ASSERT_KOR_OK(RFMultiSetDataSetValidateHandle(h, kSet, 0));
    EXPECT_EQ(0, Modified(h));

    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "L", 1));
    EXPECT_EQ(1, Modified(h));
    EXPECT_EQ(1, Modified(h)) << "asking does not clear";
    ClearMark(h);
    EXPECT_EQ(0, Modified(h));

    // Two ways to fail, a text that the long key cannot convert and a key that does not exist;
    // neither may raise the mark.
    EXPECT_EQ(0, RFMultiSetDataSetString(h, kSet, "L", "x"));
    EXPECT_EQ(0, RFMultiSetDataSetLong(h, kSet, "Missing", 1));
    EXPECT_EQ(0, Modified(h)) << "a failed set is no change";

    // The stored 1 is converted to text here, yet this is no change of value in the sense of the
    // mark. The key has to be text from now on to take "a" below.
    ASSERT_KOR_OK(RFMultiSetDataSetType(h, kSet, "L", KOR_TYPE_TEXT));
    EXPECT_EQ(0, Modified(h));

    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "L", "a"));
    EXPECT_EQ(1, Modified(h));
    ClearMark(h);
    // On a text key this stores "1.5", which makes the SetString that follows write the text
    // already there.
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "L", 1.5));
    EXPECT_EQ(1, Modified(h));
    ClearMark(h);
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "L", "1.5"));
    EXPECT_EQ(1, Modified(h)) << "setting the value it holds is a change too";

    // 7 stands for any other input: the call overwrites it with the mark. The mark is still up
    // from the SetString above, because Modified asks without clearing.
    int state = 7;
    ASSERT_KOR_OK(RFMultiSetDataModified(h, &state));
    EXPECT_EQ(1, state) << "any input but -1 asks";
    EXPECT_EQ(0, RFMultiSetDataModified(h, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

// ---- Building, walking and failures ------------------------------------------------

TEST(DataSetBuilding, WalksSetsAndKeysInCreationOrder) {
    // The names are deliberately out of alphabetical order, so a container that sorted its sets or
    // keys would fail the position checks.
    ScopedDataSet h("Walked");
    const char* const sets[] = {"Zeta", "Alpha", "Mid"};
    const char* const keys[] = {"b", "a", "S-NSmallCyc", "E"};
    for (const char* set : sets) {
        ASSERT_KOR_OK(RFMultiSetDataCreateSet(h, set, "described"));
        for (const char* key : keys) ASSERT_KOR_OK(RFMultiSetDataCreateKey(h, set, key, "described"));
    }
    const char* name = nullptr;
    ASSERT_KOR_OK(RFMultiSetDataGetName(h, &name));
    EXPECT_STREQ("Walked", name);
    int count = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetSetCount(h, &count));
    ASSERT_EQ(3, count);
    for (int i = 0; i < count; ++i) {
        ASSERT_KOR_OK(RFMultiSetDataGetSetName(h, i, &name));
        EXPECT_STREQ(sets[i], name);
        int keyCount = 0;
        // The name just returned by GetSetName is passed straight back as an argument, so a
        // pointer that was handed out has to work as a lookup name as well.
        ASSERT_KOR_OK(RFMultiSetDataGetKeyCount(h, name, &keyCount));
        ASSERT_EQ(4, keyCount);
        for (int k = 0; k < keyCount; ++k) {
            const char* key = nullptr;
            ASSERT_KOR_OK(RFMultiSetDataGetKeyName(h, name, k, &key));
            EXPECT_STREQ(keys[k], key);
        }
    }
    // Valid set positions are 0 to 2; these are the nearest values outside on either side.
    for (const int bad : {-1, 3}) {
        EXPECT_EQ(0, RFMultiSetDataGetSetName(h, bad, &name)) << bad;
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    }
    // Each set has four keys, so position 3 is the last one and 4 is refused.
    for (const int bad : {-1, 4}) {
        EXPECT_EQ(0, RFMultiSetDataGetKeyName(h, "Mid", bad, &name)) << bad;
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    }
}

// Each group provokes one kind of refusal and checks its own error code: EXISTS for duplicates,
// NOT_FOUND for unknown names, ARGUMENT for null pointers, HANDLE for handles that are not a live
// data set.
TEST(DataSetBuilding, RefusesDuplicatesUnknownNamesBadHandlesAndNulls) {
    ScopedDataSet h("Named");
    ASSERT_KOR_OK(RFMultiSetDataCreateSet(h, kSet, "d"));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(h, kSet, "K", "d"));
    // Gives the key something to lose: if the duplicate CreateKey below replaced it, this text
    // would be gone.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "K", "kept"));
    EXPECT_EQ(0, RFMultiSetDataCreateSet(h, kSet, "again"));
    EXPECT_EQ(KOR_ERR_EXISTS, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataCreateKey(h, kSet, "K", "again"));
    EXPECT_EQ(KOR_ERR_EXISTS, LastErrorCode());
    EXPECT_EQ("kept", TextOf(h, kSet, "K")) << "a refused duplicate replaced the key";

    int l = 0;
    // The message has to name the part that was not found, here the set and further down the key.
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, "Nowhere", "K", &l));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_NE(std::string::npos, LastErrorMessage().find("Nowhere"));
    EXPECT_EQ(0, RFMultiSetDataSetString(h, kSet, "Nokey", "x"));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_NE(std::string::npos, LastErrorMessage().find("Nokey"));
    // CreateKey does not create a missing set on the way; AddKey takes that extra step itself.
    EXPECT_EQ(0, RFMultiSetDataCreateKey(h, "Nowhere", "K", "d"));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());

    char* text = nullptr;
    EXPECT_EQ(0, RFMultiSetDataGetString(h, kSet, "K", nullptr, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataSetString(h, kSet, "K", nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, nullptr, "K", &l));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, kSet, nullptr, &l));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // Creating returns the handle itself, so 0 is how it reports failure and can be no valid
    // handle.
    EXPECT_EQ(0, RFMultiSetDataCreate(nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());

    // A length pointer is optional.
    ASSERT_KOR_OK(RFMultiSetDataGetString(h, kSet, "K", &text, nullptr));
    EXPECT_STREQ("kept", text);
    // The getter hands over a text that the caller owns and has to release with RFFree.
    RFFree(text);

    // A handle has to match as a whole. The last value differs from the live handle in a single
    // high bit, so a lookup that looked at the low bits alone would wrongly find the data set.
    for (const int bad : {0, -5, h.get() + 1, h.get() ^ (1 << 28)}) {
        EXPECT_EQ(0, RFMultiSetDataSetString(bad, kSet, "K", "x")) << bad;
        EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
        // AddRef returns the new count on success, so 0 is its failure value.
        EXPECT_EQ(0, RFMultiSetDataAddRef(bad));
    }
    // A rules handle is not a data set handle.
    const int rules = RFValidateDataCreate("Rules");
    ASSERT_NE(0, rules);
    EXPECT_EQ(0, RFMultiSetDataGetLong(rules, kSet, "K", &l));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    // The refused release must not take the rules object's reference; the proper release on the
    // next line still succeeds because of that.
    EXPECT_EQ(0, RFMultiSetDataRelease(rules));
    EXPECT_EQ(1, RFValidateDataRelease(rules));
}

// A copy holds every set and key with its description, type, value and
// rules handle, and the change mark, under its own name; afterwards neither
// data set sees the other's changes, also through names both looked up with
// the same caller pointers before the copy.
TEST(DataSetCopy, CopiesEverythingAndStaysApart) {
    const int rules = RFValidateDataCreate("Copy rules");
    ASSERT_NE(0, rules);
    ScopedDataSet source("Source");
    ASSERT_TRUE(AddKey(source, kSet, "Count", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(source, kSet, "Ratio", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(source, kSet, "Label", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(source, "Second", "When", KOR_TYPE_DATE));
    // Attaching rules to the second set gives the dump a rules number to compare there.
    ASSERT_KOR_OK(RFMultiSetDataSetValidateHandle(source, "Second", rules));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(source, kSet, "Count", 5));
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(source, kSet, "Ratio", 0.5));
    ASSERT_KOR_OK(RFMultiSetDataSetString(source, kSet, "Label", "first"));
    ASSERT_KOR_OK(RFMultiSetDataSetString(source, "Second", "When", "2026-01-02"));
    int state = -1;
    ASSERT_KOR_OK(RFMultiSetDataModified(source, &state));  // clears the mark

    const int copy = RFMultiSetDataCopy(source, "Copied");
    ASSERT_NE(0, copy);
    ASSERT_NE(source.get(), copy);
    // The dump starts with the data set's name, so replacing the first six characters turns
    // "Source unchanged" into "Copied unchanged". Everything after the name must then match
    // character for character, which covers each set, key, type, value, description, rules number
    // and the mark.
    const std::string sourceDump = xrbtest::Dump(source);
    std::string expected = sourceDump;
    expected.replace(0, std::string("Source").size(), "Copied");
    EXPECT_EQ(expected, xrbtest::Dump(copy));
    int count = 0;
    // The copy is an object with one reference of its own, to be released separately from the
    // source.
    ASSERT_KOR_OK(RFMultiSetDataGetRefCount(copy, &count));
    EXPECT_EQ(1, count);
    // Clearing left -1 in state. Without this reset the next call would clear the copy's mark
    // instead of reading it.
    state = 0;
    ASSERT_KOR_OK(RFMultiSetDataModified(copy, &state));
    EXPECT_EQ(0, state);  // clear, as the source's was

    // Changes go both ways, a value and a new key in the copy and a value in the source, so that a
    // leak in either direction is noticed.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(copy, kSet, "Count", 6));
    ASSERT_KOR_OK(RFMultiSetDataSetString(source, kSet, "Label", "changed"));
    ASSERT_TRUE(AddKey(copy, kSet, "OnlyInCopy", KOR_TYPE_LONG));
    int value = 0;
    // These reads use the same kSet and literal names for both data sets, so a remembered name of
    // one must not lead to a key of the other.
    ASSERT_KOR_OK(RFMultiSetDataGetLong(source, kSet, "Count", &value));
    EXPECT_EQ(5, value);
    ASSERT_KOR_OK(RFMultiSetDataGetLong(copy, kSet, "Count", &value));
    EXPECT_EQ(6, value);
    EXPECT_EQ("first", TextOf(copy, kSet, "Label"));
    EXPECT_EQ("changed", TextOf(source, kSet, "Label"));
    EXPECT_EQ(0, RFMultiSetDataGetLong(source, kSet, "OnlyInCopy", &value));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_EQ(1, RFMultiSetDataRelease(copy));
    EXPECT_EQ("changed", TextOf(source, kSet, "Label"));  // the source outlives its copy

    EXPECT_EQ(0, RFMultiSetDataCopy(source, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // The copy was released above, so its handle is no longer a valid source for copying.
    EXPECT_EQ(0, RFMultiSetDataCopy(copy, "Again"));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(1, RFValidateDataRelease(rules));
}

// Release returns 1 for success and not the count that is left: it gives 1 both while a reference
// remains and when the last one goes. After that the number is dead, and AddRef, Release and
// GetRefCount each return 0.
TEST(DataSetReferences, CountsAndReleasedHandlesAreNotLive) {
    const int h = RFMultiSetDataCreate("Counted");
    ASSERT_NE(0, h);
    int count = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetRefCount(h, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(2, RFMultiSetDataAddRef(h));
    EXPECT_EQ(1, RFMultiSetDataRelease(h));
    ASSERT_KOR_OK(RFMultiSetDataGetRefCount(h, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, RFMultiSetDataRelease(h));
    EXPECT_EQ(0, RFMultiSetDataAddRef(h));
    EXPECT_EQ(0, RFMultiSetDataRelease(h));
    EXPECT_EQ(0, RFMultiSetDataGetRefCount(h, &count));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
}

// Releasing a live handle of another kind fails with a record that names
// both kinds and leaves the handle live; releasing a handle that is not live
// (0, or released) fails and leaves the caller's record alone.
TEST(DataSetReferences, ReleasingAHandleOfAnotherKindSaysSo) {
    // The two named objects share one name, so the error messages below have to tell them apart by
    // handle and kind.
    const int data = RFMultiSetDataCreate("Kinds");
    const int rules = RFValidateDataCreate("Kinds");
    const int histogram = RFHistCreate();
    ASSERT_NE(0, data);
    ASSERT_NE(0, rules);
    ASSERT_NE(0, histogram);
    struct Case {
        // Used for the failure output; the function that runs is the pointer in the next member.
        const char* release;
        int (*call)(int);
        int handle;
        std::string message;
    };
    const Case cases[] = {
        {"RFMultiSetDataRelease", RFMultiSetDataRelease, histogram,
         "handle " + std::to_string(histogram) + " is a histogram handle, not a data set"},
        {"RFMultiSetDataRelease", RFMultiSetDataRelease, rules,
         "handle " + std::to_string(rules) + " is a rules handle, not a data set"},
        {"RFValidateDataRelease", RFValidateDataRelease, histogram,
         "handle " + std::to_string(histogram) + " is a histogram handle, not a rules handle"},
        {"RFValidateDataRelease", RFValidateDataRelease, data,
         "handle " + std::to_string(data) + " is a data set handle, not a rules handle"},
    };
    // The record is cleared before each call, so a message left by the previous case cannot
    // satisfy the comparison. The text is compared as a whole and includes the handle's number.
    for (const Case& c : cases) {
        RFErrorClear();
        EXPECT_EQ(0, c.call(c.handle)) << c.release << " of " << c.message;
        EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode()) << c.release;
        EXPECT_EQ(c.message, LastErrorMessage()) << c.release;
    }
    // Each is still live: its own release takes it.
    EXPECT_EQ(2, RFHistAddRef(histogram));
    // Two references are due, the one from RFHistCreate and the one added just above. A mismatched
    // release that had taken one would have made AddRef return something other than 2.
    EXPECT_EQ(1, RFHistRelease(histogram));
    EXPECT_EQ(1, RFHistRelease(histogram));
    EXPECT_EQ(1, RFValidateDataRelease(rules));
    EXPECT_EQ(1, RFMultiSetDataRelease(data));
    // Once released, a number belongs to no kind: the release function of the other kind reports
    // no mismatch for it either, and just returns 0.
    for (const int dead : {0, data, rules}) {
        RFErrorSet(KOR_ERR_STATE, "the caller's own record", "caller", 0);
        EXPECT_EQ(0, RFMultiSetDataRelease(dead)) << dead;
        EXPECT_EQ(0, RFValidateDataRelease(dead)) << dead;
        EXPECT_EQ("the caller's own record", LastErrorMessage()) << dead;
    }
}

// ---- Lookups --------------------------------------------------------------------

// Both before the data set keeps a cache of its caller's names (a few
// lookups) and after (many).
TEST(DataSetLookup, ACallerBufferThatChangesNameFindsTheNewKey) {
    for (const int warmUp : {0, 1000}) {
        // Each pass gets a new data set, so the first pass runs with no lookups beyond the few of
        // the setup.
        ScopedDataSet h;
        ASSERT_TRUE(AddKey(h, kSet, "Alpha", KOR_TYPE_LONG));
        ASSERT_TRUE(AddKey(h, kSet, "Beta", KOR_TYPE_LONG));
        // The key name exists in both sets with different values, 1 and 3, so the result tells
        // which set was searched.
        ASSERT_TRUE(AddKey(h, "Other", "Alpha", KOR_TYPE_LONG));
        ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "Alpha", 1));
        ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "Beta", 2));
        ASSERT_KOR_OK(RFMultiSetDataSetLong(h, "Other", "Alpha", 3));

        // The buffers keep their addresses while their text changes. A cache that matched on the
        // pointer alone would still answer 1 after the buffer says "Beta".
        char setName[8];
        char keyName[8];
        int value = 0;
        std::strcpy(setName, kSet);
        std::strcpy(keyName, "Alpha");
        // The repeated lookups use the very buffers that are rewritten afterwards, so their
        // earlier meaning is what a cache would have stored.
        for (int i = 0; i < warmUp; ++i) ASSERT_KOR_OK(RFMultiSetDataGetLong(h, setName, keyName, &value));
        ASSERT_KOR_OK(RFMultiSetDataGetLong(h, setName, keyName, &value));
        EXPECT_EQ(1, value) << warmUp;
        std::strcpy(keyName, "Beta");
        ASSERT_KOR_OK(RFMultiSetDataGetLong(h, setName, keyName, &value));
        EXPECT_EQ(2, value) << warmUp;
        // Both names change between two lookups. If the old set were still used for "Alpha", the
        // result would be 1 instead of 3.
        std::strcpy(setName, "Other");
        std::strcpy(keyName, "Alpha");
        ASSERT_KOR_OK(RFMultiSetDataGetLong(h, setName, keyName, &value));
        EXPECT_EQ(3, value) << warmUp;
        // "Beta" exists in the first set but not in "Other", so a stale set name would show here
        // as a success.
        std::strcpy(keyName, "Beta");
        EXPECT_EQ(0, RFMultiSetDataGetLong(h, setName, keyName, &value));
        EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode()) << warmUp;
    }
}

// More caller buffers than the name cache holds, each rewritten with
// another key's name from round to round (names that are prefixes of each
// other among them): every lookup finds the key its buffer names now.
TEST(DataSetLookup, ReusedCallerBuffersBeyondTheCacheFindTheirCurrentKey) {
    constexpr int kKeys = 150;
    constexpr int kBuffers = 100;
    ScopedDataSet h;
    for (int k = 0; k < kKeys; ++k) {
        const std::string key = "K" + std::to_string(k);
        ASSERT_TRUE(AddKey(h, kSet, key.c_str(), KOR_TYPE_LONG));
        // The value encodes the key's number, so a wrong hit shows which key was found: 1012 means
        // K12.
        ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, key.c_str(), 1000 + k));
    }
    // The vector is sized once and not grown again, so each buffer stays at its address for all
    // rounds.
    std::vector<std::array<char, 16>> buffers(kBuffers);
    for (int round = 0; round < 12; ++round) {
        for (int b = 0; b < kBuffers; ++b) {
            // Within a round the 100 buffers name 100 different keys, because 7 and 150 share no
            // factor. From round to round each buffer moves on by 13: buffer 1 names K7, then K20,
            // and buffer 20 in round 1 gives 140 + 13 = 153, which wraps to K3.
            const int k = (b * 7 + round * 13) % kKeys;
            std::snprintf(buffers[b].data(), buffers[b].size(), "K%d", k);
            // The second lookup repeats the same pointer with the same text, which is the case a
            // name cache may answer; it must agree with the first.
            for (int again = 0; again < 2; ++again) {
                int value = -1;
                ASSERT_KOR_OK(RFMultiSetDataGetLong(h, kSet, buffers[b].data(), &value));
                ASSERT_EQ(1000 + k, value) << "round " << round << " buffer " << b;
            }
        }
        // A buffer that names no key any more fails, and then names one again.
        std::strcpy(buffers[round].data(), "K");
        // "K" is the beginning of each key name here but is no key itself, so a comparison that
        // stopped at the shorter name would find something.
        int value = -1;
        EXPECT_EQ(0, RFMultiSetDataGetLong(h, kSet, buffers[round].data(), &value));
        EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
        std::strcpy(buffers[round].data(), "K1");
        ASSERT_KOR_OK(RFMultiSetDataGetLong(h, kSet, buffers[round].data(), &value));
        // The failed lookup must not stick to the buffer: after it is rewritten to "K1" it has to
        // find value 1001.
        EXPECT_EQ(1001, value);
    }
}

// Positions found by name keep naming the same keys while sets and keys are
// added, and the calls by position read, write, convert and fail as the calls
// by name do.
TEST(DataSetLookup, ValuesByPositionMatchTheCallsByName) {
    // A set is created ahead of kSet so that kSet has position 1. With position 0, a call that
    // ignored its set argument could pass unnoticed.
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, "First", "Unused", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(h, kSet, "Count", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, kSet, "Ratio", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(h, kSet, "Label", KOR_TYPE_TEXT));
    int setIndex = -1, count = -1, ratio = -1, label = -1;
    ASSERT_KOR_OK(RFMultiSetDataGetKeyIndex(h, kSet, "Count", &setIndex, &count));
    // Positions count from 0 in order of creation, for sets and for keys within their set: "Count"
    // is key 0 of set 1.
    EXPECT_EQ(1, setIndex);
    EXPECT_EQ(0, count);
    ASSERT_KOR_OK(RFMultiSetDataGetKeyIndex(h, kSet, "Ratio", &setIndex, &ratio));
    ASSERT_KOR_OK(RFMultiSetDataGetKeyIndex(h, kSet, "Label", &setIndex, &label));
    EXPECT_EQ(1, ratio);
    EXPECT_EQ(2, label);
    // Growing the data set moves nothing.
    ASSERT_TRUE(AddKey(h, kSet, "Later", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, "Third", "Other", KOR_TYPE_LONG));

    // Written by position and read back by name, so both ways have to reach the same key after the
    // data set has grown.
    ASSERT_KOR_OK(RFMultiSetDataSetLongAt(h, setIndex, count, 42));
    ASSERT_KOR_OK(RFMultiSetDataSetDoubleAt(h, setIndex, ratio, 0.25));
    ASSERT_KOR_OK(RFMultiSetDataSetStringAt(h, setIndex, label, "tag"));
    EXPECT_EQ("42", TextOf(h, kSet, "Count"));
    EXPECT_EQ("0.25", TextOf(h, kSet, "Ratio"));
    EXPECT_EQ("tag", TextOf(h, kSet, "Label"));
    ASSERT_KOR_OK(RFMultiSetDataSetDoubleAt(h, setIndex, label, 1.5));  // converted to text
    ASSERT_KOR_OK(RFMultiSetDataSetStringAt(h, setIndex, count, "7"));  // converted to a long
    int number = 0;
    double real = 0.0;
    char* text = nullptr;
    int length = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetLongAt(h, setIndex, count, &number));
    EXPECT_EQ(7, number);
    ASSERT_KOR_OK(RFMultiSetDataGetDoubleAt(h, setIndex, label, &real));
    EXPECT_EQ(1.5, real);
    // The text is built from the returned length, so the length is checked together with the
    // characters. As with the call by name, the caller frees the text.
    ASSERT_KOR_OK(RFMultiSetDataGetStringAt(h, setIndex, ratio, &text, &length));
    EXPECT_EQ("0.25", std::string(text, static_cast<size_t>(length)));
    RFFree(text);

    // Failures: the same codes as by name, and positions out of range.
    EXPECT_EQ(0, RFMultiSetDataSetStringAt(h, setIndex, count, "seven"));
    EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataSetDoubleAt(h, setIndex, count, 2.5));
    EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetLongAt(h, setIndex, ratio, &number));
    EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    // Neither of the two refused setters above replaced the 7.
    EXPECT_EQ("7", TextOf(h, kSet, "Count"));
    // The data set now has the sets "First", "S" and "Third" at 0 to 2, so 3 is the first position
    // past the end.
    EXPECT_EQ(0, RFMultiSetDataGetLongAt(h, 3, 0, &number));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetLongAt(h, -1, 0, &number));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataSetLongAt(h, setIndex, 4, 1));  // "Later" is key 3, the last
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetDoubleAt(h, setIndex, ratio, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // setIndex and count are used again as positions further down, so the test also relies on a
    // failed lookup leaving usable values in them.
    EXPECT_EQ(0, RFMultiSetDataGetKeyIndex(h, kSet, "Missing", &setIndex, &count));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetKeyIndex(h, kSet, "Count", nullptr, &count));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataGetLongAt(0, 0, 0, &number));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    // Setting by position marks the data set changed, as by name.
    int state = -1;
    // state goes in as -1 and clears the mark that the setters above raised, so the mark read at
    // the end can only come from the SetLongAt in between.
    ASSERT_KOR_OK(RFMultiSetDataModified(h, &state));
    ASSERT_KOR_OK(RFMultiSetDataSetLongAt(h, setIndex, count, 8));
    // state still holds -1 from clearing; without the 0 the next call would clear the mark again
    // rather than report it.
    state = 0;
    ASSERT_KOR_OK(RFMultiSetDataModified(h, &state));
    EXPECT_EQ(1, state);
}

// Builds 40 sets of 600 keys, 24000 in all, with the same key names in each set. The stored value
// s * 600 + k is different for each key, so set 2 with key 5 must give 1205 and any mix-up of sets
// or keys is visible.
TEST(DataSetLookup, ManySetsAndKeysAreEachFound) {
    constexpr int kSets = 40;
    constexpr int kKeys = 600;
    ScopedDataSet h;
    std::vector<std::string> setNames, keyNames;
    for (int s = 0; s < kSets; ++s) setNames.push_back("Set " + std::to_string(s));
    for (int k = 0; k < kKeys; ++k) keyNames.push_back("Key" + std::to_string(k));
    for (int s = 0; s < kSets; ++s) {
        ASSERT_KOR_OK(RFMultiSetDataCreateSet(h, setNames[s].c_str(), "d"));
        for (int k = 0; k < kKeys; ++k) {
            ASSERT_KOR_OK(RFMultiSetDataCreateKey(h, setNames[s].c_str(), keyNames[k].c_str(), "d"));
            ASSERT_KOR_OK(RFMultiSetDataSetType(h, setNames[s].c_str(), keyNames[k].c_str(), KOR_TYPE_LONG));
            ASSERT_KOR_OK(RFMultiSetDataSetLong(h, setNames[s].c_str(), keyNames[k].c_str(), s * kKeys + k));
        }
    }
    for (int s = 0; s < kSets; ++s) {
        for (int k = 0; k < kKeys; ++k) {
            // Fresh copies: the lookup must not depend on the pointers it saw.
            const std::string set = setNames[s], key = keyNames[k];
            // Reset for each key, since -1 is none of the stored values, which run from 0 to
            // 23999.
            int value = -1;
            ASSERT_KOR_OK(RFMultiSetDataGetLong(h, set.c_str(), key.c_str(), &value));
            ASSERT_EQ(s * kKeys + k, value);
        }
    }
    // Sets end at "Set 39" and keys at "Key599". Each call pairs one existing name with the first
    // one that was not created, so both halves of the lookup have to be checked.
    int value = 0;
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, "Set 40", "Key0", &value));
    EXPECT_EQ(0, RFMultiSetDataGetLong(h, "Set 0", "Key600", &value));
}

// ---- descriptions shared by copies ------------------------------------------------

TEST(SharedText, CopiesShareTheTextAndOutliveEachOther) {
    // A default object and one made from a view without data both read as empty text, so code that
    // uses them needs no null check of its own.
    kor::SharedText empty;
    EXPECT_TRUE(empty.view().empty());
    EXPECT_EQ("", kor::SharedText(std::string_view()).str());
    const std::string longText(100, 'd');
    // Held by pointer so that the first owner can be destroyed in the middle of the test while the
    // others go on using the text.
    auto first = std::make_unique<kor::SharedText>(longText);
    kor::SharedText second = *first;
    EXPECT_EQ(first->view().data(), second.view().data());  // one block
    kor::SharedText third;
    // Assigns to an existing object, a different path from the copy construction above; both must
    // take a share in the block for the text to survive first.reset().
    third = second;
    first.reset();
    EXPECT_EQ(longText, second.str());
    EXPECT_EQ(longText, third.str());
    kor::SharedText moved = std::move(second);
    // A moved-from object is expected to be empty and still usable. That is a promise of this
    // type; for standard library types such as std::string, moving in general only promises a
    // valid state.
    EXPECT_TRUE(second.view().empty());
    EXPECT_EQ(longText, moved.str());
    third = std::string_view("short");  // a new block; the others keep theirs
    EXPECT_EQ("short", third.str());
    EXPECT_EQ(longText, moved.str());
    // Self-assignment must not give up the block before taking it again, which could free the text
    // when this is its last owner.
    third = third;
    EXPECT_EQ("short", third.str());
}

// Copies share the descriptions of the source: they stay whole when the
// source, or the copy a copy was made from, is released first, and when
// copies are released on several threads at once.
TEST(DataSetCopy, DescriptionsOutliveTheSourceAndSurviveReleasesOnOtherThreads) {
    // Both texts are long enough that they cannot fit inside a small string object, so the copies
    // depend on memory that has to outlive the source.
    const std::string setText = "a set description longer than any short text " + std::string(40, 's');
    const std::string keyText = "a key description longer than any short text " + std::string(40, 'k');
    const int source = RFMultiSetDataCreate("Prototype");
    ASSERT_NE(0, source);
    ASSERT_KOR_OK(RFMultiSetDataCreateSet(source, "Set", setText.c_str()));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(source, "Set", "Long", keyText.c_str()));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(source, "Set", "Bare", ""));
    const std::string dump = xrbtest::Dump(source);
    // The copy gets the source's own name, so the two dumps can be compared directly without
    // replacing the name.
    const int first = RFMultiSetDataCopy(source, "Prototype");
    ASSERT_NE(0, first);
    ASSERT_KOR_OK(RFMultiSetDataRelease(source));
    EXPECT_EQ(dump, xrbtest::Dump(first));
    // Copies the copy and then releases the first one, so the second stands on descriptions whose
    // two earlier holders are gone.
    const int second = RFMultiSetDataCopy(first, "Prototype");
    ASSERT_NE(0, second);
    ASSERT_KOR_OK(RFMultiSetDataRelease(first));
    EXPECT_EQ(dump, xrbtest::Dump(second));

    std::vector<int> copies(32, 0);
    for (int& c : copies) {
        c = RFMultiSetDataCopy(second, "Prototype");
        ASSERT_NE(0, c);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Thread t takes every fourth handle starting at t, so thread 1 releases 1, 5, 9 up to 29.
        // The slices do not overlap, and each handle is released exactly once. t is captured by
        // value because the loop changes it while the threads run; copies can be captured by
        // reference because the threads are joined before it goes away.
        threads.emplace_back([&copies, t] {
            for (size_t i = static_cast<size_t>(t); i < copies.size(); i += 4) RFMultiSetDataRelease(copies[i]);
        });
    }
    // All releases must have finished before the checks below look at the handles and at the data
    // set the copies came from.
    for (std::thread& thread : threads) thread.join();
    // The threads do not check their own results. AddRef returning 0 shows here that each copy
    // really is gone.
    for (int c : copies) EXPECT_EQ(0, RFMultiSetDataAddRef(c));
    EXPECT_EQ(dump, xrbtest::Dump(second));
    ASSERT_KOR_OK(RFMultiSetDataRelease(second));
}

// Copies share the source's sets until one of them changes: a read, a
// validation or a form read that changes no value keeps the sharing, every
// change ends it for the data set that changes, and the names a copy handed
// out stay valid when the sets move and the source is gone.
TEST(DataSetCopy, CopiesShareTheirSetsUntilOneOfThemChanges) {
    const int source = RFMultiSetDataCreate("Prototype");
    ASSERT_NE(0, source);
    // Created first, so it is key 0 and "T" is key 1; the calls by position below rely on that.
    ASSERT_TRUE(AddKey(source, kSet, "A key whose name is longer than a short text", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(source, kSet, "T", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetString(source, kSet, "T", "default"));
    // Looks at the data set behind the handle directly, as Dump does. The result of Get is used
    // without a null check, so h has to be a live data set.
    const auto shared = [](int h) {
        return kor::Registry::Get<kor::DataSet>(h, kor::HandleKind::kDataSet)->sets.Shared();
    };
    const int copy = RFMultiSetDataCopy(source, "Copy");
    const int other = RFMultiSetDataCopy(source, "Other");
    ASSERT_NE(0, copy);
    ASSERT_NE(0, other);
    EXPECT_TRUE(shared(source));
    EXPECT_TRUE(shared(copy));

    // The pointer is taken while the copy still shares its sets and is read again at the end,
    // after the sets have separated and the source is gone.
    const char* keyName = nullptr;
    ASSERT_KOR_OK(RFMultiSetDataGetKeyName(copy, kSet, 0, &keyName));
    EXPECT_EQ("default", TextOf(copy, kSet, "T"));
    EXPECT_NE(0, RFMultiSetDataValidateSet(copy, 0, kSet, 0, 0));
    int setIndex = -1, keyIndex = -1;
    ASSERT_KOR_OK(RFMultiSetDataGetKeyIndex(copy, kSet, "T", &setIndex, &keyIndex));
    EXPECT_TRUE(shared(copy)) << "reading is no change";

    // Every kind of change gives the data set that changes sets of its own.
    const struct {
        const char* what;
        // Returns the result of the library call, nonzero for success, so that the loop can
        // require that the change really took place.
        std::function<int(int h)> change;
    } changes[] = {
        {"SetString", [](int h) { return RFMultiSetDataSetString(h, kSet, "T", "changed"); }},
        {"SetLong", [](int h) { return RFMultiSetDataSetLong(h, kSet, "T", 5); }},
        {"SetDouble", [](int h) { return RFMultiSetDataSetDouble(h, kSet, "T", 0.5); }},
        {"SetStringAt", [](int h) { return RFMultiSetDataSetStringAt(h, 0, 1, "changed"); }},
        {"SetLongAt", [](int h) { return RFMultiSetDataSetLongAt(h, 0, 1, 5); }},
        {"SetDoubleAt", [](int h) { return RFMultiSetDataSetDoubleAt(h, 0, 1, 0.5); }},
        {"SetType", [](int h) { return RFMultiSetDataSetType(h, kSet, "T", KOR_TYPE_DATE); }},
        {"CreateKey", [](int h) { return RFMultiSetDataCreateKey(h, kSet, "New", "d"); }},
        {"CreateSet", [](int h) { return RFMultiSetDataCreateSet(h, "New", "d"); }},
        {"SetValidateHandle",
         [](int h) {
             // The rules handle is needed just long enough to attach it. The result is kept in
             // done so that the release does not replace what the loop checks.
             const int rules = RFValidateDataCreate("r");
             const int done = RFMultiSetDataSetValidateHandle(h, kSet, rules);
             RFValidateDataRelease(rules);
             return done;
         }},
    };
    const std::string before = xrbtest::Dump(source);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each change, because the previous change has already given its copy
        // sets of its own and sharing could not be observed on it again.
        const int h = RFMultiSetDataCopy(source, "Changed");
        ASSERT_TRUE(shared(h));
        ASSERT_KOR_OK(c.change(h));
        EXPECT_FALSE(shared(h));
        // The first line of a dump holds the name and the change mark, which may differ without
        // any change to the sets. Cutting at the first line end compares just the sets and keys.
        EXPECT_NE(xrbtest::Dump(source).substr(xrbtest::Dump(source).find('\n')),
                  xrbtest::Dump(h).substr(xrbtest::Dump(h).find('\n')));
        // Compared in full with the dump taken before the loop, so a change that reached the
        // shared sets before they separated would be caught here.
        EXPECT_EQ(before, xrbtest::Dump(source)) << "the source does not see the change";
        ASSERT_KOR_OK(RFMultiSetDataRelease(h));
    }
    // A change that names no key keeps the sharing.
    EXPECT_EQ(0, RFMultiSetDataSetLong(copy, kSet, "Missing", 1));
    // Set 0 has keys 0 and 1, so position 2 is the first one past the end. The key has to be found
    // before the sets are separated, otherwise a failed call would end the sharing for nothing.
    EXPECT_EQ(0, RFMultiSetDataSetLongAt(copy, 0, 2, 1));
    EXPECT_TRUE(shared(copy));

    // The copy changes, then the source goes: the name handed out before
    // still reads.
    ASSERT_KOR_OK(RFMultiSetDataSetString(copy, kSet, "T", "mine"));
    EXPECT_FALSE(shared(copy));
    EXPECT_TRUE(shared(other)) << "the source and the other copy still share";
    // With source and other released, the copy is the last of the three, so nothing else keeps the
    // formerly shared sets alive when its name and value are read.
    ASSERT_KOR_OK(RFMultiSetDataRelease(source));
    ASSERT_KOR_OK(RFMultiSetDataRelease(other));
    EXPECT_STREQ("A key whose name is longer than a short text", keyName);
    EXPECT_EQ("mine", TextOf(copy, kSet, "T"));
    // Released last, after keyName has been read, since that pointer was handed out by this data
    // set.
    ASSERT_KOR_OK(RFMultiSetDataRelease(copy));
}

}  // namespace
