"""Solar and lunar eclipses and syzygy candidates, against skyfield's eclipselib, scipy on
skyfield's geometric vectors of the same kernel, and the libswe C library's global solar
eclipses."""

import math
import pickle
import threading

import numpy as np
import pytest

# scipy is an oracle, and zuvra_support.geocentric imports ERFA (the orientation of date, the
# kernel fitted where DE421 is absent): the module skips where either is not installed.
pytest.importorskip("erfa")
pytest.importorskip("scipy")
from scipy.optimize import brentq, minimize_scalar

import _zuvra_native as zn
from zuvra_testing.chord_fit import quartic_minimum
from zuvra_testing.kernel_files import kernel_covering
from zuvra_testing.libswe import libswe
from zuvra_support.geocentric import SkyfieldGeometry, geocentric_evaluators, write_kernel

R_SUN, R_MOON, R_EARTH = 696340.0, 1737.1, 6378.1366  # km
R_WGS84 = 6378.137  # km, the Earth radius of the solar limit
SPAN = (2451545.0, 2451545.0 + 11000.0)  # 2000-01-01 to 2030-02-12
DAY_S = 86400.0


@pytest.fixture(scope="module")
def kernel(tmp_path_factory):
    return write_kernel(tmp_path_factory.mktemp("eclipses"))


@pytest.fixture(scope="module")
def ev(kernel):
    return geocentric_evaluators(zn, zn.open_spk_kernel(str(kernel[0])))


@pytest.fixture(scope="module")
def sky(kernel):
    pytest.importorskip("skyfield.api")
    return SkyfieldGeometry(kernel[0])


@pytest.fixture(scope="module")
def lunar(ev):
    return zn.find_lunar_eclipses(ev["sun"], ev["moon"], *SPAN, R_SUN, R_MOON, R_EARTH, 1.0)


@pytest.fixture(scope="module")
def solar(ev):
    return zn.find_solar_eclipses(ev["sun"], ev["moon"], *SPAN, R_SUN, R_MOON, 1.0)


def asin_deg(q):
    return math.degrees(math.asin(min(q, 1.0)))


def sun_moon(sky, jd):
    return sky.position("sun", jd), sky.position("moon", jd)


def separation(u, v):
    return math.degrees(
        math.acos(np.clip(np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v)), -1, 1))
    )


def lunar_margin(sky, jd):
    """Anti-Sun to Moon separation minus the penumbral limit, degrees."""
    s, m = sun_moon(sky, jd)
    ds, dm = np.linalg.norm(s), np.linalg.norm(m)
    limit = (
        1.01 * asin_deg(R_EARTH / dm)
        + asin_deg(R_SUN / ds)
        + asin_deg(R_EARTH / ds)
        + asin_deg(R_MOON / dm)
    )
    return separation(-s, m) - limit


def solar_margin(sky, jd):
    """Sun to Moon separation minus the discs' overlap limit seen from some point of the Earth."""
    s, m = sun_moon(sky, jd)
    ds, dm = np.linalg.norm(s), np.linalg.norm(m)
    limit = (
        asin_deg(R_MOON / dm)
        + asin_deg(R_SUN / ds)
        + asin_deg(R_WGS84 / dm)
        - asin_deg(R_WGS84 / ds)
    )
    return separation(s, m) - limit


def scipy_minimum(f, centre):
    """The minimum of f within a day of centre, searched on the offset (scipy's bounded Brent)."""
    found = minimize_scalar(
        lambda u: f(centre + u), bounds=(-1.0, 1.0), method="bounded", options={"xatol": 1e-10}
    )
    return centre + found.x, found.fun


def test_lunar_eclipses_match_skyfield_eclipselib(sky, lunar):
    from skyfield import eclipselib

    times, _, _ = eclipselib.lunar_eclipses(sky.ts.tdb_jd(SPAN[0]), sky.ts.tdb_jd(SPAN[1]), sky.eph)
    theirs = np.asarray(times.tdb)
    ours = np.array([e.t_mid for e in lunar])
    assert len(ours) == len(theirs) > 60
    # eclipselib aberrates the Sun, these positions are geometric: tens of seconds apart.
    assert np.max(np.abs(ours - theirs)) * DAY_S < 60.0
    assert all(e.type == "Lunar Eclipse" and e.description == "" for e in lunar)
    assert any(abs(t - 2459891.96) < 0.05 for t in ours)  # 2022-11-08, total


