"""The values that make_files writes, as a reader gets them back: reals
as the shortest text of their float32, group numbers through 16 bits."""
import struct


def f32(value):
    """`value` rounded to float32, as the record stores it."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def f32_text(value):
    """The float32 of `value` as the tool writes it: the shortest decimal
    text that reads back as that float32, read as a Python float."""
    stored = f32(value)
    for digits in range(1, 10):
        text = float(f"{stored:.{digits}g}")
        if f32(text) == stored:
            return text
    raise AssertionError(f"no text of 9 digits or fewer reads back as {stored!r}")


DATA_KEYS = ["NodeNumber", "ElementNumber", "GroupNumber", "Temperature", "BiaxialityRatio",
             "BiaxialitySD", "MostPopAngle", "AngleSpread", "BiaxialityGate", "ElementType",
             "ElementLocation", "ActualMinimum", "ActualMaximum", "MaxStress", "Stats"]


def _point(node, element, group, temperature, element_type, location, max_stress, histogram):
    values = {key: 0.0 for key in DATA_KEYS}
    values.update(NodeNumber=node, ElementNumber=element, GroupNumber=group, Stats=0,
                  Temperature=f32_text(temperature), ElementType=element_type,
                  ElementLocation=location, MaxStress=f32_text(max_stress))
    values["histogram"] = histogram
    return values


def _histogram(range_bins, range_width, mean_bins, mean_min, mean_width, cells):
    return {"range_bins": range_bins, "range_width": range_width, "mean_bins": mean_bins,
            "mean_min": mean_min, "mean_width": mean_width, "cells": [list(c) for c in cells]}


# make_files "known", in storage order.
KNOWN_POINTS = [
    _point(10, 2, 1, 20.5, "1: Shell", "3: Top", 250.25,
           _histogram(4, 50.0, 2, -100.0, 100.0, [(0, 0, 1000.0), (0, 1, 500.5), (3, 1, 0.5)])),
    _point(5, 1, 2, -40.0, "0: Unknown", "0: Unknown", 99.5,
           _histogram(2, 25.0, 1, 0.0, 1.0, [(0, 0, 12.0), (1, 0, 3.5)])),
    # 40000 keeps its low 16 bits: -25536.
    _point(3, 2, -25536, 0.1, "1: Shell", "1: Bottom", 0.0, _histogram(1, 1.0, 1, 0.0, 1.0, [])),
]
