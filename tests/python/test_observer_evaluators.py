"""TopocentricEvaluator against its formula built from ERFA's pieces, FixedStarEvaluator against
skyfield's Star.

The topocentric site is ERFA's gd2gc on WGS-84 turned about z by ERFA's gmst06 of the evaluator's
own epoch taken as UT (no precession or nutation: the evaluator's documented model); the two
sidereal times differ by a few 1e-9 degrees, a few 1e-7 km at the Earth's radius.
"""

import math

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_support.stars import SIRIUS

J2000 = 2451545.0
OMEGA = 6.30038736  # rad per day


def zero_evaluator():
    return zn.ChebyshevEvaluator(-1e10, 2e10, 1, 1, 1, [0.0])


def six_component():
    coefficients = np.random.default_rng(3).uniform(-1e5, 1e5, size=(1, 6, 5))
    return zn.ChebyshevEvaluator(-1e10, 2e10, 1, 6, 5, coefficients.ravel().tolist())


SITES = [
    (0.0, 0.0, 0.0),
    (51.4779, -0.0015, 46.0),
    (-33.9, 18.4, 1200.0),
    (89.9, 120.0, 10.0),
    (-90.0, 0.0, 0.0),
    (19.82, -155.47, 4205.0),
]
TOPO_EPOCHS = [2440000.5, J2000, 2459000.25, 2470000.75]


@pytest.mark.parametrize("lat, lon, height", SITES)
@pytest.mark.parametrize("jd", TOPO_EPOCHS)
def test_topocentric_matches_erfa_site_and_gmst(lat, lon, height, jd):
    erfa = pytest.importorskip("erfa")
    inner = six_component()
    got = np.array(zn.TopocentricEvaluator(inner, lat, lon, height).evaluate(jd))
    site = np.array(erfa.gd2gc(1, math.radians(lon), math.radians(lat), height)) / 1000.0
    theta = erfa.gmst06(jd, 0.0, jd, 0.0)
    c, s = math.cos(theta), math.sin(theta)
    xs, ys, zs = c * site[0] - s * site[1], s * site[0] + c * site[1], site[2]
    geo = np.array(inner.evaluate(jd))
    expected = geo - [xs, ys, zs, -OMEGA * ys, OMEGA * xs, 0.0]
    assert np.all(np.abs(got - expected) <= 1e-6 + 1e-15 * np.abs(geo))


def test_site_on_the_pole_and_on_the_equator():
    pole = zn.TopocentricEvaluator(zero_evaluator(), 90.0, 0.0, 0.0)
    for jd in TOPO_EPOCHS:
        x, y, z, vx, vy, vz = pole.evaluate(jd)
        assert z == pytest.approx(-6356.752314245179, abs=1e-9)
        assert max(abs(x), abs(y), abs(vx), abs(vy), abs(vz)) < 1e-9
    equator = zn.TopocentricEvaluator(zero_evaluator(), 0.0, 0.0, 0.0)
    x, y, z, vx, vy, vz = equator.evaluate(2459000.25)
    assert math.hypot(x, y) == pytest.approx(6378.137, rel=1e-15)
    assert math.hypot(vx, vy) == pytest.approx(6378.137 * OMEGA, rel=1e-15)
    assert vz == 0.0


def test_topocentric_arguments():
    with pytest.raises(ValueError, match="^TopocentricEvaluator requires an inner evaluator$"):
        zn.TopocentricEvaluator(None, 0.0, 0.0, 0.0)
    with pytest.raises(TypeError):
        zn.TopocentricEvaluator(inner=zero_evaluator(), latitude=0.0, longitude=0.0, elevation=0.0)
    nan_site = zn.TopocentricEvaluator(zero_evaluator(), math.nan, 0.0, 0.0)
    assert all(math.isnan(v) for v in nan_site.evaluate(J2000)[:3])


# --------------------------------------------------------------------------------------------
# FixedStarEvaluator. skyfield's Star moves linearly in space from its catalogue place like the
# evaluator does; it takes the distance as 1 / sin(parallax) where the evaluator takes 1 / parallax
# (a relative 1e-12 for a parallax of an arcsecond) and applies a Doppler factor to the motion when
# the radial velocity is not zero, so the comparison is made with radial velocity 0.

KM_PER_AU = 149597870.7
STARS = [  # ra, dec (deg), pm ra*cos(dec), pm dec (mas/yr), parallax (mas)
    tuple(SIRIUS[k] for k in ("ra_deg", "dec_deg", "pmra_mas", "pmdec_mas", "parallax")),  # Sirius
    (279.23473479, 38.78368896, 200.94, 286.23, 130.23),  # Vega
    (217.42895219, -62.67948975, -3775.75, 765.54, 768.07),  # Proxima Centauri
    (88.79293899, 7.40706399, 27.54, 11.30, 6.55),  # Betelgeuse
    (0.5, 89.9, 10.0, -5.0, 2.0),
]
STAR_EPOCHS = [J2000 - 36525.0, J2000, J2000 + 3652.5, J2000 + 20000.25]


