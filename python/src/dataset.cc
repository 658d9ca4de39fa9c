// xrb.DataSet: one set of a korlib data set as a Python mapping.
#include <cctype>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

#include "xrb_py.h"

namespace xrbpy {
namespace {

// These marks are matched character by character against korlib's rule texts. Code that skips one
// uses sizeof minus 1, because sizeof of a char array counts the terminating zero: "one of: " has
// 8 characters and a sizeof of 9. They must stay arrays, since sizeof of a pointer would give the
// size of the pointer.
constexpr char kEnumerationMark[] = "one of: ";
constexpr char kAllowedSeparator[] = ", ";
constexpr char kCodeSeparator[] = ": ";
constexpr char kSetFunction[] = "xrb.DataSet.__setitem__";

// A key's rule as korlib describes it ("one of: 0: MPa, 1: Pascals",
// "1 <= value <= 200"; empty for a key without one) and whether the key's
// value meets it.
struct KeyRule {
    bool passed = true;
    std::string text;
};

// The verdict concerns the value the set holds at the time of the call, not a candidate for it.
// That is why SetCheckedValue has to store a limited value before it can have it judged.
KeyRule CheckRule(int set, const char* setName, const char* key) {
    KeyRule rule;
    int passed = 0;
    char* text = nullptr;
    int length = 0;
    Call("RFMultiSetDataCheckKey",
         [&] { return RFMultiSetDataCheckKey(set, 0, setName, key, 0, &passed, &text, &length); });
    rule.passed = passed != 0;
    // The text is copied by its length before RFFree releases it. A null pointer becomes an empty
    // rule, which SetCheckedValue takes for a key without one.
    rule.text.assign(text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(length) : 0);
    RFFree(text);
    return rule;
}

// The allowed texts of an enumeration rule in their order; none for a rule
// of another kind.
std::vector<std::string> AllowedTexts(const std::string& rule) {
    std::vector<std::string> texts;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // rule such as "1 <= value <= 200" leaves here with an empty list.
    if (rule.rfind(kEnumerationMark, 0) != 0) {
        return texts;
    }
    std::string_view rest(rule);
    rest.remove_prefix(sizeof kEnumerationMark - 1);
    // For "one of: 0: MPa, 1: Pascals" the rest starts as "0: MPa, 1: Pascals". The separator is
    // found at 6, so "0: MPa" is taken and 8 characters are dropped. No separator follows in "1:
    // Pascals", and substr up to npos takes all of it and ends the loop.
    while (true) {
        size_t end = rest.find(kAllowedSeparator);
        texts.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + sizeof kAllowedSeparator - 1);
    }
    return texts;
}

// Compares byte by byte, folding case as the current C locale does; texts of different length in
// bytes never match.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter for bytes above 127: a plain char may be negative there, and tolower is
        // undefined for negative values other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// An allowed text "0: MPa" split into its code "0" and its words "MPa"; a
// text without a leading code ("Goodman") has no code.
struct AllowedText {
    // Both are views into the string given to SplitAllowed, so they are valid only while that
    // string lives unchanged.
    std::string_view code;
    std::string_view words;
};

AllowedText SplitAllowed(std::string_view text) {
    size_t mark = text.find(kCodeSeparator);
    // A separator at position 0 would give an empty code, so such a text counts as words only,
    // like one without a separator.
    if (mark == 0 || mark == std::string_view::npos) {
        return {{}, text};
    }
    // Only digits make a code: "12: N" splits into "12" and "N", while "Type 2: steel" stays whole
    // because its part before the separator holds letters.
    for (size_t i = 0; i < mark; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return {{}, text};
        }
    }
    return {text.substr(0, mark), text.substr(mark + sizeof kCodeSeparator - 1)};
}

