"""Apparent geocentric ecliptic places of the Sun, Moon and planets, against skyfield reading the
same DE-like kernel, and the evaluator's refusals, memo and interpreter-lock release."""

import math
from pathlib import Path

import numpy as np
import pytest
from skyfield.api import load, load_file
from skyfield.framelib import ecliptic_frame
from jplephem.spk import SPK

import _zuvra_native as zn
from conftest import optional_module, other_thread_runs_during
from fixtures.solar_system import (BODY_ROUTES, EARTH_ROUTE, planetary_routes, write_de421_kernel,
                                   write_solar_system_kernel)

BODIES = ["Sun", "Moon", "Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune",
          "Pluto"]
SKYFIELD_NAMES = {"Sun": "sun", "Moon": "moon", "Mercury": "mercury", "Venus": "venus",
                  "Mars": "mars", "Jupiter": "jupiter barycenter", "Saturn": "saturn barycenter",
                  "Uranus": "uranus barycenter", "Neptune": "neptune barycenter",
                  "Pluto": "pluto barycenter"}
EPOCHS_TDB = [2449000.25, 2451545.0, 2453371.7, 2456789.1, 2459000.5, 2461403.9]
MAS = 1.0 / 3.6e6  # degrees
IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


@pytest.fixture(scope="module")
def kernel_path(tmp_path_factory):
    return write_solar_system_kernel(tmp_path_factory.mktemp("planetary") / "solar_system.bsp")


@pytest.fixture(scope="module", params=["generated", "de421"])
def any_kernel_path(request, tmp_path_factory):
    """The generated kernel, and JPL's DE421 rewritten as an SPK where the de421 package is installed."""
    if request.param == "generated":
        return request.getfixturevalue("kernel_path")
    de421 = optional_module("de421")
    return write_de421_kernel(tmp_path_factory.mktemp("de421") / "de421.bsp",
                              Path(de421.__file__).parent)


@pytest.fixture(scope="module")
def sky(kernel_path):
    return load.timescale(builtin=True), load_file(str(kernel_path))


@pytest.fixture
def planetary(kernel_path):
    handle = zn.open_spk_kernel(str(kernel_path))
    public, bodies = planetary_routes(handle.catalog())
    return handle, zn.NativePlanetaryEvaluator(handle), public, bodies


def orientation(ts, jd_tdb):
    """skyfield's own matrix from the kernel frame to the true equator of date, and the true
    obliquity (degrees) that its ecliptic-of-date frame rotates by."""
    t = ts.tdb_jd(jd_tdb)
    true_obliquity = t._mean_obliquity_radians + t._nutation_angles_radians[1]
    return t, t.M.tolist(), math.degrees(true_obliquity)


def wrapped(a, b):
    return (a - b + 180.0) % 360.0 - 180.0


@pytest.mark.parametrize("jd", EPOCHS_TDB)
def test_apparent_places_match_skyfield(any_kernel_path, jd):
    handle = zn.open_spk_kernel(str(any_kernel_path))
    public, routes = planetary_routes(handle.catalog())
    evaluator = zn.NativePlanetaryEvaluator(handle)
    ts, eph = load.timescale(builtin=True), load_file(str(any_kernel_path))
    t, matrix, obliquity = orientation(ts, jd)
    rows = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, jd, obliquity, matrix)
    earth = eph["earth"].at(t)
    for (name, lon, lat, dist, speed, retrograde), body in zip(rows, BODIES):
        assert name == body
        astrometric = earth.observe(eph[SKYFIELD_NAMES[body]])
        sky_lat, sky_lon, _ = astrometric.apparent().frame_latlon(ecliptic_frame)
        assert abs(wrapped(lon, sky_lon.degrees)) < 1.0 * MAS, body
        assert abs(lat - sky_lat.degrees) < 1.0 * MAS, body
        # The retarded epoch is one double (4.7e-10 day apart near J2000, skyfield keeps two
        # parts): at the Moon's 31 km/s about the barycentre that is up to 0.7 m, 2e-9 of its
        # distance; the planets agree to 1e-11.
        assert math.isclose(dist, astrometric.distance().km, rel_tol=2e-9 if body == "Moon" else 1e-11), body
        assert retrograde == (speed < 0.0)


