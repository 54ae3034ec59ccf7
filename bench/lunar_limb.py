"""Lunar-limb entries against their numpy, scipy, shapely peers.

Each line prints the time per call of both sides (best of several rounds) and the ratio
peer / ours: above 1 means ours is faster. The PA binning runs once with the threads that
OMP_NUM_THREADS allows and once more in a child process limited to one thread.
"""

import math
import os
import subprocess
import sys
import timeit

import numpy as np
import shapely
from scipy.spatial import ConvexHull

import _zuvra_native as zn

RAD = 57.29577951308232
OBSERVER, EAST, NORTH = (0.0, 0.0, 1.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)


def best(stmt, number=1, repeat=5):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def report(name, ours, peer, peer_name):
    print(
        f"{name:<44} ours {ours * 1e3:9.2f} ms   {peer_name:<26} {peer * 1e3:9.2f} ms"
        f"   ratio {peer / ours:6.2f}",
        flush=True,
    )


def sphere(n, seed=1):
    rng = np.random.default_rng(seed)
    d = rng.normal(size=(n, 3))
    d *= ((1737.4 + rng.uniform(-1.0, 1.0, n)) / np.linalg.norm(d, axis=1))[:, None]
    return d[:, 0].copy(), d[:, 1].copy(), d[:, 2].copy()


def numpy_bin_maxima(x, y, z, lower, upper, width):
    """The same formulas on arrays, maxima by ufunc.at, the lowest index among equal radii."""
    e = (x * EAST[0] + y * EAST[1]) + z * EAST[2]
    n = (x * NORTH[0] + y * NORTH[1]) + z * NORTH[2]
    r = np.hypot(e, n)
    s = np.fmod(np.arctan2(e, n) * RAD, 360.0)
    s = np.where(s < 0.0, s + 360.0, s)
    s = np.where(s >= 360.0, s - 360.0, s)
    k = round((upper - lower) / width)
    wrapped_lower = math.fmod(lower, 360.0)
    wrapped_lower += 360.0 if wrapped_lower < 0.0 else 0.0
    v = s - wrapped_lower
    v = np.where(v < 0.0, v + 360.0, v) + lower
    b = np.floor((v - lower) / width)
    keep = (r != 0.0) & (v >= lower) & (v < upper) & (b < k)
    idx = np.flatnonzero(keep)
    b, r = b[keep].astype(np.intp), r[keep]
    radii = np.full(k, -np.inf)
    np.maximum.at(radii, b, r)
    winners = r == radii[b]
    points = np.full(k, np.iinfo(np.intp).max)
    np.minimum.at(points, b[winners], idx[winners])
    occupied = np.flatnonzero(points != np.iinfo(np.intp).max)
    return occupied, radii[occupied], points[occupied]


def bench_binning(threads_label):
    x, y, z = sphere(10**6)
    cloud = zn.LolaPointCloud(x.tolist(), y.tolist(), z.tolist())
    basis = [zn.Vec3(*v) for v in (OBSERVER, EAST, NORTH)]
    for width in (1.0, 360.0 / 262144):
        got = cloud.project_max_radius_per_pa_bin(*basis, 0.0, 360.0, width)
        bins, radii, points = numpy_bin_maxima(x, y, z, 0.0, 360.0, width)
        assert got.bin_indices == bins.tolist() and got.point_indices == points.tolist()
        ours = best(lambda: cloud.project_max_radius_per_pa_bin(*basis, 0.0, 360.0, width))
        peer = best(lambda: numpy_bin_maxima(x, y, z, 0.0, 360.0, width))
        report(
            f"PA bin maxima 1e6 pts, {round(360 / width)} bins, {threads_label}",
            ours,
            peer,
            "numpy ufunc.at",
        )


def bench_hull():
    xy = np.random.default_rng(2).normal(size=(10**5, 2))
    pts = [zn.Point2D(float(a), float(b)) for a, b in xy]
    ours = best(lambda: zn.convex_hull_2d(pts), number=3)
    peer = best(lambda: ConvexHull(xy), number=3)
    report("convex_hull_2d 1e5 Gaussian Point2D", ours, peer, "scipy ConvexHull (array)")


def shapely_exits(ring, rays):
    """The farthest point of each ray's crossing with the ring, by distance from the origin."""
    exits = []
    for crossing in shapely.intersection(ring, rays):
        coords = shapely.get_coordinates(crossing)
        exits.append(float(np.hypot(coords[:, 0], coords[:, 1]).max()) if len(coords) else -1.0)
    return exits


def bench_ray():
    # A hull of limb points, one per 0.1 deg PA bin, sampled at every bin centre.
    x, y, z = sphere(10**5)
    cloud = zn.LolaPointCloud(x.tolist(), y.tolist(), z.tolist())
    basis = [zn.Vec3(*v) for v in (OBSERVER, EAST, NORTH)]
    limb = cloud.project_max_radius_per_pa_bin(*basis, 0.0, 360.0, 0.1)
    hull = zn.convex_hull_2d([zn.Point2D(x[i], y[i]) for i in limb.point_indices])
    angles = [0.05 + 0.1 * i for i in range(3600)]
    ring = shapely.LinearRing([(p.x, p.y) for p in hull])
    far = 1e4
    rays = shapely.linestrings(
        [
            [(0.0, 0.0), (far * math.sin(math.radians(a)), far * math.cos(math.radians(a)))]
            for a in angles
        ]
    )
    got = [zn.ray_hull_intersection(hull, a, -1.0) for a in angles]
    assert max(abs(g - e) for g, e in zip(got, shapely_exits(ring, rays))) <= 1e-9
    ours = best(lambda: [zn.ray_hull_intersection(hull, a, -1.0) for a in angles])
    peer = best(lambda: shapely_exits(ring, rays))
    report(f"ray_hull_intersection {len(hull)}-gon, 3600 PAs", ours, peer, "shapely.intersection")


def bench_lexsort():
    rng = np.random.default_rng(3)
    bins = rng.integers(-180, 180, 10**6).tolist()
    radii = rng.uniform(1730.0, 1740.0, 10**6).tolist()
    ours = best(lambda: zn.lexsort_by_bin_and_radius(bins, radii))
    peer = best(lambda: np.lexsort((np.asarray(radii), np.asarray(bins, dtype=np.int32))).tolist())
    report("lexsort_by_bin_and_radius 1e6 from lists", ours, peer, "numpy.lexsort + lists")


def main():
    if sys.argv[1:] == ["--binning-only"]:
        bench_binning("1 thread")
        return
    bench_binning(f"{os.environ.get('OMP_NUM_THREADS', os.cpu_count())} threads")
    subprocess.run(
        [sys.executable, __file__, "--binning-only"],
        check=True,
        env=dict(os.environ, OMP_NUM_THREADS="1"),
    )
    bench_hull()
    bench_ray()
    bench_lexsort()


if __name__ == "__main__":
    main()
