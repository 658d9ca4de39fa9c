"""xrb.rainflow.to_file and python3 -m xrb.histories: every stored histogram
is the per-series xrb.rainflow.histogram of its location, from numpy, h5py,
xarray and Dask histories, in blocks of any size; refusals name the
location and leave the old file or none; a kill during the write too."""

import os
import re
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import xrb
import xrb.rainflow as rf

SHAPE = (30, 10.0, 6, -150.0, 50.0)


def model(locations=23, samples=61, seed=3):
    """Histories of different kinds: random, a sine with noise, flat, a
    ramp, and integer steps."""
    rng = np.random.default_rng(seed)
    h = rng.normal(0.0, 40.0, (locations, samples))
    t = np.arange(samples)
    h[1] = 80.0 * np.sin(t / 3.0) + rng.normal(0.0, 5.0, samples)
    h[2] = 7.0
    h[3] = np.linspace(-50.0, 50.0, samples)
    h[4] = np.round(h[4] / 20.0) * 20.0
    return np.clip(h, -140.0, 140.0)


def stored(path):
    with xrb.open(path) as f:
        points = f.points()
        cells = f.histogram_cells()
        histograms = [hist for _, hist in f.histograms()]
    return points, cells, histograms


def expect_per_series(path, histories, nodes, shape=SHAPE, elements=None, **counting):
    """The file holds one point per location, in location order, each with
    the histogram of the per-series call."""
    points, cells, histograms = stored(path)
    assert points["NodeNumber"].tolist() == list(nodes)
    if elements is not None:
        assert points["ElementNumber"].tolist() == list(elements)
    assert len(points) == len(histories)
    for row, series in enumerate(histories):
        one = rf.histogram(series, shape, **counting)
        assert histograms[row] == one, f"location {row}"
        assert np.array_equal(np.asarray(histograms[row]), np.asarray(one)), f"location {row}"
        assert [cells.shapes[row][k] for k in ("range_bins", "range_width", "mean_bins", "mean_min", "mean_width")] \
            == [one.range_bins, one.range_width, one.mean_bins, one.mean_min, one.mean_width], f"location {row}"


def leftovers(folder):
    return sorted(p for p in os.listdir(folder) if ".histories-" in p)


@pytest.mark.parametrize("block", [1, 4, 23, 100])
@pytest.mark.parametrize("counting", [
    {},
    {"method": "four-point", "residue": "repeated"},
    {"residue": "full", "gate": 12.5},
    {"residue": "discard", "clip": True},
])
def test_numpy_blocks_of_any_size_store_the_per_series_histograms(tmp_path, block, counting):
    h = model()
    nodes = np.arange(101, 101 + len(h))
    elements = np.arange(len(h)) % 3
    path = tmp_path / "m.xrb"
    shape = (8, 10.0, 3, -60.0, 40.0) if counting.get("clip") else SHAPE
    assert rf.to_file(h, path, shape, nodes=nodes, elements=elements, block=block, threads=2, **counting) == len(h)
    expect_per_series(path, h, nodes, shape, elements, **counting)
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("threads", [1, 3, 0])
def test_the_histograms_are_the_same_on_any_number_of_threads(tmp_path, threads):
    h = model(200, 150, seed=9)
    rf.to_file(h, tmp_path / "m.xrb", SHAPE, nodes=np.arange(200), threads=threads, block=64)
    expect_per_series(tmp_path / "m.xrb", h, range(200))


def test_histograms_of_many_cells_each_are_stored_whole(tmp_path):
    # White noise of 3000 samples fills about 500 of 40 x 20 bins per location.
    h = np.random.default_rng(8).uniform(-100.0, 100.0, (30, 3000))
    shape = (40, 5.0, 20, -100.0, 10.0)
    rf.to_file(h, tmp_path / "m.xrb", shape, nodes=range(30), block=7, threads=2)
    expect_per_series(tmp_path / "m.xrb", h, range(30), shape)
    assert np.diff(stored(tmp_path / "m.xrb")[1].start).min() > 64


