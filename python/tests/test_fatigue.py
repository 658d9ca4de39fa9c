"""xrb.fatigue against closed forms worked out here in numpy, against the
worked example of the fatigue document, and against xrbtool damage on the
same file."""

import csv
import io
import math
import os
import re
import subprocess
from statistics import NormalDist

import numpy as np
import pytest

import xrb
import xrb.fatigue as fat

CURVE = fat.Curve(2000.0, -0.15, 1e7, -0.05)
SECOND = fat.Curve(900.0, -0.1, material=1)
UTS = (500.0, 300.0)
STD_ERR = (0.2, 0.0)

# Histograms: (range bins, range width, mean bins, mean min, mean width),
# cells (range bin, mean bin, cycles), group, node.
POINTS = [
    ((20, 20.0, 4, -50.0, 50.0), [(4, 1, 2e5), (9, 2, 1e4), (14, 0, 500.0)], 1, 11),  # the document's example
    ((40, 10.0, 1, 0.0, 1.0), [(30, 0, 1e3)], 2, 12),  # constant amplitude, material 1
    ((20, 20.0, 12, -50.0, 50.0), [(1, 0, 10.0), (0, 11, 1.0)], 1, 13),  # mean 525 > UTS: failure
    ((8, 5.0, 2, 0.0, 10.0), [], 3, 14),  # no cycles
    ((32, 25.0, 8, -100.0, 40.0), [(k, j, 7.0 + k * j) for k in range(2, 30, 3) for j in range(8)], 1, 15),
]


def write_points(path, design=97.7, model="Goodman"):
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 2
        f.parameters["StressDamageModel"] = model
        f.parameters["DesignCriterion"] = design
        f.parameters["NumberEquivUnits"] = 1000.0
        f.parameters["EquivUnits"] = "km"
        for m in range(2):
            f.materials[m]["UTS"] = UTS[m]
            f.materials[m]["StdErr"] = STD_ERR[m]
        # Without a map every group is on material 0, as its GroupName says.
        f.materials[0]["GroupName"] = "Groups 1, 2, 3: steel"
        hists, pts = [], np.zeros(len(POINTS), dtype=xrb.point_dtype)
        for i, (shape, cells, group, node) in enumerate(POINTS):
            h = xrb.Histogram(*shape)
            for k, j, n in cells:
                h[k, j] = n
            hists.append(h)
            pts[i]["NodeNumber"], pts[i]["ElementNumber"], pts[i]["GroupNumber"] = node, 100 + i, group
        f.append(pts, hists)
    return path


@pytest.fixture
def known(tmp_path):
    return write_points(tmp_path / "known.xrb")


def closed_form(scale=1.0, correction="goodman", design=97.7, groups=None):
    """Damage of each point of POINTS, written out from the formulas."""
    groups = groups or {}
    z = NormalDist().inv_cdf(1 - design / 100)
    out = []
    for (rb, rw, mb, m0, mw), cells, group, _ in POINTS:
        m = groups.get(group, 0)
        curve = (CURVE, SECOND)[m]
        total = 0.0
        for k, j, n in cells:
            s = (k + 0.5) * rw * scale
            mean = (m0 + (j + 0.5) * mw) * scale if mb > 1 else 0.0
            if correction in ("goodman", "gerber") and mean > 0:
                r = mean / UTS[m]
                if r >= 1:
                    total = math.inf
                    break
                s /= (1 - r) if correction == "goodman" else (1 - r * r)
            st = curve.sri1 * curve.nc1 ** curve.b1
            if s >= st:
                life = (s / curve.sri1) ** (1 / curve.b1)
            else:
                life = math.inf if curve.b2 == 0 else curve.nc1 * (s / st) ** (1 / curve.b2)
            total += n / (life * 10 ** (z * STD_ERR[m]))
        out.append(total)
    return np.array(out)


def test_damage_and_life_match_the_closed_form(known):
    curves = [CURVE, SECOND]
    for kwargs in ({}, {"scale": 1.3}, {"correction": "gerber"}, {"correction": "none"},
                   {"design_criterion": 50.0}, {"groups": {2: 1}}, {"groups": {2: 1, 3: 1}, "scale": 0.7}):
        expected = closed_form(kwargs.get("scale", 1.0), kwargs.get("correction", "goodman"),
                               kwargs.get("design_criterion", 97.7), kwargs.get("groups"))
        d = fat.damage(known, curves, **kwargs)
        np.testing.assert_allclose(d, expected, rtol=1e-12, err_msg=str(kwargs))
        with np.errstate(divide="ignore"):
            np.testing.assert_allclose(fat.life(known, curves, **kwargs), 1000.0 / expected, rtol=1e-12)
    assert fat.units(known) == (1000.0, "km")


