"""Topocentric altitude, the Sun at an altitude, the signed elongation and the heliacal searches.

Oracles: the same geometry written with ERFA on the module's evaluator vectors (numat(obl06,
nut00a) @ pmat06, the site by gd2gc at the local apparent sidereal time gmst06 + dpsi cos(true
obliquity) + eect00 on the UT date, hd2ae, ab for the annual aberration) and scipy's brentq on it;
skyfield's almanac.find_risings on the same kernel; libswe's swe_refrac and swe_heliacal_ut through
ctypes. ERFA's nutation and the registered tables sum the same series (0.06 microarcsecond apart),
so the two altitudes agree to a few 1e-10 degrees.
"""

import ctypes
import ctypes.util
import math
import os

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")
pytest.importorskip("scipy")
from scipy.optimize import brentq

import _zuvra_native as zn
from zuvra_testing.harness import other_thread_runs_during, register_iau2000a
from zuvra_testing.libswe import libswe as fixture_libswe
from zuvra_support.geocentric import geocentric_evaluators
from zuvra_support.solar_system import write_solar_system_kernel
from zuvra_support.stars import SIRIUS, SIRIUS_MAGNITUDE, sefstars_record

AU_KM = 149597870.7
C_KM_PER_DAY = 299792.458 * 86400.0
DELTA_T = 69.2
JD_2026_05_29 = 2461189.5
VEGA = dict(
    ra_deg=279.23473479,
    dec_deg=38.78368896,
    pmra_mas=200.94,
    pmdec_mas=286.23,
    parallax=130.23,
    rv=0.0,
)
SITES = [(30.0, 31.2), (51.48, -0.0015), (-33.9, 18.4), (64.1, -21.9), (0.0, 179.9)]


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    """Kernel path, Earth (the sum of the Earth-Moon barycentre and the Earth about it, whose
    velocity feeds the aberration), the geocentric Sun and two stars."""
    register_iau2000a(zn)
    path = write_solar_system_kernel(tmp_path_factory.mktemp("visibility") / "solar_system.bsp")
    bodies = geocentric_evaluators(zn, zn.open_spk_kernel(str(path)))
    return dict(
        path=path,
        earth=bodies["earth"],
        sun=bodies["sun"],
        sirius=zn.FixedStarEvaluator(**SIRIUS),
        vega=zn.FixedStarEvaluator(**VEGA),
    )


@pytest.fixture(autouse=True)
def iau2000a():
    register_iau2000a(zn)


# ---------------------------------------------------------------------------------------------
# The ERFA side


def erfa_aberrated(p, earth, jd_tt):
    r = np.linalg.norm(p)
    beta = np.asarray(earth.evaluate(jd_tt)[3:]) / C_KM_PER_DAY
    # A distance of 1e30 AU removes ab's gravitational term, which the module does not apply.
    return erfa.ab(p / r, beta, 1e30, math.sqrt(1.0 - beta @ beta)) * r


def erfa_true_of_date(jd_tt):
    dpsi, deps = erfa.nut00a(jd_tt, 0.0)
    eps_a = erfa.obl06(jd_tt, 0.0)
    return erfa.numat(eps_a, dpsi, deps) @ erfa.pmat06(jd_tt, 0.0), dpsi, eps_a + deps


def erfa_altitude(
    target,
    jd_ut,
    lat,
    lon,
    delta_t,
    earth=None,
    refraction=False,
    gst06a=False,
    pressure=1013.25,
    temperature=10.0,
):
    jd_tt = jd_ut + delta_t / 86400.0
    p = np.asarray(target.evaluate(jd_tt)[:3])
    if earth is not None:
        p = erfa_aberrated(p, earth, jd_tt)
    m, dpsi, eps = erfa_true_of_date(jd_tt)
    if gst06a:
        gast = erfa.gst06a(jd_ut, 0.0, jd_tt, 0.0)
    else:
        gast = erfa.gmst06(jd_ut, 0.0, jd_ut, 0.0) + dpsi * math.cos(eps) + erfa.eect00(jd_ut, 0.0)
    last = gast + math.radians(lon)
    x, _, z = np.asarray(erfa.gd2gc(1, 0.0, math.radians(lat), 0.0)) / 1000.0
    v = (m @ p - [x * math.cos(last), x * math.sin(last), z]) / AU_KM
    ra, dec = math.atan2(v[1], v[0]), math.asin(v[2] / np.linalg.norm(v))
    alt = math.degrees(erfa.hd2ae(last - ra, dec, math.radians(lat))[1])
    if refraction and alt > -5.0:
        alt += saemundsson(alt, pressure, temperature)
    return alt


def saemundsson(alt, pressure, temperature):
    return (
        1.02
        / math.tan(math.radians(alt + 10.3 / (alt + 5.11)))
        / 60.0
        * (283.0 / (273.0 + temperature))
        * (pressure / 1010.0)
    )


def erfa_elongation(star, sun, jd_ut, delta_t, earth=None):
    jd_tt = jd_ut + delta_t / 86400.0
    p_star = np.asarray(star.evaluate(jd_tt)[:3])
    p_sun = np.asarray(sun.evaluate(jd_tt)[:3])
    if earth is not None:
        p_sun = erfa_aberrated(p_sun, earth, jd_tt)
    m, _, eps = erfa_true_of_date(jd_tt)

    def longitude(p):
        x, y, z = erfa.rx(eps, m) @ p
        return math.degrees(math.atan2(y, x))

    e = (longitude(p_star) - longitude(p_sun)) % 360.0
    return e - 360.0 if e > 180.0 else e


