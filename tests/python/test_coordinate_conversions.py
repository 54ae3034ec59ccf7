"""Coordinate conversions against ERFA: s2p/p2s for spherical positions, gd2gc for WGS-84 geodetic
positions, and rotations by the obliquity about x (erfa.rx) for ecliptic and equatorial
coordinates. ERFA's gd2gc forms the same closed formula in metres with its own operation order, so
positions agree to 1e-9 km; angles agree to a few 1e-13 degrees (asin and atan2 of the rounded
components)."""

import math

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")

from _zuvra_native import Vec3

RNG = np.random.default_rng(1102)
LONLAT = [
    (float(a), float(b)) for a, b in zip(RNG.uniform(-720, 720, 40), RNG.uniform(-89.9, 89.9, 40))
]
OBLIQUITIES = [0.0, 23.4392794, 90.0]


def v3(v):
    return (v.x, v.y, v.z)


@pytest.mark.parametrize("lon, lat", LONLAT)
def test_spherical_round_trip_matches_erfa(zn, lon, lat):
    v = zn.radec_to_vec3(ra_deg=lon, dec_deg=lat, dist=2.5)
    assert v3(v) == pytest.approx(erfa.s2p(math.radians(lon), math.radians(lat), 2.5), abs=1e-15)
    assert v3(zn.lonlat_to_vec3(lon_deg=lon, lat_deg=lat, dist=2.5)) == v3(v)
    theta, phi, r = erfa.p2s(np.array(v3(v)))
    for convert in (zn.vec3_to_radec, zn.vec3_to_lonlat):
        a, b, d = convert(v=v)
        assert 0.0 <= a < 360.0
        assert a == pytest.approx(math.degrees(erfa.anp(theta)), abs=1e-12)
        assert b == pytest.approx(math.degrees(phi), abs=1e-12)
        assert d == pytest.approx(r, rel=1e-15)
    signed = zn.vec3_to_lonlat_signed(v)[0]
    assert -180.0 < signed <= 180.0
    assert signed == pytest.approx(math.degrees(theta), abs=1e-12)


@pytest.mark.parametrize(
    "v, radec, signed",
    [
        ((0.0, 0.0, 0.0), (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
        ((0.0, 0.0, 5.0), (0.0, 90.0, 5.0), (0.0, 90.0, 5.0)),
        ((0.0, -1.0, 0.0), (270.0, 0.0, 1.0), (-90.0, 0.0, 1.0)),
        ((-1.0, 0.0, 0.0), (180.0, 0.0, 1.0), (180.0, 0.0, 1.0)),
        ((1.0, -1e-300, 0.0), (0.0, 0.0, 1.0), (-5.729577951308232e-299, 0.0, 1.0)),
    ],
)
def test_vector_to_spherical_cases(zn, v, radec, signed):
    assert zn.vec3_to_radec(Vec3(*v)) == radec
    assert zn.vec3_to_lonlat_signed(v=Vec3(*v)) == signed


def test_radec_to_vec3_on_the_y_axis(zn):
    v = zn.radec_to_vec3(90.0, 0.0)
    assert v3(v) == (math.cos(math.pi / 2), 1.0, 0.0)


@pytest.mark.parametrize("lon, lat", LONLAT[:12] + [(0.0, 90.0), (0.0, -90.0), (45.0, 0.0)])
@pytest.mark.parametrize("height_m", [0.0, -420.0, 8848.0, 4.0e5])
def test_geodetic_matches_erfa_gd2gc(zn, lon, lat, height_m):
    ours = v3(zn.geodetic_to_cartesian_wgs84(lon, lat, height_m))
    theirs = erfa.gd2gc(1, math.radians(lon), math.radians(lat), height_m) / 1000.0
    assert ours == pytest.approx(theirs, abs=1e-9)


def test_geodetic_cases(zn):
    assert v3(zn.geodetic_to_cartesian_wgs84(0.0, 0.0)) == (6378.137, 0.0, 0.0)
    z = zn.geodetic_to_cartesian_wgs84(lon_deg=0.0, lat_deg=90.0, elevation_m=0.0).z
    assert z == pytest.approx(6356.752314245179, abs=1e-9)


@pytest.mark.parametrize("eps", OBLIQUITIES)
@pytest.mark.parametrize("lon, lat", LONLAT[:15])
def test_ecliptic_equatorial_match_rotation_about_x(zn, lon, lat, eps):
    ecl = erfa.s2c(math.radians(lon), math.radians(lat))
    equ = erfa.rx(-math.radians(eps), np.eye(3)) @ ecl
    ra, dec = zn.ecliptic_to_equatorial(lon, lat, eps)
    theta, phi = erfa.c2s(equ)
    assert 0.0 <= ra < 360.0
    assert ra == pytest.approx(math.degrees(erfa.anp(theta)), abs=1e-11)
    assert dec == pytest.approx(math.degrees(phi), abs=1e-11)
    back_lon, back_lat = zn.equatorial_to_ecliptic(ra_deg=ra, dec_deg=dec, obliquity_deg=eps)
    assert back_lon == pytest.approx(lon % 360.0, abs=1e-10)
    assert back_lat == pytest.approx(lat, abs=1e-10)


def test_ecliptic_origin(zn):
    for eps in OBLIQUITIES:
        assert zn.ecliptic_to_equatorial(lon_deg=0.0, lat_deg=0.0, obliquity_deg=eps) == (0.0, 0.0)
