// xrb.File: one library object bound to one file.
#include <pybind11/stl.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "xrb_py.h"

namespace xrbpy {

// ---- Shared state ------------------------------------------------------------

RCXRBBase* FileState::Use() const {
    // A state counts as usable only once the open flag is set, which the File constructor does
    // last, so a library object whose open failed is refused here just like a closed file.
    if (!open || !lib) {
        throw py::value_error("I/O operation on a closed XRB file");
    }
    // This refuses instead of waiting: the second thread gets a RuntimeError at once. The closed
    // check comes first, so a closed file is reported as closed whatever this flag says.
    if (busy) {
        throw std::runtime_error("the XRB file is in use by another thread");
    }
    // The pointer is borrowed: the state keeps ownership, and Abandon() ends its life. Methods
    // therefore ask for it anew on each call and do not store it.
    return lib.get();
}

namespace {

// Gives the mode as the user wrote it, for messages and the repr. The number alone is not enough,
// since an "a" runs as mode 2 or mode 4: with `append` set, mode 2 reads "a", not "r+".
const char* ModeText(int mode, bool append) {
    if (append) {
        return "a";
    }
    switch (mode) {
        case XRB_MODE_READ: return "r";
        case XRB_MODE_UPDATE: return "r+";
        case XRB_MODE_CREATE: return "w";
        case XRB_MODE_NEW: return "x";
        default: return "?";
    }
}

// The library's open mode for `mode`; "a" gives the update mode for an
// existing file and the exclusive create (mode 4) otherwise, and sets
// `append`: an "a" never truncates a file.
int ParseMode(py::handle mode, const std::string& path, bool* append) {
    *append = false;
    // Text is tried before numbers, and each branch ends in a return or a throw, so an unknown
    // string is reported as a bad value and never reaches the type error at the end.
    if (PyUnicode_Check(mode.ptr())) {
        std::string text = py::cast<std::string>(mode);
        if (text == "r") return XRB_MODE_READ;
        if (text == "r+") return XRB_MODE_UPDATE;
        if (text == "w") return XRB_MODE_CREATE;
        if (text == "x") return XRB_MODE_NEW;
        if (text == "a") {
            *append = true;
            // With an error code the look does not throw. If the path cannot be examined it counts
            // as absent, and the exclusive create is tried, which cannot overwrite a file that is
            // there after all.
            std::error_code error;
            return std::filesystem::exists(path, error) ? XRB_MODE_UPDATE : XRB_MODE_NEW;
        }
        throw py::value_error("invalid mode '" + text + "': use 'r', 'r+', 'a', 'w' or 'x' (or 1 to 4)");
    }
    // Index-like objects such as numpy integers pass as well as int. Python's bool is an int too,
    // so it is shut out by name: True would otherwise open with mode 1.
    if (PyIndex_Check(mode.ptr()) && !PyBool_Check(mode.ptr())) {
        long long value = py::cast<long long>(mode);
        // The test relies on the four mode constants being consecutive, 1 to 4. A number leaves
        // `append` false, so 2 means plain "r+" and 4 plain "x".
        if (value >= XRB_MODE_READ && value <= XRB_MODE_NEW) {
            return static_cast<int>(value);
        }
        throw py::value_error("invalid mode " + std::to_string(value) + ": use 1 to 4 (or 'r', 'r+', 'a', 'w', 'x')");
    }
    throw py::type_error("mode must be a str or an int");
}

// Fetches the header set afresh on every call and reads one whole number from it. Nothing is
// cached, and the Use() inside makes it raise on a closed or busy file, so callers need no check
// of their own.
int HeaderLong(FileState& state, const char* key) {
    RCXRBBase* lib = state.Use();
    SetRef set;
    Call("RFXRBLibGetHeaderMSD", [&] { return RFXRBLibGetHeaderMSD(lib, set.out()); });
    int value = 0;
    Call("RFMultiSetDataGetLong", [&] { return RFMultiSetDataGetLong(set.get(), kHeaderSet, key, &value); });
    return value;
}

// The counterpart of HeaderLong for the parameter set. SetList::Size and File::Validate take their
// totals from here, so a total changed through the parameter set shows at the next call.
int ParameterLong(FileState& state, const char* key) {
    RCXRBBase* lib = state.Use();
    SetRef set;
    Call("RFXRBLibGetParameterMSD", [&] { return RFXRBLibGetParameterMSD(lib, set.out()); });
    int value = 0;
    Call("RFMultiSetDataGetLong", [&] { return RFMultiSetDataGetLong(set.get(), "XRBParameter", key, &value); });
    return value;
}

// The load-case or material sets of a file as a sequence. Its length is the
// parameter set's "LoadCaseTotal" or "MaterialTotal" at the time of asking.
class SetList {
public:
    // Holding the shared state lets a list outlive the File object that made it. It does not keep
    // the file open: after a close, Size() and Item() raise through Use().
    SetList(StatePtr state, bool materials) : state_(std::move(state)), materials_(materials) {}

