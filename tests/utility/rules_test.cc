// Validation rules: limit types at and beyond their bounds, allowed texts,
// no-check keys, levels, descriptions of rules and the failures of building
// and checking.
#include <limits>
#include <string>
#include <vector>

#include "dataset_helpers.h"

namespace {

using xrbtest::AddKey;
using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ScopedDataSet;

constexpr char kSet[] = "XRBParameter";
// A nonzero level, because RFValidateDataCreateKey refuses level 0: when checking, 0 stands for
// every level at once.
constexpr int kLevel = 200;
// The end argument of the limit calls takes just these two values; 2 is refused with
// KOR_ERR_ARGUMENT. The end does not force a direction: an "at most" limit works on the lower end
// as well as on the upper one.
constexpr int kLower = 0;
constexpr int kUpper = 1;

// Holds one reference to a rules object for the length of a test. Copying is deleted because two
// owners of one handle would release the same reference twice. The implicit conversion to int lets
// an instance stand wherever a rules handle is expected.
class ScopedRules {
public:
    ScopedRules() : handle_(RFValidateDataCreate("Test Rules")) {}
    ~ScopedRules() {
        // RFValidateDataCreate returns 0 when it fails, and then there is no reference to give
        // back.
        if (handle_ != 0) RFValidateDataRelease(handle_);
    }
    ScopedRules(const ScopedRules&) = delete;
    ScopedRules& operator=(const ScopedRules&) = delete;
    operator int() const { return handle_; }

private:
    int handle_;
};

// Validates the set and checks that a failed check recorded no error.
int Validate(int h, int rules, int level = 0) {
    // Cleared first, so that an error found after the check can only come from this call.
    RFErrorClear();
    const int result = RFMultiSetDataValidateSet(h, rules, kSet, level, 0);
    // A result of 0 has two meanings: a rule is broken, or the call itself was refused. Only the
    // second records an error, so an empty error record proves a true "does not pass". Calls that
    // are meant to be refused, such as one with an unknown level, must therefore use
    // RFMultiSetDataValidateSet directly and not this helper.
    if (result == 0) {
        EXPECT_EQ(0, RFErrorGetLast(nullptr, nullptr, nullptr, nullptr)) << xrbtest::LastError();
    }
    return result;
}

// The outcome for one key. The rule text is a copy, so callers have nothing to free.
struct Check {
    bool passed = false;
    std::string rule;
};

// The return value of RFMultiSetDataCheckKey says whether the check could run, and passed carries
// the verdict. The call is expected to succeed even for a key that breaks its rule, so a key that
// makes the call fail has to be tested with the raw function.
Check CheckKey(int h, int rules, const char* key, int level = 0) {
    Check check;
    // -1 is neither verdict, so an output that was left untouched ends up as not passed.
    int passed = -1;
    char* rule = nullptr;
    int length = -1;
    EXPECT_KOR_OK(RFMultiSetDataCheckKey(h, rules, kSet, key, level, &passed, &rule, &length));
    // The text arrives in a buffer that the caller has to hand back through RFFree. It is copied
    // by its reported length, and a null pointer leaves the rule empty.
    if (rule != nullptr) {
        check.rule.assign(rule, static_cast<size_t>(length));
        RFFree(rule);
    }
    check.passed = passed == 1;
    return check;
}

// ---- Limits ------------------------------------------------------------------------

struct LimitCase {
    int type;
    double limit;
    double value;
    bool passes;
};

// Each bounding type is tried on both sides of its limit and exactly on it, where inclusive and
// strict types part: 1 passes "at least 1", but 5 fails "below 5". The last row shows that no
// tolerance is applied: 0.10000000000000002 is the next double above 0.1 and already fails "at
// most 0.1". On a text key this row also needs all 17 significant digits, since a text rounded to
// 0.1 would pass.
const LimitCase kLimitCases[] = {
    {KOR_LIMIT_AT_LEAST, 1, 0, false},
    {KOR_LIMIT_AT_LEAST, 1, 1, true},
    {KOR_LIMIT_AT_LEAST, 1, 2, true},
    {KOR_LIMIT_AT_MOST, 200, 199, true},
    {KOR_LIMIT_AT_MOST, 200, 200, true},
    {KOR_LIMIT_AT_MOST, 200, 201, false},
    {KOR_LIMIT_BELOW, 5, 4.5, true},
    {KOR_LIMIT_BELOW, 5, 5, false},
    {KOR_LIMIT_BELOW, 5, 6, false},
    {KOR_LIMIT_ABOVE, 0, -1, false},
    {KOR_LIMIT_ABOVE, 0, 0, false},
    {KOR_LIMIT_ABOVE, 0, 1e-9, true},
    {KOR_LIMIT_NONE, 0, -1e300, true},
    {KOR_LIMIT_NONE, 0, 1e300, true},
    {KOR_LIMIT_AT_LEAST, -2.5, -2.5, true},
    {KOR_LIMIT_AT_MOST, 0.1, 0.1, true},
    {KOR_LIMIT_AT_MOST, 0.1, 0.10000000000000002, false},
};

// Every case at each end, on a double key with a double limit and on a text
// key that holds the number.
class LimitTest : public ::testing::TestWithParam<std::tuple<LimitCase, int, int>> {};

// Each run sets one end only. The other end keeps limit type 0, which checks nothing, so the
// verdict comes from the tested limit alone.
TEST_P(LimitTest, ComparesValueWithLimitByTheLimitType) {
    const auto& [c, end, keyType] = GetParam();
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "K", keyType));
    // The double setter serves both key types. The text key then holds the number's text form,
    // which the check has to read back as a number.
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, kSet, "K", c.value));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetDLimit(r, "K", kLevel, c.limit, end));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", kLevel, c.type, end));
    // The check of the whole set and the check of the single key must agree.
    EXPECT_EQ(c.passes ? 1 : 0, Validate(h, r));
    EXPECT_EQ(c.passes, CheckKey(h, r, "K").passed);
}

