"""Julian day and calendar date against ERFA's cal2jd and jd2cal (both proleptic Gregorian).

ERFA gives the Julian date as two parts and the day fraction exactly; the module forms one double,
so dates compare exactly and hours to the rounding of a Julian date near 2.4e6 (about 1e-8 h).
"""

import math

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")

RNG = np.random.default_rng(1582)
# Dates from -4000 to 4000 (cal2jd accepts years from -4799), plus month and year boundaries.
DATES = [
    (int(y), int(m), int(d))
    for y, m, d in zip(
        RNG.integers(-4000, 4001, 300), RNG.integers(1, 13, 300), RNG.integers(1, 29, 300)
    )
]
DATES += [
    (1582, 10, 4),
    (1582, 10, 15),
    (1600, 2, 29),
    (1700, 3, 1),
    (1900, 2, 28),
    (2000, 2, 29),
    (2000, 12, 31),
    (2024, 2, 29),
    (-1, 12, 31),
    (0, 1, 1),
    (-4712, 1, 1),
]
HOURS = [0.0, 6.5, 12.0, 23.75]


@pytest.mark.parametrize("date", DATES)
def test_julian_day_matches_erfa_cal2jd(zn, date):
    jd0, jd1 = erfa.cal2jd(*date)
    for hour in HOURS:
        assert zn.julian_day(*date, hour) == pytest.approx(jd0 + jd1 + hour / 24.0, abs=1e-9)
    assert zn.julian_day(*date) == jd0 + jd1


@pytest.mark.parametrize("date", DATES)
def test_calendar_from_jd_matches_erfa_jd2cal(zn, date):
    for hour in HOURS:
        jd = sum(erfa.cal2jd(*date)) + hour / 24.0
        y, m, d, fd = erfa.jd2cal(jd, 0.0)
        year, month, day, h = zn.calendar_from_jd(jd)
        assert (year, month, day) == (y, m, d)
        assert h == pytest.approx(fd * 24.0, abs=1e-8)
        assert isinstance(year, int) and isinstance(h, float)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((2000, 1, 1, 12.0), 2451545.0),
        ((1972, 1, 1), 2441317.5),
        ((1582, 10, 4), 2299149.5),
        ((1582, 10, 15), 2299160.5),
        ((2024, 2, 29), 2460369.5),
        ((2000, 13, 1), 2451910.5),
        ((2000, 0, 1), 2451513.5),
        ((2000, 2, 30), 2451604.5),
        ((-4712, 1, 1, 12.0), 38.0),
    ],
)
def test_julian_day_cases(zn, args, expected):
    assert zn.julian_day(*args) == expected


@pytest.mark.parametrize(
    "jd, expected",
    [
        (2451545.0, (2000, 1, 1, 12.0)),
        (2451604.5, (2000, 3, 1, 0.0)),
        (2299149.5, (1582, 10, 4, 0.0)),
        (2299160.5, (1582, 10, 15, 0.0)),
        (0.0, (-4713, 11, 24, 12.0)),
        (2451545.25, (2000, 1, 1, 18.0)),
        (2451544.5, (2000, 1, 1, 0.0)),
    ],
)
def test_calendar_from_jd_cases(zn, jd, expected):
    assert zn.calendar_from_jd(jd) == expected


def test_keywords_and_non_finite_input(zn):
    assert zn.julian_day(year=2000, month=1, day=1, hour=12.0) == 2451545.0
    assert zn.calendar_from_jd(jd=2451545.0) == (2000, 1, 1, 12.0)
    # Computed through without an error; the integer fields are left unpinned.
    for jd in (math.nan, math.inf, -math.inf, 1e300):
        year, month, day, hour = zn.calendar_from_jd(jd)
        assert all(isinstance(v, int) for v in (year, month, day))
    assert math.isnan(zn.julian_day(2000, 1, 1, math.nan))
    with pytest.raises(TypeError):
        zn.julian_day(2000, 1, 1.5)
