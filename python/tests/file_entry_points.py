"""Every call of xrb that takes the path of a file to read, as one table.

Kept apart from the tests so that a second interpreter (run as another
user, for files it may not read) can call the same entry points.
"""

import os

import xrb
import xrb.dask
import xrb.fatigue as fat

CURVE = fat.Curve(2000.0, -0.15)


def _read_all(path, good, out):
    with xrb.open(path) as f:
        f.points()
        f.histogram_cells()


def _update(path, good, out):
    with xrb.open(path, "r+") as f:
        f.points()


def _recover_description(path, good, out):
    # The description is read from `path`; the points come from a sound file.
    xrb.recover(good, out, path)


def _map_points(path, good, out):
    xrb.dask.map_points(path, lambda points, cells: len(points), compute=False)


def _read_points(path, good, out):
    xrb.dask.read_points(path).compute(scheduler="synchronous")


# name: call(path, good, out), where `path` is the file to try, `good` a
# sound file and `out` a path that may be created.
ENTRY_POINTS = {
    "open": _read_all,
    "open r+": _update,
    "recover": lambda path, good, out: xrb.recover(path, out),
    "recover description_from": _recover_description,
    "roll_back": lambda path, good, out: xrb.roll_back(path),
    "fatigue.damage": lambda path, good, out: fat.damage(path, CURVE),
    "fatigue.life": lambda path, good, out: fat.life(path, CURVE),
    "fatigue.scale_for_life": lambda path, good, out: fat.scale_for_life(path, CURVE, 1e6),
    "fatigue.worst": lambda path, good, out: fat.worst(path, CURVE, 3),
    "fatigue.cell_damage": lambda path, good, out: fat.cell_damage(path, CURVE, 0),
    "fatigue.units": lambda path, good, out: fat.units(path),
    "fatigue.damage_many": lambda path, good, out: fat.damage_many([path], CURVE, scheduler="synchronous"),
    "dask.partitions": lambda path, good, out: xrb.dask.partitions(path),
    "dask.read_points": _read_points,
    "dask.map_points": _map_points,
}

# Entry points that read the file's content as well as opening it; the
# salvage walk reads a broken file's points but not its damage.
CONTENT_READERS = [name for name in ENTRY_POINTS if name != "recover"]


def outcome(name, path, good, out):
    """(class name, errno, filename, text, function) of what the entry
    point raised, or None when it returned."""
    try:
        ENTRY_POINTS[name](path, good, out)
    except xrb.Error as err:
        return (type(err).__name__, getattr(err, "errno", None), getattr(err, "filename", None), str(err),
                err.function, isinstance(err, OSError))
    return None


if __name__ == "__main__":
    # python file_entry_points.py PATH GOOD OUT: one line per entry point.
    import sys

    for entry in ENTRY_POINTS:
        got = outcome(entry, *sys.argv[1:4])
        print(entry, repr(got), sep="\t")
        if os.path.exists(sys.argv[3]):
            os.remove(sys.argv[3])