def test_memory_stays_within_a_few_blocks_of_a_memory_mapped_model(tmp_path):
    import tracemalloc

    h = np.lib.format.open_memmap(tmp_path / "h.npy", mode="w+", dtype=np.float64, shape=(2000, 1000))
    h[:] = np.random.default_rng(2).normal(0.0, 40.0, h.shape)
    h.flush()
    model_bytes = h.nbytes  # 16 MB; a block of 20 locations 160 kB
    tracemalloc.start()
    try:
        rf.to_file(np.load(tmp_path / "h.npy", mmap_mode="r"), tmp_path / "m.xrb", SHAPE, nodes=range(2000),
                   block=20, clip=True)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < model_bytes / 8, f"peak {peak} bytes of a {model_bytes}-byte model"
    with xrb.open(tmp_path / "m.xrb") as f:
        assert f.point_count == 2000


def _sources(h, nodes, tmp_path):
    """The same histories as each kind of array, with their nodes argument;
    h5py and Dask arrays chunked so that chunk edges fall inside series."""
    import dask.array as da
    import h5py
    import xarray as xr

    f = h5py.File(tmp_path / "h.h5", "w")
    f.create_dataset("stress", data=h, chunks=(2, 7))
    array = xr.DataArray(h, dims=("location", "time"),
                         coords={"node": ("location", nodes), "element": ("location", nodes % 5)})
    return f, [
        ("numpy", h, nodes, None),
        ("list", h.tolist(), nodes, None),
        ("h5py", f["stress"], nodes, None),
        ("xarray", array, "node", "element"),
        ("xarray-dask", array.chunk({"location": 5, "time": 9}), "node", "element"),
        ("dask", da.from_array(h, chunks=(4, 13)), nodes, None),
    ]


def test_numpy_h5py_xarray_and_dask_histories_give_the_same_file(tmp_path):
    h = model()
    nodes = np.arange(7, 7 + len(h))
    f, sources = _sources(h, nodes, tmp_path)
    with f:
        for name, histories, node_arg, element_arg in sources:
            path = tmp_path / f"{name}.xrb"
            rf.to_file(histories, path, SHAPE, nodes=node_arg, elements=element_arg, block=3)
            expect_per_series(path, h, nodes, elements=None if element_arg is None else nodes % 5)


def test_a_local_cluster_counts_the_blocks_and_the_writer_keeps_location_order(tmp_path):
    distributed = pytest.importorskip("distributed")
    import dask.array as da
    import h5py

    # The first blocks cost most (random series), the last least (flat
    # ones): the workers finish them out of order.
    h = model(120, 400, seed=4)
    h[60:] = np.round(h[60:] / 200.0)
    nodes = np.arange(500, 620)
    with h5py.File(tmp_path / "h.h5", "w") as f:
        f["stress"] = h
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=":0",
                                  worker_dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        with h5py.File(tmp_path / "h.h5", "r") as f:
            rf.to_file(f["stress"], tmp_path / "h5.xrb", SHAPE, nodes=nodes, block=7, client=client)
        rf.to_file(h, tmp_path / "np.xrb", SHAPE, nodes=nodes, block=5, client=client)
        # A Dask array with a client active goes to its workers by itself.
        rf.to_file(da.from_array(h, chunks=(11, 50)), tmp_path / "da.xrb", SHAPE, nodes=nodes, block=9)
        # The command line on the same scheduler.
        done = _cli(tmp_path / "h.h5", "-o", tmp_path / "cli.xrb", "--shape", ",".join(map(str, SHAPE)),
                    "--dataset", "stress", "--block", "13", "--scheduler", cluster.scheduler_address)
        assert done.returncode == 0, done.stderr
        bad = h.copy()
        bad[77, 5] = np.inf
        with pytest.raises(ValueError, match=r"^location 77 \(node 577, element 0\): value 5 of the series, inf, "
                                             r"is not finite"):
            rf.to_file(bad, tmp_path / "bad.xrb", SHAPE, nodes=nodes, block=5, client=client)
    for name in ("h5", "np", "da"):
        expect_per_series(tmp_path / f"{name}.xrb", h, nodes)
    expect_per_series(tmp_path / "cli.xrb", h, range(1, 121))
    assert not (tmp_path / "bad.xrb").exists() and leftovers(tmp_path) == []


