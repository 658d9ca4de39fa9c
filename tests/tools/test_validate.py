"""xrbtool validate: the rules of the parameter set and the material sets."""
import pytest


def broken(xrbtool, path):
    result = xrbtool("validate", path, "--format", "json")
    doc = result.json()
    return result.rc, doc, {(r["block"], r["key"]): (r["value"], r["rule"]) for r in doc["results"]}


def test_file_that_meets_its_rules(xrbtool, files):
    result = xrbtool("validate", files["demo"])
    assert result.rc == 0, result
    assert result.out.splitlines()[-1] == (
        "67 keys checked in the parameter set and 2 material sets: every rule holds; "
        "the header record marks the file complete")


@pytest.mark.parametrize("name, expected, partial", [
    ("rules", {("parameter", "DesignCriterion"): (150.0, "0 <= value <= 100"),
               ("material 0", "MaterialType"): ("Wood", "one of: Steel, Aluminium, Other")}, 1),
    ("partial", {("parameter", "LoadCaseTotal"): (0, "1 <= value <= 200"),
                 ("parameter", "MaterialTotal"): (0, "1 <= value <= 100")}, 1),
    ("known", {}, 0),
])
def test_broken_rules(xrbtool, files, name, expected, partial):
    rc, doc, found = broken(xrbtool, files[name])
    assert found == expected
    assert doc["broken"] == len(expected)
    assert doc["partial"] == partial
    assert rc == (1 if expected else 0)


def test_text_lists_key_value_and_rule(xrbtool, files):
    result = xrbtool("validate", files["rules"])
    assert result.rc == 1
    fails = [line.split() for line in result.out.splitlines() if line.startswith("FAIL")]
    assert fails == [
        ["FAIL", "parameter", "DesignCriterion", "=", "150.0", "rule:", "0", "<=", "value", "<=", "100"],
        ["FAIL", "material", "0", "MaterialType", "=", '"Wood"', "rule:", "one", "of:", "Steel,",
         "Aluminium,", "Other"],
    ]
    assert result.out.splitlines()[-1].endswith("2 rules broken; the header record marks the file partial")


def test_all_lists_every_key(xrbtool, files):
    doc = xrbtool("validate", files["known"], "--format", "json", "--all").json()
    assert doc["checked"] == len(doc["results"]) == 23 + 22
    rules = {r["key"]: r["rule"] for r in doc["results"] if r["block"] == "parameter"}
    assert rules["CalculationType"].startswith("one of: 1: Local Strain, 2: Component SN")
    assert rules["StressCombination"] == "not checked"
    text = xrbtool("validate", files["known"], "--all").out
    assert sum(line.startswith("pass  ") for line in text.splitlines()) == 45


def test_unreadable_file(xrbtool, files):
    assert xrbtool("validate", files["missing"]).rc == 2
