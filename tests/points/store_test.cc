// Storing appends: wherever reads, lookups, listings or saves left the
// stream, in a new file and in mode 2; a store that fails part-way leaves
// the file as it was; a store after the index was built is found.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// Reads every point in storage order and compares it with MakePoint of
// the expected indexes; also checks the count in the header record.
void ExpectPointsInOrder(const std::string& path, const std::vector<int>& indexes) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(static_cast<int32_t>(indexes.size()), lib->points.pointCount());
    int mode = XRB_READ_FIRST;
    Point point;
    for (int i : indexes) {
        ASSERT_TRUE(ReadPoint(lib, &mode, &point, nullptr)) << "point " << i;
        ExpectSamePoint(MakePoint(i), point, "point " + std::to_string(i));
    }
    EXPECT_FALSE(ReadPoint(lib, &mode, &point, nullptr));
    // The chain agrees: a lookup finds the last point.
    const Point last = MakePoint(indexes.back());
    int node = last.node, element = last.element;
    int lookup = 0;
    ASSERT_TRUE(ReadPoint(lib, &lookup, &point, nullptr, &node, &element));
    ExpectSamePoint(last, point, "lookup of the last point");
}

struct MoverCase {
    const char* name;
    // Moves the stream of an object that has stored points 0 and 1.
    std::function<void(RCXRBBase*)> move;
};

TEST(Append, StoresGoToDataEndWhereverTheStreamStands) {
    TempDir dir;
    const MoverCase cases[] = {
        {"after reading the first point",
         [](RCXRBBase* lib) {
             int mode = XRB_READ_FIRST;
             Point p;
             ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr));
         }},
        {"after a lookup of the first point",
         [](RCXRBBase* lib) {
             const Point first = MakePoint(0);
             int node = first.node, element = first.element, mode = 0;
             Point p;
             ASSERT_TRUE(ReadPoint(lib, &mode, &p, nullptr, &node, &element));
         }},
        {"after a listing built the index",
         [](RCXRBBase* lib) {
             int cursor = 0, node = 0, element = 0, found = 0;
             ASSERT_KOR_OK(RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
             ASSERT_EQ(1, found);
         }},
        {"after a save wrote the block area",
         [](RCXRBBase* lib) {
             SetTotals(lib, 1, 1);
             ASSERT_KOR_OK(RFXRBLibSave(lib, 0, 0));
         }},
        {"after the caller sought elsewhere", [](RCXRBBase* lib) { ASSERT_KOR_OK(lib->stream.seek(3, 0)); }},
    };
    int n = 0;
    for (const MoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("append" + std::to_string(n++) + ".xrb");
        {
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
            for (int i = 0; i < 2; ++i) {
                Hist h = MakeHistogram(i + 3);
                StorePoint(lib, MakePoint(i), h);
            }
            c.move(lib);
            for (int i = 2; i < 4; ++i) {
                Hist h = MakeHistogram(i + 3);
                StorePoint(lib, MakePoint(i), h);
            }
            ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        }
        ExpectPointsInOrder(path, {0, 1, 2, 3});
    }
}

TEST(Append, ModeTwoAppendsBehindTheStoredPoints) {
    TempDir dir;
    const std::string path = dir.File("update.xrb");
    CreateFile(path, 1, 1, 3);
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        Hist h = MakeHistogram(3);
        StorePoint(lib, MakePoint(3), h);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    ExpectPointsInOrder(path, {0, 1, 2, 3});
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(1, lib->description.loadSetCount());
    EXPECT_EQ(1, lib->description.materialSetCount());
    EXPECT_EQ("steel 0", GetText(MaterialSet(lib, 0), "XRBMaterial", "MaterialName"));
}

TEST(FailedStore, ARecordThatCannotBeWrittenLeavesTheFileForTheNextStore) {
    TempDir dir;
    const std::string path = dir.File("partway.xrb");
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        Hist h0 = MakeHistogram(3);
        StorePoint(lib, MakePoint(0), h0);
        const int32_t count = lib->points.pointCount();
        const int64_t dataEnd = lib->points.dataEnd();

        // The last real field of the record cannot be read as a number:
        // the record is written up to it and the store fails.
        FillDataSet(lib, MakePoint(7));
        SetRef d = DataSet(lib);
        ASSERT_KOR_OK(RFMultiSetDataSetType(d, "XRBData", "MaxStress", KOR_TYPE_TEXT));
        SetText(d, "XRBData", "MaxStress", "high");
        Hist h7 = MakeHistogram(7);
        EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, d, h7));
        EXPECT_EQ(count, lib->points.pointCount());
        EXPECT_EQ(dataEnd, lib->points.dataEnd());

        ASSERT_KOR_OK(RFMultiSetDataSetType(d, "XRBData", "MaxStress", KOR_TYPE_DOUBLE));
        Hist h1 = MakeHistogram(4);
        StorePoint(lib, MakePoint(1), h1);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    ExpectPointsInOrder(path, {0, 1});
}

