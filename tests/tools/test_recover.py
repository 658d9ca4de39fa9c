"""xrbtool recover: the salvage of an unfinished file and the rollback of an
interrupted update; the salvage never writes over its input, replaces an
existing output only with --force, and says in its exit status whether
points were lost."""
import os
import shutil

import pytest

DATA_START = 512  # the first data-point record
LINK = 8  # offset of the record's link to the next record


def test_salvage_of_a_file_whose_create_never_closed(xrbtool, files, tmp_path):
    out = tmp_path / "salvaged.xrb"
    result = xrbtool("recover", files["unclosed"], out, "--description-from", files["known"])
    assert result.rc == 0, result
    size = files["unclosed"].stat().st_size
    assert result.out == (f"kept 3 data points of {files['unclosed']} in {out}; stopped at offset {size}: "
                          f"the data ends there\ndescription: that of {files['known']}\n")
    # The points and the description are those of the file written whole.
    diff = xrbtool("diff", files["known"], out)
    assert diff.rc == 0, diff


def test_salvage_says_where_a_cut_file_stopped(xrbtool, files, tmp_path):
    cut = tmp_path / "cut.xrb"
    cut.write_bytes(files["known"].read_bytes()[:512 + 30])
    out = tmp_path / "out.xrb"
    result = xrbtool("recover", cut, out)
    assert result.rc == 1, result
    lines = result.out.splitlines()
    assert lines[0].startswith("kept 0 data points of ")
    assert lines[0].endswith("stopped at offset 512: the record there is cut short: 30 of 62 bytes")
    assert lines[1] == "lost row 0 at offset 512 (30 bytes): the data area ends 30 bytes into its record"
    assert lines[2] == "lost 3 data points of the 3 the header record counts"
    assert lines[3].startswith("description: lost (") and lines[3].endswith(
        f"); {out} holds the schema defaults; --description-from FILE gives it the description of FILE")


def test_a_file_that_counts_no_points_cut_inside_a_record_is_damaged(xrbtool, files, tmp_path):
    # The unclosed file's header counts no points, so only the walk's end
    # tells that the third record is cut 30 bytes in.
    data = files["unclosed"].read_bytes()
    second = int.from_bytes(data[DATA_START + LINK:DATA_START + LINK + 8], "little")
    third = int.from_bytes(data[second + LINK:second + LINK + 8], "little")
    cut = tmp_path / "cut.xrb"
    cut.write_bytes(data[:third + 30])
    out = tmp_path / "out.xrb"
    result = xrbtool("recover", cut, out, "--description-from", files["known"])
    assert result.rc == 1, result
    assert result.out.splitlines()[0] == (f"kept 2 data points of {cut} in {out}; stopped at offset {third}: "
                                          "the record there is cut short: 30 of 62 bytes")


# (what, where the known file is cut, what is damaged, exit status, points kept)
@pytest.mark.parametrize("name, cut, damage, rc, kept", [
    ("whole file", None, None, 0, 3),
    ("cut behind the first point", "first", None, 1, 1),
    ("cut at byte 300", 300, None, 1, 0),
    ("cut at byte 512", 512, None, 1, 0),
    ("a damaged second histogram", None, "second", 1, 2),
])
def test_exit_status_says_whether_points_were_lost(xrbtool, files, tmp_path, name, cut, damage, rc, kept):
    data = bytearray(files["known"].read_bytes())
    links = []
    at = DATA_START
    for _ in range(3):
        links.append(int.from_bytes(data[at + LINK:at + LINK + 8], "little"))
        at = links[-1]
    if cut == "first":
        cut = links[0]
    if cut is not None:
        data = data[:cut]
    if damage == "second":
        data[links[1] - 2] ^= 0x40  # in the checksum of the second histogram
    broken = tmp_path / "broken.xrb"
    broken.write_bytes(bytes(data))
    result = xrbtool("recover", broken, tmp_path / "out.xrb")
    assert result.rc == rc, (name, result)
    first = result.out.splitlines()[0]
    assert first.startswith(f"kept {kept} data point"), (name, result)
    assert "-" not in first.split(":", 1)[1], (name, result)  # every count is a count
    if cut == 300:
        assert first.endswith("stopped at offset 300: the file ends at offset 300, inside the header area of "
                              "512 bytes: it holds no data point"), result
    elif rc == 1:
        assert f"lost {3 - kept} data point" in result.out, (name, result)
    if damage == "second":
        # The point behind the damaged one is kept; the lost row is named.
        assert result.out.splitlines()[1] == (f"lost row 1 at offset {links[0]} ({links[1] - links[0]} bytes): "
                                              "histogram is damaged (checksum mismatch)"), result


