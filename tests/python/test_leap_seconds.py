"""Leap-seconds kernel and UTC to TDB seconds past J2000.

Oracles: erfa.dat for TAI - UTC; the ERFA chain utctai, taitt and dtdb for TDB (ERFA's dtdb is the
full Fairhead & Bretagnon series, the kernel's formula its leading term K sin E, so the two differ
by tens of microseconds); spiceypy.str2et, which implements the kernel's own formula, to a
microsecond.
"""

import os
import shutil
import subprocess

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")

from zuvra_testing.harness import other_thread_runs_during, run_child, run_in_fresh_interpreter
from zuvra_testing.lsk import (
    CONSTANTS,
    HEADER,
    LEAP_SECOND_TABLE,
    standard_kernel_text,
    table_lines,
    write_lsk,
)
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients

J2000 = 2451545.0
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]


@pytest.fixture
def standard_lsk(zn, tmp_path):
    zn.load_naif_lsk(path=write_lsk(tmp_path / "naif.tls"))
    return tmp_path / "naif.tls"


def row_jd(date):
    year, month, day = date.split("-")
    return sum(erfa.cal2jd(int(year), MONTHS.index(month) + 1, int(day)))


# Epochs on exact multiples of 1/64 day from 1972 to 2026, on the leap-second dates and in the last
# hour before each.
ON_LEAP_DATES = {row_jd(date) for _, date in LEAP_SECOND_TABLE}
BEFORE_LEAP_DATES = {row_jd(date) - 0.015625 for _, date in LEAP_SECOND_TABLE[1:]}
EPOCHS = sorted(
    {2441317.5 + k * 97.265625 for k in range(0, 205)} | ON_LEAP_DATES | BEFORE_LEAP_DATES
)


def delta_at_of_conversion(zn, jd_utc):
    """TAI - UTC as the conversion used it, from the et formula with the periodic term removed."""
    et = zn.jd_utc_to_et_seconds_past_j2000(jd_utc)
    tt_minus_utc = et - (jd_utc - J2000) * 86400.0 - 32.184
    return round(tt_minus_utc)


def test_delta_at_matches_erfa_dat(zn, standard_lsk):
    for jd in EPOCHS:
        y, m, d, fd = erfa.jd2cal(jd, 0.0)
        assert delta_at_of_conversion(zn, jd) == erfa.dat(y, m, d, fd), jd


def test_utc_to_tdb_matches_erfa_chain(zn, standard_lsk):
    # ERFA stretches a UTC day that ends in a leap second to 86401 s; the kernel's conversion counts
    # days of 86400 s, so the last day before each leap second is left out here.
    worst = 0.0
    for jd in EPOCHS:
        if any(0.0 < leap - jd <= 1.0 for leap in ON_LEAP_DATES):
            continue
        tai = erfa.utctai(jd, 0.0)
        tt = erfa.taitt(*tai)
        # Geocentre: ERFA's topocentric terms vanish with u = v = 0.
        dtdb = erfa.dtdb(tt[0], tt[1], 0.0, 0.0, 0.0, 0.0)
        theirs = ((tt[0] - J2000) + tt[1]) * 86400.0 + dtdb
        worst = max(worst, abs(zn.jd_utc_to_et_seconds_past_j2000(jd) - theirs))
    assert worst < 5e-5


def in_standard_kernel(old, new):
    text = standard_kernel_text()
    assert old in text
    return text.replace(old, new)


ROW_2015, ROW_2017 = "36,   @2015-JUL-1", "37,   @2017-JAN-1"
M = "6.239996D0   1.99096871D-7"
STANDARD = standard_kernel_text()

