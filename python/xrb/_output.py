"""The guard of the files the command-line doors write (a report, a mesh):
the library's claim of the output file (src/recover/output_target.h), held
while the file is written."""

import contextlib

from . import _xrb


@contextlib.contextmanager
def claimed(target, *inputs):
    """Holds the claim of `target`, written from `inputs`, for the block:
    raises xrb.Error before anything is written when the target is an input,
    is named as a journal, is held by a session, or is an XRB file."""
    claim = _xrb.claim_output(target, list(inputs))
    try:
        yield claim
    finally:
        claim.release()
