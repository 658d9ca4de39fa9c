"""Data points and descriptions as pandas and xarray objects.

pandas and xarray are imported here, on first use, never when xrb is
imported. The functions become methods of xrb.File (``f.to_pandas()``,
``f.description_frame()``, ``f.to_xarray()``).
"""

import numpy as np

from ._xrb import DATA_KEYS, FIELDS

__all__ = ["to_pandas", "description_frame", "to_xarray", "code_categories"]

# The texts of the codes of each code field (ElementType, ElementLocation).
_CODE_TEXTS = {f["key"]: f["code_texts"] for f in FIELDS if f["kind"] == "code"}


def code_categories(key, codes):
    """The codes of ElementType or ElementLocation as a pandas Categorical of
    their texts; a code outside the library's table is named by its number."""
    import pandas as pd

    codes = np.asarray(codes)
    present = np.unique(codes)
    texts = _CODE_TEXTS[key]
    labels = [texts[int(c)] if 0 <= int(c) < len(texts) else str(int(c)) for c in present]
    return pd.Categorical.from_codes(np.searchsorted(present, codes), categories=labels)


def to_pandas(self, fields=None, rows=None):
    """The data points as a pandas DataFrame indexed by (NodeNumber,
    ElementNumber), in storage order; ElementType and ElementLocation as
    categories named by their texts. ``fields`` and ``rows`` select as in
    ``points()``."""
    import pandas as pd

    wanted = None if fields is None else list(dict.fromkeys(["NodeNumber", "ElementNumber", *fields]))
    points = self.points(fields=wanted, rows=rows)
    columns = {}
    for key in points.dtype.names:
        columns[key] = code_categories(key, points[key]) if key in _CODE_TEXTS else points[key]
    frame = pd.DataFrame(columns)
    return frame.set_index(["NodeNumber", "ElementNumber"])


def description_frame(self):
    """Every key of the description (header, parameter, load-case and
    material sets) as a DataFrame indexed by (set, index, key) with the
    column ``value``; index is -1 for the header and the parameter set."""
    import pandas as pd

    records = []
    sets = [("XRBHeader", -1, self.header), ("XRBParameter", -1, self.parameters)]
    sets += [("XRBLoad", i, s) for i, s in enumerate(self.load_cases)]
    sets += [("XRBMaterial", i, s) for i, s in enumerate(self.materials)]
    for name, index, values in sets:
        for key, value in values.items():
            records.append((name, index, key, value))
    frame = pd.DataFrame.from_records(records, columns=["set", "index", "key", "value"])
    return frame.set_index(["set", "index", "key"])


def to_xarray(self, rows=None, histograms=True):
    """The data points as an xarray Dataset over the dimension ``point``
    (coordinates NodeNumber and ElementNumber) and, with ``histograms`` and
    when every selected point has the same bins, their cycles as
    ``cycles`` (point, range, mean) with the bin centres as coordinates."""
    import xarray as xr

    points = self.points(rows=rows)
    data = {key: ("point", points[key]) for key in DATA_KEYS if key not in ("NodeNumber", "ElementNumber")}
    coords = {"NodeNumber": ("point", points["NodeNumber"]), "ElementNumber": ("point", points["ElementNumber"])}
    if histograms and len(points):
        cycles = self.histogram_array(rows=rows)
        shape = self.histogram_cells(rows=slice(0, 1) if rows is None else _first(rows)).shapes[0]
        data["cycles"] = (("point", "range", "mean"), cycles)
        coords["range"] = (np.arange(cycles.shape[1]) + 0.5) * shape["range_width"]
        coords["mean"] = shape["mean_min"] + (np.arange(cycles.shape[2]) + 0.5) * shape["mean_width"]
    return xr.Dataset(data, coords=coords)


def _first(rows):
    if isinstance(rows, slice):
        start = rows.start or 0
        return slice(start, start + 1) if start >= 0 else slice(start, None)
    return [np.asarray(rows)[0]]
