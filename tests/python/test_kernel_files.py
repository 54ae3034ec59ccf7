"""DAF catalogs, SPK segment payloads and the module-level segment loader, on kernels written by the
test writer and checked against jplephem's DAF and SPK readers (types 2 and 3, both byte orders)."""

import math
import resource

import numpy as np
import pytest
from jplephem.daf import DAF
from jplephem.spk import SPK

import _zuvra_native as zn
from fixtures.daf_writer import (
    DafWriter, et_to_jd, fit_chebyshev_records, patch_double, patch_u32,
    random_chebyshev_coefficients, record_offset, word_offset, write_type2_kernel,
)

DAY = 86400.0
RNG = np.random.default_rng(20261215)


def coefficients(records, components, count, scale=1e6, rng=RNG):
    return random_chebyshev_coefficients(rng, records, components, count, scale)


def spk_writer(little_endian=True, locidw="DAF/SPK", summaries_per_record=None, segments=7, seed=1):
    """A kernel of several type-2 and type-3 segments spread over several summary records."""
    rng = np.random.default_rng(seed)
    w = DafWriter(locidw=locidw, little_endian=little_endian, summaries_per_record=summaries_per_record)
    for k in range(segments):
        if k % 3 == 2:
            w.add_spk_type3(300 + k, 3, 1, -4 * DAY * k, 4 * DAY, coefficients(3, 6, 6, 1e4, rng),
                            name=b"type 3 segment %d" % k)
        else:
            w.add_spk_type2(k + 1, 0, 1, 8 * DAY * k, 8 * DAY, coefficients(4, 3, 11, 1e6, rng),
                            name=b"type 2 segment %d" % k)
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

    segments = [dict(target=t, centre=0, frame=1, init=-16 * DAY * t, intlen=8 * DAY * t,
                     coefficients=fit_chebyshev_records(orbit, -16 * DAY * t, 8 * DAY * t, 5, 12))
                for t in range(1, 11)]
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
    assert [s["descriptor"] for s in catalog["summaries"]] == \
        [tuple([float(k)] * nd + [k] * ni) for k in range(fit + 1)]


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


# ---------------------------------------------------------------------------------------------
# Malformed files: one table, each failing at once with its own message, in bounded memory.


def sound_kernel(**options):
    w = spk_writer(segments=4, summaries_per_record=2, **options)
    return w, bytearray(w.to_bytes())


def first_summary(w):
    return record_offset(w.layout().summary_records[0]) + 24


def trailer(w, index=0):
    """Byte offset of INIT of segment `index`'s trailer (INIT, INTLEN, RSIZE, N)."""
    return word_offset(w.arrays[index].end_i - 3)


def damage(change):
    def make():
        w, data = sound_kernel()
        result = change(w, data)
        return bytes(data if result is None else result)
    return make


def head(text):
    def change(w, data):
        data[0:8] = text.ljust(8, b" ")
    return change


def locfmt(text):
    def change(w, data):
        data[88:96] = text
    return change


def file_u32(offset, value):
    def change(w, data):
        patch_u32(data, offset, value)
    return change


def control(field, value, record=0):
    def change(w, data):
        patch_double(data, record_offset(w.layout().summary_records[record]) + 8 * field, value)
    return change


def two_record_cycle(w, data):
    records = w.layout().summary_records
    patch_double(data, record_offset(records[1]), float(records[0]))


def naif_daf_nd3(w, data):
    data[0:8] = b"NAIF/DAF"
    patch_u32(data, 8, 3)


def summary_double(index, value):
    def change(w, data):
        patch_double(data, first_summary(w) + 8 * index, value)
    return change


def trailer_value(index, value):
    def change(w, data):
        patch_double(data, trailer(w) + 8 * index, value)
    return change


CATALOG_FAILURES = [
    ("truncated file record", lambda: b"DAF/SPK " * 100, "failed to read full DAF record"),
    ("empty file", lambda: b"", "failed to read full DAF record"),
    ("file cut inside the chain", damage(lambda w, d: d[:record_offset(w.layout().summary_records[1])]),
     "failed to read full DAF record"),
    ("unknown identification", damage(head(b"XYZ/SPK")), "file is not a recognized DAF kernel"),
    ("identification too short", damage(head(b"DAF")), "file is not a recognized DAF kernel"),
    ("DAF/ not at the start", damage(head(b"XDAF/SPK")), "file is not a recognized DAF kernel"),
    ("NAIF/DAF of unknown byte order", damage(naif_daf_nd3),
     "unable to determine endianness for NAIF/DAF file"),
    ("LOCFMT in lower case", damage(locfmt(b"ltl-ieee")), "unsupported DAF format marker"),
    ("LOCFMT shifted right", damage(locfmt(b" LTL-IEE")), "unsupported DAF format marker"),
    ("LOCFMT blank", damage(locfmt(b" " * 8)), "unsupported DAF format marker"),
    ("ND = 0", damage(file_u32(8, 0)), "DAF summary format must contain double and integer components"),
    ("NI = 0", damage(file_u32(12, 0)), "DAF summary format must contain double and integer components"),
    ("ND = 125", damage(file_u32(8, 125)), "DAF summary format does not fit in a summary record"),
    ("ND with its top bit set", damage(file_u32(8, 2**31)),
     "DAF summary format does not fit in a summary record"),
    ("self-looping chain", damage(lambda w, d: control(0, float(w.layout().summary_records[0]))(w, d)),
     "DAF summary record chain is cyclic or unbounded"),
    ("two-record cycle", damage(two_record_cycle), "DAF summary record chain is cyclic or unbounded"),
    ("NSUM = 2.5", damage(control(2, 2.5)), "invalid DAF summary record control values"),
    ("NSUM = -1", damage(control(2, -1.0)), "invalid DAF summary record control values"),
    ("NSUM above the record's room", damage(control(2, 26.0)), "invalid DAF summary record control values"),
    ("NSUM huge", damage(control(2, 1e300)), "invalid DAF summary record control values"),
    ("NEXT = 2^32", damage(control(0, 2.0**32)), "invalid DAF summary record control values"),
    ("NEXT NaN", damage(control(0, math.nan)), "invalid DAF summary record control values"),
    ("NEXT beyond the file", damage(control(0, 1e6)), "failed to read full DAF record"),
]

