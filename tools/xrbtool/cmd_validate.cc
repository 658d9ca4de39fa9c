// xrbtool validate: every key of the parameter set and of each material set
// checked against the rules that the library attaches to them.
#include <algorithm>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

int RunValidate(const ValidateOptions& options) {
    XrbReader reader(options.file);
    std::vector<XrbReader::RuleResult> results = reader.CheckRules();
    size_t broken = static_cast<size_t>(
        std::count_if(results.begin(), results.end(), [](const XrbReader::RuleResult& r) { return !r.passed; }));
    const unsigned partialFlag = RFXRBLibGetPartial(reader.lib());

    Out out(stdout);
    if (options.format == Format::Json) {
        out << "{\"file\": " << JsonString(options.file) << ", \"partial\": " << static_cast<int>(partialFlag)
            << ", \"checked\": " << static_cast<int64_t>(results.size())
            << ", \"broken\": " << static_cast<int64_t>(broken) << ", \"results\": [";
        bool first = true;
        for (const XrbReader::RuleResult& r : results) {
            if (r.passed && !options.all) continue;
            out << (first ? "\n  " : ",\n  ");
            first = false;
            out << "{\"block\": " << JsonString(r.block) << ", \"key\": " << JsonString(r.key)
                << ", \"value\": " << JsonValue(r.value) << ", \"rule\": " << JsonString(r.rule)
                << ", \"passed\": " << (r.passed ? "true" : "false") << '}';
        }
        out << "]}\n";
    } else {
        size_t blockWidth = 0;
        size_t keyWidth = 0;
        for (const XrbReader::RuleResult& r : results) {
            blockWidth = std::max(blockWidth, r.block.size());
            keyWidth = std::max(keyWidth, r.key.size());
        }
        for (const XrbReader::RuleResult& r : results) {
            if (r.passed && !options.all) continue;
            std::string block = r.block;
            block.resize(blockWidth, ' ');
            std::string key = r.key;
            key.resize(keyWidth, ' ');
            out << (r.passed ? "pass  " : "FAIL  ") << block << "  " << key << " = " << FormatValue(r.value);
            if (!r.rule.empty()) out << "  rule: " << r.rule;
            out << '\n';
        }
        out << results.size() << " keys checked in the parameter set and " << reader.materialCount()
            << " material set" << (reader.materialCount() == 1 ? "" : "s") << ": ";
        if (broken == 0)
            out << "every rule holds";
        else
            out << static_cast<int64_t>(broken) << " rule" << (broken == 1 ? "" : "s") << " broken";
        out << "; the header record marks the file " << (partialFlag ? "partial" : "complete") << '\n';
    }
    out.Flush();
    return broken == 0 ? kExitOk : kExitFinding;
}

}  // namespace xrbtool
