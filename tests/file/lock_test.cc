// File locking: one writer at a time, in one process or across processes;
// readers share a file but never meet a writer; a refused open touches
// nothing of the session that holds the file; the environment switch turns
// locking off.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;
using xrbtest::FileExists;
using xrbtest::ReadBytes;
using xrbtest::TempDir;

constexpr char kWriterElsewhere[] = "is open for writing elsewhere";
constexpr char kBeingUpdated[] = "is being updated";
constexpr char kReaderElsewhere[] = "is open for reading elsewhere";

std::string ModeName(int mode) { return "mode " + std::to_string(mode); }

// The open of `path` in `mode` fails with KOR_ERR_STATE under the open's
// name and a message that names the file and says `why`.
void ExpectRefused(RCXRBBase* lib, const std::string& path, int mode, const std::string& why) {
    EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), mode)) << ModeName(mode);
    EXPECT_EQ(KOR_ERR_STATE, xrbtest::LastErrorCode()) << ModeName(mode);
    EXPECT_EQ("XRBBase::XRBOpen", xrbtest::LastErrorFunction()) << ModeName(mode);
    const std::string message = xrbtest::LastErrorMessage();
    EXPECT_NE(std::string::npos, message.find("'" + path + "'")) << message;
    EXPECT_NE(std::string::npos, message.find(why)) << message;
    EXPECT_EQ(std::string::npos, message.find("interrupted")) << message;
}

// Sets XRB_USE_FILE_LOCKING for one scope.
class LockingSwitch {
public:
    explicit LockingSwitch(const char* value) { ::setenv("XRB_USE_FILE_LOCKING", value, 1); }
    ~LockingSwitch() { ::unsetenv("XRB_USE_FILE_LOCKING"); }
    LockingSwitch(const LockingSwitch&) = delete;
    LockingSwitch& operator=(const LockingSwitch&) = delete;
};

TEST(Locks, ASecondSessionMeetingAWriterIsRefusedAndTheWritersPointsAllArrive) {
    struct Case {
        int holder;  // the first session's mode
        int second;  // the mode of the open that is refused
        const char* why;
    };
    const Case cases[] = {
        {XRB_MODE_UPDATE, XRB_MODE_UPDATE, kWriterElsewhere}, {XRB_MODE_UPDATE, XRB_MODE_CREATE, kWriterElsewhere},
        {XRB_MODE_UPDATE, XRB_MODE_READ, kBeingUpdated},      {XRB_MODE_CREATE, XRB_MODE_UPDATE, kWriterElsewhere},
        {XRB_MODE_CREATE, XRB_MODE_READ, kBeingUpdated},      {XRB_MODE_READ, XRB_MODE_UPDATE, kReaderElsewhere},
        {XRB_MODE_READ, XRB_MODE_CREATE, kReaderElsewhere},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(ModeName(c.holder) + " holds, " + ModeName(c.second) + " opens");
        const std::string path = dir.File("locked.xrb");
        CreateFile(path, 1, 1, 30);
        Lib first;
        ASSERT_KOR_OK(RFXRBLibOpen(first, path.c_str(), c.holder));
        const int base = c.holder == XRB_MODE_CREATE ? 0 : 30;
        const bool writes = c.holder != XRB_MODE_READ;
        if (writes) {
            for (int i = 0; i < 50; ++i) {
                Hist h = MakeHistogram(100 + i);
                StorePoint(first, MakePoint(100 + i), h);
            }
        }
        const std::vector<uint8_t> during = ReadBytes(path);
        {
            Lib second;
            ExpectRefused(second, path, c.second, c.why);
            // The refused session has nothing to close and writes nothing.
            EXPECT_EQ(0, RFXRBLibClose(second, 0));
        }
        // Not even a create cut the file: it is byte for byte as the first
        // session left it, and its journal is still there.
        EXPECT_EQ(during, ReadBytes(path));
        if (c.holder == XRB_MODE_UPDATE) {
            EXPECT_TRUE(FileExists(path + "-journal"));
        }
        if (writes) {
            for (int i = 50; i < 100; ++i) {
                Hist h = MakeHistogram(100 + i);
                StorePoint(first, MakePoint(100 + i), h);
            }
        }
        ASSERT_KOR_OK(RFXRBLibClose(first, 0));
        EXPECT_FALSE(FileExists(path + "-journal"));
        // Once the first session closed, the file opens again, with every
        // point the first session stored.
        Lib reader;
        ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), c.second == XRB_MODE_CREATE ? XRB_MODE_READ : c.second));
        EXPECT_EQ(base + (writes ? 100 : 0), reader->points.pointCount());
        ASSERT_KOR_OK(RFXRBLibClose(reader, 0));
    }
}

