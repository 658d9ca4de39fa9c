"""pandas and xarray views of the data points and of the description,
checked against what the library read back (xrb_probe dump)."""

import subprocess
import sys

import numpy as np
import pytest

import xrb
from conftest import REAL_KEYS, sample_histograms, sample_points, write_file

N = 30


@pytest.fixture
def written(path, probe):
    return path, probe("write", path, N)


def test_to_pandas_indexes_by_node_and_element(written):
    path, _ = written
    with xrb.open(path) as f:
        frame = f.to_pandas()
        points = f.points()
    assert list(frame.index.names) == ["NodeNumber", "ElementNumber"]
    assert frame.index.get_level_values(0).tolist() == points["NodeNumber"].tolist()
    assert frame.index.get_level_values(1).tolist() == points["ElementNumber"].tolist()
    for key in REAL_KEYS + ("GroupNumber", "Stats"):
        assert frame[key].dtype == points.dtype[key], key
        assert frame[key].tolist() == points[key].tolist(), key


def test_codes_are_categories_named_by_their_texts(path):
    write_file(path, {"NodeNumber": [1, 2, 3, 4], "ElementType": [1, 0, 1, 1],
                      "ElementLocation": ["3: Top", "1: Bottom", "3: Top", "2: Mid"]})
    with xrb.open(path) as f:
        frame = f.to_pandas()
        some = f.to_pandas(fields=["ElementType"], rows=slice(1, 3))
    assert str(frame["ElementType"].dtype) == "category"
    assert frame["ElementType"].tolist() == ["1: Shell", "0: Unknown", "1: Shell", "1: Shell"]
    assert list(frame["ElementLocation"].cat.categories) == ["1: Bottom", "2: Mid", "3: Top"]
    assert frame["ElementLocation"].tolist() == ["3: Top", "1: Bottom", "3: Top", "2: Mid"]
    assert list(some.columns) == ["ElementType"] and some["ElementType"].tolist() == ["0: Unknown", "1: Shell"]
    assert some.index.get_level_values("NodeNumber").tolist() == [2, 3]


def test_a_code_outside_the_table_is_named_by_its_number():
    from xrb._frames import code_categories

    frame_codes = code_categories("ElementLocation", np.array([7, 1, 7], dtype=np.int16))
    assert list(frame_codes) == ["7", "1: Bottom", "7"]


def test_description_frame_holds_every_key_as_the_library_read_it(written, probe):
    path, _ = written
    with xrb.open(path) as f:
        frame = f.description_frame()
    dump = probe("dump", path)
    names = {"header": "XRBHeader", "parameters": "XRBParameter", "load": "XRBLoad", "material": "XRBMaterial"}
    assert len(frame) == len(dump.keys)
    for (block, index, key), value in dump.keys.items():
        got = frame.loc[(names[block], -1 if index is None else index, key), "value"]
        assert got == value, (block, index, key)


def test_to_xarray(path):
    hists = np.random.default_rng(5).random((6, 3, 2))
    write_file(path, sample_points(6), hists)
    with xrb.open(path) as f:
        ds = f.to_xarray()
        part = f.to_xarray(rows=slice(2, 4))
        points = f.points()
    assert ds["cycles"].dims == ("point", "range_bin", "mean_bin")
    assert ds["cycles"].values.tolist() == hists.tolist()
    assert ds["range_width"].values.tolist() == [1.0] * 6 and ds["mean_min"].values.tolist() == [0.0] * 6
    assert ds["mean_width"].values.tolist() == [1.0] * 6
    assert ds["NodeNumber"].values.tolist() == points["NodeNumber"].tolist()
    assert ds["node"].values.tolist() == points["NodeNumber"].tolist()
    assert ds["MaxStress"].values.tolist() == points["MaxStress"].tolist()
    assert part["cycles"].values.tolist() == hists[2:4].tolist()


def test_pandas_xarray_and_dask_are_imported_only_when_used(path):
    write_file(path, sample_points(3), sample_histograms(3))
    script = ("import sys, xrb\n"
              f"with xrb.open({str(path)!r}) as f:\n"
              "    f.points(); f.histogram_cells(); f.histogram_array(rows=[0])\n"
              "print(sorted(m for m in ('pandas', 'xarray', 'dask', 'matplotlib') if m in sys.modules))\n"
              f"with xrb.open({str(path)!r}) as f:\n"
              "    f.to_pandas()\n"
              "print('pandas' in sys.modules)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["[]", "True"]
