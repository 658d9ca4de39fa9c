"""xrbtool dump: text, JSON and CSV; sections, histograms and filters."""
import csv
import io
import json

import pytest

from expected import DATA_KEYS, KNOWN_POINTS


def dump_json(xrbtool, path, *args):
    result = xrbtool("dump", path, "--format", "json", *args)
    assert result.rc == 0, result
    return result.json()


def test_json_document_of_known_file(xrbtool, files):
    doc = dump_json(xrbtool, files["known"], "--histograms")
    assert set(doc) == {"file", "header_record", "header", "parameter", "load_cases", "materials",
                        "data_points"}
    assert doc["header_record"]["point_count"] == 3
    assert doc["header"]["set"] == "XRBHeader"
    assert doc["header"]["values"]["NumberOfNodes"] == 3
    assert doc["header"]["values"]["MinorRevision"] == 1
    parameter = doc["parameter"]
    assert (parameter["data_set"], parameter["set"]) == ("XRB File Parameter Block", "XRBParameter")
    assert parameter["values"]["LoadCaseTotal"] == 2 and parameter["types"]["LoadCaseTotal"] == "long"
    assert parameter["values"]["DesignCriterion"] == 50.0
    assert parameter["types"]["DesignCriterion"] == "double"
    assert parameter["values"]["S-NSmallCyc"] == "0: None"
    assert len(parameter["values"]) == 23
    assert [s["data_set"] for s in doc["load_cases"]] == ["Load 0", "Load 1"]
    assert [s["values"]["LoadCaseName"] for s in doc["load_cases"]] == ["Braking", "Load 1"]
    assert [s["values"]["LoadCaseID"] for s in doc["load_cases"]] == [1, 2]
    assert len(doc["materials"]) == 1
    material = doc["materials"][0]["values"]
    assert (material["MaterialType"], material["UTS"], material["DatabaseName"]) == ("Steel", 724.0, " ")
    assert len(material) == 22
    assert doc["data_points"] == KNOWN_POINTS


def test_json_without_histograms(xrbtool, files):
    points = dump_json(xrbtool, files["known"])["data_points"]
    assert [list(p) for p in points] == [DATA_KEYS] * 3
    assert points == [{k: v for k, v in p.items() if k != "histogram"} for p in KNOWN_POINTS]


@pytest.mark.parametrize("sections, members", [
    (["parameter"], {"parameter"}),
    (["header"], {"header_record", "header"}),
    (["loads", "materials"], {"load_cases", "materials"}),
    (["points"], {"data_points"}),
])
def test_sections(xrbtool, files, sections, members):
    args = [a for s in sections for a in ("--section", s)]
    doc = dump_json(xrbtool, files["known"], *args)
    assert set(doc) == {"file"} | members
    # A comma-separated list names the same sections.
    assert dump_json(xrbtool, files["known"], "--section", ",".join(sections)) == doc


def test_demo_json_streams_every_point(xrbtool, files):
    doc = dump_json(xrbtool, files["demo"], "--histograms")
    assert len(doc["data_points"]) == doc["header_record"]["point_count"] == 60
    for point in doc["data_points"]:
        cells = point["histogram"]["cells"]
        assert cells == sorted(cells) and all(c[2] > 0 for c in cells)


FILTERS = [
    (["--node", "1..4"], lambda n, e: 1 <= n <= 4),
    (["--element", "1"], lambda n, e: e == 1),
    (["--node", "1-3,5"], lambda n, e: n in (1, 2, 3, 5)),
    (["--node", "1..100", "--element", "2,3"], lambda n, e: 1 <= n <= 100 and e in (2, 3)),
    (["--element", "-5..0"], lambda n, e: -5 <= e <= 0),
]


