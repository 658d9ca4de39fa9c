// xrbtool: inspect, check, compare and generate XRB files.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "damage_options.h"
#include "korlib.h"
#include "output.h"
#include "xrbfile.h"

#ifndef XRBTOOL_VERSION
#  define XRBTOOL_VERSION "unknown"
#endif

namespace xrbtool {

std::string VersionText() {
    // The tool is built with the libraries of the same release.
    std::string text = "xrbtool " XRBTOOL_VERSION ", xrblib " XRBTOOL_VERSION;
    int major = 0, minor = 0, build = 0;
    const char* date = nullptr;
    const char* time = nullptr;
    if (RFVersionGet("XRBLIB", &major, &minor, &build, &date, &time)) {
        if (date && *date) text += std::string(" built ") + date + (time && *time ? std::string(" ") + time : "");
        // The library's registration with korlib, which hosts may rely on,
        // keeps its own numbers.
        text += " (registered as XRBLIB " + std::to_string(major) + "." + std::to_string(minor) + "." +
                std::to_string(build) + ")";
    } else {
        text += " (the library registered no version)";
    }
    return text;
}

namespace {

const std::map<std::string, Format> kFormats{{"text", Format::Text}, {"json", Format::Json}, {"csv", Format::Csv}};

// --format NAME, one of `names`; the name is turned into a Format after
// parsing.
CLI::Option* AddFormat(CLI::App* command, std::string* name, const std::vector<std::string>& names,
                       const std::string& help) {
    return command->add_option("--format", *name, help)->check(CLI::IsMember(names))->default_val("text");
}
const std::map<std::string, Section> kSections{{"header", Section::Header},
                                               {"parameter", Section::Parameter},
                                               {"loads", Section::Loads},
                                               {"materials", Section::Materials},
                                               {"points", Section::Points}};

// The number `text` gives, all of it; false when it is not one.
template <typename T>
bool ParseWhole(const std::string& text, T* value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto result = std::from_chars(begin, end, *value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// A validator of option values that says in words why it refuses one: the
// value must be a number of type T (a whole number for integer types) that
// `accept` takes; `rule` says what it takes ("> 0", "in 1..200").
template <typename T, typename Accept>
CLI::Validator NumberValidator(std::string rule, Accept accept) {
    const char* kind = std::is_integral_v<T> ? "a whole number" : "a number";
    return CLI::Validator(
        [rule, accept, kind](std::string& text) -> std::string {
            T value{};
            if (!ParseWhole(text, &value)) return "\"" + text + "\" is not " + kind;
            return accept(value) ? std::string() : "must be " + rule + ", not " + text;
        },
        "NUMBER " + rule);
}

// A number of 0 or more (--abs, --rel), a count of 0 or more (--max, --head).
const CLI::Validator kNonNegative = NumberValidator<double>("0 or more", [](double value) { return value >= 0.0; });
const CLI::Validator kCount = NumberValidator<int64_t>("0 or more", [](int64_t value) { return value >= 0; });

// A number above 0.
template <typename T>
CLI::Validator Positive() {
    return NumberValidator<T>("> 0", [](T value) { return value > 0; });
}

// A number in [low, high]; the bounds as their shortest text.
template <typename T>
CLI::Validator Within(T low, T high) {
    std::string rule;
    if constexpr (std::is_integral_v<T>) {
        rule = "in " + std::to_string(low) + ".." + std::to_string(high);
    } else {
        rule = "in " + FormatReal(low) + ".." + FormatReal(high);
    }
    return NumberValidator<T>(rule, [low, high](T value) { return value >= low && value <= high; });
}

// The number of single-character edits that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// 'unknown <what> "<word>"' and the nearest of `names`, or all of them
// after `listIntro` when none is near.
std::string UnknownMessage(const std::string& what, const std::string& word, const std::vector<std::string>& names,
                           const std::string& listIntro) {
    std::string nearest;
    size_t best = std::string::npos;
    for (const std::string& name : names) {
        size_t distance = name.rfind(word, 0) == 0 ? 0 : EditDistance(word, name);
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    std::string message = "unknown " + what + " \"" + word + "\"";
    // A suggestion only when it is plausibly a slip: at most two edits, and
    // fewer than the word has letters.
    if (best <= 2 && best < word.size()) return message + "; did you mean " + nearest + "?";
    return message + "; " + listIntro + JoinNames(names);
}

// The message for a command line that names no known subcommand: the word
// that stands where the subcommand should, and the nearest name to it.
std::string MissingCommandMessage(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(command->get_name());
    std::string word;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            word = argv[i];
            break;
        }
    }
    if (word.empty()) return "a command is required: " + JoinNames(names);
    return UnknownMessage("command", word, names, "the commands are ");
}

// The message for a command line with an option that no command knows
// ("--fromat"), or "" when every option is known.
std::string UnknownOptionMessage(const CLI::App& app, int argc, char** argv) {
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    std::vector<const CLI::App*> scopes{&app};
    scopes.insert(scopes.end(), parsed.begin(), parsed.end());
    std::vector<std::string> names;
    for (const CLI::App* scope : scopes)
        for (const CLI::Option* option : scope->get_options())
            for (const std::string& name : option->get_lnames())
                if (std::find(names.begin(), names.end(), "--" + name) == names.end()) names.push_back("--" + name);
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") break;
        if (word.rfind("--", 0) != 0) continue;
        word = word.substr(0, word.find('='));
        if (std::find(names.begin(), names.end(), word) != names.end()) continue;
        std::string where = parsed.empty() ? "xrbtool" : parsed.back()->get_name();
        return UnknownMessage("option", word, names, "the options of " + where + " are ");
    }
    return "";
}

// One line on stderr for a command line that cannot be parsed, naming the
// subcommand whose help explains it.
int UsageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    std::string where = "xrbtool";
    for (const CLI::App* command : app.get_subcommands()) where += " " + command->get_name();
    std::string message = error.what();
    if (dynamic_cast<const CLI::RequiredError*>(&error) && app.get_subcommands().empty()) {
        message = MissingCommandMessage(app, argc, argv);
    } else if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::string unknown = UnknownOptionMessage(app, argc, argv);
        if (!unknown.empty()) message = unknown;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "xrbtool: %s (see %s --help)\n", message.c_str(), where.c_str());
    return kExitError;
}