def _nan_at(row, sample):
    def change(h):
        h[row, sample] = np.nan
    return change


REFUSALS = [
    ("a NaN", _nan_at(5, 3), {},
     r"^location 5 \(node 105, element 0\): value 3 of the series, nan, is not finite; '.*' was not written$"),
    ("a NaN in the last block", _nan_at(22, 60), {"block": 4},
     r"^location 22 \(node 122, element 0\): value 60 of the series, nan, is not finite"),
    ("a NaN with the shape auto", _nan_at(9, 0), {"shape": "auto"},
     r"^location 9 \(node 109, element 0\): value 0 of the series, nan, is not finite"),
    ("a cycle outside", None, {"shape": (3, 10.0, 1, 0.0, 1.0), "block": 5},
     r"^location 0 \(node 100, element 0\): cycle \d+ \(range .*\) is outside the histogram: range bin \d+ is not "
     r"in 0 to 2 \(clip puts it into the nearest edge bin\); '.*' was not written$"),
    ("a mean outside", None, {"shape": (100, 10.0, 2, 0.0, 10.0)},
     r"^location 0 \(node 100, element 0\): cycle \d+ .* mean bin -?\d+ is not in 0 to 1"),
    ("too few nodes", None, {"nodes": np.arange(100, 122)},
     r"^the histories hold 23 locations but nodes holds 22 numbers; give one per location$"),
    ("too many elements", None, {"elements": np.zeros(24, dtype=int)},
     r"^the histories hold 23 locations but elements holds 24 numbers"),
    ("a node beyond 32 bits", None, {"nodes": np.arange(23) + 2**31 - 3},
     r"^nodes of location 3, 2147483648, does not fit the record's field \(-2147483648\.\.2147483647\)$"),
    ("a group beyond 16 bits", None, {"groups": np.full(23, 40000)},
     r"^groups of location 0, 40000, does not fit the record's field \(-32768\.\.32767\)$"),
    ("a bad shape", None, {"shape": (30, 10.0, 6, -150.0)}, r"^shape needs 5 numbers"),
    ("a zero width", None, {"shape": (30, 0.0, 6, -150.0, 50.0)}, r"the range width 0 is not positive and finite"),
    ("a bad method", None, {"method": "three-point"}, r"^method 'three-point' is none of 'astm', 'four-point'$"),
    ("a bad gate", None, {"gate": -1.0}, r"the gate -1 is not finite and >= 0"),
    ("a bad mode", None, {"mode": "r+"}, r"^mode 'r\+' is none of 'w', 'x' and 'a'$"),
    ("3-D histories", lambda h: None, {"histories": np.zeros((2, 3, 4))},
     r"^the histories must be 2-D, locations x samples .* got 3-D of shape \(2, 3, 4\)$"),
]


