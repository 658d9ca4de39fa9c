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

constexpr int kLoads = 3;
constexpr int kMaterials = 2;
constexpr int kPoints = 3;

// A good file and where its areas lie.
struct Layout {
    std::vector<uint8_t> bytes;
    int64_t dataEnd = 0;
    int64_t size = 0;
};

// Replaces the block area with the file's own sets after `change` altered
// them in memory.
void RewriteBlocks(const std::string& path, const std::function<void(RCXRBBase*)>& change) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    change(lib);
    std::vector<int> sets;
    sets.push_back(lib->parameterSet);
    for (int i = 0; i < lib->loadSetCount; ++i) sets.push_back(lib->loadSets[i]);
    for (int i = 0; i < lib->materialSetCount; ++i) sets.push_back(lib->materialSets[i]);
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    WriteBlockArea(path, sets);
}

void SetParameterLong(RCXRBBase* lib, const char* key, int value) {
    SetLong(ParameterSet(lib), "XRBParameter", key, value);
}

struct DamageCase {
    const char* name;
    std::function<void(const std::string& path, const Layout& good)> damage;
    int code;
    // The reporting function, when the library reports it itself.
    const char* function;
};

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir_.File("good.xrb");
        CreateFile(path, kLoads, kMaterials, kPoints);
        good_.bytes = xrbtest::ReadBytes(path);
        good_.dataEnd = ReadHeaderValues(path).dataEnd;
        good_.size = static_cast<int64_t>(good_.bytes.size());
    }

    // A copy of the good file, damaged.
    std::string Damaged(const DamageCase& c, int n) {
        const std::string path = dir_.File("damaged" + std::to_string(n) + ".xrb");
        xrbtest::WriteBytes(path, good_.bytes);
        c.damage(path, good_);
        return path;
    }

    TempDir dir_;
    Layout good_;
};

void Truncate(const std::string& path, int64_t size) { xrbtest::ShrinkTo(path, size); }

std::vector<DamageCase> Cases() {
    constexpr const char* kOpen = "XRBBase::XRBOpen";
    std::vector<DamageCase> cases = {
        {"empty file", [](const std::string& p, const Layout&) { Truncate(p, 0); }, KOR_ERR_FORMAT, nullptr},
        {"cut inside the header record at 1", [](const std::string& p, const Layout&) { Truncate(p, 1); },
         KOR_ERR_FORMAT, nullptr},
        {"cut inside the header record at 240", [](const std::string& p, const Layout&) { Truncate(p, 240); },
         KOR_ERR_FORMAT, nullptr},
        {"cut at the header record's last byte", [](const std::string& p, const Layout&) { Truncate(p, 511); },
         KOR_ERR_FORMAT, nullptr},
        {"cut right behind the header record", [](const std::string& p, const Layout&) { Truncate(p, 512); },
         KOR_ERR_FORMAT, kOpen},
        {"cut inside the data area",
         [](const std::string& p, const Layout& g) { Truncate(p, (XRB_DATA_START + g.dataEnd) / 2); }, KOR_ERR_FORMAT,
         kOpen},
        {"cut at dataEnd", [](const std::string& p, const Layout& g) { Truncate(p, g.dataEnd); }, KOR_ERR_FORMAT,
         nullptr},
        {"cut inside the parameter block", [](const std::string& p, const Layout& g) { Truncate(p, g.dataEnd + 20); },
         KOR_ERR_FORMAT, nullptr},
        {"cut inside the block area",
         [](const std::string& p, const Layout& g) { Truncate(p, (g.dataEnd + g.size) / 2); }, KOR_ERR_FORMAT,
         nullptr},
        {"last material block cut short", [](const std::string& p, const Layout& g) { Truncate(p, g.size - 1); },
         KOR_ERR_FORMAT, nullptr},
        {"a byte of the header record changed",
         [](const std::string& p, const Layout&) { xrbtest::IncrementByte(p, 2 * XRB_POS_POINT_COUNT); },
         KOR_ERR_FORMAT, nullptr},
        {"a byte of the parameter block changed",
         [](const std::string& p, const Layout& g) { xrbtest::IncrementByte(p, g.dataEnd + 30); }, KOR_ERR_FORMAT,
         nullptr},
        {"dataEnd past the end of the file",
         [](const std::string& p, const Layout& g) {
             RewriteHeader(p, [&](RCXRBHeader& h) { h.SetDataEnd(g.size + 1); });
         },
         KOR_ERR_FORMAT, kOpen},
        {"dataEnd far past the end of the file",
         [](const std::string& p, const Layout&) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetDataEnd(INT64_MAX); });
         },
         KOR_ERR_FORMAT, kOpen},
        {"dataEnd inside the header record",
         [](const std::string& p, const Layout&) { RewriteHeader(p, [](RCXRBHeader& h) { h.SetDataEnd(100); }); },
         KOR_ERR_FORMAT, kOpen},
        {"negative pointCount",
         [](const std::string& p, const Layout&) { RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(-1); }); },
         KOR_ERR_FORMAT, kOpen},
        {"pointCount more than the data area holds",
         [](const std::string& p, const Layout& g) {
             const int32_t tooMany = static_cast<int32_t>((g.dataEnd - XRB_DATA_START) / XRB_RECORD_SIZE + 1);
             RewriteHeader(p, [&](RCXRBHeader& h) { h.SetPointCount(tooMany); });
         },
         KOR_ERR_FORMAT, kOpen},
        {"huge pointCount",
         [](const std::string& p, const Layout&) {
             RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(INT32_MAX); });
         },
         KOR_ERR_FORMAT, kOpen},
        {"huge LoadCaseTotal",
         [](const std::string& p, const Layout&) {
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "LoadCaseTotal", INT32_MAX); });
         },
         KOR_ERR_FORMAT, kOpen},
        {"huge MaterialTotal",
         [](const std::string& p, const Layout&) {
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "MaterialTotal", INT32_MAX); });
         },
         KOR_ERR_FORMAT, kOpen},
        {"one load case more than the file holds",
         [](const std::string& p, const Layout&) {
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "LoadCaseTotal", kLoads + 1); });
         },
         KOR_ERR_FORMAT, nullptr},
        {"random bytes",
         [](const std::string& p, const Layout&) {
             std::mt19937 random(12345);
             std::vector<uint8_t> bytes(4096);
             for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
             xrbtest::WriteBytes(p, bytes);
         },
         KOR_ERR_FORMAT, nullptr},
        {"a text file",
         [](const std::string& p, const Layout&) {
             const std::string text(2000, 'x');
             xrbtest::WriteBytes(p, std::vector<uint8_t>(text.begin(), text.end()));
         },
         KOR_ERR_FORMAT, nullptr},
        {"a header record of another file kind",
         [](const std::string& p, const Layout&) {
             constexpr int kOtherFileId = 77;
             RCIo io;
             io.SetFilename(p.c_str());
             ASSERT_KOR_OK(io.open(XRB_MODE_UPDATE));
             RCHeader other(kOtherFileId, -1, XRB_HEADER_SIZE);
             ASSERT_KOR_OK(other.Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, XRB_STREAM_CODE));
             ASSERT_KOR_OK(other.WriteToFile(&io, 1));
             ASSERT_KOR_OK(io.close());
         },
         KOR_ERR_FORMAT, nullptr},
    };
    return cases;
}

