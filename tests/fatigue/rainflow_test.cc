// Rainflow counting: the published counts of ASTM E1049-85's worked
// example, hand counts of the four-point rule and its residues, the gate
// and equal neighbours, a counter fed in chunks against the whole series,
// random series against a plain reference counter, and the bin rule at its
// edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fatigue/rainflow.h"

namespace {

using xrb::fatigue::BinCycles;
using xrb::fatigue::CountCycles;
using xrb::fatigue::Cycle;
using xrb::fatigue::RainflowCounter;
using xrb::fatigue::RainflowMethod;
using xrb::fatigue::Residue;

// ASTM E1049-85, 5.4.4 and Fig. 6 (rainflow counting): the series A to I.
const std::vector<double> kAstmSeries = {-2, 1, -3, 5, -1, 3, -4, 4, -2};

// Counts a whole series in one call and hands back its cycles. The error text is tested with
// EXPECT_EQ because an ASSERT returns without a value, which a function with a result cannot do;
// after an error the test goes on with whatever the vector holds.
std::vector<Cycle> Count(const std::vector<double>& series, RainflowMethod method, Residue residue, double gate = 0.0) {
    std::vector<Cycle> cycles;
    const std::string problem =
        CountCycles(series.data(), static_cast<int64_t>(series.size()), method, residue, gate, &cycles);
    EXPECT_EQ("", problem);
    return cycles;
}

// The key is a double compared exactly, so two cycles share an entry only when their ranges are
// equal to the last bit. The worked example has small whole numbers, whose differences are exact.
std::map<double, double> CountsPerRange(const std::vector<Cycle>& cycles) {
    std::map<double, double> counts;
    for (const Cycle& c : cycles) counts[c.range] += c.count;
    return counts;
}

// The fields stand in the order in which the brace lists below are written. The two indices need
// not ascend: a cycle across the join of a repeated residue runs from 8 to 1.
struct Expected {
    double range, mean, count;
    int64_t start, end;
};

// Compares in order and without tolerance, so the same cycles in another order fail. The size is
// an ASSERT to keep the loop from indexing past a shorter list; it leaves this function, while the
// calling test goes on.
void ExpectCycles(const std::vector<Expected>& expected, const std::vector<Cycle>& got, const std::string& what) {
    ASSERT_EQ(expected.size(), got.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(what + ", cycle " + std::to_string(i));
        EXPECT_EQ(expected[i].range, got[i].range);
        EXPECT_EQ(expected[i].mean, got[i].mean);
        EXPECT_EQ(expected[i].count, got[i].count);
        EXPECT_EQ(expected[i].start, got[i].start);
        EXPECT_EQ(expected[i].end, got[i].end);
    }
}

// Range 4 gets 0.5 from B-C and 1.0 from E-F, together 1.5; range 8 gets 0.5 from C-D and 0.5 from
// G-H, together 1.0.
TEST(Rainflow, AstmWorkedExampleGivesThePublishedCountsPerRange) {
    // The standard's table for this example: range 10: 0, 9: 0.5, 8: 1.0,
    // 7: 0, 6: 0.5, 5: 0, 4: 1.5, 3: 0.5, 2: 0, 1: 0.
    const std::map<double, double> published = {{3, 0.5}, {4, 1.5}, {6, 0.5}, {8, 1.0}, {9, 0.5}};
    // The comparison covers keys as well as counts, so a range with count 0 in the table must have
    // no entry at all.
    EXPECT_EQ(published, CountsPerRange(Count(kAstmSeries, RainflowMethod::Astm, Residue::Half)));
}

// The point G = -4 closes two ranges. Its 7 from F is at least the 4 of E-F, which lies behind the
// starting point and is a whole cycle; then its 9 from D is at least the 8 of C-D, which holds the
// starting point and is a half.
TEST(Rainflow, AstmWorkedExampleCountsEachRangeBetweenTheStandardsPoints) {
    // In the standard's order: A-B and B-C half cycles (each holds the
    // starting point), E-F a cycle, C-D a half cycle, then the residue D-G,
    // G-H, H-I as half cycles.
    ExpectCycles({{3, -0.5, 0.5, 0, 1},
                  {4, -1, 0.5, 1, 2},
                  {4, 1, 1.0, 4, 5},
                  {8, 1, 0.5, 2, 3},
                  {9, 0.5, 0.5, 3, 6},
                  {8, 0, 0.5, 6, 7},
                  {6, 1, 0.5, 7, 8}},
                 Count(kAstmSeries, RainflowMethod::Astm, Residue::Half), "astm");
}

// E-F closes because its 4 is no larger than the ranges on both sides, D-E of 6 and F-G of 7. The
// ranges left, 3 4 8 9 8 6, grow and then shrink, so none of them is enclosed by two larger ones.
TEST(Rainflow, FourPointClosesOneCycleAndTreatsTheResidueAsAsked) {
    // Four-point on the same series: only E-F (4, mean 1) closes; the
    // residue is A B C D G H I = -2 1 -3 5 -4 4 -2.
    const Expected closed = {4, 1, 1.0, 4, 5};
    // The counts of 0 are filled in for each case below.
    const std::vector<Expected> residue = {{3, -0.5, 0, 0, 1}, {4, -1, 0, 1, 2}, {8, 1, 0, 2, 3},
                                           {9, 0.5, 0, 3, 6},  {8, 0, 0, 6, 7},  {6, 1, 0, 7, 8}};
    struct Case {
        Residue residue;
        double count;  // of each residue range; 0: none
    };
    for (const Case& c : {Case{Residue::Half, 0.5}, Case{Residue::Full, 1.0}, Case{Residue::Discard, 0.0}}) {
        // The closed cycle stands first because it is counted while the points arrive; the residue
        // is counted after the last of them.
        std::vector<Expected> expected = {closed};
        if (c.count > 0) {
            for (Expected e : residue) {
                e.count = c.count;
                expected.push_back(e);
            }
        }
        ExpectCycles(expected, Count(kAstmSeries, RainflowMethod::FourPoint, c.residue),
                     std::string("residue ") + xrb::fatigue::ResidueName(c.residue));
    }
    // Repeated: -2 1 -3 5 -4 4 -2 1 -3 5 -4 4 -2 (the joined -2 -2 is one
    // point) closes -2..1 across the join (indices 8 then 1), 4..-3 (7, 2)
    // and -4..5 (6, 3).
    ExpectCycles({closed, {3, -0.5, 1.0, 8, 1}, {7, 0.5, 1.0, 7, 2}, {9, 0.5, 1.0, 6, 3}},
                 Count(kAstmSeries, RainflowMethod::FourPoint, Residue::Repeated), "residue repeated");
}

// Each case runs the whole path from values to cycles, so a wrong turning point shows up as a
// wrong range, mean or index in the list.
TEST(Rainflow, TurningPointsMergeEqualNeighboursAndTheGateDropsSmallReversals) {
    struct Case {
        const char* what;
        std::vector<double> series;
        double gate;
        std::vector<Expected> expected;  // astm, residue half
    };
    // In the plateau case the turning points are 0, 3, 1, 4 at indices 0, 2, 5, 8. The last range
    // 3 is at least the 2 between 3 and 1, which closes as a cycle from 2 to 5; 0 and 4 stay as a
    // half cycle of 4.
    const std::vector<Case> cases = {
        // 5 -> 4 -> 6 is a cycle of 1 between indices 1 and 2.
        {"no gate", {0, 5, 4, 6, 0}, 0.0, {{1, 4.5, 1.0, 1, 2}, {6, 3, 0.5, 0, 3}, {6, 3, 0.5, 3, 4}}},
        // A gate of 2 drops it; 1 keeps it (a reversal equal to the gate).
        {"gate 2", {0, 5, 4, 6, 0}, 2.0, {{6, 3, 0.5, 0, 3}, {6, 3, 0.5, 3, 4}}},
        {"gate 1", {0, 5, 4, 6, 0}, 1.0, {{1, 4.5, 1.0, 1, 2}, {6, 3, 0.5, 0, 3}, {6, 3, 0.5, 3, 4}}},
        // Equal neighbours are one point at the first index; points on
        // the way are none.
        {"plateaus", {0, 0, 3, 3, 3, 1, 1, 2, 4}, 0.0, {{2, 2, 1.0, 2, 5}, {4, 2, 0.5, 0, 8}}},
        {"constant", {7, 7, 7}, 0.0, {}},
        {"empty", {}, 0.0, {}},
        // The first and last values are turning points even when the
        // series never moves the gate.
        {"within the gate", {0, 1, 0.5, 1}, 2.0, {{1, 0.5, 0.5, 0, 3}}},
        {"within the gate, back", {0, 1, 0.5}, 2.0, {{0.5, 0.25, 0.5, 0, 2}}},
        {"within the gate, to the start", {0, 1, 0}, 2.0, {}},
        // A first value inside the swing: the reversals of 6 after it count,
        // and so does the first value's range of 3 to the first valley.
        {"first value inside the swing",
         {0, -3, 3, -3, 3, -3},
         4.0,
         {{3, -1.5, 0.5, 0, 1}, {6, 0, 0.5, 1, 2}, {6, 0, 0.5, 2, 3}, {6, 0, 0.5, 3, 4}, {6, 0, 0.5, 4, 5}}},
        {"first value at the swing",
         {-3, 3, -3, 3, -3},
         4.0,
         {{6, 0, 0.5, 0, 1}, {6, 0, 0.5, 1, 2}, {6, 0, 0.5, 2, 3}, {6, 0, 0.5, 3, 4}}},
        // The peak 2 is a turning point: the series moves back from it by 5,
        // though it lies only 2 from the first value.
        {"small first move, then a reversal",
         {0, 2, -3, 3},
         4.0,
         {{2, 1, 0.5, 0, 1}, {5, -0.5, 0.5, 1, 2}, {6, 0, 0.5, 2, 3}}},
        // The last extreme and the last value both count, the last range
        // smaller than the gate.
        {"last value back inside the gate", {0, 12, 10}, 4.0, {{12, 6, 0.5, 0, 1}, {2, 11, 0.5, 1, 2}}},
        {"last value at the last extreme", {0, 12, 13}, 4.0, {{13, 6.5, 0.5, 0, 2}}},
        // The three-point rule closes Y when X equals it (4 -> 1 -> 4: the
        // cycle of 1..2, not of 2..3).
        {"equal ranges close", {0, 4, 1, 4, -2}, 0.0, {{3, 2.5, 1.0, 1, 2}, {4, 2, 0.5, 0, 3}, {6, 1, 0.5, 3, 4}}},
    };
    for (const Case& c : cases) {
        ExpectCycles(c.expected, Count(c.series, RainflowMethod::Astm, Residue::Half, c.gate), c.what);
    }
}

// The whole series counted in one call is the expected value here, so this test shows that the cut
// into chunks does not matter, not that the cycles are right.
TEST(Rainflow, CounterFedInChunksGivesTheCyclesOfTheWholeSeries) {
    // A fixed seed gives the same series on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    std::vector<double> series(2000);
    for (double& v : series) v = std::round(value(random));  // rounding makes plateaus and ties
    for (RainflowMethod method : {RainflowMethod::Astm, RainflowMethod::FourPoint}) {
        for (Residue residue : {Residue::Half, Residue::Discard, Residue::Full, Residue::Repeated}) {
            for (double gate : {0.0, 15.0}) {
                const std::vector<Cycle> whole = Count(series, method, residue, gate);
                // With chunks of 1 all state has to survive from call to call. Of 2000 values,
                // chunks of 3, 64 and 1999 leave a shorter last chunk of 2, 16 and 1.
                for (int64_t chunk : {1, 2, 3, 64, 1999}) {
                    // A finished counter refuses further values, so each chunk size starts a new
                    // one.
                    RainflowCounter counter(method, residue, gate);
                    // One vector takes the output of all calls: Process and Finish have to append
                    // to it and keep what is there.
                    std::vector<Cycle> streamed;
                    for (int64_t at = 0; at < static_cast<int64_t>(series.size()); at += chunk) {
                        const int64_t n = std::min<int64_t>(chunk, static_cast<int64_t>(series.size()) - at);
                        ASSERT_EQ("", counter.Process(series.data() + at, n, &streamed));
                    }
                    // The last turning point and the residue are known only when the series ends,
                    // so the cycles are not complete before this call.
                    ASSERT_EQ("", counter.Finish(&streamed));
                    std::vector<Expected> expected;
                    for (const Cycle& c : whole) expected.push_back({c.range, c.mean, c.count, c.start, c.end});
                    ExpectCycles(expected, streamed,
                                 std::string(xrb::fatigue::RainflowMethodName(method)) + "/" +
                                     xrb::fatigue::ResidueName(residue) + " gate " + std::to_string(gate) + " chunk " +
                                     std::to_string(chunk));
                }
            }
        }
    }
}

// The rules of fatigue/rainflow.h done the plain way, for the whole series
// at once: the turning points first, then the stack as a vector, cycles
// closed by erasing from it.
struct RefPoint {
    double value;
    // The position in the whole series, carried along so that a cycle can name where its two ends
    // lie.
    int64_t index;
};

// Until the series has moved by the gate, direction is 0 and the lowest and highest values so far
// are kept. After that, candidate is the latest extreme, which becomes a turning point once the
// series moves back from it by the gate.
std::vector<RefPoint> RefTurningPoints(const std::vector<double>& series, double gate) {
    std::vector<RefPoint> points;
    if (series.empty()) return points;
    const RefPoint first{series[0], 0};
    points.push_back(first);
    // All three start as the first value, so an index of 0 in low or high means that it is still
    // the first value, which is already in points.
    RefPoint low = first, high = first, candidate = first;
    int direction = 0;
    for (size_t i = 1; i < series.size(); ++i) {
        const RefPoint p{series[i], static_cast<int64_t>(i)};
        if (direction == 0) {
            // The strict comparison matters with a gate of 0: an equal value would otherwise pass
            // the second test with a difference of 0 and count as a move.
            if (p.value < high.value && high.value - p.value >= gate) {
                // The first value must not go in twice. For 0 2 -3 3 with gate 4, high is 2 at
                // index 1 when -3 falls 5 below it, so 2 is added; for 5 0 high is still the first
                // value and nothing is.
                if (high.index != 0) points.push_back(high);
                direction = -1;
                candidate = p;
            } else if (p.value > low.value && p.value - low.value >= gate) {
                // For 0 -3 3 with gate 4, low is -3 at index 1 when 3 rises 6 above it, so -3
                // becomes the turning point after 0.
                if (low.index != 0) points.push_back(low);
                direction = 1;
                candidate = p;
            } else if (p.value < low.value) {
                low = p;
            } else if (p.value > high.value) {
                high = p;
            }
        } else if ((direction > 0 && p.value > candidate.value) || (direction < 0 && p.value < candidate.value)) {
            // Only a strictly further value replaces the candidate, so a plateau keeps the index
            // of its first value.
            candidate = p;
        } else if (p.value != candidate.value && std::fabs(p.value - candidate.value) >= gate) {
            // The test for inequality above keeps a repeated value from being taken as a reversal
            // when the gate is 0.
            points.push_back(candidate);
            direction = -direction;
            candidate = p;
        }
    }
    // The last point put out so far, which is the first value when the series has not moved by the
    // gate.
    RefPoint end = first;
    if (direction != 0) {
        // The open extreme counts although no reversal has confirmed it.
        points.push_back(candidate);
        end = candidate;
    }
    // The last value is added whatever its distance, unless it equals the point before. With gate
    // 4, 0 12 10 ends in 12 and 10, while 0 12 13 ends in the candidate 13 alone.
    if (series.back() != end.value) points.push_back({series.back(), static_cast<int64_t>(series.size()) - 1});
    return points;
}

// Halving before adding keeps the mean finite near the largest double: 1e308 and 1.5e308 give
// 1.25e308, where their sum would overflow. Since results are compared exactly, the form of this
// sum matters too.
Cycle RefCycle(const RefPoint& a, const RefPoint& b, double count) {
    return {std::fabs(b.value - a.value), 0.5 * a.value + 0.5 * b.value, count, a.index, b.index};
}

// Four-point closing on the end of `stack`.
void RefFourPoint(std::vector<RefPoint>& stack, std::vector<Cycle>& cycles) {
    // Closing a cycle brings older points next to the newest one, so the test is repeated until it
    // fails.
    for (;;) {
        const size_t n = stack.size();
        if (n < 4) return;
        const double inner = std::fabs(stack[n - 2].value - stack[n - 3].value);
        // Equal ranges close, as the return needs the inner range to be strictly larger than a
        // neighbour.
        if (inner > std::fabs(stack[n - 3].value - stack[n - 4].value) ||
            inner > std::fabs(stack[n - 1].value - stack[n - 2].value)) {
            return;
        }
        // The cycle is taken before the erase, which removes its two points.
        cycles.push_back(RefCycle(stack[n - 3], stack[n - 2], 1.0));
        // Removes the two inner points and keeps the newest. With the stack -3 5 -1 3 -4,
        // positions 2 and 3 go and -3 5 -4 is left.
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(n - 3),
                    stack.begin() + static_cast<std::ptrdiff_t>(n - 1));
    }
}

