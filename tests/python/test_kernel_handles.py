"""SPK segment evaluators and the SPK kernel handle with its segment cache (the PCK kernel handle
has test_pck_kernel_handle.py), and which kernel-handle entries release the interpreter lock.

Oracles: jplephem evaluates the same type-2 and type-3 files; CSPICE (through spiceypy) writes
segments with spkw02/spkw03/spkw13 and evaluates them with spkgeo; numpy's Chebyshev module gives
the series and their derivatives.
"""

import math
import threading
from functools import partial

import numpy as np
import pytest

pytest.importorskip("jplephem")
from jplephem.daf import DAF
from jplephem.exceptions import OutOfRangeError
from jplephem.spk import SPK

import _zuvra_native as zn
from zuvra_testing.harness import entry_releases_the_lock, other_thread_runs_during
from zuvra_testing.kernel_files import et_to_jd, exact_epochs, padded_to_whole_records
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients

DAY = 86400.0
J2000 = 2451545.0
CACHE_VARIABLE = "ZUVRA_NATIVE_SEGMENT_CACHE_MAX"


def chebyshev_kernel(tmp_path, little_endian=True, locidw="DAF/SPK", scale=1e6, seed=3):
    """Type-2 (8-day and 32-day records) and type-3 segments over three summary records."""
    rng = np.random.default_rng(seed)
    w = DafWriter(locidw=locidw, little_endian=little_endian, summaries_per_record=2)
    w.add_spk_type2(
        1, 0, 1, -40 * DAY, 8 * DAY, random_chebyshev_coefficients(rng, 10, 3, 13, scale)
    )
    w.add_spk_type2(5, 0, 1, 0.0, 32 * DAY, random_chebyshev_coefficients(rng, 3, 3, 9, scale))
    w.add_spk_type3(
        301, 3, 1, 4 * DAY, 4 * DAY, random_chebyshev_coefficients(rng, 6, 6, 11, scale)
    )
    w.add_spk_type2(399, 3, 1, 1000.5, 2 * DAY, random_chebyshev_coefficients(rng, 5, 3, 2, scale))
    w.add_spk_type3(2, 0, 1, -DAY, 16 * DAY, random_chebyshev_coefficients(rng, 2, 6, 4, scale))
    return w, w.write(tmp_path / "chebyshev.bsp")


COMMON_JD = J2000 + 5.5  # inside every segment of chebyshev_kernel


def coefficient_scale(array):
    """Sum of |coefficients| of the largest record: the scale of the rounding of one series sum."""
    init, intlen, rsize, n = array.words[-4:]
    records = array.words[:-4].reshape(int(n), int(rsize))[:, 2:]
    return np.abs(records).sum(axis=1).max()


def spec(array):
    return array.start_i, array.end_i, array.ints[3]


# ---------------------------------------------------------------------------------------------
# Segment evaluators against jplephem


@pytest.mark.parametrize("little_endian", [True, False])
@pytest.mark.parametrize("locidw", ["DAF/SPK", "NAIF/DAF"])
def test_types_2_and_3_match_jplephem(tmp_path, little_endian, locidw):
    """The same Clenshaw sums in the same order of records: agreement to a few ulp of the sums."""
    w, path = chebyshev_kernel(tmp_path, little_endian, locidw)
    kernel = SPK.open(str(path))
    handle = zn.open_spk_kernel(str(path))
    rng = np.random.default_rng(11)
    for array, segment in zip(w.arrays, kernel.segments):
        evaluator = handle.load_segment_evaluator(*spec(array))
        tol = 1e-15 * coefficient_scale(array)
        init, intlen = array.words[-4], array.words[-3]
        boundaries = [et_to_jd(init + i * intlen) for i in range(int(array.words[-1]) + 1)]
        epochs = list(rng.uniform(segment.start_jd, segment.end_jd, 40)) + boundaries
        for jd in epochs:
            for parts in ((jd, 0.0), (J2000, jd - J2000), (math.floor(jd), jd - math.floor(jd))):
                position, velocity = evaluator.position_and_velocity(*parts)
                try:
                    segment.compute(*parts)
                except OutOfRangeError:
                    # jplephem refuses the Julian date of INIT when it rounds a hair below INIT;
                    # it belongs to the first record here (see the test of the coverage start).
                    assert abs((jd - J2000) * DAY - init) < 1e-4
                    continue
                if segment.data_type == 2:
                    p_ref, v_ref = segment.compute_and_differentiate(*parts)
                    # d/ds, a sum of up to K^2 times the coefficients, scaled by 2 * 86400 / intlen.
                    v_tol = tol * 2 * DAY / intlen * 13**2
                else:
                    values = segment.compute(*parts)
                    p_ref, v_ref = values[:3], values[3:] * DAY
                    v_tol = tol * DAY
                assert np.allclose(position, p_ref, rtol=0, atol=tol)
                assert np.allclose(velocity, v_ref, rtol=0, atol=v_tol)
                assert evaluator.position(*parts) == position
    kernel.close()


