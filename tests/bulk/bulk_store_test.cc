// Storing through the bulk interface: the bytes are those of single stores
// of the same points, in both byte orders; every bad input fails with a
// message that names it before a byte is written; the mode, open and handle
// rules of the single path hold.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bulk_fixture.h"

namespace {

using namespace bulkfix;
using xrbtest::TempDir;

// The bytes of `path` behind the header record (whose dates differ from
// file to file).
std::vector<uint8_t> BytesBehindHeader(const std::string& path) {
    std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    // The file must hold at least a header record, or the erase would run past the end. Header
    // fields that matter are compared separately through ReadHeaderValues.
    bytes.erase(bytes.begin(), bytes.begin() + XRB_HEADER_SIZE);
    return bytes;
}

// Writes the same 31 points once by single stores and once in bulk, then compares the two files
// byte by byte, so any difference in layout, rounding or order shows up, even one that both
// readers would hide.
TEST(BulkStore, WritesTheBytesOfSingleStoresInBothByteOrders) {
    TempDir dir;
    for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
        const std::string single = dir.File("single.xrb"), bulk = dir.File("bulk.xrb");
        CreateEmptyFile(single, code);
        CreateEmptyFile(bulk, code);
        Batch batch;
        for (int i = 0; i < 30; ++i) AddPoint(&batch, i);
        // An unknown element type code, a group and stats beyond 16 bits in
        // the set, reals that round to float32.
        Point odd = MakePoint(31);
        odd.type = "7: later";
        // 70000 is 65536 + 4464 and -70000 is below the 16-bit range too, so neither fits into 16
        // bits and both ways of storing must shorten them alike.
        odd.group = 70000;
        odd.stats = -70000;
        // 0.1 has no exact binary form, so the double and its float32 differ and the rounding of
        // both paths is compared.
        odd.temperature = 0.1;
        odd.stress = 1e300;  // beyond the float range: the largest float32
        XRBPointValues oddValues = RawValues(odd);
        // The bulk field is a float and cannot carry 1e300, so the value that the single store
        // makes of it is set by hand.
        oddValues.maxStress = std::numeric_limits<float>::max();
        Hist oddHist = MakeHistogram(31);
        batch.Add(oddValues, CellsOf(oddHist));
        {
            // The object lives in its own block and is closed before the file is compared.
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, single.c_str(), XRB_MODE_UPDATE));
            for (int i = 0; i < 30; ++i) {
                Hist h = MakeHistogram(i);
                StorePoint(lib, MakePoint(i), h);
            }
            StorePoint(lib, odd, oddHist);
            ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        }
        {
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, bulk.c_str(), XRB_MODE_UPDATE));
            // In three batches of different sizes.
            Batch parts[3];
            for (size_t i = 0; i < batch.points.size(); ++i) {
                // The parts get 1, 19 and 11 points: row 0, rows 1 .. 19 and rows 20 .. 30. They
                // are built point by point because a store needs a cellStart that begins at 0,
                // which a slice of the large batch would not have.
                parts[i < 1 ? 0 : i < 20 ? 1 : 2].Add(batch.points[i], batch.HistogramOf(i));
            }
            for (const Batch& part : parts) ASSERT_KOR_OK(part.Store(lib));
            ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        }
        const HeaderValues a = ReadHeaderValues(single), b = ReadHeaderValues(bulk);
        // The fixed number keeps two files that are wrong in the same way, such as both empty,
        // from passing as equal.
        EXPECT_EQ(31, b.pointCount);
        EXPECT_EQ(a.pointCount, b.pointCount);
        EXPECT_EQ(a.dataEnd, b.dataEnd);
        EXPECT_EQ(code, b.opSys);
        EXPECT_TRUE(BytesBehindHeader(single) == BytesBehindHeader(bulk)) << "byte order " << code;
        // The unknown code reads as the empty text through the set and as 7
        // through the bulk read.
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, bulk.c_str(), XRB_MODE_READ));
        const Batch back = ReadAllBulk(lib, 64, 1024);
        // The checks below index row 30, the odd point added last, so a short read has to stop
        // here.
        ASSERT_EQ(31, back.Count());
        EXPECT_EQ(7, back.points[30].elementType);
        EXPECT_EQ(xrb::points::Low16(70000), back.points[30].group);
        ExpectBulkMatchesSingle(lib, "odd values");
    }
}

