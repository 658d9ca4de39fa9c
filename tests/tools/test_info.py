"""xrbtool info: the header record, the description's size and the verdict."""
import os

import pytest

from conftest import damaged_copy

# Offsets in a file written by make_files "known": the first record starts
# at 512, its link at 520, its histogram at 574 (48 bytes of frame before
# the first cell's cycles at 574 + 48).
FIRST_LINK = 520
FIRST_HISTOGRAM_CYCLES = 574 + 48


def fields(text):
    """The text output's lines: a label padded to 26 columns, then a value."""
    return {line[:26].strip(): line[26:] for line in text.splitlines()}


def test_complete_file_text(xrbtool, files):
    result = xrbtool("info", files["known"])
    assert result.rc == 0, result
    lines = fields(result.out)
    assert lines["point count"] == "3"
    assert lines["data source"] == "3"
    assert lines["user heading"] == '"tools test"'
    assert lines["worst calculation point"] == "42"
    assert lines["load cases"] == "2"
    assert lines["materials"] == "1"
    assert lines["sub-version"] == "1"
    assert lines["operating system"] == "101 (little-endian)"
    assert lines["size"] == f"{os.path.getsize(files['known'])} bytes"
    assert lines["verdict"] == "complete"


def test_complete_file_json(xrbtool, files):
    result = xrbtool("info", files["known"], "--format", "json")
    assert result.rc == 0, result
    info = result.json()
    record = info["header_record"]
    assert (record["file_id"], record["major_revision"], record["sub_version"]) == (88, 4, 1)
    assert record["operating_system"] == 101 and record["byte_order"] == "little-endian"
    assert record["point_count"] == 3
    assert (record["partial"], record["data_source"], record["user_heading"]) == (0, 3, "tools test")
    assert record["worst_calculation_point"] == 42
    assert record["creation_time"] <= record["update_time"]
    assert info["size"] == os.path.getsize(files["known"])
    assert info["block_area_size"] == info["size"] - record["data_end"]
    assert (info["load_cases"], info["materials"]) == (2, 1)
    assert info["data_checked"] is True
    assert (info["verdict"], info["reason"]) == ("complete", "")
    assert info["recovery"] is None


def test_file_without_points(xrbtool, files):
    info = xrbtool("info", files["empty"], "--format", "json").json()
    assert info["header_record"]["point_count"] == 0
    assert info["header_record"]["data_end"] == 512
    assert info["verdict"] == "complete"


def test_partial_file_names_the_rule(xrbtool, files):
    result = xrbtool("info", files["partial"])
    assert result.rc == 1, result
    verdict = fields(result.out)["verdict"]
    assert "partial: parameter LoadCaseTotal = 0 breaks \"1 <= value <= 200\"" in verdict
    assert "1 more" in verdict  # MaterialTotal breaks its rule too
    info = xrbtool("info", files["partial"], "--format", "json").json()
    assert info["header_record"]["partial"] == 1
    assert info["verdict"] == "partial"


@pytest.mark.parametrize("name, damage, quick_rc", [
    # The header record's checksum no longer holds.
    ("header byte", dict(offset=300), 2),
    # A histogram's checksum no longer holds: found only by reading the points.
    ("histogram byte", dict(offset=FIRST_HISTOGRAM_CYCLES), 0),
    # The first link points one byte off: the walk through the links lands
    # inside the next record.
    ("link byte", dict(offset=FIRST_LINK), 0),
    # The description is cut short.
    ("truncated description", dict(truncate=-10), 2),
    # The file ends inside the data area.
    ("truncated data", dict(truncate=600), 2),
    # Shorter than a header record.
    ("truncated header", dict(truncate=100), 2),
    # The header record and nothing behind it; one byte of data behind it.
    ("header record only", dict(truncate=512), 2),
    ("one byte of data", dict(truncate=513), 2),
])
def test_damaged_files(xrbtool, files, tmp_path, name, damage, quick_rc):
    damage = dict(damage)
    if damage.get("truncate", 0) < 0:
        damage["truncate"] += os.path.getsize(files["known"])
    path = damaged_copy(files["known"], tmp_path / "damaged.xrb", **damage)
    result = xrbtool("info", path)
    assert result.rc == 2, result
    verdict = fields(result.out)["verdict"]
    assert verdict.startswith("damaged: ") and len(verdict) > 20  # a reason follows
    info = xrbtool("info", path, "--format", "json").json()
    assert info["verdict"] == "damaged" and info["reason"]
    assert xrbtool("info", path, "--quick").rc == quick_rc
    # Only a salvage reads such a file: info names the command, unless the
    # file is too short to hold a data point.
    salvage = f"only a salvage can read it: xrbtool recover {path} OUT writes the data points"
    if os.path.getsize(path) > 512:
        assert fields(result.out)["recovery"].startswith(salvage), result
        assert info["recovery"].startswith(salvage), info
    else:
        assert "recovery" not in fields(result.out) and info["recovery"] is None, result


@pytest.mark.parametrize("name, content, reason", [
    ("text", b"hello\n", "it does not begin with an XRB header record"),
    ("empty", b"", "the file is empty"),
    ("zip", b"PK\x03\x04" + bytes(600), "it does not begin with an XRB header record"),
    ("signature cut", b"KORHDR\r", None),
])
def test_files_that_are_not_xrb(xrbtool, tmp_path, name, content, reason):
    path = tmp_path / "other.bin"
    path.write_bytes(content)
    result = xrbtool("info", path)
    assert result.rc == 2, result
    verdict = fields(result.out)["verdict"]
    info = xrbtool("info", path, "--format", "json").json()
    if reason is None:  # the beginning of one, cut short: damaged
        assert verdict.startswith("damaged: ") and info["verdict"] == "damaged", result
        return
    assert verdict.startswith("not an XRB file: ") and reason in verdict, result
    assert info["verdict"] == "not an XRB file" and reason in info["reason"]


def test_damage_reason_comes_from_the_error_record(xrbtool, files, tmp_path):
    path = damaged_copy(files["known"], tmp_path / "header.xrb", offset=300)
    info = xrbtool("info", path, "--format", "json").json()
    assert info["header_record"] is None
    # The library's account, without its function and code.
    assert "header record is damaged (checksum mismatch)" in info["reason"]
    assert "code -3276" not in info["reason"] and "::" not in info["reason"]


def test_unclosed_file(xrbtool, files):
    result = xrbtool("info", files["unclosed"])
    assert result.rc == 2
    assert "never closed" in result.out
    assert f"xrbtool recover {files['unclosed']} OUT" in fields(result.out)["recovery"]


def test_missing_file(xrbtool, files):
    result = xrbtool("info", files["missing"])
    assert result.rc == 2
    assert result.out == ""
    assert "cannot open" in result.err and "missing.xrb" in result.err
