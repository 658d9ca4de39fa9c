"""The corrections SWT, Walker, Morrow and FKM, the Miner variants, the
material keys Kf, StressMultiplier, StressOffset and Cutoff, groups named by
GroupName, the equivalent range and Curve.from_basquin: closed forms worked
out here on single-cell points, and xrbtool damage giving the same numbers
for the same file and settings."""

import csv
import io
import math
import os
import re
import subprocess

import numpy as np
import pytest

import xrb
import xrb.fatigue as fat

SHAPE = (40, 10.0, 8, -200.0, 50.0)  # S of bin k: 10 k + 5; means -175, -125, ..., 175
# One cell per point: (range bin, mean bin, cycles).
CELLS = [(10, 0, 100.0), (10, 3, 100.0), (10, 4, 100.0), (10, 6, 100.0), (3, 7, 50.0), (20, 5, 10.0),
         (1, 4, 1000.0), (30, 2, 2.0)]
CURVE = fat.Curve(2000.0, -0.2)  # N = (S / 2000)**-5


def life(s):
    return (s / 2000.0) ** -5.0


def write(path, materials=1, group_names=("",), groups=None, keys=None, uts=500.0):
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = materials
        f.parameters["StressDamageModel"] = "None"
        f.parameters["DesignCriterion"] = 50.0
        f.parameters["NumberEquivUnits"] = 1.0
        for m in range(materials):
            f.materials[m]["UTS"] = uts
            f.materials[m]["GroupName"] = group_names[m]
            for key, value in (keys or {}).items():
                f.materials[m][key] = value
        hists, pts = [], np.zeros(len(CELLS), dtype=xrb.point_dtype)
        for i, (k, j, n) in enumerate(CELLS):
            h = xrb.Histogram(*SHAPE)
            h[k, j] = n
            hists.append(h)
            pts[i]["NodeNumber"], pts[i]["ElementNumber"] = i + 1, 1
            pts[i]["GroupNumber"] = groups[i] if groups else 1
        f.append(pts, hists)
    return path


def cell(i):
    k, j, n = CELLS[i]
    return (k + 0.5) * SHAPE[1], SHAPE[3] + (j + 0.5) * SHAPE[4], n


def swt(s, m):
    a = s / 2
    return 2 * math.sqrt((m + a) * a) if m + a > 0 else None


def walker(g):
    return lambda s, m: 2 * (m + s / 2) ** (1 - g) * (s / 2) ** g if m + s / 2 > 0 else None


def morrow(sf):
    return lambda s, m: s / (1 - m / sf) if m < sf else math.inf


def fkm(M, M2=None):
    M2 = M / 3 if M2 is None else M2

    def eq(s, m):
        a = s / 2
        if m < -a:
            e = a * (1 - M)
        elif m <= a:
            e = a + M * m
        elif m < 3 * a:
            e = (a + M2 * m) * (1 + M) / (1 + M2)
        else:
            e = a * (1 + M) * (1 + 3 * M2) / (1 + M2)
        return 2 * e
    return eq


CORRECTIONS = [  # (Python, tool, closed form of S')
    (fat.SWT(), "SWT", swt),
    ("swt", "swt", swt),
    (fat.Walker(0.3), "walker:0.3", walker(0.3)),
    (fat.Morrow(150.0), "Morrow:150", morrow(150.0)),
    (fat.FKM(0.3), "fkm:0.3", fkm(0.3)),
    (fat.FKM(0.3, 0.2), "FKM:0.3,0.2", fkm(0.3, 0.2)),
]


def expected_damage(equivalent):
    out = []
    for i in range(len(CELLS)):
        s, m, n = cell(i)
        e = equivalent(s, m)
        out.append(0.0 if e is None else math.inf if math.isinf(e) else n / life(e))
    return np.array(out)


def tool_rows(path, *args):
    tool = os.environ.get("XRBTOOL")
    if not tool:
        pytest.skip("XRBTOOL not set")
    done = subprocess.run([tool, "damage", str(path), *map(str, args), "--format", "csv"], capture_output=True, text=True)
    rows = list(csv.DictReader(io.StringIO(done.stdout)))
    assert done.returncode == (1 if any(r["damage"] == "inf" for r in rows) else 0), done.stderr
    return rows


@pytest.mark.parametrize("python, tool, closed", CORRECTIONS, ids=[c[1] for c in CORRECTIONS])
def test_each_correction_gives_its_closed_form_on_every_face(tmp_path, python, tool, closed):
    path = write(tmp_path / "cells.xrb")
    d = fat.damage(path, CURVE, correction=python)
    np.testing.assert_allclose(d, expected_damage(closed), rtol=1e-13)
    rows = tool_rows(path, "--curve", "2000,-0.2", "--correction", tool)
    assert [float(r["damage"]) for r in rows] == list(d)


