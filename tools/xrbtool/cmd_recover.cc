// xrbtool recover: salvage the data points of a file whose create was
// interrupted, that was cut short or that is damaged (BROKEN OUT), or roll
// back an interrupted update (FILE), through the calls of xrbrecover.h.
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "output.h"
#include "report/user_texts.h"
#include "xrbfile.h"
#include "xrbrecover.h"

namespace xrbtool {
namespace {

// A count of 1 takes the singular; 0 and larger counts take the plural, as in "0 data points".
std::string Points(int64_t n) { return std::to_string(n) + (n == 1 ? " data point" : " data points"); }

// Why the broken file's description could not be read, in the words the
// other commands use for a file that is no XRB file.
std::string DescriptionLoss(const std::string& account) {
    const char* words = xrb::texts::ForeignHeaderWords(account.c_str());
    return words != nullptr ? std::string(xrb::texts::kNotXrbFile) + ": " + words : account;
}

// A failed call on `file`: exit status kExitBusy when another process is
// writing it, else kExitError.
[[noreturn]] void Fail(const std::string& what, const std::string& file) {
    const xrb::Error error = xrb::Error::last("");
    XRBFileState state;
    const bool busy =
        error.code() == KOR_ERR_STATE && RFXRBRecoverState(file.c_str(), &state) != 0 && state.state == XRB_FILE_BUSY;
    throw ToolError(what + ": " + Describe(error), busy ? kExitBusy : kExitError, Internals(error));
}

}  // namespace

int RunRecover(const RecoverOptions& options) {
    Out out(stdout);
    if (options.out.empty()) {
        if (!options.descriptionFrom.empty())
            throw ToolError("--description-from needs an output file: recover BROKEN OUT --description-from FILE");
        if (options.force) throw ToolError("--force needs an output file: recover BROKEN OUT --force");
        int rolledBack = 0;
        if (RFXRBRecoverRollBack(options.file.c_str(), &rolledBack) == 0) {
            const xrb::Error error = xrb::Error::last("");
            std::error_code ec;
            const auto size = std::filesystem::file_size(options.file, ec);
            if (error.code() == KOR_ERR_FORMAT && !ec)
                throw UnreadableFile(options.file, static_cast<int64_t>(size), error);
            Fail("cannot roll back " + options.file, options.file);
        }
        out << (rolledBack != 0 ? "rolled back the interrupted update of " : "no interrupted update in ")
            << options.file << "\n";
        out.Flush();
        return kExitOk;
    }
    XRBSalvageReport report;
    // The notes are printed in file order behind the summary line.
    struct Noted {
        std::vector<std::string> lines;
        static void Add(void* context, const XRBSalvageNote* note) {
            char head[160];
            std::snprintf(head, sizeof head, "%s row %" PRId64 " at offset %" PRId64 " (%" PRId64 " bytes): ",
                          note->kind == XRB_SALVAGE_LOST ? "lost" : "changed", note->row, note->offset, note->bytes);
            static_cast<Noted*>(context)->lines.push_back(head + std::string(note->what));
        }
    } noted;
    if (RFXRBRecoverSalvage(options.file.c_str(), options.out.c_str(), options.descriptionFrom.c_str(),
                            options.force ? XRB_SALVAGE_REPLACE : 0, &report, &Noted::Add, &noted) == 0)
        Fail("cannot salvage " + options.file + " into " + options.out, options.file);
    out << "kept " << Points(report.kept) << " of " << options.file << " in " << options.out << "; stopped at offset "
        << report.stoppedAt << ": " << report.reason << "\n";
    for (const std::string& line : noted.lines) out << line << "\n";
    if (report.claimed > report.kept)
        out << "lost " << Points(report.claimed - report.kept) << " of the " << report.claimed
            << " the header record counts\n";
    switch (report.description) {
        case XRB_SALVAGE_DESCRIPTION_GIVEN: out << "description: that of " << options.descriptionFrom << "\n"; break;
        case XRB_SALVAGE_DESCRIPTION_OWN: out << "description: that of " << options.file << "\n"; break;
        default:
            out << "description: lost (" << DescriptionLoss(report.descriptionLost) << "); " << options.out
                << " holds the schema defaults; --description-from FILE gives it the description of FILE\n";
            break;
    }
    out.Flush();
    return report.complete != 0 ? kExitOk : kExitFinding;
}

}  // namespace xrbtool
