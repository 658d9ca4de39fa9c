// xrbtool rainflow: the rainflow cycles of one column of numbers (a stress
// history in a text or CSV file), or the histogram they fill, through the
// rainflow calls of xrbfatigue.h.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "commands.h"
#include "format/dense_bound.h"
#include "output.h"
#include "xrbfatigue.h"

namespace xrbtool {

namespace {

// Whether `text` is written as a number (a value too large for a double,
// such as 1e400, included: `*value` is then infinite).
bool IsNumberText(const std::string& text, double* value) {
    // strtod also accepts "inf" and "nan", so a true result does not mean a finite value;
    // ReadColumn tests that separately.
    const char* begin = text.c_str();
    char* end = nullptr;
    *value = std::strtod(begin, &end);
    while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return end != begin && *end == '\0';
}

// Stricter than IsNumberText: a value out of range, such as 1e400, is refused. errno must be
// cleared first, because strtod sets it on a range error but does not reset it on success.
bool ParseReal(const std::string& text, double* value) {
    errno = 0;
    return IsNumberText(text, value) && errno != ERANGE;
}

// Blanks go first, then one pair of enclosing double quotes. Blanks inside the quotes stay, and a
// lone quote character is kept, as the size test asks for two.
std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    std::string trimmed = text.substr(first, last - first);
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    return trimmed;
}

// The fields of a line: separated by commas when it has one, else by blanks.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    // One comma anywhere switches the whole line to comma splitting. Empty fields are then kept,
    // so "1,,3" gives three fields and the 3 stays at index 2; blank-separated fields cannot be
    // empty.
    if (line.find(',') != std::string::npos) {
        size_t start = 0;
        while (true) {
            const size_t comma = line.find(',', start);
            // For the last field `comma` is npos, and substr cuts the oversized length at the end
            // of the line. The fields are pushed before the test, so text behind the last comma is
            // not lost.
            fields.push_back(Trim(line.substr(start, comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            const size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

// One column of a text or CSV file ("-": standard input). Blank lines and
// lines starting with '#' are skipped; a first line that is not all numbers
// holds the column names. A number must be finite on every line: 1e400, inf
// and nan are refused with their line, the first line included.
std::vector<double> ReadColumn(const std::string& path, const std::string& column) {
    std::ifstream file;
    // Points at standard input unless a path is given; `file` is declared outside the branch so
    // that it outlives the reading loop.
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path);
        if (!file) throw ToolError(path + ": cannot be opened for reading");
        in = &file;
    }
    double number = 0.0;
    // Text that reads as a number is taken as an index, so a column whose name is a number has to
    // be chosen by its position.
    const bool byIndex = !column.empty() && ParseReal(column, &number);
    // Refuses values such as -1 and 2.5, which cannot be a position.
    if (byIndex && (number < 0 || number != std::floor(number))) {
        throw ToolError("--column " + column + ": give a column name or a 0-based index");
    }
    // No --column means column 0. A name gives -1, meaning not found yet, until the line of names
    // resolves it.
    long index = byIndex ? static_cast<long>(number) : (column.empty() ? 0 : -1);
    std::vector<double> values;
    std::string line;
    bool first = true;
    // Skipped lines are counted too, so the number in a message is the line's place in the file.
    for (int64_t lineNumber = 1; std::getline(*in, line); ++lineNumber) {
        // getline removes only the line feed; the carriage return of a Windows line end would
        // otherwise stick to the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = Fields(line);
        // Fields has already dropped leading blanks, so an indented '#' starts a comment as well.
        if (fields.empty() || fields[0].rfind('#', 0) == 0) continue;
        if (first) {
            first = false;
            bool numbers = true;
            // IsNumberText is used here and not ParseReal so that a first line holding 1e400
            // counts as numbers. It then reaches the finite test below and is refused, instead of
            // being passed over as column names.
            for (const std::string& field : fields) numbers = numbers && IsNumberText(field, &number);
            if (!numbers) {
                if (index < 0) {
                    for (size_t i = 0; i < fields.size(); ++i) {
                        // The loop runs on after a match, so of two columns with the same name the
                        // last one is used.
                        if (fields[i] == column) index = static_cast<long>(i);
                    }
                    if (index < 0) {
                        std::string names;
                        for (const std::string& field : fields) names += (names.empty() ? "\"" : ", \"") + field + "\"";
                        throw ToolError(path + ": no column named \"" + column + "\" in line " +
                                        std::to_string(lineNumber) + "; its columns are " + names +
                                        " (give --column a name or a 0-based index)");
                    }
                }
                // A line of names holds no value, also when the column was given by index.
                continue;
            }
            // A name was asked for but the data starts at once. Behind this test `index` is 0 or
            // more, which the cast to size_t below depends on.
            if (index < 0)
                throw ToolError(path + ": --column " + column + " names a column, but line " +
                                std::to_string(lineNumber) + ", the first, holds no names");
        }
        const std::string where = path + ", line " + std::to_string(lineNumber);
        // A line too short for the column stops the run; skipping it would shift the start and end
        // positions of the cycles.
        if (static_cast<size_t>(index) >= fields.size()) {
            throw ToolError(where + ": no column " + std::to_string(index) + " (the line has " +
                            std::to_string(fields.size()) + ")");
        }
        const std::string& field = fields[static_cast<size_t>(index)];
        if (!IsNumberText(field, &number)) throw ToolError(where + ": \"" + field + "\" is not a number");
        if (!std::isfinite(number)) throw ToolError(where + ": \"" + field + "\" is not a finite number");
        values.push_back(number);
    }
    // getline ends the loop at the end of the file and on a read error alike; without this test a
    // failed read would pass as a shorter series.
    if (in->bad()) throw ToolError(path + ": read error");
    return values;
}

// "RB,RW,MB,MIN,MW".
XRBHistShape ParseShape(const std::string& text) {
    std::vector<double> numbers;
    const std::string what = "--shape " + text;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        double number = 0.0;
        if (!ParseReal(text.substr(start, comma - start), &number)) throw ToolError(what + ": give RB,RW,MB,MIN,MW");
        numbers.push_back(number);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Only the two bin counts are checked here. The limit of 1e9 keeps both within uint32_t, and
    // the comparison with floor refuses a count such as 2.5.
    if (numbers.size() != 5 || numbers[0] < 1 || numbers[2] < 1 || numbers[0] != std::floor(numbers[0]) ||
        numbers[2] != std::floor(numbers[2]) || numbers[0] > 1e9 || numbers[2] > 1e9) {
        throw ToolError(what + ": give RB,RW,MB,MIN,MW (whole numbers of bins, at least 1)");
    }
    // The text alternates bins and widths, the structure starts with both bin counts:
    // "10,20,4,-40,20" becomes {10, 4, 20, -40, 20}.
    const XRBHistShape shape = {static_cast<uint32_t>(numbers[0]), static_cast<uint32_t>(numbers[2]), numbers[1],
                                numbers[3], numbers[4]};
    // The counts are laid out densely (one per bin) before the cycles fill them.
    if (!xrb::DenseFits(1, shape.rangeBins, shape.meanBins)) {
        throw ToolError(xrb::DenseRefusal(what, 1, shape.rangeBins, shape.meanBins, "give fewer or wider bins"));
    }
    return shape;
}

// Returns `first` plus the position of the name, so `names` must be in lower case and follow the
// order of consecutive constants. "Discard" is at position 1 of the residue names and gives
// XRB_RESIDUE_HALF + 1.
int Code(const std::string& name, const std::vector<std::string>& names, int first, const std::string& option) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < names.size(); ++i) {
        if (lower == names[i]) return first + static_cast<int>(i);
    }
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    throw ToolError(option + " " + name + ": give one of " + list);
}

// The calls return 0 on failure; this turns that into an error and does not return then.
void Check(int ok, const char* what) {
    if (!ok) FailWithKorError(what);
}

}  // namespace

int RunRainflow(const RainflowOptions& options) {
    // The options are resolved before the series is read, so a mistyped one is reported without
    // reading a long file or waiting for standard input.
    const int method = Code(options.method, {"astm", "four-point"}, XRB_RAINFLOW_ASTM, "--method");
    const int residue = Code(options.residue, {"half", "discard", "full", "repeated"}, XRB_RESIDUE_HALF, "--residue");
    // Set means a histogram is printed, empty means the cycles themselves; the rest of the
    // function branches on it.
    std::optional<XRBHistShape> shape;
    if (!options.shape.empty()) shape = ParseShape(options.shape);
    const std::vector<double> series = ReadColumn(options.series, options.column);

    // The release function is the deleter, so the counter is also freed when one of the checks
    // below throws.
    std::unique_ptr<XRBRainflowCounter, void (*)(XRBRainflowCounter*)> counter(
        RFXRBRainflowCreate(method, residue, options.gate), RFXRBRainflowRelease);
    if (!counter) FailWithKorError("rainflow");
    int64_t waiting = 0, taken = 0;
    Check(RFXRBRainflowProcess(counter.get(), series.data(), static_cast<int64_t>(series.size()), nullptr), "rainflow");
    // Finish comes after the whole series is in and before Take: it reports how many cycles are
    // waiting, and the buffer is sized from that.
    Check(RFXRBRainflowFinish(counter.get(), &waiting), "rainflow");
    std::vector<XRBRainflowCycle> cycles(static_cast<size_t>(waiting));
    Check(RFXRBRainflowTake(counter.get(), cycles.data(), waiting, &taken), "rainflow");
    std::vector<double> counts;
    if (shape) {
        // The cast comes before the multiplication so that the product is formed in size_t and not
        // in 32 bits.
        counts.assign(static_cast<size_t>(shape->rangeBins) * shape->meanBins, 0.0);
        Check(RFXRBRainflowHistogram(cycles.data(), taken, &*shape, options.clip ? 1 : 0, counts.data()), "rainflow");
    }

    Out out(stdout);
    const uint32_t meanBins = shape ? shape->meanBins : 1;
    // The cells lie range bin by range bin, with the mean bins inside. With 4 mean bins cell 9 is
    // range bin 2 and mean bin 1; for widths of 20 and a mean minimum of -40 its lower edges are
    // 40 and -20. Both lambdas read `shape` and may be called only when it is set.
    auto rangeLow = [&](size_t cell) { return static_cast<double>(cell / meanBins) * shape->rangeWidth; };
    auto meanLow = [&](size_t cell) {
        return shape->meanMin + static_cast<double>(cell % meanBins) * shape->meanWidth;
    };
    if (options.format == Format::Json) {
        out << "{\"series\": " << JsonString(options.series) << ", \"values\": " << static_cast<int64_t>(series.size())
            << ", \"method\": " << JsonString(options.method) << ", \"residue\": " << JsonString(options.residue)
            << ", \"gate\": " << JsonReal(options.gate);
        if (!shape) {
            out << ",\n \"cycles\": [";
            for (size_t i = 0; i < cycles.size(); ++i) {
                const XRBRainflowCycle& c = cycles[i];
                out << (i ? ",\n  " : "\n  ") << "{\"range\": " << JsonReal(c.range)
                    << ", \"mean\": " << JsonReal(c.mean) << ", \"count\": " << JsonReal(c.count)
                    << ", \"start\": " << c.start << ", \"end\": " << c.end << '}';
            }
        } else {
            out << ", \"shape\": [" << static_cast<int64_t>(shape->rangeBins) << ", " << JsonReal(shape->rangeWidth)
                << ", " << static_cast<int64_t>(shape->meanBins) << ", " << JsonReal(shape->meanMin) << ", "
                << JsonReal(shape->meanWidth) << "],\n \"cells\": [";
            // Empty bins are left out, so the cell number cannot tell which entry is the first;
            // this flag places the commas.
            bool any = false;
            for (size_t cell = 0; cell < counts.size(); ++cell) {
                if (counts[cell] == 0.0) continue;
                out << (any ? ",\n  " : "\n  ") << "{\"range_bin\": " << static_cast<int64_t>(cell / meanBins)
                    << ", \"mean_bin\": " << static_cast<int64_t>(cell % meanBins)
                    << ", \"cycles\": " << JsonReal(counts[cell]) << '}';
                any = true;
            }
        }
        // Closes whichever array was opened above, "cycles" or "cells", and then the object.
        out << "]}\n";
    } else {
        // Formats other than JSON and CSV are separated by blanks, with the same columns as CSV.
        const char separator = options.format == Format::Csv ? ',' : ' ';
        if (!shape) {
            out << "range" << separator << "mean" << separator << "count" << separator << "start" << separator
                << "end\n";
            for (const XRBRainflowCycle& c : cycles) {
                out << FormatReal(c.range) << separator << FormatReal(c.mean) << separator << FormatReal(c.count)
                    << separator << c.start << separator << c.end << '\n';
            }
        } else {
            out << "range_bin" << separator << "mean_bin" << separator << "range_low" << separator << "mean_low"
                << separator << "cycles\n";
            for (size_t cell = 0; cell < counts.size(); ++cell) {
                // Only filled bins get a line; a reader must take a missing bin as 0 cycles.
                if (counts[cell] == 0.0) continue;
                out << static_cast<int64_t>(cell / meanBins) << separator << static_cast<int64_t>(cell % meanBins)
                    << separator << FormatReal(rangeLow(cell)) << separator << FormatReal(meanLow(cell)) << separator
                    << FormatReal(counts[cell]) << '\n';
            }
        }
    }
    out.Flush();
    return kExitOk;
}

}  // namespace xrbtool