def skyfield_position_km(star, jd):
    api = pytest.importorskip("skyfield.api")
    positionlib = pytest.importorskip("skyfield.positionlib")
    ra, dec, pmra, pmdec, parallax = star
    sky = api.Star(
        ra=api.Angle(degrees=ra),
        dec=api.Angle(degrees=dec),
        ra_mas_per_year=pmra,
        dec_mas_per_year=pmdec,
        parallax_mas=parallax,
        radial_km_per_s=0.0,
    )
    t = api.load.timescale(builtin=True).tdb_jd(jd)
    observer = positionlib.Barycentric([0.0, 0.0, 0.0], [0.0, 0.0, 0.0], t=t)
    return observer.observe(sky).position.au * KM_PER_AU


@pytest.mark.parametrize("star", STARS)
@pytest.mark.parametrize("jd", STAR_EPOCHS)
def test_fixed_star_matches_skyfield_star(star, jd):
    ra, dec, pmra, pmdec, parallax = star
    ev = zn.FixedStarEvaluator(
        ra_deg=ra, dec_deg=dec, pmra_mas=pmra, pmdec_mas=pmdec, parallax=parallax, rv=0.0
    )
    got = ev.evaluate(jd)
    expected = skyfield_position_km(star, jd)
    assert np.all(np.abs(np.array(got[:3]) - expected) <= 1e-11 * np.linalg.norm(expected))
    assert got[3:] == [0.0, 0.0, 0.0]


def test_fixed_star_without_parallax_keeps_its_direction_at_a_fixed_distance():
    ra, dec, pmra, pmdec, _ = STARS[1]
    ev = zn.FixedStarEvaluator(ra, dec, pmra, pmdec, 0.0, 25.0)
    at_j2000 = np.array(ev.evaluate(J2000)[:3])
    assert np.linalg.norm(at_j2000) == pytest.approx(9.4607e18, rel=1e-15)
    with_parallax = zn.FixedStarEvaluator(ra, dec, pmra, pmdec, 130.23, 0.0)
    for jd in STAR_EPOCHS:
        direction = np.array(ev.evaluate(jd)[:3])
        reference = np.array(with_parallax.evaluate(jd)[:3])
        assert np.allclose(
            direction / 9.4607e18,
            reference / np.linalg.norm(with_parallax.evaluate(J2000)[:3]),
            rtol=0,
            atol=1e-12,
        )


@pytest.mark.parametrize("parallax", [0.0, 1e-9, -5.0, math.nan])
def test_fixed_star_without_a_parallax_above_1e_9_mas_lies_at_the_fixed_distance(parallax):
    # No distance from such a parallax: 9.4607e18 km along the catalogue direction at J2000, and
    # the radial velocity is not applied.
    ra, dec = 279.23473479, 38.78368896
    ev = zn.FixedStarEvaluator(ra, dec, 200.94, 286.23, parallax, 25.0)
    at_j2000 = ev.evaluate(J2000)
    a, d = math.radians(ra), math.radians(dec)
    direction = [math.cos(d) * math.cos(a), math.cos(d) * math.sin(a), math.sin(d)]
    assert at_j2000[:3] == pytest.approx([9.4607e18 * c for c in direction], abs=1e-15 * 9.4607e18)
    at_rest = zn.FixedStarEvaluator(ra, dec, 200.94, 286.23, parallax, 0.0)
    assert ev.evaluate(J2000 + 36525.0) == at_rest.evaluate(J2000 + 36525.0)


def test_fixed_star_radial_velocity_moves_it_along_the_line_of_sight():
    ra, dec = 30.0, -10.0
    at_rest = zn.FixedStarEvaluator(ra, dec, 0.0, 0.0, 1000.0, 0.0)
    receding = zn.FixedStarEvaluator(ra, dec, 0.0, 0.0, 1000.0, 20.0)
    parsec_km = 206264.80624709636 * KM_PER_AU
    assert np.linalg.norm(at_rest.evaluate(J2000)[:3]) == pytest.approx(parsec_km, rel=1e-15)
    jd = J2000 + 100 * 365.25
    gained = np.linalg.norm(receding.evaluate(jd)[:3]) - np.linalg.norm(at_rest.evaluate(jd)[:3])
    assert gained == pytest.approx(20.0 * 31557600.0 * 100, rel=1e-9)


def test_fixed_star_keywords_in_any_order():
    a = zn.FixedStarEvaluator(
        rv=1.0, parallax=2.0, pmdec_mas=3.0, pmra_mas=4.0, dec_deg=5.0, ra_deg=6.0
    )
    b = zn.FixedStarEvaluator(6.0, 5.0, 4.0, 3.0, 2.0, 1.0)
    assert a.evaluate(J2000 + 10.0) == b.evaluate(J2000 + 10.0)
