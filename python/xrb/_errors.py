"""Exception classes of xrb and the record of a failed validation.

The compiled module raises these with korlib's error record of the calling
thread: the code, the message and the name of the function that reported it.
"""

from collections import namedtuple

import errno as _errno
import io
import os

__all__ = [
    "Error",
    "KeyNotFound",
    "IndexOutOfRange",
    "NoSuchFile",
    "FileExists",
    "NoAccess",
    "IsADirectory",
    "FormatError",
    "ReadOnlyError",
    "InvalidValue",
    "ValidationFailure",
]


def _internals(function, code):
    """The reporting function and the code in one text: "XRBBase::XRBOpen,
    code -327687"."""
    return f"{function}, code {code}" if function else f"code {code}"


class Error(Exception):
    """A call of xrblib or korlib failed.

    Its text is the message for the user. Attributes: ``message``,
    ``code`` (the error code, negative; 0 when the library recorded
    nothing), ``function`` (the reporting function), ``flag`` and
    ``detail`` (the function and the code in one text, for a report of
    the fault).
    """

    def __init__(self, message, code=0, function="", flag=0):
        super().__init__(message)
        self.message = message
        self.code = code
        self.function = function
        self.flag = flag
        self.detail = _internals(function, code)

    def __str__(self):
        return self.message

    def __reduce__(self):
        return (type(self), (self.message, self.code, self.function, self.flag))


class KeyNotFound(Error, KeyError):
    """No such key in a data set, or no data point with the node and element."""

    __str__ = Error.__str__


class IndexOutOfRange(Error, IndexError):
    """A load-case or material index is out of range."""

    __str__ = Error.__str__


class _OSError(Error):
    """An xrb.Error that is also one of Python's OSError classes, with
    ``errno``, ``strerror`` and ``filename`` set. Its text is the message
    alone; the reporting function and the code stay attributes."""

    def __init__(self, message, code=0, function="", flag=0, errno=None, filename=None):
        super().__init__(message, code, function, flag)
        self.errno = errno
        self.strerror = os.strerror(errno) if errno is not None else None
        self.filename = filename

    def __str__(self):
        return self.message

    def __reduce__(self):
        return (type(self), (self.message, self.code, self.function, self.flag, self.errno, self.filename))


class NoSuchFile(_OSError, FileNotFoundError):
    """The file to read does not exist, or a folder on the way to it."""


class FileExists(_OSError, FileExistsError):
    """The file to create with mode "x" exists."""


class NoAccess(_OSError, PermissionError):
    """The file or its folder may not be read or written by this process."""


class IsADirectory(_OSError, IsADirectoryError):
    """The path names a directory."""


class FormatError(_OSError, OSError):
    """The file is not an XRB file, or it is damaged or cut short. Also an
    OSError with ``errno`` EINVAL; ``detail`` keeps the library's own
    account of what failed its check."""

    def __init__(self, message, code=0, function="", flag=0, errno=_errno.EINVAL, filename=None, detail=None):
        super().__init__(message, code, function, flag, errno, filename)
        self.detail = message if detail is None else detail

    def __reduce__(self):
        return (type(self), (self.message, self.code, self.function, self.flag, self.errno, self.filename,
                             self.detail))


class ReadOnlyError(Error, io.UnsupportedOperation):
    """A change to a file opened with mode "r"."""

    __str__ = Error.__str__


class InvalidValue(Error, ValueError):
    """A value that a description key does not take: not one of the key's
    allowed texts, outside its limits, or not a number of the key's type."""

    __str__ = Error.__str__


_OS_CLASSES = {
    _errno.ENOENT: NoSuchFile,
    _errno.EEXIST: FileExists,
    _errno.EACCES: NoAccess,
    _errno.EPERM: NoAccess,
    _errno.EROFS: NoAccess,
    _errno.EISDIR: IsADirectory,
}

# What each open mode does to the file, in the words of its error message.
_ACTIONS = {
    1: "open {!r} for reading",
    2: "open {!r} for reading and updating",
    3: "create {!r}",
    4: "create the new file {!r}",
}


def _os_cause(path, mode):
    """The errno that stands in the way of opening `path` in `mode` (1 to 4),
    found by asking the operating system without changing anything; None
    when the file system allows it (the failure lies in the file's
    content)."""
    try:
        if os.path.isdir(path):
            return _errno.EISDIR
        # O_NONBLOCK: a FIFO without a writer must not hold the probe.
        if mode in (1, 2):
            fd = os.open(path, (os.O_RDONLY if mode == 1 else os.O_RDWR) | os.O_NONBLOCK)
            os.close(fd)
            return None
        if os.path.lexists(path):
            if mode == 4:
                return _errno.EEXIST
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
            return None
        folder = os.path.dirname(os.path.abspath(path))
        os.stat(folder)
        if not os.access(folder, os.W_OK | os.X_OK):
            return _errno.EACCES
        return None
    except OSError as failure:
        return failure.errno


