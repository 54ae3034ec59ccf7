"""A century of Sun-Moon conjunction searches and lunar eclipses (1-day step), against skyfield's
find_discrete with almanac.moon_phases, find_discrete on the same geometric longitudes, and
eclipselib.lunar_eclipses, all reading one kernel (DE421 where the de421 package is installed,
else the generated solar-system kernel over its own shorter span). Times are the best of a few
runs; the slow peer runs once.
"""

import tempfile
import time
import warnings

import numpy as np
from skyfield import almanac, eclipselib
from skyfield.searchlib import find_discrete

import _zuvra_native as zn
from zuvra_support.geocentric import SkyfieldGeometry, geocentric_evaluators, write_kernel


def best(function, repeats):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    warnings.simplefilter("ignore")
    path, name = write_kernel(tempfile.mkdtemp(prefix="zuvra-bench-"))
    span = (2433282.5, 2433282.5 + 36525.0) if name == "de421" else (2448000.5, 2448000.5 + 15000.0)
    ev = geocentric_evaluators(zn, zn.open_spk_kernel(str(path)))
    sky = SkyfieldGeometry(path)
    t0, t1 = sky.time(span[0]), sky.time(span[1])
    years = (span[1] - span[0]) / 365.25
    print(f"kernel {name}, {years:.0f} years, step 1 day")

    ours, roots = best(
        lambda: zn.find_conjunctions(ev["moon"], ev["sun"], ev["zero"], *span, 1.0), 5
    )
    phases = almanac.moon_phases(sky.eph)
    peer_phases, _ = best(lambda: find_discrete(t0, t1, phases), 1)

    def geometric(t):
        d = sky.right_ascension("moon", t.tdb) - sky.right_ascension("sun", t.tdb)
        return np.floor((d % 360.0) / 180.0).astype(int)

    geometric.step_days = 1.0
    peer_geometric, (times, _) = best(lambda: find_discrete(t0, t1, geometric), 1)
    assert len(times) == len(roots)
    print(f"find_conjunctions        {ours * 1e3:8.1f} ms  ({len(roots)} roots)")
    print(f"  skyfield moon_phases   {peer_phases * 1e3:8.1f} ms  ratio {peer_phases / ours:6.1f}x")
    print(
        f"  skyfield geometric     {peer_geometric * 1e3:8.1f} ms  "
        f"ratio {peer_geometric / ours:6.1f}x"
    )

    ours, events = best(
        lambda: zn.find_lunar_eclipses(
            ev["sun"], ev["moon"], *span, 696340.0, 1737.1, 6378.1366, 1.0
        ),
        5,
    )
    peer, (times, _, _) = best(lambda: eclipselib.lunar_eclipses(t0, t1, sky.eph), 3)
    print(f"find_lunar_eclipses      {ours * 1e3:8.1f} ms  ({len(events)} eclipses)")
    print(
        f"  skyfield eclipselib    {peer * 1e3:8.1f} ms  ratio {peer / ours:6.1f}x  ({len(times)})"
    )


if __name__ == "__main__":
    main()
