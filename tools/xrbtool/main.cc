// xrbtool: inspect, check, compare and generate XRB files.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "damage_options.h"
#include "korlib.h"
#include "number_options.h"
#include "output.h"
#include "xrbfile.h"

#ifndef XRBTOOL_VERSION
// Has to be a string literal, because VersionText joins it to the literals beside it at compile
// time.
#  define XRBTOOL_VERSION "unknown"
#endif

namespace xrbtool {

// Builds the line in up to three parts: the release both programs share, the build date, and the
// numbers the library registered. A failed lookup is reported in the text and is not an error.
std::string VersionText() {
    // The tool is built with the libraries of the same release.
    std::string text = "xrbtool " XRBTOOL_VERSION ", xrblib " XRBTOOL_VERSION;
    int major = 0, minor = 0, build = 0;
    const char* date = nullptr;
    const char* time = nullptr;
    if (RFVersionGet("XRBLIB", &major, &minor, &build, &date, &time)) {
        // The date is added only when it is neither null nor empty, and the time only behind a
        // date.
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

// The run functions look names up with at(), which throws for a missing key, so each name offered
// to AddFormat needs an entry here.
const std::map<std::string, Format> kFormats{{"text", Format::Text}, {"json", Format::Json}, {"csv", Format::Csv}};

// --format NAME, one of `names`; the name is turned into a Format after
// parsing.
CLI::Option* AddFormat(CLI::App* command, std::string* name, const std::vector<std::string>& names,
                       const std::string& help) {
    // default_val also writes "text" into *name, so the later lookup in kFormats finds a valid
    // name even when --format is absent. IsMember refuses other names during the parse. The option
    // refers to *name, which must therefore live until the parse is over.
    return command->add_option("--format", *name, help)->check(CLI::IsMember(names))->default_val("text");
}
const std::map<std::string, Section> kSections{{"header", Section::Header},
                                               {"parameter", Section::Parameter},
                                               {"loads", Section::Loads},
                                               {"materials", Section::Materials},
                                               {"points", Section::Points}};

// The number of single-character edits that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    // Levenshtein distance with a single row in place of the full table. After i rounds, row[j] is
    // the distance between the first i characters of a and the first j of b. A swap of neighbours
    // costs two: "ifno" and "info" differ by two substitutions.
    std::vector<size_t> row(b.size() + 1);
    // Turning an empty text into the first j characters of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the value of the previous round. It is saved before being
            // overwritten, because the next column needs it as its diagonal. The three candidates
            // below are a deletion, an insertion, and a match or substitution.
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
    // Starts at the largest size_t so that the first name replaces it. With no names at all it
    // stays there, and the test below then suggests nothing.
    size_t best = std::string::npos;
    for (const std::string& name : names) {
        // A word that begins a name counts as distance 0, so "val" leads to validate although five
        // letters are missing.
        size_t distance = name.rfind(word, 0) == 0 ? 0 : EditDistance(word, name);
        // The strict comparison keeps the earlier name on a tie: "d" begins dump, diff, demo and
        // damage, and the first one registered wins.
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    // "ifno" is 2 edits from info and has 4 letters, so info is suggested. "xyz" is at least 3
    // edits from each command, so the message lists them all.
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
    // The overload with a filter goes through the registered subcommands; the one without
    // arguments returns only those found on the command line, and here there are none.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(command->get_name());
    std::string word;
    // The main program's own options are flags without a value, so the first argument that does
    // not start with '-' stands where the subcommand should. A new main option that takes a value
    // would break this, as its value would be picked up instead.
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
    // Without a filter this returns the subcommands the parse has recognized, so the function is
    // of use only after a parse.
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    // The main program's options may also follow a subcommand, because Main turns on fallthrough,
    // so both sets of names count as known.
    std::vector<const CLI::App*> scopes{&app};
    scopes.insert(scopes.end(), parsed.begin(), parsed.end());
    std::vector<std::string> names;
    // get_lnames gives long names without their dashes, which are put back to compare with the
    // arguments. The search before each push_back keeps a name that several scopes share, such as
    // --help, from being listed twice.
    for (const CLI::App* scope : scopes)
        for (const CLI::Option* option : scope->get_options())
            for (const std::string& name : option->get_lnames())
                if (std::find(names.begin(), names.end(), "--" + name) == names.end()) names.push_back("--" + name);
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Everything behind a bare "--" is positional, even when it starts with dashes.
        if (word == "--") break;
        if (word.rfind("--", 0) != 0) continue;
        // Cuts off an attached value, so "--fromat=json" is compared as "--fromat". Without '='
        // the find returns npos and the word stays whole.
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
    // Becomes "xrbtool dump" when dump was recognized, so the hint at the end points to that
    // command's help and not to the general one.
    std::string where = "xrbtool";
    for (const CLI::App* command : app.get_subcommands()) where += " " + command->get_name();
    std::string message = error.what();
    // RequiredError is also thrown when a recognized command lacks an argument such as FILE, and
    // the library's message serves for that. An empty list of parsed commands singles out the case
    // where the command itself is missing.
    if (dynamic_cast<const CLI::RequiredError*>(&error) && app.get_subcommands().empty()) {
        message = MissingCommandMessage(app, argc, argv);
    } else if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // Empty when the surplus argument is not an unknown long option, for example one
        // positional too many; the library's message then stays.
        const std::string unknown = UnknownOptionMessage(app, argc, argv);
        if (!unknown.empty()) message = unknown;
    }
    // stdout is buffered, so it is flushed first to put earlier output ahead of the message when
    // both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "xrbtool: %s (see %s --help)\n", message.c_str(), where.c_str());
    return kExitError;
}

// Shared by the commands whose statuses need no more detail than this; info, get, validate, diff
// and recover have footers of their own.
const char kExitStatus[] =
    "Exit status: 0 success, 1 a finding (partial, different, broken rule, no such point), "
    "2 an error (unreadable or damaged file, bad arguments).";

// A subcommand and what runs it once its options are parsed.
struct Command {
    // Owned by the main CLI::App, so it is valid only as long as that object.
    CLI::App* app;
    // Its captured shared_ptrs keep the option structures alive once the Add function has
    // returned. The registered options refer to those structures, so a Command has to live through
    // the parse as well as the run.
    std::function<int()> run;
};

Command AddInfoCommand(CLI::App& app) {
    // Shared ownership is needed because this function returns before the parse fills the fields.
    // A local variable would be gone by then. The other Add functions use the same pattern.
    auto info = std::make_shared<InfoOptions>();
    auto format = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("info",
                           "The header record, the numbers of load cases and materials, the file size and a verdict: "
                           "complete, partial, damaged or not an XRB file");
    command->add_option("FILE", info->file, "XRB file")->required();
    AddFormat(command, format.get(), {"text", "json"}, "text or json");
    command->add_flag("--quick", info->quick, "Check the header record and the description only, not the data points");
    command->footer(
        "Exit status: 0 complete, 1 partial, 2 damaged or unreadable, 3 being updated by another process, 4 an "
        "interrupted update that xrbtool recover FILE rolls back.");
    // The name is converted here and not at registration, since the user's choice is known only
    // after the parse.
    return {command, [info, format] {
                info->format = kFormats.at(*format);
                return RunInfo(*info);
            }};
}

Command AddDumpCommand(CLI::App& app) {
    auto dump = std::make_shared<DumpOptions>();
    auto format = std::make_shared<std::string>();
    // Section names are collected as text, checked against the allowed names during the parse, and
    // turned into Section values when the command runs.
    auto sectionNames = std::make_shared<std::vector<std::string>>();
    CLI::App* command =
        app.add_subcommand("dump", "The header, parameter, load-case and material sets and the data points");
    command->add_option("FILE", dump->file, "XRB file")->required();
    AddFormat(command, format.get(), {"text", "json", "csv"},
              "text, json (one document) or csv (one row per data point)");
    // The delimiter splits one argument, so "--section header,loads" and two separate --section
    // options give the same list.
    command
        ->add_option("--section", *sectionNames,
                     "Only these sections: header, parameter, loads, materials, points (repeatable)")
        ->check(CLI::IsMember({"header", "parameter", "loads", "materials", "points"}))
        ->delimiter(',');
    command->add_flag("--histograms", dump->histograms, "Include every data point's histogram cells");
    command->add_option("--node", dump->nodes, "Only data points of these nodes, e.g. 5 or 1..100,200");
    command->add_option("--element", dump->elements, "Only data points of these elements, e.g. 7 or 1..10");
    command
        ->add_option("--fields", dump->fields,
                     "Only these keys of each data point, in this order, e.g. "
                     "NodeNumber,ElementNumber,MaxStress")
        ->delimiter(',');
    command->add_option("--rows", dump->rows,
                        "Only the data points of these rows of storage order, 0-based and "
                        "inclusive: A..B, or A.. to the end");
    command->add_option("--head", dump->head, "At most this many data points (after the other filters)")->check(kCount);
    command->footer(std::string("A data point's reals are float32 in the file; each prints as the shortest text that "
                                "reads back as that float32. Description reals print as the shortest text of their "
                                "double.\n") +
                    kExitStatus);
    return {command, [dump, format, sectionNames] {
                // Sections keep the order in which they were typed. Without --section the list
                // stays empty, which stands for all of them.
                for (const std::string& name : *sectionNames) dump->sections.push_back(kSections.at(name));
                dump->format = kFormats.at(*format);
                return RunDump(*dump);
            }};
}

Command AddGetCommand(CLI::App& app) {
    auto get = std::make_shared<GetOptions>();
    auto format = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("get", "One data point by node and element, with its histogram");
    // Positional arguments are filled in the order of registration, so these three calls fix the
    // order FILE NODE ELEMENT.
    command->add_option("FILE", get->file, "XRB file")->required();
    command->add_option("NODE", get->node, "Node number")->required();
    command->add_option("ELEMENT", get->element, "Element number")->required();
    AddFormat(command, format.get(), {"text", "json"}, "text or json");
    command->footer("Exit status: 0 found, 1 no such data point, 2 an error.");
    return {command, [get, format] {
                get->format = kFormats.at(*format);
                return RunGet(*get);
            }};
}

Command AddValidateCommand(CLI::App& app) {
    auto validate = std::make_shared<ValidateOptions>();
    auto format = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("validate", "Every rule that the parameter set and each material set break");
    command->add_option("FILE", validate->file, "XRB file")->required();
    AddFormat(command, format.get(), {"text", "json"}, "text or json");
    command->add_flag("--all", validate->all, "List the keys that pass too");
    command->footer("Exit status: 0 every rule holds, 1 a rule is broken, 2 an error.");
    return {command, [validate, format] {
                validate->format = kFormats.at(*format);
                return RunValidate(*validate);
            }};
}

Command AddDiffCommand(CLI::App& app) {
    auto diff = std::make_shared<DiffOptions>();
    auto format = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "diff", "Compare two files: description values key by key, data points matched by node and element");
    command->add_option("A", diff->fileA, "First XRB file")->required();
    command->add_option("B", diff->fileB, "Second XRB file")->required();
    // Both tolerances default to 0, and by the rule in the footer two reals are then equal only
    // when their difference is exactly 0.
    command->add_option("--abs", diff->absTolerance, "Absolute tolerance on real values")->check(kNonNegative);
    command->add_option("--rel", diff->relTolerance, "Relative tolerance on real values")->check(kNonNegative);
    command->add_option("--max", diff->maxReported, "Report at most this many differences (0: all)")->check(kCount);
    command->add_flag("--description-only", diff->descriptionOnly, "Compare the description, not the data points");
    AddFormat(command, format.get(), {"text", "json"}, "text, or json (one document with every difference)");
    command->footer(
        "Real values a and b are equal when |a - b| <= abs or |a - b| <= rel * max(|a|, |b|).\n"
        "Exit status: 0 equal, 1 different, 2 an error.");
    return {command, [diff, format] {
                diff->format = kFormats.at(*format);
                return RunDiff(*diff);
            }};
}

Command AddDemoCommand(CLI::App& app) {
    auto demo = std::make_shared<DemoOptions>();
    CLI::App* command = app.add_subcommand("demo", "Write a realistic sample file, the same for the same seed");
    command->add_option("FILE", demo->file, "XRB file to write (replaced when it exists)")->required();
    // The limit type is spelled out because the literals are int while points is an int64_t.
    command->add_option("--points", demo->points, "Number of data points")->check(Within<int64_t>(0, 200000000));
    command->add_option("--load-cases", demo->loadCases, "Number of load cases")->check(Within(1, 200));
    command->add_option("--materials", demo->materials, "Number of materials, one group of elements each")
        ->check(Within(1, 100));
    command->add_option("--seed", demo->seed, "Seed of the generator");
    command->add_option("--range-bins", demo->rangeBins, "Range bins of each histogram")->check(Within(1, 4096));
    command->add_option("--mean-bins", demo->meanBins, "Mean bins of each histogram (1: range only)")
        ->check(Within(1, 4096));
    command->footer(kExitStatus);
    // There is no --format here, so the options are the only thing the lambda has to keep alive.
    return {command, [demo] { return RunDemo(*demo); }};
}

Command AddDamageCommand(CLI::App& app) {
    auto damage = std::make_shared<DamageOptions>();
    auto format = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "damage", "Palmgren-Miner damage and life of every data point from its histogram, for an S-N curve");
    command->add_option("FILE", damage->file, "XRB file")->required();
    // Passes a plain pointer that the option callbacks keep. It stays valid because the lambda
    // returned below shares ownership of the same object.
    AddDamageOptions(command, damage.get());
    command->add_option("--worst", damage->worst, "Only the N points of most damage, worst first")
        ->check(Positive<int64_t>());
    AddFormat(command, format.get(), {"text", "json", "csv"}, "text, json or csv (one row per data point)");
    command->footer("Lives are in the file's EquivUnits. " + std::string(kExitStatus));
    return {command, [damage, format] {
                damage->format = kFormats.at(*format);
                return RunDamage(*damage);
            }};
}

