// xrbtool dump: the description sets and the data points as text, as one
// JSON document or as CSV. Data points are streamed: memory stays constant
// whatever the number of points.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

// An empty list means that no section was chosen, and then all are shown.
bool Wanted(const DumpOptions& options, Section section) {
    return options.sections.empty() ||
           std::find(options.sections.begin(), options.sections.end(), section) != options.sections.end();
}

// Rows "A..B" (inclusive) or "A.." of storage order, 0-based.
struct RowRange {
    // The defaults cover the whole file, so a dump without --rows needs no special case.
    int64_t first = 0;
    // INT64_MAX stands for an open end; ForEachPoint replaces it by the number of points.
    int64_t last = INT64_MAX;

    // "5..9" gives rows 5 to 9, "5.." leaves `last` open and "5" alone is the single row 5. "..9"
    // is refused, since its first part is empty.
    static RowRange Parse(const std::string& text) {
        RowRange range;
        const size_t dots = text.find("..");
        // Converts one part and refuses anything but a plain number. stoll stops at the first
        // character it cannot use, so for "12x" it reports 2 characters used of 3, and the
        // comparison with the length catches that.
        auto number = [&](const std::string& part, int64_t* value) {
            size_t used = 0;
            try {
                // stoll would accept a sign, so it is refused here. The empty test comes first,
                // before the first character is read.
                if (part.empty() || part[0] == '-' || part[0] == '+') throw std::invalid_argument(part);
                *value = std::stoll(part, &used);
            } catch (const std::exception&) {
                // npos cannot equal the length of the part, so a failed or overflowing conversion
                // ends in the same message as trailing characters.
                used = std::string::npos;
            }
            if (used != part.size())
                throw ToolError("--rows " + text + ": not a row range (A..B or A.., rows counted from 0)");
        };
        if (dots == std::string::npos) {
            number(text, &range.first);
            range.last = range.first;
            return range;
        }
        number(text.substr(0, dots), &range.first);
        // For "5.." the position after the dots is the end of the text, and `last` keeps its open
        // default.
        if (dots + 2 < text.size()) number(text.substr(dots + 2), &range.last);
        if (range.last < range.first) throw ToolError("--rows " + text + ": the last row comes before the first");
        return range;
    }

    // Refuses a range that holds no row of a file of `total` points.
    void RequireWithin(const std::string& text, int64_t total) const {
        // Only the start matters: a range that begins inside the file and runs past its end is
        // accepted and cut short by ForEachPoint. An empty file refuses even "0..". For a file of
        // one point the message says "1 data point (rows 0..0)".
        if (first < total) return;
        throw ToolError("--rows " + text + ": the file holds " +
                        (total == 0 ? std::string("no data points")
                                    : std::to_string(total) + " data point" + (total == 1 ? "" : "s") + " (rows 0.." +
                                          std::to_string(total - 1) + ")"));
    }
};

// Which data points a dump shows: rows, node and element filters, a count,
// and which of their keys.
class PointFilter {
public:
    // The texts of the filters are parsed first and need no file. With a null `layout` the
    // constructor stops there, which lets RunDump test them before opening the file; the field
    // names can be checked only against a layout.
    PointFilter(const DumpOptions& options, const DataLayout* layout) : head_(options.head) {
        if (!options.nodes.empty()) nodes_ = RangeList::Parse(options.nodes);
        if (!options.elements.empty()) elements_ = RangeList::Parse(options.elements);
        if (!options.rows.empty()) rows_ = RowRange::Parse(options.rows);
        if (!layout) return;
        // Keeps the order in which the fields were asked for: with keys A, B, C and fields C, A
        // the columns are 2 and 0. A field named twice is shown twice.
        for (const std::string& field : options.fields) {
            auto at = std::find(layout->keys.begin(), layout->keys.end(), field);
            if (at == layout->keys.end()) {
                std::string keys;
                // Lists the keys that do exist, so that the user can correct the name from the
                // message.
                for (const std::string& key : layout->keys) keys += (keys.empty() ? "" : ", ") + key;
                throw ToolError("--fields: the data points have no key " + field + " (they have " + keys + ")");
            }
            columns_.push_back(static_cast<size_t>(at - layout->keys.begin()));
        }
        // No fields named: show all keys in the order of the layout. The result is empty only if
        // the layout has no keys, a case the JSON and CSV writers allow for.
        if (columns_.empty())
            for (size_t i = 0; i < layout->keys.size(); ++i) columns_.push_back(i);
    }
    // Tests node and element; an empty list lets every number through. Rows and the count are not
    // tested here, because ForEachPoint uses them to limit what it reads.
    bool Pass(const DataPoint& point) const {
        return (nodes_.empty() || nodes_.Contains(point.node)) &&
               (elements_.empty() || elements_.Contains(point.element));
    }
    const RowRange& rows() const { return rows_; }
    // The largest number of points to show; ForEachPoint takes a negative value as no limit.
    int64_t head() const { return head_; }
    // The positions of the keys shown, in the order shown.
    const std::vector<size_t>& columns() const { return columns_; }

private:
    RangeList nodes_;
    RangeList elements_;
    RowRange rows_;
    int64_t head_;
    std::vector<size_t> columns_;
};

