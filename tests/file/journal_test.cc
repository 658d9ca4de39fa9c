// The rollback journal of mode 2: its bytes, when it is written and removed,
// and what each open mode does with one it finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "file/journal.h"
#include "interrupted_update.h"
#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::FileExists;
using xrbtest::I64At;
using xrbtest::ReadBytes;
using xrbtest::TempDir;
using xrbtest::WriteBytes;

std::string LastMessage() { return xrbtest::LastErrorMessage(); }

// The checksum of what an update leaves alone, worked out from the file's
// old bytes: the header record's first 40 bytes and the data area, whole up
// to 128 KiB, else its first and last 64 KiB.
uint32_t UnchangedChecksum(const std::vector<uint8_t>& file, int64_t dataEnd) {
    constexpr int64_t kSample = 64 * 1024;
    // The sum stops at byte 40 because the header record's update time starts there; the running
    // checksum is then carried on into the data area, so the order of the two parts matters.
    uint32_t crc = RFChecksum(0, file.data(), 40);
    const int64_t area = dataEnd - XRB_DATA_START;
    // An area of exactly 128 KiB is still taken whole; above that the two samples cannot overlap.
    // For an area of 200 KiB the sum covers its first 64 KiB and the part from 136 to 200 KiB, and
    // leaves out the 72 KiB between.
    if (area <= 2 * kSample) return RFChecksum(crc, file.data() + XRB_DATA_START, static_cast<size_t>(area));
    crc = RFChecksum(crc, file.data() + XRB_DATA_START, kSample);
    return RFChecksum(crc, file.data() + dataEnd - kSample, kSample);
}

// Offsets checked in the 64-byte head: magic 0, header record size 8, a zero 12, old file length
// 16, old data end 24, device 32, inode 40, time 48, checksum of the unchanged parts 56, checksum
// of the head 60. Behind it come the saved header record, the saved block area and a checksum of 4
// bytes. A change to any offset has to be made here too.
TEST(Journal, HoldsTheOldHeaderRecordBlockAreaAndLengthUnderAChecksum) {
    // A data area sampled whole, and one sampled at both ends.
    for (const int points : {2, 1500}) {
        TempDir dir;
        // Taken before the journal is made, so that its time field can be bracketed between this
        // value and the clock at the check.
        const time_t before = std::time(nullptr);
        const Interrupted f = MakeInterrupted(dir, points);
        const std::vector<uint8_t> j = ReadBytes(f.journal);
        const int64_t oldLength = static_cast<int64_t>(f.before.size());
        const int64_t oldDataEnd = f.oldDataEnd;
        SCOPED_TRACE(std::to_string(points) + " points, data area of " + std::to_string(oldDataEnd - 512) + " bytes");
        constexpr size_t kHead = 64;
        // An assertion that stops the test, since the reads and iterator ranges below rely on this
        // size.
        ASSERT_EQ(kHead + XRB_HEADER_SIZE + static_cast<size_t>(oldLength - oldDataEnd) + 4, j.size());
        EXPECT_EQ("XRBJRNL2", std::string(j.begin(), j.begin() + 8));
        EXPECT_EQ(XRB_HEADER_SIZE, xrbtest::I32At(j, 8));
        EXPECT_EQ(0, xrbtest::I32At(j, 12));
        EXPECT_EQ(oldLength, I64At(j, 16));
        EXPECT_EQ(oldDataEnd, I64At(j, 24));
        struct stat info;
        ASSERT_EQ(0, ::stat(f.path.c_str(), &info));
        EXPECT_EQ(static_cast<int64_t>(info.st_dev), I64At(j, 32));
        EXPECT_EQ(static_cast<int64_t>(info.st_ino), I64At(j, 40));
        EXPECT_LE(static_cast<int64_t>(before), I64At(j, 48));
        EXPECT_GE(static_cast<int64_t>(std::time(nullptr)), I64At(j, 48));
        EXPECT_EQ(static_cast<int32_t>(UnchangedChecksum(f.before, oldDataEnd)), xrbtest::I32At(j, 56));
        // The head carries a checksum of its own over its first 60 bytes, so it can be judged
        // without reading the rest of the journal.
        EXPECT_EQ(static_cast<int32_t>(RFChecksum(0, j.data(), 60)), xrbtest::I32At(j, 60));
        EXPECT_EQ(std::vector<uint8_t>(f.before.begin(), f.before.begin() + XRB_HEADER_SIZE),
                  std::vector<uint8_t>(j.begin() + kHead, j.begin() + kHead + XRB_HEADER_SIZE));
        EXPECT_EQ(std::vector<uint8_t>(f.before.begin() + oldDataEnd, f.before.end()),
                  std::vector<uint8_t>(j.begin() + kHead + XRB_HEADER_SIZE, j.end() - 4));
        // This sum runs from byte 0, so it covers the head and the head's own checksum as well as
        // the saved bytes.
        const uint32_t crc = RFChecksum(0, j.data(), j.size() - 4);
        EXPECT_EQ(static_cast<int32_t>(crc), xrbtest::I32At(j, j.size() - 4));
    }
}

