// Reading data points in storage order and by node and element, listing
// them in index order, and what a read hands out.
#include <string>
#include <utility>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// A closed file of points with the given (node, element) pairs; the other
// values come from MakePoint of the point's index, the histogram from
// MakeHistogram of the index.
class StoredPoints : public ::testing::Test {
protected:
    // Writes the points in the given order and leaves reader_ open on the finished file. The
    // writer is closed first so that the reader sees a complete file, and reader_ starts without
    // an index or a read position left over from writing.
    void Store(const std::vector<std::pair<int, int>>& pairs) {
        path_ = dir_.File("points.xrb");
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path_.c_str(), XRB_MODE_CREATE));
        for (size_t i = 0; i < pairs.size(); ++i) {
            // The shift by 2 has to match the one in the test that compares histograms.
            Hist h = MakeHistogram(static_cast<int>(i) + 2);
            StorePoint(lib, Expected(pairs, i), h);
        }
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        ASSERT_KOR_OK(RFXRBLibOpen(reader_, path_.c_str(), XRB_MODE_READ));
    }
    // Used both to write the points and to check them, so a test states just the pairs, and the
    // remaining values tell apart two points with equal pairs.
    static Point Expected(const std::vector<std::pair<int, int>>& pairs, size_t i) {
        Point p = MakePoint(static_cast<int>(i));
        p.node = pairs[i].first;
        p.element = pairs[i].second;
        return p;
    }
    // Lists the whole index.
    std::vector<std::pair<int, int>> List() {
        // The cursor starts at 0 and the call moves it on. Since found is set to 0 anew in each
        // turn, a call that fails without touching it ends the loop too.
        std::vector<std::pair<int, int>> listed;
        int cursor = 0;
        for (;;) {
            int node = 0, element = 0, found = 0;
            EXPECT_KOR_OK(RFXRBLibListDataPoints(reader_, &cursor, &node, &element, &found));
            if (found == 0) break;
            listed.emplace_back(node, element);
        }
        return listed;
    }

    TempDir dir_;
    std::string path_;
    Lib reader_;
};

// Chosen so that the orders differ: stored as nodes 10, 5, 3, by element and then node as 5, 3,
// 10, and by node alone as 3, 5, 10. A test that got the wrong order would see it.
const std::vector<std::pair<int, int>> kThree = {{10, 2}, {5, 1}, {3, 2}};

