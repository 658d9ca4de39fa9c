"""The command line itself: help, version, usage errors, progress bar."""
import os
import pathlib
import pty
import re
import subprocess

import pytest

SUBCOMMANDS = {
    "info": ["--format", "--quick"],
    "dump": ["--format", "--section", "--histograms", "--node", "--element"],
    "get": ["NODE", "ELEMENT", "--format"],
    "validate": ["--format", "--all"],
    "diff": ["--abs", "--rel", "--max", "--description-only"],
    "demo": ["--points", "--load-cases", "--materials", "--seed", "--range-bins", "--mean-bins"],
}


def test_version(xrbtool):
    result = xrbtool("--version")
    assert result.rc == 0
    # The release of the tool and the library, the build date, and the
    # library's registration with korlib: XRBLIB 100, 0, 1000.
    tool, library = re.match(r"xrbtool (\S+), xrblib (\S+) built ", result.out).groups()
    assert tool == library
    assert "(registered as XRBLIB 100.0.1000)" in result.out


@pytest.mark.parametrize("name, options", SUBCOMMANDS.items())
def test_subcommand_help(xrbtool, name, options):
    result = xrbtool(name, "--help")
    assert result.rc == 0
    assert "Exit status:" in result.out
    for option in options:
        assert option in result.out


def test_top_level_help_lists_subcommands(xrbtool):
    result = xrbtool("--help")
    assert result.rc == 0
    for name in SUBCOMMANDS:
        assert f"  {name} " in result.out


@pytest.mark.parametrize("args", [[], ["nosuch"], ["info"], ["info", "a", "b"], ["dump", "x", "--format", "xml"],
                                  ["info", "x", "--format", "csv"], ["get", "x", "1"], ["get", "x", "1", "one"],
                                  ["diff", "a", "b", "--abs", "-1"], ["dump", "x", "--section", "nosuch"]])
def test_usage_errors(xrbtool, args):
    result = xrbtool(*args)
    assert result.rc == 2
    # One line that says what was wrong and where to read more.
    assert result.err.startswith("xrbtool: ") and result.err.count("\n") == 1, result
    assert "--help)" in result.err
    assert result.out == ""


@pytest.mark.parametrize("args, message", [
    (["inf", "x"], 'unknown command "inf"; did you mean info?'),
    (["dmp", "x"], 'unknown command "dmp"; did you mean dump?'),
    (["validat", "x"], 'unknown command "validat"; did you mean validate?'),
    (["-q", "demoo", "x"], 'unknown command "demoo"; did you mean demo?'),
    # Too far from every name for a guess: the names instead.
    (["nosuch"], 'unknown command "nosuch"; the commands are info, dump, get, validate, diff, demo'),
    (["x"], 'unknown command "x"; the commands are'),
    ([], "a command is required: info, dump, get, validate, diff, demo"),
    (["diff", "a", "b", "--abs", "-1"], "--abs: must be 0 or more, not -1 (see xrbtool diff --help)"),
    (["diff", "a", "b", "--rel", "tiny"], '--rel: "tiny" is not a number'),
    (["info"], "FILE is required (see xrbtool info --help)"),
    # Option values refused in words, bounds as their shortest text.
    (["damage", "x", "--curve", "2000,-0.15", "--scale", "0"], "--scale: must be > 0, not 0 (see xrbtool damage"),
    (["damage", "x", "--curve", "2000,-0.15", "--scale", "-2.5"], "--scale: must be > 0, not -2.5 (see"),
    (["damage", "x", "--curve", "2000,-0.15", "--scale", "big"], '--scale: "big" is not a number (see'),
    (["damage", "x", "--curve", "2000,-0.15", "--target-life", "0"], "--target-life: must be > 0, not 0 (see"),
    (["damage", "x", "--curve", "2000,-0.15", "--tolerance", "1"], "--tolerance: must be in 1e-15..0.5, not 1 (see"),
    (["damage", "x", "--curve", "2000,-0.15", "--worst", "0"], "--worst: must be > 0, not 0 (see"),
    (["damage", "x", "--curve", "2000,-0.15", "--worst", "2.5"], '--worst: "2.5" is not a whole number (see'),
    (["demo", "x", "--load-cases", "201"], "--load-cases: must be in 1..200, not 201 (see xrbtool demo --help)"),
    (["demo", "x", "--materials", "0"], "--materials: must be in 1..100, not 0 (see"),
    (["demo", "x", "--range-bins", "4097"], "--range-bins: must be in 1..4096, not 4097 (see"),
    (["demo", "x", "--mean-bins", "0"], "--mean-bins: must be in 1..4096, not 0 (see"),
    (["demo", "x", "--points", "1.5"], '--points: "1.5" is not a whole number (see'),
    (["demo", "x", "--points", "200000001"], "--points: must be in 0..200000000, not 200000001 (see"),
    (["dump", "x", "--head", "-1"], "--head: must be 0 or more, not -1 (see"),
    (["diff", "a", "b", "--max", "2.5"], '--max: "2.5" is not a whole number (see'),
    # Typo help for options, as for commands.
    (["dump", "x", "--fromat", "csv"], 'unknown option "--fromat"; did you mean --format? (see xrbtool dump --help)'),
    (["info", "x", "--quik"], 'unknown option "--quik"; did you mean --quick? (see xrbtool info --help)'),
    (["--quite", "info", "x"], 'unknown option "--quite"; did you mean --quiet?'),
    (["dump", "x", "--secton=points"], 'unknown option "--secton"; did you mean --section?'),
    (["dump", "x", "--colour"], 'unknown option "--colour"; the options of dump are --help, --quiet, --verbose, '
                                "--version, --format, --section, --histograms, --node, --element, --fields, --rows, --head"),
    # A word that is no option keeps the parser's own message.
    (["info", "a", "b"], "The following argument was not expected: b (see xrbtool info --help)"),
])
def test_usage_error_messages(xrbtool, args, message):
    result = xrbtool(*args)
    assert result.rc == 2
    assert result.err.startswith("xrbtool: " + message), result


