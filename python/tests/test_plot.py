"""Plots rendered to PNG files and checked for content."""

import matplotlib.image
import numpy as np
import pytest

import xrb
import xrb.plot
from conftest import sample_points, write_file


@pytest.fixture(autouse=True)
def close_figures():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")


def ink(png):
    """The share of pixels that differ from the image's most common colour,
    and the number of distinct colours."""
    image = matplotlib.image.imread(png)
    pixels = image.reshape(-1, image.shape[-1])
    colours, counts = np.unique(pixels, axis=0, return_counts=True)
    return 1.0 - counts.max() / counts.sum(), len(colours)


@pytest.fixture
def hist_file(path):
    rng = np.random.default_rng(5)
    counts = rng.integers(0, 1000, (12, 8)).astype(float) ** 2
    counts[counts < 1e4] = 0.0
    points = sample_points(50)
    write_file(path, points, [counts] * 50)
    return path, counts


def test_histogram_heat_map(tmp_path, hist_file):
    path, counts = hist_file
    with xrb.open(path) as f:
        hist = f.point(int(f.points()["NodeNumber"][0]), int(f.points()["ElementNumber"][0]))["histogram"]
    fig = xrb.plot.histogram(hist)
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Mean stress", "Stress range")
    mesh = ax.collections[0]
    assert mesh.norm.__class__.__name__ == "LogNorm"
    assert mesh.norm.vmin == counts[counts > 0].min() and mesh.norm.vmax == counts.max()
    png = tmp_path / "hist.png"
    fig.savefig(png)
    share, colours = ink(png)
    assert share > 0.2 and colours > 20


def test_heat_map_of_an_empty_histogram_has_axes_only(tmp_path):
    fig = xrb.plot.histogram(xrb.Histogram(4, 1.0, 3, 0.0, 1.0))
    png = tmp_path / "empty.png"
    fig.savefig(png)
    share, _ = ink(png)
    assert 0.0 < share < 0.2


@pytest.mark.parametrize("key, kind", [("Temperature", "hist"), ("MaxStress", "scatter"),
                                       ("ElementLocation", "hist")])
def test_field_plots(tmp_path, path, key, kind):
    write_file(path, sample_points(500))
    with xrb.open(path) as f:
        points = f.points()
    fig = xrb.plot.field(points, key, kind=kind)
    ax = fig.axes[0]
    assert xrb.plot.label(key) in (ax.get_xlabel(), ax.get_ylabel())
    png = tmp_path / f"{key}.png"
    fig.savefig(png)
    share, colours = ink(png)
    assert share > 0.02 and colours > 2


def test_field_into_given_axes_and_bad_kind():
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots()
    points = sample_points(10)
    assert xrb.plot.field(points, "Stats", ax=ax) is fig
    assert len(ax.patches) > 0
    with pytest.raises(ValueError):
        xrb.plot.field(points, "Stats", kind="pie")


@pytest.mark.parametrize("stress, temperature, key, want", [
    ("2: KSI", "0: Celsius", "MaxStress", "Maximum stress [KSI]"),
    ("0: MPa", "1: Fahrenheit", "ActualMinimum", "Actual minimum stress [MPa]"),
    ("4: kg/m^2", "0: Celsius", "range", "Stress range [kg/m^2]"),
    ("3: PSI", "2: Kelvin", "Temperature", "Temperature [Kelvin]"),
    ("3: PSI", "2: Kelvin", "BiaxialityRatio", "Biaxiality ratio"),
])
def test_axes_name_the_quantity_and_the_unit_of_the_file(path, stress, temperature, key, want):
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.parameters["StressUnits"] = stress
        f.parameters["TemperatureUnits"] = temperature
        f.append(sample_points(20), [np.ones((3, 2))] * 20)
    with xrb.open(path) as f:
        points = f.points()
        _, hist = next(f.histograms())
        assert xrb.plot.label(key, f) == want
        fig = xrb.plot.field(points, key if key not in ("range", "mean") else "MaxStress", kind="scatter", units=f)
        heat = xrb.plot.histogram(hist, units=f.parameters)
    unit = stress.split(": ")[1]
    assert heat.axes[0].get_ylabel() == f"Stress range [{unit}]"
    assert heat.axes[0].get_xlabel() == f"Mean stress [{unit}]"
    if key not in ("range", "mean"):
        assert fig.axes[0].get_ylabel() == want


def test_unit_texts_are_drawn_literally(tmp_path):
    """A unit holding mathtext is drawn as its characters, also one that
    mathtext cannot parse."""
    units = {"StressUnits": r"MPa$^{2}$ $\frac{$"}
    fig = xrb.plot.histogram(np.ones((3, 2)), units=units)
    assert fig.axes[0].get_ylabel() == r"Stress range [MPa$^{2}$ $\frac{$]"
    svg = tmp_path / "units.svg"
    import matplotlib.pyplot as plt

    with plt.rc_context({"svg.fonttype": "none"}):
        fig.savefig(svg)
    assert r"Stress range [MPa$^{2}$ $\frac{$]" in svg.read_text()
    points = sample_points(20)
    fig = xrb.plot.field(points, "MaxStress", units=units)
    fig.savefig(tmp_path / "field.png")


def test_a_histogram_of_many_bins_is_drawn_from_its_cells(tmp_path):
    hist = xrb.Histogram(65535, 2.0, 65535, -100.0, 1.0)
    hist[(10, 20)] = 5.0
    hist[(60000, 40000)] = 7.0
    fig = xrb.plot.histogram(hist)
    ax = fig.axes[0]
    assert ax.get_title() == "65535 x 65535 bins, 12 cycles (bins merged by 469 x 313)"
    assert ax.get_ylim() == (0.0, 131070.0) and ax.get_xlim() == (-100.0, 65435.0)
    mesh = ax.collections[0]
    assert sorted(mesh.get_array().compressed().tolist()) == [5.0, 7.0]
    fig.savefig(tmp_path / "wide.png")