def test_morrow_fails_at_sigma_f_and_swt_spares_compression(tmp_path):
    path = write(tmp_path / "cells.xrb")
    d = fat.damage(path, CURVE, correction=fat.Morrow(150.0))
    assert math.isinf(d[4]) and d[5] == pytest.approx(10 / life(205 / (1 - 75 / 150)), rel=1e-13)
    assert fat.damage(path, CURVE, correction="SWT")[0] == 0.0  # Smax = -175 + 52.5 < 0


@pytest.mark.parametrize("miner, below", [
    (None, lambda s: 1e6 * (s / st()) ** -10.0),
    ("elementary", lambda s: (s / 1000.0) ** -4.0),
    ("original", lambda s: math.inf),
    ("Haibach", lambda s: 1e6 * (s / st()) ** -7.0),
])
def test_miner_variants_below_the_knee(tmp_path, miner, below):
    path = write(tmp_path / "cells.xrb")
    curve = fat.Curve(1000.0, -0.25, 1e6, -0.1)
    d = fat.damage(path, curve, correction="none", miner=miner)
    s, _, n = cell(6)  # S = 15, below St = 31.6
    assert d[6] == pytest.approx(n / below(s), rel=1e-13)
    s, _, n = cell(0)  # S = 105, above it
    assert d[0] == pytest.approx(n / (s / 1000.0) ** -4.0, rel=1e-13)
    args = ["--curve", "1000,-0.25,1e6,-0.1", "--correction", "none"] + (["--miner", miner] if miner else [])
    assert [float(r["damage"]) for r in tool_rows(path, *args)] == list(d)


def st():
    return 1000.0 * 1e6 ** -0.25


def test_material_keys_change_the_stress(tmp_path):
    path = write(tmp_path / "keys.xrb", keys={"Kf": 2.0, "StressMultiplier": 1.5, "StressOffset": 20.0})
    d = fat.damage(path, CURVE, correction="goodman")
    for i in range(len(CELLS)):
        s, m, n = cell(i)
        s2, m2 = 2.0 * 1.5 * s, 1.5 * m + 20.0
        expected = math.inf if m2 >= 500 else n / life(s2 / (1 - m2 / 500) if m2 > 0 else s2)
        assert d[i] == pytest.approx(expected, rel=1e-13), i
    assert [float(r["damage"]) for r in tool_rows(path, "--curve", "2000,-0.2", "--correction", "Goodman")] == list(d)
    # Cutoff 1e5 cycles: S = 105 (N = 2.5e6) does no damage, S = 205 (8.9e4) does.
    cut = write(tmp_path / "cutoff.xrb", keys={"Cutoff": 1e5})
    d = fat.damage(cut, CURVE, correction="none")
    assert d[0] == 0.0 and d[5] == pytest.approx(10 / life(205.0), rel=1e-13)


def test_groups_come_from_group_name_or_are_refused(tmp_path):
    groups = [4, 7, 4, 7, 4, 7, 4, 7]
    plain = write(tmp_path / "plain.xrb", materials=2, group_names=("", ""), groups=groups)
    with pytest.raises(xrb.Error, match=r"groups 4, 7 have no material: the file has 2 materials and no GroupName "
                                        r"that names them .*--group G=M, Python groups=\{G: M\}"):
        fat.damage(plain, [CURVE, fat.Curve(900.0, -0.1, material=1)])
    named = write(tmp_path / "named.xrb", materials=2, group_names=("Group 4: steel", "group 7"), groups=groups)
    curves = [CURVE, fat.Curve(900.0, -0.1, material=1)]
    np.testing.assert_array_equal(fat.damage(named, curves), fat.damage(plain, curves, groups={4: 0, 7: 1}))
    assert [float(r["damage"]) for r in tool_rows(named, "--curve", "2000,-0.2", "--curve", "900,-0.1")] == \
        list(fat.damage(named, curves))
    with pytest.raises(xrb.Error, match="material 1 has no S-N curve"):
        fat.damage(named, CURVE)


def test_equivalent_range_and_basquin(tmp_path):
    path = write(tmp_path / "cells.xrb")
    r = fat.equivalent_range(path, 5.0, n_ref=1e6, scale=2.0)
    for i in range(len(CELLS)):
        s, _, n = cell(i)
        assert r[i] == pytest.approx(2 * s * (n / 1e6) ** 0.2, rel=1e-13)
    rows = tool_rows(path, "--curve", "2000,-0.2", "--scale", 2, "--equivalent", "5,1e6")
    assert [float(x["equivalent_range"]) for x in rows] == list(r)
    # Sa = sigma_f (2N)^b is S = 2^(1+b) sigma_f N^b.
    c = fat.Curve.from_basquin(900.0, -0.1)
    assert (c.sri1, c.b1) == (2.0 ** 0.9 * 900.0, -0.1)
    n = fat.damage(path, c, correction="none")
    s, _, cycles = cell(0)
    reversals = (s / 2 / 900.0) ** (1 / -0.1)
    assert n[0] == pytest.approx(cycles / (reversals / 2), rel=1e-12)


