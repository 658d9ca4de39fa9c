"""xrbtool rainflow: the worked example of ASTM E1049-85 in every format, a
column chosen by name or index, the histogram of a shape, and bad input
ending with status 2 and a message that says what and where."""
import csv
import io

import pytest

# ASTM E1049-85, 5.4.4, Fig. 6; its published counts per range.
ASTM = [-2, 1, -3, 5, -1, 3, -4, 4, -2]
PUBLISHED = {3.0: 0.5, 4.0: 1.5, 6.0: 0.5, 8.0: 1.0, 9.0: 0.5}


@pytest.fixture
def history(tmp_path):
    path = tmp_path / "history.csv"
    path.write_text("# strain gauge 4\ntime,stress\n" + "".join(f"{i * 0.1},{v}\n" for i, v in enumerate(ASTM)))
    return path


def per_range(rows):
    counts = {}
    for r in rows:
        counts[float(r["range"])] = counts.get(float(r["range"]), 0.0) + float(r["count"])
    return counts


def test_the_formats_give_the_published_counts(xrbtool, history, tmp_path):
    as_csv = xrbtool("rainflow", history, "--column", "stress", "--format", "csv")
    assert as_csv.rc == 0, as_csv
    rows = list(csv.DictReader(io.StringIO(as_csv.out)))
    assert per_range(rows) == PUBLISHED
    assert [(int(r["start"]), int(r["end"])) for r in rows] == [(0, 1), (1, 2), (4, 5), (2, 3), (3, 6), (6, 7),
                                                               (7, 8)]
    doc = xrbtool("rainflow", history, "--column", "1", "--format", "json").json()
    assert doc["values"] == 9 and doc["method"] == "astm"
    assert [(c["range"], c["count"], c["start"], c["end"]) for c in doc["cycles"]] == [
        (float(r["range"]), float(r["count"]), int(r["start"]), int(r["end"])) for r in rows]
    text = xrbtool("rainflow", history, "--column", "stress")
    lines = text.out.splitlines()
    assert lines[0] == "range mean count start end"
    assert [line.replace(" ", ",") for line in lines[1:]] == as_csv.out.splitlines()[1:]
    # One column of bare numbers, blank separated, no names.
    bare = tmp_path / "bare.txt"
    bare.write_text("\n".join(f"  {v}  " for v in ASTM) + "\n\n")
    assert per_range(list(csv.DictReader(io.StringIO(xrbtool("rainflow", bare, "--format", "csv").out)))) == PUBLISHED


def test_a_shape_gives_the_histogram(xrbtool, history):
    done = xrbtool("rainflow", history, "--column", "stress", "--shape", "10,1,1,0,1", "--format", "csv")
    assert done.rc == 0, done
    rows = list(csv.DictReader(io.StringIO(done.out)))
    assert {float(r["range_low"]): float(r["cycles"]) for r in rows} == PUBLISHED
    # Four-point, no residue: only E-F (range 4, mean 1) closes; mean bins of 2 from -4.
    done = xrbtool("rainflow", history, "--column", "stress", "--method", "Four-Point", "--residue", "discard",
                   "--shape", "5,2,4,-4,2", "--format", "json")
    assert done.json()["cells"] == [{"range_bin": 2, "mean_bin": 2, "cycles": 1.0}]


@pytest.mark.parametrize("args, message", [
    (("--column", "strain"), "no column named \"strain\""),
    (("--column", "5"), "line 3: no column 5 (the line has 2)"),
    (("--method", "rainbow"), "--method rainbow: give one of astm, four-point"),
    (("--residue", "none"), "--residue none: give one of half, discard, full, repeated"),
    (("--shape", "5,1,1,0"), "--shape 5,1,1,0: give RB,RW,MB,MIN,MW"),
    (("--column", "stress", "--shape", "5,1,1,0,1"), "cycle 3 (range 8, mean 1, indices 2 to 3) is outside the "
                                                    "histogram: range bin 8 is not in 0 to 4"),
])
def test_bad_input_says_what_is_wrong(xrbtool, history, args, message):
    done = xrbtool("rainflow", history, *args)
    assert done.rc == 2 and message in done.err, done
    assert done.out == ""