# Failures of a segment load; (damage, message, Python exception). The kernel opens.
LOAD_FAILURES = [
    ("coverage NaN", damage(summary_double(0, math.nan)), "SPK descriptor coverage is invalid", ValueError),
    ("coverage infinite", damage(summary_double(1, math.inf)), "SPK descriptor coverage is invalid",
     ValueError),
    ("coverage reversed", damage(summary_double(0, 1e9)), "SPK descriptor coverage is invalid", ValueError),
    ("RSIZE = 2", damage(trailer_value(2, 2.0)), "invalid SPK record sizing in segment payload",
     RuntimeError),
    ("RSIZE NaN", damage(trailer_value(2, math.nan)), "invalid SPK record sizing in segment payload",
     RuntimeError),
    ("RSIZE beyond 32 bits", damage(trailer_value(2, 2.0**31)),
     "invalid SPK record sizing in segment payload", RuntimeError),
    ("N = 0", damage(trailer_value(3, 0.0)), "invalid SPK record sizing in segment payload", RuntimeError),
    ("N = 1e300", damage(trailer_value(3, 1e300)), "invalid SPK record sizing in segment payload",
     RuntimeError),
    ("huge N", damage(trailer_value(3, 2.0**31 - 1)), "failed to read SPK coefficient payload",
     RuntimeError),
    ("huge RSIZE", damage(trailer_value(2, 2.0**31 - 1)), "failed to read SPK coefficient payload",
     RuntimeError),
    ("huge N and RSIZE",
     damage(lambda w, d: (trailer_value(2, 2.0**31 - 1)(w, d), trailer_value(3, 2.0**31 - 1)(w, d))[0]),
     "failed to read SPK coefficient payload", RuntimeError),
]


def max_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


@pytest.mark.parametrize("case, make, message", CATALOG_FAILURES, ids=[c[0] for c in CATALOG_FAILURES])
def test_malformed_containers_fail_with_their_message(tmp_path, case, make, message):
    path = tmp_path / "bad.bsp"
    path.write_bytes(make())
    before = max_rss_bytes()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        zn.read_daf_catalog(str(path))
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        zn.open_spk_kernel(str(path))
    assert max_rss_bytes() - before < 64 << 20


@pytest.mark.parametrize("case, make, message, kind", LOAD_FAILURES, ids=[c[0] for c in LOAD_FAILURES])
def test_malformed_segments_fail_with_their_message(tmp_path, case, make, message, kind):
    path = tmp_path / "bad.bsp"
    path.write_bytes(make())
    segment = zn.read_daf_catalog(str(path))["summaries"][0]["descriptor"]
    start_i, end_i, data_type = segment[6], segment[7], segment[5]
    handle = zn.open_spk_kernel(str(path))
    before = max_rss_bytes()
    with pytest.raises(kind, match=f"^{message}$"):
        handle.load_segment_evaluator(start_i, end_i, data_type)
    with pytest.raises(kind, match=f"^{message}$"):
        zn.load_spk_segment_evaluator(str(path), start_i, end_i, True, data_type)
    assert max_rss_bytes() - before < 64 << 20
    assert handle.segment_cache_size() == 0
    # The failed read leaves the shared stream usable for the other segments.
    other = zn.read_daf_catalog(str(path))["summaries"][1]["descriptor"]
    handle.segment_position(other[6], other[7], other[5], et_to_jd(other[0]))


def test_paths_are_utf8(tmp_path):
    path = spk_writer().write(tmp_path / "ключ ☾.bsp")
    assert len(zn.read_daf_catalog(str(path))["summaries"]) == 7
    assert zn.open_spk_kernel(str(path)).catalog()["locidw"] == "DAF/SPK"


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
# Chebyshev payloads