def test_the_document_example(known):
    d = fat.damage(known, CURVE)
    assert d[0] == pytest.approx(0.014550636661539032, rel=1e-12)
    assert fat.life(known, CURVE)[0] == pytest.approx(68725.51512768165, rel=1e-12)
    assert fat.scale_for_life(known, CURVE, 1e5, tolerance=1e-9)[0] == pytest.approx(0.9515474353194716, rel=1e-8)
    assert fat.life(known, CURVE, design_criterion=50)[0] == pytest.approx(172264.84820268914, rel=1e-12)


def test_failure_and_no_cycles(known):
    d, L = fat.damage(known, CURVE), fat.life(known, CURVE)
    assert d[2] == math.inf and L[2] == 0.0
    assert d[3] == 0.0 and L[3] == math.inf
    # Without a correction the mean is not looked at.
    assert math.isfinite(fat.damage(known, CURVE, correction="none")[2])


def test_scale_for_life_round_trip(known):
    curves = [CURVE, SECOND]
    for target in (1e3, 5e4, 1e7):
        for tolerance in (1e-4, 1e-10):
            s = fat.scale_for_life(known, curves, target, tolerance=tolerance, groups={2: 1})
            assert s[3] == math.inf
            for row in (0, 1, 2, 4):
                # The exact scale lies within the tolerance: the life crosses
                # the target between s / (1 + t) and s * (1 + t).
                above, below = (fat.life(known, curves, scale=s[row] * f, rows=[row], groups={2: 1})[0]
                                for f in (1 / (1 + tolerance), 1 + tolerance))
                assert above >= target >= below, (target, tolerance, row)
                # Away from a mean at UTS, life ~ s^(-1/b) with |1/b| <= 20.
                if row != 2:
                    L = fat.life(known, curves, scale=s[row], rows=[row], groups={2: 1})[0]
                    assert L == pytest.approx(target, rel=25 * tolerance), (target, row)


def test_rows_select_points(known):
    full = fat.damage(known, CURVE)
    np.testing.assert_array_equal(fat.damage(known, CURVE, rows=range(1, 3)), full[1:3])
    np.testing.assert_array_equal(fat.damage(known, CURVE, rows=slice(2, None)), full[2:])
    np.testing.assert_array_equal(fat.damage(known, CURVE, rows=[4, 0, 4]), full[[4, 0, 4]])
    np.testing.assert_array_equal(fat.scale_for_life(known, CURVE, 1e4, rows=[4, 1]),
                                  fat.scale_for_life(known, CURVE, 1e4)[[4, 1]])
    assert fat.damage(known, CURVE, rows=[]).size == 0


def test_worst_points_come_first(known):
    top = fat.worst(known, [CURVE, SECOND], 3, groups={2: 1})
    full = fat.damage(known, [CURVE, SECOND], groups={2: 1})
    assert list(top["row"]) == list(np.argsort(-full, kind="stable")[:3])
    assert top["row"][0] == 2 and top["damage"][0] == math.inf and top["life"][0] == 0.0
    for r in top:
        assert (r["node"], r["element"], r["group"]) == (POINTS[r["row"]][3], 100 + r["row"], POINTS[r["row"]][2])
    assert fat.worst(known, CURVE, 100).size == len(POINTS)


def test_cell_damage_adds_up(known):
    c = fat.cell_damage(known, CURVE, 4, scale=1.1)
    assert c["damage"].sum() == pytest.approx(fat.damage(known, CURVE, scale=1.1)[4], rel=1e-12)
    assert (c["range_bins"], c["mean_bins"], c["range_width"]) == (32, 8, 25.0)
    assert len(c["cells"]) == len(POINTS[4][1])


@pytest.mark.parametrize("curves, kwargs, message", [
    (fat.Curve(-5.0, -0.2), {}, "material 0, S-N curve 0: SRI1 -5 is not positive and finite"),
    (fat.Curve(2000.0, 0.2), {}, "slope b1 0.2 is not negative"),
    (fat.Curve(2000.0, -0.2, 1e6, 0.1), {}, "slope b2 0.1 is not negative or 0"),
    (fat.Curve(2000.0, -0.2, 0.0, -0.1), {}, "transition life Nc1 0 is not positive"),
    (fat.Curve.from_table([(1e3, 100.0), (1e5, 200.0)]), {}, "table point 1: stress S 200 is not below"),
    (CURVE, {"groups": {1: 5}}, "group 1 is mapped to material 5, but the file has materials 0 to 1"),
    (CURVE, {"groups": {2: 1}}, "material 1 has no S-N curve"),
    (fat.Curve(2000.0, -0.2, material=3), {}, "S-N curve 0 is for material 3, but the file has materials 0 to 1"),
    (CURVE, {"correction": "interpolate"}, "the correction Interpolate needs S-N curves at two or more"),
    (CURVE, {"scale": 0.0}, "the load scale factor 0 is not positive and finite"),
    (CURVE, {"design_criterion": 100.0}, "DesignCriterion 100 is not a certainty of survival"),
])
def test_bad_input_is_refused_with_its_message(known, curves, kwargs, message):
    with pytest.raises(xrb.Error) as caught:
        fat.damage(known, curves, **kwargs)
    assert message in caught.value.message
    assert caught.value.code == xrb.error_codes["KOR_ARGUMENT"]


