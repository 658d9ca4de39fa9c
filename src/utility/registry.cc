#include "registry.h"

#include <mutex>
#include <new>

namespace kor {

std::atomic<Registry::Slot*> Registry::chunks_[Registry::kChunkCount];

namespace {

// Free slots form a FIFO list through Slot::nextFree (index + 1, 0 ends it),
// so the slot freed longest ago is reused first.
struct FreeList {
    std::mutex mutex;
    uint32_t head = 0;      // index + 1 of the oldest free slot, 0 when empty
    uint32_t tail = 0;      // index + 1 of the newest free slot
    uint32_t used = 0;      // slots handed out from fresh chunks so far
    int live = 0;
};

FreeList& Lists() {
    static FreeList* lists = new FreeList;  // never destroyed: handles may be released at exit
    return *lists;
}

}  // namespace

int Registry::Add(Registered* object, HandleKind kind) {
    FreeList& list = Lists();
    uint32_t index;
    uint32_t generation;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        if (list.head != 0) {
            index = list.head - 1;
            Slot* slot = SlotAt(index);
            list.head = slot->nextFree;
            if (list.head == 0) list.tail = 0;
            slot->nextFree = 0;
        } else {
            if (list.used > kIndexMask - 1) return 0;
            index = list.used;
            std::atomic<Slot*>& chunk = chunks_[index >> kChunkBits];
            if (chunk.load(std::memory_order_relaxed) == nullptr) {
                Slot* fresh = new (std::nothrow) Slot[kChunkSize];
                if (fresh == nullptr) return 0;
                chunk.store(fresh, std::memory_order_release);
            }
            ++list.used;
        }
        Slot* slot = SlotAt(index);
        generation = slot->generation;
        slot->object.store(object, std::memory_order_relaxed);
        slot->tag.store(MakeTag(generation, kind), std::memory_order_release);
        ++list.live;
    }
    return static_cast<int>((generation << kIndexBits) | (index + 1));
}

int Registry::AddRef(int handle, HandleKind kind) {
    Registered* object = Find(handle, kind);
    if (object == nullptr) return 0;
    return object->refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int Registry::Release(int handle, HandleKind kind) {
    Registered* object = Find(handle, kind);
    if (object == nullptr) return 0;
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return 1;

    const uint32_t index = (static_cast<uint32_t>(handle) & kIndexMask) - 1;
    FreeList& list = Lists();
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        Slot* slot = SlotAt(index);
        slot->tag.store(0, std::memory_order_release);
        slot->object.store(nullptr, std::memory_order_relaxed);
        slot->generation = (slot->generation + 1) & kGenerationMask;
        slot->nextFree = 0;
        if (list.tail != 0) {
            SlotAt(list.tail - 1)->nextFree = index + 1;
        } else {
            list.head = index + 1;
        }
        list.tail = index + 1;
        --list.live;
    }
    delete object;
    return 1;
}

int Registry::LiveCount() {
    FreeList& list = Lists();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.live;
}

}  // namespace kor
