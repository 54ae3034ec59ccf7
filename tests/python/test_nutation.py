"""Nutation registry, ring and epoch cache through the module.

Oracle: erfa.nut00a, with skyfield's copy of the IAU 2000A series converted to rows at test time.
The two sides sum the same terms; ERFA evaluates the planetary terms with the MHB2000 linear
Delaunay arguments and Neptune longitude, the registered series with the IERS 2003 arguments
throughout, a difference below 0.06 microarcsecond over 1900-2100.
"""

import math
import threading

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")

from zuvra_testing.harness import register_iau2000a, run_in_fresh_interpreter

MICROARCSEC = math.radians(1.0 / 3600e6)
EPOCHS_1900_2100 = list(np.linspace(2415020.5, 2488069.5, 600))
OMEGA_ROW = [1e6, 0.0, 0, 0, 0, 0, 1]  # 1" sin(Omega)


@pytest.fixture
def iau2000a(zn):
    """The IAU 2000A tables registered; registered again afterwards for tests that change them."""
    tables = register_iau2000a(zn)
    yield tables
    register_iau2000a(zn)


def test_table_conversion_has_the_published_size(iau2000a):
    ls_terms, pl_terms, ls_j0, pl_j0 = iau2000a
    assert (len(ls_terms), len(pl_terms), ls_j0, pl_j0) == (2043, 2043, 1365, 1365)
    assert {len(r) for r in ls_terms} == {7, 16}


def test_matches_erfa_nut00a_1900_2100(zn, iau2000a):
    worst = 0.0
    for jd in EPOCHS_1900_2100:
        dpsi, deps = zn.nutation_2000a(jd)
        edpsi, edeps = erfa.nut00a(jd, 0.0)
        worst = max(worst, abs(math.radians(dpsi) - edpsi), abs(math.radians(deps) - edeps))
    assert worst < 0.1 * MICROARCSEC


def test_repeated_epoch_and_epoch_cache_return_the_same_angles(zn, iau2000a):
    jd = 2460000.5
    first = zn.nutation_2000a(jd)
    assert zn.nutation_2000a(jd_tt=jd) == first
    cache = zn.NutationEpochCache()
    assert cache.size == 0
    with pytest.raises(AttributeError):
        cache.size = 3


def test_omega_term_at_any_epoch(zn, iau2000a):
    zn.set_nutation_2000a_tables(
        ls_terms=[OMEGA_ROW], pl_terms=[[0.0, 1e6, 0, 0, 0, 0, 1]], ls_j0_count=1, pl_j0_count=1
    )
    assert zn.nutation_2000r06_series_ready()
    t = 0.25
    omega = (
        math.radians(
            (((0.007702 - 5.939e-5 * t) * t + 7.4722) * t - 6962890.5431) * t + 450160.398036
        )
        / 3600.0
    )
    dpsi, deps = zn.nutation_2000a(2451545.0 + t * 36525.0)
    assert dpsi == pytest.approx(math.sin(omega) / 3600.0, rel=1e-14)
    assert deps == pytest.approx(math.cos(omega) / 3600.0, rel=1e-14)


@pytest.mark.parametrize(
    "jd",
    [
        math.nan,
        math.inf,
        -math.inf,
        # finite, but l overflows: zero times it is NaN
        1e300,
    ],
)
def test_non_finite_arguments_give_non_finite_angles(zn, iau2000a, jd):
    # A constant term: zero times l, 1" in cosine. Finite epochs give 1" in both angles.
    row = [0.0, 1e6, 0]
    zn.set_nutation_2000a_tables([row], [row], 1, 1)
    assert zn.nutation_2000a(2451545.0) == (1.0 / 3600.0, 1.0 / 3600.0)
    assert all(math.isnan(a) for a in zn.nutation_2000a(jd))


