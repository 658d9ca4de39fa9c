"""From stress histories to an XRB results file, on the command line::

    python3 -m xrb.histories INPUT -o OUT.xrb --shape RB,RW,MB,MMIN,MW [options]

INPUT holds one stress history per location:

- HDF5 (.h5, .hdf5, .hdf): the 2-D dataset ``--dataset`` (by default the
  only 2-D dataset of the file), locations x samples; ``--nodes``,
  ``--elements`` and ``--groups`` name 1-D datasets of the same file.
- netCDF or Exodus (.nc, .nc4, .cdf, .exo, .e, .ex2), read through xarray:
  the variable ``--variable``; ``--nodes`` and the others name variables or
  coordinates. Exodus keeps its nodal variables as time x nodes: give
  ``--transpose``.
- .npy: a 2-D array, locations x samples (memory-mapped); ``--nodes`` and
  the others name .npy files of one number per location.
- CSV (.csv, .txt): one column per location, one row per sample; the first
  row holds the node numbers of the columns (``--no-header``: it holds
  samples too).

Without ``--nodes`` (or a CSV header) the locations are numbered 1, 2, ...
``--shape auto`` fits the histogram to the data's range
(``xrb.rainflow.auto_shape``). The description comes from a template file
(``--description-from``) and from ``--parameter``, ``--load-case`` and
``--material`` KEY=VALUE options (applied after the template; load-case
and material options go to set 0 unless written INDEX:KEY=VALUE), and
``--user-heading``. ``--scheduler ADDRESS`` counts on the workers of a
running ``dask.distributed`` scheduler.

Exit status 0 when the file was written, 2 on an error (a message on
stderr; OUT is then as it was, or absent).
"""

import argparse
import os
import sys

import numpy as np

__all__ = ["main"]

_HDF5 = (".h5", ".hdf5", ".hdf", ".he5")
_NETCDF = (".nc", ".nc4", ".cdf", ".netcdf", ".exo", ".e", ".ex2", ".exodus")
_NPY = (".npy",)
_CSV = (".csv", ".txt")


class _Transposed:
    """An array of samples x locations read as locations x samples, by
    blocks of locations."""

    def __init__(self, array):
        self.array = array
        self.shape = tuple(reversed(array.shape))
        self.ndim = array.ndim
        self.dtype = array.dtype

    def __getitem__(self, rows):
        return np.asarray(self.array[:, rows]).T


def _shape(text):
    if text == "auto":
        return "auto"
    parts = text.split(",")
    if len(parts) != 5:
        raise argparse.ArgumentTypeError(f"--shape needs RB,RW,MB,MMIN,MW (5 numbers) or auto, got {text!r}")
    try:
        return (int(parts[0]), float(parts[1]), int(parts[2]), float(parts[3]), float(parts[4]))
    except ValueError:
        raise argparse.ArgumentTypeError(f"--shape {text!r}: range bins and mean bins are whole numbers, the "
                                         "widths and the mean minimum numbers") from None


def _value(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def _assignment(text):
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    index, colon, name = key.partition(":")
    if colon:
        if not index.isdigit():
            raise argparse.ArgumentTypeError(f"expected INDEX:KEY=VALUE, got {text!r}")
        return int(index), name, _value(value)
    return 0, key, _value(value)


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m xrb.histories",
                                description="Counts the stress history of every location and writes an XRB "
                                            "file with one data point and its rainflow histogram per location.")
    p.add_argument("input", help="HDF5, netCDF/Exodus, .npy or CSV file of the histories")
    p.add_argument("-o", "--output", required=True, help="the XRB file to write")
    p.add_argument("--shape", required=True, type=_shape, help="RB,RW,MB,MMIN,MW or auto")
    p.add_argument("--dataset", help="HDF5: the dataset of the histories")
    p.add_argument("--variable", help="netCDF/Exodus: the variable of the histories")
    p.add_argument("--nodes", help="where the node numbers are (a dataset, variable, coordinate or .npy file)")
    p.add_argument("--elements", help="where the element numbers are (as --nodes)")
    p.add_argument("--groups", help="where the group numbers are (as --nodes)")
    p.add_argument("--transpose", action="store_true", help="the input holds samples x locations")
    p.add_argument("--no-header", action="store_true", help="CSV: the first row holds samples, no node numbers")
    p.add_argument("--method", default="astm", help="astm (default) or four-point")
    p.add_argument("--residue", default="half", help="half (default), discard, full or repeated")
    p.add_argument("--gate", type=float, default=0.0, help="drop reversals smaller than this")
    p.add_argument("--clip", action="store_true", help="put cycles outside the shape into its edge bins")
    p.add_argument("--mode", default="w", choices=("w", "x", "a"),
                   help="w replaces OUT, x only creates it, a appends to it")
    p.add_argument("--threads", type=int, help="threads to count on (0 one a core)")
    p.add_argument("--block", type=int, help="locations per block")
    p.add_argument("--scheduler", help="address of a dask.distributed scheduler to count on")
    p.add_argument("--description-from", help="an XRB file whose description OUT gets")
    p.add_argument("--parameter", action="append", type=_assignment, default=[], metavar="KEY=VALUE")
    p.add_argument("--load-case", action="append", type=_assignment, default=[], metavar="[I:]KEY=VALUE")
    p.add_argument("--material", action="append", type=_assignment, default=[], metavar="[I:]KEY=VALUE")
    p.add_argument("--user-heading")
    p.add_argument("--no-progress", action="store_true", help="no progress bar")
    return p


def _kind(path):
    ext = os.path.splitext(path)[1].lower()
    for kind, extensions in (("hdf5", _HDF5), ("netcdf", _NETCDF), ("npy", _NPY), ("csv", _CSV)):
        if ext in extensions:
            return kind
    raise ValueError(f"'{path}': no HDF5 (.h5, .hdf5), netCDF/Exodus (.nc, .exo, .e), .npy or CSV (.csv) file "
                     "by its name")


