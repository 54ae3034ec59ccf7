"""find_sun_at_alt against skyfield's almanac.find_risings, search_heliacal_rising against libswe's
swe_heliacal_ut, and the cost of target_topocentric_altitude, on the solar-system kernel of the
tests (ERFA theories) with the IAU 2000A tables registered."""

import os
import tempfile
import time

import _zuvra_native as zn
from zuvra_support.geocentric import geocentric_evaluators
from zuvra_support.libswe import LIBSWE_PATH, LibSwe
from zuvra_support.nutation_tables import register_iau2000a
from zuvra_support.solar_system import write_solar_system_kernel
from zuvra_support.stars import SIRIUS, SIRIUS_MAGNITUDE, sefstars_record

JD_2026_05_29 = 2461189.5
LAT, LON = 30.0, 31.2
SEFSTARS = sefstars_record("Sirius", "alCMa", SIRIUS, SIRIUS_MAGNITUDE)


def best(fn, repeats=5):
    """Best of `repeats` runs of fn(), seconds."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def evaluators(path):
    handle = zn.open_spk_kernel(str(path))
    bodies = geocentric_evaluators(zn, handle)
    return handle, bodies["earth"], bodies["sun"]


def sun_at_altitude(path, sun, earth):
    from skyfield import almanac
    from skyfield.api import load, load_file, wgs84

    ts = load.timescale(builtin=True)
    eph = load_file(str(path))
    observer = eph["earth"] + wgs84.latlon(LAT, LON)
    start, end = ts.ut1_jd(JD_2026_05_29), ts.ut1_jd(JD_2026_05_29 + 1.0)
    delta_t = float(start.delta_t)
    days = [JD_2026_05_29 + k for k in range(365)]
    k = [0]

    def one_morning():  # a new day each call, so that no memo answers
        k[0] += 1
        zn.find_sun_at_alt(sun, days[k[0] % 365], LAT, LON, -10.0, True, delta_t, earth)

    ours = best(lambda: [one_morning() for _ in range(50)]) / 50
    theirs = best(
        lambda: almanac.find_risings(observer, eph["sun"], start, end, horizon_degrees=-10.0)
    )
    print(
        f"find_sun_at_alt, one morning: {ours * 1e3:7.3f} ms   skyfield find_risings (one day): "
        f"{theirs * 1e3:7.3f} ms   ratio {theirs / ours:6.1f}x faster (target 20x)"
    )
    year = best(
        lambda: [zn.find_sun_at_alt(sun, d, LAT, LON, -10.0, True, delta_t, earth) for d in days],
        repeats=3,
    )
    year_end = ts.ut1_jd(JD_2026_05_29 + 365.0)
    sky_year = best(
        lambda: almanac.find_risings(observer, eph["sun"], start, year_end, horizon_degrees=-10.0),
        repeats=3,
    )
    print(
        f"every morning of a year: {year * 1e3:7.1f} ms ({year / 365 * 1e6:6.1f} us/event)   "
        f"skyfield one call: {sky_year * 1e3:7.1f} ms ({sky_year / 365 * 1e6:6.1f} us/event)   "
        f"ratio {sky_year / year:5.2f}"
    )


def heliacal(sun, earth):
    star = zn.FixedStarEvaluator(**SIRIUS)
    ours = best(
        lambda: zn.search_heliacal_rising(
            star, sun, JD_2026_05_29, LAT, LON, 10.0, 365, earth_eval=earth
        )
    )
    if not os.path.exists(LIBSWE_PATH):
        print(f"search_heliacal_rising: {ours * 1e3:7.2f} ms   (libswe not installed)")
        return
    swe = LibSwe(LIBSWE_PATH)
    with tempfile.TemporaryDirectory() as folder:
        swe.use_star_catalog(folder, [SEFSTARS])
        theirs = best(lambda: swe.heliacal_rising(JD_2026_05_29, LAT, LON, "Sirius"))
        swe.close()
    print(
        f"search_heliacal_rising, Sirius from 2026-05-29: {ours * 1e3:7.2f} ms   "
        f"libswe swe_heliacal_ut: {theirs * 1e3:7.2f} ms   ratio {theirs / ours:5.2f}x "
        f"(target >= 1)"
    )


def altitude(sun, earth):
    epochs = [JD_2026_05_29 + k * 0.001 for k in range(20000)]
    new = best(
        lambda: [
            zn.target_topocentric_altitude(sun, jd, LAT, LON, earth_eval=earth) for jd in epochs
        ],
        repeats=3,
    ) / len(epochs)
    same = best(
        lambda: [
            zn.target_topocentric_altitude(sun, JD_2026_05_29, LAT, LON, earth_eval=earth)
            for _ in epochs
        ],
        repeats=3,
    ) / len(epochs)
    print(
        f"target_topocentric_altitude: new epoch {new * 1e6:6.2f} us (target < 20), "
        f"repeated epoch {same * 1e6:6.2f} us (target 1)"
    )


def main():
    register_iau2000a(zn)
    with tempfile.TemporaryDirectory() as folder:
        path = write_solar_system_kernel(os.path.join(folder, "solar_system.bsp"))
        _, earth, sun = evaluators(path)
        sun_at_altitude(path, sun, earth)
        heliacal(sun, earth)
        altitude(sun, earth)


if __name__ == "__main__":
    main()
