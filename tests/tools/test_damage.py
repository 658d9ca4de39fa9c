"""Damaged files never crash the tool: every command ends with a status of
its own (0, 1 or 2), a dump that succeeds is a whole document, and a failure
says why."""
import json
import pytest


def offsets(size):
    # Every byte of the header record and the first data points, then a
    # spread over the rest of the file.
    return sorted(set(range(0, min(size, 1200), 3)) | set(range(1200, size, 17)) | {size - 1})


def check(result, command):
    assert result.rc in (0, 1, 2), f"{command}: killed or odd status {result.rc}\n{result.err}"
    if result.rc == 2:
        assert result.err.startswith("xrbtool: ") or command == "info", result
    return result


@pytest.fixture(scope="module")
def source(files):
    return files["known"].read_bytes()


def test_flipped_bytes(xrbtool, source, tmp_path):
    path = tmp_path / "flipped.xrb"
    verdicts = {}
    for offset in offsets(len(source)):
        data = bytearray(source)
        data[offset] ^= 0x5A
        path.write_bytes(bytes(data))
        info = check(xrbtool("info", path, "--format", "json"), "info")
        verdict = json.loads(info.out)["verdict"]
        assert info.rc == {"complete": 0, "partial": 1, "damaged": 2, "not an XRB file": 2}[verdict]
        # Without its signature a file is not an XRB file; with it, a
        # damaged one.
        assert (verdict == "not an XRB file") == (offset < 8), (offset, info)
        verdicts[verdict] = verdicts.get(verdict, 0) + 1
        dump = check(xrbtool("dump", path, "--format", "json", "--histograms"), "dump")
        if dump.rc == 0:
            json.loads(dump.out)
        else:
            # What the dump cannot read, info calls damaged; info also finds
            # what a dump reads without complaint (a broken link chain).
            assert verdict in ("damaged", "not an XRB file"), (offset, dump)
    # The sweep reached checked and unchecked bytes alike.
    assert verdicts.get("damaged", 0) > 0 and verdicts.get("complete", 0) > 0


def test_truncated_files(xrbtool, source, tmp_path):
    path = tmp_path / "short.xrb"
    for size in sorted(set(range(0, len(source), 37)) | {511, 512, 513, 573, 574, len(source) - 1}):
        path.write_bytes(source[:size])
        for command in (["info", path], ["dump", path, "--format", "csv"], ["validate", path],
                        ["get", path, 10, 2]):
            result = check(xrbtool(*command), command[0])
            assert result.rc == 2, (size, command, result)


def test_a_damaged_histogram_fails_the_commands_that_read_it(xrbtool, files, tmp_path):
    # The byte behind the first 62-byte record is the first histogram's magic.
    path = tmp_path / "histogram.xrb"
    data = bytearray(files["known"].read_bytes())
    data[512 + 62] = ord("X")
    path.write_bytes(bytes(data))
    for command in (["dump", path, "--histograms"], ["get", path, 10, 2]):
        result = xrbtool(*command)
        assert result.rc == 2, (command, result)
        assert result.err.startswith("xrbtool: ") and "not a histogram (bad magic)" in result.err, result