def erfa_sun_at_alt(sun, jd_midnight, lat, lon, target, morning, delta_t, earth=None):
    start = jd_midnight if morning else jd_midnight + 0.5
    f = lambda t: erfa_altitude(sun, t, lat, lon, delta_t, earth) - target
    a0, a1 = f(start), f(start + 0.5)
    if not (a0 <= 0.0 <= a1 if morning else a1 <= 0.0 <= a0):
        return None
    return brentq(f, start, start + 0.5, xtol=1e-12, rtol=4 * np.finfo(float).eps)


def erfa_heliacal(
    kind, star, sun, jd_start, lat, lon, av, days, delta_t, earth, rate, threshold=12.0, factor=0.5
):
    """The day loop of the searches, written on the ERFA altitude and elongation. Days are local
    mean days of the site: day i runs from its local mean midnight, a UT date shifted west by the
    longitude, and its morning window is that midnight to local mean noon."""
    shift = lon / 360.0
    local_day0 = math.floor(jd_start + shift + 0.5) - 0.5
    held = None
    for i in range(days):
        midnight = (local_day0 + i) - shift
        noon = midnight + 0.5
        dt = delta_t + (noon - jd_start) * rate
        e = erfa_elongation(star, sun, noon, dt, earth)
        candidate = not e >= 0.0 if kind == "rising" else e < 0.0 and abs(e) >= threshold
        if not candidate:
            if kind == "setting" and held is not None and abs(e) < factor * threshold:
                return held
            continue
        jd = erfa_sun_at_alt(sun, midnight, lat, lon, -av, True, dt, earth)
        if jd is None or jd < jd_start:
            continue
        star_alt = erfa_altitude(star, jd, lat, lon, dt)
        if star_alt > -0.5667:
            held = (jd, e, star_alt, i, dt)
            if kind == "rising":
                return held
    return held


# ---------------------------------------------------------------------------------------------
# Altitude

EPOCHS = [JD_2026_05_29 + f for f in (0.1, 0.27, 0.5, 0.81)] + [2451545.3, 2458849.9]


@pytest.mark.parametrize("lat, lon", SITES)
@pytest.mark.parametrize("body", ["sun", "sirius"])
def test_altitude_matches_erfa(sky, lat, lon, body):
    worst = 0.0
    for jd in EPOCHS:
        for earth in (None, sky["earth"]):
            for refraction in (False, True):
                got = zn.target_topocentric_altitude(
                    sky[body], jd, lat, lon, 1013.25, 10.0, refraction, DELTA_T, earth
                )
                expected = erfa_altitude(sky[body], jd, lat, lon, DELTA_T, earth, refraction)
                worst = max(worst, abs(got - expected))
            sidereal = zn.target_topocentric_altitude(
                sky[body], jd, lat, lon, use_refraction=False, delta_t=DELTA_T, earth_eval=earth
            )
            assert sidereal == pytest.approx(
                erfa_altitude(sky[body], jd, lat, lon, DELTA_T, earth, gst06a=True), abs=3e-7
            )
    assert worst < 1e-8


def test_altitude_defaults_and_aberration_size(sky):
    sun, jd = sky["sun"], JD_2026_05_29 + 0.3
    assert zn.target_topocentric_altitude(sun, jd, 30.0, 31.2) == zn.target_topocentric_altitude(
        sun, jd, 30.0, 31.2, 1013.25, 10.0, True, 64.184, None
    )
    plain = zn.target_topocentric_altitude(sun, jd, 30.0, 31.2, use_refraction=False)
    aberrated = zn.target_topocentric_altitude(
        sun, jd, 30.0, 31.2, use_refraction=False, earth_eval=sky["earth"]
    )
    assert 0.0 < abs(aberrated - plain) * 3600.0 < 20.6


def test_aberration_of_a_position_at_the_observer_is_skipped():
    near = zn.ChebyshevEvaluator(-1e10, 2e10, 1, 3, 1, [1e-11, 0.0, 0.0])
    moving = zn.ChebyshevEvaluator(-1e10, 2e10, 1, 6, 1, [0.0, 0.0, 0.0, 0.0, 2.5e6, 0.0])
    args = (near, 2451545.0, 10.0, 20.0, 1013.25, 10.0, False, 0.0)
    assert zn.target_topocentric_altitude(*args, moving) == zn.target_topocentric_altitude(*args)


