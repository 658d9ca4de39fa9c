"""docs/format.md is exact: a reader written from it (xrbdecode) decodes what
xrblib writes to the same values that xrbtool reads through the library,
rejects what the library rejects, and the worked example's bytes are those
of a file written the same way."""
import json
import os
import pathlib
import re
import struct
import subprocess

import pytest

import xrbdecode
from xrbdecode import FormatError

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "format.md"


def run(*args, check=True):
    completed = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300)
    if check:
        assert completed.returncode == 0, completed
    return completed


def xrbtool(*args, check=True):
    return run(os.environ["XRBTOOL"], *args, check=check)


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def library_view(path):
    """What the library reads: the dump with histograms, and info."""
    dump = json.loads(xrbtool("dump", path, "--format", "json", "--histograms").stdout)
    info = json.loads(xrbtool("info", path, "--format", "json", check=False).stdout)
    return dump, info


def block_view(block):
    (s,) = block["sets"]
    return {"data_set": block["data_set"], "set": s["set"], "values": s["values"], "types": s["types"]}


def assert_same_as_library(path):
    data = path.read_bytes()
    decoded = xrbdecode.decode(data)
    dump, info = library_view(path)
    assert decoded["header_record"] == dump["header_record"]
    assert decoded["header_record"] == {k: v for k, v in info["header_record"].items() if k != "byte_order"}
    assert block_view(decoded["parameter"]) == dump["parameter"]
    assert [block_view(b) for b in decoded["load_cases"]] == dump["load_cases"]
    assert [block_view(b) for b in decoded["materials"]] == dump["materials"]
    # The tool writes a record's reals as the shortest text of their
    # float32: read back through float32, they are the stored values.
    dumped_points = [{k: f32(v) if isinstance(v, float) else v for k, v in p.items()} for p in dump["data_points"]]
    assert [{k: v for k, v in p.items() if k != "offset"} for p in decoded["data_points"]] == dumped_points
    # The header set is no block: its two values come from the header record.
    assert dump["header"]["values"]["NumberOfNodes"] == decoded["header_record"]["point_count"]
    assert dump["header"]["values"]["MinorRevision"] == decoded["header_record"]["sub_version"]
    assert decoded["end"] == len(data) == info["size"]
    return decoded


def test_crc32c_check_value():
    assert xrbdecode.crc32c(b"123456789") == 0xE3069283
    assert xrbdecode.crc32c(b"") == 0
    # Extending a CRC over a second part gives the CRC of the whole.
    assert xrbdecode.crc32c(b"56789", xrbdecode.crc32c(b"1234")) == 0xE3069283


@pytest.mark.parametrize("args", [
    ["--points", 40, "--load-cases", 3, "--materials", 2, "--seed", 5],
    ["--points", 12, "--load-cases", 1, "--materials", 3, "--mean-bins", 1, "--range-bins", 7],
    ["--points", 0],
])
def test_demo_files(tmp_path, args):
    path = tmp_path / "demo.xrb"
    xrbtool("demo", path, *args)
    decoded = assert_same_as_library(path)
    points = decoded["data_points"]
    assert len(points) == decoded["header_record"]["point_count"]
    # The records tile the data area.
    ends = [p["offset"] for p in points[1:]] + [decoded["header_record"]["data_end"]]
    for point, end in zip(points, ends):
        assert end - point["offset"] == 62 + 48 + 12 * len(point["histogram"]["cells"])


def test_special_files(tmp_path):
    make_files = os.environ["XRB_MAKE_FILES"]
    for kind in ("known", "partial", "rules"):
        path = tmp_path / f"{kind}.xrb"
        run(make_files, kind, path)
        decoded = assert_same_as_library(path)
        assert decoded["header_record"]["partial"] == (0 if kind == "known" else 1)


def big_endian_copy(data):
    """The same file with its records in byte order 102: the code at 24, the
    record values swapped, the header checksum renewed."""
    out = bytearray(data)
    struct.pack_into("<i", out, 24, 102)
    struct.pack_into("<I", out, 508, xrbdecode.crc32c(bytes(out[:508])))
    for point in xrbdecode.decode(data)["data_points"]:
        offset = point["offset"]
        values = struct.unpack_from("<" + xrbdecode.RECORD_FORMAT, data, offset)
        struct.pack_into(">" + xrbdecode.RECORD_FORMAT, out, offset, *values)
    return bytes(out)


def test_big_endian_records(tmp_path):
    little = tmp_path / "little.xrb"
    xrbtool("demo", little, "--points", 9, "--seed", 2)
    big = tmp_path / "big.xrb"
    big.write_bytes(big_endian_copy(little.read_bytes()))
    assert big.read_bytes()[512:516] != little.read_bytes()[512:516]
    decoded_big = assert_same_as_library(big)
    decoded_little = xrbdecode.decode(little.read_bytes())
    assert decoded_big["header_record"]["operating_system"] == 102
    assert decoded_big["data_points"] == decoded_little["data_points"]


