"""The description as mappings: types, conversions, unknown keys, the set
lists, validation, change marks and the header record values."""

import collections.abc
import io

import numpy as np

import pytest

import xrb
from conftest import sample_points, write_file

PY_TYPES = {1: str, 2: int, 3: float, 5: str}


@pytest.fixture
def f(path):
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 2
        f.parameters["MaterialTotal"] = 3
        yield f


def every_set(f):
    yield f.header
    yield f.parameters
    yield f.data
    yield from f.load_cases
    yield from f.materials


def test_values_come_as_the_python_type_of_their_key(f):
    sets = list(every_set(f))
    assert [s.set_name for s in sets] == (["XRBHeader", "XRBParameter", "XRBData"] + ["XRBLoad"] * 2 +
                                          ["XRBMaterial"] * 3)
    for s in sets:
        assert len(s) == len(s.keys()) > 0
        for key, value in s.items():
            assert type(value) is PY_TYPES[s.type(key)], (s.set_name, key)
            assert s[key] == value


def test_mapping_protocol(f):
    p = f.parameters
    assert isinstance(p, collections.abc.Mapping)
    keys = list(p)
    assert keys == p.keys()
    assert p.to_dict() == dict(zip(keys, p.values()))
    assert "LoadCaseTotal" in p and "NoSuchKey" not in p and 5 not in p
    assert p.get("NoSuchKey", "fallback") == "fallback"
    assert p.get("LoadCaseTotal") == 2
    p.update({"JobString1": "a"}, JobString2="b")
    assert (p["JobString1"], p["JobString2"]) == ("a", "b")


@pytest.mark.parametrize("key, value, read_back", [
    ("LoadCaseTotal", 7, 7),
    ("LoadCaseTotal", "12", 12),
    ("LoadCaseTotal", np.int64(9), 9),
    ("LoadCaseTotal", 4.0, 4),
    ("DesignCriterion", 75, 75.0),
    ("DesignCriterion", "12.5", 12.5),
    ("DesignCriterion", np.float32(0.5), 0.5),
    ("DesignCriterion", 0.1, 0.1),
    ("JobString1", "text with blanks", "text with blanks"),
    ("JobString1", "Grüße \u00e9", "Grüße \u00e9"),
    ("JobString1", 42, "42"),
    ("JobString1", 2**40, str(2**40)),
])
def test_assignment_converts_through_korlib(f, key, value, read_back):
    f.parameters[key] = value
    got = f.parameters[key]
    assert got == read_back and type(got) is type(read_back)


@pytest.mark.parametrize("key, value, error, code", [
    ("LoadCaseTotal", "abc", xrb.Error, "KOR_CONVERSION"),
    ("LoadCaseTotal", 2**40, xrb.Error, "KOR_CONVERSION"),
    ("LoadCaseTotal", 2.5, xrb.Error, "KOR_CONVERSION"),
    ("DesignCriterion", "fifty", xrb.Error, "KOR_CONVERSION"),
    ("NoSuchKey", 1, xrb.KeyNotFound, "KOR_NOT_FOUND"),
    ("LoadCaseTotal", True, TypeError, None),
    ("LoadCaseTotal", [1], TypeError, None),
    ("JobString1", "nul\0inside", ValueError, None),
])
def test_bad_assignments_raise_and_change_nothing(f, key, value, error, code):
    before = f.parameters.to_dict()
    with pytest.raises(error) as caught:
        f.parameters[key] = value
    if code is not None:
        assert caught.value.code == xrb.error_codes[code]
        assert caught.value.function.startswith("RFMultiSetData")
    assert f.parameters.to_dict() == before


def test_unknown_key_read_raises_a_key_error(f):
    with pytest.raises(KeyError) as caught:
        f.materials[0]["NoSuchKey"]
    assert isinstance(caught.value, xrb.KeyNotFound)
    assert "NoSuchKey" in caught.value.message


@pytest.mark.parametrize("block, key, message", [
    ("parameters", "StresUnits", "the XRBParameter set has no key 'StresUnits'; did you mean 'StressUnits'?"),
    ("parameters", "loadcasetotal", "the XRBParameter set has no key 'loadcasetotal'; did you mean 'LoadCaseTotal'?"),
    ("material", "uts", "the XRBMaterial set has no key 'uts'; did you mean 'UTS'?"),
    ("parameters", "Zzz", "the XRBParameter set has no key 'Zzz'; keys() lists the keys it has"),
])
def test_an_unknown_key_names_the_nearest_one_on_read_and_write(f, block, key, message):
    s = f.materials[0] if block == "material" else f.parameters
    for use in (lambda: s[key], lambda: s.__setitem__(key, 1)):
        with pytest.raises(xrb.KeyNotFound) as caught:
            use()
        assert str(caught.value) == message
        assert caught.value.code == xrb.error_codes["KOR_NOT_FOUND"] and caught.value.function


class TestSetLists:
    def test_length_follows_the_totals(self, f):
        assert (len(f.load_cases), len(f.materials)) == (2, 3)
        f.parameters["LoadCaseTotal"] = 5
        assert len(f.load_cases) == 5
        assert [s.name for s in f.load_cases] == [f"Load {i}" for i in range(5)]
        assert [s.name for s in f.materials] == [f"Material {i}" for i in range(3)]

    def test_negative_index_counts_from_the_end(self, f):
        f.materials[2]["MaterialName"] = "last"
        assert f.materials[-1]["MaterialName"] == "last"

    @pytest.mark.parametrize("which, index, code", [
        ("load_cases", 2, "LOAD_INDEX"),
        ("materials", 3, "MATERIAL_INDEX"),
        ("materials", -4, "MATERIAL_INDEX"),
    ])
    def test_out_of_range_raises_an_index_error(self, f, which, index, code):
        with pytest.raises(IndexError) as caught:
            getattr(f, which)[index]
        assert isinstance(caught.value, xrb.IndexOutOfRange)
        assert caught.value.code == xrb.error_codes[code]


