"""Heliacal rising and setting of Sirius (or another bright star) seen from a site.

    ./dev python examples/heliacal_rising.py [--lat 30.0] [--lon 31.2] [--year 2026]

The year is one that the kernel covers from January to the end of the setting's search (1900 to
2199 with DE421; a rising found in a year whose setting runs past the kernel is printed, with one
line for the setting). Times are UT (UT1), in the proleptic Gregorian calendar.

The rising is the first morning, after the star's conjunction with the Sun in that year, on which
the star is west of the Sun and stands above the horizon when the Sun reaches the depression given
by the arcus visionis; the setting is the last such morning before the star passes its opposition
(the search keeps only mornings with the star west of the Sun). Mornings are the site's local mean
mornings.

The star altitude printed is the star's geometric altitude (without refraction) at the instant the
Sun reaches that depression. A morning counts once it is above -0.5667 degrees, the 34 arcminutes
by which refraction lifts a body at the horizon: a star that high is on the horizon as seen. On the
first (and on the last) such morning the star has only just cleared the horizon, so its geometric
altitude is slightly negative: from Cairo in 2026, -0.435 at the rising and -0.290 at the setting.

A star that is seen before its conjunction in ecliptic longitude (far south, or far from the
ecliptic) is reported on the first morning after it, already well up: Sirius from 34 S stands 18.3
to 18.8 degrees high on the morning printed (2026, from 18.4 E to 151.2 E). The Sun comes from the
examples' default kernel (JPL's DE421 where the de421 package is installed, otherwise a DE-like
kernel fitted to ERFA's analytic theories), with annual aberration, the IAU 2000A nutation tables
that skyfield ships, and the delta-T of skyfield's model on the 1st of January of the year (held
for the year's search; see zuvra_support/dates.py for the model and its uncertainty). Sirius's
catalogue place is zuvra_support's.
"""

import sys

import _zuvra_native as zn
from zuvra_support.arguments import ArgumentParser
from zuvra_support.dates import delta_t_at, write_date
from zuvra_support.geocentric import geocentric_evaluators
from zuvra_support.kernels import default_kernel
from zuvra_support.nutation_tables import register_iau2000a
from zuvra_support.stars import SIRIUS, SIRIUS_MAGNITUDE


def main(argv):
    parser = ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lat", type=float, default=30.0, help="geodetic latitude, degrees")
    parser.add_argument("--lon", type=float, default=31.2, help="east longitude, degrees")
    parser.add_argument("--year", type=int, default=2026, help="the year (1900 to 2199)")
    args = parser.parse_args(argv)

    register_iau2000a(zn)
    kernel, description = default_kernel()
    bodies = geocentric_evaluators(zn, zn.open_spk_kernel(str(kernel)))
    earth, sun = bodies["earth"], bodies["sun"]
    star = zn.FixedStarEvaluator(**SIRIUS)

    arcus = zn.arcus_visionis(SIRIUS_MAGNITUDE, 6.5, 0.25)
    start = zn.julian_day(args.year, 1, 1)
    delta_t = delta_t_at(start)
    # Search from the conjunction (the elongation turning negative), so that the star is not already
    # seen on the first morning.
    try:
        elongation = zn.heliacal_signed_elongation(star, sun, start, delta_t, earth)
        for _ in range(366):
            following = zn.heliacal_signed_elongation(star, sun, start + 1.0, delta_t, earth)
            start += 1.0
            if elongation >= 0.0 > following:
                break
            elongation = following
        rising = zn.search_heliacal_rising(
            star, sun, start, args.lat, args.lon, arcus, 366, delta_t, earth
        )
    except ValueError:
        return f"error: the year {args.year} lies outside the coverage of {description}"
    try:
        setting = zn.search_heliacal_setting(
            star,
            sun,
            rising.jd_ut if rising.is_found else start,
            args.lat,
            args.lon,
            arcus,
            366,
            delta_t,
            earth,
        )
    except ValueError:
        setting = None  # the search's year runs past the end of the kernel

    print(
        f"Sirius from {args.lat:+.4f}, {args.lon:+.4f}; arcus visionis {arcus:.1f} degrees; "
        f"{description}"
    )
    for event in (rising, setting):
        if event is None:
            print(
                f"{'heliacal_setting':17} not found: its search runs past the end of {description}"
            )
            continue
        if not event.is_found:
            print(f"{event.event_kind:17} not found within a year")
            continue
        print(
            f"{event.event_kind:17} {write_date(event.jd_ut, 'UT', seconds=False)}"
            f"   elongation {event.elongation:+8.3f}"
            f"   star altitude {event.star_altitude:+7.3f}"
        )
    print(
        f"(star altitude: geometric, with the Sun at -{arcus:.1f}; above -0.567 refraction lifts "
        "the star over the horizon)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
