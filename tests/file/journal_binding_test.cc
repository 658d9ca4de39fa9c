// What the rollback journal trusts: a journal is applied only to the file
// it was written for, is created so that nothing planted beside the file is
// followed or overwritten, costs little to look at however large it claims
// to be, and a file whose journal cannot exist is only read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file/journal.h"
#include "interrupted_update.h"
#include "utility/bytes.h"
#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::FileExists;
using xrbtest::ReadBytes;
using xrbtest::TempDir;
using xrbtest::WriteBytes;

std::string LastMessage() { return xrbtest::LastErrorMessage(); }

// The kind of what stands at `path` (S_IFMT bits, not following a link),
// and its bytes when it is a regular file.
struct Entry {
    mode_t kind = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Entry&) const = default;
};

Entry EntryAt(const std::string& path) {
    Entry e;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return e;
    e.kind = info.st_mode & S_IFMT;
    if (S_ISREG(info.st_mode)) e.bytes = ReadBytes(path);
    return e;
}

// Sets the header record's update time of `path` to `when` and seals the
// record's checksum again.
void SetUpdateTime(const std::string& path, int64_t when) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    for (int i = 0; i < 8; ++i) bytes[40 + i] = static_cast<uint8_t>(static_cast<uint64_t>(when) >> (8 * i));
    const uint32_t crc = RFChecksum(0, bytes.data(), 508);
    for (int i = 0; i < 4; ++i) bytes[508 + i] = static_cast<uint8_t>(crc >> (8 * i));
    WriteBytes(path, bytes);
}

// The journal `bytes` in the older layout XRBJRNL1: no binding fields.
std::vector<uint8_t> OldLayout(const std::vector<uint8_t>& bytes) {
    constexpr size_t kOldHead = 32, kHead = 64, kChecksum = 4;
    std::vector<uint8_t> old(bytes.size() - (kHead - kOldHead));
    std::copy(bytes.begin(), bytes.begin() + kOldHead, old.begin());
    std::memcpy(old.data(), "XRBJRNL1", 8);
    std::copy(bytes.begin() + kHead, bytes.end() - kChecksum, old.begin() + kOldHead);
    const uint32_t crc = RFChecksum(0, old.data(), old.size() - kChecksum);
    for (size_t i = 0; i < kChecksum; ++i) old[old.size() - kChecksum + i] = static_cast<uint8_t>(crc >> (8 * i));
    return old;
}