def test_de_like_segment_agrees_with_jplephem_to_a_tenth_of_a_metre(tmp_path):
    """Planetary scale: 1e8 km, 13 coefficients, 8-day records."""
    rng = np.random.default_rng(7)
    w = DafWriter()
    w.add_spk_type2(
        3,
        0,
        1,
        -100 * 8 * DAY,
        8 * DAY,
        random_chebyshev_coefficients(rng, 200, 3, 13, 1.5e8, 0.05),
    )
    path = w.write(tmp_path / "de.bsp")
    segment = SPK.open(str(path)).segments[0]
    evaluator = zn.open_spk_kernel(str(path)).load_segment_evaluator(*spec(w.arrays[0]))
    jds = rng.uniform(segment.start_jd, segment.end_jd, 2000)
    got = np.array([evaluator.position(jd) for jd in jds])
    assert np.abs(got - segment.compute(jds).T).max() < 1e-7


# ---------------------------------------------------------------------------------------------
# Segments written by CSPICE


def orbit_states(et, radius=384400.0, period_days=27.3):
    """A moon-like orbit: positions km, velocities km/s."""
    w = 2 * np.pi / (period_days * DAY)
    et = np.asarray(et)
    return np.stack(
        [
            radius * np.cos(w * et),
            radius * np.sin(w * et),
            0.1 * radius * np.sin(0.5 * w * et),
            -radius * w * np.sin(w * et),
            radius * w * np.cos(w * et),
            0.05 * radius * w * np.cos(0.5 * w * et),
        ],
        axis=1,
    )


def spice_kernel(sp, path, write):
    handle = sp.spkopn(str(path), "zuvra test", 0)
    write(handle)
    sp.spkcls(handle)
    sp.furnsh(str(path))
    return zn.open_spk_kernel(str(path))


def test_cspice_type2_and_type3_segments(tmp_path, spice):
    rng = np.random.default_rng(2)
    c2 = random_chebyshev_coefficients(rng, 6, 3, 10, 1e7)
    c3 = random_chebyshev_coefficients(rng, 4, 6, 8, 1e5)

    def write(h):
        spice.spkw02(
            h,
            499,
            4,
            "J2000",
            -3 * 8 * DAY,
            3 * 8 * DAY,
            "type 2",
            8 * DAY,
            6,
            9,
            c2.ravel().tolist(),
            -3 * 8 * DAY,
        )
        spice.spkw03(
            h, 301, 3, "J2000", 0.0, 4 * 2 * DAY, "type 3", 2 * DAY, 4, 7, c3.ravel().tolist(), 0.0
        )

    handle = spice_kernel(spice, tmp_path / "cspice.bsp", write)
    for summary, scale in zip(handle.catalog()["summaries"], (1e7 * 10, 1e5 * 8)):
        start_et, end_et, target, center, frame, data_type, start_i, end_i = summary["descriptor"]
        for jd, et in exact_epochs(rng, start_et, end_et, 50):
            ref = spice.spkgeo(target, et, "J2000", center)[0]
            position, velocity = handle.segment_position_and_velocity(start_i, end_i, data_type, jd)
            assert np.allclose(position, ref[:3], rtol=0, atol=1e-14 * scale)
            assert np.allclose(np.array(velocity) / DAY, ref[3:], rtol=0, atol=1e-14 * scale)


@pytest.mark.parametrize("degree", [3, 7, 15])  # windows of 2, 4 and 8 states
def test_cspice_type13_segments(tmp_path, spice, degree):
    """The same Hermite polynomial from different divided-difference arrangements. Windows of an
    even number of states are placed alike; CSPICE centres odd windows on the nearest state, while
    this evaluator starts them floor(W/2) states before the first epoch not before the target."""
    rng = np.random.default_rng(degree)
    et = (np.cumsum(rng.integers(3, 40, 150)) - 2000) * 675.0
    states = orbit_states(et)

    def write(h):
        spice.spkw13(
            h,
            301,
            3,
            "J2000",
            et[0],
            et[-1],
            "type 13",
            degree,
            len(et),
            states.tolist(),
            et.tolist(),
        )

    handle = spice_kernel(spice, tmp_path / "cspice13.bsp", write)
    start_et, end_et, _, _, _, data_type, start_i, end_i = handle.catalog()["summaries"][0][
        "descriptor"
    ]
    assert data_type == 13
    for jd, epoch in exact_epochs(rng, start_et, end_et, 200):
        ref = spice.spkgeo(301, epoch, "J2000", 3)[0]
        position, velocity = handle.segment_position_and_velocity(start_i, end_i, 13, jd)
        assert np.allclose(position, ref[:3], rtol=0, atol=1e-6)
        assert np.allclose(np.array(velocity) / DAY, ref[3:], rtol=0, atol=1e-9)


def random_epoch_states(radius, period_days, count, first_et, span):
    """`count` states of `orbit_states` at sorted uniformly random epochs (seconds, not multiples of
    any power of two of a day): variable steps with close pairs, as near a periapsis."""
    et = np.sort(np.random.default_rng(count).uniform(first_et, first_et + span, count))
    return et, orbit_states(et, radius, period_days)


LOW_ORBIT_ET = 25 * 365.25 * DAY + np.arange(500) * 60.0
TYPE13_CASES = [
    # states, window, orbit radius (km) and period (days), tolerances relative to the orbit's size
    # and speed: the velocity, a derivative, is more sensitive to rounding at the closest pairs.
    (random_epoch_states(384400.0, 27.3, 400, 0.0, 200 * DAY), 4, 384400.0, 27.3, 1e-7, 1e-6),
    (random_epoch_states(384400.0, 27.3, 400, 0.0, 200 * DAY), 8, 384400.0, 27.3, 1e-5, 1e-5),
    (
        (LOW_ORBIT_ET, orbit_states(LOW_ORBIT_ET, 7000.0, 90 / 1440)),
        8,
        7000.0,
        90 / 1440,
        1e-12,
        1e-12,
    ),
]


