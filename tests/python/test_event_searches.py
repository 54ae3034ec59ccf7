"""Longitude differences, separations, the root searches, occultations and the search pool,
against skyfield's find_discrete on the same geometric quantities and a closed-form passage."""

import math
import pickle
import threading

import numpy as np
import pytest

# skyfield is the oracle, and zuvra_support.geocentric imports ERFA (the orientation of date, the
# kernel fitted where DE421 is absent): the module skips where either is not installed.
pytest.importorskip("erfa")
pytest.importorskip("skyfield.api")
from skyfield.framelib import ecliptic_frame
from skyfield.searchlib import find_discrete

import _zuvra_native as zn
from zuvra_testing.chord_fit import quartic_minimum
from zuvra_testing.harness import (
    other_thread_runs_during,
    register_iau2000a,
    run_in_fresh_interpreter,
)
from zuvra_testing.kernel_files import kernel_covering
from zuvra_support.geocentric import SkyfieldGeometry, geocentric_evaluators, write_kernel

J2000 = 2451545.0
SPAN = (2451545.0, 2451545.0 + 400.0)


@pytest.fixture(scope="module")
def written_kernel(tmp_path_factory):
    return write_kernel(tmp_path_factory.mktemp("events"))


@pytest.fixture(scope="module")
def kernel(written_kernel):
    return written_kernel[0]


@pytest.fixture(scope="module")
def de421_kernel(written_kernel):
    path, name = written_kernel
    if name != "de421":
        pytest.skip("the generated kernel does not cover 2000-2030")
    return path


@pytest.fixture(scope="module")
def ev(kernel):
    return geocentric_evaluators(zn, zn.open_spk_kernel(str(kernel)))


@pytest.fixture(scope="module")
def sky(kernel):
    return SkyfieldGeometry(kernel)


def discrete_roots(sky, index, start, end, step):
    """Epochs (TDB JD) at which the integer-valued index(jd array) changes, by skyfield."""

    def f(t):
        return index(t.tdb)

    f.step_days = step
    times, _ = find_discrete(sky.time(start), sky.time(end), f)
    return np.asarray(times.tdb, dtype=float)


def half_turn_index(degrees):
    return np.floor((np.asarray(degrees) % 360.0) / 180.0).astype(int)


def assert_same_roots(ours, theirs, tol):
    assert len(ours) == len(theirs)
    np.testing.assert_allclose(ours, theirs, rtol=0.0, atol=tol)


def test_conjunctions_and_oppositions_match_skyfield(ev, sky):
    ours = zn.find_conjunctions(ev["moon"], ev["sun"], ev["zero"], *SPAN, 1.0)
    theirs = discrete_roots(
        sky,
        lambda jd: half_turn_index(
            sky.right_ascension("moon", jd) - sky.right_ascension("sun", jd)
        ),
        *SPAN,
        1.0,
    )
    assert len(ours) > 20
    assert_same_roots(ours, theirs, 1e-7)


@pytest.mark.parametrize("aspect", [90.0, -270.0, 90.0 + 360e12, 450.0])
def test_aspects_match_skyfield_for_every_turn_of_the_angle(ev, sky, aspect):
    ours = zn.find_aspects(ev["moon"], ev["sun"], ev["zero"], aspect, *SPAN, 1.0)
    theirs = discrete_roots(
        sky,
        lambda jd: half_turn_index(
            sky.right_ascension("moon", jd) - sky.right_ascension("sun", jd) - 90.0
        ),
        *SPAN,
        1.0,
    )
    assert_same_roots(ours, theirs, 1e-7)


def test_ingresses_hold_both_kinds_of_root(ev, sky):
    ours = zn.find_ingresses(ev["sun"], ev["zero"], *SPAN, 1.0)
    theirs = discrete_roots(
        sky, lambda jd: np.floor(sky.right_ascension("sun", jd) / 15.0).astype(int), *SPAN, 1.0
    )
    assert len(ours) > 24
    assert_same_roots(ours, theirs, 1e-7)


