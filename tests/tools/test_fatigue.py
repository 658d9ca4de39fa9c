"""xrbtool damage: the three formats agree, --worst picks the worst points,
--target-life gives the scale for that life, and bad curves, groups and
numbers end with status 2 and a message that says what is wrong."""
import csv
import io
import math

import pytest

CURVE = "2000,-0.15,1e7,-0.05"
# The demo's GroupName put group 1 on material 0 and group 2 on material 1.
SECOND = "1000,-0.1"
CURVES = ("--curve", CURVE, "--curve", SECOND)


def rows_of(result):
    """The CSV rows; the status is 1 exactly when a point failed."""
    rows = list(csv.DictReader(io.StringIO(result.out)))
    failed = any(r["damage"] == "inf" for r in rows)
    assert result.rc == (1 if failed else 0), result
    return rows


def test_formats_agree(xrbtool, files):
    demo = files["demo"]
    table = rows_of(xrbtool("damage", demo, *CURVES, "--format", "csv"))
    assert len(table) == 60
    assert [int(r["row"]) for r in table] == list(range(60))
    doc = xrbtool("damage", demo, *CURVES, "--format", "json").json()
    assert doc["points"] == 60 and doc["correction"] == "Goodman" and doc["units"] == "km"
    for r, j in zip(table, doc["results"]):
        assert (int(r["node"]), int(r["element"]), int(r["group"])) == (j["node"], j["element"], j["group"])
        damage = float(r["damage"])
        assert j["failed"] == (damage == math.inf)
        assert j["damage"] == (None if damage == math.inf else damage)
        life = float(r["life"])
        assert j["life"] == (None if life == math.inf else life)
        assert life == (math.inf if damage == 0 else 1000.0 / damage)
    text = xrbtool("damage", demo, *CURVES)
    assert text.rc == (1 if doc["failed"] else 0) and text.err == ""  # no progress bar into a pipe
    lines = text.out.splitlines()
    assert lines[1].startswith("points: 60, correction: Goodman, certainty of survival: ")
    assert lines[2] == "life in km (one histogram: 1000 km)"
    heading = next(i for i, line in enumerate(lines) if line.split() == "row node element group damage life".split())
    body = lines[heading + 1:heading + 61]
    assert len(body) == 60
    # The text table: the CSV's numbers to six significant digits, in
    # columns whose right edges line up with the heading's.
    for line, r in zip(body, table):
        fields = line.split()
        assert fields[0] == r["row"] and fields[5] == f"{float(r['life']):.6g}"
        assert fields[4] == ("failed" if r["damage"] == "inf" else f"{float(r['damage']):.6g}")
        assert right_edges(line) == right_edges(lines[heading]), line


def right_edges(line):
    """Where each space-separated field of `line` ends."""
    return [i + 1 for i, c in enumerate(line) if c != " " and (i + 1 == len(line) or line[i + 1] == " ")]


def test_worst_points_in_order(xrbtool, files):
    demo = files["demo"]
    table = rows_of(xrbtool("damage", demo, *CURVES, "--format", "csv"))
    worst = rows_of(xrbtool("damage", demo, *CURVES, "--worst", 5, "--format", "csv"))
    expected = sorted(table, key=lambda r: (-float(r["damage"]), int(r["row"])))[:5]
    assert worst == expected
    text = xrbtool("damage", demo, *CURVES, "--worst", 2).out
    assert "worst points:" in text
    # The scale for a life of the worst rows is the one of the full table.
    full = rows_of(xrbtool("damage", demo, *CURVES, "--target-life", 3e4, "--format", "csv"))
    top = rows_of(xrbtool("damage", demo, *CURVES, "--target-life", 3e4, "--worst", 4, "--format", "csv"))
    assert top == sorted(full, key=lambda r: (-float(r["damage"]), int(r["row"])))[:4]