// Both methods push one turning point at a time and close what it allows; what is left on the
// stack is the residue. The order of the cycles is part of the result, as the tests compare the
// lists entry by entry.
std::vector<Cycle> RefCount(const std::vector<double>& series, RainflowMethod method, Residue residue, double gate) {
    std::vector<Cycle> cycles;
    std::vector<RefPoint> stack;
    for (const RefPoint& p : RefTurningPoints(series, gate)) {
        stack.push_back(p);
        if (method == RainflowMethod::FourPoint) {
            RefFourPoint(stack, cycles);
            continue;
        }
        while (stack.size() >= 3) {
            const size_t n = stack.size();
            // Compares the newest range with the one before it. Equal ranges do not stop the loop,
            // so 4 1 4 closes the range from 4 to 1.
            if (std::fabs(stack[n - 1].value - stack[n - 2].value) < std::fabs(stack[n - 2].value - stack[n - 3].value))
                break;
            // With three points the older range holds the starting point: it counts a half and
            // only its first point goes. With more, it counts as a whole cycle and both of its
            // points go.
            if (n == 3) {
                cycles.push_back(RefCycle(stack[0], stack[1], 0.5));
                stack.erase(stack.begin());
            } else {
                cycles.push_back(RefCycle(stack[n - 3], stack[n - 2], 1.0));
                stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(n - 3),
                            stack.begin() + static_cast<std::ptrdiff_t>(n - 1));
            }
        }
    }
    if (residue == Residue::Half || residue == Residue::Full) {
        // Written as i + 1 < size because size() - 1 would wrap around for an empty stack.
        for (size_t i = 0; i + 1 < stack.size(); ++i)
            cycles.push_back(RefCycle(stack[i], stack[i + 1], residue == Residue::Half ? 0.5 : 1.0));
    } else if (residue == Residue::Repeated) {
        // The residue twice, as turning points again (an equal neighbour
        // dropped, a point on the way replaced), counted by four points.
        std::vector<RefPoint> joined;
        for (int copy = 0; copy < 2; ++copy) {
            for (const RefPoint& p : stack) {
                // Happens at the join when the residue ends on the value it began with; the copy
                // from the end, with the later index, is kept.
                if (!joined.empty() && p.value == joined.back().value) continue;
                const size_t n = joined.size();
                // Both steps go the same way, so the middle point is no turning point. For the
                // residue 0 4 1 the second copy begins 1 to 0 after 4 to 1, and 0 takes the place
                // of 1.
                if (n >= 2 && (joined[n - 1].value > joined[n - 2].value) == (p.value > joined[n - 1].value)) {
                    joined.back() = p;
                    continue;
                }
                joined.push_back(p);
            }
        }
        // A fresh stack for the joined points. What remains on it at the end is not counted, so
        // this treatment gives whole cycles only.
        std::vector<RefPoint> again;
        for (const RefPoint& p : joined) {
            again.push_back(p);
            RefFourPoint(again, cycles);
        }
    }
    return cycles;
}