def test_mars_stations_match_skyfield(ev, sky):
    span = (2451545.0, 2451545.0 + 1500.0)

    def index(jd):
        p, v = sky.position("mars", jd), sky.velocity("mars", jd)
        return (p[0] * v[1] - p[1] * v[0] > 0).astype(int)

    ours = zn.find_stations(ev["mars"], ev["zero"], *span, 2.0)
    assert len(ours) >= 2
    assert_same_roots(ours, discrete_roots(sky, index, *span, 2.0), 1e-6)


def test_aspect_to_longitude_matches_skyfield_ecliptic_of_date(ev, sky):
    register_iau2000a(zn)
    span = (2451545.0, 2451545.0 + 60.0)

    def index(jd):
        t = sky.time(jd)
        _, lon, _ = sky.bodies["moon"].at(t).frame_latlon(ecliptic_frame)
        return half_turn_index(lon.degrees - 100.0 - 20.0)

    ours = zn.find_aspects_to_longitude(ev["moon"], ev["zero"], 100.0 + 720.0, 20.0, *span, 1.0)
    assert len(ours) >= 4
    assert_same_roots(ours, discrete_roots(sky, index, *span, 1.0), 1e-7)


def test_batches_match_skyfield(ev, sky):
    register_iau2000a(zn)
    jds = list(np.linspace(2451545.0, 2451545.0 + 3000.0, 37)) + [2451545.0]
    moon, sun, zero = ev["moon"], ev["sun"], ev["zero"]
    expected = (
        sky.right_ascension("moon", jds) - sky.right_ascension("sun", jds) + 180.0
    ) % 360.0 - 180.0
    np.testing.assert_allclose(
        zn.longitude_difference_batch(moon, sun, zero, jds), expected, rtol=0.0, atol=1e-9
    )
    assert zn.longitude_difference_batch(moon, sun, zero, []) == []
    p = sky.position("moon", jds)
    np.testing.assert_allclose(
        zn.declination_batch(moon, zero, jds),
        np.degrees(np.arcsin(p[2] / np.linalg.norm(p, axis=0))),
        rtol=0.0,
        atol=1e-9,
    )
    _, lon, _ = sky.bodies["moon"].at(sky.time(jds)).frame_latlon(ecliptic_frame)
    ours = np.array(zn.ecliptic_longitude_batch(moon, zero, jds))
    assert np.all((ours >= 0.0) & (ours < 360.0))
    np.testing.assert_allclose((ours - lon.degrees + 180.0) % 360.0 - 180.0, 0.0, atol=1e-7)


def test_scalar_separations_and_differences(ev):
    moon, sun, zero = ev["moon"], ev["sun"], ev["zero"]
    jd = 2451550.1
    m, s = moon.evaluate(jd)[:3], sun.evaluate(jd)[:3]
    cos = np.dot(m, s) / (np.linalg.norm(m) * np.linalg.norm(s))
    assert math.isclose(
        zn.angular_separation(moon, sun, zero, jd), math.degrees(math.acos(cos)), abs_tol=1e-9
    )
    assert (
        zn.longitude_difference(moon, sun, zero, jd)
        == zn.longitude_difference_batch(moon, sun, zero, [jd])[0]
    )
    v = zn.Vec3
    assert zn.angular_separation(v(1, 0, 0), v(0, 1, 0)) == 90.0
    assert zn.angular_separation(v(1, 1, 1), v(-2, -2, -2)) == 180.0
    assert zn.angular_separation(v(0, 0, 0), v(1, 0, 0)) == 0.0
    assert zn.angular_separation(v(math.nan, 0, 0), v(1, 0, 0)) == 0.0
    # a body at the observer has longitude 0 and no declination
    assert zn.longitude_difference(zero, zero, zero, jd) == 0.0
    assert math.isnan(zn.declination_batch(zero, zero, [jd])[0])


def test_fixed_star_longitudes_at_the_half_turn():
    star = lambda ra: zn.FixedStarEvaluator(ra, 0.0, 0.0, 0.0, 0.0, 0.0)
    observer = zn.RelativeEvaluator(star(0.0), star(0.0))
    assert zn.longitude_difference(star(10.0), star(190.0), observer, J2000) == 180.0
    assert zn.longitude_difference(star(190.0), star(10.0), observer, J2000) == 180.0


