/*
 * Measures heap use by passing every intercepted allocation to Grow and every release to Shrink,
 * which update shared atomic counters while g_active is set. The calls arrive either from
 * sanitizer hooks or from replacements of the malloc family, chosen at compile time.
 * HeapMeterStart clears the counters and then opens the gate; HeapMeterStop closes it and then
 * reads them. Blocks that were live before the start still count when freed, so the running total
 * can fall below zero.
 */
#include "alloc_meter.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define XRB_METER_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature. The test is nested because a preprocessor
// without that operator could not parse it in the #elif.
#    define XRB_METER_SANITIZER_HOOKS 1
#  endif
#endif

namespace {

// Constant initialization makes these usable by allocations that run before any dynamic
// initializer.
std::atomic<bool> g_active{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
std::atomic<size_t> g_largest{0};

// A failed allocation arrives with `got` 0: it adds no live bytes but still counts as the largest
// request.
void Grow(size_t requested, size_t got) {
    if (!g_active.load(std::memory_order_relaxed)) return;
    size_t largest = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends once another thread has stored a
    // bigger value.
    while (requested > largest && !g_largest.compare_exchange_weak(largest, requested)) {}
    const int64_t live =
        g_live.fetch_add(static_cast<int64_t>(got), std::memory_order_relaxed) + static_cast<int64_t>(got);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
}

void Shrink(size_t bytes) {
    if (g_active.load(std::memory_order_relaxed))
        g_live.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

}  // namespace

#if defined(XRB_METER_SANITIZER_HOOKS)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

void OnMalloc(const volatile void*, size_t size) { Grow(size, size); }
void OnFree(const volatile void* p) {
    if (p != nullptr && g_active.load(std::memory_order_relaxed)) Shrink(__sanitizer_get_allocated_size(p));
}

const int g_installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace

#else  // glibc: this program's malloc family

#  include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

void* malloc(size_t size) {
    // Calling malloc here would recurse.
    void* p = __libc_malloc(size);
    Grow(size, p != nullptr ? malloc_usable_size(p) : 0);
    return p;
}

void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    size_t total = 0;
    // An overflowing product is recorded as the largest possible request, not as its wrapped
    // value.
    if (__builtin_mul_overflow(n, size, &total)) total = SIZE_MAX;
    Grow(total, p != nullptr ? malloc_usable_size(p) : 0);
    return p;
}

void* realloc(void* old, size_t size) {
    // The size must be read first, as `old` may be gone after the call.
    const size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    // A failed realloc leaves the old block alive, so it stays counted; with size 0 glibc frees it
    // and returns null.
    if (p != nullptr || size == 0) Shrink(before);
    Grow(size, p != nullptr ? malloc_usable_size(p) : 0);
    return p;
}

void free(void* p) {
    if (p != nullptr) Shrink(malloc_usable_size(p));
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    Grow(size, p != nullptr ? malloc_usable_size(p) : 0);
    return p;
}

// Counted once, inside memalign.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    void* p = __libc_valloc(size);
    Grow(size, p != nullptr ? malloc_usable_size(p) : 0);
    return p;
}

void* pvalloc(size_t size) {
    void* p = __libc_pvalloc(size);
    Grow(size, p != nullptr ? malloc_usable_size(p) : 0);
    return p;
}
}  // extern "C"

#endif

namespace xrbtest {

void HeapMeterStart() {
    g_active.store(false);
    g_live.store(0);
    g_peak.store(0);
    g_largest.store(0);
    g_active.store(true);
}

HeapUse HeapMeterStop() {
    g_active.store(false);
    HeapUse use;
    use.peak = g_peak.load();
    use.largestRequest = g_largest.load();
    return use;
}

}  // namespace xrbtest
