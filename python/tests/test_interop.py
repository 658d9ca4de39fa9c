"""Files written from Python and read by the library through its C
interface (xrb_probe dump), and files written through the C interface
(xrb_probe write) and read from Python."""

import os
import subprocess

import numpy as np
import pytest

import xrb
from conftest import as_float32, as_int16, sample_histograms, sample_points

TEXT, LONG, DOUBLE = 1, 2, 3


def test_python_writes_cxx_reads(path, probe):
    points = sample_points(60)
    points["GroupNumber"][:2] = [32767, -32768]
    hists = sample_histograms(60)
    hists[0] = xrb.Histogram.from_array(hists[0], range_width=7.5, mean_min=-30.0, mean_width=15.0)
    description = {
        ("parameters", None): {"LoadCaseTotal": 3, "MaterialTotal": 2, "CalculationType": "3: Material SN",
                               "DesignCriterion": 97.5, "JobString1": "from Python ünïcode",
                               "StressUnits": "3: PSI"},
        ("load", 0): {"LoadCaseName": "first", "LoadCaseScale": 2.25, "LoadCaseID": 101},
        ("load", 2): {"LoadCaseTH": "history.dac", "LoadCaseOffset": -1.5},
        ("material", 1): {"MaterialName": "AlMg3", "MaterialType": "Aluminium", "E": 70000.0},
    }
    with xrb.open(path, "w") as f:
        for (block, index), values in description.items():
            target = {"parameters": lambda i: f.parameters, "load": lambda i: f.load_cases[i],
                      "material": lambda i: f.materials[i]}[block](index)
            target.update(values)
        f.data_source = 42
        f.user_heading = "written from Python"
        f.worst_point = 17
        assert f.append(points, hists) == 60

    dump = probe("dump", path)
    assert dump.attrs == {"partial": "0", "data_source": "42", "user_heading": "written from Python",
                          "worst_point": "17"}
    for (block, index), values in description.items():
        for key, value in values.items():
            assert dump.keys[(block, index, key)] == value, (block, index, key)
    assert dump.keys[("header", None, "NumberOfNodes")] == 60
    assert len([k for k in dump.keys if k[0] == "load"]) == 3 * 8

    assert dump.end == len(dump.points) == 60
    want_group = as_int16(points["GroupNumber"])
    for i, got in enumerate(dump.points):
        assert got["NodeNumber"] == points["NodeNumber"][i]
        assert got["GroupNumber"] == want_group[i]
        assert got["ElementType"] == xrb.element_type_text(int(points["ElementType"][i]))
        assert got["ElementLocation"] == xrb.element_location_text(int(points["ElementLocation"][i]))
        for key in ("Temperature", "MaxStress", "BiaxialityGate"):
            assert got[key] == as_float32(points[key][i]), (i, key)
        bins, used = dump.hists[i]
        counts = np.asarray(hists[i])
        assert (bins[0], bins[2]) == counts.shape
        assert used == {(r, m): counts[r, m] for r, m in zip(*np.nonzero(counts))}
    assert dump.hists[0][0] == (hists[0].range_bins, 7.5, hists[0].mean_bins, -30.0, 15.0)