# A circular orbit of radius R in the x-y plane, period P, at longitude 0 at T0, as a type-13 table.
R_KM, PERIOD, T0 = 384400.0, 27.3, 2451545.0
OMEGA = 2.0 * math.pi / PERIOD  # rad/day


def circular_orbit():
    epochs = [T0 - 2.0 + 0.05 * i for i in range(int(34.0 / 0.05))]
    angle = [OMEGA * (t - T0) for t in epochs]
    speed = R_KM * OMEGA / 86400.0  # km/s
    states = (
        [R_KM * math.cos(a) for a in angle]
        + [R_KM * math.sin(a) for a in angle]
        + [0.0] * len(epochs)
        + [-speed * math.sin(a) for a in angle]
        + [speed * math.cos(a) for a in angle]
        + [0.0] * len(epochs)
    )
    return zn.Type13Evaluator(epochs, states, 8)


@pytest.fixture(scope="module")
def passage():
    orbit = circular_orbit()
    return orbit, zn.RelativeEvaluator(orbit, orbit)


@pytest.mark.parametrize("beta, rho1", [(0.3, 0.5), (0.6, 0.5), (0.1, 0.5)])
def test_occultation_of_a_star_matches_the_closed_form(passage, beta, rho1):
    orbit, origin = passage
    ra = 120.0
    star = zn.FixedStarEvaluator(ra, beta, 0.0, 0.0, 0.0, 0.0)
    star_radius_km = 9.4607e18 * math.sin(math.radians(0.2))
    rho2 = 0.2
    r1 = R_KM * math.sin(math.radians(rho1))
    events = zn.find_occultations(orbit, r1, star, star_radius_km, origin, T0, T0 + 25.0, 0.5)
    assert len(events) == 1
    e = events[0]
    t_mid = T0 + math.radians(ra) / OMEGA
    half = math.acos(math.cos(math.radians(rho1 + rho2)) / math.cos(math.radians(beta))) / OMEGA
    assert abs(e.t_mid - t_mid) < 1e-5
    assert math.isclose(e.separation_min, beta, abs_tol=1e-6)
    assert abs(e.t_start - (t_mid - half)) < 1e-7 and abs(e.t_end - (t_mid + half)) < 1e-7
    assert e.is_total == (beta < abs(rho1 - rho2))


def test_occultation_misses_and_slow_contacts(passage):
    orbit, origin = passage
    star = zn.FixedStarEvaluator(120.0, 2.0, 0.0, 0.0, 0.0, 0.0)
    r1 = R_KM * math.sin(math.radians(0.5))
    assert zn.find_occultations(orbit, r1, star, 0.0, origin, T0, T0 + 25.0, 0.5) == []
    # Discs of 3 degrees: the contacts lie beyond the window min(dt, 0.1) and are not sought.
    big = R_KM * math.sin(math.radians(3.0))
    [e] = zn.find_occultations(orbit, big, star, 0.0, origin, T0, T0 + 25.0, 0.5)
    assert e.t_start == e.t_mid == e.t_end and e.is_total
    assert (
        zn.find_occultations(
            target1=orbit,
            r1_km=big,
            target2=star,
            r2_km=0.0,
            observer=origin,
            a=T0,
            b=T0 + 0.9,
            dt=0.5,
        )
        == []
    )


def test_a_maximum_within_the_discs_keeps_the_scans_epoch(passage):
    """Discs of 90 and 2 degrees about a star 89 degrees from the orbit's plane overlap at every
    extremum: the minima (89 degrees) and the maxima (91) alternate, each at the closed-form
    epoch; refining a maximum as a minimum would carry it away."""
    orbit, origin = passage
    ra, beta = 121.0, 89.0  # 120 would put the maximum midway between two samples: a tie
    star = zn.FixedStarEvaluator(ra, beta, 0.0, 0.0, 0.0, 0.0)
    events = zn.find_occultations(
        orbit, 2.0 * R_KM, star, 9.4607e18 * math.sin(math.radians(2.0)), origin, T0, T0 + 25.0, 0.5
    )
    t_min = T0 + math.radians(ra) / OMEGA
    expected = sorted(
        t for t in (t_min, t_min - PERIOD / 2.0, t_min + PERIOD / 2.0) if T0 < t < T0 + 25.0
    )
    assert [round(e.separation_min, 6) for e in events] == [91.0, 89.0, 91.0][-len(expected) :]
    np.testing.assert_allclose([e.t_mid for e in events], expected, rtol=0.0, atol=1e-5)