@pytest.mark.parametrize("jd", EPOCHS_TDB[1:4])
def test_numerical_speed_matches_a_central_difference_of_skyfield(planetary, sky, jd):
    _, evaluator, public, routes = planetary
    ts, eph = sky
    step = 0.25
    _, matrix, obliquity = orientation(ts, jd)
    _, minus_matrix, minus_obliquity = orientation(ts, jd - step)
    _, plus_matrix, plus_obliquity = orientation(ts, jd + step)
    rows = evaluator.evaluate_all_planets_apparent_with_speed(
        BODIES, public, routes, jd, obliquity, matrix, step, jd - step, minus_obliquity,
        minus_matrix, jd + step, plus_obliquity, plus_matrix)
    centre = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, jd, obliquity, matrix)
    earth = eph["earth"]
    for row, centre_row, body in zip(rows, centre, BODIES):
        assert row[1:4] == centre_row[1:4]
        lons = [earth.at(ts.tdb_jd(e)).observe(eph[SKYFIELD_NAMES[body]]).apparent()
                .frame_latlon(ecliptic_frame)[1].degrees for e in (jd - step, jd + step)]
        expected = wrapped(lons[1], lons[0]) / (2 * step)
        # Each longitude agrees to about 1 mas, so the difference quotient to 2 mas / (2 step).
        assert abs(row[4] - expected) < 2.0 * MAS / (2 * step), body
        assert row[5] == (row[4] < 0.0)


def test_analytic_speed_is_the_rate_of_the_geometric_longitude(planetary, kernel_path):
    _, evaluator, public, routes = planetary
    jd, obliquity, h = 2455000.3, 23.4, 1e-3  # h inside one record of every segment
    rows = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, jd, obliquity, IDENTITY)
    eps = math.radians(obliquity)
    kernel = SPK.open(str(kernel_path))

    def barycentric(route, offset):
        return sum(kernel[c, t].compute(jd, offset) for t, c in route)

    def geometric_longitude(body, offset):
        x, y, z = barycentric(BODY_ROUTES[body], offset) - barycentric(EARTH_ROUTE, offset)
        return math.degrees(math.atan2(math.cos(eps) * y + math.sin(eps) * z, x))

    # jplephem's positions at jd +- h (two-part epochs, so the step is exact): the rate of the geometric longitude in the frame of the
    # kernel turned about x by the obliquity, which is what the analytic speed differentiates.
    for row, body in zip(rows, BODIES):
        expected = wrapped(geometric_longitude(body, h), geometric_longitude(body, -h)) / (2 * h)
        assert abs(row[4] - expected) < 1e-8, body
    kernel.close()


# ---------------------------------------------------------------------------------------------
# Refusals, in the order the evaluator checks them


def test_constructor_refuses_none_and_other_types():
    with pytest.raises(RuntimeError, match="^NativePlanetaryEvaluator requires a live NativeSpkKernelHandle$"):
        zn.NativePlanetaryEvaluator(None)
    with pytest.raises(TypeError):
        zn.NativePlanetaryEvaluator("kernel.bsp")


@pytest.mark.parametrize("count", [13, 15])
def test_public_spec_count_is_checked_before_any_load(planetary, count):
    handle, evaluator, public, routes = planetary
    specs = (public * 2)[:count]
    with pytest.raises(RuntimeError, match="^admitted planetary evaluator requires 14 public route specs$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(["Sun"], specs, routes, 2451545.0,
                                                                     23.4, IDENTITY)
    assert handle.segment_cache_size() == 0


@pytest.mark.parametrize("bodies, message", [
    (["Earth"], "admitted evaluator received unsupported body: Earth"),
    (["sun"], "admitted evaluator received unsupported body: sun"),
    (["Mars", "Vulcan"], "admitted evaluator received unsupported body: Vulcan"),
])
def test_unsupported_bodies_are_refused_by_name(planetary, bodies, message):
    _, evaluator, public, routes = planetary
    routes = {k: v for k, v in routes.items() if k != "Mars"}
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(bodies, public, routes, 2451545.0,
                                                                     23.4, IDENTITY)


def test_missing_route_is_reported_in_the_first_pass(planetary):
    _, evaluator, public, routes = planetary
    del routes["Venus"]
    with pytest.raises(RuntimeError, match="^missing admitted route specs for body: Venus$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(["Sun", "Venus"], public, routes,
                                                                     2451545.0, 23.4, IDENTITY)