TEST(BulkStore, ANewFileOfBulkStoresOnlyIsComplete) {
    TempDir dir;
    const std::string path = dir.File("new.xrb");
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_NEW));
        SetTotals(lib, 1, 1);
        Batch batch;
        for (int i = 0; i < 10; ++i) AddPoint(&batch, i);
        ASSERT_KOR_OK(batch.Store(lib));
        // A store of no points succeeds with all arrays null and adds nothing; the count of 10
        // below would show it if it did.
        ASSERT_KOR_OK(RFXRBBulkStore(lib, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    // Read back through the single path, so a mistake shared by the bulk store and the bulk read
    // cannot cancel out.
    const SinglePoints single = ReadAllSingle(lib);
    ASSERT_EQ(10u, single.points.size());
    for (int i = 0; i < 10; ++i) {
        // The comparison is with the point as storing changes it, not with the raw one, since
        // storing can round or shorten values.
        ExpectSamePoint(AsStored(MakePoint(i)), single.points[static_cast<size_t>(i)], std::to_string(i));
        Hist h = MakeHistogram(i);
        ExpectSameCells(CellsOf(h), single.histograms[static_cast<size_t>(i)], std::to_string(i));
    }
}

// A bad batch: what it changes in a good one, and the message it fails with.
struct BadStoreCase {
    const char* name;
    // The count is passed apart from the batch, so a case can make it negative, or clear the
    // points and still claim six of them.
    std::function<void(Batch&, int64_t& count)> spoil;
    // Compared as a whole, so a change of wording, index or number in the library has to be made
    // here too.
    const char* message;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each case spoils a fresh copy of one good batch and stores it into a fresh file. The refusal
// must leave the counts, the stream size and the bytes on disk as they were, and the object must
// still take a good store afterwards.
TEST(BulkStore, EveryBadInputFailsWithItsMessageAndWritesNothing) {
    // The good batch: points 0 .. 5 with 0, 1, 2, 3, 4 and 2 cells
    // (cellStart 0 0 1 3 6 10 12); point 3 has 4 x 4 bins and the cells
    // 5, 8, 15 at cells[3 .. 6), point 5 the cells 2, 5.
    const BadStoreCase cases[] = {
        {"negative count", [](Batch&, int64_t& n) { n = -1; }, "count -1 is negative"},
        {"null points", [](Batch& b, int64_t&) { b.points.clear(); }, "points is null"},
        {"null shapes", [](Batch& b, int64_t&) { b.shapes.clear(); }, "shapes is null"},
        {"null cellStart", [](Batch& b, int64_t&) { b.cellStart.clear(); }, "cellStart is null"},
        {"null cells", [](Batch& b, int64_t&) { b.cells.clear(); }, "cells is null, but the points have 12 cells"},
        {"null cycles", [](Batch& b, int64_t&) { b.cycles.clear(); }, "cycles is null, but the points have 12 cells"},
        {"cellStart not from 0", [](Batch& b, int64_t&) { b.cellStart[0] = 1; }, "cellStart[0] is 1, not 0"},
        {"cellStart decreasing", [](Batch& b, int64_t&) { b.cellStart[4] = 2; },
         "cellStart[4] is 2, below cellStart[3] = 3"},
        {"cellStart decreasing at the end", [](Batch& b, int64_t&) { b.cellStart[6] = 9; },
         "cellStart[6] is 9, below cellStart[5] = 10"},
        {"no range bins", [](Batch& b, int64_t&) { b.shapes[2].rangeBins = 0; },
         "point 2: histogram shape is not valid: the number of range bins is not 1 to 2^31-1"},
        {"range bins beyond int", [](Batch& b, int64_t&) { b.shapes[2].rangeBins = 0x80000000u; },
         "point 2: histogram shape is not valid: the number of range bins is not 1 to 2^31-1"},
        {"no mean bins", [](Batch& b, int64_t&) { b.shapes[4].meanBins = 0; },
         "point 4: histogram shape is not valid: the number of mean bins is not 1 to 2^31-1"},
        {"2^32 bins",
         [](Batch& b, int64_t&) {
             // Each bin count is valid alone, but 65536 x 65536 is 2^32, one more than the number
             // of bins that is still allowed.
             b.shapes[1] = XRBHistShape{65536, 65536, 1.0, 0.0, 1.0};
         },
         "point 1: histogram shape is not valid: it has 2^32 bins or more"},
        {"zero range width", [](Batch& b, int64_t&) { b.shapes[0].rangeWidth = 0.0; },
         "point 0: histogram shape is not valid: the range width is not finite and above 0"},
        {"NaN mean min", [](Batch& b, int64_t&) { b.shapes[5].meanMin = kNaN; },
         "point 5: histogram shape is not valid: the lowest mean is not finite"},
        {"infinite mean width", [](Batch& b, int64_t&) { b.shapes[5].meanWidth = kInf; },
         "point 5: histogram shape is not valid: the mean width is not finite"},
        {"negative mean width with mean bins",
         [](Batch& b, int64_t&) {
             // -1.0 is finite, so it passes the check that the infinite width fails and meets the
             // separate rule that the width must be above 0. The 52 bins still hold the cells 5, 8
             // and 15, which leaves the width as the only fault.
             b.shapes[3] = XRBHistShape{13, 4, 1.0, 0.0, -1.0};
         },
         "point 3: histogram shape is not valid: the mean width is not above 0"},
        {"cell just beyond the shape", [](Batch& b, int64_t&) { b.cells[5] = 16; },
         "point 3: cell 16 (cells[5]) is not below the 16 cells of its 4 x 4 bins"},
        {"cell far beyond the shape", [](Batch& b, int64_t&) { b.cells[5] = 0xffffffffu; },
         "point 3: cell 4294967295 (cells[5]) is not below the 16 cells of its 4 x 4 bins"},
        {"cells repeated", [](Batch& b, int64_t&) { b.cells[4] = b.cells[3]; },
         "point 3: cell 5 (cells[4]) does not follow cell 5: the cells of a point must increase"},
        {"cells decreasing", [](Batch& b, int64_t&) { std::swap(b.cells[10], b.cells[11]); },
         "point 5: cell 2 (cells[11]) does not follow cell 5: the cells of a point must increase"},
        {"zero cycles", [](Batch& b, int64_t&) { b.cycles[11] = 0.0; },
         "point 5: cycles[11] is 0, not finite and nonzero"},
        {"NaN cycles", [](Batch& b, int64_t&) { b.cycles[0] = kNaN; },
         "point 1: cycles[0] is nan, not finite and nonzero"},
        {"infinite cycles", [](Batch& b, int64_t&) { b.cycles[7] = -kInf; },
         "point 4: cycles[7] is -inf, not finite and nonzero"},
        // Two faults: the batch's arguments before any point, the points in
        // order, and a point's shape before its cells.
        {"bad cycles of point 1 and bad shape of point 4",
         [](Batch& b, int64_t&) {
             // cycles[0] belongs to point 1, because cellStart goes from 0 to 1 there. Its fault
             // is in the cells and that of point 4 in the shape, so this shows that shapes are not
             // all checked first.
             b.cycles[0] = kNaN;
             b.shapes[4].meanBins = 0;
         },
         "point 1: cycles[0] is nan, not finite and nonzero"},
        {"bad cells of point 4 and bad shape of point 2",
         [](Batch& b, int64_t&) {
             // cells[6 .. 10) belong to point 4, so its second cell repeats the first. Point 2
             // comes earlier in the batch and is the one reported.
             b.cells[7] = b.cells[6];
             b.shapes[2].rangeBins = 0;
         },
         "point 2: histogram shape is not valid: the number of range bins is not 1 to 2^31-1"},
        {"bad shape and bad cell of point 3",
         [](Batch& b, int64_t&) {
             // 16 is the first index outside 4 x 4 bins. The shape is reported first, as the limit
             // for the cells comes from it.
             b.cells[5] = 16;
             b.shapes[3].rangeWidth = kInf;
         },
         "point 3: histogram shape is not valid: the range width is not finite and above 0"},
        {"bad shape of point 0 and cellStart decreasing at the end",
         [](Batch& b, int64_t&) {
             // The offsets of the whole batch are checked before the shape of even the first
             // point, since no point's cells can be found without them.
             b.shapes[0].rangeWidth = 0.0;
             b.cellStart[6] = 9;
         },
         "cellStart[6] is 9, below cellStart[5] = 10"},
        {"bad cycles of point 0 and null cells",
         [](Batch& b, int64_t&) {
             // The null array is found before the zero in cycles[1] is looked at, because it is a
             // fault of the call and not of one point.
             b.cycles[1] = 0.0;
             b.cells.clear();
         },
         "cells is null, but the points have 12 cells"},
    };
    TempDir dir;
    const std::string path = dir.File("bad.xrb");
    for (const BadStoreCase& c : cases) {
        // Made anew for each case, since the good store at the end of the previous one has added a
        // point to it.
        CreateFile(path, 1, 1, 3);
        Batch batch;
        for (int i = 0; i < 6; ++i) AddPoint(&batch, i);
        // The messages above name fixed indices, such as cells[5] for point 3 and cycles[11] for
        // point 5. If the fixture changed its cell counts, this would stop the test before
        // misleading failures.
        ASSERT_EQ((std::vector<int64_t>{0, 0, 1, 3, 6, 10, 12}), batch.cellStart);
        // Taken before the spoiling, so a case that clears the points still passes 6 and is
        // refused for the null array.
        int64_t count = batch.Count();
        c.spoil(batch, count);
        const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        const int32_t points = lib->points.pointCount();
        const int64_t dataEnd = lib->points.dataEnd();
        // A piece written and then forgotten would leave dataEnd alone but make the stream longer,
        // so the size is checked as well.
        const int64_t size = lib->stream.Size();
        // data() of an empty vector need not be null, so the lambda turns an emptied vector into a
        // null pointer. This is how the cases that call clear() become null arguments.
        auto data = [](const auto& v) { return v.empty() ? nullptr : v.data(); };
        // Called directly and not through batch.Store, so that the spoiled count and the null
        // pointers reach the library as they are.
        EXPECT_EQ(0, RFXRBBulkStore(lib, count, data(batch.points), data(batch.shapes), data(batch.cellStart),
                                    data(batch.cells), data(batch.cycles)))
            << c.name;
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode()) << c.name;
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage()) << c.name;
        EXPECT_EQ("RFXRBBulkStore", xrbtest::LastErrorFunction()) << c.name;
        EXPECT_EQ(points, lib->points.pointCount()) << c.name;
        EXPECT_EQ(dataEnd, lib->points.dataEnd()) << c.name;
        EXPECT_EQ(size, lib->stream.Size()) << c.name;
        EXPECT_TRUE(before == xrbtest::ReadBytes(path)) << c.name;
        // The object goes on: a good store after the bad one.
        Batch good;
        AddPoint(&good, 7);
        ASSERT_KOR_OK(good.Store(lib)) << c.name;
        // Exactly one more point: the good one, and none of the six refused before it.
        EXPECT_EQ(points + 1, lib->points.pointCount()) << c.name;
    }
}

