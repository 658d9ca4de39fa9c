"""Hostile descriptions in bounded memory: every tool, and an open from
Python, stays within 16 bytes of memory per byte of file, beyond what the
same command takes on a small file, on files whose description area is
made of many empty pieces: 200,000 material blocks whose set holds no key,
a parameter block of 1,000,000 empty sets, and a parameter set of
1,000,000 more keys.

The faces over the library meet hostile files too: one point whose
histogram is 20,000 x 20,000 or 65,535 x 65,535 bins with one cell (3.4 KB),
and 1,000,000 material blocks (62 MB). The xarray engine (open, load, each
variable, in both histogram forms), histogram_array, the report and
`xrbtool rainflow` with shapes past the dense bound stay within the same
bound. Their times are reported by bench/faces_bench.py, not asserted.

The peak resident set size of each run is taken from the kernel's
accounting of the child (wait4's ru_maxrss), a memory figure, not a time.
"""
import os
import subprocess
import sys

import pytest

BYTES_PER_BYTE = 16
# What a run may take beyond the same command on the small file: the
# allocator's and the kernel's rounding.
SLACK_BYTES = 8 << 20

HOSTILE = {
    "materials": ("hostile-materials", 200_000),
    "sets": ("hostile-sets", 1_000_000),
    "keys": ("hostile-keys", 1_000_000),
}


@pytest.fixture(scope="module", autouse=True)
def unsanitized_build():
    if os.environ.get("XRB_SANITIZE"):
        pytest.skip(f"the tools are built with the sanitizers {os.environ['XRB_SANITIZE']}, whose shadow memory "
                    "and quarantine are no measure of the tools' own")


@pytest.fixture(scope="module")
def hostile(tmp_path_factory, make_files):
    d = tmp_path_factory.mktemp("hostile")
    paths = {}
    for name, (kind, count) in HOSTILE.items():
        paths[name] = d / f"{name}.xrb"
        make_files(kind, paths[name], count)
    paths["small"] = d / "small.xrb"
    make_files("known", paths["small"])
    return paths


