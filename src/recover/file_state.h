// What stands between a file and a reader, apart from its own bytes: another
// process writing it, or an update that was interrupted and that a rollback
// undoes, from the journal beside it or from one left under another of its
// names.
#ifndef XRB_RECOVER_FILE_STATE_H
#define XRB_RECOVER_FILE_STATE_H

#include <string>

namespace xrb::recover {

struct FileState {
    enum class Kind {
        kIdle,                  // nobody writes it, no journal is to be applied
        kBusy,                  // another process holds it for writing
        kInterrupted,           // its journal holds an interrupted update: a rollback restores it
        kInterruptedElsewhere,  // a journal of it under another name holds an interrupted update
    };
    Kind kind = Kind::kIdle;
    std::string holders;  // kBusy: the process ids holding it, when they can be named
    std::string journal;  // kInterrupted, kInterruptedElsewhere: the journal's name
    std::string note;     // a journal beside it that is not applied, and why; empty when none
};

// Looks at `file` without changing it or waiting. 0 with korlib's error
// record when the file or its journal cannot be looked at.
int LookAt(const std::string& file, FileState* state);

}  // namespace xrb::recover

#endif  // XRB_RECOVER_FILE_STATE_H