# The standard kernel as it may be written: every form is read by CSPICE, and must be read to the
# same ephemeris times. (The kernel's bytes are written as they stand, line ends included.)
# fmt: off
KERNEL_FORMS = [
    ("standard", STANDARD),
    # A row's seconds read as the scalar keys read a number: 3.7D1 is 37 (not 3.7).
    ("seconds 3.7D1", in_standard_kernel(ROW_2017, "3.7D1,   @2017-JAN-1")),
    ("seconds 3.7d1", in_standard_kernel(ROW_2017, "3.7d1,   @2017-JAN-1")),
    ("seconds 37D0, 37.0, +36", in_standard_kernel(ROW_2017, "37D0,   @2017-JAN-1").replace(
        "35,   @2012", "35.0,   @2012").replace(ROW_2015, "+36,   @2015-JUL-1")),
    ("tabs", STANDARD.replace("   ", "\t")),
    ("byte order mark", "\ufeff" + STANDARD),
    # Every line end of the three systems.
    ("CR line ends", STANDARD.replace("\n", "\r")),
    ("CR LF line ends", STANDARD.replace("\n", "\r\n")),
    ("CR line ends, seconds 3.7D1", in_standard_kernel(ROW_2017, "3.7D1,   @2017-JAN-1").replace(
        "\n", "\r")),
    ("text after the closing parenthesis", STANDARD.replace("JAN-1 )", "JAN-1 ) from Bulletin C")),
    ("the last rows in a second table by +=", in_standard_kernel(
        ROW_2015 + "\n", ROW_2015 + " )\nDELTET/DELTA_AT        += (")),
    # Every constant in another decimal form of the same value: sign, point, exponent letters.
    ("constants in other decimal forms", STANDARD.replace("32.184", "+3.2184d1").replace(
        "1.657D-3", ".1657E-2").replace("1.671D-2", "1671.e-5").replace(
        "6.239996D0", "6239996D-6").replace("1.99096871D-7", "0.000000199096871")),
    # M's values separated by blanks or commas, the first two used.
    ("M's values separated by a comma", in_standard_kernel(M, "6.239996D0,1.99096871D-7 0.0")),
    ("M's commas doubled, leading and trailing", in_standard_kernel(
        M, ",6.239996D0,,1.99096871D-7,")),
    # Subnormals are numbers; a value below the smallest subnormal reads as zero, as CSPICE reads
    # it (DELTA_T_A and one row's seconds then 0).
    ("subnormal constants", STANDARD.replace("1.657D-3", "4.9e-324").replace(
        "1.671D-2", "1e-310")),
    ("constants below the smallest subnormal", STANDARD.replace("1.657D-3", "1e-400").replace(
        "32.184", "1D-999").replace("1.671D-2", "-1e-400")),
    ("seconds subnormal and below", in_standard_kernel(ROW_2017, "1e-400,   @2017-JAN-1").replace(
        ROW_2015, "4.9e-324,   @2015-JUL-1")),
]
# fmt: on


def utc_stamp(jd):
    """The UTC Julian date `jd` (a multiple of 1/64 day) as a time string for spiceypy.str2et."""
    y, m, d, fd = erfa.jd2cal(jd, 0.0)
    seconds = fd * 86400.0  # exact: fd is a multiple of 1/64 day
    hms = f"{int(seconds // 3600):02d}:{int(seconds % 3600 // 60):02d}:{seconds % 60:09.6f}"
    return f"{y:04d}-{m:02d}-{d:02d}T{hms}"


@pytest.mark.parametrize("text", [f[1] for f in KERNEL_FORMS], ids=[f[0] for f in KERNEL_FORMS])
def test_utc_to_tdb_matches_spice_str2et(zn, spice, tmp_path, text):
    path = tmp_path / "form.tls"
    path.write_bytes(text.encode())
    spice.furnsh(str(path))
    zn.load_naif_lsk(str(path))
    for jd in EPOCHS:
        stamp = utc_stamp(jd)
        assert zn.jd_utc_to_et_seconds_past_j2000(jd) == pytest.approx(
            spice.str2et(stamp), abs=1e-6
        ), stamp


def test_m_values_37_5_are_m0_and_m1_as_cspice_reads_them(zn, spice, tmp_path):
    # ( 37,5 1.99096871D-7 ): M0 = 37 and M1 = 5 rad/s; with M1 = 1.99096871D-7 (the value after
    # the blank) the ephemeris times would be 3.3 ms from CSPICE's. The two sides stop their
    # iterations of the same formula at different distances from its fixed point, which an M1 of
    # 5 rad/s magnifies: 7 us apart, where an M1 of 1.99096871D-7 gives 0.1 us.
    path = write_lsk(tmp_path / "m.tls", in_standard_kernel(M, "37,5 1.99096871D-7"))
    spice.furnsh(path)
    zn.load_naif_lsk(path)
    for jd in EPOCHS:
        stamp = utc_stamp(jd)
        assert zn.jd_utc_to_et_seconds_past_j2000(jd) == pytest.approx(
            spice.str2et(stamp), abs=2e-5
        ), stamp