@pytest.mark.parametrize(
    "ls_terms, message",
    [
        ([[1.0, 2.0]], "Nutation term rows must contain at least 3 entries"),
        ([[1.0, 2.0] + [1] * 15], "Nutation term rows exceed the supported 14 arguments"),
        ([[1.0, 2.0, 1.5]], None),  # a float multiplier is the binding library's cast error
        ([["x", 2.0, 1]], None),
    ],
)
def test_row_conversion_errors(zn, iau2000a, ls_terms, message):
    before = zn.nutation_2000a(2451000.5)
    with pytest.raises(RuntimeError) as raised:
        zn.set_nutation_2000a_tables(ls_terms, [OMEGA_ROW], 0, 0)
    if message is not None:
        assert str(raised.value) == message
    assert zn.nutation_2000a(2451000.5) == before


def test_sixteen_entries_are_fourteen_multipliers(zn, iau2000a):
    row = [1e6, 0.0] + [0] * 13 + [1]  # p_A alone, 0 at J2000
    zn.set_nutation_2000a_tables([row], [row], 1, 1)
    assert zn.nutation_2000a(2451545.0) == (0.0, 0.0)
    assert zn.nutation_2000a(2451545.0 + 36525.0)[0] != 0.0


@pytest.mark.parametrize(
    "tables, message",
    [
        (([], [OMEGA_ROW], 0, 0), "longitude nutation table is empty"),
        (([OMEGA_ROW], [], 1, 0), "obliquity nutation table is empty"),
        (([OMEGA_ROW], [OMEGA_ROW], 2, 0), "longitude j=0 count exceeds table size"),
        (([OMEGA_ROW], [OMEGA_ROW], 1, 2), "obliquity j=0 count exceeds table size"),
    ],
)
def test_table_validation_keeps_the_current_series(zn, iau2000a, tables, message):
    before = zn.nutation_2000a(2452000.5)
    with pytest.raises(ValueError) as raised:
        zn.set_nutation_2000a_tables(*tables)
    assert str(raised.value) == message
    with pytest.raises(TypeError):
        zn.set_nutation_2000a_tables([OMEGA_ROW], [OMEGA_ROW], -1, 0)
    assert zn.nutation_2000a(2452000.5) == before


def test_before_registration():
    stdout = run_in_fresh_interpreter("""
        import _zuvra_native as zn
        print(zn.nutation_2000r06_series_ready())
        try:
            zn.nutation_2000a(2451545.0)
        except RuntimeError as error:
            print(error)
    """)
    assert stdout.splitlines() == [
        "False",
        "Native IERS 2000_R06 nutation tables are not registered",
    ]


def test_readers_keep_the_series_they_loaded(zn, iau2000a):
    """Registrations from two threads while four threads read (the lock released in each read):
    every result is the whole result of one of the two series, never a mixture."""
    ls_terms, pl_terms, ls_j0, pl_j0 = iau2000a
    doubled = (
        [[2 * r[0], 2 * r[1], *r[2:]] for r in ls_terms],
        [[2 * r[0], 2 * r[1], *r[2:]] for r in pl_terms],
        ls_j0,
        pl_j0,
    )
    epochs = [2440000.5 + 1.37 * k for k in range(400)]
    expected = {jd: zn.nutation_2000a(jd) for jd in epochs}
    stop = threading.Event()
    failures = []
    seen = set()

    def register(tables):
        while not stop.is_set():
            zn.set_nutation_2000a_tables(*tables)

    def read(offset):
        for jd in epochs[offset:] + epochs[:offset]:
            dpsi, deps = zn.nutation_2000a(jd)
            single = expected[jd]
            # Scaling every coefficient by 2 doubles each rounded sum exactly.
            if (dpsi, deps) == single:
                seen.add("single")
            elif (dpsi, deps) == (2 * single[0], 2 * single[1]):
                seen.add("doubled")
            else:
                failures.append(jd)

    writers = [threading.Thread(target=register, args=(t,)) for t in (iau2000a, doubled)]
    readers = [threading.Thread(target=read, args=(k * 100,)) for k in range(4)]
    for thread in writers + readers:
        thread.start()
    for thread in readers:
        thread.join()
    stop.set()
    for thread in writers:
        thread.join()
    assert failures == []
    assert seen == {"single", "doubled"}
