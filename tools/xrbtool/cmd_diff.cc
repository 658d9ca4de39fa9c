// xrbtool diff: two files compared the way results of two runs are
// compared. The description key by key; the data points matched by node
// and element, real values within tolerances; points found in one file
// only. Memory stays constant apart from the library's own indexes.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

// One difference, as a line of text and as a JSON object.
struct Difference {
    std::string text;
    std::string json;
};

// Leaves the JSON object open: the caller appends its own fields and the closing brace, as OnlyIn
// and Changed do.
std::string JsonWhere(const std::string& kind, const std::string& where) {
    return "{\"kind\": " + JsonString(kind) + ", \"where\": " + JsonString(where);
}

// Open like JsonWhere, for differences that belong to a data point. The caller adds what differs
// and the closing brace.
std::string JsonPoint(const std::string& kind, int32_t node, int32_t element) {
    return "{\"kind\": " + JsonString(kind) + ", \"node\": " + std::to_string(node) +
           ", \"element\": " + std::to_string(element);
}

// A complete object, closed here, since it is used as the value of "a" or "b" in a shape
// difference.
std::string JsonShape(const HistogramData& h) {
    return "{\"range_bins\": " + std::to_string(h.rangeBins) + ", \"range_width\": " + JsonReal(h.rangeWidth) +
           ", \"mean_bins\": " + std::to_string(h.meanBins) + ", \"mean_min\": " + JsonReal(h.meanMin) +
           ", \"mean_width\": " + JsonReal(h.meanWidth) + "}";
}

// Collects the differences of two files in one pass. The Compare methods find them, count them by
// category and pass them to Report, which writes them at once, so no list of them is kept. The
// calls must run in the order Start, Compare methods, Finish, because the JSON document is opened
// by the first and closed by the last.
class Differ {
public:
    Differ(const DiffOptions& options, Out& out) : options_(options), out_(out) {}

    // Either tolerance is enough. With a relative tolerance of 0.01 and an absolute one of 0, 100
    // and 101 are equal (1 <= 0.01 * 101 = 1.01) but 100 and 102 are not (2 > 1.02). The larger
    // magnitude sets the scale, so swapping A and B gives the same answer. Close to zero the
    // relative test shrinks with the values, and the absolute tolerance has to do the work.
    bool RealEqual(double a, double b) const {
        // Settles equal infinities as well, whose difference would be NaN and fail both tests
        // below.
        if (a == b) return true;
        // NaN compares unequal to itself, so two NaN results are matched here by hand; NaN against
        // a number is a difference.
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        double d = std::fabs(a - b);
        return d <= options_.absTolerance || d <= options_.relTolerance * std::max(std::fabs(a), std::fabs(b));
    }

    // A change of type is a difference even if the numbers agree: an integer 1 and a real 1.0 are
    // not equal. The tolerances apply to reals alone; integers and texts must match exactly.
    bool ValueEqual(const Value& a, const Value& b) const {
        if (a.type != b.type) return false;
        switch (a.type) {
            case KOR_TYPE_LONG: return a.integer == b.integer;
            case KOR_TYPE_DOUBLE: return RealEqual(a.real, b.real);
            default: return a.text == b.text;
        }
    }

    bool Json() const { return options_.format == Format::Json; }

    // Each difference has to pass through here once, next to the increment of its category
    // counter. Past the limit nothing is written but the count goes on, which is how Finish knows
    // the number left out. A limit of 0 means no limit.
    void Report(const Difference& d) {
        if (options_.maxReported == 0 || reported_ < options_.maxReported) {
            // reported_ is still the count before this difference, so the first array element gets
            // no comma in front.
            if (Json())
                out_ << (reported_ ? ",\n  " : "\n  ") << d.json;
            else
                out_ << d.text << '\n';
        }
        // Must follow the output above, which uses the old count both for the limit and for the
        // separator.
        ++reported_;
    }

    // Opens the "differences" array that Report fills and Finish closes. In text format there is
    // nothing to open.
    void Start(const DiffOptions& options) {
        if (Json())
            out_ << "{\"a\": " << JsonString(options.fileA) << ", \"b\": " << JsonString(options.fileB)
                 << ", \"differences\": [";
    }

