"""Exception classes of xrb and the record of a failed validation.

The compiled module raises these with korlib's error record of the calling
thread: the code, the message and the name of the function that reported it.
"""

from collections import namedtuple

__all__ = ["Error", "KeyNotFound", "IndexOutOfRange", "ValidationFailure"]


class Error(Exception):
    """A call of xrblib or korlib failed.

    Attributes: ``code`` (the error code, negative; 0 when the library
    recorded nothing), ``message``, ``function`` (the reporting function)
    and ``flag``.
    """

    def __init__(self, message, code=0, function="", flag=0):
        super().__init__(message)
        self.message = message
        self.code = code
        self.function = function
        self.flag = flag

    def __str__(self):
        where = f"{self.function}: " if self.function else ""
        return f"{where}{self.message} (code {self.code})"

    def __reduce__(self):
        return (type(self), (self.message, self.code, self.function, self.flag))


class KeyNotFound(Error, KeyError):
    """No such key in a data set, or no data point with the node and element."""

    __str__ = Error.__str__


class IndexOutOfRange(Error, IndexError):
    """A load-case or material index is out of range."""

    __str__ = Error.__str__


ValidationFailure = namedtuple("ValidationFailure", "set index key value rule", module="xrb")
ValidationFailure.__doc__ = """A key that failed its rule in File.validate().

set: "XRBParameter" or "XRBMaterial"; index: None for the parameter set, the
material's index otherwise; key and value: the key and its value; rule: the
rule as korlib describes it, e.g. "1 <= value <= 200".
"""

# Shown as xrb.Error and so on, where users find them.
for _cls in (Error, KeyNotFound, IndexOutOfRange):
    _cls.__module__ = "xrb"
del _cls
