"""The sequence converters through the entries that use them: the numbers they accept, the shapes
they refuse, interpreter errors passed through, and the order in which arguments are read."""

import dataclasses
import fractions
import gc
import json
import math
import sys
from functools import partial
from pathlib import Path

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients
from zuvra_testing.harness import run_child

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


class Real:
    def __float__(self):
        return 0.25


class Index:
    def __index__(self):
        return 3


class Unreadable:
    """A sequence of `length` items whose last one cannot be fetched."""

    def __init__(self, length):
        self.length = length
        self.error = KeyError(f"item {length - 1}")

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i == self.length - 1:
            raise self.error
        return 1.0


class NoLength:
    def __getitem__(self, i):
        return 1.0


def test_numbers_are_converted_as_the_binding_library_converts_a_float():
    items = [1, 2.5, Real(), Index(), np.float32(0.5), np.int64(-2)]
    assert zn.horner(items, 2.0) == zn.horner([1.0, 2.5, 0.25, 3.0, 0.5, -2.0], 2.0)
    assert zn.rotation_matrix_apply(((1, 0, 0), (0, Index(), 0), (0, 0, Real())), (1, 1, 1)) == (
        1.0,
        3.0,
        0.25,
    )


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: zn.spk_chebyshev_series_record([[[1.0, 2.0]], [[3.0]]], 0, 0.0),
            "Series evaluator coefficients inner dimensions must have consistent length",
        ),
        (
            lambda: zn.spk_chebyshev_series_record([[[]]], 0, 0.0),
            "Series evaluator coefficients innermost dimension cannot be empty",
        ),
        (
            lambda: zn.rotation_matrix_apply([[1, 0, 0], [0, 1, 0, 0], [0, 0, 1]], [1, 2, 3]),
            "mat3 rows must have exactly 3 columns",
        ),
        # The arguments are read in parameter order: the first bad one is reported.
        (
            lambda: zn.rotation_matrix_multiply([[1, 0, 0], [0, 1, 0, 0], [0, 0, 1]], IDENTITY[:2]),
            "mat3 rows must have exactly 3 columns",
        ),
        (
            lambda: zn.rotation_matrix_multiply(IDENTITY[:2], [[1, 0, 0], [0, 1, 0, 0], [0, 0, 1]]),
            "mat3 must have exactly 3 rows",
        ),
    ],
)
def test_shape_refusals(call, message):
    with pytest.raises(RuntimeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, length",
    [
        (lambda bad: zn.horner(bad, 1.0), 2),
        (lambda bad: zn.spk_chebyshev_record([[1.0, 2.0], bad], 0.0), 2),
        (lambda bad: zn.spk_chebyshev_series_record([[[1.0, 2.0]], [bad]], 0, 0.0), 2),
        (lambda bad: zn.rotation_matrix_apply(IDENTITY, bad), 3),
        (lambda bad: zn.rotation_matrix_apply(IDENTITY[:2] + [bad], [1.0, 2.0, 3.0]), 3),
    ],
)
def test_errors_raised_while_reading_pass_through_unchanged(call, length):
    bad = Unreadable(length)
    with pytest.raises(KeyError) as raised:
        call(bad)
    assert raised.value is bad.error
    with pytest.raises(TypeError, match="has no len"):
        call(NoLength())


# ---------------------------------------------------------------------------------------------
# Errors raised inside an item's own number conversion


@pytest.fixture(scope="module")
def handle(tmp_path_factory):
    rng = np.random.default_rng(4)
    writer = DafWriter()
    writer.add_spk_type2(399, 0, 1, 0.0, 86400.0, random_chebyshev_coefficients(rng, 2, 3, 4))
    return zn.open_spk_kernel(str(writer.write(tmp_path_factory.mktemp("spk") / "one.bsp")))


def planetary(handle, public, routes):
    return zn.NativePlanetaryEvaluator(handle).evaluate_all_planets_apparent_geocentric_ecliptic(
        [], public, routes, 0.0, 23.4, IDENTITY
    )


