"""An independent reader of XRB files, written from docs/format.md alone.

It uses nothing of the library: the struct module for the values, and a
CRC-32C computed from its definition. decode() checks everything the
document says a reader must check and raises FormatError otherwise.

    python3 xrbdecode.py FILE     prints the decoded file as JSON
"""
import json
import math
import struct
import sys

HEADER_SIZE = 512
FILE_ID = 88
DATA_START = 512
RECORD_SIZE = 62
HISTOGRAM_MIN = 48
DATA_SET_MIN = 16

TYPE_TEXT, TYPE_LONG, TYPE_DOUBLE, TYPE_DATE = 1, 2, 3, 5
TYPE_NAMES = {TYPE_TEXT: "text", TYPE_LONG: "long", TYPE_DOUBLE: "double", TYPE_DATE: "date"}

BYTE_ORDERS = {101: "<", 102: ">"}

# The 62-byte data-point record: field, struct code.
RECORD_FIELDS = [
    ("NodeNumber", "i"), ("ElementNumber", "i"), ("link", "q"), ("GroupNumber", "h"),
    ("Temperature", "f"), ("BiaxialityRatio", "f"), ("BiaxialitySD", "f"), ("MostPopAngle", "f"),
    ("AngleSpread", "f"), ("BiaxialityGate", "f"), ("ElementType", "h"), ("ElementLocation", "h"),
    ("ActualMinimum", "f"), ("ActualMaximum", "f"), ("MaxStress", "f"), ("Stats", "h"), ("reserved", "h"),
]
RECORD_FORMAT = "".join(code for _, code in RECORD_FIELDS)

ELEMENT_TYPES = {0: "0: Unknown", 1: "1: Shell"}
ELEMENT_LOCATIONS = {0: "0: Unknown", 1: "1: Bottom", 2: "2: Mid", 3: "3: Top"}


class FormatError(Exception):
    pass


def _crc32c_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc32c_table()


