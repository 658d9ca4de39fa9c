"""Errors: korlib's record on xrb.Error, the class chosen by the code, and
damaged files that must raise rather than crash."""

import pickle

import pytest

import xrb
from conftest import sample_histograms, sample_points, write_file


def test_error_carries_the_record(path):
    with pytest.raises(xrb.Error) as caught:
        xrb.open(path, "r")
    err = caught.value
    assert err.code == xrb.error_codes["OPEN_FAILED"] < 0
    assert err.function == "XRBBase::XRBOpen"
    assert err.flag == 1
    assert err.message and err.message in str(err) and err.function in str(err)
    assert str(err.code) in str(err)


@pytest.mark.parametrize("cls, base", [(xrb.KeyNotFound, KeyError), (xrb.IndexOutOfRange, IndexError)])
def test_error_classes(cls, base):
    err = cls("no such thing", -1, "somewhere", 0)
    assert isinstance(err, xrb.Error) and isinstance(err, base)
    assert str(err) == "somewhere: no such thing (code -1)"
    again = pickle.loads(pickle.dumps(err))
    assert type(again) is cls
    assert (again.message, again.code, again.function, again.flag) == ("no such thing", -1, "somewhere", 0)


def test_earlier_errors_do_not_leak_into_later_ones(path):
    write_file(path, sample_points(2))
    with xrb.open(path) as f:
        with pytest.raises(xrb.KeyNotFound):
            f.parameters["NoSuchKey"]
        with pytest.raises(xrb.IndexOutOfRange) as caught:
            f.load_cases[5]
    assert caught.value.code == xrb.error_codes["LOAD_INDEX"]
    assert "5" in caught.value.message


def _damage_header(data):
    data[40] ^= 0xFF


def _truncate_header(data):
    del data[100:]


def _truncate_description(data):
    del data[len(data) - 30:]


def _damage_histogram(data):
    data[512 + 62 + 4] ^= 0x5A


def _truncate_points(data):
    del data[512 + 62 + 10:]


def _break_first_link(data):
    data[512 + 8:512 + 16] = (2**62).to_bytes(8, "little")


def _garbage(data):
    data[:] = bytes(range(256)) * 8


@pytest.mark.parametrize("damage", [_damage_header, _truncate_header, _truncate_description, _damage_histogram,
                                    _truncate_points, _break_first_link, _garbage])
def test_damaged_files_raise(path, damage):
    write_file(path, sample_points(20), sample_histograms(20))
    data = bytearray(path.read_bytes())
    damage(data)
    path.write_bytes(bytes(data))
    first = sample_points(20)[0]
    with pytest.raises(xrb.Error) as caught:
        with xrb.open(path) as f:
            f.points()
            for _ in f.histograms():
                pass
            f.point(int(first["NodeNumber"]), int(first["ElementNumber"]))
    # A failure that korlib or the library recorded, not a missing point.
    assert caught.value.code not in (0, xrb.error_codes["NO_DATA_POINT"])


def _read_everything(path):
    with xrb.open(path) as f:
        pts = f.points()
        for point, hist in f.histograms():
            hist.to_numpy()
            hist.range_edges
        for row in pts[:3]:
            f.point(int(row["NodeNumber"]), int(row["ElementNumber"]))
        for s in [f.header, f.parameters, *f.load_cases, *f.materials]:
            s.to_dict()
        f.validate()


def test_byte_damage_sweep_raises_or_reads(path):
    write_file(path, sample_points(5), sample_histograms(5), loads=2, materials=2)
    good = path.read_bytes()
    failures = 0
    for offset in range(0, len(good), 5):
        data = bytearray(good)
        data[offset] ^= 0xA5
        path.write_bytes(bytes(data))
        try:
            _read_everything(path)
        except xrb.Error as err:
            failures += 1
            assert err.message, offset
    # Damage is noticed somewhere: the header record and the histograms
    # carry checksums.
    assert failures > 0