def test_lunar_greatest_phase_and_contacts_match_scipy(sky, lunar):
    for e in lunar[::6]:
        t, _ = scipy_minimum(
            lambda jd: separation(-sun_moon(sky, jd)[0], sun_moon(sky, jd)[1]), e.t_mid
        )
        assert abs(e.t_mid - t) < 1e-5
        s, m = sun_moon(sky, e.t_mid)
        assert math.isclose(e.value, separation(-s, m), abs_tol=1e-8)
        margin = lambda jd: lunar_margin(sky, jd)
        assert abs(e.t_start - brentq(margin, e.t_mid - 0.2, e.t_mid, xtol=1e-12)) < 1e-6
        assert abs(e.t_end - brentq(margin, e.t_mid, e.t_mid + 0.2, xtol=1e-12)) < 1e-6


@pytest.mark.parametrize(
    "search, greatest",
    [
        ("solar", 2462151.218),  # 2029-01-14, partial
        ("lunar", 2454517.644),  # 2008-02-21, total
    ],
)
def test_greatest_eclipse_matches_a_quartic_fit_of_the_chord(kernel, ev, sky, search, greatest):
    """t_mid within 2 ms of the least squared chord between skyfield's unit directions of the Moon
    and the Sun (lunar: the anti-Sun), from a quartic fit (zuvra_testing/chord_fit.py). Over
    1900-2050 the searches measure at most 0.6 ms solar and lunar; a minimum taken on the
    separation's acos, which rounds near its minimum, was 52 and 137 ms off for these two."""
    if kernel[1] != "de421":
        pytest.skip("the generated kernel's eclipses are not these")
    span = (greatest - 2.0, greatest + 2.0)
    if search == "solar":
        [e] = zn.find_solar_eclipses(ev["sun"], ev["moon"], *span, R_SUN, R_MOON, 1.0)
        other = lambda jd: sky.position("sun", jd)
    else:
        [e] = zn.find_lunar_eclipses(ev["sun"], ev["moon"], *span, R_SUN, R_MOON, R_EARTH, 1.0)
        other = lambda jd: -sky.position("sun", jd)
    assert abs(e.t_mid - greatest) < 1e-3
    assert abs(e.t_mid - quartic_minimum(sky, e.t_mid, other)) * DAY_S < 2e-3


def test_solar_eclipses_are_the_conjunctions_with_overlapping_discs(ev, sky, solar):
    roots = np.array(zn.find_conjunctions(ev["sun"], ev["moon"], ev["zero"], *SPAN, 1.0))
    s, m = sky.position("sun", roots), sky.position("moon", roots)
    cos = np.sum(s * m, axis=0) / (np.linalg.norm(s, axis=0) * np.linalg.norm(m, axis=0))
    expected = []
    # The limit is about 1.5 degrees, so only a root with a small separation can give an eclipse.
    for c in roots[cos > math.cos(math.radians(3.0))]:
        t, sep = scipy_minimum(lambda jd: separation(*sun_moon(sky, jd)), c)
        if solar_margin(sky, t) < 0.0:
            expected.append(t)
    ours = [e.t_mid for e in solar]
    assert len(ours) == len(expected) > 60
    np.testing.assert_allclose(ours, expected, rtol=0.0, atol=1e-5)
    for e in solar:
        margin = lambda jd: solar_margin(sky, jd)
        assert abs(e.t_start - brentq(margin, e.t_mid - 0.2, e.t_mid, xtol=1e-12)) < 1e-6
        assert abs(e.t_end - brentq(margin, e.t_mid, e.t_mid + 0.2, xtol=1e-12)) < 1e-6
        assert e.type == "Solar Eclipse"
    assert any(abs(t - 2460409.26) < 0.05 for t in ours)  # 2024-04-08, total


CENTURY_AND_HALF = (2415020.5, 2469807.5)  # 1900-01-01 to 2050-01-01, TT (close to TDB)