// A complete file of `count` points unlike those CreateFile stores.
void CreateOtherFile(const std::string& path, int count) {
    Lib lib;
    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
    for (int i = 0; i < count; ++i) {
        Hist h = MakeHistogram(100 + i);
        StorePoint(lib, MakePoint(100 + i), h);
    }
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

struct Refusal {
    const char* name;
    // Changes the interrupted file `f` or what stands at its journal's name.
    std::function<void(const Interrupted& f, const TempDir& dir)> plant;
    // Parts of the refusal's message, besides the names of both files.
    std::vector<std::string> says;
    // Whether an open in mode 1 reads the file all the same.
    bool modeOneOpens;
};

std::vector<Refusal> Refusals() {
    return {
        {"a journal of another file, planted beside it",
         [](const Interrupted& f, const TempDir& dir) {
             const Interrupted other = MakeInterrupted(dir, 3, "other.xrb");
             std::filesystem::rename(other.journal, f.journal);
         },
         {"it was written for the file of device", "Neither file was changed"},
         true},
        {"another file copied over it (same inode)",
         [](const Interrupted& f, const TempDir& dir) {
             const std::string other = dir.File("copied.xrb");
             CreateOtherFile(other, 4);
             WriteBytes(f.path, ReadBytes(other));
         },
         {"are not those it saved", "was replaced since"},
         true},
        {"a copy of the same file closed before the update began, copied over it",
         [](const Interrupted& f, const TempDir&) {
             // The old file as it was, closed elsewhere an hour earlier.
             WriteBytes(f.path, f.before);
             SetUpdateTime(f.path, static_cast<int64_t>(std::time(nullptr)) - 3600);
         },
         {"before that", "was replaced since"},
         true},
        {"the file cut below its block area",
         [](const Interrupted& f, const TempDir&) { xrbtest::ShrinkTo(f.path, f.oldDataEnd - 1); },
         {"fewer than its block area's start"},
         false},
        {"a journal of another owner",
         [](const Interrupted& f, const TempDir&) { ASSERT_EQ(0, ::chown(f.journal.c_str(), 4321, 4321)); },
         {"it was written by user 4321, who may not write", "keep the journal if that user did update the file"},
         true},
        {"a journal of the older layout",
         [](const Interrupted& f, const TempDir&) { WriteBytes(f.journal, OldLayout(ReadBytes(f.journal))); },
         {"older layout XRBJRNL1", "does not record the file it was written for",
          "roll it back with the xrblib that wrote it"},
         false},
        {"a symbolic link to a valid journal",
         [](const Interrupted& f, const TempDir& dir) {
             const std::string elsewhere = dir.File("elsewhere");
             std::filesystem::rename(f.journal, elsewhere);
             std::filesystem::create_symlink(elsewhere, f.journal);
         },
         {"is taken by a symbolic link", "remove or rename it first"},
         true},
        {"a FIFO",
         [](const Interrupted& f, const TempDir&) {
             std::filesystem::remove(f.journal);
             ASSERT_EQ(0, ::mkfifo(f.journal.c_str(), 0600));
         },
         {"is taken by a FIFO", "remove or rename it first"},
         true},
        {"a directory",
         [](const Interrupted& f, const TempDir&) {
             std::filesystem::remove(f.journal);
             std::filesystem::create_directory(f.journal);
         },
         {"is taken by a directory", "remove or rename it first"},
         true},
    };
}

TEST(JournalBinding, AJournalNotWrittenForTheFileIsRefusedAndBothFilesStayAsTheyAre) {
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const Interrupted f = MakeInterrupted(dir);
        r.plant(f, dir);
        const std::vector<uint8_t> file = ReadBytes(f.path);
        const Entry journal = EntryAt(f.journal);
        {
            Lib lib;
            EXPECT_EQ(0, RFXRBLibOpen(lib, f.path.c_str(), XRB_MODE_UPDATE));
            const std::string message = LastMessage();
            EXPECT_NE(std::string::npos, message.find(f.path)) << message;
            EXPECT_NE(std::string::npos, message.find(f.journal)) << message;
            for (const std::string& part : r.says) EXPECT_NE(std::string::npos, message.find(part)) << message;
            EXPECT_EQ(0, RFXRBLibClose(lib, 0));
        }
        EXPECT_EQ(file, ReadBytes(f.path)) << "the file was changed";
        EXPECT_TRUE(journal == EntryAt(f.journal)) << "the journal was changed";
        {
            Lib reader;
            EXPECT_EQ(r.modeOneOpens ? 1 : 0, RFXRBLibOpen(reader, f.path.c_str(), XRB_MODE_READ)) << LastMessage();
        }
        EXPECT_EQ(file, ReadBytes(f.path));
        EXPECT_TRUE(journal == EntryAt(f.journal));
    }
}

// A name planted at the journal's place after the open and before the first
// change is neither followed nor overwritten: the change fails.
TEST(JournalBinding, ANamePlantedBeforeTheFirstChangeIsNotFollowed) {
    TempDir dir;
    const std::string path = dir.File("plain.xrb");
    CreateFile(path, 1, 1, 2);
    const std::vector<uint8_t> before = ReadBytes(path);
    const std::string target = dir.File("target.bin");
    const std::vector<uint8_t> targetBytes(100, 0x5a);
    const struct {
        const char* name;
        std::function<void()> plant;
    } plants[] = {
        {"a symbolic link", [&] { std::filesystem::create_symlink(target, path + "-journal"); }},
        {"a dangling symbolic link", [&] { std::filesystem::create_symlink(dir.File("none"), path + "-journal"); }},
        {"a regular file", [&] { WriteBytes(path + "-journal", targetBytes); }},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.name);
        WriteBytes(target, targetBytes);
        std::filesystem::remove(path + "-journal");
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        p.plant();
        SetText(ParameterSet(lib), "XRBParameter", "JobString1", "changed");
        Hist h = MakeHistogram(3);
        FillDataSet(lib, MakePoint(3));
        SetRef d = DataSet(lib);
        EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, d, h));
        EXPECT_NE(std::string::npos, LastMessage().find("exists already")) << LastMessage();
        EXPECT_NE(std::string::npos, LastMessage().find(path + "-journal")) << LastMessage();
        EXPECT_EQ(targetBytes, ReadBytes(target));
        EXPECT_EQ(before, ReadBytes(path));
    }
}