// Random series of several kinds: small integers (plateaus and ties), a
// smooth swing with noise, a decaying swing (a deep stack), and a ramp.
std::vector<double> RandomSeries(std::mt19937& random, int kind, size_t length) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> series(length);
    // Both are drawn for each kind, though only the swing uses them. The sine takes t / period, so
    // one swing is 2 pi times period long, about 31 to 1288 values.
    const double period = 5.0 + 200.0 * unit(random), amplitude = 100.0 * unit(random);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        switch (kind) {
            // Whole numbers from -3 to 3, so equal neighbours and equal ranges are frequent.
            case 0: series[i] = std::floor(7.0 * unit(random)) - 3.0; break;
            case 1: series[i] = amplitude * std::sin(t / period) + 4.0 * (unit(random) - 0.5); break;
            // The sign alternates and the size falls by about 1 per value, so each range is
            // smaller than the one before. Neither rule then closes anything and the stack grows
            // with the series.
            case 2: series[i] = (i % 2 ? 1.0 : -1.0) * (static_cast<double>(length - i) + unit(random)); break;
            // Each 97th value lies 3 below the ramp: 96 is followed by 94 and 98. That fall of 2
            // is exactly the gate 2.0 of the test, which keeps it, while 15 drops it.
            default: series[i] = t + (i % 97 == 0 ? -3.0 : 0.0); break;
        }
    }
    return series;
}

