// korlib's error record as Python exceptions.
#include "report/user_texts.h"
#include "xrb_py.h"

namespace xrbpy {
namespace {

// The module xrb._errors, which defines the exception classes. Kept for the
// life of the process: the translator may run until the interpreter ends.
PyObject* g_errors = nullptr;

// The class of xrb._errors that an error code maps to.
const char* ClassFor(int code) {
    // The names are looked up as attributes of xrb._errors, so each must exist there. Codes not
    // listed fall back to the general class.
    switch (code) {
        case KOR_ERR_NOT_FOUND:
        case XRB_ERR_NO_DATA_POINT: return "KeyNotFound";
        case XRB_ERR_LOAD_INDEX:
        case XRB_ERR_MATERIAL_INDEX: return "IndexOutOfRange";
        case KOR_ERR_FORMAT: return "FormatError";
        case KOR_ERR_CONVERSION: return "InvalidValue";
        default: return "Error";
    }
}

// Sets the Python error and returns, as a translator has to. If building the exception itself
// fails in Python, that failure becomes the pending error instead.
void Raise(const KorError& e) {
    try {
        py::object instance = ToPyError(e);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    } catch (py::error_already_set& failure) {
        failure.restore();
    }
}

}  // namespace

py::object ToPyError(const KorError& e) {
    // Borrowing adds a reference that the local object drops at its end, which leaves the one held
    // by g_errors intact.
    py::object errors = py::reinterpret_borrow<py::object>(g_errors);
    py::object type = errors.attr(ClassFor(e.code()));
    return type(ToPy(e.message().data(), e.message().size()), e.code(), ToPy(e.function().data(), e.function().size()),
                e.flag());
}

// Takes a finished exception instance and raises it under its own type. The error must be pending
// before the throw, since error_already_set fetches it on construction.
void RaisePy(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void ThrowReadOnly(const std::string& what, const char* function, const char* remedy) {
    ThrowRefused(what + ": the file is opened read-only (mode 'r'); " + remedy, function);
}

// Does not return, as RaisePy throws. Both zeros stand where ToPyError passes the code and flag of
// a korlib record.
void ThrowRefused(const std::string& message, const char* function) {
    py::object errors = py::reinterpret_borrow<py::object>(g_errors);
    RaisePy(errors.attr("ReadOnlyError")(message, 0, function, 0));
}

void RaiseFileFailure(const KorError& e, const std::vector<FileUse>& uses, size_t content) {
    py::object errors = py::reinterpret_borrow<py::object>(g_errors);
    py::list pairs;
    for (const FileUse& use : uses) {
        pairs.append(py::make_tuple(py::bytes(use.path), use.mode));
    }
    // An index outside the list means that no file is singled out and gives None: with one file, 0
    // selects its path and 1 gives None.
    py::object contentPath = content < uses.size() ? py::object(py::bytes(uses[content].path)) : py::none();
    RaisePy(errors.attr("file_failure")(ToPyError(e), pairs, contentPath));
}

void RegisterErrors(py::module_& m) {
    py::module_ errors = py::module_::import("xrb._errors");
    // release() hands the reference to the global without dropping it. This has to happen before
    // any function here builds an exception.
    g_errors = errors.release().ptr();
    m.attr("Error") = py::reinterpret_borrow<py::object>(g_errors).attr("Error");
    // The words for a file that cannot be read, shared with xrbtool.
    py::dict texts;
    texts["not_xrb_file"] = xrb::texts::kNotXrbFile;
    texts["empty_file"] = xrb::texts::kEmptyFile;
    texts["empty_remedy"] = xrb::texts::kEmptyRemedy;
    texts["no_signature"] = xrb::texts::kNoSignature;
    texts["other_kind"] = xrb::texts::kOtherKind;
    texts["foreign_remedy"] = xrb::texts::kForeignRemedy;
    texts["damaged"] = xrb::texts::kDamaged;
    texts["damaged_remedy"] = xrb::texts::kDamagedRemedy;
    texts["never_closed"] = xrb::texts::kNeverClosed;
    texts["no_signature_mark"] = xrb::texts::kNoSignatureMark;
    texts["other_kind_mark"] = xrb::texts::kOtherKindMark;
    m.attr("user_texts") = texts;
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) {
            return;
        }
        try {
            // Rethrowing is how the type is found out. Exceptions other than KorError leave this
            // function, and pybind11 offers them to the next translator.
            std::rethrow_exception(p);
        } catch (const KorError& e) {
            Raise(e);
        }
    });
}

}  // namespace xrbpy