def test_bad_target_and_names(known):
    with pytest.raises(xrb.Error, match="the target life -1 is not positive and finite"):
        fat.scale_for_life(known, CURVE, -1.0)
    with pytest.raises(xrb.Error, match="the relative tolerance 2 is not between 0 and 1"):
        fat.scale_for_life(known, CURVE, 1e3, tolerance=2.0)
    with pytest.raises(ValueError, match="correction 'soderberg'"):
        fat.damage(known, CURVE, correction="soderberg")
    with pytest.raises(TypeError):
        fat.damage(known, (2000.0, -0.2))


def test_description_problems_are_reported(tmp_path):
    path = write_points(tmp_path / "bad.xrb")
    with xrb.open(path, "r+") as f:
        f.materials[0]["UTS"] = 0.0
    with pytest.raises(xrb.Error, match="the correction Goodman needs UTS > 0; material 0 has UTS 0"):
        fat.damage(path, CURVE)
    assert fat.damage(path, CURVE, correction="none").size == len(POINTS)
    with xrb.open(path, "r+") as f:
        f.parameters["NumberEquivUnits"] = 0.0
    with pytest.raises(xrb.Error, match="the parameter NumberEquivUnits 0 is not positive"):
        fat.damage(path, CURVE, correction="none")


def test_interpolate_between_mean_stresses(tmp_path):
    path = write_points(tmp_path / "interp.xrb", model="Interpolate")
    low, high = fat.Curve(2000.0, -0.15), fat.Curve(1500.0, -0.15, mean_stress=100.0)
    d = fat.damage(path, [low, high], rows=[0])[0]
    (_, _, _, m0, mw), cells = POINTS[0][0], POINTS[0][1]
    z = NormalDist().inv_cdf(1 - 0.977)
    expected = 0.0
    for k, j, n in cells:
        s, mean = (k + 0.5) * 20.0, m0 + (j + 0.5) * mw
        w = min(max(mean / 100.0, 0.0), 1.0)
        per = [(s / c.sri1) ** (-1 / c.b1) for c in (low, high)]
        expected += n * ((1 - w) * per[0] + w * per[1]) / 10 ** (z * 0.2)
    assert d == pytest.approx(expected, rel=1e-12)
    with pytest.raises(xrb.Error, match="the correction Interpolate needs"):
        fat.damage(path, low)


def test_many_files_on_dask(tmp_path):
    paths = [write_points(tmp_path / f"m{i}.xrb", design=50.0 + 10 * i) for i in range(4)]
    single = [fat.damage(p, CURVE) for p in paths]
    for kwargs in ({"scheduler": "synchronous"}, {"scheduler": "threads", "workers": 3},
                   {"scheduler": "processes", "workers": 2}, {"rows_per_partition": 2},
                   {"rows_per_partition": 3, "scheduler": "processes", "workers": 2}):
        many = fat.damage_many(paths, CURVE, **kwargs)
        assert len(many) == 4, kwargs
        for a, b in zip(many, single):
            np.testing.assert_array_equal(a, b, err_msg=str(kwargs))
    # The same file twice gives its damage twice.
    twice = fat.damage_many([paths[1], paths[1]], CURVE, rows_per_partition=4)
    np.testing.assert_array_equal(twice[0], single[1])
    np.testing.assert_array_equal(twice[1], single[1])


@pytest.mark.parametrize("correction", [None, "none", "goodman", "gerber"])
def test_the_tool_gives_the_same_numbers(known, correction):
    tool = os.environ.get("XRBTOOL")
    if not tool:
        pytest.skip("XRBTOOL not set")
    done = subprocess.run([tool, "damage", str(known), "--curve", "2000,-0.15,1e7,-0.05", "--curve", "900,-0.1",
                           "--group", "2=1", "--scale", "1.2", "--target-life", "2e4", "--format", "csv"]
                          + (["--correction", correction] if correction else []),
                          capture_output=True, text=True)
    rows = list(csv.DictReader(io.StringIO(done.stdout)))
    # Status 1: a point failed.
    assert done.returncode == (1 if any(r["damage"] == "inf" for r in rows) else 0), done.stderr
    curves = [CURVE, SECOND]
    d = fat.damage(known, curves, scale=1.2, groups={2: 1}, correction=correction)
    L = fat.life(known, curves, scale=1.2, groups={2: 1}, correction=correction)
    s = fat.scale_for_life(known, curves, 2e4, groups={2: 1}, correction=correction)
    assert [float(r["damage"]) for r in rows] == list(d)
    assert [float(r["life"]) for r in rows] == list(L)
    assert [float(r["scale_for_life"]) for r in rows] == list(s)
    assert [int(r["node"]) for r in rows] == [p[3] for p in POINTS]