Command AddRainflowCommand(CLI::App& app) {
    auto rainflow = std::make_shared<RainflowOptions>();
    auto format = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("rainflow", "Rainflow cycles of a column of numbers, or their histogram");
    command->add_option("SERIES", rainflow->series, "Text or CSV file of the stress history (-: standard input)")
        ->required();
    command->add_option("--column", rainflow->column, "Column name or 0-based index (default: the first)");
    command->add_option("--method", rainflow->method, "astm or four-point");
    command->add_option("--residue", rainflow->residue, "half, discard, full or repeated");
    command->add_option("--gate", rainflow->gate, "Drop reversals smaller than this")->check(kNonNegative);
    command->add_option("--shape", rainflow->shape, "Print the histogram of this shape")->type_name("RB,RW,MB,MIN,MW");
    command->add_flag("--clip", rainflow->clip, "Count cycles outside the shape in its edge bins");
    AddFormat(command, format.get(), {"text", "json", "csv"}, "text, json or csv");
    command->footer(kExitStatus);
    return {command, [rainflow, format] {
                rainflow->format = kFormats.at(*format);
                return RunRainflow(*rainflow);
            }};
}

Command AddRecoverCommand(CLI::App& app) {
    auto recover = std::make_shared<RecoverOptions>();
    CLI::App* command =
        app.add_subcommand("recover",
                           "Salvage the data points of a broken file into a new one (BROKEN OUT), or roll back an "
                           "interrupted update (FILE)");
    command->add_option("FILE", recover->file, "The broken file, or the file whose update was interrupted")->required();
    // Not required, and its absence selects the mode: with FILE alone `out` stays empty and the
    // file is rolled back, with both the points are salvaged into OUT.
    command->add_option("OUT", recover->out, "The file to write the salvaged points to (a new file)");
    command->add_option("--description-from", recover->descriptionFrom,
                        "An XRB file whose description and header values OUT gets (default: BROKEN's own, when "
                        "it can be read, else the schema's)");
    command->add_flag("--force", recover->force, "Replace OUT when it exists");
    command->footer(
        "The salvage keeps every data point whose record, histogram and link check out: a damaged point costs "
        "that point, and the walk goes on behind it. It lists each stretch lost and each value changed (a real "
        "that is not finite is kept as -3.40282347e+38) with its row and offset. OUT is never BROKEN or its "
        "journal, gets BROKEN's permissions, and is written whole or not at all. A file that another process is "
        "writing is refused. Exit status: 0 when every data point the header record counts was kept unchanged, 1 "
        "when points were lost or changed or none was kept, 2 on an error, 3 when another process is writing the "
        "file.");
    return {command, [recover] { return RunRecover(*recover); }};
}

}  // namespace