// 17 cases at 2 ends on 2 key types make 68 runs. A new row in the table is picked up here without
// further changes.
INSTANTIATE_TEST_SUITE_P(Table, LimitTest,
                         ::testing::Combine(::testing::ValuesIn(kLimitCases), ::testing::Values(kLower, kUpper),
                                            ::testing::Values(KOR_TYPE_DOUBLE, KOR_TYPE_TEXT)));

TEST(Rules, LongLimitsBoundALongKeyFromBothEnds) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "LoadCaseTotal", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "LoadCaseTotal", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "LoadCaseTotal", kLevel, 1, kLower));
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "LoadCaseTotal", kLevel, 200, kUpper));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "LoadCaseTotal", kLevel, KOR_LIMIT_AT_LEAST, kLower));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "LoadCaseTotal", kLevel, KOR_LIMIT_AT_MOST, kUpper));
    // The values sit on and just outside both limits. The smallest int would expose a comparison
    // done by subtraction, because taking the limit 1 from it overflows.
    for (const auto& [value, passes] : std::vector<std::pair<int, bool>>{
             {0, false}, {1, true}, {100, true}, {200, true}, {201, false}, {std::numeric_limits<int>::min(), false}}) {
        ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "LoadCaseTotal", value));
        EXPECT_EQ(passes ? 1 : 0, Validate(h, r)) << value;
    }
    // The key still holds the smallest int from the last round, so this also shows that the rule
    // text is returned when the value fails.
    const Check check = CheckKey(h, r, "LoadCaseTotal");
    EXPECT_EQ("1 <= value <= 200", check.rule);
}

TEST(Rules, ALimitOnATextThatIsNoNumberFailsAndAnUncheckedEndIgnoresIt) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "T", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", "many"));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "T", kLevel));
    // A limit without a limit type is stored but not applied, so the text "many" is not yet read
    // as a number.
    ASSERT_KOR_OK(RFValidateDataSetDLimit(r, "T", kLevel, 0.0, kLower));
    ASSERT_KOR_OK(RFValidateDataSetDLimit(r, "T", kLevel, 0.0, kUpper));
    EXPECT_EQ(1, Validate(h, r)) << "limit type 0 at both ends checks nothing";
    // One active end is enough to fail. A text that is no number counts as a broken rule and not
    // as an error, since Validate accepts a 0 only when no error was recorded.
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "T", kLevel, KOR_LIMIT_AT_LEAST, kLower));
    EXPECT_EQ(0, Validate(h, r));
}

