// korlib's validation rules.
//
// A Rules object holds named levels and rule keys, each identified by a key
// name and a level (a number above 0; level 0 in a validation call stands
// for every level). A rule key carries any of:
//   - allowed texts: the key's value in text form equals one of them;
//   - a lower and an upper limit, each a double with a limit type
//     (KOR_LIMIT_*; KOR_LIMIT_NONE leaves that end unchecked): the value
//     compared with the limit as "value OP limit", OP by the limit type;
//   - a no-check mark, which passes the key whatever else it carries.
// A rule key with none of them passes.
#ifndef KORLIB_RULES_H
#define KORLIB_RULES_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korlib.h"
#include "registry.h"

namespace kor {

struct Key;

struct Limit {
    double value = 0.0;
    int type = KOR_LIMIT_NONE;
};

struct RuleKey {
    static constexpr int kLower = 0;
    static constexpr int kUpper = 1;
    static constexpr int kEnds = 2;

    std::string name;
    int level = 0;
    std::vector<std::string> allowed;  // in the order given
    Limit limits[kEnds];
    bool noCheck = false;

    // Whether `key` (null: the set lacks it) meets this rule.
    bool Passes(const Key* key) const;
    // The rule in words: "one of: A, B", "1 <= value <= 200", "value >= 0",
    // "not checked"; empty for a rule key that checks nothing.
    std::string Describe() const;
};

class Rules : public Registered {
public:
    std::string name;
    std::map<int, std::string> levels;
    std::vector<std::unique_ptr<RuleKey>> keys;  // creation order

    // A copy of the levels and rule keys, named `copyName`. May throw
    // std::bad_alloc.
    std::unique_ptr<Rules> Copy(const std::string& copyName) const;
    RuleKey* Find(const std::string& key, int level) const;
    RuleKey* Add(const std::string& key, int level);
    // Whether `level` has a name or a rule key.
    bool HasLevel(int level) const;

private:
    std::map<std::pair<std::string, int>, RuleKey*> byKey_;
};

}  // namespace kor

#endif  // KORLIB_RULES_H
