"""points(cells=True): the points and their histogram cells from one read of
the file, equal to points() and histogram_cells() called apart, on every
selection, both byte orders and any number of threads; a damaged file
raises what the two calls raise."""

import numpy as np
import pytest

import xrb
from conftest import sample_histograms, sample_points, write_file

# The byte behind the first 62-byte record: the first histogram's magic.
FIRST_HISTOGRAM = 512 + 62
N = 40


def _as_bytes(cells):
    return (cells.start.tobytes(), cells.cell.tobytes(), cells.cycles.tobytes(), cells.shapes.tobytes())


def _apart(f, **select):
    """What points() and histogram_cells() give for the same selection."""
    points = f.points(**select)
    rows = select.get("rows")
    if "nodes" in select:
        rows = f.rows_of(select["nodes"], select["elements"])
    return points, f.histogram_cells(rows=rows)


def _assert_same(got, want):
    (points, cells), (want_points, want_cells) = got, want
    assert points.dtype == want_points.dtype
    assert len(points) == len(want_points) == len(cells)
    assert points.tobytes() == want_points.tobytes()
    assert cells.shapes.dtype == xrb.histogram_shape_dtype
    assert (cells.start.dtype, cells.cell.dtype, cells.cycles.dtype) == (np.int64, np.uint32, np.float64)
    assert _as_bytes(cells) == _as_bytes(want_cells)


SELECTIONS = {
    "every point": {},
    "a slice": {"rows": slice(3, 11)},
    "a slice from the end": {"rows": slice(-4, None)},
    "a slice past the end": {"rows": slice(38, 100)},
    "an empty slice": {"rows": slice(10, 10)},
    "listed rows": {"rows": [7, 2, 39, 2, 0]},
    "fields": {"fields": ["MaxStress", "NodeNumber"], "rows": slice(4, 9)},
}


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name", SELECTIONS)
def test_equal_to_the_two_calls(sample_file, threads, name):
    select = SELECTIONS[name]
    with xrb.open(sample_file) as f:
        want = _apart(f, **select)
    # A fresh object: the first read of the file sizes its arrays itself.
    with xrb.open(sample_file, threads=threads) as f:
        _assert_same(f.points(cells=True, **select), want)
        _assert_same(f.points(cells=True, **select), want)  # again, the sizes known


def test_nodes_and_elements_select_as_in_points(sample_file):
    with xrb.open(sample_file) as f:
        whole = f.points()
        nodes, elements = whole["NodeNumber"][[9, 0, 21]], whole["ElementNumber"][[9, 0, 21]]
        _assert_same(f.points(nodes=nodes, elements=elements, cells=True),
                     _apart(f, nodes=nodes, elements=elements))
        with pytest.raises(xrb.KeyNotFound, match="no data point has node 5 and element 5 \\(pair 1\\)"):
            f.points(nodes=[nodes[0], 5], elements=[elements[0], 5], cells=True)


def test_refusals_name_what_is_wrong(sample_file):
    with xrb.open(sample_file) as f:
        with pytest.raises(IndexError, match="row 40 \\(item 1\\) is past the last point \\(the file holds 40\\)"):
            f.points(rows=[1, 40], cells=True)
        with pytest.raises(ValueError, match="cells=True reads and checks every histogram for its cells; "
                                             "it does not go with histograms='skip'"):
            f.points(histograms="skip", cells=True)
        with pytest.raises(TypeError):
            f.points(None, None, None, None, "check", True)  # cells is a keyword


@pytest.mark.parametrize("threads", [1, 4])
def test_more_points_than_one_batch(path, threads):
    # Batches of the read are joined: every batch's values and cells land
    # behind those of the one before.
    n = 140_003
    rng = np.random.default_rng(8)
    hists = rng.integers(0, 3, (n, 2, 3)).astype(float)
    write_file(path, {"NodeNumber": np.arange(n), "Stats": np.arange(n) % 30000}, hists)
    with xrb.open(path) as f:
        want = f.points(), f.histogram_cells()
        skipped = f.points(histograms="skip")
    with xrb.open(path, threads=threads) as f:
        points, cells = f.points(cells=True)
        _assert_same((points, cells), want)
        tail, tail_cells = f.points(rows=slice(65_530, 131_080), cells=True)
    assert points.tobytes() == skipped.tobytes()
    assert points["NodeNumber"].tolist() == list(range(n))
    assert cells.start.tolist() == np.cumsum([0] + np.count_nonzero(hists, axis=(1, 2)).tolist()).tolist()
    assert cells.cycles.tolist() == hists[hists != 0].tolist()
    assert tail["NodeNumber"].tolist() == list(range(65_530, 131_080))
    assert tail_cells.cycles.tolist() == hists[65_530:131_080][hists[65_530:131_080] != 0].tolist()


@pytest.mark.parametrize("n", [0, 3])
def test_a_file_without_points_or_with_empty_histograms(path, n):
    write_file(path, {"NodeNumber": np.arange(n)}, np.zeros((n, 2, 3)))
    with xrb.open(path) as f:
        points, cells = f.points(cells=True)
        _assert_same((points, cells), _apart(f))
    assert points.dtype == xrb.point_dtype and len(points) == n
    assert cells.start.tolist() == [0] * (n + 1) and cells.cell.size == 0


def _bad_magic(data, cells):
    data[FIRST_HISTOGRAM] = ord("X")


def _changed_cycle_count(data, cells):
    # A byte of the last point's last cycle count: only the checksum tells.
    end = 512 + sum(62 + 44 + 12 * int(cells.start[i + 1] - cells.start[i]) + 4 for i in range(3))
    data[end - 4 - 1] ^= 0x01


def _broken_chain(data, cells):
    # The first record's link pointing back at itself.
    data[512 + 8:512 + 16] = (512).to_bytes(8, "little")


DAMAGE = {
    "a bad magic": (_bad_magic, "not a histogram (bad magic)"),
    "a changed cycle count": (_changed_cycle_count, "checksum mismatch"),
    "a broken chain": (_broken_chain, "its link 512 is not between the end of the smallest histogram"),
}


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("damage", DAMAGE)
def test_a_damaged_file_raises_what_the_two_calls_raise(path, threads, damage):
    change, words = DAMAGE[damage]
    write_file(path, sample_points(3), sample_histograms(3))
    with xrb.open(path) as f:
        cells = f.histogram_cells()
    data = bytearray(path.read_bytes())
    change(data, cells)
    path.write_bytes(bytes(data))
    raised = []
    for call in (lambda f: f.points(histograms="check"), lambda f: f.histogram_cells(),
                 lambda f: f.points(cells=True)):
        with xrb.open(path, threads=threads) as f:
            for _ in range(2):  # the same on a second attempt
                with pytest.raises(xrb.Error) as caught:
                    call(f)
                assert words in caught.value.message
                raised.append((type(caught.value), caught.value.message))
    assert raised[4:] == raised[:2] == raised[2:4]
    # The same error on one thread and on four.
    with xrb.open(path, threads=1 if threads == 4 else 4) as f:
        with pytest.raises(xrb.Error) as caught:
            f.points(cells=True)
    assert (type(caught.value), caught.value.message) == raised[0]