// ---- Allowed texts and no-check keys -------------------------------------------------

TEST(Rules, AllowedTextsMatchTheValueTextExactly) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "TemperatureDep", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "TemperatureDep", kLevel));
    // Each call adds another allowed text and does not replace the one before. A value passes when
    // it equals one of them.
    ASSERT_KOR_OK(RFValidateDataSetString(r, "TemperatureDep", kLevel, "0: No"));
    ASSERT_KOR_OK(RFValidateDataSetString(r, "TemperatureDep", kLevel, "1: Yes"));
    // Nothing is trimmed or case-folded, and a prefix such as "0" is not enough. The empty text
    // gets no exemption: it fails because it was not registered.
    for (const auto& [text, passes] : std::vector<std::pair<const char*, bool>>{
             {"0: No", true}, {"1: Yes", true}, {"0: no", false}, {"0: No ", false}, {"0", false}, {"", false}}) {
        ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "TemperatureDep", text));
        EXPECT_EQ(passes ? 1 : 0, Validate(h, r)) << '"' << text << '"';
    }
    // The description lists the texts in the order they were registered, separated by commas.
    EXPECT_EQ("one of: 0: No, 1: Yes", CheckKey(h, r, "TemperatureDep").rule);
}

TEST(Rules, AllowedTextsOfANumberKeyMatchItsTextForm) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "L", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, kSet, "D", KOR_TYPE_DOUBLE));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "L", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetString(r, "L", kLevel, "2"));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "D", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetString(r, "D", kLevel, "0.5"));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "L", 2));
    // The double key stores the number, not the spelling. "0.50" becomes 0.5, whose text form
    // "0.5" equals the allowed text.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "D", "0.50"));
    EXPECT_EQ(1, Validate(h, r));
    // D still matches its allowed text, so the failure shows that one broken key fails the whole
    // set.
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "L", 3));
    EXPECT_EQ(0, Validate(h, r));
}

TEST(Rules, ANoCheckKeyPassesWhateverItHoldsUntilTheMarkIsTaken) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "JobString1", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "JobString1", "anything"));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "JobString1", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetString(r, "JobString1", kLevel, "only this"));
    // The rule has to fail first, otherwise the pass after setting the mark would prove nothing.
    EXPECT_EQ(0, Validate(h, r));
    ASSERT_KOR_OK(RFValidateDataSetNoCheck(r, "JobString1", kLevel, 1));
    EXPECT_EQ(1, Validate(h, r));
    EXPECT_EQ("not checked", CheckKey(h, r, "JobString1").rule);
    // The allowed text was not registered again, yet it applies once more: the mark suspends the
    // key's rules and does not delete them.
    ASSERT_KOR_OK(RFValidateDataSetNoCheck(r, "JobString1", kLevel, 0));
    EXPECT_EQ(0, Validate(h, r));
}

TEST(Rules, AKeyMissingFromTheSetFailsAndAKeyWithoutARulePasses) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "Free", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "Free", "whatever"));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "Registered", kLevel));
    // The unruled key Free cannot cause this failure, as its own check below shows.
    EXPECT_EQ(0, Validate(h, r)) << "a rule key the set lacks fails, even with nothing to check";
    // A key known only to the rules is still checked and gets a failing verdict. The call does not
    // end in an error.
    const Check missing = CheckKey(h, r, "Registered");
    EXPECT_FALSE(missing.passed);
    const Check free = CheckKey(h, r, "Free");
    EXPECT_TRUE(free.passed);
    EXPECT_EQ("", free.rule);

    ASSERT_TRUE(AddKey(h, kSet, "Registered", KOR_TYPE_TEXT));
    EXPECT_EQ(1, Validate(h, r)) << "a rule key with nothing registered passes";
    // A key that neither the set nor the rules know is an error, unlike the two half-known keys
    // above. The verdict is left untouched, so it keeps its -1.
    int passed = -1;
    EXPECT_EQ(0, RFMultiSetDataCheckKey(h, r, kSet, "Neither", 0, &passed, nullptr, nullptr));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_EQ(-1, passed);
}

