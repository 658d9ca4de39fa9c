"""xrb.dask: partitions, read_points and map_points on the local scheduler
and on a distributed.LocalCluster of worker processes."""

import numpy as np
import pytest

import xrb
import xrb.dask
from conftest import sample_histograms, sample_points, write_file


@pytest.fixture
def files(tmp_path):
    sizes = [23, 0, 9, 40]
    return [write_file(tmp_path / f"part{i}.xrb", sample_points(n, seed=i), sample_histograms(n, seed=10 + i))
            for i, n in enumerate(sizes)]


def test_submodules_load_on_first_use():
    # A fresh interpreter that imports only xrb reaches each submodule by
    # its own name.
    import subprocess
    import sys

    script = "import xrb; print(xrb.dask.__name__, xrb.fatigue.__name__, xrb.plot.__name__)"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["xrb.dask", "xrb.fatigue", "xrb.plot"]


def _whole(paths):
    out = []
    for p in paths:
        with xrb.open(p) as f:
            out.append((f.points(), f.histogram_cells()))
    return out


def test_partitions_per_file_and_per_row_range(files):
    per_file = xrb.dask.partitions(files)
    assert [(p.start, p.stop) for p in per_file] == [(0, 23), (0, 0), (0, 9), (0, 40)]
    assert [p.path for p in per_file] == [str(p) for p in files]
    ranged = xrb.dask.partitions(files, rows_per_partition=10)
    assert [(p.path, p.start, p.stop) for p in ranged] == [
        (str(files[0]), 0, 10), (str(files[0]), 10, 20), (str(files[0]), 20, 23), (str(files[1]), 0, 0),
        (str(files[2]), 0, 9), (str(files[3]), 0, 10), (str(files[3]), 10, 20), (str(files[3]), 20, 30),
        (str(files[3]), 30, 40)]
    with pytest.raises(ValueError, match="at least 1"):
        xrb.dask.partitions(files, rows_per_partition=0)


@pytest.mark.parametrize("rows_per_partition", [None, 7])
def test_read_points_equals_the_files(files, rows_per_partition):
    frame = xrb.dask.read_points(files, rows_per_partition=rows_per_partition)
    assert frame.npartitions == len(xrb.dask.partitions(files, rows_per_partition))
    got = frame.compute(scheduler="sync")
    want = np.concatenate([p for p, _ in _whole(files)])
    assert len(got) == len(want)
    for key in ("NodeNumber", "MaxStress", "Stats", "Temperature"):
        assert got[key].tolist() == want[key].tolist(), key
        assert got[key].dtype == want.dtype[key]
    assert got["ElementType"].astype(str).tolist() == [xrb.element_type_text(int(c)) for c in want["ElementType"]]
    # Each partition's index is the record row in its file.
    assert got.index.tolist() == [i for p, _ in _whole(files) for i in range(len(p))]
    some = xrb.dask.read_points(files[0], fields=["MaxStress"]).compute(scheduler="sync")
    assert list(some.columns) == ["MaxStress"]


def _damage(points, cells):
    # A Miner-like sum per point: cycles over a power of the bin's range.
    per_cell = cells.cycles * (cells.range_value() / 100.0) ** 3
    return points["NodeNumber"].copy(), cells.sum_per_point(per_cell)


def _expected_damage(paths):
    nodes, sums = [], []
    for points, cells in _whole(paths):
        for i in range(len(points)):
            span = slice(cells.start[i], cells.start[i + 1])
            sums.append(sum(c * (((r + 0.5) * w) / 100.0) ** 3 for c, r, w in zip(
                cells.cycles[span], cells.cell[span] // cells.shapes["mean_bins"][i],
                [cells.shapes["range_width"][i]] * (span.stop - span.start))))
            nodes.append(points["NodeNumber"][i])
    return nodes, sums


def test_map_points_gives_each_partition_its_points_and_cells(files):
    results = xrb.dask.map_points(files, _damage, rows_per_partition=10)
    parts = xrb.dask.partitions(files, rows_per_partition=10)
    assert len(results) == len(parts)
    for part, (nodes, _) in zip(parts, results):
        with xrb.open(part.path) as f:
            assert nodes.tolist() == f.points(rows=slice(part.start, part.stop))["NodeNumber"].tolist()
    nodes, sums = _expected_damage(files)
    assert np.concatenate([n for n, _ in results]).tolist() == nodes
    assert np.concatenate([s for _, s in results]).tolist() == pytest.approx(sums, rel=1e-12)
    lazy = xrb.dask.map_points(files, _damage, compute=False)
    assert len(lazy) == len(files) and hasattr(lazy[0], "compute")


def _first_histogram(f):
    # Runs in a worker process: the File came by pickle and reopened there.
    with f:
        _, hist = next(f.histograms())
        return f.mode, hist


def test_on_a_local_cluster_of_worker_processes(files):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  worker_dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        frame = xrb.dask.read_points(files, rows_per_partition=8).compute()
        results = xrb.dask.map_points(files, _damage, rows_per_partition=8)
        with xrb.open(files[0]) as f:
            mode, hist = client.submit(_first_histogram, f, pure=False).result(timeout=60)
            _, here = next(f.histograms())
        pids = set(client.run(lambda: __import__("os").getpid()).values())
    assert mode == xrb.MODE_READ and hist == here
    assert len(pids) == 2 and __import__("os").getpid() not in pids
    want = np.concatenate([p for p, _ in _whole(files)])
    assert frame["NodeNumber"].tolist() == want["NodeNumber"].tolist()
    assert frame["MaxStress"].tolist() == want["MaxStress"].tolist()
    nodes, sums = _expected_damage(files)
    assert np.concatenate([s for _, s in results]).tolist() == pytest.approx(sums, rel=1e-12)
    assert np.concatenate([n for n, _ in results]).tolist() == nodes
