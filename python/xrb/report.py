"""A report of an XRB file as one self-contained HTML page.

``python3 -m xrb.report FILE [-o report.html] [--curve SRI1,b1[,Nc1,b2]]
[--correction ...] [--worst N]`` (the analysis options of ``xrbtool
damage``) writes the header and description summary with units, the
counts, the inputs of the damage (curves, correction, Miner variant,
certainty of survival), the worst N locations (by MaxStress, or by damage
when a curve is given, ties in row order) as a table with why a failed
point failed, the distributions of MaxStress
(and of damage and life) and the histogram of the worst location as a heat
map. Pictures are inline SVG; the page loads nothing else and prints on
white paper. ``report(path, ...)`` gives the same page as a string.

The page is bounded whatever the file holds: each table shows at most
TABLE_ROWS rows and says how many it leaves out (and how to list them),
and the heat map draws the bins that hold cycles (xrb.plot.heat_map). Text
from the file is shown as it is, escaped in the HTML and never read as
mathtext in the pictures.
"""

import argparse
import html
import io
import itertools
import os
import re
import sys

import numpy as np

from . import _xrb
from ._errors import Error
from ._output import claimed
from ._progress import Progress
from ._quantities import label, unit

__all__ = ["report", "main"]

_STYLE = """
body { font-family: "DejaVu Sans", Arial, sans-serif; color: #111; background: #fff; margin: 2em auto;
       max-width: 60em; padding: 0 1em; line-height: 1.35; }
h1 { font-size: 1.6em; border-bottom: 2px solid #333; padding-bottom: .2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; }
table { border-collapse: collapse; margin: .5em 0 1em; font-size: .9em; }
th, td { border: 1px solid #999; padding: .2em .5em; text-align: left; vertical-align: top; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
thead th { background: #e8e8e8; }
figure { margin: 1em 0; }
figure svg { width: 100%; max-width: 42em; height: auto; }
figcaption { font-size: .9em; color: #333; }
p.note { color: #444; font-size: .9em; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  section, figure, table { break-inside: avoid; }
  thead th { background: #ddd; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
"""

# Parameters shown first in the summary, in this order.
_SUMMARY_KEYS = ("CalculationType", "ResultsType", "ResultsAt", "StressUnits", "TemperatureUnits",
                 "StressDamageModel", "DesignCriterion", "NumberEquivUnits", "EquivUnits")
_LOAD_KEYS = ("LoadCaseID", "LoadCaseName", "LoadCaseType", "LoadCaseScale", "LoadCaseOffset")
_MATERIAL_KEYS = ("MaterialName", "MaterialType", "GroupName", "UTS", "E")

# The most rows one table of the page shows.
TABLE_ROWS = 1000


def _text(value):
    if isinstance(value, float):
        return f"{value:.6g}"
    return str(value)


def _table(header, rows, numeric=(), table_id=None):
    ident = f' id="{table_id}"' if table_id else ""
    out = [f"<table{ident}><thead><tr>"]
    for i, name in enumerate(header):
        cls = ' class="number"' if i in numeric else ""
        out.append(f"<th{cls}>{html.escape(name)}</th>")
    out.append("</tr></thead><tbody>")
    for row in rows:
        out.append("<tr>")
        for i, value in enumerate(row):
            cls = ' class="number"' if i in numeric else ""
            out.append(f"<td{cls}>{html.escape(_text(value))}</td>")
        out.append("</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def _left_out(shown, total, what, listing):
    """The note under a table that shows ``shown`` of ``total`` rows."""
    if total <= shown:
        return ""
    return (f'<p class="note">The first {shown} of {total} {what} are shown; {total - shown} are left out. '
            f'{html.escape(listing)} lists them all.</p>')


def _svg(fig):
    """The figure as an inline <svg> element (no XML prolog)."""
    import matplotlib.pyplot as plt

    buffer = io.StringIO()
    # Text stays text: selectable, searchable and sharp in print.
    with plt.rc_context({"svg.fonttype": "none"}):
        fig.savefig(buffer, format="svg", bbox_inches="tight")
    plt.close(fig)
    text = buffer.getvalue()
    return text[text.index("<svg"):]


def _figure(fig, ident, caption):
    return (f'<figure id="{ident}">{_svg(fig)}<figcaption>{html.escape(caption)}</figcaption></figure>')


def _distribution(values, xlabel, ylabel, log=False):
    from .plot import LITERAL  # (the module chooses a backend without a display)
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 3.2))
    shown = np.log10(values) if log else values
    ax.hist(shown, bins=min(50, max(int(np.sqrt(max(shown.size, 1))), 5)), color="#3465a4", edgecolor="#1a3254",
            linewidth=0.3)
    ax.set_xlabel(f"log10 of {xlabel}" if log else xlabel, **LITERAL)
    ax.set_ylabel(ylabel, **LITERAL)
    ax.grid(alpha=0.3)
    return fig