TEST(Locks, ReadersShareAFile) {
    TempDir dir;
    const std::string path = dir.File("shared.xrb");
    CreateFile(path, 1, 1, 3);
    Lib a, b;
    ASSERT_KOR_OK(RFXRBLibOpen(a, path.c_str(), XRB_MODE_READ));
    ASSERT_KOR_OK(RFXRBLibOpen(b, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(3, a->points.pointCount());
    EXPECT_EQ(3, b->points.pointCount());
    ASSERT_KOR_OK(RFXRBLibClose(a, 0));
    ASSERT_KOR_OK(RFXRBLibClose(b, 0));
}

TEST(Locks, TheLockIsGivenUpByAClosedReleasedOrReopenedObject) {
    struct Case {
        const char* name;
        // Ends the first session; the object stays alive unless released.
        bool (*endFirst)(RCXRBBase* lib, const std::string& other);
        bool released;
    };
    const Case cases[] = {
        {"closed", [](RCXRBBase* lib, const std::string&) { return RFXRBLibClose(lib, 0) != 0; }, false},
        {"released", [](RCXRBBase* lib, const std::string&) { return RFXRBLibRelease(lib) != 0; }, true},
        {"reopened on another file",
         [](RCXRBBase* lib, const std::string& other) { return RFXRBLibOpen(lib, other.c_str(), XRB_MODE_READ) != 0; },
         false},
    };
    TempDir dir;
    const std::string path = dir.File("given-up.xrb"), other = dir.File("other.xrb");
    CreateFile(path, 1, 1, 2);
    CreateFile(other, 1, 1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RCXRBBase* first = RFXRBLibCreate();
        ASSERT_NE(nullptr, first);
        ASSERT_KOR_OK(RFXRBLibOpen(first, path.c_str(), XRB_MODE_UPDATE));
        EXPECT_TRUE(c.endFirst(first, other)) << xrbtest::LastError();
        Lib second;
        EXPECT_KOR_OK(RFXRBLibOpen(second, path.c_str(), XRB_MODE_UPDATE));
        EXPECT_KOR_OK(RFXRBLibClose(second, 0));
        if (!c.released) RFXRBLibRelease(first);
    }
}

// Reads one byte from `fd`, waiting at most `seconds`: false on a timeout
// or when the writing end is closed first.
bool ReadByteWithin(int fd, int seconds, char* byte) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, seconds * 1000) == 1 && ::read(fd, byte, 1) == 1;
}

// A forked child that is killed and reaped when the test leaves early.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits at most `seconds` for the child's exit; false when it is still
    // running then (it is killed at the end of the test).
    bool Wait(int seconds, int* status) {
        for (int i = 0; i < seconds * 100; ++i) {
            const pid_t got = ::waitpid(pid_, status, WNOHANG);
            if (got == pid_) {
                pid_ = 0;
                return true;
            }
            if (got < 0) return false;
            ::usleep(10000);
        }
        return false;
    }

private:
    pid_t pid_;
};

TEST(Locks, AWriterInAnotherProcessIsMetAtOnce) {
    constexpr int kSeconds = 60;  // a bound that only a hang reaches
    TempDir dir;
    const std::string path = dir.File("across.xrb");
    CreateFile(path, 1, 1, 30);
    int ready[2], done[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(done));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the file for writing, stores 100 points, says so
        // and waits for the parent before it closes. It never outlives the
        // bound, and a parent that is gone ends its wait.
        ::alarm(kSeconds);
        ::close(ready[0]);
        ::close(done[1]);
        RCXRBBase* lib = RFXRBLibCreate();
        int ok = RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE);
        for (int i = 0; ok != 0 && i < 100; ++i) {
            Hist h = MakeHistogram(i);
            FillDataSet(lib, MakePoint(200 + i));
            SetRef d = DataSet(lib);
            ok = RFXRBLibStoreDataPoint(lib, d, h);
        }
        const char state = ok != 0 ? 'y' : 'n';
        if (::write(ready[1], &state, 1) != 1) ::_exit(3);
        char go = 0;
        if (::read(done[0], &go, 1) != 1) ::_exit(4);
        ::_exit(ok != 0 && RFXRBLibClose(lib, 0) != 0 ? 0 : 5);
    }
    Child child(pid);
    ::close(ready[1]);
    ::close(done[0]);
    char state = 0;
    const bool heard = ReadByteWithin(ready[0], kSeconds, &state);
    ::close(ready[0]);
    if (!heard) ::close(done[1]);
    ASSERT_TRUE(heard) << "the child neither stored its points nor said so";
    if (state != 'y') ::close(done[1]);
    ASSERT_EQ('y', state) << "the child could not store its points";
    {
        // A second writer and a reader of this process are refused while
        // the child holds the file; neither waits for it.
        Lib writer, reader;
        ExpectRefused(writer, path, XRB_MODE_UPDATE, kWriterElsewhere);
        ExpectRefused(writer, path, XRB_MODE_CREATE, kWriterElsewhere);
        ExpectRefused(reader, path, XRB_MODE_READ, kBeingUpdated);
    }
    const char go = 'g';
    const bool told = ::write(done[1], &go, 1) == 1;
    ::close(done[1]);
    ASSERT_TRUE(told);
    int status = 0;
    ASSERT_TRUE(child.Wait(kSeconds, &status)) << "the child's close did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's close failed";
    Lib reader;
    ASSERT_KOR_OK(RFXRBLibOpen(reader, path.c_str(), XRB_MODE_READ));
    EXPECT_EQ(130, reader->points.pointCount());
    ASSERT_KOR_OK(RFXRBLibClose(reader, 0));
}

TEST(Locks, TheSwitchTurnsLockingOff) {
    struct Case {
        const char* value;
        bool locks;
    };
    const Case cases[] = {{"FALSE", false}, {"false", false}, {"0", false}, {"TRUE", true}, {"1", true}};
    TempDir dir;
    const std::string path = dir.File("switch.xrb");
    CreateFile(path, 1, 1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("XRB_USE_FILE_LOCKING=") + c.value);
        const LockingSwitch setting(c.value);
        Lib first, second;
        ASSERT_KOR_OK(RFXRBLibOpen(first, path.c_str(), XRB_MODE_UPDATE));
        if (c.locks) {
            ExpectRefused(second, path, XRB_MODE_UPDATE, kWriterElsewhere);
        } else {
            EXPECT_KOR_OK(RFXRBLibOpen(second, path.c_str(), XRB_MODE_UPDATE));
            EXPECT_KOR_OK(RFXRBLibClose(second, 0));
        }
        ASSERT_KOR_OK(RFXRBLibClose(first, 0));
    }
}

}  // namespace