def test_refraction_closed_form_and_peers(sky):
    """Refraction read off the module as the refracted minus the geometric altitude of a star
    swept through a day, against the formula, libswe and skyfield."""
    swe = libswe()
    from skyfield import earthlib

    seen = []
    for jd in np.linspace(JD_2026_05_29, JD_2026_05_29 + 1.0, 400):
        for pressure, temperature in ((1013.25, 10.0), (1010.0, 10.0), (850.0, -20.0)):
            args = (sky["vega"], jd, 30.0, 31.2, pressure, temperature)
            alt = zn.target_topocentric_altitude(*args, False)
            refraction = zn.target_topocentric_altitude(*args, True) - alt
            if alt <= -5.0:
                assert refraction == 0.0
                continue
            assert refraction == pytest.approx(
                saemundsson(alt, pressure, temperature), rel=1e-9, abs=1e-13
            )
            if 0.0 <= alt <= 15.0 and swe is not None:
                assert swe.swe_refrac(alt, pressure, temperature, 0) - alt == pytest.approx(
                    refraction, rel=1e-9, abs=1e-12
                )
            if alt > 0.0:
                peer = earthlib.refract(alt, temperature, pressure)
                assert abs(peer - alt - refraction) * 3600.0 < 20.0
            seen.append(alt)
    assert min(seen) < 0.0 < 60.0 < max(seen)


@pytest.mark.parametrize("alt", [0.0, -4.9, -4.999, -5.001, -7.0])
def test_refraction_at_the_horizon_and_its_cut(sky, alt):
    """Geometric altitudes reached by a root search on the module's own altitude."""
    star, lat, lon = sky["vega"], 30.0, 31.2
    f = lambda t: zn.target_topocentric_altitude(star, t, lat, lon, use_refraction=False) - alt
    grid = np.linspace(JD_2026_05_29, JD_2026_05_29 + 1.0, 49)
    values = [f(t) for t in grid]
    k = next(i for i in range(48) if values[i] < 0.0 < values[i + 1])
    t = brentq(f, grid[k], grid[k + 1], xtol=1e-13)
    geometric = zn.target_topocentric_altitude(star, t, lat, lon, 1010.0, 10.0, False)
    refracted = zn.target_topocentric_altitude(star, t, lat, lon, 1010.0, 10.0, True)
    assert geometric == pytest.approx(alt, abs=1e-6)
    if alt > -5.0:
        assert refracted - geometric == pytest.approx(
            saemundsson(geometric, 1010.0, 10.0), rel=1e-12
        )
        assert refracted - geometric > 0.0
    else:
        assert refracted == geometric
    if alt == 0.0:
        assert refracted - geometric == pytest.approx(0.4830, abs=1e-4)


def test_a_nan_site_gives_a_nan_altitude_and_no_crossing(sky):
    for lat, lon in ((math.nan, 0.0), (0.0, math.nan)):
        assert math.isnan(zn.target_topocentric_altitude(sky["sun"], JD_2026_05_29, lat, lon))
        assert zn.find_sun_at_alt(sky["sun"], JD_2026_05_29, lat, lon, -10.0, True) is None


# ---------------------------------------------------------------------------------------------
# The Sun at an altitude


@pytest.mark.parametrize("lat, lon", SITES)
@pytest.mark.parametrize("target", [-18.0, -10.0, -0.8333, 5.0, 40.0])
def test_sun_at_altitude_matches_brentq_on_erfa(sky, lat, lon, target):
    for day in (JD_2026_05_29, JD_2026_05_29 + 190.0):
        for morning in (True, False):
            expected = erfa_sun_at_alt(
                sky["sun"], day, lat, lon, target, morning, DELTA_T, sky["earth"]
            )
            got = zn.find_sun_at_alt(
                sky["sun"], day, lat, lon, target, morning, DELTA_T, sky["earth"]
            )
            assert (got is None) == (expected is None)
            if got is not None:
                assert abs(got - expected) < 1e-7
                assert (day if morning else day + 0.5) <= got <= day + (0.5 if morning else 1.0)


def test_sun_at_altitude_matches_skyfield_risings(sky):
    pytest.importorskip("skyfield.api")
    from skyfield import almanac
    from skyfield.api import load, load_file, wgs84

    ts = load.timescale(builtin=True)
    eph = load_file(str(sky["path"]))
    worst = 0.0
    for lat, lon, target in ((30.0, 31.2, -10.0), (51.48, -0.0015, -6.0), (-33.9, 18.4, 2.0)):
        observer = eph["earth"] + wgs84.latlon(lat, lon)
        for day in (JD_2026_05_29, JD_2026_05_29 + 100.0):
            start = ts.ut1_jd(day)
            times, _ = almanac.find_risings(
                observer, eph["sun"], start, ts.ut1_jd(day + 0.5), horizon_degrees=target
            )
            assert len(times) == 1
            got = zn.find_sun_at_alt(
                sky["sun"], day, lat, lon, target, True, times[0].delta_t, sky["earth"]
            )
            worst = max(worst, abs(got - times[0].ut1) * 86400.0)
    assert worst < 0.05


def test_sun_at_an_unreachable_altitude_is_none(sky):
    assert zn.find_sun_at_alt(sky["sun"], JD_2026_05_29, 30.0, 31.2, 89.0, True) is None
    assert zn.find_sun_at_alt(sky["sun"], JD_2026_05_29, 30.0, 31.2, -89.0, False) is None
    # At 170 E the morning twilight starts before 0h UT: a -18 degree morning crossing lies in
    # the previous UT day and is not in this day's window.
    assert zn.find_sun_at_alt(sky["sun"], JD_2026_05_29, 30.0, 170.0, -18.0, True) is None


# ---------------------------------------------------------------------------------------------
# Signed elongation and the heliacal searches


