// Damaged, truncated and foreign files: each fails to open with 0 and a
// korlib error that says what is wrong, and a failed open writes nothing to
// the file, not even at the close that follows.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// The expected texts build on these counts. In particular, kLoads is also the zero-based index of
// the block that follows the last load case, so the "load-case block 3" message depends on it.
constexpr int kLoads = 3;
constexpr int kMaterials = 2;
constexpr int kPoints = 3;

// A good file and where its areas lie.
struct Layout {
    std::vector<uint8_t> bytes;
    // The offset where the data area stops and the parameter block starts: a file cut exactly here
    // has 0 bytes left for the first data set.
    int64_t dataEnd = 0;
    int64_t size = 0;
    // The load-case and material blocks, behind the parameter block.
    int64_t blockBytes = 0;
};

// Replaces the block area with the file's own sets after `change` altered
// them in memory.
void RewriteBlocks(const std::string& path, const std::function<void(RCXRBBase*)>& change) {
    // `sets` below borrows the object's handles without taking references, so `lib` has to stay
    // alive until WriteBlockArea has used them, even though the file itself is closed by then.
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    // The change reaches only values inside sets that already exist. Raising LoadCaseTotal here
    // adds no load set, so the rewritten file claims more blocks than are written into it.
    change(lib);
    std::vector<int> sets;
    // The order is the one the open expects: the parameter set with the totals, then the load
    // cases, then the materials.
    sets.push_back(lib->description.parameterSet());
    for (int i = 0; i < lib->description.loadSetCount(); ++i) sets.push_back(lib->description.loadSets()[i]);
    for (int i = 0; i < lib->description.materialSetCount(); ++i) sets.push_back(lib->description.materialSets()[i]);
    // The file was opened for reading, so this close writes none of the changes back; they reach
    // the disk only through WriteBlockArea, which needs the path free of this stream.
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    WriteBlockArea(path, sets);
}

void SetParameterLong(RCXRBBase* lib, const char* key, int value) {
    SetLong(ParameterSet(lib), "XRBParameter", key, value);
}

struct DamageCase {
    const char* name;
    // Alters the copy at `path` in place. `good` describes the undamaged file, so offsets and
    // sizes taken from it hold only until the first alteration.
    std::function<void(const std::string& path, const Layout& good)> damage;
    int code;
    // The reporting function, when the library reports it itself.
    const char* function;
    // What the report says: the check that fired, as a part of its message.
    std::string message;
};

class DamagedFiles : public ::testing::Test {
protected:
    // Builds the good file once per test, and measures it instead of assuming sizes, so the cases
    // follow along when the format's block sizes change. The ASSERT macros only leave this
    // function, which is why it must return void.
    void SetUp() override {
        const std::string path = dir_.File("good.xrb");
        CreateFile(path, kLoads, kMaterials, kPoints);
        good_.bytes = xrbtest::ReadBytes(path);
        // Read from the header record, since the end of the data area cannot be told from the
        // file's length, which includes the blocks as well.
        good_.dataEnd = ReadHeaderValues(path).dataEnd;
        good_.size = static_cast<int64_t>(good_.bytes.size());
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        // SerialisedBytes gets a file of its own to work with, so that measuring does not touch
        // good.xrb.
        const std::string scratch = dir_.File("scratch.bin");
        for (int i = 0; i < lib->description.loadSetCount(); ++i)
            good_.blockBytes += SerialisedBytes(lib->description.loadSets()[i], scratch);
        // The parameter block is left out of the sum on purpose: the totals are checked against
        // the room behind it.
        for (int i = 0; i < lib->description.materialSetCount(); ++i) {
            good_.blockBytes += SerialisedBytes(lib->description.materialSets()[i], scratch);
        }
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }

