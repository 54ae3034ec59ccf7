"""Convex hull against scipy.spatial.ConvexHull, ray-hull crossings against shapely and exact
rational geometry, and the bulk formulas against numpy."""

import math
from fractions import Fraction

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_testing.lola_points import sky_basis, sphere_points

RAD = 57.29577951308232
DEG = 0.017453292519943295
EPS = 2.0**-52
NAN = math.nan
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def points(pairs):
    return [zn.Point2D(float(x), float(y)) for x, y in pairs]


def pairs(pts):
    return [(p.x, p.y) for p in pts]


def limb_points(n, seed):
    """East and north coordinates of a cloud's points: a disc of radius ~1738 km."""
    x, y, z = sphere_points(n, seed)
    _, e, nn = sky_basis(seed)
    return np.column_stack(((x * e[0] + y * e[1]) + z * e[2], (x * nn[0] + y * nn[1]) + z * nn[2]))


def scipy_hull(xy):
    spatial = pytest.importorskip("scipy.spatial")
    vertices = [tuple(map(float, xy[i])) for i in spatial.ConvexHull(xy).vertices]  # CCW
    start = vertices.index(min(vertices))
    return vertices[start:] + vertices[:start]


# ---------------------------------------------------------------------------------------------
# Convex hull


@pytest.mark.parametrize(
    "seed, n, kind",
    [(1, 1000, "gauss"), (2, 20000, "gauss"), (3, 5000, "square"), (4, 3000, "limb")],
)
def test_hull_matches_scipy(seed, n, kind):
    rng = np.random.default_rng(seed)
    if kind == "gauss":
        xy = rng.normal(size=(n, 2)) * 100.0
    elif kind == "square":
        xy = rng.uniform(-1.0, 1.0, size=(n, 2))
    else:
        xy = limb_points(n, seed)
    assert pairs(zn.convex_hull_2d(points(xy))) == scipy_hull(xy)


def test_hull_leaves_nan_points_out():
    xy = np.random.default_rng(5).normal(size=(200, 2))
    mixed = points(xy)
    for i, p in ((0, (NAN, 0.0)), (77, (0.5, NAN)), (200, (NAN, NAN)), (13, (1e9, NAN))):
        mixed.insert(i, zn.Point2D(*p))
    assert pairs(zn.convex_hull_2d(mixed)) == scipy_hull(xy)
    assert zn.convex_hull_2d([zn.Point2D(NAN, 1.0)]) == []
    assert pairs(zn.convex_hull_2d(points([(NAN, 1.0), (2.0, 3.0)]))) == [(2.0, 3.0)]


@pytest.mark.parametrize(
    "given, hull",
    [
        ([], []),
        ([(2, 5)], [(2, 5)]),
        ([(2, 5), (2, 5)], [(2, 5)]),
        ([(3, 0), (1, 0)], [(1, 0), (3, 0)]),
        ([(1, 1), (0, 0), (1, 1)], [(0, 0), (1, 1)]),
        ([(0, 0), (2, 0), (1, 0), (1, 1)], [(0, 0), (2, 0), (1, 1)]),
        ([(1, 1), (0, 0), (1, 0), (0, 1), (0.5, 0.5)], [(0, 0), (1, 0), (1, 1), (0, 1)]),
        ([(0, 0), (1, 1), (2, 2), (3, 3)], [(0, 0), (3, 3)]),
        # Points on an edge and repeated vertices are not vertices.
        (
            [(0, 0), (4, 0), (4, 4), (2, 0), (4, 2), (0, 4), (0, 4), (2, 4), (1, 1)],
            [(0, 0), (4, 0), (4, 4), (0, 4)],
        ),
    ],
)
def test_hull_cases(given, hull):
    assert pairs(zn.convex_hull_2d(points(given))) == [tuple(map(float, p)) for p in hull]


