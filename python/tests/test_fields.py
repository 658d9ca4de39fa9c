"""xrb.FIELDS, the table of the record's values, is the one the package's
columns, code texts and plot labels are made from."""

import numpy as np
import pytest

import xrb

_DTYPE_OF_KIND = {"int32": np.dtype("<i4"), "int16": np.dtype("<i2"), "code": np.dtype("<i2"),
                  "real": np.dtype("<f4")}


def test_keys_are_the_data_keys_in_record_order():
    assert tuple(f["key"] for f in xrb.FIELDS) == xrb.DATA_KEYS
    offsets = [f["record_offset"] for f in xrb.FIELDS]
    assert offsets == sorted(offsets)


@pytest.mark.parametrize("field", xrb.FIELDS, ids=lambda f: f["key"])
def test_point_dtype_column_has_the_kind_and_width_of_the_record(field):
    column = xrb.point_dtype.fields[field["key"]][0]
    assert column == _DTYPE_OF_KIND[field["kind"]]
    assert column.itemsize == field["record_width"]


@pytest.mark.parametrize("key, text_of", [("ElementType", xrb.element_type_text),
                                          ("ElementLocation", xrb.element_location_text)])
def test_code_texts_are_what_reading_gives(key, text_of):
    (field,) = [f for f in xrb.FIELDS if f["key"] == key]
    assert field["kind"] == "code"
    texts = field["code_texts"]
    assert len(texts) >= 2
    assert [text_of(code) for code in range(len(texts) + 1)] == [*texts, ""]


def test_only_code_fields_have_texts():
    for field in xrb.FIELDS:
        assert bool(field["code_texts"]) == (field["kind"] == "code"), field["key"]


@pytest.mark.parametrize("field", [f for f in xrb.FIELDS if f["key"] not in
                                   ("Temperature", "ActualMinimum", "ActualMaximum", "MaxStress")],
                         ids=lambda f: f["key"])
def test_plot_labels_a_key_without_a_unit_by_its_description(field):
    plot = pytest.importorskip("xrb.plot")
    assert plot.label(field["key"]) == field["description"]