# Entry, the call with one item replaced by `bad`, and whether the item is read as a float (through
# __float__ or __index__) or as a 32-bit int (through __index__).
CONVERTED_ITEMS = [
    ("horner", lambda h, bad: zn.horner([1.0, bad], 0.5), float),
    (
        "lagrange_interpolate",
        lambda h, bad: zn.lagrange_interpolate([0.0, 1.0], [1.0, bad], 0.5),
        float,
    ),
    ("spk_chebyshev_record", lambda h, bad: zn.spk_chebyshev_record([[1.0, bad]], 0.0), float),
    (
        "spk_chebyshev_series_record",
        lambda h, bad: zn.spk_chebyshev_series_record([[[1.0, bad]]], 0, 0.0),
        float,
    ),
    (
        "bulk s values",
        lambda h, bad: zn.spk_chebyshev_series_bulk_evaluate([[[1.0]]], [0], [bad], [1.0], False),
        float,
    ),
    (
        "bulk record indices",
        lambda h, bad: zn.spk_chebyshev_series_bulk_evaluate([[[1.0]]], [bad], [0.0], [1.0], False),
        int,
    ),
    (
        "spk_type13_record",
        lambda h, bad: zn.spk_type13_record([0.0, bad], [[0.0, 0.0]] * 6, 2, 0.5),
        float,
    ),
    (
        "mat3",
        lambda h, bad: zn.rotation_matrix_apply(
            [IDENTITY[0], IDENTITY[1], [0.0, bad, 1.0]], [1.0, 2.0, 3.0]
        ),
        float,
    ),
    ("vec3", lambda h, bad: zn.apply_aberration_velocity([1.0, 2.0, 3.0], [0.0, 0.0, bad]), float),
    (
        "nutation coefficients",
        lambda h, bad: zn.set_nutation_2000a_tables([[bad, 0.0, 1]], [], 0, 0),
        float,
    ),
    (
        "nutation multipliers",
        lambda h, bad: zn.set_nutation_2000a_tables([[1.0, 0.0, 1, bad]], [], 0, 0),
        int,
    ),
    (
        "segment specs",
        lambda h, bad: h.batch_segment_position_and_velocity([(1, bad, 2)], 2451545.0),
        int,
    ),
    (
        "segment request ints",
        lambda h, bad: h.batch_segment_position_requests([(1, 2, bad, 2451545.0)]),
        int,
    ),
    (
        "segment request epochs",
        lambda h, bad: h.batch_segment_position_requests([(1, 2, 2, 2451545.0, bad)]),
        float,
    ),
    ("public specs", lambda h, bad: planetary(h, [(1, 2, bad)], {}), int),
    ("body specs", lambda h, bad: planetary(h, [], {"Mars": [(bad, 2, 3)]}), int),
    ("brent_root result", lambda h, bad: zn.brent_root(lambda t: bad, 0.0, 1.0), float),
    ("find_roots result", lambda h, bad: zn.find_roots(lambda t: bad, 0.0, 1.0, 0.5), float),
    (
        "newton_safe derivative",
        lambda h, bad: zn.newton_safe(lambda t: t - 0.3, lambda t: bad, 0.0, 1.0),
        float,
    ),
]


def raising(slot, error):
    return type("Raising", (), {slot: lambda self: (_ for _ in ()).throw(error)})()


PASS_THROUGH = [
    pytest.param(call, kind, slot, id=f"{entry}-{kind.__name__}-{slot}")
    for entry, call, read_as in CONVERTED_ITEMS
    for kind in (KeyError, KeyboardInterrupt)
    for slot in (("__float__", "__index__") if read_as is float else ("__index__",))
]


@pytest.mark.parametrize("call, kind, slot", PASS_THROUGH)
def test_an_error_raised_by_an_items_conversion_passes_through(handle, call, kind, slot):
    error = kind("raised by " + slot)
    with pytest.raises(kind) as raised:
        call(handle, raising(slot, error))
    assert raised.value is error


class IntOnly:
    def __int__(self):
        return 0


@pytest.mark.parametrize(
    "entry, call, read_as", CONVERTED_ITEMS, ids=[c[0] for c in CONVERTED_ITEMS]
)
def test_non_numbers_and_values_out_of_range_give_the_cast_error(handle, entry, call, read_as):
    refused = [
        raising("__float__", TypeError("not today")),
        raising("__index__", ValueError("not today")),
        "1.0",
        10**400 if read_as is float else 2**31,
    ]
    if read_as is int:
        refused.append(0.0)  # never truncated
    for value in refused:
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
            call(handle, value)


class UpperText:
    """A speculum point whose `upper` the library's own bool cast refuses."""

    ra, dec, ha, dsa, nsa, f, upper = 10.0, 5.0, -20.0, 95.0, 85.0, 0.1, "yes"