def made_locale(tmp_path, charmap):
    """A folder for LOCPATH holding de_DE.`charmap`, made by localedef, or a skip."""
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip("localedef (Debian's locales package) is not installed")
    folder = tmp_path / "locales"
    folder.mkdir()
    name = f"de_DE.{charmap}"
    made = subprocess.run(
        [localedef, "-i", "de_DE", "-f", charmap, str(folder / name)],
        capture_output=True,
        text=True,
    )
    # localedef exits 1 when it only warned; the locale is made when its categories are there.
    if not all((folder / name / category).exists() for category in ("LC_CTYPE", "LC_NUMERIC")):
        pytest.skip(f"localedef could not make {name}: {made.stderr.strip()[-200:]}")
    return folder


@pytest.fixture
def comma_decimal_locale(tmp_path):
    """A folder for LOCPATH holding de_DE.UTF-8 (decimal comma)."""
    return made_locale(tmp_path, "UTF-8")


@pytest.fixture
def latin1_locale(tmp_path):
    """A folder for LOCPATH holding de_DE.ISO-8859-1, whose file-system encoding is Latin-1."""
    return made_locale(tmp_path, "ISO-8859-1")


def test_a_comma_decimal_locale_reads_the_same_numbers(zn, standard_lsk, comma_decimal_locale):
    # A program that calls setlocale(LC_ALL, "") under a German LANG, as GUI toolkits do at
    # start-up: strtod would then read 32.184 as 32 and 1.657D-3 as 1 (ET +0.28 s at J2000),
    # and "32,184" as 32.184. The ephemeris times are the C locale's to the bit, and "32,184"
    # stays a number with text after it.
    comma_kernel = write_lsk(
        standard_lsk.parent / "comma.tls", standard_kernel_text().replace("32.184", "32,184")
    )
    out = run_child(
        """
        import locale, sys
        import _zuvra_native as zn
        path, comma_path, *epochs = sys.argv[1:]
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        print(locale.localeconv()["decimal_point"], locale.atof("32,184"))
        zn.load_naif_lsk(path)
        print(*[repr(zn.jd_utc_to_et_seconds_past_j2000(float(jd))) for jd in epochs])
        try:
            zn.load_naif_lsk(comma_path)
        except ValueError as error:
            print(error)
        """,
        str(standard_lsk),
        comma_kernel,
        *[repr(float(jd)) for jd in EPOCHS],
        env_extra={"LOCPATH": str(comma_decimal_locale)},
    )
    if "locale.Error" in out.stderr:
        pytest.skip(f"de_DE.UTF-8 cannot be set: {out.stderr.strip().splitlines()[-1]}")
    assert out.returncode == 0, out.stderr
    decimal_point, ets, refusal = out.stdout.splitlines()
    assert decimal_point == ", 32.184"
    assert ets.split() == [repr(zn.jd_utc_to_et_seconds_past_j2000(jd)) for jd in EPOCHS]
    assert refusal == "Trailing text after the DELTET/DELTA_T_A value in LSK: 32,184"


def test_j2000_with_32_leap_seconds(zn, standard_lsk):
    assert zn.jd_utc_to_et_seconds_past_j2000(jd_utc=J2000) == pytest.approx(
        64.18392728473106, abs=1e-12
    )


def test_path_is_utf8(zn, tmp_path):
    zn.load_naif_lsk(str(write_lsk(tmp_path / "секунды ☾.tls")))
    assert zn.jd_utc_to_et_seconds_past_j2000(J2000) == pytest.approx(64.184, abs=1e-3)