def test_cxx_writes_python_reads(path, probe):
    written = probe("write", path, 40)
    assert written.end == 40

    with xrb.open(path) as f:
        assert f.data_source == int(written.attrs["data_source"])
        assert f.user_heading == written.attrs["user_heading"]
        assert f.worst_point == int(written.attrs["worst_point"])
        assert f.point_count == 40
        sets = {"parameters": lambda i: f.parameters, "load": lambda i: f.load_cases[i],
                "material": lambda i: f.materials[i]}
        for (block, index, key), value in written.keys.items():
            assert sets[block](index)[key] == value, (block, index, key)
        pts = f.points()
        looked_up = [f.point(int(n), int(e)) for n, e in zip(pts["NodeNumber"], pts["ElementNumber"])]
        hists = [h for _, h in f.histograms()]

    assert len(pts) == 40
    for i, stored in enumerate(written.points):
        for key, value in stored.items():
            if isinstance(value, float):
                want = as_float32(value)
            elif key in ("GroupNumber", "Stats"):
                want = as_int16(value)
            elif isinstance(value, str):
                # The record keeps the code, also outside the text tables.
                want = xrb.leading_code(value)
            else:
                want = value
            assert pts[key][i] == want, (i, key)
            assert looked_up[i][key] == pts[key][i], (i, key)
        bins, used = written.hists[i]
        h = hists[i]
        assert (h.range_bins, h.range_width, h.mean_bins, h.mean_min, h.mean_width) == bins
        assert {(r, m): c for r, m, c in h.nonzero()} == used
        np.testing.assert_array_equal(h.range_edges, bins[1] * np.arange(bins[0] + 1))
        np.testing.assert_array_equal(h.mean_edges, bins[3] + bins[4] * np.arange(bins[2] + 1))


def test_update_from_python_is_seen_by_the_library(path, probe):
    probe("write", path, 5)
    with xrb.open(path, "r+") as f:
        f.parameters["JobString2"] = "updated from Python"
        f.materials[2]["Kf"] = 1.25
        f.worst_point = 4
    dump = probe("dump", path)
    assert dump.keys[("parameters", None, "JobString2")] == "updated from Python"
    assert dump.keys[("material", 2, "Kf")] == 1.25
    assert dump.attrs["worst_point"] == "4"
    assert dump.end == 5


@pytest.mark.parametrize("block", ["header", "parameters", "load", "material"])
def test_every_key_reads_the_same_in_python_and_cxx(path, probe, block):
    probe("write", path, 3)
    dump = probe("dump", path)
    with xrb.open(path) as f:
        sets = {"header": lambda i: f.header, "parameters": lambda i: f.parameters,
                "load": lambda i: f.load_cases[i], "material": lambda i: f.materials[i]}
        keys = [k for k in dump.keys if k[0] == block]
        assert keys
        for _, index, key in keys:
            value = sets[block](index)[key]
            assert value == dump.keys[(block, index, key)] and type(value) is type(dump.keys[(block, index, key)])
        indices = {index for _, index, _ in keys}
        for index in indices:
            assert sorted(sets[block](index).keys()) == sorted(k for b, i, k in keys if i == index)


def test_xrbtool_demo_file_reads_as_the_library_reads_it(path, probe):
    tool = os.environ.get("XRBTOOL")
    if not tool:
        pytest.skip("xrbtool is not built (XRBTOOL unset)")
    subprocess.run([tool, "-q", "demo", str(path), "--points", "150", "--load-cases", "3", "--materials", "2",
                    "--seed", "7"], check=True, capture_output=True)
    dump = probe("dump", path)
    with xrb.open(path) as f:
        assert (len(f.load_cases), len(f.materials), f.point_count) == (3, 2, 150)
        assert f.user_heading == dump.attrs["user_heading"]
        sets = {"header": lambda i: f.header, "parameters": lambda i: f.parameters,
                "load": lambda i: f.load_cases[i], "material": lambda i: f.materials[i]}
        for (block, index, key), value in dump.keys.items():
            assert sets[block](index)[key] == value, (block, index, key)
        pts = f.points()
        hists = [h for _, h in f.histograms()]
    assert len(pts) == dump.end == 150
    for i, want in enumerate(dump.points):
        for key, value in want.items():
            got = pts[key][i]
            if isinstance(value, str):
                assert xrb.leading_code(value) == got, (i, key)
            else:
                assert got == value, (i, key)
        bins, used = dump.hists[i]
        assert (hists[i].range_bins, hists[i].range_width, hists[i].mean_bins, hists[i].mean_min,
                hists[i].mean_width) == bins
        assert {(r, m): c for r, m, c in hists[i].nonzero()} == used
