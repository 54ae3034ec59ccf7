"""Apparent geocentric ecliptic places of the ten bodies at one epoch, against skyfield's
apparent positions of the same bodies on the same DE-like kernel (zuvra_support's kernel fitted
to ERFA's theories, written into a temporary folder). Times are the best of several runs.
"""

import math
import tempfile
import time
import warnings
from pathlib import Path

from skyfield.api import load, load_file
from skyfield.framelib import ecliptic_frame

import _zuvra_native as zn
from zuvra_support.solar_system import BODY_ROUTES, planetary_routes, write_solar_system_kernel

SKYFIELD_NAMES = [
    "sun",
    "moon",
    "mercury",
    "venus",
    "mars",
    "jupiter barycenter",
    "saturn barycenter",
    "uranus barycenter",
    "neptune barycenter",
    "pluto barycenter",
]


def best_per_call(function, calls, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        times.append((time.perf_counter() - start) / calls)
    return min(times)


def main():
    warnings.simplefilter("ignore")  # ERFA's "dubious year" warnings while the kernel is fitted
    folder = Path(tempfile.mkdtemp(prefix="zuvra-bench-"))
    path = str(write_solar_system_kernel(folder / "solar_system.bsp"))
    ts = load.timescale(builtin=True)
    eph = load_file(path)
    handle = zn.open_spk_kernel(path)
    public, routes = planetary_routes(handle.catalog())
    evaluator = zn.NativePlanetaryEvaluator(handle)

    jd, step = 2460000.3, 0.5
    orientation = []
    for epoch in (jd, jd - step, jd + step):
        t = ts.tdb_jd(epoch)
        obliquity = math.degrees(t._mean_obliquity_radians + t._nutation_angles_radians[1])
        orientation.append((obliquity, t.M.tolist()))
    bodies = list(BODY_ROUTES)

    def analytic():
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
            bodies, public, routes, jd, orientation[0][0], orientation[0][1]
        )

    def numerical():
        evaluator.evaluate_all_planets_apparent_with_speed(
            bodies,
            public,
            routes,
            jd,
            orientation[0][0],
            orientation[0][1],
            step,
            jd - step,
            orientation[1][0],
            orientation[1][1],
            jd + step,
            orientation[2][0],
            orientation[2][1],
        )

    t = ts.tdb_jd(jd)
    targets = [eph[name] for name in SKYFIELD_NAMES]
    earth = eph["earth"]

    def skyfield():
        observer = earth.at(t)
        for target in targets:
            observer.observe(target).apparent().frame_latlon(ecliptic_frame)

    ours_analytic = best_per_call(analytic, 2000)
    ours_numerical = best_per_call(numerical, 2000)
    theirs = best_per_call(skyfield, 20)
    print(
        f"ten bodies, analytic speed:  zuvra {ours_analytic * 1e6:7.2f} us per call "
        f"(target < 20 us), skyfield {theirs * 1e6:9.1f} us, ratio {theirs / ours_analytic:6.0f}x "
        f"(target 100x)"
    )
    print(
        f"ten bodies, numerical speed: zuvra {ours_numerical * 1e6:7.2f} us per call "
        f"(target < 20 us), skyfield {theirs * 1e6:9.1f} us, ratio {theirs / ours_numerical:6.0f}x "
        f"(target 100x)"
    )


if __name__ == "__main__":
    main()
