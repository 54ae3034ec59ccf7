"""Apparent geocentric ecliptic places of the Sun, the Moon and the planets at a date.

    ./dev python examples/apparent_positions.py [--kernel PATH] [DATE]

DATE is a date and time such as 2026-12-15T18:30 (default: now): UTC from 1972 on and UT (UT1)
before, or the instant it names with an offset (2026-12-15T19:30+01:00, or Z); years before 1 in
astronomical numbering (-0550-01-09 is 551 BC), the calendar proleptic Gregorian throughout. TT is
UTC + dAT + 32.184 s by ERFA's leap-second table from 1972, UT + delta-T by skyfield's model
before (the IERS values, the splines of Morrison, Stephenson, Hohenkerk and Zawilski 2021 and the
long-term parabola of Stephenson, Morrison and Hohenkerk 2016; uncertain by well under a second in
the 20th century, minutes in antiquity: see zuvra_support/dates.py). The first line of the output
gives the instant, its scale and delta-T. PATH is an SPK kernel with
the layout of JPL's DE kernels (segments 0->1 ... 0->10, 3->301, 3->399, and 1->199, 2->299);
without it, JPL's DE421 is used where the de421 package is installed, otherwise a DE-like kernel
fitted to ERFA's analytic theories (both written into the system's temporary folder on first use;
under ./dev, on every run).

The places are true of date: light time, deflection by the Sun, Jupiter and Saturn, annual
aberration, then IAU 2006/2000A precession-nutation (ERFA's pnm06a) and the true obliquity
(this module's IAU 2006 mean obliquity plus ERFA's nutation in obliquity). Speeds are central
differences over half a day on either side.
"""

import sys
from pathlib import Path

import _zuvra_native as zn
from zuvra_support.arguments import ArgumentParser, date_argument
from zuvra_support.dates import now
from zuvra_support.geocentric import orientation_of_date
from zuvra_support.kernels import open_planetary_kernel
from zuvra_support.solar_system import BODY_ROUTES

RATE_STEP_DAYS = 0.5
AU_KM = 149597870.7
SIGNS = ["Ari", "Tau", "Gem", "Cnc", "Leo", "Vir", "Lib", "Sco", "Sgr", "Cap", "Aqr", "Psc"]


def zodiac(lon):
    degrees = int(lon % 30.0)
    minutes = (lon % 30.0 - degrees) * 60.0
    return f"{degrees:2d} {SIGNS[int(lon // 30.0) % 12]} {minutes:05.2f}'"


def main(argv):
    parser = ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("date", nargs="?", type=date_argument, help="date and time (default: now)")
    parser.add_argument("--kernel", type=Path, help="SPK kernel with the JPL layout")
    args = parser.parse_args(argv)
    when = args.date or now()

    opened = open_planetary_kernel(zn, args.kernel)
    if isinstance(opened, str):
        return opened
    handle, public, routes, description = opened

    jd_tt = when.jd_tt
    jd_tdb = zn.TtToTdbEvaluator.convert(jd_tt)
    centre, minus, plus = (orientation_of_date(zn, jd_tt + k * RATE_STEP_DAYS) for k in (0, -1, 1))

    evaluator = zn.NativePlanetaryEvaluator(handle)
    try:
        rows = evaluator.evaluate_all_planets_apparent_with_speed(
            list(BODY_ROUTES),
            public,
            routes,
            jd_tdb,
            centre[1],
            centre[0],
            RATE_STEP_DAYS,
            jd_tdb - RATE_STEP_DAYS,
            minus[1],
            minus[0],
            jd_tdb + RATE_STEP_DAYS,
            plus[1],
            plus[0],
        )
    except ValueError:
        return f"error: {when} lies outside the coverage of {description}"

    print(f"{when} (delta-T {when.delta_t:.1f} s) = JD {jd_tdb:.6f} TDB, from {description}")
    print(
        f"{'body':8} {'longitude':>11} {'':12} {'latitude':>10} {'distance (AU)':>14} "
        f"{'speed (deg/d)':>14}"
    )
    for name, lon, lat, dist, speed, retrograde in rows:
        print(
            f"{name:8} {lon:11.6f} {zodiac(lon):12} {lat:+10.6f} {dist / AU_KM:14.9f} "
            f"{speed:+14.6f}{' R' if retrograde else ''}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
