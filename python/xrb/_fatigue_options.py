"""The analysis choices of a fatigue re-analysis, taken the same way by
xrb.fatigue, xrb.report and xrb.mesh, with the names and spellings of
``xrbtool damage``.

Texts: a correction is "none", "goodman", "gerber", "interpolate", "swt",
"walker:GAMMA", "morrow:SIGMA_F" or "fkm:M[,M2]" in any case; a Miner
variant "as-given", "elementary", "original" or "haibach"; a curve
"SRI1,b1[,Nc1,b2]" (the n-th for material n), "MATERIAL,MEAN,SRI1,b1[,Nc1,b2]"
at a mean stress, or "[MATERIAL=]FILE" of "N S" lines; a group map "G=M".
"""

import argparse
import dataclasses
import math
from typing import Dict, Optional

from . import _xrb

__all__ = ["CORRECTIONS", "MINERS", "Analysis", "add_arguments", "analysis_of", "correction_setup", "parse_correction",
           "parse_curve", "parse_curve_at", "parse_group", "read_curve_table", "describe_correction", "describe_curve"]

# name -> (code, least and most parameters, the name as the output shows it)
CORRECTIONS = {
    "none": (_xrb.CORRECTION_NONE, 0, 0, "None"),
    "goodman": (_xrb.CORRECTION_GOODMAN, 0, 0, "Goodman"),
    "gerber": (_xrb.CORRECTION_GERBER, 0, 0, "Gerber"),
    "interpolate": (_xrb.CORRECTION_INTERPOLATE, 0, 0, "Interpolate"),
    "swt": (_xrb.CORRECTION_SWT, 0, 0, "SWT"),
    "walker": (_xrb.CORRECTION_WALKER, 1, 1, "Walker"),
    "morrow": (_xrb.CORRECTION_MORROW, 1, 1, "Morrow"),
    "fkm": (_xrb.CORRECTION_FKM, 1, 2, "FKM"),
}
CORRECTION_TEXTS = "none, goodman, gerber, interpolate, swt, walker:GAMMA, morrow:SIGMA_F and fkm:M[,M2]"

MINERS = {
    "as-given": _xrb.MINER_AS_GIVEN,
    "elementary": _xrb.MINER_ELEMENTARY,
    "original": _xrb.MINER_ORIGINAL,
    "haibach": _xrb.MINER_HAIBACH,
}
MINER_TEXTS = "as-given, elementary, original and haibach"


def _numbers(text, what):
    try:
        numbers = [float(p) for p in text.split(",")]
    except ValueError:
        raise ValueError(f"{what}: {text!r} is not a list of numbers") from None
    if not all(math.isfinite(n) or n == math.inf for n in numbers):
        raise ValueError(f"{what}: {text!r} holds a number that is not finite")
    return numbers


def parse_correction(text):
    """None, or a correction text -> (name, parameters): ("walker", (0.3,))."""
    if text is None:
        return None
    name, colon, rest = str(text).partition(":")
    name = name.strip().lower()
    if name not in CORRECTIONS:
        raise ValueError(f"correction {text!r} is none of {CORRECTION_TEXTS}")
    _, least, most, _ = CORRECTIONS[name]
    numbers = tuple(_numbers(rest, f"correction {text!r}")) if colon else ()
    if not least <= len(numbers) <= most:
        raise ValueError(f"correction {text!r} has {len(numbers)} parameters; the corrections are {CORRECTION_TEXTS}")
    if name == "fkm" and len(numbers) == 2 and not numbers[1] > 0.0:
        raise ValueError(f"correction {text!r}: M2 is positive (leave it out for M / 3)")
    return name, numbers


def correction_setup(correction, miner=None):
    """(code, parameter 0, parameter 1, miner code) of the library's setup:
    ``correction`` None (the file's StressDamageModel), a text as
    parse_correction takes, or SWT(), Walker(gamma), Morrow(sigma_f),
    FKM(M, M2); ``miner`` None or a text of MINERS in any case."""
    key = miner.strip().lower() if isinstance(miner, str) else miner
    if key is not None and key not in MINERS:
        raise ValueError(f"miner {miner!r} is none of {MINER_TEXTS}")
    miner_code = MINERS[key] if key is not None else _xrb.MINER_AS_GIVEN
    if hasattr(correction, "_code"):
        return correction._code() + (miner_code,)
    if correction is not None and not isinstance(correction, str):
        raise ValueError(f"correction {correction!r} is none of None, a text ({CORRECTION_TEXTS}), SWT(), "
                         "Walker(gamma), Morrow(sigma_f) and FKM(M, M2)")
    parsed = parse_correction(correction)
    if parsed is None:
        return (_xrb.CORRECTION_FROM_FILE, 0.0, 0.0, miner_code)
    name, numbers = parsed
    parameters = list(numbers) + [0.0] * (2 - len(numbers))
    return (CORRECTIONS[name][0], parameters[0], parameters[1], miner_code)


