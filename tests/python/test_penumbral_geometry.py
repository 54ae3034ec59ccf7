"""Penumbral shadow geometry against numpy scans refined by scipy's brentq, and erfa.gc2gd.

The cones come from zuvra_support/shadow_cones.py: axis offsets of 0 to 2700 km from the Earth's
centre give cones whose every generator meets the Earth, 4000 to 8000 km partial arcs, beyond
11000 km a miss. The numpy peer forms the line/ellipsoid quadratic without a fused multiply-add
and sums in its own order, so agreements are to a few units in the last place of each quantity's
scale.
"""

import math
import pickle

import numpy as np
import pytest

pytest.importorskip("erfa")  # zuvra_support.geocentric's kernel and frames
from _zuvra_native import (
    PenumbralClearanceScan,
    PenumbralClearanceScanner,
    PenumbralEnvelopeCandidate,
    penumbral_envelope_candidates,
    penumbral_lawful_azimuth_interval,
)

from zuvra_testing.harness import other_thread_runs_during
from zuvra_support.geocentric import SkyfieldGeometry, write_kernel
from zuvra_support.shadow_cones import (
    ShadowCone,
    clearance,
    earth_points,
    eclipse_rows,
    envelope_difference,
    moved_along_axis,
    signed_half_chord_sq,
)

TWO_PI = 2.0 * math.pi
STEP_S = 60.0  # between the before, current and after cones
DAY_S = 86400.0


def angle_gap(a, b):
    """|a - b| modulo a full turn."""
    return abs((a - b + math.pi) % TWO_PI - math.pi)


def refine(f, grid, values):
    """Every sign change of values over grid refined by brentq at its tightest tolerance."""
    optimize = pytest.importorskip("scipy.optimize")
    flips = np.nonzero(np.sign(values[:-1]) * np.sign(values[1:]) < 0)[0]
    return [optimize.brentq(f, grid[i], grid[i + 1], xtol=1e-15, rtol=8.9e-16) for i in flips]


def cone(seed, offset_km):
    return ShadowCone(np.random.default_rng(seed), offset_km)


FULL = [(seed, offset) for offset in (0.0, 1500.0, 2700.0) for seed in (1, 2)]
PARTIAL = [(seed, offset) for offset in (4000.0, 5500.0, 7000.0, 8000.0) for seed in (3, 4)]


@pytest.mark.parametrize("seed, offset", FULL + PARTIAL)
def test_lawful_interval_matches_a_dense_half_chord_scan(seed, offset):
    row = cone(seed, offset).basis_row()
    start, end, full = penumbral_lawful_azimuth_interval(row)
    grid = np.linspace(0.0, TWO_PI, 72001)
    chord = signed_half_chord_sq(row, grid)

    def f(t):
        return signed_half_chord_sq(row, t)[0]

    assert start < end
    if offset < 3000.0:
        # Every generator cuts: the turn starts at the deepest cut, no dense sample deeper.
        assert full == 1.0 and end == start + TWO_PI
        assert chord.min() > 0.0
        assert f(start) >= chord.max() - 1e-6
        return
    assert full == 0.0
    limbs = refine(f, grid, chord)
    assert len(limbs) == 2
    # Going up in azimuth, the chord is born at the start and dies at the end.
    born = [t for t in limbs if f(t + 1e-6) > 0.0]
    died = [t for t in limbs if f(t + 1e-6) < 0.0]
    assert angle_gap(start, born[0]) < 1e-10
    assert angle_gap(end, died[0]) < 1e-10
    assert end - start < TWO_PI


def moon_near_the_earth(row):
    """The Moon's axial coordinate 7000 km before the plane: Earth points within 1737.4 km of it."""
    return [*row[:8], -7000.0, *row[9:]]


def huge_cone(row):
    return [*row[:6], 1e200, *row[7:]]