// Puts each of three values into each of nine fields, at two places in the batch, which makes 54
// refusals. Each is then repeated through the data set to show that both paths give the same
// reason.
TEST(BulkStore, ARealThatIsNotFiniteIsRefusedAsTheSingleStoreRefusesIt) {
    struct Case {
        // The name of the value in the data set, which the bulk message quotes too, although the
        // caller of the bulk store sets a struct field.
        const char* key;
        // A pointer to member, so that one loop can spoil any of the fields.
        float XRBPointValues::*field;
    };
    const Case fields[] = {
        {"Temperature", &XRBPointValues::temperature},     {"BiaxialityRatio", &XRBPointValues::biaxialityRatio},
        {"BiaxialitySD", &XRBPointValues::biaxialitySD},   {"MostPopAngle", &XRBPointValues::mostPopAngle},
        {"AngleSpread", &XRBPointValues::angleSpread},     {"BiaxialityGate", &XRBPointValues::biaxialityGate},
        {"ActualMinimum", &XRBPointValues::actualMinimum}, {"ActualMaximum", &XRBPointValues::actualMaximum},
        {"MaxStress", &XRBPointValues::maxStress},
    };
    struct Value {
        double value;
        // How the message prints the value.
        const char* text;
    };
    const Value values[] = {{kNaN, "nan"}, {kInf, "inf"}, {-kInf, "-inf"}};
    TempDir dir;
    const std::string path = dir.File("not-finite.xrb");
    for (const Case& f : fields) {
        for (const Value& v : values) {
            // The first point, and one with good points before it, so the number in the message is
            // seen to follow the point.
            for (const int spoiled : {0, 4}) {
                const std::string where = std::string(f.key) + " = " + v.text + " at point " + std::to_string(spoiled);
                CreateFile(path, 1, 1, 3);
                const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
                Batch batch;
                for (int i = 0; i < 6; ++i) AddPoint(&batch, i);
                // The cast to float keeps a NaN and both infinities, so the field holds the same
                // kind of value that the data set is given below as a double.
                batch.points[spoiled].*f.field = static_cast<float>(v.value);
                Lib lib;
                ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
                EXPECT_EQ(0, batch.Store(lib)) << where;
                // A real that is not finite fails as a conversion, unlike bad cycles or a bad
                // shape, which are argument errors.
                EXPECT_EQ(KOR_ERR_CONVERSION, xrbtest::LastErrorCode()) << where;
                EXPECT_EQ("point " + std::to_string(spoiled) + ": key '" + f.key + "' cannot take " + v.text +
                              ": not a finite number",
                          xrbtest::LastErrorMessage())
                    << where;
                EXPECT_EQ("RFXRBBulkStore", xrbtest::LastErrorFunction()) << where;
                EXPECT_EQ(3, lib->points.pointCount()) << where;
                // The single store's data set refuses the same value, in
                // the same words.
                SetRef d = DataSet(lib);
                EXPECT_EQ(0, RFMultiSetDataSetDouble(d, "XRBData", f.key, v.value)) << where;
                EXPECT_EQ(KOR_ERR_CONVERSION, xrbtest::LastErrorCode()) << where;
                // Only the part that both messages share is looked for, because the bulk message
                // puts the point number in front.
                EXPECT_NE(std::string::npos,
                          xrbtest::LastErrorMessage().find(std::string("key '") + f.key + "' cannot take " + v.text +
                                                           ": not a finite number"))
                    << xrbtest::LastErrorMessage();
                ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
                // Nothing of the refused batch was written.
                EXPECT_TRUE(before == xrbtest::ReadBytes(path)) << where;
            }
        }
    }
}

