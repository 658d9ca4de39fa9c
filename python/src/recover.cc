// xrb.recover and xrb.roll_back: the salvage walk and the rollback of
// src/recover, for Python.
#include "recover/salvage.h"
#include "report/user_texts.h"
#include "xrb_py.h"

namespace xrbpy {
namespace {

// A str or os.PathLike as the file system's bytes.
std::string FileName(py::handle path) {
    std::string name = py::cast<std::string>(py::bytes(py::module_::import("os").attr("fsencode")(path)));
    if (name.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
    return name;
}

}  // namespace

void RegisterRecover(py::module_& m) {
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
                const char* words = xrb::texts::ForeignHeaderWords(salvaged.descriptionLost.c_str());
                const std::string why =
                    words != nullptr ? std::string(xrb::texts::kNotXrbFile) + ": " + words : salvaged.descriptionLost;
                const std::string text = "the description of the salvaged file is lost (" + why + "); " + out +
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
        "Raises xrb.Error when `out` is `broken` or its journal under any name, when `out` exists and `force` is "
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
