"""LolaPointCloud: filters, spherical coordinates, sky-plane projection and PA bin maxima against
numpy re-implementations of the same formulas.

The oracles group every sum as the module does ((x*u.x + y*u.y) + z*u.z) and take atan2 and asin
from the math module (the C library's, as the module does; numpy's vectorised arctan2 and arcsin
differ from it in the last bit for a few percent of inputs on some processors). numpy.hypot is the
C library's hypot. So kept points, bins and indices agree exactly and radii to a few units of
1e-16 relative.
"""

import ctypes
import math
import pickle
import threading
from functools import partial

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_testing.harness import entry_releases_the_lock, other_thread_runs_during
from zuvra_testing.lola_points import sky_basis, sphere_points

RAD = 57.29577951308232
INF = math.inf
AXES = ((0.0, 0.0, 1.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0))  # observer_dir, east, north
BINNING = "project_max_radius_per_pa_bin"


def vec(t):
    return zn.Vec3(*t)


def vecs(basis):
    return [vec(t) for t in basis]


def proj(x, y, z, u):
    return (x * u[0] + y * u[1]) + z * u[2]


def wrap360(a):
    a = math.fmod(a, 360.0)
    if a < 0.0:
        a += 360.0
    if a >= 360.0:
        a -= 360.0
    return a


def wrap180(d):
    d = math.fmod(d, 360.0)
    if d > 180.0:
        d -= 360.0
    elif d <= -180.0:
        d += 360.0
    return d


def pa_array(e, n):
    return np.array([wrap360(math.atan2(a, b) * RAD) for a, b in zip(e, n)])


def cloud_of(x, y, z):
    return zn.LolaPointCloud(list(x), list(y), list(z))


def coords(cloud):
    return list(zip(cloud.get_x(), cloud.get_y(), cloud.get_z()))


@pytest.fixture(scope="module")
def tile():
    x, y, z = sphere_points(4000, seed=11)
    return x, y, z, cloud_of(x, y, z)


# ---------------------------------------------------------------------------------------------
# Construction and accessors


def test_storage_is_read_through_its_address():
    x, y, z = sphere_points(257, seed=3)
    cloud = cloud_of(x, y, z)
    assert cloud.size() == 257
    for address, values in ((cloud.x_data(), x), (cloud.y_data(), y), (cloud.z_data(), z)):
        assert list((ctypes.c_double * 257).from_address(address)) == list(values)
    assert cloud.get_x() == list(x) and cloud.get_z() == list(z)
    empty = zn.LolaPointCloud()
    assert (empty.size(), empty.x_data(), empty.y_data(), empty.z_data()) == (0, 0, 0, 0)
    assert empty.filter_by_visibility(vec(AXES[0])).size() == 0
    assert empty.filter_by_visibility(vec(AXES[0])).x_data() == 0
    assert empty.to_spherical().lon_deg == []


# ---------------------------------------------------------------------------------------------
# Filters


@pytest.mark.parametrize("seed", [1, 2])
def test_filters_keep_the_oracles_points_in_order(tile, seed):
    x, y, z, cloud = tile
    o, e_dir, n_dir = sky_basis(seed)
    O, E, N = vec(o), vec(e_dir), vec(n_dir)
    depth, e, n = proj(x, y, z, o), proj(x, y, z, e_dir), proj(x, y, z, n_dir)
    pa = np.array([math.atan2(a, b) * RAD for a, b in zip(e, n)])
    pa = np.where(pa < 0.0, pa + 360.0, pa)
    r = np.sqrt(e * e + n * n)
    tiny = (np.abs(e) < 1e-15) & (np.abs(n) < 1e-15)

    def window(target, tol):
        return np.array([abs(wrap180(p - target)) <= tol for p in pa]) & ~tiny

    def expected(mask):
        return [(a, b, c) for a, b, c, k in zip(x, y, z, mask) if k]

    assert coords(cloud.filter_by_visibility(O)) == expected(depth > 0.0)
    for target, tol in ((15.0, 10.0), (355.0, 20.0), (-170.0, 5.0), (725.0, 30.0)):
        assert coords(cloud.filter_by_position_angle(E, N, target, tol)) == expected(
            window(target, tol)
        )
    assert coords(cloud.filter_by_radius(E, N, 1500.0)) == expected(r >= 1500.0)
    combined = (depth > 0.0) & (r >= 1200.0) & (r >= 1e-15) & window(100.0, 45.0)
    assert coords(cloud.filter_combined(O, E, N, 100.0, 45.0, 1200.0)) == expected(combined)


