"""DAF catalogs, SPK segment payloads and the module-level segment loader, on kernels written by the
test writer and checked against jplephem's DAF and SPK readers (types 2 and 3, both byte orders)."""

import math
import os
import pathlib
import re
import resource

import numpy as np
import pytest

pytest.importorskip("jplephem")
from jplephem.daf import DAF
from jplephem.spk import SPK

import _zuvra_native as zn
from zuvra_testing.harness import run_child
from zuvra_testing.kernel_files import (
    et_to_jd,
    padded_to_whole_records,
    patch_double,
    patch_i32,
    patch_u32,
    write_type2_kernel,
)
from zuvra_testing.lsk import write_lsk
from zuvra_support.daf_writer import (
    FTPSTR,
    FTPSTR_OFFSET,
    DafWriter,
    fit_chebyshev_records,
    random_chebyshev_coefficients,
    record_offset,
    word_offset,
)

DAY = 86400.0
RNG = np.random.default_rng(20261215)


def coefficients(records, components, count, scale=1e6, rng=RNG):
    return random_chebyshev_coefficients(rng, records, components, count, scale)


def spk_writer(little_endian=True, locidw="DAF/SPK", summaries_per_record=None, segments=7, seed=1):
    """A kernel of several type-2 and type-3 segments spread over several summary records."""
    rng = np.random.default_rng(seed)
    w = DafWriter(
        locidw=locidw, little_endian=little_endian, summaries_per_record=summaries_per_record
    )
    for k in range(segments):
        if k % 3 == 2:
            w.add_spk_type3(
                300 + k,
                3,
                1,
                -4 * DAY * k,
                4 * DAY,
                coefficients(3, 6, 6, 1e4, rng),
                name=b"type 3 segment %d" % k,
            )
        else:
            w.add_spk_type2(
                k + 1,
                0,
                1,
                8 * DAY * k,
                8 * DAY,
                coefficients(4, 3, 11, 1e6, rng),
                name=b"type 2 segment %d" % k,
            )
    return w


def jplephem_summaries(path):
    with open(path, "rb") as f:
        daf = DAF(f)
        return [(name, tuple(values)) for name, values in daf.summaries()], daf


# ---------------------------------------------------------------------------------------------
# Catalogs


@pytest.mark.parametrize("little_endian", [True, False])
@pytest.mark.parametrize("locidw", ["DAF/SPK", "NAIF/DAF"])
@pytest.mark.parametrize("per_record", [1, 3, 25])
def test_catalog_matches_jplephem(tmp_path, little_endian, locidw, per_record):
    path = spk_writer(little_endian, locidw, per_record).write(tmp_path / "k.bsp")
    expected, daf = jplephem_summaries(path)
    catalog = zn.read_daf_catalog(str(path))
    assert list(catalog) == [
        "locidw",
        "locfmt",
        "nd",
        "ni",
        "fward",
        "bward",
        "free",
        "little_endian",
        "summaries",
    ]
    assert all(list(s) == ["name", "descriptor"] for s in catalog["summaries"])
    assert catalog["locidw"] == locidw
    assert catalog["locfmt"] == ("LTL-IEEE" if little_endian else "BIG-IEEE")
    assert catalog["little_endian"] is little_endian
    assert (catalog["nd"], catalog["ni"]) == (2, 6)
    assert (catalog["fward"], catalog["bward"], catalog["free"]) == (daf.fward, daf.bward, daf.free)
    assert [(s["name"], s["descriptor"]) for s in catalog["summaries"]] == expected
    first = catalog["summaries"][0]["descriptor"]
    assert [type(v) for v in first] == [float, float] + [int] * 6


@pytest.mark.parametrize("little_endian", [True, False])
def test_the_writer_against_jplephem_and_numpy(tmp_path, little_endian):
    """The writer alone: jplephem reads back the series that numpy evaluates from the inputs."""

    def orbit(t):
        return np.stack([4e8 * np.cos(t / 3e6), 4e8 * np.sin(t / 3e6), 1e7 * np.cos(t / 7e6)])

    segments = [
        dict(
            target=t,
            centre=0,
            frame=1,
            init=-16 * DAY * t,
            intlen=8 * DAY * t,
            coefficients=fit_chebyshev_records(orbit, -16 * DAY * t, 8 * DAY * t, 5, 12),
        )
        for t in range(1, 11)
    ]
    path = write_type2_kernel(tmp_path / "k.bsp", segments, little_endian, summaries_per_record=4)
    kernel = SPK.open(str(path))
    assert [(s.center, s.target) for s in kernel.segments] == [(0, t) for t in range(1, 11)]
    for segment, given in zip(kernel.segments, segments):
        for fraction in (0.2, 1.5, 4.9):
            record, s = int(fraction), 2 * (fraction % 1) - 1
            t = given["init"] + given["intlen"] * fraction
            expected = np.polynomial.chebyshev.chebval(s, given["coefficients"][record].T)
            position = segment.compute(2451545.0, t / DAY)  # the part in days carries the seconds
            assert np.allclose(position, expected, rtol=0, atol=1e-6)  # ulps of sums of 4e8 km
            assert np.allclose(position, orbit(t), rtol=0, atol=1e-2)
    kernel.close()


def test_byte_orders_give_equal_catalogs(tmp_path):
    little = zn.read_daf_catalog(str(spk_writer(True).write(tmp_path / "le.bsp")))
    big = zn.read_daf_catalog(str(spk_writer(False).write(tmp_path / "be.bsp")))
    for key in ("locfmt", "little_endian"):
        assert little.pop(key) != big.pop(key)
    assert little == big


@pytest.mark.parametrize("nd, ni, fit", [(2, 6, 25), (2, 5, 25), (1, 1, 62), (124, 1, 1)])
def test_summaries_per_record_follow_the_summary_size(tmp_path, nd, ni, fit):
    w = DafWriter(locidw="DAF/TEST", nd=nd, ni=ni)
    for k in range(fit + 1):
        w.add_array([float(k)] * nd, [k] * ni, [1.0], raw=True)
    path = w.write(tmp_path / "k.daf")
    layout = w.layout()
    assert len(layout.summary_records) == 2
    catalog = zn.read_daf_catalog(str(path))
    assert [s["descriptor"] for s in catalog["summaries"]] == [
        tuple([float(k)] * nd + [k] * ni) for k in range(fit + 1)
    ]


