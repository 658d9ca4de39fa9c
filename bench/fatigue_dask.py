"""The speed-up of xrb.fatigue.damage_many over many files with dask worker
processes, against the same work in one process.

    PYTHONPATH=<build>/python python3 bench/fatigue_dask.py --xrbtool <build>/tools/xrbtool \\
        [--files 32] [--points 100000] [--workers 4] [--runs 3] [--dir DIR]

The files are written by `xrbtool demo` (32 x 8 bins, two materials, seeds
1..files), one S-N curve a material. Each
run times damage_many over every file with the synchronous scheduler (one
process, the files one after another), with `workers` threads, with
`workers` processes started for the call (dask's own pool), and with a pool
of `workers` processes started before the runs and kept, and prints the
medians and the ratios.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import xrb.fatigue as fat

MATERIALS = 2
# One S-N curve for each material of the demo files.
CURVE = [fat.Curve(2000.0, -0.15, 1e7, -0.05, material=m) for m in range(MATERIALS)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xrbtool", required=True)
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix="fatigue_dask_")
    os.makedirs(directory, exist_ok=True)
    paths = []
    for i in range(args.files):
        path = os.path.join(directory, f"f{i}.xrb")
        if not os.path.exists(path):
            subprocess.run([args.xrbtool, "demo", path, "--points", str(args.points), "--seed", str(i + 1),
                            "--materials", str(MATERIALS)], check=True, stdout=subprocess.DEVNULL)
        paths.append(path)
    from concurrent.futures import ProcessPoolExecutor

    kept = ProcessPoolExecutor(args.workers)
    fat.damage_many(paths[:args.workers], CURVE, scheduler="processes", pool=kept)  # start the workers
    runs = {
        "one process (synchronous)": lambda: fat.damage_many(paths, CURVE, scheduler="synchronous"),
        f"{args.workers} threads": lambda: fat.damage_many(
            paths, CURVE, workers=args.workers, scheduler="threads"),
        f"{args.workers} processes, started for the call": lambda: fat.damage_many(
            paths, CURVE, workers=args.workers, scheduler="processes"),
        f"{args.workers} processes, a pool kept between calls": lambda: fat.damage_many(
            paths, CURVE, scheduler="processes", pool=kept),
    }
    times = {name: [] for name in runs}
    reference = None
    for run in range(args.runs):
        names = list(runs)
        names = names[run % len(names):] + names[:run % len(names)]
        for name in names:
            start = time.perf_counter()
            result = runs[name]()
            times[name].append(time.perf_counter() - start)
            total = sum(float(r[r < float("inf")].sum()) for r in result)
            if reference is None:
                reference = total
            assert total == reference, "the schedulers gave different damage"
    kept.shutdown()
    one = statistics.median(times["one process (synchronous)"])
    print(f"{args.files} files of {args.points} points, {args.runs} runs, medians, {os.cpu_count()} CPUs, "
          f"load average {os.getloadavg()[0]:.1f}\n")
    print("| damage_many | seconds | speed-up |\n|---|---|---|")
    for name, values in times.items():
        t = statistics.median(values)
        print(f"| {name} | {t:.3f} | {one / t:.2f} |")


if __name__ == "__main__":
    main()
