// xrbtool info: the header record, the size of the description and a
// verdict on the whole file: complete, partial, being updated by another
// process, an interrupted update, damaged or not an XRB file, each with
// what helps and its exit status.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "commands.h"
#include "output.h"
#include "report/user_texts.h"
#include "xrbfile.h"
#include "xrblib_format.h"
#include "xrbrecover.h"

namespace xrbtool {

namespace {

// The states of a file, each with its exit status.
enum class Verdict { Complete, Partial, Busy, Interrupted, Damaged, Foreign };

// These words end up on the verdict line and in the JSON "verdict" field. Damaged has no case of
// its own and takes the default, so a new enumerator without a case here would be shown as
// damaged.
const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Complete: return "complete";
        case Verdict::Partial: return "partial";
        case Verdict::Busy: return "being updated";
        case Verdict::Interrupted: return "interrupted update";
        case Verdict::Foreign: return xrb::texts::kNotXrbFile;
        default: return "damaged";
    }
}

// Damaged and Foreign share the default, kExitError. Both output formats and the return value of
// RunInfo use this function, so the status shown in the JSON is the one the command ends with.
int ExitStatusOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Complete: return kExitOk;
        case Verdict::Partial: return kExitFinding;
        case Verdict::Busy: return kExitBusy;
        case Verdict::Interrupted: return kExitInterrupted;
        default: return kExitError;
    }
}

// What a salvage of a damaged file would keep (a dry run).
struct SalvagePreview {
    // Stays false when the dry run was not made or failed; the report and the row lists count only
    // when it is true.
    bool ran = false;
    XRBSalvageReport report{};
    std::vector<int64_t> lostRows;
    std::vector<int64_t> changedRows;
};

// Fills the preview from two directions: the call writes the totals into the report, and hands
// over the affected rows one note at a time through the callback. A failed call is not thrown,
// because the verdict must still be printed; it leaves `ran` false and SalvageAdvice then gives
// advice without numbers.
SalvagePreview PreviewSalvage(const std::string& file) {
    SalvagePreview preview;
    struct Collect {
        // The call takes a plain function pointer, so the preview travels as the untyped context
        // and is cast back here. A note that is not of the lost kind is filed as changed.
        static void Add(void* context, const XRBSalvageNote* note) {
            auto* p = static_cast<SalvagePreview*>(context);
            (note->kind == XRB_SALVAGE_LOST ? p->lostRows : p->changedRows).push_back(note->row);
        }
    };
    // The null output path makes this a dry run. The context pointer must be the address of a
    // SalvagePreview, as Add casts it to that type unchecked.
    preview.ran = RFXRBRecoverSalvage(file.c_str(), nullptr, nullptr, 0, &preview.report, &Collect::Add, &preview) != 0;
    return preview;
}

// The rows as "row 3, row 7", at most 10 of them.
std::string RowList(const std::vector<int64_t>& rows, const char* word) {
    std::string text;
    // With 12 rows the first ten are listed and the text ends in " and 2 more"; with exactly ten
    // nothing is added.
    for (size_t i = 0; i < rows.size() && i < 10; ++i) text += (i > 0 ? ", " : "") + (word + std::to_string(rows[i]));
    if (rows.size() > 10) text += " and " + std::to_string(rows.size() - 10) + " more";
    return text;
}

// The recovery advice for a damaged `file`: the command and what it keeps.
std::string SalvageAdvice(const std::string& file, const SalvagePreview& preview) {
    // OUT stands literally in the advice, for the user to replace with a file name.
    const std::string command = "xrbtool recover " + file + " OUT";
    // Without a finished dry run there are no counts to quote, so the advice only says what the
    // command does.
    if (!preview.ran) return command + " writes the data points that hold into the new file OUT";
    const XRBSalvageReport& report = preview.report;
    std::string advice =
        command + " keeps " + std::to_string(report.kept) + " data point" + (report.kept == 1 ? "" : "s");
    // A negative count means there is no header count to compare with, and the clause is left out.
    if (report.claimed >= 0) advice += " of the " + std::to_string(report.claimed) + " the header record counts";
    advice += " in the new file OUT";
    std::string notes;
    // Both lists can be filled: row 3 lost and row 7 changed give " (lost: row 3; changed: row
    // 7)". With neither, no parentheses appear.
    if (!preview.lostRows.empty()) notes = "lost: " + RowList(preview.lostRows, "row ");
    if (!preview.changedRows.empty())
        notes += (notes.empty() ? "" : "; ") + ("changed: " + RowList(preview.changedRows, "row "));
    if (!notes.empty()) advice += " (" + notes + ")";
    return advice;
}