// ---- Descriptions ---------------------------------------------------------------------

struct Described {
    int lowerType;
    double lower;
    int upperType;
    double upper;
    const char* rule;
};

// When the lower end bounds from below and the upper end from above, both are folded into one
// range, as in "0.5 <= value < 2.25". Two limits in the same direction cannot be folded and are
// joined with "and", as in "value <= 10 and value < 5". An end of type none leaves no trace even
// if its limit is 100, and with both ends none the text is empty.
const Described kDescriptions[] = {
    {KOR_LIMIT_AT_LEAST, 1, KOR_LIMIT_AT_MOST, 200, "1 <= value <= 200"},
    {KOR_LIMIT_AT_LEAST, 0, KOR_LIMIT_NONE, 100, "value >= 0"},
    {KOR_LIMIT_NONE, 0, KOR_LIMIT_AT_MOST, 100, "value <= 100"},
    {KOR_LIMIT_ABOVE, 0, KOR_LIMIT_BELOW, 1, "0 < value < 1"},
    {KOR_LIMIT_AT_LEAST, 0.5, KOR_LIMIT_BELOW, 2.25, "0.5 <= value < 2.25"},
    {KOR_LIMIT_BELOW, 5, KOR_LIMIT_NONE, 0, "value < 5"},
    {KOR_LIMIT_AT_MOST, 10, KOR_LIMIT_BELOW, 5, "value <= 10 and value < 5"},
    {KOR_LIMIT_NONE, 0, KOR_LIMIT_NONE, 0, ""},
};

class DescriptionTest : public ::testing::TestWithParam<Described> {};

// The key's value is never set, because the description depends on the limits alone and not on
// whether the value passes.
TEST_P(DescriptionTest, DescribesTheLimits) {
    const Described& c = GetParam();
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "K", KOR_TYPE_DOUBLE));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetDLimit(r, "K", kLevel, c.lower, kLower));
    ASSERT_KOR_OK(RFValidateDataSetDLimit(r, "K", kLevel, c.upper, kUpper));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", kLevel, c.lowerType, kLower));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", kLevel, c.upperType, kUpper));
    EXPECT_EQ(c.rule, CheckKey(h, r, "K").rule);
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptionTest, ::testing::ValuesIn(kDescriptions));

// ---- Levels and attached rules ---------------------------------------------------------

TEST(Rules, LevelZeroChecksEveryLevelAndAnotherOnlyItsOwn) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "K", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "K", 5));
    // Naming a level is enough to make it exist, which is why it can be checked before it has
    // keys. Level 400 further down has neither a name nor keys and is refused.
    ASSERT_KOR_OK(RFValidateDataSetLevelName(r, kLevel, "Full XRB File"));
    ASSERT_KOR_OK(RFValidateDataSetLevelName(r, 300, "Strict"));
    EXPECT_EQ(1, Validate(h, r, kLevel)) << "a named level without keys passes";
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "K", kLevel, 10, kUpper));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", kLevel, KOR_LIMIT_AT_MOST, kUpper));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", 300));
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "K", 300, 3, kUpper));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", 300, KOR_LIMIT_AT_MOST, kUpper));
    // The value 5 meets "at most 10" at level 200 and breaks "at most 3" at level 300. Level 0
    // applies both, so the stricter level decides.
    EXPECT_EQ(1, Validate(h, r, kLevel));
    EXPECT_EQ(0, Validate(h, r, 300));
    EXPECT_EQ(0, Validate(h, r, 0));
    const Check all = CheckKey(h, r, "K", 0);
    EXPECT_FALSE(all.passed);
    // Descriptions from different levels are joined with a semicolon, while two limits within one
    // level are joined with "and" or folded into a range.
    EXPECT_EQ("value <= 10; value <= 3", all.rule);
    EXPECT_TRUE(CheckKey(h, r, "K", kLevel).passed);

    // Called directly because Validate would report the recorded error as a test failure.
    EXPECT_EQ(0, RFMultiSetDataValidateSet(h, r, kSet, 400, 0));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode()) << "an unknown level is an error, not a pass";
}