def test_solar_eclipses_are_libswe_global_eclipses_1900_2050(kernel):
    """The same set as libswe's swe_sol_eclipse_when_glob (Moshier, TT = UT + swe_deltat), one to
    one: 338 eclipses, 112 of them partial. t_mid: libswe's maximum uses the apparent (aberrated)
    Sun, these geometric positions; measured 26 to 47 s apart (the lunar search shows the same).
    Contacts: libswe's global first and last contact on its flattened Earth; measured (ours minus
    libswe) -345 to +46 s at the start and +30 to +412 s at the end, above 4 minutes only for the
    grazing partial eclipses, where the penumbra skims the limb."""
    path, name = kernel
    if name != "de421":
        pytest.skip("the generated kernel does not cover 1900-2050")
    swe = libswe()
    ev = geocentric_evaluators(zn, zn.open_spk_kernel(str(path)))
    ours = zn.find_solar_eclipses(ev["sun"], ev["moon"], *CENTURY_AND_HALF, R_SUN, R_MOON, 1.0)
    theirs = swe.solar_eclipses_tt(*CENTURY_AND_HALF)
    partial = 16  # SE_ECL_PARTIAL
    assert len(theirs) == 338 and sum(1 for kind, *_ in theirs if kind & partial) == 112
    assert len(ours) == len(theirs)
    mid = np.array([e.t_mid for e in ours]) - np.array([t for _, t, _, _ in theirs])
    assert np.max(np.abs(mid)) < 0.5  # the pairing in order is one to one
    assert np.max(np.abs(mid)) * DAY_S < 90.0
    start = [(e.t_start - t) * DAY_S for e, (_, _, t, _) in zip(ours, theirs) if t is not None]
    end = [(e.t_end - t) * DAY_S for e, (_, _, _, t) in zip(ours, theirs) if t is not None]
    assert len(start) == len(end) >= len(theirs) - 2
    assert np.max(np.abs(start)) < 480.0 and np.max(np.abs(end)) < 480.0
    assert np.percentile(np.abs(start), 90) < 60.0 and np.percentile(np.abs(end), 90) < 120.0


@pytest.mark.parametrize(
    "search, greatest",
    [
        ("solar", 2461265.243),  # 2026-08-12, total
        ("lunar", 2460926.266),  # 2025-09-07, total
    ],
)
def test_an_eclipse_near_the_end_of_the_coverage_keeps_its_greatest_phase(
    kernel, tmp_path, search, greatest
):
    """The minimiser's day-wide bracket leaves a kernel that ends 0.3 day after the eclipse; the
    narrower one still finds the greatest phase, not the longitude root minutes away."""
    path, name = kernel
    if name != "de421":
        pytest.skip("the generated kernel does not cover 2025-2026")
    end = greatest + 0.3
    short_kernel = kernel_covering(zn, path, tmp_path / "short.bsp", end_jd=end)
    short = geocentric_evaluators(zn, zn.open_spk_kernel(str(short_kernel)))
    full = geocentric_evaluators(zn, zn.open_spk_kernel(str(path)))
    with pytest.raises(ValueError, match="outside descriptor coverage"):
        short["moon"].evaluate(end + 0.01)

    def eclipses(ev):
        if search == "solar":
            return zn.find_solar_eclipses(
                ev["sun"], ev["moon"], greatest - 10.0, end, R_SUN, R_MOON, 1.0
            )
        return zn.find_lunar_eclipses(
            ev["sun"], ev["moon"], greatest - 10.0, end, R_SUN, R_MOON, R_EARTH, 1.0
        )

    [near_end], [reference] = eclipses(short), eclipses(full)
    assert abs(reference.t_mid - greatest) < 0.01
    assert abs(near_end.t_mid - reference.t_mid) * DAY_S < 1.0
    # Both contacts lie within 0.3 day of the greatest phase and are found as with the full kernel.
    assert near_end.t_start < near_end.t_mid < near_end.t_end
    assert abs(near_end.t_start - reference.t_start) * DAY_S < 1e-3
    assert abs(near_end.t_end - reference.t_end) * DAY_S < 1e-3


@pytest.mark.parametrize("lunar_case", [False, True])
def test_syzygy_candidates_are_the_scipy_minima_within_the_limit(ev, sky, lunar_case):
    span = (2451545.0, 2451545.0 + 1200.0)
    find = zn.find_lunar_syzygy_candidates if lunar_case else zn.find_solar_syzygy_candidates
    ours = find(ev["sun"], ev["moon"], *span)
    sign = -1.0 if lunar_case else 1.0
    f = lambda jd: separation(sign * sky.position("sun", jd), sky.position("moon", jd))
    residual = zn.find_aspects(
        ev["moon"], ev["sun"], ev["zero"], 180.0 if lunar_case else 0.0, *span, 1.0
    )
    expected = []
    for c in residual:
        t, sep = scipy_minimum(f, c)
        if sep <= 3.0 and span[0] + 2.0 < t < span[1] - 2.0:
            expected.append(t)
    assert len(ours) == len(expected) > 5
    np.testing.assert_allclose(ours, expected, rtol=0.0, atol=0.01)
    assert ours == find(ev["sun"], ev["moon"], *span, 3.0, 2.0)


def test_events_are_plain_writable_records(solar):
    e = solar[0]
    e.description = "first"
    assert e.description == "first" and solar[0].description == "first"
    with pytest.raises(TypeError):
        zn.Event()
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(e)