// The allowed text that `value` stands for: the text itself, its code ("0"
// or 0 for "0: MPa") or its words in any case ("mpa"); none when it names
// no allowed text.
std::optional<std::string> EnumerationText(const std::vector<std::string>& allowed, py::handle value) {
    std::string given;
    if (PyUnicode_Check(value.ptr())) {
        given = FromPy(value);
    } else if (PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
        // Takes int and whatever else offers __index__, such as numpy's integers. The number is
        // then compared as decimal text, so 0 becomes "0" and meets the code of "0: MPa". Bools
        // and floats end in the branch below and name no allowed text.
        py::object integer = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!integer) {
            throw py::error_already_set();
        }
        given = py::cast<std::string>(py::str(integer));
    } else {
        return std::nullopt;
    }
    for (const std::string& text : allowed) {
        AllowedText parts = SplitAllowed(text);
        // The texts are tried in the rule's order and the first match wins. The code must match
        // exactly, words and whole text in any case. The test for an empty code keeps an empty
        // string from matching every text that has no code.
        if (given == text || (!parts.code.empty() && given == parts.code) || SameLetters(given, parts.words) ||
            SameLetters(given, text)) {
            return text;
        }
    }
    return std::nullopt;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        out += (out.empty() ? "" : kAllowedSeparator) + text;
    }
    return out;
}

// How a user may write the first allowed text: "0, 'MPa' or '0: MPa'".
std::string Spellings(const std::vector<std::string>& allowed) {
    // The list must not be empty, as front() of an empty vector is undefined; SetCheckedValue
    // calls this only after testing that.
    AllowedText first = SplitAllowed(allowed.front());
    if (first.code.empty()) {
        return "'" + allowed.front() + "' (in any case)";
    }
    return std::string(first.code) + ", '" + std::string(first.words) + "' (in any case) or '" + allowed.front() + "'";
}

// The message joins key, repr of the value and reason, for example "k = 300 is out of range: it
// must be 1 <= value <= 200". The exception is built here and not from a korlib record, so both
// numbers passed along are 0. RaisePy always throws, which keeps the promise of noreturn.
[[noreturn]] void RefuseValue(const char* key, py::handle value, const std::string& why) {
    py::object errors = py::module_::import("xrb._errors");
    RaisePy(errors.attr("InvalidValue")(std::string(key) + " = " + py::cast<std::string>(py::repr(value)) + " " + why,
                                        0, kSetFunction, 0));
}

// Whether the data set holds changes that are not yet saved.
bool ChangeMark(int set) {
    // The value going in selects what the call does: 0 asks for the mark, which comes back in the
    // same variable, and the -1 of ClearChangeMark resets it.
    int mark = 0;
    Call("RFMultiSetDataModified", [&] { return RFMultiSetDataModified(set, &mark); });
    return mark != 0;
}

void ClearChangeMark(int set) {
    int clear = -1;
    Call("RFMultiSetDataModified", [&] { return RFMultiSetDataModified(set, &clear); });
}

}  // namespace

// Asks for the key's type first, because korlib has a getter for each type; the Python type of the
// result thus follows the key and not the way the value was set.
py::object GetValue(int set, const char* setName, const char* key) {
    int type = 0;
    Call("RFMultiSetDataGetType", [&] { return RFMultiSetDataGetType(set, setName, key, &type); });
    switch (type) {
        case KOR_TYPE_LONG: {
            int value = 0;
            Call("RFMultiSetDataGetLong", [&] { return RFMultiSetDataGetLong(set, setName, key, &value); });
            return py::int_(value);
        }
        case KOR_TYPE_DOUBLE: {
            double value = 0.0;
            Call("RFMultiSetDataGetDouble", [&] { return RFMultiSetDataGetDouble(set, setName, key, &value); });
            return py::float_(value);
        }
        default: {  // text, date, and any type this module does not know: as text
            const std::string text = xrb::get_text(set, setName, key);
            return ToPy(text.data(), text.size());
        }
    }
}

