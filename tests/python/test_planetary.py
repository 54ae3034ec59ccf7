"""Apparent geocentric ecliptic places of the Sun, Moon and planets, against skyfield reading the
same DE-like kernel, and the evaluator's refusals, memo and interpreter-lock release."""

import gc
import math
from pathlib import Path

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")
pytest.importorskip("jplephem")
pytest.importorskip("skyfield")
from skyfield.api import load, load_file
from skyfield.framelib import ecliptic_frame
from jplephem.spk import SPK

import _zuvra_native as zn
from zuvra_testing.harness import other_thread_runs_during
from zuvra_testing.kernel_files import uniform_motion_segment, write_type2_kernel
from zuvra_support.solar_system import (
    BODY_ROUTES,
    EARTH_ROUTE,
    PUBLIC_ROUTE,
    planetary_routes,
    write_de421_kernel,
    write_solar_system_kernel,
)

BODIES = [
    "Sun",
    "Moon",
    "Mercury",
    "Venus",
    "Mars",
    "Jupiter",
    "Saturn",
    "Uranus",
    "Neptune",
    "Pluto",
]
SKYFIELD_NAMES = {
    "Sun": "sun",
    "Moon": "moon",
    "Mercury": "mercury",
    "Venus": "venus",
    "Mars": "mars",
    "Jupiter": "jupiter barycenter",
    "Saturn": "saturn barycenter",
    "Uranus": "uranus barycenter",
    "Neptune": "neptune barycenter",
    "Pluto": "pluto barycenter",
}
EPOCHS_TDB = [2449000.25, 2451545.0, 2453371.7, 2456789.1, 2459000.5, 2461403.9]
MAS = 1.0 / 3.6e6  # degrees
IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
J2000 = 2451545.0
AU_KM = 149597870.7
C_KM_PER_DAY = 299792.458 * 86400.0


@pytest.fixture(scope="module")
def kernel_path(tmp_path_factory):
    return write_solar_system_kernel(tmp_path_factory.mktemp("planetary") / "solar_system.bsp")


@pytest.fixture(scope="module", params=["generated", "de421"])
def any_kernel_path(request, tmp_path_factory):
    """The generated kernel, and JPL's DE421 rewritten as an SPK where the de421 package is
    installed."""
    if request.param == "generated":
        return request.getfixturevalue("kernel_path")
    de421 = pytest.importorskip("de421")
    return write_de421_kernel(
        tmp_path_factory.mktemp("de421") / "de421.bsp", Path(de421.__file__).parent
    )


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
        BODIES, public, routes, jd, obliquity, matrix
    )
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
        assert math.isclose(
            dist, astrometric.distance().km, rel_tol=2e-9 if body == "Moon" else 1e-11
        ), body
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
        BODIES,
        public,
        routes,
        jd,
        obliquity,
        matrix,
        step,
        jd - step,
        minus_obliquity,
        minus_matrix,
        jd + step,
        plus_obliquity,
        plus_matrix,
    )
    centre = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, jd, obliquity, matrix
    )
    earth = eph["earth"]
    for row, centre_row, body in zip(rows, centre, BODIES):
        assert row[1:4] == centre_row[1:4]
        lons = [
            earth.at(ts.tdb_jd(e))
            .observe(eph[SKYFIELD_NAMES[body]])
            .apparent()
            .frame_latlon(ecliptic_frame)[1]
            .degrees
            for e in (jd - step, jd + step)
        ]
        expected = wrapped(lons[1], lons[0]) / (2 * step)
        # Each longitude agrees to about 1 mas, so the difference quotient to 2 mas / (2 step).
        assert abs(row[4] - expected) < 2.0 * MAS / (2 * step), body
        assert row[5] == (row[4] < 0.0)


def test_analytic_speed_is_the_rate_of_the_geometric_longitude(planetary, kernel_path):
    _, evaluator, public, routes = planetary
    jd, obliquity, h = 2455000.3, 23.4, 1e-3  # h inside one record of every segment
    rows = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, jd, obliquity, IDENTITY
    )
    eps = math.radians(obliquity)
    kernel = SPK.open(str(kernel_path))

    def barycentric(route, offset):
        return sum(kernel[c, t].compute(jd, offset) for t, c in route)

    def geometric_longitude(body, offset):
        x, y, z = barycentric(BODY_ROUTES[body], offset) - barycentric(EARTH_ROUTE, offset)
        return math.degrees(math.atan2(math.cos(eps) * y + math.sin(eps) * z, x))

    # jplephem's positions at jd +- h (two-part epochs, so the step is exact): the rate of the
    # geometric longitude in the frame of the kernel turned about x by the obliquity, which is what
    # the analytic speed differentiates.
    for row, body in zip(rows, BODIES):
        expected = wrapped(geometric_longitude(body, h), geometric_longitude(body, -h)) / (2 * h)
        assert abs(row[4] - expected) < 1e-8, body
    kernel.close()


