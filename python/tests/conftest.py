"""Shared fixtures of the xrb tests: files, sample points and xrb_probe.

xrb_probe is a small C++ host on the library's C interface (built beside
the package); the tests use it to check what Python writes against what
the library reads, and the other way round.
"""

import os
import pathlib
import struct
import subprocess
import sys

import numpy as np
import pytest

import xrb

INT_KEYS = ("NodeNumber", "ElementNumber", "GroupNumber", "Stats")
CODE_KEYS = ("ElementType", "ElementLocation")
REAL_KEYS = tuple(k for k in xrb.DATA_KEYS if k not in INT_KEYS + CODE_KEYS)
FORMAT_TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tests" / "format"


def probe_path():
    path = os.environ.get("XRB_PROBE")
    if path:
        return pathlib.Path(path)
    return pathlib.Path(xrb.__file__).resolve().parent.parent / "xrb_probe"


@pytest.fixture(scope="session")
def probe():
    """Runs xrb_probe with arguments and gives its parsed output."""
    path = probe_path()
    assert path.is_file(), f"xrb_probe not found at {path}; build the target xrb_python"

    def run(*args):
        done = subprocess.run([str(path), *map(str, args)], capture_output=True, text=True,
                              encoding="utf-8", errors="surrogateescape")
        assert done.returncode == 0, done.stderr
        return parse_probe(done.stdout)

    return run


def _unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append({"\\": "\\", "t": "\t", "n": "\n"}[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _typed(type_code, text):
    if type_code == 2:
        return int(text)
    if type_code == 3:
        return float(text)
    return _unescape(text)


class ProbeOutput:
    """What xrb_probe printed: attrs {name: text}, keys {(block, index, key):
    value}, points [ {key: value} ], hists [ (bins, {(r, m): cycles}) ]."""

    def __init__(self):
        self.attrs = {}
        self.keys = {}
        self.points = []
        self.hists = []
        self.end = None


def parse_probe(text):
    out = ProbeOutput()
    for line in text.splitlines():
        fields = line.split("\t")
        kind = fields[0]
        if kind == "attr":
            out.attrs[fields[1]] = _unescape(fields[2]) if len(fields) > 2 else ""
        elif kind == "key":
            block, index, key, type_code = fields[1], fields[2], fields[3], int(fields[4])
            value = fields[5] if len(fields) > 5 else ""
            out.keys[(block, None if index == "-" else int(index), key)] = _typed(type_code, value)
        elif kind == "point":
            assert int(fields[1]) == len(out.points)
            out.points.append({})
            out.hists.append(None)
        elif kind == "value":
            seq, key, type_code = int(fields[1]), fields[2], int(fields[3])
            out.points[seq][key] = _typed(type_code, fields[4] if len(fields) > 4 else "")
        elif kind == "hist":
            seq = int(fields[1])
            bins = (int(fields[2]), float(fields[3]), int(fields[4]), float(fields[5]), float(fields[6]))
            out.hists[seq] = (bins, {})
        elif kind == "bin":
            seq, r, m, c = int(fields[1]), int(fields[2]), int(fields[3]), float(fields[4])
            out.hists[seq][1][(r, m)] = c
        elif kind == "end":
            out.end = int(fields[1])
        elif kind == "partial":
            out.attrs["partial"] = fields[1]
        else:
            raise AssertionError(f"unexpected probe line {line!r}")
    return out


@pytest.fixture
def path(tmp_path):
    return tmp_path / "model.xrb"


def sample_points(n, seed=1):
    """n points with varied values: unique (node, element) pairs, reals that
    float32 cannot hold exactly, codes inside the library's tables."""
    rng = np.random.default_rng(seed)
    pts = np.zeros(n, dtype=xrb.point_dtype)
    pts["NodeNumber"] = rng.permutation(n) * 7 + 1
    pts["ElementNumber"] = rng.integers(1, 50, n)
    pts["GroupNumber"] = rng.integers(-300, 300, n)
    pts["Stats"] = rng.integers(0, 1000, n)
    for key in REAL_KEYS:
        pts[key] = rng.normal(0.0, 100.0, n)
    pts["ElementType"] = rng.integers(0, 2, n)
    pts["ElementLocation"] = rng.integers(0, 4, n)
    return pts


def sample_histograms(n, seed=2):
    """n dense 2-D cycle arrays of varying shapes, about half the bins empty."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(n):
        shape = (int(rng.integers(1, 6)), int(rng.integers(1, 4)))
        counts = rng.integers(0, 4, shape).astype(float) * rng.random(shape) * 10.0
        counts[rng.random(shape) < 0.5] = 0.0
        out.append(counts)
    return out


def as_float32(values):
    """What a real becomes in the file: the nearest float32, widened."""
    return np.asarray(values, dtype=np.float64).astype(np.float32).astype(np.float64)


def as_int16(values):
    """What a 16-bit record field keeps of an integer: its low 16 bits, signed."""
    return ((np.asarray(values, dtype=np.int64) + 2**15) % 2**16 - 2**15).astype(np.int64)


def write_file(path, points, histograms=None, loads=1, materials=1):
    """A complete file (its description passes the rules) holding `points`."""
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = loads
        f.parameters["MaterialTotal"] = materials
        f.append(points, histograms)
    return path


def big_endian_copy(source, target):
    """``source`` with its records in byte order 102 (code at offset 24,
    record values swapped, header checksum renewed)."""
    sys.path.insert(0, str(FORMAT_TOOLS))
    try:
        import xrbdecode
    finally:
        sys.path.remove(str(FORMAT_TOOLS))
    data = source.read_bytes()
    out = bytearray(data)
    struct.pack_into("<i", out, 24, 102)
    struct.pack_into("<I", out, 508, xrbdecode.crc32c(bytes(out[:508])))
    for point in xrbdecode.decode(data)["data_points"]:
        values = struct.unpack_from("<" + xrbdecode.RECORD_FORMAT, data, point["offset"])
        struct.pack_into(">" + xrbdecode.RECORD_FORMAT, out, point["offset"], *values)
    target.write_bytes(bytes(out))
    return target


@pytest.fixture(params=["little-endian", "big-endian"])
def sample_file(request, tmp_path):
    """A file of the test module's N sample points and histograms, in each
    byte order."""
    n = request.module.N
    little = write_file(tmp_path / "a.xrb", sample_points(n), sample_histograms(n))
    if request.param == "little-endian":
        return little
    return big_endian_copy(little, tmp_path / "b.xrb")
