// The calls of xrbrecover.h: each checks its arguments, then runs one
// operation of recover/salvage.h inside the guard of the export frame
// (api/frame.h), so that whatever it throws is 0 with XRB_ERR_NO_MEMORY
// under the call's name.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/frame.h"
#include "recover/file_state.h"
#include "recover/salvage.h"
#include "report/function_names.h"
#include "report/report.h"
#include "xrbrecover.h"

namespace {

constexpr const char* kSalvageName = xrb::names::kRecoverSalvage;
constexpr const char* kRollBackName = xrb::names::kRecoverRollBack;
constexpr const char* kStateName = xrb::names::kRecoverState;

// Runs one operation behind the export frame's guard, with 0 as the result when the body throws.
// The bodies build strings and vectors, so even an out-of-memory throw must end here. The function
// is noexcept, so an exception that got past the guard would end the process.
template <typename Body>
int Guarded(const char* name, const Body& body) noexcept {
    return xrb::Guard(name, 0, body);
}

// Copies as much of the text as fits and always ends it with a null byte. The array size is
// deduced, so a plain pointer does not compile. A 10-byte text for a char[8] gives n = min(10, 7)
// = 7: bytes 0 to 6 are copied and to[7] is the null. The cut is by bytes and may split a
// multi-byte character.
template <size_t N>
void CopyText(const std::string& text, char (&to)[N]) {
    const size_t n = std::min(text.size(), sizeof to - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

int Description(xrb::recover::DescriptionSource source) {
    switch (source) {
        case xrb::recover::DescriptionSource::kGiven: return XRB_SALVAGE_DESCRIPTION_GIVEN;
        case xrb::recover::DescriptionSource::kOwn: return XRB_SALVAGE_DESCRIPTION_OWN;
        // Leaves the switch for the shared return below, which also serves a value outside the
        // enumerators.
        case xrb::recover::DescriptionSource::kDefaults: break;
    }
    return XRB_SALVAGE_DESCRIPTION_DEFAULTS;
}

void Fill(const xrb::recover::Salvaged& s, XRBSalvageReport* report) {
    *report = XRBSalvageReport{};
    report->kept = s.kept;
    report->claimed = s.claimed;
    report->lost = s.lost;
    report->changed = s.changed;
    report->stoppedAt = s.stoppedAt;
    report->complete = s.Complete() ? 1 : 0;
    report->description = Description(s.description);
    CopyText(s.reason, report->reason);
    CopyText(s.descriptionLost, report->descriptionLost);
}

}  // namespace

extern "C" {

XRBBULK_API int RFXRBRecoverSalvage(const char* broken, const char* out, const char* descriptionFrom, int flags,
                                    XRBSalvageReport* report, XRBSalvageNoteFn note, void* context) {
    // Cleared before the argument checks, so a refused call leaves an empty report and not the
    // values of an earlier one.
    if (report != nullptr) *report = XRBSalvageReport{};
    if (broken == nullptr) return xrb::RefuseArgument(kSalvageName, "broken is null");
    // A null name asks for a dry run, so an empty one is refused here and cannot be mistaken for
    // that request.
    if (out != nullptr && *out == '\0')
        return xrb::RefuseArgument(kSalvageName, "out is empty: give a file name, or null for a dry run");
    if ((flags & ~XRB_SALVAGE_REPLACE) != 0)
        return xrb::RefuseArgument(kSalvageName, "flags %d holds an unknown flag", flags);
    return Guarded(kSalvageName, [&] {
        xrb::recover::SalvageOptions options;
        options.descriptionFrom = descriptionFrom != nullptr ? descriptionFrom : "";
        options.replace = (flags & XRB_SALVAGE_REPLACE) != 0;
        xrb::recover::Salvaged salvaged;
        const int ok = xrb::recover::Salvage(broken, out != nullptr ? out : "", options, &salvaged);
        // Filled whatever Salvage returned, so a caller can read the reason after a failure too.
        // If Salvage throws, this is skipped and the report stays cleared.
        if (report != nullptr) Fill(salvaged, report);
        if (ok != 0 && note != nullptr) {
            for (const xrb::recover::SalvageNote& n : salvaged.notes) {
                // The note and its text live only during the callback: `what` points into
                // `salvaged`, which is destroyed when this body ends. A callback that keeps the
                // text must copy it.
                const XRBSalvageNote given{
                    n.kind == xrb::recover::SalvageNote::Kind::kLost ? XRB_SALVAGE_LOST : XRB_SALVAGE_CHANGED, n.row,
                    n.offset, n.bytes, n.what.c_str()};
                note(context, &given);
            }
        }
        return ok;
    });
}

XRBBULK_API int RFXRBRecoverRollBack(const char* file, int* rolledBack) {
    if (rolledBack != nullptr) *rolledBack = 0;
    if (file == nullptr) return xrb::RefuseArgument(kRollBackName, "file is null");
    return Guarded(kRollBackName, [&] {
        bool undone = false;
        const int ok = xrb::recover::RollBack(file, &undone);
        // Set on failure as well: the return value says whether the call worked, this one whether
        // an update was undone.
        if (rolledBack != nullptr) *rolledBack = undone ? 1 : 0;
        return ok;
    });
}

XRBBULK_API int RFXRBRecoverState(const char* file, XRBFileState* state) {
    if (state != nullptr) *state = XRBFileState{};
    if (file == nullptr) return xrb::RefuseArgument(kStateName, "file is null");
    if (state == nullptr) return xrb::RefuseArgument(kStateName, "state is null");
    return Guarded(kStateName, [&] {
        xrb::recover::FileState found;
        // The caller's state is written only after a successful look, so on failure it stays as
        // cleared above.
        if (xrb::recover::LookAt(file, &found) == 0) return 0;
        switch (found.kind) {
            case xrb::recover::FileState::Kind::kIdle: state->state = XRB_FILE_IDLE; break;
            case xrb::recover::FileState::Kind::kBusy: state->state = XRB_FILE_BUSY; break;
            case xrb::recover::FileState::Kind::kInterrupted: state->state = XRB_FILE_INTERRUPTED; break;
            case xrb::recover::FileState::Kind::kInterruptedElsewhere:
                state->state = XRB_FILE_INTERRUPTED_ELSEWHERE;
                break;
        }
        // Names longer than the caller's arrays are cut by CopyText, so a very long journal path
        // may arrive incomplete.
        CopyText(found.holders, state->holders);
        CopyText(found.journal, state->journal);
        CopyText(found.note, state->note);
        return 1;
    });
}

}  // extern "C"