def test_the_own_description_is_kept_when_it_can_be_read(xrbtool, files, tmp_path):
    damaged = tmp_path / "damaged.xrb"
    data = bytearray(files["known"].read_bytes())
    data[int.from_bytes(data[DATA_START + LINK:DATA_START + LINK + 8], "little") - 2] ^= 0x40  # the first histogram's checksum
    damaged.write_bytes(bytes(data))
    out = tmp_path / "out.xrb"
    result = xrbtool("recover", damaged, out)
    assert result.rc == 1, result
    assert result.out.splitlines()[-1] == f"description: that of {damaged}"
    known = xrbtool("info", files["known"], "--format", "json").json()["header_record"]
    got = xrbtool("info", out, "--format", "json").json()
    assert got["header_record"]["user_heading"] == known["user_heading"]
    assert (got["load_cases"], got["materials"]) == (2, 1)


def names_of(path, tmp_path, how):
    """`path` under another name: relative, with ./, a hard link, a symlink."""
    if how == "same":
        return str(path)
    if how == "relative":
        return os.path.relpath(path)
    if how == "dot":
        return str(path.parent / "." / path.name)
    link = tmp_path / f"{how}.xrb"
    (os.link if how == "hard link" else os.symlink)(path, link)
    return str(link)


@pytest.mark.parametrize("how", ["same", "relative", "dot", "hard link", "symlink"])
@pytest.mark.parametrize("force", [False, True])
def test_recover_onto_its_own_input_is_refused(xrbtool, files, tmp_path, how, force):
    path = tmp_path / "a.xrb"
    shutil.copy(files["known"], path)
    before = path.read_bytes()
    args = ["recover", path, names_of(path, tmp_path, how)] + (["--force"] if force else [])
    result = xrbtool(*args)
    assert result.rc == 2, result
    assert "is the file being salvaged" in result.err, result
    assert path.read_bytes() == before


def test_recover_onto_the_journal_is_refused(xrbtool, files, tmp_path):
    path = tmp_path / "a.xrb"
    shutil.copy(files["known"], path)
    journal = tmp_path / "a.xrb-journal"
    journal.write_bytes(b"journal bytes")
    result = xrbtool("recover", path, journal, "--force")
    assert result.rc == 2, result
    assert "is the journal of the file being salvaged" in result.err, result
    assert journal.read_bytes() == b"journal bytes"


def test_an_existing_output_is_replaced_only_with_force(xrbtool, files, tmp_path):
    out = tmp_path / "out.xrb"
    out.write_bytes(b"keep me")
    result = xrbtool("recover", files["known"], out)
    assert result.rc == 2, result
    assert f"'{out}' exists and is kept" in result.err, result
    assert out.read_bytes() == b"keep me"
    result = xrbtool("recover", files["known"], out, "--force")
    assert result.rc == 0, result
    assert xrbtool("diff", files["known"], out).rc == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.xrb"]  # no temporary file left


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o644])
def test_the_output_gets_the_permissions_of_the_broken_file(xrbtool, files, tmp_path, mode):
    broken = tmp_path / "broken.xrb"
    shutil.copy(files["known"], broken)
    broken.chmod(mode)
    out = tmp_path / "out.xrb"
    assert xrbtool("recover", broken, out).rc == 0
    assert out.stat().st_mode & 0o777 == mode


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
    result = xrbtool("recover", files["known"], "--force")
    assert result.rc == 2
    assert "--force needs an output file" in result.err


def test_recover_and_demo_never_replace_a_file_being_written_or_a_journal_name(xrbtool, files, tmp_path):
    import fcntl

    held = tmp_path / "held.xrb"
    shutil.copy(files["known"], held)
    before = held.read_bytes()
    with open(held, "rb") as session:
        fcntl.flock(session, fcntl.LOCK_EX)  # as a writing session of the library holds it
        for args in (("recover", files["unclosed"], held, "--force"), ("demo", held, "--points", 3)):
            result = xrbtool(*args)
            assert result.rc != 0, result
            assert "held.xrb" in result.err and ("another session" in result.err or "elsewhere" in result.err), result
            assert held.read_bytes() == before, args
    journal_name = tmp_path / "known.xrb-journal"
    result = xrbtool("recover", files["unclosed"], journal_name)
    assert result.rc != 0 and "is named as the journal" in result.err, result
    assert not journal_name.exists()


def test_what_is_no_journal_at_the_journal_name_survives_recover_and_every_mode(xrbtool, files, tmp_path):
    target = tmp_path / "b.xrb"
    shutil.copy(files["known"], target)
    notes = tmp_path / "b.xrb-journal"
    notes.write_text("notes\n")
    before = target.read_bytes()
    result = xrbtool("recover", target)
    assert result.rc != 0 and "is not a journal of this library" in result.err and str(notes) in result.err, result
    assert notes.read_text() == "notes\n" and target.read_bytes() == before
    assert xrbtool("info", target).rc == 0
    assert notes.read_text() == "notes\n"
