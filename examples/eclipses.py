"""Every solar and lunar eclipse of a year, with the new and full moons.

    ./dev python examples/eclipses.py [--kernel PATH] [YEAR]

YEAR defaults to the current year. PATH is an SPK kernel with the layout of JPL's DE kernels
(segments 0->3, 0->4, 0->10, 3->301, 3->399, 4->499); without it, JPL's DE421 is used where the
de421 package is installed, otherwise a DE-like kernel fitted to ERFA's analytic theories (both
written into the system's temporary folder on first use; under ./dev, on every run).

The searches are global: they list every eclipse seen from somewhere on the Earth, not the local
circumstances of a site. Positions are geometric and geocentric, so the greatest eclipse is the
least separation seen from the Earth's centre (some 40 s from the apparent one). The contacts are
those of the Moon's penumbra with a spherical Earth (solar: within a few minutes of libswe's
global first and last contacts, up to 7 for grazing partial eclipses) or of the Moon with the
Earth's penumbra (lunar). The kind of a solar eclipse (partial, annular, total or hybrid) comes
from the umbral cone at greatest eclipse; it is libswe's for 334 of the 338 eclipses of
1900-2050, two hybrids and two grazing annular eclipses apart. A lunar eclipse is penumbral,
partial or total by the umbral radius at greatest eclipse. Times are UTC (ERFA's leap-second table).
"""

import argparse
import datetime as dt
import math
import sys
import warnings
from pathlib import Path

import erfa

import _zuvra_native as zn
from zuvra_support.geocentric import geocentric_evaluators
from zuvra_support.kernels import default_kernel
from zuvra_support.nutation_tables import register_iau2000a

R_SUN, R_MOON, R_EARTH = 696340.0, 1737.1, 6378.1366  # km


