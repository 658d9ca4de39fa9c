// Nothing lost outside one name, one process and one user: sessions through
// two names of a file (a symbolic link, a ".." path, a hard link) in every
// order, a kill on one and a close on the other; a forked child's object
// with each door; files renamed over the name while sessions open it; a
// salvage forced onto a file being written; a killed update by another user.
// Every case asserts that every point of every session whose close returned
// 1 is in the file.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "doors.h"
#include "fault.h"
#include "file/journal.h"
#include "recover/salvage.h"
#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::TempDir;

// The node numbers of the points of `path`, read in mode 1 (empty when it
// does not open).
std::set<int> NodesOf(const std::string& path) {
    std::set<int> nodes;
    Lib lib;
    if (RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ) == 0) return nodes;
    int mode = XRB_READ_FIRST;
    Point point;
    while (ReadPoint(lib, &mode, &point, nullptr)) nodes.insert(point.node);
    RFXRBLibClose(lib, 0);
    return nodes;
}

using xrbtest::InChild;

// A session that appends the point `i` through `name` in mode 2 and is
// killed before its close: the update is left half done, with its journal.
void KilledAppend(const std::string& name, int i) {
    InChild([&] {
        RCXRBBase* lib = RFXRBLibCreate();
        if (RFXRBLibOpen(lib, name.c_str(), XRB_MODE_UPDATE) == 0) ::_exit(3);
        Hist h = MakeHistogram(i);
        FillDataSet(lib, MakePoint(i));
        int set = 0;
        RFXRBLibGetDataMSD(lib, &set);
        RFXRBLibStoreDataPoint(lib, set, h);
        ::_exit(0);
    });
}

// A session that appends the point `i` through `name` and closes; true
// when the close returned 1.
bool ClosedAppend(const std::string& name, int i) {
    Lib lib;
    if (RFXRBLibOpen(lib, name.c_str(), XRB_MODE_UPDATE) == 0) return false;
    Hist h = MakeHistogram(i);
    StorePoint(lib, MakePoint(i), h);
    return RFXRBLibClose(lib, 0) == 1;
}

// An open through `name` in mode 2 that changes nothing: it rolls an
// interrupted update back, when it opens.
void PlainOpen(const std::string& name) {
    Lib lib;
    if (RFXRBLibOpen(lib, name.c_str(), XRB_MODE_UPDATE) != 0) RFXRBLibClose(lib, 0);
}

enum class Alias { kSymbolicLink, kDotDot, kHardLink, kHardLinkAfterTheKill };

const char* AliasName(Alias a) {
    switch (a) {
        case Alias::kSymbolicLink: return "symbolic link";
        case Alias::kDotDot: return "'..' path";
        case Alias::kHardLink: return "hard link";
        case Alias::kHardLinkAfterTheKill: return "hard link made after the first session";
    }
    return "?";
}

// The second name of `file` in `dir`, made as `alias` says (the hard link
// of kHardLinkAfterTheKill is made later).
std::string SecondName(Alias alias, const TempDir& dir, const std::string& file) {
    switch (alias) {
        case Alias::kSymbolicLink: {
            const std::string link = dir.File("alias.xrb");
            std::filesystem::create_symlink(file, link);
            return link;
        }
        case Alias::kDotDot: {
            std::filesystem::create_directory(dir.File("sub"));
            return dir.path() + "/sub/../" + std::filesystem::path(file).filename().string();
        }
        case Alias::kHardLink:
        case Alias::kHardLinkAfterTheKill: {
            const std::string link = dir.File("alias.xrb");
            if (alias == Alias::kHardLink) std::filesystem::create_hard_link(file, link);
            return link;
        }
    }
    return file;
}

struct Step {
    int name;     // 0 the file's own name, 1 the other
    bool killed;  // killed before its close, else closed
};

