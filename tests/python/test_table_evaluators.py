"""ChebyshevEvaluator and Type13Evaluator (alias LagrangeEvaluator): tables handed over directly.

ChebyshevEvaluator is checked against numpy's chebval on the same records (the module sums three
components at once on the AVX2 path, with another association of the sums: a few ulp of sum|c|);
Type13Evaluator against the record function spk_type13_record, which shares its kernel, and
scipy's KroghInterpolator through that function's own tests.
"""

import math

import numpy as np
import pytest
from numpy.polynomial import chebyshev

import _zuvra_native as zn
from zuvra_testing import clenshaw

J2000 = 2451545.0
EPS = np.finfo(float).eps
RNG = np.random.default_rng(31)


def table(records, components, coefficients):
    return RNG.uniform(-1e6, 1e6, size=(records, components, coefficients))


def make(init, intlen, coefficients):
    records, components, n = coefficients.shape
    return zn.ChebyshevEvaluator(
        init, intlen, records, components, n, coefficients.ravel().tolist()
    )


def expected_state(init, intlen, coefficients, jd):
    records = coefficients.shape[0]
    t = (jd - J2000) * 86400.0 - init
    k = min(int(math.floor(t / intlen)), records - 1)
    s = 2.0 * ((t - k * intlen) / intlen) - 1.0
    values = [chebyshev.chebval(s, block[::-1]) for block in coefficients[k]]
    return values + [0.0] * (6 - len(values))


@pytest.mark.parametrize("components", [1, 2, 3, 4, 6])
def test_chebyshev_evaluator_matches_numpy(components):
    coefficients = table(5, components, 13)
    init, intlen = -43200.0, 4 * 86400.0
    evaluator = make(init, intlen, coefficients)
    jds = J2000 + RNG.uniform(-0.5, -0.5 + 20.0, size=50)
    tol = 8 * 13 * EPS * np.abs(coefficients).sum(axis=2).max()
    for jd, row in zip(jds, evaluator.evaluate_batch(jds.tolist())):
        expected = expected_state(init, intlen, coefficients, float(jd))
        assert np.all(np.abs(np.array(row) - expected) <= tol)
        assert evaluator.evaluate(float(jd)) == row
    if components == 3:
        assert row[3:] == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("components", [1, 2, 3, 4, 6])
def test_chebyshev_evaluator_takes_its_kernel_bit_for_bit(components):
    # Three components are summed by the three-lane kernel where the processor has AVX2, any other
    # count on the scalar path; the two association orders are written out in Python floats.
    coefficients = table(3, components, 11)
    init, intlen = 3600.0, 86400.0
    evaluator = make(init, intlen, coefficients)
    kernel = (
        clenshaw.three_lane if components == 3 and zn._runtime_avx2_available() else clenshaw.scalar
    )
    for jd in J2000 + RNG.uniform(1.0 / 24.0, 3.0 + 1.0 / 24.0, size=20):
        t = (float(jd) - J2000) * 86400.0 - init
        k = min(int(math.floor(t / intlen)), 2)
        s = 2.0 * ((t - k * intlen) / intlen) - 1.0
        values = [kernel(block, s)[0] for block in coefficients[k].tolist()]
        assert evaluator.evaluate(float(jd)) == values + [0.0] * (6 - components)


def test_record_boundaries_and_the_end_point():
    # Record k is the constant k + 1 plus one unit of T1: value k + 1 + s.
    coefficients = np.array([[[1.0, k + 1.0]] for k in range(3)])
    evaluator = make(0.0, 86400.0, coefficients)
    assert evaluator.evaluate(J2000)[0] == 0.0  # record 0, s = -1
    assert evaluator.evaluate(J2000 + 0.5)[0] == 1.0  # record 0, s = 0
    assert evaluator.evaluate(J2000 + 1.0)[0] == 1.0  # boundary: record 1, s = -1
    assert evaluator.evaluate(J2000 + 3.0)[0] == 4.0  # end point: record 2, s = +1
    for outside in (J2000 + 3.0 + 1.0 / 86400.0, J2000 - 1e-6):
        with pytest.raises(
            ValueError, match="^ChebyshevEvaluator epoch is outside payload coverage$"
        ):
            evaluator.evaluate(outside)
    assert evaluator.evaluate(J2000 + 3.0)[0] == 4.0  # the memo survives the failures


def test_one_record_of_two_coefficients_is_linear():
    evaluator = make(0.0, 2 * 86400.0, np.array([[[2.0, 7.0]]]))  # 7 + 2 s over two days
    for s in (-1.0, -0.5, 0.0, 0.75, 1.0):
        assert evaluator.evaluate(J2000 + (s + 1.0))[0] == 7.0 + 2.0 * s


def chebyshev_args(**changes):
    args = dict(init=0.0, intlen=86400.0, records=2, components=3, n=4, coefficients=[1.0] * 24)
    args.update(changes)
    return (
        args["init"],
        args["intlen"],
        args["records"],
        args["components"],
        args["n"],
        args["coefficients"],
    )