@pytest.mark.parametrize(
    "case", TYPE13_CASES, ids=["moon-like window 4", "moon-like window 8", "low orbit window 8"]
)
def test_cspice_type13_segments_at_any_epoch(tmp_path, spice, case):
    """Epochs are the file's seconds: interpolated on them, the module and CSPICE differ only by
    rounding (the window-8 case is ill-conditioned at its closest pairs, where the two rounding
    orders part most)."""
    (et, states), window, radius, period_days, position_tolerance, velocity_tolerance = case
    speed = radius * 2 * np.pi / (period_days * DAY)

    def write(h):
        spice.spkw13(
            h,
            301,
            3,
            "J2000",
            et[0],
            et[-1],
            "type 13",
            2 * window - 1,
            len(et),
            states.tolist(),
            et.tolist(),
        )

    handle = spice_kernel(spice, tmp_path / "t13.bsp", write)
    start_i, end_i = handle.catalog()["summaries"][0]["descriptor"][6:8]
    worst = np.zeros(2)
    for t in np.random.default_rng(window).uniform(et[0], et[-1], 1500):
        tau = (
            t / DAY
        ) * DAY  # the instant J2000 + t / DAY names: (jd - J2000) * 86400 + jd2 * 86400
        ref = spice.spkgeo(301, tau, "J2000", 3)[0]
        position, velocity = handle.segment_position_and_velocity(
            start_i, end_i, 13, J2000, t / DAY
        )
        worst = np.maximum(
            worst,
            [
                np.abs(np.array(position) - ref[:3]).max() / radius,
                np.abs(np.array(velocity) / DAY - ref[3:]).max() / speed,
            ],
        )
    assert worst[0] <= position_tolerance and worst[1] <= velocity_tolerance


@pytest.mark.parametrize("little_endian", [True, False])
def test_type13_segments_of_the_writer_read_by_cspice(tmp_path, spice, little_endian):
    rng = np.random.default_rng(4)
    et = (np.cumsum(rng.integers(3, 40, 230)) - 3000) * 675.0
    w = DafWriter(little_endian=little_endian)
    w.add_spk_type13(301, 3, 1, et, orbit_states(et), 4)
    w.add_spk_type13(302, 3, 1, et[:101], orbit_states(et[:101], 1e5), 6)
    path = w.write(tmp_path / "writer13.bsp")
    spice.furnsh(str(path))
    handle = zn.open_spk_kernel(str(path))
    for array in w.arrays:
        target = array.ints[0]
        for jd, epoch in exact_epochs(rng, array.doubles[0], array.doubles[1], 100):
            ref = spice.spkgeo(target, epoch, "J2000", 3)[0]
            position = handle.segment_position(*spec(array), jd)
            assert np.allclose(position, ref[:3], rtol=0, atol=1e-6)


@pytest.mark.parametrize("count", [24, 25, 26, 50])
def test_cspice_kernels_ending_in_a_short_name_record(tmp_path, spice, count):
    """CSPICE writes name records 1000 bytes long and chains a fresh, empty summary record with its
    name record as soon as one fills (25 summaries for SPK and for binary PCK), so its kernels of
    25, 50, ... segments end 1000 bytes into their last record."""
    rng = np.random.default_rng(count)
    coefficients = random_chebyshev_coefficients(rng, count * 2, 3, 6, 1e6).reshape(count, 2, 3, 6)
    path = tmp_path / "many.bsp"

    def write(h):
        for k in range(count):
            spice.spkw02(
                h,
                1000 + k,
                0,
                "J2000",
                k * DAY,
                (k + 2) * DAY,
                "segment %d" % k,
                DAY,
                2,
                5,
                coefficients[k].ravel().tolist(),
                k * DAY,
            )

    handle = spice_kernel(spice, path, write)
    assert (path.stat().st_size % 1024 == 1000) == (count % 25 == 0)
    summaries = zn.read_daf_catalog(str(path))["summaries"]
    assert [s["name"] for s in summaries] == [b"segment %d" % k for k in range(count)]
    kernel = SPK(DAF(padded_to_whole_records(path)))
    for k, (summary, segment) in enumerate(zip(handle.catalog()["summaries"], kernel.segments)):
        start_et, end_et, target, center, _, data_type, start_i, end_i = summary["descriptor"]
        assert (target, start_et, end_et) == (1000 + k, k * DAY, (k + 2) * DAY)
        for jd, et in exact_epochs(rng, start_et, end_et, 4):
            position, velocity = handle.segment_position_and_velocity(start_i, end_i, data_type, jd)
            ref = spice.spkgeo(target, et, "J2000", center)[0]
            assert np.allclose(position, ref[:3], rtol=0, atol=1e-8)
            assert np.allclose(np.array(velocity) / DAY, ref[3:], rtol=0, atol=1e-12)
            assert np.allclose(position, segment.compute(jd), rtol=0, atol=1e-8)
    kernel.close()


# ---------------------------------------------------------------------------------------------
# Segment evaluator behaviour


def single_segment(tmp_path, coefficients, init=0.0, intlen=8 * DAY, data_type=2, **coverage):
    w = DafWriter()
    add = w.add_spk_type2 if data_type == 2 else w.add_spk_type3
    add(1, 0, 1, init, intlen, coefficients, **coverage)
    path = w.write(tmp_path / "one.bsp")
    return zn.open_spk_kernel(str(path)).load_segment_evaluator(*spec(w.arrays[0])), w.arrays[0]


