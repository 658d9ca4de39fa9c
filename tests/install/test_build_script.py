"""build.sh: the jobs it is given and what each job builds, seen through
stand-ins for cmake, ctest and dpkg-query that record their arguments."""
import os
import pathlib
import stat
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Each stand-in appends its name and arguments to $CALLS, one line a call.
# cmake --build leaves a tool behind that prints what it was asked.
STANDINS = {
    "cmake": r"""#!/bin/sh
echo "cmake $*" >> "$CALLS"
if [ "$1" = "--build" ]; then
    mkdir -p "$2/tools"
    printf '#!/bin/sh\necho "xrbtool $*" >> "$CALLS"\n' > "$2/tools/xrbtool"
    chmod +x "$2/tools/xrbtool"
fi
""",
    "ctest": '#!/bin/sh\necho "ctest $*" >> "$CALLS"\n',
    "dpkg-query": '#!/bin/sh\necho "install ok installed"\n',
}


def run_build_script(tmp_path, job, jobs):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    for name, text in STANDINS.items():
        path = bin_dir / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    calls = tmp_path / "calls"
    calls.write_text("")
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", CALLS=str(calls),
               XRBLIB_BUILD_DIR=str(tmp_path / "build"))
    env.pop("XRBLIB_JOBS", None)
    if jobs is not None:
        env["XRBLIB_JOBS"] = jobs
    args = [str(ROOT / "build.sh"), job] + ([str(tmp_path / "sample.xrb")] if job == "demo" else [])
    done = subprocess.run(args, capture_output=True, text=True, env=env)
    return done, calls.read_text().splitlines()


PARTS = ["TESTS", "PYTHON", "BENCH", "EXAMPLES"]


@pytest.mark.parametrize("job, jobs, switch, target", [
    ("demo", "3", "OFF", "--target xrbtool"),
    ("demo", "1", "OFF", "--target xrbtool"),
    ("test", "3", "ON", None),
    ("test", "12", "ON", None),
])
def test_each_job_builds_its_parts_with_the_jobs_given(tmp_path, job, jobs, switch, target):
    done, calls = run_build_script(tmp_path, job, jobs)
    assert done.returncode == 0, done.stderr
    configure = [c for c in calls if c.startswith("cmake -S ")]
    build = [c for c in calls if c.startswith("cmake --build ")]
    assert len(configure) == 1 and len(build) == 1, calls
    for part in PARTS:
        assert f"-DXRBLIB_BUILD_{part}={switch}" in configure[0].split(), configure
    words = build[0].split()
    assert words[words.index("-j") + 1] == jobs
    if target:
        assert target in build[0]
    else:
        assert "--target" not in build[0]
        test_runs = [c.split() for c in calls if c.startswith("ctest ")]
        assert len(test_runs) == 1 and test_runs[0][test_runs[0].index("-j") + 1] == jobs
    if job == "demo":
        assert any(c.startswith(f"xrbtool demo {tmp_path / 'sample.xrb'} ") for c in calls), calls


def test_jobs_default_to_the_cores(tmp_path):
    done, calls = run_build_script(tmp_path, "demo", None)
    assert done.returncode == 0, done.stderr
    build = next(c.split() for c in calls if c.startswith("cmake --build "))
    assert build[build.index("-j") + 1] == str(len(os.sched_getaffinity(0)))


@pytest.mark.parametrize("jobs", ["0", "-2", "four", "2x", "04"])
def test_a_bad_job_count_is_refused_before_anything_runs(tmp_path, jobs):
    done, calls = run_build_script(tmp_path, "demo", jobs)
    assert done.returncode == 2
    assert done.stderr == f"XRBLIB_JOBS must be a whole number of 1 or more, not '{jobs}'\n"
    assert calls == []