def test_signed_elongation_matches_erfa(sky):
    cache = zn.NutationEpochCache()
    for jd in np.linspace(JD_2026_05_29, JD_2026_05_29 + 365.0, 40):
        for earth in (None, sky["earth"]):
            expected = erfa_elongation(sky["sirius"], sky["sun"], jd, DELTA_T, earth)
            for c in (None, cache):
                got = zn.heliacal_signed_elongation(
                    sky["sirius"], sky["sun"], jd, DELTA_T, earth, c
                )
                assert -180.0 < got <= 180.0
                assert got == pytest.approx(expected, abs=1e-8)
    assert cache.size == 40


SEARCHES = [  # kind, jd_start, lat, lon, arcus visionis, days, rate (s/day)
    ("rising", JD_2026_05_29, 30.0, 31.2, 10.0, 120, 0.0),
    ("rising", JD_2026_05_29 + 0.95, 30.0, -60.0, 11.0, 120, 2e-3),
    ("rising", JD_2026_05_29 + 67.95, 30.0, 31.2, 10.0, 30, 0.0),  # late in its day
    ("rising", JD_2026_05_29 + 67.2, 30.0, 31.2, 10.0, 30, 0.0),  # after that morning's crossing
    ("rising", JD_2026_05_29, -33.9, 18.4, 9.0, 200, 1e-3),
    ("setting", JD_2026_05_29 + 70.0, 30.0, 31.2, 10.0, 400, 1e-3),
    ("setting", JD_2026_05_29 + 70.0, 45.0, 10.0, 12.0, 60, 0.0),  # runs out of days
]


@pytest.mark.parametrize("kind, jd_start, lat, lon, av, days, rate", SEARCHES)
def test_heliacal_search_matches_the_rule_on_erfa(sky, kind, jd_start, lat, lon, av, days, rate):
    star, sun, earth = sky["sirius"], sky["sun"], sky["earth"]
    search = zn.search_heliacal_rising if kind == "rising" else zn.search_heliacal_setting
    cache = zn.NutationEpochCache()
    event = search(
        star,
        sun,
        jd_start,
        lat,
        lon,
        av,
        days,
        DELTA_T,
        earth,
        delta_t_rate_seconds_per_day=rate,
        nutation_cache=cache,
    )
    expected = erfa_heliacal(kind, star, sun, jd_start, lat, lon, av, days, DELTA_T, earth, rate)
    assert event.event_kind == "heliacal_" + kind
    assert expected is not None and event.is_found
    jd, elongation, star_alt, offset, dt = expected
    assert event.day_offset == offset
    assert abs(event.jd_ut - jd) < 1e-7
    assert event.jd_ut >= jd_start
    assert event.elongation == pytest.approx(elongation, abs=1e-8)
    # The two roots agree to about 1e-9 d (Brent's resolution on dates near 2.46e6), over which the
    # star moves up to 4e-7 degrees; at the same instant the altitudes agree to 1e-8.
    assert event.star_altitude == pytest.approx(star_alt, abs=1e-6)
    assert event.star_altitude == pytest.approx(
        erfa_altitude(star, event.jd_ut, lat, lon, dt), abs=1e-8
    )
    assert event.arcus_visionis == av
    if kind == "rising":
        assert cache.size == offset + 1
    elif cache.size < days:
        # Stopped on the first day after the held record that came within 0.5 x 12 degrees.
        shift = lon / 360.0
        last = (math.floor(jd_start + shift + 0.5) - 0.5 + cache.size - 1) - shift + 0.5
        e = erfa_elongation(star, sun, last, DELTA_T + (last - jd_start) * rate, earth)
        assert abs(e) < 6.0 and not (e < 0.0 and abs(e) >= 12.0)


# Hipparcos (van Leeuwen 2007) places of bright stars as sefstars.txt records: name, nomenclature,
# frame, RA h,m,s, Dec d,m,s, proper motions (mas/yr), radial velocity (km/s), parallax (mas), V.
STAR_CATALOG = {
    "Sirius": sefstars_record("Sirius", "alCMa", SIRIUS, SIRIUS_MAGNITUDE),
    "Aldebaran": "Aldebaran,alTau,ICRS,04,35,55.23907,+16,30,33.4885,"
    "63.45,-188.94,54.26,48.94,0.86",
    "Antares": "Antares,alSco,ICRS,16,29,24.45970,-26,25,55.2094,-12.11,-23.30,-3.50,5.89,1.06",
    "Regulus": "Regulus,alLeo,ICRS,10,08,22.31099,+11,58,01.9516,-248.73,5.59,5.90,41.13,1.40",
    "Canopus": "Canopus,alCar,ICRS,06,23,57.10988,-52,41,44.3810,19.93,23.24,20.30,10.55,-0.74",
    "Capella": "Capella,alAur,ICRS,05,16,41.35871,+45,59,52.7693,75.25,-426.89,30.19,76.20,0.08",
    "Vega": "Vega,alLyr,ICRS,18,36,56.33635,+38,47,01.2802,200.94,286.23,-20.60,130.23,0.03",
}
CITIES = {
    "Tokyo": (35.68, 139.69),
    "Sydney": (-33.87, 151.21),
    "Los Angeles": (34.05, -118.24),
    "Buenos Aires": (-34.6, -58.4),
    "Cairo": (30.04, 31.24),
    "Reykjavik": (64.15, -21.94),
}
# A search start some days before the star's first morning anywhere in the table (libswe's, from the
# southern sites, falls before the conjunction in ecliptic longitude).
RISING_SEARCH_START = {
    "Sirius": 2461192.5,
    "Aldebaran": 2461175.5,
    "Antares": 2461364.5,
    "Regulus": 2461262.5,
}  # 2026-06-01, 05-15, 11-20, 08-10
RISING_ARCUS_VISIONIS = 13.0
RISING_CASES = [(star, city) for star in RISING_SEARCH_START for city in CITIES]