def test_filter_edges():
    O, E, N = vecs(AXES)
    # Points at PA 359, 1, 3, 10 (on the unit circle of the sky plane).
    pts = [(math.sin(math.radians(a)), math.cos(math.radians(a)), 0.5) for a in (359, 1, 3, 10)]
    cloud = cloud_of(*zip(*pts))
    assert coords(cloud.filter_by_position_angle(E, N, 0.0, 2.0)) == pts[:2]
    assert coords(cloud.filter_by_position_angle(E, N, 370.0, 0.5)) == [pts[3]]
    assert coords(cloud.filter_by_position_angle(E, N, -350.0, 0.5)) == [pts[3]]
    assert cloud.filter_by_position_angle(E, N, INF, 180.0).size() == 0
    # The inclusive window: a point exactly at the tolerance is kept.
    due_east = cloud_of([1.0], [0.0], [0.0])
    assert due_east.filter_by_position_angle(E, N, 80.0, 10.0).size() == 1
    # The centre has no PA; depth 0 is not visible; the smallest positive depth is.
    centre = cloud_of([0.0], [0.0], [0.0])
    assert centre.filter_by_position_angle(E, N, 0.0, 180.0).size() == 0
    depths = cloud_of([1.0, 1.0], [0.0, 0.0], [0.0, 5e-324])
    assert coords(depths.filter_by_visibility(O)) == [(1.0, 0.0, 5e-324)]
    assert coords(depths.filter_combined(O, E, N, 90.0, 1.0, 0.0)) == [(1.0, 0.0, 5e-324)]
    # A sky radius equal to the minimum is kept.
    assert cloud_of([3.0], [4.0], [1.0]).filter_by_radius(E, N, 5.0).size() == 1
    # filter_combined tests the sky radius, not |e| and |n| separately.
    tiny = cloud_of([8e-16], [8e-16], [1.0])
    assert tiny.filter_combined(O, E, N, 45.0, 1.0, 0.0).size() == 1
    assert tiny.filter_by_position_angle(E, N, 45.0, 1.0).size() == 0
    # Order is kept: PAs 10, 200, 20 with target 15 +- 10 keep the first and the third.
    three = [(math.sin(math.radians(a)), math.cos(math.radians(a)), 1.0) for a in (10, 200, 20)]
    assert coords(cloud_of(*zip(*three)).filter_by_position_angle(E, N, 15.0, 10.0)) == [
        three[0],
        three[2],
    ]
    # A NaN coordinate fails every filter.
    nan = cloud_of([math.nan], [1.0], [1.0])
    assert [
        nan.filter_by_visibility(O).size(),
        nan.filter_by_radius(E, N, 0.0).size(),
        nan.filter_by_position_angle(E, N, 0.0, 180.0).size(),
        nan.filter_combined(O, E, N, 0.0, 180.0, 0.0).size(),
    ] == [0, 0, 0, 0]


# ---------------------------------------------------------------------------------------------
# Spherical coordinates


def spherical_oracle(x, y, z):
    r = np.sqrt((x * x + y * y) + z * z)
    lon, lat = [], []
    for a, b, c, ri in zip(x, y, z, r):
        if ri < 1e-15:
            lon.append(0.0)
            lat.append(0.0)
            continue
        lon.append(math.atan2(b, a) * RAD)
        s = c / ri
        s = 1.0 if (s >= 1.0 or math.isnan(s)) else max(s, -1.0)
        lat.append(math.asin(s) * RAD)
    return lon, lat, list(r)


def test_to_spherical_matches_oracle(tile):
    x, y, z, cloud = tile
    s = cloud.to_spherical()
    assert (s.lon_deg, s.lat_deg, s.radius_km) == spherical_oracle(x, y, z)


@pytest.mark.parametrize(
    "point, lon, lat, radius",
    [
        ((0.0, 0.0, 0.0), 0.0, 0.0, 0.0),
        ((0.0, -1.0, 0.0), -90.0, 0.0, 1.0),
        ((-1.0, 0.0, 0.0), 180.0, 0.0, 1.0),
        ((-1.0, -0.0, 0.0), -180.0, 0.0, 1.0),
        ((0.0, 0.0, -5.0), 0.0, -90.0, 5.0),
    ],
)
def test_to_spherical_cases(point, lon, lat, radius):
    s = cloud_of(*([v] for v in point)).to_spherical()
    assert (s.lon_deg, s.lat_deg, s.radius_km) == ([lon], [lat], [radius])


