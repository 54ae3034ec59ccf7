"""Angles from ARMC, house cusps and the local-angle reduction, against libswe (ctypes) and ERFA."""

import math

import pytest

from zuvra_testing.harness import register_iau2000a, run_in_fresh_interpreter
from zuvra_testing.libswe import libswe

EPS = 23.44
ARMCS = [7.5 + 15.0 * k for k in range(24)] + [0.0, 90.0, 180.0, 270.0]
TROPICAL = [-20.0, 2.0, 15.0]
MID = [-60.0, -45.0, 35.0, 51.5, 60.0]
POLAR = [66.7, 70.0, -75.0, 80.0, -85.0, 89.0]
MID_AND_LOW = [-60.0, -45.0, -23.5, -2.0, 0.5, 15.0, 35.0, 51.5, 60.0]


def arc(a, b):
    """Angular distance in degrees."""
    r = abs(a - b) % 360.0
    return min(r, 360.0 - r)


@pytest.fixture(scope="module")
def swe():
    return libswe()


# ---------------------------------------------------------------------------------------------
# Angles


@pytest.mark.parametrize("lat", TROPICAL + MID + POLAR)
def test_angles_match_libswe(zn, swe, lat):
    # libswe reports the MC of mc_from_armc for Porphyry (it turns it over only for the systems
    # that use the MC of upper culmination).
    for armc in ARMCS:
        _, _, ascmc = swe.houses_armc(armc, lat, EPS, "O")
        assert arc(zn.mc_from_armc(armc, EPS), ascmc[1]) < 1e-9, armc
        assert arc(zn.asc_from_armc(armc, EPS, lat), ascmc[0]) < 1e-9, armc
        assert arc(zn.vertex_from_armc(armc, EPS, lat), ascmc[3]) < 1e-9, armc


@pytest.mark.parametrize(
    "fn, armc, lat",
    [
        # The half turn is chosen from the MC: by ARMC these gave 185.0331, the point opposite.
        ("vertex_from_armc", 5.0, 2.0),
        ("asc_from_armc", 185.0, 88.0),
    ],
)
def test_angle_half_turn_is_chosen_from_the_mc(zn, swe, fn, armc, lat):
    value = getattr(zn, fn)(armc, EPS, lat)
    assert math.isclose(value, 5.0331, abs_tol=1e-4)
    _, _, ascmc = swe.houses_armc(armc, lat, EPS, "O")
    assert arc(value, ascmc[3] if fn == "vertex_from_armc" else ascmc[0]) < 1e-9


def test_east_point_is_the_ecliptic_longitude_of_the_equator_point(zn, swe):
    for eps in (0.0, 23.44, 23.5):
        for armc in ARMCS:
            lon, _ = swe.equatorial_to_ecliptic((armc + 90.0) % 360.0, 0.0, eps)
            assert arc(zn.east_point_from_armc(armc, eps), lon) < 1e-9, (eps, armc)


def test_angle_edge_values(zn):
    assert [zn.mc_from_armc(a, 23.5) for a in (0.0, 90.0, 270.0)] == [0.0, 90.0, 270.0]
    assert zn.vertex_from_armc(123.0, 23.5, 0.0) == 0.0
    assert zn.vertex_from_armc(123.0, 23.5, 5e-8) == 0.0  # |sin lat| < 1e-9
    assert zn.east_point_from_armc(0.0, 23.5) == 90.0
    assert zn.east_point_from_armc(-1e-15, 0.0) == 90.0
    assert math.isnan(zn.asc_from_armc(math.nan, 23.5, 45.0))


# ---------------------------------------------------------------------------------------------
# House cusps


def cusps_of_libswe(swe, armc, lat, system):
    ok, cusps, ascmc = swe.houses_armc(armc, lat, EPS, system)
    assert ok
    return cusps, ascmc


@pytest.mark.parametrize(
    "system, lats",
    [
        ("R", MID_AND_LOW),
        ("C", MID_AND_LOW),
        ("K", MID_AND_LOW),
        ("E", MID_AND_LOW),
        ("W", MID_AND_LOW),
        ("O", MID_AND_LOW),
        ("R", POLAR),
        ("C", POLAR),
        ("E", POLAR),
        ("W", POLAR),
        ("O", POLAR),
    ],
)
def test_cusps_match_libswe(zn, swe, system, lats):
    worst = 0.0
    for lat in lats:
        for armc in ARMCS:
            cusps, ascmc = cusps_of_libswe(swe, armc, lat, system)
            # E, W and O work from the ascendant and MC they are given: libswe's.
            ours = zn.calculate_houses_cusps(armc, EPS, lat, ascmc[0], ascmc[1], system)
            worst = max(worst, max(arc(a, b) for a, b in zip(ours, cusps)))
    assert worst < 1e-9


def semi_arc_residuals(cusps, armc, lat, eps):
    """Placidus' condition for cusps 11, 12 (upper, f = 1/3, 2/3) and 3, 2 (lower): RA - ARMC =
    f DSA above, RA - ARMC - 180 = -f NSA below, residuals in degrees."""
    out = []
    for index, f, upper in (
        (10, 1 / 3, True),
        (11, 2 / 3, True),
        (2, 1 / 3, False),
        (1, 2 / 3, False),
    ):
        lam, e = math.radians(cusps[index]), math.radians(eps)
        ra = math.degrees(math.atan2(math.sin(lam) * math.cos(e), math.cos(lam)))
        dec = math.asin(math.sin(lam) * math.sin(e))
        dsa = math.degrees(math.acos(-math.tan(math.radians(lat)) * math.tan(dec)))
        r = (ra - armc) - f * dsa if upper else (ra - armc - 180.0) + f * (180.0 - dsa)
        out.append(abs((r + 180.0) % 360.0 - 180.0))
    return out


