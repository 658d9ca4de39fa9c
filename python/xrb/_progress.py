"""A progress bar on a terminal for the long jobs (damage over many files,
the report, results on a mesh), drawn like xrbtool's:

    damage [###########                   ]  37% 12/32

It draws only when its stream (stderr by default) is a terminal, at most
every ``interval`` seconds, and clears its line when done."""

import sys
import time

__all__ = ["Progress"]

WIDTH = 30


class Progress:
    """``with Progress("damage", total) as bar: ... bar.advance()``."""

    def __init__(self, label, total, stream=None, enabled=None, interval=0.1):
        self.label = label
        self.total = max(int(total), 0)
        self.done = 0
        self.stream = sys.stderr if stream is None else stream
        if enabled is None:
            isatty = getattr(self.stream, "isatty", None)
            enabled = bool(isatty and isatty())
        self.enabled = enabled
        self.interval = interval
        self._last = None
        self._drawn = False

    def __enter__(self):
        self.draw(force=True)
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def advance(self, steps=1):
        self.done += steps
        self.draw(force=self.done >= self.total)

    def draw(self, force=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and self._last is not None and now - self._last < self.interval:
            return
        self._last = now
        fraction = min(self.done / self.total, 1.0) if self.total else 1.0
        filled = int(fraction * WIDTH)
        bar = "#" * filled + " " * (WIDTH - filled)
        self.stream.write(f"\r{self.label} [{bar}] {int(fraction * 100):3d}% {self.done}/{self.total}")
        self.stream.flush()
        self._drawn = True

    def close(self):
        if self.enabled and self._drawn:
            self.stream.write("\r\033[K")
            self.stream.flush()
        self.enabled = False


def dask_progress(label, stream=None):
    """A Dask callback (``with dask_progress("damage"): dask.compute(...)``)
    that draws a Progress bar of the finished tasks on the local
    schedulers."""
    from dask.callbacks import Callback

    class _Bar(Callback):
        def _start_state(self, dsk, state):
            self.bar = Progress(label, len(dsk), stream=stream)
            self.bar.draw(force=True)

        def _posttask(self, key, result, dsk, state, worker_id):
            self.bar.advance()

        def _finish(self, dsk, state, errored):
            self.bar.close()

    return _Bar()