TEST(JournalBinding, TheJournalHasTheFilesPermissionBits) {
    const mode_t saved = ::umask(022);
    for (const mode_t bits : {0600, 0640, 0644, 0660, 0664}) {
        SCOPED_TRACE(std::to_string(bits));
        TempDir dir;
        const std::string path = dir.File("private.xrb");
        CreateFile(path, 1, 1, 1);
        ASSERT_EQ(0, ::chmod(path.c_str(), bits));
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        Hist h = MakeHistogram(4);
        StorePoint(lib, MakePoint(4), h);
        struct stat info;
        ASSERT_EQ(0, ::lstat((path + "-journal").c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(bits, info.st_mode & 07777);
        EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    ::umask(saved);
}

// A journal that cannot be written whole (the disk is full) is removed, and
// the file is not changed.
TEST(JournalBinding, AJournalThatCannotBeWrittenLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir.File("full.xrb");
    CreateFile(path, 1, 1, 3);
    const std::vector<uint8_t> before = ReadBytes(path);
    const int64_t journalBytes =
        64 + XRB_HEADER_SIZE + (static_cast<int64_t>(before.size()) - ReadHeaderValues(path).dataEnd) + 4;
    for (const int64_t limit : {int64_t{1}, int64_t{64}, int64_t{600}, journalBytes - 1}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
        {
            xrbtest::FileSizeLimit full(limit);
            ASSERT_TRUE(full.ok());
            Hist h = MakeHistogram(5);
            FillDataSet(lib, MakePoint(5));
            SetRef d = DataSet(lib);
            EXPECT_EQ(0, RFXRBLibStoreDataPoint(lib, d, h));
        }
        EXPECT_FALSE(FileExists(path + "-journal"));
        EXPECT_EQ(before, ReadBytes(path));
    }
}

// In a child process: the peak resident memory that an open of `path` in
// `mode` adds, in bytes, or -1 when the open fails. The child reports
// through a pipe.
int64_t PeakMemoryOfOpen(const std::string& path, int mode) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        RCXRBBase* lib = RFXRBLibCreate();
        const int opened = RFXRBLibOpen(lib, path.c_str(), mode);
        ::getrusage(RUSAGE_SELF, &after);
        const int64_t grown = opened != 0 ? (int64_t{after.ru_maxrss} - before.ru_maxrss) * 1024 : -1;
        if (::write(fds[1], &grown, sizeof grown) != sizeof grown) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    int64_t grown = -2;
    if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -2;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return grown;
}

// A sparse journal of 2 GiB beside a small file: the open reads its fixed
// head and decides; it never holds the journal in memory.
TEST(JournalBinding, AHugeSparseJournalIsJudgedByItsHeadInLittleMemory) {
    constexpr int64_t kHuge = int64_t{2} << 30;
    constexpr int64_t kBound = 32 << 20;
    const struct {
        const char* name;
        bool realHead;  // the head of a real journal of the file, then zeros
    } journals[] = {{"zeros", false}, {"a real head, then zeros", true}};
    for (const auto& j : journals) {
        for (const int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE(std::string(j.name) + ", mode " + std::to_string(mode));
            TempDir dir;
            const Interrupted f = MakeInterrupted(dir, 40);
            const std::vector<uint8_t> real = ReadBytes(f.journal);
            const std::vector<uint8_t> head(real.begin(), real.begin() + 64);
            WriteBytes(f.journal, j.realHead ? head : std::vector<uint8_t>{});
            ASSERT_EQ(0, ::truncate(f.journal.c_str(), kHuge));
            const std::vector<uint8_t> file = ReadBytes(f.path);
            const int64_t grown = PeakMemoryOfOpen(f.path, mode);
            // Cut short before the file changed: mode 1 leaves it, mode 2
            // removes a journal whose head checks out and refuses what is
            // no journal; none changes the file.
            const bool opens = mode == XRB_MODE_READ || j.realHead;
            if (opens) {
                EXPECT_GE(grown, 0) << "the open failed";
                EXPECT_LT(grown, kBound) << "the open took " << grown << " bytes more";
            } else {
                EXPECT_EQ(-1, grown) << "mode 2 opened beside what is no journal";
            }
            EXPECT_EQ(mode == XRB_MODE_READ || !j.realHead, FileExists(f.journal));
            EXPECT_EQ(file, ReadBytes(f.path));
        }
    }
}

// Names whose journal name would pass the longest name the file system
// holds: read as any file, never written, never created.
TEST(JournalBinding, AFileWhoseJournalNameIsTooLongIsOnlyRead) {
    for (const size_t length : {248u, 250u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        TempDir dir;
        const std::string name = dir.File(std::string(length - 4, 'n') + ".xrb");
        CreateFile(dir.File("short.xrb"), 1, 1, 2);
        std::filesystem::rename(dir.File("short.xrb"), name);
        const std::vector<uint8_t> before = ReadBytes(name);
        {
            Lib reader;
            ASSERT_KOR_OK(RFXRBLibOpen(reader, name.c_str(), XRB_MODE_READ));
            EXPECT_EQ(2, reader->points.pointCount());
            EXPECT_KOR_OK(RFXRBLibClose(reader, 0));
        }
        for (const int mode : {XRB_MODE_UPDATE, XRB_MODE_CREATE, 4}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            for (const std::string& target : {name, dir.File(std::string(length - 4, 'm') + ".xrb")}) {
                const bool existed = FileExists(target);
                Lib lib;
                EXPECT_EQ(0, RFXRBLibOpen(lib, target.c_str(), mode));
                EXPECT_NE(std::string::npos, LastMessage().find("is too long for the file system")) << LastMessage();
                EXPECT_NE(std::string::npos, LastMessage().find("opens for reading (mode 1)")) << LastMessage();
                EXPECT_EQ(existed, FileExists(target)) << target.size();
            }
            EXPECT_EQ(before, ReadBytes(name));
        }
    }
}

}  // namespace

namespace {

// The bytes this process has read through read(2) and its kin so far.
int64_t BytesRead() {
    FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr) return -1;
    char line[128];
    long long value = -1;
    while (std::fgets(line, sizeof line, io) != nullptr)
        if (std::sscanf(line, "rchar: %lld", &value) == 1) break;
    std::fclose(io);
    return value;
}

}  // namespace

// A real journal of the file re-sealed to claim gibibytes of old bytes (the
// head's checksum made to hold, the journal a sparse file of the size the
// claim needs): it is judged by what the file holds, and every mode reads a
// few hundred KiB however large the claim, never the claim itself.
TEST(JournalBinding, AJournalClaimingGibibytesIsJudgedByReadingLittle) {
    constexpr int64_t kBound = 4 << 20;
    for (const int64_t claim : {int64_t{1} << 30, int64_t{4} << 30}) {
        for (const int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE(std::to_string(claim >> 30) + " GiB, mode " + std::to_string(mode));
            TempDir dir;
            const Interrupted f = MakeInterrupted(dir, 40);
            std::vector<uint8_t> journal = ReadBytes(f.journal);
            const int64_t dataEnd = kor::LoadLittle<int64_t>(journal.data() + 24);
            kor::StoreLittle<int64_t>(journal.data() + 16, dataEnd + claim);
            kor::StoreLittle<uint32_t>(journal.data() + 60, RFChecksum(0, journal.data(), 60));
            journal.resize(64 + 512);
            WriteBytes(f.journal, journal);
            ASSERT_EQ(0, ::truncate(f.journal.c_str(), 64 + 512 + claim + 4));
            const std::vector<uint8_t> file = ReadBytes(f.path);
            const int64_t before = BytesRead();
            ASSERT_GE(before, 0) << "no /proc/self/io";
            {
                Lib lib;
                const int opened = RFXRBLibOpen(lib, f.path.c_str(), mode);
                const int64_t read = BytesRead() - before;
                EXPECT_LT(read, kBound) << "the open read " << read << " bytes";
                if (mode == XRB_MODE_READ) {
                    EXPECT_KOR_OK(opened);
                } else {
                    EXPECT_EQ(0, opened);
                    EXPECT_NE(std::string::npos, LastMessage().find("no update makes a file shorter")) << LastMessage();
                }
            }
            EXPECT_EQ(file, ReadBytes(f.path));
            EXPECT_TRUE(FileExists(f.journal));
        }
    }
}
