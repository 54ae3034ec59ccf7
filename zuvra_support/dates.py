"""The examples' reading and writing of dates, and their time scales.

A date is written ISO-like, `YEAR-MM-DD[THH:MM[:SS[.f]]][OFFSET]`: the calendar is the proleptic
Gregorian one for every year (as `_zuvra_native.julian_day` takes it), years in astronomical
numbering (0 is 1 BC, -1 is 2 BC) and any number of digits, a `T` or a blank before the time, and
an offset `Z`, `+01:00`, `-0530` or `+01` that makes the date the instant it names. A date
without an offset is UTC from 1972-01-01 on and UT (UT1) before, when UTC with its leap seconds
did not yet exist (from 1961 to 1971 it was steered in steps and rates towards UT; its text is
taken as UT here).

TT comes from UTC by the leap-second table (ERFA's `utctai` and `taitt`: TT = UTC + dAT +
32.184 s), and from UT by skyfield's delta-T: the daily IERS values from 1973, the cubic splines
of Morrison, Stephenson, Hohenkerk and Zawilski (2021, their Table S15, 720 BC to AD 2015) before,
and the long-term parabola of Stephenson, Morrison and Hohenkerk (2016), -320 + 32.5 u^2 s with u
in centuries from 1825, outside them, joined to the splines by splines of 800 years. Its
uncertainty is well under a second since about 1900 (timings of lunar occultations, then the IERS
values), grows to seconds and tens of seconds through the telescopic centuries before, and to
minutes in antiquity (the records of ancient eclipses); beyond 720 BC the parabola is an
extrapolation. Each second of delta-T moves the Moon by about half an arcsecond. The same model
turns TT back into UT before 1972, and the leap-second table into UTC after; UT1 after 1972 is TT
minus skyfield's delta-T as well (the IERS values, within 0.9 s of UTC by design).
"""

import datetime as dt
import functools
import math
import re
import warnings
from dataclasses import dataclass

import erfa

import _zuvra_native as zn

SECONDS_PER_DAY = 86400.0
UTC_FROM_JD = 2441317.5  # 1972-01-01 00:00 UTC, from when UTC has whole leap seconds
DATE_PATTERN = re.compile(
    r"(?P<year>[+-]?\d+)-(?P<month>\d\d)-(?P<day>\d\d)"
    r"(?:[T ](?P<hour>\d\d)(?::(?P<minute>\d\d)(?::(?P<second>\d\d(?:\.\d+)?))?)?)?"
    r"(?P<offset>Z|[+-]\d\d(?::?\d\d)?)?"
)
EXAMPLE = "2026-12-15T18:30, 2026-12-15T19:30+01:00 or -0550-01-09T12:00"


@dataclass(frozen=True)
class Instant:
    """An instant as the examples take it: `jd` in its own scale ("UTC" from 1972 on, "UT" before),
    `jd_ut1` (UT1, for the Earth's rotation) and `jd_tt` (TT, for the ephemerides), all Julian
    dates."""

    jd: float
    scale: str
    jd_ut1: float
    jd_tt: float

    def __str__(self):
        return write_date(self.jd, self.scale)

    @property
    def delta_t(self):
        """TT - UT1, seconds."""
        return (self.jd_tt - self.jd_ut1) * SECONDS_PER_DAY


@functools.cache
def _timescale():
    from skyfield.api import load

    return load.timescale(builtin=True)


def _tt_of_utc(jd_utc):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)  # dates past the leap-second table
        return sum(erfa.taitt(*erfa.utctai(jd_utc, 0.0)))


def _utc_of_tt(jd_tt):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        return erfa.taiutc(*erfa.tttai(jd_tt, 0.0))


def ut1_of_tt(jd_tt):
    """UT1 Julian date of a TT one, by skyfield's delta-T."""
    return _timescale().tt_jd(jd_tt).ut1


def delta_t_at(jd_ut1):
    """TT - UT1 in seconds at a UT1 Julian date, by skyfield's delta-T."""
    return _timescale().ut1_jd(jd_ut1).delta_t


