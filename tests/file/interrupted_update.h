// A file left by a mode-2 session that was interrupted before it removed
// its journal: the tests of the rollback journal start from it.
#ifndef XRB_TESTS_FILE_INTERRUPTED_UPDATE_H
#define XRB_TESTS_FILE_INTERRUPTED_UPDATE_H

#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace xrbfix {

// A complete file, its bytes, and its journal as a mode-2 session that
// changed the description left it before it closed.
struct Interrupted {
    std::string path;
    std::string journal;
    std::vector<uint8_t> before;
    int64_t oldDataEnd = 0;
};

inline Interrupted MakeInterrupted(const xrbtest::TempDir& dir, int points = 2,
                                   const std::string& name = "update.xrb") {
    Interrupted f{dir.File(name), dir.File(name + "-journal"), {}, 0};
    CreateFile(f.path, 1, 1, points);
    f.before = xrbtest::ReadBytes(f.path);
    f.oldDataEnd = ReadHeaderValues(f.path).dataEnd;
    Lib lib;
    EXPECT_KOR_OK(RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_UPDATE));
    SetText(ParameterSet(lib), "XRBParameter", "JobString1", "half done");
    Hist h = MakeHistogram(9);
    StorePoint(lib, MakePoint(9), h);  // writes the journal first
    EXPECT_TRUE(xrbtest::FileExists(f.journal));
    // The close's writes reach the file; the journal stays as a crash
    // before its removal would leave it.
    std::vector<uint8_t> journal = xrbtest::ReadBytes(f.journal);
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    EXPECT_FALSE(xrbtest::FileExists(f.journal));
    xrbtest::WriteBytes(f.journal, journal);
    EXPECT_NE(f.before, xrbtest::ReadBytes(f.path));
    return f;
}

}  // namespace xrbfix

#endif  // XRB_TESTS_FILE_INTERRUPTED_UPDATE_H
