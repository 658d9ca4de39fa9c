/*
 * Turns a thread setting, from a caller or the environment, into a thread count, and runs the
 * numbered parts of a job side by side. The parts run at the same time on copies of one callable,
 * so they must not write to the same data unguarded.
 */
#include "bulk/parallel.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace xrb::bulk {

namespace {

constexpr long kMaxSetting = 1024;

}  // namespace

int ThreadsOf(int setting) {
    if (setting == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency gives 0 when the number is unknown, which is taken as one core; 12
        // cores give 8.
        return cores == 0 ? 1 : cores < unsigned{kMaxThreads} ? static_cast<int>(cores) : kMaxThreads;
    }
    return setting < 1 ? 1 : setting < kMaxThreads ? setting : kMaxThreads;
}

int ThreadsFromEnvironment() {
    const char* text = std::getenv(kThreadsVariable);
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Trailing text as in "4x", an overflow or a value out of range falls back to 1 instead of
    // failing.
    if (errno != 0 || *end != '\0' || value < 0 || value > kMaxSetting) return 1;
    return static_cast<int>(value);
}

// `part` must not throw: an exception that leaves a thread, or leaves part(0) while others are
// unjoined, ends the process.
void RunParts(int parts, const std::function<void(int)>& part) {
    std::vector<std::thread> threads;
    std::vector<int> inline_parts;
    // Room first: nothing may throw while a thread runs unjoined.
    threads.reserve(static_cast<size_t>(parts > 0 ? parts : 0));
    inline_parts.reserve(static_cast<size_t>(parts > 0 ? parts : 0));
    for (int k = 1; k < parts; ++k) {
        try {
            threads.emplace_back(part, k);
        } catch (const std::system_error&) {
            inline_parts.push_back(k);
        }
    }
    if (parts > 0) part(0);
    for (int k : inline_parts) part(k);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace xrb::bulk