// One series per kind and length is run through both methods, four residues and four gates, once
// whole and once in random chunks, against the same reference list.
TEST(Rainflow, RandomSeriesGiveTheCyclesOfAPlainReferenceCounter) {
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> chunkSize(1, 700);
    // Lengths on either side of the counter's inner pieces of values.
    const size_t lengths[] = {0, 1, 2, 3, 4, 7, 31, 255, 256, 257, 1023, 1024, 1025, 2049, 4500};
    for (int kind = 0; kind < 4; ++kind) {
        for (size_t length : lengths) {
            const std::vector<double> values = RandomSeries(random, kind, length);
            for (RainflowMethod method : {RainflowMethod::Astm, RainflowMethod::FourPoint}) {
                for (Residue residue : {Residue::Half, Residue::Discard, Residue::Full, Residue::Repeated}) {
                    for (double gate : {0.0, 0.5, 2.0, 15.0}) {
                        const std::string what = "kind " + std::to_string(kind) + ", length " + std::to_string(length) +
                                                 ", " + xrb::fatigue::RainflowMethodName(method) + "/" +
                                                 xrb::fatigue::ResidueName(residue) + ", gate " + std::to_string(gate);
                        std::vector<Expected> expected;
                        for (const Cycle& c : RefCount(values, method, residue, gate))
                            expected.push_back({c.range, c.mean, c.count, c.start, c.end});
                        ExpectCycles(expected, Count(values, method, residue, gate), what + ", whole");
                        // The same in random chunks.
                        RainflowCounter counter(method, residue, gate);
                        std::vector<Cycle> streamed;
                        // The step is made in the body, by the size drawn. For length 0 the body
                        // does not run, and Finish is called on a counter that has seen no value.
                        for (size_t at = 0; at < length;) {
                            const size_t n = std::min<size_t>(static_cast<size_t>(chunkSize(random)), length - at);
                            ASSERT_EQ("", counter.Process(values.data() + at, static_cast<int64_t>(n), &streamed));
                            at += n;
                        }
                        ASSERT_EQ("", counter.Finish(&streamed));
                        ExpectCycles(expected, streamed, what + ", in chunks");
                    }
                }
            }
        }
    }
}