@pytest.mark.skipif(os.name != "posix", reason="file names are bytes on POSIX only")
def test_a_name_written_under_a_latin1_locale_opens(zn, standard_lsk, latin1_locale):
    # Under a Latin-1 locale open() names "München.tls" by the byte 0xfc for the u umlaut (where
    # UTF-8 has two), and the loader reads the file open() wrote: J2000's ET equals the standard
    # kernel's loaded here from an ASCII name. The child's script is Latin-1 text to it (its
    # argument), so the name is written with an escape.
    folder = latin1_locale.parent / "latin1"
    folder.mkdir()
    out = run_child(
        """
        import os, sys
        import _zuvra_native as zn
        from zuvra_testing.lsk import standard_kernel_text
        folder = sys.argv[1]
        name = os.path.join(folder, "M\\u00fcnchen.tls")
        with open(name, "w") as kernel:
            kernel.write(standard_kernel_text())
        print(sys.getfilesystemencoding(), os.listdir(os.fsencode(folder)))
        zn.load_naif_lsk(name)
        print(repr(zn.jd_utc_to_et_seconds_past_j2000(2451545.0)))
        """,
        str(folder),
        env_extra={
            "LOCPATH": str(latin1_locale),
            "LC_ALL": "de_DE.ISO-8859-1",
            "PYTHONUTF8": "0",
            "PYTHONIOENCODING": "utf-8",  # the child's output read back as UTF-8
        },
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "iso8859-1 [b'M\\xfcnchen.tls']",
        repr(zn.jd_utc_to_et_seconds_past_j2000(J2000)),
    ]


def test_rows_apply_from_their_date_on(zn, tmp_path):
    rows = [(10, "1972-JAN-1"), (11, "1972-JUL-1")]
    zn.load_naif_lsk(write_lsk(tmp_path / "k.tls", standard_kernel_text(rows)))
    first = 2441317.5
    assert delta_at_of_conversion(zn, first) == 10
    assert delta_at_of_conversion(zn, first + 1.0) == 10
    assert delta_at_of_conversion(zn, row_jd("1972-JUL-1")) == 11
    with pytest.raises(
        RuntimeError,
        match=r"^Native NAIF LSK time admission does not support "
        r"pre-1972 UTC epochs$",
    ):
        zn.jd_utc_to_et_seconds_past_j2000(first - 1e-6)
    assert zn.jd_utc_to_et_seconds_past_j2000(float("nan")) != zn.jd_utc_to_et_seconds_past_j2000(
        float("nan")
    )


@pytest.mark.parametrize(
    "table, expected_first_seconds",
    [
        # One-line table: one row, and the key after it is read normally.
        ("DELTET/DELTA_AT = ( 10, @1972-JAN-1 )\nDELTET/DELTA_T_A = 40.0\n", 10),
        # Seconds written 1D1: read as the scalar keys read a number, 10.
        ("DELTET/DELTA_AT = ( 1D1, @1972-JAN-1 )\n", 10),
        # A final "-" adds no piece; blank lines inside the table are skipped.
        ("DELTET/DELTA_AT = (\n\n 12, @1972-JAN-1-\n )\n", 12),
        # A later table appends its rows.
        ("DELTET/DELTA_AT = ( 10, @1972-JAN-1 )\nDELTET/DELTA_AT = ( 11, @1972-JUL-1 )\n", 10),
    ],
)
def test_table_layouts(zn, tmp_path, table, expected_first_seconds):
    zn.load_naif_lsk(write_lsk(tmp_path / "k.tls", HEADER + CONSTANTS + table))
    et = zn.jd_utc_to_et_seconds_past_j2000(2441317.5)
    delta_t_a = 40.0 if "DELTA_T_A = 40" in table else 32.184
    assert round(et - (2441317.5 - J2000) * 86400.0 - delta_t_a) == expected_first_seconds
    if table.count("DELTA_AT") == 2:
        assert delta_at_of_conversion(zn, row_jd("1972-JUL-1")) == 11


def test_reload_restores_defaults_and_failed_reload_keeps_kernel(zn, tmp_path):
    no_constants = HEADER + "DELTET/K = 0.0\n" + table_lines()
    zn.load_naif_lsk(write_lsk(tmp_path / "a.tls", no_constants))
    flat = zn.jd_utc_to_et_seconds_past_j2000(J2000)
    assert flat == pytest.approx(64.184, abs=1e-12)
    # Without DELTET/K the default 0.001657 is back, not the previous kernel's 0.
    zn.load_naif_lsk(write_lsk(tmp_path / "b.tls", HEADER + table_lines()))
    assert zn.jd_utc_to_et_seconds_past_j2000(J2000) == pytest.approx(64.18392728473106, abs=1e-12)
    with pytest.raises(RuntimeError):
        zn.load_naif_lsk(write_lsk(tmp_path / "c.tls", HEADER + "DELTET/DELTA_AT = ( 10 )\n"))
    assert zn.jd_utc_to_et_seconds_past_j2000(J2000) == pytest.approx(64.18392728473106, abs=1e-12)


