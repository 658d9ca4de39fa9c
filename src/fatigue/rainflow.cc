#include "fatigue/rainflow.h"
#include "fatigue/number_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace xrb::fatigue {

namespace {

constexpr const char* kMethodNames[] = {"astm", "four-point"};
constexpr const char* kResidueNames[] = {"half", "discard", "full", "repeated"};
constexpr double kHalfCycle = 0.5;
constexpr double kFullCycle = 1.0;
// Values filtered at a time before their turning points go on the stack.
constexpr int64_t kPiece = 1024;
// Values whose lowest and highest the check finds at a time.
constexpr int64_t kCheckBlock = 256;

std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

template <class Point>
Cycle MakeCycle(const Point& a, const Point& b, double count) {
    // Half of each, so that two values near the largest double have a finite mean.
    return {std::fabs(b.value - a.value), 0.5 * a.value + 0.5 * b.value, count, a.index, b.index};
}

// The cycles of a counter, appended to a list.
struct CycleList {
    std::vector<Cycle>* cycles;
    void Add(const Cycle& cycle) { cycles->push_back(cycle); }
};

// Four-point rule on the newest points of `stack`: closes cycles while the
// inner range of the last four is no larger than its neighbours.
template <class Point, class Sink>
void CloseFourPoint(std::vector<Point>* stack, Sink& sink) {
    std::vector<Point>& s = *stack;
    while (s.size() >= 4) {
        const size_t n = s.size();
        const Point &a = s[n - 4], &b = s[n - 3], &c = s[n - 2], &d = s[n - 1];
        const double inner = std::fabs(c.value - b.value);
        if (!(inner <= std::fabs(b.value - a.value) && inner <= std::fabs(d.value - c.value))) break;
        sink.Add(MakeCycle(b, c, kFullCycle));
        s.erase(s.end() - 3, s.end() - 1);
    }
}

// Appends `point` to a sequence of turning points: an equal neighbour is
// dropped, a point that goes on in the same direction replaces the last.
template <class Point>
void AppendTurningPoint(std::vector<Point>* sequence, const Point& point) {
    std::vector<Point>& s = *sequence;
    if (!s.empty() && point.value == s.back().value) return;
    if (s.size() >= 2) {
        const double before = s[s.size() - 1].value - s[s.size() - 2].value;
        const double after = point.value - s.back().value;
        // Neither difference is zero, since equal neighbours are never stored, so comparing the
        // signs is enough. After 1, 5 the value 8 replaces 5, and a following 3 is appended.
        if ((before > 0.0) == (after > 0.0)) {
            s.back() = point;
            return;
        }
    }
    s.push_back(point);
}

// The cell of `cycle` (rangeBin * meanBins + meanBin) by the rule of
// BinCycles; false when it is refused (CycleRefusal says why).
bool CellOf(const Cycle& cycle, const XRBHistShape& shape, bool clip, size_t* cell) {
    if (!(std::isfinite(cycle.range) && cycle.range >= 0.0) || !std::isfinite(cycle.mean) ||
        !(std::isfinite(cycle.count) && cycle.count >= 0.0)) {
        return false;
    }
    const double rangeBins = shape.rangeBins, meanBins = shape.meanBins;
    double rangeBin = std::floor(cycle.range / shape.rangeWidth);
    double meanBin = meanBins > 1 ? std::floor((cycle.mean - shape.meanMin) / shape.meanWidth) : 0.0;
    const bool outside = !(rangeBin >= 0.0 && rangeBin < rangeBins) || !(meanBin >= 0.0 && meanBin < meanBins);
    if (outside && !clip) return false;
    rangeBin = std::clamp(rangeBin, 0.0, rangeBins - 1);
    meanBin = std::clamp(meanBin, 0.0, meanBins - 1);
    *cell = static_cast<size_t>(rangeBin) * shape.meanBins + static_cast<size_t>(meanBin);
    return true;
}

// What is wrong with cycle `i`, which CellOf refused without clip.
std::string CycleRefusal(const Cycle& cycle, size_t i, const XRBHistShape& shape) {
    const struct {
        const char* name;
        double value;
        bool signedValue;  // may be negative
    } numbers[] = {{"range", cycle.range, false}, {"mean", cycle.mean, true}, {"count", cycle.count, false}};
    for (const auto& number : numbers) {
        if (!std::isfinite(number.value) || (!number.signedValue && number.value < 0.0)) {
            return "cycle " + std::to_string(i) + " (indices " + std::to_string(cycle.start) + " to " +
                   std::to_string(cycle.end) + "): its " + number.name + " " + Number(number.value) + " is not " +
                   (number.signedValue ? "finite" : "finite and >= 0");
        }
    }
    const double rangeBins = shape.rangeBins, meanBins = shape.meanBins;
    const double rangeBin = std::floor(cycle.range / shape.rangeWidth);
    const double meanBin = meanBins > 1 ? std::floor((cycle.mean - shape.meanMin) / shape.meanWidth) : 0.0;
    const bool rangeOutside = !(rangeBin >= 0.0 && rangeBin < rangeBins);
    const std::string what =
        rangeOutside ? "range bin " + Number(rangeBin) + " is not in 0 to " + std::to_string(shape.rangeBins - 1)
                     : "mean bin " + Number(meanBin) + " is not in 0 to " + std::to_string(shape.meanBins - 1);
    return "cycle " + std::to_string(i) + " (range " + Number(cycle.range) + ", mean " + Number(cycle.mean) +
           ", indices " + std::to_string(cycle.start) + " to " + std::to_string(cycle.end) +
           ") is outside the histogram: " + what + " (clip puts it into the nearest edge bin)";
}

}  // namespace

