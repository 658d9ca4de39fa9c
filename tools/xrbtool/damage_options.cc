/*
 * Declares the analysis options on a command and turns what the user typed into the setup that the
 * damage analysis takes. The work falls on both sides of the command-line parse: AddDamageOptions
 * binds each option to DamageOptions, many as raw text, and afterwards BuildDamageSetup sends that
 * text through the small parsers and fills a DamageSetup. The setup points into arrays of the same
 * DamageSetup, so the arrays are completed before their addresses are taken. The checks written
 * here throw a ToolError that names the option.
 */
#include "damage_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "number_options.h"
#include "output.h"

namespace xrbtool {

namespace {

// Takes the whole of text as one number; `what` is the option as typed and starts the message.
// strtod skips leading blanks, so " 5" passes, while "5x" fails on what is left over.
double ParseNumber(const std::string& text, const std::string& what) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // make a good number fail.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // end == begin means nothing was converted, which covers the empty piece in "1,,2" or after a
    // trailing comma. ERANGE refuses 1e999 instead of passing it on as infinity.
    if (end == begin || *end != '\0' || errno == ERANGE) throw ToolError(what + ": \"" + text + "\" is not a number");
    return value;
}

// "SRI1,b1" or "SRI1,b1,Nc1,b2".
XRBSNCurve ParseCurve(const std::string& text, int material) {
    std::vector<double> numbers;
    size_t start = 0;
    const std::string what = "--curve " + text;
    while (true) {
        // For the last piece comma is npos; the length npos - start still reaches past the end,
        // and substr cuts it to what remains.
        const size_t comma = text.find(',', start);
        numbers.push_back(ParseNumber(text.substr(start, comma - start), what));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (numbers.size() != 2 && numbers.size() != 4) {
        throw ToolError(what + ": give SRI1,b1 or SRI1,b1,Nc1,b2 (" + std::to_string(numbers.size()) +
                        " numbers given)");
    }
    XRBSNCurve curve{};
    curve.material = material;
    curve.sri1 = numbers[0];
    curve.b1 = numbers[1];
    // A curve of one slope gets an infinite transition life, so no finite life lies beyond it and
    // the b2 of 0 does not come into play.
    curve.nc1 = numbers.size() == 4 ? numbers[2] : HUGE_VAL;
    curve.b2 = numbers.size() == 4 ? numbers[3] : 0.0;
    return curve;
}

// "G=M": records of group G use material M.
std::pair<int32_t, int32_t> ParseGroup(const std::string& text) {
    const size_t equals = text.find('=');
    const std::string what = "--group " + text;
    if (equals == std::string::npos) throw ToolError(what + ": give GROUP=MATERIAL");
    const double group = ParseNumber(text.substr(0, equals), what);
    const double material = ParseNumber(text.substr(equals + 1), what);
    // "1.5=2" fails the comparison with floor, and so does NaN, which equals nothing; infinity
    // fails the bound. 1e9 is below the int32_t maximum of 2147483647, so the casts that follow
    // stay in range.
    if (group != std::floor(group) || material != std::floor(material) || std::fabs(group) > 1e9 ||
        std::fabs(material) > 1e9) {
        throw ToolError(what + ": the group and the material are whole numbers");
    }
    return {static_cast<int32_t>(group), static_cast<int32_t>(material)};
}

// The cast to unsigned char comes first because tolower is undefined for negative values other
// than EOF, and a plain char can be negative.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Comma-separated numbers.
std::vector<double> ParseNumbers(const std::string& text, const std::string& what) {
    // The result has at least one number: empty text reaches ParseNumber as one empty piece and
    // throws. BuildDamageSetup relies on this when it reads numbers[0].
    std::vector<double> numbers;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        numbers.push_back(ParseNumber(text.substr(start, comma - start), what));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return numbers;
}

// Finds the name in a table that also says how many parameters each correction takes. "Walker:0.5"
// is lowered to walker, matches with one parameter, and gives the parameters {0.5, 0.0} and the
// text "Walker 0.5".
CorrectionChoice ParseCorrection(const std::string& option) {
    CorrectionChoice choice;
    if (option.empty()) return choice;
    const std::string what = "--correction " + option;
    const size_t colon = option.find(':');
    const std::string name = Lower(option.substr(0, colon));
    const std::vector<double> numbers =
        colon == std::string::npos ? std::vector<double>{} : ParseNumbers(option.substr(colon + 1), what);
    // An entry may allow two parameters at most, the size of the parameters array in
    // CorrectionChoice.
    const struct {
        const char* name;
        int code;
        const char* text;
        size_t least, most;
    } kinds[] = {
        {"none", XRB_CORRECTION_NONE, "None", 0, 0},
        {"goodman", XRB_CORRECTION_GOODMAN, "Goodman", 0, 0},
        {"gerber", XRB_CORRECTION_GERBER, "Gerber", 0, 0},
        {"interpolate", XRB_CORRECTION_INTERPOLATE, "Interpolate", 0, 0},
        {"swt", XRB_CORRECTION_SWT, "SWT", 0, 0},
        {"walker", XRB_CORRECTION_WALKER, "Walker", 1, 1},
        {"morrow", XRB_CORRECTION_MORROW, "Morrow", 1, 1},
        {"fkm", XRB_CORRECTION_FKM, "FKM", 1, 2},
    };
    for (const auto& kind : kinds) {
        if (name != kind.name) continue;
        if (numbers.size() < kind.least || numbers.size() > kind.most) {
            throw ToolError(what +
                            ": give none, goodman, gerber, interpolate, swt, walker:GAMMA, morrow:SIGMA_F or "
                            "fkm:M[,M2]");
        }
        choice.code = kind.code;
        choice.text = kind.text;
        for (size_t i = 0; i < numbers.size(); ++i) choice.parameters[i] = numbers[i];
        // An M2 left out stays 0.0 in parameters[1], so a typed 0 could not be told from none. The
        // negated comparison refuses NaN as well.
        if (kind.code == XRB_CORRECTION_FKM && numbers.size() == 2 && !(numbers[1] > 0.0)) {
            throw ToolError(what + ": M2 is positive (leave it out for M / 3)");
        }
        if (!numbers.empty()) choice.text += " " + option.substr(colon + 1);
        return choice;
    }
    throw ToolError(what +
                    ": give none, goodman, gerber, interpolate, swt, walker:GAMMA, morrow:SIGMA_F or fkm:M[,M2]");
}

int MinerCode(const std::string& option) {
    const std::string name = Lower(option);
    if (name.empty() || name == "as-given") return XRB_MINER_AS_GIVEN;
    if (name == "elementary") return XRB_MINER_ELEMENTARY;
    if (name == "original") return XRB_MINER_ORIGINAL;
    if (name == "haibach") return XRB_MINER_HAIBACH;
    throw ToolError("--miner " + option + ": give elementary, original or haibach (or as-given, the default)");
}

// "[MATERIAL=]FILE": the (N, S) lines of FILE, blank or comma separated;
// blank lines, '#' lines and a first line of names are skipped.
struct TableCurve {
    int material = 0;
    // life[i] and stress[i] form one point, so the two grow together.
    std::vector<double> life, stress;
};

TableCurve ReadTableCurve(const std::string& option) {
    TableCurve table;
    std::string path = option;
    const size_t equals = option.find('=');
    // Only a prefix made of digits alone is a material: "2=steel.csv" is material 2 and the file
    // steel.csv, while "a=b.csv" is a path as a whole.
    if (equals != std::string::npos && equals > 0 && option.find_first_not_of("0123456789") == equals) {
        table.material = std::stoi(option.substr(0, equals));
        path = option.substr(equals + 1);
    }
    std::ifstream in(path);
    if (!in) throw ToolError("--curve-table " + option + ": " + path + " cannot be opened for reading");
    std::string line;
    bool namesSeen = false;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        // With separators turned into blanks, one stream split reads text and CSV alike. '\r' is
        // among them so that CRLF line ends do not stick to the stress.
        for (char& c : line) {
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        }
        std::istringstream fields(line);
        std::string n, stress, rest;
        if (!(fields >> n) || n[0] == '#') continue;
        const std::string where = path + ", line " + std::to_string(lineNumber);
        // The third extraction has to fail: a line holds exactly two fields, a line of names
        // included.
        if (!(fields >> stress) || (fields >> rest)) throw ToolError("--curve-table: " + where + ": give N S");
        char* end = nullptr;
        std::strtod(n.c_str(), &end);
        // Text in the first field passes as column names once, and only before the first point.
        // After that it goes on to ParseNumber, which throws with the path and line.
        if (*end != '\0' && !namesSeen && table.life.empty()) {
            namesSeen = true;  // a line of column names
            continue;
        }
        table.life.push_back(ParseNumber(n, "--curve-table: " + where));
        table.stress.push_back(ParseNumber(stress, "--curve-table: " + where));
    }
    return table;
}

// "MATERIAL,MEAN,SRI1,b1[,Nc1,b2]".
XRBSNCurve ParseMeanCurve(const std::string& text) {
    const std::string what = "--curve-at " + text;
    const std::vector<double> numbers = ParseNumbers(text, what);
    // NaN fails the comparison with floor, and the bound keeps the cast to int32_t in range.
    // Unlike ParseGroup, this refuses a negative material.
    if ((numbers.size() != 4 && numbers.size() != 6) || numbers[0] != std::floor(numbers[0]) || numbers[0] < 0 ||
        numbers[0] > 1e9) {
        throw ToolError(what + ": give MATERIAL,MEAN,SRI1,b1 or MATERIAL,MEAN,SRI1,b1,Nc1,b2");
    }
    XRBSNCurve curve{};
    curve.material = static_cast<int32_t>(numbers[0]);
    curve.meanStress = numbers[1];
    curve.sri1 = numbers[2];
    curve.b1 = numbers[3];
    curve.nc1 = numbers.size() == 6 ? numbers[4] : HUGE_VAL;
    curve.b2 = numbers.size() == 6 ? numbers[5] : 0.0;
    return curve;
}

}  // namespace

