#include "registry.h"

#include <mutex>
#include <new>
#include <thread>

namespace kor {

std::atomic<Registry::Slot*> Registry::chunks_[Registry::kChunkCount];

namespace {

// Free slots form a FIFO list through Slot::nextFree (index + 1, 0 ends it),
// so the slot freed longest ago is reused first. A freed slot is reused only
// once more than kQuarantine slots are free (or no fresh slot is left): a
// program that creates and releases one handle after another would
// otherwise cycle through a single slot, and its generation would bring a
// released handle's number back after only 2^9 allocations. With the
// quarantine a number comes back after more than kQuarantine * 2^9.
constexpr uint32_t kQuarantine = 1024;

// The free list's lock. It is held for a few dozen instructions (a list
// step; now and then the allocation of a chunk), and a program that reads
// a data file takes and gives back a handle for every point, so an
// uncontended lock and unlock cost one exchange and one store instead of a
// mutex's calls. A waiter spins briefly, then yields.
class SpinLock {
public:
    void lock() {
        for (int spins = 0;; ++spins) {
            if (!locked_.exchange(true, std::memory_order_acquire)) return;
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins < 64) {
                    ++spins;
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

struct FreeList {
    SpinLock mutex;
    uint32_t head = 0;  // index + 1 of the oldest free slot, 0 when empty
    uint32_t tail = 0;  // index + 1 of the newest free slot
    uint32_t free = 0;  // slots on the list
    uint32_t used = 0;  // slots handed out from fresh chunks so far
    int live = 0;
};

FreeList& Lists() {
    static FreeList* lists = new FreeList;  // never destroyed: handles may be released at exit
    return *lists;
}

}  // namespace

bool Registry::EnsureChunk(uint32_t index) {
    std::atomic<Slot*>& chunk = chunks_[index >> kChunkBits];
    if (chunk.load(std::memory_order_relaxed) != nullptr) return true;
    Slot* fresh = new (std::nothrow) Slot[kChunkSize];
    if (fresh == nullptr) return false;
    chunk.store(fresh, std::memory_order_release);
    return true;
}

int Registry::Add(Registered* object, HandleKind kind) {
    FreeList& list = Lists();
    uint32_t index = 0;
    uint32_t generation;
    {
        std::lock_guard<SpinLock> lock(list.mutex);
        // Takes the oldest free slot; the list must not be empty.
        const auto takeFree = [&list]() {
            const uint32_t taken = list.head - 1;
            Slot* slot = SlotAt(taken);
            list.head = slot->nextFree;
            if (list.head == 0) list.tail = 0;
            slot->nextFree = 0;
            --list.free;
            return taken;
        };
        bool found = false;
        if (list.head != 0 && list.free > kQuarantine) {
            index = takeFree();
            found = true;
        }
        if (!found && list.used < kIndexMask && EnsureChunk(list.used)) {
            index = list.used++;
            found = true;
        }
        if (!found && list.head != 0) {  // no fresh slot (or no memory for one): a quarantined slot serves
            index = takeFree();
            found = true;
        }
        if (!found) return 0;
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
        std::lock_guard<SpinLock> lock(list.mutex);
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
        ++list.free;
        --list.live;
    }
    delete object;
    return 1;
}

int Registry::LiveCount() {
    FreeList& list = Lists();
    std::lock_guard<SpinLock> lock(list.mutex);
    return list.live;
}

const char* LiveKindName(int handle) {
    if (Registry::Find(handle, HandleKind::kDataSet) != nullptr) return "data set";
    if (Registry::Find(handle, HandleKind::kRules) != nullptr) return "rules";
    if (Registry::Find(handle, HandleKind::kHistogram) != nullptr) return "histogram";
    return nullptr;
}

}  // namespace kor