def peak_rss(args, env=None):
    """The peak resident set size of `args` run to its end, in bytes, and
    its exit status."""
    child = subprocess.Popen([str(a) for a in args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stderr.read()
    child.stderr.close()
    return usage.ru_maxrss * 1024, child.returncode  # ru_maxrss counts KiB on Linux


TOOL_COMMANDS = [
    ("info", ["info", "{f}"]),
    ("validate", ["validate", "{f}"]),
    ("validate --all", ["validate", "--all", "{f}"]),
    ("validate json", ["validate", "--format", "json", "{f}"]),
    ("dump", ["dump", "{f}"]),
    ("dump json", ["dump", "--format", "json", "{f}"]),
    ("damage", ["damage", "--curve", "1000,-0.1", "{f}"]),
    ("diff", ["diff", "{f}", "{f}"]),
    ("get", ["get", "{f}", "10", "2"]),
]


def record(row):
    """Adds a row to memory.tsv in XRB_RELIABILITY_REPORT_DIR, when it is set
    (tests/reliability/report.sh puts the table in docs/reliability.md)."""
    folder = os.environ.get("XRB_RELIABILITY_REPORT_DIR")
    if not folder:
        return
    path = os.path.join(folder, "memory.tsv")
    head = not os.path.exists(path)
    with open(path, "a") as f:
        if head:
            f.write("command\tfile\tbytes read\tpeak RSS (bytes)\tsmall file's peak (bytes)\tbytes a byte beyond it\n")
        f.write("\t".join(str(c) for c in row) + "\n")


def check_bound(what, run, hostile, name, files_read=1, exits=(0, 1, 2)):
    small, small_rc = run(hostile["small"])
    peak, rc = run(hostile[name])
    size = os.path.getsize(hostile[name]) * files_read
    bound = small + SLACK_BYTES + BYTES_PER_BYTE * size
    record([what, name, size, peak, small, f"{(peak - small) / size:.1f}"])
    print(f"{what} on {name}: {size} bytes, peak {peak} bytes ({(peak - small) / size:.1f} a byte beyond the "
          f"small file's {small}), exit {rc}")
    assert rc in exits and small_rc in (0, 1), (what, rc, small_rc)
    assert peak <= bound, (f"{what} on the {name} file took {peak} bytes at its peak, more than the "
                           f"{bound} of {BYTES_PER_BYTE} bytes a byte of its {size} beyond the {small} of a small file")


@pytest.mark.parametrize("name", list(HOSTILE))
@pytest.mark.parametrize("what, args", TOOL_COMMANDS, ids=[c[0] for c in TOOL_COMMANDS])
def test_tools_stay_within_the_bound(xrbtool_path, hostile, name, what, args):
    files_read = args.count("{f}")
    check_bound(what, lambda f: peak_rss([xrbtool_path] + [a.format(f=f) for a in args]), hostile, name,
                files_read)


@pytest.mark.parametrize("name", list(HOSTILE))
def test_a_python_open_stays_within_the_bound(hostile, name):
    package = os.environ.get("XRB_PYTHON_PATH")
    if not package:
        pytest.skip("the Python package is not built (XRB_PYTHON_PATH is not set)")
    env = dict(os.environ, PYTHONPATH=package)
    script = "import sys, xrb\nwith xrb.open(sys.argv[1]) as f:\n    f.point_count\n"
    check_bound("a Python open", lambda f: peak_rss([sys.executable, "-c", script, f], env), hostile, name)


def test_the_hostile_files_hold_what_they_claim(xrbtool, hostile):
    """The figures are about these files: each opens, with its many pieces."""
    info = xrbtool("info", hostile["materials"], "--format", "json").json()
    assert info["materials"] == 200_000 and info["verdict"] != "damaged", info
    info = xrbtool("info", hostile["sets"], "--format", "json").json()
    assert info["verdict"] != "damaged", info
    # An empty set takes at least 16 bytes: a name of 4 bytes behind its
    # length, an empty description and a key count.
    assert info["block_area_size"] >= 16 * 1_000_000, info
    dump = xrbtool("dump", hostile["keys"], "--format", "json")
    assert dump.rc == 0 and '"k0999999"' in dump.out, dump.err


FACES = {
    "histogram 20000": ("hostile-histogram", 20_000, 20_000),
    "histogram 65535": ("hostile-histogram", 65_535, 65_535),
    "materials 1000000": ("hostile-materials", 1_000_000),
}


@pytest.fixture(scope="module")
def faces(tmp_path_factory, make_files):
    d = tmp_path_factory.mktemp("faces")
    paths = {}
    for name, (kind, *counts) in FACES.items():
        paths[name] = d / f"{name.replace(' ', '-')}.xrb"
        make_files(kind, paths[name], *counts)
    paths["small"] = d / "small.xrb"
    make_files("known", paths["small"])
    return paths


# What each Python face does with the file in argv[1] (argv[2]: a folder to
# write into). What a load gives is copied, as any computation on it would:
# memory that is reserved but never written (np.zeros of a dense layout)
# counts then too.
_TOUCH = "import numpy as np\ndef touch(ds):\n    for v in ds.variables.values():\n        np.array(v.values)\n"
FACE_SCRIPTS = {
    "xarray open": "import sys, xarray as xr\nxr.open_dataset(sys.argv[1], engine='xrb').close()\n",
    "xarray load": _TOUCH + "import sys, xarray as xr\nwith xr.open_dataset(sys.argv[1], engine='xrb') as ds:\n"
                   "    touch(ds.load())\n",
    "xarray each variable": "import sys, numpy as np, xarray as xr\n"
                            "with xr.open_dataset(sys.argv[1], engine='xrb') as ds:\n"
                            "    for name in ds.variables:\n        np.array(ds[name].values)\n",
    "xarray dense load": _TOUCH + "import sys, xarray as xr\n"
                         "with xr.open_dataset(sys.argv[1], engine='xrb', histograms='dense') as ds:\n"
                         "    touch(ds.load())\n",
    "histogram_array": "import sys, numpy as np, xrb\nwith xrb.open(sys.argv[1]) as f:\n    try:\n"
                       "        np.array(f.histogram_array())\n    except ValueError:\n        pass\n",
    "report": "import os, sys, xrb.report\n"
              "xrb.report.main([sys.argv[1], '-o', os.path.join(sys.argv[2], 'page.html')])\n",
}


@pytest.mark.parametrize("name", list(FACES))
@pytest.mark.parametrize("what", list(FACE_SCRIPTS))
def test_the_python_faces_stay_within_the_bound(faces, tmp_path, name, what):
    package = os.environ.get("XRB_PYTHON_PATH")
    if not package:
        pytest.skip("the Python package is not built (XRB_PYTHON_PATH is not set)")
    env = dict(os.environ, PYTHONPATH=package, MPLBACKEND="Agg")
    check_bound(what, lambda f: peak_rss([sys.executable, "-c", FACE_SCRIPTS[what], f, tmp_path], env), faces, name,
                exits=(0,))


def test_the_report_page_is_bounded(faces, tmp_path):
    """The page of a million materials lists the first ones and says how many
    it leaves out."""
    package = os.environ.get("XRB_PYTHON_PATH")
    if not package:
        pytest.skip("the Python package is not built (XRB_PYTHON_PATH is not set)")
    env = dict(os.environ, PYTHONPATH=package, MPLBACKEND="Agg")
    page = tmp_path / "page.html"
    done = subprocess.run([sys.executable, "-m", "xrb.report", faces["materials 1000000"], "-o", page], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    text = page.read_text(encoding="utf-8")
    assert len(text) < 1_000_000
    assert "The first 1000 of 1000000 materials are shown; 999000 are left out." in text
    # The one-cell histogram of 65535 x 65535 bins is drawn, under a unit of
    # markup shown as it is.
    done = subprocess.run([sys.executable, "-m", "xrb.report", faces["histogram 65535"], "-o", page], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    text = page.read_text(encoding="utf-8")
    assert len(text) < 1_000_000 and 'id="figure-worst-histogram"' in text
    assert "3 cycles in 65535 x 65535 bins" in text
    assert "Stress range [MPa$^{2}$ $\\frac{$ &lt;b&gt;&amp;amp;]" in text


# Series of three values binned into shapes whose dense counts pass the
# bound: refused before the counts are allocated.
RAINFLOW_SHAPES = ["20000,1,20000,0,1", "100000,1,100000,0,1", "65535,1,65535,0,1"]


@pytest.mark.parametrize("shape", RAINFLOW_SHAPES)
def test_rainflow_shapes_stay_within_the_bound(xrbtool_path, tmp_path, shape):
    series = tmp_path / "series.csv"
    series.write_text("stress\n0\n10\n-5\n")

    def run(shape):
        return peak_rss([xrbtool_path, "rainflow", series, "--column", "stress", "--shape", shape, "--clip"])

    small, small_rc = run("10,1,1,0,1")
    peak, rc = run(shape)
    size = os.path.getsize(series)
    record([f"rainflow --shape {shape}", "series.csv", size, peak, small, f"{(peak - small) / size:.1f}"])
    assert small_rc == 0 and rc == 2, (small_rc, rc)
    assert peak <= small + SLACK_BYTES + BYTES_PER_BYTE * size, (shape, peak, small)
