"""Earth rotation angle and sidereal times against ERFA (era00, gmst06, eect00, ee00), and against
their formulas summed in the module's order.

ERFA takes the date in two parts and forms the rotation angle from the day fraction; the module
multiplies the days since J2000 by the rate in one double, u = d * rate + c turns, which rounds to
an ulp of u: 7.3e-12 turns (2.6e-9 degrees) for the 37000 turns of 2100, so the bound is 5e-9
degrees over 1900-2100. Every polynomial here takes UT for t, as the module does.
"""

import math

import numpy as np
import pytest

import _zuvra_native as zn

erfa = pytest.importorskip("erfa")

EPOCHS = [float(jd) for jd in np.linspace(2415020.5, 2488069.5, 17)] + [
    2433282.423,
    2444239.5,
    2451544.5,
    2451545.0,
    2455197.25,
    2460000.125,
    2466154.9,
    2488069.5,
]

ROTATION_TOL = 5e-9  # degrees


def wrapped_difference_deg(a, b):
    return (a - b + 180.0) % 360.0 - 180.0


@pytest.mark.parametrize("jd", EPOCHS)
def test_earth_rotation_angle_matches_era00(jd):
    era = zn.earth_rotation_angle(jd)
    assert 0.0 <= era < 360.0
    assert abs(wrapped_difference_deg(era, math.degrees(erfa.era00(jd, 0.0)))) <= ROTATION_TOL


@pytest.mark.parametrize("jd", EPOCHS)
def test_mean_sidereal_time_matches_gmst06(jd):
    gmst = zn.greenwich_mean_sidereal_time(jd)
    assert 0.0 <= gmst < 360.0
    expected = math.degrees(erfa.gmst06(jd, 0.0, jd, 0.0))
    assert abs(wrapped_difference_deg(gmst, expected)) <= ROTATION_TOL


# The module keeps the nine leading complementary terms of the 34 in ERFA's eect00; the omitted
# ones sum to under 10 microarcseconds in magnitude (2.8e-9 degrees).
@pytest.mark.parametrize("jd", EPOCHS)
def test_complementary_terms_match_eect00(jd):
    terms = wrapped_difference_deg(
        zn.apparent_sidereal_time(jd, 0.0, 23.4), zn.greenwich_mean_sidereal_time(jd)
    )
    assert abs(terms - math.degrees(erfa.eect00(jd, 0.0))) <= 2.8e-9


@pytest.mark.parametrize("jd", EPOCHS)
def test_apparent_sidereal_time_matches_gmst06_plus_ee00(jd):
    dpsi, deps = erfa.nut06a(jd, 0.0)
    eps = erfa.obl06(jd, 0.0) + deps
    got = zn.apparent_sidereal_time(jd, math.degrees(dpsi), math.degrees(eps))
    expected = math.degrees(erfa.gmst06(jd, 0.0, jd, 0.0) + erfa.ee00(jd, 0.0, eps, dpsi))
    assert 0.0 <= got < 360.0
    assert abs(wrapped_difference_deg(got, expected)) <= ROTATION_TOL + 2.8e-9


# The formulas in the order the module sums them, in Python floats (IEEE doubles, no fused
# multiply-adds, the same libm): the module's results come back bit for bit, so a rearranged sum
# (a Horner form of the polynomial, another grouping of the complementary terms) shows.
def stated_rotation_angle(jd):
    u = (jd - 2451545.0) * 1.0027378119113546 + 0.779057273264
    return (u - math.floor(u)) * 360.0


def stated_mean_sidereal_time(jd):
    t = (jd - 2451545.0) / 36525.0
    t2 = t * t
    t3 = t2 * t
    t4 = t3 * t
    p = (
        1.3915817 * t2
        + (4612.156534 * t + 0.014506)
        - 4.4e-7 * t3
        - 2.9956e-5 * t4
        - 3.68e-8 * (t4 * t)
    )
    g = stated_rotation_angle(jd) + p / 3600.0
    return g - math.floor(g / 360.0) * 360.0


def stated_apparent_sidereal_time(jd, dpsi, eps):
    def radians(arcsec):
        x = arcsec * 4.84813681109536e-6
        return x - math.floor(x / 6.283185307179586) * 6.283185307179586

    t = (jd - 2451545.0) / 36525.0
    om = radians(((0.007702 * t + 7.4722) * t - 6962890.5431) * t + 450160.398036)
    f = radians(1739527262.8478 * t + 335779.526232)
    d = radians(1602961601.209 * t + 1072260.703692)
    s = 2.0 * f - 2.0 * d
    terms = 1.175e-5 * math.sin(3.0 * om + s) + (
        6.352e-5 * math.sin(2.0 * om) + 0.00264096 * math.sin(om)
    )
    for coefficient, angle in (
        (1.121e-5, om + s),
        (-4.55e-6, 2.0 * om + s),
        (2.02e-6, 2.0 * f + 3.0 * om),
        (1.98e-6, 2.0 * f + om),
        (-1.72e-6, 3.0 * om),
        (-8.7e-7 * t, om),
    ):
        terms += coefficient * math.sin(angle)
    a = terms / 3600.0 + math.cos(eps * 0.017453292519943295) * dpsi + stated_mean_sidereal_time(jd)
    return a - math.floor(a / 360.0) * 360.0


@pytest.mark.parametrize("jd", EPOCHS)
def test_results_are_the_stated_sums_bit_for_bit(jd):
    assert zn.earth_rotation_angle(jd) == stated_rotation_angle(jd)
    assert zn.greenwich_mean_sidereal_time(jd) == stated_mean_sidereal_time(jd)
    for dpsi, eps in ((0.0, 23.4), (-0.0047, 23.44), (0.0051, 23.43)):
        assert zn.apparent_sidereal_time(jd, dpsi, eps) == stated_apparent_sidereal_time(
            jd, dpsi, eps
        )


def test_values_at_j2000_and_a_day_later():
    era0 = zn.earth_rotation_angle(2451545.0)
    assert era0 == pytest.approx(280.46061837504, abs=1e-12)
    assert zn.greenwich_mean_sidereal_time(2451545.0) == pytest.approx(
        era0 + 0.014506 / 3600.0, abs=1e-12
    )
    step = zn.earth_rotation_angle(2451546.0) - era0
    assert step == pytest.approx(0.0027378119113546 * 360.0, abs=1e-9)


def test_non_finite_dates_propagate():
    for f in (zn.earth_rotation_angle, zn.greenwich_mean_sidereal_time):
        assert math.isnan(f(math.nan))
    assert math.isnan(zn.apparent_sidereal_time(2451545.0, math.nan, 23.4))


def test_keyword_names():
    assert zn.apparent_sidereal_time(
        jd_ut=2451545.0, nutation_longitude=0.0, obliquity=23.4
    ) == zn.apparent_sidereal_time(2451545.0, 0.0, 23.4)
    assert zn.earth_rotation_angle(jd_ut=2451545.0) == zn.earth_rotation_angle(2451545.0)
    assert zn.greenwich_mean_sidereal_time(jd_ut=2451545.0) == zn.greenwich_mean_sidereal_time(
        2451545.0
    )
