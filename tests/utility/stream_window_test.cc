// StreamWindow: the valid and dirty ranges that writes leave, and the fill
// policy of reads, without a file.
#include <gtest/gtest.h>

#include <cstdint>

#include "stream_window.h"

namespace {

using kor::StreamWindow;

TEST(StreamWindowTest, PlaceGrowsTheValidAndDirtyRanges) {
    StreamWindow w;
    ASSERT_TRUE(w.Allocate());
    w.Drop(1000);
    EXPECT_FALSE(w.Dirty());
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    w.Place(0, bytes, 4);
    w.Place(10 - 6, bytes, 8);  // right behind the valid bytes
    EXPECT_EQ(12u, w.Length());
    EXPECT_EQ(1000, w.DirtyStart());
    EXPECT_EQ(1012, w.DirtyEnd());
    w.MarkClean();
    w.Place(2, bytes, 2);  // inside: the dirty range is only what changed
    EXPECT_EQ(1002, w.DirtyStart());
    EXPECT_EQ(1004, w.DirtyEnd());
    EXPECT_EQ(12u, w.Length());
}

TEST(StreamWindowTest, WritesFitOnlyInsideOrRightBehindTheValidBytes) {
    StreamWindow w;
    ASSERT_TRUE(w.Allocate());
    w.Drop(100);
    const uint8_t byte = 9;
    w.Place(0, &byte, 1);
    EXPECT_EQ(0, w.Fits(100, 8));
    EXPECT_EQ(1, w.Fits(101, 8));   // right behind
    EXPECT_EQ(-1, w.Fits(102, 8));  // a gap
    EXPECT_EQ(-1, w.Fits(99, 1));   // before the start
    EXPECT_TRUE(w.Takes(101));
    EXPECT_FALSE(w.Takes(102));
    EXPECT_EQ(StreamWindow::kBytes - 1, w.Room(101));
    EXPECT_EQ(0, w.Holds(100, 1));
    EXPECT_EQ(-1, w.Holds(100, 2));
}

TEST(StreamWindowTest, AScanDoublesTheFillAndASeekStartsAgain) {
    StreamWindow w;
    ASSERT_TRUE(w.Allocate());
    // The first miss: a first fill at the aligned position.
    EXPECT_EQ(10u, w.StartFill(StreamWindow::kFillAlign + 10, 4));
    EXPECT_EQ(StreamWindow::kFillAlign, w.Start());
    EXPECT_EQ(StreamWindow::kFirstFillBytes, w.FillBytes());
    w.SetLength(w.FillBytes());
    // A miss right behind the window continues the scan.
    size_t expected = StreamWindow::kFirstFillBytes;
    while (expected < StreamWindow::kBytes) {
        w.StartFill(w.End(), 4);
        expected *= 2;
        EXPECT_EQ(expected, w.FillBytes());
        w.SetLength(w.FillBytes());
    }
    w.StartFill(w.End(), 4);
    EXPECT_EQ(StreamWindow::kBytes, w.FillBytes());
    w.SetLength(w.FillBytes());
    // A seek far away starts again small.
    w.StartFill(w.End() + 10 * static_cast<int64_t>(StreamWindow::kBytes), 4);
    EXPECT_EQ(StreamWindow::kFirstFillBytes, w.FillBytes());
    // A miss too big for the aligned start begins at the position.
    const int64_t position = 3 * StreamWindow::kFillAlign + 100;
    EXPECT_EQ(0u, w.StartFill(position, StreamWindow::kBytes));
    EXPECT_EQ(position, w.Start());
}

}  // namespace
