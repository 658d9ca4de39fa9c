"""Data points and descriptions as pandas and xarray objects.

pandas and xarray are imported here, on first use, never when xrb is
imported. xrb.File's methods ``to_pandas()``, ``description_frame()`` and
``to_xarray()`` call them.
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


def to_xarray(self, rows=None, histograms="dense"):
    """The Dataset that ``xr.open_dataset(path, engine="xrb",
    histograms=histograms)`` gives (see xrb.xarray), read through this file
    and loaded; ``rows`` (as in ``points()``) keeps only those points, with
    their histograms. Everything is read, so the dense form is the default
    (True gives the compressed form, False none)."""
    from .xarray import build_dataset, select_points

    ds = build_dataset(self.path, self, histograms)
    if rows is not None:
        ds = select_points(ds, rows)
    return ds.load()
