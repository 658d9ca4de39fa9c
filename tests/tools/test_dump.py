"""xrbtool dump: text, JSON and CSV; sections, histograms and filters."""
import csv
import io
import json
import struct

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


@pytest.mark.parametrize("args, keep", [
    (["--rows", "10..19"], lambda rows: rows[10:20]),
    (["--rows", "55.."], lambda rows: rows[55:]),
    (["--rows", "7"], lambda rows: rows[7:8]),
    (["--rows", "59..1000"], lambda rows: rows[59:]),
    (["--head", "5"], lambda rows: rows[:5]),
    (["--head", "0"], lambda rows: []),
    (["--rows", "20..", "--head", "3"], lambda rows: rows[20:23]),
    # --head counts the points the node filter keeps.
    (["--node", "1..4", "--head", "2"], lambda rows: [p for p in rows if 1 <= p["NodeNumber"] <= 4][:2]),
])
def test_rows_and_head(xrbtool, files, args, keep):
    everything = dump_json(xrbtool, files["demo"], "--section", "points", "--histograms")["data_points"]
    chosen = dump_json(xrbtool, files["demo"], "--section", "points", "--histograms", *args)["data_points"]
    assert chosen == keep(everything)
    csv_rows = list(csv.DictReader(io.StringIO(xrbtool("dump", files["demo"], "--format", "csv", *args).out)))
    assert [int(r["NodeNumber"]) for r in csv_rows] == [p["NodeNumber"] for p in keep(everything)]


def test_fields_choose_and_order_the_keys(xrbtool, files):
    points = dump_json(xrbtool, files["known"], "--section", "points", "--fields", "MaxStress,NodeNumber",
                       "--histograms")["data_points"]
    assert [list(p) for p in points] == [["MaxStress", "NodeNumber", "histogram"]] * 3
    assert points == [{"MaxStress": p["MaxStress"], "NodeNumber": p["NodeNumber"], "histogram": p["histogram"]}
                      for p in KNOWN_POINTS]
    result = xrbtool("dump", files["known"], "--format", "csv", "--fields", "ElementType", "--fields", "Stats")
    assert result.out.splitlines()[:4] == ["ElementType,Stats", "1: Shell,0", "0: Unknown,0", "1: Shell,0"]
    text = xrbtool("dump", files["known"], "--section", "points", "--fields", "ElementNumber").out
    assert text.splitlines()[1].split() == ["ElementNumber"] and text.splitlines()[2].split() == ["2"]


@pytest.mark.parametrize("args, message", [
    (["--fields", "NodeNumber,Colour"], "--fields: the data points have no key Colour (they have NodeNumber, "),
    (["--rows", "x"], "--rows x: not a row range"),
    (["--rows", "-1..3"], "--rows -1..3: not a row range"),
    (["--rows", "9..2"], "--rows 9..2: the last row comes before the first"),
    (["--head", "-1"], "--head: must be 0 or more"),
])
def test_bad_point_options_write_nothing(xrbtool, files, args, message):
    result = xrbtool("dump", files["known"], *args)
    assert result.rc == 2 and result.out == "", result
    assert result.err.startswith("xrbtool: ") and message in result.err, result


# demo holds 60 points, rows 0..59.
@pytest.mark.parametrize("rows, message", [
    ("60..", "--rows 60..: the file holds 60 data points (rows 0..59)"),
    ("60", "--rows 60: the file holds 60 data points (rows 0..59)"),
    ("100..200", "--rows 100..200: the file holds 60 data points (rows 0..59)"),
])
@pytest.mark.parametrize("form", ["text", "json", "csv"])
def test_rows_past_the_last_point_are_an_error(xrbtool, files, rows, message, form):
    result = xrbtool("dump", files["demo"], "--format", form, "--rows", rows)
    assert result.rc == 2 and result.out == "", result
    assert result.err == f"xrbtool: {message}\n", result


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
    assert f"{files['unclosed']} is damaged or cut short: no header record" in result.err


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def set_point_count(data, count):
    """Writes `count` into the header record and makes its checksum hold."""
    struct.pack_into("<i", data, 2 * 114, count)
    struct.pack_into("<I", data, 508, crc32c(bytes(data[:508])))


