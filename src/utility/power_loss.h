// Test-only power-loss simulation for the streams of the fault-injection
// build (KORLIB_FAULT_INJECTION).
//
// The simulator follows every file a stream opens: the bytes that are on
// stable storage (as of the file's last sync, or as found when first
// opened) and the writes and truncations since, and whether each name's
// creation or removal has reached stable storage (its directory synced).
// The stream reports each event (a write, a sync, a truncation, a removal,
// a directory sync; a rename, from callers that rename) before it makes
// it; when the armed event comes, the power fails: every followed file is
// put back to what a disk could hold after the loss, and the process ends
// with kPowerLossExit without making the event. What a disk could hold:
//   seed 0   exactly the synced state: every unsynced write, truncation,
//            creation and removal is lost;
//   seed s   the synced state plus a random choice (from s) of the unsynced
//            writes and truncations, each write torn at a random byte, and
//            each unsynced creation or removal kept or lost at random.
// A rename puts the renamed data under the new name at once, but the name
// keeps what stable storage held under it (the replaced file, or nothing)
// until its directory is synced: seed 0 loses an unsynced rename, the other
// seeds keep or lose it at random.
// Unarmed, the simulator only counts events and follows no file. In the
// ordinary build the hooks are constant no-ops.
#ifndef KORLIB_POWER_LOSS_H
#define KORLIB_POWER_LOSS_H

#include <cstddef>
#include <cstdint>

namespace kor::power {

enum class Event { kWrite, kSync, kTruncate, kRemove, kDirectorySync, kRename };

#if defined(KORLIB_FAULT_INJECTION)
// The exit status of a process whose power failed.
constexpr int kPowerLossExit = 86;

// The `cutAt`th event from now (1 for the next) is the power loss; seed as
// above. Forgets what was followed before.
void Arm(long cutAt, uint32_t seed);
// The `cutAt`th event from now ends the process with SIGKILL instead: the
// files stay as the system holds them (a kill, not a loss).
void ArmKill(long cutAt);
// No loss comes; the event count restarts at 0.
void Disarm();
// The power fails now, as at an armed event (a loss after the last event).
[[noreturn]] void LoseNow();
// Events since the last Arm or Disarm.
long Events();

// ---- Hooks of the stream's file layer --------------------------------------
void Opened(int fd, const char* path, bool created);
void Closed(int fd);
// Called before each event; does not return when it is the armed one.
void Before(Event event);
void Wrote(int fd, int64_t offset, const uint8_t* bytes, size_t count);
void Synced(int fd);
void Truncated(int fd, int64_t size);
void Removed(const char* path);
void DirectorySynced(const char* directory);
// Follows `path` as it is now, when it is not followed yet (a file a
// rename is about to replace).
void Follow(const char* path);
void Renamed(const char* from, const char* to);
#else
inline void Opened(int, const char*, bool) {}
inline void Closed(int) {}
inline void Before(Event) {}
inline void Wrote(int, int64_t, const uint8_t*, size_t) {}
inline void Synced(int) {}
inline void Truncated(int, int64_t) {}
inline void Removed(const char*) {}
inline void DirectorySynced(const char*) {}
inline void Follow(const char*) {}
inline void Renamed(const char*, const char*) {}
#endif

}  // namespace kor::power

#endif  // KORLIB_POWER_LOSS_H
