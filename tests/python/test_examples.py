"""The examples as a person runs them, each a subprocess with this module and the repository's
zuvra_support: dates with an offset, dates before 1972 (UT, skyfield's delta-T) against skyfield
at the same UT on JPL DE421, one line and a non-zero status for a bad argument, and the README's
example commands."""

import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("erfa")
pytest.importorskip("de421")
pytest.importorskip("skyfield")
from skyfield import almanac
from skyfield.api import load, load_file
from skyfield.framelib import ecliptic_frame

import _zuvra_native as zn
from zuvra_support.geocentric import write_kernel

ROOT = Path(__file__).resolve().parents[2]
ARCSEC = 1.0 / 3600.0


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """run(script, *args) -> CompletedProcess; the examples share one temporary folder, so that
    their default kernel is written once."""
    folder = tmp_path_factory.mktemp("examples")
    env = dict(os.environ, TMPDIR=str(folder))
    env["PYTHONPATH"] = os.pathsep.join(
        [str(Path(zn.__file__).parent), str(ROOT)] + env.get("PYTHONPATH", "").split(os.pathsep)
    )

    def run(script, *args):
        return subprocess.run(
            [sys.executable, str(ROOT / "examples" / script), *args],
            cwd=ROOT,
            env=env,
            capture_output=True,
            text=True,
            timeout=600,  # a guard against a hang, not a measure
        )

    return run


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    """(timescale, ephemeris) of skyfield reading the DE421 that the examples use."""
    path, name = write_kernel(tmp_path_factory.mktemp("de421"))
    assert name == "de421"
    return load.timescale(builtin=True), load_file(str(path))


def printed(out):
    assert out.returncode == 0, out.stderr
    return out.stdout


CHART_SITE = ["--lat", "52.52", "--lon", "13.405"]


@pytest.mark.parametrize(
    "script, named, utc, shown",
    [
        ("apparent_positions.py", "2026-12-15T19:30+01:00", "2026-12-15T18:30", "18:30:00 UTC"),
        ("apparent_positions.py", "2026-12-15T13:30-05:00", "2026-12-15T18:30Z", "18:30:00 UTC"),
        ("apparent_positions.py", "1900-06-01T13:00+01:00", "1900-06-01T12:00", "12:00:00 UT "),
        ("chart.py", "2026-12-15T19:30+0100", "2026-12-15 18:30", "18:30:00 UTC"),
    ],
)
def test_a_date_with_an_offset_is_the_instant_it_names(run, script, named, utc, shown):
    # Both texts name one instant, so everything printed is the same, its header included.
    site = CHART_SITE if script == "chart.py" else []
    a, b = printed(run(script, *site, named)), printed(run(script, *site, utc))
    assert a == b
    assert shown in a.splitlines()[0]


MOON_LINE = re.compile(r"^Moon\s+(\S+)\s+\d+ \w{3} \S+\s+(\S+)", re.M)


@pytest.mark.parametrize(
    "date, scale",
    [
        ("1900-06-01T12:00", "UT"),
        ("1950-01-01", "UT"),
        ("1969-07-20T20:17", "UT"),
        ("1972-01-01T00:00:10", "UTC"),
        ("2026-12-15T18:30", "UTC"),
        ("2049-12-31T23:00", "UTC"),
    ],
)
def test_moon_matches_skyfield_at_the_same_ut(run, sky, date, scale):
    """The apparent Moon of apparent_positions.py against skyfield's apparent Moon in the true
    ecliptic and equinox of date, at the time skyfield reads as UT1 (before 1972) or UTC with its
    own delta-T and leap seconds, on the same DE421. 1.5": the two precession-nutation models
    differ by milliarcseconds, skyfield's UT1 against the example's by its float rounding; the
    Moon moves 0.55" a second, so TT 1 s wrong fails."""
    out = printed(run("apparent_positions.py", date))
    assert f" {scale} " in out.splitlines()[0]
    lon, lat = (float(v) for v in MOON_LINE.search(out).groups())

    ts, eph = sky
    fields = [int(v) for v in re.split(r"[-T:]", date)] + [0, 0, 0]
    t = (ts.ut1 if scale == "UT" else ts.utc)(*fields[:6])
    sky_lat, sky_lon, _ = (
        eph["earth"].at(t).observe(eph["moon"]).apparent().frame_latlon(ecliptic_frame)
    )
    d_lon = (lon - sky_lon.degrees + 180.0) % 360.0 - 180.0
    offset = math.hypot(d_lon * math.cos(math.radians(lat)), lat - sky_lat.degrees)
    assert offset < 1.5 * ARCSEC


