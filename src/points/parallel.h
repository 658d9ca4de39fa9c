// The threads of a bulk read: how many a setting stands for, and the
// threads that decode the parts of a run.
#ifndef XRB_POINTS_PARALLEL_H
#define XRB_POINTS_PARALLEL_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace xrb::points {

// The most threads a read uses, and what 0 ("one a core") is capped at.
constexpr int kMaxThreads = 8;

// The environment variable that gives new library objects their thread
// count (as RFXRBBulkSetThreads takes it).
constexpr char kThreadsVariable[] = "XRB_BULK_THREADS";

// The number of threads of a setting: 1 .. kMaxThreads as given (more is
// capped), 0 one a core up to kMaxThreads. The setting is at least 0.
int ThreadsOf(int setting);

// The setting of XRB_BULK_THREADS when it holds a whole number from 0 to
// 1024, else 1.
int ThreadsFromEnvironment();

// Threads kept between the runs of the reads made on one calling thread
// (PoolOfThisThread), so that a run does not start threads of its own.
// One job at a time: Start hands out its parts, Wait returns once every
// part has finished. The parts are taken in order by whichever thread is
// free, the caller's own in Wait included, so a part that no pool thread
// takes (none could be started, or all are busy) runs in Wait.
class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts part(0) .. part(parts - 1) on up to `workers` pool threads
    // (started as needed, at most kMaxThreads - 1) and returns at once.
    // `part` must stay valid until Wait returns; a job started before must
    // have been waited for.
    void Start(int workers, int parts, const std::function<void(int)>& part);
    // Runs the parts that no thread has taken yet and returns when every
    // part of the job has finished. What a part threw (memory that could
    // not be had, on whichever thread) is thrown again here, on the thread
    // that waits, once every part has finished: the first of them.
    void Wait();

private:
    void Work();
    // Runs parts while any is left; called and returns with lock held.
    void TakeParts(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(int)>* part_ = nullptr;
    int parts_ = 0;
    int next_ = 0;
    int unfinished_ = 0;
    bool stopping_ = false;
    std::exception_ptr thrown_;
};

// The pool of the calling thread, made on first use (and made anew in a
// child process after fork, whose threads are not those of the parent).
WorkerPool& PoolOfThisThread();

}  // namespace xrb::points

#endif  // XRB_POINTS_PARALLEL_H