// Positions in the messages count from the start of the series, not of the chunk: after two good
// values, the NaN at 1 of the second chunk is value 3.
TEST(Rainflow, CounterRefusesValuesThatAreNotFiniteAndASecondFinish) {
    RainflowCounter counter(RainflowMethod::Astm, Residue::Half, 0.0);
    std::vector<Cycle> cycles;
    const double good[] = {0.0, 2.0};
    ASSERT_EQ("", counter.Process(good, 2, &cycles));
    const double bad[] = {1.0, NAN};
    EXPECT_EQ("value 3 of the series, nan, is not finite", counter.Process(bad, 2, &cycles));
    // The 1.0 before the NaN is not counted either, so a chunk is taken whole or not at all.
    EXPECT_EQ(2, counter.size()) << "a refused chunk counts nothing";
    // The refusal has not ended the series: it can still be finished, once.
    ASSERT_EQ("", counter.Finish(&cycles));
    EXPECT_EQ("the series has already been finished", counter.Finish(&cycles));
    EXPECT_EQ("the series has already been finished", counter.Process(good, 2, &cycles));
    EXPECT_EQ("the gate -1 is not finite and >= 0", xrb::fatigue::CheckGate(-1.0));
}

// `length` zeros but for `value` at `at`.
std::vector<double> Spike(size_t length, size_t at, double value) {
    std::vector<double> series(length, 0.0);
    // The position must be below the length, as this access is not checked.
    series[at] = value;
    return series;
}