// Unlike RowList this writes the full list, since a program reads it; no rows give "[]".
std::string JsonRows(const std::vector<int64_t>& rows) {
    std::string text = "[";
    for (size_t i = 0; i < rows.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(rows[i]);
    return text + "]";
}

// Why a file is not an XRB file at all: it is empty, or it does not begin
// with a header record's signature. Empty when it does (a damaged XRB file
// is still one).
std::string ForeignReason(const std::string& path, int64_t size) {
    if (size == 0) return xrb::texts::kEmptyFile;
    std::ifstream in(path, std::ios::binary);
    char bytes[KOR_HEADER_SIGNATURE_SIZE] = {};
    in.read(bytes, sizeof bytes);
    // A file shorter than the signature is compared over the bytes it has. One cut off inside a
    // correct signature therefore counts as a damaged XRB file, not as a foreign one.
    const size_t got = static_cast<size_t>(in.gcount());
    if (std::memcmp(bytes, KOR_HEADER_SIGNATURE, got) != 0) return xrb::texts::kNoSignature;
    return "";
}

// Reads every data point in storage order and walks the record links
// through the index; both must give the same points, as many as the header
// record counts. Empty when they do; otherwise the reason.
std::optional<std::string> CheckDataPoints(XrbReader& reader) {
    // The header's count is what the chain, the stored records and the index are measured against;
    // the checks run in that order and the first failure is the reason returned.
    const int64_t expected = reader.record().pointCount;
    try {
        // Called for the ToolError it throws on a bad chain; the count it returns is not needed
        // here.
        reader.CheckedPointCount();  // the chain of records, walked once
    } catch (const ToolError& e) {
        return std::string(e.what());
    }
    // The element comes first in the pair so that std::sort yields the order in which the index is
    // walked. Swapping the two would make sound files fail the comparison below.
    std::vector<std::pair<int32_t, int32_t>> stored;  // (element, node), the index order
    // A damaged header may hold a negative count, which would turn into a huge size when cast; it
    // is raised to 0 first.
    stored.reserve(static_cast<size_t>(std::max<int64_t>(expected, 0)));
    DataPoint point;
    Progress progress("checking", static_cast<uint64_t>(std::max<int64_t>(expected, 0)));
    reader.Rewind();
    int64_t count = 0;
    try {
        while (reader.Next(&point, true)) {
            stored.emplace_back(point.element, point.node);
            ++count;
            progress.Update(static_cast<uint64_t>(count));
            // One point beyond the header's count already settles the mismatch, so the rest of the
            // data is not read.
            if (count > expected) break;
        }
    } catch (const ToolError& e) {
        // The reader names the damaged row; the points in front of it read.
        return std::string(e.what()) + " (" + std::to_string(count) + " data points in front of it read)";
    }
    progress.Finish();
    if (count != expected)
        return "the data area holds " + std::string(count > expected ? "more than " : "") + std::to_string(count) +
               " data points, the header record counts " + std::to_string(expected);

    // Points may be stored in any order, while the index delivers them by element and then node.
    // After sorting, the two sequences can be compared position by position without a lookup.
    std::sort(stored.begin(), stored.end());
    int cursor = 0;
    size_t i = 0;
    int32_t node = 0;
    int32_t element = 0;
    try {
        while (reader.List(&cursor, &node, &element)) {
            // The first test catches a walk that yields more points than are stored, the second a
            // different point. Repeated pairs show up too: stored (1,5), (1,5), (2,3) against a
            // walk of (1,5), (2,3) differ at the second position.
            if (i >= stored.size() || stored[i] != std::make_pair(element, node))
                return "the record links do not lead to the records stored (node " + std::to_string(node) +
                       " element " + std::to_string(element) + ")";
            ++i;
        }
    } catch (const ToolError& e) {
        return std::string("the record links cannot be followed: ") + e.what();
    }
    // What the walk reached did match, but it ended early, so some stored records have no link
    // leading to them.
    if (i != stored.size()) return "the record links reach fewer data points than are stored";
    return std::nullopt;
}

// Names the first broken rule in full and only counts the others, to keep the verdict to one line.
// RunInfo calls it when the library reports the file as partial.
std::string PartialReason(const XrbReader& reader) {
    size_t broken = 0;
    std::optional<XrbReader::RuleResult> first;
    reader.CheckRules([&](const XrbReader::RuleResult& result) {
        if (result.passed) return;
        if (!first) first = result;
        ++broken;
    });
    // The partial mark is stored in the file and the rules are evaluated now, so the two can
    // disagree; the mark decides the verdict.
    if (!first) return "the header record marks the file partial, and every rule holds now";
    std::string reason = first->block + " " + first->key + " = " + FormatValue(first->value) + " breaks " +
                         (first->rule.empty() ? "its rule" : "\"" + first->rule + "\"");
    // `broken` includes the rule already quoted: three broken rules give "and 2 more".
    if (broken > 1) reason += " (and " + std::to_string(broken - 1) + " more; see xrbtool validate)";
    return reason;
}

}  // namespace