# Bright stars near the ecliptic (ICRS, J2000; no proper motion needed at this precision).
OCCULTED_STARS = {
    "Regulus": (152.0929625, 11.9672083),
    "Spica": (201.2982475, -11.1613194),
    "Antares": (247.3519154, -26.4320025),
    "Aldebaran": (68.9801627, 16.5093024),
}


def star_direction(ra, dec):
    ra, dec = math.radians(ra), math.radians(dec)
    return np.array([math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec)])


# The Moon widened by the Earth's radius, occulting somewhere on the Earth; Antares and Alcyone
# with their proper motions (mas/yr), parallaxes (mas) and radial velocities (km/s).
MOON_OVER_EARTH_KM = 1737.1 + 6378.137
ANTARES = (247.351915, -26.432003, -12.11, -23.30, 5.89, -3.4)
ALCYONE = (56.871152, 24.105136, 19.34, -43.67, 8.09, 5.4)

DECADE = (2451545.0, 2451545.0 + 3650.0)
# body, span, scan step (days)
OCCULTATION_CASES = [
    ("Sun", DECADE, 0.5),
    *[(star, DECADE, 0.5) for star in OCCULTED_STARS],
    # Alcyone on 2047-12-01, from a scan grid on which a minimiser stepping less than its own
    # tolerance compared two values at the rounding of the squared chord and closed its bracket
    # 5.3 ms after the minimum.
    ("Alcyone", (2469045.922643881, 2469048.0117801744), 0.25),
]


@pytest.mark.parametrize("body, span, dt", OCCULTATION_CASES, ids=[c[0] for c in OCCULTATION_CASES])
def test_occultation_greatest_time_matches_a_quartic_fit(request, ev, sky, body, span, dt):
    """The Moon widened by the Earth's radius (occulting somewhere on the Earth) over the Sun and
    over stars, 2000-2010 and one passage in 2047: t_mid within 2 ms of the independent minimum
    (measured at most 0.6 ms; a minimum located on the Julian date is up to 93 ms off, and on the
    separation itself, whose acos rounds to some 1e-15 rad, up to 7 ms)."""
    if span != DECADE:
        request.getfixturevalue("de421_kernel")  # a passage beyond the generated kernel's years
    if body == "Sun":
        target, radius, other = ev["sun"], 696340.0, lambda jd: sky.position("sun", jd)
    elif body == "Alcyone":
        # The star's own states, its proper motion applied, as the search sees them.
        target, radius = zn.FixedStarEvaluator(*ALCYONE), 0.0
        other = lambda jd: np.array([target.evaluate(t)[:3] for t in np.atleast_1d(jd)]).T
    else:
        ra, dec = OCCULTED_STARS[body]
        target, radius = zn.FixedStarEvaluator(ra, dec, 0.0, 0.0, 0.0, 0.0), 0.0
        other = lambda jd: np.repeat(star_direction(ra, dec)[:, None], np.size(jd), axis=1)
    events = zn.find_occultations(
        ev["moon"], MOON_OVER_EARTH_KM, target, radius, ev["zero"], *span, dt
    )
    assert len(events) >= (1 if body == "Alcyone" else 2)
    errors = [(e.t_mid - quartic_minimum(sky, e.t_mid, other)) * 86400.0 for e in events]
    assert np.max(np.abs(errors)) < 2e-3


def test_the_greatest_time_holds_from_every_scan_grid(ev, sky, de421_kernel):
    """The Moon and Antares on 2008-09-09 from 400 scan grids (spans starting 0.01 day apart,
    dt 0.25 and 0.5): t_mid within 2 ms of the quartic fit every time. A minimiser whose least
    step lies below the Julian date's resolution evaluates one epoch again and closes its bracket
    there: from 60 of these grids it stopped 3.8 ms early."""
    antares = zn.FixedStarEvaluator(*ANTARES)
    other = lambda jd: np.array([antares.evaluate(t)[:3] for t in np.atleast_1d(jd)]).T
    found = [
        e.t_mid
        for start in np.arange(2454706.0, 2454708.0, 0.01)
        for dt in (0.25, 0.5)
        for e in zn.find_occultations(
            ev["moon"], MOON_OVER_EARTH_KM, antares, 0.0, ev["zero"], start, start + 20.0, dt
        )
    ]
    assert len(found) == 400
    greatest = quartic_minimum(sky, found[0], other)
    assert np.max(np.abs(np.array(found) - greatest)) * 86400.0 < 2e-3