    // A copy of the good file, damaged.
    std::string Damaged(const DamageCase& c, int n) {
        // `n` keeps the copies of one test apart. Each starts from the good bytes, so no damage
        // carries over from one case to the next.
        const std::string path = dir_.File("damaged" + std::to_string(n) + ".xrb");
        xrbtest::WriteBytes(path, good_.bytes);
        c.damage(path, good_);
        return path;
    }

    TempDir dir_;
    Layout good_;
};

void Truncate(const std::string& path, int64_t size) { xrbtest::ShrinkTo(path, size); }

// The cases, with the messages they expect as the good file `g` makes them.
std::vector<DamageCase> Cases(const Layout& g) {
    constexpr const char* kOpen = "XRBBase::XRBOpen";
    const std::string dataEnd = "header record gives dataEnd " + std::to_string(g.dataEnd);
    const std::string ofTheFile = ", outside the data area of a file of " + std::to_string(g.size) + " bytes";
    const std::string area =
        ", more than a data area of " + std::to_string(g.dataEnd - XRB_DATA_START) + " bytes holds";
    const std::string tooShort = "file is too short for a header record ";
    std::vector<DamageCase> cases = {
        {"empty file", [](const std::string& p, const Layout&) { Truncate(p, 0); }, KOR_ERR_FORMAT, nullptr,
         tooShort + "(0 bytes)"},
        {"cut inside the header record at 1", [](const std::string& p, const Layout&) { Truncate(p, 1); },
         KOR_ERR_FORMAT, nullptr, tooShort + "(1 bytes)"},
        {"cut inside the header record at 240", [](const std::string& p, const Layout&) { Truncate(p, 240); },
         KOR_ERR_FORMAT, nullptr, tooShort + "(240 bytes)"},
        {"cut at the header record's last byte", [](const std::string& p, const Layout&) { Truncate(p, 511); },
         KOR_ERR_FORMAT, nullptr, tooShort + "(511 bytes)"},
        {"cut right behind the header record", [](const std::string& p, const Layout&) { Truncate(p, 512); },
         KOR_ERR_FORMAT, kOpen, dataEnd + ", outside the data area of a file of 512 bytes"},
        {"cut inside the data area",
         [](const std::string& p, const Layout& g) { Truncate(p, (XRB_DATA_START + g.dataEnd) / 2); }, KOR_ERR_FORMAT,
         kOpen,
         dataEnd + ", outside the data area of a file of " + std::to_string((XRB_DATA_START + g.dataEnd) / 2) +
             " bytes"},
        {"cut at dataEnd", [](const std::string& p, const Layout& g) { Truncate(p, g.dataEnd); }, KOR_ERR_FORMAT,
         nullptr, "data set is truncated: 12 bytes of head needed, 0 left"},
        {"cut inside the parameter block", [](const std::string& p, const Layout& g) { Truncate(p, g.dataEnd + 20); },
         KOR_ERR_FORMAT, nullptr, " bytes claimed, 8 left"},
        {"cut inside the block area",
         [](const std::string& p, const Layout& g) { Truncate(p, (g.dataEnd + g.size) / 2); }, KOR_ERR_FORMAT, nullptr,
         " bytes claimed, "},
        {"last material block cut short", [](const std::string& p, const Layout& g) { Truncate(p, g.size - 1); },
         KOR_ERR_FORMAT, nullptr, " bytes claimed, "},
        {"a byte of the header record changed",
         [](const std::string& p, const Layout&) { xrbtest::IncrementByte(p, 2 * XRB_POS_POINT_COUNT); },
         KOR_ERR_FORMAT, nullptr, "header record is damaged (checksum mismatch)"},
        {"a byte of the parameter block changed",
         [](const std::string& p, const Layout& g) { xrbtest::IncrementByte(p, g.dataEnd + 30); }, KOR_ERR_FORMAT,
         nullptr, "data set is damaged (checksum mismatch)"},
        {"dataEnd past the end of the file",
         [](const std::string& p, const Layout& g) {
             // One past the size is the smallest value this check refuses: in the case cut at
             // dataEnd the two are equal, and the open gets as far as the parameter block.
             // RewriteHeader is used instead of changing bytes, because a checksum mismatch would
             // be reported first.
             RewriteHeader(p, [&](RCXRBHeader& h) { h.SetDataEnd(g.size + 1); });
         },
         KOR_ERR_FORMAT, kOpen, "header record gives dataEnd " + std::to_string(g.size + 1) + ofTheFile},
        {"dataEnd far past the end of the file",
         [](const std::string& p, const Layout&) { RewriteHeader(p, [](RCXRBHeader& h) { h.SetDataEnd(INT64_MAX); }); },
         KOR_ERR_FORMAT, kOpen, "header record gives dataEnd 9223372036854775807" + ofTheFile},
        {"dataEnd inside the header record",
         [](const std::string& p, const Layout&) { RewriteHeader(p, [](RCXRBHeader& h) { h.SetDataEnd(100); }); },
         KOR_ERR_FORMAT, kOpen, "header record gives dataEnd 100" + ofTheFile},
        {"negative pointCount",
         [](const std::string& p, const Layout&) { RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(-1); }); },
         KOR_ERR_FORMAT, kOpen, "header record gives pointCount -1" + area},
        {"pointCount more than the data area holds",
         [](const std::string& p, const Layout& g) {
             // The division rounds down, so adding one gives the first count that cannot fit. With
             // an area of 1000 bytes and records of 300, 3 would fit and tooMany would be 4.
             const int32_t tooMany = static_cast<int32_t>((g.dataEnd - XRB_DATA_START) / XRB_RECORD_SIZE + 1);
             RewriteHeader(p, [&](RCXRBHeader& h) { h.SetPointCount(tooMany); });
         },
         KOR_ERR_FORMAT, kOpen,
         "header record gives pointCount " + std::to_string((g.dataEnd - XRB_DATA_START) / XRB_RECORD_SIZE + 1) + area},
        {"huge pointCount",
         [](const std::string& p, const Layout&) {
             // The largest count the field takes: multiplied by the record size it leaves the
             // 32-bit range, so a check done in 32 bits could wrap around and let it pass.
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(INT32_MAX); });
         },
         KOR_ERR_FORMAT, kOpen, "header record gives pointCount 2147483647" + area},
        {"huge LoadCaseTotal",
         [](const std::string& p, const Layout&) {
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "LoadCaseTotal", INT32_MAX); });
         },
         KOR_ERR_FORMAT, kOpen, "LoadCaseTotal 2147483647 asks for more blocks than the file holds"},
        {"huge MaterialTotal",
         [](const std::string& p, const Layout&) {
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "MaterialTotal", INT32_MAX); });
         },
         KOR_ERR_FORMAT, kOpen, "MaterialTotal 2147483647 asks for more blocks than the file holds"},
        {"totals that fit the bytes left alone but not together",
         [](const std::string& p, const Layout& g) {
             // Each total alone just fits, but the load cases use up the room first. With 1000
             // bytes of blocks and a minimum of 100, room is 10: ten load cases claim all 1000
             // bytes and nothing is left for ten materials, so the report names MaterialTotal.
             const int room = static_cast<int>(g.blockBytes / XRB_MIN_BLOCK_BYTES);
             RewriteBlocks(p, [&](RCXRBBase* lib) {
                 SetParameterLong(lib, "LoadCaseTotal", room);
                 SetParameterLong(lib, "MaterialTotal", room);
             });
         },
         KOR_ERR_FORMAT, kOpen,
         "MaterialTotal " + std::to_string(g.blockBytes / XRB_MIN_BLOCK_BYTES) +
             " asks for more blocks than the file holds"},
        // Totals that the whole file could hold but the bytes behind the
        // parameter block cannot: the check measures the room left.
        {"LoadCaseTotal that fits the file but not the room behind the parameter block",
         [](const std::string& p, const Layout& g) {
             // One block more than the room can hold at the minimum size: 11 where 10 would fit.
             const int total = static_cast<int>(g.blockBytes / XRB_MIN_BLOCK_BYTES + 1);
             // Guards the point of the case: if the total did not fit the whole file either, a
             // check that wrongly measured against the file size would pass this test too.
             ASSERT_LE(int64_t{total} * XRB_MIN_BLOCK_BYTES, g.size);
             RewriteBlocks(p, [&](RCXRBBase* lib) {
                 SetParameterLong(lib, "LoadCaseTotal", total);
                 // With no materials asked for, LoadCaseTotal is the only total that can be
                 // refused.
                 SetParameterLong(lib, "MaterialTotal", 0);
             });
         },
         KOR_ERR_FORMAT, kOpen,
         "LoadCaseTotal " + std::to_string(g.blockBytes / XRB_MIN_BLOCK_BYTES + 1) +
             " asks for more blocks than the file holds"},
        {"MaterialTotal that fits the file but not the room behind the load-case blocks",
         [](const std::string& p, const Layout& g) {
             // The load cases keep their true total, so the materials may claim what kLoads
             // minimum blocks leave, and this asks for one more. With room for 10 blocks and 3
             // load cases, total is 8, and 3 + 8 = 11 does not fit.
             const int total = static_cast<int>(g.blockBytes / XRB_MIN_BLOCK_BYTES - kLoads + 1);
             ASSERT_LE(int64_t{total + kLoads} * XRB_MIN_BLOCK_BYTES, g.size);
             RewriteBlocks(p, [&](RCXRBBase* lib) { SetParameterLong(lib, "MaterialTotal", total); });
         },
         KOR_ERR_FORMAT, kOpen,
         "MaterialTotal " + std::to_string(g.blockBytes / XRB_MIN_BLOCK_BYTES - kLoads + 1) +
             " asks for more blocks than the file holds"},
        {"one load case more than the file holds",
         [](const std::string& p, const Layout&) {
             // Small enough to pass the check of the totals, so the fault shows only when the
             // blocks are read. Blocks are counted from 0: 0 to 2 are the real load cases, and
             // block 3 is the one reported.
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "LoadCaseTotal", kLoads + 1); });
         },
         // The first material block stands where the last load case should.
         KOR_ERR_FORMAT, kOpen, "load-case block " + std::to_string(kLoads) + " at offset"},
        {"random bytes",
         [](const std::string& p, const Layout&) {
             // A fixed seed, and the generator's raw output without a distribution, give the same
             // bytes with every standard library.
             std::mt19937 random(12345);
             std::vector<uint8_t> bytes(4096);
             for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
             xrbtest::WriteBytes(p, bytes);
         },
         KOR_ERR_FORMAT, nullptr, "not a korlib header record (bad signature)"},
        {"a text file",
         [](const std::string& p, const Layout&) {
             // Longer than a header record, so that the signature is what fails and not the
             // length.
             const std::string text(2000, 'x');
             xrbtest::WriteBytes(p, std::vector<uint8_t>(text.begin(), text.end()));
         },
         KOR_ERR_FORMAT, nullptr, "not a korlib header record (bad signature)"},
        {"a header record of another file kind",
         [](const std::string& p, const Layout&) {
             // Everything but the identifier is what an XRB file has: size, revision, version and
             // stream code. The record is well formed, so the open must get as far as comparing
             // identifiers, 77 against 88.
             constexpr int kOtherFileId = 77;
             RCIo io;
             io.SetFilename(p.c_str());
             // Update mode keeps the rest of the good file in place, and only the header record is
             // replaced.
             ASSERT_KOR_OK(io.open(XRB_MODE_UPDATE));
             RCHeader other(kOtherFileId, -1, XRB_HEADER_SIZE);
             ASSERT_KOR_OK(other.Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, XRB_STREAM_CODE));
             ASSERT_KOR_OK(other.WriteToFile(&io, 1));
             ASSERT_KOR_OK(io.close());
         },
         KOR_ERR_FORMAT, nullptr, "file identifier 77 is not 88"},
    };
    return cases;
}