// The command keeps references into *options and the lambdas capture the pointer, so *options must
// outlive the parse. An option left out keeps its default from DamageOptions.
void AddDamageOptions(CLI::App* command, DamageOptions* options) {
    // allow_extra_args(false) limits each --curve to one value; a list option would otherwise go
    // on to take the arguments behind it. The other repeatable options here do the same.
    command
        ->add_option("--curve", options->curves,
                     "S-N curve S = SRI1 * N^b1, with slope b2 beyond the transition life Nc1; the first for "
                     "material 0, the next for material 1, ... (repeatable)")
        ->type_name("SRI1,b1[,Nc1,b2]")
        ->allow_extra_args(false);
    command
        ->add_option("--curve-table", options->tableCurves,
                     "S-N curve through the (N, S) lines of FILE (text or CSV), for material MATERIAL (default 0) "
                     "(repeatable)")
        ->type_name("[MATERIAL=]FILE")
        ->allow_extra_args(false);
    command
        ->add_option("--curve-at", options->meanCurves,
                     "S-N curve of material MATERIAL at mean stress MEAN, for --correction interpolate "
                     "(repeatable)")
        ->type_name("MATERIAL,MEAN,SRI1,b1[,Nc1,b2]")
        ->allow_extra_args(false);
    command->add_option("--group", options->groups, "Records of group GROUP use material MATERIAL (repeatable)")
        ->type_name("GROUP=MATERIAL")
        ->allow_extra_args(false);
    command->add_option("--scale", options->scale, "Load scale factor on range and mean")->check(Positive<double>());
    command->add_option("--correction", options->correction,
                        "Mean-stress correction: none, goodman, gerber, interpolate, swt, walker:G, morrow:SF, "
                        "fkm:M[,M2] (default: the file's StressDamageModel)");
    command->add_option("--miner", options->miner,
                        "How a curve goes on below its knee: as-given, elementary, original or haibach (default: "
                        "as given)");
    // Setting the value through a function leaves the optional unset when the option is absent, so
    // "not given" stays distinct from every number.
    command
        ->add_option_function<double>(
            "--design-criterion", [options](const double& value) { options->designCriterion = value; },
            "Certainty of survival in percent, 0 < P < 100 (default: the file's DesignCriterion)")
        ->type_name("P");
    command
        ->add_option_function<int>(
            "--threads", [options](const int& value) { options->threads = value; },
            "Threads of the reads and the damage, 0 for one a core (default: XRB_BULK_THREADS or 1)")
        ->type_name("N")
        ->check(CLI::Range(0, 1024));
    command
        ->add_option_function<double>(
            "--target-life", [options](const double& value) { options->targetLife = value; },
            "Also the load scale at which the life is this")
        ->type_name("L")
        ->check(Positive<double>());
    command->add_option("--tolerance", options->tolerance, "Relative tolerance of that scale")
        ->check(Within(1e-15, 0.5));
    command
        ->add_option("--equivalent", options->equivalent,
                     "Also the damage-equivalent range for slope M at NREF cycles (default 1e7)")
        ->type_name("M[,NREF]");
}