TRAILING_TEXT = "Trailing text after the year or day of NAIF date token in LSK: "
CONSTANT_TRAILING_TEXT = "Trailing text after the %s value in LSK: "


@pytest.mark.parametrize(
    "body, error, message",
    [
        (
            "DELTET/DELTA_AT = ( 10 @1972-JAN-1 )\n",
            RuntimeError,
            "Malformed DELTET/DELTA_AT row in LSK: 10 @1972-JAN-1",
        ),
        (
            "DELTET/DELTA_AT = ( 10, 1972-JAN-1 )\n",
            RuntimeError,
            "Invalid NAIF date token in LSK: 1972-JAN-1",
        ),
        ("DELTET/DELTA_AT = ( 10, @ )\n", RuntimeError, "Invalid NAIF date token in LSK: @"),
        (
            "DELTET/DELTA_AT = ( 10, @1972--JAN-1 )\n",
            RuntimeError,
            "Unsupported NAIF date token format in LSK: @1972--JAN-1",
        ),
        (
            "DELTET/DELTA_AT = ( 10, @1972-Jan-1 )\n",
            RuntimeError,
            "Unsupported NAIF month token in LSK: Jan",
        ),
        ("\\begintext\n", RuntimeError, "NAIF LSK did not provide any DELTET/DELTA_AT entries: "),
        ("DELTET/K = x\n" + table_lines(), ValueError, "invalid stod argument"),
        ("DELTET/M = ( 6.2 )\n" + table_lines(), ValueError, "invalid stod argument"),
        ("DELTET/EB = 1D999\n" + table_lines(), IndexError, "stod argument out of range"),
        ("DELTET/DELTA_AT = ( ten, @1972-JAN-1 )\n", ValueError, "invalid stod argument"),
        ("DELTET/DELTA_AT = ( 10, @AD-JAN-1 )\n", ValueError, "invalid stoi argument"),
        (
            "DELTET/DELTA_AT = ( 10, @1972-JAN-99999999999 )\n",
            IndexError,
            "stoi argument out of range",
        ),
        # Unbalanced parentheses: an open table takes the following lines as rows; a ")" without "("
        # opens a table that gets no row; a second "(" stays in the seconds.
        (
            "DELTET/DELTA_AT = ( 10, @1972-JAN-1\n\\begintext\n",
            RuntimeError,
            "Malformed DELTET/DELTA_AT row in LSK: \\begintext",
        ),
        (
            "DELTET/DELTA_AT = 10, @1972-JAN-1 )\n",
            RuntimeError,
            "NAIF LSK did not provide any DELTET/DELTA_AT entries: ",
        ),
        ("DELTET/DELTA_AT = ( ( 10, @1972-JAN-1 ) )\n", ValueError, "invalid stod argument"),
        # Numbers beyond the double range, of either sign, and a year beyond 32 bits (an exponent
        # below the range reads as zero, in KERNEL_FORMS).
        ("DELTET/DELTA_T_A = -1D999\n" + table_lines(), IndexError, "stod argument out of range"),
        ("DELTET/DELTA_AT = ( 1e999, @1972-JAN-1 )\n", IndexError, "stod argument out of range"),
        (
            "DELTET/DELTA_AT = ( 10, @99999999999-JAN-1 )\n",
            IndexError,
            "stoi argument out of range",
        ),
        # Text after the digits of a year or day (a NUL shown as \x00).
        ("DELTET/DELTA_AT = ( 10, @20l7-JAN-1 )\n", ValueError, TRAILING_TEXT + "@20l7-JAN-1"),
        ("DELTET/DELTA_AT = ( 10, @19x72-JAN-1 )\n", ValueError, TRAILING_TEXT + "@19x72-JAN-1"),
        (
            "DELTET/DELTA_AT = ( 10, @19\x0072-JAN-1 )\n",
            ValueError,
            TRAILING_TEXT + "@19\\x0072-JAN-1",
        ),
        ("DELTET/DELTA_AT = ( 10, @1972-JAN-1st )\n", ValueError, TRAILING_TEXT + "@1972-JAN-1st"),
        # A second value after a scalar constant: CSPICE reads the constant as a vector and uses
        # its first value, so that 32,184 (a decimal comma) is read as 32; refused here.
        *[
            (
                f"{key} = {value}\n" + table_lines(),
                ValueError,
                f"{CONSTANT_TRAILING_TEXT % key}{value}",
            )
            for key, value in [
                ("DELTET/DELTA_T_A", "32,184"),
                ("DELTET/DELTA_T_A", "32.184 1"),
                ("DELTET/DELTA_T_A", "32.184,"),
                ("DELTET/K", "1,657D-3"),
            ]
        ],
    ],
)
def test_malformed_kernels(zn, tmp_path, body, error, message):
    path = write_lsk(tmp_path / "bad.tls", HEADER + body)
    if message.endswith(": "):
        message += path
    with pytest.raises(error) as raised:
        zn.load_naif_lsk(path)
    assert str(raised.value) == message