TEST(BulkStore, TheExactCellMessagesNameThePointAndTheCells) {
    TempDir dir;
    const std::string path = dir.File("cells.xrb");
    CreateFile(path, 1, 1, 0);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    Batch batch;
    Cells h;
    // 10 x 2 gives 20 bins, so 1, 5 and 5 are all in range and the order is the only fault.
    h.shape = XRBHistShape{10, 2, 1.0, 0.0, 1.0};
    h.cells = {1, 5, 5};
    h.cycles = {1.0, 2.0, 3.0};
    // A point without cells comes first, so the faulty point has number 1 while its cells still
    // start at cells[0]; the message has to keep the two numbers apart.
    batch.Add(RawValues(MakePoint(0)), Cells{});
    batch.Add(RawValues(MakePoint(1)), h);
    EXPECT_EQ(0, batch.Store(lib));
    EXPECT_EQ("point 1: cell 5 (cells[2]) does not follow cell 5: the cells of a point must increase",
              xrbtest::LastErrorMessage());
    // This replaces the cells of the whole batch, which works because point 1 owns all three.
    // cellStart and cycles still fit.
    batch.cells = {1, 5, 4};
    EXPECT_EQ(0, batch.Store(lib));
    EXPECT_EQ("point 1: cell 4 (cells[2]) does not follow cell 5: the cells of a point must increase",
              xrbtest::LastErrorMessage());
    EXPECT_EQ(0, lib->points.pointCount());
}

