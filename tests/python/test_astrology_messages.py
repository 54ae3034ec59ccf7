"""Houses, primary directions and harmograms: every refusal's kind and message (quoted text arrives
as valid UTF-8, whole characters kept, invalid bytes shown as U+FFFD, a NUL shown as \\x00 rather
than ending the message), and which entries release the interpreter lock."""

import math
from functools import partial

import pytest

from zuvra_testing.harness import entry_releases_the_lock, needs_plain_allocator, register_iau2000a

SCALING = "equated_to_harmonic_one"
P = dict(ra=10.0, dec=5.0, ha=-20.0, dsa=100.0, nsa=80.0)


def pair(zn, method):
    return zn.compute_under_pole_pair_arcs(
        zn.NativeSpeculumPoint(**P), zn.NativeSpeculumPoint(**P), 45.0, method
    )


def matrix(zn, method):
    return zn.compute_under_pole_arcs_matrix([zn.NativeSpeculumPoint(**P)] * 2, 45.0, method)


def cusps(zn, system):
    return zn.calculate_houses_cusps(30.0, 23.44, 45.0, 0.0, 0.0, system)


def intensity(zn, count=360, mode="top_hat", scaling=SCALING, n=1):
    return zn.harmogram_intensity_components(n, 0, 2, count, mode, 10.0, True, scaling)


def trace(zn, targets, harmonics, components, same=False):
    return zn.harmogram_trace_batch(
        [[1.0], [2.0]], targets, same, False, False, False, 0.0, harmonics, components
    )


MESSAGES = [
    (lambda zn: cusps(zn, ""), "House system code cannot be empty"),
    (lambda zn: cusps(zn, "p"), "Unsupported native house system: p"),
    (lambda zn: cusps(zn, " P"), "Unsupported native house system:  "),
    (lambda zn: cusps(zn, "éP"), "Unsupported native house system: é"),
    (lambda zn: cusps(zn, "üK"), "Unsupported native house system: ü"),
    (lambda zn: cusps(zn, b"\xffP"), "Unsupported native house system: \ufffd"),
    (lambda zn: cusps(zn, b"\xc3"), "Unsupported native house system: \ufffd"),
    (lambda zn: cusps(zn, "\x00"), "Unsupported native house system: \\x00"),
    (lambda zn: cusps(zn, b"\x00P"), "Unsupported native house system: \\x00"),
    (
        lambda zn: zn.calculate_houses_cusps(30.0, 23.44, 85.0, 0.0, 0.0, "P"),
        "placidus semi-arc event out of domain",
    ),
    (
        lambda zn: zn.campanus_regio_sin_zenith_distance(0.0, 0.0, 90.0),
        "Campanus-Regiomontanus geometry requires geographic latitude in (-90, 90)",
    ),
    (
        lambda zn: zn.regiomontanus_pole_height(0.0, 0.0, math.nan),
        "Campanus-Regiomontanus geometry requires geographic latitude in (-90, 90)",
    ),
    (
        lambda zn: zn.campanus_regio_sin_zenith_distance(math.inf, 0.0, 10.0),
        "Campanus-Regiomontanus geometry requires finite equatorial coordinates",
    ),
    (
        lambda zn: zn.campanus_regio_sin_zenith_distance(-80.0, 0.0, 10.0),
        "Campanus-Regiomontanus house circle is singular at the horizon axis",
    ),
    (
        lambda zn: zn.topocentric_pole_height(0.0, 100.0, 80.0, True, -90.0),
        "Topocentric pole requires geographic latitude in (-90, 90)",
    ),
    (
        lambda zn: zn.topocentric_pole_height(math.nan, 100.0, 80.0, True, 40.0),
        "Topocentric pole requires finite equatorial coordinates",
    ),
    (
        lambda zn: zn.topocentric_pole_height(10.0, 100.0, 1e-9, False, 40.0),
        "Topocentric pole requires a non-zero semi-arc",
    ),
    (
        lambda zn: zn.under_pole_w(math.nan, 0.0, 10.0, True),
        "Oblique ascension under pole requires finite coordinates",
    ),
    (
        lambda zn: zn.under_pole_w(0.0, 80.0, 45.0, True),
        "Oblique ascension under pole has no real spherical solution",
    ),
    (lambda zn: pair(zn, ""), "Primary direction method code cannot be empty"),
    (lambda zn: pair(zn, "c"), "Unknown under-pole method code: c"),
    (lambda zn: pair(zn, "éR"), "Unknown under-pole method code: é"),
    (lambda zn: matrix(zn, "üT"), "Unknown under-pole method code: ü"),
    (lambda zn: matrix(zn, b"\xfeR"), "Unknown under-pole method code: \ufffd"),
    (lambda zn: pair(zn, "\x00R"), "Unknown under-pole method code: \\x00"),
    (
        lambda zn: zn.harmogram_compute_components([], [1], False),
        "longitudes_deg must not be empty",
    ),
    (lambda zn: intensity(zn, n=0), "harmonic_number must be positive"),
    (
        lambda zn: intensity(zn, scaling="Equated_to_harmonic_one", mode="bogus"),
        "unsupported orb_scaling_mode: Equated_to_harmonic_one",
    ),
    (lambda zn: intensity(zn, scaling="é"), "unsupported orb_scaling_mode: é"),
    (lambda zn: intensity(zn, scaling=b"x\xff"), "unsupported orb_scaling_mode: x\ufffd"),
    (
        lambda zn: intensity(zn, scaling="a\x00\xff\x00"),
        "unsupported orb_scaling_mode: a\\x00\xff\\x00",
    ),
    (lambda zn: intensity(zn, count=-1, mode="bogus"), "vector too long"),
    (lambda zn: intensity(zn, mode="bogus"), "unknown orb_mode: bogus"),
    (lambda zn: intensity(zn, mode="Gaußian ü"), "unknown orb_mode: Gaußian ü"),
    (lambda zn: intensity(zn, mode=b"caf\xe9"), "unknown orb_mode: caf\ufffd"),
    (lambda zn: intensity(zn, mode="top_hat\x00x"), "unknown orb_mode: top_hat\\x00x"),
    (lambda zn: intensity(zn, mode=b"\x00\xe9"), "unknown orb_mode: \\x00\ufffd"),
    (
        lambda zn: trace(zn, [[1.0]], [1, 2], []),
        "samples_target_lons has fewer lists than samples_source_lons",
    ),
    (
        lambda zn: trace(zn, [], [1, 2], [(1, 1.0, 0.0)], same=True),
        "intensity_components has fewer entries than harmonics",
    ),
]


