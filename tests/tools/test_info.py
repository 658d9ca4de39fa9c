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
    # A salvage keeps what it still holds: info names the command and how
    # many points it keeps, unless the file is too short to hold a data point.
    salvage = f"xrbtool recover {path} OUT keeps "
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


# ---- the states of a file and their exit statuses ----------------------------

def _held(make_files_path, path):
    """A process of its own that holds `path` open for writing until its
    stdin is closed."""
    import subprocess
    holder = subprocess.Popen([make_files_path, "hold", str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


@pytest.fixture
def make_files_path():
    return os.environ["XRB_MAKE_FILES"]


def test_a_file_another_process_writes_is_being_updated_not_damaged(xrbtool, files, make_files_path, tmp_path):
    path = tmp_path / "busy.xrb"
    path.write_bytes(files["known"].read_bytes())
    holder = _held(make_files_path, path)
    try:
        result = xrbtool("info", path)
        assert result.rc == 3, result
        verdict = fields(result.out)["verdict"]
        assert verdict == f"being updated: another process is writing it (process {holder.pid})", result
        assert fields(result.out)["recovery"].startswith("nothing to do: wait until that process has closed"), result
        info = xrbtool("info", path, "--format", "json").json()
        assert (info["verdict"], info["exit_status"]) == ("being updated", 3)
        # A salvage and a rollback are refused while it writes.
        refused = xrbtool("recover", path, tmp_path / "saved.xrb")
        assert refused.rc == 3, refused
        assert "is being updated by another process" in refused.err, refused
        assert not (tmp_path / "saved.xrb").exists()
        rollback = xrbtool("recover", path)
        assert rollback.rc == 3, rollback
        assert "open for writing elsewhere" in rollback.err, rollback
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
    assert xrbtool("info", path).rc == 0


def test_a_journal_left_by_a_killed_update_is_an_interrupted_update(xrbtool, files, make_files, tmp_path):
    path = tmp_path / "killed.xrb"
    path.write_bytes(files["known"].read_bytes())
    before = path.read_bytes()
    make_files("killed-update", path)
    assert (tmp_path / "killed.xrb-journal").exists()
    result = xrbtool("info", path)
    assert result.rc == 4, result
    lines = fields(result.out)
    assert lines["verdict"] == (f"interrupted update: an update was interrupted; the journal {path}-journal holds "
                                "what it changed"), result
    assert lines["recovery"] == f"xrbtool recover {path} rolls the update back and restores the file as it was"
    info = xrbtool("info", path, "--format", "json").json()
    assert (info["verdict"], info["exit_status"]) == ("interrupted update", 4)
    # The one command named restores it exactly.
    assert xrbtool("recover", path).rc == 0
    assert path.read_bytes() == before
    assert xrbtool("info", path).rc == 0


def test_a_journal_left_under_another_name_is_found(xrbtool, files, make_files, tmp_path):
    path = tmp_path / "file.xrb"
    path.write_bytes(files["known"].read_bytes())
    before = path.read_bytes()
    other = tmp_path / "link.xrb"
    os.rename(path, other)
    make_files("killed-update", other)
    os.link(other, path)  # a second name, made after the update was killed
    result = xrbtool("info", path)
    assert result.rc == 4, result
    lines = fields(result.out)
    assert lines["verdict"] == (f"interrupted update: an update made through the name {other} was interrupted; "
                                f"the journal {other}-journal holds what it changed"), result
    assert lines["recovery"] == (f"remove the file's other names (here {path}), then xrbtool recover {other} rolls "
                                 "the update back and restores the file as it was")
    refused = xrbtool("recover", other)
    assert refused.rc == 2 and "names (hard links)" in refused.err, refused
    os.unlink(path)
    assert xrbtool("recover", other).rc == 0
    assert other.read_bytes() == before


def test_each_state_has_its_exit_status(xrbtool, files, tmp_path):
    damaged = damaged_copy(files["known"], tmp_path / "damaged.xrb", offset=FIRST_HISTOGRAM_CYCLES + 2)
    foreign = tmp_path / "foreign.xrb"
    foreign.write_bytes(b"not an xrb file at all" * 40)
    for path, verdict, rc in ((files["known"], "complete", 0), (files["partial"], "partial", 1),
                              (damaged, "damaged", 2), (foreign, "not an XRB file", 2)):
        info = xrbtool("info", path, "--format", "json")
        assert info.rc == rc, (path, info)
        assert (info.json()["verdict"], info.json()["exit_status"]) == (verdict, rc), info


def test_a_damaged_file_says_what_a_salvage_would_keep(xrbtool, files, tmp_path):
    damaged = damaged_copy(files["known"], tmp_path / "damaged.xrb", offset=FIRST_HISTOGRAM_CYCLES + 2)
    result = xrbtool("info", damaged)
    assert result.rc == 2, result
    lines = fields(result.out)
    assert lines["verdict"].startswith("damaged: cannot read the data point at row 0: data point at row 0, "
                                       "offset 512, is damaged: histogram is damaged (checksum mismatch)"), result
    assert lines["recovery"] == (f"xrbtool recover {damaged} OUT keeps 2 data points of the 3 the header record "
                                 "counts in the new file OUT (lost: row 0)"), result
    info = xrbtool("info", damaged, "--format", "json").json()
    assert info["salvage"] == {"kept": 2, "claimed": 3, "lost_rows": [0], "changed_rows": []}, info
    assert xrbtool("info", files["known"], "--format", "json").json()["salvage"] is None