// A batch of `count` points of 1000 cells each (about 12 KB a point), so
// that it is written in several pieces.
Batch LargeBatch(int count) {
    Batch batch;
    for (int i = 0; i < count; ++i) {
        Cells h;
        h.shape = XRBHistShape{100, 100, 2.0, -50.0, 1.0};
        for (uint32_t k = 0; k < 1000; ++k) {
            // The cells must increase and stay below the 100 x 100 bins. The step of 7 is larger
            // than the shift of 0 to 6, and the largest index is 999 * 7 + 6 = 6999.
            h.cells.push_back(k * 7 + static_cast<uint32_t>(i % 7));
            // Starts at 1.0 and grows, so no count is zero, which the store would refuse.
            h.cycles.push_back(1.0 + k + i);
        }
        batch.Add(RawValues(MakePoint(i)), h);
    }
    return batch;
}

TEST(BulkStore, ABadPointBehindTheFirstWrittenPieceLeavesNoTrace) {
    // The store of a large batch whose last point is bad fails, after the
    // pieces before it were written; then a good store, or none, and the
    // close. The file is what it would be without the failed store.
    const int kPoints = 300;
    TempDir dir;
    for (const bool goodStore : {false, true}) {
        const std::string plain = dir.File("plain.xrb"), failed = dir.File("failed.xrb");
        // Both files go through the same steps, and only `failed` gets the bad store in between,
        // so any difference at the end comes from it.
        for (const std::string& path : {plain, failed}) {
            CreateFile(path, 1, 1, 3);
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
            const int32_t points = lib->points.pointCount();
            const int64_t dataEnd = lib->points.dataEnd();
            if (path == failed) {
                Batch bad = LargeBatch(kPoints);
                // 300 points of 1000 cells at 12 bytes are 3,600,000 bytes, above the 3 MiB of
                // 3,145,728. The check keeps the batch large enough if LargeBatch is changed.
                ASSERT_GT(bad.cells.size() * 12, size_t{3} << 20);
                // The last but one of 300000 counts is cycles[299998]. Point 299 owns 299000 ..
                // 299999, so the fault is met only near the very end of the batch.
                bad.cycles[bad.cycles.size() - 2] = 0.0;
                EXPECT_EQ(0, bad.Store(lib));
                EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
                EXPECT_EQ("point 299: cycles[299998] is 0, not finite and nonzero", xrbtest::LastErrorMessage());
                // The counts must be those from before the store, although earlier pieces have
                // already reached the file.
                EXPECT_EQ(points, lib->points.pointCount());
                EXPECT_EQ(dataEnd, lib->points.dataEnd());
            }
            if (goodStore) {
                // Two points take about 24 KB, far less than the failed store wrote, so leftovers
                // behind them would make the files differ in the comparison below.
                Batch good = LargeBatch(2);
                ASSERT_KOR_OK(good.Store(lib));
            }
            ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        }
        EXPECT_TRUE(BytesBehindHeader(plain) == BytesBehindHeader(failed)) << "good store " << goodStore;
        // The header was cut off for the byte comparison, so its end of data and point count are
        // compared here.
        EXPECT_EQ(ReadHeaderValues(plain).dataEnd, ReadHeaderValues(failed).dataEnd) << "good store " << goodStore;
        EXPECT_EQ(ReadHeaderValues(plain).pointCount, ReadHeaderValues(failed).pointCount)
            << "good store " << goodStore;
    }
}