def describe_correction(correction):
    """The correction as the outputs name it ("Walker 0.3"); None: None."""
    if correction is None:
        return None
    if hasattr(correction, "_code"):
        return repr(correction)
    name, numbers = parse_correction(correction)
    text = CORRECTIONS[name][3]
    return text + (" " + ",".join(f"{n:g}" for n in numbers) if numbers else "")


def _curve(material, mean, numbers, what):
    from .fatigue import Curve

    if len(numbers) == 2:
        return Curve(numbers[0], numbers[1], material=material, mean_stress=mean)
    if len(numbers) == 4:
        return Curve(numbers[0], numbers[1], numbers[2], numbers[3], material=material, mean_stress=mean)
    raise ValueError(f"a curve is SRI1,b1 or SRI1,b1,Nc1,b2, not {what} ({len(numbers)} numbers)")


def parse_curve(text, material=0):
    """"SRI1,b1[,Nc1,b2]" -> Curve of ``material``."""
    try:
        numbers = [float(p) for p in text.split(",")]
    except ValueError:
        raise ValueError(f"a curve is numbers SRI1,b1[,Nc1,b2], not {text!r}") from None
    return _curve(material, 0.0, numbers, repr(text))


def parse_curve_at(text):
    """"MATERIAL,MEAN,SRI1,b1[,Nc1,b2]" -> Curve at that mean stress."""
    what = f"curve at a mean stress {text!r}"
    numbers = _numbers(text, what)
    if len(numbers) not in (4, 6) or numbers[0] != int(numbers[0]) or numbers[0] < 0:
        raise ValueError(f"{what}: give MATERIAL,MEAN,SRI1,b1 or MATERIAL,MEAN,SRI1,b1,Nc1,b2")
    return _curve(int(numbers[0]), numbers[1], numbers[2:], what)


def read_curve_table(text):
    """"[MATERIAL=]FILE" -> Curve through the (N, S) lines of FILE (blank or
    comma separated; blank lines, '#' lines and a first line of names
    skipped)."""
    from .fatigue import Curve

    material, equals, path = str(text).partition("=")
    if not equals or not material.isdigit():
        material, path = "0", str(text)
    points = []
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            fields = line.replace(",", " ").replace("\t", " ").split()
            if not fields or fields[0].startswith("#"):
                continue
            where = f"curve table {text!r}: {path}, line {number}"
            if len(fields) != 2:
                raise ValueError(f"{where}: give N S")
            try:
                points.append((float(fields[0]), float(fields[1])))
            except ValueError:
                if points:
                    raise ValueError(f"{where}: {line.strip()!r} is not two numbers") from None
    return Curve.from_table(points, material=int(material))


def parse_group(text):
    """"G=M" -> (G, M): records of group G use material M."""
    group, equals, material = str(text).partition("=")
    try:
        if not equals:
            raise ValueError
        return int(group), int(material)
    except ValueError:
        raise ValueError(f"group map {text!r}: give GROUP=MATERIAL (whole numbers)") from None


@dataclasses.dataclass
class Analysis:
    """Every choice of a re-analysis: the curves (each naming its material
    and mean stress), the correction and Miner variant (texts, None: the
    file's and as given), the certainty of survival (None: the file's), the
    group map, the load scale, the threads (None: the library's default)
    and the target life (None: none)."""

    curves: list = dataclasses.field(default_factory=list)
    correction: Optional[str] = None
    miner: Optional[str] = None
    design_criterion: Optional[float] = None
    groups: Dict[int, int] = dataclasses.field(default_factory=dict)
    scale: float = 1.0
    threads: Optional[int] = None
    target_life: Optional[float] = None
    tolerance: float = 1e-6

    def arguments(self):
        """The keyword arguments of xrb.fatigue.damage and life."""
        return dict(scale=self.scale, correction=self.correction, miner=self.miner, groups=self.groups or None,
                    design_criterion=self.design_criterion, threads=self.threads)

    def damage_and_life(self, path):
        """{"damage": per point, "life": NumberEquivUnits / damage} of the
        file at ``path``."""
        import numpy as np

        from . import fatigue

        d = fatigue.damage(path, self.curves, **self.arguments())
        equivalent, _ = fatigue.units(path)
        with np.errstate(divide="ignore"):
            life = np.where(d > 0, equivalent / np.where(d > 0, d, 1.0), np.inf)
        return {"damage": d, "life": life}

    def inputs(self):
        """(what, value) rows that say what the analysis used."""
        rows = []
        for c in self.curves:
            where = f"S-N curve of material {c.material}" + (f" at mean {c.mean_stress:g}" if c.mean_stress else "")
            rows.append((where, describe_curve(c)))
        rows.append(("Mean-stress correction", describe_correction(self.correction) or "from the file"))
        rows.append(("Miner variant", self.miner or "as-given"))
        rows.append(("Certainty of survival [%]",
                     "from the file" if self.design_criterion is None else f"{self.design_criterion:g}"))
        if self.groups:
            rows.append(("Groups", ", ".join(f"{g}={m}" for g, m in sorted(self.groups.items()))))
        rows.append(("Load scale", f"{self.scale:g}"))
        if self.target_life is not None:
            rows.append(("Target life", f"{self.target_life:g}"))
        return rows


