#include "api/live_objects.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace xrb::live {

namespace {

constexpr std::size_t kShardCount = 16;
// Objects come from the heap at least 16-byte aligned; the low bits carry
// nothing and are dropped before choosing a shard.
constexpr unsigned kAlignmentBits = 4;

struct Shard {
    std::mutex mutex;
    std::unordered_set<const void*> members;
};

Shard* Shards() {
    // Never destroyed: an object may be released while other modules' static
    // destructors run.
    static Shard* shards = new Shard[kShardCount];
    return shards;
}

Shard& ShardOf(const void* object) {
    const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(object) >> kAlignmentBits;
    return Shards()[std::hash<std::uintptr_t>{}(bits) % kShardCount];
}

}  // namespace

bool Insert(const void* object) noexcept {
    if (object == nullptr) return false;
    try {
        Shard& shard = ShardOf(object);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.members.insert(object);
        return true;
    } catch (...) {
        return false;
    }
}

bool Erase(const void* object) noexcept {
    if (object == nullptr) return true;
    try {
        Shard& shard = ShardOf(object);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.members.erase(object);
        return true;
    } catch (...) {
        return false;
    }
}

bool Contains(const void* object) noexcept {
    if (object == nullptr) return false;
    try {
        Shard& shard = ShardOf(object);
        std::lock_guard<std::mutex> lock(shard.mutex);
        return shard.members.count(object) != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace xrb::live