// Reads the data points of the filter's rows in storage order and hands the
// ones that pass it to `emit`, with a progress bar.
template <typename Emit>
void ForEachPoint(XrbReader& reader, const DumpOptions& options, const PointFilter& filter, Emit emit) {
    // Rows are counted against the checked number of points, which is also what RunDump tested the
    // range against.
    const int64_t total = reader.CheckedPointCount();
    // Keeps the start within the file, so that end - first below does not become negative.
    const int64_t first = std::min(filter.rows().first, total);
    // One past the last row to read. The comparison comes before the + 1, which would overflow for
    // an open range with its INT64_MAX. In a file of 10 points, rows 3..5 give first 3 and end 6;
    // rows 3.. give end 10.
    const int64_t end = filter.rows().last >= total - 1 ? total : filter.rows().last + 1;
    Progress progress("dumping", static_cast<uint64_t>(end - first), BarWith::OutputNotOnTerminal);
    DataPoint point;
    uint64_t read = 0;
    int64_t shown = 0;
    reader.SeekRow(first);
    // The limits are tested before Next, so no point is read beyond the last one needed, and a
    // head of 0 reads none. Histograms are asked for only when they will be shown.
    while ((filter.head() < 0 || shown < filter.head()) && reader.row() < end &&
           reader.Next(&point, options.histograms)) {
        // Progress counts rows read, including those filtered out, because its total is the number
        // of rows in the range.
        progress.Update(++read);
        if (!filter.Pass(point)) continue;
        emit(point);
        // Only points that passed count towards the head: a head of 5 with a node filter gives the
        // first 5 matching points, not the matches among the first 5 rows.
        ++shown;
    }
}

// ---- text ----

void TextSet(Out& out, const std::string& title, const SetValues& set) {
    out << "== " << title << " (" << set.dataSetName << ", set " << set.setName << ")\n";
    size_t width = 0;
    // A pass of its own to find the longest key, so that the equal signs of all lines stand in one
    // column.
    for (const KeyValue& kv : set.keys) width = std::max(width, kv.key.size());
    for (const KeyValue& kv : set.keys) {
        std::string key = kv.key;
        key.resize(width, ' ');
        out << "  " << key << " = " << FormatValue(kv.value) << '\n';
    }
}

// Shows the operating system and the two times as stored and again in readable form. int{} makes
// Partial and DataSource print as numbers.
void TextRecord(Out& out, const HeaderRecord& record) {
    out << "== header record\n"
        << "  FileID = " << record.fileId << '\n'
        << "  MajorRevision = " << record.majorRevision << '\n'
        << "  SubVersion = " << record.subVersion << '\n'
        << "  OperatingSystem = " << record.opSys << " (" << ByteOrderName(record.opSys) << ")\n"
        << "  CreationTime = " << record.creationTime << " (" << FormatTime(record.creationTime) << ")\n"
        << "  UpdateTime = " << record.updateTime << " (" << FormatTime(record.updateTime) << ")\n"
        << "  PointCount = " << record.pointCount << '\n'
        << "  DataEnd = " << record.dataEnd << '\n'
        << "  Partial = " << int{record.partial} << '\n'
        << "  DataSource = " << int{record.dataSource} << '\n'
        << "  UserHeading = \"" << record.userHeading << "\"\n"
        << "  WorstCalPoint = " << record.worstCalPoint << '\n';
}

// Half-open, so a value on a boundary belongs to the upper bin and neighbouring intervals do not
// overlap. For low 10, width 5 and bin 2 the bounds are 20 and 25.
std::string Interval(double low, double width, int bin) {
    return "[" + FormatBound(low + width * bin) + ", " + FormatBound(low + width * (bin + 1)) + ")";
}

void TextHistogram(Out& out, const HistogramData& h, const char* indent) {
    out << indent << "histogram: " << h.rangeBins << " range bins of " << FormatShapeNumber(h.rangeWidth);
    // With a single mean bin there is nothing to tell apart, so the mean is left out here and in
    // the lines of the bins.
    if (h.meanBins > 1)
        out << ", " << h.meanBins << " mean bins of " << FormatShapeNumber(h.meanWidth) << " from "
            << FormatShapeNumber(h.meanMin);
    out << "; " << static_cast<int64_t>(h.cells.size()) << " bins used, " << FormatRealShort(h.TotalCycles())
        << " cycles\n";
    // Writes one line per stored cell; bins without a cell do not appear. Range bins start at 0,
    // while mean bins start at meanMin.
    for (const HistogramData::Cell& cell : h.cells) {
        out << indent << "  range " << Interval(0.0, h.rangeWidth, cell.rangeBin);
        if (h.meanBins > 1) out << " mean " << Interval(h.meanMin, h.meanWidth, cell.meanBin);
        out << "  " << FormatRealShort(cell.cycles) << '\n';
    }
}