@pytest.mark.parametrize("call, message", MESSAGES, ids=[m for _, m in MESSAGES])
def test_refusals_are_value_errors_with_their_messages(zn, call, message):
    with pytest.raises(ValueError) as raised:
        call(zn)
    assert str(raised.value) == message


@needs_plain_allocator
def test_a_failed_allocation_is_a_memory_error(zn):
    with pytest.raises(MemoryError):
        intensity(zn, count=2**59)


def lock_entries(zn):
    pts = [
        zn.NativeSpeculumPoint(
            ra=13.0 * k,
            dec=-10.0 + k,
            ha=-80.0 + 9.0 * k,
            dsa=100.0,
            nsa=80.0,
            f=0.1 * k,
            is_eastern=k < 9,
        )
        for k in range(40)
    ]
    sources = [[float(k), 40.0 + k, 100.0 + k, 250.0] for k in range(300)]
    point = zn.NativeSpeculumPoint(**P)
    return [
        ("mc_from_armc", partial(zn.mc_from_armc, 10.0, 23.4), False, 20000),
        ("asc_from_armc", partial(zn.asc_from_armc, 10.0, 23.4, 50.0), False, 20000),
        (
            "reduce_local_angles",
            partial(zn.reduce_local_angles, 2451545.0, 2451545.0, 50.0, 10.0),
            True,
            20000,
        ),
        (
            "calculate_houses_cusps",
            partial(zn.calculate_houses_cusps, 30.0, 23.44, 45.0, 0.0, 0.0, "P"),
            True,
            20000,
        ),
        ("under_pole_w", partial(zn.under_pole_w, 10.0, 5.0, 40.0, True), False, 20000),
        (
            "compute_under_pole_pair_arcs",
            partial(zn.compute_under_pole_pair_arcs, point, point, 45.0, "R"),
            False,
            20000,
        ),
        (
            "compute_placidian_pair_arcs",
            partial(zn.compute_placidian_pair_arcs, pts[0], pts[1]),
            False,
            20000,
        ),
        (
            "compute_under_pole_arcs_matrix",
            partial(zn.compute_under_pole_arcs_matrix, pts, 45.0, "R"),
            True,
            50,
        ),
        (
            "compute_placidian_arcs_matrix",
            partial(zn.compute_placidian_arcs_matrix, pts),
            True,
            50,
        ),
        (
            "harmogram_compute_components",
            partial(zn.harmogram_compute_components, [1.0, 2.0], [1, 2], False),
            True,
            20000,
        ),
        (
            "harmogram_trace_batch",
            partial(
                zn.harmogram_trace_batch,
                *(sources, [], True, False, False, False, 0.0, [1, 2, 3], [(1, 0.1, 0.0)] * 3),
            ),
            True,
            20,
        ),
        (
            "harmogram_intensity_components",
            partial(
                zn.harmogram_intensity_components, 1, 0, 2, 360, "top_hat", 10.0, True, SCALING
            ),
            True,
            5000,
        ),
    ]


def test_which_entries_release_the_interpreter_lock(zn):
    register_iau2000a(zn)
    for name, call, releases, repeats in lock_entries(zn):
        assert entry_releases_the_lock(call, repeats) is releases, name