const char* RainflowMethodName(RainflowMethod method) { return kMethodNames[static_cast<int>(method)]; }
const char* ResidueName(Residue residue) { return kResidueNames[static_cast<int>(residue)]; }

std::optional<RainflowMethod> RainflowMethodFromName(const std::string& name) {
    const std::string lower = Lower(name);
    for (int i = 0; i < 2; ++i) {
        if (lower == kMethodNames[i]) return static_cast<RainflowMethod>(i);
    }
    return std::nullopt;
}

std::optional<Residue> ResidueFromName(const std::string& name) {
    const std::string lower = Lower(name);
    for (int i = 0; i < 4; ++i) {
        if (lower == kResidueNames[i]) return static_cast<Residue>(i);
    }
    return std::nullopt;
}

std::string CheckGate(double gate) {
    // The negated comparison also catches NaN. A gate of 0 is valid and lets every reversal
    // through.
    if (!(gate >= 0.0) || !std::isfinite(gate)) return "the gate " + Number(gate) + " is not finite and >= 0";
    return "";
}

CycleBins::CycleBins(const XRBHistShape& shape, bool clip, double* counts)
    : shape_(shape), clip_(clip), counts_(counts) {}

void CycleBins::Refuse(const Cycle& cycle) {
    if (refused_) return;
    refused_ = true;
    problem_ = CycleRefusal(cycle, added_, shape_);
}

void CycleBins::Add(const Cycle& cycle) {
    size_t cell = 0;
    if (refused_ || !CellOf(cycle, shape_, clip_, &cell)) {
        Refuse(cycle);
        return;
    }
    ++added_;
    const double before = counts_[cell];
    counts_[cell] = before + cycle.count;
    if (before == 0.0 && counts_[cell] != 0.0) touched_.push_back(static_cast<uint32_t>(cell));
}

void CycleBins::Clear() {
    for (uint32_t cell : touched_) counts_[cell] = 0.0;
    touched_.clear();
    problem_.clear();
    refused_ = false;
    added_ = 0;
}

RainflowCounter::RainflowCounter(RainflowMethod method, Residue residue, double gate)
    : method_(method), residue_(residue), gate_(gate) {}

void RainflowCounter::Restart() {
    next_ = 0;
    finished_ = false;
    started_ = false;
    direction_ = 0;
    depth_ = 0;
}

std::string RainflowCounter::Process(const double* values, int64_t count, std::vector<Cycle>* cycles) {
    CycleList list{cycles};
    return ProcessInto(values, count, list);
}

std::string RainflowCounter::Process(const double* values, int64_t count, CycleBins* bins) {
    return ProcessInto(values, count, *bins);
}

std::string RainflowCounter::Finish(std::vector<Cycle>* cycles) {
    CycleList list{cycles};
    return FinishInto(list);
}

std::string RainflowCounter::Finish(CycleBins* bins) { return FinishInto(*bins); }