TEST(FailedStore, AHistogramThatCannotBeWrittenIsNotCounted) {
    // The histogram is too big for the stream's buffer and goes straight
    // to a file that cannot grow that far (a full disk). The close then
    // writes what is buffered: the point stored before.
    constexpr int kBigHistogramBins = 40000;
    constexpr int64_t kRoom = 64 * 1024;
    TempDir dir;
    const std::string path = dir.File("full.xrb");
    {
        Lib lib;
        xrbtest::FileSizeLimit limit(kRoom);
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        Hist small = MakeHistogram(3);
        StorePoint(lib, MakePoint(0), small);
        const int64_t dataEnd = lib->points.dataEnd();
        FillDataSet(lib, MakePoint(1));
        Hist big = FullHistogram(kBigHistogramBins);
        SetRef d = DataSet(lib);
        EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, d, big));
        EXPECT_EQ(1, lib->points.pointCount());
        EXPECT_EQ(dataEnd, lib->points.dataEnd());
        EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    ExpectPointsInOrder(path, {0});
}

TEST(StaleIndex, APointStoredAfterTheIndexWasBuiltIsFound) {
    TempDir dir;
    const std::string path = dir.File("stale.xrb");
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    Hist h0 = MakeHistogram(1);
    StorePoint(lib, MakePoint(0), h0);
    int cursor = 0, node = 0, element = 0, found = 0;
    ASSERT_KOR_OK(RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
    ASSERT_EQ(1, found);
    ASSERT_TRUE(lib->points.indexWhole());

    Hist h1 = MakeHistogram(2);
    StorePoint(lib, MakePoint(1), h1);
    const Point second = MakePoint(1);
    int n = second.node, e = second.element, mode = 0;
    Point got;
    Hist gotHistogram(0);
    ASSERT_TRUE(ReadPoint(lib, &mode, &got, &gotHistogram, &n, &e));
    ExpectSamePoint(second, got, "point stored after the build");
    ExpectSameHistogram(h1, gotHistogram, "its histogram");

    cursor = 0;
    int listed = 0;
    for (;;) {
        ASSERT_KOR_OK(RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
        if (found == 0) break;
        ++listed;
    }
    EXPECT_EQ(2, listed);
}

}  // namespace

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// Widths of the record's fields in file order.
constexpr int kFieldWidths[] = {4, 4, 8, 2, 4, 4, 4, 4, 4, 4, 2, 2, 4, 4, 4, 2, 2};

// Rewrites every record of a closed little-endian file in big-endian order
// and marks the header record with the big-endian code, as a file written
// on a big-endian system would be.
void MakeBigEndian(const std::string& path) {
    std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    const int64_t dataEnd = ReadHeaderValues(path).dataEnd;
    int64_t at = XRB_DATA_START;
    while (at < dataEnd) {
        const int64_t next = xrbtest::I64At(bytes, static_cast<size_t>(at + XRB_RECORD_LINK_OFFSET));
        size_t field = static_cast<size_t>(at);
        for (int width : kFieldWidths) {
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(field),
                         bytes.begin() + static_cast<std::ptrdiff_t>(field) + width);
            field += static_cast<size_t>(width);
        }
        at = next;
    }
    xrbtest::WriteBytes(path, bytes);
    RewriteHeader(path, [](RCXRBHeader& h) { h.Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, KOR_STREAM_BIG_ENDIAN); });
}

TEST(Append, ARecordAppendedInModeTwoTakesTheFilesByteOrder) {
    TempDir dir;
    const std::string path = dir.File("big.xrb");
    CreateFile(path, 1, 1, 3);
    MakeBigEndian(path);
    const int64_t oldEnd = ReadHeaderValues(path).dataEnd;
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        Hist h = MakeHistogram(3);
        StorePoint(lib, MakePoint(3), h);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    EXPECT_EQ(KOR_STREAM_BIG_ENDIAN, ReadHeaderValues(path).opSys);
    const std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    const uint32_t node = (uint32_t{bytes.at(oldEnd)} << 24) | (uint32_t{bytes.at(oldEnd + 1)} << 16) |
                          (uint32_t{bytes.at(oldEnd + 2)} << 8) | bytes.at(oldEnd + 3);
    EXPECT_EQ(static_cast<uint32_t>(MakePoint(3).node), node);
    ExpectPointsInOrder(path, {0, 1, 2, 3});

    // Every field of the appended record is the field reversed from the
    // little-endian record of the same point.
    const std::string little = dir.File("little.xrb");
    CreateFile(little, 1, 1, 4);
    MakeBigEndian(little);
    const std::vector<uint8_t> expected = xrbtest::ReadBytes(little);
    ASSERT_GE(expected.size(), static_cast<size_t>(oldEnd + XRB_RECORD_SIZE));
    EXPECT_TRUE(
        std::equal(bytes.begin() + oldEnd, bytes.begin() + oldEnd + XRB_RECORD_SIZE, expected.begin() + oldEnd));
}

}  // namespace