@pytest.mark.parametrize(
    "args, ending",
    [
        (chebyshev_args(intlen=0.0), ": init and interval must be finite with interval > 0"),
        (chebyshev_args(intlen=math.nan), ": init and interval must be finite with interval > 0"),
        (chebyshev_args(init=math.inf), ": init and interval must be finite with interval > 0"),
        (chebyshev_args(intlen=-1.0), ": init and interval must be finite with interval > 0"),
        (
            chebyshev_args(intlen=math.nan, components=7),
            ": init and interval must be finite with interval > 0",
        ),
        (
            chebyshev_args(components=7, records=0),
            ": component count exceeds the six-value result vessel",
        ),
        (chebyshev_args(components=0), ": invalid payload dimensions"),
        (chebyshev_args(records=0), ": invalid payload dimensions"),
        (chebyshev_args(n=0), ": invalid payload dimensions"),
        (chebyshev_args(records=2**63, components=2, n=2), ": invalid payload dimensions"),
        (chebyshev_args(records=2**62, components=2, n=4), ": invalid payload dimensions"),
        (
            chebyshev_args(coefficients=[1.0] * 23),
            ": coefficient payload size does not match dimensions",
        ),
        (chebyshev_args(coefficients=[]), ": coefficient payload size does not match dimensions"),
        (chebyshev_args(coefficients=[1.0] * 23 + [math.inf]), ": coefficients must be finite"),
        (
            chebyshev_args(coefficients=[math.inf] * 23),
            ": coefficient payload size does not match dimensions",
        ),
    ],
)
def test_chebyshev_evaluator_refusals(args, ending):
    with pytest.raises(ValueError) as refused:
        zn.ChebyshevEvaluator(*args)
    assert str(refused.value) == "ChebyshevEvaluator" + ending


def test_chebyshev_evaluator_arguments_are_positional_unsigned_counts():
    with pytest.raises(TypeError):
        zn.ChebyshevEvaluator(
            init=0.0,
            intlen=1.0,
            record_count=1,
            component_count=1,
            coefficient_count=1,
            coefficients=[1.0],
        )
    with pytest.raises(TypeError):
        zn.ChebyshevEvaluator(0.0, 1.0, -1, 1, 1, [1.0])
    with pytest.raises(TypeError):
        zn.ChebyshevEvaluator(0.0, 1.0, 1.0, 1, 1, [1.0])
    assert isinstance(zn.ChebyshevEvaluator(0, 1, 1, 1, 1, (1,)), zn.IEvaluator)


# --------------------------------------------------------------------------------------------
# Type13Evaluator


def orbit(epochs):
    t = (np.asarray(epochs) - J2000) * 86400.0
    w = 2 * math.pi / (27.3 * 86400.0)
    pos = np.array([4e5 * np.cos(w * t), 4e5 * np.sin(w * t), 3e4 * np.sin(w * t)])
    vel = np.array([-4e5 * w * np.sin(w * t), 4e5 * w * np.cos(w * t), 3e4 * w * np.cos(w * t)])
    return np.vstack([pos, vel])


EPOCHS = J2000 + np.cumsum(RNG.uniform(0.1, 0.4, size=30))
STATES = orbit(EPOCHS)


@pytest.mark.parametrize("window", [1, 3, 4, 8])
def test_type13_evaluator_is_the_record_function(window):
    evaluator = zn.Type13Evaluator(EPOCHS.tolist(), STATES.ravel().tolist(), window)
    for jd in (
        float(EPOCHS[0]) - 1.0,
        float(EPOCHS[3]),
        float(EPOCHS[7]) + 0.05,
        float(EPOCHS[-1]) + 0.3,
    ):
        assert evaluator.evaluate(jd) == zn.spk_type13_record(
            EPOCHS.tolist(), STATES.tolist(), window, jd
        )


def test_type13_evaluator_at_an_epoch_with_window_one_returns_the_state():
    evaluator = zn.LagrangeEvaluator(EPOCHS.tolist(), STATES.ravel().tolist(), 1)
    assert type(evaluator) is zn.Type13Evaluator
    got = evaluator.evaluate(float(EPOCHS[5]))
    assert got == list(STATES[:3, 5]) + list(STATES[3:, 5] * 86400.0)


def test_type13_evaluator_extrapolates_a_day_before_its_first_epoch():
    evaluator = zn.Type13Evaluator(EPOCHS.tolist(), STATES.ravel().tolist(), 6)
    got = evaluator.evaluate(float(EPOCHS[0]) - 1.0)
    assert all(math.isfinite(v) for v in got)
    assert np.allclose(got[:3], orbit([EPOCHS[0] - 1.0])[:3, 0], rtol=0, atol=50.0)


@pytest.mark.parametrize(
    "epochs, states, window, ending",
    [
        ([], [], 1, ": window must be in [1, epoch_count]"),
        ([1.0, 2.0], [0.0] * 12, 0, ": window must be in [1, epoch_count]"),
        ([1.0, 2.0], [0.0] * 12, 3, ": window must be in [1, epoch_count]"),
        ([1.0, 2.0], [0.0] * 11, 0, ": window must be in [1, epoch_count]"),
        ([1.0, 2.0], [0.0] * 11, 1, ": states must contain six rows per epoch"),
        ([1.0, 2.0], [0.0] * 13, 1, ": states must contain six rows per epoch"),
        ([1.0, 1.0], [0.0] * 12, 1, ": epochs must be finite and strictly increasing"),
        ([math.nan, 2.0], [0.0] * 12, 1, ": epochs must be finite and strictly increasing"),
        ([1.0, 1.0], [0.0] * 11, 1, ": states must contain six rows per epoch"),
        ([1.0, 1.0], [0.0] * 11 + [math.nan], 1, ": epochs must be finite and strictly increasing"),
        ([1.0, 2.0], [0.0] * 11 + [math.nan], 1, ": states must be finite"),
    ],
)
def test_type13_evaluator_refusals(epochs, states, window, ending):
    with pytest.raises(ValueError) as refused:
        zn.Type13Evaluator(epochs, states, window)
    assert str(refused.value) == "Type13Evaluator" + ending


def test_lagrange_evaluator_is_the_same_class():
    assert zn.LagrangeEvaluator is zn.Type13Evaluator
    assert zn.LagrangeEvaluator.__name__ == "Type13Evaluator"
    assert zn.Type13Evaluator.__bases__ == (zn.IEvaluator,)