def assert_same_events(ours, expected):
    """One to one, in order; the epochs within 2 ms: a greatest time found from another scan
    epoch rounds differently on the squared chord's flat floor (measured up to 0.7 ms here, 1.7
    ms over random windows)."""
    assert len(ours) == len(expected)
    for e, f in zip(ours, expected):
        assert e.is_total == f.is_total
        assert math.isclose(e.separation_min, f.separation_min, abs_tol=1e-9)
        np.testing.assert_allclose(
            [e.t_mid, e.t_start, e.t_end],
            [f.t_mid, f.t_start, f.t_end],
            rtol=0.0,
            atol=2e-3 / 86400.0,
        )


@pytest.mark.parametrize("window", [(2454634.5, 2454664.5), (2454604.5, 2454634.75)])
def test_an_occultation_at_a_window_end_is_found(ev, de421_kernel, tmp_path, window):
    """The Moon and Antares, dt 0.5: one call over 2008 finds t_mid 2454634.72248, 0.22 day after
    the first window's start and 0.03 day before the second's end, beyond the scan's last sample.
    Each window gives the one call's events within it, the pool too, and so does a kernel that
    covers the window alone: the ends are examined without an epoch outside the window."""
    antares = zn.FixedStarEvaluator(*ANTARES)
    one = zn.find_occultations(
        ev["moon"], MOON_OVER_EARTH_KM, antares, 0.0, ev["zero"], 2454466.5, 2454832.5, 0.5
    )
    assert any(abs(e.t_mid - 2454634.72248) < 1e-5 for e in one)
    expected = [e for e in one if window[0] <= e.t_mid <= window[1]]
    ours = zn.find_occultations(
        ev["moon"], MOON_OVER_EARTH_KM, antares, 0.0, ev["zero"], *window, 0.5
    )
    assert_same_events(ours, expected)
    pool = zn.SearchPool()
    pool.add_occultation_task(ev["moon"], MOON_OVER_EARTH_KM, antares, 0.0, ev["zero"])
    assert [(r.jd, r.value) for r in pool.run(*window, 0.5)] == [
        (e.t_mid, e.separation_min) for e in ours
    ]
    narrow = geocentric_evaluators(
        zn,
        zn.open_spk_kernel(
            str(kernel_covering(zn, de421_kernel, tmp_path / "window.bsp", *window))
        ),
    )
    for outside in (window[0] - 1e-3, window[1] + 1e-3):
        with pytest.raises(ValueError, match="outside descriptor coverage"):
            narrow["moon"].evaluate(outside)
    inside = zn.find_occultations(
        narrow["moon"], MOON_OVER_EARTH_KM, antares, 0.0, narrow["zero"], *window, 0.5
    )
    np.testing.assert_allclose(
        [e.t_mid for e in inside], [e.t_mid for e in expected], rtol=0.0, atol=2e-3 / 86400.0
    )


@pytest.mark.parametrize("width", [10.0, 7.3])
@pytest.mark.parametrize("body", ["Antares", "Mars"])
def test_windows_give_the_events_of_one_call(ev, de421_kernel, body, width):
    """2000-2030 split into windows: each gives the one call's events whose t_mid lies in it, no
    more, no fewer (10-day windows lay the scan's grid on the one call's; 7.3-day windows end
    between its samples)."""
    target, radius = (
        (zn.FixedStarEvaluator(*ANTARES), 0.0) if body == "Antares" else (ev["mars"], 3389.5)
    )

    def search(a, b):
        return zn.find_occultations(
            ev["moon"], MOON_OVER_EARTH_KM, target, radius, ev["zero"], a, b, 0.5
        )

    a, b = 2451544.5, 2462502.5
    one = search(a, b)
    assert len(one) > 60
    edges = np.append(np.arange(a, b - width / 2.0, width), b)  # the last 0.5 to 1.5 widths
    for lo, hi in zip(edges[:-1], edges[1:]):
        assert_same_events(search(lo, hi), [e for e in one if lo <= e.t_mid <= hi])


