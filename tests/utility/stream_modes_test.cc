// The stream open modes of korlib.h: what each one does with a file that
// exists (holding 4 bytes) and with one that does not, and whether the open
// stream writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korlib.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

using xrbtest::TempDir;

// xrblib opens its file's stream in the mode its host names.
static_assert(XRB_MODE_READ == KOR_MODE_READ && XRB_MODE_UPDATE == KOR_MODE_UPDATE &&
                  XRB_MODE_CREATE == KOR_MODE_CREATE && XRB_MODE_NEW == KOR_MODE_CREATE_NEW,
              "the library's open modes are the stream's");

// One mode tried on one starting state. The fields writes and sizeAfterOpen are read only for rows
// that open; the other rows just fill them with false and 0.
struct ModeCase {
    const char* name;
    int mode;
    bool exists;
    bool opens;
    bool writes;
    int64_t sizeAfterOpen;  // when it opens
};

TEST(StreamModes, EachModeOpensAsNamed) {
    const ModeCase cases[] = {
        {"read, existing", KOR_MODE_READ, true, true, false, 4},
        {"read, missing", KOR_MODE_READ, false, false, false, 0},
        {"update, existing", KOR_MODE_UPDATE, true, true, true, 4},
        {"update, missing", KOR_MODE_UPDATE, false, false, false, 0},
        {"create, existing", KOR_MODE_CREATE, true, true, true, 0},
        {"create, missing", KOR_MODE_CREATE, false, true, true, 0},
        {"create new, existing", KOR_MODE_CREATE_NEW, true, false, false, 0},
        {"create new, missing", KOR_MODE_CREATE_NEW, false, true, true, 0},
        {"below the modes", KOR_MODE_READ - 1, true, false, false, 0},
        {"above the modes", KOR_MODE_CREATE_NEW + 1, true, false, false, 0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own directory, so a file created by one row cannot turn up as existing
        // in a later "missing" row.
        TempDir dir;
        const std::string path = dir.File("f.bin");
        if (c.exists) xrbtest::WriteBytes(path, std::vector<uint8_t>{1, 2, 3, 4});
        RCIo io;
        io.SetFilename(path.c_str());
        RFErrorClear();
        const int opened = io.open(c.mode);
        EXPECT_EQ(c.opens ? 1 : 0, opened);
        // A refused open must leave the disk as it was: a missing file is not created and an
        // existing one is not removed.
        if (opened == 0) {
            EXPECT_EQ(c.exists, xrbtest::FileExists(path));
            continue;
        }
        // Measured before the write below, so the size shows what the open alone did: 4 when the
        // content is kept, 0 when the file was emptied or newly made.
        EXPECT_EQ(c.sizeAfterOpen, static_cast<int64_t>(xrbtest::ReadBytes(path).size()));
        const uint8_t byte = 9;
        EXPECT_EQ(c.writes ? 1 : 0, io.PutBytes(&byte, 1));
        io.close();
    }
}

TEST(StreamModes, SeekOriginsCountFromWhereTheyNameThem) {
    TempDir dir;
    const std::string path = dir.File("s.bin");
    xrbtest::WriteBytes(path, std::vector<uint8_t>(10, 0));
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_EQ(1, io.open(KOR_MODE_READ));
    struct SeekCase {
        int64_t offset;
        int origin;
        int64_t position;
    };
    // The order of the rows matters because they share one stream. The second counts from where
    // the first ended, 3 + 2 = 5. Offsets from the end are signed, so -4 in a file of 10 bytes
    // gives 6.
    const SeekCase cases[] = {{3, KOR_SEEK_FROM_START, 3},
                              {2, KOR_SEEK_FROM_CURRENT, 5},
                              {-4, KOR_SEEK_FROM_END, 6},
                              {0, KOR_SEEK_FROM_START, 0}};
    for (const SeekCase& c : cases) {
        // Stops at the first failed seek, since a later relative move would start from the wrong
        // place.
        ASSERT_EQ(1, io.seek(c.offset, c.origin));
        int64_t at = -1;
        ASSERT_EQ(1, io.tell(&at));
        EXPECT_EQ(c.position, at) << c.offset << " from origin " << c.origin;
    }
    io.close();
}

}  // namespace