EVENT_LINE = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)  (new|full) moon", re.M)


@pytest.mark.parametrize("year, scale", [(1900, "UT (UT1"), (1971, "UT (UT1"), (2026, "UTC")])
def test_eclipses_phases_match_skyfield_in_ut(run, sky, year, scale):
    """The new and full moons of eclipses.py against skyfield's almanac.moon_phases (apparent
    longitudes of date) on the same DE421, read in the scale the header names: within 2 s, the
    printed second's rounding plus the models' differences (0.5 s measured)."""
    out = printed(run("eclipses.py", str(year)))
    assert f"times {scale}" in out.splitlines()[0]
    ts, eph = sky
    read = ts.ut1 if scale != "UTC" else ts.utc
    times, phases = almanac.find_discrete(
        read(year, 1, 1), read(year + 1, 1, 1), almanac.moon_phases(eph)
    )
    expected = [(t.tt, "new" if p == 0 else "full") for t, p in zip(times, phases) if p in (0, 2)]
    found = [(read(*map(int, m[:6])).tt, m[6]) for m in EVENT_LINE.findall(out)]
    assert [kind for _, kind in found] == [kind for _, kind in expected]
    assert max(abs(a - b) for (a, _), (b, _) in zip(found, expected)) * 86400.0 < 2.0


@pytest.mark.parametrize(
    "script, args, message",
    [
        ("heliacal_rising.py", ["--year", "2200"], "the year 2200 lies outside the coverage"),
        ("heliacal_rising.py", ["--year", "1899"], "the year 1899 lies outside the coverage"),
        ("heliacal_rising.py", ["--year", "abc"], "argument --year: invalid int value: 'abc'"),
        ("lunar_limb_profile.py", ["abc", "3"], "argument lon: invalid float value: 'abc'"),
        ("lunar_limb_profile.py", ["5", "90"], "its latitude inside (-90, 90)"),
        ("apparent_positions.py", ["2026-13-01"], "not a day of the (proleptic Gregorian)"),
        ("apparent_positions.py", ["2026-12-15T24:00"], "not a time of day"),
        ("apparent_positions.py", ["2026-12-15T18:30+24:00"], "not a UTC offset: '+24:00'"),
        ("apparent_positions.py", ["1850-06-01"], "1850-06-01 00:00:00 UT lies outside"),
        ("chart.py", ["yesterday"], "not a date: 'yesterday'"),
        ("chart.py", ["--lat", "91", "2026-12-15"], "latitude must lie strictly between"),
        ("eclipses.py", ["1899"], "the year 1899 lies outside the coverage"),
        ("eclipses.py", ["--kernel", "/nonexistent.bsp"], "cannot use /nonexistent.bsp"),
    ],
)
def test_a_bad_argument_is_one_line_and_a_failure(run, script, args, message):
    out = run(script, *args)
    assert out.returncode != 0
    assert out.stdout == ""
    assert out.stderr.startswith("error: ") and out.stderr.count("\n") == 1, out.stderr
    assert message in out.stderr


def test_heliacal_rising_inside_the_kernel_is_printed_when_the_setting_is_not(run):
    out = printed(run("heliacal_rising.py", "--year", "2199"))
    assert re.search(r"^heliacal_rising\s+2199-0[78]-\d\d \d\d:\d\d UT ", out, re.M)
    assert re.search(
        r"^heliacal_setting\s+not found: its search runs past the end of JPL DE421", out, re.M
    )


# The README's commands of the examples that read dates (lunar_limb_profile.py takes some 10 s for
# its 400000 points; its arguments are read above).
README_COMMANDS = re.findall(
    r"^\./dev python (examples/(?!lunar_limb)\S+)(.*)$", (ROOT / "README.md").read_text(), re.M
)


@pytest.mark.parametrize("script, args", README_COMMANDS)
def test_readme_example_commands_run(run, script, args):
    assert printed(run(Path(script).name, *args.split()))
