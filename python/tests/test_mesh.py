"""Results on a mesh: the join by node and element numbers with duplicates
and missing numbers, each reduction, the VTU as VTK reads it back, and the
command line with and without a curve."""

import math
import subprocess
import sys

import numpy as np
import pytest

import xrb
from conftest import write_file

meshio = pytest.importorskip("meshio")
import xrb.fatigue as fat  # noqa: E402
from xrb.mesh import MeshMismatch, attach  # noqa: E402

# Node 2 and element 12 have two points each, node 5 and element 12 are not
# in the mesh; mesh node 4 and element 13 have no point.
NODES = [1, 2, 2, 3, 5]
ELEMENTS = [10, 10, 11, 12, 12]
STRESS = [100.0, 250.0, 150.0, 300.0, 80.0]
TEMPERATURE = [20.0, 30.0, 50.0, 40.0, 60.0]


@pytest.fixture
def results(tmp_path):
    hists = [np.array([[0.0, 0.0], [s / 10.0, 1.0], [1.0, s / 50.0]]) for s in STRESS]
    path = write_file(tmp_path / "r.xrb", {"NodeNumber": NODES, "ElementNumber": ELEMENTS, "MaxStress": STRESS,
                                           "Temperature": TEMPERATURE}, hists)
    with xrb.open(path, "r+") as f:
        f.parameters["NumberEquivUnits"] = 250.0
    return path


def make_mesh(node_ids=True, element_ids=True):
    points = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]])
    cells = [("triangle", np.array([[0, 1, 2], [0, 2, 3]])), ("line", np.array([[0, 1]]))]
    point_data = {"node_id": np.array([1, 2, 3, 4])} if node_ids else {}
    cell_data = {"element_id": [np.array([10, 11]), np.array([13])]} if element_ids else {}
    return meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data)


def expected(keys, values, ids, reduce):
    """The join worked out point by point."""
    out = []
    for i in ids:
        mine = [v for k, v in zip(keys, values) if k == i]
        if not mine:
            out.append(math.nan)
        elif reduce == "max":
            out.append(max(mine))
        elif reduce == "min":
            out.append(min(mine))
        elif reduce == "mean":
            out.append(sum(mine) / len(mine))
        else:
            out.append(mine[0])
    return out


def same(got, want):
    got = np.asarray(got, dtype=float)
    want = np.asarray(want, dtype=float)
    return got.shape == want.shape and bool(np.all((got == want) | (np.isnan(got) & np.isnan(want))))


@pytest.mark.parametrize("reduce", ["max", "min", "mean", "first"])
def test_join_on_nodes_and_elements_reduces_duplicates(results, reduce):
    damage = np.array([1e-3, 5e-2, 2e-2, 0.0, 7.0])
    with pytest.warns(MeshMismatch, match=r"1 of 4 mesh nodes have no point in the file \(NaN there\); "
                                          r"1 node numbers of the file are not in the mesh"):
        on_nodes = attach(make_mesh(), results, fields=["MaxStress", "Temperature"], values={"damage": damage},
                          reduce=reduce)
    for name, values in (("MaxStress", STRESS), ("Temperature", TEMPERATURE), ("damage", damage)):
        assert same(on_nodes.point_data[name], expected(NODES, values, [1, 2, 3, 4], reduce)), name
    assert on_nodes.point_data["node_id"].tolist() == [1, 2, 3, 4]

    with pytest.warns(MeshMismatch, match="1 of 3 mesh elements have no point in the file .*; "
                                          "1 element numbers of the file are not in the mesh"):
        on_elements = attach(make_mesh(), results, on="element", fields=["MaxStress"], reduce=reduce)
    want = expected(ELEMENTS, STRESS, [10, 11, 13], reduce)
    blocks = on_elements.cell_data["MaxStress"]
    assert [len(b) for b in blocks] == [2, 1]
    assert same(np.concatenate(blocks), want)
    assert "MaxStress" not in on_elements.point_data


