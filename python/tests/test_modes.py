"""Open modes, closing, and the file as a context manager."""

import gc

import pytest

import xrb
from conftest import sample_points, write_file


@pytest.mark.parametrize("mode, number", [("r", 1), ("r+", 2), ("w", 3), ("x", 4), (1, 1), (2, 2), (3, 3), (4, 4)])
def test_modes_by_name_and_number(path, mode, number):
    if number in (1, 2):
        write_file(path, sample_points(2))
    with xrb.open(path, mode) as f:
        assert f.mode == number
        assert not f.closed
        assert f.path == str(path)


@pytest.mark.parametrize("mode, error", [("ab", ValueError), ("rb", ValueError), (0, ValueError), (5, ValueError),
                                         (True, TypeError), (None, TypeError), (1.0, TypeError)])
def test_invalid_modes(path, mode, error):
    with pytest.raises(error):
        xrb.open(path, mode)
    assert not path.exists()


def test_default_mode_reads(path):
    write_file(path, sample_points(2))
    with xrb.open(path) as f:
        assert f.mode == xrb.MODE_READ


@pytest.mark.parametrize("mode, exists", [("r", False), ("r+", False), ("x", True)])
def test_open_failures_name_the_file(path, mode, exists):
    if exists:
        write_file(path, sample_points(1))
    with pytest.raises(xrb.Error) as caught:
        xrb.open(path, mode)
    assert caught.value.code == xrb.error_codes["OPEN_FAILED"]
    assert str(path) in caught.value.message
    assert caught.value.function == "XRBBase::XRBOpen"


def test_create_truncates_an_existing_file(path):
    write_file(path, sample_points(10))
    write_file(path, sample_points(3))
    with xrb.open(path) as f:
        assert f.point_count == 3


class TestClosing:
    def test_with_block_closes(self, path):
        with xrb.open(path, "w") as f:
            f.parameters["LoadCaseTotal"] = 1
        assert f.closed
        for use in (lambda: f.parameters, lambda: f.point_count, lambda: f.modified, f.validate):
            with pytest.raises(ValueError):
                use()

    def test_sets_handed_out_refuse_use_after_close(self, path):
        with xrb.open(path, "w") as f:
            params = f.parameters
        with pytest.raises(ValueError):
            params["LoadCaseTotal"]
        with pytest.raises(ValueError):
            params["LoadCaseTotal"] = 1
        assert "closed" in repr(params)

    def test_exception_in_block_still_closes_and_writes(self, path):
        points = sample_points(5)
        with pytest.raises(RuntimeError, match="inside the block"):
            with xrb.open(path, "w") as f:
                f.parameters["LoadCaseTotal"] = 1
                f.parameters["MaterialTotal"] = 1
                f.parameters["JobString1"] = "before the failure"
                f.append(points)
                raise RuntimeError("inside the block")
        assert f.closed
        with xrb.open(path) as g:
            assert g.parameters["JobString1"] == "before the failure"
            assert g.points()["NodeNumber"].tolist() == points["NodeNumber"].tolist()

    def test_exception_in_read_block_closes(self, path):
        write_file(path, sample_points(2))
        with pytest.raises(KeyError):
            with xrb.open(path) as f:
                f.parameters["NoSuchKey"]
        assert f.closed

    def test_close_is_idempotent(self, path):
        f = xrb.open(path, "w")
        f.close()
        f.close()
        assert f.closed

    def test_dropped_file_is_closed_and_written(self, path):
        f = xrb.open(path, "w")
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append(sample_points(4))
        del f
        gc.collect()
        with xrb.open(path) as g:
            assert g.point_count == 4

    def test_save_keeps_the_file_open(self, path):
        write_file(path, sample_points(3))
        with xrb.open(path, "r+") as f:
            f.parameters["JobString1"] = "saved"
            f.save()
            assert not f.closed
            assert len(f.points()) == 3
            f.parameters["JobString2"] = "after the save"
        with xrb.open(path) as g:
            assert (g.parameters["JobString1"], g.parameters["JobString2"]) == ("saved", "after the save")
            assert len(g.points()) == 3

    def test_append_after_save(self, path):
        first, second = sample_points(4, seed=1), sample_points(3, seed=2)
        with xrb.open(path, "w") as f:
            f.parameters["LoadCaseTotal"] = 1
            f.parameters["MaterialTotal"] = 1
            f.append(first)
            f.save()
            f.append(second)
        with xrb.open(path) as g:
            nodes = g.points()["NodeNumber"].tolist()
            assert g.parameters["LoadCaseTotal"] == 1
        assert nodes == first["NodeNumber"].tolist() + second["NodeNumber"].tolist()

    def test_several_files_at_once(self, tmp_path):
        a = write_file(tmp_path / "a.xrb", sample_points(3, seed=1))
        b = write_file(tmp_path / "b.xrb", sample_points(5, seed=2))
        with xrb.open(a) as fa, xrb.open(b) as fb:
            assert (len(fa.points()), len(fb.points())) == (3, 5)
            assert repr(fa) == f"<xrb.File '{a}' mode 'r'>"
        assert repr(fa).endswith("closed>")
