"""The binary PCK kernel handle: Euler angles and rotation matrices of type-2 segments, coverage,
catalog, closing, and the refusals of damaged kernels.

Oracles: jplephem reads the Euler angles of the same files; CSPICE (through spiceypy) writes
segments with pckw02 and builds the body-fixed frame with pxform.
"""

import math

import numpy as np
import pytest

pytest.importorskip("jplephem")
from jplephem.daf import DAF
from jplephem.pck import PCK

import _zuvra_native as zn
from zuvra_testing.kernel_files import exact_epochs, padded_to_whole_records
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients

DAY = 86400.0
J2000 = 2451545.0


@pytest.mark.parametrize("count", [24, 25, 26, 50])
def test_cspice_pck_kernels_ending_in_a_short_name_record(tmp_path, spice, count):
    rng = np.random.default_rng(count)
    coefficients = random_chebyshev_coefficients(rng, count, 3, 5, 1.0, 0.2)
    path = tmp_path / "many.bpc"
    h = spice.pckopn(str(path), "zuvra test", 0)
    for k in range(count):
        spice.pckw02(
            h,
            31000 + k,
            "J2000",
            0.0,
            DAY,
            "frame %d" % k,
            DAY,
            1,
            4,
            coefficients[k].ravel().tolist(),
            0.0,
        )
    spice.pckcls(h)
    assert (path.stat().st_size % 1024 == 1000) == (count % 25 == 0)
    handle = zn.open_pck_kernel(str(path))
    pck = PCK(DAF(padded_to_whole_records(path)))
    for k, segment in enumerate(pck.segments):
        for jd in rng.uniform(J2000, J2000 + 1, 4):
            assert np.allclose(
                handle.euler_angles(jd, frame_class_id=31000 + k),
                segment.compute(jd, 0.0, derivative=False),
                rtol=0,
                atol=1e-15,
            )
    pck.close()


# ---------------------------------------------------------------------------------------------
# The PCK kernel handle


def pck_writer(rng, segments):
    """segments: (frame_class, init, intlen, records, start_et, end_et) per segment."""
    w = DafWriter(locidw="DAF/PCK", nd=2, ni=5, summaries_per_record=3)
    for frame_class, init, intlen, records, start_et, end_et in segments:
        c = random_chebyshev_coefficients(rng, records, 3, 9, 1.0, 0.2)
        w.add_pck_type2(frame_class, init, intlen, c, start_et=start_et, end_et=end_et)
    return w


MOON = [
    (31008, -40 * DAY, 4 * DAY, 10, None, None),
    (31008, 0.0, 2 * DAY, 5, None, None),
    (3000, 100 * DAY, 8 * DAY, 3, None, None),
    (31008, 300 * DAY, DAY, 4, None, None),
]


@pytest.fixture
def moon(tmp_path):
    w = pck_writer(np.random.default_rng(10), MOON)
    path = w.write(tmp_path / "moon.bpc")
    return w, path, zn.open_pck_kernel(str(path))


def test_euler_angles_match_jplephem(moon):
    """The later of two overlapping segments wins, as in CSPICE and jplephem's Skyfield use."""
    w, path, handle = moon
    pck = PCK.open(str(path))
    rng = np.random.default_rng(12)
    for jd in rng.uniform(J2000 - 40, J2000 + 304, 400):
        candidates = [
            k
            for k, a in enumerate(w.arrays)
            if a.ints[0] == 31008 and a.doubles[0] <= (jd - J2000) * DAY <= a.doubles[1]
        ]
        if not candidates:
            continue
        expected = pck.segments[candidates[-1]].compute(jd, 0.0, derivative=False)
        assert np.allclose(handle.euler_angles(jd), expected, rtol=0, atol=4e-16 * 9)
    assert handle.segment_cache_size() == 3


def test_rotation_matrix_matches_cspice(moon, spice):
    """CSPICE builds the body-fixed frame of a PCK frame class from the same three angles."""
    w, path, handle = moon
    frame_kernel = path.with_suffix(".tf")
    frame_kernel.write_text(
        "\\begindata\n"
        "FRAME_ZUVRA_TEST_PA = 1431008\n"
        "FRAME_1431008_NAME = 'ZUVRA_TEST_PA'\n"
        "FRAME_1431008_CLASS = 2\n"
        "FRAME_1431008_CLASS_ID = 31008\n"
        "FRAME_1431008_CENTER = 301\n"
        "\\begintext\n"
    )
    spice.furnsh(str(frame_kernel))
    spice.furnsh(str(path))
    for jd, et in exact_epochs(np.random.default_rng(13), -40 * DAY, 10 * DAY, 100):
        expected = np.array(spice.pxform("J2000", "ZUVRA_TEST_PA", et))
        assert np.allclose(handle.rotation_matrix(jd), expected, rtol=0, atol=1e-15)