def chebval(c, s):
    return np.array([np.polynomial.chebyshev.chebval(s, component) for component in c])


def chebder(c, s):
    return np.array(
        [
            np.polynomial.chebyshev.chebval(s, np.polynomial.chebyshev.chebder(component))
            for component in c
        ]
    )


def test_records_are_chosen_by_arithmetic_at_their_boundaries(tmp_path):
    """Record i holds [init + i L, init + (i + 1) L); the end of the last record is s = +1; a record
    of 8 days scales d/ds by 2 * 86400 / (8 * 86400) = 1/4 to give km/day."""
    rng = np.random.default_rng(8)
    c = random_chebyshev_coefficients(rng, 4, 3, 7)
    evaluator, _ = single_segment(tmp_path, c)
    for i, s in [(0, -1.0), (1, -1.0), (2, -1.0), (3, -1.0), (3, 1.0), (1, 0.5), (2, 0.0)]:
        jd = J2000 + 8 * (i + (s + 1) / 2)
        position, velocity = evaluator.position_and_velocity(jd)
        assert np.allclose(position, chebval(c[i], s), rtol=1e-14, atol=1e-8)
        assert np.allclose(velocity, chebder(c[i], s) / 4, rtol=1e-13, atol=1e-8)
        assert evaluator.evaluate(jd) == position + velocity


@pytest.mark.parametrize(
    "jd, jd2",
    [
        (J2000 - 1e-9, 0.0),
        (J2000 + 32 + 1e-8, 0.0),
        (J2000, math.nan),
        (math.inf, 0.0),
        (J2000 + 16, -16.0000001),
    ],
)
def test_epochs_outside_coverage_are_refused(tmp_path, jd, jd2):
    c = random_chebyshev_coefficients(np.random.default_rng(1), 4, 3, 5)
    evaluator, _ = single_segment(tmp_path, c)
    for method in (evaluator.position, evaluator.position_and_velocity):
        with pytest.raises(
            ValueError, match="^SPK evaluator epoch is outside descriptor coverage$"
        ):
            method(jd, jd2)


def test_the_two_part_epoch_selects_the_same_record(tmp_path):
    c = random_chebyshev_coefficients(np.random.default_rng(2), 4, 3, 9)
    evaluator, _ = single_segment(tmp_path, c, init=-8 * DAY)
    whole = evaluator.position_and_velocity(J2000 + 0.25)
    split = evaluator.position_and_velocity(J2000, 0.25)
    assert np.allclose(whole[0] + whole[1], split[0] + split[1], rtol=1e-15, atol=1e-9)


def test_coverage_beyond_the_records(tmp_path):
    """Coverage from a day before the first record to two records after the last: the interval
    after the last record extends its polynomial (s > 1); before and after that, no record."""
    c = random_chebyshev_coefficients(np.random.default_rng(3), 2, 3, 6)
    evaluator, _ = single_segment(tmp_path, c, start_et=-DAY, end_et=4 * 8 * DAY)
    assert np.allclose(evaluator.position(J2000 + 20.0), chebval(c[1], 2.0), rtol=1e-13)
    for jd in (J2000 - 0.5, J2000 + 24.0, J2000 + 31.0):
        with pytest.raises(
            ValueError, match="^SPK evaluator record index is outside descriptor payload$"
        ):
            evaluator.position(jd)


def test_coverage_start_rounded_below_the_first_record_is_evaluated(tmp_path):
    """The summary's start, turned into a Julian date, can round to an instant a few microseconds
    before INIT; that epoch passed the coverage test and belongs to the first record."""
    rng = np.random.default_rng(4)
    for init in rng.uniform(-3e8, 3e8, 200):
        start_jd = init / DAY + J2000
        if (start_jd - J2000) * DAY - init < 0:
            break
    else:
        pytest.fail("no start that rounds below its record")
    c = random_chebyshev_coefficients(rng, 2, 3, 6)
    evaluator, _ = single_segment(tmp_path, c, init=init)
    s = ((start_jd - J2000) * DAY - init) / (8 * DAY) * 2 - 1  # a hair below -1
    assert np.allclose(evaluator.position(start_jd), chebval(c[0], s), rtol=1e-12)


def test_type3_velocity_polynomials_are_per_second(tmp_path):
    """Velocity components of 1 km/s report 86400 km/day; the position is that of the type-2
    segment of the first three components."""
    rng = np.random.default_rng(5)
    c = random_chebyshev_coefficients(rng, 3, 6, 5)
    c[:, 3:, :] = 0.0
    c[:, 3:, 0] = 1.0
    type3, _ = single_segment(tmp_path, c, data_type=3, intlen=2 * DAY)
    type2, _ = single_segment(tmp_path, c[:, :3, :], intlen=2 * DAY)
    for jd in (J2000, J2000 + 1.3, J2000 + 6.0):
        position, velocity = type3.position_and_velocity(jd)
        assert velocity == [86400.0] * 3
        assert np.allclose(position, type2.position(jd), rtol=1e-15, atol=1e-9)


