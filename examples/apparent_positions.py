"""Apparent geocentric ecliptic places of the Sun, the Moon and the planets at a UTC date.

    ./dev python examples/apparent_positions.py [--kernel PATH] [DATE]

DATE is a UTC date and time such as 2026-12-15T18:30 (default: now). PATH is an SPK kernel with
the layout of JPL's DE kernels (segments 0->1 ... 0->10, 3->301, 3->399, and 1->199, 2->299);
without it, JPL's DE421 is used where the de421 package is installed, otherwise a DE-like kernel
fitted to ERFA's analytic theories (both written into the system's temporary folder on first use;
under ./dev, on every run).

The places are true of date: light time, deflection by the Sun, Jupiter and Saturn, annual
aberration, then IAU 2006/2000A precession-nutation (ERFA's pnm06a) and the true obliquity
(this module's IAU 2006 mean obliquity plus ERFA's nutation in obliquity). Speeds are central
differences over half a day on either side.
"""

import argparse
import datetime as dt
import sys
import warnings
from pathlib import Path

import erfa

import _zuvra_native as zn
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
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("date", nargs="?", help="UTC date and time, ISO 8601 (default: now)")
    parser.add_argument("--kernel", type=Path, help="SPK kernel with the JPL layout")
    args = parser.parse_args(argv)

    try:
        when = dt.datetime.fromisoformat(args.date) if args.date else dt.datetime.now(dt.UTC)
    except ValueError:
        return f"error: not a date: {args.date!r} (expected e.g. 2026-12-15T18:30)"
    hour = when.hour + when.minute / 60.0 + (when.second + when.microsecond / 1e6) / 3600.0
    jd_utc = zn.julian_day(when.year, when.month, when.day, hour)

    opened = open_planetary_kernel(zn, args.kernel)
    if isinstance(opened, str):
        return opened
    handle, public, routes, description = opened

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)  # dates outside ERFA's leap-second table
        jd_tt = sum(erfa.taitt(*erfa.utctai(jd_utc, 0.0)))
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
        return f"error: {when.isoformat()} UTC lies outside the coverage of {description}"

    print(f"{when.isoformat()} UTC = JD {jd_tdb:.6f} TDB, from {description}")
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
