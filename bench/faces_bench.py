"""The time of the faces over the library on hostile files and of the
xarray engine's open, as ratios against a peer in the same run.

    PYTHONPATH=<build>/python python3 bench/faces_bench.py --xrbtool <build>/tools/xrbtool \\
        --make-files <build>/tests/tools/xrb_make_files [--points 1000000] [--runs 3] [--dir DIR]

Hostile files (written by the test helper): one point whose histogram is
20,000 x 20,000 or 65,535 x 65,535 bins with one cell, and 1,000,000 material
blocks. Each face (the xarray engine's open and load, both histogram forms,
histogram_array, the report) runs on each of them and on the helper's
small "known" file; the table gives the medians and their ratio to
`xrb.open` of the same file. Then `xr.open_dataset` of an `xrbtool demo` file of --points points
against reading its records alone (`points(histograms="skip")`), the cost
an open is meant to have. The memory of the same runs is asserted by
tests/tools/test_memory.py; nothing here is a pass or fail.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import xarray as xr

import xrb
import xrb.report


def median_time(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def histogram_array(path):
    with xrb.open(path) as f:
        try:
            f.histogram_array()
        except ValueError:
            pass  # past the dense bound: refused before anything is allocated


def xarray_load(path, histograms):
    with xr.open_dataset(path, engine="xrb", histograms=histograms) as ds:
        ds.load()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xrbtool", required=True)
    parser.add_argument("--make-files", required=True)
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix="faces_bench_")
    os.makedirs(directory, exist_ok=True)
    files = {
        "small (3 points)": ("known",),
        "20,000 x 20,000 bins, one cell": ("hostile-histogram", "20000", "20000"),
        "65,535 x 65,535 bins, one cell": ("hostile-histogram", "65535", "65535"),
        "1,000,000 materials": ("hostile-materials", "1000000"),
    }
    paths = {}
    for i, (name, (kind, *counts)) in enumerate(files.items()):
        paths[name] = os.path.join(directory, f"f{i}.xrb")
        subprocess.run([args.make_files, kind, paths[name], *counts], check=True)
    page = os.path.join(directory, "page.html")
    faces = {
        "xarray open": lambda p: xr.open_dataset(p, engine="xrb").close(),
        "xarray load": lambda p: xarray_load(p, True),
        "xarray load, dense": lambda p: xarray_load(p, "dense"),
        "histogram_array": histogram_array,
        "report": lambda p: xrb.report.main([p, "-o", page]),
    }
    def python_open(path):
        with xrb.open(path) as f:
            f.point_count

    peers = {name: median_time(lambda: python_open(path), args.runs) for name, path in paths.items()}
    print("Each cell: the median in seconds and, in brackets, its ratio to `xrb.open` of the same file (which "
          "reads the header, the description and the records' links).")
    print()
    print("| face | " + " | ".join(files) + " |")
    print("|---" * (len(files) + 1) + "|")
    print("| `xrb.open` | " + " | ".join(f"{peers[name]:.3f} (1.0)" for name in files) + " |")
    for face, work in faces.items():
        medians = {name: median_time(lambda: work(path), args.runs) for name, path in paths.items()}
        print(f"| {face} | " + " | ".join(f"{medians[name]:.3f} ({medians[name] / peers[name]:.1f})"
                                          for name in files) + " |")

    demo = os.path.join(directory, "demo.xrb")
    subprocess.run([args.xrbtool, "demo", demo, "--points", str(args.points)], check=True,
                   stdout=subprocess.DEVNULL)

    def records():
        with xrb.open(demo) as f:
            f.points(histograms="skip")

    peer = median_time(records, args.runs)
    print()
    print(f"An open of the `xrbtool demo` file of {args.points} points against reading its records alone:")
    print()
    print("| work | median (s) | ratio to the records |")
    print("|---|---|---|")
    print(f"| `points(histograms=\"skip\")` | {peer:.3f} | 1.0 |")
    for name, histograms in (("`xr.open_dataset`", True), ("`xr.open_dataset(..., histograms=False)`", False),
                             ("`xr.open_dataset(..., histograms=\"dense\")`", "dense")):
        t = median_time(lambda: xr.open_dataset(demo, engine="xrb", histograms=histograms).close(), args.runs)
        print(f"| {name} | {t:.3f} | {t / peer:.2f} |")


if __name__ == "__main__":
    main()
