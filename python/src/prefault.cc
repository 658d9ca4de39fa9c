// Prefault: madvise(MADV_POPULATE_WRITE) in page-aligned shares.
#include "prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace xrbpy {
namespace {

// The most threads a prefault uses, as the bulk reads do with setting 0.
constexpr int kMaxThreads = 8;
// Below this size a share is not worth a thread of its own.
constexpr size_t kMinShareBytes = size_t{4} << 20;

void PopulateRange(uintptr_t begin, uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
    // A kernel without it refuses with EINVAL; the pages then fault in on
    // first use as before.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

}  // namespace

void Prefault(void* data, size_t bytes, int threads) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (data == nullptr || pageSize <= 0) {
        return;
    }
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= begin) {
        return;
    }
    const size_t length = end - begin;
    const size_t shares =
        std::clamp<size_t>(length / kMinShareBytes, 1, static_cast<size_t>(std::clamp(threads, 1, kMaxThreads)));
    if (shares == 1) {
        PopulateRange(begin, end);
        return;
    }
    const uintptr_t step = ((length + shares - 1) / shares + page - 1) & ~(page - 1);
    std::vector<std::thread> helpers;
    for (uintptr_t at = begin + step; at < end; at += step) {
        helpers.emplace_back(PopulateRange, at, std::min(end, at + step));
    }
    PopulateRange(begin, std::min(end, begin + step));
    for (std::thread& t : helpers) {
        t.join();
    }
}

int PrefaultThreads(int setting) {
    if (setting == 0) {
        return static_cast<int>(std::min<unsigned>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency())));
    }
    return std::clamp(setting, 1, kMaxThreads);
}

}  // namespace xrbpy