def utc(jd_tdb):
    """ISO text of the UTC time of a TDB Julian date, to the second."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        tt = jd_tdb - erfa.dtdb(jd_tdb, 0.0, 0.0, 0.0, 0.0, 0.0) / 86400.0
        y, mo, d, (h, mi, s, _) = erfa.d2dtf("UTC", 0, *erfa.taiutc(*erfa.tttai(tt, 0.0)))
    return f"{y:04d}-{mo:02d}-{d:02d} {h:02d}:{mi:02d}:{s:02d}"


def jd_tdb_of(year):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        tt = sum(erfa.taitt(*erfa.utctai(*erfa.cal2jd(year, 1, 1))))
    return zn.TtToTdbEvaluator.convert(tt)


def semi_angles(sun, moon, jd):
    """Semi-diameters and parallaxes (degrees) of the Sun and the Moon at jd."""
    ds = math.dist(sun.evaluate(jd)[:3], (0, 0, 0))
    dm = math.dist(moon.evaluate(jd)[:3], (0, 0, 0))
    a = lambda r, d: math.degrees(math.asin(r / d))
    return a(R_SUN, ds), a(R_MOON, dm), a(R_EARTH, ds), a(R_EARTH, dm)


def solar_kind(event, sun, moon):
    """The kind of a solar eclipse from the shadow at greatest eclipse. The axis runs from the Sun
    through the Moon; the umbra narrows to its vertex at R_moon * |Moon - Sun| / (R_sun - R_moon)
    beyond the Moon and widens into the antumbra after it. Where the axis meets the Earth, a
    surface point nearer the Moon than the vertex sees a total eclipse, a farther one an annular
    eclipse: at greatest eclipse that point is the nearest of the path, at the path's ends the
    axis grazes the Earth about the plane through its centre, hence a hybrid when the vertex lies
    between the two. Where the axis misses the Earth, the umbra or antumbra may still touch it."""
    s = sun.evaluate(event.t_mid)[:3]
    m = moon.evaluate(event.t_mid)[:3]
    sun_to_moon = [b - a for a, b in zip(s, m)]
    length = math.hypot(*sun_to_moon)
    k = [c / length for c in sun_to_moon]
    along = -sum(a * b for a, b in zip(m, k))  # the Moon's height above the plane, km
    gamma = math.dist(m, [-along * c for c in k]) / R_EARTH  # the axis' distance from the centre
    vertex = R_MOON * length / (R_SUN - R_MOON)  # from the Moon along the axis, km
    if gamma < 1.0:
        nearest = along - R_EARTH * math.sqrt(1.0 - gamma * gamma)
        if nearest >= vertex:
            return "annular"
        return "hybrid" if along > vertex else "total"
    shadow_radius = R_MOON * abs(1.0 - along / vertex)  # umbra or antumbra, in the plane
    if (gamma - 1.0) * R_EARTH < shadow_radius:
        return "total (non-central)" if along < vertex else "annular (non-central)"
    return "partial"


def lunar_kind(event, sun, moon):
    s_sun, s_moon, p_sun, p_moon = semi_angles(sun, moon, event.t_mid)
    umbra = 1.01 * p_moon + p_sun - s_sun
    if event.value + s_moon < umbra:
        return "total"
    if event.value - s_moon < umbra:
        return "partial"
    return "penumbral"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("year", nargs="?", default=str(dt.date.today().year), help="the year")
    parser.add_argument("--kernel", type=Path, help="SPK kernel with the JPL layout")
    args = parser.parse_args(argv)
    try:
        year = int(args.year)
    except ValueError:
        return f"error: not a year: {args.year!r}"
    if not -4000 < year < 10000:
        return f"error: year {year} is outside the range this example handles"

    kernel, description = (args.kernel, str(args.kernel)) if args.kernel else default_kernel()
    try:
        ev = geocentric_evaluators(zn, zn.open_spk_kernel(str(kernel)))
    except RuntimeError as error:
        return f"error: cannot use {kernel} as an SPK kernel: {error}"
    except KeyError as error:
        return f"error: {kernel} has no segment {error.args[0][1]} -> {error.args[0][0]}"
    sun, moon = ev["sun"], ev["moon"]
    start, end = jd_tdb_of(year), jd_tdb_of(year + 1)

    try:
        # Two days of margin: a phase refined in ecliptic longitude may move across the year's end.
        phases = zn.find_conjunctions(moon, sun, ev["zero"], start - 2.0, end + 2.0, 1.0)
        solar = zn.find_solar_eclipses(sun, moon, start, end, R_SUN, R_MOON, 1.0)
        lunar = zn.find_lunar_eclipses(sun, moon, start, end, R_SUN, R_MOON, R_EARTH, 1.0)
    except ValueError:
        return f"error: the year {year} lies outside the coverage of {description}"

    register_iau2000a(zn)

    def elongation(t, offset):
        """Moon minus Sun in true ecliptic longitude of date, minus offset, in (-180, 180]."""
        [m], [s] = (zn.ecliptic_longitude_batch(body, ev["zero"], [t]) for body in (moon, sun))
        return (m - s - offset + 180.0) % 360.0 - 180.0

    rows = []
    for jd in phases:
        # The frame (equatorial) longitude difference is 0 at a new moon and jumps through 180 at
        # a full moon; each is then refined in ecliptic longitude, where the phases are defined.
        new = zn.angular_separation(moon, sun, ev["zero"], jd) < 90.0
        offset = 0.0 if new else 180.0
        phase = zn.brent_root(lambda t: elongation(t, offset), jd - 0.5, jd + 0.5)
        if start <= phase < end:
            rows.append((phase, "new moon" if new else "full moon", None))
    for e in solar:
        rows.append((e.t_mid, f"solar eclipse, {solar_kind(e, sun, moon)}", e))
    for e in lunar:
        rows.append((e.t_mid, f"lunar eclipse, {lunar_kind(e, sun, moon)}", e))

    print(f"{year}, from {description} (geocentric, times UTC)")
    print(f"{'greatest':19}  {'event':34} {'first contact':19}  last contact")
    for jd, kind, e in sorted(rows, key=lambda row: row[0]):
        contacts = f"{utc(e.t_start)}  {utc(e.t_end)}" if e else ""
        print(f"{utc(jd)}  {kind:34} {contacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