def test_to_spherical_of_a_nan_point_has_latitude_90():
    s = cloud_of([1.0, math.nan], [math.nan, 1.0], [0.0, 0.0]).to_spherical()
    assert s.lat_deg == [90.0, 90.0]
    assert all(math.isnan(v) for v in s.lon_deg + s.radius_km)


# ---------------------------------------------------------------------------------------------
# Projection onto the sky plane


@pytest.mark.parametrize("distance", [INF, 384400.0, 2000.0])
def test_projection_matches_oracle(tile, distance):
    x, y, z, cloud = tile
    basis = sky_basis(5)
    o, e_dir, n_dir = basis
    depth, e, n = proj(x, y, z, o), proj(x, y, z, e_dir), proj(x, y, z, n_dir)
    R = np.hypot(e, n)
    radius = R if math.isinf(distance) else distance * R / np.hypot(distance - depth, R)
    p = cloud.project_to_sky_plane(*vecs(basis), observer_distance_km=distance)
    assert p.east_km == list(e) and p.north_km == list(n)
    assert list(p.pa_deg) == list(pa_array(e, n))
    np.testing.assert_allclose(p.radius_km, radius, rtol=1e-14, atol=0)


def test_projection_cases():
    O, E, N = vecs(AXES)
    cloud = cloud_of([1.0, -1.0, 0.0, 0.0, -1e-300], [0.0, 0.0, 1.0, 0.0, 1.0], [0.0] * 4 + [3.0])
    p = cloud.project_to_sky_plane(O, E, N)
    assert p.pa_deg == [90.0, 270.0, 0.0, 0.0, 0.0]
    assert p.radius_km == [1.0, 1.0, 1.0, 0.0, 1.0]
    assert cloud_of([1.0], [0.0], [0.0]).project_to_sky_plane(O, E, N, 10.0).radius_km == [
        10.0 / math.sqrt(101.0)
    ]
    # Keywords, and a left-handed basis is accepted.
    left = cloud.project_to_sky_plane(observer_dir=O, sky_east=vec((-1.0, 0.0, 0.0)), sky_north=N)
    assert left.east_km[0] == -1.0
    # Overflowing intermediates are rescaled: the ratio stays finite and near R.
    far = cloud_of([1e300], [0.0], [-1e300]).project_to_sky_plane(O, E, N, 1e308)
    assert math.isclose(far.radius_km[0], 1e300, rel_tol=1e-8)


# ---------------------------------------------------------------------------------------------
# Position-angle bin maxima


def bin_maxima_oracle(x, y, z, basis, lower, upper, width, distance=INF):
    o, e_dir, n_dir = basis
    e, n = proj(x, y, z, e_dir), proj(x, y, z, n_dir)
    R = np.hypot(e, n)
    depth = proj(x, y, z, o)
    k = round((upper - lower) / width)
    v = pa_array(e, n) - wrap360(lower)
    v = np.where(v < 0.0, v + 360.0, v) + lower
    b = np.floor((v - lower) / width)
    keep = (R != 0.0) & (v >= lower) & (v < upper) & (b < k)
    radius = R if math.isinf(distance) else distance * R / np.hypot(distance - depth, R)
    idx = np.flatnonzero(keep)
    b, radius = b[keep].astype(np.int64), radius[keep]
    order = np.lexsort((idx, -radius, b))  # per bin: largest radius, then lowest index
    first = np.ones(len(order), bool)
    first[1:] = b[order][1:] != b[order][:-1]
    best = order[first]
    return {
        "bin_indices": b[best].tolist(),
        "bin_centers_unwrapped_deg": ((b[best] + 0.5) * width + lower).tolist(),
        "radii_km": radius[best].tolist(),
        "point_indices": idx[best].tolist(),
        "bin_count": k,
        "admitted_source_point_count": len(idx),
    }


def as_dict(result):
    return {
        name: getattr(result, name)
        for name in (
            "bin_indices",
            "bin_centers_unwrapped_deg",
            "radii_km",
            "point_indices",
            "bin_count",
            "admitted_source_point_count",
        )
    }