GEOMETRIC_FAILURES = [
    (
        "miss at 11000 km",
        lambda: cone(5, 11000.0).basis_row(),
        True,
        "penumbral cone has no strict WGS-84 intersection",
    ),
    (
        "miss at 15000 km",
        lambda: cone(5, 15000.0).basis_row(),
        True,
        "penumbral cone has no strict WGS-84 intersection",
    ),
    (
        "overflowing cone",
        lambda: huge_cone(cone(5, 1000.0).basis_row()),
        True,
        "penumbral azimuth objective must remain finite",
    ),
    (
        "Earth too near the Moon",
        lambda: moon_near_the_earth(cone(5, 1000.0).basis_row()),
        False,
        "penumbral generator has no physical Earth intersection beyond the Moon",
    ),
]


@pytest.mark.parametrize(
    "make_row, in_interval, message",
    [case[1:] for case in GEOMETRIC_FAILURES],
    ids=[case[0] for case in GEOMETRIC_FAILURES],
)
def test_geometric_failures_raise_arithmetic_error(make_row, in_interval, message):
    row = make_row()
    shadow = cone(5, 1000.0)
    before, after = shadow.row(-STEP_S), shadow.row(STEP_S)
    calls = [lambda: penumbral_envelope_candidates(row, before, after)]
    if in_interval:
        calls.append(lambda: penumbral_lawful_azimuth_interval(row))
    else:
        assert penumbral_lawful_azimuth_interval(row)[2] == 1.0  # the interval has no Moon test
    for call in calls:
        with pytest.raises(ArithmeticError) as raised:
            call()
        assert type(raised.value) is ArithmeticError
        assert str(raised.value) == message


def assert_candidates_match_numpy_roots_and_erfa(candidates, row, before, after):
    """Every candidate at a root of the numpy envelope difference (a dense scan of the lawful
    interval refined by brentq) with the numpy Earth point there, and its latitude and longitude
    those of erfa.gc2gd."""
    erfa = pytest.importorskip("erfa")
    start, end, _ = penumbral_lawful_azimuth_interval(row)
    grid = np.linspace(start, end, 40000)
    roots = refine(
        lambda t: envelope_difference(row, before, after, t)[0],
        grid,
        envelope_difference(row, before, after, grid),
    )
    roots = sorted(r % TWO_PI for r in roots)
    assert len(candidates) == len(roots)
    azimuths = [c.azimuth_rad for c in candidates]
    assert azimuths == sorted(azimuths)
    for candidate, root in zip(candidates, roots):
        assert 0.0 <= candidate.azimuth_rad < TWO_PI
        assert angle_gap(candidate.azimuth_rad, root) < 1e-9
        point = candidate.xyz_itrf_km
        assert np.linalg.norm(np.array(point) - earth_points(row, root)[0]) < 1e-6
        lon, lat, height = erfa.gc2gd(1, np.array(point) * 1000.0)
        assert abs(candidate.latitude_deg - math.degrees(lat)) < 1e-9
        assert -180.0 <= candidate.longitude_deg < 180.0
        assert angle_gap(math.radians(candidate.longitude_deg), lon) < math.radians(1e-9)
        assert abs(height) < 1e-3  # metres: the point is on the ellipsoid
        assert math.isclose(
            candidate.signed_half_chord_sq_km2,
            signed_half_chord_sq(row, candidate.azimuth_rad)[0],
            rel_tol=1e-9,
        )


@pytest.mark.parametrize("seed, offset", FULL + PARTIAL)
def test_envelope_candidates_match_numpy_roots_and_erfa(seed, offset):
    shadow = cone(seed, offset)
    row, before, after = shadow.basis_row(), shadow.row(-STEP_S), shadow.row(STEP_S)
    assert_candidates_match_numpy_roots_and_erfa(
        penumbral_envelope_candidates(row, before, after), row, before, after
    )


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    """Geocentric Sun and Moon from skyfield reading DE421 (the generated kernel where the de421
    package is missing)."""
    pytest.importorskip("skyfield.api")
    return SkyfieldGeometry(write_kernel(tmp_path_factory.mktemp("penumbral"))[0])