def instant(jd):
    """The instant of a Julian date read as UTC from 1972 on and as UT1 before."""
    if jd >= UTC_FROM_JD:
        jd_tt = _tt_of_utc(jd)
        return Instant(jd, "UTC", ut1_of_tt(jd_tt), jd_tt)
    return Instant(jd, "UT", jd, _timescale().ut1_jd(jd).tt)


def instant_of_tt(jd_tt):
    """The instant of a TT Julian date: its UTC from 1972 on, its UT1 before."""
    utc = _utc_of_tt(jd_tt)
    if sum(utc) >= UTC_FROM_JD:
        return Instant(sum(utc), "UTC", ut1_of_tt(jd_tt), jd_tt)
    jd_ut1 = ut1_of_tt(jd_tt)
    return Instant(jd_ut1, "UT", jd_ut1, jd_tt)


def _days_in_month(year, month):
    if month == 2:
        return 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28
    return 30 if month in (4, 6, 9, 11) else 31


def read_date(text):
    """The Instant that a date's text names; ValueError with a one-line message otherwise."""
    found = DATE_PATTERN.fullmatch(text.strip())
    if not found:
        raise ValueError(f"not a date: {text!r} (expected e.g. {EXAMPLE})")
    year, month, day = (int(found[k]) for k in ("year", "month", "day"))
    hour, minute = (int(found[k] or 0) for k in ("hour", "minute"))
    second = float(found["second"] or 0.0)
    offset = found["offset"] or ""
    offset_minutes = 0
    if offset not in ("", "Z"):
        digits = offset[1:].replace(":", "")
        hours, minutes = int(digits[:2]), int(digits[2:] or 0)
        if hours > 23 or minutes > 59:
            raise ValueError(f"not a UTC offset: {offset!r} in {text!r}")
        offset_minutes = (hours * 60 + minutes) * (-1 if offset[0] == "-" else 1)
    if not 1 <= month <= 12 or not 1 <= day <= _days_in_month(year, month):
        raise ValueError(f"not a day of the (proleptic Gregorian) calendar: {text!r}")
    if hour > 23 or minute > 59 or second >= 60.0:
        raise ValueError(f"not a time of day: {text!r}")
    try:
        jd = zn.julian_day(year, month, day, hour + minute / 60.0 + second / 3600.0)
    except (ValueError, OverflowError, TypeError) as error:
        raise ValueError(f"not a date the module takes: {text!r} ({error})") from None
    # An instant written with an offset is an instant of UTC; before 1972 the offset is from UT.
    return instant(jd - offset_minutes / 1440.0)


def now():
    """The instant now, as the system clock gives it (UTC)."""
    t = dt.datetime.now(dt.UTC)
    seconds = t.second + t.microsecond / 1e6
    return instant(zn.julian_day(t.year, t.month, t.day, t.hour + t.minute / 60.0 + seconds / 3600))


def write_date(jd, scale, seconds=True):
    """`YEAR-MM-DD HH:MM[:SS] SCALE` of a Julian date in `scale` ("UTC", else proleptic Gregorian
    from the module's calendar_from_jd), rounded to the second (or to the minute); negative years
    in astronomical numbering with four digits, -0550."""
    unit = 1.0 if seconds else 60.0
    if scale == "UTC":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", erfa.ErfaWarning)
            # ERFA rounds to the second (0) or the minute (-2) and writes a leap second 23:59:60.
            year, month, day, (h, m, s, _) = erfa.d2dtf("UTC", 0 if seconds else -2, jd, 0.0)
    else:
        midnight = math.floor(jd - 0.5) + 0.5
        count = round((jd - midnight) * SECONDS_PER_DAY / unit)
        if count * unit >= SECONDS_PER_DAY:
            midnight, count = midnight + 1.0, 0
        year, month, day, _ = zn.calendar_from_jd(midnight + 0.5)
        total = int(count * unit)
        h, m, s = total // 3600, total // 60 % 60, total % 60
    year_text = f"{year:05d}" if year < 0 else f"{year:04d}"
    clock = f"{h:02d}:{m:02d}:{s:02d}" if seconds else f"{h:02d}:{m:02d}"
    return f"{year_text}-{month:02d}-{day:02d} {clock} {scale}"