def test_names_are_trimmed_of_blanks_only(tmp_path):
    w = DafWriter()
    for name in (b"  two leading", b"", b"nul\x00inside", b"\tTab "):
        w.add_spk_type2(1, 0, 1, 0.0, DAY, coefficients(1, 3, 2), name=name)
    names = [s["name"] for s in zn.read_daf_catalog(str(w.write(tmp_path / "k.bsp")))["summaries"]]
    assert names == [b"two leading", b"", b"nul\x00inside", b"\tTab"]


def test_empty_chains(tmp_path):
    w = DafWriter()
    w.add_spk_type2(1, 0, 1, 0.0, DAY, coefficients(1, 3, 2))
    data = bytearray(w.to_bytes())
    patch_double(data, record_offset(w.layout().summary_records[0]) + 16, 0.0)  # NSUM = 0
    (tmp_path / "nsum0.bsp").write_bytes(data)
    patch_u32(data, 76, 0)  # FWARD = 0
    (tmp_path / "fward0.bsp").write_bytes(data)
    for name in ("nsum0.bsp", "fward0.bsp"):
        assert zn.read_daf_catalog(str(tmp_path / name))["summaries"] == []


@pytest.mark.parametrize("little_endian", [True, False])
@pytest.mark.parametrize("per_record", [1, 3])
def test_a_last_name_record_of_1000_bytes_is_read(tmp_path, little_endian, per_record):
    """NAIF's toolkit ends a kernel whose last summary record is full with an empty summary record
    and a name record of 1000 bytes."""
    w = spk_writer(little_endian, summaries_per_record=per_record, segments=6)
    w.toolkit_chain_end = True
    path = w.write(tmp_path / "k.bsp")
    assert path.stat().st_size % 1024 == 1000
    expected, _ = jplephem_summaries(path)
    assert [
        (s["name"], s["descriptor"]) for s in zn.read_daf_catalog(str(path))["summaries"]
    ] == expected
    handle = zn.open_spk_kernel(str(path))
    kernel = SPK(DAF(padded_to_whole_records(path)))
    for array, segment in zip(w.arrays, kernel.segments):
        jd = et_to_jd(array.doubles[0]) + 1.25
        values = segment.compute(jd)
        assert handle.segment_position(
            array.start_i, array.end_i, array.ints[3], jd
        ) == pytest.approx(values[:3], rel=0, abs=1e-8)
    kernel.close()


@pytest.mark.parametrize("kept, reads", [(80, True), (79, False), (0, False)])
def test_a_short_last_name_record_must_hold_its_names(tmp_path, kept, reads):
    """The file ends `kept` bytes into the name record of its last summary record, which holds two
    names of 40 bytes."""
    w, data = sound_kernel()
    path = tmp_path / "cut.bsp"
    path.write_bytes(data[: record_offset(w.layout().summary_records[-1] + 1) + kept])
    if reads:
        assert len(zn.read_daf_catalog(str(path))["summaries"]) == 4
    else:
        for call in (zn.read_daf_catalog, zn.open_spk_kernel):
            with pytest.raises(RuntimeError, match="^failed to read full DAF record$"):
                call(str(path))


# ---------------------------------------------------------------------------------------------
# Malformed files: one table, each failing at once with its own message and kind, in bounded
# memory. Container damage fails the catalog readers; segment damage fails the loads of that
# segment (through a handle and through the module loader) and leaves the other segments readable.


def sound_kernel():
    """Segments 0 (type 2), 1 (type 13), 2 (type 3), 3 (type 2); two summaries per record."""
    rng = np.random.default_rng(5)
    w = DafWriter(summaries_per_record=2)
    w.add_spk_type2(1, 0, 1, 0.0, 8 * DAY, coefficients(4, 3, 11, rng=rng))
    w.add_spk_type13(301, 3, 1, np.arange(10) * 3600.0, rng.normal(size=(10, 6)) * 1e3, 3)
    w.add_spk_type3(2, 0, 1, 0.0, 4 * DAY, coefficients(3, 6, 6, rng=rng))
    w.add_spk_type2(3, 0, 1, 0.0, 8 * DAY, coefficients(4, 3, 11, rng=rng))
    return w, bytearray(w.to_bytes())


def damage(*changes):
    def make():
        w, data = sound_kernel()
        for change in changes:
            result = change(w, data)
            data = data if result is None else result
        return bytes(data)

    return make


