// RFRealloc keeps a 16-byte prefix in front of every block holding its
// usable size, so that growth can zero-fill exactly the added room.
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "fault.h"
#include "korlib.h"

namespace {

constexpr size_t kPrefix = 16;  // keeps the user's block 16-byte aligned

size_t* Prefix(void* block) { return reinterpret_cast<size_t*>(static_cast<char*>(block) - kPrefix); }

}  // namespace

extern "C" void* RFRealloc(void* block, size_t bytes, int clear) {
    if (bytes > static_cast<size_t>(PTRDIFF_MAX) - kPrefix) {
        kor::Fail(KOR_ERR_MEMORY, "RFRealloc", "a block of %zu bytes cannot be had", bytes);
        return nullptr;
    }
    if (kor::fault::Hit(kor::fault::kAllocation)) {
        kor::Fail(KOR_ERR_MEMORY, "RFRealloc", "a block of %zu bytes cannot be had", bytes);
        return nullptr;
    }
    const size_t old = block != nullptr ? *Prefix(block) : 0;
    void* base = block != nullptr ? static_cast<void*>(Prefix(block)) : nullptr;
    void* grown = std::realloc(base, bytes + kPrefix);
    if (grown == nullptr) {
        kor::Fail(KOR_ERR_MEMORY, "RFRealloc", "a block of %zu bytes cannot be had", bytes);
        return nullptr;
    }
    *static_cast<size_t*>(grown) = bytes;
    char* user = static_cast<char*>(grown) + kPrefix;
    if (clear != 0 && bytes > old) std::memset(user + old, 0, bytes - old);
    return user;
}

extern "C" void RFFree(void* block) {
    if (block == nullptr) return;
    std::free(Prefix(block));
}