def eclipse_rows_at(sky, jd_utc):
    """The penumbral cone rows at a UTC Julian date: DE421's geometric Sun and Moon at TT (= TDB to
    2 ms) turned into the Earth-fixed frame by ERFA's IAU 2006/2000A matrix, UT1 taken as UTC and
    no polar motion (a shift of the cone by under a kilometre on the ground, same for every row)."""
    erfa = pytest.importorskip("erfa")
    jd_tt = jd_utc + (erfa.dat(*erfa.jd2cal(jd_utc, 0.0)) + 32.184) / DAY_S
    itrf_from_icrf = erfa.c2t06a(jd_tt, 0.0, jd_utc, 0.0, 0.0, 0.0)
    return eclipse_rows(sky.position("sun", jd_tt), sky.position("moon", jd_tt), itrf_from_icrf)


def greatest_eclipse_utc(sky, date):
    """The UTC Julian date, between 14 h and 22 h of `date`, when the shadow axis passes nearest
    the Earth's centre (scipy's bounded Brent on the axis distance)."""
    optimize = pytest.importorskip("scipy.optimize")
    midnight = float(np.sum(pytest.importorskip("erfa").cal2jd(*map(int, date.split("-")))))
    found = optimize.minimize_scalar(
        lambda hours: np.linalg.norm(eclipse_rows_at(sky, midnight + hours / 24.0)[1][0:3]),
        bounds=(14.0, 22.0),
        method="bounded",
        options={"xatol": 1e-7},
    )
    return midnight + found.x / 24.0


# Partial arcs of three solar eclipses: (date, minutes from greatest eclipse).
ECLIPSE_CONES = [
    ("2024-04-08", 60.0),
    ("2024-04-08", 90.0),
    ("2026-08-12", 0.0),
    ("2026-08-12", 60.0),
    ("2023-10-14", -60.0),
]
# Plane points moved along the axis, km from the point nearest the Earth's centre; None puts it at
# the Moon.
AXIS_SHIFTS_KM = [-4e5, None, -3e5, -2e5, -1e5, -5e4, -1e3, 1e3, 5e4, 1e5, 2e5]


@pytest.mark.parametrize(
    "date, minutes", ECLIPSE_CONES, ids=[f"{d} {m:+.0f} min" for d, m in ECLIPSE_CONES]
)
def test_real_cones_give_the_same_candidates_wherever_the_plane_point_lies(sky, date, minutes):
    # Any point of the axis is a lawful origin of the axial coordinate; the natural one for a
    # caller who starts from the Moon is the Moon. Every rewrite is the same cone (to half a unit
    # in the last place of the moved plane point, 3e-11 km at 4e5 km), so the interval and the
    # candidates agree with those of the rows about the nearest point, and with the numpy peer
    # there. Not to the last bit: a root is any azimuth where the clearance difference is within
    # 1e-12 km of zero, about 1e-13 rad on these cones' slopes, and the Earth point moves 3500 to
    # 8000 km per radian of azimuth (up to 5e-10 km measured). The limbs agree to a few units in
    # the last place of the azimuth (5e-15 rad measured).
    jd = greatest_eclipse_utc(sky, date) + minutes / 1440.0
    row = eclipse_rows_at(sky, jd)[0]
    before = eclipse_rows_at(sky, jd - STEP_S / DAY_S)[1]
    after = eclipse_rows_at(sky, jd + STEP_S / DAY_S)[1]
    start, end, full = penumbral_lawful_azimuth_interval(row)
    assert full == 0.0
    expected = penumbral_envelope_candidates(row, before, after)
    assert expected
    assert_candidates_match_numpy_roots_and_erfa(expected, row, before, after)
    for s in AXIS_SHIFTS_KM:
        s = row[8] if s is None else s
        moved = [moved_along_axis(r, s) for r in (row, before, after)]
        candidates = penumbral_envelope_candidates(*moved)
        assert len(candidates) == len(expected), s
        for candidate, reference in zip(candidates, expected):
            gap = np.linalg.norm(np.array(candidate.xyz_itrf_km) - reference.xyz_itrf_km)
            assert gap < 1e-9, (s, gap)
            assert angle_gap(candidate.azimuth_rad, reference.azimuth_rad) < 1e-12, s
        assert_candidates_match_numpy_roots_and_erfa(candidates, row, before, after)
        moved_start, moved_end, moved_full = penumbral_lawful_azimuth_interval(moved[0])
        assert moved_full == 0.0
        assert abs(moved_start - start) < 1e-13 and abs(moved_end - end) < 1e-13, s


