"""IEvaluator's evaluate and evaluate_batch through Python, the interpreter lock,
TtToTdbEvaluator."""

import math

import pytest

import _zuvra_native as zn
from zuvra_testing.harness import other_thread_runs_during

J2000 = 2451545.0


def linear_evaluator(span_days=200 * 365.25):
    """x = TDB seconds past J2000 over +-span: one record, T1 scaled to the half-span in seconds."""
    half = span_days * 86400.0
    return zn.ChebyshevEvaluator(-half, 2 * half, 1, 1, 2, [half, 0.0])


def test_ievaluator_has_no_constructor():
    with pytest.raises(TypeError):
        zn.IEvaluator()


def test_evaluate_returns_six_floats_and_accepts_ints():
    ev = linear_evaluator()
    state = ev.evaluate(2451546)
    assert isinstance(state, list) and len(state) == 6
    assert all(type(v) is float for v in state)
    assert state == pytest.approx([86400.0, 0, 0, 0, 0, 0], abs=1e-6)
    with pytest.raises(TypeError):
        ev.evaluate("2451545")


def test_evaluate_batch_rows_in_input_order():
    ev = linear_evaluator()
    epochs = [J2000 + 3.0, J2000 - 1.5, J2000 + 3.0, J2000]
    rows = ev.evaluate_batch(epochs)
    assert rows == [ev.evaluate(e) for e in epochs]
    assert ev.evaluate_batch([]) == []
    assert ev.evaluate_batch((J2000, J2000)) == [ev.evaluate(J2000)] * 2
    assert ev.evaluate_batch(e for e in [J2000 + 1.0, J2000 + 2]) == [
        ev.evaluate(J2000 + 1.0),
        ev.evaluate(J2000 + 2.0),
    ]
    with pytest.raises(TypeError):
        ev.evaluate_batch(["x"])


# Through evaluate the base refuses first, also for TtToTdbEvaluator, whose convert has its own
# text.
@pytest.mark.parametrize(
    "make", [linear_evaluator, lambda: zn.TtToTdbEvaluator(linear_evaluator())]
)
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_epochs_are_refused(make, bad):
    ev = make()
    with pytest.raises(ValueError, match="^native evaluator epoch must be finite$"):
        ev.evaluate(bad)
    with pytest.raises(ValueError, match="^native evaluator epoch must be finite$"):
        ev.evaluate_batch([J2000, bad])


# --------------------------------------------------------------------------------------------
# The interpreter lock: a second Python thread runs while one long native evaluation is under way.


def long_single_call():
    n = 8000  # one window of 8000 states: 16000 doubled nodes, O(n^2) divided differences
    ev = zn.Type13Evaluator([J2000 + i for i in range(n)], [0.0] * (6 * n), n)
    return lambda: ev.evaluate(J2000 + 0.5)


def long_batch():
    n = 600
    ev = zn.Type13Evaluator([J2000 + i for i in range(n)], [0.0] * (6 * n), n)
    epochs = [J2000 + 0.5 + i for i in range(400)]
    return lambda: ev.evaluate_batch(epochs)


@pytest.mark.parametrize("make_call", [long_single_call, long_batch])
def test_evaluation_releases_the_interpreter_lock(make_call):
    assert other_thread_runs_during(make_call())


# --------------------------------------------------------------------------------------------
# TtToTdbEvaluator


def reference_convert(jd_tt):
    """The fixed point TDB = TT + K sin(M + EB sin M) / 86400, as the class states it."""
    tdb, previous = jd_tt, None
    for _ in range(8):
        m = math.remainder(((tdb - J2000) * 86400.0) * 1.99096871e-7 + 6.239996, 6.283185307179586)
        correction = 0.001657 * math.sin(m + 0.01671 * math.sin(m))
        tdb = jd_tt + correction / 86400.0
        if previous is not None and abs(correction - previous) <= 1e-15:
            return tdb
        previous = correction
    raise AssertionError("reference did not converge")


TT_EPOCHS = [2415020.5, 2440000.25, 2451544.5, 2451545.0, 2455000.125, 2460310.7, 2488069.5]


@pytest.mark.parametrize("jd_tt", TT_EPOCHS)
def test_convert_is_its_fixed_point_formula(jd_tt):
    assert zn.TtToTdbEvaluator.convert(jd_tt) == reference_convert(jd_tt)


# ERFA's dtdb is the full Fairhead-Bretagnon series (about 1.7 ms amplitude) where the class keeps
# the one leading term: they differ by some 30 microseconds; a Julian date near 2.45e6 also resolves
# only 40 microseconds, so the bound is 100 microseconds.
@pytest.mark.parametrize("jd_tt", TT_EPOCHS)
def test_convert_stays_near_erfa_dtdb(jd_tt):
    erfa = pytest.importorskip("erfa")
    offset_s = (zn.TtToTdbEvaluator.convert(jd_tt) - jd_tt) * 86400.0
    assert abs(offset_s - erfa.dtdb(jd_tt, 0.0, 0.0, 0.0, 0.0, 0.0)) <= 1e-4


def test_convert_at_j2000_and_refusals():
    converted = zn.TtToTdbEvaluator.convert(jd_tt=J2000)
    assert converted == zn.TtToTdbEvaluator.convert(J2000)
    assert -2 * math.ulp(J2000) <= converted - J2000 < 0.0  # about -8.4e-10 days
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError, match="^TT evaluator epoch must be finite$"):
            zn.TtToTdbEvaluator.convert(bad)
    # Seconds past J2000 overflow to infinity: the correction is NaN and never settles.
    with pytest.raises(
        RuntimeError, match="^NAIF LSK TT-to-TDB fixed-point iteration did not converge$"
    ):
        zn.TtToTdbEvaluator.convert(1e308)


def test_tt_to_tdb_evaluator_asks_its_raw_evaluator_at_tdb():
    raw = linear_evaluator()
    ev = zn.TtToTdbEvaluator(raw_tdb_evaluator=raw)
    assert isinstance(ev, zn.IEvaluator)
    for jd_tt in TT_EPOCHS[1:-1]:
        assert ev.evaluate(jd_tt) == raw.evaluate(zn.TtToTdbEvaluator.convert(jd_tt))


def test_tt_to_tdb_evaluator_refuses_none():
    with pytest.raises(ValueError, match="^TtToTdbEvaluator requires a raw evaluator$"):
        zn.TtToTdbEvaluator(None)
    with pytest.raises(TypeError):
        zn.TtToTdbEvaluator(zn.Vec3(0, 0, 0))
