"""Every solar and lunar eclipse of a year, with the new and full moons.

    ./dev python examples/eclipses.py [--kernel PATH] [YEAR]

YEAR defaults to the current year; years before 1 in astronomical numbering (0 is 1 BC), the
calendar proleptic Gregorian. PATH is an SPK kernel with the layout of JPL's DE kernels (segments
0->1 ... 0->10, 3->301, 3->399, 4->499, and 1->199, 2->299); without it, JPL's DE421 is used
where the de421 package is installed, otherwise a DE-like kernel fitted to ERFA's analytic
theories (both written into the system's temporary folder on first use; under ./dev, on every
run).

The searches are global: they list every eclipse seen from somewhere on the Earth, not the local
circumstances of a site. Positions are geometric and geocentric, so the greatest eclipse is the
least separation seen from the Earth's centre (some 40 s from the apparent one). The contacts are
those of the Moon's penumbra with a spherical Earth (solar: within a few minutes of libswe's
global first and last contacts, up to 7 for grazing partial eclipses) or of the Moon with the
Earth's penumbra (lunar). The kind of a solar eclipse (partial, annular, total or hybrid) comes
from the umbral cone at greatest eclipse; it is libswe's for 334 of the 338 eclipses of
1900-2050, two hybrids and two grazing annular eclipses apart. A lunar eclipse is penumbral,
partial or total by the umbral radius at greatest eclipse. The new and full moons are the
instants at which the apparent longitudes of date of the Moon and the Sun (the module's apparent
places: light time, deflection, aberration) differ by 0 or 180 degrees.

Times are UTC from 1972 (from TT by ERFA's leap-second table) and UT (UT1) before, from TT by
skyfield's delta-T model (the splines of Morrison, Stephenson, Hohenkerk and Zawilski 2021 and the
long-term parabola of Stephenson, Morrison and Hohenkerk 2016; uncertain by well under a second in
the 20th century and by minutes in antiquity: see zuvra_support/dates.py); the header line says
which.
"""

import datetime as dt
import math
import sys
from pathlib import Path

import erfa

import _zuvra_native as zn
from zuvra_support.arguments import ArgumentParser
from zuvra_support.dates import instant, instant_of_tt, write_date
from zuvra_support.geocentric import geocentric_evaluators, orientation_of_date
from zuvra_support.kernels import open_planetary_kernel

R_SUN, R_MOON, R_EARTH = 696340.0, 1737.1, 6378.1366  # km


def tt_of(jd_tdb):
    """TT of a TDB Julian date (ERFA's dtdb at the geocentre, under 2 ms)."""
    return jd_tdb - erfa.dtdb(jd_tdb, 0.0, 0.0, 0.0, 0.0, 0.0) / 86400.0


def written(jd_tdb, scale):
    """The time of a TDB Julian date in `scale` (UTC or UT), to the second."""
    when = instant_of_tt(tt_of(jd_tdb))
    return write_date(when.jd if scale == when.scale else when.jd_ut1, scale)[: -len(scale) - 1]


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
    parser = ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("year", nargs="?", type=int, default=dt.date.today().year, help="the year")
    parser.add_argument("--kernel", type=Path, help="SPK kernel with the JPL layout")
    year = parser.parse_args(argv).year
    if not -4000 < year < 10000:
        return f"error: year {year} is outside the range this example handles"

    opened = open_planetary_kernel(zn, parser.parse_args(argv).kernel)
    if isinstance(opened, str):
        return opened
    handle, public, routes, description = opened
    try:
        ev = geocentric_evaluators(zn, handle)
    except KeyError as error:
        return f"error: {description} has no segment {error.args[0][1]} -> {error.args[0][0]}"
    sun, moon = ev["sun"], ev["moon"]
    # The year from its first instant to the next year's, UTC from 1972 and UT before.
    bounds = [instant(zn.julian_day(y, 1, 1)) for y in (year, year + 1)]
    start, end = (zn.TtToTdbEvaluator.convert(b.jd_tt) for b in bounds)
    scale = bounds[0].scale

    try:
        # Two days of margin: a phase refined in ecliptic longitude may move across the year's end.
        phases = zn.find_conjunctions(moon, sun, ev["zero"], start - 2.0, end + 2.0, 1.0)
        solar = zn.find_solar_eclipses(sun, moon, start, end, R_SUN, R_MOON, 1.0)
        lunar = zn.find_lunar_eclipses(sun, moon, start, end, R_SUN, R_MOON, R_EARTH, 1.0)
    except ValueError:
        return f"error: the year {year} lies outside the coverage of {description}"

    planets = zn.NativePlanetaryEvaluator(handle)

    def elongation(t, offset):
        """Moon minus Sun in apparent longitude of date, minus offset, in (-180, 180]."""
        rotation, obliquity = orientation_of_date(zn, tt_of(t))
        (_, s, *_), (_, m, *_) = planets.evaluate_all_planets_apparent_geocentric_ecliptic(
            ["Sun", "Moon"], public, routes, t, obliquity, rotation
        )
        return (m - s - offset + 180.0) % 360.0 - 180.0

    rows = []
    for jd in phases:
        # The frame (equatorial) longitude difference is 0 at a new moon and jumps through 180 at
        # a full moon; each is then refined in apparent ecliptic longitude, where the phases are
        # defined (the apparent Sun trails the geometric one by some 20", the Moon's 40 s).
        new = zn.angular_separation(moon, sun, ev["zero"], jd) < 90.0
        offset = 0.0 if new else 180.0
        try:
            phase = zn.brent_root(lambda t: elongation(t, offset), jd - 0.5, jd + 0.5, 1e-9)
        except ValueError:
            return f"error: a phase of {year} lies outside the coverage of {description}"
        if start <= phase < end:
            rows.append((phase, "new moon" if new else "full moon", None))
    for e in solar:
        rows.append((e.t_mid, f"solar eclipse, {solar_kind(e, sun, moon)}", e))
    for e in lunar:
        rows.append((e.t_mid, f"lunar eclipse, {lunar_kind(e, sun, moon)}", e))

    times = "UTC" if scale == "UTC" else "UT (UT1, from TT by skyfield's delta-T)"
    print(f"{year}, from {description} (geocentric, times {times})")
    print(f"{'greatest':19}  {'event':34} {'first contact':19}  last contact")
    for jd, kind, e in sorted(rows, key=lambda row: row[0]):
        contacts = f"{written(e.t_start, scale)}  {written(e.t_end, scale)}" if e else ""
        print(f"{written(jd, scale)}  {kind:34} {contacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