def eclipse_rows_on_erfa_date(sky, mjd_utc):
    """The rows of `eclipse_rows_at` at the UTC date (2400000.5, mjd_utc) in the two parts that
    erfa.cal2jd gives, kept in two parts through skyfield and ERFA: its MJD part resolves 6.3e-7 s
    (2^-37 d) in this century."""
    erfa = pytest.importorskip("erfa")
    mjd_tt = mjd_utc + (erfa.dat(*erfa.jd2cal(2400000.5, mjd_utc)) + 32.184) / DAY_S
    t = sky.ts.tdb_jd(2400000.5, mjd_tt)
    sun, moon = (sky.bodies[body].at(t).position.km for body in ("sun", "moon"))
    return eclipse_rows(sun, moon, erfa.c2t06a(2400000.5, mjd_tt, 2400000.5, mjd_utc, 0.0, 0.0))


# Before and after rows of one real cone: (name, seconds either side of its epoch, refused). On
# ERFA's dates rows 1e-7 s either side are the rows of one date, and rows 1e-6 s either side lie
# two date steps either side (2.5e-6 s apart); "same cone about the Moon" gives the after row with
# its plane point at the Moon (rounded there: 2e-12 to 1.4e-11 km off the cone about the nearest
# point once moved back).
ROW_PAIRS = [
    ("equal", 0.0, True),
    ("1e-7 s", 1e-7, True),
    ("same cone about the Moon", None, True),
    ("1e-6 s", 1e-6, False),
    ("60 s", 60.0, False),
]


@pytest.mark.parametrize(
    "date, minutes", ECLIPSE_CONES[::2], ids=[f"{d} {m:+.0f} min" for d, m in ECLIPSE_CONES[::2]]
)
@pytest.mark.parametrize(
    "apart, refused", [case[1:] for case in ROW_PAIRS], ids=[case[0] for case in ROW_PAIRS]
)
def test_rows_that_do_not_differ_beyond_rounding_are_refused(sky, date, minutes, apart, refused):
    # On rows that differ by rounding only the clearance difference is noise at every azimuth:
    # hundreds to tens of thousands of "candidates" over the whole arc, where these are refused.
    # Rows 1e-6 s either side differ by 4e-6 to 6e-6 km, far above the bound (5e-11 km for rows
    # about the nearest point), and keep their candidates.
    mjd = greatest_eclipse_utc(sky, date) + minutes / 1440.0 - 2400000.5
    row, here = eclipse_rows_on_erfa_date(sky, mjd)
    if apart is None:
        before, after = here, moved_along_axis(here, row[8])
    else:
        before = eclipse_rows_on_erfa_date(sky, mjd - apart / DAY_S)[1]
        after = eclipse_rows_on_erfa_date(sky, mjd + apart / DAY_S)[1]
    assert (before == after) == (apart in (0.0, 1e-7))
    if refused:
        with pytest.raises(ValueError) as raised:
            penumbral_envelope_candidates(row, before, after)
        assert type(raised.value) is ValueError
        assert (
            str(raised.value)
            == "penumbral envelope before and after rows must differ beyond rounding"
        )
        return
    candidates = penumbral_envelope_candidates(row, before, after)
    if apart == 60.0:
        assert_candidates_match_numpy_roots_and_erfa(candidates, row, before, after)
        return
    # A microsecond apart the difference is so flat (about 2e-6 km per radian) that its 1e-12 km
    # root band spans about 1e-6 rad: the envelope point comes out once (twice at most), 1.2 to
    # 1.9 m from the numpy root (measured).
    start, end, _ = penumbral_lawful_azimuth_interval(row)
    grid = np.linspace(start, end, 40000)
    roots = refine(
        lambda t: envelope_difference(row, before, after, t)[0],
        grid,
        envelope_difference(row, before, after, grid),
    )
    assert len(roots) == 1 and 1 <= len(candidates) <= 2
    for candidate in candidates:
        gap = np.linalg.norm(np.array(candidate.xyz_itrf_km) - earth_points(row, roots[0])[0])
        assert gap < 0.005