// What is wrong with the first value that is not finite or too far from the
// lowest or highest before it; empty when there is none.
std::string RainflowCounter::ValueProblem(const double* values, int64_t count) const {
    Point lowest = lowest_, highest = highest_;
    for (int64_t i = 0; i < count; ++i) {
        const Point point{values[i], next_ + i};
        if (!std::isfinite(point.value)) {
            return "value " + std::to_string(point.index) + " of the series, " + Number(point.value) +
                   ", is not finite";
        }
        if (!started_ && i == 0) lowest = highest = point;
        if (point.value < lowest.value) lowest = point;
        if (point.value > highest.value) highest = point;
        if (!std::isfinite(highest.value - lowest.value)) {
            const Point& other = point.index == highest.index ? lowest : highest;
            return "value " + std::to_string(point.index) + " of the series, " + Number(point.value) +
                   ", is too far from value " + std::to_string(other.index) + ", " + Number(other.value) +
                   ": the range between them is not finite";
        }
    }
    return "";
}

// Every value finite and the largest range finite: the lowest and highest
// values of blocks of values, in lanes that do not wait for each other,
// and a sum of v - v that is not 0 once a value is not finite. Only when
// that fails are the values gone through one by one, for the message.
std::string RainflowCounter::CheckValues(const double* values, int64_t count) {
    if (count <= 0) return "";
    constexpr int kLanes = 4;
    const bool fresh = !started_;
    double low = fresh ? values[0] : lowest_.value, high = fresh ? values[0] : highest_.value;
    int64_t lowBlock = -1, highBlock = -1;  // the block where each was first met, when this call moved it
    bool finite = true;
    for (int64_t at = 0; at < count && finite; at += kCheckBlock) {
        const int64_t n = std::min(kCheckBlock, count - at);
        const double* block = values + at;
        double lanesLow[kLanes], lanesHigh[kLanes], lanesZero[kLanes];
        for (int q = 0; q < kLanes; ++q) {
            lanesLow[q] = lanesHigh[q] = block[0];
            lanesZero[q] = 0.0;
        }
        int64_t j = 0;
        for (; j + kLanes <= n; j += kLanes) {
            for (int q = 0; q < kLanes; ++q) {
                const double v = block[j + q];
                lanesLow[q] = v < lanesLow[q] ? v : lanesLow[q];
                lanesHigh[q] = v > lanesHigh[q] ? v : lanesHigh[q];
                lanesZero[q] += v - v;
            }
        }
        for (; j < n; ++j) {
            const double v = block[j];
            lanesLow[0] = v < lanesLow[0] ? v : lanesLow[0];
            lanesHigh[0] = v > lanesHigh[0] ? v : lanesHigh[0];
            lanesZero[0] += v - v;
        }
        double blockLow = lanesLow[0], blockHigh = lanesHigh[0], zero = lanesZero[0];
        for (int q = 1; q < kLanes; ++q) {
            blockLow = lanesLow[q] < blockLow ? lanesLow[q] : blockLow;
            blockHigh = lanesHigh[q] > blockHigh ? lanesHigh[q] : blockHigh;
            zero += lanesZero[q];
        }
        finite = zero == 0.0;
        if (blockLow < low) {
            low = blockLow;
            lowBlock = at;
        }
        if (blockHigh > high) {
            high = blockHigh;
            highBlock = at;
        }
    }
    if (!finite || !std::isfinite(high - low)) {
        std::string problem = ValueProblem(values, count);
        if (!problem.empty()) return problem;
    }
    // The first value equal to each new extreme is in the block that met it.
    if (fresh) lowest_ = highest_ = {values[0], next_};
    if (lowBlock >= 0) {
        int64_t i = lowBlock;
        while (!(values[i] == low)) ++i;
        lowest_ = {values[i], next_ + i};
    }
    if (highBlock >= 0) {
        int64_t i = highBlock;
        while (!(values[i] == high)) ++i;
        highest_ = {values[i], next_ + i};
    }
    return "";
}