def _heat_map(cells, units, title):
    from .plot import LITERAL, heat_map, merged_text
    import matplotlib.pyplot as plt

    shape = cells.shapes[0]
    r, m = int(shape["range_bins"]), int(shape["mean_bins"])
    fig, ax = plt.subplots(figsize=(7, 4.2))
    drawn, steps = heat_map(ax, cells.range_bin(), cells.mean_bin(), cells.cycles,
                            (r, float(shape["range_width"]), m, float(shape["mean_min"]), float(shape["mean_width"])),
                            bars=m == 1)
    if m == 1:
        ax.set_xlabel(label("range", units), **LITERAL)
        ax.set_ylabel("Cycles")
    else:
        fig.colorbar(drawn, ax=ax, label="Cycles")
        ax.set_xlabel(label("mean", units), **LITERAL)
        ax.set_ylabel(label("range", units), **LITERAL)
    ax.set_title(f"{title}: {cells.cycles.sum():g} cycles in {r} x {m} bins{merged_text(steps)}", **LITERAL)
    return fig


def _first_sets(sets):
    """The first TABLE_ROWS sets of a SetList as dicts, and how many it holds."""
    total = len(sets)
    return [dict(sets[i]) for i in range(min(total, TABLE_ROWS))], total


def _description(f, parameters, path):
    first = [k for k in _SUMMARY_KEYS if k in parameters]
    rest = itertools.islice((k for k in parameters if k not in first), max(0, TABLE_ROWS - len(first)))
    rows = [(k, parameters[k]) for k in first + list(rest)]
    name = os.path.basename(path)
    out = ['<section id="description"><h2>Analysis description</h2>', _table(["Parameter", "Value"], rows),
           _left_out(len(rows), len(parameters), "parameters", f"xrbtool dump {name} --section parameter")]
    loads, total = _first_sets(f.load_cases)
    if loads:
        keys = [k for k in _LOAD_KEYS if k in loads[0]]
        out.append("<h3>Load cases</h3>")
        out.append(_table(["#"] + keys, [[i] + [s.get(k, "") for k in keys] for i, s in enumerate(loads)],
                          table_id="load-cases"))
        out.append(_left_out(len(loads), total, "load cases", f"xrbtool dump {name} --section loads"))
    materials, total = _first_sets(f.materials)
    if materials:
        keys = [k for k in _MATERIAL_KEYS if k in materials[0]]
        stress = unit(parameters, "StressUnits")
        names = [f"{k} [{stress}]" if k in ("UTS", "E") and stress else k for k in keys]
        out.append("<h3>Materials</h3>")
        out.append(_table(["#"] + names, [[i] + [s.get(k, "") for k in keys] for i, s in enumerate(materials)],
                          table_id="materials"))
        out.append(_left_out(len(materials), total, "materials", f"xrbtool dump {name} --section materials"))
    out.append("</section>")
    return "".join(out)


def _failure_reason(path, analysis, row, correction_name):
    """Why the point at ``row`` failed: its first cell of infinite damage,
    with its bins and mean stress."""
    from . import fatigue

    c = fatigue.cell_damage(path, analysis.curves, int(row), analysis.scale, analysis.correction,
                            analysis.groups or None, analysis.design_criterion, analysis.miner)
    failed = np.flatnonzero(np.isinf(c["damage"]))
    if not failed.size:
        return ""
    mean_bins = int(c["mean_bins"])
    k, j = divmod(int(c["cells"][failed[0]]), mean_bins)
    mean = (c["mean_min"] + (j + 0.5) * c["mean_width"]) * analysis.scale if mean_bins > 1 else 0.0
    limit = "sigma_f" if correction_name.lower().startswith("morrow") else "UTS"
    return (f"{failed.size} of {c['cells'].size} cells at a mean stress at or above {limit} under "
            f"{correction_name}; the first: range bin {k}, mean bin {j}, mean {mean:g} (before the material keys)")


def _scales_for_life(path, analysis, rows):
    """{row: the load scale at the target life} of the rows listed."""
    from . import fatigue

    scales = fatigue.scale_for_life(path, analysis.curves, analysis.target_life, analysis.tolerance,
                                    analysis.correction, np.asarray(rows, dtype=np.int64), analysis.groups or None,
                                    analysis.design_criterion, analysis.miner, analysis.threads)
    return dict(zip((int(r) for r in rows), scales))


