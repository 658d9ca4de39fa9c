"""The xarray backend: every kind of valid file opens, the values are those
of points() and histogram_cells(), indexing reads only what it selects, and
the Dataset pickles and computes the same under Dask."""

import concurrent.futures
import os
import pathlib
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest

import xrb
from conftest import big_endian_copy, sample_histograms, sample_points, write_file

xr = pytest.importorskip("xarray")
from xrb.xarray import XrbBackendEntrypoint, _Store  # noqa: E402

def uniform_histograms(n, seed=3):
    rng = np.random.default_rng(seed)
    out = rng.random((n, 4, 3)) * 10.0
    out[out < 4.0] = 0.0
    return out


def demo(path, *args):
    tool = os.environ.get("XRBTOOL")
    if not tool:
        pytest.skip("xrbtool is not built (XRBTOOL unset)")
    subprocess.run([tool, "-q", "demo", str(path), *map(str, args)], check=True)
    return path


# Each maker writes one kind of valid file into a folder and gives its path.
FILES = {
    "mixed shapes": lambda d: write_file(d / "a.xrb", sample_points(25), sample_histograms(25)),
    "same shapes": lambda d: write_file(d / "a.xrb", sample_points(12), uniform_histograms(12)),
    "one mean bin": lambda d: write_file(d / "a.xrb", sample_points(9), [np.arange(5.0)[:, None] + i for i in range(9)]),
    "no histograms": lambda d: write_file(d / "a.xrb", sample_points(4)),
    "empty": lambda d: write_file(d / "a.xrb", sample_points(0)),
    "big-endian": lambda d: big_endian_copy(write_file(d / "a.xrb", sample_points(15), sample_histograms(15)),
                                            d / "b.xrb"),
    "demo": lambda d: demo(d / "a.xrb", "--points", 60, "--load-cases", 3, "--materials", 2, "--seed", 4),
    "demo, one mean bin": lambda d: demo(d / "a.xrb", "--points", 30, "--mean-bins", 1, "--range-bins", 7),
    "demo, empty": lambda d: demo(d / "a.xrb", "--points", 0),
}


def open_ds(path, **kwargs):
    return xr.open_dataset(path, engine=XrbBackendEntrypoint, **kwargs)


def assert_histograms_equal(ds, cells):
    """The Dataset's histograms, dense or compressed, hold exactly cells."""
    n = len(cells.shapes)
    if "cycles" in ds:
        assert ds["cycles"].dims == ("point", "range_bin", "mean_bin")
        r, m = ds.sizes["range_bin"], ds.sizes["mean_bin"]
        assert (cells.shapes["range_bins"] == r).all() and (cells.shapes["mean_bins"] == m).all()
        want = np.zeros((n, r * m))
        want[cells.point_of_cell(), cells.cell.astype(np.int64)] = cells.cycles
        assert ds["cycles"].values.tolist() == want.reshape(n, r, m).tolist()
    else:
        assert ds["cell_start"].values.tolist() == cells.start.tolist()
        assert ds["cell"].values.tolist() == cells.cell.tolist()
        assert ds["cell"].dtype == np.uint32
        assert ds["cell_cycles"].values.tolist() == cells.cycles.tolist()
        for key in ("range_bins", "mean_bins"):
            assert ds[key].values.tolist() == cells.shapes[key].tolist()
    for key in ("range_width", "mean_min", "mean_width"):
        assert ds[key].values.tolist() == cells.shapes[key].tolist()


