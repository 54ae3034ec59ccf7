"""A chart: the angles and the twelve house cusps of each house system for a date and a site, with
the apparent longitudes of the Sun, Moon and planets and the house each one falls in.

    ./dev python examples/chart.py [--lat DEG] [--lon DEG] [--kernel PATH] [DATE]

DATE is read as in examples/apparent_positions.py (default: now): UTC from 1972 on and UT (UT1)
before, unless it carries its offset such as 2026-12-15T19:30+01:00; the calendar proleptic
Gregorian, years before 1 in astronomical numbering. --lat and --lon give the site in degrees,
north and east positive (default: Greenwich, 51.4769 N, 0.0005 W). The kernel is chosen as in
examples/apparent_positions.py. The angles follow the Earth's rotation, UT1 (from 1972, TT minus
skyfield's delta-T, the IERS values); the planets are placed at TT (UTC + dAT + 32.184 s from
1972, UT + skyfield's delta-T before: see zuvra_support/dates.py for the model and its
uncertainty).

The angles come from reduce_local_angles with the IAU 2000A nutation series registered from
skyfield's tables: apparent sidereal time plus the longitude gives ARMC, the true obliquity turns
it into the MC, ascendant, vertex and east point. Placidus has no cusps inside the polar circles
for some ARMCs; the chart says so on its line.
"""

import math
import sys
from pathlib import Path

import _zuvra_native as zn
from zuvra_support.arguments import ArgumentParser, date_argument
from zuvra_support.dates import now
from zuvra_support.geocentric import orientation_of_date
from zuvra_support.kernels import open_planetary_kernel
from zuvra_support.nutation_tables import register_iau2000a
from zuvra_support.solar_system import BODY_ROUTES

SYSTEMS = [
    ("P", "Placidus"),
    ("K", "Koch"),
    ("R", "Regiomontanus"),
    ("C", "Campanus"),
    ("E", "equal"),
    ("W", "whole sign"),
    ("O", "Porphyry"),
]


SIGNS = ["Ari", "Tau", "Gem", "Cnc", "Leo", "Vir", "Lib", "Sco", "Sgr", "Cap", "Aqr", "Psc"]


def zodiac(lon):
    degrees = int(lon % 30.0)
    minutes = (lon % 30.0 - degrees) * 60.0
    return f"{degrees:2d} {SIGNS[int(lon // 30.0) % 12]} {minutes:05.2f}'"


def house_of(lon, cusps):
    """The house (1-12) whose cusp precedes `lon` along the zodiac."""
    for k in range(12):
        start, end = cusps[k], cusps[(k + 1) % 12]
        if (lon - start) % 360.0 < (end - start) % 360.0:
            return k + 1
    return 1


def main(argv):
    parser = ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("date", nargs="?", type=date_argument, help="date and time (default: now)")
    parser.add_argument("--lat", type=float, default=51.4769, help="latitude, degrees north")
    parser.add_argument("--lon", type=float, default=-0.0005, help="longitude, degrees east")
    parser.add_argument("--kernel", type=Path, help="SPK kernel with the JPL layout")
    args = parser.parse_args(argv)
    if not (math.isfinite(args.lat) and -90.0 < args.lat < 90.0):
        return f"error: the latitude must lie strictly between -90 and 90, not {args.lat}"
    if not math.isfinite(args.lon):
        return f"error: the longitude must be a finite number, not {args.lon}"
    when = args.date or now()
    jd_tt = when.jd_tt

    register_iau2000a(zn)
    armc, obliquity, dpsi, mc, asc, vertex, east = zn.reduce_local_angles(
        when.jd_ut1, jd_tt, args.lat, args.lon
    )

    opened = open_planetary_kernel(zn, args.kernel)
    if isinstance(opened, str):
        return opened
    handle, public, routes, description = opened
    rotation, true_obliquity = orientation_of_date(zn, jd_tt)
    try:
        planets = zn.NativePlanetaryEvaluator(
            handle
        ).evaluate_all_planets_apparent_geocentric_ecliptic(
            list(BODY_ROUTES),
            public,
            routes,
            zn.TtToTdbEvaluator.convert(jd_tt),
            true_obliquity,
            rotation,
        )
    except ValueError:
        return f"error: {when} lies outside the coverage of {description}"

    print(f"{when} at {args.lat:.4f} N, {args.lon:.4f} E; planets from {description}")
    print(
        f"ARMC {armc:.6f}   true obliquity {obliquity:.6f}   "
        f'nutation in longitude {dpsi * 3600:+.3f}"'
    )
    for name, value in (("Ascendant", asc), ("MC", mc), ("Vertex", vertex), ("East point", east)):
        print(f"  {name:<11} {value:11.6f}  {zodiac(value)}")

    houses = {}
    print("\nCusps 1-12:")
    for code, name in SYSTEMS:
        try:
            cusps = zn.calculate_houses_cusps(armc, obliquity, args.lat, asc, mc, code)
        except ValueError as error:
            print(f"  {name:<13} none at this latitude and time ({error})")
            continue
        houses[code] = cusps
        print(f"  {name:<13} " + " ".join(f"{c:6.2f}" for c in cusps))

    print("\n" + f"{'body':8} {'longitude':>11} {'':12} " + " ".join(f"{c:>3}" for c in houses))
    for name, lon, *_ in planets:
        print(
            f"{name:8} {lon:11.6f} {zodiac(lon):12} "
            + " ".join(f"{house_of(lon, cusps):3d}" for cusps in houses.values())
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