    int Size() const {
        int total = ParameterLong(*state_, materials_ ? "MaterialTotal" : "LoadCaseTotal");
        // Python does not accept a negative length, so a total below zero in the parameter set
        // counts as an empty sequence.
        return total > 0 ? total : 0;
    }

    DataSet Item(long long index) const {
        // Negative positions count from the end: with 3 sets, -1 becomes 2. Only this case needs
        // the total, so a plain index is spared the extra fetch of the parameter set.
        if (index < 0) {
            index += Size();
        }
        // Keeps the narrowing to int below honest: 4294967296 would otherwise turn into 0 and
        // return the first set. The position is not compared with Size() here; index 3 of 3 sets
        // goes on to the library call as 3.
        if (index < INT_MIN || index > INT_MAX) {
            throw py::index_error("index out of range");
        }
        RCXRBBase* lib = state_->Use();
        SetRef set;
        if (materials_) {
            Call("RFXRBLibGetMaterialMSD",
                 [&] { return RFXRBLibGetMaterialMSD(lib, set.out(), static_cast<int>(index)); });
            // The data set receives the state along with the handle, so it can still be held after
            // this list and the File are gone.
            return DataSet(state_, std::move(set), "XRBMaterial");
        }
        Call("RFXRBLibGetLoadMSD", [&] { return RFXRBLibGetLoadMSD(lib, set.out(), static_cast<int>(index)); });
        return DataSet(state_, std::move(set), "XRBLoad");
    }

    bool Materials() const { return materials_; }

private:
    // Shared with the File and with the data sets handed out, so all of them see a close at the
    // same moment.
    StatePtr state_;
    bool materials_;
};

// Owns one opening of one file. All that matters lives in the shared FileState, which sets, lists
// and iterators hold too, so closing means changing that state rather than destroying it. Methods
// that need the library begin with Use(), point reads also pass through Reading(), and changes are
// checked for a writable mode first.
class File {
public:
    // The mode, the append mark and the path are recorded before the library is touched. If the
    // open throws, ~File() does not run, because the object was never complete, and the state goes
    // with its last shared pointer.
    File(const std::string& path, int mode, bool append) : state_(std::make_shared<FileState>()) {
        state_->mode = mode;
        state_->append = append;
        state_->path = path;
        ClearError();
        state_->lib = xrb::Library();
        state_->lib.open(path, mode);
        // Must stay last: until this is set, Use() refuses the state.
        state_->open = true;
    }

    // A file that is dropped without close() is closed (and so written in
    // the writing modes) the way Python's own files are; errors are lost.
    ~File() {
        // Calls the library directly instead of Close(), which may throw and may run Python code
        // for the warning, and a destructor must let no exception out. After an earlier close the
        // flag is down, so the file is not closed twice.
        if (state_->open && !state_->busy) {
            RFXRBLibClose(state_->lib.get(), 0);
        }
        Abandon();
    }

    // A copy would share the state, and dropping either object would close the file under the
    // other.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The order matters: the description is validated while the library object is still alive,
    // then the file is closed, then the object is released, and only then is the warning given.
    void Close() {
        FileState& s = *state_;
        // A second close() does nothing, as with Python's own files.
        if (!s.open) {
            return;
        }
        // Refuses a busy file before any work is done on it.
        RCXRBBase* lib = s.Use();
        // The rules the description breaks as the file is written: the
        // close marks such a file partial, and the user hears of it.
        py::list broken = s.mode == XRB_MODE_READ ? py::list() : Validate();
        // Checked and fetched again because Validate() runs Python code in between, during which
        // another thread may have closed the file or started using it.
        lib = s.Use();
        // Counted before the call, as in Save(), so that an attempt that fails halfway is counted
        // too.
        ++s.streamMoves;
        // Empties the library's error first, so that what LastError() reads below belongs to this
        // close and not to an earlier call.
        ClearError();
        if (RFXRBLibClose(lib, 0) == 0) {
            // Taken before Abandon() can release the library object, so the report does not depend
            // on what that release does to the last error.
            KorError error = LastError("RFXRBLibClose");
            // In the writing modes the library keeps the file open, so that
            // close can be tried again.
            if (s.mode == XRB_MODE_READ) {
                // A reader has nothing left to write, so trying again would gain nothing: the file
                // counts as closed even though the error is still raised.
                Abandon();
            }
            throw error;
        }
        // Comes before the warning because a warning filter can turn that warning into an
        // exception. The file is then already written and closed, and only the report is raised.
        Abandon();
        if (!broken.empty()) {
            WarnPartial(broken);
        }
    }