@pytest.mark.parametrize(
    "n, lower, upper, width, distance",
    [
        (4000, 0.0, 360.0, 1.0, INF),
        (4000, 350.0, 370.0, 0.5, INF),
        (4000, -10.0, 10.0, 0.25, 384400.0),
        (4000, 200.0, 290.0, 90.0, 1800.0),
        (40000, -180.0, 180.0, 360.0 / 262144, INF),  # the threaded path, many bins
        (40000, 90.0, 330.0, 2.0, 384400.0),
    ],
)
def test_bin_maxima_match_oracle(n, lower, upper, width, distance):
    x, y, z = sphere_points(n, seed=n + 7)
    basis = sky_basis(9)
    got = cloud_of(x, y, z).project_max_radius_per_pa_bin(
        *vecs(basis), lower, upper, width, observer_distance_km=distance
    )
    expected = bin_maxima_oracle(x, y, z, basis, lower, upper, width, distance)
    got = as_dict(got)
    np.testing.assert_allclose(got.pop("radii_km"), expected.pop("radii_km"), rtol=1e-14, atol=0)
    assert got == expected


def pa_points(*angles, radius=1.0):
    return cloud_of(
        [radius * math.sin(math.radians(a)) for a in angles],
        [radius * math.cos(math.radians(a)) for a in angles],
        [0.0] * len(angles),
    )


def test_bin_maxima_cases():
    basis = vecs(AXES)
    r = pa_points(5.0).project_max_radius_per_pa_bin(*basis, 350.0, 370.0, 10.0)
    assert (r.bin_count, r.bin_indices, r.bin_centers_unwrapped_deg) == (2, [1], [365.0])
    r = pa_points(355.0).project_max_radius_per_pa_bin(*basis, -10.0, 10.0, 5.0)
    assert (r.bin_indices, r.bin_centers_unwrapped_deg) == ([1], [-2.5])
    # Equal radii: the lower index; a larger radius later replaces; the centre is not counted.
    cloud = cloud_of(
        [0.5, 0.6, 0.6, 0.0, 0.0], [1.0, 1.0, 1.0, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0, 2.0]
    )
    r = cloud.project_max_radius_per_pa_bin(*basis, 0.0, 360.0, 90.0)
    assert (r.point_indices, r.admitted_source_point_count) == ([1], 3)
    # 262144 bins over the circle are accepted; an empty cloud has no occupied bin.
    r = zn.LolaPointCloud().project_max_radius_per_pa_bin(*basis, 0.0, 360.0, 360.0 / 262144)
    assert (r.bin_count, r.bin_indices, r.admitted_source_point_count) == (262144, [], 0)
    # Both shell bounds equal: only points at exactly that raw radius pass.
    shell = dict(raw_radius_min_km=2.0, raw_radius_max_km=2.0)
    r = cloud_of([0.0, -2.0], [2.0, 0.0], [0.0, 0.0]).project_max_radius_per_pa_bin(
        *basis, 0.0, 90.0, 10.0, **shell
    )
    assert (r.bin_indices, r.admitted_source_point_count) == ([0], 1)
    with pytest.raises(ValueError, match="outside the admitted raw radial shell"):
        cloud_of([0.0, -3.0], [2.0, 0.0], [0.0, 0.0]).project_max_radius_per_pa_bin(
            *basis, 0.0, 90.0, 10.0, **shell
        )


def test_bin_above_the_last_is_skipped():
    # W / w is 5e-11 above k = 10: a point just below upper computes to bin 10 and is skipped.
    basis = vecs(AXES)
    w = 1.0 / (1.0 + 1e-12)
    upper = 10.0 * w * (1.0 + 5e-12)
    angle = math.radians(10.0 * w * (1.0 + 2.5e-12))
    cloud = cloud_of([math.sin(angle)], [math.cos(angle)], [0.0])
    v = wrap360(math.atan2(math.sin(angle), math.cos(angle)) * RAD)
    assert v < upper and math.floor(v / w) == 10
    r = cloud.project_max_radius_per_pa_bin(*basis, 0.0, upper, w)
    assert (r.bin_count, r.bin_indices, r.admitted_source_point_count) == (10, [], 0)


GOOD = dict(pa_lower_unwrapped_deg=0.0, pa_upper_unwrapped_deg=360.0, bin_width_deg=1.0)
NAN = math.nan