// Chooses korlib's setter by the Python type of the value, not by the type of the key; converting
// between the two is left to korlib. The key's rule is not looked at here, that is the work of
// SetCheckedValue. The order of the tests matters, since some objects would pass more than one of
// them.
void SetValue(int set, const char* setName, const char* key, py::handle value) {
    PyObject* object = value.ptr();
    if (PyUnicode_Check(object)) {
        std::string text = FromPy(value);
        Call("RFMultiSetDataSetString", [&] { return RFMultiSetDataSetString(set, setName, key, text.c_str()); });
        return;
    }
    // Must come before the integer test: bool is a subclass of int in Python and would otherwise
    // be stored silently as 0 or 1.
    if (PyBool_Check(object)) {
        throw py::type_error(std::string("a bool is no value for key '") + key + "': use 0 or 1");
    }
    if (PyFloat_Check(object)) {
        double number = PyFloat_AsDouble(object);
        Call("RFMultiSetDataSetDouble", [&] { return RFMultiSetDataSetDouble(set, setName, key, number); });
        return;
    }
    if (PyIndex_Check(object)) {
        // PyNumber_Index returns a new reference, which is taken over here, or null with a Python
        // error pending, which is passed on below.
        py::int_ integer = py::reinterpret_steal<py::int_>(PyNumber_Index(object));
        if (!integer) {
            throw py::error_already_set();
        }
        int overflow = 0;
        long long number = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
        // Overflow is non-zero only beyond 64 bits, so the 32-bit limits are tested as well:
        // 3000000000 fits a long long but exceeds INT_MAX (2147483647) and goes on as text.
        if (overflow == 0 && number >= INT_MIN && number <= INT_MAX) {
            Call("RFMultiSetDataSetLong",
                 [&] { return RFMultiSetDataSetLong(set, setName, key, static_cast<int>(number)); });
            return;
        }
        // Beyond 32 bits: as decimal text, so that korlib's conversion rules
        // decide (a text key takes it, a long key refuses it).
        std::string text = py::cast<std::string>(py::str(integer));
        Call("RFMultiSetDataSetString", [&] { return RFMultiSetDataSetString(set, setName, key, text.c_str()); });
        return;
    }
    // For numbers that are neither float nor integer, such as numpy.float32 or decimal.Decimal. It
    // comes after the integer test because int has __float__ too and would lose digits as a
    // double.
    if (py::hasattr(value, "__float__")) {
        double number = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
        Call("RFMultiSetDataSetDouble", [&] { return RFMultiSetDataSetDouble(set, setName, key, number); });
        return;
    }
    throw py::type_error(std::string("no value for key '") + key + "': expected str, int or float, got " +
                         py::cast<std::string>(py::type::handle_of(value).attr("__name__")));
}

// Takes one of three ways by the key's rule. Fixed choices are settled before anything is stored,
// a key without a rule goes straight to SetValue, and a limited key is stored first and judged
// afterwards.
void SetCheckedValue(int set, const char* setName, const char* key, py::handle value) {
    const KeyRule before = CheckRule(set, setName, key);
    const std::vector<std::string> allowed = AllowedTexts(before.text);
    if (!allowed.empty()) {
        std::optional<std::string> text = EnumerationText(allowed, value);
        if (!text) {
            RefuseValue(key, value,
                        "is not allowed: use one of " + Joined(allowed) + "; give the code or the text, e.g. " +
                            Spellings(allowed));
        }
        // The full allowed text is stored whatever the spelling given: 0, "mpa" and "0: MPa" all
        // store "0: MPa".
        SetValue(set, setName, key, py::str(*text));
        return;
    }
    if (before.text.empty()) {
        SetValue(set, setName, key, value);
        return;
    }
    // A limited key: stored, checked, and put back as it was when the new
    // value breaks the rule.
    py::object old = GetValue(set, setName, key);
    // Read before the new value is stored, so that a refused assignment can leave the mark as it
    // found it.
    const bool marked = ChangeMark(set);
    SetValue(set, setName, key, value);
    const KeyRule after = CheckRule(set, setName, key);
    // With the rule "1 <= value <= 200", an old value of 100 and a new one of 300, the 300 is
    // stored and fails the check, the 100 is put back, and InvalidValue is raised with the rule's
    // text.
    if (!after.passed) {
        SetValue(set, setName, key, old);
        // Cleared only when the set had no changes before; otherwise earlier unsaved changes would
        // lose their mark along with the refused one.
        if (!marked) {
            ClearChangeMark(set);
        }
        RefuseValue(key, value, "is out of range: it must be " + after.text);
    }
}

DataSet::DataSet(StatePtr state, SetRef handle, std::string setName)
    : state_(std::move(state)), handle_(std::move(handle)), setName_(std::move(setName)) {}

// Does not go through WithKeyHelp, so a failure arrives as korlib's own error, without the hint at
// the closest key.
int DataSet::Type(const std::string& key) const {
    state_->Use();
    int type = 0;
    Call("RFMultiSetDataGetType",
         [&] { return RFMultiSetDataGetType(handle_.get(), setName_.c_str(), key.c_str(), &type); });
    return type;
}