@pytest.mark.parametrize("little_endian", [True, False])
def test_chebyshev_payload_matches_jplephem(tmp_path, little_endian):
    path = spk_writer(little_endian).write(tmp_path / "k.bsp")
    kernel = SPK.open(str(path))
    for segment in kernel.segments:
        init, intlen, expected = segment._data  # (coefficient, component, record), highest degree first
        payload = zn.read_spk_chebyshev_segment_payload(str(path), segment.start_i, segment.end_i,
                                                        little_endian, segment.data_type)
        assert (payload["init"], payload["intlen"]) == (init, intlen)
        got = np.array(payload["coefficients"])
        assert got.shape == (payload["record_count"], payload["component_count"],
                             payload["coefficient_count"])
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
    assert payload["coefficient_count"] == 11 and payload["record_count"] == 4
    assert np.array_equal(np.array(payload["coefficients"]), c[:, :, ::-1])


@pytest.mark.parametrize("data_type, rsize, count", [
    (2, 12.9, 3), (2, 5.0, 1), (3, 8.0, 1), (2, 35.0, 11),
])
def test_chebyshev_record_size_sets_the_coefficient_count(tmp_path, data_type, rsize, count):
    w = DafWriter()
    components = 3 if data_type == 2 else 6
    padding = int(rsize) - 2 - components * count
    add = w.add_spk_type2 if data_type == 2 else w.add_spk_type3
    c = coefficients(4, components, count)
    add(1, 0, 1, 0.0, DAY, c, record_padding=padding, rsize=rsize)
    a = w.arrays[0]
    payload = zn.read_spk_chebyshev_segment_payload(str(w.write(tmp_path / "k.bsp")), a.start_i,
                                                    a.end_i, True, data_type)
    assert payload["coefficient_count"] == count
    assert np.array_equal(np.array(payload["coefficients"]), c[:, :, ::-1])


@pytest.mark.parametrize("start_i, end_i, data_type, rsize, message", [
    (None, None, 5, None, "only SPK type 2 and type 3 payloads are supported"),
    (None, None, 3, 7.0, "invalid SPK coefficient count in segment payload"),
    (0, None, 2, None, "failed to seek SPK coefficient payload"),
    (None, -5, 2, None, "failed to seek SPK segment metadata"),
    (None, 10**9, 2, None, "failed to read SPK segment metadata"),
])
def test_chebyshev_payload_refusals(tmp_path, start_i, end_i, data_type, rsize, message):
    w = DafWriter()
    w.add_spk_type2(1, 0, 1, 0.0, DAY, coefficients(2, 3, 3), rsize=rsize)
    a = w.arrays[0]
    path = str(w.write(tmp_path / "k.bsp"))
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        zn.read_spk_chebyshev_segment_payload(path, a.start_i if start_i is None else start_i,
                                              a.end_i if end_i is None else end_i, True, data_type)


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
    w, epochs, states = type13_writer(n, 1, epochs=np.arange(n) * 43200.0, little_endian=little_endian)
    a = w.arrays[0]
    assert a.end_i - a.start_i == span
    payload = zn.read_spk_type13_segment_payload(str(w.write(tmp_path / "k.bsp")), a.start_i, a.end_i,
                                                 little_endian)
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


def type13_trailer(value_index, value):
    def change(data, a):
        patch_double(data, word_offset(a.end_i - 1) + 8 * value_index, value)
    return change


TYPE13_FAILURES = [
    ("window -1", type13_trailer(0, -2.0), 0, "invalid SPK type 13 payload sizing"),
    ("window NaN", type13_trailer(0, math.nan), 0, "invalid SPK type 13 payload sizing"),
    ("N = 0", type13_trailer(1, 0.0), 0, "invalid SPK type 13 payload sizing"),
    ("N infinite", type13_trailer(1, math.inf), 0, "invalid SPK type 13 payload sizing"),
    ("N one too many", type13_trailer(1, 11.0), 0, "SPK type 13 payload length does not match descriptor bounds"),
    ("N huge", type13_trailer(1, 2.0**31 - 1), 0,
     "SPK type 13 payload length does not match descriptor bounds"),
    ("bounds one word short", None, -1, "SPK type 13 payload length does not match descriptor bounds"),
    ("trailer beyond the file", None, 10**8, "failed to read SPK type 13 trailer"),
]


@pytest.mark.parametrize("case, change, shift, message", TYPE13_FAILURES, ids=[c[0] for c in TYPE13_FAILURES])
def test_type13_payload_refusals(tmp_path, case, change, shift, message):
    w, _, _ = type13_writer(10, 3)
    a = w.arrays[0]
    data = bytearray(w.to_bytes())
    if change is not None:
        change(data, a)
    (tmp_path / "k.bsp").write_bytes(data)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        zn.read_spk_type13_segment_payload(str(tmp_path / "k.bsp"), a.start_i, a.end_i + shift, True)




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
    with pytest.raises(ValueError, match="^SPK segment payload has no matching descriptor coverage$"):
        zn.load_spk_segment_evaluator(path, a.start_i, a.end_i, True, 3)