std::string Describe(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& s : steps) text += std::string(s.killed ? "kill" : "close") + (s.name == 0 ? " A, " : " B, ");
    return text;
}

TEST(Names, NoSequenceOfSessionsThroughTwoNamesUndoesAClosedUpdate) {
    // Every sequence of two sessions, each killed or closed, through either
    // name, then an open through each name and a read.
    std::vector<std::vector<Step>> sequences;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) sequences.push_back({{a / 2, a % 2 == 1}, {b / 2, b % 2 == 1}});
    int cases = 0, closed = 0, refusedByLinks = 0;
    for (const Alias alias : {Alias::kSymbolicLink, Alias::kDotDot, Alias::kHardLink, Alias::kHardLinkAfterTheKill}) {
        for (const std::vector<Step>& steps : sequences) {
            SCOPED_TRACE(std::string(AliasName(alias)) + ": " + Describe(steps));
            TempDir dir;
            const std::string file = dir.File("h.xrb");
            CreateFile(file, 1, 1, 20);
            const std::string names[2] = {file, SecondName(alias, dir, file)};
            std::set<int> expected = NodesOf(file);
            int point = 100;
            for (const Step& s : steps) {
                if (s.killed) {
                    KilledAppend(names[s.name], point++);
                    if (alias == Alias::kHardLinkAfterTheKill && !std::filesystem::exists(names[1]))
                        std::filesystem::create_hard_link(file, names[1]);
                } else if (ClosedAppend(names[s.name], point)) {
                    expected.insert(MakePoint(point++).node);
                    ++closed;
                } else if (xrbtest::LastErrorMessage().find("hard links") != std::string::npos) {
                    ++refusedByLinks;
                }
            }
            PlainOpen(names[0]);
            PlainOpen(names[1]);
            if (alias == Alias::kHardLink || alias == Alias::kHardLinkAfterTheKill) {
                // As the refusal says: the other name removed, the file
                // opens for writing again.
                std::filesystem::remove(names[1]);
                PlainOpen(names[0]);
            }
            const std::set<int> nodes = NodesOf(file);
            for (const int node : expected) EXPECT_TRUE(nodes.count(node) == 1) << "node " << node << " is lost";
            ++cases;
        }
    }
    std::printf("sessions through two names: %d sequences, %d closed updates kept, %d refused for hard links\n", cases,
                closed, refusedByLinks);
    EXPECT_GT(closed, 0);
    EXPECT_GT(refusedByLinks, 0);
}

TEST(Names, AnUpdateOfAFileOfTwoHardLinksIsRefusedAndSaysWhy) {
    TempDir dir;
    const std::string file = dir.File("h.xrb");
    CreateFile(file, 1, 1, 3);
    const std::string link = dir.File("h2.xrb");
    std::filesystem::create_hard_link(file, link);
    for (const std::string& name : {file, link}) {
        Lib lib;
        EXPECT_EQ(0, RFXRBLibOpen(lib, name.c_str(), XRB_MODE_UPDATE));
        const std::string message = xrbtest::LastErrorMessage();
        EXPECT_NE(std::string::npos, message.find("'" + name + "'")) << message;
        EXPECT_NE(std::string::npos, message.find("2 names (hard links)")) << message;
        EXPECT_NE(std::string::npos, message.find("Remove the other names")) << message;
        EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
        Lib reader;
        EXPECT_KOR_OK(RFXRBLibOpen(reader, name.c_str(), XRB_MODE_READ));
    }
    std::filesystem::remove(link);
    EXPECT_TRUE(ClosedAppend(file, 50));
}

TEST(Names, EveryNameOfAFileFindsOneJournal) {
    TempDir dir;
    const std::string file = dir.File("j.xrb");
    CreateFile(file, 1, 1, 1);
    std::filesystem::create_directory(dir.File("sub"));
    const std::string link = dir.File("s.xrb");
    std::filesystem::create_symlink("j.xrb", link);
    for (const std::string& name : {file, link, dir.path() + "/sub/../j.xrb", dir.path() + "/./j.xrb"})
        EXPECT_EQ(std::filesystem::canonical(file).string() + "-journal", xrb::journal::PathOf(name)) << name;
}