// The values are finite one by one, but 1e308 and -1e308 lie 2e308 apart, more than a double can
// hold. The message names the earlier extreme by its place in the whole series, even when it came
// in a previous chunk.
TEST(Rainflow, CounterRefusesValuesWhoseRangeIsNotFinite) {
    struct Case {
        std::vector<double> first, second;  // two chunks
        const char* message;
    };
    for (const Case& c : {
             Case{{1e308, 0.0},
                  {-1e308},
                  "value 2 of the series, -1e+308, is too far from value 0, 1e+308: the "
                  "range between them is not finite"},
             Case{{-1e308},
                  {5.0, 1e308},
                  "value 2 of the series, 1e+308, is too far from value 0, -1e+308: the "
                  "range between them is not finite"},
             Case{{0.0, INFINITY}, {}, "value 1 of the series, inf, is not finite"},
             // The highest value of an earlier chunk is named where it is.
             Case{{0.0, 3.0, 1e308, 2.0},
                  {-1e308},
                  "value 4 of the series, -1e+308, is too far from value 2, 1e+308: the "
                  "range between them is not finite"},
             Case{Spike(600, 300, 1e308),
                  {1.0, -1e308},
                  "value 601 of the series, -1e+308, is too far from value 300, 1e+308: the "
                  "range between them is not finite"},
             Case{Spike(600, 517, -1e308),
                  {1e308},
                  "value 600 of the series, 1e+308, is too far from value 517, -1e+308: the "
                  "range between them is not finite"},
         }) {
        RainflowCounter counter(RainflowMethod::Astm, Residue::Half, 0.0);
        std::vector<Cycle> cycles;
        std::string problem = counter.Process(c.first.data(), static_cast<int64_t>(c.first.size()), &cycles);
        // The second chunk is given only when the first was accepted, so an error from the first
        // is not overwritten.
        if (problem.empty()) problem = counter.Process(c.second.data(), static_cast<int64_t>(c.second.size()), &cycles);
        EXPECT_EQ(c.message, problem);
    }
    // Values near the largest double have a finite mean.
    const std::vector<Cycle> cycles = Count({1e308, 1.5e308}, RainflowMethod::Astm, Residue::Half);
    ASSERT_EQ(1u, cycles.size());
    EXPECT_EQ(1.25e308, cycles[0].mean);
}