template <class Sink>
std::string RainflowCounter::ProcessInto(const double* values, int64_t count, Sink& sink) {
    if (finished_) return "the series has already been finished";
    std::string problem = CheckValues(values, count);
    if (!problem.empty()) return problem;
    if (count <= 0) return "";
    int64_t i = 0;
    if (!started_) {
        started_ = true;
        first_ = low_ = high_ = {values[0], next_};
        const Point first = first_;
        AddTurningPoints(&first, 1, sink);
        i = 1;
    }
    for (; i < count && direction_ == 0; ++i) {
        // The first reversal of at least the gate from the lowest or the
        // highest value so far decides the direction; that extreme is a
        // turning point unless it is the first value.
        const Point point{values[i], next_ + i};
        if (point.value < high_.value && high_.value - point.value >= gate_) {
            const Point high = high_;
            if (high.index != first_.index) AddTurningPoints(&high, 1, sink);
            direction_ = -1;
            candidate_ = point;
        } else if (point.value > low_.value && point.value - low_.value >= gate_) {
            const Point low = low_;
            if (low.index != first_.index) AddTurningPoints(&low, 1, sink);
            direction_ = 1;
            candidate_ = point;
        } else if (point.value < low_.value) {
            low_ = point;
        } else if (point.value > high_.value) {
            high_ = point;
        }
    }
    while (i < count) {
        const int64_t to = std::min(count, i + kPiece);
        const size_t found = FilterPiece(values, i, to);
        AddTurningPoints(points_.data(), found, sink);
        i = to;
    }
    last_ = {values[count - 1], next_ + count - 1};
    next_ += count;
    return "";
}

// Once the direction is decided: a value further the same way is the new
// candidate; one back from the candidate by at least the gate (and not
// equal to it) makes the candidate a turning point and is the candidate
// the other way.
size_t RainflowCounter::FilterPiece(const double* values, int64_t from, int64_t to) {
    if (points_.size() < static_cast<size_t>(kPiece)) points_.resize(static_cast<size_t>(kPiece));
    Point* found = points_.data();
    size_t count = 0;
    if (gate_ == 0.0) {
        // Every value unequal to the candidate moves it, so the candidate
        // is the last value. With no two equal neighbours in the piece a
        // value is a turning point exactly when the series turns at it:
        // one pass that stores every value and keeps those it turns at.
        bool up = direction_ > 0, flat = false;
        Point previous = candidate_;
        for (int64_t j = from; j < to; ++j) {
            const double value = values[j];
            const bool rising = value > previous.value;
            flat |= value == previous.value;
            found[count] = previous;
            count += rising != up;
            up = rising;
            previous = {value, next_ + j};
        }
        if (!flat) {
            candidate_ = previous;
            direction_ = up ? 1 : -1;
            return count;
        }
        count = 0;  // a plateau: the piece again, value by value
    }
    Point candidate = candidate_;
    int direction = direction_;
    for (int64_t j = from; j < to; ++j) {
        const Point point{values[j], next_ + j};
        const double move = point.value - candidate.value;
        if (direction * move > 0.0) {
            candidate = point;  // further the same way
        } else if (move != 0.0 && std::fabs(move) >= gate_) {
            found[count++] = candidate;
            direction = -direction;
            candidate = point;
        }
    }
    candidate_ = candidate;
    direction_ = direction;
    return count;
}

template <class Sink>
std::string RainflowCounter::FinishInto(Sink& sink) {
    if (finished_) return "the series has already been finished";
    finished_ = true;
    // The extreme reached from the last turning point, then the last value
    // when the series came back from that extreme by less than the gate.
    Point end = first_;
    if (direction_ != 0) {
        end = candidate_;
        AddTurningPoints(&end, 1, sink);
    }
    if (started_ && last_.value != end.value) {
        const Point last = last_;
        AddTurningPoints(&last, 1, sink);
    }
    CountResidue(sink);
    depth_ = 0;
    return "";
}