def test_pool_is_the_sorted_union_of_the_single_searches(ev, passage):
    orbit, origin = passage
    star = zn.FixedStarEvaluator(120.0, 0.3, 0.0, 0.0, 0.0, 0.0)
    r1 = R_KM * math.sin(math.radians(0.5))
    pool = zn.SearchPool()
    assert pool.run(T0, T0 + 20.0) == []
    pool.add_station_task(ev["mars"], ev["zero"])
    pool.add_ingress_task(ev["sun"], ev["zero"])
    pool.add_occultation_task(orbit, r1, star, 0.0, origin)
    pool.add_ingress_task(ev["sun"], ev["zero"])
    a, b, dt = T0, T0 + 25.0, 0.5
    expected = sorted(
        [(zn.STATION, t, 0.0) for t in zn.find_stations(ev["mars"], ev["zero"], a, b, dt)]
        + [(zn.INGRESS, t, 0.0) for t in zn.find_ingresses(ev["sun"], ev["zero"], a, b, dt)] * 2
        + [
            (zn.OCCULTATION, e.t_mid, e.separation_min)
            for e in zn.find_occultations(orbit, r1, star, 0.0, origin, a, b, dt)
        ],
        key=lambda r: r[1],
    )
    for _ in range(2):
        results = pool.run(a, b, dt)
        assert [(r.type, r.jd, r.value) for r in results] == expected
        assert [r.description for r in results] == [r.type.name for r in results]


def test_pool_run_is_unaffected_by_tasks_added_from_another_thread(ev):
    pool = zn.SearchPool()
    pool.add_ingress_task(ev["sun"], ev["zero"])
    a, b = 2451545.0, 2451545.0 + 40.0
    expected = [r.jd for r in pool.run(a, b, 1.0)]
    assert len(expected) >= 2
    # A star at right ascension 100 never crosses a fold of the ingress residual: the added tasks
    # add no results, whether or not the run sees them.
    star = zn.FixedStarEvaluator(100.0, 0.0, 0.0, 0.0, 0.0, 0.0)
    observer = zn.RelativeEvaluator(ev["zero"], ev["zero"])
    started = threading.Event()

    def add():
        started.wait()
        for _ in range(20000):
            pool.add_ingress_task(star, observer)

    adder = threading.Thread(target=add)
    adder.start()
    started.set()
    results = [pool.run(a, b, 1.0)]
    while adder.is_alive():
        results.append(pool.run(a, b, 1.0))
    adder.join()
    results.append(pool.run(a, b, 1.0))
    assert all([r.jd for r in rs] == expected for rs in results)


def test_records_and_enum():
    assert zn.STATION is zn.EventType.STATION and int(zn.OCCULTATION) == 2
    assert zn.EventType(1) == zn.INGRESS
    for cls in (zn.OccultationEvent, zn.SearchResult):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(zn.SearchPool())


def test_threads_sharing_evaluators_get_single_thread_results(ev):
    args = (ev["moon"], ev["sun"], ev["zero"], 2451545.0, 2451545.0 + 2000.0, 1.0)
    expected = zn.find_conjunctions(*args)
    results = [None] * 4

    def run(i):
        results[i] = (
            zn.find_conjunctions(*args) if i % 2 else zn.find_aspects(*args[:3], 0.0, *args[3:])
        )

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)
    # 41 years (1990-2031), within the coverage of DE421 and of the generated kernel (1990-2032).
    decades = (2448000.5, 2463000.5, 1.0)
    assert other_thread_runs_during(lambda: zn.find_conjunctions(*args[:3], *decades))


def pool_of(add, *args):
    pool = zn.SearchPool()
    add(pool, *args)
    return pool