@pytest.mark.parametrize("first_et", [0.0, 25 * 365.25 * DAY])
def test_type13_at_its_epochs_returns_the_stored_states(tmp_path, first_et):
    """The epochs are random seconds, so no Julian date holds them exactly; the stored epoch given
    as J2000 plus its seconds in days returns the stored state to rounding (moved along its
    velocity by the rounding of that target, up to one unit in the last place of the seconds)."""
    rng = np.random.default_rng(6)
    et = first_et + np.cumsum(rng.uniform(1e3, 5e3, 40))
    et[8] = et[7] + 104.3  # a close pair
    states = orbit_states(et)
    w = DafWriter()
    w.add_spk_type13(301, 3, 1, et, states, 5)
    handle = zn.open_spk_kernel(str(w.write(tmp_path / "t13.bsp")))
    evaluator = handle.load_segment_evaluator(*spec(w.arrays[0]))
    for j in (0, 7, 8, 20, 39):
        position, velocity = evaluator.position_and_velocity(J2000, et[j] / DAY)
        offset = (et[j] / DAY) * DAY - et[j]  # seconds
        moved = states[j, :3] + states[j, 3:] * offset
        assert np.allclose(position, moved, rtol=0, atol=4e-16 * 384400.0)
        # The orbit's acceleration is below 1e-5 km/s^2.
        assert np.allclose(
            np.array(velocity) / DAY, states[j, 3:], rtol=0, atol=1e-15 + 1e-5 * abs(offset)
        )


@pytest.mark.parametrize("window", [2, 4, 8])
def test_type13_segments_reproduce_polynomials_on_irregular_epochs(tmp_path, window):
    """States of a polynomial of degree 2W - 1 at irregular epochs (random seconds with close pairs,
    25 years after J2000) come back through the kernel handle to rounding."""
    rng = np.random.default_rng(window)
    t0, scale = 25 * 365.25 * DAY, 1e4
    et = t0 + np.cumsum(rng.uniform(60.0, 3000.0, 60))
    polynomials = [np.polynomial.Polynomial(rng.normal(size=2 * window) * 1e5) for _ in range(3)]

    def state(t):
        x = (t - t0) / scale
        return [p(x) for p in polynomials] + [p.deriv()(x) / scale for p in polynomials]

    w = DafWriter()
    w.add_spk_type13(301, 3, 1, et, np.array([state(t) for t in et]), window)
    handle = zn.open_spk_kernel(str(w.write(tmp_path / "poly.bsp")))
    size = max(np.abs(p.coef).sum() for p in polynomials) * ((et[-1] - t0) / scale) ** (
        2 * window - 1
    )
    worst = np.zeros(2)
    for t in rng.uniform(et[0], et[-1], 300):
        tau = (t / DAY) * DAY  # the module's target: (J2000 - J2000) * 86400 + jd2 * 86400
        position, velocity = handle.segment_position_and_velocity(
            *spec(w.arrays[0]), J2000, t / DAY
        )
        expected = np.array(state(tau))
        worst = np.maximum(
            worst,
            [
                np.abs(position - expected[:3]).max(),
                np.abs(np.array(velocity) / DAY - expected[3:]).max(),
            ],
        )
    assert worst.max() <= 1e-12 * size


def test_segments_come_from_the_file_that_was_opened(tmp_path):
    """Type-13 loads, like those of types 2 and 3, read the handle's open file: a kernel put in its
    place afterwards (a new version under the same name) is not mixed with the catalog read when
    the handle was opened."""
    et = np.arange(20) * 3600.0
    kernels = []
    for radius in (384400.0, 1e5):
        w = DafWriter()
        w.add_spk_type13(301, 3, 1, et, orbit_states(et, radius), 4)
        w.add_spk_type2(10, 0, 1, 0.0, DAY, np.full((1, 3, 1), radius))
        kernels.append(w)
    path = kernels[0].write(tmp_path / "k.bsp")
    handle = zn.open_spk_kernel(str(path))
    kernels[1].write(tmp_path / "new.bsp").replace(path)
    t13, t2 = (spec(a) for a in kernels[0].arrays)
    assert np.allclose(
        handle.segment_position(*t13, J2000 + 0.1), orbit_states([0.1 * DAY])[0, :3], rtol=1e-6
    )
    assert handle.segment_position(*t2, J2000 + 0.1) == [384400.0] * 3


def test_segment_evaluators_have_no_python_constructor():
    with pytest.raises(TypeError):
        zn.SpkSegmentEvaluator()
    with pytest.raises(TypeError):
        zn.NativeSpkKernelHandle()
    with pytest.raises(TypeError):
        zn.NativePckKernelHandle()
    assert issubclass(zn.SpkSegmentEvaluator, zn.IEvaluator)


# ---------------------------------------------------------------------------------------------
# The kernel handle


@pytest.fixture
def kernel(tmp_path):
    w, path = chebyshev_kernel(tmp_path)
    return w, zn.open_spk_kernel(str(path))