template <class Sink>
void RainflowCounter::AddTurningPoints(const Point* points, size_t count, Sink& sink) {
    if (stack_.size() < depth_ + count) stack_.resize(std::max(depth_ + count, 2 * stack_.size()));
    Point* s = stack_.data();
    size_t n = depth_;
    if (method_ == RainflowMethod::FourPoint) {
        for (size_t i = 0; i < count; ++i) {
            s[n++] = points[i];
            while (n >= 4) {
                const double inner = std::fabs(s[n - 2].value - s[n - 3].value);
                if (!(inner <= std::fabs(s[n - 3].value - s[n - 4].value) &&
                      inner <= std::fabs(s[n - 1].value - s[n - 2].value))) {
                    break;
                }
                sink.Add(MakeCycle(s[n - 3], s[n - 2], kFullCycle));
                s[n - 3] = s[n - 1];
                n -= 2;
            }
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            s[n++] = points[i];
            // X, the newest range, against Y, the one before it.
            while (n >= 3) {
                const double x = std::fabs(s[n - 1].value - s[n - 2].value);
                const double y = std::fabs(s[n - 2].value - s[n - 3].value);
                if (x < y) break;
                if (n == 3) {
                    // Y holds the starting point: half a cycle, and the
                    // starting point moves to Y's second point.
                    sink.Add(MakeCycle(s[0], s[1], kHalfCycle));
                    s[0] = s[1];
                    s[1] = s[2];
                    n = 2;
                } else {
                    sink.Add(MakeCycle(s[n - 3], s[n - 2], kFullCycle));
                    s[n - 3] = s[n - 1];
                    n -= 2;
                }
            }
        }
    }
    depth_ = n;
}

template <class Sink>
void RainflowCounter::CountResidue(Sink& sink) {
    const Point* stack = stack_.data();
    switch (residue_) {
        case Residue::Discard: return;
        case Residue::Half:
        case Residue::Full: {
            const double count = residue_ == Residue::Half ? kHalfCycle : kFullCycle;
            for (size_t i = 0; i + 1 < depth_; ++i) sink.Add(MakeCycle(stack[i], stack[i + 1], count));
            return;
        }
        case Residue::Repeated: {
            joined_.clear();
            for (int copy = 0; copy < 2; ++copy) {
                for (size_t i = 0; i < depth_; ++i) AppendTurningPoint(&joined_, stack[i]);
            }
            repeated_.clear();
            for (const Point& point : joined_) {
                repeated_.push_back(point);
                CloseFourPoint(&repeated_, sink);
            }
            return;
        }
    }
}

std::string CountCycles(const double* values, int64_t count, RainflowMethod method, Residue residue, double gate,
                        std::vector<Cycle>* cycles) {
    std::string problem = CheckGate(gate);
    if (!problem.empty()) return problem;
    RainflowCounter counter(method, residue, gate);
    problem = counter.Process(values, count, cycles);
    if (!problem.empty()) return problem;
    return counter.Finish(cycles);
}

std::string CheckBinShape(const XRBHistShape& shape) {
    constexpr uint64_t kCellLimit = uint64_t{1} << 32;
    if (shape.rangeBins < 1 || shape.meanBins < 1) {
        return "the shape has " + std::to_string(shape.rangeBins) + " range bins and " +
               std::to_string(shape.meanBins) + " mean bins; each needs at least 1";
    }
    // Widened before multiplying so the product cannot wrap in a narrower type; 65536 x 65536 is
    // exactly 2^32 and is refused.
    if (static_cast<uint64_t>(shape.rangeBins) * shape.meanBins >= kCellLimit) {
        return "the shape's " + std::to_string(shape.rangeBins) + " x " + std::to_string(shape.meanBins) +
               " cells are not below 2^32";
    }
    if (!(shape.rangeWidth > 0.0) || !std::isfinite(shape.rangeWidth)) {
        return "the range width " + Number(shape.rangeWidth) + " is not positive and finite";
    }
    if (!(shape.meanWidth > 0.0) || !std::isfinite(shape.meanWidth)) {
        return "the mean width " + Number(shape.meanWidth) + " is not positive and finite";
    }
    if (!std::isfinite(shape.meanMin)) return "the mean minimum " + Number(shape.meanMin) + " is not finite";
    return "";
}

std::string BinCycles(const Cycle* cycles, size_t count, const XRBHistShape& shape, bool clip, double* counts) {
    std::string problem = CheckBinShape(shape);
    if (!problem.empty()) return problem;
    size_t cell = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!CellOf(cycles[i], shape, clip, &cell)) return CycleRefusal(cycles[i], i, shape);
    }
    for (size_t i = 0; i < count; ++i) {
        CellOf(cycles[i], shape, clip, &cell);
        counts[cell] += cycles[i].count;
    }
    return "";
}

}  // namespace xrb::fatigue