# ---------------------------------------------------------------------------------------------
# Refusals, in the order the evaluator checks them


def test_constructor_refuses_none_and_other_types():
    with pytest.raises(
        RuntimeError, match="^NativePlanetaryEvaluator requires a live NativeSpkKernelHandle$"
    ):
        zn.NativePlanetaryEvaluator(None)
    with pytest.raises(TypeError):
        zn.NativePlanetaryEvaluator("kernel.bsp")


@pytest.mark.parametrize("bodies", [["Sun"], []])
@pytest.mark.parametrize("count", [13, 15])
def test_public_spec_count_is_checked_before_any_load(planetary, count, bodies):
    handle, evaluator, public, routes = planetary
    specs = (public * 2)[:count]
    with pytest.raises(
        RuntimeError, match="^admitted planetary evaluator requires 14 public route specs$"
    ):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            bodies, specs, routes, 2451545.0, 23.4, IDENTITY
        )
    assert handle.segment_cache_size() == 0


@pytest.mark.parametrize(
    "bodies, message",
    [
        (["Earth"], "admitted evaluator received unsupported body: Earth"),
        (["sun"], "admitted evaluator received unsupported body: sun"),
        (["Mars", "Vulcan"], "admitted evaluator received unsupported body: Vulcan"),
        # Quoted as every echo is: a NUL shown as \x00 (not ending the message), bytes that are not
        # UTF-8 as U+FFFD.
        (["Mars\x00"], "admitted evaluator received unsupported body: Mars\\x00"),
        ([b"Ma\xffrs"], "admitted evaluator received unsupported body: Ma\ufffdrs"),
    ],
)
def test_unsupported_bodies_are_refused_by_name(planetary, bodies, message):
    _, evaluator, public, routes = planetary
    routes = {k: v for k, v in routes.items() if k != "Mars"}
    with pytest.raises(RuntimeError) as raised:
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            bodies, public, routes, 2451545.0, 23.4, IDENTITY
        )
    assert raised.type is RuntimeError and str(raised.value) == message


def test_missing_route_is_reported_in_the_first_pass(planetary):
    _, evaluator, public, routes = planetary
    del routes["Venus"]
    with pytest.raises(RuntimeError, match="^missing admitted route specs for body: Venus$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Sun", "Venus"], public, routes, 2451545.0, 23.4, IDENTITY
        )


@pytest.mark.parametrize(
    "public_edit, routes_edit, kind, message",
    [
        (
            lambda p: p[:13] + [(1, 2)],
            None,
            RuntimeError,
            "^public segment spec must be a 3-tuple$",
        ),
        (
            lambda p: p[:13] + [(1, 2, 3, 4)],
            None,
            RuntimeError,
            "^public segment spec must be a 3-tuple$",
        ),
        (lambda p: p[:13] + [(p[13][0], p[13][1], 2.0)], None, RuntimeError, "Unable to cast"),
        (lambda p: p[:13] + [5], None, TypeError, None),
        (
            None,
            lambda r: {**r, "Mars": [(1, 2)]},
            RuntimeError,
            "^body segment spec must be a 3-tuple$",
        ),
        (None, lambda r: {**r, "Mars": 7}, TypeError, None),
    ],
)
def test_malformed_specs_are_refused_before_native_work(
    planetary, public_edit, routes_edit, kind, message
):
    handle, evaluator, public, routes = planetary
    public = public_edit(public) if public_edit else public
    routes = routes_edit(routes) if routes_edit else routes
    with pytest.raises(kind, match=message):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Sun"], public, routes, 2451545.0, 23.4, IDENTITY
        )
    assert handle.segment_cache_size() == 0


def test_matrix_shape_is_checked_before_the_spec_count(planetary):
    _, evaluator, public, routes = planetary
    with pytest.raises(RuntimeError, match="^mat3 must have exactly 3 rows$"):
        evaluator.evaluate_all_planets_apparent_with_speed(
            ["Sun"],
            public[:3],
            routes,
            2451545.0,
            23.4,
            IDENTITY,
            0.5,
            2451544.5,
            23.4,
            IDENTITY,
            2451545.5,
            23.4,
            IDENTITY[:2],
        )


