"""One fatigue analysis through every face: the C interface (a C host),
xrbtool damage, xrb.fatigue, the report (python3 -m xrb.report) and the
mesh (python3 -m xrb.mesh) give the same damage, life and scale for every
choice they share: each correction with its parameters, each Miner
variant, the certainty of survival, the group map, the threads, the load
scale, curves at mean stresses and from a table, and the target life."""
import contextlib
import html.parser
import io
import math
import os
import subprocess
import sys

import numpy as np
import pytest

STEEL = "2200,-0.09,1e7,-0.05"  # material 0 (UTS 724)
ALUMINIUM = "900,-0.1"  # material 1 (UTS 310)
BASE = {"curves": [STEEL, ALUMINIUM]}
CORRECTION_CODES = {"none": 1, "goodman": 2, "gerber": 3, "interpolate": 4, "swt": 5, "walker": 6, "morrow": 7,
                    "fkm": 8}
MINER_CODES = {None: 0, "as-given": 0, "elementary": 1, "original": 2, "haibach": 3}

# Each case: the choices, as the options of xrbtool damage name them.
CASES = {
    "the file's correction and certainty": dict(BASE),
    **{f"correction {c}": dict(BASE, correction=c)
       for c in ("none", "goodman", "Gerber", "swt", "walker:0.4", "morrow:1500", "fkm:0.3", "fkm:0.3,0.2")},
    **{f"miner {m}": dict(BASE, correction="none", miner=m) for m in ("as-given", "elementary", "original", "haibach")},
    "certainty 90": dict(BASE, design=90.0),
    "groups swapped": dict(curves=[ALUMINIUM, STEEL], groups={1: 1, 2: 0}),
    "threads and scale": dict(BASE, threads=3, scale=1.3, correction="gerber"),
    "interpolate": dict(curve_at=["0,0,2200,-0.09,1e7,-0.05", "0,150,1900,-0.09,1e7,-0.05", "1,0,900,-0.1",
                                  "1,80,760,-0.1"], correction="interpolate"),
    "table": dict(curves=[STEEL], tables={1: [(1e3, 450.0), (1e5, 280.0), (1e7, 180.0)]}),
    "target life": dict(BASE, target=1e5, correction="swt"),
    "failures under Morrow": dict(BASE, correction="morrow:200", scale=2.0),
}


def options(case, table_path=None):
    """The case as options of xrbtool damage, xrb.report and xrb.mesh."""
    args = [a for c in case.get("curves", []) for a in ("--curve", c)]
    args += [a for c in case.get("curve_at", []) for a in ("--curve-at", c)]
    for material in case.get("tables", {}):
        args += ["--curve-table", f"{material}={table_path}"]
    for group, material in case.get("groups", {}).items():
        args += ["--group", f"{group}={material}"]
    for key, option in (("correction", "--correction"), ("miner", "--miner"), ("design", "--design-criterion"),
                        ("threads", "--threads"), ("scale", "--scale"), ("target", "--target-life")):
        if key in case:
            args += [option, str(case[key])]
    return args


@pytest.fixture(scope="module")
def xrb_package():
    package = os.environ.get("XRB_PYTHON_PATH")
    if not package:
        pytest.skip("the Python package is not built (XRB_PYTHON_PATH is not set)")
    sys.path.insert(0, package)
    return package


@pytest.fixture(scope="module")
def model(xrbtool, xrb_package, tmp_path_factory):
    """A demo file of two materials with a scatter of life (StdErr), its
    table curve file and a mesh of its nodes."""
    import meshio
    import xrb

    d = tmp_path_factory.mktemp("faces")
    path = d / "model.xrb"
    assert xrbtool("-q", "demo", path, "--points", 60, "--materials", 2, "--seed", 7).rc == 0
    with xrb.open(path, "r+") as f:
        f.materials[0]["StdErr"] = 0.2
        f.materials[1]["StdErr"] = 0.3
        nodes = np.unique(f.points()["NodeNumber"])
    table = d / "table.txt"
    table.write_text("N S\n" + "".join(f"{n!r} {s!r}\n" for n, s in CASES["table"]["tables"][1]))
    mesh = d / "mesh.vtu"
    meshio.Mesh(np.c_[nodes, np.zeros((nodes.size, 2))].astype(float), [("vertex", np.arange(nodes.size)[:, None])],
                point_data={"node_id": nodes}).write(mesh)
    return path, table, mesh


