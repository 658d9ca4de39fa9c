// The power-loss simulator of the fault-injection build (see power_loss.h).
//
// Per followed name: `synced` is what stable storage holds of its data
// (std::nullopt: nothing, the name is absent), `pending` the data changes
// since the last sync in order, and `present` / `durable` whether the name
// exists now and on stable storage. A directory sync makes `durable` follow
// `present` for the names in that directory, and makes a rename onto them
// final; a data sync folds `pending` into `synced`. A renamed-onto name
// carries `before`, what stable storage holds under it until then. One
// mutex guards it all; a test arms it from one thread.
#if defined(KORLIB_FAULT_INJECTION)

#  include "power_loss.h"

#  include <fcntl.h>
#  include <signal.h>
#  include <unistd.h>

#  include <cstring>
#  include <map>
#  include <mutex>
#  include <optional>
#  include <random>
#  include <string>
#  include <vector>

namespace kor::power {
namespace {

struct Change {
    int64_t offset = 0;          // a write's offset, or a truncation's size
    std::vector<uint8_t> bytes;  // a write's bytes
    bool truncation = false;
};

struct Followed {
    std::vector<uint8_t> synced;
    std::vector<Change> pending;
    bool present = true;
    bool durable = true;
    bool renamed = false;                        // renamed onto since its directory was last synced
    std::optional<std::vector<uint8_t>> before;  // renamed: the durable data (std::nullopt: absent)
};

std::mutex g_mutex;
std::map<std::string, Followed> g_files;
// Where the names of open descriptors stand.
constexpr char kDescriptorNames[] = "/proc/self/fd/";
std::map<int, std::string> g_open;  // descriptor -> name
long g_events = 0;
long g_cutAt = 0;  // 0: no loss armed
uint32_t g_seed = 0;
bool g_kill = false;  // the armed event is a kill, not a loss

std::vector<uint8_t> Contents(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    int64_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, offset);
        if (got <= 0) break;
        bytes.insert(bytes.end(), block, block + got);
        offset += got;
    }
    return bytes;
}

std::vector<uint8_t> ContentsOf(const std::string& path, bool* exists) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    *exists = fd >= 0;
    if (fd < 0) return {};
    std::vector<uint8_t> bytes = Contents(fd);
    ::close(fd);
    return bytes;
}

void Put(const std::string& name, const std::vector<uint8_t>& data) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) ::_exit(kPowerLossExit + 1);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0) ::_exit(kPowerLossExit + 1);
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
}

void Apply(std::vector<uint8_t>* data, const Change& change, size_t keep) {
    if (change.truncation) {
        data->resize(static_cast<size_t>(change.offset));
        return;
    }
    const size_t end = static_cast<size_t>(change.offset) + keep;
    if (data->size() < end) data->resize(end);
    std::copy(change.bytes.begin(), change.bytes.begin() + static_cast<std::ptrdiff_t>(keep),
              data->begin() + change.offset);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Puts every followed name into a state a disk could hold after the loss,
// and ends the process.
[[noreturn]] void LosePower() {
    std::mt19937 random(g_seed);
    auto coin = [&] { return g_seed != 0 && (random() & 1) != 0; };
    for (auto& [name, file] : g_files) {
        if (file.renamed && !coin()) {
            // The rename is lost: the name holds what it held before.
            if (file.before) {
                Put(name, *file.before);
            } else {
                ::unlink(name.c_str());
            }
            continue;
        }
        const bool exists = file.renamed                   ? true
                            : file.present == file.durable ? file.present
                            : coin()                       ? file.present
                                                           : file.durable;
        if (!exists) {
            ::unlink(name.c_str());
            continue;
        }
        std::vector<uint8_t> data = file.synced;
        for (const Change& change : file.pending) {
            if (!coin()) continue;
            size_t keep = change.bytes.size();
            if (!change.truncation && keep != 0 && coin()) keep = random() % keep;  // torn
            Apply(&data, change, keep);
        }
        Put(name, data);
    }
    ::_exit(kPowerLossExit);
}

}  // namespace

