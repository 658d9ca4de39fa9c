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
#include "damage_options.h"
#include "output.h"
#include "xrbbulk.h"
#include "xrbfatigue.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

// Rows handed to one fatigue call, so that the progress bar moves.
constexpr int64_t kRowsPerCall = 1 << 16;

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
        // After this call values holds exactly count entries, so a one-row read shrinks a vector
        // that held a larger chunk. cellStart_ gets one entry more than there are rows.
        values->resize(static_cast<size_t>(count));
        shapes_.resize(values->size());
        cellStart_.resize(values->size() + 1);
        // One bulk read may deliver fewer rows than asked for, so the loop goes on from where the
        // last one stopped. With count 65536 and a first read of 40000 rows, the second pass
        // starts at first + 40000 and asks for 25536. Only values is advanced by done; shapes_ and
        // cellStart_ are passed from their start, so each pass overwrites them and they don't
        // describe the whole range afterwards.
        for (int64_t done = 0; done < count;) {
            int64_t read = 0;
            if (xrb::bulk_read(lib_, first + done, count - done, values->data() + done, shapes_.data(),
                               cellStart_.data(), cells_, cycles_, 0, &read) == 0)
                FailWithKorError("reading the data points");
            // A successful call that delivers no row would leave done unchanged and repeat
            // forever, so it ends as an error naming the first row not read.
            if (read == 0)
                throw ToolError("reading the data points: the file ends before row " + std::to_string(first + done));
            done += read;
        }
    }

private:
    // Borrowed: this class never releases it, so the reader that supplies it must outlive this
    // object.
    RCXRBBase* lib_;
    // Must stay declared before cycles_, because members are initialised in declaration order and
    // cycles_ takes its size from this vector. A fileCells of 0 gives one cell, 1000000 gives
    // 65536.
    std::vector<uint32_t> cells_;
    std::vector<double> cycles_;
    std::vector<XRBHistShape> shapes_;
    std::vector<int64_t> cellStart_;
};

// Names the correction for the output header: the text of the choice wins, then the file's
// StressDamageModel parameter, and an empty string if neither exists.
std::string CorrectionText(const CorrectionChoice& choice, const SetValues& parameters) {
    if (!choice.text.empty()) return choice.text;
    const Value* value = parameters.Find("StressDamageModel");
    return value ? value->text : "";
}

}  // namespace