def format_failure(error, path):
    """An xrb.FormatError for `error`, bytes of the file at `path` (str or
    bytes) that failed their check, in the words of a user: what is wrong,
    where, and what to do. The words are those xrbtool uses."""
    from ._xrb import user_texts as texts

    name = os.fsdecode(path)
    detail = error.detail if isinstance(error, FormatError) else error.message
    try:
        with io.open(path, "rb") as file:
            head = file.read(512)
    except OSError:
        head = None
    remedy = texts["damaged_remedy"].replace("%s", name)
    if head is not None and len(head) == 512 and not any(head):
        message = f"{name!r} is {texts['damaged']}: {texts['never_closed']}; {remedy}"
    elif head == b"":
        message = f"{name!r} is {texts['not_xrb_file']}: {texts['empty_file']}; {texts['empty_remedy']}"
    elif texts["no_signature_mark"] in detail or texts["other_kind_mark"] in detail:
        why = texts["no_signature"] if texts["no_signature_mark"] in detail else texts["other_kind"]
        message = f"{name!r} is {texts['not_xrb_file']}: {why}; {texts['foreign_remedy']}"
    else:
        message = f"{name!r} is {texts['damaged']}: {detail}; {remedy}"
    return FormatError(message, error.code, error.function, error.flag, _errno.EINVAL, name, detail)


def unknown_key(error, set_name, key, keys):
    """The xrb.KeyNotFound for `key`, which the set `set_name` (whose keys
    are `keys`) lacks: the message names the key that comes closest."""
    import difflib

    near = difflib.get_close_matches(key, keys, n=1) or difflib.get_close_matches(
        key.lower(), [k.lower() for k in keys], n=1)
    if near and near[0] not in keys:
        near = [k for k in keys if k.lower() == near[0]]
    hint = f"did you mean {near[0]!r}?" if near else "keys() lists the keys it has"
    return KeyNotFound(f"the {set_name} set has no key {key!r}; {hint}", error.code, error.function, error.flag)


def file_failure(error, paths, content=None):
    """The exception to raise for `error`, a failed call on files: `paths`
    lists (path, mode) pairs (path str or bytes, mode 1 to 4 as the call
    uses the file). One of the OSError classes above for the first path
    the operating system refuses; an xrb.FormatError naming `content` (the
    path whose bytes are read; default the first path) when korlib found
    bytes of the wrong form; `error` itself otherwise."""
    from ._xrb import error_codes

    # Only a failed open or read asks the operating system for a cause.
    opening = error.code in (error_codes["OPEN_FAILED"], error_codes["KOR_IO"])
    for path, mode in paths if opening else ():
        cause = _os_cause(path, mode)
        cls = _OS_CLASSES.get(cause)
        if cls is not None:
            name = os.fsdecode(path)
            message = f"cannot {_ACTIONS[mode].format(name)}: {os.strerror(cause).lower()}"
            return cls(message, error.code, error.function, error.flag, cause, name)
    if error.code != error_codes["KOR_FORMAT"] or getattr(error, "filename", None) is not None:
        return error
    if content is None and paths:
        content = paths[0][0]
    return error if content is None else format_failure(error, content)


def open_failure(error, path, mode):
    """The exception to raise for `error`, a failed open of `path` (str or
    bytes) in `mode` (1 to 4): see file_failure."""
    return file_failure(error, [(path, mode)])


def breach_text(failure):
    """One broken rule in words: 'parameter LoadCaseTotal = 0 breaks
    "1 <= value <= 200"', 'material 1 MaterialType = ...'."""
    block = "parameter" if failure.index is None else f"material {failure.index}"
    value = f'"{failure.value}"' if isinstance(failure.value, str) else repr(failure.value)
    return f'{block} {failure.key} = {value} breaks "{failure.rule}"'


def partial_warning(path, failures):
    """The text of the warning that the file at `path` was written partial
    because of `failures` (xrb.ValidationFailure)."""
    name = os.fsdecode(path)
    breaches = "; ".join(breach_text(f) for f in failures)
    return (f"{name!r} was written partial: {breaches}; set these keys before closing the file "
            f"(File.validate() lists them beforehand)")


ValidationFailure = namedtuple("ValidationFailure", "set index key value rule", module="xrb")
ValidationFailure.__doc__ = """A key that failed its rule in File.validate().

set: "XRBParameter" or "XRBMaterial"; index: None for the parameter set, the
material's index otherwise; key and value: the key and its value; rule: the
rule as korlib describes it, e.g. "1 <= value <= 200".
"""

# Shown as xrb.Error and so on, where users find them.
for _cls in (Error, KeyNotFound, IndexOutOfRange, NoSuchFile, FileExists, NoAccess, IsADirectory, FormatError,
             ReadOnlyError, InvalidValue):
    _cls.__module__ = "xrb"
del _cls
