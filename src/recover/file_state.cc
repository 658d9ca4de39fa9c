#include "recover/file_state.h"

#include "file/file_lock.h"
#include "file/journal.h"
#include "korlib.h"

namespace xrb::recover {

int LookAt(const std::string& file, FileState* state) {
    *state = FileState{};
    if (file::ProbeLock(file, file::LockKind::kShared) == file::LockOutcome::kHeldByWriter) {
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
        case journal::Found::kForeign:
        case journal::Found::kUnbound:
            state->note = "the journal " + journal::PathOf(file) + " is not applied: " + why;
            break;
        case journal::Found::kNone: break;
    }
    for (const std::string& other : journal::BoundElsewhere(file)) {
        state->kind = FileState::Kind::kInterruptedElsewhere;
        state->journal = other;
        return 1;
    }
    return 1;
}

}  // namespace xrb::recover