def _hdf5_dataset(f, name):
    import h5py

    if name is not None:
        if name not in f:
            raise KeyError(f"'{f.filename}' has no dataset '{name}'")
        return f[name]
    found = []
    f.visititems(lambda key, item: found.append(key) if isinstance(item, h5py.Dataset) and item.ndim == 2 else None)
    if len(found) != 1:
        raise ValueError(f"'{f.filename}' holds {len(found)} 2-D datasets ("
                         + ", ".join(found[:5]) + "): name one with --dataset")
    return f[found[0]]


def _read_input(args, stack):
    """(histories, nodes, elements, groups) of the input; the numbers as
    arrays or None."""
    kind = _kind(args.input)
    numbers = {"nodes": args.nodes, "elements": args.elements, "groups": args.groups}
    if kind == "hdf5":
        import h5py

        f = stack.enter_context(h5py.File(args.input, "r"))
        histories = _hdf5_dataset(f, args.dataset)
        got = {k: None if v is None else _hdf5_dataset(f, v)[()] for k, v in numbers.items()}
    elif kind == "netcdf":
        import xarray as xr

        if args.variable is None:
            raise ValueError("a netCDF/Exodus input needs --variable, the variable of the histories")
        ds = stack.enter_context(xr.open_dataset(args.input, decode_times=False))
        if args.variable not in ds.variables:
            raise KeyError(f"'{args.input}' has no variable '{args.variable}'")
        histories = ds[args.variable]
        for k, v in numbers.items():
            if v is not None and v not in ds.variables:
                raise KeyError(f"'{args.input}' has no variable or coordinate '{v}' (--{k})")
        got = {k: None if v is None else np.asarray(ds[v].values) for k, v in numbers.items()}
    elif kind == "npy":
        histories = np.load(args.input, mmap_mode="r")
        got = {k: None if v is None else np.load(v) for k, v in numbers.items()}
    else:
        histories, header = _read_csv(args.input, not args.no_header)
        got = {k: None if v is None else np.load(v) for k, v in numbers.items()}
        if got["nodes"] is None and header is not None:
            got["nodes"] = header
        # One column per location: the series run down the columns.
        histories = histories.T
    if args.transpose:
        histories = histories.T if isinstance(histories, np.ndarray) or hasattr(histories, "dims") \
            else _Transposed(histories)
    return histories, got["nodes"], got["elements"], got["groups"]


def _read_csv(path, header):
    nodes = None
    if header:
        with open(path, newline="") as f:
            fields = [field.strip() for field in f.readline().split(",")]
        try:
            nodes = np.array([int(field) for field in fields], dtype=np.int64)
        except ValueError:
            bad = next(x for x in fields if not x.lstrip("+-").isdigit())
            raise ValueError(f"'{path}': the header row names the columns' node numbers, but {bad!r} is no "
                             "whole number (--no-header when the first row holds samples)") from None
    try:
        values = np.loadtxt(path, delimiter=",", skiprows=1 if header else 0, ndmin=2, dtype=np.float64)
    except ValueError as e:
        raise ValueError(f"'{path}': {e}") from None
    return values, nodes


def _description(args):
    if (args.description_from is None and not args.parameter and not args.load_case and not args.material
            and args.user_heading is None):
        return None
    description = {"parameters": {}, "load_cases": [], "materials": [], "user_heading": None}
    if args.description_from is not None:
        import xrb

        with xrb.open(args.description_from, "r") as t:
            description["parameters"] = t.parameters.to_dict()
            description["load_cases"] = [s.to_dict() for s in t.load_cases]
            description["materials"] = [s.to_dict() for s in t.materials]
            description["user_heading"] = t.user_heading
    for _, key, value in args.parameter:
        description["parameters"][key] = value
    for entry, assignments in (("load_cases", args.load_case), ("materials", args.material)):
        sets = description[entry]
        for index, key, value in assignments:
            while len(sets) <= index:
                sets.append({})
            sets[index][key] = value
    if args.load_case and "LoadCaseTotal" not in dict((k, v) for _, k, v in args.parameter):
        description["parameters"]["LoadCaseTotal"] = max(len(description["load_cases"]), 1)
    if args.material and "MaterialTotal" not in dict((k, v) for _, k, v in args.parameter):
        description["parameters"]["MaterialTotal"] = max(len(description["materials"]), 1)
    if args.user_heading is not None:
        description["user_heading"] = args.user_heading
    return description


def main(argv=None):
    import contextlib

    import xrb
    from . import rainflow

    args = _parser().parse_args(argv)
    try:
        with contextlib.ExitStack() as stack:
            histories, nodes, elements, groups = _read_input(args, stack)
            if nodes is None:
                nodes = np.arange(1, int(histories.shape[0]) + 1)
            client = None
            if args.scheduler is not None:
                from distributed import Client

                client = stack.enter_context(Client(args.scheduler))
            written = rainflow.to_file(histories, args.output, args.shape, nodes=nodes, elements=elements,
                                       groups=groups, method=args.method, residue=args.residue, gate=args.gate,
                                       clip=args.clip, mode=args.mode, threads=args.threads, client=client,
                                       description=_description(args), block=args.block,
                                       progress=False if args.no_progress else None)
    except (ValueError, TypeError, KeyError, OSError, xrb.Error) as e:
        message = e.args[0] if isinstance(e, KeyError) and e.args else e
        print(f"xrb.histories: error: {message}", file=sys.stderr)
        return 2
    print(f"{args.output}: {written} points")
    return 0


if __name__ == "__main__":
    sys.exit(main())