// Moves the claimed point count close to the limit instead of storing two thousand million points,
// then tries a batch that passes the limit by one and a batch that just reaches it.
TEST(BulkStore, ABatchThatWouldPassThePointLimitIsRefused) {
    TempDir dir;
    const std::string path = dir.File("limit.xrb");
    CreateFile(path, 1, 1, 0);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    // As if the file held all but one of the points a header record counts.
    ClaimPointCount(lib, INT32_MAX - 1);
    const int64_t dataEnd = lib->points.dataEnd();
    Batch two;
    AddPoint(&two, 1);
    AddPoint(&two, 2);
    // One place is left, but the batch is refused as a whole; its first point is not stored on its
    // own.
    EXPECT_EQ(0, two.Store(lib));
    EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode());
    EXPECT_EQ("2 more points would pass the file's limit of 2147483647 data points (it holds 2147483646)",
              xrbtest::LastErrorMessage());
    EXPECT_EQ(INT32_MAX - 1, lib->points.pointCount());
    EXPECT_EQ(dataEnd, lib->points.dataEnd());
    Batch one;
    AddPoint(&one, 1);
    // 2147483646 + 1 is exactly the limit, which is still allowed; this would fail if the check
    // were one too strict.
    ASSERT_KOR_OK(one.Store(lib));
    EXPECT_EQ(INT32_MAX, lib->points.pointCount());
    ClaimPointCount(lib, 1);  // what the file holds, for the close
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

