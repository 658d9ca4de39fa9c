// The split of a batch's points into parts on the kept threads: the parts
// cover the points once, in order, each with its own rows; an exception of
// a part reaches the caller, that of the first such part in row order.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fatigue/batch_parts.h"

namespace {

using xrb::fatigue::HistogramBatch;
using xrb::fatigue::RunInParts;

// A batch of `count` points whose arrays are the row numbers, so that a
// part's pointers tell which rows it was given.
struct NumberedBatch {
    // The vectors own the arrays and batch only points into them, so a copy of this struct would
    // still point at the original's arrays.
    std::vector<XRBHistShape> shapes;
    std::vector<int64_t> cellStart;
    std::vector<int16_t> groups;
    HistogramBatch batch;
    // groups takes its size from shapes, which works because members are initialized in
    // declaration order.
    explicit NumberedBatch(int64_t count)
        : shapes(static_cast<size_t>(count)), cellStart(static_cast<size_t>(count) + 1), groups(shapes.size()) {
        for (int64_t i = 0; i < count; ++i) {
            shapes[i].rangeBins = static_cast<uint32_t>(i);
            groups[i] = static_cast<int16_t>(i % 1000);
        }
        // One entry more than there are points: row i spans cellStart[i] to cellStart[i + 1], so
        // row 2 spans 6 to 9.
        for (int64_t i = 0; i <= count; ++i) cellStart[i] = 3 * i;
        batch = {count, shapes.data(), cellStart.data(), nullptr, nullptr, groups.data()};
    }
};

TEST(FatigueParts, PartsCoverEachPointOnceWithItsOwnRows) {
    // Covers an empty batch, fewer points than threads, counts that do not divide evenly, and a
    // large batch.
    for (int64_t count : {0, 1, 3, 5, 31, 4096}) {
        for (int threads : {1, 2, 4, 8}) {
            const NumberedBatch numbered(count);
            // Parts that do not overlap write different elements, so these need no lock; the part
            // counter is shared by them all and is atomic.
            std::vector<int> seen(static_cast<size_t>(count), 0);
            std::atomic<int> parts{0};
            RunInParts(threads, numbered.batch, [&](const HistogramBatch& part, int64_t from) {
                ++parts;
                for (int64_t i = 0; i < part.count; ++i) {
                    const int64_t row = from + i;
                    // A failed ASSERT leaves only this callback, but that is enough to keep the
                    // write to seen in range.
                    ASSERT_LT(row, count);
                    EXPECT_EQ(row, part.shapes[i].rangeBins);
                    // Offsets stay those of the whole batch: a part from row 10 starts at 30, not
                    // at 0.
                    EXPECT_EQ(3 * row, part.cellStart[i]);
                    // For the part's last point this reads one entry past its count, which must
                    // therefore be readable too.
                    EXPECT_EQ(3 * (row + 1), part.cellStart[i + 1]);
                    EXPECT_EQ(row % 1000, part.groups[i]);
                    ++seen[static_cast<size_t>(row)];
                }
            });
            const std::string what = std::to_string(count) + " points on " + std::to_string(threads) + " threads";
            for (int64_t row = 0; row < count; ++row) ASSERT_EQ(1, seen[row]) << what << ", row " << row;
            // No more parts than points; an empty batch may still get one call.
            EXPECT_LE(parts.load(), count > 0 ? count : 1) << what;
            if (threads == 1) {
                // One thread means exactly one call, even with no points.
                EXPECT_EQ(1, parts.load()) << what;
            } else if (count >= threads) {
                // With fewer points than threads, such as 3 on 4, only the upper bound is checked.
                EXPECT_GE(parts.load(), threads) << what;
            }
        }
    }
}

// The row reported must not depend on which part happens to throw first in time.
TEST(FatigueParts, TheFirstFailingPartInRowOrderIsReported) {
    const NumberedBatch numbered(100);
    const struct {
        const char* name;
        std::vector<int64_t> failing;  // rows whose part throws
        int64_t reported;
    } cases[] = {
        {"the last row", {99}, 99},
        {"a middle and the last row", {60, 99}, 60},
        {"the first row and a later one", {0, 70}, 0},
    };
    for (const auto& c : cases) {
        for (int threads : {1, 4}) {
            std::mutex mutex;
            std::vector<int64_t> done;
            try {
                RunInParts(threads, numbered.batch, [&](const HistogramBatch& part, int64_t from) {
                    // The failing rows are listed in ascending order, so a part holding several
                    // throws its lowest: on one thread, {60, 99} gives 60.
                    for (int64_t row : c.failing) {
                        if (row >= from && row < from + part.count) throw std::runtime_error(std::to_string(row));
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    done.push_back(from);
                });
                ADD_FAILURE() << c.name << " on " << threads << " threads: nothing thrown";
            } catch (const std::runtime_error& error) {
                // Comparing with a std::string compares the text of what(), not the pointer.
                EXPECT_EQ(std::to_string(c.reported), error.what()) << c.name << " on " << threads << " threads";
            }
        }
    }
}

}  // namespace
