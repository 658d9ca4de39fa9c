#!/usr/bin/python3
"""Benchmark: xrb's bulk reads against a C++ sequential read, against h5py,
and xrb.dask on a distributed.LocalCluster.

Writes a file of --points data points through xrb (each with a small
histogram), and the same points and cells to an HDF5 file through h5py (a
compound point table with xrb.point_dtype and a cell table: start, cell,
cycles, shapes). Then times, alternating, in the same process:

  points()        xrb.File.points(): the whole file into a structured array,
                  the records alone, the histograms stepped over by the
                  links (what points() checks is what it returns)
  points skip     xrb.File.points(histograms="skip"): the same, asked for
  points checked  xrb.File.points(histograms="check"): every histogram read
                  and checked as well
  C++ values      a C++ host loop over RFXRBLibGetDataPoint that takes every
                  value of every point out of the data set
  C++ records     the same loop without taking the values out
  h5py points     the HDF5 point table read whole
  cells 2 calls   points() and histogram_cells(), each a read of the file
  cells 1 pass    points(cells=True): the points and the cells from one read
  cells out=      points(cells=True, out=...) into arrays allocated once
                  before the runs (as a loop over files or slices reads)
  h5py +cells     the HDF5 point table and cell table read whole
  h5py direct     the same through read_direct into arrays allocated once
  Miner cells     a Miner damage sum over every point from histogram_cells()
                  in numpy (read included)
  Miner loop      the same sum through histograms(), one point at a time
                  with numpy per point (on the first --loop-points points;
                  reported per point)

With --threads 1,2,4 the reads of points() and of the points with cells (two
calls and one pass) are also timed on files opened with 2 and 4 threads
(xrb.open(path, threads=...)), rows "points() 2t" and so on; the first count
is that of the other rows.
Each is run --repeat times; the minimum and the median are printed with the
ratios of medians. Then, unless --no-dask, --dask-files files of
--dask-points points are written and the Miner sum is run over them with
xrb.dask.map_points on a LocalCluster of 1, 2, 4 and 8 worker processes
(one thread each), --repeat times per cluster; the medians, the speed-up
over 1 worker and a check against a single-process run are printed.
Run with PYTHONPATH=<build>/python.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

# This script sits beside the package's sources, which lack the compiled
# module: import xrb from PYTHONPATH (the build tree or an install) instead.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _here]
import xrb  # noqa: E402


def sample(n, seed=1):
    rng = np.random.default_rng(seed)
    pts = np.zeros(n, dtype=xrb.point_dtype)
    pts["NodeNumber"] = np.arange(1, n + 1)
    pts["ElementNumber"] = rng.integers(1, n // 4 + 2, n)
    pts["GroupNumber"] = rng.integers(0, 20, n)
    pts["Stats"] = rng.integers(0, 100, n)
    for key in (f["key"] for f in xrb.FIELDS if f["kind"] == "real"):
        pts[key] = rng.normal(0.0, 100.0, n)
    pts["ElementType"] = rng.integers(0, 2, n)
    pts["ElementLocation"] = rng.integers(0, 4, n)
    shapes = [xrb.Histogram.from_array(rng.integers(0, 3, (4, 3)).astype(float), 10.0, -20.0, 20.0)
              for _ in range(16)]
    return pts, [shapes[i % len(shapes)] for i in range(n)]


def write_sample(path, n, seed=1):
    pts, hists = sample(n, seed)
    start = time.perf_counter()
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append(pts, hists)
    return time.perf_counter() - start


def write_hdf5(path, points, cells):
    import h5py

    with h5py.File(path, "w") as h:
        h.create_dataset("points", data=points)
        h.create_dataset("start", data=cells.start)
        h.create_dataset("cell", data=cells.cell)
        h.create_dataset("cycles", data=cells.cycles)
        h.create_dataset("shapes", data=cells.shapes)


def read_hdf5_direct(path, out):
    import h5py

    with h5py.File(path, "r") as h:
        for name, array in zip(("points", "start", "cell", "cycles", "shapes"), out):
            h[name].read_direct(array)
    return out


def read_hdf5(path, with_cells):
    import h5py

    with h5py.File(path, "r") as h:
        points = h["points"][...]
        if not with_cells:
            return points, None
        return points, (h["start"][...], h["cell"][...], h["cycles"][...], h["shapes"][...])


# The Miner sum of the benchmark: cycles over N = (1000 / S)^5 at the
# centre S of each range bin (S-N exponent 5, 10^0 cycles at 1000).
EXPONENT = 5.0


def miner_cells(points, cells):
    s = cells.range_value()
    per_cell = cells.cycles * (s / 1000.0) ** EXPONENT
    return cells.sum_per_point(per_cell)


def miner_file(f):
    return miner_cells(None, f.histogram_cells())


def miner_loop(f, limit):
    out = []
    for i, (_, hist) in enumerate(f.histograms()):
        if i == limit:
            break
        counts = hist.to_numpy()
        centres = (hist.range_edges[:-1] + hist.range_edges[1:]) / 2.0
        out.append(float((counts.sum(axis=1) * (centres / 1000.0) ** EXPONENT).sum()))
    return np.asarray(out)


def _miner_partition(points, cells):
    return miner_cells(points, cells).sum()


def dask_runs(directory, files, points, repeat, workers_list):
    import distributed

    import xrb.dask

    paths = []
    for i in range(files):
        p = os.path.join(directory, f"dask{i}.xrb")
        write_sample(p, points, seed=100 + i)
        paths.append(p)
    single = sum(_miner_partition(None, xrb.open(p).histogram_cells()) for p in paths)
    print(f"\nxrb.dask: {files} files of {points} points, Miner sum by map_points on a LocalCluster")
    print(f"{'workers':>7} {'min s':>8} {'median s':>9} {'speed-up':>9} {'equal':>6}")
    base = None
    for workers in workers_list:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=":0", silence_logs=40) as cluster, \
                distributed.Client(cluster):
            xrb.dask.map_points(paths[:workers], _miner_partition)  # workers up and importing xrb
            seconds = []
            for _ in range(repeat):
                t, results = timed(lambda: xrb.dask.map_points(paths, _miner_partition))
                seconds.append(t)
        total = float(np.sum(results))
        median = statistics.median(seconds)
        base = base or median
        equal = np.isclose(total, single, rtol=1e-12, atol=0.0)
        print(f"{workers:>7} {min(seconds):8.3f} {median:9.3f} {base / median:9.2f} {str(equal):>6}")


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--file", help="where to write the sample file (default: a temporary file)")
    parser.add_argument("--loop-points", type=int, default=100_000,
                        help="points of the per-point Miner loop (default 100000)")
    parser.add_argument("--threads", default="1",
                        help="thread counts of the reads, comma-separated; the first is that of every row "
                             "(default 1)")
    parser.add_argument("--no-dask", action="store_true", help="skip the xrb.dask runs")
    parser.add_argument("--dask-files", type=int, default=32)
    parser.add_argument("--dask-points", type=int, default=100_000)
    args = parser.parse_args()

    directory = None
    if args.file:
        path = args.file
    else:
        directory = tempfile.TemporaryDirectory(prefix="xrb-bench-")
        path = os.path.join(directory.name, "bench.xrb")

    write_seconds = write_sample(path, args.points)
    size = os.path.getsize(path)
    print(f"file: {args.points} points, {size / 1e6:.1f} MB, written through xrb in {write_seconds:.2f} s")
    h5path = os.path.splitext(path)[0] + ".h5"
    with xrb.open(path) as f:
        h5cycles = f.histogram_cells().cycles
        write_hdf5(h5path, f.points(), f.histogram_cells())
    print(f"HDF5 copy: {os.path.getsize(h5path) / 1e6:.1f} MB (h5py, contiguous, uncompressed)")

    threads = [int(t) for t in args.threads.split(",")]
    runs = {name: [] for name in ("points()", "points skip", "points checked", "C++ values", "C++ records",
                                  "h5py points", "cells 2 calls", "cells 1 pass", "cells out=", "h5py +cells",
                                  "h5py direct", "Miner cells", "Miner loop")}
    for t in threads[1:]:
        runs[f"points() {t}t"] = []
        runs[f"cells 2 calls {t}t"] = []
        runs[f"cells 1 pass {t}t"] = []
    loop_points = min(args.loop_points, args.points)
    threaded = {t: xrb.open(path, threads=t) for t in threads[1:]}
    with xrb.open(path) as f:
        whole = f.histogram_cells()
    # The arrays of the reads into given arrays, allocated once.
    out_points = np.empty(args.points, xrb.point_dtype)
    out_cells = (np.empty(args.points + 1, np.int64), np.empty(whole.cell.size, np.uint32),
                 np.empty(whole.cell.size, np.float64), np.empty(args.points, xrb.histogram_shape_dtype))
    h5out = (np.empty(args.points, xrb.point_dtype),) + tuple(np.empty_like(a) for a in out_cells)
    with xrb.open(path, threads=threads[0]) as f:
        array = None
        for _ in range(args.repeat):
            seconds, array = timed(f.points)
            runs["points()"].append(seconds)
            for t, other in threaded.items():
                seconds, same = timed(other.points)
                runs[f"points() {t}t"].append(seconds)
                if same.tobytes() != array.tobytes():
                    sys.exit(f"points() on {t} threads differs from points() on {threads[0]}")
                seconds, _ = timed(lambda: (other.points(), other.histogram_cells()))
                runs[f"cells 2 calls {t}t"].append(seconds)
                seconds, (same, same_cells) = timed(lambda: other.points(cells=True))
                runs[f"cells 1 pass {t}t"].append(seconds)
                if same.tobytes() != array.tobytes() or same_cells.cycles.tobytes() != h5cycles.tobytes():
                    sys.exit(f"points(cells=True) on {t} threads differs from points() and histogram_cells()")
            seconds, skipped = timed(lambda: f.points(histograms="skip"))
            runs["points skip"].append(seconds)
            seconds, checked = timed(lambda: f.points(histograms="check"))
            runs["points checked"].append(seconds)
            seconds, (count, checksum) = timed(lambda: xrb._xrb._read_sequential(path, True))
            runs["C++ values"].append(seconds)
            seconds, _ = timed(lambda: xrb._xrb._read_sequential(path, False))
            runs["C++ records"].append(seconds)
            seconds, (h5points, _) = timed(lambda: read_hdf5(h5path, False))
            runs["h5py points"].append(seconds)
            seconds, (_, cells) = timed(lambda: (f.points(), f.histogram_cells()))
            runs["cells 2 calls"].append(seconds)
            seconds, (one_pass, one_pass_cells) = timed(lambda: f.points(cells=True))
            runs["cells 1 pass"].append(seconds)
            seconds, (into_points, into_cells) = timed(lambda: f.points(cells=True, out=(out_points, out_cells)))
            runs["cells out="].append(seconds)
            seconds, (_, h5cells) = timed(lambda: read_hdf5(h5path, True))
            runs["h5py +cells"].append(seconds)
            seconds, _ = timed(lambda: read_hdf5_direct(h5path, h5out))
            runs["h5py direct"].append(seconds)
            seconds, damage = timed(lambda: miner_file(f))
            runs["Miner cells"].append(seconds)
            seconds, looped = timed(lambda: miner_loop(f, loop_points))
            runs["Miner loop"].append(seconds)
    for other in threaded.values():
        other.close()
    if count != len(array) or count != args.points:
        sys.exit(f"point counts differ: points() {len(array)}, C++ {count}, written {args.points}")
    total = sum(array[k].astype(np.float64).sum() for k in xrb.DATA_KEYS)
    if not np.isclose(total, checksum, rtol=1e-9):
        sys.exit(f"checksums differ: points() {total!r}, C++ {checksum!r}")
    if skipped.tobytes() != array.tobytes() or checked.tobytes() != array.tobytes():
        sys.exit("points(), points(histograms=\"skip\") and points(histograms=\"check\") differ")
    if into_points.tobytes() != array.tobytes() or into_cells != cells:
        sys.exit("points(cells=True, out=...) differs from points() and histogram_cells()")
    if h5points.tobytes() != array.tobytes() or not np.array_equal(h5cells[2], cells.cycles):
        sys.exit("the HDF5 copy reads back other values")
    if one_pass.tobytes() != array.tobytes() or one_pass_cells != cells:
        sys.exit("points(cells=True) differs from points() and histogram_cells()")
    if not np.allclose(damage[:loop_points], looped, rtol=1e-12, atol=0.0):
        sys.exit("the Miner sums of histogram_cells() and of the loop differ")

    print(f"{'read':<18} {'min s':>8} {'median s':>9} {'Mpoints/s':>10}")
    for name, seconds in runs.items():
        best = min(seconds)
        n = loop_points if name == "Miner loop" else args.points
        print(f"{name:<18} {best:8.3f} {statistics.median(seconds):9.3f} {n / best / 1e6:10.2f}")

    def ratio(a, b):
        return statistics.median(runs[a]) / statistics.median(runs[b])

    for a, b in (("points()", "C++ values"), ("points()", "C++ records"), ("points()", "h5py points"),
                 ("points skip", "h5py points"), ("points checked", "h5py points"),
                 ("cells 2 calls", "h5py +cells"), ("cells 1 pass", "h5py +cells"),
                 ("cells out=", "h5py +cells"), ("cells out=", "h5py direct"),
                 *((f"points() {t}t", "h5py points") for t in threads[1:]),
                 *((f"cells 2 calls {t}t", "h5py +cells") for t in threads[1:]),
                 *((f"cells 1 pass {t}t", "h5py +cells") for t in threads[1:])):
        print(f"{a} / {b}: {ratio(a, b):.2f} (medians)")
    per_cells = statistics.median(runs["Miner cells"]) / args.points * 1e6
    per_loop = statistics.median(runs["Miner loop"]) / loop_points * 1e6
    print(f"Miner sum: {per_cells:.3f} us a point from histogram_cells(), {per_loop:.2f} us a point through "
          f"histograms() ({per_loop / per_cells:.0f}x)")

    if not args.no_dask:
        dask_runs(os.path.dirname(path), args.dask_files, args.dask_points, args.repeat, (1, 2, 4, 8))
    if directory is not None:
        directory.cleanup()


if __name__ == "__main__":
    main()
