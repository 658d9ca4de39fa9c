// xrbtool diff: two files compared the way results of two runs are
// compared. The description key by key; the data points matched by node
// and element, real values within tolerances; points found in one file
// only. Memory stays constant apart from the library's own indexes.
#include <algorithm>
#include <cmath>
#include <map>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

class Differ {
public:
    Differ(const DiffOptions& options, Out& out) : options_(options), out_(out) {}

    bool RealEqual(double a, double b) const {
        if (a == b) return true;
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        double d = std::fabs(a - b);
        return d <= options_.absTolerance || d <= options_.relTolerance * std::max(std::fabs(a), std::fabs(b));
    }

    bool ValueEqual(const Value& a, const Value& b) const {
        if (a.type != b.type) return false;
        switch (a.type) {
            case KOR_TYPE_LONG: return a.integer == b.integer;
            case KOR_TYPE_DOUBLE: return RealEqual(a.real, b.real);
            default: return a.text == b.text;
        }
    }

    void Report(const std::string& line) {
        if (options_.maxReported == 0 || reported_ < options_.maxReported) out_ << line << '\n';
        ++reported_;
    }

    void CompareSets(const std::string& label, const SetValues& a, const SetValues& b) {
        for (const KeyValue& kv : a.keys) {
            const Value* other = b.Find(kv.key);
            if (!other) {
                ++descriptionDiffs_;
                Report(label + " " + kv.key + ": only in A (" + FormatValue(kv.value) + ")");
            } else if (!ValueEqual(kv.value, *other)) {
                ++descriptionDiffs_;
                Report(label + " " + kv.key + ": A " + FormatValue(kv.value) + ", B " + FormatValue(*other));
            }
        }
        for (const KeyValue& kv : b.keys) {
            if (!a.Find(kv.key)) {
                ++descriptionDiffs_;
                Report(label + " " + kv.key + ": only in B (" + FormatValue(kv.value) + ")");
            }
        }
    }

    template <typename T>
    void CompareField(const char* name, const T& a, const T& b) {
        if (a == b) return;
        ++descriptionDiffs_;
        if constexpr (std::is_same_v<T, std::string>)
            Report(std::string("header record ") + name + ": A \"" + a + "\", B \"" + b + "\"");
        else
            Report(std::string("header record ") + name + ": A " + std::to_string(a) + ", B " + std::to_string(b));
    }

    void CompareDescription(const XrbReader& a, const XrbReader& b) {
        const HeaderRecord& ra = a.record();
        const HeaderRecord& rb = b.record();
        CompareField("SubVersion", ra.subVersion, rb.subVersion);
        CompareField("OperatingSystem", ra.opSys, rb.opSys);
        CompareField("PointCount", ra.pointCount, rb.pointCount);
        CompareField("Partial", int{ra.partial}, int{rb.partial});
        CompareField("DataSource", int{ra.dataSource}, int{rb.dataSource});
        CompareField("UserHeading", ra.userHeading, rb.userHeading);
        CompareField("WorstCalPoint", ra.worstCalPoint, rb.worstCalPoint);
        CompareSets("parameter", a.ParameterSet(), b.ParameterSet());
        CompareBlocks("load case", a.loadCaseCount(), b.loadCaseCount(),
                      [&](int i) { return a.LoadSet(i); }, [&](int i) { return b.LoadSet(i); });
        CompareBlocks("material", a.materialCount(), b.materialCount(),
                      [&](int i) { return a.MaterialSet(i); }, [&](int i) { return b.MaterialSet(i); });
    }

    template <typename GetA, typename GetB>
    void CompareBlocks(const std::string& label, int countA, int countB, GetA getA, GetB getB) {
        for (int i = 0; i < std::max(countA, countB); ++i) {
            std::string name = label + " " + std::to_string(i);
            if (i >= countB) {
                ++descriptionDiffs_;
                Report(name + ": only in A");
            } else if (i >= countA) {
                ++descriptionDiffs_;
                Report(name + ": only in B");
            } else {
                CompareSets(name, getA(i), getB(i));
            }
        }
    }

    // Points in one file only: both listings come in index order (element,
    // then node), so one merge walk finds them.
    void CompareListings(XrbReader& a, XrbReader& b) {
        int cursorA = 0;
        int cursorB = 0;
        std::pair<int32_t, int32_t> pa, pb;  // (element, node)
        bool haveA = a.List(&cursorA, &pa.second, &pa.first);
        bool haveB = b.List(&cursorB, &pb.second, &pb.first);
        while (haveA || haveB) {
            if (haveA && (!haveB || pa < pb)) {
                ++onlyA_;
                Report("node " + std::to_string(pa.second) + " element " + std::to_string(pa.first) + ": only in A");
                haveA = a.List(&cursorA, &pa.second, &pa.first);
            } else if (haveB && (!haveA || pb < pa)) {
                ++onlyB_;
                Report("node " + std::to_string(pb.second) + " element " + std::to_string(pb.first) + ": only in B");
                haveB = b.List(&cursorB, &pb.second, &pb.first);
            } else {
                haveA = a.List(&cursorA, &pa.second, &pa.first);
                haveB = b.List(&cursorB, &pb.second, &pb.first);
            }
        }
    }