// A file renamed while its update runs: the close removes the journal it
// wrote, by the name it wrote it under, and the points are in the file.
TEST(Names, AFileRenamedDuringItsUpdateLeavesNoJournalBehind) {
    TempDir dir;
    const std::string file = dir.File("before.xrb");
    const std::string renamed = dir.File("after.xrb");
    CreateFile(file, 1, 1, 3);
    {
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, file.c_str(), XRB_MODE_UPDATE));
        Hist h = MakeHistogram(4);
        StorePoint(lib, MakePoint(40), h);
        ASSERT_TRUE(std::filesystem::exists(file + "-journal"));
        std::filesystem::rename(file, renamed);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
    }
    EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(renamed + "-journal"));
    EXPECT_EQ(1u, NodesOf(renamed).count(MakePoint(40).node));
}

// ---- Forks ------------------------------------------------------------------

TEST(Forks, AForkedChildRefusesEveryChangeAndTheParentsSessionGoesOn) {
    struct Door {
        const char* name;
        int mode;
        std::function<int(RCXRBBase*)> change;
    };
    TempDir dir;
    const std::string scratch = dir.File("points.xrb");
    xrbfuzz::SamplePlan plan;
    plan.points = 4;
    const xrbdoors::Points batch = xrbdoors::PlanPoints(plan, 0, 2, scratch);
    const Door doors[] = {
        {"a single store, mode 2", XRB_MODE_UPDATE,
         [](RCXRBBase* lib) {
             Hist h = MakeHistogram(900);
             FillDataSet(lib, MakePoint(900));
             SetRef d = DataSet(lib);
             return RFXRBLibStoreDataPoint(lib, d, h);
         }},
        {"a batch store, mode 2", XRB_MODE_UPDATE,
         [&](RCXRBBase* lib) { return xrbdoors::StoreBatch(lib, batch, 0, 2); }},
        {"a save, mode 2", XRB_MODE_UPDATE,
         [](RCXRBBase* lib) {
             SetRef p = ParameterSet(lib);
             SetLong(p, "XRBParameter", "LoadCaseTotal", 1);
             return RFXRBLibSave(lib, 0, 0);
         }},
        {"a close, mode 2", XRB_MODE_UPDATE, [](RCXRBBase* lib) { return RFXRBLibClose(lib, 0); }},
        {"a single store, mode 3", XRB_MODE_CREATE,
         [](RCXRBBase* lib) {
             Hist h = MakeHistogram(901);
             FillDataSet(lib, MakePoint(901));
             SetRef d = DataSet(lib);
             return RFXRBLibStoreDataPoint(lib, d, h);
         }},
        {"a close, mode 4", XRB_MODE_NEW, [](RCXRBBase* lib) { return RFXRBLibClose(lib, 0); }},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        const std::string file = dir.File("forked.xrb");
        std::filesystem::remove(file);
        if (door.mode == XRB_MODE_UPDATE) CreateFile(file, 1, 1, 10);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, file.c_str(), door.mode));
        if (door.mode != XRB_MODE_UPDATE) SetTotals(lib, 1, 1);
        Hist first = MakeHistogram(1);
        StorePoint(lib, MakePoint(500), first);  // buffered in the parent
        const int status = InChild([&] {
            RFErrorClear();
            const int result = door.change(lib);
            const std::string message = xrbtest::LastErrorMessage();
            const bool refused = result == 0 && message.find("is a fork of it") != std::string::npos &&
                                 message.find("'" + file + "'") != std::string::npos;
            RFXRBLibRelease(lib.get());  // writes nothing of the parent's
            ::_exit(refused ? 0 : 1);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's change was not refused";
        Hist second = MakeHistogram(2);
        StorePoint(lib, MakePoint(501), second);
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        const std::set<int> nodes = NodesOf(file);
        EXPECT_EQ(1u, nodes.count(MakePoint(500).node));
        EXPECT_EQ(1u, nodes.count(MakePoint(501).node));
        EXPECT_EQ(0u, nodes.count(MakePoint(900).node));
        EXPECT_EQ(0u, nodes.count(MakePoint(901).node));
        EXPECT_EQ((door.mode == XRB_MODE_UPDATE ? 10u : 0u) + 2u, nodes.size());
        EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
    }
}

