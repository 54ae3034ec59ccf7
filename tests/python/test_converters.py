"""The sequence converters through the entries that use them: the numbers they accept, the shapes
they refuse, interpreter errors passed through, and the order in which arguments are read."""

import fractions
import gc
import signal

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients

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
# No result is reachable before it is whole. A builder runs the signal handlers as it goes, and
# a handler may walk the collector's objects (as memory profilers do): here one that touches the
# first and last item of every young list or tuple of the result's lengths (the arguments
# excepted), on a timer of the process's CPU time (so that it fires as often on a busy machine as
# on an idle one), until it has touched something in WALKS runs. A list still holding empty
# slots would end the process.

WALKS = 20


def float_lists():
    x = [1.0 + k for k in range(5 * 10**5)]
    return lambda: zn.normalize_vectors_bulk(x, x, x), {len(x)}, 3, [x]


def float_rows():
    n = 10**5
    series = [[[1.0, 0.5, 0.25, 0.125]] * 3] * 10
    indices, s, scales = [k % 10 for k in range(n)], [0.5] * n, [2.0] * n
    return (
        lambda: zn.spk_chebyshev_series_bulk_evaluate(series, indices, s, scales, True),
        {n, 3},
        2,
        [indices, s, scales],
    )


def int_list():
    pa = [0.37 * k % 360.0 for k in range(10**6)]
    return lambda: zn.bin_by_position_angle(pa, 10.0, 1.0), {len(pa)}, len(pa), [pa]


def float_tuples():
    bins = 10**6
    kernel = zn._PhysicalVisibilityDirectExtinctionKernel([0.5] * bins + [1.5] * bins, bins)
    return lambda: kernel.interpolate(0, 1, 0.25), {bins}, 2, []


def matrix_rows():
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
    return lambda: zn.compute_placidian_arcs_matrix(points), {n}, n, [points]


@pytest.mark.parametrize(
    "setup",
    [float_lists, float_rows, int_list, float_tuples, matrix_rows],
    ids=["floats", "rows", "ints", "tuples", "matrix rows"],
)
def test_a_handler_walking_the_collector_meanwhile_finds_no_half_made_result(setup):
    call, lengths, size, arguments = setup()
    arguments = {id(a) for a in arguments}
    runs = walks = 0

    def walk(signum, frame):
        nonlocal runs, walks
        runs += 1
        if walks == WALKS:
            return
        touched = False
        for o in gc.get_objects(generation=0):
            if type(o) in (list, tuple) and len(o) in lengths and id(o) not in arguments:
                o[0], o[-1]
                touched = True
        walks += touched

    previous = signal.signal(signal.SIGPROF, walk)
    signal.setitimer(signal.ITIMER_PROF, 2e-3, 2e-3)
    try:
        result = call()
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
    assert len(result) == size
    assert runs > 0