@pytest.mark.parametrize("field", ["type", "description"])
@pytest.mark.parametrize(
    "text",
    [
        b"Solar \xff",
        b"\xc3",
        b"ok \xe2\x82",
        b"\xed\xa0\x80 x",
        "Vénus ♀",
        "a\x00b",
        b"\x00\xf0\x9f\x8c\x95\x00",
    ],
)
def test_event_text_reads_back_through_the_replacement_rule(ev, field, text):
    # The oracle is Python's own decoder: bytes that are not UTF-8 read back as U+FFFD (one per
    # maximal ill-formed subpart), everything else, NUL included, as given.
    e = zn.find_solar_eclipses(ev["sun"], ev["moon"], 2452250.0, 2452270.0, R_SUN, R_MOON, 1.0)[0]
    setattr(e, field, text)
    expected = text.decode("utf-8", "replace") if isinstance(text, bytes) else text
    assert getattr(e, field) == expected


def test_threads_sharing_evaluators_get_single_thread_results(ev, lunar):
    results = [None] * 3

    def run(i):
        results[i] = zn.find_lunar_eclipses(
            ev["sun"], ev["moon"], *SPAN, R_SUN, R_MOON, R_EARTH, 1.0
        )

    threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    key = lambda events: [(e.t_mid, e.t_start, e.t_end, e.value) for e in events]
    assert all(key(r) == key(lunar) for r in results)


def bad_inputs():
    j = 2451545.0
    syzygy = "eclipse syzygy candidate"
    return [
        (
            lambda e: zn.find_solar_syzygy_candidates(None, e["moon"], math.nan, j, -1.0, 0.0),
            ValueError,
            "eclipse syzygy candidates require Sun and Moon evaluators",
        ),
        (
            lambda e: zn.find_lunar_syzygy_candidates(e["sun"], e["moon"], math.nan, j, -1.0, 0.0),
            ValueError,
            f"{syzygy} bounds must be finite",
        ),
        (
            lambda e: zn.find_lunar_syzygy_candidates(
                e["sun"], e["moon"], j, j + 30, 10.000001, 0.0
            ),
            ValueError,
            rf"{syzygy} separation must be in \(0, 10\] degrees",
        ),
        (
            lambda e: zn.find_solar_syzygy_candidates(
                e["sun"], e["moon"], j, j + 30, 10.0, 5.000001
            ),
            ValueError,
            rf"{syzygy} step must be in \(0, 5\] days",
        ),
        (
            lambda e: zn.find_solar_syzygy_candidates(
                e["sun"], e["moon"], j, j + 30, 3.0, math.nan
            ),
            ValueError,
            rf"{syzygy} step must be in \(0, 5\] days",
        ),
        (
            lambda e: zn.find_solar_eclipses(e["sun"], None, j, j + 30, R_SUN, R_MOON, 1.0),
            ValueError,
            "find_solar_eclipses: evaluator arguments must not be None",
        ),
        (
            lambda e: zn.find_lunar_eclipses(
                None, e["moon"], j, j + 30, R_SUN, R_MOON, R_EARTH, 1.0
            ),
            ValueError,
            "find_lunar_eclipses: evaluator arguments must not be None",
        ),
        (
            lambda e: zn.find_lunar_eclipses(
                e["sun"], e["moon"], j, j + 30, R_SUN, R_MOON, R_EARTH, 0.0
            ),
            ValueError,
            "find_roots: step dt must be positive",
        ),
        (
            lambda e: zn.find_solar_eclipses(e["sun"], e["moon"], math.nan, j, R_SUN, R_MOON, 1.0),
            ValueError,
            "native evaluator epoch must be finite",
        ),
    ]


@pytest.mark.parametrize("case", bad_inputs())
def test_bad_input_is_refused_without_hanging(ev, case):
    call, kind, message = case
    with pytest.raises(kind, match=message):
        call(ev)


def test_edges_of_the_candidate_search(ev):
    j = 2451545.0
    # 10 degrees and 5 days are accepted; an empty span or one shorter than two steps is empty.
    assert zn.find_solar_syzygy_candidates(ev["sun"], ev["moon"], j, j + 40, 10.0, 5.0)
    assert zn.find_solar_syzygy_candidates(ev["sun"], ev["moon"], j, j) == []
    assert zn.find_solar_syzygy_candidates(ev["sun"], ev["moon"], j + 5, j) == []
    assert zn.find_solar_eclipses(ev["sun"], ev["moon"], j, j + 0.5, R_SUN, R_MOON, 1.0) == []
