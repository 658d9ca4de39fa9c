"""An XRB file's results on a finite-element mesh, with meshio.

``attach(mesh, file)`` joins the file's node (or element) numbers to the
mesh's and gives a ``meshio.Mesh`` with the fields as point data (or cell
data, one array per cell block), ready to write as VTU for ParaView::

    import meshio, xrb.mesh, xrb.fatigue as fat

    mesh = meshio.read("bracket.inp")
    d = fat.damage("bracket.xrb", fat.Curve(2000, -0.15))
    out = xrb.mesh.attach(mesh, "bracket.xrb", fields=["MaxStress"], values={"damage": d})
    out.write("bracket.vtu")

The mesh's node numbers are its point data ``node_id``, else 1..n in
order; its element numbers the cell data ``element_id``, else 1..n over
the cell blocks in order. Several points of one node or element (element
locations, shell top and bottom) are reduced to one value by ``reduce``:
"max", "min", "mean" or "first" (in storage order). Nodes or elements
without a point get NaN. A ``MeshMismatch`` warning counts the mesh's
numbers that the file lacks and the file's numbers that the mesh lacks.

From the command line (any mesh format meshio reads and writes)::

    python3 -m xrb.mesh bracket.xrb bracket.inp bracket.vtu --curve 2000,-0.15

takes the analysis options of ``xrbtool damage`` (--curve, --curve-table,
--curve-at, --group, --correction, --miner, --design-criterion, --scale,
--threads, --target-life, --tolerance) and adds the fields damage and life
(and scale_for_life). The output's extension is
checked before any work.
"""

import argparse
import os
import sys
import warnings

import numpy as np

from . import _fatigue_options, _xrb
from ._errors import Error
from ._output import claimed
from ._progress import Progress

__all__ = ["attach", "MeshMismatch", "REDUCTIONS", "main"]

REDUCTIONS = ("max", "min", "mean", "first")
_ID_KEY = {"node": "NodeNumber", "element": "ElementNumber"}
_DEFAULT_SKIPPED = ("NodeNumber", "ElementNumber")


class MeshMismatch(UserWarning):
    """The mesh and the file do not name the same nodes or elements."""


def _mesh_ids(mesh, on):
    """The node numbers of the mesh's points, or the element numbers of its
    cells as one array over the blocks in order."""
    if on == "node":
        ids = mesh.point_data.get("node_id")
        if ids is None:
            return np.arange(1, len(mesh.points) + 1, dtype=np.int64)
        return np.asarray(ids).astype(np.int64).ravel()
    sizes = [len(block.data) for block in mesh.cells]
    ids = mesh.cell_data.get("element_id")
    if ids is None:
        return np.arange(1, sum(sizes) + 1, dtype=np.int64)
    return np.concatenate([np.asarray(a).astype(np.int64).ravel() for a in ids]) if ids else np.zeros(0, np.int64)


def _reduce(keys, values, reduce):
    """(unique keys, one value per key): values of equal keys reduced."""
    unique, first, inverse, counts = np.unique(keys, return_index=True, return_inverse=True, return_counts=True)
    values = np.asarray(values, dtype=np.float64)
    if reduce == "first":
        return unique, values[first]
    if reduce == "mean":
        sums = np.zeros(unique.size)
        np.add.at(sums, inverse, values)
        return unique, sums / counts
    out = np.full(unique.size, -np.inf if reduce == "max" else np.inf)
    (np.maximum if reduce == "max" else np.minimum).at(out, inverse, values)
    return unique, out


def _values_for(points, fields, values, n):
    out = {}
    for key in fields:
        out[key] = points[key]
    for name, array in (values or {}).items():
        array = np.asarray(array)
        if array.shape != (n,):
            raise ValueError(f"values[{name!r}] has shape {array.shape}; the file has {n} points")
        out[name] = array
    return out