SECONDS_TRAILING_TEXT = "Trailing text after the seconds of DELTET/DELTA_AT row in LSK: "
ROW_NOT_DECIMAL = "Seconds of DELTET/DELTA_AT row in LSK are not a finite decimal number: "
VALUE_NOT_DECIMAL = "value in LSK is not a finite decimal number: "
NOT_DECIMAL = ["nan", "-NaN", "inf", "-inf", "Infinity", "0x1D", "0x25", "0X1E", "0x1p5"]
NOT_LATER = "DELTET/DELTA_AT row's date is not later than the previous row's in LSK: "

# The standard kernel with its last rows typed wrong or out of order, or with a number in a form
# that is not a finite decimal one: read as the year 20 or 19, as 37 seconds, or with the rows in
# the order given, every epoch after the typo's row would take the wrong TAI - UTC (the conversion
# takes the last row not after the epoch, in file order); read as nan or as 0x1E, every epoch
# would take a NaN or a wrong ephemeris time.
# fmt: off
TABLE_TYPOS = [
    # the standard kernel's text, its replacement, the error and its message
    *[("@2017-JAN-1", token, ValueError, TRAILING_TEXT + token.replace("\x00", "\\x00"))
      for token in ["@20l7-JAN-1", "@19x72-JAN-1", "@19\x0072-JAN-1", "@2017-JAN-1x",
                    "@2017-JAN-1 st"]],
    (ROW_2017, "37x,   @2017-JAN-1", ValueError, SECONDS_TRAILING_TEXT + "37x,   @2017-JAN-1"),
    (ROW_2017, "37 x, @2017-JAN-1", ValueError, SECONDS_TRAILING_TEXT + "37 x, @2017-JAN-1"),
    (ROW_2015 + "\n", ROW_2017 + "\n", RuntimeError, NOT_LATER + ROW_2017),
    (ROW_2017, ROW_2015, RuntimeError, NOT_LATER + ROW_2015),
    (ROW_2017 + " )", ROW_2017 + " )\nDELTET/DELTA_AT += ( 38, @2016-JAN-1 )", RuntimeError,
     NOT_LATER + "38, @2016-JAN-1"),
    # A number that is not a finite decimal one, in a row's seconds and in each constant: the
    # standard conversion alone reads nan and inf, and hexadecimal after the exponent step (0x1D
    # as 0x1E, 30).
    *[(ROW_2017, f"{number},   @2017-JAN-1", ValueError,
       ROW_NOT_DECIMAL + f"{number},   @2017-JAN-1") for number in NOT_DECIMAL],
    *[(value, number, ValueError, f"{key} {VALUE_NOT_DECIMAL}{number}")
      for key, value in [("DELTET/DELTA_T_A", "32.184"), ("DELTET/K", "1.657D-3"),
                         ("DELTET/EB", "1.671D-2"), ("DELTET/M", "6.239996D0"),
                         ("DELTET/M", "1.99096871D-7")]
      for number in NOT_DECIMAL],
    # A constant, or one of M's values, with text after its number: read as the number its text
    # begins with (3, 1, 37, 0, ...), every ephemeris time would be off by up to 31 s.
    *[(value, typed, ValueError, CONSTANT_TRAILING_TEXT % key + typed.replace("\x00", "\\x00"))
      for key, value, typed in [
          ("DELTET/DELTA_T_A", "32.184", "3_7"), ("DELTET/DELTA_T_A", "32.184", "1.0.0"),
          ("DELTET/DELTA_T_A", "32.184", "37 x"), ("DELTET/DELTA_T_A", "32.184", "32.184,x"),
          ("DELTET/DELTA_T_A", "32.184", "3\x007"), ("DELTET/K", "1.657D-3", "1_000.0"),
          ("DELTET/K", "1.657D-3", "1DD1"), ("DELTET/K", "1.657D-3", "0x"),
          ("DELTET/K", "1.657D-3", "1.657-3"), ("DELTET/EB", "1.671D-2", "1.671D-2x"),
          ("DELTET/M", "6.239996D0", "37\x00"), ("DELTET/M", "6.239996D0", "3.7D1x"),
          ("DELTET/M", "6.239996D0", "37/"), ("DELTET/M", "1.99096871D-7", "1.99096871D-7x")]],
    # M's values separated by commas, one of them with text after its number or none at all.
    (M, "6.239996D0,1.99096871D-7x", ValueError,
     CONSTANT_TRAILING_TEXT % "DELTET/M" + "1.99096871D-7x"),
    (M, "6.239996D0;1.99096871D-7", ValueError,
     CONSTANT_TRAILING_TEXT % "DELTET/M" + "6.239996D0;1.99096871D-7"),
    (M, "6.239996D0\x001.99096871D-7", ValueError,
     CONSTANT_TRAILING_TEXT % "DELTET/M" + "6.239996D0\\x001.99096871D-7"),
    (M, "37,x 1.99096871D-7", ValueError, "invalid stod argument"),
    (M, "6.239996D0 1.99096871D-7,0.0,x", ValueError, "invalid stod argument"),
]
# fmt: on