    // A key or block in one file only (`side` "A" or "B").
    Difference OnlyIn(const std::string& kind, const std::string& where, const std::string& key, const char* side,
                      const Value* value) {
        // An empty `key` stands for a whole block, such as a load case, and a null `value` leaves
        // the value out. Both parts are dropped from the text and the JSON alike.
        Difference d;
        d.text = where + (key.empty() ? "" : " " + key) + ": only in " + side +
                 (value ? " (" + FormatValue(*value) + ")" : "");
        d.json = JsonWhere(kind, where) + (key.empty() ? "" : ", \"key\": " + JsonString(key)) +
                 ", \"only_in\": " + JsonString(side) +
                 (value ? std::string(", \"value\": ") + JsonValue(*value) : "") + "}";
        return d;
    }

    // Used for description sets and header record fields, so the JSON kind is "description" for
    // both and `where` tells them apart.
    Difference Changed(const std::string& where, const std::string& key, const Value& a, const Value& b) {
        return {where + " " + key + ": A " + FormatValue(a) + ", B " + FormatValue(b),
                JsonWhere("description", where) + ", \"key\": " + JsonString(key) + ", \"a\": " + JsonValue(a) +
                    ", \"b\": " + JsonValue(b) + "}"};
    }

    // The value of key `position` of one set in the other set `in`: at the
    // same position when the sets list their keys alike, else through an
    // index of `in` made at the first such miss (a lookup in a set of a
    // million keys does not walk it).
    static const Value* Counterpart(const SetValues& in, size_t position, const std::string& key,
                                    std::unordered_map<std::string_view, const Value*>* index) {
        // The fast path costs one string comparison per key and leaves the index unbuilt when both
        // sets have the same key order.
        if (position < in.keys.size() && in.keys[position].key == key) return &in.keys[position].value;
        // The index holds views and pointers into `in`, so `in` must stay alive and unchanged
        // while the index is used. The index also belongs to one set: passing it with another
        // would return values of the wrong one. If a key occurs twice, emplace keeps the first.
        if (index->empty())
            for (const KeyValue& kv : in.keys) index->emplace(kv.key, &kv.value);
        // Null tells the caller that the other set lacks the key.
        const auto found = index->find(key);
        return found == index->end() ? nullptr : found->second;
    }

    // Two passes: the first walks A and finds changed keys and keys missing from B, the second
    // walks B and looks only for keys missing from A. Values are not compared again in the second
    // pass, or each change would be reported twice.
    void CompareSets(const std::string& label, const SetValues& a, const SetValues& b) {
        // Local to one pair of sets, because the indexes point into them. Each is filled only if
        // the order of keys differs somewhere.
        std::unordered_map<std::string_view, const Value*> indexA, indexB;
        for (size_t position = 0; position < a.keys.size(); ++position) {
            const KeyValue& kv = a.keys[position];
            const Value* other = Counterpart(b, position, kv.key, &indexB);
            if (!other) {
                ++descriptionDiffs_;
                Report(OnlyIn("description", label, kv.key, "A", &kv.value));
            } else if (!ValueEqual(kv.value, *other)) {
                ++descriptionDiffs_;
                Report(Changed(label, kv.key, kv.value, *other));
            }
        }
        for (size_t position = 0; position < b.keys.size(); ++position) {
            const KeyValue& kv = b.keys[position];
            if (!Counterpart(a, position, kv.key, &indexA)) {
                ++descriptionDiffs_;
                Report(OnlyIn("description", label, kv.key, "B", &kv.value));
            }
        }
    }

    // Wraps two plain fields as Values so that header record fields are reported in the same form
    // as keys of a set. Strings go to `text`, any other type to `integer`. The comparison is
    // exact; no tolerance is applied.
    template <typename T>
    void CompareField(const char* name, const T& a, const T& b) {
        if (a == b) return;
        ++descriptionDiffs_;
        Value va;
        Value vb;
        if constexpr (std::is_same_v<T, std::string>) {
            va.text = a;
            vb.text = b;
        } else {
            va.type = vb.type = KOR_TYPE_LONG;
            va.integer = a;
            vb.integer = b;
        }
        Report(Changed("header record", name, va, vb));
    }