def attach(mesh, file, on="node", fields=None, values=None, reduce="max", progress=None):
    """The mesh with the file's ``fields`` (data keys; None: every key but
    the node and element numbers) and the ``values`` arrays (name -> one
    value per point of the file, in storage order) as point data
    (``on="node"``) or cell data (``on="element"``), reduced per node or
    element by ``reduce``. ``file`` is a path or an open xrb.File. Returns
    a new meshio.Mesh; the mesh given is not changed. ``progress`` (an
    xrb Progress bar) advances once per field."""
    import meshio

    if on not in _ID_KEY:
        raise ValueError(f"on must be 'node' or 'element', not {on!r}")
    if reduce not in REDUCTIONS:
        raise ValueError(f"reduce must be one of {', '.join(REDUCTIONS)}, not {reduce!r}")
    if fields is None:
        fields = [k for k in _xrb.DATA_KEYS if k not in _DEFAULT_SKIPPED]
    unknown = [k for k in fields if k not in _xrb.DATA_KEYS]
    if unknown:
        raise ValueError(f"unknown data keys {unknown}; the keys are {', '.join(_xrb.DATA_KEYS)}")
    wanted = list(dict.fromkeys([_ID_KEY[on], *fields]))
    if isinstance(file, (str, os.PathLike)):
        with _xrb.open(file, "r") as f:
            points = f.points(fields=wanted)
    else:
        points = file.points(fields=wanted)
    keys = points[_ID_KEY[on]].astype(np.int64)
    ids = _mesh_ids(mesh, on)
    columns = _values_for(points, fields, values, len(keys))

    present = np.isin(ids, keys)
    known = np.isin(keys, ids)
    if not present.all() or not known.all():
        what = "nodes" if on == "node" else "elements"
        missing_in_file = int(np.unique(ids[~present]).size)
        missing_in_mesh = int(np.unique(keys[~known]).size)
        warnings.warn(f"{missing_in_file} of {np.unique(ids).size} mesh {what} have no point in the file "
                      f"(NaN there); {missing_in_mesh} {on} numbers of the file are not in the mesh",
                      MeshMismatch, stacklevel=2)

    joined = {}
    for name, column in columns.items():
        unique, reduced = _reduce(keys, column, reduce)
        where = np.searchsorted(unique, ids)
        where = np.minimum(where, max(unique.size - 1, 0))
        out = np.full(ids.size, np.nan)
        hit = present if unique.size else np.zeros(ids.size, bool)
        out[hit] = reduced[where[hit]]
        joined[name] = out
        if progress is not None:
            progress.advance()

    point_data = dict(mesh.point_data)
    cell_data = {k: list(v) for k, v in mesh.cell_data.items()}
    if on == "node":
        point_data.update(joined)
    else:
        bounds = np.cumsum([0] + [len(block.data) for block in mesh.cells])
        for name, out in joined.items():
            cell_data[name] = [out[a:b] for a, b in zip(bounds[:-1], bounds[1:])]
    return meshio.Mesh(mesh.points, mesh.cells, point_data=point_data, cell_data=cell_data,
                       field_data=dict(mesh.field_data), point_sets=dict(mesh.point_sets),
                       cell_sets=dict(mesh.cell_sets))


def check_output_format(path):
    """Raises ValueError unless meshio can tell a mesh format from the name
    ``path`` (its extension)."""
    import meshio

    lower = os.fspath(path).lower()
    if not any(lower.endswith(extension) for extension in meshio.extension_to_filetypes):
        raise ValueError(f"the output {os.fspath(path)!r} has no extension of a mesh format meshio writes; give one "
                         f"of {', '.join(sorted(meshio.extension_to_filetypes))}")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m xrb.mesh",
        description="Writes an XRB file's results onto a mesh: any mesh meshio reads, in any format it writes "
                    "(.vtu for ParaView).")
    parser.add_argument("file", help="XRB file")
    parser.add_argument("mesh", help="mesh file")
    parser.add_argument("out", help="mesh file to write, format by its extension")
    parser.add_argument("--on", choices=("node", "element"), default="node",
                        help="join by node numbers (point data) or element numbers (cell data)")
    parser.add_argument("--fields", nargs="+", metavar="KEY", help="data keys (default: MaxStress)")
    parser.add_argument("--reduce", choices=REDUCTIONS, default="max",
                        help="value of a node or element with several points (default max)")
    _fatigue_options.add_arguments(parser, target=True)
    args = parser.parse_args(argv)
    analysis = _fatigue_options.analysis_of(args, parser)
    try:
        check_output_format(args.out)
    except ValueError as error:
        parser.error(str(error))

    import meshio

    fields = args.fields or ["MaxStress"]
    curves = analysis.curves
    with Progress("xrb.mesh", len(fields) + (2 if curves else 0) + 3) as bar:
        try:
            mesh = meshio.read(args.mesh)
        except Exception as error:  # meshio raises its own kinds and OSErrors
            parser.exit(1, f"xrb.mesh: cannot read the mesh {args.mesh!r}: {error}\n")
        bar.advance()
        values = {}
        try:
            if curves:
                values = analysis.damage_and_life(args.file)
                if analysis.target_life is not None:
                    from . import fatigue

                    values["scale_for_life"] = fatigue.scale_for_life(
                        args.file, curves, analysis.target_life, analysis.tolerance, analysis.correction,
                        groups=analysis.groups or None, design_criterion=analysis.design_criterion,
                        miner=analysis.miner, threads=analysis.threads)
                bar.advance(2)
            out = attach(mesh, args.file, on=args.on, fields=fields, values=values, reduce=args.reduce,
                         progress=bar)
        except Error as error:
            parser.exit(1, f"xrb.mesh: {args.file}: {error}\n")
        except ValueError as error:
            parser.exit(2, f"xrb.mesh: {error}\n")
        bar.advance()
        try:
            with claimed(args.out, args.file, args.mesh):
                out.write(args.out)
        except Error as error:
            parser.exit(1, f"xrb.mesh: {args.out}: {error}\n")
        bar.advance()
    return 0


if __name__ == "__main__":
    sys.exit(main())
