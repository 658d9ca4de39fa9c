"""xrb.rainflow.to_file over the stress histories of a model in an HDF5
file, against reading the same doubles with h5py alone and against a loop
over the per-series Python call.

    PYTHONPATH=<build>/python python3 bench/histories_bench.py [--locations 100000] [--samples 2000] \\
        [--runs 3] [--workers 4] [--loop-locations 5000] [--dir DIR]

The histories are locations x samples float64 in one dataset (contiguous),
each three sines of periods from 20 to 400 samples and random phases and
amplitudes up to 100, with noise of 2 (standard deviation): a smooth
transient with a small ripple. Every to_file run writes one point per
location with a 64 x 16 histogram (range width 5, means from -300 by 40,
clip on). Each configuration is timed `runs` times, the medians printed:

- the h5py read alone: every block of locations to_file reads, into numpy;
- to_file on 1, 2 and 4 threads (``threads=``);
- to_file on a LocalCluster of `workers` single-thread worker processes,
  started before the runs; the workers read their blocks from the file;
- the loop: for each location ``xrb.rainflow.histogram(series, shape)``,
  then one ``File.append`` of them all, on the first `loop-locations`
  locations, scaled to all of them (per location the loop costs the same
  everywhere).

The first run of each configuration also checks that the file holds the
per-series histograms of a sample of locations.
"""

import argparse
import os
import statistics
import tempfile
import time

import h5py
import numpy as np

import xrb
import xrb.rainflow as rf
from xrb._series_blocks import Source

SHAPE = (64, 5.0, 16, -300.0, 40.0)


def write_histories(path, locations, samples):
    rng = np.random.default_rng(7)
    t = np.arange(samples, dtype=np.float64)
    rows = 5000
    with h5py.File(path, "w") as f:
        data = f.create_dataset("stress", (locations, samples), dtype="f8")
        for start in range(0, locations, rows):
            n = min(rows, locations - start)
            block = rng.normal(0.0, 2.0, (n, samples))
            for _ in range(3):
                period = rng.uniform(20.0, 400.0, (n, 1))
                phase = rng.uniform(0.0, 2 * np.pi, (n, 1))
                amplitude = rng.uniform(0.0, 100.0, (n, 1))
                block += amplitude * np.sin(2 * np.pi * t / period + phase)
            data[start:start + n] = block
        f["nodes"] = np.arange(1, locations + 1, dtype=np.int64)


def read_alone(path):
    with h5py.File(path, "r") as f:
        source = Source(f["stress"])
        total = 0.0
        for start, stop in source.blocks(source.block_rows()):
            total += float(source.read(start, stop)[0, 0])
    return total


def to_file(path, out, **options):
    with h5py.File(path, "r") as f:
        rf.to_file(f["stress"], out, SHAPE, nodes=f["nodes"][()], clip=True, progress=False, **options)


def loop(path, out, locations):
    with h5py.File(path, "r") as f:
        block = f["stress"][:locations]
    histograms = [rf.histogram(series, SHAPE, clip=True) for series in block]
    with xrb.open(out, "w") as w:
        w.parameters["LoadCaseTotal"] = 1
        w.parameters["MaterialTotal"] = 1
        w.append({"NodeNumber": np.arange(1, locations + 1)}, histograms)


def check(path, out, sample=200):
    with h5py.File(path, "r") as f, xrb.open(out) as x:
        count = f["stress"].shape[0]
        rows = np.unique(np.linspace(0, count - 1, sample).astype(int))
        cells = x.histogram_cells(rows=rows)
        nodes = x.points(rows=rows)["NodeNumber"]
        for i, row in enumerate(rows):
            one = np.asarray(rf.histogram(f["stress"][row], SHAPE, clip=True))
            dense = np.zeros(SHAPE[0] * SHAPE[2])
            dense[cells.cell[cells.start[i]:cells.start[i + 1]]] = cells.cycles[cells.start[i]:cells.start[i + 1]]
            if nodes[i] != row + 1 or not np.array_equal(dense.reshape(SHAPE[0], SHAPE[2]), one):
                raise SystemExit(f"{out}: location {row} does not hold its per-series histogram")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--locations", type=int, default=100000)
    parser.add_argument("--samples", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--loop-locations", type=int, default=5000)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix="histories_bench_")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "histories.h5")
    out = os.path.join(directory, "out.xrb")
    write_histories(path, args.locations, args.samples)
    loop_locations = min(args.loop_locations, args.locations)

    import distributed

    cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", worker_dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster)
    runs = {
        "h5py read alone": lambda: read_alone(path),
        "to_file, 1 thread": lambda: to_file(path, out, threads=1),
        "to_file, 2 threads": lambda: to_file(path, out, threads=2),
        "to_file, 4 threads": lambda: to_file(path, out, threads=4),
        f"to_file, LocalCluster of {args.workers} workers": lambda: to_file(path, out, client=client),
        "loop of xrb.rainflow.histogram (scaled)": lambda: loop(path, out, loop_locations),
    }
    times = {name: [] for name in runs}
    try:
        for run in range(args.runs):
            for name, call in runs.items():
                started = time.perf_counter()
                call()
                elapsed = time.perf_counter() - started
                if name.startswith("loop"):
                    elapsed *= args.locations / loop_locations
                times[name].append(elapsed)
                if run == 0 and name.startswith("to_file"):
                    check(path, out)
    finally:
        client.close()
        cluster.close()
    median = {name: statistics.median(t) for name, t in times.items()}
    read = median["h5py read alone"]
    one = median["to_file, 1 thread"]
    samples = args.locations * args.samples
    print(f"{args.locations:,} locations x {args.samples:,} samples ({samples * 8 / 2**30:.2f} GiB of doubles), "
          f"medians of {args.runs} runs, the loop on {loop_locations:,} locations scaled:")
    print()
    print("| configuration | seconds | ns per sample | against the read | against to_file on 1 thread |")
    print("|---|---:|---:|---:|---:|")
    for name, seconds in median.items():
        print(f"| {name} | {seconds:.2f} | {seconds / samples * 1e9:.1f} | {seconds / read:.2f} | "
              f"{seconds / one:.2f} |")
    print()
    print(f"Speed-up over 1 thread: 2 threads {one / median['to_file, 2 threads']:.2f}, 4 threads "
          f"{one / median['to_file, 4 threads']:.2f}, {args.workers} workers "
          f"{one / median[f'to_file, LocalCluster of {args.workers} workers']:.2f}; the loop takes "
          f"{median['loop of xrb.rainflow.histogram (scaled)'] / one:.1f} times to_file's time on 1 thread.")


if __name__ == "__main__":
    main()