    // The FileID, MajorRevision, creation and update times and DataEnd of the record are not
    // compared, nor is the header set, so two files written at different times can still count as
    // equal.
    void CompareDescription(const XrbReader& a, const XrbReader& b) {
        const HeaderRecord& ra = a.record();
        const HeaderRecord& rb = b.record();
        CompareField("SubVersion", ra.subVersion, rb.subVersion);
        CompareField("OperatingSystem", ra.opSys, rb.opSys);
        CompareField("PointCount", ra.pointCount, rb.pointCount);
        // int{} gives the template an integer type and compiles only if the conversion cannot lose
        // a value.
        CompareField("Partial", int{ra.partial}, int{rb.partial});
        CompareField("DataSource", int{ra.dataSource}, int{rb.dataSource});
        CompareField("UserHeading", ra.userHeading, rb.userHeading);
        CompareField("WorstCalPoint", ra.worstCalPoint, rb.worstCalPoint);
        CompareSets("parameter", a.ParameterSet(), b.ParameterSet());
        // The getters are handed over as lambdas so that CompareBlocks can serve load cases and
        // materials, and fetches a set only when both files have that block.
        CompareBlocks(
            "load case", a.loadCaseCount(), b.loadCaseCount(), [&](int i) { return a.LoadSet(i); },
            [&](int i) { return b.LoadSet(i); });
        CompareBlocks(
            "material", a.materialCount(), b.materialCount(), [&](int i) { return a.MaterialSet(i); },
            [&](int i) { return b.MaterialSet(i); });
    }

    template <typename GetA, typename GetB>
    void CompareBlocks(const std::string& label, int countA, int countB, GetA getA, GetB getB) {
        // Blocks are matched by number alone. With 3 blocks in A and 2 in B, blocks 0 and 1 are
        // compared key by key and block 2 is one difference, only in A, without listing its keys.
        for (int i = 0; i < std::max(countA, countB); ++i) {
            std::string name = label + " " + std::to_string(i);
            if (i >= countB) {
                ++descriptionDiffs_;
                Report(OnlyIn("description", name, "", "A", nullptr));
            } else if (i >= countA) {
                ++descriptionDiffs_;
                Report(OnlyIn("description", name, "", "B", nullptr));
            } else {
                // The lambdas return sets by value. These temporaries live until CompareSets
                // returns, which is long enough for the indexes it builds on them.
                CompareSets(name, getA(i), getB(i));
            }
        }
    }

    static Difference PointOnlyIn(int32_t node, int32_t element, const char* side) {
        return {"node " + std::to_string(node) + " element " + std::to_string(element) + ": only in " + side,
                JsonPoint("point", node, element) + ", \"only_in\": " + JsonString(side) + "}"};
    }

    // Points in one file only: both listings come in index order (element,
    // then node), so one merge walk finds them.
    void CompareListings(XrbReader& a, XrbReader& b) {
        int cursorA = 0;
        int cursorB = 0;
        // The element comes first because std::pair compares its first member first, which has to
        // agree with the order of the listings.
        std::pair<int32_t, int32_t> pa, pb;  // (element, node)
        bool haveA = a.List(&cursorA, &pa.second, &pa.first);
        bool haveB = b.List(&cursorB, &pb.second, &pb.first);
        while (haveA || haveB) {
            // The smaller key cannot turn up later in the other file, so it is reported and only
            // its side advances. With A holding (1, 5) and (2, 3) and B holding (2, 3), the first
            // is only in A and the second then matches. The have flags come first, since a pair is
            // stale once its listing has ended.
            if (haveA && (!haveB || pa < pb)) {
                ++onlyA_;
                Report(PointOnlyIn(pa.second, pa.first, "A"));
                haveA = a.List(&cursorA, &pa.second, &pa.first);
            } else if (haveB && (!haveA || pb < pa)) {
                ++onlyB_;
                Report(PointOnlyIn(pb.second, pb.first, "B"));
                haveB = b.List(&cursorB, &pb.second, &pb.first);
            } else {
                // The same point in both files: nothing to report here, its values are left to
                // ComparePoints.
                haveA = a.List(&cursorA, &pa.second, &pa.first);
                haveB = b.List(&cursorB, &pb.second, &pb.first);
            }
        }
    }

