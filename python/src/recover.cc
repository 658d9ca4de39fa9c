// xrb.recover and xrb.roll_back: the salvage and the rollback of
// xrbrecover.h, and the claim of a door's output file, for Python.
#include <memory>

#include "recover/output_target.h"
#include "report/user_texts.h"
#include "xrb_py.h"
#include "xrbrecover.h"

namespace xrbpy {
namespace {

// A str or os.PathLike as the file system's bytes.
std::string FileName(py::handle path) {
    // Python's os.fsencode applies the file system's encoding and its error handler, so names that
    // are not valid text still reach the same file. An object that is no path raises TypeError
    // there. This needs the interpreter lock, so callers convert their paths before they release
    // it.
    std::string name = py::cast<std::string>(py::bytes(py::module_::import("os").attr("fsencode")(path)));
    // The library takes paths as C strings, which end at the first NUL: without this check
    // "a.xrb", NUL, "b" would quietly name the file "a.xrb".
    if (name.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
    return name;
}

// What xrb.recover gives back. It unpacks as (kept, stopped_at, reason).
struct Salvaged {
    // The braces zero the report, so no field is read uninitialised.
    XRBSalvageReport report{};
    std::vector<xrb::SalvageNote> notes;
};

// The note callback of RFXRBRecoverSalvage: each note into the vector of
// notes `context`.
void CollectNote(void* context, const XRBSalvageNote* n) {
    // The text is copied into a string, null becoming an empty one, so a note does not depend on
    // how long the library keeps its buffer. This callback runs while the interpreter lock is
    // released and so must touch C++ objects only, never Python ones.
    static_cast<std::vector<xrb::SalvageNote>*>(context)->push_back(
        xrb::SalvageNote{n->kind, n->row, n->offset, n->bytes, n->what != nullptr ? n->what : ""});
}

// The claim of a door's output file (src/recover/output_target.h), held
// while Python writes it.
class OutputClaim {
public:
    void Claim(const std::string& target, const std::vector<std::string>& inputs, bool replacesXrb) {
        // A claim that is refused counts as 0 in Call, which then throws the recorded error.
        Call("xrb.claim_output", [&] { return claim_.Claim(target, inputs, replacesXrb, true); });
    }
    void Release() { claim_.Release(); }
    bool Created() const { return claim_.created(); }

private:
    xrb::recover::OutputTarget claim_;
};

}  // namespace

void RegisterRecover(py::module_& m) {
    py::class_<OutputClaim>(m, "OutputClaim", "The claim of an output file: its lock, held until release().")
        .def("release", &OutputClaim::Release, "Gives the output file's lock up.")
        .def_property_readonly("created", &OutputClaim::Created, "Whether the claim created the file (empty).");
    m.def(
        "claim_output",
        [](py::handle targetPath, const py::iterable& inputPaths, bool replacesXrb) {
            // Target and inputs are all converted before anything is claimed, so a bad path among
            // the inputs raises without the target having been locked or created.
            const std::string target = FileName(targetPath);
            std::vector<std::string> inputs;
            for (const py::handle input : inputPaths) inputs.push_back(FileName(input));
            auto claim = std::make_unique<OutputClaim>();
            // Only the target is listed as a file in use, so a refusal by the operating system is
            // reported against it. If the claim throws, the unique_ptr destroys the object and
            // Python never sees it.
            OnFiles({{target, XRB_MODE_CREATE}}, [&] { claim->Claim(target, inputs, replacesXrb); });
            return claim;
        },
        py::arg("target"), py::arg("inputs"), py::arg("replaces_xrb") = false,
        "Claims the file `target` that a door writes from `inputs`: takes its exclusive lock (created empty when "
        "there is none) and refuses, with xrb.Error naming it, a target that is an input, is named as a journal, "
        "is held by another session or, unless replaces_xrb, is an XRB file.");
    py::class_<Salvaged>(m, "Salvaged",
                         "What xrb.recover did. Unpacks as (kept, stopped_at, reason); `notes` lists each stretch "
                         "lost and each point kept with a value changed as (kind, row, offset, bytes, what), kind "
                         "'lost' or 'changed', in file order.")
        .def_property_readonly("kept", [](const Salvaged& s) { return s.report.kept; })
        .def_property_readonly("claimed", [](const Salvaged& s) { return s.report.claimed; })
        .def_property_readonly("lost", [](const Salvaged& s) { return s.report.lost; })
        .def_property_readonly("changed", [](const Salvaged& s) { return s.report.changed; })
        .def_property_readonly("stopped_at", [](const Salvaged& s) { return s.report.stoppedAt; })
        .def_property_readonly("reason", [](const Salvaged& s) { return ToPy(s.report.reason); })
        .def_property_readonly("complete", [](const Salvaged& s) { return s.report.complete != 0; })
        .def_property_readonly("notes",
                               [](const Salvaged& s) {
                                   // A new list is built on each access, so a caller who changes
                                   // it leaves the stored notes alone, and a loop should fetch it
                                   // once.
                                   py::list notes;
                                   // Any kind other than XRB_SALVAGE_LOST reads as "changed"; a
                                   // new kind in the library would need its own word here.
                                   for (const xrb::SalvageNote& n : s.notes)
                                       notes.append(py::make_tuple(n.kind == XRB_SALVAGE_LOST ? "lost" : "changed",
                                                                   n.row, n.offset, n.bytes, ToPy(n.what.c_str())));
                                   return notes;
                               })
        .def("__len__", [](const Salvaged&) { return 3; })
        .def("__iter__",
             [](const Salvaged& s) {
                 // Iteration is what lets "kept, stopped_at, reason = result" work. The tuple must
                 // keep as many items as __len__ reports, and their order is part of the Python
                 // interface.
                 return py::iter(py::make_tuple(s.report.kept, s.report.stoppedAt, ToPy(s.report.reason)));
             })
        .def("__repr__", [](const Salvaged& s) {
            return "Salvaged(kept=" + std::to_string(s.report.kept) + ", lost=" + std::to_string(s.report.lost) +
                   ", changed=" + std::to_string(s.report.changed) +
                   ", stopped_at=" + std::to_string(s.report.stoppedAt) + ")";
        });
    m.def(
        "recover",
        [](py::handle brokenPath, py::handle outPath, py::handle descriptionPath, bool force) {
            const std::string broken = FileName(brokenPath);
            const std::string out = FileName(outPath);
            const std::string descriptionFrom = descriptionPath.is_none() ? "" : FileName(descriptionPath);
            Salvaged salvaged;
            // The broken file is read, OUT created, the description read
            // from its file; damage found is that file's (the broken file's
            // own damage is what the walk steps over).
            std::vector<FileUse> uses{{broken, XRB_MODE_READ}, {out, XRB_MODE_CREATE}};
            // The description's file has to go in last, because the index passed after the call,
            // uses.size() - 1, picks the file blamed for bytes that fail their check. With a
            // description there are three entries and index 2 is that file; without one there are
            // two and index 1 is `out`. The broken file, at index 0, is never the one picked.
            if (!descriptionFrom.empty()) uses.push_back({descriptionFrom, XRB_MODE_READ});
            OnFiles(
                uses,
                [&] {
                    Call("xrb.recover", [&] {
                        // The lock is given up for the library call alone. It is held again when
                        // this lambda returns, before Call throws and OnFiles builds the Python
                        // exception, both of which happen on the same thread, as the error record
                        // belongs to the thread.
                        py::gil_scoped_release unlocked;
                        return RFXRBRecoverSalvage(broken.c_str(), out.c_str(), descriptionFrom.c_str(),
                                                   force ? XRB_SALVAGE_REPLACE : 0, &salvaged.report, &CollectNote,
                                                   &salvaged.notes);
                    });
                },
                uses.size() - 1);
            // By now the salvage has succeeded, so a lost description is worth a warning but not
            // an error.
            if (salvaged.report.description == XRB_SALVAGE_DESCRIPTION_DEFAULTS) {
                // When there are words for the foreign header found, the reason says the file is
                // no XRB file and what it looks like; on null, the library's own text is used as
                // it stands.
                const char* words = xrb::texts::ForeignHeaderWords(salvaged.report.descriptionLost);
                const std::string why = words != nullptr ? std::string(xrb::texts::kNotXrbFile) + ": " + words
                                                         : std::string(salvaged.report.descriptionLost);
                const std::string text = "the description of the salvaged file is lost (" + why + "); " + out +
                                         " holds the schema defaults; pass description_from= to give it one";
                // A nonzero result means that the user's warning filters turned the warning into
                // an exception. It is then passed on, and the caller gets no Salvaged although
                // `out` has been written.
                if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
            }
            return salvaged;
        },
        py::arg("broken"), py::arg("out"), py::arg("description_from") = py::none(), py::arg("force") = false,
        "Salvages the data points of `broken` (a file whose create was interrupted, cut short or damaged) into "
        "the new file `out`: every point whose record, histogram and link check out is kept, a damaged point "
        "costs only itself, and a real that is not finite is kept as -3.40282347e+38 (see the notes). `out` gets "
        "the description of `description_from`, or else of `broken` itself when it can be read (a UserWarning "
        "says when it cannot, and `out` then holds the schema defaults), and the permission bits of `broken`; it "
        "is written to a temporary file beside it and renamed into place, so that it is whole or untouched. "
        "Raises xrb.Error when `out` is `broken` or its journal under any name, is named as a journal, is open in a "
        "session of the library (its lock is taken before it is replaced), when `out` exists and `force` is "
        "false, when another process is writing `broken`, or when a file cannot be read or written. Returns an "
        "xrb.Salvaged, which unpacks as (points kept, offset where the walk ended, why it ended there).");
    m.def(
        "_file_state",
        [](py::handle path) {
            const std::string file = FileName(path);
            XRBFileState state;
            // Unlike the salvage, this call keeps the interpreter lock, so other Python threads
            // wait for it. The state is read only after it succeeds, since a failure leaves by an
            // exception.
            OnFiles({{file, XRB_MODE_READ}},
                    [&] { Call("xrb.state", [&] { return RFXRBRecoverState(file.c_str(), &state); }); });
            // The names are indexed by the state's number, so their order must follow the
            // XRB_FILE_ constants, with one name for each up to XRB_FILE_INTERRUPTED_ELSEWHERE.
            const char* names[] = {"idle", "busy", "interrupted", "interrupted elsewhere"};
            // A number outside the table reads as "idle" instead of indexing past its end.
            const int kind = state.state >= 0 && state.state <= XRB_FILE_INTERRUPTED_ELSEWHERE ? state.state : 0;
            return py::make_tuple(names[kind], ToPy(state.holders), ToPy(state.journal), ToPy(state.note));
        },
        py::arg("file"),
        "(state, holders, journal, note) of RFXRBRecoverState: whether another process writes `file` or an "
        "update of it is to be rolled back; see xrb.state.");
    m.def(
        "_salvage_preview",
        [](py::handle path) {
            const std::string file = FileName(path);
            Salvaged salvaged;
            // Errors here carry the name xrb.state, the function a Python user called, not that of
            // this helper.
            OnFiles({{file, XRB_MODE_READ}}, [&] {
                Call("xrb.state", [&] {
                    py::gil_scoped_release unlocked;
                    // The null output path makes this a trial run of the same walk as xrb.recover,
                    // with the report and notes filled in the same way.
                    return RFXRBRecoverSalvage(file.c_str(), nullptr, nullptr, 0, &salvaged.report, &CollectNote,
                                               &salvaged.notes);
                });
            });
            return salvaged;
        },
        py::arg("file"), "What xrb.recover would keep of `file`, as an xrb.Salvaged; nothing is written.");
    m.def(
        "roll_back",
        [](py::handle path) {
            const std::string file = FileName(path);
            // The status of the call tells only success or failure; whether there was a journal to
            // apply comes back here. A file with nothing to roll back therefore gives False, not
            // an exception.
            int rolledBack = 0;
            // The mode is update, not read, because rolling back writes to the file, and a refusal
            // by the operating system is judged by that use.
            OnFiles({{file, XRB_MODE_UPDATE}},
                    [&] { Call("xrb.roll_back", [&] { return RFXRBRecoverRollBack(file.c_str(), &rolledBack); }); });
            return rolledBack != 0;
        },
        py::arg("file"),
        "Rolls back an interrupted update of `file` from its journal; True when there was one to roll back.");
}

}  // namespace xrbpy