def scanner_case(witness):
    """A scanner over 21 epochs of one cone with a plateau of three equal rows at the deepest
    sample, a site under the cone's path, and the numpy samples with the witness in place."""
    shadow = cone(8, 3000.0)
    epochs = [600.0 + 30.0 * i for i in range(21)]
    times = [t - 900.0 for t in epochs]  # the middle epoch is the cone's reference time
    rows = [shadow.row(t) for t in times]
    rows[9] = rows[11] = rows[10]
    # The site where the axis meets the Earth at the middle epoch: its clearance peaks there.
    axis_row = shadow.basis_row()
    axis_row[6] = axis_row[7] = 0.0
    site = earth_points(axis_row, [0.0])[0]
    site_list = site.tolist()
    witness_epoch, witness_row = witness(epochs, shadow)
    samples = {t: clearance(r, site)[0] for t, r in zip(epochs, rows)}
    samples.setdefault(witness_epoch, clearance(witness_row, site)[0])
    t = sorted(samples)
    c = np.array([samples[k] for k in t])
    interior = np.nonzero((c[1:-1] >= c[:-2]) & (c[1:-1] >= c[2:]))[0] + 1
    brackets = [[t[i - 1], t[i], t[i + 1]] for i in interior]
    scanner = PenumbralClearanceScanner(epochs, rows)
    return scanner, (site_list, witness_epoch, witness_row), c.max(), brackets


WITNESSES = {
    # between samples 8 and 9, next to the plateau, with the cone's own row there
    "between": lambda epochs, shadow: (epochs[8] + 11.0, shadow.row(epochs[8] + 11.0 - 900.0)),
    # on sample 6, with a row that would stand out: it is not used
    "on a sample": lambda epochs, shadow: (epochs[6], shadow.row(-2000.0)),
    "first epoch": lambda epochs, shadow: (epochs[0], shadow.row(0.0)),
    # deeper than every sample, at the plateau's edge
    "new maximum": lambda epochs, shadow: (
        epochs[11] + 1.0,
        ShadowCone(np.random.default_rng(8), 3000.0, c0=3600.0).row(0.0),
    ),
}


@pytest.mark.parametrize("witness", WITNESSES.values(), ids=WITNESSES.keys())
def test_scanner_matches_numpy_samples(witness):
    scanner, args, maximum, brackets = scanner_case(witness)
    scan = scanner.scan(*args)
    assert isinstance(scan, PenumbralClearanceScan)
    assert scanner.size == 21
    assert math.isclose(scan.sampled_maximum, maximum, rel_tol=1e-13)
    assert scan.local_maximum_brackets == brackets
    assert len(brackets) == 3  # the plateau is one triple per sample, or the new maximum's


def valid_row(seed=6, offset=5000.0):
    return cone(seed, offset).basis_row()


def scaled_axis(row, squared_norm):
    out = list(row)
    out[3:6] = (np.array(row[3:6]) * math.sqrt(squared_norm)).tolist()
    return out


def basis_off_axis(row):
    out = list(row)
    u = np.array(row[9:12]) + 1e-6 * np.array(row[3:6])
    out[9:12] = (u / np.linalg.norm(u)).tolist()
    return out


def nan_plane_point(row8):
    return [math.nan, *row8[1:]]


