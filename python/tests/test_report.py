"""The HTML report: self-contained, the expected sections, tables and
figures with quantity and unit, and rendered by headless chromium without
console errors."""

import html
import html.parser
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import xrb
from conftest import sample_points, write_file

pytest.importorskip("matplotlib")
import xrb.fatigue as fat  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class Page(html.parser.HTMLParser):
    """Element ids, table rows by table id, texts, and every URL the page names."""

    def __init__(self, text):
        super().__init__()
        self.ids, self.urls, self.tags, self.text = set(), [], [], []
        self.rows = {}
        self._table = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        for name in ("src", "href", "xlink:href", "data", "action"):
            if name in attrs:
                self.urls.append(attrs[name])
        if tag == "table":
            self._table = attrs.get("id")
            self.rows[self._table] = []
        elif tag == "tr" and self._table is not None:
            self.rows[self._table].append([])

    def handle_data(self, data):
        self.text.append(data)
        if self._table is not None and self.rows[self._table] and self.lasttag in ("td", "th"):
            self.rows[self._table][-1].append(data)

    def handle_endtag(self, tag):
        if tag == "table":
            self._table = None


def run_report(*args):
    return subprocess.run([sys.executable, "-m", "xrb.report", *map(str, args)], capture_output=True, text=True)


@pytest.fixture
def results(tmp_path):
    path = tmp_path / "bracket.xrb"
    points = sample_points(40)
    points["MaxStress"] = np.abs(points["MaxStress"]) + 10.0
    rng = np.random.default_rng(7)
    hists = rng.random((40, 4, 3)) * 1000.0
    hists[hists < 300.0] = 0.0
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 2
        f.parameters["MaterialTotal"] = 1
        f.parameters["StressUnits"] = "2: KSI"
        f.parameters["EquivUnits"] = "miles"
        f.parameters["NumberEquivUnits"] = 250.0
        f.user_heading = "Bracket <rev B>"
        f.load_cases[1]["LoadCaseName"] = "Pothole & kerb"
        f.materials[0]["UTS"] = 900.0
        f.append(points, hists)
    return path


def assert_self_contained(page):
    assert "script" not in page.tags and "link" not in page.tags and "img" not in page.tags
    for url in page.urls:
        assert url.startswith(("#", "data:")), url


def test_report_with_a_curve(results, tmp_path):
    out = tmp_path / "r.html"
    done = run_report(results, "-o", out, "--curve", "300,-0.12", "--correction", "none", "--worst", 6)
    assert done.returncode == 0, done.stderr
    page = Page(out.read_text(encoding="utf-8"))
    assert_self_contained(page)
    for ident in ("summary", "description", "counts", "load-cases", "materials", "worst-table",
                  "figure-max-stress", "figure-damage", "figure-life", "figure-worst-histogram"):
        assert ident in page.ids, ident
    text = "".join(page.text)
    assert "Bracket <rev B>" in text and "Pothole & kerb" in text
    for axis in ("Maximum stress [KSI]", "Stress range [KSI]", "Mean stress [KSI]", "log10 of life [miles]"):
        assert axis in text, axis
    header, *rows = page.rows["worst-table"]
    assert header[-3:] == ["Maximum stress [KSI]", "Damage", "Life [miles]"]
    want = fat.worst(results, fat.Curve(300, -0.12), 6, correction="none")
    assert [int(r[1]) for r in rows] == want["row"].tolist()
    assert [int(r[2]) for r in rows] == want["node"].tolist()
    assert [float(r[7]) for r in rows] == pytest.approx(want["damage"].tolist(), rel=1e-5)
    assert [float(r[8]) for r in rows] == pytest.approx(want["life"].tolist(), rel=1e-5)
    with xrb.open(results) as f:
        top = f.histogram_cells(rows=want["row"][:1]).cycles.sum()
    assert f"Node {want['node'][0]}, element {want['element'][0]}: {top:g} cycles" in text
    counts = dict(r for r in page.rows["counts"][1:])
    assert counts["Data points"] == "40" and counts["Stress unit"] == "KSI" and counts["Load cases"] == "2"


def test_report_without_a_curve_ranks_by_max_stress(results, tmp_path):
    done = run_report(results, "--worst", 4)
    assert done.returncode == 0, done.stderr
    out = results.with_suffix(".html")
    page = Page(out.read_text(encoding="utf-8"))
    assert "figure-damage" not in page.ids and "figure-max-stress" in page.ids
    with xrb.open(results) as f:
        stress = f.points()["MaxStress"]
    header, *rows = page.rows["worst-table"]
    assert header[-1] == "Maximum stress [KSI]"
    assert [int(r[1]) for r in rows] == np.argsort(-stress, kind="stable")[:4].tolist()