@pytest.mark.parametrize("bodies", [["Sun"], []])
def test_epoch_outside_the_kernel_is_a_value_error(planetary, bodies):
    # The public states are evaluated at the epoch even when no body is requested.
    _, evaluator, public, routes = planetary
    with pytest.raises(ValueError, match="^SPK evaluator epoch is outside descriptor coverage$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            bodies, public, routes, 2415020.5, 23.4, IDENTITY
        )


# ---------------------------------------------------------------------------------------------
# Conversion forms, the memo and the lock


def test_accepted_argument_forms_and_empty_request(planetary):
    _, evaluator, public, routes = planetary
    jd = 2451545.0
    reference = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Mars", "Mars"], public, routes, jd, 23.4, IDENTITY
    )
    assert isinstance(reference, list) and reference[0] == reference[1]
    as_lists = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        bodies=("Mars",),
        public_specs=(list(s) for s in public),
        body_specs={k: [list(s) for s in v] for k, v in routes.items()},
        epoch_tdb=jd,
        obliquity_deg=23.4,
        rotation_matrix=np.eye(3),
    )
    assert as_lists == reference[:1]
    assert (
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            [], public, routes, jd, 23.4, IDENTITY
        )
        == []
    )
    with_speed = evaluator.evaluate_all_planets_apparent_with_speed(
        bodies=["Mars"],
        public_specs=public,
        body_specs=routes,
        epoch_tdb=jd,
        obliquity_deg=23.4,
        rotation_matrix=IDENTITY,
        rate_step_days=0.5,
        rate_minus_epoch_tdb=jd - 0.5,
        rate_minus_obliquity_deg=23.4,
        rate_minus_rotation_matrix=IDENTITY,
        rate_plus_epoch_tdb=jd + 0.5,
        rate_plus_obliquity_deg=23.4,
        rate_plus_rotation_matrix=IDENTITY,
    )
    assert with_speed[0][:4] == reference[0][:4]


def test_empty_route_places_the_body_at_the_barycentre(planetary):
    handle, evaluator, public, routes = planetary
    jd = 2451545.0
    ((_, _, _, dist, _, _),) = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Pluto"], public, {**routes, "Pluto": []}, jd, 0.0, IDENTITY
    )
    earth = np.add(*[handle.load_segment_evaluator(*spec).position(jd) for spec in public[1:3]])
    assert math.isclose(dist, np.linalg.norm(earth), rel_tol=1e-12)


def test_memoised_segments_survive_closing_the_handle(kernel_path, monkeypatch):
    monkeypatch.setenv("ZUVRA_NATIVE_SEGMENT_CACHE_MAX", "0")
    handle = zn.open_spk_kernel(str(kernel_path))
    public, routes = planetary_routes(handle.catalog())
    evaluator = zn.NativePlanetaryEvaluator(handle)
    inner = {k: v for k, v in routes.items() if k in ("Sun", "Moon", "Mercury", "Venus")}
    first = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Venus"], public, inner, 2451545.0, 23.4, IDENTITY
    )
    handle.close()
    again = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Venus"], public, inner, 2451545.0, 23.4, IDENTITY
    )
    assert again == first
    with pytest.raises(RuntimeError, match="^native SPK kernel handle is closed$"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Venus"], public, routes, 2451545.0, 23.4, IDENTITY
        )


def test_the_evaluator_keeps_its_kernel_handle_alive(kernel_path):
    evaluator = zn.NativePlanetaryEvaluator(zn.open_spk_kernel(str(kernel_path)))
    gc.collect()
    # Every segment is loaded through the handle that only the evaluator still holds.
    public, routes = planetary_routes(zn.open_spk_kernel(str(kernel_path)).catalog())
    rows = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, J2000, 23.4, IDENTITY
    )
    assert [row[0] for row in rows] == BODIES


def test_both_methods_release_the_interpreter_lock(planetary):
    _, evaluator, public, routes = planetary
    args = (BODIES, public, routes, 2451545.0, 23.4, IDENTITY)
    assert other_thread_runs_during(
        lambda: [
            evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(*args) for _ in range(300)
        ]
    )
    assert other_thread_runs_during(
        lambda: [
            evaluator.evaluate_all_planets_apparent_with_speed(
                *args, 0.5, 2451544.5, 23.4, IDENTITY, 2451545.5, 23.4, IDENTITY
            )
            for _ in range(300)
        ]
    )