    // Reports a difference of shape or else the differing bins, and sets `*differ` if there was
    // either. It leaves `*differ` alone otherwise, so that a key difference found earlier by
    // ComparePoint is kept.
    void CompareHistograms(const DataPoint& point, const HistogramData& a, const HistogramData& b, bool* differ) {
        const std::string where = "node " + std::to_string(point.node) + " element " + std::to_string(point.element);
        auto note = [&](const std::string& what, const std::string& json) {
            *differ = true;
            // A differing shape counts as one value, and so does each differing bin.
            ++valueDiffs_;
            Report({where + ": histogram " + what, json});
        };
        if (a.rangeBins != b.rangeBins || a.meanBins != b.meanBins || !RealEqual(a.rangeWidth, b.rangeWidth) ||
            !RealEqual(a.meanMin, b.meanMin) || !RealEqual(a.meanWidth, b.meanWidth)) {
            note("shape: A " + std::to_string(a.rangeBins) + " x " + FormatShapeNumber(a.rangeWidth) + ", " +
                     std::to_string(a.meanBins) + " x " + FormatShapeNumber(a.meanWidth) + " from " +
                     FormatShapeNumber(a.meanMin) + "; B " + std::to_string(b.rangeBins) + " x " +
                     FormatShapeNumber(b.rangeWidth) + ", " + std::to_string(b.meanBins) + " x " +
                     FormatShapeNumber(b.meanWidth) + " from " + FormatShapeNumber(b.meanMin),
                 JsonPoint("histogram shape", point.node, point.element) + ", \"a\": " + JsonShape(a) +
                     ", \"b\": " + JsonShape(b) + "}");
            // With other bin widths or counts the same bin number covers another interval, so
            // comparing cycles bin by bin would mean nothing.
            return;
        }
        // Both cell lists are range-major and ascending: merge them, a missing
        // cell counting as zero cycles.
        size_t i = 0;
        size_t j = 0;
        while (i < a.cells.size() || j < b.cells.size()) {
            // Orders cells by range bin, then mean bin, as the lists are sorted.
            auto key = [](const HistogramData::Cell& c) { return std::make_pair(c.rangeBin, c.meanBin); };
            double ca = 0.0;
            double cb = 0.0;
            std::pair<int, int> bin;
            // The bounds are tested before the cells are read, and the order matters: past this
            // branch j is known to be valid, which the next one relies on. If A has bins (0, 0)
            // and (2, 1) and B has (0, 0) and (1, 0), the steps are (0, 0) from both, (1, 0) from
            // B with A as zero, and (2, 1) from A with B as zero.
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
            // The tolerances apply to a missing cell too: a count within the absolute tolerance of
            // zero equals an absent bin.
            if (!RealEqual(ca, cb))
                note("bin (" + std::to_string(bin.first) + ", " + std::to_string(bin.second) + "): A " +
                         FormatRealShort(ca) + ", B " + FormatRealShort(cb) + " cycles",
                     JsonPoint("histogram bin", point.node, point.element) + ", \"range_bin\": " +
                         std::to_string(bin.first) + ", \"mean_bin\": " + std::to_string(bin.second) +
                         ", \"a\": " + JsonReal(ca) + ", \"b\": " + JsonReal(cb) + "}");
        }
    }

    // Expects two points with the same keys at the same positions, which ComparePoints has
    // checked; A's layout then serves for both.
    void ComparePoint(const DataLayout& layout, const DataPoint& a, const DataPoint& b) {
        std::string where = "node " + std::to_string(a.node) + " element " + std::to_string(a.element);
        bool differ = false;
        for (size_t k = 0; k < layout.keys.size(); ++k) {
            if (ValueEqual(a.values[k], b.values[k])) continue;
            differ = true;
            ++valueDiffs_;
            Report(
                {where + ": " + layout.keys[k] + " A " + FormatValue(a.values[k]) + ", B " + FormatValue(b.values[k]),
                 JsonPoint("value", a.node, a.element) + ", \"key\": " + JsonString(layout.keys[k]) +
                     ", \"a\": " + JsonValue(a.values[k]) + ", \"b\": " + JsonValue(b.values[k]) + "}"});
        }
        CompareHistograms(a, a.histogram, b.histogram, &differ);
        // Counts the point once however much of it differs: two changed keys and one changed bin
        // add 3 to valueDiffs_ and 1 to pointDiffs_.
        if (differ) ++pointDiffs_;
        ++matched_;
    }