def catalog_star(name):
    fields = STAR_CATALOG[name].split(",")
    h, m, sec, d, dm, ds = (float(x) for x in fields[3:9])
    sign = -1.0 if fields[6].startswith("-") else 1.0
    pmra, pmdec, rv, parallax = (float(x) for x in fields[9:13])
    return zn.FixedStarEvaluator(
        ra_deg=(h + m / 60.0 + sec / 3600.0) * 15.0,
        dec_deg=sign * (abs(d) + dm / 60.0 + ds / 3600.0),
        pmra_mas=pmra,
        pmdec_mas=pmdec,
        parallax=parallax,
        rv=rv,
    )


def test_sirius_record_gives_libswe_the_shared_catalogue_place():
    """The sefstars record written from the shared entry reads back as the same star (RA to 1e-5 s
    and Dec to 1e-4 arcsecond, 5e-10 of the distance), so libswe and the module see one Sirius."""
    shared = zn.FixedStarEvaluator(**SIRIUS)
    for jd in (JD_2026_05_29 - 36525.0, JD_2026_05_29, JD_2026_05_29 + 36525.0):
        expected = np.array(shared.evaluate(jd)[:3])
        got = np.array(catalog_star("Sirius").evaluate(jd)[:3])
        assert np.linalg.norm(got - expected) < 5e-10 * np.linalg.norm(expected)


@pytest.mark.parametrize("name, city", RISING_CASES)
def test_rising_from_cities_matches_the_rule_on_erfa(sky, name, city):
    """The rule with local mean mornings, on ERFA: the same day and the same instant (brentq to
    1e-12 d on an altitude that agrees to a few 1e-10 degrees) at sites from 139.69 E to 118.24
    W."""
    star, (lat, lon), start = catalog_star(name), CITIES[city], RISING_SEARCH_START[name]
    days, av = 130, RISING_ARCUS_VISIONIS
    event = zn.search_heliacal_rising(
        star, sky["sun"], start, lat, lon, av, days, DELTA_T, sky["earth"]
    )
    expected = erfa_heliacal(
        "rising", star, sky["sun"], start, lat, lon, av, days, DELTA_T, sky["earth"], 0.0
    )
    if expected is None:  # Antares culminates at -0.58 degrees from 64.15 N
        assert (name, city, event.is_found) == ("Antares", "Reykjavik", False)
        return
    jd, elongation, star_alt, offset, dt = expected
    assert event.is_found and event.day_offset == offset
    assert abs(event.jd_ut - jd) < 1e-7
    assert event.elongation == pytest.approx(elongation, abs=1e-8)
    assert event.star_altitude == pytest.approx(
        erfa_altitude(star, event.jd_ut, lat, lon, dt), abs=1e-8
    )


# libswe's rising by its own visibility model against this rule at an arcus visionis of 13 degrees
# (where the two agree best): measured within 1-7 days at the sites from 30 N to 36 N. From the
# southern sites the rule waits for the conjunction in ecliptic longitude (Sirius 18-19 days after
# libswe, see the kept limits below), so 25 days there. At 64 N a degree of arcus visionis moves the
# date by 3 days (1.5 at 35 N), and in summer the Sun first reaches -13 degrees on 19 August, 16
# days after libswe sees Aldebaran in the bright night: 17 days there.
LIBSWE_DAYS = {"Sydney": 25.0, "Buenos Aires": 25.0, "Reykjavik": 17.0}
LIBSWE_CASES = [
    (star, city, RISING_SEARCH_START[star], RISING_ARCUS_VISIONIS) for star, city in RISING_CASES
] + [("Sirius", "Cairo", JD_2026_05_29, 10.0)]


@pytest.mark.parametrize("name, city, start, av", LIBSWE_CASES)
def test_rising_from_cities_near_libswe(sky, tmp_path, name, city, start, av):
    swe = fixture_libswe()
    star, (lat, lon) = catalog_star(name), CITIES[city]
    swe.use_star_catalog(tmp_path, STAR_CATALOG.values())
    try:
        theirs = swe.heliacal_rising(start, lat, lon, name)
    finally:
        swe.close()
    event = zn.search_heliacal_rising(
        star, sky["sun"], start, lat, lon, av, 200, DELTA_T, sky["earth"]
    )
    if theirs is None:  # libswe finds no rising only where the star never clears the horizon
        assert (name, city, event.is_found) == ("Antares", "Reykjavik", False)
        return
    assert event.is_found
    assert abs(event.jd_ut - theirs) < LIBSWE_DAYS.get(city, 8.0)


