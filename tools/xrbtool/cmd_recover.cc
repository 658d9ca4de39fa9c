// xrbtool recover: salvage the data points of a file whose create was
// interrupted, that was cut short or whose tail is damaged (BROKEN OUT), or
// roll back an interrupted update (FILE).
#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "output.h"
#include "recover/salvage.h"
#include "xrbfile.h"

namespace xrbtool {

int RunRecover(const RecoverOptions& options) {
    Out out(stdout);
    if (options.out.empty()) {
        if (!options.descriptionFrom.empty())
            throw ToolError("--description-from needs an output file: recover BROKEN OUT --description-from FILE");
        bool rolledBack = false;
        if (xrb::recover::RollBack(options.file, &rolledBack) == 0) FailWithKorError("cannot roll back " + options.file);
        out << (rolledBack ? "rolled back the interrupted update of " : "no interrupted update in ") << options.file
            << "\n";
        out.Flush();
        return kExitOk;
    }
    xrb::recover::Salvaged salvaged;
    if (xrb::recover::Salvage(options.file, options.out, options.descriptionFrom, &salvaged) == 0)
        FailWithKorError("cannot salvage " + options.file + " into " + options.out);
    out << "kept " << salvaged.kept << (salvaged.kept == 1 ? " data point" : " data points") << " of "
        << options.file << " in " << options.out << "; stopped at offset " << salvaged.stoppedAt << ": "
        << salvaged.reason << "\n";
    out.Flush();
    return kExitOk;
}

}  // namespace xrbtool