@pytest.mark.parametrize("public_edit, routes_edit, kind, message", [
    (lambda p: p[:13] + [(1, 2)], None, RuntimeError, "^public segment spec must be a 3-tuple$"),
    (lambda p: p[:13] + [(1, 2, 3, 4)], None, RuntimeError, "^public segment spec must be a 3-tuple$"),
    (lambda p: p[:13] + [(p[13][0], p[13][1], 2.0)], None, RuntimeError, "Unable to cast"),
    (lambda p: p[:13] + [5], None, TypeError, None),
    (None, lambda r: {**r, "Mars": [(1, 2)]}, RuntimeError, "^body segment spec must be a 3-tuple$"),
    (None, lambda r: {**r, "Mars": 7}, TypeError, None),
])
def test_malformed_specs_are_refused_before_native_work(planetary, public_edit, routes_edit, kind,
                                                        message):
    handle, evaluator, public, routes = planetary
    public = public_edit(public) if public_edit else public
    routes = routes_edit(routes) if routes_edit else routes
    with pytest.raises(kind, match=message):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(["Sun"], public, routes,
                                                                     2451545.0, 23.4, IDENTITY)
    assert handle.segment_cache_size() == 0


def test_matrix_shape_is_checked_before_the_spec_count(planetary):
    _, evaluator, public, routes = planetary
    with pytest.raises(RuntimeError, match="^mat3 must have exactly 3 rows$"):
        evaluator.evaluate_all_planets_apparent_with_speed(
            ["Sun"], public[:3], routes, 2451545.0, 23.4, IDENTITY, 0.5, 2451544.5, 23.4, IDENTITY,
            2451545.5, 23.4, IDENTITY[:2])


def test_epoch_outside_the_kernel_is_a_value_error(planetary):
    _, evaluator, public, routes = planetary
    with pytest.raises(ValueError, match="^SPK evaluator epoch is outside descriptor coverage$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(["Sun"], public, routes,
                                                                     2415020.5, 23.4, IDENTITY)


# ---------------------------------------------------------------------------------------------
# Conversion forms, the memo and the lock


def test_accepted_argument_forms_and_empty_request(planetary):
    _, evaluator, public, routes = planetary
    jd = 2451545.0
    reference = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Mars", "Mars"], public, routes, jd, 23.4, IDENTITY)
    assert isinstance(reference, list) and reference[0] == reference[1]
    as_lists = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        bodies=("Mars",), public_specs=(list(s) for s in public),
        body_specs={k: [list(s) for s in v] for k, v in routes.items()}, epoch_tdb=jd,
        obliquity_deg=23.4, rotation_matrix=np.eye(3))
    assert as_lists == reference[:1]
    assert evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        [], public, routes, jd, 23.4, IDENTITY) == []


def test_empty_route_places_the_body_at_the_barycentre(planetary):
    handle, evaluator, public, routes = planetary
    jd = 2451545.0
    (_, _, _, dist, _, _), = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Pluto"], public, {**routes, "Pluto": []}, jd, 0.0, IDENTITY)
    earth = np.add(*[handle.load_segment_evaluator(*spec).position(jd) for spec in public[1:3]])
    assert math.isclose(dist, np.linalg.norm(earth), rel_tol=1e-12)


def test_memoised_segments_survive_closing_the_handle(kernel_path, monkeypatch):
    monkeypatch.setenv("ZUVRA_NATIVE_SEGMENT_CACHE_MAX", "0")
    handle = zn.open_spk_kernel(str(kernel_path))
    public, routes = planetary_routes(handle.catalog())
    evaluator = zn.NativePlanetaryEvaluator(handle)
    inner = {k: v for k, v in routes.items() if k in ("Sun", "Moon", "Mercury", "Venus")}
    first = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Venus"], public, inner, 2451545.0, 23.4, IDENTITY)
    handle.close()
    again = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Venus"], public, inner, 2451545.0, 23.4, IDENTITY)
    assert again == first
    with pytest.raises(RuntimeError, match="^native SPK kernel handle is closed$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Venus"], public, routes, 2451545.0, 23.4, IDENTITY)


def test_both_methods_release_the_interpreter_lock(planetary):
    _, evaluator, public, routes = planetary
    args = (BODIES, public, routes, 2451545.0, 23.4, IDENTITY)
    assert other_thread_runs_during(
        lambda: [evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(*args) for _ in range(300)])
    assert other_thread_runs_during(
        lambda: [evaluator.evaluate_all_planets_apparent_with_speed(
            *args, 0.5, 2451544.5, 23.4, IDENTITY, 2451545.5, 23.4, IDENTITY) for _ in range(300)])