ROW = valid_row()
ROW8 = ROW[:8]
BAD_INPUT = [
    ("14 values", lambda: penumbral_lawful_azimuth_interval(ROW[:14]), TypeError, None),
    (
        "axis 1 + 2e-12",
        lambda: penumbral_lawful_azimuth_interval(scaled_axis(ROW, 1 + 2e-12)),
        ValueError,
        "penumbral shadow axis must be unit length",
    ),
    (
        "basis off the axis",
        lambda: penumbral_lawful_azimuth_interval(basis_off_axis(ROW)),
        ValueError,
        "penumbral shadow basis must be axis-orthogonal",
    ),
    (
        "NaN before plane point",
        lambda: penumbral_envelope_candidates(ROW, nan_plane_point(ROW8), ROW8),
        ValueError,
        "penumbral shadow plane point must be finite",
    ),
    (
        "7-value after row",
        lambda: penumbral_envelope_candidates(ROW, ROW8, ROW8[:7]),
        TypeError,
        None,
    ),
    (
        "two paired epochs",
        lambda: PenumbralClearanceScanner([0.0, 1.0], [ROW8, ROW8]),
        ValueError,
        "penumbral clearance scanner requires at least three paired epochs and shadows",
    ),
    (
        "three epochs, four rows",
        lambda: PenumbralClearanceScanner([0.0, 1.0, 2.0], [ROW8] * 4),
        ValueError,
        "penumbral clearance scanner requires at least three paired epochs and shadows",
    ),
    (
        "epochs 1, 2, 2",
        lambda: PenumbralClearanceScanner([1.0, 2.0, 2.0], [ROW8] * 3),
        ValueError,
        "penumbral clearance epochs must be strictly increasing",
    ),
    (
        "witness outside",
        lambda: PenumbralClearanceScanner([0.0, 1.0, 2.0], [ROW8] * 3).scan(
            [0.0, 0.0, 0.0], 2.5, ROW8
        ),
        ValueError,
        "penumbral clearance witness epoch must lie inside the scanner interval",
    ),
    (
        "NaN site",
        lambda: PenumbralClearanceScanner([0.0, 1.0, 2.0], [ROW8] * 3).scan(
            [0.0, math.nan, 0.0], 1.0, ROW8
        ),
        ValueError,
        "penumbral clearance site must be finite",
    ),
]


@pytest.mark.parametrize(
    "call, kind, message", [case[1:] for case in BAD_INPUT], ids=[case[0] for case in BAD_INPUT]
)
def test_bad_input_is_refused_with_its_kind_and_message(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind
    if message is not None:
        assert str(raised.value) == message


def test_axis_within_the_unit_tolerance_is_accepted():
    start, end, _ = penumbral_lawful_azimuth_interval(scaled_axis(ROW, 1 + 5e-13))
    assert start < end
    assert PenumbralClearanceScanner([0.0, 1.0, 2.0], [scaled_axis(ROW8, 1 + 5e-13)] * 3).size == 3


def test_scan_and_both_functions_release_the_lock():
    shadow = cone(9, 2000.0)
    rows = [shadow.row()] * 200001
    scanner = PenumbralClearanceScanner(np.linspace(0.0, 1.0, 200001).tolist(), rows)
    row, before, after = shadow.basis_row(), shadow.row(-STEP_S), shadow.row(STEP_S)
    assert other_thread_runs_during(lambda: scanner.scan([0.0, 0.0, 6378.0], 0.5, rows[3]))
    # The two functions take tens of microseconds: a run of calls gives the other thread its
    # chance while one of them has the lock released.
    assert other_thread_runs_during(
        lambda: [penumbral_lawful_azimuth_interval(row) for _ in range(200)]
    )
    assert other_thread_runs_during(
        lambda: [penumbral_envelope_candidates(row, before, after) for _ in range(50)]
    )


def test_result_records_have_no_constructor_and_refuse_pickling():
    shadow = cone(10, 1000.0)
    row = shadow.basis_row()
    candidate = penumbral_envelope_candidates(row, shadow.row(-STEP_S), shadow.row(STEP_S))[0]
    scanner = PenumbralClearanceScanner([0.0, 1.0, 2.0], [row[:8]] * 3)
    for cls in (PenumbralClearanceScan, PenumbralEnvelopeCandidate):
        with pytest.raises(TypeError):
            cls()
    for obj, name in (
        (candidate, "PenumbralEnvelopeCandidate"),
        (scanner, "PenumbralClearanceScanner"),
        (scanner.scan([0.0, 0.0, 0.0], 1.0, row[:8]), "PenumbralClearanceScan"),
    ):
        with pytest.raises(TypeError, match=f"cannot pickle '_zuvra_native.{name}' object"):
            pickle.dumps(obj)
    with pytest.raises(AttributeError):
        candidate.azimuth_rad = 0.0