void Arm(long cutAt, uint32_t seed) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_files.clear();
    g_open.clear();
    g_events = 0;
    g_cutAt = cutAt;
    g_seed = seed;
    g_kill = false;
}

void ArmKill(long cutAt) {
    Arm(cutAt, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kill = true;
}

void Disarm() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_files.clear();
    g_open.clear();
    g_events = 0;
    g_cutAt = 0;
    g_kill = false;
}

void LoseNow() {
    std::lock_guard<std::mutex> lock(g_mutex);
    LosePower();
}

long Events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

void Opened(int fd, const char* path, bool created) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cutAt == 0) return;  // unarmed: only events are counted
    // A descriptor's own name (a file in memory) is nothing a disk holds.
    if (std::strncmp(path, kDescriptorNames, sizeof kDescriptorNames - 1) == 0) return;
    g_open[fd] = path;
    auto found = g_files.find(path);
    if (created) {
        // A new name: its data start empty, its entry is not durable yet.
        Followed& file = g_files[path];
        const bool durable = found != g_files.end() && file.durable;
        file.synced.clear();
        file.pending.clear();
        file.present = true;
        file.durable = durable;
        return;
    }
    if (found == g_files.end()) g_files[path].synced = Contents(fd);
}

void Closed(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open.erase(fd);
}

void Before(Event) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_events;
    if (g_cutAt == 0 || g_events != g_cutAt) return;
    if (g_kill) ::kill(::getpid(), SIGKILL);
    LosePower();
}

void Wrote(int fd, int64_t offset, const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto name = g_open.find(fd);
    if (name == g_open.end()) return;
    g_files[name->second].pending.push_back({offset, std::vector<uint8_t>(bytes, bytes + count), false});
}

void Synced(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto name = g_open.find(fd);
    if (name == g_open.end()) return;
    Followed& file = g_files[name->second];
    for (const Change& change : file.pending) Apply(&file.synced, change, change.bytes.size());
    file.pending.clear();
}

void Truncated(int fd, int64_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto name = g_open.find(fd);
    if (name == g_open.end()) return;
    g_files[name->second].pending.push_back({size, {}, true});
}

void Removed(const char* path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_files.find(path);
    if (found != g_files.end()) found->second.present = false;
}

void DirectorySynced(const char* directory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [name, file] : g_files) {
        if (DirectoryOf(name) != directory) continue;
        file.durable = file.present;
        file.renamed = false;
        file.before.reset();
    }
}

void Renamed(const char* from, const char* to) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cutAt == 0) return;
    Followed moved;
    const auto source = g_files.find(from);
    if (source != g_files.end()) {
        moved.synced = source->second.synced;
        moved.pending = source->second.pending;
        source->second.present = false;
    } else {
        bool exists = false;
        moved.synced = ContentsOf(to, &exists);  // not followed: taken as synced
    }
    // What stable storage holds under `to` until its directory is synced.
    const auto target = g_files.find(to);
    if (target == g_files.end()) {
        // Not followed: the rename already replaced it, so it is taken as
        // absent before; callers that replace a file Follow it first.
        moved.before.reset();
        moved.durable = false;
    } else if (target->second.renamed) {
        moved.before = target->second.before;
        moved.durable = target->second.durable;
    } else {
        if (target->second.durable) moved.before = target->second.synced;
        moved.durable = target->second.durable;
    }
    moved.present = true;
    moved.renamed = true;
    g_files[to] = std::move(moved);
}

void Follow(const char* path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cutAt == 0 || g_files.count(path) != 0) return;
    bool exists = false;
    Followed file;
    file.synced = ContentsOf(path, &exists);
    file.present = exists;
    file.durable = exists;
    g_files[path] = std::move(file);
}

}  // namespace kor::power

#endif  // KORLIB_FAULT_INJECTION
