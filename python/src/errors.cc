// korlib's error record as Python exceptions.
#include "xrb_py.h"

namespace xrbpy {
namespace {

// The module xrb._errors, which defines the exception classes. Kept for the
// life of the process: the translator may run until the interpreter ends.
PyObject* g_errors = nullptr;

// The class of xrb._errors that an error code maps to.
const char* ClassFor(int code) {
    switch (code) {
    case KOR_ERR_NOT_FOUND:
    case XRB_ERR_NO_DATA_POINT:
        return "KeyNotFound";
    case XRB_ERR_LOAD_INDEX:
    case XRB_ERR_MATERIAL_INDEX:
        return "IndexOutOfRange";
    default:
        return "Error";
    }
}

void Raise(const KorError& e) {
    try {
        py::object errors = py::reinterpret_borrow<py::object>(g_errors);
        py::object type = errors.attr(ClassFor(e.code()));
        py::object instance = type(ToPy(e.message().data(), e.message().size()), e.code(),
                                   ToPy(e.function().data(), e.function().size()), e.flag());
        PyErr_SetObject(type.ptr(), instance.ptr());
    } catch (py::error_already_set& failure) {
        failure.restore();
    }
}

}  // namespace

void RegisterErrors(py::module_& m) {
    py::module_ errors = py::module_::import("xrb._errors");
    g_errors = errors.release().ptr();
    m.attr("Error") = py::reinterpret_borrow<py::object>(g_errors).attr("Error");
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) {
            return;
        }
        try {
            std::rethrow_exception(p);
        } catch (const KorError& e) {
            Raise(e);
        }
    });
}

}  // namespace xrbpy