def bad_inputs():
    nan = math.nan
    return [
        (
            "batch NaN epoch",
            lambda e: zn.declination_batch(e["moon"], e["zero"], [J2000, J2000, nan]),
            ValueError,
            "native evaluator epoch must be finite",
        ),
        (
            "batch NaN epoch",
            lambda e: zn.longitude_difference_batch(e["moon"], e["sun"], e["zero"], [nan]),
            ValueError,
            "native evaluator epoch must be finite",
        ),
        (
            "None",
            lambda e: zn.find_stations(None, e["zero"], J2000, J2000 + 1, 1.0),
            ValueError,
            "find_stations: evaluator arguments must not be None",
        ),
        (
            "None",
            lambda e: zn.ecliptic_longitude_batch(e["moon"], None, [J2000]),
            ValueError,
            "ecliptic_longitude_batch: evaluator arguments must not be None",
        ),
        (
            "None",
            lambda e: zn.SearchPool().add_occultation_task(e["moon"], 1.0, None, 1.0, e["zero"]),
            ValueError,
            "add_occultation_task: evaluator arguments must not be None",
        ),
        (
            "None",
            lambda e: zn.find_occultations(None, 1.0, e["sun"], 1.0, e["zero"], 0, 1, 1),
            TypeError,
            "incompatible function arguments",
        ),
        (
            "None",
            lambda e: zn.angular_separation(e["moon"], None, e["zero"], J2000),
            ValueError,
            "angular_separation: evaluator arguments must not be None",
        ),
        (
            "aspect",
            lambda e: zn.find_aspects(
                e["moon"], e["sun"], e["zero"], math.inf, J2000, J2000 + 1, 1
            ),
            ValueError,
            "find_aspects: aspect must be finite",
        ),
        (
            "aspect",
            lambda e: zn.find_aspects(e["moon"], e["sun"], e["zero"], nan, J2000, J2000 + 1, 1),
            ValueError,
            "find_aspects: aspect must be finite",
        ),
        (
            "aspect",
            lambda e: zn.find_aspects_to_longitude(
                e["moon"], e["zero"], 1e19 * math.inf, 0.0, J2000, J2000 + 1, 1
            ),
            ValueError,
            "find_aspects_to_longitude: longitude and aspect must be finite",
        ),
        (
            "step",
            lambda e: zn.find_conjunctions(e["moon"], e["sun"], e["zero"], J2000, J2000 + 1, 0.0),
            ValueError,
            "find_roots: step dt must be positive",
        ),
        (
            "step",
            lambda e: zn.find_ingresses(e["moon"], e["zero"], J2000, math.inf, 1.0),
            ValueError,
            "find_roots: span ends must be finite",
        ),
        (
            "step",
            lambda e: zn.find_occultations(
                e["moon"], 1.0, e["sun"], 1.0, e["zero"], J2000, J2000 + 9, -1.0
            ),
            ValueError,
            "find_extrema: step dt must be positive",
        ),
        (
            "step",
            lambda e: pool_of(zn.SearchPool.add_station_task, e["mars"], e["zero"]).run(
                J2000, J2000 + 1, 0.0
            ),
            ValueError,
            "find_roots: step dt must be positive",
        ),
        (
            "step",
            lambda e: pool_of(
                zn.SearchPool.add_occultation_task, e["moon"], 1.0, e["sun"], 1.0, e["zero"]
            ).run(J2000, J2000 + 9, 0.0),
            ValueError,
            "find_extrema: step dt must be positive",
        ),
    ]


@pytest.mark.parametrize("case", bad_inputs(), ids=lambda c: c[0])
def test_bad_input_is_refused_without_hanging(ev, case):
    _, call, kind, message = case
    with pytest.raises(kind, match=message):
        call(ev)


def test_ecliptic_longitudes_need_registered_nutation():
    out = run_in_fresh_interpreter("""
        import _zuvra_native as zn
        star = zn.FixedStarEvaluator(10.0, 0.0, 0.0, 0.0, 0.0, 0.0)
        origin = zn.RelativeEvaluator(star, star)
        try:
            zn.ecliptic_longitude_batch(star, origin, [2451545.0])
        except RuntimeError as error:
            print(error)
    """)
    assert out.strip() == "Native IERS 2000_R06 nutation tables are not registered"