namespace {

// Runs `f`, a call on `key` of the set; a key the set lacks raises
// xrb.KeyNotFound naming the key that comes closest.
template <class F>
auto WithKeyHelp(const DataSet& set, const std::string& key, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const KorError& e) {
        // Only a missing key is translated; every other failure is rethrown as it came.
        if (e.code() != KOR_ERR_NOT_FOUND) {
            throw;
        }
        py::object errors = py::module_::import("xrb._errors");
        // RaisePy throws, so this path needs no return value. The key names are fetched only now,
        // which keeps successful calls free of that cost.
        RaisePy(errors.attr("unknown_key")(ToPyError(e), set.SetName(), key, set.Keys()));
    }
}

}  // namespace

py::object DataSet::Get(const std::string& key) const {
    state_->Use();
    return WithKeyHelp(*this, key, [&] { return GetValue(handle_.get(), setName_.c_str(), key.c_str()); });
}

// The checks run from the general to the particular: the state, whether the file may be written,
// whether this set may be changed, and last the key and its rule. A refusal at an earlier step
// leaves the value untouched.
void DataSet::Set(const std::string& key, py::handle value) {
    state_->Use();
    state_->RequireWritable("cannot set '" + key + "' of the " + setName_ + " set", "xrb.DataSet.__setitem__");
    if (setName_ == kHeaderSet) {
        // The library fills the header set from the header record and never
        // writes it back.
        ThrowRefused("cannot set '" + key + "' of the " + setName_ +
                         " set: the library fills it from the file and does not save it; a file keeps its "
                         "user_heading, data_source and worst_point, which are set as attributes of the xrb.File",
                     "xrb.DataSet.__setitem__");
    }
    WithKeyHelp(*this, key, [&] { SetCheckedValue(handle_.get(), setName_.c_str(), key.c_str(), value); });
}

int DataSet::Size() const {
    state_->Use();
    int count = 0;
    Call("RFMultiSetDataGetKeyCount",
         [&] { return RFMultiSetDataGetKeyCount(handle_.get(), setName_.c_str(), &count); });
    return count;
}

py::list DataSet::Keys() const {
    // Size() also makes the state_->Use() call that the other methods make themselves; Contains
    // relies on it in the same way.
    int count = Size();
    py::list keys;
    for (int i = 0; i < count; ++i) {
        const char* key = nullptr;
        Call("RFMultiSetDataGetKeyName",
             [&] { return RFMultiSetDataGetKeyName(handle_.get(), setName_.c_str(), i, &key); });
        keys.append(ToPy(key));
    }
    return keys;
}

bool DataSet::Contains(const std::string& key) const {
    int count = Size();
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        Call("RFMultiSetDataGetKeyName",
             [&] { return RFMultiSetDataGetKeyName(handle_.get(), setName_.c_str(), i, &name); });
        // The comparison is exact, case included. A null name is passed over, because comparing a
        // std::string with a null pointer is undefined.
        if (name != nullptr && key == name) {
            return true;
        }
    }
    return false;
}

// Reads every value through Get, so the dict has the same Python types as single reads and does
// not follow later changes of the set.
py::dict DataSet::ToDict() const {
    py::dict out;
    for (py::handle key : Keys()) {
        out[key] = Get(py::cast<std::string>(key));
    }
    return out;
}

int DataSet::RefCount() const {
    state_->Use();
    int count = 0;
    Call("RFMultiSetDataGetRefCount", [&] { return RFMultiSetDataGetRefCount(handle_.get(), &count); });
    return count;
}

std::string DataSet::DataSetName() const {
    state_->Use();
    const char* name = nullptr;
    Call("RFMultiSetDataGetName", [&] { return RFMultiSetDataGetName(handle_.get(), &name); });
    return name ? name : "";
}

namespace {

std::string KeyText(py::handle key) {
    // Other types are refused and not converted. The "in" operator and get() test the type
    // themselves, so there a key that is no str is merely absent.
    if (!PyUnicode_Check(key.ptr())) {
        throw py::type_error("keys are str");
    }
    return FromPy(key);
}

}  // namespace