def describe_curve(c):
    if c.table is not None:
        return "table " + ", ".join(f"({n:g}, {s:g})" for n, s in c.table)
    text = f"S = {c.sri1:g} N^{c.b1:g}"
    if math.isfinite(c.nc1):
        text += f" to N = {c.nc1:g}, then slope {c.b2:g}"
    return text


def _argument(parse):
    def convert(text):
        try:
            return parse(text)
        except (ValueError, OSError) as error:
            raise argparse.ArgumentTypeError(str(error)) from None
    convert.__name__ = parse.__name__
    return convert


def _correction_text(text):
    try:
        parse_correction(text)
    except ValueError as error:
        raise ValueError(f"invalid choice: {error}") from None
    return text


def _miner_text(text):
    correction_setup(None, text)
    return text


def _threads(text):
    value = int(text)
    if not 0 <= value <= 1024:
        raise ValueError(f"threads {text!r}: from 0 (one a core) to 1024")
    return value


def _positive(text):
    value = float(text)
    if not (value > 0.0 and math.isfinite(value)):
        raise ValueError(f"{text!r} is not positive and finite")
    return value


def add_arguments(parser, target=False):
    """The analysis options of xrbtool damage on an argparse parser; with
    ``target`` also --target-life and --tolerance."""
    group = parser.add_argument_group("fatigue analysis")
    group.add_argument("--curve", type=str, action="append", metavar="SRI1,b1[,Nc1,b2]",
                       help="S-N curve S = SRI1 * N^b1, slope b2 beyond Nc1 cycles; repeat for materials 1, 2, ...")
    group.add_argument("--curve-table", type=_argument(read_curve_table), action="append", metavar="[MATERIAL=]FILE",
                       help="S-N curve through the (N, S) lines of FILE, for MATERIAL (default 0) (repeatable)")
    group.add_argument("--curve-at", type=_argument(parse_curve_at), action="append",
                       metavar="MATERIAL,MEAN,SRI1,b1[,Nc1,b2]",
                       help="S-N curve of MATERIAL at mean stress MEAN, for --correction interpolate (repeatable)")
    group.add_argument("--group", type=_argument(parse_group), action="append", metavar="GROUP=MATERIAL",
                       help="records of GROUP use MATERIAL (repeatable)")
    group.add_argument("--correction", type=_argument(_correction_text), metavar="CORRECTION",
                       help=f"mean-stress correction, one of {CORRECTION_TEXTS} "
                            "(default: the file's StressDamageModel)")
    group.add_argument("--miner", type=_argument(_miner_text), metavar="VARIANT",
                       help=f"how a curve goes on below its knee, one of {MINER_TEXTS} (default as-given)")
    group.add_argument("--design-criterion", type=_argument(float), metavar="P",
                       help="certainty of survival in percent, 0 < P < 100 (default: the file's DesignCriterion)")
    group.add_argument("--scale", type=_argument(_positive), default=1.0, help="load scale factor (default 1)")
    group.add_argument("--threads", type=_argument(_threads), metavar="N",
                       help="threads of the reads and the damage, 0 for one a core (default: XRB_BULK_THREADS or 1)")
    if target:
        group.add_argument("--target-life", type=_argument(_positive), metavar="L",
                           help="also the load scale at which the life is L")
        group.add_argument("--tolerance", type=_argument(_positive), default=1e-6,
                           help="relative tolerance of that scale (default 1e-6)")


def analysis_of(args, parser=None):
    """The Analysis of parsed arguments of add_arguments; a bad --curve is
    the parser's error."""
    curves = []
    for i, text in enumerate(args.curve or []):
        try:
            curves.append(parse_curve(text, i))
        except ValueError as error:
            if parser is None:
                raise
            parser.error(f"argument --curve: {error}")
    curves += list(args.curve_table or []) + list(args.curve_at or [])
    return Analysis(curves=curves, correction=args.correction, miner=args.miner,
                    design_criterion=args.design_criterion, groups=dict(args.group or []), scale=args.scale,
                    threads=args.threads, target_life=getattr(args, "target_life", None),
                    tolerance=getattr(args, "tolerance", 1e-6))
