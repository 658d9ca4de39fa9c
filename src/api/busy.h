// One library object serves one thread at a time. A call on an object
// marks it busy with its thread for as long as it runs; a call from
// another thread meanwhile fails at once with KOR_ERR_STATE, touching
// nothing. A call made from inside a call on the same thread (an export
// that uses another export) goes through.
#ifndef XRB_API_BUSY_H
#define XRB_API_BUSY_H

#include <atomic>
#include <thread>

#include "korlib.h"
#include "object/library.h"
#include "utility/failure.h"

namespace xrb {

constexpr char kBusyMessage[] = "the library object is in use by another thread: an object serves one thread at a time";

// The busy mark of `lib`. A call may get here while a release on another
// thread destroys the object: its storage stays in the quarantine and its
// mark stays set (BusyMark::KeepMarked), so the mark is read from storage
// that is still there and refuses the call; but the object's dynamic type
// is gone, which UndefinedBehaviorSanitizer's vptr check would report, so
// that check is left out of this one read.
#if defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
inline std::atomic<std::thread::id>&
BusyOwnerOf(RCXRBBase& lib) noexcept {
    return lib.BusyOwner();
}

class BusyMark {
public:
    explicit BusyMark(RCXRBBase& lib) noexcept : owner_(BusyOwnerOf(lib)) {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (owner_.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
            marked_ = true;
            entered_ = true;
        } else {
            entered_ = expected == self;
        }
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    ~BusyMark() {
        if (marked_) owner_.store(std::thread::id{}, std::memory_order_release);
    }
    // False when another thread is inside a call on the object.
    bool Entered() const { return entered_; }
    // The object is being destroyed under the mark: it stays marked, so that
    // a call that reached its storage before it left the live set is
    // refused (the storage stays in the quarantine), never run on a
    // destroyed object.
    void KeepMarked() { marked_ = false; }

private:
    std::atomic<std::thread::id>& owner_;
    bool marked_ = false;
    bool entered_ = false;
};

// The record of a call refused because the object is busy; returns 0.
inline int ReportBusy(const char* function) {
    return kor::RecordFailure(KOR_ERR_STATE, function, 0, "%s", kBusyMessage);
}

}  // namespace xrb

#endif  // XRB_API_BUSY_H
