// A full disk: stores that cannot be written fail and leave the file as it
// was before them; once there is room again a close completes, and the file
// holds every store that returned 1, exactly. On a small tmpfs (as root) and
// with the fault hook's ENOSPC from a chosen write on, for every write.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "doors.h"
#include "fault.h"
#include "korlib.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"
#include "xrblib.h"

namespace {

namespace fault = kor::fault;
using xrbfuzz::FileSnapshot;

// A library object for one test.
class Library {
public:
    Library() : lib_(RFXRBLibCreate()) {}
    ~Library() { RFXRBLibRelease(lib_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    RCXRBBase* get() const { return lib_; }

private:
    RCXRBBase* lib_;
};

xrbtest::ReportRows g_rows = {{"scenario", "runs", "stores that returned 1 (all checked in the file)", "violations"}};

// The file holds exactly the first `stored` points of `plan` (`plan.points`
// of an earlier file, then the appended ones) and the plan's description.
std::string Disagreement(const std::string& path, const xrbfuzz::SamplePlan& plan, int stored,
                         const std::string& reference) {
    const FileSnapshot got = xrbfuzz::ReadSnapshot(path);
    if (!got.Complete()) return "the file does not read whole";
    xrbfuzz::SamplePlan expected = plan;
    expected.points = stored;
    std::filesystem::remove(reference);
    if (!xrbfuzz::WriteSample(reference, expected)) return "no reference";
    const FileSnapshot want = xrbfuzz::ReadSnapshot(reference);
    if (got.points.size() != static_cast<size_t>(stored))
        return std::to_string(got.points.size()) + " points read back, " + std::to_string(stored) + " stored";
    if (!xrbfuzz::SameContent(got, want)) return "the points or the description differ from what was stored";
    return "";
}

// A small tmpfs mounted for one test, unmounted at its end.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir, const char* size) : dir_(dir) {
        const std::string options = std::string("size=") + size;
        if (::geteuid() != 0) {
            why_ = "not root";
        } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("mount of a tmpfs failed: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string dir_;
    std::string why_;
    bool mounted_ = false;
};

TEST(FullDisk, OnASmallTmpfsEveryStoreThatReturnedOneIsInTheFileOnceThereIsRoom) {
    xrbtest::TempDir dir;
    const std::string mountPoint = dir.File("disk");
    std::filesystem::create_directory(mountPoint);
    SmallDisk disk(mountPoint, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "no small file system to fill: " << disk.why();
    xrbfuzz::SamplePlan plan;
    plan.points = 100000;  // more than the disk holds
    plan.loadCases = 2;
    plan.materials = 1;
    int violations = 0;
    for (const bool update : {false, true}) {
        const std::string path = mountPoint + "/full.xrb";
        const std::string filler = mountPoint + "/filler";
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        int before = 0;
        if (update) {
            // A file of 50 points to append to.
            xrbfuzz::SamplePlan first = plan;
            first.points = before = 50;
            ASSERT_TRUE(xrbfuzz::WriteSample(path, first));
        }
        Library library;
        RCXRBBase* lib = library.get();
        ASSERT_NE(0, RFXRBLibOpen(lib, path.c_str(), update ? XRB_MODE_UPDATE : XRB_MODE_CREATE))
            << xrbtest::LastError();
        if (!update) {
            ASSERT_TRUE(xrbfuzz::SetDescription(lib, plan));
        }
        // A file that holds room the close will need once it is freed.
        {
            std::ofstream keep(filler, std::ios::binary);
            const std::string block(256 * 1024, 'k');
            keep.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Stores until the disk is full.
        int stored = before;
        int failures = 0;
        for (int i = before; i < plan.points && failures == 0; ++i) {
            int ok = 0;
            xrbfuzz::StorePoints(lib, plan, i, i + 1, nullptr, &ok);
            if (ok == 1) {
                stored += 1;
            } else {
                ++failures;
            }
        }
        ASSERT_GT(failures, 0) << "the disk never filled";
        EXPECT_EQ(0, RFXRBLibClose(lib, 0)) << "the close had room for the block area and the header";
        EXPECT_EQ(KOR_ERR_IO, xrbtest::LastErrorCode()) << xrbtest::LastError();
        std::filesystem::remove(filler);  // room again
        ASSERT_NE(0, RFXRBLibClose(lib, 0)) << "a close with room again failed: " << xrbtest::LastError();
        const std::string problem = Disagreement(path, plan, stored, dir.File("reference.xrb"));
        if (!problem.empty()) {
            ADD_FAILURE() << (update ? "mode 2: " : "create: ") << problem;
            ++violations;
        }
        g_rows.push_back({std::string(update ? "mode 2 appends" : "create") + " on a 1 MiB tmpfs until ENOSPC", "1",
                          std::to_string(stored - before), std::to_string(violations)});
        xrbtest::WriteReportTable("full_disk", g_rows);
    }
}

// ENOSPC from the nth write on, for every n a create of 3000 points makes:
// the stores after it fail, a close fails, and once the fault is gone the
// next close completes with every store that returned 1.
TEST(FullDisk, ENOSPCFromAnyWriteOnLosesNoStoreThatReturnedOne) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan;
    plan.points = 3000;
    plan.loadCases = 2;
    plan.materials = 1;
    const std::string path = dir.File("enospc.xrb");
    fault::Disarm();
    ASSERT_TRUE(xrbfuzz::WriteSample(path, plan));
    const long writes = fault::Count(fault::kWrite);
    ASSERT_GT(writes, 2);
    int violations = 0;
    long keptTotal = 0;
    for (long n = 1; n <= writes; ++n) {
        std::filesystem::remove(path);
        Library library;
        RCXRBBase* lib = library.get();
        ASSERT_NE(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE));
        ASSERT_TRUE(xrbfuzz::SetDescription(lib, plan));
        fault::Arm(fault::kWrite, n, ENOSPC, false, true);
        int stored = 0;
        xrbfuzz::StorePoints(lib, plan, 0, plan.points, nullptr, &stored);
        const int closed = RFXRBLibClose(lib, 0);
        fault::Disarm();
        if (closed == 0 && RFXRBLibClose(lib, 0) == 0) {  // the retry once there is room
            ADD_FAILURE() << "write " << n << ": a close with room again failed: " << xrbtest::LastError();
            ++violations;
            continue;
        }
        keptTotal += stored;
        const std::string problem = Disagreement(path, plan, stored, dir.File("reference.xrb"));
        if (!problem.empty()) {
            ADD_FAILURE() << "ENOSPC from write " << n << " of " << writes << ": " << problem;
            ++violations;
        }
    }
    g_rows.push_back({"create of 3000 points, ENOSPC from write n on, for every n", std::to_string(writes),
                      std::to_string(keptTotal), std::to_string(violations)});
    xrbtest::WriteReportTable("full_disk", g_rows);
}

// Batch stores of a mode-2 session meet ENOSPC from the nth write on, for
// every n the session makes: the stores after it fail and so does the
// close (unless no store got as far as changing the file). A session then given up leaves the old file, byte for byte,
// once rolled back; one that closes again once there is room holds the old points and every point of a store that
// returned 1, exactly.
TEST(FullDisk, ENOSPCInABatchUpdateLeavesTheOldFileOrKeepsEveryStoreThatReturnedOne) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan;
    plan.points = 2000;
    plan.loadCases = 2;
    plan.materials = 1;
    const std::string original = dir.File("original.xrb");
    ASSERT_TRUE(xrbfuzz::WriteSample(original, plan));
    const std::vector<uint8_t> before = xrbfuzz::FileBytes(original);
    constexpr int kPlanned = 4000;
    const xrbdoors::Points planned =
        xrbdoors::PlanPoints(plan, plan.points, plan.points + kPlanned, dir.File("points.xrb"));
    ASSERT_EQ(kPlanned, planned.Count());
    // Batches of 500 points on one thread; and one batch of the points four
    // times over on 4 threads, which spans several 1 MiB pieces, so that the
    // next piece is encoded while one is written.
    const struct { int threads, copies, batch; } cases[] = {{1, 1, 500}, {4, 4, 4 * kPlanned}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        const xrbdoors::Points added = xrbdoors::Repeated(planned, c.copies);
        const int appended = static_cast<int>(added.Count());
        const std::string path = dir.File("enospc.xrb");
        // One session: batch stores of c.batch points, then the close; `stored`
        // counts the points of stores that returned 1.
        auto session = [&](RCXRBBase* lib, int* stored) {
            *stored = 0;
            if (RFXRBBulkSetThreads(lib, c.threads) == 0) return 0;
            for (int first = 0; first < appended; first += c.batch) {
                if (xrbdoors::StoreBatch(lib, added, first, c.batch) != 0) *stored += c.batch;
            }
            return RFXRBLibClose(lib, 0);
        };
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        long writes = 0;
        {
            Library library;
            ASSERT_KOR_OK(RFXRBLibOpen(library.get(), path.c_str(), XRB_MODE_UPDATE));
            fault::Disarm();
            int stored = 0;
            ASSERT_KOR_OK(session(library.get(), &stored));
            writes = fault::Count(fault::kWrite);
            ASSERT_EQ(appended, stored);
        }
        ASSERT_GT(writes, 2);
        int violations = 0;
        long keptTotal = 0;
        for (const bool retried : {false, true}) {
            for (long n = 1; n <= writes; ++n) {
                const std::string where = "ENOSPC from write " + std::to_string(n) + " of " + std::to_string(writes) +
                                          (retried ? ", closed again" : ", given up");
                std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
                std::filesystem::remove(path + "-journal");
                int stored = 0;
                {
                    Library library;
                    RCXRBBase* lib = library.get();
                    ASSERT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_UPDATE));
                    fault::Arm(fault::kWrite, n, ENOSPC, false, true);
                    const int closed = session(lib, &stored);
                    fault::Disarm();
                    if (closed != 0) {
                        // Only a session whose every store was refused before a
                        // byte of the file changed has nothing to write.
                        if (stored != 0 || xrbfuzz::FileBytes(path) != before) {
                            ADD_FAILURE() << where << ": the close returned 1 on a full disk";
                            ++violations;
                        }
                        continue;
                    }
                    if (retried && RFXRBLibClose(lib, 0) == 0) {
                        ADD_FAILURE() << where << ": a close with room again failed: " << xrbtest::LastError();
                        ++violations;
                        continue;
                    }
                }
                bool rolledBack = false;
                ASSERT_KOR_OK(xrb::recover::RollBack(path, &rolledBack)) << where;
                if (!retried) {
                    if (xrbfuzz::FileBytes(path) != before) {
                        ADD_FAILURE() << where << ": the old file is not there byte for byte";
                        ++violations;
                    }
                    continue;
                }
                keptTotal += stored;
                Library reader;
                ASSERT_KOR_OK(RFXRBLibOpen(reader.get(), path.c_str(), XRB_MODE_READ)) << where;
                int64_t points = 0, cells = 0;
                ASSERT_KOR_OK(RFXRBBulkCount(reader.get(), &points, &cells));
                if (points != plan.points + stored) {
                    ADD_FAILURE() << where << ": " << points << " points, " << plan.points + stored << " expected";
                    ++violations;
                    continue;
                }
                if (stored == 0) continue;  // no store returned 1: the count says it all
                std::vector<XRBPointValues> values(static_cast<size_t>(stored) + 1);
                std::vector<XRBHistShape> shapes(values.size());
                std::vector<int64_t> starts(values.size() + 1);
                std::vector<uint32_t> cellsBack(static_cast<size_t>(cells) + 1);
                std::vector<double> cyclesBack(cellsBack.size());
                int64_t read = 0;
                ASSERT_KOR_OK(RFXRBBulkRead(reader.get(), plan.points, stored, values.data(), shapes.data(),
                                            starts.data(), cellsBack.data(), cyclesBack.data(),
                                            static_cast<int64_t>(cellsBack.size()), &read));
                ASSERT_EQ(stored, read) << where;
                const int64_t cellCount = added.cellStart[static_cast<size_t>(stored)];
                const bool same = std::memcmp(values.data(), added.values.data(),
                                              sizeof(XRBPointValues) * static_cast<size_t>(stored)) == 0 &&
                                  std::equal(cellsBack.begin(), cellsBack.begin() + cellCount, added.cells.begin()) &&
                                  std::equal(cyclesBack.begin(), cyclesBack.begin() + cellCount, added.cycles.begin());
                if (!same) {
                    ADD_FAILURE() << where << ": the stored points read back differently";
                    ++violations;
                }
            }
        }
        g_rows.push_back({"mode 2, batch stores of " + std::to_string(appended) + " points on 2000 (" +
                              std::to_string(c.threads) + " threads), ENOSPC from write n on, for every n",
                          std::to_string(writes), std::to_string(keptTotal), std::to_string(violations)});
    }
    xrbtest::WriteReportTable("full_disk", g_rows);
}

