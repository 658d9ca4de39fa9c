"""The values that make_files writes, as a reader gets them back: reals
through float32, group numbers through 16 bits."""
import struct


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


DATA_KEYS = ["NodeNumber", "ElementNumber", "GroupNumber", "Temperature", "BiaxialityRatio",
             "BiaxialitySD", "MostPopAngle", "AngleSpread", "BiaxialityGate", "ElementType",
             "ElementLocation", "ActualMinimum", "ActualMaximum", "MaxStress", "Stats"]


def _point(node, element, group, temperature, element_type, location, max_stress, histogram):
    values = {key: 0.0 for key in DATA_KEYS}
    values.update(NodeNumber=node, ElementNumber=element, GroupNumber=group, Stats=0,
                  Temperature=f32(temperature), ElementType=element_type,
                  ElementLocation=location, MaxStress=f32(max_stress))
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