// ---- Files exchanged under the name while sessions open it ----------------------

// Whether a lock that excludes `exclusive` is held on the file open in `fd`
// (through a new open file description of the same inode).
bool LockedElsewhere(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int probe = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return false;
    const bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(probe);
    return held;
}

TEST(Names, RenamedOverDuringOpensTheLockAndTheStreamAreOnOneFileEveryTime) {
    constexpr int kOpens = 3000;
    TempDir dir;
    const std::string file = dir.File("swapped.xrb");
    CreateFile(file, 1, 1, 2);
    const std::vector<uint8_t> bytes = xrbtest::ReadBytes(file);
    const std::string spare = dir.File("spare.xrb");
    xrbtest::WriteBytes(spare, bytes);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Exchanges the file and a copy of it under their names, as fast as it
    // can: the name leads to one inode, then the other.
    std::thread swapper([&] {
        while (!stop.load())
            if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    });
    int opened = 0, apart = 0;
    for (int i = 0; i < kOpens; ++i) {
        Lib lib;
        if (RFXRBLibOpen(lib, file.c_str(), XRB_MODE_UPDATE) == 0) continue;
        ++opened;
        uint64_t device = 0, inode = 0;
        uint32_t owner = 0, permissions = 0;
        ASSERT_KOR_OK(lib->stream.Identity(&device, &inode, &owner, &permissions));
        struct stat locked;
        ASSERT_EQ(0, ::fstat(lib->lockDescriptor, &locked));
        if (static_cast<uint64_t>(locked.st_ino) != inode || !LockedElsewhere(lib->lockDescriptor)) ++apart;
        RFXRBLibClose(lib, 0);
    }
    stop.store(true);
    swapper.join();
    std::printf(
        "opens while files are exchanged under the name: %d opens, %d opened, %d swaps, %d with the lock on "
        "another file\n",
        kOpens, opened, swaps.load(), apart);
    EXPECT_GT(opened, 0);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(0, apart);
}

// ---- A forced salvage onto a file being written -------------------------------

TEST(Names, AForcedSalvageNeverReplacesAFileASessionIsWriting) {
    TempDir dir;
    const std::string broken = dir.File("broken.xrb");
    CreateFile(broken, 1, 1, 3);
    xrbtest::ShrinkTo(broken, static_cast<int64_t>(std::filesystem::file_size(broken)) - 10);
    for (const int mode : {XRB_MODE_UPDATE, XRB_MODE_CREATE}) {
        SCOPED_TRACE("a session in mode " + std::to_string(mode));
        const std::string out = dir.File("out.xrb");
        CreateFile(out, 1, 1, 5);
        Lib session;
        ASSERT_KOR_OK(RFXRBLibOpen(session, out.c_str(), mode));
        if (mode == XRB_MODE_CREATE) SetTotals(session, 1, 1);
        Hist h = MakeHistogram(3);
        StorePoint(session, MakePoint(700), h);
        xrb::recover::SalvageOptions options;
        options.replace = true;
        xrb::recover::Salvaged salvaged;
        EXPECT_EQ(0, xrb::recover::Salvage(broken, out, options, &salvaged));
        const std::string message = xrbtest::LastErrorMessage();
        EXPECT_NE(std::string::npos, message.find("is open in another session")) << message;
        ASSERT_KOR_OK(RFXRBLibClose(session, 0));
        const std::set<int> nodes = NodesOf(out);
        EXPECT_EQ(1u, nodes.count(MakePoint(700).node));
        EXPECT_EQ(mode == XRB_MODE_UPDATE ? 6u : 1u, nodes.size());
    }
}