    void CompareHistograms(const std::string& where, const HistogramData& a, const HistogramData& b, bool* differ) {
        auto note = [&](const std::string& what) {
            *differ = true;
            ++valueDiffs_;
            Report(where + ": histogram " + what);
        };
        if (a.rangeBins != b.rangeBins || a.meanBins != b.meanBins || !RealEqual(a.rangeWidth, b.rangeWidth) ||
            !RealEqual(a.meanMin, b.meanMin) || !RealEqual(a.meanWidth, b.meanWidth)) {
            note("shape: A " + std::to_string(a.rangeBins) + " x " + FormatRealShort(a.rangeWidth) + ", " +
                 std::to_string(a.meanBins) + " x " + FormatRealShort(a.meanWidth) + " from " +
                 FormatRealShort(a.meanMin) + "; B " + std::to_string(b.rangeBins) + " x " +
                 FormatRealShort(b.rangeWidth) + ", " + std::to_string(b.meanBins) + " x " +
                 FormatRealShort(b.meanWidth) + " from " + FormatRealShort(b.meanMin));
            return;
        }
        // Both cell lists are range-major and ascending: merge them, a missing
        // cell counting as zero cycles.
        size_t i = 0;
        size_t j = 0;
        while (i < a.cells.size() || j < b.cells.size()) {
            auto key = [](const HistogramData::Cell& c) { return std::make_pair(c.rangeBin, c.meanBin); };
            double ca = 0.0;
            double cb = 0.0;
            std::pair<int, int> bin;
            if (j >= b.cells.size() || (i < a.cells.size() && key(a.cells[i]) < key(b.cells[j]))) {
                bin = key(a.cells[i]);
                ca = a.cells[i++].cycles;
            } else if (i >= a.cells.size() || key(b.cells[j]) < key(a.cells[i])) {
                bin = key(b.cells[j]);
                cb = b.cells[j++].cycles;
            } else {
                bin = key(a.cells[i]);
                ca = a.cells[i++].cycles;
                cb = b.cells[j++].cycles;
            }
            if (!RealEqual(ca, cb))
                note("bin (" + std::to_string(bin.first) + ", " + std::to_string(bin.second) + "): A " +
                     FormatRealShort(ca) + ", B " + FormatRealShort(cb) + " cycles");
        }
    }

    void ComparePoint(const DataLayout& layout, const DataPoint& a, const DataPoint& b) {
        std::string where = "node " + std::to_string(a.node) + " element " + std::to_string(a.element);
        bool differ = false;
        for (size_t k = 0; k < layout.keys.size(); ++k) {
            if (ValueEqual(a.values[k], b.values[k])) continue;
            differ = true;
            ++valueDiffs_;
            Report(where + ": " + layout.keys[k] + " A " + FormatValue(a.values[k]) + ", B " +
                   FormatValue(b.values[k]));
        }
        CompareHistograms(where, a.histogram, b.histogram, &differ);
        if (differ) ++pointDiffs_;
        ++matched_;
    }

    // Values of the points in both files. A is read in storage order; for
    // each of its points B's next point in storage order is tried first
    // (files of one model usually keep one order), and B is searched by node
    // and element when that is not the one.
    void ComparePoints(XrbReader& a, XrbReader& b) {
        if (a.layout().keys != b.layout().keys || a.layout().types != b.layout().types)
            throw ToolError("the data sets of the two files have different keys");
        Progress progress("comparing", static_cast<uint64_t>(std::max(a.record().pointCount, 0)),
                          BarWith::OutputNotOnTerminal);
        a.Rewind();
        b.Rewind();
        DataPoint pa;
        DataPoint pb;
        int64_t hits = 0;
        int64_t misses = 0;
        uint64_t done = 0;
        while (a.Next(&pa, true)) {
            progress.Update(++done);
            bool found = false;
            if (misses <= hits + 64) {
                if (b.Next(&pb, true) && pb.node == pa.node && pb.element == pa.element) {
                    found = true;
                    ++hits;
                } else {
                    ++misses;
                }
            }
            if (!found) found = b.Lookup(pa.node, pa.element, &pb, true);
            if (found) ComparePoint(a.layout(), pa, pb);
        }
    }

    int Finish() {
        if (options_.maxReported != 0 && reported_ > options_.maxReported)
            out_ << "... " << (reported_ - options_.maxReported) << " more differences not shown (--max)\n";
        bool equal = descriptionDiffs_ == 0 && valueDiffs_ == 0 && onlyA_ == 0 && onlyB_ == 0;
        if (equal) {
            out_ << "equal";
        } else {
            out_ << "different: " << descriptionDiffs_ << " description value" << (descriptionDiffs_ == 1 ? "" : "s");
            if (!options_.descriptionOnly)
                out_ << ", " << pointDiffs_ << " data point" << (pointDiffs_ == 1 ? "" : "s") << " ("
                     << valueDiffs_ << " value" << (valueDiffs_ == 1 ? "" : "s") << "), " << onlyA_
                     << " only in A, " << onlyB_ << " only in B";
        }
        if (!options_.descriptionOnly) out_ << "; " << matched_ << " data points compared";
        out_ << '\n';
        return equal ? kExitOk : kExitFinding;
    }

private:
    const DiffOptions& options_;
    Out& out_;
    int64_t reported_ = 0;
    int64_t descriptionDiffs_ = 0;
    int64_t valueDiffs_ = 0;
    int64_t pointDiffs_ = 0;
    int64_t onlyA_ = 0;
    int64_t onlyB_ = 0;
    int64_t matched_ = 0;
};

}  // namespace

int RunDiff(const DiffOptions& options) {
    XrbReader a(options.fileA);
    XrbReader b(options.fileB);
    Out out(stdout);
    Differ differ(options, out);
    differ.CompareDescription(a, b);
    if (!options.descriptionOnly) {
        differ.CompareListings(a, b);
        differ.ComparePoints(a, b);
    }
    int status = differ.Finish();
    out.Flush();
    return status;
}

}  // namespace xrbtool