@pytest.mark.parametrize(
    "change, kind, ending",
    [
        (dict(sky_east=(NAN, 0.0, 0.0)), ValueError, ": sky-basis vectors must be finite"),
        (dict(sky_east=(0.0, 0.0, 0.0)), ValueError, ": sky-basis vectors must be nonzero"),
        (dict(sky_east=(2.0, 0.0, 0.0)), ValueError, ": sky-basis vectors must be orthonormal"),
        (dict(sky_north=(1.0, 0.0, 0.0)), ValueError, ": sky-basis vectors must be orthonormal"),
        (
            dict(observer_distance_km=0.0),
            ValueError,
            ": observer distance must be positive or infinity",
        ),
        (
            dict(observer_distance_km=-INF),
            ValueError,
            ": observer distance must be positive or infinity",
        ),
        (
            dict(observer_distance_km=NAN),
            ValueError,
            ": observer distance must be positive or infinity",
        ),
        (dict(bin_width_deg=INF), ValueError, ": PA bounds and bin width must be finite"),
        (dict(pa_lower_unwrapped_deg=NAN), ValueError, ": PA bounds and bin width must be finite"),
        (
            dict(pa_lower_unwrapped_deg=-1.7e308, pa_upper_unwrapped_deg=1.7e308),
            ValueError,
            ": unwrapped PA interval must have width in (0, 360]",
        ),
        (
            dict(pa_upper_unwrapped_deg=0.0),
            ValueError,
            ": unwrapped PA interval must have width in (0, 360]",
        ),
        (
            dict(pa_upper_unwrapped_deg=361.0),
            ValueError,
            ": unwrapped PA interval must have width in (0, 360]",
        ),
        (
            dict(bin_width_deg=0.0),
            ValueError,
            ": bin width must be positive and no wider than the PA interval",
        ),
        (
            dict(bin_width_deg=361.0, pa_upper_unwrapped_deg=360.0),
            ValueError,
            ": bin width must be positive and no wider than the PA interval",
        ),
        (
            dict(pa_upper_unwrapped_deg=10.0, bin_width_deg=3.0),
            ValueError,
            ": PA interval must contain an integer number of bins no greater than 262144",
        ),
        (
            dict(bin_width_deg=360.0 / 262145),
            ValueError,
            ": PA interval must contain an integer number of bins no greater than 262144",
        ),
        (
            dict(raw_radius_min_km=1.0),
            ValueError,
            ": raw radial shell requires both minimum and maximum bounds",
        ),
        (
            dict(raw_radius_max_km=1.0),
            ValueError,
            ": raw radial shell requires both minimum and maximum bounds",
        ),
        (
            dict(raw_radius_min_km=-1.0, raw_radius_max_km=1.0),
            ValueError,
            ": raw radial shell must be finite, nonnegative, and ordered",
        ),
        (
            dict(raw_radius_min_km=2.0, raw_radius_max_km=1.0),
            ValueError,
            ": raw radial shell must be finite, nonnegative, and ordered",
        ),
        (
            dict(raw_radius_min_km=0.0, raw_radius_max_km=INF),
            ValueError,
            ": raw radial shell must be finite, nonnegative, and ordered",
        ),
    ],
)
def test_binning_argument_refusals(change, kind, ending):
    args = dict(zip(("observer_dir", "sky_east", "sky_north"), AXES), **GOOD)
    args.update(change)
    for name in ("observer_dir", "sky_east", "sky_north"):
        args[name] = vec(args[name])
    with pytest.raises(kind) as failure:
        pa_points(10.0).project_max_radius_per_pa_bin(**args)
    assert str(failure.value) == BINNING + ending


@pytest.mark.parametrize(
    "points, distance, shell, ending",
    [
        # The first refused point in index order ends the call, wherever it lies.
        (
            [(1.0, 0.0, 0.0), (INF, 0.0, 0.0), (NAN, 0.0, 0.0)],
            INF,
            None,
            ": point coordinates must be finite",
        ),
        (
            [(0.0, 1.0, 0.0), (0.0, 9.0, 0.0), (NAN, 0.0, 0.0)],
            INF,
            (0.5, 2.0),
            ": point lies outside the admitted raw radial shell",
        ),
        ([(0.0, 1.0, 0.0), (0.0, 1.0, 10.0)], 10.0, None, ": point reaches or passes the observer"),
        ([(1.5e308, 1.5e308, 0.0)], INF, None, ": projected point coordinates must be finite"),
    ],
)
def test_binning_point_refusals(points, distance, shell, ending):
    cloud = cloud_of(*zip(*points))
    lo, hi = shell or (None, None)
    with pytest.raises(ValueError) as failure:
        cloud.project_max_radius_per_pa_bin(
            *vecs(AXES),
            **GOOD,
            observer_distance_km=distance,
            raw_radius_min_km=lo,
            raw_radius_max_km=hi,
        )
    assert str(failure.value) == BINNING + ending