def test_hull_accepts_any_sequence_of_points_and_refuses_others():
    pts = points([(0, 0), (1, 0), (0, 1)])
    assert pairs(zn.convex_hull_2d(tuple(pts))) == pairs(zn.convex_hull_2d(pts))
    for bad in ([zn.Point2D(0, 0), (1.0, 2.0)], [zn.Vec3(0, 0, 0)], None):
        with pytest.raises(TypeError):
            zn.convex_hull_2d(bad)


# ---------------------------------------------------------------------------------------------
# Ray-hull intersection


def shapely_exit(polygon, pa_deg):
    geometry = pytest.importorskip("shapely.geometry")
    a = math.radians(pa_deg)
    far = 1e5
    ray = geometry.LineString([(0.0, 0.0), (far * math.sin(a), far * math.cos(a))])
    crossing = geometry.Polygon(polygon).exterior.intersection(ray)
    coords = [c for g in getattr(crossing, "geoms", [crossing]) for c in g.coords]
    return max(math.hypot(x, y) for x, y in coords) if coords else None


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_ray_hull_matches_shapely(seed):
    hull = zn.convex_hull_2d(points(limb_points(3000, seed)))
    polygon = pairs(hull)
    fallback = -1.0
    angles = list(np.random.default_rng(seed).uniform(0.0, 360.0, 200))
    # Rays aimed at each vertex's own PA pass exactly through the shared end of two edges.
    angles += [math.atan2(x, y) * RAD for x, y in polygon]
    worst = 0.0
    for angle in angles:
        got = zn.ray_hull_intersection(hull, angle, fallback)
        assert got != fallback
        worst = max(worst, abs(got - shapely_exit(polygon, angle)))
    assert worst <= 1e-9


def test_ray_crosses_an_edge_a_few_ulps_long():
    # A corner of a limb-sized square split into two vertices 2 ulps apart in each coordinate:
    # convex_hull_2d keeps both, and their edge, 6.4e-13 km long, is the one the ray at PA 45
    # crosses. shapely gives the exit at the corner, 1738 * sqrt(2) km; rounding differs by ulps.
    r = 1738.0
    up, down = math.nextafter(r, math.inf), math.nextafter(r, 0.0)
    hull = zn.convex_hull_2d(
        points([(r, -r), (-r, -r), (-r, r), (up, down), (down, up), (0.0, 0.0), (900.0, -300.0)])
    )
    polygon = pairs(hull)
    assert (up, down) in polygon and (down, up) in polygon
    assert math.dist((up, down), (down, up)) < 7e-13
    expected = shapely_exit(polygon, 45.0)
    assert math.isclose(expected, r * math.sqrt(2.0), rel_tol=1e-15)
    assert math.isclose(zn.ray_hull_intersection(hull, 45.0, -1.0), expected, rel_tol=1e-15)


def ray_direction(pa_deg):
    a = pa_deg * DEG
    return math.sin(a), math.cos(a)


def exact_exit(polygon, pa_deg, fallback):
    """The farthest crossing in exact rational arithmetic on the same doubles: the ray t (s, c),
    s and c the doubles the ray is given by; an edge P, Q is crossed where the offsets x c - y s of
    its ends differ in sign or one is zero, at t = (P.y Q.x - P.x Q.y) / (offset(Q) - offset(P));
    an edge with equal offsets has no single crossing, and none counts behind the origin."""
    s, c = map(Fraction, ray_direction(pa_deg))
    vertices = [(Fraction(x), Fraction(y)) for x, y in polygon]
    offsets = [x * c - y * s for x, y in vertices]
    best = None
    for i, (p, dp) in enumerate(zip(vertices, offsets)):
        q, dq = vertices[(i + 1) % len(vertices)], offsets[(i + 1) % len(vertices)]
        if dp == dq or (dp < 0 and dq < 0) or (dp > 0 and dq > 0):
            continue
        t = (p[1] * q[0] - p[0] * q[1]) / (dq - dp)
        if t >= 0 and (best is None or t > best):
            best = t
    return fallback if best is None else float(best)


def extent_along(polygon, pa_deg):
    """The least and greatest exact distance along the ray's line of the vertices' feet on it."""
    s, c = map(Fraction, ray_direction(pa_deg))
    t = [(Fraction(x) * s + Fraction(y) * c) / (s * s + c * c) for x, y in polygon]
    return float(min(t)), float(max(t))