@pytest.mark.parametrize("histograms", [True, "dense"])
@pytest.mark.parametrize("kind", list(FILES))
def test_every_kind_of_file_opens_with_the_values_of_points_and_cells(tmp_path, kind, histograms):
    path = FILES[kind](tmp_path)
    with xrb.open(path) as f:
        points = f.points()
        cells = f.histogram_cells()
        loaded = f.to_xarray(histograms=histograms)
    with open_ds(path, histograms=histograms) as ds:
        assert ds.sizes["point"] == len(points)
        for key in xrb.DATA_KEYS:
            assert ds[key].dtype == points.dtype[key], key
            assert ds[key].values.tolist() == points[key].tolist(), key
        for coord, key in (("node", "NodeNumber"), ("element", "ElementNumber"), ("group", "GroupNumber")):
            assert ds.coords[coord].values.tolist() == points[key].tolist()
        assert_histograms_equal(ds, cells)
        xr.testing.assert_identical(ds.load(), loaded)
    if kind == "mixed shapes" or histograms is True:
        assert "cell_start" in loaded and "cycles" not in loaded
    if kind in ("same shapes", "one mean bin", "demo") and histograms == "dense":
        assert "cycles" in loaded and "cell_start" not in loaded


def test_big_endian_copy_reads_as_the_original(tmp_path):
    little = write_file(tmp_path / "a.xrb", sample_points(15), sample_histograms(15))
    big = big_endian_copy(little, tmp_path / "b.xrb")
    assert big.read_bytes()[512:516] != little.read_bytes()[512:516]
    with open_ds(little) as a, open_ds(big) as b:
        for key in xrb.DATA_KEYS:
            assert a[key].values.tolist() == b[key].values.tolist(), key
        assert b["cell_cycles"].values.tolist() == a["cell_cycles"].values.tolist()


class Reads:
    """Records the rows that the backend asks the file for."""

    def __init__(self, monkeypatch):
        self.points, self.cells = [], []
        points, cells = _Store.read_points, _Store.read_cells

        def read_points(store, field, rows):
            self.points.append((field, _plain(rows)))
            return points(store, field, rows)

        def read_cells(store, rows):
            self.cells.append(_plain(rows))
            return cells(store, rows)

        monkeypatch.setattr(_Store, "read_points", read_points)
        monkeypatch.setattr(_Store, "read_cells", read_cells)


def _plain(rows):
    return (rows.start, rows.stop) if isinstance(rows, slice) else np.asarray(rows).tolist()


def test_indexing_reads_only_the_rows_it_selects(tmp_path, monkeypatch):
    mixed = write_file(tmp_path / "m.xrb", sample_points(40), sample_histograms(40))
    dense = write_file(tmp_path / "d.xrb", sample_points(40), uniform_histograms(40))
    reads = Reads(monkeypatch)
    with open_ds(dense, histograms="dense") as ds:
        assert reads.points == [] and reads.cells == [(0, 40)]  # the shapes, at open
        reads.cells.clear()
        assert ds["MaxStress"].isel(point=slice(10, 14)).values.size == 4
        assert ds["Temperature"].isel(point=[31, 2, 7]).values.size == 3
        assert ds["cycles"].isel(point=slice(5, 8), range_bin=1).values.shape == (3, 3)
    assert reads.points == [("MaxStress", (10, 14)), ("Temperature", [31, 2, 7])]
    assert reads.cells == [(5, 8)]
    reads.points.clear()
    reads.cells.clear()
    with open_ds(mixed) as ds:
        assert reads.cells == [] and reads.points == []  # nothing at open but the records' links
        start = ds["cell_start"].values
        got = ds["cell_cycles"].isel(cells=slice(int(start[20]), int(start[23]))).values
        with xrb.open(mixed) as f:
            assert got.tolist() == f.histogram_cells(rows=slice(20, 23)).cycles.tolist()
    assert reads.cells == [(20, 23)] and reads.points == []


def test_the_fields_of_the_same_rows_share_one_read(tmp_path, monkeypatch):
    path = write_file(tmp_path / "a.xrb", sample_points(30), uniform_histograms(30))
    with xrb.open(path) as f:
        points = f.points()
    calls = []
    call = _Store._call

    def counting(store, method, **kwargs):
        calls.append((method, _plain(kwargs["rows"])))
        return call(store, method, **kwargs)

    monkeypatch.setattr(_Store, "_call", counting)
    with open_ds(path, histograms="dense") as ds:
        calls.clear()
        part = ds.isel(point=slice(4, 9)).drop_vars("cycles").load()
        assert calls == [("points", (4, 9))]
        other = ds.isel(point=[9, 2]).drop_vars("cycles").load()
        assert calls == [("points", (4, 9)), ("points", [9, 2])]
        again = ds.isel(point=slice(4, 9))["MaxStress"].values
        assert len(calls) == 2
    for key in xrb.DATA_KEYS:
        assert part[key].values.tolist() == points[key][4:9].tolist(), key
        assert other[key].values.tolist() == points[key][[9, 2]].tolist(), key
    assert again.tolist() == points["MaxStress"][4:9].tolist()