def run_with_terminal_stderr(args, stdout_too=False):
    """Runs the tool with stderr (and with `stdout_too` stdout) on a
    pseudo-terminal; gives its status and what it wrote there."""
    leader, follower = pty.openpty()
    process = subprocess.Popen([os.environ["XRBTOOL"], *map(str, args)],
                               stdout=follower if stdout_too else subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    chunks = []
    try:
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # EIO: the tool closed its end
                break
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(leader)
    return process.wait(timeout=120), b"".join(chunks).decode(errors="replace")


def test_progress_bar_only_on_a_terminal(xrbtool, tmp_path):
    path = tmp_path / "p.xrb"
    rc, terminal = run_with_terminal_stderr(["demo", path, "--points", 3000])
    assert rc == 0
    assert "writing [" in terminal and "/3000" in terminal
    rc, terminal = run_with_terminal_stderr(["dump", path, "--format", "csv"])
    assert rc == 0 and "dumping [" in terminal
    # --quiet, before or after the subcommand, silences it.
    for args in (["--quiet", "info", path], ["info", path, "-q"]):
        rc, terminal = run_with_terminal_stderr(args)
        assert rc == 0 and terminal == ""
    # A dump to the terminal shows its lines, not a bar between them; a
    # demo, whose output is one line at the end, keeps its bar.
    rc, terminal = run_with_terminal_stderr(["dump", path, "--format", "csv"], stdout_too=True)
    assert rc == 0 and "NodeNumber,ElementNumber" in terminal and "dumping [" not in terminal
    rc, terminal = run_with_terminal_stderr(["demo", path, "--points", 3000], stdout_too=True)
    assert rc == 0 and "writing [" in terminal and "wrote " in terminal
    # In a pipe nothing is drawn.
    result = xrbtool("demo", path, "--points", 3000)
    assert result.rc == 0 and result.err == ""


def _listed_subcommands(help_text):
    lines = help_text.split("Subcommands:\n", 1)[1].split("\n\n", 1)[0].splitlines()
    return [line.split()[0] for line in lines if line.startswith("  ") and not line.startswith("   ")]


def test_the_api_document_lists_every_subcommand(xrbtool):
    # docs/api.md's tool section has one row per subcommand of --help, in
    # the same order, and names the global options.
    names = _listed_subcommands(xrbtool("--help").out)
    assert len(names) >= 9 and "recover" in names and "rainflow" in names
    api = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "api.md").read_text()
    section = api.split("## The command-line tool", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| `([a-z]+)[ `]", section, re.MULTILINE)
    assert rows == names
    assert "--verbose" in section and "--quiet" in section