def _inputs(analysis, correction_name):
    """The section that says what the damage was worked out with."""
    rows = analysis.inputs()
    rows = [(what, f"{value} ({correction_name})" if what == "Mean-stress correction" and value == "from the file"
             else value) for what, value in rows]
    return ('<section id="inputs"><h2>Fatigue analysis inputs</h2>' +
            _table(["Input", "Value"], rows, table_id="inputs-table") + "</section>")


def report(path, curves=None, correction=None, worst=10, scale=1.0, progress=None, miner=None,
           design_criterion=None, groups=None, threads=None, analysis=None):
    """The HTML page of the file at ``path`` as a string. With ``curves``
    (xrb.fatigue.Curve or a list of them) the worst locations are those of
    most damage and the damage and life distributions are drawn; the other
    arguments are those of xrb.fatigue.damage, or ``analysis`` (an
    Analysis of xrb's fatigue options) gives them all."""
    from . import _fatigue_options

    if analysis is None:
        if isinstance(curves, (list, tuple)):
            curves = list(curves)
        elif curves is not None:
            curves = [curves]
        analysis = _fatigue_options.Analysis(curves=curves or [], correction=correction, miner=miner,
                                             design_criterion=design_criterion, groups=dict(groups or {}),
                                             scale=scale, threads=threads)
    curves, correction, scale = analysis.curves or None, analysis.correction, analysis.scale
    step = progress.advance if progress is not None else (lambda steps=1: None)
    path = os.fspath(path)
    with _xrb.open(path, "r") as f:
        units = dict(f.parameters)
        points = f.points()
        heading = f.user_heading
        source = f.data_source
        description = _description(f, units, path)
        n = len(points)
        step()
        damage = life = None
        if curves and n:
            both = analysis.damage_and_life(path)
            damage, life = both["damage"], both["life"]
        step()
        rows = np.arange(n, dtype=np.int64)
        key = -damage if damage is not None else -points["MaxStress"].astype(np.float64)
        order = np.lexsort((rows, key))[: max(int(worst), 0)]
        worst_cells = f.histogram_cells(rows=order[:1]) if order.size else None

    stress = unit(units, "StressUnits")
    equiv_units = units.get("EquivUnits", "")
    title = heading.strip() or os.path.basename(path)
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           f"<title>{html.escape(title)}: fatigue results</title>", f"<style>{_STYLE}</style></head><body>",
           f"<h1>{html.escape(title)}</h1>"]
    summary = [("File", os.path.basename(path)), ("Data points", n),
               ("Nodes", int(np.unique(points["NodeNumber"]).size)),
               ("Elements", int(np.unique(points["ElementNumber"]).size)),
               ("Groups", int(np.unique(points["GroupNumber"]).size)),
               ("Load cases", units.get("LoadCaseTotal", 0)),
               ("Materials", units.get("MaterialTotal", 0)),
               ("Stress unit", stress or "not given"),
               ("Temperature unit", unit(units, "TemperatureUnits") or "not given")]
    if source:
        summary.append(("Data source", source))
    correction_name = (_fatigue_options.describe_correction(correction) if correction is not None
                       else str(units.get("StressDamageModel", "")))
    if curves:
        summary.append(("Mean-stress correction", correction or f"from the file ({units.get('StressDamageModel')})"))
        summary.append(("Load scale", scale))
        if damage is not None:
            summary.append(("Failed points", int(np.isinf(damage).sum())))
    out.append('<section id="summary"><h2>Summary</h2>')
    out.append(_table(["Item", "Value"], summary, numeric=(1,), table_id="counts"))
    out.append("</section>")
    if curves:
        out.append(_inputs(analysis, correction_name))
    out.append(description)

    by = "damage" if damage is not None else "maximum stress"
    out.append(f'<section id="worst"><h2>The {order.size} worst locations by {by}</h2>')
    listed = order[:TABLE_ROWS]
    if order.size:
        header = ["Rank", "Row", "Node", "Element", "Group", "Location", label("MaxStress", units)]
        numeric = (0, 1, 2, 3, 4, 6)
        failing = damage is not None and bool(np.isinf(damage[order]).any())
        scales = None
        if damage is not None:
            header += ["Damage", f"Life [{equiv_units}]" if equiv_units else "Life"]
            numeric += (7, 8)
            if analysis.target_life is not None:
                scales = _scales_for_life(path, analysis, order)
                header.append(f"Scale for a life of {analysis.target_life:g}")
                numeric += (9,)
        if failing:
            header.append("Why it failed")
        table = []
        for rank, row in enumerate(listed, 1):
            p = points[row]
            line = [rank, int(row), int(p["NodeNumber"]), int(p["ElementNumber"]), int(p["GroupNumber"]),
                    _xrb.element_location_text(int(p["ElementLocation"])) or str(int(p["ElementLocation"])),
                    float(p["MaxStress"])]
            if damage is not None:
                failed = bool(np.isinf(damage[row]))
                line += ["failed" if failed else float(damage[row]), float(life[row])]
                if scales is not None:
                    line.append(float(scales[row]))
                if failing:
                    line.append(_failure_reason(path, analysis, row, correction_name) if failed else "")
            table.append(line)
        out.append(_table(header, table, numeric=numeric, table_id="worst-table"))
        out.append(_left_out(listed.size, order.size, "worst locations",
                             f"xrbtool damage {os.path.basename(path)} --worst {order.size}" if damage is not None
                             else f"xrbtool dump {os.path.basename(path)} --format csv"))
    else:
        out.append('<p class="note">The file holds no data points.</p>')
    out.append("</section>")

    out.append('<section id="distributions"><h2>Distributions</h2>')
    if n:
        fig = _distribution(points["MaxStress"].astype(np.float64), label("MaxStress", units), "Data points")
        out.append(_figure(fig, "figure-max-stress", f"Maximum stress of the {n} data points."))
    step()
    if damage is not None:
        positive = damage[np.isfinite(damage) & (damage > 0)]
        failed = int(np.isinf(damage).sum())
        note = f" {n - positive.size - failed} without damage and {failed} failed are left out."
        if positive.size:
            fig = _distribution(positive, "damage per repetition", "Data points", log=True)
            out.append(_figure(fig, "figure-damage", "Damage per repetition of the histogram." + note))
            lives = life[np.isfinite(life) & (life > 0)]
            fig = _distribution(lives, f"life [{equiv_units}]" if equiv_units else "life", "Data points", log=True)
            out.append(_figure(fig, "figure-life", "Life of the data points with damage." + note))
        else:
            out.append(f'<p class="note">No data point has finite damage above 0.{note}</p>')
    step()
    out.append("</section>")

    if worst_cells is not None:
        row = int(order[0])
        p = points[row]
        caption = (f"Cycle histogram of the worst location: row {row}, node {int(p['NodeNumber'])}, "
                   f"element {int(p['ElementNumber'])}.")
        out.append('<section id="worst-histogram"><h2>Histogram of the worst location</h2>')
        if worst_cells.cell.size:
            fig = _heat_map(worst_cells, units, f"Node {int(p['NodeNumber'])}, element {int(p['ElementNumber'])}")
            out.append(_figure(fig, "figure-worst-histogram", caption))
        else:
            out.append(f'<p class="note">{html.escape(caption)} It holds no cycles.</p>')
        out.append("</section>")
    step()
    out.append("</body></html>\n")
    return "\n".join(out)