# Stars that never set at the site (a geometric altitude at lower culmination, |lat + dec| - 90 with
# ERFA's true declination of date, above -0.5667 degrees) and, last, three that do. Searched over
# 2026 from 1 January, the day rule alone saw Capella from 51.5 N on 13 June, 11.9 degrees up.
# libswe finds neither a rising nor its (evening) setting for the first five, both for the others.
NEVER_SETTING = [
    ("Capella", (51.5, 0.0), True),
    ("Canopus", (-50.0, 0.0), True),
    ("Vega", (60.0, 0.0), True),
    ("Capella", (60.0, 0.0), True),
    ("Capella", (44.0, 0.0), True),
    ("Capella", (43.0, 0.0), False),
    ("Sirius", CITIES["Cairo"], False),
    ("Canopus", (-34.0, 18.4), False),
]
JD_2026_01_01 = 2461041.5


@pytest.mark.parametrize(
    "name, site, never_sets",
    NEVER_SETTING,
    ids=[f"{n} {lat:+.1f}" for n, (lat, _), _ in NEVER_SETTING],
)
def test_a_star_that_never_sets_has_neither_event(sky, tmp_path, name, site, never_sets):
    star, (lat, lon), sun, earth = catalog_star(name), site, sky["sun"], sky["earth"]
    shift = lon / 360.0
    jd_tt = (math.floor(JD_2026_01_01 + shift + 0.5) - 0.5) - shift + 0.5 + DELTA_T / 86400.0
    x, y, z = erfa_true_of_date(jd_tt)[0] @ np.asarray(star.evaluate(jd_tt)[:3])
    lower_culmination = abs(lat + math.degrees(math.atan2(z, math.hypot(x, y)))) - 90.0
    assert (lower_culmination > -0.5667) == never_sets
    rising = zn.search_heliacal_rising(
        star, sun, JD_2026_01_01, lat, lon, 10.0, 366, DELTA_T, earth
    )
    setting = zn.search_heliacal_setting(
        star, sun, JD_2026_01_01, lat, lon, 10.0, 366, DELTA_T, earth
    )
    for event, kind in ((rising, "heliacal_rising"), (setting, "heliacal_setting")):
        record = (
            event.event_kind,
            event.jd_ut,
            event.is_found,
            event.arcus_visionis,
            event.elongation,
            event.star_altitude,
            event.day_offset,
        )
        if never_sets:
            assert record == (kind, 0.0, False, 0.0, 0.0, 0.0, 0)
        else:
            assert event.is_found and event.star_altitude > -0.5667
    swe = fixture_libswe()
    swe.use_star_catalog(tmp_path, STAR_CATALOG.values())
    try:
        theirs = (
            swe.heliacal_rising(JD_2026_01_01, lat, lon, name),
            swe.heliacal_setting(JD_2026_01_01, lat, lon, name),
        )
    finally:
        swe.close()
    assert (theirs == (None, None)) == never_sets


@pytest.mark.parametrize(
    "limit",
    [
        "Canopus rises late",
        "Sirius rises late",
        "setting at opposition",
        "seen on the first morning",
    ],
)
def test_kept_limits_of_the_rule(sky, tmp_path, limit):
    """What the candidate rules (the star west of the Sun in ecliptic longitude) cost, as the header
    and the README state it: stars far from the ecliptic are seen by libswe's model from 34 S well
    before the conjunction in longitude that the rising waits for (Canopus 61-63 days, Sirius
    18-19), and the setting keeps records only while the star is west of the Sun, so it ends at the
    opposition with the star still well up. A rising search started while the star is already seen
    in the morning reports that first morning: Sirius from Cairo from 1 October 2026."""
    sun, earth = sky["sun"], sky["earth"]
    if limit == "seen on the first morning":
        lat, lon = CITIES["Cairo"]
        start = zn.julian_day(2026, 10, 1)
        rising = zn.search_heliacal_rising(
            catalog_star("Sirius"), sun, start, lat, lon, 10.0, 366, DELTA_T, earth
        )
        assert rising.is_found and rising.day_offset == 0
        assert 40.5 < rising.star_altitude < 42.0 and rising.elongation < -80.0
        return
    if limit == "setting at opposition":
        star, (lat, lon), av = catalog_star("Aldebaran"), (30.0, 0.0), 10.0
        rising = zn.search_heliacal_rising(star, sun, 2461175.5, lat, lon, av, 100, DELTA_T, earth)
        setting = zn.search_heliacal_setting(
            star, sun, rising.jd_ut, lat, lon, av, 366, DELTA_T, earth
        )
        assert setting.is_found and setting.elongation < -178.0
        assert 9.0 < setting.star_altitude < 9.5
        # The next morning the star is east of the Sun, not a candidate, yet still seen.
        next_noon = setting.jd_ut - (setting.jd_ut + 0.5 + lon / 360.0) % 1.0 + 1.5
        assert zn.heliacal_signed_elongation(star, sun, next_noon, DELTA_T, earth) > 0.0
        dawn = zn.find_sun_at_alt(sun, next_noon - 0.5, lat, lon, -av, True, DELTA_T, earth)
        assert (
            zn.target_topocentric_altitude(
                star, dawn, lat, lon, use_refraction=False, delta_t=DELTA_T
            )
            > 8.0
        )
        return
    name, delay = (
        ("Canopus", (61.0, 63.1)) if limit == "Canopus rises late" else ("Sirius", (17.9, 19.1))
    )
    star = catalog_star(name)
    swe = fixture_libswe()
    swe.use_star_catalog(tmp_path, STAR_CATALOG.values())
    try:
        for lat, lon in (CITIES["Sydney"], CITIES["Buenos Aires"]):
            for start in (zn.julian_day(2010, 3, 1), zn.julian_day(2026, 3, 1)):
                theirs = swe.heliacal_rising(start, lat, lon, name)
                event = zn.search_heliacal_rising(
                    star, sun, start, lat, lon, 9.0, 200, DELTA_T, earth
                )
                assert delay[0] < event.jd_ut - theirs < delay[1]
                assert -1.0 < event.elongation < 0.0  # within a day of the conjunction
    finally:
        swe.close()