def test_the_record_cache_keeps_its_bound(tmp_path, monkeypatch):
    path = write_file(tmp_path / "a.xrb", sample_points(30), uniform_histograms(30))
    monkeypatch.setattr(xrb.xarray, "RECORD_CACHE_BYTES", 3 * 5 * xrb.point_dtype.itemsize)
    store = _Store(path)
    with xrb.open(path) as f:
        points = f.points()
    for start in range(0, 30, 5):
        assert store.read_points("Stats", slice(start, start + 5)).tolist() == points["Stats"][start:start + 5].tolist()
        assert len(store._cache) <= 3 and store._cache_bytes == sum(r.nbytes for r in store._cache.values())
    assert list(store._cache) == [("records", (15, 20)), ("records", (20, 25)), ("records", (25, 30))]
    store.close()
    assert store._cache_bytes == 0 and not store._cache


# Index of the point axis -> what numpy gives on the whole column.
INDICES = [slice(3, 9), slice(None, None, 4), slice(None, None, -3), slice(-5, None), slice(7, 2),
           [5, 0, 5, 11], np.array([-1, -20]), 6, -2]


@pytest.mark.parametrize("index", INDICES, ids=repr)
def test_indices_select_what_numpy_selects(tmp_path, index):
    path = write_file(tmp_path / "a.xrb", sample_points(20), uniform_histograms(20))
    with open_ds(path, histograms="dense") as ds:
        whole_stress = ds["MaxStress"].values
        whole_cycles = ds["cycles"].values
    with open_ds(path, histograms="dense") as ds:
        assert np.asarray(ds["MaxStress"].isel(point=index).values).tolist() == whole_stress[index].tolist()
        picked = ds["cycles"].isel(point=index, range_bin=slice(None, None, -2), mean_bin=[2, 0]).values
        assert picked.tolist() == whole_cycles[index][..., ::-2, :][..., [2, 0]].tolist()


# Negative rows and steps, as they reach the engine itself: xarray makes an
# index positive before it reaches a variable, so select_points and the
# backend arrays are asked directly, against numpy on the same arrays.
NEGATIVE = [-1, -20, slice(None, None, -1), slice(-3, None), slice(-2, -9, -3), [-1, -2, 0], np.array([-20, -1])]


def _backend_array(variable):
    array = variable.variable._data
    while not hasattr(array, "_raw"):
        array = array.array
    return array


@pytest.mark.parametrize("index", NEGATIVE, ids=repr)
def test_negative_rows_through_the_engines_own_selections(tmp_path, index):
    from xarray.core import indexing
    from xrb.xarray import select_points
    rows = np.arange(20)[index]
    rows = np.atleast_1d(rows)
    path = write_file(tmp_path / "a.xrb", sample_points(20), sample_histograms(20))
    with open_ds(path) as ds:
        stress = _backend_array(ds["MaxStress"])  # before a read replaces it by its values
        nodes, start, cycles = ds["NodeNumber"].values, ds["cell_start"].values, ds["cell_cycles"].values
        picked = select_points(ds, index)
        assert picked["NodeNumber"].values.tolist() == nodes[rows].tolist()
        assert picked["cell_cycles"].values.tolist() == [c for r in rows for c in cycles[start[r]:start[r + 1]]]
        whole = ds["MaxStress"].values
        key = index if isinstance(index, (int, slice)) else np.asarray(index)
        indexer = indexing.BasicIndexer if isinstance(index, (int, slice)) else indexing.OuterIndexer
        assert np.asarray(stress[indexer((key,))]).tolist() == whole[index].tolist()
    dense = write_file(tmp_path / "b.xrb", sample_points(20), uniform_histograms(20))
    with open_ds(dense, histograms="dense") as ds:
        backend = _backend_array(ds["cycles"])
        whole = ds["cycles"].values
        key = (index if isinstance(index, (int, slice)) else np.asarray(index), slice(None, None, -1), -1)
        indexer = indexing.BasicIndexer if isinstance(index, (int, slice)) else indexing.OuterIndexer
        assert np.asarray(backend[indexer(key)]).tolist() == whole[index][..., ::-1, -1].tolist()