@pytest.mark.parametrize("args, keep", FILTERS)
def test_filters(xrbtool, files, args, keep):
    everything = dump_json(xrbtool, files["demo"], "--section", "points")["data_points"]
    expected = [p for p in everything if keep(p["NodeNumber"], p["ElementNumber"])]
    filtered = dump_json(xrbtool, files["demo"], "--section", "points", *args)["data_points"]
    assert filtered == expected
    csv_rows = list(csv.DictReader(io.StringIO(xrbtool("dump", files["demo"], "--format", "csv", *args).out)))
    assert [(int(r["NodeNumber"]), int(r["ElementNumber"])) for r in csv_rows] == \
        [(p["NodeNumber"], p["ElementNumber"]) for p in expected]


def test_filters_keep_something(xrbtool, files):
    # The filter table above means something only if demo's numbering hits it.
    points = dump_json(xrbtool, files["demo"], "--section", "points", "--node", "1..4")["data_points"]
    assert 0 < len(points) < 60


@pytest.mark.parametrize("bad", ["x", "5..", "3-", "7..2", "1,,2"])
def test_bad_filter_writes_nothing(xrbtool, files, bad):
    result = xrbtool("dump", files["known"], "--node", bad)
    assert result.rc == 2 and result.out == ""
    assert "not a number or range" in result.err


def test_csv_matches_json(xrbtool, files):
    result = xrbtool("dump", files["known"], "--format", "csv", "--histograms")
    assert result.rc == 0, result
    rows = list(csv.reader(io.StringIO(result.out, newline="")))
    assert rows[0] == DATA_KEYS + ["RangeBins", "RangeWidth", "MeanBins", "MeanMin", "MeanWidth", "Cells"]
    assert len(rows) == 1 + len(KNOWN_POINTS)
    for row, expected in zip(rows[1:], KNOWN_POINTS):
        for key, text in zip(DATA_KEYS, row):
            value = expected[key]
            assert (text if isinstance(value, str) else type(value)(float(text))) == value, key
        h = expected["histogram"]
        assert [int(row[15]), float(row[16]), int(row[17]), float(row[18]), float(row[19])] == \
            [h["range_bins"], h["range_width"], h["mean_bins"], h["mean_min"], h["mean_width"]]
        cells = [[int(a), int(b), float(c)] for a, b, c in
                 (cell.split(":") for cell in row[20].split(";") if cell)]
        assert cells == h["cells"]


def test_csv_needs_the_points(xrbtool, files):
    result = xrbtool("dump", files["known"], "--format", "csv", "--section", "parameter")
    assert result.rc == 2 and "CSV holds data points only" in result.err


def test_text(xrbtool, files):
    result = xrbtool("dump", files["known"], "--histograms")
    assert result.rc == 0, result
    text = result.out
    for title in ("== header record", "== header (XRB File Header Block, set XRBHeader)",
                  "== parameter (XRB File Parameter Block, set XRBParameter)",
                  "== load case 0 (Load 0, set XRBLoad)", "== load case 1 (Load 1, set XRBLoad)",
                  "== material 0 (Material 0, set XRBMaterial)", "== data points (3 in the file)"):
        assert title + "\n" in text
    assert "  LoadCaseTotal     = 2\n" in text
    assert '  CalculationType   = "1: Local Strain"\n' in text
    assert "  DesignCriterion   = 50.0\n" in text
    lines = text.splitlines()
    header = lines.index("== data points (3 in the file)") + 1
    assert lines[header].split() == DATA_KEYS
    rows = [line.split() for line in lines[header + 1:]
            if not line.lstrip().startswith(("histogram:", "range "))]
    assert [(int(r[0]), int(r[1]), int(r[2])) for r in rows] == [(10, 2, 1), (5, 1, 2), (3, 2, -25536)]
    assert "    histogram: 4 range bins of 50, 2 mean bins of 100 from -100; 3 bins used, 1501 cycles" in lines
    assert "      range [150, 200) mean [0, 100)  0.5" in lines


def test_unreadable_file(xrbtool, files):
    result = xrbtool("dump", files["unclosed"])
    assert result.rc == 2 and result.out == ""
    assert "not a readable XRB file" in result.err