# The cast error names the C++ type it could not make, the module's converters and the library's
# own casts alike, with no advice to recompile.
@pytest.mark.parametrize(
    "call, python_type, cpp_type",
    [
        (lambda: zn.horner([1.0, "x"], 0.5), "str", "double"),
        (
            lambda: zn.spk_chebyshev_series_bulk_evaluate([[[1.0]]], [2.0], [0.0], [1.0], False),
            "float",
            "int",
        ),
        (lambda: zn.brent_root(lambda t: None, 0.0, 1.0), "NoneType", "double"),
        (lambda: zn.compute_placidian_arcs_matrix([UpperText()]), "str", "bool"),
    ],
    ids=["horner", "record indices", "objective result", "library bool cast"],
)
def test_the_cast_error_names_the_cpp_type(call, python_type, cpp_type):
    with pytest.raises(RuntimeError) as raised:
        call()
    assert str(raised.value) == (
        f"Unable to cast Python instance of type <class '{python_type}'> to C++ type '{cpp_type}'"
    )


def test_an_object_with_int_alone_is_an_integer_item():
    assert zn.spk_chebyshev_series_bulk_evaluate([[[2.0]]], [IntOnly()], [0.0], [1.0], False) == (
        [[2.0]],
        None,
    )


# ---------------------------------------------------------------------------------------------
# A list argument with an item that does not convert: a TypeError of bounded size that names the
# entry, the parameter and the item, raised once the item is met, in place of the library's
# message with the repr of every argument (hundreds of megabytes for a list of 10^7 items).

BIG = 10**6
STAR = zn.FixedStarEvaluator(10.0, 5.0, 0.0, 0.0, 0.0, 0.0)
ROW8 = [7000.0, 0.0, 0.0, 0.0, 0.0, 1.0, 10.0, 0.01]
ROW15 = ROW8 + [0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]  # the basis (1, 0, 0), (0, 1, 0) about the axis
SCANNER = zn.PenumbralClearanceScanner([0.0, 1.0, 2.0], [ROW8] * 3)
LONGITUDES = [0.5 * k for k in range(20)]

