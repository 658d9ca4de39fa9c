"""xrbtool get: one data point by node and element."""
import pytest

from expected import KNOWN_POINTS


@pytest.mark.parametrize("index", range(len(KNOWN_POINTS)))
def test_json_of_each_known_point(xrbtool, files, index):
    expected = KNOWN_POINTS[index]
    result = xrbtool("get", files["known"], expected["NodeNumber"], expected["ElementNumber"],
                     "--format", "json")
    assert result.rc == 0, result
    assert result.json() == expected


def test_text_with_histogram_table(xrbtool, files):
    result = xrbtool("get", files["known"], 10, 2)
    assert result.rc == 0, result
    lines = result.out.splitlines()
    assert "NodeNumber      = 10" in lines
    assert 'ElementType     = "1: Shell"' in lines
    assert "Temperature     = 20.5" in lines
    assert "histogram: 4 range bins of 50 from 0, 2 mean bins of 100 from -100" in lines
    assert "3 bins used, 1501 cycles" in lines
    table = lines[lines.index("3 bins used, 1501 cycles") + 1:]
    # Columns are the mean bin centres; rows only the range bins that hold cycles.
    assert table[0].split() == ["range", "-50", "50"]
    assert table[1].split() == ["[0,", "50)", "1000", "500.5"]
    assert table[2].split() == ["[150,", "200)", ".", "0.5"]
    assert table[3] == "(columns: mean bin centres)"


def test_range_only_histogram(xrbtool, files):
    lines = xrbtool("get", files["known"], 5, 1).out.splitlines()
    assert "histogram: 2 range bins of 25 from 0" in lines
    table = lines[lines.index("2 bins used, 15.5 cycles") + 1:]
    assert [row.split() for row in table] == [["range", "cycles"], ["[0,", "25)", "12"], ["[25,", "50)", "3.5"]]


def test_negative_element(xrbtool, files):
    result = xrbtool("get", files["apart_b"], 8, -1, "--format", "json")
    assert result.rc == 0, result
    assert (result.json()["NodeNumber"], result.json()["ElementNumber"]) == (8, -1)


@pytest.mark.parametrize("node, element", [(7, 9), (10, 1), (5, 2)])
def test_missing_point(xrbtool, files, node, element):
    result = xrbtool("get", files["known"], node, element)
    assert result.rc == 1
    assert result.out == ""
    assert f"no data point with node {node} and element {element}" in result.err


def test_damaged_file(xrbtool, files):
    result = xrbtool("get", files["unclosed"], 10, 2)
    assert result.rc == 2 and result.err.startswith(f"xrbtool: {files['unclosed']} is damaged or cut short: "
                                                     "no header record: the file was never closed after writing; "
                                                     f"run 'xrbtool recover {files['unclosed']} SALVAGED.xrb'")