def test_rising_is_found_at_every_longitude(sky):
    """Each morning window is the site's local mean morning, so the rising is found whatever the
    longitude, on a morning whose local mean time is between midnight and noon."""
    star, sun = sky["sirius"], sky["sun"]
    for lon in np.linspace(-180.0, 180.0, 13):
        event = zn.search_heliacal_rising(star, sun, JD_2026_05_29, 30.0, lon, 10.0, 120)
        assert event.is_found, lon
        local_hours = ((event.jd_ut + 0.5 + lon / 360.0) % 1.0) * 24.0
        assert 0.0 < local_hours < 12.0


def test_not_found_records(sky):
    # Sirius (declination -16.7) never climbs above the horizon at 80 N.
    missing = zn.search_heliacal_rising(
        sky["sirius"], sky["sun"], JD_2026_05_29, 80.0, 31.2, 10.0, 120
    )
    assert (
        missing.event_kind,
        missing.jd_ut,
        missing.is_found,
        missing.arcus_visionis,
        missing.elongation,
        missing.star_altitude,
        missing.day_offset,
    ) == ("heliacal_rising", 0.0, False, 0.0, 0.0, 0.0, 0)
    setting = zn.search_heliacal_setting(
        sky["sirius"], sky["sun"], JD_2026_05_29, 80.0, 31.2, 10.0, 30
    )
    assert (setting.event_kind, setting.is_found, setting.day_offset) == (
        "heliacal_setting",
        False,
        0,
    )


def test_the_cache_grows_by_one_entry_per_searched_day(sky):
    cache = zn.NutationEpochCache()
    event = zn.search_heliacal_rising(
        sky["sirius"], sky["sun"], JD_2026_05_29, 30.0, 31.2, 10.0, 120, nutation_cache=cache
    )
    assert cache.size == event.day_offset + 1
    zn.search_heliacal_rising(
        sky["sirius"], sky["sun"], JD_2026_05_29, 30.0, 31.2, 10.0, 120, nutation_cache=cache
    )
    assert cache.size == event.day_offset + 1
    zn.search_heliacal_rising(
        sky["sirius"], sky["sun"], JD_2026_05_29, 80.0, 31.2, 10.0, 120, nutation_cache=cache
    )
    assert cache.size == 120


def libswe():
    for path in ("/usr/lib/x86_64-linux-gnu/libswe.so", ctypes.util.find_library("swe")):
        if path and os.path.exists(path):
            swe = ctypes.CDLL(path)
            swe.swe_refrac.restype = ctypes.c_double
            swe.swe_refrac.argtypes = [
                ctypes.c_double,
                ctypes.c_double,
                ctypes.c_double,
                ctypes.c_int32,
            ]
            return swe
    return None


# ---------------------------------------------------------------------------------------------
# Arguments, errors and the interpreter lock


def test_heliacal_argument_checks(sky):
    star, sun = sky["sirius"], sky["sun"]
    base = dict(
        star_eval=star,
        sun_eval=sun,
        jd_start=JD_2026_05_29,
        lat=30.0,
        lon=31.2,
        arcus_visionis_val=10.0,
        search_days=5,
    )
    cases = [
        (dict(jd_start=math.inf), "jd_start must be finite"),
        (dict(search_days=0), "search_days must be positive"),
        (dict(lat=95.0), r"latitude must be finite and in \[-90, 90\]"),
        (dict(lat=math.nan), r"latitude must be finite and in \[-90, 90\]"),
        (dict(lon=math.nan), r"longitude must be finite and in \[-180, 180\]"),
        (dict(lon=-180.5), r"longitude must be finite and in \[-180, 180\]"),
        (dict(arcus_visionis_val=0.0), "arcus_visionis must be positive and finite"),
        (dict(lat=95.0, search_days=0), r"latitude must be finite"),  # checked in order
    ]
    for search in (zn.search_heliacal_rising, zn.search_heliacal_setting):
        for change, message in cases:
            with pytest.raises(ValueError, match=f"^{message}"):
                search(**{**base, **change})
    setting = [
        (
            dict(setting_elongation_threshold=0.0),
            "setting_elongation_threshold must be positive and finite",
        ),
        (
            dict(setting_elongation_threshold=math.nan),
            "setting_elongation_threshold must be positive and finite",
        ),
        (
            dict(setting_visibility_factor=1.0000001),
            r"setting_visibility_factor must be in \(0, 1\]",
        ),
        (dict(setting_visibility_factor=0.0), r"setting_visibility_factor must be in \(0, 1\]"),
    ]
    for change, message in setting:
        with pytest.raises(ValueError, match=f"^{message}$"):
            zn.search_heliacal_setting(**{**base, **change})
    assert (
        zn.search_heliacal_setting(**base, setting_visibility_factor=1.0).event_kind
        == "heliacal_setting"
    )