def test_a_histogram_of_one_mean_bin_is_drawn_over_the_range(tmp_path):
    path = write_file(tmp_path / "one.xrb", {"NodeNumber": [1, 2], "MaxStress": [5.0, 9.0]},
                      [np.ones((3, 1)), np.arange(1.0, 5.0)[:, None]])
    assert run_report(path, "-o", tmp_path / "one.html").returncode == 0
    page = Page((tmp_path / "one.html").read_text(encoding="utf-8"))
    text = "".join(page.text)
    assert "figure-worst-histogram" in page.ids and "Stress range [MPa]" in text and "Mean stress" not in text
    assert "row 1, node 2" in text and "Node 2, element 0: 10 cycles" in text


def test_empty_file_and_bad_input(tmp_path):
    empty = write_file(tmp_path / "empty.xrb", sample_points(0))
    done = run_report(empty, "-o", tmp_path / "e.html", "--curve", "300,-0.1")
    assert done.returncode == 0, done.stderr
    page = Page((tmp_path / "e.html").read_text(encoding="utf-8"))
    assert "The file holds no data points." in "".join(page.text) and "figure-max-stress" not in page.ids
    cases = [([tmp_path / "missing.xrb"], 1, "missing.xrb"), ([empty, "--worst", "-1"], 2, "--worst must be"),
             ([empty, "--curve", "1"], 2, "a curve is"),
             ([tmp_path / "missing.xrb", "-o", tmp_path / "r.pdf"], 2, "is not an HTML file name (.html or .htm)"),
             ([empty, "--curve", "300,-0.1", "--correction", "walker"], 2, "has 0 parameters"),
             ([empty, "--curve", "300,-0.1", "--miner", "corten"], 2, "miner 'corten' is none of")]
    for args, code, message in cases:
        done = run_report(*args)
        assert done.returncode == code and message in done.stderr, (args, done.stderr)


def chromium(url, *args, profile):
    done = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
                           "--enable-logging=stderr", "--v=0", "--hide-scrollbars", *args, url],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    console = [line for line in done.stderr.splitlines() if ":CONSOLE" in line]
    return done.stdout, console


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (Debian package chromium)")
def test_chromium_renders_the_report_without_console_errors(results, tmp_path):
    out = tmp_path / "r.html"
    assert run_report(results, "-o", out, "--curve", "300,-0.12,1e7,-0.05", "--worst", 5).returncode == 0
    profile = tmp_path / "profile"
    # The console is seen: a page that logs an error shows it.
    broken = tmp_path / "broken.html"
    broken.write_text("<html><body><script>console.error('seen'); missing();</script></body></html>")
    _, console = chromium(broken.as_uri(), "--dump-dom", profile=profile)
    assert any("seen" in line for line in console) and any("missing" in line for line in console), console

    dom, console = chromium(out.as_uri(), "--dump-dom", profile=profile)
    assert console == []
    page = Page(dom)
    for ident in ("summary", "worst-table", "figure-max-stress", "figure-damage", "figure-life",
                  "figure-worst-histogram"):
        assert ident in page.ids, ident
    assert page.tags.count("svg") == 4
    assert len(page.rows["worst-table"]) == 6

    shot = tmp_path / "shot.png"
    _, console = chromium(out.as_uri(), f"--screenshot={shot}", "--window-size=1100,3000", profile=profile)
    assert console == []
    import matplotlib.image

    pixels = matplotlib.image.imread(shot)
    assert pixels.shape[:2] == (3000, 1100)
    # Not a blank page: dark text and coloured figures on the white.
    dark = (pixels[..., :3].mean(axis=2) < 0.3).mean()
    assert 0.001 < dark < 0.5, dark
    if os.environ.get("XRB_KEEP_SCREENSHOT"):
        shutil.copy(shot, os.environ["XRB_KEEP_SCREENSHOT"])


MARKUP = r"$\frac{$ MPa$^{2}$ <b>&amp;"