def test_cspice_type2_pck_segments(tmp_path, spice):
    rng = np.random.default_rng(16)
    c = random_chebyshev_coefficients(rng, 8, 3, 10, 1.0, 0.2)
    path = tmp_path / "cspice.bpc"
    handle = spice.pckopn(str(path), "zuvra test", 0)
    spice.pckw02(
        handle,
        31008,
        "J2000",
        -4 * DAY,
        12 * DAY,
        "moon",
        2 * DAY,
        8,
        9,
        c.ravel().tolist(),
        -4 * DAY,
    )
    spice.pckcls(handle)
    pck = zn.open_pck_kernel(str(path))
    segment = PCK.open(str(path)).segments[0]
    assert pck.coverage() == (J2000 - 4, J2000 + 12)
    for jd in rng.uniform(J2000 - 4, J2000 + 12, 100):
        assert np.allclose(
            pck.euler_angles(jd),
            segment.compute(jd, 0.0, derivative=False),
            rtol=0,
            atol=1e-15 * np.abs(c).sum(axis=2).max(),
        )


def test_rotation_matrix_of_simple_angles(tmp_path):
    w = DafWriter(locidw="DAF/PCK", nd=2, ni=5)
    c = np.zeros((1, 3, 2))
    w.add_pck_type2(31008, 0.0, DAY, c)
    c = np.zeros((1, 3, 1))
    c[0, 0, 0] = 0.7
    w.add_pck_type2(7, 0.0, DAY, c)
    handle = zn.open_pck_kernel(str(w.write(tmp_path / "k.bpc")))
    assert handle.rotation_matrix(J2000 + 0.5) == (
        (1.0, 0.0, 0.0),
        (0.0, 1.0, 0.0),
        (0.0, 0.0, 1.0),
    )
    cos, sin = math.cos(0.7), math.sin(0.7)
    assert handle.rotation_matrix(J2000, 7) == ((cos, sin, 0.0), (-sin, cos, 0.0), (0.0, 0.0, 1.0))
    assert handle.euler_angles(J2000, frame_class_id=7) == (0.7, 0.0, 0.0)


def test_pck_coverage_and_resolution(moon):
    w, _, handle = moon
    assert handle.coverage() == (J2000 - 40, J2000 + 304)
    assert (
        handle.coverage(3000) == handle.coverage(frame_class_id=3000) == (J2000 + 100, J2000 + 124)
    )
    assert handle.euler_angles(J2000 + 300) == handle.euler_angles(J2000 + 300, 31008)
    for edge in (J2000 - 40, J2000 + 10, J2000 + 300, J2000 + 304):  # both ends are inside
        handle.euler_angles(edge)
    with pytest.raises(ValueError, match="^PCK frame class ID is not present in the kernel$"):
        handle.coverage(12345)
    with pytest.raises(IndexError, match="^PCK epoch is outside descriptor coverage$"):
        handle.euler_angles(J2000 + 200)  # in the gap that coverage spans
    with pytest.raises(IndexError, match="^PCK epoch is outside descriptor coverage$"):
        handle.rotation_matrix(J2000, 3000)
    with pytest.raises(ValueError, match="^PCK evaluation epoch must be finite JD TDB$"):
        handle.euler_angles(math.nan)


def test_pck_summaries_sharing_data_keep_their_own_coverage(tmp_path):
    """Two summaries over the same data words, one per half: each evaluates its own half."""
    rng = np.random.default_rng(14)
    w = DafWriter(locidw="DAF/PCK", nd=2, ni=5)
    first = w.add_pck_type2(
        31008, 0.0, 2 * DAY, random_chebyshev_coefficients(rng, 2, 3, 5, 1.0), end_et=2 * DAY
    )
    w.add_array((2 * DAY, 4 * DAY), (31008, 1, 2), [0.0], addresses=(first.start_i, first.end_i))
    path = w.write(tmp_path / "k.bpc")
    handle = zn.open_pck_kernel(str(path))
    pck = PCK.open(str(path))
    for jd in (J2000 + 1, J2000 + 3, J2000 + 0.5, J2000 + 3.5):
        assert np.allclose(
            handle.euler_angles(jd), pck.segments[0].compute(jd, 0.0, False), atol=1e-15
        )
    assert handle.segment_cache_size() == 2


