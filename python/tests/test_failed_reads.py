"""A read that fails on a damaged histogram raises with the histogram's own
complaint, again and again, and keeps no reference on the data set."""

import pytest

import xrb
from conftest import sample_histograms, sample_points, write_file

# The byte behind the first 62-byte record: the first histogram's magic.
FIRST_HISTOGRAM = 512 + 62


@pytest.fixture
def damaged(path):
    write_file(path, sample_points(3), sample_histograms(3))
    data = bytearray(path.read_bytes())
    data[FIRST_HISTOGRAM] = ord("X")
    path.write_bytes(bytes(data))
    return path


def test_the_sequential_read_raises_on_every_attempt(damaged):
    for _ in range(1000):
        with pytest.raises(xrb.Error) as caught:
            xrb._xrb._read_sequential(damaged)
        assert caught.value.message == "data point at row 0, offset 512, is damaged: not a histogram (bad magic)"
        assert caught.value.function == "RCXRBBase::GetDataPoint"


def test_failed_iterations_keep_no_reference_on_the_data_set(damaged):
    with xrb.open(damaged) as f:
        data = f.data
        before = data._ref_count()
        for _ in range(100):
            with pytest.raises(xrb.Error) as caught:
                for _ in f.histograms():
                    pass
            assert caught.value.message == "data point at row 0, offset 512, is damaged: not a histogram (bad magic)"
        assert data._ref_count() == before


def test_points_check_the_histograms_when_told_to(damaged):
    with xrb.open(damaged) as f:
        with pytest.raises(xrb.Error) as caught:
            f.points(histograms="check")
        assert "not a histogram (bad magic)" in caught.value.message
        skipped = f.points(histograms="skip")
        assert skipped["NodeNumber"].tolist() == sample_points(3)["NodeNumber"].tolist()


def test_points_check_what_they_return_and_no_histogram(damaged):
    # By default points() hands out the records alone: the histograms it
    # does not return are not its business, the records and links are.
    with xrb.open(damaged) as f:
        assert f.points().tobytes() == f.points(histograms="skip").tobytes()
        assert f.points()["NodeNumber"].tolist() == sample_points(3)["NodeNumber"].tolist()
        with pytest.raises(xrb.Error, match="not a histogram \\(bad magic\\)"):
            f.points(cells=True)


@pytest.mark.parametrize("link, words", [
    (512, "its link 512 is not between the end of the smallest histogram, 622, and dataEnd"),
    (10 ** 9, "its link 1000000000 is not between the end of the smallest histogram, 622, and dataEnd"),
])
def test_points_by_default_still_refuse_a_broken_link(damaged, link, words):
    data = bytearray(damaged.read_bytes())
    data[512 + 8:512 + 16] = link.to_bytes(8, "little")
    damaged.write_bytes(bytes(data))
    with xrb.open(damaged) as f:
        with pytest.raises(xrb.Error) as caught:
            f.points()
        assert words in caught.value.message


def test_skipping_the_histograms_still_reports_a_broken_chain(damaged):
    data = bytearray(damaged.read_bytes())
    # The first record's link (bytes 8 .. 15) pointing back at itself.
    data[512 + 8:512 + 16] = (512).to_bytes(8, "little")
    damaged.write_bytes(bytes(data))
    with xrb.open(damaged) as f:
        with pytest.raises(xrb.Error) as caught:
            f.points(histograms="skip")
        assert "its link 512 is not between the end of the smallest histogram" in caught.value.message


def test_skipping_the_histograms_counts_the_points_without_them(damaged):
    data = bytearray(damaged.read_bytes())
    data[FIRST_HISTOGRAM + 50] += 1  # the first histogram's count of cells
    damaged.write_bytes(bytes(data))
    with xrb.open(damaged) as f:
        with pytest.raises(IndexError, match="row 5 \\(item 1\\) is past the last point \\(the file holds 3\\)"):
            f.points(rows=[0, 5], histograms="skip")


@pytest.mark.parametrize("point", [0, 1, 2])
def test_points_find_a_changed_cycle_count_in_any_histogram(path, point):
    # A changed byte of the last cell's cycle count: only the checksum tells.
    write_file(path, sample_points(3), sample_histograms(3))
    with xrb.open(path) as f:
        cells = f.histogram_cells()
    data = bytearray(path.read_bytes())
    # The last cell's count ends 4 bytes (the checksum) before the point's end.
    end = 512 + 62 * (point + 1) + sum(44 + 12 * int(cells.start[i + 1] - cells.start[i]) + 4
                                       for i in range(point + 1))
    data[end - 4 - 1] ^= 0x01
    path.write_bytes(bytes(data))
    for _ in range(2):
        with xrb.open(path) as f:
            with pytest.raises(xrb.Error) as caught:
                f.points(histograms="check")
            assert "checksum mismatch" in caught.value.message
            assert f.points(histograms="skip")["NodeNumber"].tolist() == sample_points(3)["NodeNumber"].tolist()