def record_offsets(data):
    """(offset, link) of each record of a file the library wrote, by its
    links from the first record at 512."""
    point_count = struct.unpack_from("<i", data, 2 * 114)[0]
    offsets, offset = [], 512
    for _ in range(point_count):
        link = struct.unpack_from("<q", data, offset + 8)[0]
        offsets.append((offset, link))
        offset = link
    return offsets


@pytest.mark.parametrize("damage", ["count one more", "count one less", "link skips a record", "link short"])
def test_dump_shows_nothing_of_points_the_chain_does_not_hold(xrbtool, files, tmp_path, damage):
    data = bytearray(files["demo"].read_bytes())
    offsets = record_offsets(data)
    if damage == "count one more":
        set_point_count(data, len(offsets) + 1)
    elif damage == "count one less":
        set_point_count(data, len(offsets) - 1)
    elif damage == "link skips a record":
        struct.pack_into("<q", data, offsets[3][0] + 8, offsets[4][1])
    else:
        struct.pack_into("<q", data, offsets[3][0] + 8, offsets[3][1] - 62)
    path = tmp_path / "chain.xrb"
    path.write_bytes(bytes(data))
    info = xrbtool("info", path, "--format", "json")
    assert info.rc == 2 and info.json()["verdict"] == "damaged", info
    for args in (["dump", path], ["dump", path, "--format", "csv"], ["dump", path, "--format", "json"],
                 ["diff", path, files["demo"]]):
        result = xrbtool(*args)
        assert result.rc == 2, (args, result)
        assert "NodeNumber" not in result.out, (args, result)
        assert result.err.startswith("xrbtool: "), result


def _damaged_demo(files, tmp_path, row):
    """A copy of the demo file with one byte of the histogram checksum of
    `row` changed; (path, record offsets)."""
    data = bytearray(files["demo"].read_bytes())
    offsets, at = [], 512
    for _ in range(60):
        offsets.append(at)
        at = int.from_bytes(data[at + 8:at + 16], "little")
    end = offsets[row + 1] if row + 1 < len(offsets) else at
    data[end - 2] ^= 0x40
    path = tmp_path / "damaged.xrb"
    path.write_bytes(bytes(data))
    return path, offsets


def test_dump_and_get_read_around_a_damaged_point_and_name_its_row(xrbtool, files, tmp_path):
    path, offsets = _damaged_demo(files, tmp_path, 20)
    whole = list(csv.DictReader(io.StringIO(xrbtool("dump", files["demo"], "--format", "csv").out)))
    named = f"data point at row 20, offset {offsets[20]}, is damaged: histogram is damaged (checksum mismatch)"
    for rows, keep in (("0..19", whole[:20]), ("19", whole[19:20]), ("21..59", whole[21:]), ("0", whole[:1])):
        result = xrbtool("dump", path, "--format", "csv", "--rows", rows)
        assert result.rc == 0, (rows, result)
        assert list(csv.DictReader(io.StringIO(result.out))) == keep, rows
    for rows in ("0..20", "20", "15..25"):
        result = xrbtool("dump", path, "--format", "csv", "--rows", rows)
        assert result.rc == 2, (rows, result)
        assert named in result.err, (rows, result)
    # get: the point behind it reads, the damaged one names its row.
    behind = xrbtool("get", path, whole[21]["NodeNumber"], whole[21]["ElementNumber"])
    assert behind.rc == 0, behind
    broken = xrbtool("get", path, whole[20]["NodeNumber"], whole[20]["ElementNumber"])
    assert broken.rc == 2, broken
    assert named in broken.err, broken