@pytest.mark.parametrize("old", [False, True], ids=["new", "over an old file"])
@pytest.mark.parametrize("what, change, given, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_name_the_location_and_leave_the_old_file_or_none(tmp_path, old, what, change, given, message):
    h = model()
    path = tmp_path / "m.xrb"
    before = None
    if old:
        rf.to_file(h[:3], path, SHAPE, nodes=[1, 2, 3])
        before = path.read_bytes()
    if change is not None:
        change(h)
    arguments = {"nodes": np.arange(100, 123), "shape": SHAPE, "histories": h}
    arguments.update(given)
    with pytest.raises((ValueError, xrb.Error), match=message):
        rf.to_file(arguments.pop("histories"), path, arguments.pop("shape"), **arguments)
    assert (path.read_bytes() if path.exists() else None) == before
    assert leftovers(tmp_path) == []


def test_mode_x_refuses_an_existing_file_and_mode_a_appends_to_its_points(tmp_path):
    h = model()
    path = tmp_path / "m.xrb"
    rf.to_file(h[:10], path, SHAPE, nodes=range(10), mode="x",
               description={"parameters": {"CalculationType": 1}, "materials": [{"MaterialName": "steel"}],
                            "user_heading": "bracket"})
    before = path.read_bytes()
    with pytest.raises(xrb.FileExists, match="the file exists"):
        rf.to_file(h, path, SHAPE, nodes=range(23), mode="x")
    assert path.read_bytes() == before
    rf.to_file(h[10:], path, SHAPE, nodes=range(10, 23), mode="a")
    expect_per_series(path, h, range(23))
    with xrb.open(path) as f:
        assert (f.user_heading, f.materials[0]["MaterialName"], f.parameters["CalculationType"]) == \
            ("bracket", "steel", "1: Local Strain")
    # A template's description, with the load case and material totals it has.
    rf.to_file(h[:2], tmp_path / "t.xrb", SHAPE, nodes=[1, 2], description=path)
    with xrb.open(tmp_path / "t.xrb") as f:
        assert f.materials[0]["MaterialName"] == "steel" and f.user_heading == "bracket"
        assert f.parameters["LoadCaseTotal"] == 1 and f.parameters["MaterialTotal"] == 1
    # "w" over an existing file writes a new one: the default description,
    # not none (which would leave it partial), and not the old file's.
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a partial file's close warns
        rf.to_file(h[:3], path, SHAPE, nodes=[5, 6, 7], mode="w")
    with xrb.open(path) as f:
        assert not f.partial and f.point_count == 3 and f.user_heading != "bracket"
        assert f.parameters["LoadCaseTotal"] == 1 and f.parameters["MaterialTotal"] == 1


def test_a_file_being_written_elsewhere_or_with_a_journal_is_not_replaced(tmp_path):
    h = model()
    path = tmp_path / "m.xrb"
    rf.to_file(h[:3], path, SHAPE, nodes=[1, 2, 3])
    before = path.read_bytes()
    with xrb.open(path, "r+"):
        with pytest.raises(xrb.Error, match="is being updated: it is open for writing elsewhere"):
            rf.to_file(h, path, SHAPE, nodes=range(23))
    (tmp_path / "m.xrb-journal").write_bytes(b"journal")
    for mode in ("w", "a"):
        with pytest.raises(ValueError, match=r"has the journal '.*m\.xrb-journal' of an interrupted update"):
            rf.to_file(h, path, SHAPE, nodes=range(23), mode=mode)
    assert path.read_bytes() == before and leftovers(tmp_path) == []
    # Through a symbolic link the file it names is replaced, and the link stays.
    os.symlink("m.xrb", tmp_path / "link.xrb")
    os.unlink(tmp_path / "m.xrb-journal")
    rf.to_file(h, tmp_path / "link.xrb", SHAPE, nodes=range(23))
    assert os.readlink(tmp_path / "link.xrb") == "m.xrb"
    expect_per_series(path, h, range(23))
    # What is no XRB file is replaced in mode "w", and refused in mode "a".
    other = tmp_path / "notes.xrb"
    other.write_text("not an XRB file")
    with pytest.raises(xrb.FormatError):
        rf.to_file(h, other, SHAPE, nodes=range(23), mode="a")
    rf.to_file(h, other, SHAPE, nodes=range(23))
    expect_per_series(other, h, range(23))


@pytest.mark.parametrize("low, high, expected", [
    # 278 / 64 = 4.3 -> 5, 278 / 16 = 17.4 -> 20 from -140 to 160
    (-137.0, 141.0, (56, 5.0, 15, -140.0, 20.0)),
    (0.0, 1.0, (51, 0.02, 11, 0.0, 0.1)),
    (3.0, 3.0, (1, 1.0, 1, 3.0, 1.0)),
    (-1e-3, 0.0, (51, 2e-05, 11, -0.001, 0.0001)),
])
def test_the_auto_shape_holds_every_cycle_of_the_data_range(tmp_path, low, high, expected):
    shape = rf.auto_shape(low, high)
    assert shape[0] == expected[0] and shape[2] == expected[2]
    assert np.allclose(shape, expected, rtol=1e-12, atol=0)
    # The extreme cycle of the range, and every cycle of such data, lies inside.
    h = np.array([[low, high, low, high], [high, low, high, (low + high) / 2]])
    rf.to_file(h, tmp_path / "a.xrb", "auto", nodes=[1, 2])
    expect_per_series(tmp_path / "a.xrb", h, [1, 2], shape)


def test_a_progress_bar_advances_to_every_location(tmp_path, capsys):
    rf.to_file(model(), tmp_path / "m.xrb", SHAPE, nodes=range(23), block=5, progress=True)
    err = capsys.readouterr().err
    assert "rainflow [" in err and "  0% 0/23" in err and "100% 23/23" in err


KILLED_WRITER = textwrap.dedent("""
    import os, signal, sys
    import numpy as np
    import xrb, xrb.rainflow as rf
    stores = 0
    append = xrb.File.append
    def dying(self, *args, **kwargs):
        global stores
        stores += 1
        if stores == int(sys.argv[2]):
            os.kill(os.getpid(), signal.SIGKILL)
        return append(self, *args, **kwargs)
    xrb.File.append = dying
    h = np.random.default_rng(1).normal(0.0, 40.0, (400, 300))
    rf.to_file(h, sys.argv[1], (60, 10.0, 1, 0.0, 1.0), nodes=np.arange(400), block=50, clip=True)
""")


@pytest.mark.parametrize("old", [False, True], ids=["new", "over an old file"])
@pytest.mark.parametrize("at", [1, 4, 8])
def test_a_kill_during_the_write_leaves_the_old_file_or_none(tmp_path, old, at):
    path = tmp_path / "m.xrb"
    before = None
    if old:
        rf.to_file(model()[:3], path, SHAPE, nodes=[1, 2, 3])
        before = path.read_bytes()
    done = subprocess.run([sys.executable, "-c", KILLED_WRITER, str(path), str(at)], env=os.environ.copy(),
                          capture_output=True, text=True)
    assert done.returncode == -signal.SIGKILL, done.stderr
    assert (path.read_bytes() if path.exists() else None) == before
    # What the killed writer left is its own temporary file only.
    assert all(name.startswith(".m.xrb.histories-") for name in leftovers(tmp_path))
    assert sorted(os.listdir(tmp_path)) == sorted(leftovers(tmp_path) + (["m.xrb"] if old else []))


FULL_DISK_WRITER = textwrap.dedent("""
    import os, resource, signal, sys
    import numpy as np
    import xrb, xrb.rainflow as rf
    # Writes beyond 150 kB fail with EFBIG, as on a full disk.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (150_000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    h = np.random.default_rng(1).normal(0.0, 40.0, (400, 300))
    try:
        rf.to_file(h, sys.argv[1], (60, 10.0, 4, -100.0, 50.0), nodes=np.arange(400), block=50, clip=True)
    except xrb.Error as e:
        print(type(e).__name__, e.message, *e.__notes__)
        sys.exit(3)
""")


@pytest.mark.parametrize("old", [False, True], ids=["new", "over an old file"])
def test_a_store_or_close_that_fails_part_way_leaves_the_old_file_or_none(tmp_path, old):
    path = tmp_path / "m.xrb"
    before = None
    if old:
        rf.to_file(model()[:3], path, SHAPE, nodes=[1, 2, 3])
        before = path.read_bytes()
    done = subprocess.run([sys.executable, "-c", FULL_DISK_WRITER, str(path)], env=os.environ.copy(),
                          capture_output=True, text=True)
    assert done.returncode == 3, done.stdout + done.stderr
    assert re.search(r"^Error write to '.*\.m\.xrb\.histories-[0-9a-f]{8}' failed at offset \d+: File too large "
                     r"'.*m\.xrb' was not written: it is as it was before$", done.stdout.strip()), done.stdout
    assert (path.read_bytes() if path.exists() else None) == before
    assert leftovers(tmp_path) == []


def _cli(*args):
    return subprocess.run([sys.executable, "-m", "xrb.histories", *map(str, args)], capture_output=True,
                          text=True, env=os.environ.copy())


def _inputs(h, nodes, tmp_path):
    """The same histories in each kind of input file, with its options."""
    import h5py
    import xarray as xr

    with h5py.File(tmp_path / "in.h5", "w") as f:
        f["results/stress"] = h
        f["results/nodes"] = nodes
    xr.Dataset({"stress": (("node", "time"), h)}, coords={"node_id": ("node", nodes)}).to_netcdf(tmp_path / "in.nc")
    # Exodus keeps nodal variables as time x nodes, with node_num_map.
    xr.Dataset({"vals_nod_var1": (("time_step", "num_nodes"), h.T), "node_num_map": (("num_nodes",), nodes)}) \
        .to_netcdf(tmp_path / "in.exo")
    np.save(tmp_path / "in.npy", h)
    np.save(tmp_path / "nodes.npy", nodes)
    np.savetxt(tmp_path / "in.csv", h.T, delimiter=",", header=",".join(map(str, nodes)), comments="")
    return [
        ("in.h5", ["--dataset", "results/stress", "--nodes", "results/nodes"]),
        ("in.nc", ["--variable", "stress", "--nodes", "node_id"]),
        ("in.exo", ["--variable", "vals_nod_var1", "--nodes", "node_num_map", "--transpose"]),
        ("in.npy", ["--nodes", tmp_path / "nodes.npy"]),
        ("in.csv", []),
    ]


def test_the_command_line_reads_hdf5_netcdf_exodus_npy_and_csv(tmp_path):
    h = np.round(model(), 6)
    nodes = np.arange(40, 40 + len(h))
    for name, options in _inputs(h, nodes, tmp_path):
        out = tmp_path / (name + ".xrb")
        done = _cli(tmp_path / name, "-o", out, "--shape", ",".join(map(str, SHAPE)), "--block", "4",
                    "--material", "MaterialName=steel", "--parameter", "CalculationType=1", *options)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == f"{out}: 23 points"
        expect_per_series(out, h, nodes)
        with xrb.open(out) as f:
            assert f.materials[0]["MaterialName"] == "steel" and f.parameters["CalculationType"] == "1: Local Strain"
    done = _cli(tmp_path / "in.npy", "-o", tmp_path / "t.xrb", "--shape", "auto", "--method", "four-point",
                "--description-from", tmp_path / "in.h5.xrb", "--user-heading", "from npy")
    assert done.returncode == 0, done.stderr
    auto = stored(tmp_path / "t.xrb")[1].shapes[0]
    assert tuple(auto[k] for k in ("range_bins", "range_width", "mean_bins", "mean_min", "mean_width")) == \
        rf.auto_shape(h.min(), h.max())
    expect_per_series(tmp_path / "t.xrb", h, range(1, 24), rf.auto_shape(h.min(), h.max()), method="four-point")
    with xrb.open(tmp_path / "t.xrb") as f:
        assert f.materials[0]["MaterialName"] == "steel" and f.user_heading == "from npy"


@pytest.mark.parametrize("args, message", [
    (["in.h5", "--shape", "30,10,6,-150"], r"--shape needs RB,RW,MB,MMIN,MW \(5 numbers\) or auto"),
    (["in.h5", "--shape", "auto", "--dataset", "nope"], r"error: '.*in\.h5' has no dataset 'nope'"),
    (["in.nc", "--shape", "auto"], "error: a netCDF/Exodus input needs --variable"),
    (["in.npy", "--shape", "auto", "--nodes", "{tmp}/short.npy"],
     "error: the histories hold 23 locations but nodes holds 5 numbers"),
    (["in.xyz", "--shape", "auto"], r"error: '.*in\.xyz': no HDF5 .* file by its name"),
    (["bad.csv", "--shape", "auto"], r"error: location 1 \(node 8, element 0\): value 1 of the series, nan, is not "
                                     r"finite; '.*out\.xrb' was not written"),
])
def test_the_command_line_refuses_with_a_message_and_status_2(tmp_path, args, message):
    h = model()
    _inputs(h, np.arange(len(h)), tmp_path)
    np.save(tmp_path / "short.npy", np.arange(5))
    (tmp_path / "bad.csv").write_text("7,8\n1,2\n3,nan\n4,5\n")
    (tmp_path / "in.xyz").write_text("")
    done = _cli(tmp_path / args[0], "-o", tmp_path / "out.xrb", *(a.format(tmp=tmp_path) for a in args[1:]))
    assert done.returncode == 2
    assert re.search(message, done.stderr), done.stderr
    assert not (tmp_path / "out.xrb").exists()