// A close of an update that meets a full disk fails and keeps the file open
// and locked: until its retry completes, another writer and a reader are
// refused, and nothing of the session's is touched. The retry then holds
// every point of the session.
TEST(FullDisk, AFailedCloseKeepsTheFileLockedUntilItsRetryCompletes) {
    xrbtest::TempDir dir;
    xrbfuzz::SamplePlan plan;
    plan.points = 40;
    plan.loadCases = 1;
    plan.materials = 1;
    const std::string path = dir.File("held.xrb");
    fault::Disarm();
    xrbfuzz::SamplePlan first = plan;
    first.points = 30;
    ASSERT_TRUE(xrbfuzz::WriteSample(path, first));
    Library writer;
    ASSERT_NE(0, RFXRBLibOpen(writer.get(), path.c_str(), XRB_MODE_UPDATE));
    int stored = 0;
    ASSERT_TRUE(xrbfuzz::StorePoints(writer.get(), plan, first.points, plan.points, nullptr, &stored));
    ASSERT_EQ(plan.points - first.points, stored);
    // Every write from now on fails, as on a full disk.
    fault::Arm(fault::kWrite, 1, ENOSPC, false, true);
    EXPECT_EQ(0, RFXRBLibClose(writer.get(), 0));
    fault::Disarm();
    const struct {
        int mode;
        const char* message;
    } others[] = {
        {XRB_MODE_UPDATE, "' is open for writing elsewhere: one session at a time may write it"},
        {XRB_MODE_READ, "' is being updated: it is open for writing elsewhere"},
    };
    for (const auto& other : others) {
        Library second;
        EXPECT_EQ(0, RFXRBLibOpen(second.get(), path.c_str(), other.mode)) << "mode " << other.mode;
        EXPECT_NE(std::string::npos, xrbtest::LastErrorMessage().find("'" + path + other.message))
            << "mode " << other.mode << ": " << xrbtest::LastError();
    }
    ASSERT_NE(0, RFXRBLibClose(writer.get(), 0)) << xrbtest::LastError();
    EXPECT_EQ("", Disagreement(path, plan, plan.points, dir.File("reference.xrb")));
}

}  // namespace