TEST(Rules, RulesZeroTakesTheSetsAttachedRules) {
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "K", KOR_TYPE_LONG));
    EXPECT_EQ(1, Validate(h, 0)) << "a set without rules has nothing to break";
    // A plain handle and not ScopedRules, since the test itself releases the rules midway and uses
    // the dead handle afterwards.
    const int r = RFValidateDataCreate("Attached");
    ASSERT_NE(0, r);
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel));
    // Here the type is set before the limit, the reverse of the other tests; either order gives
    // the same rule.
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", kLevel, KOR_LIMIT_AT_LEAST, kLower));
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "K", kLevel, 1, kLower));
    ASSERT_KOR_OK(RFMultiSetDataSetValidateHandle(h, kSet, r));
    // K was never given a value, and what it starts with does not reach the limit of 1.
    EXPECT_EQ(0, Validate(h, 0));
    EXPECT_EQ("value >= 1", CheckKey(h, 0, "K").rule);
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "K", 1));
    EXPECT_EQ(1, Validate(h, 0));

    // Attaching takes no reference: this single release ends the rules although the set still
    // names their handle. Whoever attaches rules has to keep them alive for as long as the set is
    // checked with rules 0.
    EXPECT_EQ(1, RFValidateDataRelease(r));
    EXPECT_EQ(0, RFMultiSetDataValidateSet(h, 0, kSet, 0, 0));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode()) << "released rules are reported, not passed";
    EXPECT_EQ(0, RFMultiSetDataSetValidateHandle(h, kSet, r));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    // Handle 0 detaches the dead rules, and the set passes again as it did before any were
    // attached.
    ASSERT_KOR_OK(RFMultiSetDataSetValidateHandle(h, kSet, 0));
    EXPECT_EQ(1, Validate(h, 0));
}

