"""Description values checked where they are set: the allowed texts of a
key of fixed choices by code, text or words in any case; limited numbers;
the warning of a close that writes a partial file."""

import re
import warnings

import numpy as np
import pytest

import xrb
from conftest import sample_points, write_file

STRESS_UNITS = "0: MPa, 1: Pascals, 2: KSI, 3: PSI, 4: kg/m^2"


@pytest.fixture
def f(path):
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 2
        yield f


def target(f, block):
    return f.parameters if block == "parameter" else f.materials[1]


@pytest.mark.parametrize("block, key, value, stored", [
    ("parameter", "StressUnits", "0: MPa", "0: MPa"),
    ("parameter", "StressUnits", "MPa", "0: MPa"),
    ("parameter", "StressUnits", "mpa", "0: MPa"),
    ("parameter", "StressUnits", "ksi", "2: KSI"),
    ("parameter", "StressUnits", "Kg/M^2", "4: kg/m^2"),
    ("parameter", "StressUnits", "3", "3: PSI"),
    ("parameter", "StressUnits", 1, "1: Pascals"),
    ("parameter", "StressUnits", np.int16(3), "3: PSI"),
    ("parameter", "StressUnits", "2: ksi", "2: KSI"),
    ("parameter", "StressDamageModel", "goodman", "Goodman"),
    ("parameter", "StressDamageModel", "GERBER", "Gerber"),
    ("parameter", "CalculationType", "material sn", "3: Material SN"),
    ("parameter", "CalculationType", 9, "9: MultiCurve SN"),
    ("parameter", "DesignCriterion", 100, 100.0),
    ("parameter", "DesignCriterion", 0.0, 0.0),
    ("parameter", "LoadCaseTotal", 200, 200),
    ("parameter", "LoadCaseTotal", "1", 1),
    ("material", "MaterialType", "aluminium", "Aluminium"),
    ("material", "MaterialSource", 6, "6: No material"),
    ("material", "SNType", "bs5400 welded", "2: BS5400 Welded"),
])
def test_allowed_values_are_stored_as_their_rule_writes_them(f, block, key, value, stored):
    s = target(f, block)
    s[key] = value
    assert s[key] == stored and type(s[key]) is type(stored)
    assert f.validate() == []


@pytest.mark.parametrize("block, key, value, message", [
    ("parameter", "StressUnits", "furlongs",
     f"StressUnits = 'furlongs' is not allowed: use one of {STRESS_UNITS}; give the code or the text, "
     "e.g. 0, 'MPa' (in any case) or '0: MPa'"),
    ("parameter", "StressUnits", 5, f"StressUnits = 5 is not allowed: use one of {STRESS_UNITS}"),
    ("parameter", "StressUnits", "5", f"StressUnits = '5' is not allowed: use one of {STRESS_UNITS}"),
    ("parameter", "StressUnits", 0.0, f"StressUnits = 0.0 is not allowed: use one of {STRESS_UNITS}"),
    ("parameter", "StressUnits", "MPa ", f"StressUnits = 'MPa ' is not allowed: use one of {STRESS_UNITS}"),
    ("parameter", "StressUnits", "0:MPa", f"StressUnits = '0:MPa' is not allowed: use one of {STRESS_UNITS}"),
    ("parameter", "StressDamageModel", "Goodmann",
     "StressDamageModel = 'Goodmann' is not allowed: use one of None, Goodman, Gerber, Interpolate; "
     "give the code or the text, e.g. 'None' (in any case)"),
    ("parameter", "DesignCriterion", 150, "DesignCriterion = 150 is out of range: it must be 0 <= value <= 100"),
    ("parameter", "DesignCriterion", -0.5, "DesignCriterion = -0.5 is out of range: it must be 0 <= value <= 100"),
    ("parameter", "LoadCaseTotal", 0, "LoadCaseTotal = 0 is out of range: it must be 1 <= value <= 200"),
    ("parameter", "LoadCaseTotal", 201, "LoadCaseTotal = 201 is out of range: it must be 1 <= value <= 200"),
    ("parameter", "MaterialTotal", "101", "MaterialTotal = '101' is out of range: it must be 1 <= value <= 100"),
    ("parameter", "LoadCaseTotal", "abc", "key 'LoadCaseTotal' is a long key and 'abc' is not a whole decimal"),
    ("material", "MaterialType", "Unobtainium",
     "MaterialType = 'Unobtainium' is not allowed: use one of Steel, Aluminium, Other"),
])
def test_refused_values_name_key_value_and_rule_and_change_nothing(f, block, key, value, message):
    s = target(f, block)
    before = s.to_dict()
    f.clear_modified()
    with pytest.raises(ValueError) as caught:
        s[key] = value
    err = caught.value
    assert isinstance(err, xrb.InvalidValue) and isinstance(err, xrb.Error)
    assert str(err).startswith(message), str(err)
    assert "xrb.DataSet" not in str(err) and "RFMultiSetData" not in str(err)
    assert not re.search(r"code -?[0-9]", str(err)) and err.detail.endswith(f"code {err.code}")
    assert s.to_dict() == before
    assert not f.modified


def test_update_checks_every_value(f):
    with pytest.raises(ValueError, match="DesignCriterion = 500"):
        f.parameters.update(StressUnits="psi", DesignCriterion=500)
    assert f.parameters["StressUnits"] == "3: PSI"
    assert f.parameters["DesignCriterion"] == 50.0


def test_a_complete_file_closes_without_a_warning(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        write_file(path, sample_points(3))
    with xrb.open(path) as f:
        assert f.partial == 0


def test_closing_a_partial_file_warns_with_every_broken_rule(path):
    with pytest.warns(UserWarning) as caught:
        with xrb.open(path, "w") as f:
            f.parameters["LoadCaseTotal"] = 2
            f.append(sample_points(2))
    assert [str(w.message) for w in caught] == [
        f"{str(path)!r} was written partial: parameter MaterialTotal = 0 breaks \"1 <= value <= 100\"; "
        "set these keys before closing the file (File.validate() lists them beforehand)"]
    with xrb.open(path) as f:
        assert f.partial != 0


def test_a_partial_material_written_by_a_c_host_is_named_at_the_next_close(path, probe):
    write_file(path, sample_points(2), materials=2)
    probe("set", path, "1", "MaterialType", "Unobtainium")
    with pytest.warns(UserWarning, match='material 1 MaterialType = "Unobtainium" breaks "one of: Steel, '):
        with xrb.open(path, "r+") as f:
            f.parameters["JobString1"] = "checked"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with xrb.open(path, "r+") as f:
            f.materials[1]["MaterialType"] = "steel"
    with xrb.open(path) as f:
        assert f.partial == 0 and f.materials[1]["MaterialType"] == "Steel"