// The single store and the bulk store refuse a file they cannot append to
// alike: the same code and message, nothing written, the counts kept.
TEST(BulkStore, EveryDoorRefusesAFileItCannotAppendToWithOneMessage) {
    struct Door {
        const char* name;
        // Each entry does all that its path needs for storing one point and returns the result of
        // the store, so the loop can treat them alike.
        std::function<int(RCXRBBase*)> store;
    };
    const Door doors[] = {
        {"RFXRBLibStoreDataPoint",
         [](RCXRBBase* lib) {
             FillDataSet(lib, MakePoint(3));
             SetRef d = DataSet(lib);
             Hist h = MakeHistogram(3);
             return RFXRBLibStoreDataPoint(lib, d, h);
         }},
        {"RFXRBBulkStore",
         [](RCXRBBase* lib) {
             Batch one;
             AddPoint(&one, 3);
             return one.Store(lib);
         }},
    };
    struct Refusal {
        int mode;
        int32_t claimed;  // the point count the file claims, or -1
        int code;
        const char* message;
    };
    const Refusal refusals[] = {
        {XRB_MODE_READ, -1, KOR_ERR_STATE, "the file is open for reading only (XRB_MODE_READ)"},
        {XRB_MODE_UPDATE, INT32_MAX, KOR_ERR_ARGUMENT,
         "1 more points would pass the file's limit of 2147483647 data points (it holds 2147483647)"},
    };
    TempDir dir;
    const std::string path = dir.File("doors.xrb");
    // Created once for all four runs, because each run must leave the file as it found it, and the
    // comparison at its end checks that.
    CreateFile(path, 1, 1, 2);
    for (const Door& door : doors) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(door.name) + " in mode " + std::to_string(refusal.mode));
            const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
            Lib lib;
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), refusal.mode));
            // Set after the open, since it changes the count that the open object holds and not
            // the file.
            if (refusal.claimed >= 0) ClaimPointCount(lib, refusal.claimed);
            const int32_t points = lib->points.pointCount();
            const int64_t dataEnd = lib->points.dataEnd();
            // All runs with the same refusal expect the same code and message, so an error left
            // from the run before could pass for a new one.
            RFErrorClear();
            EXPECT_EQ(0, door.store(lib));
            EXPECT_EQ(refusal.code, xrbtest::LastErrorCode());
            EXPECT_EQ(refusal.message, xrbtest::LastErrorMessage());
            EXPECT_EQ(points, lib->points.pointCount());
            EXPECT_EQ(dataEnd, lib->points.dataEnd());
            if (refusal.claimed >= 0) ClaimPointCount(lib, 2);  // what the file holds, for the close
            ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
            // After the close as well, so the claimed count must not have reached the file.
            EXPECT_TRUE(before == xrbtest::ReadBytes(path));
        }
    }
}