def test_position_entries_agree(kernel):
    w, handle = kernel
    start_i, end_i, data_type = spec(w.arrays[0])
    jd = J2000 - 13.7
    evaluator = handle.load_segment_evaluator(start_i, end_i, data_type)
    position = handle.segment_position(start_i, end_i, data_type, jd)
    assert position == handle.segment_position(start_i, end_i, data_type, jd, 0.0)
    assert position == evaluator.position(jd)
    pv = handle.segment_position_and_velocity(start_i, end_i, data_type, jd=jd)
    assert pv == evaluator.position_and_velocity(jd) and isinstance(pv, tuple)
    specs = [spec(a) for a in w.arrays[:2]]
    batch = handle.batch_segment_position_and_velocity(
        [specs[0], list(specs[0]), specs[1]], J2000 + 1
    )
    assert batch[0] == batch[1] == handle.segment_position_and_velocity(*specs[0], J2000 + 1)
    requests = handle.batch_segment_position_requests(
        [(*specs[0], jd), [*specs[0], jd, 0.0], (*specs[1], J2000, 1.0)]
    )
    assert requests == [position, position, handle.segment_position(*specs[1], J2000 + 1.0)]
    assert handle.batch_segment_position_requests([]) == []
    assert handle.batch_segment_position_and_velocity([], jd) == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda h, s: h.batch_segment_position_and_velocity([s, s[:2]], J2000),
            RuntimeError,
            r"^segment spec must be a 3-tuple of \(start_i, end_i, data_type\)$",
        ),
        (
            lambda h, s: h.batch_segment_position_and_velocity([s, (*s, 1)], J2000),
            RuntimeError,
            r"^segment spec must be a 3-tuple",
        ),
        (
            lambda h, s: h.batch_segment_position_and_velocity([s, (s[0], s[1], 2.0)], J2000),
            RuntimeError,
            None,
        ),
        (lambda h, s: h.batch_segment_position_and_velocity([s, 5], J2000), TypeError, None),
        (lambda h, s: h.batch_segment_position_and_velocity(5, J2000), TypeError, None),
        (
            lambda h, s: h.batch_segment_position_requests([(*s, J2000), s]),
            RuntimeError,
            r"^segment request must be a 4-tuple of \(start_i, end_i, data_type, jd\) "
            r"or 5-tuple of \(start_i, end_i, data_type, jd, jd2\)$",
        ),
        (
            lambda h, s: h.batch_segment_position_requests([(*s, J2000), (*s, J2000, 0.0, 0.0)]),
            RuntimeError,
            r"^segment request must be",
        ),
        (
            lambda h, s: h.batch_segment_position_requests([(*s, J2000), (*s, "x")]),
            RuntimeError,
            None,
        ),
    ],
)
def test_malformed_specs_fail_before_any_segment_is_loaded(kernel, call, error, message):
    w, handle = kernel
    with pytest.raises(error, match=message) as raised:
        call(handle, spec(w.arrays[0]))
    assert raised.type is error
    assert handle.segment_cache_size() == 0


def test_segment_resolution(tmp_path):
    rng = np.random.default_rng(9)
    w = DafWriter()
    first = w.add_spk_type2(1, 0, 1, 0.0, DAY, random_chebyshev_coefficients(rng, 4, 3, 3))
    # A second summary of the same data words with a shorter coverage, and a summary of type 5.
    w.add_array((0.0, DAY), (2, 0, 1, 2), [0.0], addresses=(first.start_i, first.end_i))
    w.add_array((0.0, DAY), (3, 0, 1, 5), np.zeros(8))
    w.add_array((DAY, 0.0), (4, 0, 1, 2), first.words)
    handle = zn.open_spk_kernel(str(w.write(tmp_path / "k.bsp")))
    # The first of two summaries with one spec is used: J2000 + 3.5 lies outside the second's
    # coverage.
    assert handle.load_segment_evaluator(*spec(first)).position(
        J2000 + 3.5
    ) == zn.load_spk_segment_evaluator(str(tmp_path / "k.bsp"), *spec(first)[:2], True, 2).position(
        J2000 + 3.5
    )
    with pytest.raises(
        ValueError, match="^SPK segment payload has no matching descriptor coverage$"
    ):
        handle.load_segment_evaluator(first.start_i, first.end_i, 3)
    with pytest.raises(RuntimeError, match="^only SPK type 2 and type 3 payloads are supported$"):
        handle.load_segment_evaluator(*spec(w.arrays[2]))
    with pytest.raises(ValueError, match="^SPK descriptor coverage is invalid$"):
        handle.load_segment_evaluator(*spec(w.arrays[3]))


@pytest.mark.parametrize(
    "locidw, nd, ni, opens",
    [
        ("DAF/SPK", 2, 6, True),
        ("NAIF/DAF", 2, 6, True),
        ("DAF/PCK", 2, 6, False),
        ("DAF/SPK", 2, 5, False),
        ("DAF/SPKX", 2, 6, False),
    ],
)
def test_kernel_identification(tmp_path, locidw, nd, ni, opens):
    w = DafWriter(locidw=locidw, nd=nd, ni=ni)
    w.add_array((0.0, 1.0), [1] * (ni - 2), [1.0])
    path = str(w.write(tmp_path / "k.daf"))
    if opens:
        assert zn.open_spk_kernel(path).catalog() == zn.read_daf_catalog(path)
    else:
        with pytest.raises(
            RuntimeError, match="^native SPK handle requires a DAF/SPK ND=2 NI=6 kernel$"
        ):
            zn.open_spk_kernel(path)


def test_close(kernel):
    w, handle = kernel
    s = spec(w.arrays[0])
    evaluator = handle.load_segment_evaluator(*s)
    catalog = handle.catalog()
    assert handle.segment_cache_size() == 1
    assert handle.close() is None
    handle.close()
    for call in (
        lambda: handle.load_segment_evaluator(*s),
        lambda: handle.segment_position(*s, J2000),
        lambda: handle.batch_segment_position_requests([(*s, J2000)]),
    ):
        with pytest.raises(RuntimeError, match="^native SPK kernel handle is closed$"):
            call()
    assert handle.segment_cache_size() == 0
    assert handle.segment_cache_limit() == 16
    assert handle.catalog() == catalog
    assert evaluator.position(J2000) == evaluator.position(J2000)
    del handle
    assert len(evaluator.position_and_velocity(J2000 - 1)) == 2