TEST_F(StoredPoints, SequentialReadGoesInStorageOrderThenEnds) {
    Store(kThree);
    int mode = XRB_READ_FIRST;
    for (size_t i = 0; i < kThree.size(); ++i) {
        Point p;
        Hist h(0);
        // The values -1 do not occur in the pairs, so the checks show that a sequential read fills
        // in node and element, which a lookup takes as input.
        int node = -1, element = -1;
        ASSERT_TRUE(ReadPoint(reader_, &mode, &p, &h, &node, &element));
        // The call itself turns XRB_READ_FIRST into XRB_READ_NEXT. That is why a caller can loop
        // with the same variable.
        EXPECT_EQ(XRB_READ_NEXT, mode);
        EXPECT_EQ(kThree[i].first, node);
        EXPECT_EQ(kThree[i].second, element);
        ExpectSamePoint(Expected(kThree, i), p, "point " + std::to_string(i));
        Hist want = MakeHistogram(static_cast<int>(i) + 2);
        ExpectSameHistogram(want, h, "histogram " + std::to_string(i));
    }
    // The end of the data is a success with found 0. The odd starting values show that the call
    // leaves the node and both handles as they were, so there is nothing to release.
    int node = 77, element = 88, set = -1, histogram = -1, found = -1;
    ASSERT_KOR_OK(RFXRBLibGetDataPoint(reader_, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(XRB_READ_NEXT, mode);
    EXPECT_EQ(77, node);
    EXPECT_EQ(-1, set);
    EXPECT_EQ(-1, histogram);
    // Mode 1 starts again.
    mode = XRB_READ_FIRST;
    Point p;
    ASSERT_TRUE(ReadPoint(reader_, &mode, &p, nullptr));
    EXPECT_EQ(10, p.node);
}

TEST_F(StoredPoints, LookupMovesTheSequentialCursorBehindThePointFound) {
    Store(kThree);
    // The pair (5, 1) is the second record stored, so the sequential read after the lookup must
    // return the third, (3, 2). The lookup leaves mode at 0, and the caller has to switch to
    // XRB_READ_NEXT itself.
    int mode = 0, node = 5, element = 1;
    Point p;
    ASSERT_TRUE(ReadPoint(reader_, &mode, &p, nullptr, &node, &element));
    EXPECT_EQ(0, mode);
    ExpectSamePoint(Expected(kThree, 1), p, "lookup");
    mode = XRB_READ_NEXT;
    ASSERT_TRUE(ReadPoint(reader_, &mode, &p, nullptr, &node, &element));
    EXPECT_EQ(3, node);
    EXPECT_EQ(2, element);
}

TEST_F(StoredPoints, LookupLeavesTheCallersNodeAndElementAlone) {
    Store(kThree);
    // Mode 5 is neither of the two sequential modes and acts as a lookup, just as 0 does. It comes
    // back unchanged.
    int mode = 5, node = 3, element = 2, set = 0, histogram = 0, found = 0;
    ASSERT_KOR_OK(RFXRBLibGetDataPoint(reader_, &mode, &node, &element, &set, &histogram, &found));
    ASSERT_EQ(1, found);
    EXPECT_EQ(5, mode);
    EXPECT_EQ(3, node);
    EXPECT_EQ(2, element);
    RFMultiSetDataRelease(set);
    RFHistRelease(histogram);
}

TEST_F(StoredPoints, ListingGoesInIndexOrder) {
    Store(kThree);
    // The element decides first and the node second: element 1 comes before the two points of
    // element 2, and of those node 3 comes before node 10.
    const std::vector<std::pair<int, int>> want = {{5, 1}, {3, 2}, {10, 2}};
    EXPECT_EQ(want, List());
}

TEST_F(StoredPoints, ListingRightAfterOpenLeavesTheSequentialCursorAtTheEnd) {
    Store(kThree);
    // The first listing builds the index by walking the file through the same stream that
    // sequential reads use, which leaves the stream at the end of the data. A caller who lists
    // first must therefore begin reading with XRB_READ_FIRST, since XRB_READ_NEXT finds nothing.
    int cursor = 0, node = 0, element = 0, found = 0;
    ASSERT_KOR_OK(RFXRBLibListDataPoints(reader_, &cursor, &node, &element, &found));
    ASSERT_EQ(1, found);
    int mode = XRB_READ_NEXT;
    Point p;
    EXPECT_FALSE(ReadPoint(reader_, &mode, &p, nullptr));
    mode = XRB_READ_FIRST;
    ASSERT_TRUE(ReadPoint(reader_, &mode, &p, nullptr));
    EXPECT_EQ(10, p.node);
}

TEST_F(StoredPoints, ListingCursor) {
    Store(kThree);
    // A negative cursor counts as the start: the first entry comes back and the cursor becomes 1,
    // not -3.
    int cursor = -4, node = 0, element = 0, found = 0;
    ASSERT_KOR_OK(RFXRBLibListDataPoints(reader_, &cursor, &node, &element, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(1, cursor);
    EXPECT_EQ(5, node);
    EXPECT_EQ(1, element);
    // Three is one past the last index of three points. The call succeeds with found 0 and changes
    // neither the cursor nor the node.
    cursor = 3;
    node = element = -9;
    ASSERT_KOR_OK(RFXRBLibListDataPoints(reader_, &cursor, &node, &element, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(3, cursor);
    EXPECT_EQ(-9, node);
}

TEST_F(StoredPoints, SignedOrderOfElementsThenNodes) {
    // Negative numbers have to sort below positive ones in both keys. Compared as unsigned values,
    // element -5 would come after 3 and node -1 after 2.
    Store({{0, 3}, {-1, 3}, {8, -5}, {2, 3}, {-7, -5}});
    const std::vector<std::pair<int, int>> want = {{-7, -5}, {8, -5}, {-1, 3}, {0, 3}, {2, 3}};
    EXPECT_EQ(want, List());
}

TEST_F(StoredPoints, AMissingPairIsReported) {
    Store(kThree);
    // No stored point has this pair. Unlike the end of a sequential read, a missing pair is a
    // failed call with an error of its own.
    int mode = 0, node = 7, element = 9, set = -1, histogram = -1, found = -1;
    RFErrorClear();
    EXPECT_EQ(0, RFXRBLibGetDataPoint(reader_, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(-1, set);
    EXPECT_EQ(XRB_ERR_NO_DATA_POINT, xrbtest::LastErrorCode());
    EXPECT_EQ("RCXRBBase::SetFilePointer", xrbtest::LastErrorFunction());
    EXPECT_EQ("No data point at Node 7 Element 9", xrbtest::LastErrorMessage());
}

TEST_F(StoredPoints, LookupLeavesTheStreamAtTheRecordFound) {
    Store(kThree);
    // Moves the stream to the start of the record without reading it. Node and element are its
    // first two 32-bit values, so reading them shows which record was found.
    ASSERT_KOR_OK(reader_->SetFilePointer(3, 2));
    int32_t node = 0, element = 0;
    ASSERT_KOR_OK(reader_->stream.StartReadStream(XRB_STREAM_CODE));
    ASSERT_KOR_OK(reader_->stream.Get(&node));
    ASSERT_KOR_OK(reader_->stream.Get(&element));
    EXPECT_EQ(3, node);
    EXPECT_EQ(2, element);
}

TEST_F(StoredPoints, TheFirstStoredOfEqualPairsIsFound) {
    // Many records share one pair, so that an unstable sort or a search
    // that lands anywhere among them would be seen.
    std::vector<std::pair<int, int>> pairs;
    // Every third record gets the pair (4, 4), and record 4 has it as well because 4 % 7 is 4.
    // That makes 101 of 300 with the same key, the first of them record 0. Record 5, for example,
    // gets (5, 5).
    for (int i = 0; i < 300; ++i) pairs.emplace_back(i % 3 == 0 ? 4 : i, i % 3 == 0 ? 4 : i % 7);
    Store(pairs);
    int mode = 0, node = 4, element = 4;
    Point p;
    ASSERT_TRUE(ReadPoint(reader_, &mode, &p, nullptr, &node, &element));
    ExpectSamePoint(Expected(pairs, 0), p, "first of the equal pairs");
    // Equal pairs are all listed; the index does not merge them.
    EXPECT_EQ(pairs.size(), List().size());
}

TEST(EmptyFile, ReadAndListEndAtOnce) {
    TempDir dir;
    const std::string path = dir.File("nopoints.xrb");
    CreateFile(path, 1, 1, 0);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    int mode = XRB_READ_FIRST, node = 0, element = 0, set = 0, histogram = 0, found = -1;
    // Even without a point the first read succeeds and moves mode on to XRB_READ_NEXT.
    ASSERT_KOR_OK(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(XRB_READ_NEXT, mode);
    // A negative cursor is brought to 0 even when there is nothing to list.
    int cursor = -3;
    ASSERT_KOR_OK(RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(0, cursor);
    mode = 0;
    node = 1;
    element = 1;
    EXPECT_EQ(0, RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
    EXPECT_EQ(XRB_ERR_NO_DATA_POINT, xrbtest::LastErrorCode());
    EXPECT_EQ("No data point at Node 1 Element 1", xrbtest::LastErrorMessage());
}

TEST(CodeTexts, ElementTypeAndLocationCodesReadBackAsTheirTexts) {
    TempDir dir;
    const std::string path = dir.File("codes.xrb");
    struct Case {
        const char* typeStored;
        const char* typeRead;
        const char* locationStored;
        const char* locationRead;
    };
    // The file keeps a number, not the text. Text without a leading number gives 0, so "Shell"
    // reads as "0: Unknown", and a number without a known text reads as an empty string. 65537 is
    // 65536 + 1 and comes back as 1, as just its low 16 bits count.
    const Case cases[] = {
        {"0: Unknown", "0: Unknown", "0: Unknown", "0: Unknown"},
        {"1: Shell", "1: Shell", "1: Bottom", "1: Bottom"},
        {"2: Solid", "", "2: Mid", "2: Mid"},
        {"-1", "", "3: Top", "3: Top"},
        {"Shell", "0: Unknown", "7: Side", ""},
        {"65537", "1: Shell", "-1", ""},
    };
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        for (const Case& c : cases) {
            Point p;
            p.type = c.typeStored;
            p.location = c.locationStored;
            Hist h = MakeHistogram(0);
            StorePoint(lib, p, h);
        }
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    int mode = XRB_READ_FIRST;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typeStored) + " / " + c.locationStored);
        Point p;
        ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr));
        EXPECT_EQ(c.typeRead, p.type);
        EXPECT_EQ(c.locationRead, p.location);
    }
}

TEST(Handles, EachReadHandsOutTheDataSetWithOneMoreReferenceAndANewHistogram) {
    TempDir dir;
    const std::string path = dir.File("handles.xrb");
    CreateFile(path, 1, 1, 3);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    const int own = lib->description.dataSet();
    // The library's own references are counted in, so the checks below compare with this value and
    // not with a fixed number.
    const int before = RefCount(own);
    int mode = XRB_READ_FIRST;
    std::vector<int> histograms;
    for (int i = 0; i < 3; ++i) {
        int node = 0, element = 0, set = 0, histogram = 0, found = 0;
        ASSERT_KOR_OK(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &histogram, &found));
        ASSERT_EQ(1, found);
        // All reads return the same set, so the values of one point last until the next read
        // replaces them. A caller who needs them longer has to copy them.
        EXPECT_EQ(own, set);
        EXPECT_EQ(before + i + 1, RefCount(own));
        // The earlier histograms are still held here, so an equal handle would mean a shared
        // object and not a number used again after a release.
        for (int earlier : histograms) EXPECT_NE(earlier, histogram);
        histograms.push_back(histogram);
    }
    for (int h : histograms) {
        // A count of 2 after adding one shows that the test held the sole reference. The two
        // releases give back the added one and the one from the read.
        EXPECT_EQ(2, RFHistAddRef(h));
        RFHistRelease(h);
        RFHistRelease(h);
        RFMultiSetDataRelease(own);
    }
    EXPECT_EQ(before, RefCount(own));
}

TEST(NewFile, PointsOfAFileStillBeingCreatedReadBack) {
    TempDir dir;
    const std::string path = dir.File("creating.xrb");
    // A fresh object: no earlier file gave it an operating-system code.
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    for (int i = 0; i < 3; ++i) {
        Hist h = MakeHistogram(i);
        StorePoint(lib, MakePoint(i), h);
    }
    // The same object reads what it has just stored, with no close in between. XRB_READ_FIRST
    // takes the stream from the end of the writing back to the first record.
    int mode = XRB_READ_FIRST;
    Point p;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr));
        ExpectSamePoint(MakePoint(i), p, "point " + std::to_string(i));
    }
    // The end is found although the file was never closed, so it must come from the state the
    // stores keep up to date.
    EXPECT_FALSE(ReadPoint(lib, &mode, &p, nullptr));
    const Point second = MakePoint(1);
    // The lookup needs an index over the points stored so far, which has to work while the file is
    // still being created.
    int node = second.node, element = second.element, lookup = 0;
    ASSERT_TRUE(ReadPoint(lib, &lookup, &p, nullptr, &node, &element));
    ExpectSamePoint(second, p, "lookup");
}

}  // namespace
