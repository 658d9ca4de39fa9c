// xrbtool damage: Palmgren-Miner damage and life of every data point from
// its stored histogram, for a given S-N curve, load scale and mean-stress
// correction, through the fatigue interface (xrbfatigue.h); optionally the
// load scale factor that gives a target life, and only the worst points.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "commands.h"
#include "output.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

// Rows handed to one fatigue call, so that the progress bar moves.
constexpr int64_t kRowsPerCall = 1 << 16;

double ParseNumber(const std::string& text, const std::string& what) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE) throw ToolError(what + ": \"" + text + "\" is not a number");
    return value;
}

// "SRI1,b1" or "SRI1,b1,Nc1,b2".
XRBSNCurve ParseCurve(const std::string& text, int material) {
    std::vector<double> numbers;
    size_t start = 0;
    const std::string what = "--curve " + text;
    while (true) {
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
    if (group != std::floor(group) || material != std::floor(material) || std::fabs(group) > 1e9 ||
        std::fabs(material) > 1e9) {
        throw ToolError(what + ": the group and the material are whole numbers");
    }
    return {static_cast<int32_t>(group), static_cast<int32_t>(material)};
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Comma-separated numbers.
std::vector<double> ParseNumbers(const std::string& text, const std::string& what) {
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

// The correction named in any case, with its parameters:
// none, goodman, gerber, interpolate, swt, walker:G, morrow:SF, fkm:M[,M2].
struct CorrectionChoice {
    int code = XRB_CORRECTION_FROM_FILE;
    double parameters[2] = {0.0, 0.0};
    std::string text;  // as the output names it; empty: the file's
};

CorrectionChoice ParseCorrection(const std::string& option) {
    CorrectionChoice choice;
    if (option.empty()) return choice;
    const std::string what = "--correction " + option;
    const size_t colon = option.find(':');
    const std::string name = Lower(option.substr(0, colon));
    const std::vector<double> numbers =
        colon == std::string::npos ? std::vector<double>{} : ParseNumbers(option.substr(colon + 1), what);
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
    if (name.empty()) return XRB_MINER_AS_GIVEN;
    if (name == "elementary") return XRB_MINER_ELEMENTARY;
    if (name == "original") return XRB_MINER_ORIGINAL;
    if (name == "haibach") return XRB_MINER_HAIBACH;
    throw ToolError("--miner " + option + ": give elementary, original or haibach");
}

// "[MATERIAL=]FILE": the (N, S) lines of FILE, blank or comma separated;
// blank lines, '#' lines and a first line of names are skipped.
struct TableCurve {
    int material = 0;
    std::vector<double> life, stress;
};

TableCurve ReadTableCurve(const std::string& option) {
    TableCurve table;
    std::string path = option;
    const size_t equals = option.find('=');
    if (equals != std::string::npos && equals > 0 && option.find_first_not_of("0123456789") == equals) {
        table.material = std::stoi(option.substr(0, equals));
        path = option.substr(equals + 1);
    }
    std::ifstream in(path);
    if (!in) throw ToolError("--curve-table " + option + ": " + path + " cannot be opened for reading");
    std::string line;
    bool namesSeen = false;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        for (char& c : line) {
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        }
        std::istringstream fields(line);
        std::string n, stress, rest;
        if (!(fields >> n) || n[0] == '#') continue;
        const std::string where = path + ", line " + std::to_string(lineNumber);
        if (!(fields >> stress) || (fields >> rest)) throw ToolError("--curve-table: " + where + ": give N S");
        char* end = nullptr;
        std::strtod(n.c_str(), &end);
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

// The values of the records of some rows, read through the bulk interface.
class RowValues {
public:
    // fileCells: the cells of the whole file, the most one read can need;
    // the arrays start at up to 65536 cells and grow for a point that needs
    // more.
    RowValues(RCXRBBase* lib, int64_t fileCells)
        : lib_(lib),
          cells_(static_cast<size_t>(std::clamp<int64_t>(fileCells, 1, int64_t{1} << 16))),
          cycles_(cells_.size()) {}
    // Values of rows [first, first + count), all inside the file.
    void Read(int64_t first, int64_t count, std::vector<XRBPointValues>* values) {
        values->resize(static_cast<size_t>(count));
        shapes_.resize(values->size());
        cellStart_.resize(values->size() + 1);
        for (int64_t done = 0; done < count;) {
            int64_t read = 0;
            if (xrb::bulk_read(lib_, first + done, count - done, values->data() + done, shapes_.data(),
                               cellStart_.data(), cells_, cycles_, 0, &read) == 0)
                FailWithKorError("reading the data points");
            if (read == 0)
                throw ToolError("reading the data points: the file ends before row " + std::to_string(first + done));
            done += read;
        }
    }

private:
    RCXRBBase* lib_;
    std::vector<uint32_t> cells_;
    std::vector<double> cycles_;
    std::vector<XRBHistShape> shapes_;
    std::vector<int64_t> cellStart_;
};

std::string CorrectionText(const CorrectionChoice& choice, const SetValues& parameters) {
    if (!choice.text.empty()) return choice.text;
    const Value* value = parameters.Find("StressDamageModel");
    return value ? value->text : "";
}

}  // namespace

int RunDamage(const DamageOptions& options) {
    XrbReader reader(options.file);
    RCXRBBase* lib = reader.lib();
    std::vector<XRBSNCurve> curves;
    for (size_t m = 0; m < options.curves.size(); ++m)
        curves.push_back(ParseCurve(options.curves[m], static_cast<int>(m)));
    std::vector<TableCurve> tables;
    for (const std::string& text : options.tableCurves) tables.push_back(ReadTableCurve(text));
    for (const TableCurve& table : tables) {
        XRBSNCurve curve{};
        curve.material = table.material;
        curve.tablePoints = static_cast<int32_t>(table.life.size());
        curve.tableLife = table.life.data();
        curve.tableStress = table.stress.data();
        curves.push_back(curve);
    }
    for (const std::string& text : options.meanCurves) curves.push_back(ParseMeanCurve(text));
    if (curves.empty()) throw ToolError("give an S-N curve: --curve, --curve-table or --curve-at");
    const CorrectionChoice correctionChoice = ParseCorrection(options.correction);
    std::optional<std::pair<double, double>> equivalent;
    if (!options.equivalent.empty()) {
        const std::vector<double> numbers = ParseNumbers(options.equivalent, "--equivalent " + options.equivalent);
        if (numbers.size() > 2) throw ToolError("--equivalent " + options.equivalent + ": give M or M,NREF");
        equivalent = {numbers[0], numbers.size() == 2 ? numbers[1] : 1e7};
    }
    std::vector<int32_t> groups, materials;
    for (const std::string& text : options.groups) {
        auto [group, material] = ParseGroup(text);
        groups.push_back(group);
        materials.push_back(material);
    }
    XRBFatigueSetup setup{};
    setup.curveCount = static_cast<int32_t>(curves.size());
    setup.curves = curves.data();
    setup.correction = correctionChoice.code;
    setup.correctionParameters[0] = correctionChoice.parameters[0];
    setup.correctionParameters[1] = correctionChoice.parameters[1];
    setup.miner = MinerCode(options.miner);
    if (options.designCriterion) {
        if (!(*options.designCriterion > 0.0 && *options.designCriterion < 100.0)) {
            throw ToolError("--design-criterion " + FormatReal(*options.designCriterion) +
                            ": a certainty of survival between 0 and 100 percent (both excluded)");
        }
        setup.designCriterion = *options.designCriterion;
    }
    setup.groupCount = static_cast<int32_t>(groups.size());
    setup.groups = groups.data();
    setup.groupMaterials = materials.data();

    int64_t points = 0, fileCells = 0;
    if (!RFXRBBulkCount(lib, &points, &fileCells)) FailWithKorError(options.file);
    double unitsPerRepeat = 1.0;
    char units[256] = "";
    if (!RFXRBFatigueUnits(lib, &unitsPerRepeat, units, sizeof units)) FailWithKorError(options.file);

    // Every check happens in the first call, before a point is read.
    std::vector<double> damage(static_cast<size_t>(points)), life(damage.size());
    std::vector<double> scale(options.targetLife ? damage.size() : 0);
    if (!RFXRBFatigueDamage(lib, &setup, options.scale, 0, 0, nullptr, nullptr)) FailWithKorError("damage");
    if (options.targetLife &&
        !RFXRBFatigueScaleForLife(lib, &setup, *options.targetLife, options.tolerance, 0, 0, nullptr)) {
        FailWithKorError("scale for the target life");
    }
    std::vector<double> range(equivalent ? damage.size() : 0);
    if (equivalent && !RFXRBFatigueEquivalentRange(lib, equivalent->first, equivalent->second, options.scale, 0, points,
                                                   range.data())) {
        FailWithKorError("equivalent range");
    }
    const bool streaming = options.worst == 0;
    {
        Progress progress(options.targetLife && streaming ? "damage and scale" : "damage",
                          static_cast<uint64_t>(points), streaming ? BarWith::OutputNotOnTerminal : BarWith::AnyOutput);
        for (int64_t first = 0; first < points; first += kRowsPerCall) {
            const int64_t count = std::min(kRowsPerCall, points - first);
            if (!RFXRBFatigueDamage(lib, &setup, options.scale, first, count, damage.data() + first,
                                    life.data() + first)) {
                FailWithKorError("damage");
            }
            // With --worst only the worst rows get a scale, below.
            if (streaming && options.targetLife &&
                !RFXRBFatigueScaleForLife(lib, &setup, *options.targetLife, options.tolerance, first, count,
                                          scale.data() + first)) {
                FailWithKorError("scale for the target life");
            }
            progress.Update(static_cast<uint64_t>(first + count));
        }
        progress.Finish();
    }

    std::vector<int64_t> rows;
    if (streaming) {
        rows.resize(static_cast<size_t>(points));
        for (int64_t i = 0; i < points; ++i) rows[i] = i;
    } else {
        rows.resize(static_cast<size_t>(std::min(options.worst, points)));
        if (!RFXRBFatigueWorstRows(damage.data(), points, options.worst, rows.data())) FailWithKorError("worst");
        for (int64_t row : rows) {
            if (options.targetLife && !RFXRBFatigueScaleForLife(lib, &setup, *options.targetLife, options.tolerance,
                                                                row, 1, scale.data() + row)) {
                FailWithKorError("scale for the target life");
            }
        }
    }
    const int64_t failed = std::count(damage.begin(), damage.end(), HUGE_VAL);
    const SetValues parameters = reader.ParameterSet();
    const Value* design = parameters.Find("DesignCriterion");
    const double designCriterion = options.designCriterion ? *options.designCriterion : design ? design->real : NAN;
    const std::string correction = CorrectionText(correctionChoice, parameters);

    Out out(stdout);
    RowValues values(lib, fileCells);
    std::vector<XRBPointValues> chunk;
    // Hands row r's values, reading ahead in storage order when streaming.
    int64_t chunkFirst = 0;
    auto valuesOf = [&](int64_t row) -> const XRBPointValues& {
        if (!streaming) {
            values.Read(row, 1, &chunk);
            chunkFirst = row;
        } else if (chunk.empty() || row >= chunkFirst + static_cast<int64_t>(chunk.size())) {
            chunkFirst = row;
            values.Read(row, std::min(kRowsPerCall, points - row), &chunk);
        }
        return chunk[static_cast<size_t>(row - chunkFirst)];
    };

    if (options.format == Format::Json) {
        out << "{\"file\": " << JsonString(options.file) << ", \"points\": " << points
            << ", \"correction\": " << JsonString(correction)
            << ", \"design_criterion\": " << (std::isnan(designCriterion) ? "null" : JsonReal(designCriterion))
            << ", \"scale\": " << JsonReal(options.scale) << ", \"units\": " << JsonString(units)
            << ", \"units_per_repeat\": " << JsonReal(unitsPerRepeat) << ", \"failed\": " << failed;
        if (options.targetLife) out << ", \"target_life\": " << JsonReal(*options.targetLife);
        out << ",\n \"results\": [";
        for (size_t i = 0; i < rows.size(); ++i) {
            const int64_t row = rows[i];
            const XRBPointValues& v = valuesOf(row);
            out << (i ? ",\n  " : "\n  ") << "{\"row\": " << row << ", \"node\": " << v.node
                << ", \"element\": " << v.element << ", \"group\": " << static_cast<int>(v.group)
                << ", \"damage\": " << JsonReal(damage[row]) << ", \"life\": " << JsonReal(life[row])
                << ", \"failed\": " << (damage[row] == HUGE_VAL ? "true" : "false");
            if (options.targetLife) out << ", \"scale_for_life\": " << JsonReal(scale[row]);
            if (equivalent) out << ", \"equivalent_range\": " << JsonReal(range[row]);
            out << '}';
        }
        out << "]}\n";
    } else if (options.format == Format::Csv) {
        out << "row,node,element,group,damage,life" << (options.targetLife ? ",scale_for_life" : "")
            << (equivalent ? ",equivalent_range" : "") << '\n';
        for (int64_t row : rows) {
            const XRBPointValues& v = valuesOf(row);
            out << row << ',' << v.node << ',' << v.element << ',' << static_cast<int>(v.group) << ','
                << FormatReal(damage[row]) << ',' << FormatReal(life[row]);
            if (options.targetLife) out << ',' << FormatReal(scale[row]);
            if (equivalent) out << ',' << FormatReal(range[row]);
            out << '\n';
        }
    } else {
        out << "file: " << options.file << "\n"
            << "points: " << points << ", correction: " << correction
            << ", certainty of survival: " << (std::isnan(designCriterion) ? "?" : FormatReal(designCriterion))
            << " %, load scale: " << FormatReal(options.scale) << "\n"
            << "life in " << units << " (one histogram: " << FormatReal(unitsPerRepeat) << " " << units << ")\n";
        if (options.targetLife)
            out << "scale_for_life: the load scale at a life of " << FormatReal(*options.targetLife) << "\n";
        // Aligned columns of six significant digits; the widths hold every
        // row number, int32 node and element, int16 group and "%.6g" real.
        const size_t rowWidth = WidestOf({"row", std::to_string(points > 0 ? points - 1 : 0)});
        constexpr size_t kIdWidth = 11, kGroupWidth = 6, kRealWidth = 12, kScaleWidth = 14;
        out << (streaming ? "" : "worst points:\n") << PadLeft("row", rowWidth) << ' ' << PadLeft("node", kIdWidth)
            << ' ' << PadLeft("element", kIdWidth) << ' ' << PadLeft("group", kGroupWidth) << ' '
            << PadLeft("damage", kRealWidth) << ' ' << PadLeft("life", kRealWidth)
            << (options.targetLife ? " " + PadLeft("scale_for_life", kScaleWidth) : "")
            << (equivalent ? " " + PadLeft("equivalent_range", kScaleWidth + 2) : "") << '\n';
        for (int64_t row : rows) {
            const XRBPointValues& v = valuesOf(row);
            out << PadLeft(std::to_string(row), rowWidth) << ' ' << PadLeft(std::to_string(v.node), kIdWidth) << ' '
                << PadLeft(std::to_string(v.element), kIdWidth) << ' '
                << PadLeft(std::to_string(static_cast<int>(v.group)), kGroupWidth) << ' '
                << PadLeft(damage[row] == HUGE_VAL ? std::string("failed") : FormatCell(damage[row]), kRealWidth) << ' '
                << PadLeft(FormatCell(life[row]), kRealWidth);
            if (options.targetLife) out << ' ' << PadLeft(FormatCell(scale[row]), kScaleWidth);
            if (equivalent) out << ' ' << PadLeft(FormatCell(range[row]), kScaleWidth + 2);
            out << '\n';
        }
        if (failed > 0) {
            out << failed << " point" << (failed == 1 ? "" : "s")
                << " failed: a cycle at a mean stress at or above UTS (Morrow: sigma_f) (damage infinite, life 0)\n";
        }
    }
    out.Flush();
    // A failed point is a finding.
    return failed > 0 ? kExitFinding : kExitOk;
}

}  // namespace xrbtool