# Damage that the document's checks find; the library refuses the same files.
DAMAGE = [
    ("header checksum", lambda d: d[:300] + bytes([d[300] ^ 1]) + d[301:], "header record checksum"),
    ("short file", lambda d: d[:400], "shorter than a header record"),
    ("dataEnd past the end", lambda d: d[:-1], "data set at"),
    ("histogram checksum", lambda d: d[:574 + 50] + bytes([d[574 + 50] ^ 1]) + d[574 + 51:], "histogram checksum"),
    ("link", lambda d: d[:520] + bytes([d[520] ^ 4]) + d[521:], "histogram at"),
    ("block checksum", lambda d: d[:-2] + bytes([d[-2] ^ 1]) + d[-1:], "data set checksum"),
]


@pytest.mark.parametrize("name, damage, message", DAMAGE)
def test_damage_is_found_by_both(tmp_path, name, damage, message):
    path = tmp_path / "example.xrb"
    run(os.environ["XRB_MAKE_FILES"], "example", path)
    damaged = tmp_path / "damaged.xrb"
    damaged.write_bytes(damage(path.read_bytes()))
    with pytest.raises(FormatError, match=message):
        xrbdecode.decode(damaged.read_bytes())
    assert xrbtool("info", damaged, check=False).returncode == 2


def doc_worked_example():
    """The worked example of docs/format.md: its table rows and its bytes
    ({offset: byte or None for ??})."""
    text = DOC.read_text()
    section = text[text.index("## Worked example"):]
    rows = re.findall(r"^\| (\d+) \| *(\d*) *\| (.+?) \|$", section, re.M)
    known = {}
    for block in re.findall(r"```hex\n(.*?)```", section, re.S):
        previous = None
        pending_repeat = False
        for line in block.splitlines():
            if line == "*":
                pending_repeat = True
                continue
            offset = int(line[:8], 16)
            values = [None if b == "??" else int(b, 16) for b in line[10:58].split()]
            if pending_repeat:
                start, row = previous
                for repeat_at in range(start + len(row), offset, len(row)):
                    for i, value in enumerate(row):
                        known[repeat_at + i] = value
                pending_repeat = False
            for i, value in enumerate(values):
                known[offset + i] = value
            previous = (offset, values)
    return rows, known


def test_worked_example(tmp_path):
    path = tmp_path / "example.xrb"
    run(os.environ["XRB_MAKE_FILES"], "example", path)
    data = path.read_bytes()
    rows, known = doc_worked_example()
    # The header record and the whole data area are shown.
    assert set(range(768)) <= set(known)
    for offset, value in known.items():
        if value is not None:
            assert data[offset] == value, f"byte {offset}"
    # Exactly the times and the header checksum vary.
    assert sorted(o for o, v in known.items() if v is None) == list(range(32, 48)) + list(range(508, 512))

    decoded = assert_same_as_library(path)
    regions = [(0, 512)]
    for point in decoded["data_points"]:
        histogram = 48 + 12 * len(point["histogram"]["cells"])
        regions += [(point["offset"], 62), (point["offset"] + 62, histogram)]
    offset = decoded["header_record"]["data_end"]
    for block in [decoded["parameter"], *decoded["load_cases"], *decoded["materials"]]:
        _, end = xrbdecode.decode_data_set(data, offset)
        regions.append((offset, end - offset))
        offset = end
    assert [(int(o), int(n)) for o, n, _ in rows[:-1]] == regions
    assert (int(rows[-1][0]), rows[-1][1]) == (len(data), "")


def test_python_append_records_the_codes_it_is_given(tmp_path):
    """Codes appended from Python reach the record as given, also those that
    have no text (which a read through the library cannot tell from 0)."""
    package = os.environ.get("XRB_PYTHON_PATH")
    if not package:
        pytest.skip("built without the Python package")
    import sys
    sys.path.insert(0, package)
    import xrb
    path = tmp_path / "codes.xrb"
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append({"NodeNumber": [1, 2, 3], "ElementType": [2, 1, 0], "ElementLocation": [7, 3, 1]})
    data = path.read_bytes()
    decoded = xrbdecode.decode(data)
    order = xrbdecode.BYTE_ORDERS[decoded["header_record"]["operating_system"]]
    names = [name for name, _ in xrbdecode.RECORD_FIELDS]
    records = [dict(zip(names, struct.unpack_from(order + xrbdecode.RECORD_FORMAT, data, p["offset"])))
               for p in decoded["data_points"]]
    assert [(r["ElementType"], r["ElementLocation"]) for r in records] == [(2, 7), (1, 3), (0, 1)]