// A copy checks as its source did, under its own name, and changes to
// either do not reach the other.
TEST(Rules, ACopyHoldsEveryLevelAndRuleAndGoesItsOwnWay) {
    ScopedDataSet h;
    ASSERT_TRUE(AddKey(h, kSet, "K", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, kSet, "T", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, kSet, "K", 5));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, kSet, "T", "B"));
    ScopedRules r;
    // Together the levels hold what a copy has to carry over: a limit at level 200, a name and
    // allowed texts at level 300, and at level 400 nothing but a name.
    ASSERT_KOR_OK(RFValidateDataSetLevelName(r, 300, "Strict"));
    ASSERT_KOR_OK(RFValidateDataSetLevelName(r, 400, "Named only"));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel));
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "K", kLevel, 10, kUpper));
    ASSERT_KOR_OK(RFValidateDataSetLimitType(r, "K", kLevel, KOR_LIMIT_AT_MOST, kUpper));
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "T", 300));
    ASSERT_KOR_OK(RFValidateDataSetString(r, "T", 300, "A"));
    ASSERT_KOR_OK(RFValidateDataSetString(r, "T", 300, "B"));

    const int copy = RFValidateDataCopy(r, "Copied");
    ASSERT_NE(0, copy);
    EXPECT_NE(static_cast<int>(r), copy);
    EXPECT_EQ("value <= 10", CheckKey(h, copy, "K").rule);
    EXPECT_EQ("one of: A, B", CheckKey(h, copy, "T").rule);
    EXPECT_EQ(1, Validate(h, copy, 300));
    EXPECT_EQ(1, Validate(h, copy, 400)) << "a named level without keys came along";
    // A change to the source is not seen by the copy, nor one to the copy by the source.
    ASSERT_KOR_OK(RFValidateDataSetLLimit(r, "K", kLevel, 4, kUpper));
    // The value 5 breaks the source's new limit of 4, while the copy keeps the old limit of 10.
    EXPECT_EQ(0, Validate(h, r));
    EXPECT_EQ(1, Validate(h, copy));
    ASSERT_KOR_OK(RFValidateDataSetNoCheck(copy, "T", 300, 1));
    EXPECT_EQ("not checked", CheckKey(h, copy, "T").rule);
    EXPECT_EQ("one of: A, B", CheckKey(h, r, "T").rule);
    EXPECT_EQ(1, RFValidateDataRelease(copy));

    // The copy was released just above, so its handle serves as the dead source. The second call
    // has a live source and is refused for its null name.
    EXPECT_EQ(0, RFValidateDataCopy(copy, "Again"));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataCopy(r, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

// ---- Failures of building and checking -------------------------------------------------

TEST(Rules, BuildingRefusesDuplicatesUnknownKeysAndBadArguments) {
    ScopedRules r;
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel));
    EXPECT_EQ(0, RFValidateDataCreateKey(r, "K", kLevel));
    EXPECT_EQ(KOR_ERR_EXISTS, LastErrorCode());
    ASSERT_KOR_OK(RFValidateDataCreateKey(r, "K", 100)) << "the same key at another level is another rule";

    // A setter does not create the key it names, so RFValidateDataCreateKey has to come first. The
    // error message contains the missing key's name.
    EXPECT_EQ(0, RFValidateDataSetString(r, "Other", kLevel, "x"));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_NE(std::string::npos, LastErrorMessage().find("Other"));
    // Rules are found by key and level together: K exists at levels 200 and 100, but not at 7.
    EXPECT_EQ(0, RFValidateDataSetLLimit(r, "K", 7, 1, kLower));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());

    EXPECT_EQ(0, RFValidateDataSetLLimit(r, "K", kLevel, 1, 2));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataSetLimitType(r, "K", kLevel, 5, kLower));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataSetLimitType(r, "K", kLevel, -1, kUpper));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // NaN compares false with every number, so a limit of NaN could give no meaningful verdict. It
    // is refused when set, before a check could meet it.
    EXPECT_EQ(0, RFValidateDataSetDLimit(r, "K", kLevel, std::numeric_limits<double>::quiet_NaN(), kLower));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataCreateKey(r, "Z", 0));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode()) << "level 0 stands for every level";
    EXPECT_EQ(0, RFValidateDataCreateKey(r, nullptr, kLevel));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataSetString(r, "K", kLevel, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataSetLevelName(r, kLevel, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataCreate(nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());

    // This handle is live but belongs to a data set, so it shows that the rules functions test the
    // kind of a handle and not just whether it exists.
    const int data = RFMultiSetDataCreate("Not rules");
    EXPECT_EQ(0, RFValidateDataCreateKey(data, "K", kLevel));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(0, RFValidateDataAddRef(data));
    EXPECT_EQ(1, RFMultiSetDataRelease(data));
}

TEST(Rules, ReferencesAreCountedAndReleasedRulesAreNotLive) {
    const int r = RFValidateDataCreate("Counted");
    ASSERT_NE(0, r);
    // AddRef returns the new count, but Release does not: it returns 1 both with a reference left
    // and after the last one. Its result therefore cannot tell whether the rules still live.
    EXPECT_EQ(2, RFValidateDataAddRef(r));
    EXPECT_EQ(1, RFValidateDataRelease(r));
    EXPECT_KOR_OK(RFValidateDataCreateKey(r, "K", kLevel)) << "one reference still holds the rules";
    EXPECT_EQ(1, RFValidateDataRelease(r));
    EXPECT_EQ(0, RFValidateDataAddRef(r));
    EXPECT_EQ(0, RFValidateDataRelease(r));
}

TEST(Rules, CheckingRefusesBadHandlesSetsAndFlags) {
    ScopedDataSet h;
    ScopedRules r;
    ASSERT_TRUE(AddKey(h, kSet, "K", KOR_TYPE_LONG));
    // The last argument must be 0; the other arguments here are valid, so the flag alone causes
    // the refusal.
    EXPECT_EQ(0, RFMultiSetDataValidateSet(h, r, kSet, 0, 1));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataValidateSet(h, r, "Nowhere", 0, 0));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataValidateSet(0, r, kSet, 0, 0));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataValidateSet(h, h, kSet, 0, 0));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode()) << "a data set handle is not a rules handle";
    // A negative level is a bad argument, whereas a positive level that the rules do not have is
    // reported as not found.
    EXPECT_EQ(0, RFMultiSetDataValidateSet(h, r, kSet, -1, 0));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // Without a place for the verdict the check is refused, although the key exists.
    EXPECT_EQ(0, RFMultiSetDataCheckKey(h, r, kSet, "K", 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

}  // namespace