def test_options_change_the_numbers(xrbtool, files):
    demo = files["demo"]
    base = rows_of(xrbtool("damage", demo, *CURVES, "--format", "csv"))
    scaled = rows_of(xrbtool("damage", demo, *CURVES, "--scale", 1.5, "--format", "csv"))
    plain = rows_of(xrbtool("damage", demo, *CURVES, "--correction", "none", "--format", "csv"))
    gerber = rows_of(xrbtool("damage", demo, *CURVES, "--correction", "gerber", "--format", "csv"))
    goodman = rows_of(xrbtool("damage", demo, *CURVES, "--correction", "goodman", "--format", "csv"))
    assert goodman == base  # the demo's StressDamageModel is Goodman
    for b, s, p, g in zip(base, scaled, plain, gerber):
        d = float(b["damage"])
        if 0 < d < math.inf:
            assert float(s["damage"]) > d
            assert float(p["damage"]) <= float(g["damage"]) <= d
    # Cells at a positive mean make the three corrections differ.
    assert any(float(p["damage"]) < float(g["damage"]) < float(b["damage"]) for b, p, g in zip(base, plain, gerber))
    # Groups 1 and 2 of the demo are its two materials, as its GroupName say;
    # a map that puts group 2 on material 0 changes only group 2.
    mapped = rows_of(xrbtool("damage", demo, *CURVES, "--group", "2=0", "--format", "csv"))
    assert any(m["group"] == "2" for m in mapped)
    for b, m in zip(base, mapped):
        if m["group"] != "2":
            assert m["damage"] == b["damage"]
        elif b["damage"] not in ("0", "inf"):
            assert m["damage"] != b["damage"]
    # One curve for the two materials is refused, naming the missing one.
    one = xrbtool("damage", demo, "--curve", CURVE)
    assert one.rc == 2 and "material 1 has no S-N curve" in one.err, one


def test_target_life_round_trip(xrbtool, files):
    demo = files["demo"]
    table = rows_of(xrbtool("damage", demo, *CURVES, "--target-life", 5e4, "--tolerance", 1e-9,
                            "--format", "csv"))
    checked = 0
    for r in table[:12]:
        s = float(r["scale_for_life"])
        if not math.isfinite(s):
            continue
        again = rows_of(xrbtool("damage", demo, *CURVES, "--scale", repr(s), "--format", "csv"))
        assert float(again[int(r["row"])]["life"]) == pytest.approx(5e4, rel=1e-7)
        checked += 1
    assert checked > 0


def test_a_file_without_points(xrbtool, files):
    result = xrbtool("damage", files["empty"], *CURVES, "--format", "csv")
    assert result.rc == 0 and result.out == "row,node,element,group,damage,life\n"
    # The curve is checked all the same.
    bad = xrbtool("damage", files["empty"], "--curve", "2000,0.1")
    assert bad.rc == 2 and "slope b1 0.1 is not negative" in bad.err


@pytest.mark.parametrize("args, message", [
    (("--curve", "2000"), "--curve 2000: give SRI1,b1 or SRI1,b1,Nc1,b2 (1 numbers given)"),
    (("--curve", "2000,x"), "--curve 2000,x: \"x\" is not a number"),
    (("--curve", "-5,-0.2"), "material 0, S-N curve 0: SRI1 -5 is not positive and finite"),
    (("--curve", "2000,0.1"), "slope b1 0.1 is not negative"),
    (("--curve", "2000,-0.1,1e6,0.2"), "slope b2 0.2 is not negative or 0"),
    (("--curve", "2000,-0.1,0,-0.2"), "transition life Nc1 0 is not positive"),
    (("--curve", CURVE, "--group", "1=7"), "group 1 is mapped to material 7, but the file has materials 0 to 1"),
    (("--curve", CURVE, "--group", "2=1"), "material 1 has no S-N curve"),
    (("--curve", CURVE, "--group", "two"), "--group two: give GROUP=MATERIAL"),
    (("--curve", CURVE, "--curve", CURVE, "--curve", CURVE), "S-N curve 2 is for material 2, but the file has materials 0 to 1"),
])
def test_bad_arguments(xrbtool, files, args, message):
    result = xrbtool("damage", files["demo"], *args)
    assert result.rc == 2, result
    assert result.err.startswith("xrbtool: ") and message in result.err, result.err
    assert result.out == ""