const char kExitStatus[] =
    "Exit status: 0 success, 1 a finding (partial, different, broken rule, no such point), "
    "2 an error (unreadable or damaged file, bad arguments).";

}  // namespace

int Main(int argc, char** argv) {
    CLI::App app{"Inspect, check, compare and generate XRB fatigue analysis files.", "xrbtool"};
    app.footer(kExitStatus);
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "No progress bar");
    app.set_version_flag(
        "--version", [] { return VersionText(); }, "Print the tool's and the library's version");

    InfoOptions info;
    CLI::App* infoCmd =
        app.add_subcommand("info",
                           "The header record, the numbers of load cases and materials, the file size and a verdict: "
                           "complete, partial, damaged or not an XRB file");
    infoCmd->add_option("FILE", info.file, "XRB file")->required();
    std::string infoFormat, dumpFormat, getFormat, validateFormat;
    AddFormat(infoCmd, &infoFormat, {"text", "json"}, "text or json");
    infoCmd->add_flag("--quick", info.quick, "Check the header record and the description only, not the data points");
    infoCmd->footer("Exit status: 0 complete, 1 partial, 2 damaged or unreadable.");

    DumpOptions dump;
    std::vector<std::string> sectionNames;
    CLI::App* dumpCmd =
        app.add_subcommand("dump", "The header, parameter, load-case and material sets and the data points");
    dumpCmd->add_option("FILE", dump.file, "XRB file")->required();
    AddFormat(dumpCmd, &dumpFormat, {"text", "json", "csv"},
              "text, json (one document) or csv (one row per data point)");
    dumpCmd
        ->add_option("--section", sectionNames,
                     "Only these sections: header, parameter, loads, materials, points (repeatable)")
        ->check(CLI::IsMember({"header", "parameter", "loads", "materials", "points"}))
        ->delimiter(',');
    dumpCmd->add_flag("--histograms", dump.histograms, "Include every data point's histogram cells");
    dumpCmd->add_option("--node", dump.nodes, "Only data points of these nodes, e.g. 5 or 1..100,200");
    dumpCmd->add_option("--element", dump.elements, "Only data points of these elements, e.g. 7 or 1..10");
    dumpCmd
        ->add_option("--fields", dump.fields,
                     "Only these keys of each data point, in this order, e.g. "
                     "NodeNumber,ElementNumber,MaxStress")
        ->delimiter(',');
    dumpCmd->add_option("--rows", dump.rows,
                        "Only the data points of these rows of storage order, 0-based and "
                        "inclusive: A..B, or A.. to the end");
    dumpCmd->add_option("--head", dump.head, "At most this many data points (after the other filters)")->check(kCount);
    dumpCmd->footer(std::string("A data point's reals are float32 in the file; each prints as the shortest text that "
                                "reads back as that float32. Description reals print as the shortest text of their "
                                "double.\n") +
                    kExitStatus);

    GetOptions get;
    CLI::App* getCmd = app.add_subcommand("get", "One data point by node and element, with its histogram");
    getCmd->add_option("FILE", get.file, "XRB file")->required();
    getCmd->add_option("NODE", get.node, "Node number")->required();
    getCmd->add_option("ELEMENT", get.element, "Element number")->required();
    AddFormat(getCmd, &getFormat, {"text", "json"}, "text or json");
    getCmd->footer("Exit status: 0 found, 1 no such data point, 2 an error.");

    ValidateOptions validate;
    CLI::App* validateCmd =
        app.add_subcommand("validate", "Every rule that the parameter set and each material set break");
    validateCmd->add_option("FILE", validate.file, "XRB file")->required();
    AddFormat(validateCmd, &validateFormat, {"text", "json"}, "text or json");
    validateCmd->add_flag("--all", validate.all, "List the keys that pass too");
    validateCmd->footer("Exit status: 0 every rule holds, 1 a rule is broken, 2 an error.");

    DiffOptions diff;
    CLI::App* diffCmd = app.add_subcommand(
        "diff", "Compare two files: description values key by key, data points matched by node and element");
    diffCmd->add_option("A", diff.fileA, "First XRB file")->required();
    diffCmd->add_option("B", diff.fileB, "Second XRB file")->required();
    diffCmd->add_option("--abs", diff.absTolerance, "Absolute tolerance on real values")->check(kNonNegative);
    diffCmd->add_option("--rel", diff.relTolerance, "Relative tolerance on real values")->check(kNonNegative);
    diffCmd->add_option("--max", diff.maxReported, "Report at most this many differences (0: all)")->check(kCount);
    diffCmd->add_flag("--description-only", diff.descriptionOnly, "Compare the description, not the data points");
    std::string diffFormat;
    AddFormat(diffCmd, &diffFormat, {"text", "json"}, "text, or json (one document with every difference)");
    diffCmd->footer(
        "Real values a and b are equal when |a - b| <= abs or |a - b| <= rel * max(|a|, |b|).\n"
        "Exit status: 0 equal, 1 different, 2 an error.");

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand("demo", "Write a realistic sample file, the same for the same seed");
    demoCmd->add_option("FILE", demo.file, "XRB file to write (replaced when it exists)")->required();
    demoCmd->add_option("--points", demo.points, "Number of data points")->check(Within<int64_t>(0, 200000000));
    demoCmd->add_option("--load-cases", demo.loadCases, "Number of load cases")->check(Within(1, 200));
    demoCmd->add_option("--materials", demo.materials, "Number of materials, one group of elements each")
        ->check(Within(1, 100));
    demoCmd->add_option("--seed", demo.seed, "Seed of the generator");
    demoCmd->add_option("--range-bins", demo.rangeBins, "Range bins of each histogram")->check(Within(1, 4096));
    demoCmd->add_option("--mean-bins", demo.meanBins, "Mean bins of each histogram (1: range only)")
        ->check(Within(1, 4096));
    demoCmd->footer(kExitStatus);

    DamageOptions damage;
    std::string damageFormat;
    double targetLife = 0.0;
    CLI::App* damageCmd = app.add_subcommand(
        "damage", "Palmgren-Miner damage and life of every data point from its histogram, for an S-N curve");
    damageCmd->add_option("FILE", damage.file, "XRB file")->required();
    damageCmd
        ->add_option("--curve", damage.curves,
                     "S-N curve S = SRI1 * N^b1, with slope b2 beyond the transition life Nc1; the first for "
                     "material 0, the next for material 1, ... (repeatable)")
        ->type_name("SRI1,b1[,Nc1,b2]")
        ->allow_extra_args(false);
    AddDamageOptions(damageCmd, &damage);
    damageCmd->add_option("--group", damage.groups, "Records of group GROUP use material MATERIAL (repeatable)")
        ->type_name("GROUP=MATERIAL")
        ->allow_extra_args(false);
    damageCmd->add_option("--scale", damage.scale, "Load scale factor on range and mean")->check(Positive<double>());
    damageCmd->add_option("--correction", damage.correction,
                          "Mean-stress correction: none, goodman, gerber, interpolate, swt, walker:G, morrow:SF, "
                          "fkm:M[,M2] (default: the file's StressDamageModel)");
    CLI::Option* targetOption =
        damageCmd->add_option("--target-life", targetLife, "Also the load scale at which the life is this")
            ->check(Positive<double>());
    damageCmd->add_option("--tolerance", damage.tolerance, "Relative tolerance of that scale")
        ->check(Within(1e-15, 0.5));
    damageCmd->add_option("--worst", damage.worst, "Only the N points of most damage, worst first")
        ->check(Positive<int64_t>());
    AddFormat(damageCmd, &damageFormat, {"text", "json", "csv"}, "text, json or csv (one row per data point)");
    damageCmd->footer("Lives are in the file's EquivUnits. " + std::string(kExitStatus));
    RainflowOptions rainflow;
    std::string rainflowFormat;
    CLI::App* rainflowCmd =
        app.add_subcommand("rainflow", "Rainflow cycles of a column of numbers, or their histogram");
    rainflowCmd->add_option("SERIES", rainflow.series, "Text or CSV file of the stress history (-: standard input)")
        ->required();
    rainflowCmd->add_option("--column", rainflow.column, "Column name or 0-based index (default: the first)");
    rainflowCmd->add_option("--method", rainflow.method, "astm or four-point");
    rainflowCmd->add_option("--residue", rainflow.residue, "half, discard, full or repeated");
    rainflowCmd->add_option("--gate", rainflow.gate, "Drop reversals smaller than this")->check(kNonNegative);
    rainflowCmd->add_option("--shape", rainflow.shape, "Print the histogram of this shape")
        ->type_name("RB,RW,MB,MIN,MW");
    rainflowCmd->add_flag("--clip", rainflow.clip, "Count cycles outside the shape in its edge bins");
    AddFormat(rainflowCmd, &rainflowFormat, {"text", "json", "csv"}, "text, json or csv");
    rainflowCmd->footer(kExitStatus);
    RecoverOptions recover;
    CLI::App* recoverCmd =
        app.add_subcommand("recover",
                           "Salvage the data points of a broken file into a new one (BROKEN OUT), or roll back an "
                           "interrupted update (FILE)");
    recoverCmd->add_option("FILE", recover.file, "The broken file, or the file whose update was interrupted")
        ->required();
    recoverCmd->add_option("OUT", recover.out, "The file to write the salvaged points to (a new file)");
    recoverCmd->add_option("--description-from", recover.descriptionFrom,
                           "An XRB file whose description and header values OUT gets (default: BROKEN's own, when "
                           "it can be read, else the schema's)");
    recoverCmd->add_flag("--force", recover.force, "Replace OUT when it exists");
    recoverCmd->footer(
        "The salvage keeps every data point whose record, histogram and link check out: a damaged point costs "
        "that point, and the walk goes on behind it. It lists each stretch lost and each value changed (a real "
        "that is not finite is kept as -3.40282347e+38) with its row and offset. OUT is never BROKEN or its "
        "journal, gets BROKEN's permissions, and is written whole or not at all. A file that another process is "
        "writing is refused. Exit status: 0 when every data point the header record counts was kept unchanged, 1 "
        "when points were lost or changed or none was kept, 2 on an error, 3 when another process is writing the "
        "file.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return UsageError(app, e, argc, argv);
    }
    SetQuiet(quiet);

    for (const std::string& name : sectionNames) dump.sections.push_back(kSections.at(name));
    info.format = kFormats.at(infoFormat);
    dump.format = kFormats.at(dumpFormat);
    get.format = kFormats.at(getFormat);
    validate.format = kFormats.at(validateFormat);
    diff.format = kFormats.at(diffFormat);
    if (rainflowCmd->parsed()) rainflow.format = kFormats.at(rainflowFormat);
    if (damageCmd->parsed()) {
        damage.format = kFormats.at(damageFormat);
        if (targetOption->count() > 0) damage.targetLife = targetLife;
    }

    try {
        if (infoCmd->parsed()) return RunInfo(info);
        if (dumpCmd->parsed()) return RunDump(dump);
        if (getCmd->parsed()) return RunGet(get);
        if (validateCmd->parsed()) return RunValidate(validate);
        if (diffCmd->parsed()) return RunDiff(diff);
        if (demoCmd->parsed()) return RunDemo(demo);
        if (damageCmd->parsed()) return RunDamage(damage);
        if (recoverCmd->parsed()) return RunRecover(recover);
        if (rainflowCmd->parsed()) return RunRainflow(rainflow);
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", e.what());
        return e.status();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", e.what());
        return kExitError;
    }
    return kExitError;
}

}  // namespace xrbtool

int main(int argc, char** argv) { return xrbtool::Main(argc, argv); }