# ---------------------------------------------------------------------------------------------
# Scenes of bodies in uniform motion (one-record type-2 segments about J2000), where light time,
# deflection and the checks can be followed in closed form


def scene(tmp_path, motions, extra_segments=()):
    """A kernel with the JPL layout in which every (target, centre) of `motions` moves uniformly
    (position km at J2000, velocity km/day) and every other segment is a zero vector, so that the
    Earth is at rest at the barycentre. Returns the handle, its evaluator and the routes."""
    keys = sorted(set(PUBLIC_ROUTE) | {key for route in BODY_ROUTES.values() for key in route})
    segments = [
        uniform_motion_segment(target, centre, *motions.get((target, centre), ((0, 0, 0),)))
        for target, centre in keys
    ]
    path = write_type2_kernel(tmp_path / "scene.bsp", segments + list(extra_segments))
    handle = zn.open_spk_kernel(str(path))
    public, routes = planetary_routes(handle.catalog())
    return handle, zn.NativePlanetaryEvaluator(handle), public, routes


@pytest.mark.parametrize("beta", [0.5, 0.25])
def test_light_time_stops_after_three_passes(tmp_path, beta):
    # Mars recedes along x at beta c from x0 at J2000, seen from an Earth at rest at the origin.
    # From tau = x0 / c each pass sets tau' = (x0 - beta c tau) / c, so the third pass evaluates
    # Mars at the tau of the second pass, x0 (1 - beta + beta^2 - beta^3) away; the converged
    # light time would put it at x0 / (1 + beta). x0 is 2^-8 light days, so that every retarded
    # epoch J2000 - tau is a double exactly. The Sun, Jupiter and Saturn sit at the observer,
    # where no deflector applies.
    x0 = C_KM_PER_DAY / 256.0
    _, evaluator, public, routes = scene(
        tmp_path, {(4, 0): ((x0, 0, 0), (beta * C_KM_PER_DAY, 0, 0))}
    )
    ((_, lon, lat, dist, speed, retrograde),) = (
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Mars"], public, routes, J2000, 0.0, IDENTITY
        )
    )
    # The Chebyshev argument of the 100-day record is resolved to 1.1e-16, 5e-15 day: 7e-5 km at
    # beta c, 1e-12 of the distance. Two or four passes would be off by a few per cent.
    assert dist == pytest.approx(x0 * (1 - beta + beta**2 - beta**3), rel=1e-11)
    assert (lon, lat, speed, retrograde) == (0.0, 0.0, 0.0, False)


@pytest.mark.parametrize(
    "bodies, kind, message",
    [
        (["Mars", "Venus"], ValueError, "^SPK evaluator epoch is outside descriptor coverage$"),
        (["Venus", "Mars"], RuntimeError, "^missing admitted route specs for body: Venus$"),
    ],
)
def test_a_missing_route_is_found_when_the_first_pass_reaches_its_body(
    tmp_path, bodies, kind, message
):
    # Mars, 1 AU away, is routed through a segment whose coverage starts at the epoch itself, so
    # the first pass fails on it one light time before the epoch; Venus has no route.
    late_mars = uniform_motion_segment(4, 0, (AU_KM, 0, 0), start_jd=J2000)
    handle, evaluator, public, _ = scene(tmp_path, {(4, 0): ((AU_KM, 0, 0),)}, [late_mars])
    *_, start_i, end_i = handle.catalog()["summaries"][-1]["descriptor"]
    routes = {"Mars": [(start_i, end_i, 2)]}
    with pytest.raises(kind, match=message):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            bodies, public, routes, J2000, 0.0, IDENTITY
        )


def test_a_body_at_the_observer_is_neither_deflected_nor_aberrated(tmp_path):
    # Every segment a zero vector: D is zero, so deflection and aberration leave it alone (instead
    # of dividing by its length) and the full place finds a zero vector to refuse.
    _, evaluator, public, routes = scene(tmp_path, {})
    with pytest.raises(
        RuntimeError,
        match="^native planetary evaluator received a zero-magnitude equatorial vector$",
    ):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Mars"], public, routes, J2000, 0.0, IDENTITY
        )