def split_corner_square(r):
    """A square of half-side r whose corner (r, r) is split into two vertices 2 ulps apart."""
    up, down = math.nextafter(r, math.inf), math.nextafter(r, 0.0)
    return [(-r, -r), (r, -r), (up, down), (down, up), (-r, r)]


def star_polygon(n, seed):
    """A non-convex polygon around the origin: radii alternating 1738 and ~1500 km."""
    rng = np.random.default_rng(seed)
    angles = (np.arange(n) + rng.uniform(-0.25, 0.25, n)) * (2.0 * math.pi / n)
    radii = np.where(np.arange(n) % 2 == 0, 1738.0, rng.uniform(1400.0, 1600.0, n))
    return np.column_stack((radii * np.sin(angles), radii * np.cos(angles)))


@pytest.mark.parametrize("scale", [1e-170, 1e-3, 1.0, 1e150])
@pytest.mark.parametrize("kind", ["limb hull", "split corner", "star"])
def test_ray_hull_matches_exact_geometry(kind, scale):
    if kind == "limb hull":
        limb = zn.convex_hull_2d(points(limb_points(2000, 7)))
        polygon = [(p.x * scale, p.y * scale) for p in limb]
    elif kind == "split corner":
        polygon = split_corner_square(1738.0 * scale)
    else:
        polygon = [(x * scale, y * scale) for x, y in star_polygon(60, 8)]
    hull = points(polygon)
    # Random rays and rays aimed at each vertex's own PA.
    angles = list(np.random.default_rng(9).uniform(0.0, 360.0, 60))
    angles += [math.atan2(x, y) * RAD for x, y in polygon if (x, y) != (0.0, 0.0)]
    largest = max(max(abs(x), abs(y)) for x, y in polygon)
    worst = 0.0
    for angle in angles:
        got = zn.ray_hull_intersection(hull, angle, -1.0)
        worst = max(worst, abs(got - exact_exit(polygon, angle, -1.0)) / (EPS * largest))
    # The rounding of the offsets, the distances and t: a few units of eps times the extent.
    assert worst <= 4.0


def test_ray_hull_scales_by_powers_of_two():
    hull = zn.convex_hull_2d(points(limb_points(500, 3)))
    for angle in np.random.default_rng(4).uniform(0.0, 360.0, 20):
        got = zn.ray_hull_intersection(hull, angle, -1.0)
        for k in (-800, -560, 560, 800):
            scaled = [zn.Point2D(math.ldexp(p.x, k), math.ldexp(p.y, k)) for p in hull]
            assert zn.ray_hull_intersection(scaled, angle, -1.0) == math.ldexp(got, k)


def on_the_ray(r, pa_deg):
    s, c = ray_direction(pa_deg)
    return r * s, r * c


@pytest.mark.parametrize(
    "kind, seed", [("edge on the ray", 11), ("thin triangle", 12), ("shallow edge", 13)]
)
def test_ray_crossing_never_lies_outside_its_edge(kind, seed):
    # Along an edge that lies on or near the ray's line, the offsets, h and t are (nearly) rounding
    # residues, and the exact crossing, if any, may lie anywhere on the edge. The result is the
    # fallback or lies within the polygon's extent along the ray, never beyond it.
    rng = np.random.default_rng(seed)
    outside = 0
    for _ in range(3000):
        angle = float(rng.uniform(0.0, 360.0))
        r = rng.uniform(0.0, 2000.0, 2)
        polygon = [on_the_ray(float(r[0]), angle), on_the_ray(float(r[1]), angle)]
        if kind == "thin triangle":
            polygon.append(tuple(map(float, rng.uniform(-2000.0, 2000.0, 2))))
        elif kind == "shallow edge":  # one end on the ray, the edge 1e-14 to 1e-4 deg off it
            turn = float(rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-14.0, -4.0))
            polygon[1] = on_the_ray(float(r[1]), angle + turn)
        got = zn.ray_hull_intersection(points(polygon), angle, -7.0)
        lo, hi = extent_along(polygon, angle)
        tol = 2.0 * EPS * max(max(abs(x), abs(y)) for x, y in polygon)
        outside += got != -7.0 and not lo - tol <= got <= hi + tol
    assert outside == 0