def test_usage_errors(xrbtool, files):
    for args in (("--scale", 0), ("--target-life", -1), ("--correction", "soderberg"), ("--worst", 0)):
        result = xrbtool("damage", files["demo"], "--curve", CURVE, *args)
        assert result.rc == 2 and result.err.startswith("xrbtool: "), (args, result)
    missing = xrbtool("damage", files["demo"])
    assert missing.rc == 2 and "--curve" in missing.err


@pytest.mark.parametrize("fmt", ["text", "csv", "json"])
def test_worst_beyond_the_point_count_lists_each_point_once(xrbtool, files, fmt):
    demo = files["demo"]
    table = rows_of(xrbtool("damage", demo, *CURVES, "--format", "csv"))
    expected = [int(r["row"]) for r in sorted(table, key=lambda r: (-float(r["damage"]), int(r["row"])))]
    result = xrbtool("damage", demo, *CURVES, "--worst", 1000, "--format", fmt)
    if fmt == "json":
        rows = [r["row"] for r in result.json()["results"]]
    elif fmt == "csv":
        rows = [int(r["row"]) for r in rows_of(result)]
    else:
        lines = result.out.splitlines()
        head = next(i for i, line in enumerate(lines) if line.split() == "row node element group damage life".split())
        body = lines[head + 1:]
        rows = [int(line.split()[0]) for line in body if len(line.split()) == 6]
    # Every point once, worst first: a missing row filled with row 0 shows
    # as row 0 more than once and the list longer than the file.
    assert rows == expected, rows
    assert rows.count(0) == 1 and len(rows) == 60


@pytest.mark.parametrize("args, message", [
    (("--correction", "walker"), "--correction walker: give none, goodman, gerber, interpolate, swt, walker:GAMMA"),
    (("--correction", "fkm:0.3,0"), "--correction fkm:0.3,0: M2 is positive (leave it out for M / 3)"),
    (("--correction", "walker:2"), "the correction Walker needs 0 < gamma <= 1, not 2"),
    (("--miner", "corten"), "--miner corten: give elementary, original or haibach"),
    (("--design-criterion", "100"), "--design-criterion 100: a certainty of survival between 0 and 100 percent"),
    (("--equivalent", "-3"), "the exponent m -3 of the equivalent range is not positive and finite"),
    (("--curve-table", "/nonexistent/curve.csv"), "/nonexistent/curve.csv cannot be opened for reading"),
])
def test_refused_settings(xrbtool, files, args, message):
    result = xrbtool("damage", files["demo"], *CURVES, *args)
    assert result.rc == 2 and message in result.err, result
    assert result.out == ""


@pytest.mark.parametrize("args, message", [
    (("--curve", "1e4,-3,10,-0.1", "--curve", SECOND, "--miner", "haibach"),
     "material 0, S-N curve 0: the Miner variant Haibach needs k > 0.5 for its slope 2k - 1 below the knee; slope "
     "b1 -3 gives k 0.3333333333333333, so the life would not grow as the stress falls"),
    ((*CURVES, "--threads", "2000"), "--threads: Value 2000 not in range 0 to 1024"),
])
def test_refused_curves_and_threads(xrbtool, files, args, message):
    result = xrbtool("damage", files["demo"], *args)
    assert result.rc == 2 and message in result.err, result
    assert result.out == ""


def test_correction_names_in_any_case_and_the_design_criterion(xrbtool, files):
    demo = files["demo"]
    lower = rows_of(xrbtool("damage", demo, *CURVES, "--correction", "goodman", "--format", "csv"))
    assert rows_of(xrbtool("damage", demo, *CURVES, "--correction", "Goodman", "--format", "csv")) == lower
    assert rows_of(xrbtool("damage", demo, *CURVES, "--correction", "GERBER", "--format", "csv")) != lower
    # The demo's StdErr is 0: the certainty of survival shows in the output
    # (its effect on the numbers is compared with Python on a file of StdErr 0.3).
    doc = xrbtool("damage", demo, *CURVES, "--design-criterion", 90, "--format", "json").json()
    assert doc["design_criterion"] == 90.0
    assert "certainty of survival: 12.5 %" in xrbtool("damage", demo, *CURVES, "--design-criterion", 12.5).out