# ---------------------------------------------------------------------------------------------
# The segment cache


def open_with_limit(monkeypatch, path, value):
    if value is None:
        monkeypatch.delenv(CACHE_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(CACHE_VARIABLE, value)
    return zn.open_spk_kernel(str(path))


@pytest.mark.parametrize(
    "value, limit",
    [
        (None, 16),
        ("", 16),
        ("32", 32),
        ("  32", 32),
        ("+32", 32),
        ("32 ", 16),
        ("0x20", 16),
        ("abc", 16),
        ("   ", 16),
        ("0", 0),
        ("\t\n7", 7),
        ("-1", 2**64 - 1),
        ("-0", 0),
        ("- 1", 16),
        ("1" * 30, 2**64 - 1),
        ("-" + "9" * 30, 2**64 - 1),
        ("18446744073709551615", 2**64 - 1),
        ("18446744073709551616", 2**64 - 1),
        ("-18446744073709551615", 1),
    ],
)
def test_cache_limit_from_the_environment(tmp_path, monkeypatch, value, limit):
    _, path = chebyshev_kernel(tmp_path)
    assert open_with_limit(monkeypatch, path, value).segment_cache_limit() == limit


def test_the_limit_is_read_when_a_handle_is_opened(tmp_path, monkeypatch):
    _, path = chebyshev_kernel(tmp_path)
    first = open_with_limit(monkeypatch, path, "3")
    second = open_with_limit(monkeypatch, path, "5")
    assert (first.segment_cache_limit(), second.segment_cache_limit()) == (3, 5)


def test_least_recently_used_eviction(tmp_path, monkeypatch):
    w, path = chebyshev_kernel(tmp_path)
    handle = open_with_limit(monkeypatch, path, "2")
    P, Q, R = (spec(a) for a in w.arrays[:3])
    p1, q1 = handle.load_segment_evaluator(*P), handle.load_segment_evaluator(*Q)
    assert handle.load_segment_evaluator(*P) is p1  # a hit moves P to the front
    r1 = handle.load_segment_evaluator(*R)  # evicts Q
    assert handle.segment_cache_size() == 2
    assert handle.load_segment_evaluator(*P) is p1
    assert handle.load_segment_evaluator(*R) is r1
    q2 = handle.load_segment_evaluator(*Q)  # read again, evicts P
    assert q2 is not q1 and q2.position(J2000) == q1.position(J2000)
    assert handle.load_segment_evaluator(*P) is not p1


def test_limit_one_and_limit_zero(tmp_path, monkeypatch):
    w, path = chebyshev_kernel(tmp_path)
    P, Q = spec(w.arrays[0]), spec(w.arrays[1])
    one = open_with_limit(monkeypatch, path, "1")
    p1 = one.load_segment_evaluator(*P)
    assert one.load_segment_evaluator(*P) is p1
    q1 = one.load_segment_evaluator(*Q)
    assert one.load_segment_evaluator(*Q) is q1 and one.load_segment_evaluator(*P) is not p1
    assert one.segment_cache_size() == 1
    zero = open_with_limit(monkeypatch, path, "0")
    a, b = zero.load_segment_evaluator(*P), zero.load_segment_evaluator(*P)
    assert a is not b and a.position(J2000) == b.position(J2000)
    assert zero.segment_cache_size() == 0


def test_eight_threads_load_while_one_closes(tmp_path, monkeypatch):
    """Loads in flight either finish or see the closed handle; nothing else happens."""
    w, path = chebyshev_kernel(tmp_path)
    handle = open_with_limit(monkeypatch, path, "2")  # small, so that the threads evict and re-read
    specs = [spec(a) for a in w.arrays]
    expected = {s: zn.open_spk_kernel(str(path)).segment_position(*s, COMMON_JD) for s in specs}
    outcomes = [[] for _ in range(8)]
    loads = [0] * 8
    all_loading = threading.Barrier(9)

    def load(slot):
        try:
            for k in range(1_000_000):
                s = specs[(k + slot) % len(specs)]
                try:
                    position = handle.batch_segment_position_requests([(*s, COMMON_JD)] * 20)[0]
                except RuntimeError as error:
                    outcomes[slot].append(str(error))
                    return
                if position != expected[s]:
                    outcomes[slot].append("wrong position")
                    return
                loads[slot] += 1
                if loads[slot] == 50:
                    all_loading.wait()
        finally:
            if loads[slot] < 50:
                # A thread that stops early fails the test instead of hanging it.
                all_loading.abort()

    threads = [threading.Thread(target=load, args=(slot,)) for slot in range(8)]
    for t in threads:
        t.start()
    try:
        all_loading.wait()  # every thread has loaded 50 times and goes on loading
    finally:
        handle.close()
        for t in threads:
            t.join()
    assert outcomes == [["native SPK kernel handle is closed"]] * 8
    assert handle.segment_cache_size() == 0


# ---------------------------------------------------------------------------------------------
# The interpreter lock


def test_batch_entries_release_the_interpreter_lock(kernel):
    w, handle = kernel
    specs = [spec(a) for a in w.arrays]
    requests = [(*specs[k % len(specs)], COMMON_JD) for k in range(200_000)]
    assert other_thread_runs_during(lambda: handle.batch_segment_position_requests(requests))
    assert other_thread_runs_during(
        lambda: handle.batch_segment_position_and_velocity(specs * 40_000, COMMON_JD)
    )


@pytest.fixture
def lock_kernels(tmp_path):
    """An SPK kernel with a type-2 and a type-13 segment, a PCK kernel, their handles (and a second
    pair to close again and again) and an evaluator of the type-2 segment."""
    rng = np.random.default_rng(17)
    w = DafWriter()
    t2 = w.add_spk_type2(1, 0, 1, 0.0, 8 * DAY, random_chebyshev_coefficients(rng, 4, 3, 5))
    t13 = w.add_spk_type13(
        301, 3, 1, np.arange(10) * 3600.0, orbit_states(np.arange(10) * 3600.0), 3
    )
    spk = str(w.write(tmp_path / "lock.bsp"))
    p = DafWriter(locidw="DAF/PCK", nd=2, ni=5)
    p.add_pck_type2(31008, 0.0, DAY, random_chebyshev_coefficients(rng, 2, 3, 3, 1.0))
    pck = str(p.write(tmp_path / "lock.bpc"))
    handle = zn.open_spk_kernel(spk)
    return dict(
        spk=spk,
        pck=pck,
        t2=spec(t2),
        t13=spec(t13),
        handle=handle,
        evaluator=handle.load_segment_evaluator(*spec(t2)),
        pck_handle=zn.open_pck_kernel(pck),
        closing=zn.open_spk_kernel(spk),
        pck_closing=zn.open_pck_kernel(pck),
    )


LOCK_ENTRIES = [
    # entry, its call made of the kernels of lock_kernels, whether it releases the lock
    ("SpkSegmentEvaluator.position", lambda k: partial(k["evaluator"].position, J2000 + 1), True),
    (
        "SpkSegmentEvaluator.position_and_velocity",
        lambda k: partial(k["evaluator"].position_and_velocity, J2000 + 1),
        True,
    ),
    ("NativeSpkKernelHandle.catalog", lambda k: k["handle"].catalog, False),
    (
        "NativeSpkKernelHandle.load_segment_evaluator",
        lambda k: partial(k["handle"].load_segment_evaluator, *k["t2"]),
        True,
    ),
    (
        "NativeSpkKernelHandle.segment_position",
        lambda k: partial(k["handle"].segment_position, *k["t2"], J2000 + 1),
        True,
    ),
    (
        "NativeSpkKernelHandle.segment_position_and_velocity",
        lambda k: partial(k["handle"].segment_position_and_velocity, *k["t2"], J2000 + 1),
        True,
    ),
    ("NativeSpkKernelHandle.segment_cache_size", lambda k: k["handle"].segment_cache_size, True),
    (
        "NativeSpkKernelHandle.segment_cache_limit",
        lambda k: k["handle"].segment_cache_limit,
        False,
    ),
    ("NativeSpkKernelHandle.close", lambda k: k["closing"].close, True),
    ("read_daf_catalog", lambda k: partial(zn.read_daf_catalog, k["spk"]), True),
    ("open_spk_kernel", lambda k: partial(zn.open_spk_kernel, k["spk"]), True),
    ("open_pck_kernel", lambda k: partial(zn.open_pck_kernel, k["pck"]), True),
    (
        "read_spk_chebyshev_segment_payload",
        lambda k: partial(zn.read_spk_chebyshev_segment_payload, k["spk"], *k["t2"][:2], True, 2),
        True,
    ),
    (
        "load_spk_segment_evaluator",
        lambda k: partial(zn.load_spk_segment_evaluator, k["spk"], *k["t2"][:2], True, 2),
        True,
    ),
    (
        "read_spk_type13_segment_payload",
        lambda k: partial(zn.read_spk_type13_segment_payload, k["spk"], *k["t13"][:2], True),
        True,
    ),
    ("NativePckKernelHandle.catalog", lambda k: k["pck_handle"].catalog, False),
    ("NativePckKernelHandle.coverage", lambda k: k["pck_handle"].coverage, False),
    (
        "NativePckKernelHandle.euler_angles",
        lambda k: partial(k["pck_handle"].euler_angles, J2000 + 0.5),
        True,
    ),
    (
        "NativePckKernelHandle.rotation_matrix",
        lambda k: partial(k["pck_handle"].rotation_matrix, J2000 + 0.5),
        True,
    ),
    (
        "NativePckKernelHandle.segment_cache_size",
        lambda k: k["pck_handle"].segment_cache_size,
        True,
    ),
    ("NativePckKernelHandle.close", lambda k: k["pck_closing"].close, True),
]


@pytest.mark.parametrize("entry, call, releases", LOCK_ENTRIES, ids=[e[0] for e in LOCK_ENTRIES])
def test_which_entries_release_the_interpreter_lock(lock_kernels, entry, call, releases):
    """Entries that read kernels or evaluate release the lock; the catalog, coverage and cache-limit
    queries keep it (the lock test sees both: a run of calls that never releases the lock gives the
    other thread no turn)."""
    # Each result is dropped at once: opened handles close again.
    assert entry_releases_the_lock(call(lock_kernels), 20_000) is releases