// Works in two passes: the first computes damage, life and the optional scale and range into
// arrays indexed by file row, the second reads the node, element and group of the reported rows
// while printing. Failed points don't stop the run; they show up in the output and in the exit
// code.
int RunDamage(const DamageOptions& options) {
    // Every option is parsed and checked before the file is opened.
    DamageSetup choices;
    BuildDamageSetup(options, &choices);
    XrbReader reader(options.file);
    RCXRBBase* lib = reader.lib();
    if (choices.threads && !RFXRBBulkSetThreads(lib, *choices.threads)) FailWithKorError("--threads");
    const XRBFatigueSetup& setup = choices.setup;
    const CorrectionChoice& correctionChoice = choices.correction;
    // A reference into choices, as are setup and correctionChoice, so choices has to live until
    // the end of the function.
    const std::optional<std::pair<double, double>>& equivalent = choices.equivalent;

    int64_t points = 0, fileCells = 0;
    if (!RFXRBBulkCount(lib, &points, &fileCells)) FailWithKorError(options.file);
    double unitsPerRepeat = 1.0;
    char units[256] = "";
    if (!RFXRBFatigueUnits(lib, &unitsPerRepeat, units, sizeof units)) FailWithKorError(options.file);

    // Every check happens in the first call, before a point is read.
    std::vector<double> damage(static_cast<size_t>(points)), life(damage.size());
    // Indexed by file row like damage, not by position in the output. Without a target life it
    // stays empty and must not be read. With --worst only the listed rows are filled in and the
    // others keep 0.
    std::vector<double> scale(options.targetLife ? damage.size() : 0);
    // A count of 0 asks for no results, which is why the output pointers can be null here.
    if (!RFXRBFatigueDamage(lib, &setup, options.scale, 0, 0, nullptr, nullptr)) FailWithKorError("damage");
    if (options.targetLife &&
        !RFXRBFatigueScaleForLife(lib, &setup, *options.targetLife, options.tolerance, 0, 0, nullptr)) {
        FailWithKorError("scale for the target life");
    }
    // Filled for every point in a single call, before the progress bar exists, even if only the
    // worst points are printed.
    std::vector<double> range(equivalent ? damage.size() : 0);
    if (equivalent && !RFXRBFatigueEquivalentRange(lib, equivalent->first, equivalent->second, options.scale, 0, points,
                                                   range.data())) {
        FailWithKorError("equivalent range");
    }
    // A worst of 0 means that every row is reported, in file order.
    const bool streaming = options.worst == 0;
    {
        // The enclosing block ends the bar's lifetime before any result is written.
        Progress progress(options.targetLife && streaming ? "damage and scale" : "damage",
                          static_cast<uint64_t>(points), streaming ? BarWith::OutputNotOnTerminal : BarWith::AnyOutput);
        for (int64_t first = 0; first < points; first += kRowsPerCall) {
            // The last call takes the remainder: 150000 points are split into 65536, 65536 and
            // 18928.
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

    // The file rows to report, in output order; all three formats walk this list.
    std::vector<int64_t> rows;
    if (streaming) {
        rows.resize(static_cast<size_t>(points));
        for (int64_t i = 0; i < points; ++i) rows[i] = i;
    } else {
        // Asking for the worst 10 of 4 points lists 4 rows.
        rows.resize(static_cast<size_t>(std::min(options.worst, points)));
        if (!RFXRBFatigueWorstRows(damage.data(), points, options.worst, rows.data())) FailWithKorError("worst");
        for (int64_t row : rows) {
            if (options.targetLife && !RFXRBFatigueScaleForLife(lib, &setup, *options.targetLife, options.tolerance,
                                                                row, 1, scale.data() + row)) {
                FailWithKorError("scale for the target life");
            }
        }
    }
    // Counts over all points, not just the listed ones, so --worst 1 on a file with three failed
    // points still reports 3. The comparison is exact: a failed point carries HUGE_VAL itself as
    // its damage.
    const int64_t failed = std::count(damage.begin(), damage.end(), HUGE_VAL);
    const SetValues parameters = reader.ParameterSet();
    const Value* design = parameters.Find("DesignCriterion");
    // The option wins over the value stored in the file. With neither it is NaN, which prints as
    // null in JSON and as a question mark in the text header.
    const double designCriterion = options.designCriterion ? *options.designCriterion : design ? design->real : NAN;
    const std::string correction = CorrectionText(correctionChoice, parameters);

    Out out(stdout);
    RowValues values(lib, fileCells);
    std::vector<XRBPointValues> chunk;
    // Hands row r's values, reading ahead in storage order when streaming.
    int64_t chunkFirst = 0;
    // The returned reference points into chunk and is good only until the next call. Streaming
    // relies on ascending rows: row 0 loads rows 0 to 65535 and row 65536 loads the next chunk,
    // but a step back before chunkFirst would not trigger a read. The worst rows can come in any
    // order, so each is read on its own.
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
        // The optional columns must follow the same conditions and order here as in the row loop
        // below, or values end up under the wrong heading.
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
        // The longest cases fit exactly: -2147483648 has 11 characters, -32768 has 6, 1.23457e-100
        // has 12 and the heading scale_for_life has 14. The heading equivalent_range needs 16,
        // hence the + 2 where it is used.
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
        // Counts over the listed rows only. With --worst the unlisted entries of scale were never
        // computed and still hold 0, so counting the whole array would report them as having no
        // scale.
        const int64_t noScale =
            options.targetLife ? std::count_if(rows.begin(), rows.end(), [&](int64_t row) { return scale[row] == 0.0; })
                               : 0;
        if (noScale > 0) {
            out << noScale << " point" << (noScale == 1 ? " has" : "s have")
                << " scale_for_life 0: failed at every scale (a mean stress of StressOffset alone at or above UTS, "
                   "Morrow: sigma_f) or below the target life at any scale down to 1e-100\n";
        }
    }
    out.Flush();
    // A failed point is a finding.
    return failed > 0 ? kExitFinding : kExitOk;
}

}  // namespace xrbtool
