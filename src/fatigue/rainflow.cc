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

// Four-point rule on the newest points of `stack`: closes cycles while the
// inner range of the last four is no larger than its neighbours.
template <class Point>
void CloseFourPoint(std::vector<Point>* stack, std::vector<Cycle>* cycles) {
    std::vector<Point>& s = *stack;
    while (s.size() >= 4) {
        const size_t n = s.size();
        const Point &a = s[n - 4], &b = s[n - 3], &c = s[n - 2], &d = s[n - 1];
        const double inner = std::fabs(c.value - b.value);
        if (!(inner <= std::fabs(b.value - a.value) && inner <= std::fabs(d.value - c.value))) break;
        cycles->push_back(MakeCycle(b, c, kFullCycle));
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
        if ((before > 0.0) == (after > 0.0)) {
            s.back() = point;
            return;
        }
    }
    s.push_back(point);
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
    if (!(gate >= 0.0) || !std::isfinite(gate)) return "the gate " + Number(gate) + " is not finite and >= 0";
    return "";
}

RainflowCounter::RainflowCounter(RainflowMethod method, Residue residue, double gate)
    : method_(method), residue_(residue), gate_(gate) {}

std::string RainflowCounter::Process(const double* values, int64_t count, std::vector<Cycle>* cycles) {
    if (finished_) return "the series has already been finished";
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
    lowest_ = lowest;
    highest_ = highest;
    for (int64_t i = 0; i < count; ++i, ++next_) {
        const Point point{values[i], next_};
        last_ = point;
        if (!started_) {
            started_ = true;
            first_ = low_ = high_ = point;
            AddTurningPoint(point, cycles);
            continue;
        }
        if (direction_ == 0) {
            // The first reversal of at least the gate from the lowest or the
            // highest value so far decides the direction; that extreme is a
            // turning point unless it is the first value.
            if (point.value < high_.value && high_.value - point.value >= gate_) {
                if (high_.index != first_.index) AddTurningPoint(high_, cycles);
                direction_ = -1;
                candidate_ = point;
            } else if (point.value > low_.value && point.value - low_.value >= gate_) {
                if (low_.index != first_.index) AddTurningPoint(low_, cycles);
                direction_ = 1;
                candidate_ = point;
            } else if (point.value < low_.value) {
                low_ = point;
            } else if (point.value > high_.value) {
                high_ = point;
            }
            continue;
        }
        const double move = point.value - candidate_.value;
        if (direction_ * move > 0.0) {
            candidate_ = point;  // further the same way
        } else if (move != 0.0 && std::fabs(move) >= gate_) {
            AddTurningPoint(candidate_, cycles);
            direction_ = -direction_;
            candidate_ = point;
        }
    }
    return "";
}

std::string RainflowCounter::Finish(std::vector<Cycle>* cycles) {
    if (finished_) return "the series has already been finished";
    finished_ = true;
    // The extreme reached from the last turning point, then the last value
    // when the series came back from that extreme by less than the gate.
    Point end = first_;
    if (direction_ != 0) {
        AddTurningPoint(candidate_, cycles);
        end = candidate_;
    }
    if (started_ && last_.value != end.value) AddTurningPoint(last_, cycles);
    CountResidue(cycles);
    stack_.clear();
    return "";
}

void RainflowCounter::AddTurningPoint(Point point, std::vector<Cycle>* cycles) {
    stack_.push_back(point);
    if (method_ == RainflowMethod::FourPoint) {
        CloseFourPoint(&stack_, cycles);
        return;
    }
    // X, the newest range, against Y, the one before it.
    while (stack_.size() >= 3) {
        const size_t n = stack_.size();
        const double x = std::fabs(stack_[n - 1].value - stack_[n - 2].value);
        const double y = std::fabs(stack_[n - 2].value - stack_[n - 3].value);
        if (x < y) break;
        if (n == 3) {
            // Y holds the starting point: half a cycle, and the starting
            // point moves to Y's second point.
            cycles->push_back(MakeCycle(stack_[0], stack_[1], kHalfCycle));
            stack_.erase(stack_.begin());
        } else {
            cycles->push_back(MakeCycle(stack_[n - 3], stack_[n - 2], kFullCycle));
            stack_.erase(stack_.end() - 3, stack_.end() - 1);
        }
    }
}

void RainflowCounter::CountResidue(std::vector<Cycle>* cycles) const {
    switch (residue_) {
        case Residue::Discard: return;
        case Residue::Half:
        case Residue::Full: {
            const double count = residue_ == Residue::Half ? kHalfCycle : kFullCycle;
            for (size_t i = 0; i + 1 < stack_.size(); ++i)
                cycles->push_back(MakeCycle(stack_[i], stack_[i + 1], count));
            return;
        }
        case Residue::Repeated: {
            std::vector<Point> joined;
            for (int copy = 0; copy < 2; ++copy) {
                for (const Point& point : stack_) AppendTurningPoint(&joined, point);
            }
            std::vector<Point> stack;
            for (const Point& point : joined) {
                stack.push_back(point);
                CloseFourPoint(&stack, cycles);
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
    const double rangeBins = shape.rangeBins, meanBins = shape.meanBins;
    std::vector<size_t> cells(count);
    for (size_t i = 0; i < count; ++i) {
        const Cycle& cycle = cycles[i];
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
        double rangeBin = std::floor(cycle.range / shape.rangeWidth);
        double meanBin = meanBins > 1 ? std::floor((cycle.mean - shape.meanMin) / shape.meanWidth) : 0.0;
        const bool rangeOutside = !(rangeBin >= 0.0 && rangeBin < rangeBins);
        const bool meanOutside = !(meanBin >= 0.0 && meanBin < meanBins);
        if ((rangeOutside || meanOutside) && !clip) {
            const std::string what =
                rangeOutside
                    ? "range bin " + Number(rangeBin) + " is not in 0 to " + std::to_string(shape.rangeBins - 1)
                    : "mean bin " + Number(meanBin) + " is not in 0 to " + std::to_string(shape.meanBins - 1);
            return "cycle " + std::to_string(i) + " (range " + Number(cycle.range) + ", mean " + Number(cycle.mean) +
                   ", indices " + std::to_string(cycle.start) + " to " + std::to_string(cycle.end) +
                   ") is outside the histogram: " + what + " (clip puts it into the nearest edge bin)";
        }
        rangeBin = std::clamp(rangeBin, 0.0, rangeBins - 1);
        meanBin = std::clamp(meanBin, 0.0, meanBins - 1);
        cells[i] = static_cast<size_t>(rangeBin) * shape.meanBins + static_cast<size_t>(meanBin);
    }
    for (size_t i = 0; i < count; ++i) counts[cells[i]] += cycles[i].count;
    return "";
}

}  // namespace xrb::fatigue
