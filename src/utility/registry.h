// The process-wide registry of korlib's int handles (data sets, rules,
// histograms).
//
// A handle is (generation << kIndexBits) | (slot index + 1): positive, never
// 0. A slot's generation grows each time the slot is freed, and freed slots
// are reused oldest first and only while more than a quarantine of them
// (registry.cc) are free, so a released handle reads as not live and the
// same number comes back only after hundreds of thousands of allocations.
//
// Slots live in chunks that are never moved or freed, so a lookup takes no
// lock and allocates nothing: it reads the chunk pointer and the slot's tag
// with acquire loads. Allocation and release take one lock (a spin lock
// that yields when it has to wait), held only for the free-list step. A handle is used by one thread at a time (the
// object behind it is not thread-safe); distinct handles may be used from distinct threads at once.
#ifndef KORLIB_REGISTRY_H
#define KORLIB_REGISTRY_H

#include <atomic>
#include <bit>
#include <cstdint>

#include "korlib.h"

namespace kor {

enum class HandleKind : uint8_t { kNone = 0, kDataSet = 1, kRules = 2, kHistogram = 3 };

// A registered object: the registry counts references and deletes through
// the virtual destructor.
class Registered {
public:
    virtual ~Registered() = default;
    std::atomic<int> refs{1};
};

class Registry {
public:
    // The slot index field of a handle: KOR_HANDLE_CAPACITY is 2^kIndexBits.
    static constexpr int kIndexBits = std::countr_zero(static_cast<uint32_t>(KOR_HANDLE_CAPACITY));
    static_assert(std::has_single_bit(static_cast<uint32_t>(KOR_HANDLE_CAPACITY)));
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerationMask = (1u << (31 - kIndexBits)) - 1;
    static constexpr int kChunkBits = 12;  // 4096 slots a chunk
    static constexpr uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr uint32_t kChunkCount = (kIndexMask + 1) / kChunkSize;

    // Registers `object` (holding one reference) and returns its handle, or
    // 0 when the registry is full (the object is then not taken).
    static int Add(Registered* object, HandleKind kind);

    // The object behind a live handle of `kind`, or null.
    static Registered* Find(int handle, HandleKind kind) {
        if (handle <= 0) return nullptr;
        const uint32_t h = static_cast<uint32_t>(handle);
        const uint32_t index = (h & kIndexMask) - 1u;
        if ((h & kIndexMask) == 0) return nullptr;
        Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) return nullptr;
        Slot& slot = chunk[index & (kChunkSize - 1)];
        const uint32_t tag = slot.tag.load(std::memory_order_acquire);
        if (tag != MakeTag(h >> kIndexBits, kind)) return nullptr;
        return slot.object.load(std::memory_order_acquire);
    }

    template <typename T>
    static T* Get(int handle, HandleKind kind) {
        return static_cast<T*>(Find(handle, kind));
    }

    // Adds a reference: the new count, or 0 for a handle not live.
    static int AddRef(int handle, HandleKind kind);
    // Gives back a reference; the last one frees the slot and deletes the
    // object. 1 when the handle was live, else 0.
    static int Release(int handle, HandleKind kind);

    // Live handles of all kinds, for tests and leak checks.
    static int LiveCount();

private:
    struct Slot {
        std::atomic<uint32_t> tag{0};  // (generation << 8) | kind, 0 while free
        std::atomic<Registered*> object{nullptr};
        uint32_t generation = 0;  // guarded by the registry mutex
        uint32_t nextFree = 0;    // guarded by the registry mutex
    };
    static uint32_t MakeTag(uint32_t generation, HandleKind kind) {
        return (generation << 8) | static_cast<uint32_t>(kind);
    }
    // Makes sure the chunk of slot `index` exists; false without memory.
    static bool EnsureChunk(uint32_t index);
    static Slot* SlotAt(uint32_t index) {
        return &chunks_[index >> kChunkBits].load(std::memory_order_acquire)[index & (kChunkSize - 1)];
    }

    static std::atomic<Slot*> chunks_[kChunkCount];
};

// "data set", "rules" or "histogram" for a live handle of that kind; null
// for a handle that is not live.
const char* LiveKindName(int handle);

}  // namespace kor

#endif  // KORLIB_REGISTRY_H
