#include "api/quarantine.h"

#include <mutex>
#include <new>

namespace xrb::quarantine {

namespace {

// A ring of kQuarantineLength slots: `next` is the oldest entry once the
// ring is full.
struct Ring {
    std::mutex mutex;
    void* slots[kQuarantineLength] = {};
    std::size_t next = 0;
};

Ring* TheRing() noexcept {
    // Never destroyed, like the live set: objects may be released while
    // other modules' static destructors run. What it holds at exit stays
    // reachable through it.
    static Ring* ring = new (std::nothrow) Ring;
    return ring;
}

}  // namespace

void* Hold(void* storage) noexcept {
    Ring* ring = TheRing();
    if (ring == nullptr) return storage;
    std::lock_guard<std::mutex> lock(ring->mutex);
    void* leaving = ring->slots[ring->next];
    ring->slots[ring->next] = storage;
    ring->next = (ring->next + 1) % kQuarantineLength;
    return leaving;
}

}  // namespace xrb::quarantine