TEST(BulkStore, ModeOpenAndHandleRulesOfTheSinglePath) {
    TempDir dir;
    const std::string path = dir.File("modes.xrb");
    CreateFile(path, 1, 1, 2);
    Batch batch;
    AddPoint(&batch, 5);
    {
        // One object goes through all states in turn: not yet opened, open for reading, and closed
        // again.
        Lib lib;
        // Before any open: nothing written, XRB_ERR_NOT_OPEN.
        EXPECT_EQ(0, batch.Store(lib));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
        int64_t count = -1;
        XRBPointValues v;
        XRBHistShape s;
        int64_t start[2];
        EXPECT_EQ(0, RFXRBBulkRead(lib, 0, 1, &v, &s, start, nullptr, nullptr, 0, &count));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
        EXPECT_EQ(0, RFXRBBulkCount(lib, &count, nullptr));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
        // Even a lookup of no points with null arrays fails here, so the open check does not
        // depend on there being work to do.
        EXPECT_EQ(0, RFXRBBulkLookup(lib, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
        // Mode 1 reads and never writes.
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        const std::vector<uint8_t> before = xrbtest::ReadBytes(path);
        EXPECT_EQ(0, batch.Store(lib));
        EXPECT_EQ(KOR_ERR_STATE, xrbtest::LastErrorCode());
        EXPECT_EQ("the file is open for reading only (XRB_MODE_READ)", xrbtest::LastErrorMessage());
        EXPECT_EQ(2, lib->points.pointCount());
        // Reading still works after the refused store, and the cell total may be left out by
        // passing null.
        EXPECT_KOR_OK(RFXRBBulkCount(lib, &count, nullptr));
        EXPECT_EQ(2, count);
        // After the close nothing is open again.
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        EXPECT_EQ(0, batch.Store(lib));
        EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
        EXPECT_TRUE(before == xrbtest::ReadBytes(path));
    }
    // A released object and foreign pointers are rejected without being read.
    RCXRBBase* released = RFXRBLibCreate();
    ASSERT_NE(nullptr, released);
    ASSERT_KOR_OK(RFXRBLibRelease(released));
    // A live object of the base class that is no RCXRBBase, so being a real component is not
    // enough to be accepted.
    RCCompBase impostor(kLibraryComponentId);
    int stackWord = 0;
    // The casts only make pointer values. Reading through the last two as an RCXRBBase would be
    // undefined, as it would through the released one, so the library has to decide from the
    // pointer itself.
    RCXRBBase* const handles[] = {nullptr, released, reinterpret_cast<RCXRBBase*>(&impostor),
                                  reinterpret_cast<RCXRBBase*>(&stackWord)};
    for (RCXRBBase* handle : handles) {
        // Starting values that no successful call would give, so it can be seen which outputs a
        // refused call touches.
        int64_t count = -1, points = -1;
        XRBPointValues v;
        XRBHistShape s;
        int64_t start[2];
        int32_t node = 1, element = 1;
        int64_t row = -2;
        EXPECT_EQ(0, batch.Store(handle));
        EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
        EXPECT_EQ("RFXRBBulkStore", xrbtest::LastErrorFunction());
        EXPECT_EQ(0, RFXRBBulkRead(handle, 0, 1, &v, &s, start, nullptr, nullptr, 0, &count));
        EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
        // On a bad handle RFXRBBulkRead sets its count to 0, while RFXRBBulkCount and
        // RFXRBBulkLookup leave their outputs alone, as the -1 and -2 below show.
        EXPECT_EQ(0, count);
        EXPECT_EQ(0, RFXRBBulkCount(handle, &points, nullptr));
        EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
        EXPECT_EQ(-1, points);
        EXPECT_EQ(0, RFXRBBulkLookup(handle, 1, &node, &element, &row));
        EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
        EXPECT_EQ(-2, row);
    }
}

TEST(BulkRead, EveryBadReadArgumentFailsWithItsMessage) {
    TempDir dir;
    const std::string path = dir.File("args.xrb");
    CreateFile(path, 1, 1, 2);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    XRBPointValues v[2];
    XRBHistShape s[2];
    // Three entries for two points, since the last one holds the end of the cells of the last
    // point.
    int64_t start[3];
    uint32_t cells[8];
    double cycles[8];
    int64_t count = -1;
    struct Case {
        const char* name;
        // Captures the arrays by reference, so each case can write out a full call in which one
        // argument is changed from a good one.
        std::function<int()> call;
        const char* message;
    };
    const Case cases[] = {
        {"negative first", [&] { return RFXRBBulkRead(lib, -1, 2, v, s, start, cells, cycles, 8, &count); },
         "first row -1 is negative"},
        {"no point capacity", [&] { return RFXRBBulkRead(lib, 0, 0, v, s, start, cells, cycles, 8, &count); },
         "pointCapacity 0 is below 1"},
        {"negative cell capacity", [&] { return RFXRBBulkRead(lib, 0, 2, v, s, start, cells, cycles, -8, &count); },
         "cellCapacity -8 is negative"},
        {"null points", [&] { return RFXRBBulkRead(lib, 0, 2, nullptr, s, start, cells, cycles, 8, &count); },
         "points is null"},
        {"null shapes", [&] { return RFXRBBulkRead(lib, 0, 2, v, nullptr, start, cells, cycles, 8, &count); },
         "shapes is null"},
        {"null cellStart", [&] { return RFXRBBulkRead(lib, 0, 2, v, s, nullptr, cells, cycles, 8, &count); },
         "cellStart is null"},
        {"null cells", [&] { return RFXRBBulkRead(lib, 0, 2, v, s, start, nullptr, cycles, 8, &count); },
         "cells or cycles is null, but cellCapacity is 8"},
        {"null cycles", [&] { return RFXRBBulkRead(lib, 0, 2, v, s, start, cells, nullptr, 8, &count); },
         "cells or cycles is null, but cellCapacity is 8"},
        {"null count", [&] { return RFXRBBulkRead(lib, 0, 2, v, s, start, cells, cycles, 8, nullptr); },
         "count is null"},
        {"negative lookup count", [&] { return RFXRBBulkLookup(lib, -1, nullptr, nullptr, nullptr); },
         "count -1 is negative"},
        {"null lookup arrays", [&] { return RFXRBBulkLookup(lib, 1, nullptr, nullptr, nullptr); },
         "nodes, elements or rows is null"},
    };
    // The negative lookup also passes null arrays and is still refused for its count, so the count
    // is checked first.
    for (const Case& c : cases) {
        count = -1;
        EXPECT_EQ(0, c.call()) << c.name;
        EXPECT_EQ(KOR_ERR_ARGUMENT, xrbtest::LastErrorCode()) << c.name;
        EXPECT_EQ(c.message, xrbtest::LastErrorMessage()) << c.name;
    }
}

}  // namespace