# (the call, given the long list with its bad item last, and the message)
REFUSED_ITEMS = [
    (
        lambda bad: zn.declination_batch(STAR, STAR, bad),
        [2451545.0] * BIG + ["x"],
        f"declination_batch(): incompatible function arguments: item {BIG} of arg2 (str) "
        "does not convert to float",
    ),
    (
        lambda bad: zn.select_max_radius_per_bin(bad, [1.0] * (BIG + 1)),
        [1] * BIG + [2**31],
        "select_max_radius_per_bin(): incompatible function arguments: item "
        f"{BIG} of bin_indices (int) does not convert to 32-bit int",
    ),
    # By keyword; an item that is a list of its own, whose bad item is reported as the sample.
    (
        lambda bad: zn.harmogram_trace_batch(
            samples_source_lons=bad,
            samples_target_lons=[],
            same_source_target=True,
            ordered=False,
            include_self=False,
            raw_sum=False,
            h0_contribution=0.0,
            harmonics=[1],
            intensity_components=[(1, 1.0, 0.0)],
        ),
        [LONGITUDES] * (BIG // 10) + [LONGITUDES[:-1] + ["x"]],
        "harmogram_trace_batch(): incompatible function arguments: item "
        f"{BIG // 10} of samples_source_lons (list) does not convert to list of float",
    ),
    (
        lambda bad: zn.PenumbralClearanceScanner([float(k) for k in range(BIG + 1)], bad),
        [ROW8] * BIG + [ROW8[:7]],
        "PenumbralClearanceScanner.__init__(): incompatible constructor arguments: item "
        f"{BIG} of shadow_rows (list) does not convert to list of 8 floats",
    ),
    # Overloaded: the other constructor takes no argument, so this is the only one to try.
    (
        lambda bad: zn.LolaPointCloud([1.0] * (BIG + 1), bad, [1.0] * (BIG + 1)),
        [1.0] * BIG + [None],
        "LolaPointCloud.__init__(): incompatible constructor arguments: item "
        f"{BIG} of arg1 (NoneType) does not convert to float",
    ),
    (
        lambda bad: setattr(zn.LolaPointCloud([1.0], [1.0], [1.0]).to_spherical(), "lon_deg", bad),
        [1.0] * BIG + [b"1"],
        f"SphericalCoords.lon_deg: incompatible value: item {BIG} (bytes) does not convert to "
        "float",
    ),
    # None among class items, which the library would take as a null instance.
    (
        lambda bad: zn.convex_hull_2d(bad),
        [zn.Point2D(0.0, 0.0)] * BIG + [None],
        "convex_hull_2d(): incompatible function arguments: item "
        f"{BIG} of points (NoneType) does not convert to Point2D",
    ),
    # One list passed for two parameters: the one being read is named.
    (
        lambda bad: zn.harmogram_compute_components(bad, bad, True),
        [1.5] * 3,
        "harmogram_compute_components(): incompatible function arguments: item 0 of harmonics "
        "(float) does not convert to 32-bit int",
    ),
    # The fixed-size rows: a list of exactly 3, 8 or 15 floats (any other length fails the
    # library's way, as not fitting the signature).
    (
        lambda bad: SCANNER.scan(bad, 1.0, ROW8),
        [7000.0, 0.0, "x"],
        "PenumbralClearanceScanner.scan(): incompatible function arguments: item 2 of "
        "site_xyz_itrf_km (str) does not convert to float",
    ),
    (
        lambda bad: SCANNER.scan(
            witness_shadow_row=bad, witness_epoch=1.0, site_xyz_itrf_km=[7000.0, 0.0, 0.0]
        ),
        ROW8[:7] + [None],
        "PenumbralClearanceScanner.scan(): incompatible function arguments: item 7 of "
        "witness_shadow_row (NoneType) does not convert to float",
    ),
    (
        lambda bad: zn.penumbral_lawful_azimuth_interval(bad),
        ROW15[:3] + [b"1"] + ROW15[4:],
        "penumbral_lawful_azimuth_interval(): incompatible function arguments: item 3 of "
        "shadow_row (bytes) does not convert to float",
    ),
    (
        lambda bad: zn.penumbral_envelope_candidates(bad, ROW8, ROW8),
        ROW15[:14] + ["x"],
        "penumbral_envelope_candidates(): incompatible function arguments: item 14 of "
        "shadow_row (str) does not convert to float",
    ),
    (
        lambda bad: zn.penumbral_envelope_candidates(ROW15, bad, bad),
        ["x"] + ROW8[1:],
        "penumbral_envelope_candidates(): incompatible function arguments: item 0 of "
        "before_shadow_row (str) does not convert to float",
    ),
    (
        lambda bad: zn.penumbral_envelope_candidates(ROW15, ROW8, bad),
        ROW8[:5] + [[1.0]] + ROW8[6:],
        "penumbral_envelope_candidates(): incompatible function arguments: item 5 of "
        "after_shadow_row (list) does not convert to float",
    ),
    # A matrix's 3 rows of 3 floats: a row that is no sequence, or one with an item that does not
    # convert, is the bad item; a matrix or a row of another length fails the library's way.
    (
        lambda bad: zn.Mat3(bad),
        [IDENTITY[0], "abc", IDENTITY[2]],
        "Mat3.__init__(): incompatible constructor arguments: item 1 of arg0 (str) does not "
        "convert to list of 3 floats",
    ),
    (
        lambda bad: setattr(zn.Mat3(), "data", bad),
        (tuple(IDENTITY[0]), tuple(IDENTITY[1]), (0.0, None, 1.0)),
        "Mat3.data: incompatible value: item 2 (tuple) does not convert to list of 3 floats",
    ),
    # A class name of 121 bytes of UTF-8, cut within 80 bytes at a character's start.
    (
        lambda bad: zn.normalize_longitude_bulk(bad),
        [1.0] * BIG + [type("x" + "\u00c4" * 60, (), {})()],
        "normalize_longitude_bulk(): incompatible function arguments: item "
        f"{BIG} of lon_deg (x{'\u00c4' * 39}...) does not convert to float",
    ),
    (
        lambda bad: zn.penumbral_lawful_azimuth_interval(bad),
        ROW15[:3] + [type("x" + "\u00c4" * 60, (), {})()] + ROW15[4:],
        "penumbral_lawful_azimuth_interval(): incompatible function arguments: item 3 of "
        f"shadow_row (x{'\u00c4' * 39}...) does not convert to float",
    ),
]


@pytest.mark.parametrize(
    "call, bad, message",
    REFUSED_ITEMS,
    ids=[m.split("(")[0].split(":")[0] for _, _, m in REFUSED_ITEMS],
)
def test_a_long_list_with_a_bad_item_names_the_entry_the_parameter_and_the_item(call, bad, message):
    with pytest.raises(TypeError) as raised:
        call(bad)
    # The bound first: a message that held the repr of the list would fail it without a diff of
    # megabytes.
    assert len(str(raised.value)) < 200
    assert str(raised.value) == message


def test_a_list_refused_in_the_first_pass_over_overloads_is_loaded_by_the_second():
    # LolaPointCloud has two constructors: the library first tries both without conversions, where
    # int items do not load as floats, then with them; the refusal of the first pass is no error.
    assert zn.LolaPointCloud([1, 2], [3, 4], [5, 6]).get_z() == [5.0, 6.0]
    assert zn.LolaPointCloud().size() == 0


@pytest.mark.parametrize(
    "call",
    [
        lambda: zn.declination_batch(STAR, STAR, None),  # not a list at all
        lambda: zn.declination_batch(STAR, 1.0, [2451545.0, "x"]),  # an earlier argument fails
    ],
)
def test_other_refusals_keep_the_librarys_message(call):
    with pytest.raises(TypeError, match="incompatible function arguments. The following argument"):
        call()


# An item whose own conversion raises, in each list reader: (reader, the call with one item
# replaced by `bad`, the slots through which the item is read, the refusal's ending). Ctrl-C
# (KeyboardInterrupt), MemoryError, SystemExit and any other error of the item's own propagate;
# TypeError and ValueError are the conversion's refusal, which the bounded message reports.
ROW7 = ROW8[:7]
OWN_CONVERSIONS = [
    (
        "FloatList",
        lambda bad: zn.normalize_longitude_bulk([1.0, bad]),
        ("__float__", "__index__"),
        "item 1 of lon_deg (Raising) does not convert to float",
    ),
    (
        "FloatRowList",
        lambda bad: zn.PenumbralClearanceScanner([0.0], [ROW7 + [bad]]),
        ("__float__", "__index__"),
        "item 0 of shadow_rows (list) does not convert to list of 8 floats",
    ),
    (
        "Int32List",
        lambda bad: zn.lexsort_by_bin_and_radius([1, bad], [1.0, 2.0]),
        ("__index__",),
        "item 1 of bin_indices (Raising) does not convert to 32-bit int",
    ),
    (
        "CheckedList of unsigned 64-bit int",
        lambda bad: setattr(zn.select_max_radius_per_bin([1], [1.0]), "point_indices", [0, bad]),
        ("__index__",),
        "item 1 (Raising) does not convert to unsigned 64-bit int",
    ),
    (
        "CheckedList of FloatList",
        lambda bad: zn.harmogram_trace_batch(
            [[1.0, bad]], [], True, False, False, False, 0.0, [1], [(1, 1.0, 0.0)]
        ),
        ("__float__", "__index__"),
        "item 0 of samples_source_lons (list) does not convert to list of float",
    ),
    (
        "CheckedList of (int, float, float)",
        lambda bad: zn.harmogram_trace_batch(
            [[1.0]], [], True, False, False, False, 0.0, [1], [(1, 1.0, 0.0), (1, bad, 0.0)]
        ),
        ("__float__", "__index__"),
        "item 1 of intensity_components (tuple) does not convert to (int, float, float)",
    ),
    (
        "FloatRow site",
        lambda bad: SCANNER.scan([7000.0, bad, 0.0], 1.0, ROW8),
        ("__float__", "__index__"),
        "item 1 of site_xyz_itrf_km (Raising) does not convert to float",
    ),
    (
        "FloatRow witness",
        lambda bad: SCANNER.scan([7000.0, 0.0, 0.0], 1.0, ROW8[:6] + [bad, 0.01]),
        ("__float__", "__index__"),
        "item 6 of witness_shadow_row (Raising) does not convert to float",
    ),
    (
        "FloatRow lawful interval",
        lambda bad: zn.penumbral_lawful_azimuth_interval(ROW15[:9] + [bad] + ROW15[10:]),
        ("__float__", "__index__"),
        "item 9 of shadow_row (Raising) does not convert to float",
    ),
    (
        "FloatRow envelope row",
        lambda bad: zn.penumbral_envelope_candidates([bad] + ROW15[1:], ROW8, ROW8),
        ("__float__", "__index__"),
        "item 0 of shadow_row (Raising) does not convert to float",
    ),
    (
        "FloatRow envelope before",
        lambda bad: zn.penumbral_envelope_candidates(ROW15, ROW8[:3] + [bad] + ROW8[4:], ROW8),
        ("__float__", "__index__"),
        "item 3 of before_shadow_row (Raising) does not convert to float",
    ),
    (
        "FloatRow envelope after",
        lambda bad: zn.penumbral_envelope_candidates(ROW15, ROW8, ROW8[:7] + [bad]),
        ("__float__", "__index__"),
        "item 7 of after_shadow_row (Raising) does not convert to float",
    ),
    (
        "Mat3Rows constructor",
        lambda bad: zn.Mat3([IDENTITY[0], [0.0, bad, 0.0], IDENTITY[2]]),
        ("__float__", "__index__"),
        "item 1 of arg0 (list) does not convert to list of 3 floats",
    ),
    (
        "Mat3Rows data",
        lambda bad: setattr(zn.Mat3(), "data", (IDENTITY[0], IDENTITY[1], (0.0, 0.0, bad))),
        ("__float__", "__index__"),
        "Mat3.data: incompatible value: item 2 (tuple) does not convert to list of 3 floats",
    ),
]
OWN_CONVERSION_CASES = [
    pytest.param(call, slot, ending, id=f"{reader}-{slot}")
    for reader, call, slots, ending in OWN_CONVERSIONS
    for slot in slots
]


@pytest.mark.parametrize("call, slot, ending", OWN_CONVERSION_CASES)
def test_an_items_own_conversion_error_propagates_from_every_list_reader(call, slot, ending):
    for kind in (KeyboardInterrupt, MemoryError, SystemExit, KeyError):
        error = kind("raised by " + slot)
        with pytest.raises(kind) as raised:
            call(raising(slot, error))
        assert raised.value is error
    for refusal in (TypeError, ValueError):
        with pytest.raises(TypeError) as raised:
            call(raising(slot, refusal("no number")))
        assert str(raised.value).endswith(ending)


def test_an_item_converted_by_python_code_is_read():
    items = [fractions.Fraction(-721, 2), fractions.Fraction(3, 4)]  # __float__ in Python
    assert zn.normalize_longitude_bulk(items) == zn.normalize_longitude_bulk([-360.5, 0.75])


@pytest.mark.parametrize(
    "record, field",
    [
        (zn.MaxPerBin, "bins"),
        (zn.MaxPerBin, "point_indices"),
        (zn.SkyPlanePaBinMaxima, "bin_indices"),
        (zn.SkyPlanePaBinMaxima, "point_indices"),
    ],
)
def test_int_list_fields_show_self_in_their_signatures(record, field):
    accessors = getattr(record, field)
    assert accessors.fget.__doc__.startswith(f"(self: _zuvra_native.{record.__name__}) -> ")
    assert accessors.fset.__doc__.startswith(f"(self: _zuvra_native.{record.__name__}, arg0: ")


# ---------------------------------------------------------------------------------------------
# No result is reachable before it is whole. A builder runs the signal handlers as it goes, and a
# handler may walk the collector's objects (as memory profilers do), and so may the gc.callbacks
# of a collection it starts: zuvra_testing/collector_walks.py walks every generation from both,
# while each builder of the module makes a long result, and finds the lists, tuples and dicts that
# Python code could reach before they were whole. A child process per builder, whose walks cover
# tens of thousands of objects, not the session's; there the call is made once unwalked, once
# walked, and once interrupted by the handler as it builds its result, and the object counts after
# each are those before.

J2000 = 2451545.0


def segment_kernel(folder, name, writer, segments):
    """A kernel of `segments` copies of the one array already in `writer`, written at once (the
    writer lays its arrays out anew at each add)."""
    first = writer.arrays[0]
    writer.arrays.extend(dataclasses.replace(first) for _ in range(segments - 1))
    return str(writer.write(folder / name))


def one_segment_kernel(folder):
    writer = DafWriter()
    coefficients = random_chebyshev_coefficients(np.random.default_rng(6), 2, 3, 4)
    segment = writer.add_spk_type2(399, 0, 1, 0.0, 86400.0, coefficients)
    return zn.open_spk_kernel(str(writer.write(folder / "one.bsp"))), segment


# Each builder through an entry that makes a long result with it: the call (a native one, bound
# to its arguments), made from a scratch folder, and whether parts of the result (rows, an earlier
# list) are whole, and found, before the result is (a result whose parts are numbers or untracked
# tuples is found only once it is whole).
def normalize_vectors(folder):  # long lists of floats
    x = [1.0 + k for k in range(5 * 10**5)]
    return partial(zn.normalize_vectors_bulk, x, x, x)


def chebyshev_rows(folder):  # short rows of floats
    n = 5 * 10**4
    series = [[[1.0, 0.5, 0.25, 0.125]] * 3] * 10
    indices, s, scales = [k % 10 for k in range(n)], [0.5] * n, [2.0] * n
    return partial(zn.spk_chebyshev_series_bulk_evaluate, series, indices, s, scales, True)


def evaluate_batch(folder):  # rows of six floats
    star = zn.FixedStarEvaluator(10.0, 5.0, 1.0, 1.0, 100.0, 0.0)
    epochs = [J2000 + 1e-3 * k for k in range(10**5)]
    return partial(star.evaluate_batch, epochs)


def segment_states(folder):  # pairs of rows
    handle, segment = one_segment_kernel(folder)
    specs = [(segment.start_i, segment.end_i, 2)] * (5 * 10**4)
    return partial(handle.batch_segment_position_and_velocity, specs, J2000 + 0.5)


def segment_positions(folder):  # rows through the kernel results
    handle, segment = one_segment_kernel(folder)
    requests = [(segment.start_i, segment.end_i, 2, J2000 + 0.5)] * 10**5
    return partial(handle.batch_segment_position_requests, requests)


def int32_list(folder):
    pa = [0.37 * k % 360.0 for k in range(10**6)]
    return partial(zn.bin_by_position_angle, pa, 10.0, 1.0)


def uint64_list(folder):
    bins = [k % 1000 for k in range(10**6)]
    radii = [float(k % 7) for k in range(10**6)]
    return partial(zn.lexsort_by_bin_and_radius, bins, radii)


def float_tuples(folder):  # two long tuples of floats
    bins = 10**6
    kernel = zn._PhysicalVisibilityDirectExtinctionKernel([0.5] * bins + [1.5] * bins, bins)
    return partial(kernel.interpolate, 0, 1, 0.25)


def direction_matrix(folder):  # rows of untracked tuples, made in two passes
    n = 600
    points = [
        zn.NativeSpeculumPoint(
            ra=(37.0 * k) % 360.0,
            dec=-20.0 + 40.0 * k / n,
            ha=-170.0 + 340.0 * k / n,
            dsa=95.0,
            nsa=85.0,
            f=0.1,
            upper=True,
            is_eastern=k % 2 == 0,
        )
        for k in range(n)
    ]
    return partial(zn.compute_placidian_arcs_matrix, points)


def chebyshev_payload(folder):  # tuples of tuples of tuples
    writer = DafWriter()
    coefficients = random_chebyshev_coefficients(np.random.default_rng(7), 2 * 10**4, 3, 13)
    segment = writer.add_spk_type2(399, 3, 1, 0.0, 86400.0, coefficients)
    path = str(writer.write(folder / "long.bsp"))
    return partial(
        zn.read_spk_chebyshev_segment_payload, path, segment.start_i, segment.end_i, True, 2
    )


def type13_payload(folder):  # long tuples of floats in a list, in a dict
    writer = DafWriter()
    n = 2 * 10**5
    states = np.random.default_rng(8).normal(size=(n, 6))
    segment = writer.add_spk_type13(301, 3, 1, np.arange(n) * 60.0, states, 7)
    path = str(writer.write(folder / "type13.bsp"))
    return partial(zn.read_spk_type13_segment_payload, path, segment.start_i, segment.end_i, True)


def daf_catalog(folder):  # a dict per summary
    writer = DafWriter()
    writer.add_spk_type2(399, 3, 1, 0.0, 86400.0, np.ones((1, 3, 2)))
    path = segment_kernel(folder, "many.bsp", writer, 2 * 10**4)
    return partial(zn.read_daf_catalog, path)


def pck_catalog(folder):
    writer = DafWriter(locidw="DAF/PCK", nd=2, ni=5)
    writer.add_pck_type2(31008, 0.0, 86400.0, np.ones((1, 3, 2)))
    handle = zn.open_pck_kernel(segment_kernel(folder, "many.bpc", writer, 2 * 10**4))
    return handle.catalog


def harmonic_components(folder):  # untracked tuples
    harmonics = list(range(1, 2 * 10**5 + 1))
    return partial(zn.harmogram_compute_components, [10.0, 20.0, 35.0], harmonics, False)


def trace_batch(folder):  # lists of untracked tuples, and a list of floats
    samples = [[10.0 + k % 7, 20.0, 35.0] for k in range(2 * 10**4)]
    harmonics = [1, 2, 3, 4, 5, 6, 7, 8]
    intensity = [(h, 0.3 / h, 11.0 * h) for h in harmonics]
    return partial(
        zn.harmogram_trace_batch,
        *(samples, [], True, False, False, False, 0.1, harmonics, intensity),
    )


def hull_vertices(folder):  # Point2D instances
    n = 10**5
    points = [
        zn.Point2D(math.cos(6.283185307179586 * k / n), math.sin(6.283185307179586 * k / n))
        for k in range(n)
    ]
    return partial(zn.convex_hull_2d, points)


def apparent_places(folder):  # a tuple per body
    from zuvra_support.solar_system import planetary_routes, write_solar_system_kernel

    path = write_solar_system_kernel(folder / "planets.bsp", end_jd=2447892.5 + 32 * 2)
    handle = zn.open_spk_kernel(str(path))
    public, routes = planetary_routes(handle.catalog())
    evaluator = zn.NativePlanetaryEvaluator(handle)
    bodies = ["Sun", "Moon", "Mars", "Jupiter"] * 5000
    return partial(
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic,
        *(bodies, public, routes, 2447892.5 + 10.0, 23.44, IDENTITY),
    )


RESULT_BUILDERS = {
    "floats_to_list, long": (normalize_vectors, False),
    "floats_to_list, short rows": (chebyshev_rows, True),
    "states_to_list (evaluate_batch)": (evaluate_batch, True),
    "flat_row_pairs_to_list": (segment_states, True),
    "positions_to_list": (segment_positions, True),
    "int32_vector_to_list": (int32_list, False),
    "uint64_vector_to_list": (uint64_list, False),
    "floats_to_tuple, long": (float_tuples, False),
    "direction_matrix_to_list": (direction_matrix, True),
    "Chebyshev payload": (chebyshev_payload, True),
    "type-13 payload": (type13_payload, True),
    "DAF catalog": (daf_catalog, True),
    "PCK catalog": (pck_catalog, True),
    "harmonic components": (harmonic_components, False),
    "trace batch": (trace_batch, True),
    "points_to_list (convex_hull_2d)": (hull_vertices, False),
    "apparent places": (apparent_places, True),
}


def object_counts():
    gc.collect()
    return len(gc.get_objects()), sys.getallocatedblocks()


def comparable(result):
    """The result with its Point2D instances (equal only to themselves) as (x, y)."""
    if isinstance(result, zn.Point2D):
        return result.x, result.y
    if isinstance(result, (list, tuple)):
        return [comparable(item) for item in result]
    return result


def walked_builder(name, folder):
    """What the walks found while the builder `name` made its result, and the object counts, run
    by the child."""
    from zuvra_testing.collector_walks import Walks, walked

    call = RESULT_BUILDERS[name][0](Path(folder))
    expected = call()
    counts = [object_counts()]
    walks = Walks()
    result = walked(call, walks)
    early, seen = walks.early(result)
    report = dict(
        runs=walks.runs,
        walks=walks.walks,
        half_made=walks.half_made,
        early=early,
        seen=seen,
        same=result == expected or comparable(result) == comparable(expected),
    )
    del result, walks
    counts.append(object_counts())
    # Interrupted as it builds: by the handler's first run once the result is begun.
    walks = Walks(interrupt_after=0)
    try:
        walked(call, walks)
    except KeyboardInterrupt:
        report["interrupted"] = True
    report["half_made"] += walks.half_made
    del walks
    counts.append(object_counts())
    report["counts"] = counts
    return report


WALKED_BUILDER = """
import json, sys
from test_converters import walked_builder
print(json.dumps(walked_builder(sys.argv[1], sys.argv[2])))
"""


@pytest.mark.parametrize("name", list(RESULT_BUILDERS))
def test_walks_of_the_collectors_objects_find_no_result_before_it_is_whole(name, tmp_path):
    if name == "apparent places":
        pytest.importorskip("erfa")  # the kernel's analytic theories
    out = run_child(WALKED_BUILDER, name, tmp_path, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    report = json.loads(out.stdout)
    print(name, report)
    assert report["half_made"] == [] and report["early"] == []
    assert report["same"]
    # Both kinds of walk ran while the call did, and where parts of the result are whole before
    # it is, they were found.
    assert report["walks"]["handler"] > 0 and report["walks"]["collector"] > 0
    if RESULT_BUILDERS[name][1]:
        assert report["seen"] > 0
    assert report.get("interrupted")
    (objects, blocks), *after = report["counts"]
    for later_objects, later_blocks in after:
        assert later_objects - objects < 100 and later_blocks - blocks < 2000, report["counts"]