TEST(Rainflow, NamesParseInAnyCase) {
    EXPECT_EQ(RainflowMethod::FourPoint, xrb::fatigue::RainflowMethodFromName("Four-Point"));
    EXPECT_EQ(RainflowMethod::Astm, xrb::fatigue::RainflowMethodFromName("ASTM"));
    EXPECT_EQ(Residue::Repeated, xrb::fatigue::ResidueFromName("Repeated"));
    // An unknown name gives a result that tests false, not some default method or residue.
    EXPECT_FALSE(xrb::fatigue::RainflowMethodFromName("three-point"));
    EXPECT_FALSE(xrb::fatigue::ResidueFromName("halves"));
}

TEST(RainflowBins, ACycleOnABinEdgeCountsInTheBinAboveIt) {
    // 3 range bins of 2, 2 mean bins of 5 from -5: edges 0 2 4 6, -5 0 5.
    const XRBHistShape shape{3, 2, 2.0, -5.0, 5.0};
    struct Case {
        double range, mean;
        size_t cell;  // range bin * 2 + mean bin
    };
    // The bin is the distance from the lower edge divided by the width, rounded down. Range 2 with
    // mean 0 gives range bin 1 and mean bin 1, so cell 1 * 2 + 1 = 3; 1.999 with -0.001 stays in
    // cell 0.
    const std::vector<Case> cases = {
        {0.0, -5.0, 0}, {2.0, -5.0, 2}, {1.999, -0.001, 0}, {2.0, 0.0, 3}, {4.0, 4.999, 5}, {5.999, -4.0, 4},
    };
    for (const Case& c : cases) {
        std::vector<double> counts(6, 0.0);
        // A count of 0.5 shows that the cycle's own count is added and not 1.
        const Cycle cycle{c.range, c.mean, 0.5, 0, 1};
        ASSERT_EQ("", BinCycles(&cycle, 1, shape, false, counts.data()));
        std::vector<double> expected(6, 0.0);
        expected[c.cell] = 0.5;
        EXPECT_EQ(expected, counts) << "range " << c.range << ", mean " << c.mean;
    }
}