def crc32c(data, crc=0):
    """CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value
    and final XOR 0xFFFFFFFF."""
    crc ^= 0xFFFFFFFF
    for byte in data:
        crc = _TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def _u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def _u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def _i32(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


def _i64(data, offset):
    return struct.unpack_from("<q", data, offset)[0]


def decode_header(data):
    if len(data) < HEADER_SIZE:
        raise FormatError(f"file of {len(data)} bytes is shorter than a header record")
    record = data[:HEADER_SIZE]
    if record[0:8] != b"KORHDR\r\n":
        raise FormatError("bad header signature")
    if _u16(record, 8) != 1:
        raise FormatError("header record format version is not 1")
    if _u16(record, 10) != HEADER_SIZE:
        raise FormatError("header record size is not 512")
    if crc32c(record[:508]) != _u32(record, 508):
        raise FormatError("header record checksum mismatch")
    if _i32(record, 12) != FILE_ID:
        raise FormatError("file identifier is not 88")
    heading_length = record[262]
    if heading_length > 40:
        raise FormatError("user heading longer than 40 bytes")
    header = {
        "file_id": _i32(record, 12),
        "major_revision": _i32(record, 16),
        "sub_version": _i32(record, 20),
        "operating_system": _i32(record, 24),
        "creation_time": _i64(record, 32),
        "update_time": _i64(record, 40),
        "point_count": _i32(record, 228),
        "data_end": _i64(record, 240),
        "partial": _u16(record, 256),
        "data_source": _u16(record, 258),
        "user_heading": record[263:263 + heading_length].decode("latin-1"),
        "worst_calculation_point": _i32(record, 368),
    }
    if header["operating_system"] not in BYTE_ORDERS:
        raise FormatError(f"operating-system code {header['operating_system']} is not 101 or 102")
    if not DATA_START <= header["data_end"] <= len(data):
        raise FormatError("dataEnd lies outside the file")
    if header["point_count"] < 0 or header["point_count"] * RECORD_SIZE > header["data_end"] - DATA_START:
        raise FormatError("pointCount does not fit the data area")
    return header


def decode_histogram(data, offset, end):
    """The histogram form at `offset`, which must end exactly at `end`."""
    if end - offset < HISTOGRAM_MIN:
        raise FormatError(f"histogram at {offset} is shorter than {HISTOGRAM_MIN} bytes")
    if data[offset:offset + 4] != b"KHST":
        raise FormatError(f"bad histogram magic at {offset}")
    version, form, reserved = struct.unpack_from("<BBH", data, offset + 4)
    if (version, form, reserved) != (1, 3, 0):
        raise FormatError(f"histogram at {offset}: version {version}, form {form}, reserved {reserved}")
    range_bins, mean_bins, range_width, mean_min, mean_width, n = struct.unpack_from("<IIdddI", data, offset + 8)
    length = 48 + 12 * n
    if offset + length != end:
        raise FormatError(f"histogram at {offset} of {length} bytes does not end at {end}")
    if crc32c(data[offset:offset + length - 4]) != _u32(data, offset + length - 4):
        raise FormatError(f"histogram checksum mismatch at {offset}")
    if range_bins < 1 or mean_bins < 1 or range_bins * mean_bins >= 2 ** 32:
        raise FormatError(f"histogram at {offset} has {range_bins} x {mean_bins} bins")
    if not (math.isfinite(range_width) and range_width > 0 and math.isfinite(mean_min) and
            math.isfinite(mean_width) and (mean_width > 0 or mean_bins == 1)):
        raise FormatError(f"histogram at {offset} has a bad shape")
    cells = []
    previous = -1
    for i in range(n):
        cell, cycles = struct.unpack_from("<Id", data, offset + 44 + 12 * i)
        if cell <= previous or cell >= range_bins * mean_bins:
            raise FormatError(f"histogram at {offset}: cell {cell} out of order")
        if not math.isfinite(cycles) or cycles == 0:
            raise FormatError(f"histogram at {offset}: {cycles} cycles")
        previous = cell
        cells.append([cell // mean_bins, cell % mean_bins, cycles])
    return {"range_bins": range_bins, "range_width": range_width, "mean_bins": mean_bins,
            "mean_min": mean_min, "mean_width": mean_width, "cells": cells}


def decode_points(data, header):
    """The data points in storage order, following the links."""
    order = BYTE_ORDERS[header["operating_system"]]
    data_end = header["data_end"]
    points = []
    offset = DATA_START
    for i in range(header["point_count"]):
        if offset + RECORD_SIZE > data_end:
            raise FormatError(f"record {i} at {offset} runs past dataEnd")
        values = dict(zip((name for name, _ in RECORD_FIELDS),
                          struct.unpack_from(order + RECORD_FORMAT, data, offset)))
        link = values.pop("link")
        values.pop("reserved")
        if not offset + RECORD_SIZE + HISTOGRAM_MIN <= link <= data_end:
            raise FormatError(f"record {i} at {offset} links to {link}")
        values["ElementType"] = ELEMENT_TYPES.get(values["ElementType"], "")
        values["ElementLocation"] = ELEMENT_LOCATIONS.get(values["ElementLocation"], "")
        values["histogram"] = decode_histogram(data, offset + RECORD_SIZE, link)
        values["offset"] = offset
        points.append(values)
        offset = link
    if offset != data_end:
        raise FormatError(f"the chain of records ends at {offset}, not at dataEnd {data_end}")
    return points


class _Body:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise FormatError("data set body runs short")
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def f64(self):
        return struct.unpack("<d", self.take(8))[0]

    def text(self):
        raw = self.take(self.u32())
        if b"\0" in raw:
            raise FormatError("a text holds a zero byte")
        return raw.decode("utf-8")


def decode_data_set(data, offset):
    """The data-set form at `offset`: (data set, offset behind it)."""
    if offset + DATA_SET_MIN > len(data):
        raise FormatError(f"data set at {offset} runs past the end of the file")
    if data[offset:offset + 4] != b"KMSD":
        raise FormatError(f"bad data set magic at {offset}")
    version, flags, body_length = struct.unpack_from("<HHI", data, offset + 4)
    if (version, flags) != (1, 0):
        raise FormatError(f"data set at {offset}: version {version}, flags {flags}")
    end = offset + 12 + body_length + 4
    if end > len(data):
        raise FormatError(f"data set at {offset} claims more bytes than the file holds")
    if crc32c(data[offset:end - 4]) != _u32(data, end - 4):
        raise FormatError(f"data set checksum mismatch at {offset}")
    body = _Body(data[offset + 12:end - 4])
    result = {"data_set": body.text(), "sets": []}
    for _ in range(body.u32()):
        s = {"set": body.text(), "description": body.text(), "values": {}, "types": {}, "descriptions": {}}
        for _ in range(body.u32()):
            name = body.text()
            s["descriptions"][name] = body.text()
            key_type = body.u8()
            if key_type in (TYPE_TEXT, TYPE_DATE):
                value = body.text()
            elif key_type == TYPE_LONG:
                value = body.i32()
            elif key_type == TYPE_DOUBLE:
                value = body.f64()
                if not math.isfinite(value):
                    raise FormatError(f"key {name} holds a real that is not finite")
            else:
                raise FormatError(f"key {name} has type code {key_type}")
            if name in s["values"]:
                raise FormatError(f"key {name} appears twice")
            s["values"][name] = value
            s["types"][name] = TYPE_NAMES[key_type]
        result["sets"].append(s)
    if body.at != len(body.data):
        raise FormatError(f"bytes follow the last set of the data set at {offset}")
    return result, end


def decode_blocks(data, header):
    """The parameter block at dataEnd, then the load-case and material
    blocks that its totals announce."""
    parameter, offset = decode_data_set(data, header["data_end"])
    values = parameter["sets"][0]["values"]
    loads = []
    for _ in range(max(values["LoadCaseTotal"], 0)):
        block, offset = decode_data_set(data, offset)
        loads.append(block)
    materials = []
    for _ in range(max(values["MaterialTotal"], 0)):
        block, offset = decode_data_set(data, offset)
        materials.append(block)
    return {"parameter": parameter, "load_cases": loads, "materials": materials, "end": offset}


def decode(data):
    header = decode_header(data)
    points = decode_points(data, header)
    blocks = decode_blocks(data, header)
    return {"header_record": header, "data_points": points, **blocks}


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        decoded = decode(data)
    except FormatError as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    json.dump(decoded, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