def test_a_value_that_is_not_a_number_is_named_with_its_line(xrbtool, tmp_path):
    path = tmp_path / "broken.csv"
    path.write_text("stress\n1\n2\nx7\n")
    done = xrbtool("rainflow", path)
    assert done.rc == 2 and "broken.csv, line 4: \"x7\" is not a number" in done.err, done


# Shapes whose dense counts pass the bound are refused before anything is
# allocated, with the shape and the bound in the message; the largest shape
# under the bound is taken.
@pytest.mark.parametrize("shape, message", [
    ("20000,1,20000,0,1", "--shape 20000,1,20000,0,1: a histogram of 20000 x 20000 bins is 400000000 cells laid "
                          "out densely, more than the bound of 16777216 cells; give fewer or wider bins"),
    ("100000,1,100000,0,1", "a histogram of 100000 x 100000 bins is 10000000000 cells"),
    ("16777217,1,1,0,1", "a histogram of 16777217 x 1 bins is 16777217 cells"),
    ("1,1,4096,0,1", None),
    ("4096,1,4096,0,1", None),
])
def test_a_shape_past_the_dense_bound_is_refused(xrbtool, history, shape, message):
    done = xrbtool("rainflow", history, "--column", "stress", "--shape", shape, "--clip")
    if message is None:
        assert done.rc == 0, done
    else:
        assert done.rc == 2 and message in done.err and done.out == "", done
# Series that the counter or the reading refuses, each with its message: a
# number is data on every line, the first one included, and must be finite.
@pytest.mark.parametrize("text, message", [
    ("1e400\n1\n2\n", "line 1: \"1e400\" is not a finite number"),
    ("# gauge 4\n\n-1e400\n1\n", "line 3: \"-1e400\" is not a finite number"),
    ("1\n2\n1e400\n", "line 3: \"1e400\" is not a finite number"),
    ("stress\n1\nnan\n", "line 3: \"nan\" is not a finite number"),
    ("stress\ninf\n1\n", "line 2: \"inf\" is not a finite number"),
    ("1,1e400\n2,3\n", "line 1: \"1e400\" is not a finite number"),
    ("1e308\n0\n-1e308\n", "value 2 of the series, -1e+308, is too far from value 0, 1e+308: the range between "
                           "them is not finite"),
])
def test_numbers_that_are_not_finite_are_refused_on_every_line(xrbtool, tmp_path, text, message):
    path = tmp_path / "series.csv"
    path.write_text(text)
    column = "1" if text.startswith("1,") else "0"
    done = xrbtool("rainflow", path, "--column", column)
    assert done.rc == 2 and message in done.err, done
    assert done.out == ""


def test_a_numeric_first_line_is_data(xrbtool, tmp_path):
    path = tmp_path / "series.txt"
    path.write_text("# no names\n1e-400\n5\n-3\n")  # 1e-400 reads as 0
    done = xrbtool("rainflow", path, "--format", "csv")
    assert done.rc == 0, done
    rows = list(csv.DictReader(io.StringIO(done.out)))
    assert [(float(r["range"]), int(r["start"]), int(r["end"])) for r in rows] == [(5.0, 0, 1), (8.0, 1, 2)]
    named = xrbtool("rainflow", path, "--column", "stress")
    assert named.rc == 2 and "--column stress names a column, but line 2, the first, holds no names" in named.err


def test_clip_puts_cycles_beyond_the_shape_into_the_edge_bins(xrbtool, tmp_path):
    # Half cycles of 10 (mean 5), 30 (mean -5) and 20 (mean -10): on 2 range
    # bins of 10 and 2 mean bins of 4 from -4 every mean and the ranges 20
    # and 30 lie beyond the shape.
    path = tmp_path / "series.txt"
    path.write_text("0\n10\n-20\n0\n")
    args = ("rainflow", path, "--shape", "2,10,2,-4,4", "--format", "json")
    refused = xrbtool(*args)
    assert refused.rc == 2 and "cycle 0 (range 10, mean 5, indices 0 to 1) is outside the histogram: mean bin 2 " \
        "is not in 0 to 1" in refused.err, refused
    clipped = xrbtool(*args, "--clip")
    assert clipped.rc == 0, clipped
    assert clipped.json()["cells"] == [{"range_bin": 1, "mean_bin": 0, "cycles": 1.0},
                                       {"range_bin": 1, "mean_bin": 1, "cycles": 0.5}]