void RegisterDataSet(py::module_& m) {
    py::class_<DataSet>(m, "DataSet",
                        "One set of the file's description as a mapping of key names to values.\n"
                        "Reading a key gives int, float or str by the key's type. An assignment is\n"
                        "checked against the key's rule at once: a key of fixed choices takes an\n"
                        "allowed text, its code or its words in any case (0, 'MPa', 'mpa' or\n"
                        "'0: MPa' for '0: MPa'); a limited number must lie within its limits; a\n"
                        "str to a number key must be a number of that type. Unknown keys raise\n"
                        "xrb.KeyNotFound, refused values xrb.InvalidValue (a ValueError).")
        .def("__getitem__", [](const DataSet& d, py::handle key) { return d.Get(KeyText(key)); })
        .def("__setitem__", [](DataSet& d, py::handle key, py::handle value) { d.Set(KeyText(key), value); })
        .def("__contains__",
             [](const DataSet& d, py::handle key) { return PyUnicode_Check(key.ptr()) && d.Contains(FromPy(key)); })
        .def("__len__", &DataSet::Size)
        .def("__iter__", [](const DataSet& d) { return py::iter(d.Keys()); })
        .def("keys", &DataSet::Keys)
        .def("values",
             [](const DataSet& d) {
                 py::list values;
                 for (py::handle key : d.Keys()) {
                     values.append(d.Get(py::cast<std::string>(key)));
                 }
                 return values;
             })
        .def("items",
             [](const DataSet& d) {
                 py::list items;
                 for (py::handle key : d.Keys()) {
                     items.append(py::make_tuple(key, d.Get(py::cast<std::string>(key))));
                 }
                 return items;
             })
        .def(
            "get",
            [](const DataSet& d, py::handle key, py::object fallback) {
                if (PyUnicode_Check(key.ptr())) {
                    std::string name = FromPy(key);
                    // Asking first lets a missing key give the fallback; Get alone would raise
                    // KeyNotFound.
                    if (d.Contains(name)) {
                        return d.Get(name);
                    }
                }
                return fallback;
            },
            py::arg("key"), py::arg("default") = py::none())
        .def(
            "update",
            [](DataSet& d, py::object other, py::kwargs more) {
                if (!other.is_none()) {
                    // Anything with an items method is read as a mapping, everything else as an
                    // iterable of pairs.
                    py::object pairs = py::hasattr(other, "items") ? other.attr("items")() : other;
                    for (py::handle pair : pairs) {
                        py::object item = py::reinterpret_borrow<py::object>(pair);
                        if (py::len(item) != 2) {
                            throw py::value_error("update() takes a mapping or (key, value) pairs");
                        }
                        // Each pair is set on its own as it comes, with all checks of Set. When
                        // one is refused, the pairs before it stay set and those after it are not
                        // reached.
                        d.Set(KeyText(item[py::int_(0)]), item[py::int_(1)]);
                    }
                }
                // Keywords come last and so win over the first argument: update({"k": 1}, k=2)
                // leaves 2.
                for (auto item : more) {
                    d.Set(KeyText(item.first), item.second);
                }
            },
            py::arg("other") = py::none())
        .def("type", &DataSet::Type, py::arg("key"), "The value type code of a key: 1 text, 2 long, 3 double, 5 date.")
        .def("to_dict", &DataSet::ToDict, "A plain dict of every key and its value.")
        .def(
            "_ref_count", [](const DataSet& d) { return d.RefCount(); },
            "korlib's reference count of the data set (for tests of the handle bookkeeping).")
        .def_property_readonly("name", &DataSet::DataSetName, "The data set's name, e.g. 'Load 0'.")
        .def_property_readonly("set_name", &DataSet::SetName, "The set's name, e.g. 'XRBLoad'.")
        .def("__reduce__",
             [](const DataSet& d) {
                 // A set travels to another process as a plain dict of its values.
                 return py::make_tuple(py::module_::import("builtins").attr("dict"), py::make_tuple(d.ToDict()));
             })
        .def("__repr__", [](const DataSet& d) {
            // ToDict reads every key of the set, so the text shows current values. A
            // py::value_error from it gives the short text below, while other exceptions pass
            // through.
            try {
                return "<xrb.DataSet " + d.SetName() + " " + py::cast<std::string>(py::repr(d.ToDict())) + ">";
            } catch (const py::value_error&) {
                return "<xrb.DataSet " + d.SetName() + " of a closed file>";
            }
        });
}

}  // namespace xrbpy
