// RCIo::OpenWith and RCIo::Identity: an open that never follows a symbolic
// link as the last part of the name, a create with exact permission bits,
// and what identifies the open file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korlib.h"
#include "test_support.h"

namespace {

using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ReadBytes;
using xrbtest::TempDir;
using xrbtest::WriteBytes;

constexpr int kCreateNew = 4;

TEST(StreamOpenWith, NoFollowRefusesALinkInEveryModeAndLeavesItsTarget) {
    TempDir dir;
    const std::string target = dir.File("target.bin");
    const std::vector<uint8_t> bytes(40, 0x33);
    const std::string link = dir.File("link");
    // The target does not exist yet, which a symbolic link allows; the loop writes it.
    std::filesystem::create_symlink(target, link);
    for (const int mode : {1, 2, 3, kCreateNew}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // Written anew for each mode, so that a change made under one mode cannot affect the
        // comparison for the next.
        WriteBytes(target, bytes);
        RCIo io;
        io.SetFilename(link.c_str());
        // The second argument turns link following off, and -1 passes no permission bits.
        EXPECT_EQ(0, io.OpenWith(mode, 1, -1));
        EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
        EXPECT_NE(std::string::npos, LastErrorMessage().find("cannot open '" + link + "'")) << LastErrorMessage();
        EXPECT_EQ(0, io.IsOpen());
        EXPECT_EQ(bytes, ReadBytes(target));
    }
    // Without it the link is followed, as open() does.
    RCIo io;
    io.SetFilename(link.c_str());
    // The loop left 40 bytes in the target, so the size below proves that the stream reached the
    // target through the link.
    ASSERT_EQ(1, io.OpenWith(1, 0, -1)) << LastErrorMessage();
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), io.Size());
    EXPECT_EQ(1, io.close());
}

TEST(StreamOpenWith, ACreateGetsExactlyThePermissionBitsWhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // The umask belongs to the whole process, so the old value is kept for restoring after the
        // inner loop.
        const mode_t saved = ::umask(mask);
        // A plain create with 0664 would end as 0644 under umask 022 and as 0600 under 077. Here
        // the file has to show 0664 both times.
        for (const int bits : {0400, 0600, 0640, 0664, 0666}) {
            SCOPED_TRACE("umask " + std::to_string(mask) + ", bits " + std::to_string(bits));
            TempDir dir;
            const std::string path = dir.File("new.bin");
            RCIo io;
            io.SetFilename(path.c_str());
            ASSERT_EQ(1, io.OpenWith(kCreateNew, 1, bits)) << LastErrorMessage();
            struct stat info;
            ASSERT_EQ(0, ::stat(path.c_str(), &info));
            // st_mode also holds the file type, which the mask 07777 removes before the
            // comparison.
            EXPECT_EQ(static_cast<mode_t>(bits), info.st_mode & 07777);
            EXPECT_EQ(1, io.close());
        }
        ::umask(saved);
    }
}

TEST(StreamOpenWith, ACreateOfAnExistingNameFailsAndLeavesIt) {
    TempDir dir;
    const std::string path = dir.File("there.bin");
    const std::vector<uint8_t> bytes(10, 0x44);
    WriteBytes(path, bytes);
    // Set explicitly so that the starting bits do not depend on the umask. They differ from the
    // requested 0600, so a change to the existing file would show.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    RCIo io;
    io.SetFilename(path.c_str());
    EXPECT_EQ(0, io.OpenWith(kCreateNew, 1, 0600));
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
    EXPECT_EQ(bytes, ReadBytes(path));
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(mode_t{0644}, info.st_mode & 07777);
}

TEST(StreamOpenWith, PermissionBitsOutsideTheirRangeAreRefused) {
    TempDir dir;
    const std::string path = dir.File("never.bin");
    // 010000 is the first value above 07777. -1 is left out because it is accepted as "no bits
    // given".
    for (const int bits : {-2, 010000, 077777}) {
        RCIo io;
        io.SetFilename(path.c_str());
        EXPECT_EQ(0, io.OpenWith(kCreateNew, 0, bits)) << bits;
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
        // The bits are refused before anything is created.
        EXPECT_FALSE(xrbtest::FileExists(path));
    }
}

TEST(StreamOpenWith, IdentityNamesTheOpenFile) {
    TempDir dir;
    const std::string path = dir.File("known.bin");
    WriteBytes(path, std::vector<uint8_t>(3, 1));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    RCIo io;
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, permissions = 0;
    // Nothing is open yet, so there is no file to identify and the call fails with a state error.
    EXPECT_EQ(0, io.Identity(&device, &inode, &owner, &permissions));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    io.SetFilename(path.c_str());
    ASSERT_EQ(1, io.open(1));
    EXPECT_EQ(0, io.Identity(nullptr, &inode, &owner, &permissions));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // A name moved away after the open: the identity stays the open file's.
    const std::string moved = dir.File("moved.bin");
    // A rename keeps the inode, and the next line puts a different file under the old name. An
    // identity looked up by name would now give the new file's inode, while the open stream must
    // still match moved.bin.
    std::filesystem::rename(path, moved);
    WriteBytes(path, std::vector<uint8_t>(5, 2));
    ASSERT_EQ(1, io.Identity(&device, &inode, &owner, &permissions));
    struct stat info;
    ASSERT_EQ(0, ::stat(moved.c_str(), &info));
    EXPECT_EQ(static_cast<uint64_t>(info.st_dev), device);
    EXPECT_EQ(static_cast<uint64_t>(info.st_ino), inode);
    EXPECT_EQ(static_cast<uint32_t>(info.st_uid), owner);
    // Only the permission bits are returned, without the file type that st_mode would include.
    EXPECT_EQ(0640u, permissions);
    EXPECT_EQ(1, io.close());
}

}  // namespace