def summary_offset(w, index):
    """Byte offset of summary `index` (two per summary record)."""
    return record_offset(w.layout().summary_records[index // 2]) + 24 + (index % 2) * 40


def head(text):
    return lambda w, d: d.__setitem__(slice(0, 8), text.ljust(8, b" "))


def locfmt(text):
    return lambda w, d: d.__setitem__(slice(88, 96), text)


def file_u32(offset, value):
    return lambda w, d: patch_u32(d, offset, value)


def control(field, value, record=0):
    """NEXT (0), PREV (1) or NSUM (2) of a summary record; `value` may depend on the layout."""

    def change(w, d):
        v = value(w) if callable(value) else value
        patch_double(d, record_offset(w.layout().summary_records[record]) + 8 * field, v)

    return change


def summary_double(segment, field, value):
    return lambda w, d: patch_double(d, summary_offset(w, segment) + 8 * field, value)


def summary_end_i(segment, shift):
    return lambda w, d: patch_i32(
        d, summary_offset(w, segment) + 36, w.arrays[segment].end_i + shift
    )


def summary_start_i(segment, address):
    """start_i of the summary; `address(array, data)` gives the new value."""
    return lambda w, d: patch_i32(d, summary_offset(w, segment) + 32, address(w.arrays[segment], d))


def type13_epoch(segment, index, value):
    def change(w, d):
        a = w.arrays[segment]
        n = len(a.words) // 7
        patch_double(d, word_offset(a.start_i + 6 * n + index), value)

    return change


def trailer(segment, field, value):
    """Word `field` of the segment's trailer: INIT, INTLEN, RSIZE, N (types 2 and 3) or window - 1,
    N (type 13)."""

    def change(w, d):
        a = w.arrays[segment]
        first = a.end_i - (1 if a.ints[3] == 13 else 3)
        patch_double(d, word_offset(first + field), value)

    return change


def cut_at_second_summary_record(w, d):
    return d[: record_offset(w.layout().summary_records[1])]


def first_record(w):
    return float(w.layout().summary_records[0])


MALFORMED = [
    # case, damage, message, Python exception, segment whose load fails (None: the container)
    (
        "file record truncated",
        lambda: b"DAF/SPK " * 100,
        "failed to read full DAF record",
        RuntimeError,
        None,
    ),
    ("empty file", lambda: b"", "failed to read full DAF record", RuntimeError, None),
    (
        "file cut inside the chain",
        damage(cut_at_second_summary_record),
        "failed to read full DAF record",
        RuntimeError,
        None,
    ),
    (
        "unknown identification",
        damage(head(b"XYZ/SPK")),
        "file is not a recognized DAF kernel",
        RuntimeError,
        None,
    ),
    (
        "identification too short",
        damage(head(b"DAF")),
        "file is not a recognized DAF kernel",
        RuntimeError,
        None,
    ),
    (
        "DAF/ not at the start",
        damage(head(b"XDAF/SPK")),
        "file is not a recognized DAF kernel",
        RuntimeError,
        None,
    ),
    (
        "NAIF/DAF of unknown byte order",
        damage(head(b"NAIF/DAF"), file_u32(8, 3)),
        "unable to determine endianness for NAIF/DAF file",
        RuntimeError,
        None,
    ),
    (
        "LOCFMT in lower case",
        damage(locfmt(b"ltl-ieee")),
        "unsupported DAF format marker",
        RuntimeError,
        None,
    ),
    (
        "LOCFMT shifted right",
        damage(locfmt(b" LTL-IEE")),
        "unsupported DAF format marker",
        RuntimeError,
        None,
    ),
    ("LOCFMT blank", damage(locfmt(b" " * 8)), "unsupported DAF format marker", RuntimeError, None),
    (
        "ND = 0",
        damage(file_u32(8, 0)),
        "DAF summary format must contain double and integer components",
        RuntimeError,
        None,
    ),
    (
        "NI = 0",
        damage(file_u32(12, 0)),
        "DAF summary format must contain double and integer components",
        RuntimeError,
        None,
    ),
    (
        "ND = 125",
        damage(file_u32(8, 125)),
        "DAF summary format does not fit in a summary record",
        RuntimeError,
        None,
    ),
    (
        "ND with its top bit set",
        damage(file_u32(8, 2**31)),
        "DAF summary format does not fit in a summary record",
        RuntimeError,
        None,
    ),
    (
        "self-looping chain",
        damage(control(0, first_record)),
        "DAF summary record chain is cyclic or unbounded",
        RuntimeError,
        None,
    ),
    (
        "two-record cycle",
        damage(control(0, first_record, record=1)),
        "DAF summary record chain is cyclic or unbounded",
        RuntimeError,
        None,
    ),
    (
        "NSUM = 2.5",
        damage(control(2, 2.5)),
        "invalid DAF summary record control values",
        RuntimeError,
        None,
    ),
    (
        "NSUM = -1",
        damage(control(2, -1.0)),
        "invalid DAF summary record control values",
        RuntimeError,
        None,
    ),
    (
        "NSUM above the record's room",
        damage(control(2, 26.0)),
        "invalid DAF summary record control values",
        RuntimeError,
        None,
    ),
    (
        "NSUM = 1e300",
        damage(control(2, 1e300)),
        "invalid DAF summary record control values",
        RuntimeError,
        None,
    ),
    (
        "NEXT = 2^32",
        damage(control(0, 2.0**32)),
        "invalid DAF summary record control values",
        RuntimeError,
        None,
    ),
    (
        "NEXT NaN",
        damage(control(0, math.nan)),
        "invalid DAF summary record control values",
        RuntimeError,
        None,
    ),
    (
        "NEXT beyond the file",
        damage(control(0, 1e6)),
        "failed to read full DAF record",
        RuntimeError,
        None,
    ),
    (
        "coverage NaN",
        damage(summary_double(0, 0, math.nan)),
        "SPK descriptor coverage is invalid",
        ValueError,
        0,
    ),
    (
        "coverage infinite",
        damage(summary_double(0, 1, math.inf)),
        "SPK descriptor coverage is invalid",
        ValueError,
        0,
    ),
    (
        "coverage reversed",
        damage(summary_double(2, 0, 1e9)),
        "SPK descriptor coverage is invalid",
        ValueError,
        2,
    ),
    (
        "RSIZE = 2",
        damage(trailer(0, 2, 2.0)),
        "invalid SPK record sizing in segment payload",
        RuntimeError,
        0,
    ),
    (
        "RSIZE NaN",
        damage(trailer(0, 2, math.nan)),
        "invalid SPK record sizing in segment payload",
        RuntimeError,
        0,
    ),
    (
        "RSIZE beyond 32 bits",
        damage(trailer(0, 2, 2.0**31)),
        "invalid SPK record sizing in segment payload",
        RuntimeError,
        0,
    ),
    (
        "N = 0",
        damage(trailer(0, 3, 0.0)),
        "invalid SPK record sizing in segment payload",
        RuntimeError,
        0,
    ),
    (
        "N = 1e300",
        damage(trailer(0, 3, 1e300)),
        "invalid SPK record sizing in segment payload",
        RuntimeError,
        0,
    ),
    (
        "huge N",
        damage(trailer(0, 3, 2.0**31 - 1)),
        "failed to read SPK coefficient payload",
        RuntimeError,
        0,
    ),
    (
        "huge RSIZE",
        damage(trailer(2, 2, 2.0**31 - 1)),
        "failed to read SPK coefficient payload",
        RuntimeError,
        2,
    ),
    (
        "huge N and RSIZE",
        damage(trailer(0, 2, 2.0**31 - 1), trailer(0, 3, 2.0**31 - 1)),
        "failed to read SPK coefficient payload",
        RuntimeError,
        0,
    ),
    (
        "type 13: window of zero states",
        damage(trailer(1, 0, -1.0)),
        "invalid SPK type 13 payload sizing",
        RuntimeError,
        1,
    ),
    (
        "type 13: N infinite",
        damage(trailer(1, 1, math.inf)),
        "invalid SPK type 13 payload sizing",
        RuntimeError,
        1,
    ),
    (
        "type 13: N one too many",
        damage(trailer(1, 1, 11.0)),
        "SPK type 13 payload length does not match descriptor bounds",
        RuntimeError,
        1,
    ),
    (
        "type 13: huge N",
        damage(trailer(1, 1, 2.0**31 - 1)),
        "SPK type 13 payload length does not match descriptor bounds",
        RuntimeError,
        1,
    ),
    (
        "type 13: bounds one word short",
        damage(summary_end_i(1, -1)),
        "SPK type 13 payload length does not match descriptor bounds",
        RuntimeError,
        1,
    ),
    (
        "type 13: bounds beyond the file",
        damage(summary_end_i(1, 10**8)),
        "failed to read SPK type 13 trailer",
        RuntimeError,
        1,
    ),
    (
        "type 13: window larger than N",
        damage(trailer(1, 0, 10.0)),
        "SpkSegmentEvaluator: window must be in [1, epoch_count]",
        ValueError,
        1,
    ),
    (
        "type 13: epoch NaN",
        damage(type13_epoch(1, 4, math.nan)),
        "SpkSegmentEvaluator: epochs must be finite and strictly increasing",
        ValueError,
        1,
    ),
    (
        "type 13: epochs repeated",
        damage(type13_epoch(1, 4, 3 * 3600.0)),
        "SpkSegmentEvaluator: epochs must be finite and strictly increasing",
        ValueError,
        1,
    ),
    (
        "type 13: addresses reversed",
        damage(summary_start_i(1, lambda a, d: a.end_i + 1)),
        "SPK type 13 payload length does not match descriptor bounds",
        RuntimeError,
        1,
    ),
    (
        "type 2: addresses reversed, start beyond the file",
        damage(summary_start_i(0, lambda a, d: len(d) // 8 + 100)),
        "failed to read SPK coefficient payload",
        RuntimeError,
        0,
    ),
]


TEXT_MODE_TRANSFER = (
    "DAF file record's FTP validation string is damaged: the file was corrupted "
    "by a text-mode (ASCII) transfer"
)
MALFORMED.append(
    (
        "text-mode transfer, CR LF to LF",
        damage(lambda w, d: d.replace(b"\r\n", b"\n")),
        TEXT_MODE_TRANSFER,
        RuntimeError,
        None,
    )
)


def max_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


@pytest.mark.parametrize(
    "case, make, message, kind, segment", MALFORMED, ids=[c[0] for c in MALFORMED]
)
def test_malformed_files(tmp_path, case, make, message, kind, segment):
    path = tmp_path / "bad.bsp"
    path.write_bytes(make())
    pattern = "^" + re.escape(message) + "$"
    before = max_rss_bytes()
    if segment is None:
        for call in (zn.read_daf_catalog, zn.open_spk_kernel):
            with pytest.raises(kind, match=pattern) as raised:
                call(str(path))
            assert raised.type is kind
    else:
        summaries = zn.read_daf_catalog(str(path))["summaries"]
        start_i, end_i, data_type = (summaries[segment]["descriptor"][k] for k in (6, 7, 5))
        handle = zn.open_spk_kernel(str(path))
        with pytest.raises(kind, match=pattern) as raised:
            handle.load_segment_evaluator(start_i, end_i, data_type)
        assert raised.type is kind and handle.segment_cache_size() == 0
        with pytest.raises(kind, match=pattern):
            zn.load_spk_segment_evaluator(str(path), start_i, end_i, True, data_type)
        # A failed read leaves the handle's stream usable for the other segments.
        for other in summaries:
            if other is not summaries[segment]:
                d = other["descriptor"]
                handle.segment_position(d[6], d[7], d[5], et_to_jd(d[0]))
    assert max_rss_bytes() - before < 64 << 20


def test_record_midpoints_and_radii_are_not_read(tmp_path):
    """Each record's MID and RADIUS are ignored: non-finite values there change no position."""
    w, data = sound_kernel()
    (tmp_path / "sound.bsp").write_bytes(data)
    a = w.arrays[0]
    rsize = 2 + 3 * 11
    for i in range(4):
        patch_double(data, word_offset(a.start_i + i * rsize), math.nan)
        patch_double(data, word_offset(a.start_i + i * rsize + 1), -math.inf)
    (tmp_path / "bad.bsp").write_bytes(data)
    sound, bad = (zn.open_spk_kernel(str(tmp_path / name)) for name in ("sound.bsp", "bad.bsp"))
    for jd in np.linspace(et_to_jd(0.0), et_to_jd(32 * DAY), 7):
        assert bad.segment_position(a.start_i, a.end_i, 2, jd) == sound.segment_position(
            a.start_i, a.end_i, 2, jd
        )


def test_paths_are_utf8(tmp_path):
    path = spk_writer().write(tmp_path / "ключ ☾.bsp")
    assert len(zn.read_daf_catalog(str(path))["summaries"]) == 7
    assert zn.open_spk_kernel(str(path)).catalog()["locidw"] == "DAF/SPK"


# Every entry that takes a file name, as the call made in a child process on `path`; `a` is the
# type-2 array and `b` the type-13 array of the SPK kernel that `file_entry_files` writes.
FILE_ENTRIES = {
    "read_daf_catalog": ("spk", "zn.read_daf_catalog(path)"),
    "open_spk_kernel": ("spk", "zn.open_spk_kernel(path)"),
    "open_pck_kernel": ("pck", "zn.open_pck_kernel(path)"),
    "read_spk_chebyshev_segment_payload": (
        "spk",
        "zn.read_spk_chebyshev_segment_payload(path, *a, True, 2)",
    ),
    "load_spk_segment_evaluator": ("spk", "zn.load_spk_segment_evaluator(path, *a, True, 2)"),
    "read_spk_type13_segment_payload": (
        "spk",
        "zn.read_spk_type13_segment_payload(path, *b, True)",
    ),
    "load_naif_lsk": ("lsk", "zn.load_naif_lsk(path)"),
}
NUL_SUFFIXES = ["\x00.missing", "\x00", "\x00/../nothing"]


def test_the_file_entries_are_every_entry_that_takes_a_path():
    signatures = [
        line
        for value in vars(zn).values()
        for line in (value.__doc__ or "").splitlines()
        if callable(value) and not isinstance(value, type)
    ]
    assert {line.split("(")[0] for line in signatures if "path: str" in line} == set(FILE_ENTRIES)


def file_entry_files(tmp_path):
    """A file that each entry reads successfully, and a FIFO without writer, whose opening would
    block."""
    w = DafWriter()
    w.add_spk_type2(1, 0, 1, 0.0, DAY, coefficients(2, 3, 4))
    w.add_spk_type13(301, 3, 1, np.arange(10) * 3600.0, RNG.normal(size=(10, 6)), 3)
    pck = DafWriter(locidw="DAF/PCK", nd=2, ni=5)
    pck.add_pck_type2(31008, 0.0, DAY, coefficients(2, 3, 4, 1.0))
    files = {
        "spk": str(w.write(tmp_path / "k.bsp")),
        "pck": str(pck.write(tmp_path / "k.bpc")),
        "lsk": write_lsk(tmp_path / "k.tls"),
    }
    addresses = [(array.start_i, array.end_i) for array in w.arrays]
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    return files, addresses, str(fifo)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes on this platform")
@pytest.mark.parametrize("suffix", NUL_SUFFIXES, ids=["nul-missing", "nul", "nul-dotdot"])
@pytest.mark.parametrize("entry", sorted(FILE_ENTRIES))
def test_a_file_name_holding_a_nul_is_refused_before_opening(tmp_path, entry, suffix):
    """The name up to its NUL is a file that the entry reads, then a FIFO that would block the
    opener: each is refused with ValueError before the file system is asked, and nothing is
    loaded. A child process per case, as the LSK is process-wide state; an opener that does reach
    the FIFO is let go after 2 s by a writer that opens and closes it."""
    files, (a, b), fifo = file_entry_files(tmp_path)
    kind, call = FILE_ENTRIES[entry]
    child = run_child(
        f"""
        import os, threading, time
        import _zuvra_native as zn

        def let_go():
            time.sleep(2.0)
            os.close(os.open({fifo!r}, os.O_WRONLY))

        threading.Thread(target=let_go, daemon=True).start()
        a, b = {a!r}, {b!r}
        for path in ({files[kind] + suffix!r}, {fifo + suffix!r}):
            try:
                {call}
            except Exception as error:
                print(type(error).__name__, error)
            else:
                print("returned")
        try:
            zn.jd_utc_to_et_seconds_past_j2000(2451545.0)
        except RuntimeError as error:
            print(error)
    """,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr[-2000:]
    shown = suffix.replace("\x00", "\\x00")
    assert child.stdout.splitlines() == [
        f"ValueError file name holds a NUL byte: {files[kind]}{shown}",
        f"ValueError file name holds a NUL byte: {fifo}{shown}",
        "Native NAIF LSK is not loaded",
    ]


# The forms in which open() takes a file name, made from the name's bytes.
NAME_FORMS = {
    "fsdecode-str": os.fsdecode,
    "bytes": lambda name: name,
    "pathlib": lambda name: pathlib.Path(os.fsdecode(name)),
}
# b"\xfc" is a Latin-1 u umlaut and no UTF-8 sequence: os.listdir of a folder written under a
# Latin-1 locale gives such names, and os.fsdecode turns the byte into a lone surrogate under UTF-8.
NOT_UTF8_STEM = b"k\xfcrzel"


def call_file_entry(entry, path, addresses):
    """The entry called on `path` as FILE_ENTRIES writes it, and what its result shows of the file:
    a handle its catalog, an evaluator a state, a payload or catalog dict itself."""
    a, b = addresses
    result = eval(FILE_ENTRIES[entry][1], {"zn": zn, "path": path, "a": a, "b": b})
    if isinstance(result, (zn.NativeSpkKernelHandle, zn.NativePckKernelHandle)):
        return result.catalog()
    if isinstance(result, zn.SpkSegmentEvaluator):
        return result.position_and_velocity(et_to_jd(DAY / 2))
    return result


def not_utf8_copy(tmp_path, entry):
    """The file `entry` reads (file_entry_files) copied to a name whose bytes are not UTF-8; the
    file's own name, its copy's bytes, and the array addresses."""
    files, addresses, _ = file_entry_files(tmp_path)
    plain = files[FILE_ENTRIES[entry][0]]
    odd = os.path.join(
        os.fsencode(tmp_path), NOT_UTF8_STEM + os.path.splitext(os.fsencode(plain))[1]
    )
    with open(odd, "wb") as copy:
        copy.write(pathlib.Path(plain).read_bytes())
    return plain, odd, addresses


@pytest.mark.skipif(os.name != "posix", reason="file names are bytes on POSIX only")
@pytest.mark.parametrize("form", sorted(NAME_FORMS))
@pytest.mark.parametrize("entry", sorted(FILE_ENTRIES))
def test_a_file_whose_name_is_not_utf8_opens_in_every_form_open_takes(tmp_path, entry, form):
    # The oracle is the same file under an ASCII name: what the entry shows of both is equal.
    plain, odd, addresses = not_utf8_copy(tmp_path, entry)
    name = NAME_FORMS[form](odd)
    with open(name, "rb") as f:
        assert f.read(8) == pathlib.Path(plain).read_bytes()[:8]
    assert call_file_entry(entry, name, addresses) == call_file_entry(entry, plain, addresses)


class FsPath:
    """An os.PathLike whose __fspath__ gives `value`, or raises it if it is an exception."""

    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


def shown_name(name):
    """A file name as a message shows it: its bytes as valid UTF-8, a NUL as \\x00."""
    return name.decode("utf-8", "replace").replace("\x00", "\\x00")


# A name that is no file name, as open() refuses it (int, None, bytearray, a __fspath__ that
# raises or gives another type), or that holds a NUL, in each form: (argument made from the
# name's bytes, the error, its message or None where the binding library words it).
OWN_ERROR = KeyError("raised by __fspath__")
REFUSED_NAMES = {
    "int": (lambda name: 3, TypeError, None),
    "none": (lambda name: None, TypeError, None),
    "bytearray": (bytearray, TypeError, None),
    "fspath-raises": (lambda name: FsPath(OWN_ERROR), KeyError, str(OWN_ERROR)),
    "fspath-interrupted": (lambda name: FsPath(KeyboardInterrupt()), KeyboardInterrupt, ""),
    "fspath-int": (
        lambda name: FsPath(3),
        TypeError,
        "expected FsPath.__fspath__() to return str or bytes, not int",
    ),
    **{
        f"nul-{form}": (
            lambda name, make=make: make(name + b"\x00.x"),
            ValueError,
            "file name holds a NUL byte: {name}\\x00.x",
        )
        for form, make in NAME_FORMS.items()
    },
}


@pytest.mark.skipif(os.name != "posix", reason="file names are bytes on POSIX only")
@pytest.mark.parametrize("case", sorted(REFUSED_NAMES))
@pytest.mark.parametrize("entry", sorted(FILE_ENTRIES))
def test_a_name_open_refuses_is_refused(tmp_path, entry, case):
    # Each NUL name is an existing file's name, then ".x": refused before the file is opened.
    _, odd, addresses = not_utf8_copy(tmp_path, entry)
    make, error, message = REFUSED_NAMES[case]
    argument = make(odd)
    with pytest.raises(error) as raised:
        call_file_entry(entry, argument, addresses)
    assert raised.type is error
    if isinstance(argument, FsPath) and isinstance(argument.value, BaseException):
        assert raised.value is argument.value
    if message is not None:
        assert str(raised.value) == message.format(name=shown_name(odd))


@pytest.mark.parametrize("path", ["", "/nonexistent/kernel.bsp"])
def test_unopenable_paths(path):
    for call in (zn.read_daf_catalog, zn.open_spk_kernel, zn.open_pck_kernel):
        with pytest.raises(RuntimeError, match="^unable to open DAF file$"):
            call(path)
    with pytest.raises(RuntimeError, match="^unable to open DAF file$"):
        zn.read_spk_chebyshev_segment_payload(path, 1, 10, True, 2)
    with pytest.raises(RuntimeError, match="^unable to open DAF file$"):
        zn.read_spk_type13_segment_payload(path, 1, 10, True)


# ---------------------------------------------------------------------------------------------
# The FTP validation string, on kernels written by CSPICE: the string as its writer leaves it, as
# a text-mode transfer alters it, and as writers older than it leave the field. CSPICE loading the
# same file is the oracle of each outcome.


def cspice_kernel_bytes(spice, path):
    handle = spice.spkopn(str(path), "zuvra test", 0)
    spice.spkw02(
        handle,
        499,
        4,
        "J2000",
        0.0,
        2 * DAY,
        "type 2",
        DAY,
        2,
        3,
        coefficients(2, 3, 4).ravel().tolist(),
        0.0,
    )
    spice.spkcls(handle)
    return path.read_bytes()


def ftp_field(value):
    return lambda data: data[:FTPSTR_OFFSET] + value + data[FTPSTR_OFFSET + len(FTPSTR) :]


def naif_daf(change):
    return lambda data: b"NAIF/DAF" + change(data)[8:]


def ftp_moved(value, offset):
    """The record after the format marker NUL but for `value` at `offset`."""
    return lambda data: (
        data[:96] + bytes(offset - 96) + value + bytes(1024 - offset - len(value)) + data[1024:]
    )


TESTS = FTPSTR[6:-6]  # the test characters between "FTPSTR" and "ENDFTP"
OLDER_FTPSTR = b"FTPSTR:\r:\n:\r\n:\r\x00:\x81:ENDFTP"  # as toolkits before the last test wrote it
LONGER_FTPSTR = b"FTPSTR" + TESTS + b"\xff:ENDFTP"  # as a later toolkit may write it, one test more
DAMAGED = FTPSTR.replace(b"\r", b"\n")

FTP_CASES = [
    # case, change of the kernel's bytes, the module's refusal (None: it reads the file), whether
    # CSPICE loads it
    ("intact", lambda data: data, None, True),
    ("all NUL", ftp_field(bytes(28)), None, True),
    ("all blank", ftp_field(b" " * 28), None, True),
    ("no delimiter words", ftp_field(b"x" * 28), None, True),
    (
        "CR LF to LF in the string",
        ftp_field(FTPSTR.replace(b"\r\n", b"\n") + b"\x00"),
        TEXT_MODE_TRANSFER,
        False,
    ),
    ("CR to LF in the string", ftp_field(DAMAGED), TEXT_MODE_TRANSFER, False),
    ("high bits cleared", ftp_field(bytes(b & 0x7F for b in FTPSTR)), TEXT_MODE_TRANSFER, False),
    ("every CR LF to LF", lambda data: data.replace(b"\r\n", b"\n"), TEXT_MODE_TRANSFER, False),
    ("every LF to CR LF", lambda data: data.replace(b"\n", b"\r\n"), TEXT_MODE_TRANSFER, False),
    ("shifted by one byte, cut", ftp_field(b"\x00" + FTPSTR[:-1]), TEXT_MODE_TRANSFER, False),
    (
        "CR to LF, 23 bytes before its place",
        lambda data: data[:676] + DAMAGED + bytes(320) + data[1024:],
        TEXT_MODE_TRANSFER,
        False,
    ),
    # An intact string out of its place: both find it; the records after it have moved with it, so
    # the module refuses the summary record read in their place.
    (
        "intact, 23 bytes lost before it",
        lambda data: data[:600] + data[623:],
        "invalid DAF summary record control values",
        True,
    ),
    ("NAIF/DAF, intact", naif_daf(lambda data: data), None, True),
    ("NAIF/DAF, CR to LF", naif_daf(ftp_field(DAMAGED)), TEXT_MODE_TRANSFER, False),
    # The string as other writers leave it: one byte later, an older toolkit's shorter string, a
    # later toolkit's longer one: test characters that are a part of the writer's, or hold all
    # of them, are sound.
    ("intact, one byte later", ftp_moved(FTPSTR, 700), None, True),
    ("older, shorter string", ftp_moved(OLDER_FTPSTR, 699), None, True),
    ("longer string, one test more", ftp_moved(LONGER_FTPSTR, 699), None, True),
    (
        "older, CR to LF",
        ftp_moved(OLDER_FTPSTR.replace(b"\r", b"\n"), 699),
        TEXT_MODE_TRANSFER,
        False,
    ),
    (
        "longer, a test in common changed",
        ftp_moved(LONGER_FTPSTR.replace(b"\xce", b"\xcf"), 699),
        TEXT_MODE_TRANSFER,
        False,
    ),
    ("one delimiter word", ftp_moved(b"FTPSTR" + TESTS, 699), TEXT_MODE_TRANSFER, False),
    ("no test characters", ftp_moved(b"FTPSTR  ENDFTP", 699), TEXT_MODE_TRANSFER, False),
    # The bytes searched are 499 to 999 of the record, as CSPICE searches them; the string the
    # later of two.
    ("damaged, before the bytes searched", ftp_moved(DAMAGED, 96), None, True),
    ("damaged, at their start", ftp_moved(DAMAGED, 499), TEXT_MODE_TRANSFER, False),
    ("a delimiter word ending at their end", ftp_moved(b"FTPSTR", 994), TEXT_MODE_TRANSFER, False),
    ("a delimiter word beyond their end", ftp_moved(b"FTPSTR", 995), None, True),
    ("damaged, then intact", ftp_moved(DAMAGED + FTPSTR, 650), None, True),
    ("intact, then damaged", ftp_moved(FTPSTR + DAMAGED, 650), TEXT_MODE_TRANSFER, False),
]


def test_the_writer_puts_the_string_where_cspice_does(tmp_path, spice):
    written = cspice_kernel_bytes(spice, tmp_path / "cspice.bsp")
    ours = spk_writer().to_bytes()
    assert written[FTPSTR_OFFSET : FTPSTR_OFFSET + len(FTPSTR)] == FTPSTR
    assert ours[FTPSTR_OFFSET : FTPSTR_OFFSET + len(FTPSTR)] == FTPSTR
    # The rest of the file record after the format marker is NUL in both.
    for data in (written, ours):
        assert set(data[96:FTPSTR_OFFSET] + data[FTPSTR_OFFSET + len(FTPSTR) : 1024]) == {0}


@pytest.mark.parametrize(
    "case, change, refusal, cspice_loads", FTP_CASES, ids=[c[0] for c in FTP_CASES]
)
def test_ftp_validation_string(tmp_path, spice, case, change, refusal, cspice_loads):
    path = tmp_path / "changed.bsp"
    path.write_bytes(change(cspice_kernel_bytes(spice, tmp_path / "cspice.bsp")))
    try:
        spice.furnsh(str(path))
    except spice.utils.exceptions.SpiceyError as error:
        assert "SPICE(FTPXFERERROR)" in str(error)
        assert not cspice_loads
    else:
        assert cspice_loads
    if refusal is None:
        assert len(zn.read_daf_catalog(str(path))["summaries"]) == 1
        assert zn.open_spk_kernel(str(path)).segment_position(
            *zn.read_daf_catalog(str(path))["summaries"][0]["descriptor"][6:8], 2, 2451545.5
        ) == pytest.approx(spice.spkgps(499, DAY / 2, "J2000", 4)[0], abs=1e-6)
        return
    for call in (zn.read_daf_catalog, zn.open_spk_kernel):
        with pytest.raises(RuntimeError) as raised:
            call(str(path))
        assert str(raised.value) == refusal


# ---------------------------------------------------------------------------------------------
# Chebyshev payloads


@pytest.mark.parametrize("little_endian", [True, False])
def test_chebyshev_payload_matches_jplephem(tmp_path, little_endian):
    path = spk_writer(little_endian).write(tmp_path / "k.bsp")
    kernel = SPK.open(str(path))
    for segment in kernel.segments:
        init, intlen, expected = (
            segment._data
        )  # (coefficient, component, record), highest degree first
        payload = zn.read_spk_chebyshev_segment_payload(
            str(path), segment.start_i, segment.end_i, little_endian, segment.data_type
        )
        assert (payload["init"], payload["intlen"]) == (init, intlen)
        got = np.array(payload["coefficients"])
        assert got.shape == (
            payload["record_count"],
            payload["component_count"],
            payload["coefficient_count"],
        )
        assert np.array_equal(got, np.transpose(expected, (2, 1, 0)))
    kernel.close()


def test_chebyshev_payload_layout(tmp_path):
    """RSIZE 37 with K = 11 ignores the last two words of each record; highest degree first."""
    w = DafWriter()
    c = coefficients(4, 3, 11)
    w.add_spk_type2(1, 0, 1, 0.0, DAY, c, record_padding=2)
    a = w.arrays[0]
    path = w.write(tmp_path / "k.bsp")
    payload = zn.read_spk_chebyshev_segment_payload(str(path), a.start_i, a.end_i, True, 2)
    assert list(payload) == [
        "init",
        "intlen",
        "record_count",
        "component_count",
        "coefficient_count",
        "coefficients",
    ]
    assert payload["coefficient_count"] == 11 and payload["record_count"] == 4
    assert np.array_equal(np.array(payload["coefficients"]), c[:, :, ::-1])


@pytest.mark.parametrize(
    "data_type, rsize, count",
    [
        (2, 12.9, 3),
        (2, 5.0, 1),
        (3, 8.0, 1),
        (2, 35.0, 11),
    ],
)
def test_chebyshev_record_size_sets_the_coefficient_count(tmp_path, data_type, rsize, count):
    w = DafWriter()
    components = 3 if data_type == 2 else 6
    padding = int(rsize) - 2 - components * count
    add = w.add_spk_type2 if data_type == 2 else w.add_spk_type3
    c = coefficients(4, components, count)
    add(1, 0, 1, 0.0, DAY, c, record_padding=padding, rsize=rsize)
    a = w.arrays[0]
    payload = zn.read_spk_chebyshev_segment_payload(
        str(w.write(tmp_path / "k.bsp")), a.start_i, a.end_i, True, data_type
    )
    assert payload["coefficient_count"] == count
    assert np.array_equal(np.array(payload["coefficients"]), c[:, :, ::-1])


@pytest.mark.parametrize(
    "start_i, end_i, data_type, rsize, message",
    [
        (None, None, 5, None, "only SPK type 2 and type 3 payloads are supported"),
        (None, None, 3, 7.0, "invalid SPK coefficient count in segment payload"),
        (0, None, 2, None, "failed to seek SPK coefficient payload"),
        (None, -5, 2, None, "failed to seek SPK segment metadata"),
        (None, 10**9, 2, None, "failed to read SPK segment metadata"),
    ],
)
def test_chebyshev_payload_refusals(tmp_path, start_i, end_i, data_type, rsize, message):
    w = DafWriter()
    w.add_spk_type2(1, 0, 1, 0.0, DAY, coefficients(2, 3, 3), rsize=rsize)
    a = w.arrays[0]
    path = str(w.write(tmp_path / "k.bsp"))
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        zn.read_spk_chebyshev_segment_payload(
            path,
            a.start_i if start_i is None else start_i,
            a.end_i if end_i is None else end_i,
            True,
            data_type,
        )


def test_wrong_byte_order_is_refused(tmp_path):
    w = spk_writer(True)
    a = w.arrays[0]
    path = str(w.write(tmp_path / "k.bsp"))
    with pytest.raises(RuntimeError, match="^invalid SPK record sizing in segment payload$"):
        zn.load_spk_segment_evaluator(path, a.start_i, a.end_i, False, 2)


# ---------------------------------------------------------------------------------------------
# Type-13 payloads


def type13_writer(n, window, epochs=None, little_endian=True):
    w = DafWriter(little_endian=little_endian)
    epochs = np.arange(n) * 3600.0 if epochs is None else np.asarray(epochs, dtype=float)
    states = RNG.normal(size=(n, 6)) * 1e3
    w.add_spk_type13(301, 3, 1, epochs, states, window)
    return w, epochs, states


@pytest.mark.parametrize("n, span", [(1, 8), (100, 701), (101, 709), (250, 1753)])
@pytest.mark.parametrize("little_endian", [True, False])
def test_type13_payload_round_trip(tmp_path, n, span, little_endian):
    w, epochs, states = type13_writer(
        n, 1, epochs=np.arange(n) * 43200.0, little_endian=little_endian
    )
    a = w.arrays[0]
    assert a.end_i - a.start_i == span
    payload = zn.read_spk_type13_segment_payload(
        str(w.write(tmp_path / "k.bsp")), a.start_i, a.end_i, little_endian
    )
    assert list(payload) == ["epochs_jd", "states", "window_size"]
    assert payload["window_size"] == 1
    # Epochs of whole half days are exact as Julian dates (0 s is 2451545.0, 43200 s 2451545.5).
    assert payload["epochs_jd"] == tuple(2451545.0 + 0.5 * j for j in range(n))
    assert payload["states"] == [tuple(states[:, c]) for c in range(6)]


@pytest.mark.parametrize("stored, expected", [(7.0, 8), (0.0, 1), (3.9, 4)])
def test_type13_window_is_the_stored_value_plus_one(tmp_path, stored, expected):
    w, _, _ = type13_writer(10, 1)
    a = w.arrays[0]
    data = bytearray(w.to_bytes())
    patch_double(data, word_offset(a.end_i - 1), stored)
    (tmp_path / "k.bsp").write_bytes(data)
    payload = zn.read_spk_type13_segment_payload(str(tmp_path / "k.bsp"), a.start_i, a.end_i, True)
    assert payload["window_size"] == expected


# ---------------------------------------------------------------------------------------------
# The module-level loader


def test_loader_agrees_with_the_kernel_handle(tmp_path):
    """The loader holds coefficients highest degree first, the handle lowest first: same series."""
    w = spk_writer(False)
    path = str(w.write(tmp_path / "k.bsp"))
    handle = zn.open_spk_kernel(path)
    for a in w.arrays:
        data_type = a.ints[3]
        loaded = zn.load_spk_segment_evaluator(path, a.start_i, a.end_i, False, data_type)
        cached = handle.load_segment_evaluator(a.start_i, a.end_i, data_type)
        assert loaded is not cached
        # The two summation orders differ by a few units in the last place of the terms' sum.
        scale = np.abs(a.words[:-4]).sum()
        for jd in np.linspace(et_to_jd(a.doubles[0]), et_to_jd(a.doubles[1]), 9):
            p1, v1 = loaded.position_and_velocity(jd)
            p2, v2 = cached.position_and_velocity(jd)
            assert np.allclose(p1, p2, rtol=0, atol=1e-15 * scale)
            assert np.allclose(v1, v2, rtol=1e-13, atol=1e-15 * scale)


def test_loader_refuses_a_spec_without_summary(tmp_path):
    w = spk_writer()
    a = w.arrays[0]
    path = str(w.write(tmp_path / "k.bsp"))
    with pytest.raises(
        ValueError, match="^SPK segment payload has no matching descriptor coverage$"
    ):
        zn.load_spk_segment_evaluator(path, a.start_i, a.end_i, True, 3)


def test_loader_finds_no_segment_fields_in_other_summary_layouts(tmp_path):
    """The loader does not test the identification or ND/NI, but only ND = 2, NI = 6 summaries carry
    the SPK fields: the type-2 segment of a PCK kernel (ND = 2, NI = 5) is not found."""
    w = DafWriter(locidw="DAF/PCK", nd=2, ni=5)
    a = w.add_pck_type2(31008, 0.0, DAY, coefficients(2, 3, 4, 1.0))
    path = str(w.write(tmp_path / "k.bpc"))
    with pytest.raises(
        ValueError, match="^SPK segment payload has no matching descriptor coverage$"
    ):
        zn.load_spk_segment_evaluator(path, a.start_i, a.end_i, True, 2)


def test_identification_word_is_decoded_strictly(tmp_path):
    """The reader accepts any "DAF/" word; one that is not UTF-8 fails in the conversion to str."""
    data = bytearray(spk_writer().to_bytes())
    data[0:8] = b"DAF/\xf1PK "
    path = tmp_path / "k.bsp"
    path.write_bytes(data)
    with pytest.raises(UnicodeDecodeError):
        zn.read_daf_catalog(str(path))
    with pytest.raises(
        RuntimeError, match="^native SPK handle requires a DAF/SPK ND=2 NI=6 kernel$"
    ):
        zn.open_spk_kernel(str(path))