    // Closes without writing anything more: the library object is released.
    void Abandon() {
        // Only the flag and the library object go. The state itself, with its path and mode, stays
        // for the repr, for pickling and for the lists and sets that still hold it.
        state_->open = false;
        state_->lib.reset();
    }

    bool Exit(py::handle type, py::handle value, py::handle) {
        // No exception left the block, so a failure of Close() is the caller's to see and is
        // passed on unchanged.
        if (type.is_none()) {
            Close();
            return false;
        }
        // An exception left the block: close all the same, and keep that
        // exception as the one the caller sees.
        try {
            Close();
        } catch (const KorError& e) {
            // After a failed close in a writing mode the file is still open for another try.
            // Nobody is expected to retry once the block has been left by an exception, so it is
            // released here.
            Abandon();
            AddNote(value, "closing the XRB file failed as well: " + e.message());
        } catch (const std::exception& e) {
            // Python errors arrive here too, since pybind11's error_already_set is a
            // std::exception. One example is the partial-file warning when a filter has made it an
            // error.
            Abandon();
            AddNote(value, "closing the XRB file failed as well: " + std::string(e.what()));
        }
        // False tells Python not to swallow the exception, so the one from the block goes on to
        // the caller with its note.
        return false;
    }

    void Save() {
        // Use() comes before the mode check, so a closed file is reported as closed and not as
        // read-only. The setters below keep the same order.
        RCXRBBase* lib = state_->Use();
        state_->RequireWritable("cannot save the file", "xrb.File.save");
        ++state_->streamMoves;
        Call("RFXRBLibSave", [&] { return RFXRBLibSave(lib, 0, 0); });
    }

    bool Modified() const {
        RCXRBBase* lib = state_->Use();
        // The argument goes both ways: passing 0 only asks, and the call puts the mark in its
        // place. ClearModified() passes -1 through the same function to reset it.
        int mark = 0;
        Call("RFXRBLibModified", [&] { return RFXRBLibModified(lib, &mark); });
        return mark != 0;
    }

    void ClearModified() {
        RCXRBBase* lib = state_->Use();
        int mark = -1;
        Call("RFXRBLibModified", [&] { return RFXRBLibModified(lib, &mark); });
    }

    // Header(), Parameters() and Data() share one pattern: check the state, fetch the set, then
    // move its handle into a DataSet that also holds the state. Each access makes a new DataSet
    // object.
    DataSet Header() {
        RCXRBBase* lib = state_->Use();
        SetRef set;
        Call("RFXRBLibGetHeaderMSD", [&] { return RFXRBLibGetHeaderMSD(lib, set.out()); });
        return DataSet(state_, std::move(set), kHeaderSet);
    }

    DataSet Parameters() {
        RCXRBBase* lib = state_->Use();
        SetRef set;
        Call("RFXRBLibGetParameterMSD", [&] { return RFXRBLibGetParameterMSD(lib, set.out()); });
        return DataSet(state_, std::move(set), "XRBParameter");
    }

    DataSet Data() {
        RCXRBBase* lib = state_->Use();
        SetRef set;
        Call("RFXRBLibGetDataMSD", [&] { return RFXRBLibGetDataMSD(lib, set.out()); });
        return DataSet(state_, std::move(set), "XRBData");
    }

    SetList LoadCases() {
        // Called only for its check: a closed file raises here rather than later, at the first use
        // of the list.
        state_->Use();
        return SetList(state_, false);
    }
    SetList Materials() {
        state_->Use();
        return SetList(state_, true);
    }