def test_analytic_speed_is_zero_within_a_nanometre_of_the_pole_axis(tmp_path):
    # Mars 1e8 km above the Earth's pole, 5e-10 km off the axis, moving at 1e6 km/day across it:
    # x^2 + y^2 = 2.5e-19 km^2 is within the 1e-18 that the analytic speed treats as the axis.
    _, evaluator, public, routes = scene(tmp_path, {(4, 0): ((5e-10, 0.0, 1e8), (0.0, 1e6, 0.0))})
    ((*_, speed, retrograde),) = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Mars"], public, routes, J2000, 0.0, IDENTITY
    )
    assert (speed, retrograde) == (0.0, False)


def unit(v):
    v = np.asarray(v, dtype=float)
    return v / np.linalg.norm(v)


def turned(direction, angle, axis=(0.0, 0.0, 1.0)):
    """`direction` turned by `angle` (radians) towards `axis` x `direction`."""
    d = unit(direction)
    return math.cos(angle) * d + math.sin(angle) * unit(np.cross(d, axis))


SUN = AU_KM * unit((1.0, 0.0, 0.0))
JUPITER = 7.8e8 * unit((0.3, 0.9, 0.1))
SATURN = 1.43e9 * unit((-0.5, 0.8, -0.2))
# Mars behind Jupiter, 2e-4 rad (two Jupiter radii) from its centre, Uranus 3e-4 rad from Saturn,
# Neptune and the Moon 1 degree from the Sun: each deflector moves one image by 2e-9 rad or more.
# Jupiter and Saturn move across the line of sight, so that their light-time-corrected positions
# are not their geometric ones.
DEFLECTION_SCENE = {
    (10, 0): (SUN,),
    (301, 3): (384400.0 * turned(SUN, math.radians(1.0)),),
    (1, 0): (0.8e8 * unit((0.9, 0.4, 0.1)),),
    (2, 0): (1.1e8 * unit((0.2, -0.9, 0.05)),),
    (4, 0): (1.0e9 * turned(JUPITER, 2e-4),),
    (5, 0): (JUPITER, 1.1e6 * unit(np.cross(JUPITER, (0.0, 0.0, 1.0)))),
    (6, 0): (SATURN, 8e5 * unit(np.cross(SATURN, (0.0, 0.0, 1.0)))),
    (7, 0): (2.9e9 * turned(SATURN, 3e-4),),
    (8, 0): (4.5e9 * turned(SUN, math.radians(1.0), (0.0, 1.0, 0.0)),),
    (9, 0): (5.9e9 * unit((-0.3, -0.8, 0.4)),),
}
# Schwarzschild radii (km) and deflection limiters of the three deflectors, as ERFA's eraAtciqn
# suggests them.
DEFLECTORS = [("Sun", 2.95325008, 6e-6), ("Jupiter", 0.00282, 3e-9), ("Saturn", 0.000838, 3e-10)]


def scene_position(body, dt):
    """Barycentric position (km) of `body` of DEFLECTION_SCENE dt days after J2000."""
    total = np.zeros(3)
    for key in BODY_ROUTES[body]:
        motion = DEFLECTION_SCENE.get(key, ((0.0, 0.0, 0.0),))
        velocity = motion[1] if len(motion) > 1 else np.zeros(3)
        total = total + np.asarray(motion[0]) + dt * np.asarray(velocity)
    return total


def deflected_direction(body):
    """The light-time-corrected direction of `body` from the Earth at rest at the origin, deflected
    by eraLd for each deflector in turn (renormalised), the deflectors at their geometric places:
    "Sun" and "Moon" by none, "Jupiter" and "Saturn" not by themselves."""
    tau = np.linalg.norm(scene_position(body, 0.0)) / C_KM_PER_DAY
    for _ in range(20):
        # The retarded epoch is the one double J2000 - tau, as the evaluator forms it.
        d = scene_position(body, (J2000 - tau) - J2000)
        tau = np.linalg.norm(d) / C_KM_PER_DAY
    u = unit(d)
    if body in ("Sun", "Moon"):
        return u
    for name, mu_km, limiter in DEFLECTORS:
        if name == body:
            continue
        q = scene_position(name, 0.0)
        em = np.linalg.norm(q)
        # eraLd's mass in solar masses times ERFA_SRS (au) is the Schwarzschild radius.
        u = unit(erfa.ld(mu_km / (erfa.SRS * AU_KM), u, unit(d - q), -q / em, em / AU_KM, limiter))
    return u