def test_file_text_is_shown_never_interpreted(tmp_path):
    """Markup in the file's free texts (mathtext, HTML) reaches the page as
    the same characters: escaped in the HTML, literal in the pictures; a
    text that mathtext cannot parse does not stop the page."""
    path = tmp_path / "markup.xrb"
    points = sample_points(6)
    points["MaxStress"] = np.abs(points["MaxStress"]) + 10.0
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.parameters["EquivUnits"] = MARKUP
        f.user_heading = "$x^2$ <i>"
        f.materials[0]["MaterialName"] = "$\\alpha$ & <steel>"
        f.append(points, [np.full((3, 2), 50.0)] * 6)
    out = tmp_path / "markup.html"
    done = run_report(path, "-o", out, "--curve", "300,-0.12", "--correction", "none")
    assert done.returncode == 0, done.stderr
    source = out.read_text(encoding="utf-8")
    page = Page(source)
    assert_self_contained(page)
    text = "".join(page.text)
    assert "figure-life" in page.ids
    assert f"log10 of life [{MARKUP}]" in text  # the axis, as SVG text
    assert f"Life [{MARKUP}]" in text  # the table head
    assert "$x^2$ <i>" in text and "$\\alpha$ & <steel>" in text
    assert "<i>" not in source and "<steel>" not in source and "<b>" not in source


def test_the_page_is_bounded_and_says_what_it_leaves_out(tmp_path, monkeypatch):
    import xrb.report as report

    monkeypatch.setattr(report, "TABLE_ROWS", 5)
    path = write_file(tmp_path / "many.xrb", sample_points(12), loads=7, materials=9)
    page = Page(report.report(path, worst=11))
    for table, total in (("load-cases", 7), ("materials", 9), ("worst-table", 11)):
        assert len(page.rows[table]) == 1 + 5, table  # the head and 5 rows
    text = "".join(page.text)
    for what, total, section in (("load cases", 7, "loads"), ("materials", 9, "materials")):
        assert (f"The first 5 of {total} {what} are shown; {total - 5} are left out. "
                f"xrbtool dump many.xrb --section {section} lists them all.") in text
    assert "The first 5 of 11 worst locations are shown; 6 are left out." in text
    assert "The first 5 of" in text and "parameters are shown" in text


@pytest.mark.parametrize("cells, merged", [
    ([(65534, 65534, 3.0)], ""),
    ([(0, 0, 1.0), (65534, 65534, 2.0)], " (bins merged by 512 x 512)"),
])
def test_a_heat_map_of_many_bins_costs_what_its_cells_cost(tmp_path, cells, merged):
    hist = xrb.Histogram(65535, 1.0, 65535, 0.0, 1.0)
    for r, m, c in cells:
        hist[(r, m)] = c
    path = write_file(tmp_path / "wide.xrb", sample_points(1), [hist])
    import xrb.report as report

    page = report.report(path)
    assert len(page) < 400_000
    total = sum(c for _, _, c in cells)
    assert f": {total:g} cycles in 65535 x 65535 bins{merged}" in "".join(Page(page).text)
# File texts that would be markup if they reached the page unescaped.
HOSTILE = {
    "heading": "<script>document.title='pwned'</script>",
    "job": "<img src=x onerror=\"document.title='pwned'\">",
    "load": "</td></tr></table><h1 id=\"injected\">load</h1>",
    "material": "<b id=\"bold\">AlMg</b> & <i>co</i>",
    "group": "<svg onload=\"document.title='pwned'\"><a href=\"https://example.com/\">x</a>",
}


class OutsideFigures(Page):
    """A Page of what lies outside the inline SVG figures (whose element
    ids matplotlib draws at random)."""

    def __init__(self, text):
        self._svg = 0
        super().__init__(text)

    def handle_starttag(self, tag, attrs):
        if tag == "svg" or self._svg:
            self._svg += 1
            return
        super().handle_starttag(tag, attrs)

    def handle_startendtag(self, tag, attrs):
        if not self._svg:
            super().handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if self._svg:
            self._svg -= 1
            return
        super().handle_endtag(tag)


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (Debian package chromium)")
def test_file_texts_in_the_tables_never_become_elements(results, tmp_path):
    with xrb.open(results, "r+") as f:
        f.user_heading = HOSTILE["heading"]
        f.parameters["JobString1"] = HOSTILE["job"]
        f.load_cases[0]["LoadCaseName"] = HOSTILE["load"]
        f.materials[0]["MaterialName"] = HOSTILE["material"]
        f.materials[0]["GroupName"] = HOSTILE["group"]
    out = tmp_path / "hostile.html"
    done = run_report(results, "-o", out, "--curve", "300,-0.12", "--worst", 5)
    assert done.returncode == 0, done.stderr
    clean = tmp_path / "clean.html"
    with xrb.open(results, "r+") as f:
        f.user_heading = "Bracket"
        f.parameters["JobString1"] = "job"
        f.load_cases[0]["LoadCaseName"] = "load"
        f.materials[0]["MaterialName"] = "AlMg"
        f.materials[0]["GroupName"] = "group"
    assert run_report(results, "-o", clean, "--curve", "300,-0.12", "--worst", 5).returncode == 0
    profile = tmp_path / "profile"
    dom, console = chromium(out.as_uri(), "--dump-dom", profile=profile)
    assert console == []
    hostile = OutsideFigures(dom)
    plain = OutsideFigures(chromium(clean.as_uri(), "--dump-dom", profile=profile)[0])
    # The same elements as the page of harmless texts: nothing of the file
    # became a tag, an id or a link, and the title script never ran.
    assert sorted(hostile.tags) == sorted(plain.tags)
    assert hostile.ids == plain.ids and "injected" not in hostile.ids and "bold" not in hostile.ids
    assert hostile.urls == plain.urls
    title = html.unescape(dom.split("<title>", 1)[1].split("</title>", 1)[0])
    assert title == HOSTILE["heading"] + ": fatigue results"
    # Each text is shown as it is, in its table cell.
    text = "".join(hostile.text)
    for value in HOSTILE.values():
        assert value in text, value
    cells = [c for row in hostile.rows["load-cases"] for c in row]
    assert HOSTILE["load"] in cells