    // ---- Header record values ----
    int Partial() const { return RFXRBLibGetPartial(state_->Use()); }
    // These getters return the value itself and not a status, so there is no result for Call() to
    // test; Use() still guards the state.
    int DataSource() const { return RFXRBLibGetDataSource(state_->Use()); }
    void SetDataSource(long long value) {
        RCXRBBase* lib = state_->Use();
        state_->RequireWritable("cannot set data_source", "xrb.File.data_source");
        // The library takes an unsigned short, and the cast below would wrap silently: 65536 would
        // be stored as 0. Taking a long long lets the check see the number as it was given.
        if (value < 0 || value > 65535) {
            throw py::value_error("data_source must be in 0..65535");
        }
        Call("RFXRBLibSetDataSource",
             [&] { return static_cast<int>(RFXRBLibSetDataSource(lib, static_cast<unsigned short>(value))); });
    }
    py::str UserHeading() const {
        state_->Use();
        ClearError();
        const std::string text = state_->lib.user_heading();
        return ToPy(text.data(), text.size());
    }
    void SetUserHeading(py::handle value) {
        RCXRBBase* lib = state_->Use();
        state_->RequireWritable("cannot set user_heading", "xrb.File.user_heading");
        std::string text = FromPy(value);
        // The limit counts bytes, not characters: 21 letters "é" take 42 bytes in UTF-8 and are
        // refused. Text that is too long is rejected rather than cut, which could split a
        // character.
        if (text.size() > XRB_USER_HEADING_MAX_BYTES) {
            throw py::value_error("user_heading holds " + std::to_string(text.size()) +
                                  " bytes; a file keeps at most 40");
        }
        Call("RFXRBLibSetUserHeadStr", [&] { return RFXRBLibSetUserHeadStr(lib, text.c_str()); });
    }
    int WorstPoint() const { return RFXRBLibGetWorstCalPoint(state_->Use()); }
    void SetWorstPoint(int value) {
        RCXRBBase* lib = state_->Use();
        state_->RequireWritable("cannot set worst_point", "xrb.File.worst_point");
        Call("RFXRBLibSetWorstCalPoint", [&] { return RFXRBLibSetWorstCalPoint(lib, value); });
    }
    long long PointCount() {
        if (state_->Writing()) {
            // Called only for its check, since `stored` could be read without the library and
            // would otherwise be returned for a closed file as well.
            state_->Use();
            return state_->stored;
        }
        // Adds what was appended to the header's number: a header of 100 and 5 appended points
        // give 105.
        return HeaderPointCount(*state_);
    }
    int SubVersion() { return HeaderLong(*state_, "MinorRevision"); }

    // Defined below, after ValidateSet, which it needs. Close() calls it as well as Python.
    py::list Validate();

    py::object Points(py::handle fields, py::handle rows, py::handle nodes, py::handle elements, py::handle histograms,
                      bool cells, py::handle out) {
        // The point reads go through Reading(), which adds the check for readable points and the
        // naming of the file in errors. A new read method belongs behind it too.
        return Reading([&] { return ReadPoints(*state_, fields, rows, nodes, elements, histograms, cells, out); });
    }
    py::dict Point(int node, int element) {
        return Reading([&] { return ReadOnePoint(*state_, node, element); });
    }
    py::object Histograms() {
        // Passes the shared pointer and not a reference, because the iterator lives on after this
        // call. Reading() wraps only the making of the iterator, not its later steps.
        return Reading([&] { return IterateHistograms(state_); });
    }
    py::object RowsOf(py::handle nodes, py::handle elements) {
        // The namespace is needed: inside the class the plain name finds this member, which hides
        // the free function.
        return Reading([&] { return xrbpy::RowsOf(*state_, nodes, elements); });
    }
    py::object HistogramCells(py::handle rows, py::handle out) {
        return Reading([&] { return ReadHistogramCells(*state_, rows, out); });
    }
    py::object CellCounts() {
        return Reading([&] { return ReadCellCounts(*state_); });
    }
    py::object HistogramArray(py::handle rows) {
        return Reading([&] { return ReadHistogramArray(*state_, rows); });
    }

    // A file being written holds no readable points until it is closed.
    void RequireReadable() const {
        // Without this a closed file opened with "w" would get the advice to close it.
        state_->Use();
        if (state_->Writing()) {
            throw py::value_error("the data points of '" + state_->path +
                                  "' cannot be read back while the file is being written (mode '" +
                                  ModeText(state_->mode, state_->append) +
                                  "'): close it, then open it with 'r' to read them, or with 'a' to read them "
                                  "and append more");
        }
    }

    // Runs a read of the file's points; damage found on the way is an
    // xrb.FormatError naming the file.
    template <typename F>
    auto Reading(F&& read) -> decltype(read()) {
        // Runs before the read is wrapped, so the refusal of a file being written reaches the
        // caller as a plain ValueError, outside the error handling of OnFiles().
        RequireReadable();
        return OnFiles({{state_->path, state_->mode}}, std::forward<F>(read));
    }