// Registers the options and commands, parses the command line once, runs the one command that was
// named, and returns its status. Errors of the parse are dealt with separately from errors of the
// run, since only the former point to --help.
int Main(int argc, char** argv) {
    CLI::App app{"Inspect, check, compare and generate XRB fatigue analysis files.", "xrbtool"};
    app.footer(kExitStatus);
    // Exactly one subcommand has to be given; none at all ends in the RequiredError that
    // UsageError turns into a list or a suggestion.
    app.require_subcommand(1);
    // Lets a subcommand hand options it does not know to the main program, so "xrbtool info FILE
    // -q" works. Subcommands inherit this setting when they are created, so it must come before
    // the Add functions.
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "No progress bar");
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "On a failure, also the library's function and error code");
    app.set_version_flag(
        "--version", [] { return VersionText(); }, "Print the tool's and the library's version");
    // A braced list is evaluated from left to right, so this is also the order of registration, in
    // which the messages above list the names. The array must outlive the parse, because its
    // lambdas own the option structures.
    const Command commands[] = {AddInfoCommand(app),     AddDumpCommand(app),     AddGetCommand(app),
                                AddValidateCommand(app), AddDiffCommand(app),     AddDemoCommand(app),
                                AddDamageCommand(app),   AddRainflowCommand(app), AddRecoverCommand(app)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The library reports --help and --version as exceptions with exit code 0; exit() prints
        // the text and returns that code.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return UsageError(app, e, argc, argv);
    }
    // quiet has its final value only after the parse, and it has to be passed on before a command
    // starts.
    SetQuiet(quiet);

    try {
        // require_subcommand(1) has made sure that one command was parsed, so the first match is
        // the only one.
        for (const Command& command : commands) {
            if (command.app->parsed()) return command.run();
        }
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", e.what());
        if (verbose && !e.detail().empty()) std::fprintf(stderr, "xrbtool: detail: %s\n", e.detail().c_str());
        // A ToolError brings its own status, which is how a failure can end in something other
        // than kExitError, as the two handlers below do.
        return e.status();
    } catch (const xrb::Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", Describe(e).c_str());
        if (verbose) std::fprintf(stderr, "xrbtool: detail: %s\n", Internals(e).c_str());
        return kExitError;
    } catch (const std::exception& e) {
        // Handlers are tried in order, so this general one stands last; it takes standard library
        // failures such as std::bad_alloc.
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", e.what());
        return kExitError;
    }
    // Reached only if no command was marked as parsed, which require_subcommand(1) rules out after
    // a successful parse.
    return kExitError;
}

}  // namespace xrbtool

int main(int argc, char** argv) { return xrbtool::Main(argc, argv); }