// The sections come in the fixed order below, whatever order the options name them in.
void DumpText(XrbReader& reader, const DumpOptions& options, const PointFilter& filter, Out& out) {
    if (Wanted(options, Section::Header)) {
        TextRecord(out, reader.record());
        TextSet(out, "header", reader.HeaderSet());
    }
    if (Wanted(options, Section::Parameter)) TextSet(out, "parameter", reader.ParameterSet());
    if (Wanted(options, Section::Loads))
        for (int i = 0; i < reader.loadCaseCount(); ++i)
            TextSet(out, "load case " + std::to_string(i), reader.LoadSet(i));
    if (Wanted(options, Section::Materials))
        for (int i = 0; i < reader.materialCount(); ++i)
            TextSet(out, "material " + std::to_string(i), reader.MaterialSet(i));
    // The data points come last, so leaving here skips nothing else.
    if (!Wanted(options, Section::Points)) return;

    const DataLayout& layout = reader.layout();
    std::vector<size_t> widths;
    // The number from the header record, before any filter; fewer lines may follow.
    out << "== data points (" << reader.record().pointCount << " in the file)\n";
    for (size_t column : filter.columns()) {
        const std::string& key = layout.keys[column];
        // At least 10 characters, or the length of the key if that is longer. The widths are fixed
        // before the first point is read, since the points are streamed and the widest value is
        // not known yet.
        widths.push_back(std::max<size_t>(key.size(), 10));
        std::string cell = key;
        cell.insert(0, widths.back() - key.size(), ' ');
        out << ' ' << cell;
    }
    out << '\n';
    ForEachPoint(reader, options, filter, [&](const DataPoint& point) {
        for (size_t i = 0; i < filter.columns().size(); ++i) {
            std::string cell = FormatValue(point.values[filter.columns()[i]], false);
            // Pads on the left to align right. A value wider than its column is written in full
            // and pushes the rest of its line to the right.
            if (cell.size() < widths[i]) cell.insert(0, widths[i] - cell.size(), ' ');
            out << ' ' << cell;
        }
        out << '\n';
        if (options.histograms) TextHistogram(out, point.histogram, "    ");
    });
}

// ---- JSON ----

void JsonSet(Out& out, const SetValues& set) {
    // Types go into a second object under the same names, so that the values themselves stay plain
    // JSON values.
    out << "{\"data_set\": " << JsonString(set.dataSetName) << ", \"set\": " << JsonString(set.setName)
        << ", \"values\": {";
    for (size_t i = 0; i < set.keys.size(); ++i) {
        if (i) out << ", ";
        out << JsonString(set.keys[i].key) << ": " << JsonValue(set.keys[i].value);
    }
    out << "}, \"types\": {";
    for (size_t i = 0; i < set.keys.size(); ++i) {
        if (i) out << ", ";
        out << JsonString(set.keys[i].key) << ": " << JsonString(TypeName(set.keys[i].value.type));
    }
    out << "}}";
}

