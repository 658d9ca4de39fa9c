// Rainflow counting of a stress history, and the binning of the counted
// cycles into a histogram of the shape an XRB file stores.
//
// The series is first reduced to its turning points (equal neighbours are
// one point, at the first index; the first and last values are turning
// points; in between, with a gate g > 0, an extreme is a turning point when
// the series moves back from it by at least g, and so is the extreme the
// series reached from the turning point before the last value). The
// turning points are then counted by one of two rules:
//   Astm       the three-point rule with the starting-point rule: a range
//              that holds the first point still on the stack is a half
//              cycle (count 0.5), any other closed range a full cycle.
//   FourPoint  of four successive points a b c d, (b, c) is a closed cycle
//              (count 1) when |b - c| <= |a - b| and |b - c| <= |c - d|.
// What is left on the stack at the end (the residue) is treated as the
// Residue says: each range a half cycle, dropped, each range a full cycle,
// or the residue joined to itself and counted again by the four-point rule
// (its closed cycles counted, what then remains dropped).
//
// A Counter takes the series in chunks and gives, over all chunks and the
// finish, the same cycles in the same order as the whole series at once.
// docs/fatigue.md states the rules with a worked example.
#ifndef XRB_FATIGUE_RAINFLOW_H
#define XRB_FATIGUE_RAINFLOW_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xrbbulk.h"

namespace xrb::fatigue {

enum class RainflowMethod { Astm, FourPoint };
enum class Residue { Half, Discard, Full, Repeated };

// "astm", "four-point"; "half", "discard", "full", "repeated".
const char* RainflowMethodName(RainflowMethod method);
const char* ResidueName(Residue residue);
// The method or residue of a name in any case; nullopt for another text.
std::optional<RainflowMethod> RainflowMethodFromName(const std::string& name);
std::optional<Residue> ResidueFromName(const std::string& name);

// One counted cycle: the two turning points at series indices start < end.
struct Cycle {
    double range = 0.0;  // |value(end) - value(start)|
    double mean = 0.0;   // (value(start) + value(end)) / 2
    double count = 0.0;  // 1 or 0.5
    int64_t start = 0;
    int64_t end = 0;
};

// Bins cycles one at a time into dense counts by the rule of BinCycles,
// keeping the cells it made nonzero, for a counter that bins as it counts.
// After the first cycle it refuses it takes no more.
class CycleBins {
public:
    // `shape` has passed CheckBinShape; `counts` holds its rangeBins *
    // meanBins cells, all zero.
    CycleBins(const XRBHistShape& shape, bool clip, double* counts);

    void Add(const Cycle& cycle);
    // Empty, or what is wrong with the first cycle refused (as BinCycles
    // says it, the cycle numbered from the last Clear).
    const std::string& problem() const { return problem_; }
    // The cells made nonzero since the last Clear, in the order first met.
    std::vector<uint32_t>& touched() { return touched_; }
    // Sets the touched cells back to zero and forgets them and the problem.
    void Clear();

private:
    void Refuse(const Cycle& cycle);

    XRBHistShape shape_;
    bool clip_;
    double* counts_;
    bool refused_ = false;
    size_t added_ = 0;
    std::vector<uint32_t> touched_;
    std::string problem_;
};

class RainflowCounter {
public:
    // `gate` is finite and >= 0 (CheckGate).
    RainflowCounter(RainflowMethod method, Residue residue, double gate);

    // Counts the next values of the series, which carry the indices that
    // follow those already given, and appends the cycles they close to
    // `cycles`. Empty when done; else what is wrong (a value that is not
    // finite, two values whose difference is not finite, a call after
    // Finish), and nothing is counted.
    std::string Process(const double* values, int64_t count, std::vector<Cycle>* cycles);
    // The same, each cycle binned into `bins` as it closes: a cycle the bins
    // refuse is their problem(), not this call's.
    std::string Process(const double* values, int64_t count, CycleBins* bins);
    // Ends the series: appends the cycles of the last turning point and of
    // the residue. Empty when done, else what is wrong (a second Finish).
    std::string Finish(std::vector<Cycle>* cycles);
    std::string Finish(CycleBins* bins);
    // Starts a new series, keeping the room taken for the last one.
    void Restart();

    // The values taken so far.
    int64_t size() const { return next_; }

private:
    struct Point {
        double value;
        int64_t index;
    };
    std::string CheckValues(const double* values, int64_t count);
    std::string ValueProblem(const double* values, int64_t count) const;
    template <class Sink>
    std::string ProcessInto(const double* values, int64_t count, Sink& sink);
    template <class Sink>
    std::string FinishInto(Sink& sink);
    // Turning points, as the filter finds them, into the stack.
    template <class Sink>
    void AddTurningPoints(const Point* points, size_t count, Sink& sink);
    template <class Sink>
    void CountResidue(Sink& sink);
    // The decided filter over values [from, to) into points_; how many.
    size_t FilterPiece(const double* values, int64_t from, int64_t to);

    RainflowMethod method_;
    Residue residue_;
    double gate_;
    int64_t next_ = 0;
    bool finished_ = false;
    // The turning-point filter. Until the direction is decided, the lowest
    // and highest values since the first (low_, high_); then the direction
    // of travel from the last turning point and the extreme since it
    // (candidate_). last_ is the newest value.
    bool started_ = false;
    int direction_ = 0;
    Point first_{0.0, 0};
    Point low_{0.0, 0};
    Point high_{0.0, 0};
    Point candidate_{0.0, 0};
    Point last_{0.0, 0};
    // The lowest and highest values of the whole series: their difference,
    // the largest range, must be finite.
    Point lowest_{0.0, 0};
    Point highest_{0.0, 0};
    // Turning points not yet discarded, stack_[0 .. depth_); for Astm
    // stack_[0] is the starting point. The vectors only grow: their room
    // is kept from series to series.
    std::vector<Point> stack_;
    size_t depth_ = 0;
    // The turning points of a piece of values, before they go on the stack.
    std::vector<Point> points_;
    // The residue joined to itself, and its stack (Residue::Repeated).
    std::vector<Point> joined_;
    std::vector<Point> repeated_;
};

// Empty when the gate is finite and >= 0, else why not.
std::string CheckGate(double gate);

// Every cycle of the whole series.
std::string CountCycles(const double* values, int64_t count, RainflowMethod method, Residue residue, double gate,
                        std::vector<Cycle>* cycles);

// Empty when the shape can bin cycles (at least one bin each way, a product
// below 2^32, widths finite and > 0, meanMin finite), else why not.
std::string CheckBinShape(const XRBHistShape& shape);

// Adds the count of each cycle to counts[rangeBin * meanBins + meanBin]
// (rangeBins * meanBins entries): range bin floor(range / rangeWidth), mean
// bin floor((mean - meanMin) / meanWidth); with one mean bin the mean is not
// binned. A cycle outside the bins is an error naming it, unless `clip`
// puts it into the nearest edge bin; so is, clip or not, a range or count
// that is not finite and >= 0 or a mean that is not finite. On an error
// `counts` is unchanged.
std::string BinCycles(const Cycle* cycles, size_t count, const XRBHistShape& shape, bool clip, double* counts);

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_RAINFLOW_H
