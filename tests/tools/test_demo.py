"""xrbtool demo: a realistic sample, the same for the same seed."""
import collections
import json
import os
import pathlib
import subprocess
import sys

import pytest


@pytest.fixture(scope="module")
def demo_doc(xrbtool, tmp_path_factory):
    path = tmp_path_factory.mktemp("demo") / "four.xrb"
    result = xrbtool("demo", path, "--points", 400, "--load-cases", 5, "--materials", 4, "--seed", 3)
    assert result.rc == 0, result
    assert result.out.startswith(f"wrote {path}: 400 data points, 5 load cases, 4 materials, ")
    dump = xrbtool("dump", path, "--format", "json", "--histograms")
    assert dump.rc == 0, dump
    return path, dump.json()


def test_counts_and_verdict(xrbtool, demo_doc):
    path, doc = demo_doc
    info = xrbtool("info", path, "--format", "json").json()
    assert info["verdict"] == "complete"
    assert (info["header_record"]["point_count"], info["load_cases"], info["materials"]) == (400, 5, 4)
    assert len(doc["data_points"]) == 400
    assert xrbtool("validate", path).rc == 0


def test_description_is_filled(demo_doc):
    _, doc = demo_doc
    names = [s["values"]["LoadCaseName"] for s in doc["load_cases"]]
    assert len(set(names)) == 5 and all(names)
    assert [s["values"]["LoadCaseID"] for s in doc["load_cases"]] == [1, 2, 3, 4, 5]
    materials = [s["values"] for s in doc["materials"]]
    assert len({m["MaterialName"] for m in materials}) == 4
    assert all(m["UTS"] > 0 and m["E"] > 0 for m in materials)


def test_mesh_numbering(demo_doc):
    _, doc = demo_doc
    points = doc["data_points"]
    pairs = [(p["NodeNumber"], p["ElementNumber"]) for p in points]
    assert len(set(pairs)) == len(pairs)  # no location twice
    assert (1, 1) in pairs  # group 1 starts at node 1, element 1
    groups = collections.defaultdict(list)
    for p in points:
        groups[p["GroupNumber"]].append(p)
    assert sorted(groups) == [1, 2, 3, 4]
    assert all(len(g) == 100 for g in groups.values())
    for number, group in groups.items():
        types = {p["ElementType"] for p in group}
        # Odd groups are shell parts (4 nodes an element), even ones solid (8).
        assert types == ({"1: Shell"} if number % 2 else {"0: Unknown"})
        per_element = collections.Counter(p["ElementNumber"] for p in group)
        assert max(per_element.values()) == (4 if number % 2 else 8)
        if number % 2:
            assert {p["ElementLocation"] for p in group} <= {"3: Top", "1: Bottom"}
    # Each group has its own range of numbers.
    ranges = [(min(p["ElementNumber"] for p in g), max(p["ElementNumber"] for p in g))
              for _, g in sorted(groups.items())]
    assert all(a[1] < b[0] for a, b in zip(ranges, ranges[1:]))


def test_values_are_plausible(demo_doc):
    _, doc = demo_doc
    for p in doc["data_points"]:
        assert p["ActualMinimum"] < 0 < p["ActualMaximum"]
        assert p["MaxStress"] == max(-p["ActualMinimum"], p["ActualMaximum"])
        assert -1.0 <= p["BiaxialityRatio"] <= 1.0
        assert -90.0 <= p["MostPopAngle"] <= 90.0
        assert 0.0 <= p["AngleSpread"] <= 90.0
        assert -50.0 < p["Temperature"] < 150.0
        assert p["Stats"] == len(p["histogram"]["cells"])