def test_pck_close(moon):
    _, _, handle = moon
    assert handle.segment_cache_size() == 0
    handle.euler_angles(J2000)
    catalog = handle.catalog()
    assert handle.segment_cache_size() == 1
    assert handle.close() is None
    handle.close()
    assert handle.segment_cache_size() == 0
    assert handle.catalog() == catalog and handle.coverage() == (J2000 - 40, J2000 + 304)
    with pytest.raises(IndexError, match="^PCK epoch is outside descriptor coverage$"):
        handle.euler_angles(J2000 + 200)
    with pytest.raises(ValueError, match="^PCK evaluation epoch must be finite JD TDB$"):
        handle.rotation_matrix(math.inf)
    for call in (handle.euler_angles, handle.rotation_matrix):
        with pytest.raises(RuntimeError, match="^native PCK kernel handle is closed$"):
            call(J2000)


def test_pck_catalog(moon):
    w, path, handle = moon
    catalog = handle.catalog()
    assert list(catalog) == ["locidw", "locfmt", "nd", "ni", "little_endian", "summaries"]
    assert (catalog["locidw"], catalog["locfmt"], catalog["nd"], catalog["ni"]) == (
        "DAF/PCK",
        "LTL-IEEE",
        2,
        5,
    )
    assert [s["descriptor"] for s in catalog["summaries"]] == [
        s["descriptor"] for s in zn.read_daf_catalog(str(path))["summaries"]
    ]
    assert [type(v) for v in catalog["summaries"][0]["descriptor"]] == [float, float] + [int] * 5


def pck_case(change):
    def make(tmp_path):
        w = pck_writer(np.random.default_rng(15), MOON[:2])
        change(w)
        return w.write(tmp_path / "bad.bpc")

    return make


def retype(index, data_type=None, inertial=None):
    def change(w):
        a = w.arrays[index]
        ints = list(a.ints)
        if inertial is not None:
            ints[1] = inertial
        if data_type is not None:
            ints[2] = data_type
        a.ints = tuple(ints)

    return change


def recover(index, start_et=None, end_et=None, addresses=None):
    def change(w):
        a = w.arrays[index]
        a.doubles = (
            a.doubles[0] if start_et is None else start_et,
            a.doubles[1] if end_et is None else end_et,
        )
        a.addresses = addresses

    return change


PCK_OPEN_FAILURES = [
    ("no segments", lambda w: w.arrays.clear(), "PCK kernel contains no segments"),
    (
        "type 3 before a bad frame",
        lambda w: (retype(0, data_type=3)(w), retype(1, inertial=17)(w)),
        "only PCK type 2 segments are supported",
    ),
    (
        "bad frame before type 3",
        lambda w: (retype(0, inertial=17)(w), retype(1, data_type=3)(w)),
        "PCK segment inertial frame must be J2000 (frame 1)",
    ),
    ("coverage NaN", recover(1, start_et=math.nan), "PCK descriptor metadata is invalid"),
    ("coverage reversed", recover(1, start_et=1e9), "PCK descriptor metadata is invalid"),
    ("start_i = 0", recover(1, addresses=(0, 10)), "PCK descriptor metadata is invalid"),
    ("end_i before start_i", recover(1, addresses=(10, 9)), "PCK descriptor metadata is invalid"),
]


@pytest.mark.parametrize(
    "case, change, message", PCK_OPEN_FAILURES, ids=[c[0] for c in PCK_OPEN_FAILURES]
)
def test_pck_open_refusals(tmp_path, case, change, message):
    with pytest.raises(RuntimeError, match=f"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
        zn.open_pck_kernel(str(pck_case(change)(tmp_path)))


@pytest.mark.parametrize(
    "locidw, nd, ni", [("DAF/SPK", 2, 6), ("DAF/SPK", 2, 5), ("DAF/PCK", 2, 6)]
)
def test_pck_identification(tmp_path, locidw, nd, ni):
    w = DafWriter(locidw=locidw, nd=nd, ni=ni)
    w.add_array((0.0, 1.0), [1] * (ni - 2), [1.0])
    with pytest.raises(RuntimeError, match="^PCK catalog requires a DAF/PCK ND=2 NI=5 kernel$"):
        zn.open_pck_kernel(str(w.write(tmp_path / "k.daf")))