def test_ray_along_a_two_vertex_edge_gives_the_fallback():
    # Two vertices on the ray's line at PA 269.91...: exactly, both lie on the same side of it.
    angle = 269.9132754992188
    polygon = [on_the_ray(1449.7867772302293, angle), on_the_ray(1153.5392274690137, angle)]
    assert exact_exit(polygon, angle, -7.0) == -7.0
    assert zn.ray_hull_intersection(points(polygon), angle, -7.0) == -7.0


@pytest.mark.parametrize(
    "hull, angle, expected",
    [
        ([(-1, -1), (1, -1), (1, 1), (-1, 1)], 0.0, 1.0),
        ([(-1, -1), (1, -1), (1, 1), (-1, 1)], 90.0, 1.0),
        ([(-1, -1), (1, -1), (1, 1), (-1, 1)], 180.0, 1.0),
        ([(5, 5), (6, 5), (6, 6)], 225.0, -7.0),  # the polygon lies behind the origin
        ([], 10.0, -7.0),
        ([(0, 3)], 0.0, -7.0),
        ([(0, 2), (0, 3)], 0.0, -7.0),  # both edges along the ray: parallel
        ([(-1, -1), (1, -1), (1, 1), (-1, 1)], 45.0, math.sqrt(2.0)),
        ([(1, 1), (1, 3), (2, 2)], 45.0, math.sqrt(8.0)),  # the farthest crossing wins
        ([(NAN, 1.0), (NAN, 2.0)], 0.0, -7.0),
        # Products of coordinates below 1e-154 km or above 1e154 km leave the normal range.
        ([(-1e-170, -1e-170), (1e-170, -1e-170), (1e-170, 1e-170), (-1e-170, 1e-170)], 0.0, 1e-170),
        ([(-1e300, -1e300), (1e300, -1e300), (1e300, 1e300), (-1e300, 1e300)], 90.0, 1e300),
    ],
)
def test_ray_hull_cases(hull, angle, expected):
    got = zn.ray_hull_intersection(points(hull), angle, -7.0)
    assert math.isclose(got, expected, rel_tol=1e-15)


# ---------------------------------------------------------------------------------------------
# Bulk formulas


@pytest.fixture(scope="module")
def xyz():
    x, y, z = sphere_points(5000, seed=31)
    x[:3], y[:3], z[:3] = 0.0, 0.0, 0.0  # the origin, for the tiny-length rules
    x[1] = 1e-16
    return x, y, z


def lists(*arrays):
    return [list(map(float, a)) for a in arrays]


def test_dot_cross_projection_normalisation_match_numpy(xyz):
    x, y, z = xyz
    r = (0.3, -0.5, 0.8)
    assert zn.dot_product_bulk(x, y, z, zn.Vec3(*r)) == list((x * r[0] + y * r[1]) + z * r[2])
    expected_cross = (y * r[2] - z * r[1], z * r[0] - x * r[2], x * r[1] - y * r[0])
    assert list(zn.cross_product_bulk(x, y, z, zn.Vec3(*r))) == lists(*expected_cross)
    d = (x * r[0] + y * r[1]) + z * r[2]
    expected_plane = (x - d * r[0], y - d * r[1], z - d * r[2])
    assert list(zn.project_onto_plane_bulk(list(x), list(y), list(z), zn.Vec3(*r))) == lists(
        *expected_plane
    )
    m = np.sqrt((x * x + y * y) + z * z)
    with np.errstate(invalid="ignore", divide="ignore"):
        unit = [np.where(m < 1e-15, 0.0, c / m) for c in (x, y, z)]
    assert list(zn.normalize_vectors_bulk(x, y, z)) == lists(*unit)