def test_histograms_have_realistic_shape(demo_doc):
    _, doc = demo_doc
    for p in doc["data_points"]:
        h = p["histogram"]
        cells = h["cells"]
        assert cells, "every point has cycles"
        total = sum(c[2] for c in cells)
        by_range = collections.Counter()
        for r, _, cycles in cells:
            by_range[r] += cycles
        top = max(by_range)
        # Most cycles are small ones ...
        low = sum(c for r, c in by_range.items() if r <= top // 4)
        assert low > 0.8 * total
        # ... the tail is sparse: the largest ranges hold a few cycles.
        assert by_range[top] <= 5
        # The largest cycle lies in the histogram: range up to max - min.
        span = p["ActualMaximum"] - p["ActualMinimum"]
        assert top * h["range_width"] <= span < h["range_bins"] * h["range_width"]
        # Means within the stress extremes.
        for _, m, _ in cells:
            assert h["mean_min"] + m * h["mean_width"] <= p["ActualMaximum"]
        # Rainflow counts half cycles.
        assert all((2 * c[2]).is_integer() for c in cells)


def test_same_seed_same_content(xrbtool, tmp_path):
    docs = []
    for name, seed in (("a", 11), ("b", 11), ("c", 12)):
        path = tmp_path / f"{name}.xrb"
        assert xrbtool("demo", path, "--points", 50, "--seed", seed).rc == 0
        doc = xrbtool("dump", path, "--format", "json", "--histograms").json()
        for key in ("creation_time", "update_time"):
            del doc["header_record"][key]
        del doc["file"]
        docs.append(doc)
    assert docs[0] == docs[1]
    assert docs[0]["data_points"] != docs[2]["data_points"]


@pytest.mark.parametrize("mean_bins", [1, 3])
def test_histogram_options(xrbtool, tmp_path, mean_bins):
    path = tmp_path / "h.xrb"
    assert xrbtool("demo", path, "--points", 5, "--range-bins", 16, "--mean-bins", mean_bins).rc == 0
    for p in xrbtool("dump", path, "--format", "json", "--histograms").json()["data_points"]:
        assert (p["histogram"]["range_bins"], p["histogram"]["mean_bins"]) == (16, mean_bins)
        assert {c[1] for c in p["histogram"]["cells"]} <= set(range(mean_bins))


def test_no_points(xrbtool, files):
    info = xrbtool("info", files["empty"], "--format", "json").json()
    assert info["header_record"]["point_count"] == 0 and info["verdict"] == "complete"


@pytest.mark.parametrize("args", [["--points", -1], ["--load-cases", 0], ["--materials", 101],
                                  ["--mean-bins", 0]])
def test_rejected_arguments(xrbtool, tmp_path, args):
    path = tmp_path / "x.xrb"
    result = xrbtool("demo", path, *args)
    assert result.rc == 2 and not path.exists()


def test_unwritable_target(xrbtool, tmp_path):
    result = xrbtool("demo", tmp_path / "no" / "such" / "dir.xrb", "--points", 1)
    assert result.rc == 2 and "cannot create" in result.err


@pytest.mark.parametrize("materials, seed", [(4, 3), (8, 5)])
def test_stresses_stay_below_each_materials_strength(xrbtool, tmp_path, materials, seed):
    path = tmp_path / "demo.xrb"
    assert xrbtool("demo", path, "--points", 800, "--materials", materials, "--seed", seed).rc == 0
    doc = xrbtool("dump", path, "--format", "json", "--histograms").json()
    uts = [m["values"]["UTS"] for m in doc["materials"]]
    for p in doc["data_points"]:
        strength = uts[p["GroupNumber"] - 1]  # group g is of material g - 1
        assert p["MaxStress"] < 0.9 * strength, p
        h = p["histogram"]
        assert all(h["mean_min"] + m * h["mean_width"] < strength for _, m, _ in h["cells"])
    # Under the file's Goodman no point fails.
    curves = [a for _ in range(materials) for a in ("--curve", "1000,-0.1")]
    damage = xrbtool("damage", path, *curves, "--format", "json")
    assert damage.rc == 0 and damage.json()["failed"] == 0, damage


def test_the_readmes_damage_example_runs_on_the_demo_file(xrbtool, tmp_path):
    root = pathlib.Path(__file__).resolve().parents[2]
    readme = (root / "README.md").read_text()
    example = next(line.split("#")[0].split() for line in readme.splitlines()
                   if line.startswith("xrbtool damage sample.xrb"))
    build = (root / "build.sh").read_text()
    demo = next(line.split('"$sample"', 1)[1].split() for line in build.splitlines()
                if '"$tool" demo "$sample"' in line)
    sample = tmp_path / "sample.xrb"
    assert xrbtool("-q", "demo", sample, *demo).rc == 0
    done = xrbtool(*example[1:2], sample, *example[3:], "--format", "json")
    assert done.rc == 0, done
    results = done.json()["results"]
    assert len(results) == 10 and not any(r["failed"] for r in results)
    damage = [r["damage"] for r in results]
    assert damage == sorted(damage, reverse=True)
    # A meaningful result: damage that a finite life shows, not 0 or failure.
    assert 1e-3 < damage[0] < 1.0 and all(d > 0 for d in damage)
    assert {r["group"] for r in results} <= {1, 2, 3, 4}
    # The same in Python, as the README writes it.
    package = os.environ.get("XRB_PYTHON_PATH")
    if not package:
        return
    block = readme.split("```python\nimport xrb.fatigue as fat\n", 1)[1].split("```", 1)[0]
    script = "import json\nimport xrb.fatigue as fat\n" + block + \
        "print(json.dumps([(int(r['row']), float(r['damage'])) for r in top]))\n"
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=package))
    assert done.returncode == 0, done.stderr
    assert [tuple(r) for r in json.loads(done.stdout)] == [(r["row"], r["damage"]) for r in results]