TEST(Journal, AnOpenForWritingRollsBackAndSaysSo) {
    TempDir dir;
    const Interrupted f = MakeInterrupted(dir);
    Lib lib;
    // Clears any earlier report, so that the message read below can only come from this open.
    RFErrorClear();
    ASSERT_KOR_OK(RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_UPDATE));
    // A rollback leaves a message but no error code: callers must not take a message alone for a
    // failure.
    EXPECT_EQ(0, xrbtest::LastErrorCode());
    EXPECT_EQ("rolled back the interrupted update of '" + f.path + "' from its journal '" + f.journal + "'",
              LastMessage());
    EXPECT_FALSE(FileExists(f.journal));
    // Compared while the file is still open, which shows that the open itself restores the bytes,
    // not the close.
    EXPECT_EQ(f.before, ReadBytes(f.path));
    // What the object has loaded must agree with the restored bytes, not with the interrupted
    // update.
    EXPECT_EQ("", GetText(ParameterSet(lib), "XRBParameter", "JobString1"));
    EXPECT_EQ(2, lib->points.pointCount());
}

TEST(Journal, ModeOneRefusesAFileWithAJournalAndNamesIt) {
    TempDir dir;
    const Interrupted f = MakeInterrupted(dir);
    // The bytes as the interruption left them, not f.before: the refusal must leave even a
    // half-updated file alone.
    const std::vector<uint8_t> changed = ReadBytes(f.path);
    Lib lib;
    EXPECT_EQ(0, RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(KOR_ERR_STATE, xrbtest::LastErrorCode());
    EXPECT_EQ("'" + f.path + "' has the journal '" + f.journal +
                  "' of an interrupted update: open it for writing (mode 2) or run 'xrbtool recover " + f.path +
                  "' to roll the update back",
              LastMessage());
    EXPECT_EQ(changed, ReadBytes(f.path));  // mode 1 writes nothing
    EXPECT_TRUE(FileExists(f.journal));
}

// What stands at the journal's name without being a whole journal: one
// whose writing was cut short (its head checks out, or it is empty) is
// ignored by mode 1 and removed by mode 2; anything else is no journal this
// library can prove its own, and mode 2 refuses, naming it, and leaves it.
TEST(Journal, ACutShortJournalIsRemovedByModeTwoAndWhatIsNoJournalIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.File("plain.xrb");
    const std::string journal = path + "-journal";
    CreateFile(path, 1, 1, 2);
    const std::vector<uint8_t> before = ReadBytes(path);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int flip;    // the byte of a real journal changed, or -1
        size_t cut;  // the bytes of a real journal kept, or 0 for all
        bool ours;
    } cases[] = {
        {"empty", {}, -1, 0, true},
        {"a real journal cut short behind its head", {}, -1, 300, true},
        {"short notes", std::vector<uint8_t>(100, 7), -1, 0, false},
        {"a real journal with its head damaged", {}, 40, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        if (c.flip >= 0 || c.cut > 0) {
            const Interrupted f = MakeInterrupted(dir);
            bytes = ReadBytes(f.journal);
            if (c.flip >= 0) bytes[static_cast<size_t>(c.flip)] ^= 1;
            if (c.cut > 0) bytes.resize(c.cut);
        }
        WriteBytes(journal, bytes);
        {
            Lib reader;
            EXPECT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
        }
        EXPECT_TRUE(FileExists(journal));
        Lib lib;
        RFErrorClear();
        if (c.ours) {
            ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
            EXPECT_NE(0, LastMessage().rfind("rolled back", 0)) << "nothing was rolled back";
            EXPECT_FALSE(FileExists(journal));
        } else {
            EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
            const std::string message = LastMessage();
            EXPECT_NE(std::string::npos, message.find("'" + journal + "'")) << message;
            EXPECT_NE(std::string::npos, message.find("is not a journal of this library")) << message;
            EXPECT_EQ(bytes, ReadBytes(journal)) << "what was there is kept";
            std::filesystem::remove(journal);
        }
        EXPECT_EQ(before, ReadBytes(path));
    }
}

// A journal of the right length whose fixed head holds but whose saved
// bytes (the old header record, or the old tail) changed: only the whole
// journal's checksum tells, and its bytes must not reach the file.
TEST(Journal, AJournalWithChangedSavedBytesButAnIntactHeadIsNotRolledBack) {
    constexpr size_t kHead = 64;
    const struct {
        const char* what;
        size_t offset;  // from the end of the head
    } changes[] = {{"saved header record", 36}, {"saved tail", XRB_HEADER_SIZE + 24}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        TempDir dir;
        const Interrupted f = MakeInterrupted(dir);
        const std::vector<uint8_t> changed = ReadBytes(f.path);
        std::vector<uint8_t> journal = ReadBytes(f.journal);
        ASSERT_LT(kHead + change.offset, journal.size() - 4);
        journal[kHead + change.offset] ^= 0x10;
        WriteBytes(f.journal, journal);
        Lib lib;
        RFErrorClear();
        ASSERT_KOR_OK(RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_UPDATE));
        EXPECT_NE(0, LastMessage().rfind("rolled back", 0)) << LastMessage();
        EXPECT_EQ(changed, ReadBytes(f.path)) << "no byte of the damaged journal reaches the file";
    }
}