def test_evaluator_and_epoch_errors(sky):
    star, sun = sky["sirius"], sky["sun"]
    calls = [
        (zn.target_topocentric_altitude, (None, JD_2026_05_29, 30.0, 31.2)),
        (zn.find_sun_at_alt, (None, JD_2026_05_29, 30.0, 31.2, -10.0, True)),
        (zn.search_heliacal_rising, (star, None, JD_2026_05_29, 30.0, 31.2, 10.0, 5)),
        (zn.search_heliacal_setting, (None, sun, JD_2026_05_29, 30.0, 31.2, 10.0, 5)),
        (zn.heliacal_signed_elongation, (star, None, JD_2026_05_29)),
    ]
    for entry, args in calls:
        # The wording that every entry taking evaluators uses.
        message = f"^{entry.__name__}: evaluator arguments must not be None$"
        with pytest.raises(ValueError, match=message):
            entry(*args)
    with pytest.raises(ValueError, match="^native evaluator epoch must be finite$"):
        zn.target_topocentric_altitude(sun, JD_2026_05_29, 30.0, 31.2, delta_t=math.nan)
    with pytest.raises(ValueError, match="^native evaluator epoch must be finite$"):
        zn.find_sun_at_alt(sun, JD_2026_05_29, 30.0, 31.2, -10.0, True, math.nan)
    with pytest.raises(ValueError, match="^native evaluator epoch must be finite$"):
        zn.search_heliacal_rising(star, sun, JD_2026_05_29, 30.0, 31.2, 10.0, 5, math.nan)
    with pytest.raises(ValueError, match="^SPK evaluator epoch is outside descriptor coverage$"):
        zn.target_topocentric_altitude(sun, 2400000.5, 30.0, 31.2)
    with pytest.raises(TypeError):
        zn.search_heliacal_rising(star, sun, JD_2026_05_29, 30.0, 31.2, 10.0, 5.0)


def test_entries_release_the_interpreter_lock(sky):
    star, sun = sky["sirius"], sky["sun"]
    # One altitude takes microseconds; behind a chain of sums each call runs long enough, and often
    # enough, for the other thread to be scheduled while the lock is released.
    zero = zn.ChebyshevEvaluator(-1e10, 2e10, 1, 3, 1, [0.0, 0.0, 0.0])
    slow_sun = sun
    for _ in range(900):  # within the evaluator chain depth limit
        slow_sun = zn.SumEvaluator(slow_sun, zero)
    day = JD_2026_05_29
    assert other_thread_runs_during(
        lambda: [
            zn.target_topocentric_altitude(slow_sun, day + k * 1e-3, 30.0, 31.2) for k in range(200)
        ]
    )
    assert other_thread_runs_during(
        lambda: [zn.find_sun_at_alt(slow_sun, day + k, 30.0, 31.2, -10.0, True) for k in range(20)]
    )
    assert other_thread_runs_during(
        lambda: [
            zn.search_heliacal_rising(star, slow_sun, day + k, 30.0, 31.2, 10.0, 30)
            for k in range(8)
        ]
    )
    assert other_thread_runs_during(
        lambda: [
            zn.search_heliacal_setting(star, slow_sun, day + k, 30.0, 31.2, 10.0, 30)
            for k in range(8)
        ]
    )
    assert not other_thread_runs_during(
        lambda: [zn.heliacal_signed_elongation(star, slow_sun, day + k) for k in range(200)]
    )


def test_heliacal_event_is_a_read_only_record(sky):
    event = zn.search_heliacal_rising(
        sky["sirius"], sky["sun"], JD_2026_05_29, 30.0, 31.2, 10.0, 120
    )
    assert isinstance(event.day_offset, int) and isinstance(event.is_found, bool)
    with pytest.raises(AttributeError):
        event.jd_ut = 1.0
    with pytest.raises(TypeError):
        zn.HeliacalEvent()
    import pickle

    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(event)


@pytest.mark.parametrize(
    "name, doc",
    [
        (
            "arcus_visionis",
            "Compute required Arcus Visionis for visibility via Schoch/Ptolemy logic.",
        ),
        (
            "target_topocentric_altitude",
            "Compute topocentric altitude with optional annual aberration via Earth evaluator.",
        ),
        (
            "find_sun_at_alt",
            "Solve for JD within a half-day window where the Sun reaches a target altitude.",
        ),
        (
            "search_heliacal_rising",
            "Native fast-path search for star heliacal rising (morning appearance).",
        ),
        (
            "search_heliacal_setting",
            "Native fast-path search for star heliacal setting (morning disappearance).",
        ),
        ("heliacal_signed_elongation", "Compute signed ecliptic elongation between star and Sun."),
        (
            "_physical_visibility_resolve_response_weights",
            "Resolve one doctrine-free physical-visibility response-weight kernel.",
        ),
    ],
)
def test_docstrings(name, doc):
    signature, text = getattr(zn, name).__doc__.split("\n", 1)
    assert signature.startswith(name + "(")
    assert text.strip() == doc
