// Texts between korlib and Python, and the coded texts of a data point.
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

#include "report/user_texts.h"
#include "xrb_py.h"

namespace xrbpy {

py::str ToPy(const char* text, size_t length) {
    if (text == nullptr) {
        return py::str("");
    }
    // A byte that is not UTF-8, such as 0xFF, becomes the lone surrogate U+DCFF, which FromPy
    // turns back into 0xFF.
    PyObject* object = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
    if (object == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(object);
}

py::str ToPy(const char* text) { return ToPy(text, text ? std::strlen(text) : 0); }

std::string FromPy(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
        throw py::type_error("expected a str, got " + std::string(py::str(py::type::handle_of(text).attr("__name__"))));
    }
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    // The owner takes the reference before the string is built, so the bytes object is freed even
    // if that or the check below throws.
    py::object owner = py::reinterpret_steal<py::object>(bytes);
    // The explicit size carries an embedded NUL into the string, where the next check can find it.
    std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    if (out.find('\0') != std::string::npos) {
        throw py::value_error("text holds a NUL character");
    }
    return out;
}

int LeadingInt(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // isspace is undefined for negative values, which bytes above 127 would be as signed
    // characters.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && std::isspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        // Further digits are skipped once the value passes 2147483648. It can thus reach
        // 21474836489 at most, which fits, and the clamps below still see that it is out of range.
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::string ShapeNumber(double value) {
    char text[40];
    // Printing to few digits and reading back drops the noise of a narrower float: at seven digits
    // 15.199999809 becomes 15.2. Python's repr then adds the ".0" to whole numbers.
    auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::general, xrb::texts::kShapeDigits);
    double rounded = value;
    std::from_chars(text, printed.ptr, rounded);
    return py::cast<std::string>(py::repr(py::float_(rounded)));
}

const char* CodeText(const char* key, int code) {
    int count = 0;
    const XRBFieldInfo* fields = RFXRBBulkFields(&count);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, key) == 0) {
            // The range is checked against the matching field's own table, so a field without
            // texts gives "" for every code.
            return code >= 0 && code < fields[i].codeTextCount ? fields[i].codeTexts[code] : "";
        }
    }
    return "";
}

const char* ElementTypeText(int code) { return CodeText("ElementType", code); }

const char* ElementLocationText(int code) { return CodeText("ElementLocation", code); }

}  // namespace xrbpy
