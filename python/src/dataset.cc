// xrb.DataSet: one set of a korlib data set as a Python mapping.
#include <climits>

#include "xrb_py.h"

namespace xrbpy {

// Turns one named set of a korlib data set into a Python mapping. GetValue picks the korlib getter
// by the type stored for the key, while SetValue picks the setter by the type of the Python object
// and leaves conversion to korlib. The DataSet methods go through state_->Use(), directly or by
// way of Size(), before they use the handle. Values, items, to_dict and repr are built from Keys()
// and one Get per key, so they are snapshots and not live views.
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

// Chooses the setter from the value alone and never asks for the key's type. The order of the
// tests matters, because several of them accept the same object: a bool also passes as an integer,
// and an int also has __float__. An object that passes no test ends in the TypeError at the
// bottom.
void SetValue(int set, const char* setName, const char* key, py::handle value) {
    PyObject* object = value.ptr();
    if (PyUnicode_Check(object)) {
        std::string text = FromPy(value);
        Call("RFMultiSetDataSetString", [&] { return RFMultiSetDataSetString(set, setName, key, text.c_str()); });
        return;
    }
    // bool is a subclass of int, so without this test True would pass the index check below and be
    // stored as 1.
    if (PyBool_Check(object)) {
        throw py::type_error(std::string("a bool is no value for key '") + key + "': use 0 or 1");
    }
    // Subclasses of float are taken here as well, numpy.float64 among them; numpy.float32 is not
    // one and falls through to the __float__ branch.
    if (PyFloat_Check(object)) {
        double number = PyFloat_AsDouble(object);
        Call("RFMultiSetDataSetDouble", [&] { return RFMultiSetDataSetDouble(set, setName, key, number); });
        return;
    }
    // Accepts int and whatever else has __index__, such as numpy integers. It has to precede the
    // __float__ test, or an int would be stored as a double. PyNumber_Index returns a new
    // reference, hence the steal, or null with a Python error set when __index__ raises.
    if (PyIndex_Check(object)) {
        py::int_ integer = py::reinterpret_steal<py::int_>(PyNumber_Index(object));
        if (!integer) {
            throw py::error_already_set();
        }
        // Beyond long long the call returns -1 and sets overflow, so the range test alone would
        // take 2**64 for -1. With both tests 2147483647 is stored as a long, while 2147483648 and
        // 2**64 go on as decimal text.
        int overflow = 0;
        long long number = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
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
    // Catches number types that are neither float nor index, such as numpy.float32 or
    // decimal.Decimal; their value is rounded to a double.
    if (py::hasattr(value, "__float__")) {
        double number = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
        Call("RFMultiSetDataSetDouble", [&] { return RFMultiSetDataSetDouble(set, setName, key, number); });
        return;
    }
    throw py::type_error(std::string("no value for key '") + key + "': expected str, int or float, got " +
                         py::cast<std::string>(py::type::handle_of(value).attr("__name__")));
}

DataSet::DataSet(StatePtr state, SetRef handle, std::string setName)
    : state_(std::move(state)), handle_(std::move(handle)), setName_(std::move(setName)) {}

// Hands back korlib's raw type code, the same one that GetValue switches on.
int DataSet::Type(const std::string& key) const {
    state_->Use();
    int type = 0;
    Call("RFMultiSetDataGetType",
         [&] { return RFMultiSetDataGetType(handle_.get(), setName_.c_str(), key.c_str(), &type); });
    return type;
}

py::object DataSet::Get(const std::string& key) const {
    state_->Use();
    return GetValue(handle_.get(), setName_.c_str(), key.c_str());
}

// The checks run before the value is looked at: first the state, then write access, then the
// header set. An unsuitable value for a refused set is therefore reported as a refusal and not as
// a type error.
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
    SetValue(handle_.get(), setName_.c_str(), key.c_str(), value);
}

// Asks korlib each time and caches nothing, so the count follows changes to the set. Keys and
// Contains use it both as loop bound and as their state check.
int DataSet::Size() const {
    state_->Use();
    int count = 0;
    Call("RFMultiSetDataGetKeyCount",
         [&] { return RFMultiSetDataGetKeyCount(handle_.get(), setName_.c_str(), &count); });
    return count;
}

// The order is korlib's index order, 0 to count - 1, and the other listings inherit it.
py::list DataSet::Keys() const {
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

// Compares the names one by one, so the cost grows with the number of keys, but an absent key is
// answered without an exception. The match is exact, byte for byte.
bool DataSet::Contains(const std::string& key) const {
    int count = Size();
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        Call("RFMultiSetDataGetKeyName",
             [&] { return RFMultiSetDataGetKeyName(handle_.get(), setName_.c_str(), i, &name); });
        // The null test must come first, since comparing a std::string with a null pointer is
        // undefined.
        if (name != nullptr && key == name) {
            return true;
        }
    }
    return false;
}

// The key list is complete before the first value is read. If one Get throws, the exception leaves
// the method and no partial dict is returned.
py::dict DataSet::ToDict() const {
    py::dict out;
    for (py::handle key : Keys()) {
        out[key] = Get(py::cast<std::string>(key));
    }
    return out;
}

// The count belongs to the whole data set, not to this set, which is why setName_ is not passed.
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

// Used where a key that is not a str must raise TypeError. The bindings of `in` and get() test the
// type themselves, because they answer False or the default instead.
std::string KeyText(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) {
        throw py::type_error("keys are str");
    }
    return FromPy(key);
}

}  // namespace

void RegisterDataSet(py::module_& m) {
    py::class_<DataSet>(m, "DataSet",
                        "One set of the file's description as a mapping of key names to values.\n"
                        "Reading a key gives int, float or str by the key's type; assigning goes\n"
                        "through korlib's conversions (a str to a number key must be a number of\n"
                        "that type). Unknown keys raise xrb.KeyNotFound, bad values xrb.Error.")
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
                // Contains is asked first so that only absence yields the default; a failure while
                // reading a key that exists still reaches the caller.
                if (PyUnicode_Check(key.ptr())) {
                    std::string name = FromPy(key);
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
                    // A mapping is read through items(), anything else is iterated as pairs. Pairs
                    // are written as they come, so those before a failing one stay set.
                    py::object pairs = py::hasattr(other, "items") ? other.attr("items")() : other;
                    for (py::handle pair : pairs) {
                        py::object item = py::reinterpret_borrow<py::object>(pair);
                        if (py::len(item) != 2) {
                            throw py::value_error("update() takes a mapping or (key, value) pairs");
                        }
                        d.Set(KeyText(item[py::int_(0)]), item[py::int_(1)]);
                    }
                }
                // Keywords come after the positional argument and win, as with dict: update({'a':
                // 1}, a=2) writes a twice and leaves 2.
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
            // Lets repr() work after the file is closed. Only the C++ py::value_error is caught;
            // other failures pass through. SetName is called in both branches and so must not
            // depend on the file being open.
            try {
                return "<xrb.DataSet " + d.SetName() + " " + py::cast<std::string>(py::repr(d.ToDict())) + ">";
            } catch (const py::value_error&) {
                return "<xrb.DataSet " + d.SetName() + " of a closed file>";
            }
        });
}

}  // namespace xrbpy