// Both modes open the same damaged copy in turn, and its bytes are compared once after both, so a
// write by either one shows. The checks on the error come before the close, because the close sets
// an error of its own. They are EXPECTs, so one failing case does not hide those behind it.
TEST_F(DamagedFiles, FailToOpenAndAreNeverWritten) {
    int n = 0;
    for (const DamageCase& c : Cases(good_)) {
        SCOPED_TRACE(c.name);
        const std::string path = Damaged(c, n++);
        const std::vector<uint8_t> damaged = xrbtest::ReadBytes(path);
        for (int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            Lib lib;
            RFErrorClear();
            EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), mode));
            EXPECT_EQ(c.code, xrbtest::LastErrorCode()) << xrbtest::LastError();
            // A part of the message is enough, since some reports also give offsets or byte counts
            // that the table leaves open.
            EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find(c.message))
                << "expected \"" << c.message << "\" in " << xrbtest::LastError();
            if (c.function != nullptr) {
                EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
            }
            EXPECT_EQ(0, lib->openFlag);
            // Nothing trusts what the damaged file said.
            EXPECT_GE(lib->points.dataEnd(), XRB_DATA_START);
            // The lower limit applies to files shorter than the data start: for the empty file
            // both bounds are XRB_DATA_START, so dataEnd must be exactly that.
            EXPECT_LE(lib->points.dataEnd(), std::max<int64_t>(XRB_DATA_START, static_cast<int64_t>(damaged.size())));
            EXPECT_GE(lib->points.pointCount(), 0);
            // A close after the failed open finishes nothing.
            EXPECT_EQ(0, RFXRBLibClose(lib, 0));
            // The error has changed from the open's to the close's own, which shows that the close
            // stopped at the open flag.
            EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
            EXPECT_FALSE(lib->stream.IsOpen());
        }
        EXPECT_EQ(damaged, xrbtest::ReadBytes(path));
    }
}

