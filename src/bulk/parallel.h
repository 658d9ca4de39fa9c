// The threads of a bulk read: how many a setting stands for, and running
// the parts of a decode on them.
#ifndef XRB_BULK_PARALLEL_H
#define XRB_BULK_PARALLEL_H

#include <functional>

namespace xrb::bulk {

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

// Runs part(0) .. part(parts - 1): part 0 on the calling thread, each other
// part on a thread of its own (on the calling thread when no thread can be
// had), and returns when every part has finished.
void RunParts(int parts, const std::function<void(int)>& part);

}  // namespace xrb::bulk

#endif  // XRB_BULK_PARALLEL_H