void DumpJson(XrbReader& reader, const DumpOptions& options, const PointFilter& filter, Out& out) {
    // Written whatever the sections are, so every section after it can start with a comma and no
    // first-section test is needed.
    out << "{\n\"file\": " << JsonString(reader.path());
    if (Wanted(options, Section::Header)) {
        const HeaderRecord& r = reader.record();
        out << ",\n\"header_record\": {\"file_id\": " << r.fileId << ", \"major_revision\": " << r.majorRevision
            << ", \"sub_version\": " << r.subVersion << ", \"operating_system\": " << r.opSys
            << ", \"creation_time\": " << r.creationTime << ", \"update_time\": " << r.updateTime
            << ", \"point_count\": " << r.pointCount << ", \"data_end\": " << r.dataEnd
            << ", \"partial\": " << int{r.partial} << ", \"data_source\": " << int{r.dataSource}
            << ", \"user_heading\": " << JsonString(r.userHeading)
            << ", \"worst_calculation_point\": " << r.worstCalPoint << "}";
        out << ",\n\"header\": ";
        JsonSet(out, reader.HeaderSet());
    }
    if (Wanted(options, Section::Parameter)) {
        out << ",\n\"parameter\": ";
        JsonSet(out, reader.ParameterSet());
    }
    if (Wanted(options, Section::Loads)) {
        out << ",\n\"load_cases\": [";
        for (int i = 0; i < reader.loadCaseCount(); ++i) {
            out << (i ? ",\n  " : "\n  ");
            JsonSet(out, reader.LoadSet(i));
        }
        out << "]";
    }
    if (Wanted(options, Section::Materials)) {
        out << ",\n\"materials\": [";
        for (int i = 0; i < reader.materialCount(); ++i) {
            out << (i ? ",\n  " : "\n  ");
            JsonSet(out, reader.MaterialSet(i));
        }
        out << "]";
    }
    if (Wanted(options, Section::Points)) {
        const DataLayout& layout = reader.layout();
        std::vector<std::string> names;
        // The quoted and escaped names are the same for each point, so they are made once. They
        // are indexed by position in the layout, not by position among the columns shown.
        for (const std::string& key : layout.keys) names.push_back(JsonString(key) + ": ");
        out << ",\n\"data_points\": [";
        // A flag and not a row number decides on the comma, because the filter may drop the first
        // rows.
        bool first = true;
        ForEachPoint(reader, options, filter, [&](const DataPoint& point) {
            out << (first ? "\n  {" : ",\n  {");
            first = false;
            for (size_t i = 0; i < filter.columns().size(); ++i) {
                if (i) out << ", ";
                const size_t column = filter.columns()[i];
                out << names[column] << JsonValue(point.values[column]);
            }
            if (options.histograms) {
                // Without columns the histogram is the first member of the object and must have no
                // comma before it.
                out << (filter.columns().empty() ? "" : ", ") << "\"histogram\": " << JsonHistogram(point.histogram);
            }
            out << '}';
        });
        out << "]";
    }
    out << "\n}\n";
}

// ---- CSV ----

void DumpCsv(XrbReader& reader, const DumpOptions& options, const PointFilter& filter, Out& out) {
    // Checked before the first write, so a refused call leaves no partial output. It fails only if
    // sections were named and points is not among them.
    if (!Wanted(options, Section::Points))
        throw ToolError("CSV holds data points only: add --section points or choose --format text or json");
    const DataLayout& layout = reader.layout();
    const std::vector<size_t>& columns = filter.columns();
    for (size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << CsvField(layout.keys[columns[i]]);
    // These six names must stay in step with the six histogram fields written for each point
    // below.
    if (options.histograms)
        out << (columns.empty() ? "" : ",") << "RangeBins,RangeWidth,MeanBins,MeanMin,MeanWidth,Cells";
    // CR LF is the line end of the common CSV convention, so it is used here in place of the plain
    // newline of the other formats.
    out << "\r\n";
    ForEachPoint(reader, options, filter, [&](const DataPoint& point) {
        for (size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << CsvValue(point.values[columns[i]]);
        if (options.histograms) {
            const HistogramData& h = point.histogram;
            out << (columns.empty() ? "" : ",") << h.rangeBins << ',' << FormatReal(h.rangeWidth) << ',' << h.meanBins
                << ',' << FormatReal(h.meanMin) << ',' << FormatReal(h.meanWidth) << ',';
            // range bin:mean bin:cycles, separated by semicolons.
            for (size_t i = 0; i < h.cells.size(); ++i) {
                // Semicolons and colons keep the whole list inside one CSV field. A histogram
                // without cells leaves this last field empty.
                if (i) out << ';';
                out << h.cells[i].rangeBin << ':' << h.cells[i].meanBin << ':' << FormatReal(h.cells[i].cycles);
            }
        }
        out << "\r\n";
    });
}

}  // namespace

int RunDump(const DumpOptions& options) {
    // Parse the filters before any output, so that a bad one writes nothing.
    static_cast<void>(PointFilter(options, nullptr));
    XrbReader reader(options.file);
    // Built again with the layout, which adds the check of the field names and the choice of
    // columns.
    const PointFilter filter(options, &reader.layout());
    // Show nothing of a file whose data points disagree with its header
    // record or whose chain of records is broken.
    if (Wanted(options, Section::Points)) {
        // ForEachPoint asks for this count too, but by then the header sections would have been
        // written; a bad file has to fail here.
        const int64_t total = reader.CheckedPointCount();
        // Only for a range the user gave: the default range would be refused for an empty file,
        // which should dump as an empty list.
        if (!options.rows.empty()) filter.rows().RequireWithin(options.rows, total);
    }
    Out out(stdout);
    switch (options.format) {
        case Format::Json: DumpJson(reader, options, filter, out); break;
        case Format::Csv: DumpCsv(reader, options, filter, out); break;
        default: DumpText(reader, options, filter, out); break;
    }
    out.Flush();
    return kExitOk;
}

}  // namespace xrbtool
