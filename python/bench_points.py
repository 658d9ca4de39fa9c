#!/usr/bin/python3
"""Benchmark: File.points() against a C++ sequential read of the same file.

Writes a file of --points data points through xrb (each with a small
histogram), then times, alternating, in the same process:

  points()        xrb.File.points(): the whole file into a structured array
  C++ values      a C++ host loop over RFXRBLibGetDataPoint that takes every
                  value of every point out of the data set (what points()
                  does, without building the array)
  C++ records     the same loop without taking the values out

Each is run --repeat times; the minimum and the median are printed, with the
ratio of points() to the C++ reads. Run with PYTHONPATH=<build>/python.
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


def write_sample(path, n, seed=1):
    rng = np.random.default_rng(seed)
    pts = np.zeros(n, dtype=xrb.point_dtype)
    pts["NodeNumber"] = np.arange(1, n + 1)
    pts["ElementNumber"] = rng.integers(1, n // 4 + 2, n)
    pts["GroupNumber"] = rng.integers(0, 20, n)
    pts["Stats"] = rng.integers(0, 100, n)
    for key in ("Temperature", "BiaxialityRatio", "BiaxialitySD", "MostPopAngle", "AngleSpread", "BiaxialityGate",
                "ActualMinimum", "ActualMaximum", "MaxStress"):
        pts[key] = rng.normal(0.0, 100.0, n)
    pts["ElementType"] = rng.integers(0, 2, n)
    pts["ElementLocation"] = rng.integers(0, 4, n)
    shapes = [xrb.Histogram.from_array(rng.integers(0, 3, (4, 3)).astype(float), 10.0, -20.0, 20.0)
              for _ in range(16)]
    hists = [shapes[i % len(shapes)] for i in range(n)]
    start = time.perf_counter()
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append(pts, hists)
    return time.perf_counter() - start


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--file", help="where to write the sample file (default: a temporary file)")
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

    runs = {"points()": [], "C++ values": [], "C++ records": []}
    with xrb.open(path) as f:
        array = None
        for _ in range(args.repeat):
            seconds, array = timed(f.points)
            runs["points()"].append(seconds)
            seconds, (count, checksum) = timed(lambda: xrb._xrb._read_sequential(path, True))
            runs["C++ values"].append(seconds)
            seconds, _ = timed(lambda: xrb._xrb._read_sequential(path, False))
            runs["C++ records"].append(seconds)
    if count != len(array) or count != args.points:
        sys.exit(f"point counts differ: points() {len(array)}, C++ {count}, written {args.points}")
    total = sum(array[k].astype(np.float64).sum() for k in xrb.DATA_KEYS)
    if not np.isclose(total, checksum, rtol=1e-9):
        sys.exit(f"checksums differ: points() {total!r}, C++ {checksum!r}")

    print(f"{'read':<12} {'min s':>8} {'median s':>9} {'Mpoints/s':>10}")
    for name, seconds in runs.items():
        best = min(seconds)
        print(f"{name:<12} {best:8.3f} {statistics.median(seconds):9.3f} {args.points / best / 1e6:10.2f}")
    for ref in ("C++ values", "C++ records"):
        ratio = min(runs["points()"]) / min(runs[ref])
        median_ratio = statistics.median(runs["points()"]) / statistics.median(runs[ref])
        print(f"points() / {ref}: {ratio:.2f} (min), {median_ratio:.2f} (median)")
    if directory is not None:
        directory.cleanup()


if __name__ == "__main__":
    main()