@pytest.mark.parametrize("old, new, error, message", TABLE_TYPOS)
def test_a_typo_in_the_table_is_refused_as_cspice_refuses_it(
    zn, spice, tmp_path, old, new, error, message
):
    # CSPICE refuses each file, at load or (a table out of order) at its first conversion.
    path = write_lsk(tmp_path / "typo.tls", in_standard_kernel(old, new))
    with pytest.raises(spice.utils.exceptions.SpiceyError):
        spice.furnsh(path)
        spice.str2et("2017-06-01")
    with pytest.raises(error) as raised:
        zn.load_naif_lsk(path)
    assert raised.type is error and str(raised.value) == message


def test_missing_file(zn, tmp_path):
    # A name holding a NUL is refused before opening (the file-name table of test_kernel_files).
    with pytest.raises(RuntimeError) as raised:
        zn.load_naif_lsk(str(tmp_path / "absent.tls"))
    assert str(raised.value) == "Could not open NAIF LSK: " + str(tmp_path / "absent.tls")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes on this platform")
def test_load_from_a_fifo_fed_by_another_python_thread(zn, standard_lsk, tmp_path):
    # Opening a FIFO waits for its writer, here a thread of the same interpreter: a load that kept
    # the interpreter lock would wait for ever, so it runs in a child process with a deadline.
    fifo = tmp_path / "fifo.tls"
    os.mkfifo(fifo)
    stdout = run_in_fresh_interpreter(f"""
        import threading
        import _zuvra_native as zn
        from zuvra_testing.lsk import standard_kernel_text

        def feed():
            with open({str(fifo)!r}, "w") as pipe:
                for line in standard_kernel_text().splitlines(keepends=True):
                    pipe.write(line)
                    pipe.flush()

        writer = threading.Thread(target=feed)
        writer.start()
        zn.load_naif_lsk({str(fifo)!r})
        writer.join()
        print(repr(zn.jd_utc_to_et_seconds_past_j2000(2451545.0)))
    """)
    assert float(stdout) == zn.jd_utc_to_et_seconds_past_j2000(2451545.0)