    // A file travels to another process as its path, opened there again
    // for reading; a file still being written has no such form yet.
    py::tuple Reduce() const {
        // Only an open file in a writing mode is refused. Once closed, a file made with "w" can be
        // pickled, since its path is all that travels.
        if (state_->open && state_->Writing()) {
            throw py::type_error("cannot pickle the xrb.File of '" + state_->path +
                                 "' while it is being written (mode '" + ModeText(state_->mode, state_->append) +
                                 "'): close it first and pickle a file opened with 'r'");
        }
        // Undoes the os.fsencode() of Open(), so a name whose bytes are not valid text comes
        // through unchanged.
        py::object path = py::module_::import("os").attr("fsdecode")(py::bytes(state_->path));
        // This is the pair that pickle expects from __reduce__: a function and the tuple of its
        // arguments, here the path alone. The mode and the thread setting are not carried over.
        return py::make_tuple(py::module_::import("xrb").attr("_reopen"), py::make_tuple(path));
    }
    int64_t Append(py::handle points, py::handle histograms, py::handle cells) {
        // Does not go through Reading(), whose check would turn away the very modes that write.
        return AppendPoints(*state_, points, histograms, cells);
    }

    // Lets the bindings read the mode, the path and the thread setting without Use(), so those
    // stay available after a close.
    const StatePtr& State() const { return state_; }

    std::string Repr() const {
        // Makes no library call, so printing a closed or busy file works.
        return std::string("<xrb.File '") + state_->path + "' mode '" + ModeText(state_->mode, state_->append) + "'" +
               (state_->open ? "" : " closed") + ">";
    }

private:
    // The message in SetUserHeading() spells this number out, so the two must be changed together.
    static constexpr size_t XRB_USER_HEADING_MAX_BYTES = 40;

    // A UserWarning that the file just written is partial, with every key
    // that breaks its rule.
    void WarnPartial(const py::list& broken) const {
        py::object text = py::module_::import("xrb._errors").attr("partial_warning");
        std::string message = py::cast<std::string>(text(py::bytes(state_->path), broken));
        // A nonzero result means a filter turned the warning into an exception. That exception is
        // already set in Python and has to be thrown on, or it would surface at some unrelated
        // later call.
        if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }

    static void AddNote(py::handle exception, const std::string& note) {
        // Exceptions of older Python versions have no add_note; the note is then dropped, and the
        // original exception is left as it was.
        if (!exception.is_none() && py::hasattr(exception, "add_note")) {
            exception.attr("add_note")(note);
        }
    }

