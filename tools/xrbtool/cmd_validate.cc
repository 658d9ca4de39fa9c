// xrbtool validate: every key of the parameter set and of each material set
// checked against the rules that the library attaches to them.
#include <algorithm>
#include <functional>
#include <vector>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

// The rules are run once to gather the totals, the column widths and the broken results, and the
// output is printed from those. The exit status depends on broken rules alone: a file marked
// partial whose rules hold still gives kExitOk.
int RunValidate(const ValidateOptions& options) {
    XrbReader reader(options.file);
    // The first pass counts the results and keeps only the broken ones (and
    // the column widths); --all shows every result from a second pass.
    int64_t checked = 0;
    std::vector<XrbReader::RuleResult> broken;
    size_t blockWidth = 0;
    size_t keyWidth = 0;
    // The widths are measured over passing results too, because --all prints them in the same
    // columns. Only broken results are copied, so memory grows with the failures and not with the
    // keys checked.
    reader.CheckRules([&](const XrbReader::RuleResult& r) {
        ++checked;
        blockWidth = std::max(blockWidth, r.block.size());
        keyWidth = std::max(keyWidth, r.key.size());
        if (!r.passed) broken.push_back(r);
    });
    // Both output formats go through this one function, so they list the same results in the same
    // order. The counts stay those of the first pass, since the callbacks given here only print.
    const auto shown = [&](const std::function<void(const XrbReader::RuleResult&)>& show) {
        if (options.all) {
            reader.CheckRules(show);
        } else {
            for (const XrbReader::RuleResult& r : broken) show(r);
        }
    };
    const unsigned partialFlag = RFXRBLibGetPartial(reader.lib());

    Out out(stdout);
    if (options.format == Format::Json) {
        out << "{\"file\": " << JsonString(options.file) << ", \"partial\": " << static_cast<int>(partialFlag)
            << ", \"checked\": " << checked << ", \"broken\": " << static_cast<int64_t>(broken.size())
            << ", \"results\": [";
        // The separator is written before a result, so no comma trails the last one; without
        // results the array closes as "[]".
        bool first = true;
        shown([&](const XrbReader::RuleResult& r) {
            out << (first ? "\n  " : ",\n  ");
            first = false;
            out << "{\"block\": " << JsonString(r.block) << ", \"key\": " << JsonString(r.key)
                << ", \"value\": " << JsonValue(r.value) << ", \"rule\": " << JsonString(r.rule)
                << ", \"passed\": " << (r.passed ? "true" : "false") << '}';
        });
        out << "]}\n";
    } else {
        shown([&](const XrbReader::RuleResult& r) {
            std::string block = r.block;
            // The widths are maxima over the same results, so resize pads with spaces and does not
            // cut a name short.
            block.resize(blockWidth, ' ');
            std::string key = r.key;
            key.resize(keyWidth, ' ');
            out << (r.passed ? "pass  " : "FAIL  ") << block << "  " << key << " = " << FormatValue(r.value);
            if (!r.rule.empty()) out << "  rule: " << r.rule;
            out << '\n';
        });
        out << checked << " keys checked in the parameter set and " << reader.materialCount() << " material set"
            << (reader.materialCount() == 1 ? "" : "s") << ": ";
        if (broken.empty())
            out << "every rule holds";
        else
            out << static_cast<int64_t>(broken.size()) << " rule" << (broken.size() == 1 ? "" : "s") << " broken";
        out << "; the header record marks the file " << (partialFlag ? "partial" : "complete") << '\n';
    }
    out.Flush();
    return broken.empty() ? kExitOk : kExitFinding;
}

}  // namespace xrbtool
