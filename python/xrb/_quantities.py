"""What each data key measures and in which unit: the names that plots,
Datasets, meshes and reports give to the values of a file."""

__all__ = ["QUANTITIES", "STRESS_KEYS", "unit", "label"]

# Key -> (quantity, parameter that names its unit or None).
QUANTITIES = {
    "NodeNumber": ("Node number", None),
    "ElementNumber": ("Element number", None),
    "GroupNumber": ("Group number", None),
    "Temperature": ("Temperature", "TemperatureUnits"),
    "BiaxialityRatio": ("Biaxiality ratio", None),
    "BiaxialitySD": ("Biaxiality standard deviation", None),
    "MostPopAngle": ("Most popular angle", None),
    "AngleSpread": ("Angle spread", None),
    "BiaxialityGate": ("Biaxiality gate", None),
    "ElementType": ("Element type", None),
    "ElementLocation": ("Element location", None),
    "ActualMinimum": ("Actual minimum stress", "StressUnits"),
    "ActualMaximum": ("Actual maximum stress", "StressUnits"),
    "MaxStress": ("Maximum stress", "StressUnits"),
    "Stats": ("Stats", None),
    "range": ("Stress range", "StressUnits"),
    "mean": ("Mean stress", "StressUnits"),
    "range_width": ("Stress range bin width", "StressUnits"),
    "mean_min": ("Lowest mean stress", "StressUnits"),
    "mean_width": ("Mean stress bin width", "StressUnits"),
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