// A total of a million must be refused from the numbers alone. The count of 0 and the null array
// afterwards show that no load sets were set up before the check. Damaged uses only the case's
// `damage` member, so the code and message given here are placeholders.
TEST_F(DamagedFiles, TotalsAreRejectedBeforeAnySetIsBuilt) {
    const std::string path =
        Damaged({"huge totals",
                 [](const std::string& p, const Layout&) {
                     RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "LoadCaseTotal", 1000000); });
                 },
                 0, nullptr, ""},
                0);
    Lib lib;
    EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ("LoadCaseTotal 1000000 asks for more blocks than the file holds", xrbtest::LastErrorMessage());
    EXPECT_EQ(0, lib->description.loadSetCount());
    EXPECT_EQ(nullptr, lib->description.loadSets());
}

TEST_F(DamagedFiles, AnObjectOpensAGoodFileAfterADamagedOne) {
    // Case 5 is the file cut inside the data area. Its header record is intact, so the open has
    // already read plausible values when it fails, and the object has more to discard than after a
    // bad signature.
    const std::string bad = Damaged(Cases(good_)[5], 0);
    const std::string good = dir_.File("good.xrb");
    Lib lib;
    EXPECT_EQ(0, RFXRBLibOpen(lib, bad.c_str(), XRB_MODE_READ));
    // There is no close in between: a failed open has to leave the object ready for the next one.
    // The counts below must come from the good file alone.
    ASSERT_KOR_OK(RFXRBLibOpen(lib, good.c_str(), XRB_MODE_READ));
    EXPECT_EQ(kPoints, lib->points.pointCount());
    EXPECT_EQ(kLoads, lib->description.loadSetCount());
    EXPECT_EQ(kMaterials, lib->description.materialSetCount());
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
}

}  // namespace
