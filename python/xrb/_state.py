"""xrb.state: which of its states a file is in, and the one thing that helps."""
import collections
import os

from . import _xrb

State = collections.namedtuple("State", "name reason remedy")
State.__doc__ = """The state of an XRB file. ``name`` is one of "complete", "partial",
"being updated", "interrupted update", "damaged" and "not an XRB file";
``reason`` says why; ``remedy`` is the one step that helps (None for a
complete file)."""


def state(path):
    """The state of the file at ``path`` (xrb.State), as ``xrbtool info``
    names it: complete; partial (which values break which rule); being
    updated by another process (wait until it closes the file); an
    interrupted update (``xrb.roll_back(path)`` restores it); damaged (with
    what ``xrb.recover`` would keep); or not an XRB file. Reads the whole
    file; changes nothing."""
    name = os.fsdecode(path)
    kind, holders, journal, _note = _xrb._file_state(path)
    if kind == "busy":
        who = f" (process {holders})" if holders else ""
        return State("being updated", f"another process is writing it{who}",
                     "nothing to do: wait until that process has closed the file")
    if kind == "interrupted":
        return State("interrupted update", f"an update was interrupted; the journal {journal} holds what it changed",
                     f"xrb.roll_back({name!r}) restores the file as it was")
    if kind == "interrupted elsewhere":
        other = journal[: -len("-journal")]
        return State("interrupted update",
                     f"an update made through the name {other} was interrupted; the journal {journal} holds what "
                     "it changed", f"remove the file's other names (here {name}), then xrb.roll_back({other!r}) restores "
                     "the file as it was")
    try:
        with _xrb.open(path, "r") as f:
            f.points(histograms="check")
            if f.partial:
                broken = [f"{failure.set} {failure.key} = {failure.value!r} breaks {failure.rule!r}"
                          for failure in f.validate()]
                reason = "; ".join(broken) if broken else "the header record marks it partial"
                return State("partial", reason, "set the values the rules name, in 'r+', and close the file")
    except _xrb.Error as error:
        if "not an XRB file" in str(error):
            return State("not an XRB file", str(error), None)
        try:
            preview = _xrb._salvage_preview(path)
        except _xrb.Error:
            return State("damaged", str(error), None)
        lost = ", ".join(f"row {row}" for kind_, row, *_ in preview.notes if kind_ == "lost")
        counted = f" of the {preview.claimed}" if preview.claimed >= 0 else ""
        remedy = f"xrb.recover({name!r}, OUT) keeps {preview.kept} data points{counted} in the new file OUT"
        if lost:
            remedy += f" (lost: {lost})"
        return State("damaged", getattr(error, "detail", str(error)), remedy)
    return State("complete", "", None)