    // Values of the points in both files. A is read in storage order; for
    // each of its points B's next point in storage order is tried first
    // (files of one model usually keep one order), and B is searched by node
    // and element when that is not the one.
    void ComparePoints(XrbReader& a, XrbReader& b) {
        // Values are compared by position, so names, types and order of the keys must all agree.
        if (a.layout().keys != b.layout().keys || a.layout().types != b.layout().types)
            throw ToolError("the data sets of the two files have different keys");
        // A negative count would turn into a huge unsigned total, hence the lower bound of 0.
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
            // Stops trying B's next point once misses outrun hits by more than 64. If no try
            // succeeds, the 65th miss is the last. Both counters change only in here, so from then
            // on every point goes through Lookup.
            if (misses <= hits + 64) {
                if (b.Next(&pb, true) && pb.node == pa.node && pb.element == pa.element) {
                    found = true;
                    ++hits;
                } else {
                    ++misses;
                }
            }
            // Also overwrites whatever a failed try left in `pb`.
            if (!found) found = b.Lookup(pa.node, pa.element, &pb, true);
            // A point that B lacks is passed over, because CompareListings has already reported
            // it.
            if (found) ComparePoint(a.layout(), pa, pb);
        }
    }

    int Finish() {
        // With a limit of 2 and 5 differences reported, 3 are hidden.
        const int64_t hidden =
            options_.maxReported != 0 && reported_ > options_.maxReported ? reported_ - options_.maxReported : 0;
        // Rests on the counters, not on what was printed, so the limit has no effect on the
        // verdict or the exit status.
        bool equal = descriptionDiffs_ == 0 && valueDiffs_ == 0 && onlyA_ == 0 && onlyB_ == 0;
        if (Json()) {
            out_ << (reported_ ? "\n], " : "], ") << "\"not_shown\": " << hidden
                 << ", \"equal\": " << (equal ? "true" : "false") << ", \"description_values\": " << descriptionDiffs_;
            // In a description-only run the points were not looked at; leaving the fields out
            // keeps zeros from reading as a result.
            if (!options_.descriptionOnly)
                out_ << ", \"data_points\": " << pointDiffs_ << ", \"values\": " << valueDiffs_
                     << ", \"only_in_a\": " << onlyA_ << ", \"only_in_b\": " << onlyB_
                     << ", \"compared\": " << matched_;
            out_ << "}\n";
            return equal ? kExitOk : kExitFinding;
        }
        if (hidden) out_ << "... " << hidden << " more differences not shown (--max)\n";
        if (equal) {
            out_ << "equal";
        } else {
            out_ << "different: " << descriptionDiffs_ << " description value" << (descriptionDiffs_ == 1 ? "" : "s");
            if (!options_.descriptionOnly)
                out_ << ", " << pointDiffs_ << " data point" << (pointDiffs_ == 1 ? "" : "s") << " (" << valueDiffs_
                     << " value" << (valueDiffs_ == 1 ? "" : "s") << "), " << onlyA_ << " only in A, " << onlyB_
                     << " only in B";
        }
        // Printed for equal files too, to show how many points the verdict rests on.
        if (!options_.descriptionOnly) out_ << "; " << matched_ << " data points compared";
        out_ << '\n';
        return equal ? kExitOk : kExitFinding;
    }

private:
    // Held by reference: the options and the output must outlive the Differ, as they do in
    // RunDiff.
    const DiffOptions& options_;
    Out& out_;
    // All differences found, shown or not: the sum of descriptionDiffs_, valueDiffs_, onlyA_ and
    // onlyB_.
    int64_t reported_ = 0;
    int64_t descriptionDiffs_ = 0;
    int64_t valueDiffs_ = 0;
    // Matched points with at least one difference; their single values are counted in valueDiffs_.
    int64_t pointDiffs_ = 0;
    int64_t onlyA_ = 0;
    int64_t onlyB_ = 0;
    int64_t matched_ = 0;
};

}  // namespace

int RunDiff(const DiffOptions& options) {
    XrbReader a(options.fileA);
    XrbReader b(options.fileB);
    if (!options.descriptionOnly) {
        // Compare nothing of a file whose data points disagree with it.
        a.CheckedPointCount();
        b.CheckedPointCount();
    }
    // Created after both files have been opened and checked, so a failure up to here leaves the
    // output empty.
    Out out(stdout);
    Differ differ(options, out);
    differ.Start(options);
    differ.CompareDescription(a, b);
    if (!options.descriptionOnly) {
        // Runs first, so points found in one file only are listed ahead of the value differences,
        // and ComparePoints can skip them.
        differ.CompareListings(a, b);
        differ.ComparePoints(a, b);
    }
    int status = differ.Finish();
    out.Flush();
    return status;
}

}  // namespace xrbtool