def test_projection_refusals():
    O, E, N = vecs(AXES)
    cloud = cloud_of([0.0, 1.0], [0.0, 1.0], [10.0, 0.0])
    for distance, ending in (
        (10.0, ": point reaches or passes the observer"),
        (0.0, ": observer distance must be positive or infinity"),
    ):
        with pytest.raises(ValueError, match="^project_to_sky_plane" + ending + "$"):
            cloud.project_to_sky_plane(O, E, N, distance)
    with pytest.raises(
        ValueError, match="^project_to_sky_plane: sky-basis vectors must be finite$"
    ):
        cloud.project_to_sky_plane(O, vec((NAN, 0, 0)), N)
    with pytest.raises(ValueError, match="projected point coordinates must be finite"):
        cloud_of([NAN], [0.0], [0.0]).project_to_sky_plane(O, E, N)


# ---------------------------------------------------------------------------------------------
# The lock is released and the basis copied


@pytest.fixture(scope="module")
def million():
    return cloud_of(*sphere_points(10**6, seed=21))


def test_binning_reads_a_basis_copied_before_the_lock_is_released(million):
    O, N = vec(AXES[0]), vec(AXES[2])
    east = vec(AXES[1])
    args = (0.0, 360.0, 1.0)

    def run():
        return as_dict(million.project_max_radius_per_pa_bin(O, east, N, *args))

    plus = run()
    east.x = -1.0
    minus = run()
    assert plus != minus
    done = threading.Event()
    flips = [0]

    def flip():
        while not done.is_set():
            east.x = -east.x
            flips[0] += 1

    thread = threading.Thread(target=flip)
    thread.start()
    try:
        results = [run() for _ in range(6)]
    finally:
        done.set()
        thread.join()
    assert flips[0] > 0
    assert all(r == plus or r == minus for r in results)
    east.x = 1.0
    assert other_thread_runs_during(run)


@pytest.fixture(scope="module")
def lock_inputs():
    x, y, z = (list(v) for v in sphere_points(100_000, seed=23))
    cloud = cloud_of(x, y, z)
    pa = cloud.project_to_sky_plane(*vecs(AXES)).pa_deg
    bins = zn.bin_by_position_angle(pa, 0.0, 1.0)
    hull = zn.convex_hull_2d([zn.Point2D(a, b) for a, b in zip(x[:2000], y[:2000])])
    return dict(
        x=x,
        y=y,
        z=z,
        cloud=cloud,
        pa=pa,
        bins=bins,
        hull=hull,
        points=[zn.Point2D(a, b) for a, b in zip(x, y)],
    )


R = zn.Vec3(0.3, 0.4, 0.5)
LOCK_ENTRIES = [
    (
        "project_max_radius_per_pa_bin",
        lambda k: partial(k["cloud"].project_max_radius_per_pa_bin, *vecs(AXES), 0.0, 360.0, 1.0),
        True,
    ),
    (
        "normalize_vectors_bulk",
        lambda k: partial(zn.normalize_vectors_bulk, k["x"], k["y"], k["z"]),
        True,
    ),
    ("dot_product_bulk", lambda k: partial(zn.dot_product_bulk, k["x"], k["y"], k["z"], R), True),
    (
        "cross_product_bulk",
        lambda k: partial(zn.cross_product_bulk, k["x"], k["y"], k["z"], R),
        True,
    ),
    (
        "project_onto_plane_bulk",
        lambda k: partial(zn.project_onto_plane_bulk, k["x"], k["y"], k["z"], R),
        True,
    ),
    (
        "cartesian_to_spherical_bulk",
        lambda k: partial(zn.cartesian_to_spherical_bulk, k["x"], k["y"], k["z"]),
        True,
    ),
    (
        "spherical_to_cartesian_bulk",
        lambda k: partial(zn.spherical_to_cartesian_bulk, k["x"], k["y"], k["z"]),
        True,
    ),
    ("normalize_longitude_bulk", lambda k: partial(zn.normalize_longitude_bulk, k["x"]), True),
    (
        "bin_by_position_angle",
        lambda k: partial(zn.bin_by_position_angle, k["pa"], 10.0, 1.0),
        True,
    ),
    (
        "select_max_radius_per_bin",
        lambda k: partial(zn.select_max_radius_per_bin, k["bins"], k["x"]),
        True,
    ),
    (
        "lexsort_by_bin_and_radius",
        lambda k: partial(zn.lexsort_by_bin_and_radius, k["bins"], k["x"]),
        True,
    ),
    (
        "LolaPointCloud.filter_combined",
        lambda k: partial(k["cloud"].filter_combined, *vecs(AXES), 10.0, 30.0, 100.0),
        False,
    ),
    ("LolaPointCloud.to_spherical", lambda k: k["cloud"].to_spherical, False),
    (
        "LolaPointCloud.project_to_sky_plane",
        lambda k: partial(k["cloud"].project_to_sky_plane, *vecs(AXES)),
        False,
    ),
    ("convex_hull_2d", lambda k: partial(zn.convex_hull_2d, k["points"]), False),
    (
        "ray_hull_intersection",
        lambda k: partial(zn.ray_hull_intersection, k["hull"], 33.0, 0.0),
        False,
    ),
]