class TestValidation:
    def test_new_file_lacks_its_totals(self, path):
        with pytest.warns(UserWarning, match="written partial"):
            with xrb.open(path, "w") as f:
                failures = f.validate()
        assert [(v.set, v.index, v.key, v.value) for v in failures] == [
            ("XRBParameter", None, "LoadCaseTotal", 0), ("XRBParameter", None, "MaterialTotal", 0)]
        assert all(v.rule for v in failures)
        with xrb.open(path) as f:
            assert f.partial != 0

    def test_failing_material_key_is_named(self, path, probe):
        # Python refuses such values where they are set; a C host may
        # store them, and validate() names them in the file it wrote.
        write_file(path, sample_points(2), materials=3)
        with xrb.open(path) as f:
            assert f.validate() == []
        probe("set", path, "1", "MaterialType", "Unobtainium")
        assert probe("set", path, "-", "CalculationType", "0: No Such Type").attrs["partial"] == "1"
        with xrb.open(path) as f:
            failures = f.validate()
        assert [(v.set, v.index, v.key, v.value) for v in failures] == [
            ("XRBParameter", None, "CalculationType", "0: No Such Type"),
            ("XRBMaterial", 1, "MaterialType", "Unobtainium")]
        assert "Steel" in failures[1].rule

    def test_complete_file_is_not_partial(self, path):
        write_file(path, sample_points(2))
        with xrb.open(path) as f:
            assert f.partial == 0
            assert f.validate() == []


class TestChangeMarks:
    def test_writing_a_key_marks_the_file(self, f):
        f.clear_modified()
        assert not f.modified
        f.load_cases[1]["LoadCaseScale"] = 2.0
        assert f.modified
        f.clear_modified()
        assert not f.modified

    def test_open_file_starts_unmodified_and_update_persists(self, path):
        write_file(path, sample_points(4))
        with xrb.open(path, "r+") as f:
            assert not f.modified
            f.parameters["JobString2"] = "updated"
            f.materials[0]["UTS"] = 512.0
            assert f.modified
        with xrb.open(path) as f:
            assert f.parameters["JobString2"] == "updated"
            assert f.materials[0]["UTS"] == 512.0
            assert len(f.points()) == 4

    @pytest.mark.parametrize("change, words", [
        (lambda f: f.parameters.__setitem__("JobString2", "never stored"), "cannot set 'JobString2'"),
        (lambda f: f.parameters.update(JobString2="never stored"), "cannot set 'JobString2'"),
        (lambda f: f.load_cases[0].__setitem__("LoadCaseName", "x"), "of the XRBLoad set"),
        (lambda f: f.materials[0].__setitem__("UTS", 512.0), "cannot set 'UTS' of the XRBMaterial set"),
        (lambda f: f.header.__setitem__("NumberOfNodes", 9), "of the XRBHeader set"),
        (lambda f: setattr(f, "user_heading", "never stored"), "cannot set user_heading"),
        (lambda f: setattr(f, "data_source", 3), "cannot set data_source"),
        (lambda f: setattr(f, "worst_point", 3), "cannot set worst_point"),
        (lambda f: f.save(), "cannot save the file"),
        (lambda f: f.append(sample_points(1)), "cannot append data points"),
    ])
    def test_read_mode_refuses_changes(self, path, change, words):
        write_file(path, sample_points(4))
        before = path.read_bytes()
        with xrb.open(path, "r") as f:
            with pytest.raises(xrb.ReadOnlyError) as caught:
                change(f)
            assert f.parameters["JobString2"] == ""
        assert words in caught.value.message and "read-only (mode 'r')" in caught.value.message
        assert isinstance(caught.value, io.UnsupportedOperation) and isinstance(caught.value, xrb.Error)
        assert path.read_bytes() == before


class TestHeaderRecordValues:
    def test_round_trip(self, path):
        with xrb.open(path, "w") as f:
            f.parameters["LoadCaseTotal"] = 1
            f.parameters["MaterialTotal"] = 1
            f.data_source = 65535
            f.user_heading = "Bracket über alles"
            f.worst_point = -17
            f.append(sample_points(6))
            assert f.point_count == 6
        with xrb.open(path) as f:
            assert (f.data_source, f.user_heading, f.worst_point) == (65535, "Bracket über alles", -17)
            assert f.point_count == f.header["NumberOfNodes"] == 6
            assert f.sub_version == f.header["MinorRevision"] == 1  # files the library creates

    @pytest.mark.parametrize("name, value, error", [
        ("data_source", 65536, ValueError),
        ("data_source", -1, ValueError),
        ("user_heading", "x" * 41, ValueError),
        ("user_heading", "é" * 21, ValueError),
        ("user_heading", 5, TypeError),
        ("worst_point", 2**31, TypeError),
    ])
    def test_out_of_range_values_raise(self, f, name, value, error):
        before = getattr(f, name)
        with pytest.raises(error):
            setattr(f, name, value)
        assert getattr(f, name) == before

    def test_longest_heading_is_kept(self, path):
        with xrb.open(path, "w") as f:
            f.user_heading = "é" * 20  # 40 bytes of UTF-8
        with xrb.open(path) as f:
            assert f.user_heading == "é" * 20