// ---- Two users ----------------------------------------------------------------

constexpr uid_t kOwner = 4101;
constexpr uid_t kMember = 4102;
constexpr gid_t kGroup = 4100;

// Runs `body` in a child process as `user` of the group `group` only; its
// exit status.
int AsUser(uid_t user, gid_t group, const std::function<void()>& body) {
    return InChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(5);
        body();
    });
}

// The test needs root to act as two other users.
#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users (setuid in a child)"

// A directory the test users may write, and a file of `owner` with `bits`.
std::string SharedFile(const TempDir& dir, uid_t owner, mode_t bits) {
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    EXPECT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    EXPECT_EQ(0, ::chown(shared.c_str(), owner, kGroup));
    EXPECT_EQ(0, ::chmod(shared.c_str(), 0775));
    const std::string file = shared + "/f.xrb";
    CreateFile(file, 1, 1, 6);
    EXPECT_EQ(0, ::chown(file.c_str(), owner, kGroup));
    EXPECT_EQ(0, ::chmod(file.c_str(), bits));
    return file;
}

TEST(Users, AKilledUpdateByAGroupMemberIsRolledBackByTheOwner) {
    SKIP_UNLESS_ROOT();
    TempDir dir;
    const std::string file = SharedFile(dir, kOwner, 0664);
    const std::set<int> before = NodesOf(file);
    const int killed = AsUser(kMember, kGroup, [&] { KilledAppend(file, 300); });
    ASSERT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 0);
    const std::string journal = file + "-journal";
    ASSERT_TRUE(std::filesystem::exists(journal)) << "the killed update left no journal";
    const int recovered = AsUser(kOwner, kGroup, [&] {
        bool rolledBack = false;
        if (xrb::recover::RollBack(file, &rolledBack) == 0) {
            std::fprintf(stderr, "%s\n", xrbtest::LastErrorMessage().c_str());
            ::_exit(1);
        }
        ::_exit(rolledBack ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(recovered));
    EXPECT_EQ(0, WEXITSTATUS(recovered)) << "the owner's rollback failed";
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(before, NodesOf(file));
    // And a closed update by the member afterwards stays.
    const int appended = AsUser(kMember, kGroup, [&] { ::_exit(ClosedAppend(file, 301) ? 0 : 1); });
    EXPECT_TRUE(WIFEXITED(appended) && WEXITSTATUS(appended) == 0);
    EXPECT_EQ(1u, NodesOf(file).count(MakePoint(301).node));
}

TEST(Users, RootUpdatingAUsersFileLeavesAJournalTheUserCanApply) {
    SKIP_UNLESS_ROOT();
    TempDir dir;
    const std::string file = SharedFile(dir, kOwner, 0600);
    const std::set<int> before = NodesOf(file);
    KilledAppend(file, 400);  // as root
    const std::string journal = file + "-journal";
    struct stat info;
    ASSERT_EQ(0, ::lstat(journal.c_str(), &info));
    EXPECT_EQ(kOwner, info.st_uid);
    EXPECT_EQ(kGroup, info.st_gid);
    EXPECT_EQ(0600u, info.st_mode & 07777);
    const int recovered = AsUser(kOwner, kGroup, [&] {
        bool rolledBack = false;
        ::_exit(xrb::recover::RollBack(file, &rolledBack) != 0 && rolledBack ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(recovered) && WEXITSTATUS(recovered) == 0);
    EXPECT_EQ(before, NodesOf(file));
}

TEST(Users, AJournalThatCannotBeReadSaysWhoCanRollItBack) {
    SKIP_UNLESS_ROOT();
    TempDir dir;
    const std::string file = SharedFile(dir, kOwner, 0664);
    const int killed = AsUser(kMember, kGroup, [&] { KilledAppend(file, 500); });
    ASSERT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 0);
    const std::string journal = file + "-journal";
    ASSERT_EQ(0, ::chmod(journal.c_str(), 0600));  // the member's alone
    const std::vector<uint8_t> saved = xrbtest::ReadBytes(journal);
    const int tried = AsUser(kOwner, kGroup, [&] {
        bool rolledBack = false;
        if (xrb::recover::RollBack(file, &rolledBack) != 0) ::_exit(1);
        const std::string message = xrbtest::LastErrorMessage();
        const bool says = message.find("as user " + std::to_string(kMember) + " or as root") != std::string::npos &&
                          message.find("keep it") != std::string::npos && message.find("remove") == std::string::npos;
        ::_exit(says ? 0 : 2);
    });
    EXPECT_TRUE(WIFEXITED(tried) && WEXITSTATUS(tried) == 0);
    EXPECT_EQ(saved, xrbtest::ReadBytes(journal));
}

// ---- Sets given the values they have -------------------------------------------

// A mode-2 session that sets keys to the values they hold (so the sets are
// marked changed) writes nothing: no journal, no write, no sync, the file's
// bytes as they were; a real change still writes.
TEST(NoOpSets, ACloseThatChangedNothingWritesNothing) {
    namespace fault = kor::fault;
    TempDir dir;
    const std::string file = dir.File("same.xrb");
    CreateFile(file, 2, 1, 4);
    const std::vector<uint8_t> before = xrbtest::ReadBytes(file);
    const struct {
        const char* name;
        std::function<void(RCXRBBase*)> set;
        bool changes;
    } cases[] = {
        {"a parameter set to its value",
         [](RCXRBBase* lib) {
             SetRef p = ParameterSet(lib);
             SetLong(p, "XRBParameter", "LoadCaseTotal", GetLong(p, "XRBParameter", "LoadCaseTotal"));
         },
         false},
        {"a load case's name and scale set to theirs",
         [](RCXRBBase* lib) {
             SetRef l = LoadSet(lib, 1);
             SetText(l, "XRBLoad", "LoadCaseName", GetText(l, "XRBLoad", "LoadCaseName"));
             SetDouble(l, "XRBLoad", "LoadCaseScale", GetDouble(l, "XRBLoad", "LoadCaseScale"));
         },
         false},
        {"a material's strength changed and set back",
         [](RCXRBBase* lib) {
             SetRef m = MaterialSet(lib, 0);
             const double uts = GetDouble(m, "XRBMaterial", "UTS");
             SetDouble(m, "XRBMaterial", "UTS", uts + 1.0);
             SetDouble(m, "XRBMaterial", "UTS", uts);
         },
         false},
        {"a load case's scale changed",
         [](RCXRBBase* lib) {
             SetRef l = LoadSet(lib, 0);
             SetDouble(l, "XRBLoad", "LoadCaseScale", GetDouble(l, "XRBLoad", "LoadCaseScale") + 0.5);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lib lib;
        ASSERT_KOR_OK(RFXRBLibOpen(lib, file.c_str(), XRB_MODE_UPDATE));
        c.set(lib);
        fault::Disarm();
        ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
        const long writes = fault::Count(fault::kWrite), syncs = fault::Count(fault::kSync);
        if (c.changes) {
            EXPECT_GT(writes, 0);
            EXPECT_GT(syncs, 0);
            EXPECT_NE(before, xrbtest::ReadBytes(file));
        } else {
            EXPECT_EQ(0, writes);
            EXPECT_EQ(0, syncs);
            EXPECT_EQ(before, xrbtest::ReadBytes(file));
        }
        EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
    }
}

}  // namespace