def test_equal_values_rank_in_row_order(tmp_path):
    # Rows 1, 3, 4 and 6 hold the same histogram and MaxStress, the largest;
    # rows 0 and 5 the same smaller ones.
    n = 8
    big, small = np.zeros((4, 3)), np.zeros((4, 3))
    big[3, 1], small[2, 1] = 40.0, 40.0
    points = sample_points(n)
    points["NodeNumber"] = [80, 70, 60, 50, 40, 30, 20, 10]  # against row order
    stress = np.array([5.0, 9.0, 1.0, 9.0, 9.0, 5.0, 9.0, 2.0])
    points["MaxStress"] = stress
    hists = [big if s == 9.0 else small if s == 5.0 else np.ones((4, 3)) * 0.5 for s in stress]
    path = write_file(tmp_path / "ties.xrb", points, hists)
    for args in ((), ("--curve", "300,-0.12", "--correction", "none")):
        out = tmp_path / "ties.html"
        done = run_report(path, "-o", out, "--worst", 6, *args)
        assert done.returncode == 0, done.stderr
        _, *rows = Page(out.read_text(encoding="utf-8")).rows["worst-table"]
        assert [int(r[1]) for r in rows] == [1, 3, 4, 6, 0, 5], args
        assert [int(r[0]) for r in rows] == [1, 2, 3, 4, 5, 6]


def test_the_report_shows_its_inputs_and_why_points_failed(results, tmp_path):
    with xrb.open(results, "r+") as f:
        f.materials[0]["UTS"] = 2.0  # the cells of mean 2.5 fail under Goodman
    out = tmp_path / "inputs.html"
    done = run_report(results, "-o", out, "--curve", "300,-0.12,1e7,-0.05", "--correction", "goodman", "--miner",
                      "haibach", "--design-criterion", "90", "--worst", 40)
    assert done.returncode == 0, done.stderr
    page = Page(out.read_text(encoding="utf-8"))
    inputs = dict(r for r in page.rows["inputs-table"][1:])
    assert inputs == {"S-N curve of material 0": "S = 300 N^-0.12 to N = 1e+07, then slope -0.05",
                      "Mean-stress correction": "Goodman", "Miner variant": "haibach",
                      "Certainty of survival [%]": "90", "Load scale": "1"}
    header, *rows = page.rows["worst-table"]
    assert header[-1] == "Why it failed"
    damage = fat.damage(results, fat.Curve(300, -0.12, 1e7, -0.05), correction="goodman", miner="haibach",
                        design_criterion=90)
    failed = {int(r[1]): r[-1] for r in rows if r[7] == "failed"}
    assert set(failed) == set(np.flatnonzero(np.isinf(damage)).tolist()) and failed
    with xrb.open(results) as f:
        cells = f.histogram_cells()
    for row, why in failed.items():
        # Each named cell is one of the point's whose mean is above UTS.
        shape = cells.shapes[row]
        cell = cells.cell[cells.start[row]:cells.start[row + 1]].astype(np.int64)
        means = shape["mean_min"] + (cell % shape["mean_bins"] + 0.5) * shape["mean_width"]
        first = int(np.flatnonzero(means >= 2.0)[0])
        k, j = divmod(int(cell[first]), int(shape["mean_bins"]))
        assert why == (f"{int((means >= 2.0).sum())} of {cell.size} cells at a mean stress at or above UTS under "
                       f"Goodman; the first: range bin {k}, mean bin {j}, mean {means[first]:g} (before the material "
                       "keys)"), (row, why)
    counts = dict(r for r in page.rows["counts"][1:])
    assert counts["Failed points"] == str(len(failed))