TEST_F(DamagedFiles, FailToOpenAndAreNeverWritten) {
    int n = 0;
    for (const DamageCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = Damaged(c, n++);
        const std::vector<uint8_t> damaged = xrbtest::ReadBytes(path);
        for (int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            Lib lib;
            RFErrorClear();
            EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), mode));
            EXPECT_EQ(c.code, xrbtest::LastErrorCode()) << xrbtest::LastError();
            if (c.function != nullptr) {
                EXPECT_EQ(c.function, xrbtest::LastErrorFunction());
            }
            EXPECT_EQ(0, lib->openFlag);
            // Nothing trusts what the damaged file said.
            EXPECT_GE(lib->dataEnd, XRB_DATA_START);
            EXPECT_LE(lib->dataEnd, std::max<int64_t>(XRB_DATA_START, static_cast<int64_t>(damaged.size())));
            EXPECT_GE(lib->pointCount, 0);
            // A close after the failed open finishes nothing.
            EXPECT_EQ(0, RFXRBLibClose(lib, 0));
            EXPECT_EQ(XRB_ERR_NOT_OPEN, xrbtest::LastErrorCode());
            EXPECT_FALSE(lib->stream.IsOpen());
        }
        EXPECT_EQ(damaged, xrbtest::ReadBytes(path));
    }
}

TEST_F(DamagedFiles, TotalsAreRejectedBeforeAnySetIsBuilt) {
    const std::string path = Damaged(
        {"huge totals",
         [](const std::string& p, const Layout&) {
             RewriteBlocks(p, [](RCXRBBase* lib) { SetParameterLong(lib, "LoadCaseTotal", 1000000); });
         },
         0, nullptr},
        0);
    Lib lib;
    EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ("LoadCaseTotal 1000000 asks for more blocks than the file holds", xrbtest::LastErrorMessage());
    EXPECT_EQ(0, lib->loadSetCount);
    EXPECT_EQ(nullptr, lib->loadSets);
}

TEST_F(DamagedFiles, AnObjectOpensAGoodFileAfterADamagedOne) {
    const std::string bad = Damaged(Cases()[5], 0);
    const std::string good = dir_.File("good.xrb");
    Lib lib;
    EXPECT_EQ(0, RFXRBLibOpen(lib, bad.c_str(), XRB_MODE_READ));
    ASSERT_KOR_OK(RFXRBLibOpen(lib, good.c_str(), XRB_MODE_READ));
    EXPECT_EQ(kPoints, lib->pointCount);
    EXPECT_EQ(kLoads, lib->loadSetCount);
    EXPECT_EQ(kMaterials, lib->materialSetCount);
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
}

}  // namespace
