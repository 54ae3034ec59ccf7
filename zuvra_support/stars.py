"""The catalogue place of Sirius that the examples, the benchmarks and the tests share, as
`FixedStarEvaluator` keywords, and its record in libswe's star catalogue format.

Sirius (alpha CMa, HIP 32349): the ICRS place at epoch J2000.0, the proper motions (mas/yr, the one
in right ascension times cos(dec)) and the parallax (mas) of the Hipparcos new reduction (van
Leeuwen 2007, A&A 474, 653), the place carried from the catalogue's epoch J1991.25 to J2000.0; the
radial velocity (km/s) of the Pulkovo compilation (Gontcharov 2006, Astronomy Letters 32, 759); the
visual magnitude V -1.46.
"""

SIRIUS = dict(
    ra_deg=101.28715533,
    dec_deg=-16.71611586,
    pmra_mas=-546.01,
    pmdec_mas=-1223.07,
    parallax=379.21,
    rv=-5.5,
)
SIRIUS_MAGNITUDE = -1.46


def sefstars_record(name, nomenclature, star, magnitude):
    """The sefstars.txt line of a star given as `FixedStarEvaluator` keywords: name, nomenclature,
    frame, RA h,m,s, Dec d,m,s, proper motions (mas/yr), radial velocity (km/s), parallax (mas),
    V."""
    hours = star["ra_deg"] / 15.0
    h, m = int(hours), int(hours * 60.0) % 60
    s = hours * 3600.0 - h * 3600.0 - m * 60.0
    dec = abs(star["dec_deg"])
    d, dm = int(dec), int(dec * 60.0) % 60
    ds = dec * 3600.0 - d * 3600.0 - dm * 60.0
    sign = "-" if star["dec_deg"] < 0.0 else "+"
    return (
        f"{name},{nomenclature},ICRS,{h:02d},{m:02d},{s:08.5f},{sign}{d:02d},{dm:02d},{ds:07.4f},"
        f"{star['pmra_mas']:.2f},{star['pmdec_mas']:.2f},{star['rv']:.2f},{star['parallax']:.2f},"
        f"{magnitude:.2f}"
    )