def test_to_xarray_rows_keep_their_own_cells(tmp_path):
    path = write_file(tmp_path / "a.xrb", sample_points(30), sample_histograms(30))
    for rows in (slice(4, 11), [17, 3, 3, 29], slice(25, None)):
        with xrb.open(path) as f:
            ds = f.to_xarray(rows=rows)
            cells = f.histogram_cells(rows=rows)
            points = f.points(rows=rows)
        assert ds["NodeNumber"].values.tolist() == points["NodeNumber"].tolist()
        assert_histograms_equal(ds, cells)


def test_the_dataset_pickles_lazy_and_loaded(tmp_path):
    path = write_file(tmp_path / "a.xrb", sample_points(20), sample_histograms(20))
    with open_ds(path) as ds:
        want = ds.load().copy(deep=True)
    with open_ds(path) as ds:
        lazy = pickle.loads(pickle.dumps(ds))
        xr.testing.assert_identical(lazy.load(), want)
        xr.testing.assert_identical(pickle.loads(pickle.dumps(want)), want)


def test_dask_chunks_compute_the_same_sums(tmp_path):
    dask = pytest.importorskip("dask")
    path = write_file(tmp_path / "a.xrb", sample_points(50), uniform_histograms(50))
    with open_ds(path, histograms="dense") as ds:
        want_stress = float(ds["MaxStress"].values.astype(np.float64).sum())
        want_cycles = ds["cycles"].values.sum(axis=(1, 2))
    with warnings.catch_warnings():
        # xarray warns that 16 splits the preferred chunks.
        warnings.simplefilter("ignore", UserWarning)
        ds = open_ds(path, chunks={"point": 16}, histograms="dense")
    with ds:
        assert isinstance(ds["MaxStress"].data, dask.array.Array)
        assert ds["MaxStress"].chunks == ((16, 16, 16, 2),)
        assert ds["MaxStress"].encoding["preferred_chunks"] == {"point": xrb.xarray.POINT_CHUNK}
        for scheduler in ("threads", "processes", "synchronous"):
            with dask.config.set(scheduler=scheduler):
                assert float(ds["MaxStress"].astype(np.float64).sum().compute()) == pytest.approx(want_stress)
                assert ds["cycles"].sum(dim=("range_bin", "mean_bin")).values.tolist() == want_cycles.tolist()
    with open_ds(path, chunks={}, histograms="dense") as ds:
        assert ds["cycles"].chunks[0] == (50,)


def test_threads_read_at_the_same_time(tmp_path):
    path = write_file(tmp_path / "a.xrb", sample_points(400), sample_histograms(400))
    with xrb.open(path) as f:
        want = f.points()["MaxStress"]
    with open_ds(path) as ds:
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            parts = list(pool.map(lambda a: ds["MaxStress"].isel(point=slice(a, a + 10)).values, range(0, 400, 10)))
    assert np.concatenate(parts).tolist() == want.tolist()


