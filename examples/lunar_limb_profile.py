"""The raw limb profile of a rough synthetic Moon seen from a given direction.

    ./dev python examples/lunar_limb_profile.py [LON LAT]

LON and LAT (degrees, default 5 and -3) give the sub-observer point in the body-fixed frame, as
the optical libration would. The cloud stands in for a LOLA tile: 400000 points on the 1737.4 km
sphere with a few km of smooth relief. The script keeps the visible half, finds the farthest point
in each 1-degree position-angle bin, builds the convex hull of those limb points and samples the
hull outline, so the relief shows as the profile's departure from the mean radius.
"""

import math

import numpy as np

import _zuvra_native as zn
from zuvra_support.arguments import ArgumentParser

MOON_RADIUS_KM = 1737.4


def rough_moon(n, seed=7):
    rng = np.random.default_rng(seed)
    d = rng.normal(size=(n, 3))
    d /= np.linalg.norm(d, axis=1)[:, None]
    # Relief: a sum of broad bumps and basins, a few km high.
    centres = rng.normal(size=(40, 3))
    centres /= np.linalg.norm(centres, axis=1)[:, None]
    heights = rng.uniform(-4.0, 4.0, 40)
    relief = (heights * np.exp(-((1.0 - d @ centres.T) / 0.05))).sum(axis=1)
    p = d * (MOON_RADIUS_KM + relief)[:, None]
    return p[:, 0].tolist(), p[:, 1].tolist(), p[:, 2].tolist()


def sky_basis(lon_deg, lat_deg):
    """observer_dir towards the sub-observer point, north along the body's +z projected on the
    sky, east completing a left-handed sky frame (east to the left as seen on the sky)."""
    lon, lat = math.radians(lon_deg), math.radians(lat_deg)
    o = np.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)])
    north = np.array([0.0, 0.0, 1.0]) - o[2] * o
    north /= np.linalg.norm(north)
    east = np.cross(o, north)
    return [zn.Vec3(*map(float, v)) for v in (o, east, north)]


def main():
    parser = ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lon", nargs="?", type=float, default=5.0, help="degrees east")
    parser.add_argument("lat", nargs="?", type=float, default=-3.0, help="degrees north")
    args = parser.parse_args()
    if not (math.isfinite(args.lon) and math.isfinite(args.lat) and -90.0 < args.lat < 90.0):
        parser.error("the sub-observer point must be finite, its latitude inside (-90, 90)")
    lon, lat = args.lon, args.lat
    observer_dir, sky_east, sky_north = sky_basis(lon, lat)
    cloud = zn.LolaPointCloud(*rough_moon(400_000))
    visible = cloud.filter_by_visibility(observer_dir)
    profile = visible.project_max_radius_per_pa_bin(
        observer_dir, sky_east, sky_north, 0.0, 360.0, 1.0
    )
    print(
        f"{cloud.size()} points, {visible.size()} visible, "
        f"{len(profile.bin_indices)} of {profile.bin_count} bins occupied"
    )

    sky = visible.project_to_sky_plane(observer_dir, sky_east, sky_north)
    limb = [zn.Point2D(sky.east_km[i], sky.north_km[i]) for i in profile.point_indices]
    hull = zn.convex_hull_2d(limb)
    print(f"hull of the limb points: {len(hull)} vertices")
    print(" PA (deg)   raw max (km)   hull at bin centre (km)   raw max - mean radius (km)")
    for bin_index, centre, radius in zip(
        profile.bin_indices, profile.bin_centers_unwrapped_deg, profile.radii_km
    ):
        if bin_index % 30 == 0:
            outline = zn.ray_hull_intersection(hull, centre, radius)
            print(f"{centre:9.1f} {radius:14.3f} {outline:25.3f} {radius - MOON_RADIUS_KM:28.3f}")


if __name__ == "__main__":
    main()