    StatePtr state_;
};

// Checks every key of one set against the rules attached to it.
void ValidateSet(int set, const char* setName, py::object index, py::list& failures, py::handle failureType) {
    // Walks the keys by position and appends to the caller's list, so one list can gather several
    // sets in the order they are checked.
    int count = 0;
    Call("RFMultiSetDataGetKeyCount", [&] { return RFMultiSetDataGetKeyCount(set, setName, &count); });
    for (int i = 0; i < count; ++i) {
        // The library lends the name, so it is not freed, unlike the rule text below.
        const char* key = nullptr;
        Call("RFMultiSetDataGetKeyName", [&] { return RFMultiSetDataGetKeyName(set, setName, i, &key); });
        int passed = 0;
        char* rule = nullptr;
        int ruleLength = 0;
        Call("RFMultiSetDataCheckKey",
             [&] { return RFMultiSetDataCheckKey(set, 0, setName, key, 0, &passed, &rule, &ruleLength); });
        // The text is copied into a Python string before the library's buffer is freed. Both
        // happen for passing keys as well, since the buffer may be filled whatever the outcome.
        py::str ruleText = ToPy(rule);
        RFFree(rule);
        // Only a failure reads the value and builds a record, so keys that pass leave nothing in
        // the list.
        if (!passed) {
            failures.append(failureType(setName, index, ToPy(key), GetValue(set, setName, key), ruleText));
        }
    }
}

py::list File::Validate() {
    py::list failures;
    // Looked up once for the whole run and handed to ValidateSet() for each set.
    py::object failureType = py::module_::import("xrb._errors").attr("ValidationFailure");
    {
        // The block ends the use of the parameter set before ParameterLong() below fetches that
        // set for itself.
        RCXRBBase* lib = state_->Use();
        SetRef set;
        Call("RFXRBLibGetParameterMSD", [&] { return RFXRBLibGetParameterMSD(lib, set.out()); });
        ValidateSet(set.get(), "XRBParameter", py::none(), failures, failureType);
    }
    // A total of zero or less skips the loop. Load cases are not checked here, so their values do
    // not add to the list or to the warning at close.
    int materials = ParameterLong(*state_, "MaterialTotal");
    for (int i = 0; i < materials; ++i) {
        // Asked for again in each round, because building failure records runs Python code and the
        // file may have been closed since the last one.
        RCXRBBase* lib = state_->Use();
        SetRef set;
        Call("RFXRBLibGetMaterialMSD", [&] { return RFXRBLibGetMaterialMSD(lib, set.out(), i); });
        // The record carries the 0-based material number, the same index that `materials` takes;
        // failures of the parameter set carry None instead.
        ValidateSet(set.get(), "XRBMaterial", py::int_(i), failures, failureType);
    }
    return failures;
}

// The setting of RFXRBBulkSetThreads that `threads` stands for; -1 for None
// (the library's default: XRB_BULK_THREADS or 1).
int ThreadSetting(py::handle threads) {
    if (threads.is_none()) {
        return -1;
    }
    // As in ParseMode(), bool is refused although it is an int, since True would mean one thread.
    // Other types are not rounded: 2.5 fails with "not float".
    if (PyBool_Check(threads.ptr()) || !PyLong_Check(threads.ptr())) {
        throw py::type_error("threads: a whole number (0 for one a core), not " +
                             py::cast<std::string>(py::str(py::type::handle_of(threads).attr("__name__"))));
    }
    const long long value = py::cast<long long>(threads);
    // A -1 from the caller is refused, so None is the one way to ask for the default and the -1
    // above cannot be confused with user input.
    if (value < 0 || value > 1024) {
        throw py::value_error("threads: " + std::to_string(value) + " is not from 0 (one a core) to 1024");
    }
    return static_cast<int>(value);
}

// Opens of "a" tried while the file comes and goes under them.
constexpr int kAppendTries = 8;

std::unique_ptr<File> Open(py::handle path, py::handle mode, py::handle threads) {
    // Checked before anything touches the file: a bad thread count given with "w" must not cost
    // the user the old contents.
    const int setting = ThreadSetting(threads);
    // Accepts str, bytes and path objects alike and gives the bytes the file system uses.
    py::object fspath = py::module_::import("os").attr("fsencode")(path);
    std::string name = py::cast<std::string>(py::bytes(fspath));
    // A C string ends at the first NUL, so "a\0b" could open the file "a" instead.
    if (name.find('\0') != std::string::npos) {
        throw py::value_error("path holds a NUL character");
    }
    bool append = false;
    int number = ParseMode(mode, name, &append);
    // What the operating system refused, when it refused, or the damage
    // found in the file, with the matching OSError class.
    return OnFiles({{name, number}}, [&] {
        std::unique_ptr<File> file;
        // The loop has no end condition of its own: it leaves by the break after a successful open
        // or by one of the throws, after at most 8 attempts.
        for (int attempt = 1;; ++attempt) {
            try {
                file = std::make_unique<File>(name, number, append);
                break;
            } catch (const KorError&) {
                // "a": the file came or went between the look and the open
                // (another process created or removed it); the other open
                // is tried, a few times.
                if (!append || attempt == kAppendTries) throw;
                std::error_code error;
                // Looks again and picks the mode that fits now. If the update open (2) failed
                // because the file had vanished, this gives 4 and the next round creates it.
                const int other = std::filesystem::exists(name, error) ? XRB_MODE_UPDATE : XRB_MODE_NEW;
                // The look confirms the mode that just failed, so the cause is something else,
                // such as missing permission, and trying again would not help.
                if (other == number) throw;
                number = other;
            }
        }
        // Stored even when it is -1, so that the `threads` property can give None back.
        file->State()->threads = setting;
        // Without a setting the library is not told anything and keeps its default; 0 is a real
        // setting and is passed on. If the call throws, the File is destroyed on the way out and
        // closes the file.
        if (setting >= 0) {
            RCXRBBase* lib = file->State()->Use();
            Call("RFXRBBulkSetThreads", [&] { return RFXRBBulkSetThreads(lib, setting); });
        }
        return file;
    });
}

}  // namespace

// Neither class gets a constructor, so Python code cannot create one directly: files come from
// open(), and lists from a file's load_cases and materials.
void RegisterFile(py::module_& m) {
    py::class_<SetList>(m, "SetList",
                        "The load-case or material sets of a file, as a sequence of xrb.DataSet.\n"
                        "Its length is the parameter set's LoadCaseTotal or MaterialTotal.")
        .def("__len__", &SetList::Size)
        .def("__getitem__", &SetList::Item, py::arg("index"))
        .def("__repr__", [](const SetList& list) {
            // The count is asked for at the moment of printing, so the text follows changes of the
            // total.
            return std::string(list.Materials() ? "<xrb.SetList materials of " : "<xrb.SetList load cases of ") +
                   std::to_string(list.Size()) + ">";
        });

    // `closed`, `mode`, `path` and `threads` read the state directly and work after a close. The
    // properties that ask the library raise ValueError then.
    py::class_<File>(m, "File",
                     "An XRB file opened by xrb.open(). Closing it (close(), or leaving a with block)\n"
                     "writes the description and the header record in the modes 'r+', 'w' and 'x'.")
        .def("close", &File::Close,
             "Closes the file; in the modes 'r+', 'w' and 'x' it is written first.\n"
             "When writing fails the file stays open and close() may be called again.\n"
             "When the description breaks a rule the file is written partial and a\n"
             "UserWarning names every key that breaks one (see validate()).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", &File::Exit)
        .def("save", &File::Save, "Writes the description while the file stays open, when a set changed.")
        .def_property_readonly("closed", [](const File& f) { return !f.State()->open; })
        .def_property_readonly(
            "mode", [](const File& f) { return f.State()->mode; },
            "The open mode as a number: 1 'r', 2 'r+', 3 'w', 4 'x'.")
        .def_property_readonly(
            "path",
            [](const File& f) { return py::module_::import("os").attr("fsdecode")(py::bytes(f.State()->path)); })
        .def_property_readonly(
            "threads",
            [](const File& f) -> py::object {
                // Turns the internal -1 back into None; 0 stays 0, as it was given.
                return f.State()->threads < 0 ? py::none() : py::cast(f.State()->threads);
            },
            "The threads given to xrb.open (None: the library's default), which xrb.fatigue takes too.")
        .def_property_readonly("modified", &File::Modified,
                               "True when the parameter, a load-case or a material set changed since\n"
                               "the file was opened or clear_modified() was called.")
        .def("clear_modified", &File::ClearModified)
        .def_property_readonly("header", &File::Header,
                               "The header set (XRBHeader) as a read-only mapping: the library fills it from\n"
                               "the file. user_heading, data_source and worst_point are the header values a\n"
                               "file keeps.")
        .def_property_readonly("parameters", &File::Parameters, "The parameter set (XRBParameter) as a mapping.")
        .def_property_readonly("data", &File::Data, "The data set (XRBData) through which one data point passes.")
        .def_property_readonly("load_cases", &File::LoadCases)
        .def_property_readonly("materials", &File::Materials)
        .def_property_readonly("partial", &File::Partial,
                               "The header record's partial flag: set when the description failed its rules\n"
                               "at the last close. A close that writes a partial file warns (UserWarning);\n"
                               "validate() lists the broken rules beforehand.")
        .def_property("data_source", &File::DataSource, &File::SetDataSource)
        .def_property("user_heading", &File::UserHeading, &File::SetUserHeading,
                      "The user heading text; a file keeps at most 40 bytes (UTF-8).")
        .def_property("worst_point", &File::WorstPoint, &File::SetWorstPoint)
        .def_property_readonly("point_count", &File::PointCount,
                               "In 'r' and 'r+': the number of data points the header record gives (the\n"
                               "header set's NumberOfNodes); in 'a' that and the points appended since. In\n"
                               "'w' and 'x': the points appended so far through this object.")
        .def_property_readonly("sub_version", &File::SubVersion, "The header set's MinorRevision.")
        .def("validate", &File::Validate,
             "Checks the parameter set and every material set against their rules and\n"
             "returns the failing keys as a list of xrb.ValidationFailure.")
        // The frames are written in Python (xrb/_frames.py), which imports
        // pandas and xarray on first use.
        .def(
            "to_pandas",
            [](py::object self, py::object fields, py::object rows) {
                return py::module_::import("xrb._frames").attr("to_pandas")(self, fields, rows);
            },
            py::arg("fields") = py::none(), py::arg("rows") = py::none(),
            "The data points as a pandas DataFrame indexed by (NodeNumber, ElementNumber), in\n"
            "storage order; ElementType and ElementLocation as categories named by their\n"
            "texts. fields and rows select as in points().")
        .def(
            "description_frame",
            [](py::object self) { return py::module_::import("xrb._frames").attr("description_frame")(self); },
            "Every key of the description as a pandas DataFrame indexed by (set, index, key)\n"
            "with the column value; index is -1 for the header and the parameter set.")
        .def(
            "to_xarray",
            [](py::object self, py::object rows, py::object histograms) {
                return py::module_::import("xrb._frames").attr("to_xarray")(self, rows, histograms);
            },
            py::arg("rows") = py::none(), py::arg("histograms") = "dense",
            "The Dataset that xr.open_dataset(path, engine=\"xrb\", histograms=histograms) gives,\n"
            "read through this file and loaded; rows (as in points()) keeps only those points, with\n"
            "their histograms. Everything is read, so the dense form is the default (True gives the\n"
            "compressed form, False none).")
        .def("points", &File::Points, py::arg("fields") = py::none(), py::arg("rows") = py::none(),
             py::arg("nodes") = py::none(), py::arg("elements") = py::none(), py::arg("histograms") = py::none(),
             py::kw_only(), py::arg("cells") = false, py::arg("out") = py::none(),
             "Data points in storage order as a numpy structured array (xrb.point_dtype), the\n"
             "values as the record stores them: int32 node and element numbers, int16\n"
             "GroupNumber, Stats and the raw ElementType and ElementLocation codes, float32\n"
             "reals. rows: a slice (step 1) or row numbers (0-based); nodes and elements:\n"
             "the first point of each pair (xrb.KeyNotFound when a pair has none); fields:\n"
             "the data keys to keep. histograms: 'skip' (the default without cells) checks\n"
             "what it returns: it reads the records and steps over the histograms by the\n"
             "records' links, each checked (a broken chain of links raises), and leaves\n"
             "the histograms it does not return and their checksums unchecked; 'check'\n"
             "reads and checks every histogram as well (a damaged one raises).\n"
             "cells=True gives (points, xrb.HistogramCells) of the same rows from one\n"
             "read of the file, every histogram checked, equal to points() and\n"
             "histogram_cells() called apart. out=: see histogram_cells().")
        .def("rows_of", &File::RowsOf, py::arg("nodes"), py::arg("elements"),
             "The row of the first point stored with each (nodes[i], elements[i]), or -1.")
        .def("histogram_cells", &File::HistogramCells, py::arg("rows") = py::none(), py::kw_only(),
             py::arg("out") = py::none(),
             "The histograms of the rows (all, a slice or row numbers) as xrb.HistogramCells.\n"
             "out= fills arrays the caller gives instead of new ones (as h5py's\n"
             "read_direct), so that a loop over files or slices reuses its pages: an\n"
             "xrb.HistogramCells or (start, cell, cycles, shapes), writeable contiguous\n"
             "1-D arrays of int64, uint32, float64 and xrb.histogram_shape_dtype, start\n"
             "one longer than shapes, cycles as long as cell. They need room for every\n"
             "point and cell of the rows; the result is a HistogramCells of views of\n"
             "their first entries. Arrays of the wrong type or too small are refused.\n"
             "points(cells=True, out=(points, cells)) fills an xrb.point_dtype array\n"
             "(as long as shapes) as well.")
        .def("cell_counts", &File::CellCounts,
             "The number of cells of every point (int64), from the records' links: no\n"
             "histogram is read, so this costs what the walk of the records costs.")
        .def("histogram_array", &File::HistogramArray, py::arg("rows") = py::none(),
             "The histograms of the rows as one float64 array (n, range bins, mean bins);\n"
             "ValueError when their shapes differ.")
        .def("point", &File::Point, py::arg("node"), py::arg("element"),
             "The data point with `node` and `element` as a dict, with its histogram under\n"
             "'histogram'.")
        .def("histograms", &File::Histograms, "Iterates (point, histogram) pairs in storage order.")
        .def("append", &File::Append, py::arg("points"), py::arg("histograms") = py::none(), py::kw_only(),
             py::arg("cells") = py::none(),
             "Appends data points (modes 'a', 'w' and 'x'): a structured array or a dict of\n"
             "columns, and a histogram per point (2-D arrays of cycles or xrb.Histogram\n"
             "objects, or one 3-D array), or cells= an xrb.HistogramCells, or neither for\n"
             "empty histograms. A value the record cannot hold is refused with its row and\n"
             "key before anything is stored. Returns the number stored.")
        .def("__reduce__", &File::Reduce)
        .def("__repr__", &File::Repr);

    // The defaults make a bare open(path) a read with the library's own thread count. The
    // unique_ptr that Open() returns passes ownership to the Python object, whose end runs
    // ~File().
    m.def("open", &Open, py::arg("path"), py::arg("mode") = "r", py::arg("threads") = py::none(),
          "Opens an XRB file. mode: 'r' (1) read, 'r+' (2) read and update the description,\n"
          "'w' (3) create or truncate, 'x' (4) create a new file only.\n"
          "threads: the threads the bulk reads of points() and histogram_cells() decode on\n"
          "(0 one a core, at most 8); None takes XRB_BULK_THREADS, else 1. The results\n"
          "are the same on any number.");
}

// Makes no check of its own: HeaderLong() calls Use() first, so a closed or busy file raises
// before `stored` is added.
int64_t HeaderPointCount(FileState& state) {
    // The header set counts the points of the file as it was opened.
    return HeaderLong(state, "NumberOfNodes") + state.stored;
}

}  // namespace xrbpy
