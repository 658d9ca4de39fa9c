// xrbtool recover: salvage the data points of a file whose create was
// interrupted, that was cut short or whose tail is damaged (BROKEN OUT), or
// roll back an interrupted update (FILE).
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "output.h"
#include "recover/salvage.h"
#include "report/user_texts.h"
#include "xrbfile.h"

namespace xrbtool {
namespace {

std::string Points(int64_t n) { return std::to_string(n) + (n == 1 ? " data point" : " data points"); }

// Why the broken file's description could not be read, in the words the
// other commands use for a file that is no XRB file.
std::string DescriptionLoss(const std::string& account) {
    const char* words = xrb::texts::ForeignHeaderWords(account.c_str());
    return words != nullptr ? std::string(xrb::texts::kNotXrbFile) + ": " + words : account;
}

}  // namespace

int RunRecover(const RecoverOptions& options) {
    Out out(stdout);
    if (options.out.empty()) {
        if (!options.descriptionFrom.empty())
            throw ToolError("--description-from needs an output file: recover BROKEN OUT --description-from FILE");
        if (options.force) throw ToolError("--force needs an output file: recover BROKEN OUT --force");
        bool rolledBack = false;
        if (xrb::recover::RollBack(options.file, &rolledBack) == 0) {
            const xrb::Error error = xrb::Error::last("");
            std::error_code ec;
            const auto size = std::filesystem::file_size(options.file, ec);
            if (error.code() == KOR_ERR_FORMAT && !ec)
                throw UnreadableFile(options.file, static_cast<int64_t>(size), error);
            throw ToolError("cannot roll back " + options.file + ": " + Describe(error), Internals(error));
        }
        out << (rolledBack ? "rolled back the interrupted update of " : "no interrupted update in ") << options.file
            << "\n";
        out.Flush();
        return kExitOk;
    }
    xrb::recover::SalvageOptions salvage;
    salvage.descriptionFrom = options.descriptionFrom;
    salvage.replace = options.force;
    xrb::recover::Salvaged salvaged;
    if (xrb::recover::Salvage(options.file, options.out, salvage, &salvaged) == 0)
        FailWithKorError("cannot salvage " + options.file + " into " + options.out);
    out << "kept " << Points(salvaged.kept) << " of " << options.file << " in " << options.out << "; stopped at offset "
        << salvaged.stoppedAt << ": " << salvaged.reason << "\n";
    if (salvaged.claimed > salvaged.kept)
        out << "lost " << Points(salvaged.claimed - salvaged.kept) << " of the " << salvaged.claimed
            << " the header record counts\n";
    switch (salvaged.description) {
        case xrb::recover::DescriptionSource::kGiven:
            out << "description: that of " << options.descriptionFrom << "\n";
            break;
        case xrb::recover::DescriptionSource::kOwn: out << "description: that of " << options.file << "\n"; break;
        case xrb::recover::DescriptionSource::kDefaults:
            out << "description: lost (" << DescriptionLoss(salvaged.descriptionLost) << "); " << options.out
                << " holds the schema defaults; --description-from FILE gives it the description of FILE\n";
            break;
    }
    out.Flush();
    return salvaged.Complete() ? kExitOk : kExitFinding;
}

}  // namespace xrbtool