STEPS = 5


def main(argv=None):
    from . import _fatigue_options

    parser = argparse.ArgumentParser(prog="python3 -m xrb.report",
                                     description="Writes a report of an XRB file as one self-contained HTML page.")
    parser.add_argument("file", help="XRB file")
    parser.add_argument("-o", "--output", help="HTML file to write (default: FILE with the suffix .html)")
    parser.add_argument("--worst", type=int, default=10, help="how many of the worst locations to list (default 10)")
    _fatigue_options.add_arguments(parser, target=True)
    args = parser.parse_args(argv)
    if args.worst < 0:
        parser.error("--worst must be 0 or more")
    analysis = _fatigue_options.analysis_of(args, parser)
    output = args.output or re.sub(r"(\.xrb)?$", ".html", args.file, count=1, flags=re.IGNORECASE)
    if not output.lower().endswith((".html", ".htm")):
        parser.error(f"the output {output!r} is not an HTML file name (.html or .htm)")
    try:
        with Progress("report", STEPS) as bar:
            page = report(args.file, worst=args.worst, progress=bar, analysis=analysis)
    except Error as error:
        parser.exit(1, f"xrb.report: {args.file}: {error}\n")
    except OSError as error:
        parser.exit(1, f"xrb.report: {error}\n")
    try:
        with claimed(output, args.file):
            with open(output, "w", encoding="utf-8") as stream:
                stream.write(page)
    except Error as error:
        parser.exit(1, f"xrb.report: {output}: {error}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