@pytest.mark.parametrize("lat", MID_AND_LOW + [-66.0, 66.0])
def test_placidus_matches_libswe_and_meets_the_semi_arc_condition(zn, swe, lat):
    for armc in ARMCS:
        cusps, _ = cusps_of_libswe(swe, armc, lat, "P")
        ours = zn.calculate_houses_cusps(armc, EPS, lat, 0.0, 0.0, "P")
        # libswe stops its own iteration about 2e-7 degrees short.
        assert max(arc(a, b) for a, b in zip(ours, cusps)) < 5e-6, armc
        assert max(semi_arc_residuals(ours, armc, lat, EPS)) < 1e-10, armc


@pytest.mark.parametrize(
    "armc, lat",
    [(33.8, -84.8), (82.4, 80.1), (176.3, -84.6), (180.8, 86.7), (185.0, 81.4), (30.0, 89.0)],
)
def test_polar_placidus_is_refused_where_libswe_fails(zn, swe, armc, lat):
    ok, _, _ = swe.houses_armc(armc, lat, EPS, "P")
    assert not ok
    with pytest.raises(ValueError, match="^placidus semi-arc event out of domain$"):
        zn.calculate_houses_cusps(armc, EPS, lat, 0.0, 0.0, "P")


def test_derived_systems_ignore_the_passed_angles_and_keep_opposite_cusps(zn):
    armc, lat = 123.4, 48.0
    asc = zn.asc_from_armc(armc, EPS, lat)
    for system in "PKRC":
        a = zn.calculate_houses_cusps(armc, EPS, lat, 0.0, 0.0, system)
        b = zn.calculate_houses_cusps(armc, EPS, lat, 250.0, 17.0, system + "ignored tail")
        assert a == b
        assert a[0] == asc
        if system != "P":
            for k in range(6):
                assert arc(a[k + 6], a[k]) == pytest.approx(180.0, abs=1e-12)


def test_mc_of_upper_culmination_for_regiomontanus_and_campanus_only(zn, swe):
    armc, lat = 267.5, 71.1  # the MC culminates below the horizon
    mc = zn.mc_from_armc(armc, EPS)
    for system in "RC":
        cusps = zn.calculate_houses_cusps(armc, EPS, lat, 0.0, 0.0, system)
        assert cusps[9] == pytest.approx((mc + 180.0) % 360.0, abs=1e-12) and cusps[3] == mc
    assert zn.calculate_houses_cusps(armc, EPS, lat, 0.0, 0.0, "K")[9] == mc


def test_passed_angle_systems(zn):
    assert zn.calculate_houses_cusps(0, 0, 0, 10.0, 0.0, "E") == [10.0 + 30 * k for k in range(12)]
    assert zn.calculate_houses_cusps(0, 0, 0, 345.0, 0.0, "E")[1] == 15.0
    whole = zn.calculate_houses_cusps(0, 0, 0, 47.0, 0.0, "W")
    assert whole == [(30.0 + 30 * k) % 360 for k in range(12)]
    porphyry = zn.calculate_houses_cusps(0, 0, 0, 370.0, 400.0, "O")
    assert porphyry[0] == 370.0 and porphyry[9] == 400.0
    assert all(0.0 <= c <= 360.0 for i, c in enumerate(porphyry) if i not in (0, 9))
    # The plain reduction keeps 360.0 for a value a hair below a full turn.
    assert zn.calculate_houses_cusps(0, 0, 0, -1e-14, 0.0, "E")[0] == 360.0


# ---------------------------------------------------------------------------------------------
# reduce_local_angles


JD_UT = [2415020.5 + 3652.5 * k + 0.37 * k for k in range(21)]  # 1900-2100


@pytest.fixture(scope="module")
def registered(zn):
    register_iau2000a(zn)


def test_reduce_local_angles_matches_erfa_and_libswe(zn, swe, registered):
    erfa = pytest.importorskip("erfa")
    lat, lon = 52.5, 13.4
    for jd_ut in JD_UT:
        jd_tt = jd_ut + 69.0 / 86400.0
        armc, obliquity, dpsi, mc, asc, vertex, east = zn.reduce_local_angles(
            jd_ut, jd_tt, lat, lon
        )
        erfa_dpsi, erfa_deps = erfa.nut00a(jd_tt, 0.0)
        assert abs(dpsi - math.degrees(erfa_dpsi)) < 1e-9
        assert abs(obliquity - math.degrees(erfa.obl06(jd_tt, 0.0) + erfa_deps)) < 1e-9
        # ERFA's GST is IAU 2006/2000A with the full equation of the equinoxes; the two sidereal
        # time models differ by well under a milliarcsecond over these two centuries.
        gst = math.degrees(erfa.gst06a(jd_ut, 0.0, jd_tt, 0.0))
        assert arc(armc, gst + lon) < 2e-7
        assert 0.0 <= armc < 360.0
        _, _, ascmc = swe.houses_armc(armc, lat, obliquity, "O")
        assert arc(mc, ascmc[1]) < 1e-9 and arc(asc, ascmc[0]) < 1e-9
        assert arc(vertex, ascmc[3]) < 1e-9
        assert east == zn.east_point_from_armc(armc, obliquity)


def test_reduce_local_angles_without_tables_is_refused():
    out = run_in_fresh_interpreter("""
        import _zuvra_native as zn
        try:
            zn.reduce_local_angles(2451545.0, 2451545.0, 10.0, 20.0)
        except RuntimeError as e:
            print(e)
    """)
    assert out.strip() == "Native IERS 2000_R06 nutation tables are not registered"
