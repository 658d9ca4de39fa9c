// xrb.recover and xrb.roll_back: the salvage walk and the rollback of
// src/recover, for Python.
#include <memory>

#include "recover/output_target.h"
#include "recover/salvage.h"
#include "xrb_py.h"

namespace xrbpy {
namespace {

// A str or os.PathLike as the file system's bytes.
std::string FileName(py::handle path) {
    std::string name = py::cast<std::string>(py::bytes(py::module_::import("os").attr("fsencode")(path)));
    if (name.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
    return name;
}

// The claim of a door's output file (src/recover/output_target.h), held
// while Python writes it.
class OutputClaim {
public:
    void Claim(const std::string& target, const std::vector<std::string>& inputs, bool replacesXrb) {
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
            const std::string target = FileName(targetPath);
            std::vector<std::string> inputs;
            for (const py::handle input : inputPaths) inputs.push_back(FileName(input));
            auto claim = std::make_unique<OutputClaim>();
            OnFiles({{target, XRB_MODE_CREATE}}, [&] { claim->Claim(target, inputs, replacesXrb); });
            return claim;
        },
        py::arg("target"), py::arg("inputs"), py::arg("replaces_xrb") = false,
        "Claims the file `target` that a door writes from `inputs`: takes its exclusive lock (created empty when "
        "there is none) and refuses, with xrb.Error naming it, a target that is an input, is named as a journal, "
        "is held by another session or, unless replaces_xrb, is an XRB file.");
    m.def(
        "recover",
        [](py::handle brokenPath, py::handle outPath, py::handle descriptionPath, bool force) {
            const std::string broken = FileName(brokenPath);
            xrb::recover::SalvageOptions options;
            const std::string out = FileName(outPath);
            options.descriptionFrom = descriptionPath.is_none() ? "" : FileName(descriptionPath);
            options.replace = force;
            xrb::recover::Salvaged salvaged;
            // The broken file is read, OUT created, the description read
            // from its file; damage found is that file's (the broken file's
            // own damage is what the walk steps over).
            std::vector<FileUse> uses{{broken, XRB_MODE_READ}, {out, XRB_MODE_CREATE}};
            if (!options.descriptionFrom.empty()) uses.push_back({options.descriptionFrom, XRB_MODE_READ});
            OnFiles(
                uses,
                [&] {
                    Call("xrb.recover", [&] {
                        py::gil_scoped_release unlocked;
                        return xrb::recover::Salvage(broken, out, options, &salvaged);
                    });
                },
                uses.size() - 1);
            if (salvaged.description == xrb::recover::DescriptionSource::kDefaults) {
                const std::string text = "the description of the salvaged file is lost (" + salvaged.descriptionLost +
                                         "); " + out +
                                         " holds the schema defaults; pass description_from= to give it one";
                if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
            }
            return py::make_tuple(salvaged.kept, salvaged.stoppedAt, salvaged.reason);
        },
        py::arg("broken"), py::arg("out"), py::arg("description_from") = py::none(), py::arg("force") = false,
        "Salvages the data points of `broken` (a file whose create was interrupted, cut short or with a damaged "
        "tail) into the new file `out`. Follows the records from offset 512, in the byte order of the header "
        "record, as far as every record fits, every link checks and every histogram's checksum holds. `out` gets "
        "the description of `description_from`, or else of `broken` itself when it can be read (a UserWarning "
        "says when it cannot, and `out` then holds the schema defaults), and the permission bits of `broken`; it "
        "is written to a temporary file beside it and renamed into place, so that it is whole or untouched. "
        "Raises xrb.Error when `out` is `broken` or its journal under any name, is named as a journal, is open in a "
        "session of the library (its lock is taken before it is replaced), when `out` exists and `force` is "
        "false, or when a file cannot be read or written. Returns (points kept, offset where the walk stopped, "
        "why it stopped there).");
    m.def(
        "roll_back",
        [](py::handle path) {
            const std::string file = FileName(path);
            bool rolledBack = false;
            OnFiles({{file, XRB_MODE_UPDATE}},
                    [&] { Call("xrb.roll_back", [&] { return xrb::recover::RollBack(file, &rolledBack); }); });
            return rolledBack;
        },
        py::arg("file"),
        "Rolls back an interrupted update of `file` from its journal; True when there was one to roll back.");
}

}  // namespace xrbpy