def test_another_thread_runs_during_a_load(zn, tmp_path):
    # A long commentary (some 10 ms of parsing) gives the waiting thread time to be scheduled.
    text = HEADER.replace("\\begindata", "commentary line\n" * 200_000 + "\\begindata")
    path = write_lsk(tmp_path / "long.tls", text + CONSTANTS + table_lines())
    assert other_thread_runs_during(lambda: [zn.load_naif_lsk(path) for _ in range(5)])


def test_conversion_before_any_load_fails():
    # A fresh interpreter: nothing is loaded at start-up.
    stdout = run_in_fresh_interpreter("""
        import _zuvra_native as zn
        try:
            zn.jd_utc_to_et_seconds_past_j2000(2451545.0)
        except RuntimeError as error:
            print(error)
    """)
    assert stdout.strip() == "Native NAIF LSK is not loaded"


def test_binary_kernel_given_as_lsk(zn, tmp_path):
    w = DafWriter()
    w.add_spk_type2(
        1, 0, 1, 0.0, 86400.0, random_chebyshev_coefficients(np.random.default_rng(3), 2, 3, 4)
    )
    path = w.write(tmp_path / "kernel.bsp")
    with pytest.raises(RuntimeError) as raised:
        zn.load_naif_lsk(str(path))
    assert str(raised.value) == "NAIF LSK did not provide any DELTET/DELTA_AT entries: " + str(path)


# Bytes that are not UTF-8 inside quoted file text: each one shows as U+FFFD and the error keeps its
# kind and words; well-formed UTF-8 is kept as it stands, and a NUL shows as \x00 instead of ending
# the message.
@pytest.mark.parametrize(
    "row, message",
    [
        (b"10, @1972-JA\xf1N-1", "Unsupported NAIF month token in LSK: JA\ufffdN"),
        (b"10, @1972-J\xc3\x84N-1", "Unsupported NAIF month token in LSK: J\u00c4N"),
        (b"10, \xf11972-JAN-1", "Invalid NAIF date token in LSK: \ufffd1972-JAN-1"),
        (
            b"10, @1972-JAN-1-\xf1\xbf-2",
            "Unsupported NAIF date token format in LSK: @1972-JAN-1-\ufffd-2",
        ),
        (b"10 @1972-\xffJAN-1", "Malformed DELTET/DELTA_AT row in LSK: 10 @1972-\ufffdJAN-1"),
        (b"10, @1972-JA\x00N-1", "Unsupported NAIF month token in LSK: JA\\x00N"),
        (
            b"10, @1972-JAN-1-\x00\xbf-2",
            "Unsupported NAIF date token format in LSK: @1972-JAN-1-\\x00\ufffd-2",
        ),
    ],
)
def test_quoted_file_text_is_valid_utf8(zn, tmp_path, row, message):
    path = tmp_path / "bad.tls"
    path.write_bytes(HEADER.encode() + b"DELTET/DELTA_AT = ( " + row + b" )\n")
    with pytest.raises(RuntimeError) as raised:
        zn.load_naif_lsk(str(path))
    assert raised.type is RuntimeError and str(raised.value) == message


MIB = 1 << 20


@pytest.mark.parametrize("comment_bytes, loads", [(MIB, True), (MIB + 1, False)])
def test_lines_are_bounded_at_one_mebibyte(zn, tmp_path, comment_bytes, loads):
    """A comment line of exactly 1 MiB is read; one byte more is refused, before the table."""
    path = write_lsk(tmp_path / "k.tls", "x" * comment_bytes + "\n" + standard_kernel_text())
    if loads:
        zn.load_naif_lsk(path)
        return
    with pytest.raises(RuntimeError, match="^NAIF LSK line is too long$"):
        zn.load_naif_lsk(path)


def test_files_without_line_ends_are_refused(zn, tmp_path):
    path = tmp_path / "no_newline.tls"
    path.write_bytes(b"DELTET/DELTA_AT = ( 10, @1972-JAN-1 " + b"\x00" * (3 * MIB))
    for source in (str(path), "/dev/zero"):
        with pytest.raises(RuntimeError, match="^NAIF LSK line is too long$"):
            zn.load_naif_lsk(source)