@pytest.mark.parametrize(
    "call, expected",
    [
        (
            lambda: zn.normalize_vectors_bulk([0.0, 1e-16, 3.0], [0.0, 0.0, 0.0], [0.0, 0.0, 4.0]),
            ([0.0, 0.0, 0.6], [0.0, 0.0, 0.0], [0.0, 0.0, 0.8]),
        ),
        (
            lambda: zn.cross_product_bulk([1.0], [0.0], [0.0], zn.Vec3(0, 1, 0)),
            ([0.0], [0.0], [1.0]),
        ),
        (
            lambda: zn.project_onto_plane_bulk([1.0], [2.0], [3.0], zn.Vec3(0, 0, 2)),
            ([1.0], [2.0], [-9.0]),
        ),
        (
            lambda: zn.cartesian_to_spherical_bulk([0.0, -1.0, 0.0], [0.0, 0.0, -2.0], [0.0] * 3),
            ([0.0, 180.0, -90.0], [0.0, 0.0, 0.0], [0.0, 1.0, 2.0]),
        ),
        (
            lambda: zn.normalize_longitude_bulk([180.0, -180.5, 540.0, -190.0, -180.0, 359.0]),
            [-180.0, 179.5, -180.0, 170.0, -180.0, -1.0],
        ),
        (lambda: zn.normalize_vectors_bulk([], [], []), ([], [], [])),
        (lambda: zn.lexsort_by_bin_and_radius([], []), []),
    ],
)
def test_bulk_cases(call, expected):
    assert call() == (tuple(expected) if isinstance(expected, tuple) else expected)


def test_spherical_conversions(xyz):
    x, y, z = xyz
    lon, lat, radius = zn.cartesian_to_spherical_bulk(x, y, z)
    s = zn.LolaPointCloud(list(x), list(y), list(z)).to_spherical()
    assert (lon, lat, radius) == (s.lon_deg, s.lat_deg, s.radius_km)
    bx, by, bz = zn.spherical_to_cartesian_bulk(lon, lat, radius)
    assert max(np.abs(np.array([bx, by, bz]) - np.array([x, y, z])).ravel()) <= 1e-9
    lam, phi = np.array(lon) * 0.017453292519943295, np.array(lat) * 0.017453292519943295
    q = np.cos(phi) * radius
    np.testing.assert_allclose(bx, np.cos(lam) * q, rtol=0, atol=1e-12)


def test_longitude_normalisation_matches_numpy():
    lon = np.random.default_rng(8).uniform(-1000.0, 1000.0, 3000)
    a = np.fmod(lon + 180.0, 360.0)
    a = np.where(a < 0.0, a + 360.0, a)
    a = np.where(a >= 360.0, 0.0, a)
    assert zn.normalize_longitude_bulk(lon) == list(a - 180.0)


@pytest.mark.parametrize(
    "pa, target, width, expected",
    [
        ([5.0, 345.0, 170.0], 350.0, 10.0, [2, -1, 18]),  # 1.5 rounds away from zero
        ([12.5, -12.5, 10.0, 0.0], 0.0, 5.0, [3, -3, 2, 0]),  # halves away from zero
        ([180.0, -180.0, 540.0], 0.0, 1.0, [180, 180, 180]),  # -180 becomes 180
        ([100.0, -100.0, 0.0], 0.0, 3e-8, [INT32_MAX, INT32_MIN, 0]),  # saturated
        ([NAN, 10.0, math.inf], 0.0, 1.0, [INT32_MIN, 10, INT32_MIN]),
        ([10.0, 10.0], math.nan, 1.0, [INT32_MIN, INT32_MIN]),
        ([10.0, -10.0], 0.0, 0.0, [INT32_MAX, INT32_MIN]),
    ],
)
def test_bin_by_position_angle(pa, target, width, expected):
    assert zn.bin_by_position_angle(pa, target, width) == expected