// Expects a new, empty *out, since curves and groups are appended. Curves are stored by kind,
// whatever their order on the command line.
void BuildDamageSetup(const DamageOptions& options, DamageSetup* out) {
    for (size_t m = 0; m < options.curves.size(); ++m)
        out->curves.push_back(ParseCurve(options.curves[m], static_cast<int>(m)));
    std::vector<TableCurve> tables;
    for (const std::string& text : options.tableCurves) tables.push_back(ReadTableCurve(text));
    out->tables.reserve(2 * tables.size());
    for (TableCurve& table : tables) {
        XRBSNCurve curve{};
        curve.material = table.material;
        // The size has to be read before the move below empties table.life.
        curve.tablePoints = static_cast<int32_t>(table.life.size());
        // The vectors are moved into *out, which then owns the numbers the curve points at; they
        // must not be resized while the setup is in use.
        curve.tableLife = out->tables.emplace_back(std::move(table.life)).data();
        curve.tableStress = out->tables.emplace_back(std::move(table.stress)).data();
        out->curves.push_back(curve);
    }
    for (const std::string& text : options.meanCurves) out->curves.push_back(ParseMeanCurve(text));
    if (out->curves.empty()) throw ToolError("give an S-N curve: --curve, --curve-table or --curve-at");
    out->correction = ParseCorrection(options.correction);
    if (!options.equivalent.empty()) {
        const std::vector<double> numbers = ParseNumbers(options.equivalent, "--equivalent " + options.equivalent);
        if (numbers.size() > 2) throw ToolError("--equivalent " + options.equivalent + ": give M or M,NREF");
        // "5" gives {5, 1e7}, and "5,2e6" gives {5, 2e6}.
        out->equivalent = {numbers[0], numbers.size() == 2 ? numbers[1] : 1e7};
    }
    for (const std::string& text : options.groups) {
        auto [group, material] = ParseGroup(text);
        out->groups.push_back(group);
        out->materials.push_back(material);
    }
    out->threads = options.threads;
    XRBFatigueSetup& setup = out->setup;
    setup.curveCount = static_cast<int32_t>(out->curves.size());
    // Taken only after the last push_back, since a growing vector moves its elements and would
    // leave this pointer dangling. The same holds for the group arrays below.
    setup.curves = out->curves.data();
    setup.correction = out->correction.code;
    setup.correctionParameters[0] = out->correction.parameters[0];
    setup.correctionParameters[1] = out->correction.parameters[1];
    setup.miner = MinerCode(options.miner);
    // Without the option the field keeps the 0 of its initialization, which the check below
    // refuses as a given value, so the two cannot be confused.
    if (options.designCriterion) {
        if (!(*options.designCriterion > 0.0 && *options.designCriterion < 100.0)) {
            throw ToolError("--design-criterion " + FormatReal(*options.designCriterion) +
                            ": a certainty of survival between 0 and 100 percent (both excluded)");
        }
        setup.designCriterion = *options.designCriterion;
    }
    setup.groupCount = static_cast<int32_t>(out->groups.size());
    setup.groups = out->groups.data();
    setup.groupMaterials = out->materials.data();
}

}  // namespace xrbtool
