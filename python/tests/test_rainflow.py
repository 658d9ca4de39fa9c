"""xrb.rainflow: the worked example of ASTM E1049-85 (its published counts
per range), the counter in chunks against the whole series, the bin rule
and its errors, refused settings, and xrbtool rainflow giving the same
cycles and histogram for the same series."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

import xrb
import xrb.rainflow as rf

# ASTM E1049-85, 5.4.4, Fig. 6: the series A to I.
ASTM = [-2, 1, -3, 5, -1, 3, -4, 4, -2]


def test_the_astm_example_gives_the_published_counts():
    c = rf.cycles(ASTM)
    assert c.dtype == rf.CYCLE_DTYPE
    per_range = {}
    for r, n in zip(c["range"], c["count"]):
        per_range[float(r)] = per_range.get(float(r), 0.0) + float(n)
    # The standard's table: 9: 0.5, 8: 1.0, 6: 0.5, 4: 1.5, 3: 0.5, others 0.
    assert per_range == {3.0: 0.5, 4.0: 1.5, 6.0: 0.5, 8.0: 1.0, 9.0: 0.5}
    h = rf.histogram(ASTM, (10, 1.0, 1, 0.0, 1.0))
    assert isinstance(h, xrb.Histogram)
    assert list(np.asarray(h)[:, 0]) == [0, 0, 0, 0.5, 1.5, 0, 0.5, 0, 1.0, 0.5]


@pytest.mark.parametrize("method", ["astm", "four-point", "Four-Point"])
@pytest.mark.parametrize("residue", ["half", "discard", "full", "repeated"])
@pytest.mark.parametrize("gate", [0.0, 12.0])
def test_the_counter_in_chunks_gives_the_whole_series(method, residue, gate):
    series = np.round(np.random.default_rng(3).normal(0, 40, 3000))
    whole = rf.cycles(series, method, residue, gate)
    assert whole.size > 100
    for sizes in ([1] * 50 + [3000], [7, 1, 400, 2], [2999, 1]):
        counter = rf.Counter(method, residue, gate)
        parts, at, i = [], 0, 0
        while at < series.size:
            n = sizes[i % len(sizes)]
            parts.append(counter.process(series[at:at + n]))
            at, i = at + n, i + 1
        parts.append(counter.finish())
        np.testing.assert_array_equal(np.concatenate(parts), whole, err_msg=str(sizes))


def test_four_point_closes_full_cycles_and_the_residue_as_asked():
    closed = rf.cycles(ASTM, "four-point", "discard")
    assert closed.tolist() == [(4.0, 1.0, 1.0, 4, 5)]
    half = rf.cycles(ASTM, "four-point", "half")
    assert list(half["count"]) == [1.0] + [0.5] * 6
    full = rf.cycles(ASTM, "four-point", "full")
    assert list(full["range"]) == list(half["range"]) and list(full["count"]) == [1.0] * 7
    repeated = rf.cycles(ASTM, "four-point", "repeated")
    assert repeated.tolist() == [(4.0, 1.0, 1.0, 4, 5), (3.0, -0.5, 1.0, 8, 1), (7.0, 0.5, 1.0, 7, 2),
                                 (9.0, 0.5, 1.0, 6, 3)]


def test_bins_at_their_edges_and_outside():
    shape = (3, 2.0, 2, -5.0, 5.0)  # range edges 0 2 4 6, mean edges -5 0 5
    c = np.zeros(3, dtype=rf.CYCLE_DTYPE)
    c["range"], c["mean"], c["count"] = [2.0, 4.0, 0.0], [0.0, -5.0, 4.999], [1.0, 0.5, 1.0]
    a = np.asarray(rf.histogram(c, shape))
    expected = np.zeros((3, 2))
    expected[1, 1], expected[2, 0], expected[0, 1] = 1.0, 0.5, 1.0
    np.testing.assert_array_equal(a, expected)
    outside = c.copy()
    outside["range"][1] = 6.0
    with pytest.raises(xrb.Error, match=r"cycle 1 \(range 6, mean -5, indices 0 to 0\) is outside the histogram: "
                                        r"range bin 3 is not in 0 to 2"):
        rf.histogram(outside, shape)
    clipped = np.asarray(rf.histogram(outside, shape, clip=True))
    expected[2, 0] = 0.0
    expected[2, 0] += 0.5  # the range 6 cycle goes into the last range bin
    np.testing.assert_array_equal(clipped, expected)


@pytest.mark.parametrize("call, message", [
    (lambda: rf.cycles(ASTM, method="three-point"), "method 'three-point' is none of 'astm', 'four-point'"),
    (lambda: rf.cycles(ASTM, residue="halves"), "residue 'halves' is none of"),
    (lambda: rf.cycles(ASTM, gate=-1), "the gate -1 is not finite and >= 0"),
    (lambda: rf.cycles([0.0, float("nan")]), "value 1 of the series, nan, is not finite"),
    (lambda: rf.histogram(ASTM, (0, 1.0, 1, 0.0, 1.0)), "the shape has 0 range bins"),
])
def test_refused_settings_say_what_is_wrong(call, message):
    with pytest.raises((xrb.Error, ValueError), match=message.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_the_tool_gives_the_same_cycles_and_histogram(tmp_path):
    tool = os.environ.get("XRBTOOL")
    if not tool:
        pytest.skip("XRBTOOL not set")
    series = np.round(np.random.default_rng(5).normal(20, 30, 500), 1)
    path = tmp_path / "history.csv"
    path.write_text("time,stress\n" + "".join(f"{i},{v!r}\n" for i, v in enumerate(series)))
    for method, residue in (("astm", "half"), ("four-point", "repeated")):
        done = subprocess.run([tool, "rainflow", str(path), "--column", "stress", "--method", method,
                               "--residue", residue, "--gate", "2", "--format", "csv"],
                              capture_output=True, text=True, check=True)
        rows = list(csv.DictReader(io.StringIO(done.stdout)))
        c = rf.cycles(series, method, residue, gate=2.0)
        assert [(float(r["range"]), float(r["mean"]), float(r["count"]), int(r["start"]), int(r["end"]))
                for r in rows] == c.tolist()
        shape = (30, 10.0, 6, -80.0, 40.0)
        done = subprocess.run([tool, "rainflow", str(path), "--column", "1", "--method", method, "--residue", residue,
                               "--gate", "2", "--shape", ",".join(map(str, shape)), "--clip", "--format", "json"],
                              capture_output=True, text=True, check=True)
        import json
        cells = {(c["range_bin"], c["mean_bin"]): c["cycles"] for c in json.loads(done.stdout)["cells"]}
        a = np.asarray(rf.histogram(c, shape, clip=True))
        assert cells == {(k, j): a[k, j] for k, j in zip(*np.nonzero(a))}


@pytest.mark.parametrize("shape, fits", [
    ((20_000, 1.0, 20_000, 0.0, 1.0), False),
    ((xrb.DENSE_CELLS_MAX + 1, 1.0, 1, 0.0, 1.0), False),
    ((4096, 1.0, 4096, 0.0, 1.0), True),
])
def test_a_shape_past_the_dense_bound_is_refused(shape, fits):
    if fits:
        assert rf.histogram(ASTM, shape, clip=True).total == pytest.approx(rf.cycles(ASTM)["count"].sum())
        return
    with pytest.raises(ValueError, match=f"rainflow histogram: a histogram of {shape[0]} x {shape[2]} bins is "
                                         f"{shape[0] * shape[2]} cells laid out densely, more than the bound of "
                                         f"{xrb.DENSE_CELLS_MAX} cells"):
        rf.histogram(ASTM, shape)