def test_numbers_in_order_without_ids_and_bad_arguments(results):
    mesh = make_mesh(node_ids=False, element_ids=False)
    with pytest.warns(MeshMismatch):
        out = attach(mesh, results, fields=["MaxStress"])
    assert same(out.point_data["MaxStress"], expected(NODES, STRESS, [1, 2, 3, 4], "max"))
    with xrb.open(results) as f:
        with pytest.warns(MeshMismatch, match="3 of 3 mesh elements .*; 3 element numbers"):
            out = attach(mesh, f, on="element", fields=["Temperature"], reduce="first")
    # Elements 1, 2, 3 in order: none in the file.
    assert np.isnan(np.concatenate(out.cell_data["Temperature"])).all()
    assert mesh.point_data == {} and mesh.cell_data == {}
    cases = [({"on": "face"}, "on must be"), ({"reduce": "median"}, "reduce must be"),
             ({"fields": ["Stress"]}, "unknown data keys"),
             ({"values": {"damage": np.zeros(4)}}, r"values\['damage'\] has shape \(4,\); the file has 5")]
    for kwargs, message in cases:
        with pytest.raises(ValueError, match=message):
            attach(make_mesh(), results, **kwargs)


# Node numbers of a 4-node mesh -> what the warning says (None: no warning).
# The file has nodes 1, 2, 2, 3, 5.
MISMATCHES = [
    ([1, 2, 3, 5], None),
    ([1, 2, 3, 3], "0 of 3 mesh nodes have no point in the file (NaN there); 1 node numbers"),
    ([1, 2, 5, 5], "0 of 3 mesh nodes have no point in the file (NaN there); 1 node numbers"),
    ([7, 8, 9, 1], "3 of 4 mesh nodes have no point in the file (NaN there); 3 node numbers"),
]


@pytest.mark.parametrize("ids, message", MISMATCHES)
def test_the_warning_counts_what_either_side_lacks(results, ids, message):
    import warnings

    mesh = make_mesh()
    mesh.point_data["node_id"] = np.array(ids)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = attach(mesh, results, fields=["MaxStress"])
    texts = [str(w.message) for w in caught if issubclass(w.category, MeshMismatch)]
    assert texts == ([] if message is None else [message + " of the file are not in the mesh"])
    assert same(out.point_data["MaxStress"], expected(NODES, STRESS, ids, "max"))


def test_every_field_by_default_and_a_mesh_that_matches(tmp_path):
    path = write_file(tmp_path / "a.xrb", {"NodeNumber": [1, 2, 3, 4], "Stats": [4, 3, 2, 1]})
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error", MeshMismatch)
        out = attach(make_mesh(), path)
    assert set(out.point_data) == {"node_id"} | set(xrb.DATA_KEYS) - {"NodeNumber", "ElementNumber"}
    assert out.point_data["Stats"].tolist() == [4, 3, 2, 1]


def read_vtu(path):
    """Point and cell arrays of a VTU as VTK (ParaView's reader) sees them."""
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(str(path))
    reader.Update()
    grid = reader.GetOutput()
    out = {"points": grid.GetNumberOfPoints(), "cells": grid.GetNumberOfCells()}
    for kind, data in (("point", grid.GetPointData()), ("cell", grid.GetCellData())):
        for i in range(data.GetNumberOfArrays()):
            out[(kind, data.GetArrayName(i))] = vtk_to_numpy(data.GetArray(i))
    return out


def test_vtu_reads_back_in_vtk_by_node(results, tmp_path):
    with pytest.warns(MeshMismatch):
        out = attach(make_mesh(), results, fields=["MaxStress"])
    out.write(tmp_path / "out.vtu")
    vtu = read_vtu(tmp_path / "out.vtu")
    assert vtu["points"] == 4 and vtu["cells"] == 3
    assert vtu[("point", "node_id")].tolist() == [1, 2, 3, 4]
    assert same(vtu[("point", "MaxStress")], expected(NODES, STRESS, [1, 2, 3, 4], "max"))


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "xrb.mesh", *map(str, args)], capture_output=True, text=True)