def c_face(path, case, table_path):
    probe = os.environ.get("XRB_FATIGUE_PROBE")
    if not probe:
        pytest.skip("the C host is not built (XRB_FATIGUE_PROBE is not set)")
    name, _, parameters = (case.get("correction") or "").lower().partition(":")
    numbers = [float(p) for p in parameters.split(",")] if parameters else []
    numbers += [0.0] * (2 - len(numbers))
    args = [path, CORRECTION_CODES.get(name, 0), numbers[0], numbers[1], MINER_CODES[case.get("miner")],
            case.get("design", 0.0), case.get("scale", 1.0), case.get("threads", -1), case.get("target", 0.0)]
    for material, text in enumerate(case.get("curves", [])):
        c = [float(v) for v in text.split(",")] + [math.inf, 0.0][len(text.split(",")) - 2:]
        args += ["curve", material, 0.0, *c[:4]]
    for text in case.get("curve_at", []):
        m, mean, *c = [float(v) for v in text.split(",")]
        c += [math.inf, 0.0][len(c) - 2:]
        args += ["curve", int(m), mean, *c[:4]]
    for material, points in case.get("tables", {}).items():
        args += ["table", material, len(points), *[v for p in points for v in p]]
    for group, material in case.get("groups", {}).items():
        args += ["group", group, material]
    done = subprocess.run([probe, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    rows = [line.split() for line in done.stdout.splitlines()]
    damage = np.array([float(r[1]) for r in rows])
    scale = np.array([float(r[3]) for r in rows]) if case.get("target") else None
    return damage, scale


def tool_face(xrbtool, path, case, table_path):
    done = xrbtool("damage", path, *options(case, table_path), "--format", "json")
    doc = done.json()
    assert done.rc == (1 if doc["failed"] else 0), done
    damage = np.array([math.inf if r["failed"] else r["damage"] for r in doc["results"]])
    scale = np.array([r["scale_for_life"] for r in doc["results"]]) if "target" in case else None
    return damage, scale


def python_face(path, case, table_path):
    import xrb
    import xrb.fatigue as fat

    def curve(text, material, mean=0.0):
        numbers = [float(v) for v in text.split(",")]
        return fat.Curve(*numbers, material=material, mean_stress=mean)

    curves = [curve(c, m) for m, c in enumerate(case.get("curves", []))]
    for text in case.get("curve_at", []):
        m, mean, rest = text.split(",", 2)
        curves.append(curve(rest, int(m), float(mean)))
    curves += [fat.Curve.from_table(points, material=m) for m, points in case.get("tables", {}).items()]
    correction = case.get("correction")
    name, _, parameters = (correction or "").lower().partition(":")
    numbers = [float(p) for p in parameters.split(",")] if parameters else []
    correction = {"walker": lambda: fat.Walker(*numbers), "morrow": lambda: fat.Morrow(*numbers),
                  "fkm": lambda: fat.FKM(*numbers)}.get(name, lambda: correction)()
    kwargs = dict(scale=case.get("scale", 1.0), correction=correction, miner=case.get("miner"),
                  groups=case.get("groups"), design_criterion=case.get("design"))
    # The threads of xrb.open reach the calls given the file.
    with xrb.open(path, threads=case.get("threads")) as f:
        damage = fat.damage(f, curves, **kwargs)
        scale = None
        if "target" in case:
            kwargs.pop("scale")
            scale = fat.scale_for_life(f, curves, case["target"], **kwargs)
    return damage, scale


class _WorstTable(html.parser.HTMLParser):
    """The cells of the report's table of worst locations."""

    def __init__(self):
        super().__init__()
        self.rows, self._inside, self._cell = [], False, None

    def handle_starttag(self, tag, attrs):
        if tag == "table" and dict(attrs).get("id") == "worst-table":
            self._inside = True
        elif self._inside and tag == "tr":
            self.rows.append([])
        elif self._inside and tag == "td":
            self._cell = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self._inside = False
        elif tag == "td" and self._cell is not None:
            self.rows[-1].append(self._cell)
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


def report_face(path, case, table_path, tmp_path):
    from xrb import report

    out = tmp_path / "report.html"
    with contextlib.redirect_stderr(io.StringIO()):
        assert report.main([str(path), "-o", str(out), "--worst", "60", *options(case, table_path)]) == 0
    page = out.read_text()
    table = _WorstTable()
    table.feed(page)
    cells = {int(r[1]): r[7] for r in table.rows if r}
    scales = {int(r[1]): r[9] for r in table.rows if r} if "target" in case else None
    return cells, scales, page


def mesh_face(path, case, table_path, mesh, tmp_path):
    import meshio
    from xrb import mesh as xrb_mesh

    out = tmp_path / "out.vtu"
    with contextlib.redirect_stderr(io.StringIO()):
        assert xrb_mesh.main([str(path), str(mesh), str(out), *options(case, table_path)]) == 0
    result = meshio.read(out)
    return (np.asarray(result.point_data["node_id"]), np.asarray(result.point_data["damage"]),
            result.point_data.get("scale_for_life"))


@pytest.mark.parametrize("name", list(CASES))
def test_every_face_gives_the_same_results(xrbtool, model, tmp_path, name):
    import xrb

    path, table_path, mesh = model
    case = CASES[name]
    python_damage, python_scale = python_face(path, case, table_path)
    assert python_damage.size == 60 and (python_damage > 0).any(), name
    for face, (damage, scale) in (("C", c_face(path, case, table_path)),
                                  ("xrbtool", tool_face(xrbtool, path, case, table_path))):
        np.testing.assert_array_equal(damage, python_damage, err_msg=f"{name}: {face}")
        if python_scale is not None:
            np.testing.assert_array_equal(scale, python_scale, err_msg=f"{name}: {face}")
    cells, scales, page = report_face(path, case, table_path, tmp_path)
    assert cells == {row: "failed" if math.isinf(d) else f"{d:.6g}" for row, d in enumerate(python_damage)}, name
    if python_scale is not None:
        assert scales == {row: f"{s:.6g}" for row, s in enumerate(python_scale)}, name
    assert 'id="inputs"' in page
    nodes, damage, mesh_scale = mesh_face(path, case, table_path, mesh, tmp_path)
    with xrb.open(path) as f:
        point_nodes = f.points()["NodeNumber"]
    for i, node in enumerate(nodes):
        np.testing.assert_array_equal(damage[i], python_damage[point_nodes == node].max(), err_msg=f"{name}: {node}")
        if python_scale is not None:
            np.testing.assert_array_equal(mesh_scale[i], python_scale[point_nodes == node].max(), err_msg=name)


def test_the_choices_change_the_results(xrbtool, model, tmp_path):
    """Every case above differs from the plain one, so that a face that
    dropped a choice could not pass."""
    path, table_path, _ = model
    plain, _ = python_face(path, CASES["correction none"], table_path)
    for name, case in CASES.items():
        if name in ("correction none", "miner as-given"):
            continue
        damage, scale = python_face(path, case, table_path)
        assert not np.array_equal(damage, plain) or scale is not None, name


def test_a_scale_of_0_comes_with_its_reason(xrbtool, model, tmp_path):
    import shutil

    import xrb

    path = tmp_path / "offset.xrb"
    shutil.copy(model[0], path)
    with xrb.open(path, "r+") as f:
        f.materials[1]["StressOffset"] = 400.0  # above the aluminium's UTS of 310
        groups = f.points()["GroupNumber"]
    done = xrbtool("damage", path, "--curve", STEEL, "--curve", ALUMINIUM, "--target-life", 1e5)
    assert done.rc == 1, done
    lines = done.out.splitlines()
    failed = int((groups == 2).sum())
    assert f"{failed} points have scale_for_life 0: failed at every scale (a mean stress of StressOffset alone " \
           "at or above UTS, Morrow: sigma_f) or below the target life at any scale down to 1e-100" in lines, done
