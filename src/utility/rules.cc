// Validation rules and the checking of a data set's keys against them.
//
// Limit types compare the key's value with the limit: KOR_LIMIT_BELOW
// value < limit, KOR_LIMIT_AT_MOST value <= limit, KOR_LIMIT_ABOVE
// value > limit, KOR_LIMIT_AT_LEAST value >= limit; a value equal to an
// inclusive bound passes. Other limit type codes are refused when they are
// set. Limits given as long are held as doubles, which hold every int32
// exactly. A key's value takes part in a limit as a number: long and double
// keys always, text and date keys when their text is a decimal real (else
// the check fails). Allowed texts compare the key's value in the text form
// RFMultiSetDataGetString gives, byte for byte.
#include "rules.h"

#include <cmath>

#include "dataset.h"
#include "errors.h"

namespace kor {

namespace {

// The range test relies on the limit type codes running without gaps from KOR_LIMIT_NONE to
// KOR_LIMIT_AT_LEAST. Refusing other codes when they are set matters because Compare would take
// one as "no limit" and Operator would print it as ">=".
bool IsLimitType(int type) { return type >= KOR_LIMIT_NONE && type <= KOR_LIMIT_AT_LEAST; }

// A NaN value makes each of the four comparisons false, so it fails whichever real limit it meets;
// only the default branch lets it through.
bool Compare(double value, const Limit& limit) {
    switch (limit.type) {
        case KOR_LIMIT_BELOW: return value < limit.value;
        case KOR_LIMIT_AT_MOST: return value <= limit.value;
        case KOR_LIMIT_ABOVE: return value > limit.value;
        case KOR_LIMIT_AT_LEAST: return value >= limit.value;
        default: return true;  // KOR_LIMIT_NONE
    }
}

// The operator of "value OP limit".
const char* Operator(int type) {
    switch (type) {
        case KOR_LIMIT_BELOW: return "<";
        case KOR_LIMIT_AT_MOST: return "<=";
        case KOR_LIMIT_ABOVE: return ">";
        // KOR_LIMIT_NONE would land here too, so callers must skip unset limits before asking for
        // an operator, as Describe does.
        default: return ">=";  // KOR_LIMIT_AT_LEAST
    }
}

// The operator of "limit OP value", for a lower bound written first.
const char* FlippedOperator(int type) { return type == KOR_LIMIT_ABOVE ? "<" : "<="; }

// These two go by the type, not by the end a limit is stored under: either end accepts every type,
// so the limit at kLower may well be a "value < 5".
bool BoundsFromBelow(int type) { return type == KOR_LIMIT_ABOVE || type == KOR_LIMIT_AT_LEAST; }
bool BoundsFromAbove(int type) { return type == KOR_LIMIT_BELOW || type == KOR_LIMIT_AT_MOST; }

// The string takes its extent from FormatDouble's result, so the buffer needs no terminator.
std::string Number(double value) {
    char digits[kNumberTextCapacity];
    return std::string(digits, FormatDouble(value, digits));
}

// An empty part adds neither text nor separator, so callers need not test for it. Joining "a", ""
// and "b" with "; " gives "a; b".
void Join(std::string* text, const std::string& part, const char* separator) {
    if (part.empty()) return;
    if (!text->empty()) text->append(separator);
    text->append(part);
}

}  // namespace

// The order of the tests is the rule: a missing key fails even under noCheck, so noCheck still
// demands that the key is there. After that the key must match one of the allowed texts, if any
// are listed, and satisfy both limits. A rule with neither passes whatever key is present.
bool RuleKey::Passes(const Key* key) const {
    if (key == nullptr) return false;
    if (noCheck) return true;
    if (!allowed.empty()) {
        // The buffer must live as long as the view below, which may point into it.
        char scratch[kNumberTextCapacity];
        const std::string_view text = KeyText(*key, scratch);
        bool found = false;
        for (const std::string& candidate : allowed) {
            if (candidate == text) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    for (const Limit& limit : limits) {
        // Skipped before the key is read as a number, so a text key that is no number can still
        // pass a rule without limits.
        if (limit.type == KOR_LIMIT_NONE) continue;
        double value = 0.0;
        if (!KeyNumber(*key, &value) || !Compare(value, limit)) return false;
    }
    return true;
}

// Builds the text from the same parts Passes tests. Allowed texts A and B with a lower limit "at
// least 1" and an upper limit "below 10" read "one of: A, B and 1 <= value < 10", the numbers in
// Number's form. A rule that restricts nothing gives an empty text.
std::string RuleKey::Describe() const {
    if (noCheck) return "not checked";
    std::string text;
    if (!allowed.empty()) {
        std::string list = "one of: ";
        for (size_t i = 0; i < allowed.size(); ++i) {
            if (i != 0) list.append(", ");
            list.append(allowed[i]);
        }
        Join(&text, list, " and ");
    }
    const Limit& lower = limits[kLower];
    const Limit& upper = limits[kUpper];
    // The range form holds only when end 0 bounds from below and end 1 from above. A single limit,
    // or types set the other way round, is written limit by limit: "value < 5 and value > 9".
    if (BoundsFromBelow(lower.type) && BoundsFromAbove(upper.type)) {
        Join(&text,
             Number(lower.value) + " " + FlippedOperator(lower.type) + " value " + Operator(upper.type) + " " +
                 Number(upper.value),
             " and ");
    } else {
        for (const Limit& limit : limits) {
            if (limit.type == KOR_LIMIT_NONE) continue;
            Join(&text, std::string("value ") + Operator(limit.type) + " " + Number(limit.value), " and ");
        }
    }
    return text;
}

// Copies field by field into a new object, which starts with a reference count of its own. Each
// RuleKey is duplicated, so later changes to the copy or the source do not reach the other.
std::unique_ptr<Rules> Rules::Copy(const std::string& copyName) const {
    auto copy = std::make_unique<Rules>();
    copy->name = copyName;
    copy->levels = levels;
    copy->keys.reserve(keys.size());
    for (const auto& key : keys) {
        copy->keys.push_back(std::make_unique<RuleKey>(*key));
        // The index must point at the copy's own keys; pointers taken over from the source would
        // dangle once the source is deleted. They survive growth of the vector because each
        // RuleKey is a separate heap object.
        copy->byKey_.emplace(std::make_pair(key->name, key->level), copy->keys.back().get());
    }
    return copy;
}

// Name and level must both match: the same name at levels 1 and 2 is two separate rules.
RuleKey* Rules::Find(const std::string& key, int level) const {
    const auto found = byKey_.find({key, level});
    return found == byKey_.end() ? nullptr : found->second;
}

// Does not look for a duplicate, so the caller must call Find first. The steps that can throw,
// reserving and indexing, come before the push_back; if either throws, `keys` has gained no
// element and `fresh` frees the new rule.
RuleKey* Rules::Add(const std::string& key, int level) {
    auto fresh = std::make_unique<RuleKey>();
    fresh->name = key;
    fresh->level = level;
    keys.reserve(keys.size() + 1);
    RuleKey* added = fresh.get();
    byKey_.emplace(std::make_pair(key, level), added);
    keys.push_back(std::move(fresh));  // room reserved: cannot throw
    return added;
}

// A level exists once it has a name or at least one key, so a named level without keys counts as
// well.
bool Rules::HasLevel(int level) const {
    if (levels.count(level) != 0) return true;
    for (const auto& key : keys) {
        if (key->level == level) return true;
    }
    return false;
}

namespace {

// Takes no reference: the pointer is good only while the caller's handle stays live. A live handle
// of another kind is refused too, since the kind is part of the slot's tag.
Rules* LookUpRules(int handle, const char* function) {
    Rules* rules = Registry::Get<Rules>(handle, HandleKind::kRules);
    if (rules == nullptr) Fail(KOR_ERR_HANDLE, function, "handle %d is not live validation rules", handle);
    return rules;
}

// Rules are built at levels from 1 up because level 0 in a validation call means all levels (see
// AtLevel).
bool CheckLevel(int level, const char* function) {
    if (level > 0) return true;
    return Fail(KOR_ERR_ARGUMENT, function, "level %d is not above 0", level);
}

// The rule key of a Set... call, or null with the failure recorded.
RuleKey* LookUpRuleKey(int r, const char* key, int level, const char* function) {
    Rules* rules = LookUpRules(r, function);
    if (rules == nullptr) return nullptr;
    if (key == nullptr) {
        Fail(KOR_ERR_ARGUMENT, function, "key name is null");
        return nullptr;
    }
    if (!CheckLevel(level, function)) return nullptr;
    RuleKey* found = nullptr;
    // Find takes a std::string, and building one from `key` can throw, so the call runs under
    // Guarded. The result leaves through `found`, as the lambda's return value only reports
    // success.
    if (!Guarded(function, [&] {
            found = rules->Find(key, level);
            return 1;
        }))
        return nullptr;
    if (found == nullptr)
        Fail(KOR_ERR_NOT_FOUND, function, "rules '%s' have no key '%s' at level %d", rules->name.c_str(), key, level);
    return found;
}

// `end` indexes RuleKey::limits directly, so the limit setters must pass this check before they
// write.
bool CheckEnd(int end, const char* function) {
    if (end == RuleKey::kLower || end == RuleKey::kUpper) return true;
    return Fail(KOR_ERR_ARGUMENT, function, "limit end %d is not 0 (lower) or 1 (upper)", end);
}

// The data set, set and rules of a validation call. `rules` 0 takes the
// set's attached rules; *found stays null when there are none.
bool LookUpCheck(int h, int r, const char* set, int level, const char* function, DataSet** data, Set** target,
                 Rules** found) {
    *data = LookUpDataSet(h, function);
    if (*data == nullptr) return false;
    *target = LookUpSet(*data, set, function);
    if (*target == nullptr) return false;
    if (level < 0) return Fail(KOR_ERR_ARGUMENT, function, "level %d is negative", level);
    // Rules passed by the caller take precedence over those attached to the set.
    const int handle = r != 0 ? r : (*target)->rules;
    *found = nullptr;
    // Success with *found null: callers must test the rules pointer before using it.
    if (handle == 0) return true;
    *found = LookUpRules(handle, function);
    if (*found == nullptr) return false;
    // Level 0 selects all levels and needs no lookup. Another level that the rules do not know is
    // an error, where skipping every rule would have looked like a pass.
    if (level != 0 && !(*found)->HasLevel(level))
        return Fail(KOR_ERR_NOT_FOUND, function, "rules '%s' have no level %d", (*found)->name.c_str(), level);
    return true;
}

bool AtLevel(const RuleKey& rule, int level) { return level == 0 || rule.level == level; }

}  // namespace

}  // namespace kor

using kor::Fail;
using kor::Guarded;
using kor::RuleKey;
using kor::Rules;

// ---- Building rules --------------------------------------------------------------

extern "C" int RFValidateDataCreate(const char* name) {
    static const char* const kFunction = "RFValidateDataCreate";
    if (name == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "rules name is null");
    return Guarded(kFunction, [&] {
        auto rules = std::make_unique<Rules>();
        rules->name = name;
        // Add does not take the object when it returns 0, so `rules` must keep ownership until the
        // handle is known; the early return then frees it.
        const int handle = kor::Registry::Add(rules.get(), kor::HandleKind::kRules);
        if (handle == 0) return Fail(KOR_ERR_MEMORY, kFunction, "no handle is free for rules '%s'", name);
        rules.release();  // the registry owns it now
        return handle;
    });
}

extern "C" int RFValidateDataCopy(int r, const char* name) {
    static const char* const kFunction = "RFValidateDataCopy";
    const Rules* source = kor::LookUpRules(r, kFunction);
    if (source == nullptr) return 0;
    if (name == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "rules name is null");
    return Guarded(kFunction, [&] {
        std::unique_ptr<Rules> copy = source->Copy(name);
        const int handle = kor::Registry::Add(copy.get(), kor::HandleKind::kRules);
        if (handle == 0) return Fail(KOR_ERR_MEMORY, kFunction, "no handle is free for rules '%s'", name);
        copy.release();  // the registry owns it now
        return handle;
    });
}

extern "C" int RFValidateDataRelease(int r) {
    if (kor::Registry::Release(r, kor::HandleKind::kRules) != 0) return 1;
    // Only a live handle of another kind is recorded as an error. Zero or a handle already
    // released returns 0 without one.
    if (const char* kind = kor::LiveKindName(r))
        return kor::Fail(KOR_ERR_HANDLE, "RFValidateDataRelease", "handle %d is a %s handle, not a rules handle", r,
                         kind);
    return 0;
}

extern "C" int RFValidateDataAddRef(int r) { return kor::Registry::AddRef(r, kor::HandleKind::kRules); }

extern "C" int RFValidateDataSetLevelName(int r, int level, const char* name) {
    static const char* const kFunction = "RFValidateDataSetLevelName";
    Rules* rules = kor::LookUpRules(r, kFunction);
    if (rules == nullptr) return 0;
    if (name == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "level name is null");
    if (!kor::CheckLevel(level, kFunction)) return 0;
    return Guarded(kFunction, [&] {
        // Replaces an earlier name. Naming a level also makes it exist for HasLevel, so a set can
        // be validated at it before it has keys.
        rules->levels[level] = name;
        return 1;
    });
}

extern "C" int RFValidateDataCreateKey(int r, const char* key, int level) {
    static const char* const kFunction = "RFValidateDataCreateKey";
    Rules* rules = kor::LookUpRules(r, kFunction);
    if (rules == nullptr) return 0;
    if (key == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "key name is null");
    if (!kor::CheckLevel(level, kFunction)) return 0;
    return Guarded(kFunction, [&] {
        const std::string name(key);
        if (rules->Find(name, level) != nullptr)
            return Fail(KOR_ERR_EXISTS, kFunction, "rules '%s' have a key '%s' at level %d already",
                        rules->name.c_str(), key, level);
        rules->Add(name, level);
        return 1;
    });
}

extern "C" int RFValidateDataSetString(int r, const char* key, int level, const char* text) {
    static const char* const kFunction = "RFValidateDataSetString";
    RuleKey* rule = kor::LookUpRuleKey(r, key, level, kFunction);
    if (rule == nullptr) return 0;
    if (text == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "allowed text for key '%s' is null", key);
    return Guarded(kFunction, [&] {
        // Keeps the list free of repeats, so Describe names each text once. The first text turns
        // an open rule into a closed list, and each further one widens it.
        for (const std::string& allowed : rule->allowed) {
            if (allowed == text) return 1;  // listed already
        }
        rule->allowed.emplace_back(text);
        return 1;
    });
}

extern "C" int RFValidateDataSetLLimit(int r, const char* key, int level, int value, int end) {
    static const char* const kFunction = "RFValidateDataSetLLimit";
    RuleKey* rule = kor::LookUpRuleKey(r, key, level, kFunction);
    if (rule == nullptr || !kor::CheckEnd(end, kFunction)) return 0;
    // Only the value changes. How it is compared, or whether it is at all, depends on the type
    // stored for the same end.
    rule->limits[end].value = value;
    return 1;
}

extern "C" int RFValidateDataSetDLimit(int r, const char* key, int level, double value, int end) {
    static const char* const kFunction = "RFValidateDataSetDLimit";
    RuleKey* rule = kor::LookUpRuleKey(r, key, level, kFunction);
    if (rule == nullptr || !kor::CheckEnd(end, kFunction)) return 0;
    // A NaN limit would make every comparison false and fail every value.
    if (!std::isfinite(value))
        return Fail(KOR_ERR_ARGUMENT, kFunction, "limit %g of key '%s' is not a finite number", value, key);
    rule->limits[end].value = value;
    return 1;
}

extern "C" int RFValidateDataSetLimitType(int r, const char* key, int level, int type, int end) {
    static const char* const kFunction = "RFValidateDataSetLimitType";
    RuleKey* rule = kor::LookUpRuleKey(r, key, level, kFunction);
    if (rule == nullptr || !kor::CheckEnd(end, kFunction)) return 0;
    if (!kor::IsLimitType(type))
        return Fail(KOR_ERR_ARGUMENT, kFunction, "limit type %d of key '%s' is not %d to %d", type, key, KOR_LIMIT_NONE,
                    KOR_LIMIT_AT_LEAST);
    // KOR_LIMIT_NONE switches this end off but keeps its value, which applies again when another
    // type is set.
    rule->limits[end].type = type;
    return 1;
}

extern "C" int RFValidateDataSetNoCheck(int r, const char* key, int level, int flag) {
    static const char* const kFunction = "RFValidateDataSetNoCheck";
    RuleKey* rule = kor::LookUpRuleKey(r, key, level, kFunction);
    if (rule == nullptr) return 0;
    // The allowed texts and limits stay stored, so flag 0 brings them back into force.
    rule->noCheck = flag != 0;
    return 1;
}

// ---- Checking a data set -----------------------------------------------------------

extern "C" int RFMultiSetDataValidateSet(int h, int r, const char* set, int level, int flags) {
    static const char* const kFunction = "RFMultiSetDataValidateSet";
    kor::DataSet* data = nullptr;
    kor::Set* target = nullptr;
    Rules* rules = nullptr;
    if (!kor::LookUpCheck(h, r, set, level, kFunction, &data, &target, &rules)) return 0;
    if (flags != 0) return Fail(KOR_ERR_ARGUMENT, kFunction, "flags %d are not 0", flags);
    if (rules == nullptr) return 1;  // no rules: nothing to break
    for (const auto& rule : rules->keys) {
        if (!kor::AtLevel(*rule, level)) continue;
        // Returns 0 just as a recorded error does, so the return value alone does not tell the two
        // apart. A ruled key missing from the set fails here, while keys of the set that no rule
        // names are not looked at.
        if (!rule->Passes(target->FindKey(std::string_view(rule->name)))) return 0;  // a failed check, no error
    }
    return 1;
}

extern "C" int RFMultiSetDataCheckKey(int h, int r, const char* set, const char* key, int level, int* passed,
                                      char** rule, int* ruleLength) {
    static const char* const kFunction = "RFMultiSetDataCheckKey";
    kor::DataSet* data = nullptr;
    kor::Set* target = nullptr;
    Rules* rules = nullptr;
    if (!kor::LookUpCheck(h, r, set, level, kFunction, &data, &target, &rules)) return 0;
    if (key == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "key name is null");
    if (passed == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "passed address is null");
    return Guarded(kFunction, [&] {
        const kor::Key* value = target->FindKey(std::string_view(key));
        bool ruled = false;
        bool ok = true;
        std::string description;
        if (rules != nullptr) {
            for (const auto& candidate : rules->keys) {
                if (candidate->name != key || !kor::AtLevel(*candidate, level)) continue;
                ruled = true;
                // Passes comes first and the loop does not stop at a failure, because every
                // matching rule adds its description. One failure is final: at level 0, a pass at
                // level 1 and a failure at level 2 give 0.
                ok = candidate->Passes(value) && ok;
                kor::Join(&description, candidate->Describe(), "; ");
            }
        }
        // A missing key that a rule names is a failed check, not an error. A key that is present
        // but unruled passes with an empty description.
        if (!ruled && value == nullptr)
            return Fail(KOR_ERR_NOT_FOUND, kFunction, "set '%s' has no key '%s' and no rule names it", set, key);
        // Handing out the text can fail, so it comes before *passed is written; on failure the
        // caller's value stays untouched. A null `rule` means the caller does not want the text.
        if (rule != nullptr && !kor::HandOutText(description, rule, ruleLength, kFunction)) return 0;
        *passed = ok ? 1 : 0;
        return 1;
    });
}
