"""xrbtool recover: the salvage of an unfinished file and the rollback of an
interrupted update."""
import shutil


def test_salvage_of_a_file_whose_create_never_closed(xrbtool, files, tmp_path):
    out = tmp_path / "salvaged.xrb"
    result = xrbtool("recover", files["unclosed"], out, "--description-from", files["known"])
    assert result.rc == 0, result
    size = files["unclosed"].stat().st_size
    assert result.out == (f"kept 3 data points of {files['unclosed']} in {out}; stopped at offset {size}: "
                          "the data ends there\n")
    # The points and the description are those of the file written whole.
    diff = xrbtool("diff", files["known"], out)
    assert diff.rc == 0, diff


def test_salvage_says_where_a_cut_file_stopped(xrbtool, files, tmp_path):
    cut = tmp_path / "cut.xrb"
    cut.write_bytes(files["known"].read_bytes()[:512 + 30])
    result = xrbtool("recover", cut, tmp_path / "out.xrb")
    assert result.rc == 0, result
    assert result.out.endswith("stopped at offset 512: the record there is cut short: 30 of 62 bytes\n")
    assert result.out.startswith("kept 0 data points of ")


def test_rollback_of_a_file_without_a_journal(xrbtool, files, tmp_path):
    path = tmp_path / "plain.xrb"
    shutil.copy(files["known"], path)
    before = path.read_bytes()
    result = xrbtool("recover", path)
    assert (result.rc, result.out) == (0, f"no interrupted update in {path}\n"), result
    assert path.read_bytes() == before


def test_recover_failures(xrbtool, files, tmp_path):
    result = xrbtool("recover", files["missing"], tmp_path / "out.xrb")
    assert result.rc == 2
    assert result.err.startswith(f"xrbtool: cannot salvage {files['missing']} into ")
    result = xrbtool("recover", files["known"], "--description-from", files["demo"])
    assert result.rc == 2
    assert "--description-from needs an output file" in result.err
