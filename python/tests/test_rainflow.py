"""xrb.rainflow: the worked example of ASTM E1049-85 (its published counts
per range), the counter in chunks against the whole series, the bin rule
and its errors, refused settings, and xrbtool rainflow giving the same
cycles and histogram for the same series."""

import csv
import io
import os
import re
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


# The gate's rule, on series that tell the start and end rules apart: the
# first and last values are turning points, and exactly the reversals
# smaller than the gate are dropped, however the series starts. Cycles as
# (range, mean, count, start, end), astm with residue half.
GATE_CASES = [
    ([-0.8, 0.8, -0.8, 0.8, -0.8], 1.0, [(1.6, 0.0, 0.5, i, i + 1) for i in range(4)]),
    # One leading sample inside the swing hides none of its reversals.
    ([0, -0.8, 0.8, -0.8, 0.8, -0.8], 1.0, [(0.8, -0.4, 0.5, 0, 1)] + [(1.6, 0.0, 0.5, i, i + 1) for i in range(1, 5)]),
    # The peak 2 is a turning point: the series moves back 5 from it.
    ([0, 2, -3, 3], 4.0, [(2.0, 1.0, 0.5, 0, 1), (5.0, -0.5, 0.5, 1, 2), (6.0, 0.0, 0.5, 2, 3)]),
    # The last extreme and the last value both count.
    ([0, 3, 2.5], 1.0, [(3.0, 1.5, 0.5, 0, 1), (0.5, 2.75, 0.5, 1, 2)]),
    ([0, 3, 3.5], 1.0, [(3.5, 1.75, 0.5, 0, 2)]),
    # Never a move of the gate: the first and the last value.
    ([0, 1, 0.5, 1], 2.0, [(1.0, 0.5, 0.5, 0, 3)]),
    ([0, 1, 0], 2.0, []),
    # The middle reversal of 1 is smaller than the gate.
    ([0, 5, 4, 6, 0], 2.0, [(6.0, 3.0, 0.5, 0, 3), (6.0, 3.0, 0.5, 3, 4)]),
]


def expect_cycles(got, expected):
    assert len(got) == len(expected), got
    for g, e in zip(got, expected):
        assert g[:3] == pytest.approx(e[:3], abs=1e-15) and g[3:] == e[3:], (got, expected)


@pytest.mark.parametrize("series, gate, expected", GATE_CASES)
def test_the_gate_keeps_the_ends_and_drops_exactly_the_small_reversals(series, gate, expected):
    expect_cycles(rf.cycles(series, gate=gate).tolist(), expected)
    # The same in chunks of one value.
    counter = rf.Counter(gate=gate)
    parts = [counter.process([v]) for v in series] + [counter.finish()]
    expect_cycles(np.concatenate(parts).tolist(), expected)


@pytest.mark.parametrize("series, gate, expected", GATE_CASES)
def test_the_tool_applies_the_same_gate(tmp_path, series, gate, expected):
    tool = os.environ.get("XRBTOOL")
    if not tool:
        pytest.skip("XRBTOOL not set")
    done = subprocess.run([tool, "rainflow", "-", "--gate", repr(gate), "--format", "csv"],
                          input="".join(f"{v!r}\n" for v in series), capture_output=True, text=True, check=True)
    rows = list(csv.DictReader(io.StringIO(done.stdout)))
    expect_cycles([(float(r["range"]), float(r["mean"]), float(r["count"]), int(r["start"]), int(r["end"]))
                   for r in rows], expected)


def turning_points(series, gate):
    """The values of the turning points: every one is an end of a cycle
    (a series without cycles has its first value alone)."""
    c = rf.cycles(series, gate=gate)
    rows = sorted(set(c["start"].tolist()) | set(c["end"].tolist())) or [0]
    return [float(series[i]) for i in rows]


@pytest.mark.parametrize("seed", range(6))
def test_the_gate_reads_a_series_backwards_the_same_and_keeps_no_small_inner_reversal(seed):
    rng = np.random.default_rng(seed)
    for _ in range(300):
        series = np.round(rng.normal(0, 10, int(rng.integers(2, 40))), int(rng.integers(0, 2)))
        gate = float(rng.uniform(0, 1.2 * np.ptp(series)))
        forward = turning_points(series, gate)
        assert forward == turning_points(series[::-1], gate)[::-1], (series.tolist(), gate)
        # The first and last values are turning points; the ranges between
        # them, but for the first and the last, are at least the gate.
        assert forward[0] == series[0] and (forward[-1] == series[-1] or len(forward) == 1)
        assert all(abs(b - a) >= gate for a, b in zip(forward[1:-2], forward[2:-1])), (series.tolist(), gate)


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
    (lambda: rf.cycles([1e308, -1e308]), "value 1 of the series, -1e+308, is too far from value 0, 1e+308: the "
                                         "range between them is not finite"),
])
def test_refused_settings_say_what_is_wrong(call, message):
    with pytest.raises((xrb.Error, ValueError), match=re.escape(message)):
        call()


@pytest.mark.parametrize("field, value, message", [
    ("range", np.nan, "its range nan is not finite and >= 0"),
    ("range", np.inf, "its range inf is not finite and >= 0"),
    ("mean", np.nan, "its mean nan is not finite"),
    ("count", np.nan, "its count nan is not finite and >= 0"),
    ("count", -1.0, "its count -1 is not finite and >= 0"),
    ("count", -2.5, "its count -2.5 is not finite and >= 0"),
])
@pytest.mark.parametrize("clip", [False, True])
def test_cycles_that_are_not_finite_or_negative_are_refused_clip_or_not(field, value, message, clip):
    c = np.zeros(2, dtype=rf.CYCLE_DTYPE)
    c["range"], c["mean"], c["count"], c["start"], c["end"] = [1.0, 2.0], [0.0, 0.0], [1.0, 1.0], [0, 3], [1, 4]
    c[field][1] = value
    with pytest.raises(xrb.Error, match=r"cycle 1 \(indices 3 to 4\): " + message):
        rf.histogram(c, (3, 2.0, 2, -5.0, 5.0), clip=clip)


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
