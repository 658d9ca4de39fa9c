"""A report of an XRB file as one self-contained HTML page.

``python3 -m xrb.report FILE [-o report.html] [--curve SRI1,b1[,Nc1,b2]]
[--correction ...] [--worst N]`` writes the header and description
summary with units, the counts, the worst N locations (by MaxStress, or by
damage when a curve is given) as a table, the distributions of MaxStress
(and of damage and life) and the histogram of the worst location as a heat
map. Pictures are inline SVG; the page loads nothing else and prints on
white paper. ``report(path, ...)`` gives the same page as a string.
"""

import argparse
import html
import io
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
    from . import plot  # noqa: F401  (chooses a backend without a display)
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 3.2))
    shown = np.log10(values) if log else values
    ax.hist(shown, bins=min(50, max(int(np.sqrt(max(shown.size, 1))), 5)), color="#3465a4", edgecolor="#1a3254",
            linewidth=0.3)
    ax.set_xlabel(f"log10 of {xlabel}" if log else xlabel)
    ax.set_ylabel(ylabel)
    ax.grid(alpha=0.3)
    return fig


def _heat_map(cells, units, title):
    from . import plot  # noqa: F401
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm

    shape = cells.shapes[0]
    r, m = int(shape["range_bins"]), int(shape["mean_bins"])
    counts = np.zeros(r * m)
    counts[cells.cell.astype(np.int64)] = cells.cycles
    counts = counts.reshape(r, m)
    fig, ax = plt.subplots(figsize=(7, 4.2))
    range_edges = np.arange(r + 1) * shape["range_width"]
    if m == 1:
        ax.bar(range_edges[:-1], counts[:, 0], width=shape["range_width"], align="edge", color="#3465a4")
        ax.set_yscale("log")
        ax.set_xlabel(label("range", units))
        ax.set_ylabel("Cycles")
    else:
        mean_edges = shape["mean_min"] + np.arange(m + 1) * shape["mean_width"]
        positive = counts[counts > 0]
        norm = None
        if positive.size:
            low, high = positive.min(), positive.max()
            norm = LogNorm(vmin=low, vmax=high if high > low else low * 10.0)
        mesh = ax.pcolormesh(mean_edges, range_edges, np.ma.masked_less_equal(counts, 0.0), norm=norm,
                             cmap="viridis", shading="flat")
        fig.colorbar(mesh, ax=ax, label="Cycles")
        ax.set_xlabel(label("mean", units))
        ax.set_ylabel(label("range", units))
    ax.set_title(f"{title}: {cells.cycles.sum():g} cycles")
    return fig


def _description(f, units):
    parameters = dict(f.parameters)
    first = [k for k in _SUMMARY_KEYS if k in parameters]
    rows = [(k, parameters[k]) for k in first] + [(k, v) for k, v in parameters.items() if k not in first]
    out = ['<section id="description"><h2>Analysis description</h2>', _table(["Parameter", "Value"], rows)]
    loads = [dict(s) for s in f.load_cases]
    if loads:
        keys = [k for k in _LOAD_KEYS if k in loads[0]]
        out.append("<h3>Load cases</h3>")
        out.append(_table(["#"] + keys, [[i] + [s[k] for k in keys] for i, s in enumerate(loads)],
                          table_id="load-cases"))
    materials = [dict(s) for s in f.materials]
    if materials:
        keys = [k for k in _MATERIAL_KEYS if k in materials[0]]
        stress = unit(units, "StressUnits")
        names = [f"{k} [{stress}]" if k in ("UTS", "E") and stress else k for k in keys]
        out.append("<h3>Materials</h3>")
        out.append(_table(["#"] + names, [[i] + [s[k] for k in keys] for i, s in enumerate(materials)],
                          table_id="materials"))
    out.append("</section>")
    return "".join(out)


def report(path, curves=None, correction=None, worst=10, scale=1.0, progress=None):
    """The HTML page of the file at ``path`` as a string. With ``curves``
    (xrb.fatigue.Curve or a list of them) the worst locations are those of
    most damage and the damage and life distributions are drawn."""
    from .mesh import damage_and_life

    step = progress.advance if progress is not None else (lambda steps=1: None)
    path = os.fspath(path)
    with _xrb.open(path, "r") as f:
        units = dict(f.parameters)
        points = f.points()
        heading = f.user_heading
        source = f.data_source
        description = _description(f, units)
        n = len(points)
        step()
        damage = life = None
        if curves and n:
            both = damage_and_life(path, curves, scale, correction)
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
    if curves:
        summary.append(("Mean-stress correction", correction or f"from the file ({units.get('StressDamageModel')})"))
        summary.append(("Load scale", scale))
    out.append('<section id="summary"><h2>Summary</h2>')
    out.append(_table(["Item", "Value"], summary, numeric=(1,), table_id="counts"))
    out.append("</section>")
    out.append(description)

    by = "damage" if damage is not None else "maximum stress"
    out.append(f'<section id="worst"><h2>The {order.size} worst locations by {by}</h2>')
    if order.size:
        header = ["Rank", "Row", "Node", "Element", "Group", "Location", label("MaxStress", units)]
        numeric = (0, 1, 2, 3, 4, 6)
        if damage is not None:
            header += ["Damage", f"Life [{equiv_units}]" if equiv_units else "Life"]
            numeric += (7, 8)
        table = []
        for rank, row in enumerate(order, 1):
            p = points[row]
            line = [rank, int(row), int(p["NodeNumber"]), int(p["ElementNumber"]), int(p["GroupNumber"]),
                    _xrb.element_location_text(int(p["ElementLocation"])) or str(int(p["ElementLocation"])),
                    float(p["MaxStress"])]
            if damage is not None:
                failed = bool(np.isinf(damage[row]))
                line += ["failed" if failed else float(damage[row]), float(life[row])]
            table.append(line)
        out.append(_table(header, table, numeric=numeric, table_id="worst-table"))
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
    from .mesh import add_fatigue_arguments, curves_of

    parser = argparse.ArgumentParser(prog="python3 -m xrb.report",
                                     description="Writes a report of an XRB file as one self-contained HTML page.")
    parser.add_argument("file", help="XRB file")
    parser.add_argument("-o", "--output", help="HTML file to write (default: FILE with the suffix .html)")
    parser.add_argument("--worst", type=int, default=10, help="how many of the worst locations to list (default 10)")
    add_fatigue_arguments(parser)
    args = parser.parse_args(argv)
    if args.worst < 0:
        parser.error("--worst must be 0 or more")
    output = args.output or re.sub(r"(\.xrb)?$", ".html", args.file, count=1, flags=re.IGNORECASE)
    try:
        with Progress("report", STEPS) as bar:
            page = report(args.file, curves_of(args) or None, args.correction, args.worst, args.scale, bar)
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