// Settles the verdict first and prints afterwards. Trouble in the file's content becomes a verdict
// with a reason, while failing to look at the file at all is thrown as an error.
int RunInfo(const InfoOptions& options) {
    ProbeRegularFile(options.file);
    std::error_code ec;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(options.file, ec));
    if (ec) throw ToolError("cannot open " + options.file + ": " + ec.message());

    // An unreadable header record is not an error yet: the problem is kept as text, because a busy
    // or interrupted file takes precedence over it.
    std::string headerProblem;
    std::optional<HeaderRecord> record = ReadHeaderRecord(options.file, &headerProblem);

    // Another process writing the file, or an interrupted update, comes
    // before what its bytes say.
    XRBFileState state;
    if (RFXRBRecoverState(options.file.c_str(), &state) == 0) FailWithKorError("cannot look at " + options.file);
    Verdict verdict = Verdict::Complete;
    std::string reason;
    std::string recovery;
    // Stays null unless the last branch below opens the file. The data check, the partial test and
    // the description lines depend on it, so a busy or interrupted file skips them.
    std::unique_ptr<XrbReader> reader;
    if (state.state == XRB_FILE_BUSY) {
        verdict = Verdict::Busy;
        reason = std::string("another process is writing it") +
                 (state.holders[0] != '\0' ? " (process " + std::string(state.holders) + ")" : "");
        recovery = "nothing to do: wait until that process has closed the file (fuser " + options.file +
                   " shows who holds it)";
    } else if (state.state == XRB_FILE_INTERRUPTED) {
        verdict = Verdict::Interrupted;
        reason = "an update was interrupted; the journal " + std::string(state.journal) + " holds what it changed";
        recovery = "xrbtool recover " + options.file + " rolls the update back and restores the file as it was";
    } else if (state.state == XRB_FILE_INTERRUPTED_ELSEWHERE) {
        verdict = Verdict::Interrupted;
        const std::string journal = state.journal;
        // Relies on the journal being named after the file with "-journal" added: "a.xrb-journal"
        // gives "a.xrb", the name through which the update can be rolled back.
        const std::string other = journal.substr(0, journal.size() - std::strlen("-journal"));
        reason = "an update made through the name " + other + " was interrupted; the journal " + journal +
                 " holds what it changed";
        // An update of a file of several names is refused, the rollback too.
        recovery = "remove the file's other names (here " + options.file + "), then xrbtool recover " + other +
                   " rolls the update back and restores the file as it was";
    } else if (!record) {
        verdict = Verdict::Damaged;
        // The blank header area is asked about before the signature, because a blank area has no
        // signature either and the file would be called foreign instead of never closed.
        if (HeaderAreaIsBlank(options.file, size)) {
            reason = xrb::texts::kNeverClosed;
        } else if (std::string foreign = ForeignReason(options.file, size); !foreign.empty()) {
            verdict = Verdict::Foreign;
            reason = foreign;
        } else {
            reason = "the header record cannot be read: " + headerProblem;
        }
    } else {
        try {
            // If the constructor throws, `reader` stays null and the file counts as damaged
            // although its header record could be read; the header lines are still printed.
            reader = std::make_unique<XrbReader>(options.file);
        } catch (const ToolError& e) {
            verdict = Verdict::Damaged;
            reason = e.reason();
        }
    }
    // This scan reads the whole data area, which is why the quick option leaves it out. A problem
    // found here replaces the Complete verdict, but `reader` stays open for the counts printed
    // below.
    if (reader && !options.quick) {
        if (std::optional<std::string> problem = CheckDataPoints(*reader)) {
            verdict = Verdict::Damaged;
            reason = *problem;
        }
    }
    // Damage outranks the partial mark: the mark is looked at only while the verdict is still
    // Complete.
    if (reader && verdict == Verdict::Complete && RFXRBLibGetPartial(reader->lib()) != 0) {
        verdict = Verdict::Partial;
        reason = PartialReason(*reader);
    }

    // A damaged file with bytes behind the header area: a salvage keeps
    // every point that is sound.
    SalvagePreview preview;
    if (verdict == Verdict::Damaged && size > XRB_DATA_START) {
        preview = PreviewSalvage(options.file);
        recovery = SalvageAdvice(options.file, preview);
    }

    // Nothing is written before this point, so an exception thrown above leaves no half-printed
    // report.
    Out out(stdout);
    if (options.format == Format::Json) {
        out << "{\"file\": " << JsonString(options.file) << ", \"size\": " << size << ", \"header_record\": ";
        if (record) {
            out << "{\"file_id\": " << record->fileId << ", \"major_revision\": " << record->majorRevision
                << ", \"sub_version\": " << record->subVersion << ", \"operating_system\": " << record->opSys
                << ", \"byte_order\": " << JsonString(ByteOrderName(record->opSys))
                << ", \"creation_time\": " << record->creationTime << ", \"update_time\": " << record->updateTime
                << ", \"point_count\": " << record->pointCount << ", \"data_end\": " << record->dataEnd
                << ", \"partial\": " << int{record->partial} << ", \"data_source\": " << int{record->dataSource}
                << ", \"user_heading\": " << JsonString(record->userHeading)
                << ", \"worst_calculation_point\": " << record->worstCalPoint << "}";
        } else {
            // The key stays with a null value, here and in the fields below, so that a program
            // finds the same keys whatever the verdict.
            out << "null";
        }
        if (reader) {
            // The description lies behind the data and runs to the end of the file: a size of 5000
            // with a data end of 4200 gives 800 bytes.
            out << ", \"load_cases\": " << reader->loadCaseCount() << ", \"materials\": " << reader->materialCount()
                << ", \"block_area_size\": " << (size - reader->record().dataEnd);
        } else {
            out << ", \"load_cases\": null, \"materials\": null, \"block_area_size\": null";
        }
        // Says whether the scan was made, not whether it passed; the verdict tells that.
        out << ", \"data_checked\": " << (reader && !options.quick ? "true" : "false");
        out << ", \"verdict\": " << JsonString(VerdictName(verdict)) << ", \"reason\": " << JsonString(reason)
            << ", \"recovery\": " << (recovery.empty() ? "null" : JsonString(recovery))
            << ", \"exit_status\": " << ExitStatusOf(verdict) << ", \"salvage\": ";
        if (preview.ran) {
            out << "{\"kept\": " << preview.report.kept << ", \"claimed\": " << preview.report.claimed
                << ", \"lost_rows\": " << JsonRows(preview.lostRows)
                << ", \"changed_rows\": " << JsonRows(preview.changedRows) << "}";
        } else {
            out << "null";
        }
        out << ", \"journal_note\": " << (state.note[0] == '\0' ? "null" : JsonString(state.note)) << "}\n";
    } else {
        // Pads the label to 26 columns, or by one blank if it is longer. "worst calculation point"
        // has 23 characters and gets three blanks.
        auto line = [&out](const char* label, const std::string& value) {
            std::string padded = label;
            padded.resize(std::max<size_t>(padded.size() + 1, 26), ' ');
            out << padded << value << '\n';
        };
        line("file", options.file);
        line("size", std::to_string(size) + " bytes");
        if (record) {
            line("file id", std::to_string(record->fileId));
            line("major revision", std::to_string(record->majorRevision));
            line("sub-version", std::to_string(record->subVersion));
            line("operating system", std::to_string(record->opSys) + " (" + ByteOrderName(record->opSys) + ")");
            line("created", FormatTime(record->creationTime));
            line("updated", FormatTime(record->updateTime));
            line("point count", std::to_string(record->pointCount));
            line("data end", std::to_string(record->dataEnd));
            line("partial", std::to_string(record->partial));
            line("data source", std::to_string(record->dataSource));
            line("user heading", "\"" + record->userHeading + "\"");
            line("worst calculation point", std::to_string(record->worstCalPoint));
        }
        if (reader) {
            line("load cases", std::to_string(reader->loadCaseCount()));
            line("materials", std::to_string(reader->materialCount()));
            line("description", std::to_string(size - reader->record().dataEnd) + " bytes from offset " +
                                    std::to_string(reader->record().dataEnd));
        }
        std::string text = VerdictName(verdict);
        if (!reason.empty()) text += ": " + reason;
        // Only these two verdicts could be taken to vouch for the data points, so a quick run adds
        // the reservation to them.
        if (reader && options.quick && (verdict == Verdict::Complete || verdict == Verdict::Partial))
            text += " (data points not checked)";
        line("verdict", text);
        if (!recovery.empty()) line("recovery", recovery);
        if (state.note[0] != '\0') line("journal", state.note);
    }
    out.Flush();
    return ExitStatusOf(verdict);
}

}  // namespace xrbtool
