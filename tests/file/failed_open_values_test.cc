// A failed open leaves the header record values (partial, data source, user
// heading, worst calculation point) as a fresh object has them, so that the
// next file written through the object does not carry a damaged file's
// values.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.h"
#include "xrb_fixture.h"

namespace {

using xrbfix::CreateFile;
using xrbfix::Lib;
using xrbfix::ReadHeaderValues;
using xrbfix::RewriteHeader;

// The values a fresh object has.
constexpr unsigned short kFreshDataSource = 8;
constexpr char kFreshUserHeading[] = "8,3";

std::string Heading(RCXRBBase* lib) {
    char* text = nullptr;
    int length = 0;
    EXPECT_KOR_OK(RFXRBLibGetUserHeadStr(lib, &text, &length));
    std::string heading(text != nullptr ? text : "", static_cast<size_t>(length));
    RFFree(text);
    return heading;
}

void ExpectFreshValues(RCXRBBase* lib) {
    EXPECT_EQ(0, RFXRBLibGetPartial(lib));
    EXPECT_EQ(kFreshDataSource, RFXRBLibGetDataSource(lib));
    EXPECT_EQ(kFreshUserHeading, Heading(lib));
    EXPECT_EQ(0, RFXRBLibGetWorstCalPoint(lib));
}

// A file whose header record holds values no fresh object has, and that a
// damage of `damage` makes fail to open after its header record was read.
struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
};

const Damage kDamages[] = {
    {"a block area cut short", [](const std::string& p) { xrbtest::ShrinkTo(p, ReadHeaderValues(p).dataEnd + 10); }},
    {"a point count the data area cannot hold",
     [](const std::string& p) { RewriteHeader(p, [](RCXRBHeader& h) { h.SetPointCount(1000000); }); }},
    {"a parameter block that is not a data set",
     [](const std::string& p) { xrbtest::IncrementByte(p, ReadHeaderValues(p).dataEnd + 2); }},
};

class FailedOpen : public ::testing::Test {
protected:
    // A file with header values of its own, damaged by `damage`.
    std::string Damaged(const Damage& damage) {
        const std::string path = dir_.File(std::string("damaged") + std::to_string(n_++) + ".xrb");
        CreateFile(path, 1, 1, 2);
        RewriteHeader(path, [](RCXRBHeader& h) {
            h.SetPartial(1);
            h.SetDataSource(3);
            h.SetUserHeadStr("heading of the damaged file");
            h.SetWorstCalPoint(77);
        });
        damage.apply(path);
        return path;
    }

    xrbtest::TempDir dir_;
    int n_ = 0;
};

TEST_F(FailedOpen, LeavesTheHeaderValuesOfAFreshObject) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        const std::string path = Damaged(damage);
        for (const int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE(mode);
            Lib lib;
            ASSERT_EQ(0, RFXRBLibOpen(lib, path.c_str(), mode));
            ExpectFreshValues(lib);
        }
    }
}

TEST_F(FailedOpen, ValuesTheHostSetBeforeAreGoneToo) {
    const std::string path = Damaged(kDamages[0]);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibSetUserHeadStr(lib, "set by the host"));
    ASSERT_KOR_OK(RFXRBLibSetDataSource(lib, 5));
    ASSERT_KOR_OK(RFXRBLibSetWorstCalPoint(lib, 12));
    ASSERT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    ExpectFreshValues(lib);
    // A missing file fails before anything is read.
    ASSERT_KOR_OK(RFXRBLibSetUserHeadStr(lib, "set by the host"));
    ASSERT_EQ(0, RFXRBLibOpen(lib, dir_.File("missing.xrb").c_str(), XRB_MODE_READ));
    ExpectFreshValues(lib);
}

TEST_F(FailedOpen, TheNextFileWrittenCarriesTheFreshValues) {
    const std::string path = Damaged(kDamages[0]);
    const std::string next = dir_.File("next.xrb");
    {
        Lib lib;
        ASSERT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        ASSERT_KOR_OK(RFXRBLibOpen(lib, next.c_str(), XRB_MODE_CREATE));
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    const xrbfix::HeaderValues written = ReadHeaderValues(next);
    EXPECT_EQ(kFreshDataSource, written.dataSource);
    EXPECT_EQ(kFreshUserHeading, written.userHeadStr);
    EXPECT_EQ(0, written.worstCalPoint);
}

TEST_F(FailedOpen, ASuccessfulOpenStillTakesTheFileValues) {
    const std::string path = dir_.File("good.xrb");
    CreateFile(path, 1, 1, 2);
    RewriteHeader(path, [](RCXRBHeader& h) {
        h.SetDataSource(3);
        h.SetUserHeadStr("heading of the file");
        h.SetWorstCalPoint(77);
    });
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(3, RFXRBLibGetDataSource(lib));
    EXPECT_EQ("heading of the file", Heading(lib));
    EXPECT_EQ(77, RFXRBLibGetWorstCalPoint(lib));
}

}  // namespace