def test_deflection_follows_eraLd_with_the_deflector_rules(tmp_path):
    # With the Earth at rest there is no aberration, and the identity matrix with obliquity 0
    # leaves the kernel frame: the place is the deflected direction itself. The two sides agree to
    # 6e-16 rad; deflecting the Sun or the Moon, or Jupiter or Saturn by itself, would move their
    # images by 3.7e-13 rad or more, and leaving any deflector out for another body by 2e-9 rad.
    _, evaluator, public, routes = scene(tmp_path, DEFLECTION_SCENE)
    rows = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        BODIES, public, routes, J2000, 0.0, IDENTITY
    )
    for (_, lon, lat, *_), body in zip(rows, BODIES):
        lon, lat = math.radians(lon), math.radians(lat)
        ours = [math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)]
        assert np.linalg.norm(ours - deflected_direction(body)) < 1e-14, body


# ---------------------------------------------------------------------------------------------
# The ecliptic place and the numerical speed for matrices chosen to reach their edges


def mars_with_speed(evaluator, public, routes, matrices, step=1.0):
    """Mars through evaluate_all_planets_apparent_with_speed at J2000, the three runs at one epoch
    and obliquity 0 with the given centre, minus and plus matrices."""
    centre, minus, plus = matrices
    (row,) = evaluator.evaluate_all_planets_apparent_with_speed(
        ["Mars"], public, routes, J2000, 0.0, centre, step, J2000, 0.0, minus, J2000, 0.0, plus
    )
    return row


def test_numerical_speed_takes_the_short_way_across_zero(planetary):
    _, evaluator, public, routes = planetary
    ((_, lon, *_),) = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Mars"], public, routes, J2000, 0.0, IDENTITY
    )
    # A frame rotation about z by lon - target leaves Mars at longitude `target`.
    at = {target: zn.Mat3.rot_z(math.radians(lon - target)).data for target in (359.0, 1.0)}
    forward = mars_with_speed(evaluator, public, routes, (IDENTITY, at[359.0], at[1.0]))
    backward = mars_with_speed(evaluator, public, routes, (IDENTITY, at[1.0], at[359.0]))
    assert forward[4] == pytest.approx(1.0, abs=1e-9) and forward[5] is False
    assert backward[4] == pytest.approx(-1.0, abs=1e-9) and backward[5] is True


ZERO = [[0.0] * 3 for _ in range(3)]


def test_rotated_vectors_at_the_edges_of_the_ecliptic_place(planetary):
    _, evaluator, public, routes = planetary
    ((_, lon, lat, dist, *_),) = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        ["Mars"], public, routes, J2000, 0.0, IDENTITY
    )
    lon, lat = math.radians(lon), math.radians(lat)
    towards = [math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)]

    def place(matrix):
        (row,) = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Mars"], public, routes, J2000, 0.0, matrix
        )
        return row[1:4]

    # Y a tiny negative number: atan2 is -1e-300 rad, which reduces to 360 and is reported as 0.
    assert place([towards, [-1e-300 * c for c in towards], [0.0] * 3]) == (
        0.0,
        0.0,
        pytest.approx(dist),
    )
    # A NaN in the rotated vector: NaN longitude and distance, the ratio replaced by 1 (90 degrees).
    nan_matrix = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, math.nan]]
    nan_lon, nan_lat, nan_dist = place(nan_matrix)
    assert math.isnan(nan_lon) and math.isnan(nan_dist) and nan_lat == 90.0
    with pytest.raises(
        RuntimeError,
        match="^native planetary evaluator received a zero-magnitude equatorial vector$",
    ):
        place(ZERO)


def test_only_the_centre_run_checks_for_a_zero_vector(planetary):
    _, evaluator, public, routes = planetary
    # The longitude-only rate runs see atan2(0, 0) = 0 twice: a speed of 0, not retrograde; with a
    # step of 0 it is 0/0, not a number, and not retrograde either.
    assert mars_with_speed(evaluator, public, routes, (IDENTITY, ZERO, ZERO))[4:] == (0.0, False)
    nan_speed, retrograde = mars_with_speed(evaluator, public, routes, (IDENTITY, ZERO, ZERO), 0.0)[
        4:
    ]
    assert math.isnan(nan_speed) and retrograde is False
    with pytest.raises(RuntimeError, match="zero-magnitude equatorial vector"):
        mars_with_speed(evaluator, public, routes, (ZERO, IDENTITY, IDENTITY))
