"""The solar and lunar eclipses and the new and full moons of a year.

    ./dev python examples/eclipses.py [--kernel PATH] [YEAR]

YEAR defaults to the current year. PATH is an SPK kernel with the layout of JPL's DE kernels
(segments 0->3, 0->10, 3->301, 3->399); without it, JPL's DE421 is used where the de421 package
is installed, otherwise a DE-like kernel fitted to ERFA's analytic theories (both written once
into a temporary folder).

Positions are geometric and geocentric, so the times are those of the greatest phase seen from
the Earth's centre (tens of seconds from the apparent ones), and the solar eclipses listed are
those whose discs overlap there: the central ones and some partial ones, not every partial
eclipse visible somewhere on Earth. Times are UTC (ERFA's leap-second table).
"""

import argparse
import datetime as dt
import math
import sys
import warnings
from pathlib import Path

import erfa

import _zuvra_native as zn
from apparent_positions import default_kernel
from zuvra_support.geocentric import geocentric_evaluators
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
    """Where the discs overlap at the Earth's centre the shadow axis meets the Earth: total or
    annular by the Moon's semi-diameter seen from the surface point nearest the Moon on it."""
    s_sun, _, _, _ = semi_angles(sun, moon, event.t_mid)
    dm = math.dist(moon.evaluate(event.t_mid)[:3], (0, 0, 0))
    gamma = dm * math.sin(math.radians(event.value)) / R_EARTH
    if gamma >= 1.0:
        return "partial"
    from_surface = dm - R_EARTH * math.sqrt(1.0 - gamma * gamma)
    return "total" if math.degrees(math.asin(R_MOON / from_surface)) > s_sun else "annular"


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
            rows.append((phase, "new moon" if new else "full moon", ""))
    for e in solar:
        rows.append((e.t_mid, f"solar eclipse, {solar_kind(e, sun, moon)}",
                     f"contacts {utc(e.t_start)[11:]} - {utc(e.t_end)[11:]}, separation {e.value:.3f} deg"))
    for e in lunar:
        rows.append((e.t_mid, f"lunar eclipse, {lunar_kind(e, sun, moon)}",
                     f"contacts {utc(e.t_start)[11:]} - {utc(e.t_end)[11:]}, separation {e.value:.3f} deg"))

    print(f"{year}, from {description} (geocentric, times UTC)")
    for jd, kind, detail in sorted(rows):
        print(f"{utc(jd)}  {kind:26} {detail}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