def test_plots(known, tmp_path):
    import matplotlib.pyplot as plt

    fig = fat.plot_damage(known, CURVE)
    ax = fig.axes[0]
    assert ax.get_yscale() == "log" and ax.get_xlabel() == "node number"
    finite = ax.collections[0].get_offsets()
    assert sorted(finite[:, 0]) == [11, 12, 15]  # failed and undamaged points are not on the log axis
    assert len(ax.collections) == 2  # the failed point, marked apart
    fig.savefig(tmp_path / "damage.png")
    fig = fat.plot_cells(known, CURVE, 4, top=3)
    ax = fig.axes[0]
    assert len(ax.patches) == 3
    c = fat.cell_damage(known, CURVE, 4)
    top = np.argsort(-c["damage"], kind="stable")[:3]
    k, j = np.divmod(c["cells"][top].astype(int), 8)
    corners = sorted((p.get_x(), p.get_y()) for p in ax.patches)
    assert corners == sorted(zip(-100.0 + j * 40.0, k * 25.0))
    fig.savefig(tmp_path / "cells.png")
    plt.close("all")


def test_damage_many_names_the_file_that_fails(tmp_path):
    good = write_points(tmp_path / "good.xrb")
    bad = write_points(tmp_path / "bad.xrb")
    with xrb.open(bad, "r+") as f:
        f.materials[0]["UTS"] = 0.0  # Goodman needs UTS > 0
    for kwargs in ({"scheduler": "synchronous"}, {"scheduler": "synchronous", "rows_per_partition": 2},
                   {"scheduler": "threads"}):
        with pytest.raises(xrb.Error, match=re.escape(f"{bad}: the correction Goodman needs UTS > 0")) as caught:
            fat.damage_many([good, bad], CURVE, **kwargs)
        assert caught.value.code != 0 and str(bad) in str(caught.value), kwargs


def test_the_threads_of_an_open_file_reach_the_calls(known, monkeypatch):
    seen = []
    real = fat._xrb._fatigue_damage

    def spy(*args):
        seen.append(args[-1])
        return real(*args)

    monkeypatch.setattr(fat._xrb, "_fatigue_damage", spy)
    plain = fat.damage(known, CURVE)
    with xrb.open(known, threads=4) as f:
        assert f.threads == 4
        threaded = fat.damage(f, CURVE)
        fat.worst(f, CURVE, 2)
        fat.damage(f, CURVE, threads=2)
    with xrb.open(known) as f:
        assert f.threads is None
        fat.damage(f, CURVE)
    assert seen == [-1, 4, 4, 2, -1]
    np.testing.assert_array_equal(threaded, plain)


@pytest.mark.parametrize("text, same", [
    ("walker:0.4", fat.Walker(0.4)), ("WALKER:0.4", fat.Walker(0.4)), ("morrow:900", fat.Morrow(900.0)),
    ("fkm:0.3", fat.FKM(0.3)), ("fkm:0.3,0.2", fat.FKM(0.3, 0.2)), ("SWT", fat.SWT()), ("Goodman", "goodman"),
])
def test_correction_texts_are_the_tools_spellings(known, text, same):
    np.testing.assert_array_equal(fat.damage(known, CURVE, correction=text), fat.damage(known, CURVE, correction=same))
    np.testing.assert_array_equal(fat.damage(known, CURVE, miner="as-given"), fat.damage(known, CURVE))


@pytest.mark.parametrize("text, message", [
    ("walker", "correction 'walker' has 0 parameters"), ("walker:0.1,0.2", "has 2 parameters"),
    ("fkm:0.3,0", "M2 is positive"), ("morrow:x", "is not a list of numbers"), ("soderberg", "is none of"),
])
def test_bad_correction_texts_say_what_is_wrong(known, text, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        fat.damage(known, CURVE, correction=text)


def test_several_materials_take_a_curve_each(known):
    # Group 2 on material 1 (UTS 300); the README-style list of curves.
    curves = [fat.Curve(2000, -0.15, 1e7, -0.05, material=0), fat.Curve(1000, -0.1, material=1)]
    both = fat.damage(known, curves, groups={1: 0, 2: 1, 3: 0})
    on_zero = fat.damage(known, curves[0], groups={1: 0, 2: 0, 3: 0})
    assert both[1] != on_zero[1] and both[0] == on_zero[0]
    with pytest.raises(xrb.Error, match="material 1 has no S-N curve"):
        fat.damage(known, curves[:1], groups={2: 1})