def test_the_tool_takes_tables_design_criterion_and_curves_at_means(tmp_path):
    path = write(tmp_path / "cells.xrb")
    with xrb.open(path, "r+") as f:
        f.materials[0]["StdErr"] = 0.3
    table = tmp_path / "curve.csv"
    table.write_text("N,S\n1e3,800\n1e5,300\n1e8,60\n")
    t = fat.Curve.from_table([(1e3, 800), (1e5, 300), (1e8, 60)])
    d = fat.damage(path, t, correction="none", design_criterion=97.7)
    assert [float(r["damage"]) for r in tool_rows(path, "--curve-table", table, "--correction", "none",
                                                  "--design-criterion", 97.7)] == list(d)
    low, high = fat.Curve(2000.0, -0.2), fat.Curve(1500.0, -0.2, mean_stress=100.0)
    d = fat.damage(path, [low, high], correction="Interpolate")
    assert [float(r["damage"]) for r in tool_rows(path, "--curve-at", "0,0,2000,-0.2", "--curve-at",
                                                  "0,100,1500,-0.2", "--correction", "INTERPOLATE")] == list(d)


@pytest.mark.parametrize("kwargs, message", [
    ({"correction": fat.Walker(0.0)}, "the correction Walker needs 0 < gamma <= 1, not 0"),
    ({"correction": fat.Morrow(-1.0)}, "the correction Morrow needs a fatigue strength coefficient sigma_f > 0"),
    ({"correction": fat.FKM(1.2)}, "the correction FKM needs a mean-stress sensitivity 0 <= M < 1"),
    ({"miner": "corten"}, "miner 'corten' is none of"),
    ({"correction": "soderberg"}, "correction 'soderberg' is none of"),
])
def test_refused_settings_say_what_is_wrong(tmp_path, kwargs, message):
    path = write(tmp_path / "cells.xrb")
    with pytest.raises((xrb.Error, ValueError), match=message):
        fat.damage(path, CURVE, **kwargs)


def test_the_document_examples(tmp_path):
    """The numbers docs/fatigue.md prints for its worked examples."""
    path = write(tmp_path / "cells.xrb")  # point 2: 100 cycles at S = 105, M = 25; point 6: S = 15
    printed = [("none", 3.9884e-5), (fat.SWT(), 1.0560e-4), (fat.Walker(0.3), 1.5588e-4),
               (fat.Morrow(900.0), 4.5917e-5), (fat.FKM(0.3), 7.7760e-5)]
    for correction, value in printed:
        assert fat.damage(path, CURVE, correction=correction)[2] == pytest.approx(value, rel=5e-5), correction
    curve = fat.Curve(1000.0, -0.25, 1e6, -0.1)
    for miner, lasts in ((None, 1.7342e9), ("elementary", 1.9753e7), ("haibach", 1.8508e8)):
        assert 1000.0 / fat.damage(path, curve, correction="none", miner=miner)[6] == pytest.approx(lasts, rel=5e-5)
    assert fat.damage(path, curve, correction="none", miner="original")[6] == 0.0
    assert fat.equivalent_range(path, 5, n_ref=1e6, scale=2.0)[2] == pytest.approx(33.283, rel=2e-5)
    assert fat.Curve.from_basquin(900.0, -0.1).sri1 == pytest.approx(1679.46, rel=1e-6)
    keys = write(tmp_path / "keys.xrb", keys={"Kf": 2.0, "StressMultiplier": 1.5, "StressOffset": 20.0})
    # S_m = 315, M_m = 57.5.
    assert fat.damage(keys, CURVE, correction="none")[2] == pytest.approx(100 / life(315.0), rel=1e-13)
    assert fat.damage(keys, CURVE, correction="goodman")[2] == pytest.approx(100 / life(315.0 / (1 - 57.5 / 500)),
                                                                             rel=1e-13)


def test_haibach_refuses_a_curve_whose_life_would_fall_below_its_knee(tmp_path):
    path = write(tmp_path / "cells.xrb")
    steep = fat.Curve(1e4, -3, 10, -0.1)  # k = 1/3: 2k - 1 < 0
    message = ("material 0, S-N curve 0: the Miner variant Haibach needs k > 0.5 for its slope 2k - 1 below the knee; "
               "slope b1 -3 gives k 0.3333333333333333")
    for call in (lambda: fat.damage(path, steep, miner="haibach"),
                 lambda: fat.scale_for_life(path, steep, 1e3, miner="Haibach")):
        with pytest.raises(xrb.Error, match=re.escape(message)):
            call()
    assert np.isfinite(fat.damage(path, steep, miner="elementary")).all()
