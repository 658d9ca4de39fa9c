"""What each data key measures and in which unit: the names that plots,
Datasets, meshes and reports give to the values of a file."""

__all__ = ["QUANTITIES", "STRESS_KEYS", "unit", "label"]

from ._xrb import FIELDS

# The quantities that have a unit, and which parameter names it; every other
# data key is named by its description in the record's field table.
_MEASURES = {
    "Temperature": ("Temperature", "TemperatureUnits"),
    "ActualMinimum": ("Actual minimum stress", "StressUnits"),
    "ActualMaximum": ("Actual maximum stress", "StressUnits"),
    "MaxStress": ("Maximum stress", "StressUnits"),
}

# The histogram's own quantities.
_HISTOGRAM = {
    "range": ("Stress range", "StressUnits"),
    "mean": ("Mean stress", "StressUnits"),
    "range_width": ("Stress range bin width", "StressUnits"),
    "mean_min": ("Lowest mean stress", "StressUnits"),
    "mean_width": ("Mean stress bin width", "StressUnits"),
}

# Key -> (quantity, parameter that names its unit or None).
QUANTITIES = {
    **{f["key"]: _MEASURES.get(f["key"], (f["description"], None)) for f in FIELDS},
    **_HISTOGRAM,
}

STRESS_KEYS = tuple(k for k, (_, p) in QUANTITIES.items() if p == "StressUnits")


def unit(units, parameter):
    """The unit that ``parameter`` ("StressUnits", "TemperatureUnits") of
    ``units`` (an xrb.File, its parameter set or a mapping) names: the text
    after the code ("0: MPa" -> "MPa"); None when there is none."""
    if units is None or parameter is None:
        return None
    if hasattr(units, "parameters"):
        units = units.parameters
    try:
        text = units[parameter]
    except KeyError:
        return None
    text = str(text)
    text = text.split(":", 1)[1] if ":" in text else text
    return text.strip() or None


def label(key, units=None):
    """The axis label of a data key (or "range" / "mean" of a histogram):
    its quantity and, from ``units``, its unit, e.g. "Maximum stress [MPa]"."""
    quantity, parameter = QUANTITIES.get(key, (key, None))
    name = unit(units, parameter)
    return f"{quantity} [{name}]" if name else quantity