TEST(RainflowBins, ACycleOutsideIsAnErrorNamingItUnlessClipped) {
    const XRBHistShape shape{3, 2, 2.0, -5.0, 5.0};
    struct Case {
        double range, mean;
        // The cell after clipping. Range 6 falls from bin 3 to bin 2 and mean 1 is in bin 1, so 2
        // * 2 + 1 = 5; range 3 with mean 5 gives 1 * 2 + 1 = 3.
        size_t clippedCell;
        const char* message;
    };
    const std::vector<Case> cases = {
        {6.0, 1.0, 5,
         "cycle 1 (range 6, mean 1, indices 4 to 9) is outside the histogram: range bin 3 is not in 0 "
         "to 2 (clip puts it into the nearest edge bin)"},
        {1.0, -5.5, 0,
         "cycle 1 (range 1, mean -5.5, indices 4 to 9) is outside the histogram: mean bin -1 is not "
         "in 0 to 1 (clip puts it into the nearest edge bin)"},
        {3.0, 5.0, 3,
         "cycle 1 (range 3, mean 5, indices 4 to 9) is outside the histogram: mean bin 2 is not in 0 "
         "to 1 (clip puts it into the nearest edge bin)"},
    };
    for (const Case& c : cases) {
        // A good cycle comes before the bad one, so the check that the counts stay 0 would catch
        // one that is added before the error is found.
        const Cycle cycles[] = {{1.0, 1.0, 1.0, 0, 3}, {c.range, c.mean, 1.0, 4, 9}};
        std::vector<double> counts(6, 0.0);
        EXPECT_EQ(c.message, BinCycles(cycles, 2, shape, false, counts.data()));
        EXPECT_EQ(std::vector<double>(6, 0.0), counts) << "an error leaves the counts alone";
        ASSERT_EQ("", BinCycles(cycles, 2, shape, true, counts.data()));
        std::vector<double> expected(6, 0.0);
        // The first cycle, range 1 and mean 1, is in range bin 0 and mean bin (1 + 5) / 5 rounded
        // down, 1.
        expected[1] += 1.0;
        expected[c.clippedCell] += 1.0;
        EXPECT_EQ(expected, counts) << c.message;
    }
}

TEST(RainflowBins, RangesMeansAndCountsThatAreNotFiniteOrNegativeAreRefusedClipOrNot) {
    const XRBHistShape shape{3, 2, 2.0, -5.0, 5.0};
    struct Case {
        double range, mean, count;
        const char* message;
    };
    for (const Case& c : {
             Case{NAN, 1, 1, "cycle 1 (indices 4 to 9): its range nan is not finite and >= 0"},
             Case{INFINITY, 1, 1, "cycle 1 (indices 4 to 9): its range inf is not finite and >= 0"},
             Case{-1, 1, 1, "cycle 1 (indices 4 to 9): its range -1 is not finite and >= 0"},
             Case{1, NAN, 1, "cycle 1 (indices 4 to 9): its mean nan is not finite"},
             Case{1, -INFINITY, 1, "cycle 1 (indices 4 to 9): its mean -inf is not finite"},
             Case{1, 1, NAN, "cycle 1 (indices 4 to 9): its count nan is not finite and >= 0"},
             Case{1, 1, -2.5, "cycle 1 (indices 4 to 9): its count -2.5 is not finite and >= 0"},
             Case{1, 1, INFINITY, "cycle 1 (indices 4 to 9): its count inf is not finite and >= 0"},
         }) {
        const Cycle cycles[] = {{1.0, 1.0, 1.0, 0, 3}, {c.range, c.mean, c.count, 4, 9}};
        // Clipping moves a finite cycle to the nearest bin; it must not turn these values into a
        // bin as well.
        for (bool clip : {false, true}) {
            std::vector<double> counts(6, 0.0);
            EXPECT_EQ(c.message, BinCycles(cycles, 2, shape, clip, counts.data())) << "clip " << clip;
            EXPECT_EQ(std::vector<double>(6, 0.0), counts) << c.message;
        }
    }
}

TEST(RainflowBins, OneMeanBinDoesNotBinTheMeanAndBadShapesAreRefused) {
    const XRBHistShape rangeOnly{4, 1, 1.0, 0.0, 1.0};
    // The mean lies far outside the single mean bin from 0 to 1, and clip is off, yet the cycle is
    // counted by its range alone: 2.5 is in bin 2.
    const Cycle cycle{2.5, -1000.0, 1.0, 0, 1};
    std::vector<double> counts(4, 0.0);
    ASSERT_EQ("", BinCycles(&cycle, 1, rangeOnly, false, counts.data()));
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ((std::vector<double>{0, 0, 1, 0}), counts);
    struct Case {
        XRBHistShape shape;
        const char* message;
    };
    for (const Case& c :
         {Case{{0, 1, 1.0, 0.0, 1.0}, "the shape has 0 range bins and 1 mean bins; each needs at least 1"},
          Case{{2, 2, 0.0, 0.0, 1.0}, "the range width 0 is not positive and finite"},
          Case{{2, 2, 1.0, 0.0, -1.0}, "the mean width -1 is not positive and finite"},
          Case{{2, 2, 1.0, INFINITY, 1.0}, "the mean minimum inf is not finite"}}) {
        // Clip is on here: it does not excuse a bad shape.
        EXPECT_EQ(c.message, BinCycles(&cycle, 1, c.shape, true, counts.data()));
    }
}

}  // namespace
