// xrbtool: inspect, check, compare and generate XRB files.
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "korlib.h"
#include "output.h"
#include "xrbfile.h"

#ifndef XRBTOOL_VERSION
#define XRBTOOL_VERSION "unknown"
#endif

namespace xrbtool {

std::string VersionText() {
    std::string text = "xrbtool " XRBTOOL_VERSION;
    int major = 0, minor = 0, build = 0;
    const char* date = nullptr;
    const char* time = nullptr;
    if (RFVersionGet("XRBLIB", &major, &minor, &build, &date, &time)) {
        text += ", xrblib " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
        if (date && *date) text += std::string(" built ") + date + (time && *time ? std::string(" ") + time : "");
    } else {
        text += ", xrblib version not registered";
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
    app.set_version_flag("--version", [] { return VersionText(); }, "Print the tool's and the library's version");

    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "The header record, the numbers of load cases and materials, the file size and a verdict: "
                "complete, partial or damaged");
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
    dumpCmd->footer(kExitStatus);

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
    diffCmd->add_option("--abs", diff.absTolerance, "Absolute tolerance on real values")
        ->check(CLI::NonNegativeNumber);
    diffCmd->add_option("--rel", diff.relTolerance, "Relative tolerance on real values")
        ->check(CLI::NonNegativeNumber);
    diffCmd->add_option("--max", diff.maxReported, "Report at most this many differences (0: all)")
        ->check(CLI::NonNegativeNumber);
    diffCmd->add_flag("--description-only", diff.descriptionOnly, "Compare the description, not the data points");
    diffCmd->footer(
        "Real values a and b are equal when |a - b| <= abs or |a - b| <= rel * max(|a|, |b|).\n"
        "Exit status: 0 equal, 1 different, 2 an error.");

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand("demo", "Write a realistic sample file, the same for the same seed");
    demoCmd->add_option("FILE", demo.file, "XRB file to write (replaced when it exists)")->required();
    demoCmd->add_option("--points", demo.points, "Number of data points")->check(CLI::Range(int64_t{0}, int64_t{200000000}));
    demoCmd->add_option("--load-cases", demo.loadCases, "Number of load cases")->check(CLI::Range(1, 200));
    demoCmd->add_option("--materials", demo.materials, "Number of materials, one group of elements each")
        ->check(CLI::Range(1, 100));
    demoCmd->add_option("--seed", demo.seed, "Seed of the generator");
    demoCmd->add_option("--range-bins", demo.rangeBins, "Range bins of each histogram")->check(CLI::Range(1, 4096));
    demoCmd->add_option("--mean-bins", demo.meanBins, "Mean bins of each histogram (1: range only)")
        ->check(CLI::Range(1, 4096));
    demoCmd->footer(kExitStatus);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? kExitOk : kExitError;
    }
    SetQuiet(quiet);

    for (const std::string& name : sectionNames) dump.sections.push_back(kSections.at(name));
    info.format = kFormats.at(infoFormat);
    dump.format = kFormats.at(dumpFormat);
    get.format = kFormats.at(getFormat);
    validate.format = kFormats.at(validateFormat);

    try {
        if (infoCmd->parsed()) return RunInfo(info);
        if (dumpCmd->parsed()) return RunDump(dump);
        if (getCmd->parsed()) return RunGet(get);
        if (validateCmd->parsed()) return RunValidate(validate);
        if (diffCmd->parsed()) return RunDiff(diff);
        if (demoCmd->parsed()) return RunDemo(demo);
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", e.what());
        return kExitError;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "xrbtool: %s\n", e.what());
        return kExitError;
    }
    return kExitError;
}

}  // namespace xrbtool

int main(int argc, char** argv) { return xrbtool::Main(argc, argv); }