@pytest.mark.parametrize("entry, call, releases", LOCK_ENTRIES, ids=[e[0] for e in LOCK_ENTRIES])
def test_which_entries_release_the_interpreter_lock(lock_inputs, entry, call, releases):
    assert entry_releases_the_lock(call(lock_inputs), 6) is releases


# ---------------------------------------------------------------------------------------------
# Python face


def test_record_fields_return_new_lists_and_are_replaced_whole():
    s = cloud_of([0.0], [1.0], [0.0]).to_spherical()
    s.lon_deg.append(5.0)
    assert s.lon_deg == [90.0]
    s.lon_deg = [1, 2.5]
    assert s.lon_deg == [1.0, 2.5]
    r = pa_points(10.0).project_max_radius_per_pa_bin(*vecs(AXES), **GOOD)
    r.point_indices = [7, 8]
    assert r.point_indices == [7, 8]
    with pytest.raises(TypeError):
        r.bin_count = -1
    with pytest.raises(TypeError):
        s.lat_deg = "abc"
    with pytest.raises(TypeError):
        r.bin_indices = [1.5]
    assert r.bin_count == 360 and s.lat_deg == [0.0]


@pytest.mark.parametrize(
    "make",
    [
        lambda: zn.LolaPointCloud([1.0], [2.0], [3.0]),
        lambda: zn.Point2D(1.0, 2.0),
        lambda: zn.LolaPointCloud([1.0], [2.0], [3.0]).to_spherical(),
        lambda: pa_points(1.0).project_to_sky_plane(*vecs(AXES)),
        lambda: pa_points(1.0).project_max_radius_per_pa_bin(*vecs(AXES), **GOOD),
        lambda: zn.select_max_radius_per_bin([1], [2.0]),
        lambda: zn.CubicSmoothingSpline([0.0, 1.0], [0.0, 1.0], 0.0),
    ],
)
def test_pickling_is_refused(make):
    obj = make()
    with pytest.raises(
        TypeError, match=f"cannot pickle '_zuvra_native.{type(obj).__name__}' object"
    ):
        pickle.dumps(obj)


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (
            lambda: zn.LolaPointCloud([1.0, 2.0], [1.0, 2.0], [1.0]),
            ValueError,
            "LolaPointCloud: coordinate vectors must have the same size",
        ),
        (lambda: zn.LolaPointCloud(["a"], [1.0], [1.0]), TypeError, None),
        (
            lambda: zn.LolaPointCloud([1.0], [1.0], [1.0]).filter_by_visibility(
                observer_dir=zn.Vec3(0, 0, 1)
            ),
            TypeError,
            None,
        ),
        (
            lambda: zn.LolaPointCloud([1.0], [1.0], [1.0]).filter_by_radius(None, None, 1.0),
            TypeError,
            None,
        ),
        (lambda: zn.SphericalCoords(), TypeError, None),
        (lambda: zn.SkyPlaneProjection(), TypeError, None),
        (lambda: zn.SkyPlanePaBinMaxima(), TypeError, None),
        (lambda: zn.MaxPerBin(), TypeError, None),
        (lambda: zn.Point2D(x=1.0, y=2.0), TypeError, None),
    ],
)
def test_bad_input(call, kind, message):
    with pytest.raises(kind) as failure:
        call()
    if message is not None:
        assert str(failure.value) == message
