// The extension module xrb._xrb. The package xrb (xrb/__init__.py) exports
// what users need from here.
#include "format/dense_bound.h"
#include "xrb_py.h"

namespace {

// Fills the Python module when it is imported: first the registration functions of the other
// sources add their classes and functions, then the field table, the small text and size helpers,
// and the constants are attached. The table, the constants and the error codes are copied into
// Python objects once, at import, while functions such as Version ask the library when they are
// called. Version gives None if the library has no entry under that name.
py::object Version() {
    int major = 0, minor = 0, build = 0;
    const char* date = nullptr;
    const char* time = nullptr;
    if (!RFVersionGet("XRBLIB", &major, &minor, &build, &date, &time)) {
        return py::none();
    }
    return py::make_tuple(major, minor, build, xrbpy::ToPy(date), xrbpy::ToPy(time));
}

}  // namespace

// The name given to the macro must equal the name of the extension file, or Python does not find
// the init function. An exception thrown in this body makes the import fail.
PYBIND11_MODULE(_xrb, m) {
    m.doc() = "Reading and writing XRB fatigue analysis files through xrblib.";

    // Order matters when adding a call: pybind11 must know a type before a value of it is
    // converted, for instance as a default argument.
    xrbpy::RegisterErrors(m);
    xrbpy::RegisterDataSet(m);
    xrbpy::RegisterHistogram(m);
    xrbpy::RegisterPoints(m);
    xrbpy::RegisterFile(m);
    xrbpy::RegisterFatigue(m);
    xrbpy::RegisterRainflow(m);
    xrbpy::RegisterSeriesBlock(m);
    xrbpy::RegisterRecover(m);

    // The table of the record's values (RFXRBBulkFields), one dict per value
    // in record order, for the parts of the package written in Python.
    {
        int count = 0;
        const XRBFieldInfo* fields = RFXRBBulkFields(&count);
        py::list rows;
        for (int i = 0; i < count; ++i) {
            const XRBFieldInfo& f = fields[i];
            // A new list for each field; one without code texts ends up with an empty tuple. A
            // text's position in the tuple is its index in codeTexts.
            py::list texts;
            for (int code = 0; code < f.codeTextCount; ++code) {
                texts.append(xrbpy::ToPy(f.codeTexts[code]));
            }
            py::dict row;
            row["key"] = f.key;
            row["description"] = f.description;
            // The last branch catches every other kind, so a kind added to the table is reported
            // as "code" until it gets a branch here.
            row["kind"] = f.kind == XRB_FIELD_KIND_INT32   ? "int32"
                          : f.kind == XRB_FIELD_KIND_INT16 ? "int16"
                          : f.kind == XRB_FIELD_KIND_REAL  ? "real"
                                                           : "code";
            row["record_offset"] = f.recordOffset;
            row["record_width"] = f.recordWidth;
            row["code_texts"] = py::tuple(texts);
            rows.append(row);
        }
        m.attr("FIELDS") = py::tuple(rows);
    }

    m.def(
        "element_type_text", [](int code) { return xrbpy::ToPy(xrbpy::ElementTypeText(code)); }, py::arg("code"),
        "The text that reading gives for an element-type code ('' when unknown).");
    m.def(
        "element_location_text", [](int code) { return xrbpy::ToPy(xrbpy::ElementLocationText(code)); },
        py::arg("code"), "The text that reading gives for an element-location code ('' when unknown).");
    // The string made by FromPy lives until the whole expression ends, so the pointer from c_str()
    // stays valid during LeadingInt.
    m.def(
        "leading_code", [](py::handle text) { return xrbpy::LeadingInt(xrbpy::FromPy(text).c_str()); }, py::arg("text"),
        "The number a text begins with (0 when none): the code a data point stores.");
    m.def("library_version", &Version, "(major, minor, build, date, time) that xrblib registered, or None.");

    m.attr("MODE_READ") = XRB_MODE_READ;
    m.attr("MODE_UPDATE") = XRB_MODE_UPDATE;
    m.attr("MODE_CREATE") = XRB_MODE_CREATE;
    m.attr("MODE_NEW") = XRB_MODE_NEW;
    // The most cells that one dense histogram layout holds (format/dense_bound.h).
    m.attr("DENSE_CELLS_MAX") = xrb::kDenseCellsMax;
    // The same test that Histogram.to_numpy makes with a count of 1. The parameters are unsigned,
    // so pybind11 refuses a negative number with a TypeError before DenseFits runs.
    m.def(
        "dense_fits",
        [](uint64_t count, uint64_t rangeBins, uint64_t meanBins) {
            return xrb::DenseFits(count, rangeBins, meanBins);
        },
        py::arg("count"), py::arg("range_bins"), py::arg("mean_bins"),
        "Whether `count` histograms of range_bins x mean_bins bins fit in one dense layout (DENSE_CELLS_MAX).");

    // The XRB codes drop their whole prefix, while the korlib codes keep KOR_, which keeps the two
    // families apart in one dict. A repeated key would silently replace the earlier entry.
    py::dict codes;
    codes["NOT_OPEN"] = XRB_ERR_NOT_OPEN;
    codes["MATERIAL_INDEX"] = XRB_ERR_MATERIAL_INDEX;
    codes["LOAD_INDEX"] = XRB_ERR_LOAD_INDEX;
    codes["OPEN_FAILED"] = XRB_ERR_OPEN_FAILED;
    codes["NO_MEMORY"] = XRB_ERR_NO_MEMORY;
    codes["INVALID_HANDLE"] = XRB_ERR_INVALID_HANDLE;
    codes["NO_DATA_POINT"] = XRB_ERR_NO_DATA_POINT;
    codes["KOR_ARGUMENT"] = KOR_ERR_ARGUMENT;
    codes["KOR_HANDLE"] = KOR_ERR_HANDLE;
    codes["KOR_NOT_FOUND"] = KOR_ERR_NOT_FOUND;
    codes["KOR_CONVERSION"] = KOR_ERR_CONVERSION;
    codes["KOR_MEMORY"] = KOR_ERR_MEMORY;
    codes["KOR_IO"] = KOR_ERR_IO;
    codes["KOR_FORMAT"] = KOR_ERR_FORMAT;
    codes["KOR_STATE"] = KOR_ERR_STATE;
    codes["KOR_EXISTS"] = KOR_ERR_EXISTS;
    m.attr("error_codes") = codes;
}
