// xrbtool get: one data point by node and element, with its histogram as
// a table of range bins by mean bins.
#include <algorithm>
#include <cstdio>
#include <map>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

// `right` aligns the text to the right by putting the spaces in front. Text that is already wide
// enough comes back unchanged, not cut.
std::string Pad(std::string text, size_t width, bool right) {
    if (text.size() < width) text.insert(right ? 0 : text.size(), width - text.size(), ' ');
    return text;
}

// The used part of the histogram: one row per range bin that holds cycles,
// one column per mean bin between the lowest and highest used.
void HistogramTable(Out& out, const HistogramData& h) {
    out << "histogram: " << h.rangeBins << " range bins of " << FormatShapeNumber(h.rangeWidth) << " from 0";
    if (h.meanBins > 1)
        out << ", " << h.meanBins << " mean bins of " << FormatShapeNumber(h.meanWidth) << " from "
            << FormatShapeNumber(h.meanMin);
    out << "\n"
        << static_cast<int64_t>(h.cells.size()) << " bins used, " << FormatRealShort(h.TotalCycles()) << " cycles\n";
    // The code below starts from the first cell, which must exist.
    if (h.cells.empty()) return;

    int meanLow = h.cells.front().meanBin;
    int meanHigh = meanLow;
    // Range bin to mean bin to cycles. The map sorts the rows and leaves out range bins without
    // cells, so there are no blank lines for them.
    std::map<int, std::map<int, double>> rows;
    for (const HistogramData::Cell& cell : h.cells) {
        rows[cell.rangeBin][cell.meanBin] = cell.cycles;
        meanLow = std::min(meanLow, cell.meanBin);
        meanHigh = std::max(meanHigh, cell.meanBin);
    }
    std::vector<std::string> rangeLabels;
    // The length of the heading "range", the least this column can have.
    size_t labelWidth = 5;
    for (const auto& [bin, cells] : rows) {
        rangeLabels.push_back("[" + FormatBound(h.rangeWidth * bin) + ", " + FormatBound(h.rangeWidth * (bin + 1)) +
                              ")");
        labelWidth = std::max(labelWidth, rangeLabels.back().size());
    }
    std::vector<std::string> meanLabels;
    // The length of "cycles", the heading used when there is a single mean bin.
    size_t cellWidth = 6;
    for (int m = meanLow; m <= meanHigh; ++m) {
        // Half a width is added to name the centre of the bin: with meanMin -100 and width 50, bin
        // 1 is headed -25.
        meanLabels.push_back(h.meanBins > 1 ? FormatBound(h.meanMin + h.meanWidth * (m + 0.5)) : "cycles");
        cellWidth = std::max(cellWidth, meanLabels.back().size());
    }
    // The widths must take in all values before the first line is written.
    for (const auto& [bin, cells] : rows)
        for (const auto& [mean, cycles] : cells) cellWidth = std::max(cellWidth, FormatRealShort(cycles).size());

    out << Pad("range", labelWidth, false);
    for (const std::string& label : meanLabels) out << "  " << Pad(label, cellWidth, true);
    out << '\n';
    // Counts along with the map, whose order is the one rangeLabels was filled in.
    size_t row = 0;
    for (const auto& [bin, cells] : rows) {
        out << Pad(rangeLabels[row++], labelWidth, false);
        for (int m = meanLow; m <= meanHigh; ++m) {
            // A dot marks a bin without a stored cell, which keeps it distinct from a stored count
            // of zero.
            auto it = cells.find(m);
            out << "  " << Pad(it == cells.end() ? "." : FormatRealShort(it->second), cellWidth, true);
        }
        out << '\n';
    }
    if (h.meanBins > 1) out << "(columns: mean bin centres)\n";
}

}  // namespace

int RunGet(const GetOptions& options) {
    XrbReader reader(options.file);
    DataPoint point;
    // A missing point is a finding, not an error: the message goes to stderr, standard output
    // stays empty and the exit status tells scripts.
    if (!reader.Lookup(options.node, options.element, &point, true)) {
        std::fprintf(stderr, "xrbtool: %s has no data point with node %d and element %d\n", options.file.c_str(),
                     options.node, options.element);
        return kExitFinding;
    }
    const DataLayout& layout = reader.layout();
    Out out(stdout);
    if (options.format == Format::Json) {
        out << '{';
        // The values stand in the order of the layout's keys, so one index serves for both.
        for (size_t i = 0; i < point.values.size(); ++i)
            out << (i ? ", " : "") << JsonString(layout.keys[i]) << ": " << JsonValue(point.values[i]);
        out << ", \"histogram\": " << JsonHistogram(point.histogram) << "}\n";
    } else {
        size_t width = 0;
        for (const std::string& key : layout.keys) width = std::max(width, key.size());
        for (size_t i = 0; i < point.values.size(); ++i)
            out << Pad(layout.keys[i], width, false) << " = " << FormatValue(point.values[i]) << '\n';
        out << '\n';
        // The text form shows the histogram as a table of its used part; the JSON form above
        // writes it through JsonHistogram, as the dump does.
        HistogramTable(out, point.histogram);
    }
    out.Flush();
    return kExitOk;
}

}  // namespace xrbtool
