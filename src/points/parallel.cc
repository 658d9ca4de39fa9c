/*
 * Runs the numbered parts of a job on kept threads plus the caller's own, and turns a thread
 * setting into a count. Start publishes the job under mutex_ and wakes the pool; pool threads and
 * the waiting caller then draw part numbers from next_ in TakeParts. One set of fields describes
 * the job, so a Start must be followed by its Wait before the next Start.
 */
#include "points/parallel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace xrb::points {

namespace {

// Settings above kMaxThreads still pass up to this bound: 1000 is accepted and ThreadsOf makes it
// 8, while 2000 falls back to 1.
constexpr long kMaxSetting = 1024;

}  // namespace

int ThreadsOf(int setting) {
    if (setting == 0) {
        // hardware_concurrency may give 0 when the count is unknown, which becomes 1; 16 cores
        // become 8.
        const unsigned cores = std::thread::hardware_concurrency();
        return cores == 0 ? 1 : cores < unsigned{kMaxThreads} ? static_cast<int>(cores) : kMaxThreads;
    }
    return setting < 1 ? 1 : setting < kMaxThreads ? setting : kMaxThreads;
}

int ThreadsFromEnvironment() {
    const char* text = std::getenv(kThreadsVariable);
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would reject a good value.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > kMaxSetting) return 1;
    return static_cast<int>(value);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Start(int workers, int parts, const std::function<void(int)>& part) {
    // The caller takes parts too, so the pool stops at 7 threads for a total of 8.
    const size_t wanted = static_cast<size_t>(workers < 0 ? 0 : workers < kMaxThreads ? workers : kMaxThreads - 1);
    std::unique_lock<std::mutex> lock(mutex_);
    part_ = &part;
    parts_ = parts > 0 ? parts : 0;
    next_ = 0;
    unfinished_ = parts_;
    while (threads_.size() < wanted) {
        try {
            threads_.emplace_back(&WorkerPool::Work, this);
        } catch (const std::system_error&) {
            break;  // the parts left run on the threads there are, or in Wait
        }
    }
    lock.unlock();
    work_.notify_all();
}

void WorkerPool::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once this returns no part is left to take, but pool threads may still be running theirs,
    // hence the wait on unfinished_.
    TakeParts(lock);
    done_.wait(lock, [this] { return unfinished_ == 0; });
    part_ = nullptr;
    if (thrown_ != nullptr) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

void WorkerPool::TakeParts(std::unique_lock<std::mutex>& lock) {
    while (next_ < parts_) {
        const int k = next_++;
        // The reference outlives the unlock because this part still counts in unfinished_, which
        // keeps Wait from returning.
        const std::function<void(int)>& part = *part_;
        lock.unlock();
        std::exception_ptr thrown;
        try {
            part(k);
        } catch (...) {
            // Not out of a pool thread, which would end the process.
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown != nullptr && thrown_ == nullptr) thrown_ = thrown;
        if (--unfinished_ == 0) done_.notify_all();
    }
}

void WorkerPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || next_ < parts_; });
        if (stopping_) return;
        TakeParts(lock);
    }
}

WorkerPool& PoolOfThisThread() {
    thread_local std::unique_ptr<WorkerPool> pool;
    thread_local pid_t owner = 0;
    const pid_t process = ::getpid();
    if (pool != nullptr && owner != process) {
        // A child of fork: the parent's threads are not here to be joined,
        // so the parent's pool is left as it is.
        static_cast<void>(pool.release());
    }
    if (pool == nullptr) {
        pool = std::make_unique<WorkerPool>();
        owner = process;
    }
    return *pool;
}

}  // namespace xrb::points
