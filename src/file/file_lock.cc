#include "file/file_lock.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace xrb::file {

bool LockingEnabled() {
    const char* value = std::getenv(kLockingSwitch);
    if (value == nullptr) return true;
    return !(std::strcmp(value, "0") == 0 || strcasecmp(value, "FALSE") == 0);
}

LockOutcome OpenLocked(RCIo& stream, int mode, bool exclusive, int* descriptor) {
    ReleaseLock(descriptor);
    if (!LockingEnabled()) return stream.open(mode) != 0 ? LockOutcome::kTaken : LockOutcome::kError;
    int holder = 0;
    if (stream.OpenLocked(mode, exclusive ? KOR_LOCK_EXCLUSIVE : KOR_LOCK_SHARED, 0, -1, &holder) == 0) {
        if (holder == KOR_LOCK_SHARED) return LockOutcome::kHeldByReader;
        if (holder == KOR_LOCK_EXCLUSIVE) return LockOutcome::kHeldByWriter;
        return LockOutcome::kError;
    }
    // The copy keeps the lock while the close finishes behind the stream.
    *descriptor = stream.CopyDescriptor();
    if (*descriptor >= 0) return LockOutcome::kTaken;
    stream.Abandon();
    return LockOutcome::kError;
}

void ReleaseLock(int* descriptor) {
    if (*descriptor < 0) return;
    // Closing the last descriptor of the open file gives the lock up.
    ::close(*descriptor);
    *descriptor = -1;
}

}  // namespace xrb::file