def test_units_codes_and_description(tmp_path):
    path = tmp_path / "a.xrb"
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 2
        f.parameters["MaterialTotal"] = 3
        f.parameters["StressUnits"] = "2: KSI"
        f.parameters["TemperatureUnits"] = "2: Kelvin"
        f.load_cases[1]["LoadCaseName"] = "Cornering"
        f.load_cases[0]["LoadCaseScale"] = 1.5
        f.materials[2]["UTS"] = 640.0
        f.append(sample_points(5), uniform_histograms(5))
    with xrb.open(path) as f:
        parameters = dict(f.parameters)
        loads = [dict(s) for s in f.load_cases]
        materials = [dict(s) for s in f.materials]
    with open_ds(path) as ds:
        assert ds.attrs == parameters
        assert ds["MaxStress"].attrs["units"] == "KSI" and ds["range_width"].attrs["units"] == "KSI"
        assert ds["Temperature"].attrs["units"] == "Kelvin"
        assert "units" not in ds["BiaxialityRatio"].attrs
        assert ds["ElementLocation"].attrs["flag_values"].tolist() == [0, 1, 2, 3]
        assert ds["ElementLocation"].attrs["flag_meanings"] == "Unknown Bottom Mid Top"
        assert ds.sizes["load_case"] == 2 and ds.sizes["material"] == 3
        for key in loads[0]:
            assert ds[key].dims == ("load_case",) and ds[key].values.tolist() == [s[key] for s in loads], key
        for key in materials[0]:
            assert ds[key].dims == ("material",) and ds[key].values.tolist() == [s[key] for s in materials], key
        assert ds["LoadCaseName"].values[1] == "Cornering" and ds["UTS"].values[2] == 640.0


def test_engine_name_and_guess_can_open(tmp_path):
    path = write_file(tmp_path / "a.xrb", sample_points(3), uniform_histograms(3))
    renamed = tmp_path / "results.bin"
    renamed.write_bytes(path.read_bytes())
    other = tmp_path / "other.bin"
    other.write_bytes(b"KORHDR\r\n" + bytes(100))
    short = tmp_path / "short.bin"
    short.write_bytes(b"KORHDR")
    engine = XrbBackendEntrypoint()
    cases = [(path, True), (str(renamed), True), (tmp_path / "missing.XRB", True), (other, False),
             (short, False), (tmp_path / "missing.nc", False), (tmp_path, False)]
    for target, want in cases:
        assert engine.guess_can_open(target) is want, target
    assert xr.backends.list_engines()["xrb"].__class__ is XrbBackendEntrypoint
    with xr.open_dataset(renamed, engine="xrb") as ds:
        assert ds.sizes["point"] == 3
    with xr.open_dataset(path, engine="xrb", histograms=False, drop_variables=["Stats"]) as ds:
        assert "cycles" not in ds and "range_width" not in ds and "Stats" not in ds and "MaxStress" in ds