def bins_and_radii(n, seed, nan_share=0.0):
    rng = np.random.default_rng(seed)
    bins = rng.integers(-40, 40, n).astype(np.int32)
    bins[:4] = [INT32_MIN, INT32_MAX, -1, 0]
    radius = np.round(rng.uniform(1730.0, 1740.0, n), 1)  # many ties
    radius[rng.uniform(size=n) < nan_share] = NAN
    radius[5:8] = [-0.0, 0.0, -0.0]
    return bins, radius


@pytest.mark.parametrize("n, nan_share", [(50, 0.0), (3000, 0.1), (20000, 0.02)])
def test_lexsort_matches_numpy(n, nan_share):
    bins, radius = bins_and_radii(n, n, nan_share)
    assert (
        zn.lexsort_by_bin_and_radius(bins.tolist(), radius.tolist())
        == np.lexsort((radius, bins)).tolist()
    )


def test_select_max_radius_matches_a_numpy_lexsort():
    bins, radius = bins_and_radii(5000, 3)
    got = zn.select_max_radius_per_bin(bins.tolist(), radius.tolist())
    idx = np.arange(len(bins))
    order = np.lexsort((idx, -radius, bins))
    first = np.r_[True, bins[order][1:] != bins[order][:-1]]
    best = {int(bins[i]): (float(radius[i]), int(i)) for i in order[first]}
    # Bins appear in the order of their first entry.
    assert got.bins == list(dict.fromkeys(bins.tolist()))
    assert {b: (r, i) for b, r, i in zip(got.bins, got.radii_km, got.point_indices)} == best


def test_select_max_radius_nan_rules():
    m = zn.select_max_radius_per_bin([1, 2, 1, 1, 3, 3, 3], [5, 4, 7, 7, NAN, 9, NAN])
    assert (m.bins, m.point_indices) == ([1, 2, 3], [2, 1, 4])
    m = zn.select_max_radius_per_bin([4, 4, 4], [1.0, NAN, 2.0])
    assert (m.radii_km, m.point_indices) == ([2.0], [2])
    empty = zn.select_max_radius_per_bin([], [])
    assert (empty.bins, empty.radii_km, empty.point_indices) == ([], [], [])


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (
            lambda: zn.dot_product_bulk([1.0, 2.0], [1.0, 2.0, 3.0], [1.0, 2.0], zn.Vec3(1, 0, 0)),
            ValueError,
            "LOLA: Coordinate vectors must have the same size",
        ),
        (
            lambda: zn.normalize_vectors_bulk([1.0], [1.0], []),
            ValueError,
            "LOLA: Coordinate vectors must have the same size",
        ),
        (
            lambda: zn.spherical_to_cartesian_bulk([1.0], [1.0, 2.0], [1.0]),
            ValueError,
            "LOLA: Coordinate vectors must have the same size",
        ),
        (
            lambda: zn.select_max_radius_per_bin([1, 2], [1.0]),
            ValueError,
            "LOLA: bin_indices and radius_km must have the same size",
        ),
        (
            lambda: zn.lexsort_by_bin_and_radius([1], [1.0, 2.0]),
            ValueError,
            "LOLA: bin_indices and radius_km must have the same size",
        ),
        (lambda: zn.select_max_radius_per_bin([2**31], [1.0]), TypeError, None),
        (lambda: zn.lexsort_by_bin_and_radius([1.5], [1.0]), TypeError, None),
        (lambda: zn.dot_product_bulk([1.0], [1.0], [1.0], (1, 0, 0)), TypeError, None),
        (lambda: zn.normalize_longitude_bulk("abc"), TypeError, None),
        (lambda: zn.bin_by_position_angle([1.0], None, 1.0), TypeError, None),
        (lambda: zn.ray_hull_intersection([], 0.0), TypeError, None),
    ],
)
def test_bulk_bad_input(call, kind, message):
    with pytest.raises(kind) as failure:
        call()
    if message is not None:
        assert str(failure.value) == message


def test_bulk_functions_release_the_lock():
    from zuvra_testing.harness import other_thread_runs_during

    x = [1.0] * 300000
    assert other_thread_runs_during(lambda: zn.cartesian_to_spherical_bulk(x, x, x))
