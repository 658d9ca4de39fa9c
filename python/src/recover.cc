// xrb.recover and xrb.roll_back: the salvage walk and the rollback of
// src/recover, for Python.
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

}  // namespace

void RegisterRecover(py::module_& m) {
    m.def(
        "recover",
        [](py::handle brokenPath, py::handle outPath, py::handle descriptionPath) {
            const std::string broken = FileName(brokenPath);
            const std::string out = FileName(outPath);
            const std::string descriptionFrom = descriptionPath.is_none() ? "" : FileName(descriptionPath);
            xrb::recover::Salvaged salvaged;
            // The broken file is read, OUT created, the description read
            // from its file; damage found is that file's (the broken file's
            // own damage is what the walk steps over).
            std::vector<FileUse> uses{{broken, XRB_MODE_READ}, {out, XRB_MODE_CREATE}};
            if (!descriptionFrom.empty()) uses.push_back({descriptionFrom, XRB_MODE_READ});
            OnFiles(uses, [&] {
                Call("xrb.recover", [&] {
                    py::gil_scoped_release unlocked;
                    return xrb::recover::Salvage(broken, out, descriptionFrom, &salvaged);
                });
            }, uses.size() - 1);
            return py::make_tuple(salvaged.kept, salvaged.stoppedAt, salvaged.reason);
        },
        py::arg("broken"), py::arg("out"), py::arg("description_from") = py::none(),
        "Salvages the data points of `broken` (a file whose create was interrupted, cut short or with a damaged "
        "tail) into `out`, with the description of `description_from` (default: the schema's). Follows the "
        "records from offset 512 as far as every record fits, every link checks and every histogram's checksum "
        "holds. Returns (points kept, offset where the walk stopped, why it stopped there).");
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
