"""xrbtool diff: description key by key, data points by node and element."""
import pytest

from conftest import damaged_copy


def summary(result):
    return result.out.splitlines()[-1]


def test_same_seed_is_equal(xrbtool, files):
    result = xrbtool("diff", files["demo"], files["demo_same"])
    assert result.rc == 0, result
    assert result.out == "equal; 60 data points compared\n"


def test_another_seed_differs(xrbtool, files):
    result = xrbtool("diff", files["demo"], files["demo_other"], "--max", 0)
    assert result.rc == 1, result
    assert summary(result).startswith("different: ")
    assert "header record UserHeading: A \"Demo model, seed 7\", B \"Demo model, seed 8\"" in result.out


def test_close_files_exactly(xrbtool, files):
    # The same points stored in the opposite order, three reals a little apart.
    result = xrbtool("diff", files["close_a"], files["close_b"])
    assert result.rc == 1, result
    lines = result.out.splitlines()
    assert lines[:-1] == [
        "parameter DesignCriterion: A 50.0, B 50.0001",
        "node 10 element 2: Temperature A 20.5, B 20.501",
        "node 5 element 1: histogram bin (1, 0): A 3.5, B 3.535 cycles",
    ]
    assert lines[-1] == ("different: 1 description value, 2 data points (2 values), 0 only in A, "
                         "0 only in B; 3 data points compared")


@pytest.mark.parametrize("args, rc", [
    (["--abs", "0.05"], 0),      # covers 0.0001, 0.001 and 0.035
    (["--abs", "0.01"], 1),      # not the 0.035 cycles
    (["--abs", "0.0005"], 1),    # not the temperature
    # Exactly the largest difference, the cycles' (exact in binary): a
    # difference equal to the tolerance is within it.
    (["--abs", repr(3.5 * 1.01 - 3.5)], 0),
    (["--rel", "0.02"], 0),      # 0.035 / 3.535 is 1 %
    (["--rel", "0.005"], 1),
    (["--rel", "1e-4"], 1),
    (["--abs", "0.002", "--rel", "0.011"], 0),  # either tolerance suffices
])
def test_tolerances(xrbtool, files, args, rc):
    result = xrbtool("diff", files["close_a"], files["close_b"], *args)
    assert result.rc == rc, result
    assert summary(result) == ("equal; 3 data points compared" if rc == 0 else summary(result))


def test_points_and_sets_in_one_file_only(xrbtool, files):
    result = xrbtool("diff", files["apart_a"], files["apart_b"])
    assert result.rc == 1, result
    lines = result.out.splitlines()
    assert set(lines[:-1]) == {
        "parameter MaterialTotal: A 1, B 2",
        'load case 0 LoadCaseName: A "Braking", B "Cornering"',
        "material 1: only in B",
        "node 8 element -1: only in B",
        "node 7 element 9: only in A",
    }
    assert lines[-1] == ("different: 3 description values, 0 data points (0 values), 1 only in A, "
                         "1 only in B; 3 data points compared")
    # Tolerances on reals do not hide missing points or texts.
    assert xrbtool("diff", files["apart_a"], files["apart_b"], "--abs", "1e9").rc == 1


def test_description_only(xrbtool, files):
    result = xrbtool("diff", files["apart_a"], files["apart_b"], "--description-only")
    assert result.rc == 1
    assert "only in A" not in result.out and "element" not in result.out
    assert summary(result) == "different: 3 description values"
    assert xrbtool("diff", files["close_a"], files["close_b"], "--description-only", "--abs", "0.001").rc == 0


def test_max_reported(xrbtool, files):
    result = xrbtool("diff", files["apart_a"], files["apart_b"], "--max", 2)
    lines = result.out.splitlines()
    assert len(lines) == 4
    assert lines[2] == "... 3 more differences not shown (--max)"


def test_damaged_or_missing_file(xrbtool, files, tmp_path):
    damaged = damaged_copy(files["known"], tmp_path / "d.xrb", offset=300)
    assert xrbtool("diff", files["known"], damaged).rc == 2
    assert xrbtool("diff", files["missing"], files["known"]).rc == 2


def test_json_document(xrbtool, files):
    result = xrbtool("diff", files["close_a"], files["close_b"], "--format", "json")
    assert result.rc == 1, result
    doc = result.json()
    assert (doc["a"], doc["b"]) == (str(files["close_a"]), str(files["close_b"]))
    assert doc["differences"] == [
        {"kind": "description", "where": "parameter", "key": "DesignCriterion", "a": 50.0, "b": 50.0001},
        {"kind": "value", "node": 10, "element": 2, "key": "Temperature", "a": 20.5, "b": 20.501},
        {"kind": "histogram bin", "node": 5, "element": 1, "range_bin": 1, "mean_bin": 0, "a": 3.5, "b": 3.535},
    ]
    assert {k: v for k, v in doc.items() if k not in ("a", "b", "differences")} == {
        "not_shown": 0, "equal": False, "description_values": 1, "data_points": 2, "values": 2,
        "only_in_a": 0, "only_in_b": 0, "compared": 3}
    equal = xrbtool("diff", files["demo"], files["demo_same"], "--format", "json")
    assert equal.rc == 0 and equal.json()["differences"] == [] and equal.json()["equal"] is True


def test_json_points_in_one_file_and_max(xrbtool, files):
    doc = xrbtool("diff", files["apart_a"], files["apart_b"], "--format", "json").json()
    assert {"kind": "point", "node": 8, "element": -1, "only_in": "B"} in doc["differences"]
    assert {"kind": "point", "node": 7, "element": 9, "only_in": "A"} in doc["differences"]
    assert {"kind": "description", "where": "material 1", "only_in": "B"} in doc["differences"]
    assert (doc["only_in_a"], doc["only_in_b"]) == (1, 1)
    capped = xrbtool("diff", files["apart_a"], files["apart_b"], "--format", "json", "--max", 2).json()
    assert len(capped["differences"]) == 2 and capped["not_shown"] == 3
    described = xrbtool("diff", files["apart_a"], files["apart_b"], "--format", "json",
                        "--description-only").json()
    assert "compared" not in described and described["description_values"] == 3


def test_keys_in_another_order_are_the_same_keys(xrbtool, make_files, tmp_path):
    a, b = tmp_path / "a.xrb", tmp_path / "b.xrb"
    make_files("reordered", a, b)
    result = xrbtool("diff", a, b)
    assert (result.rc, result.out) == (0, "equal; 3 data points compared\n"), result
    # Against a file without them, each is in one file only.
    other = tmp_path / "known.xrb"
    make_files("known", other)
    result = xrbtool("diff", b, other, "--format", "json")
    assert result.rc == 1, result
    only = sorted(d.get("key", "") for d in result.json()["differences"]
                  if d["kind"] == "description" and d.get("only_in") == "A" and d["where"] == "parameter")
    assert only == ["k0000000", "k0000001", "k0000002"], result.out