def test_the_installed_package_registers_the_engine(tmp_path):
    """cmake --install of this build tree into a fresh prefix: xarray finds
    the engine "xrb" through the installed metadata."""
    build = pathlib.Path(xrb.__file__).resolve().parents[2]
    cache = build / "CMakeCache.txt"
    if not cache.is_file():
        pytest.skip("xrb is not imported from a CMake build tree")
    install_dir = next(line.split("=", 1)[1] for line in cache.read_text().splitlines()
                       if line.startswith("XRBLIB_PYTHON_INSTALL_DIR:"))
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    site = prefix / install_dir
    (info,) = site.glob("xrb-*.dist-info")
    assert "xrb = xrb.xarray:XrbBackendEntrypoint" in (info / "entry_points.txt").read_text()
    path = write_file(tmp_path / "a.xrb", sample_points(7), uniform_histograms(7))
    script = ("import sys, xarray as xr, xrb\n"
              "assert xrb.__file__.startswith(sys.argv[2]), xrb.__file__\n"
              "with xr.open_dataset(sys.argv[1], engine='xrb', histograms='dense') as ds:\n"
              "    print(ds.sizes['point'], float(ds['cycles'].sum()))\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run([sys.executable, "-c", script, str(path), str(site)], capture_output=True, text=True,
                          env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    count, total = done.stdout.split()
    assert int(count) == 7 and float(total) == pytest.approx(uniform_histograms(7).sum(), rel=1e-12)


def test_the_new_modules_load_on_first_use_only():
    script = ("import sys, xrb\n"
              "print(sorted(m for m in ('xarray', 'meshio', 'matplotlib') if m in sys.modules))\n"
              "print(xrb.mesh.attach.__module__, xrb.report.report.__module__,\n"
              "      xrb.xarray.XrbBackendEntrypoint.__module__)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["[]", "xrb.mesh xrb.report xrb.xarray"]


def one_cell_file(path, range_bins, mean_bins, n=1):
    """n points whose histograms are range_bins x mean_bins with one cell
    each, in the last bin."""
    hists = []
    for i in range(n):
        h = xrb.Histogram(range_bins, 2.0, mean_bins, -10.0, 0.5)
        h[(range_bins - 1, mean_bins - 1)] = 3.0 + i
        hists.append(h)
    return write_file(path, sample_points(n), hists)


def test_an_open_reads_no_histogram(tmp_path, monkeypatch):
    """The default open costs what the records cost: through a counting hook
    on the file calls, only the cell counts of the records' links are asked
    for, however many points (here three of the engine's blocks); the
    shapes and cells come when they are indexed."""
    n = 2 * xrb.xarray.POINT_CHUNK + 30
    # Mixed shapes in the first rows, empty histograms of 4 x 3 bins behind.
    hists = list(sample_histograms(30)) + [np.zeros((4, 3))] * (n - 30)
    path = write_file(tmp_path / "a.xrb", sample_points(n), hists)
    calls = []
    call = _Store._call

    def counting(store, method, **kwargs):
        calls.append(method)
        return call(store, method, **kwargs)

    monkeypatch.setattr(_Store, "_call", counting)
    with xrb.open(path) as f:
        cells = f.histogram_cells()
    with open_ds(path) as ds:
        assert calls == ["cell_counts"]
        assert ds["cell_start"].values.tolist() == cells.start.tolist()
        assert ds.sizes["cells"] == cells.cell.size
        assert calls == ["cell_counts"]
        assert ds["range_bins"].isel(point=slice(3, 6)).values.tolist() == cells.shapes["range_bins"][3:6].tolist()
        assert calls == ["cell_counts", "histogram_cells"]
        # The other shape fields of the same rows come from the same read.
        assert ds["mean_width"].isel(point=slice(3, 6)).values.tolist() == cells.shapes["mean_width"][3:6].tolist()
        assert calls == ["cell_counts", "histogram_cells"]
    calls.clear()
    with open_ds(path, histograms="dense") as ds:
        # The shapes in blocks; mixed shapes give the compressed form.
        assert calls == ["histogram_cells"] * 3 + ["cell_counts"] and "cell_start" in ds


# Shapes of many bins and one cell: the dense layout is kept to the bound,
# and past it the cells cost what they cost.
@pytest.mark.parametrize("range_bins, mean_bins, n, dense", [
    (20_000, 20_000, 1, False),
    (65_535, 65_535, 1, False),
    (4096, 4096, 1, True),     # exactly DENSE_CELLS_MAX
    (4096, 4096, 2, False),    # twice it, over two points
    (64, 64, 3, True),
])
def test_the_dense_form_keeps_to_the_bound(tmp_path, range_bins, mean_bins, n, dense):
    path = one_cell_file(tmp_path / "a.xrb", range_bins, mean_bins, n)
    cells_per_point = range_bins * mean_bins
    assert (n * cells_per_point <= xrb.DENSE_CELLS_MAX) == dense
    with open_ds(path, histograms="dense") as ds:
        assert ("cycles" in ds) == dense and ("cell_start" in ds) != dense
        if not dense:
            assert ds["cell"].values.tolist() == [cells_per_point - 1] * n
            assert ds["cell_cycles"].values.tolist() == [3.0 + i for i in range(n)]
            assert ds["range_bins"].values.tolist() == [range_bins] * n
    with xrb.open(path) as f:
        if dense:
            assert f.histogram_array().shape == (n, range_bins, mean_bins)
        else:
            with pytest.raises(ValueError) as error:
                f.histogram_array()
            assert (f"{range_bins} x {mean_bins} bins" in str(error.value)
                    and f"more than the bound of {xrb.DENSE_CELLS_MAX} cells" in str(error.value)
                    and "histogram_cells()" in str(error.value))


def test_the_bin_dimensions_carry_the_bin_centres_with_units(tmp_path):
    path = tmp_path / "a.xrb"
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.parameters["StressUnits"] = "2: KSI"
        f.append(sample_points(3), uniform_histograms(3))
    with open_ds(path, histograms="dense") as ds:
        # uniform_histograms: unit bins from 0, the same for every point.
        assert ds["range_bin"].values.tolist() == [0.5, 1.5, 2.5, 3.5]
        assert ds["mean_bin"].values.tolist() == [0.5, 1.5, 2.5]
        assert ds["range_bin"].attrs["units"] == "KSI" and ds["mean_bin"].attrs["units"] == "KSI"
        assert ds["range_bin"].attrs["long_name"].startswith("Stress range")
        assert ds["mean_bin"].attrs["long_name"].startswith("Mean stress")
        assert float(ds["cycles"].sel(range_bin=2.5, mean_bin=0.5).sum()) == pytest.approx(
            uniform_histograms(3)[:, 2, 0].sum())
    # Other widths and origins per point: the centres over (point, bin).
    hists = [xrb.Histogram(4, 10.0 * (i + 1), 3, -5.0 * i, 2.0) for i in range(3)]
    for h in hists:
        h[(1, 1)] = 1.0
    other = write_file(tmp_path / "b.xrb", sample_points(3), hists)
    with open_ds(other, histograms="dense") as ds:
        assert ds["range_centre"].dims == ("point", "range_bin")
        assert ds["range_centre"].values[2].tolist() == [15.0, 45.0, 75.0, 105.0]
        assert ds["mean_centre"].values[1].tolist() == [-4.0, -2.0, 0.0]
        assert ds["range_centre"].attrs["units"] == "MPa"


def test_the_readme_chunks_raise_no_warning(tmp_path):
    path = write_file(tmp_path / "a.xrb", sample_points(120_000))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with open_ds(path, chunks={"point": 100_000}) as ds:
            assert ds["MaxStress"].chunks == ((100_000, 20_000),)
        with open_ds(path, chunks={}) as ds:
            assert ds["MaxStress"].chunks[0][0] == xrb.xarray.POINT_CHUNK


@pytest.mark.parametrize("release", ["close", "garbage collection"])
def test_the_file_is_released_with_the_dataset(tmp_path, release):
    import gc

    dask = pytest.importorskip("dask")
    path = write_file(tmp_path / "a.xrb", sample_points(40), sample_histograms(40))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # 10 splits the engine's blocks
        ds = open_ds(path, chunks={"point": 10})
    with dask.config.set(scheduler="threads"):
        assert float(ds["MaxStress"].astype(np.float64).sum().compute()) > 0
        assert ds["cell_cycles"].sum().compute() > 0
    if release == "close":
        ds.close()
    else:
        del ds
        gc.collect()
    with xrb.open(path, "a") as f:
        f.append(sample_points(1, seed=9))
    with xrb.open(path) as f:
        assert f.point_count == 41


def test_the_description_columns_keep_every_value(tmp_path):
    """Equal values of the sets share one object; reals keep their sign."""
    path = tmp_path / "a.xrb"
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 3
        f.parameters["MaterialTotal"] = 4
        for i, scale in enumerate((0.0, -0.0, 2.5)):
            f.load_cases[i]["LoadCaseScale"] = scale
            f.load_cases[i]["LoadCaseName"] = "same"
        for i in range(4):
            f.materials[i]["UTS"] = 640.0 if i % 2 else -0.0
        f.append(sample_points(2))
    with open_ds(path, histograms=False) as ds:
        scales = ds["LoadCaseScale"].values
        assert scales.tolist() == [0.0, -0.0, 2.5] and np.signbit(scales).tolist() == [False, True, False]
        assert ds["LoadCaseName"].values.tolist() == ["same"] * 3
        assert np.signbit(ds["UTS"].values).tolist() == [True, False, True, False]
