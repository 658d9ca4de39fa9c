/*
 * Finds out which state a file is in by asking in a fixed order: is it a regular file, does a
 * writer hold it, does the journal beside it hold an interrupted update, does one under another
 * name. The first answer that settles the state ends the look, so the order is also the
 * precedence. A file for which nothing is found keeps the idle state set at the start.
 */
#include "recover/file_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "file/file_lock.h"
#include "file/journal.h"
#include "korlib.h"
#include "utility/file_kind.h"

namespace xrb::recover {

namespace {

constexpr const char* kFunction = "xrb::recover::LookAt";

}  // namespace

int LookAt(const std::string& file, FileState* state) {
    *state = FileState{};
    // Only a regular file is looked at: a FIFO would block the open.
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        return RFErrorSet(KOR_ERR_IO, ("cannot look at '" + file + "': " + std::strerror(errno)).c_str(), kFunction, 0);
    if (!S_ISREG(info.st_mode))
        return RFErrorSet(KOR_ERR_ARGUMENT,
                          ("'" + file + "' is " + kor::FileKindText(info.st_mode) + ", not an XRB file").c_str(),
                          kFunction, 0);
    // Asked before any journal is read, so a file held by a writer is reported busy whatever lies
    // beside it.
    if (file::ProbeLock(file) == file::LockOutcome::kHeldByWriter) {
        state->kind = FileState::Kind::kBusy;
        state->holders = file::LockHolders(file);
        return 1;
    }
    RCIo data;
    data.SetFilename(file.c_str());
    if (data.open(KOR_MODE_READ) == 0) return 0;
    journal::Found found = journal::Found::kNone;
    journal::Saved saved;
    std::string why;
    if (journal::Look(file, &found, &saved, &why, &data) == 0) return 0;
    switch (found) {
        case journal::Found::kValid:
            state->kind = FileState::Kind::kInterrupted;
            state->journal = journal::PathOf(file);
            return 1;
        case journal::Found::kDamaged:
        case journal::Found::kNotJournal:
        case journal::Found::kForeign:
        case journal::Found::kUnbound:
            // Only the note is set and the search goes on, so a result can carry this note and
            // still be kInterruptedElsewhere.
            state->note = "the journal " + journal::PathOf(file) + " is not applied: " + why;
            break;
        case journal::Found::kNone: break;
    }
    // Returns in its first pass: only the first such journal is named, even when there are
    // several.
    for (const std::string& other : journal::BoundElsewhere(file)) {
        state->kind = FileState::Kind::kInterruptedElsewhere;
        state->journal = other;
        return 1;
    }
    return 1;
}

}  // namespace xrb::recover