TEST(Journal, ACreateRemovesAnOldJournal) {
    TempDir dir;
    const Interrupted f = MakeInterrupted(dir);
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_CREATE));
        // Checked before the close: the journal has to go during the open, or it could later be
        // applied to the new content.
        EXPECT_FALSE(FileExists(f.journal));
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    // Mode 1 refuses a file that has a valid journal, so this open also shows that the create and
    // its close left none.
    Lib reader;
    EXPECT_KOR_OK(RFXRBLibOpen(reader, f.path.c_str(), XRB_MODE_READ));
}

// A journal whose block area lies beyond the end of the file is not this
// file's: nothing is rolled back.
TEST(Journal, AJournalThatDoesNotFitTheFileIsRefused) {
    TempDir dir;
    const Interrupted f = MakeInterrupted(dir);
    // The file now ends right after its header record, short of the old data end that the
    // journal's head names. The head itself is intact, so the journal is refused and kept, not
    // removed as a damaged one is.
    xrbtest::ShrinkTo(f.path, XRB_HEADER_SIZE);
    Lib lib;
    EXPECT_EQ(0, RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_UPDATE));
    EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
    EXPECT_NE(std::string::npos, LastMessage().find("fewer than its block area's start")) << LastMessage();
    EXPECT_TRUE(FileExists(f.journal));
}

TEST(Journal, ASessionThatChangesNothingWritesNoJournalUntilItsClose) {
    TempDir dir;
    const std::string path = dir.File("quiet.xrb");
    CreateFile(path, 1, 1, 1);
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
    int cursor = 0, node = 0, element = 0, found = 0;
    // Listing the data points only reads, so it must not bring a journal into being.
    ASSERT_KOR_OK(RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found));
    EXPECT_FALSE(FileExists(path + "-journal"));
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    // Only the state after the close is checked; a journal that the close writes for its own work
    // has to be gone by then.
    EXPECT_FALSE(FileExists(path + "-journal"));
}

}  // namespace

// Notes at a file's journal name survive every mode: mode 1 reads the file,
// the writing modes refuse before they create, cut or change anything, and
// say which file stands in the way.
TEST(Journal, WhatIsNoJournalAtTheJournalsNameSurvivesEveryMode) {
    TempDir dir;
    const std::string path = dir.File("b.xrb");
    const std::string journal = path + "-journal";
    const std::vector<uint8_t> notes = {'n', 'o', 't', 'e', 's', '\n'};
    for (const bool exists : {true, false}) {
        for (const int mode : {XRB_MODE_READ, XRB_MODE_UPDATE, XRB_MODE_CREATE, XRB_MODE_NEW}) {
            SCOPED_TRACE(std::string(exists ? "an existing file" : "no file") + ", mode " + std::to_string(mode));
            std::filesystem::remove(path);
            std::filesystem::remove(journal);
            if (exists) CreateFile(path, 1, 1, 3);
            const std::vector<uint8_t> before = exists ? ReadBytes(path) : std::vector<uint8_t>{};
            WriteBytes(journal, notes);
            {
                Lib lib;
                const int opened = RFXRBLibOpen(lib, path.c_str(), mode);
                if (mode == XRB_MODE_READ) {
                    EXPECT_EQ(exists ? 1 : 0, opened);
                } else {
                    EXPECT_EQ(0, opened);
                    if (exists || mode != XRB_MODE_UPDATE) {
                        const std::string message = LastMessage();
                        EXPECT_NE(std::string::npos, message.find("'" + journal + "'")) << message;
                        EXPECT_NE(std::string::npos, message.find("is not a journal of this library")) << message;
                    }
                }
            }
            EXPECT_EQ(notes, ReadBytes(journal));
            EXPECT_EQ(exists, FileExists(path));
            if (exists) {
                EXPECT_EQ(before, ReadBytes(path));
            }
        }
    }
}