def test_command_line_with_and_without_a_curve(results, tmp_path):
    make_mesh().write(tmp_path / "mesh.vtu")
    done = run_cli(results, tmp_path / "mesh.vtu", tmp_path / "plain.vtu", "--fields", "MaxStress", "Temperature",
                   "--reduce", "min")
    assert done.returncode == 0, done.stderr
    assert "1 of 4 mesh nodes have no point" in done.stderr
    vtu = read_vtu(tmp_path / "plain.vtu")
    assert same(vtu[("point", "Temperature")], expected(NODES, TEMPERATURE, [1, 2, 3, 4], "min"))
    assert ("point", "damage") not in vtu

    done = run_cli(results, tmp_path / "mesh.vtu", tmp_path / "fatigue.vtu", "--on", "element",
                   "--curve", "400,-0.2", "--correction", "none")
    assert done.returncode == 0, done.stderr
    curve = fat.Curve(400, -0.2)
    damage = fat.damage(results, curve, correction="none")
    life = fat.life(results, curve, correction="none")
    assert (damage > 0).all()
    vtu = read_vtu(tmp_path / "fatigue.vtu")
    assert same(vtu[("cell", "damage")], expected(ELEMENTS, damage, [10, 11, 13], "max"))
    assert np.allclose(vtu[("cell", "life")], expected(ELEMENTS, life, [10, 11, 13], "max"), rtol=1e-12,
                       equal_nan=True)
    assert same(vtu[("cell", "MaxStress")], expected(ELEMENTS, STRESS, [10, 11, 13], "max"))

    for args, message in ((["--curve", "400"], "a curve is SRI1,b1 or SRI1,b1,Nc1,b2"),
                          (["--curve", "400,x"], "a curve is numbers"),
                          (["--fields", "Nope"], "unknown data keys"),
                          (["--correction", "soderberg"], "invalid choice")):
        done = run_cli(results, tmp_path / "mesh.vtu", tmp_path / "bad.vtu", *args)
        assert done.returncode == 2 and message in done.stderr, (args, done.stderr)
    for args, message in (([results, tmp_path / "missing.vtu"], "cannot read the mesh"),
                          ([tmp_path / "missing.xrb", tmp_path / "mesh.vtu"], "missing.xrb"),
                          ([results, tmp_path / "mesh.vtu", "--curve", "400,-0.2", "--correction", "goodman"],
                           "needs UTS > 0")):
        done = run_cli(*args, tmp_path / "bad.vtu")
        assert done.returncode == 1 and message in done.stderr, (args, done.stderr)
        assert "Traceback" not in done.stderr


def test_the_output_format_is_checked_before_any_work(results, tmp_path):
    make_mesh().write(tmp_path / "mesh.vtu")
    # The mesh is missing too: the output's name is refused first, in words.
    for mesh in (tmp_path / "mesh.vtu", tmp_path / "missing.vtu"):
        done = run_cli(results, mesh, tmp_path / "out.xyz", "--curve", "400,-0.2")
        assert done.returncode == 2, done.stderr
        assert "the output '" + str(tmp_path / "out.xyz") + "' has no extension of a mesh format" in done.stderr
        assert "Traceback" not in done.stderr and not (tmp_path / "out.xyz").exists()


def test_the_command_line_takes_every_analysis_option(results, tmp_path):
    make_mesh().write(tmp_path / "mesh.vtu")
    args = ["--curve", "400,-0.2,1e6,-0.1", "--correction", "walker:0.4", "--miner", "haibach", "--design-criterion",
            "90", "--threads", "2", "--scale", "1.5"]
    done = run_cli(results, tmp_path / "mesh.vtu", tmp_path / "out.vtu", "--on", "element", *args)
    assert done.returncode == 0, done.stderr
    damage = fat.damage(results, fat.Curve(400, -0.2, 1e6, -0.1), scale=1.5, correction=fat.Walker(0.4),
                        miner="haibach", design_criterion=90.0)
    vtu = read_vtu(tmp_path / "out.vtu")
    assert same(vtu[("cell", "damage")], expected(ELEMENTS, damage, [10, 11, 13], "max"))
