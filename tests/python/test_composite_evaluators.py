"""RelativeEvaluator, SumEvaluator and NegateEvaluator over table evaluators."""

import gc
import math

import numpy as np
import pytest

import _zuvra_native as zn

J2000 = 2451545.0
RNG = np.random.default_rng(5)


def six_component(seed):
    rng = np.random.default_rng(seed)
    coefficients = rng.uniform(-1e5, 1e5, size=(4, 6, 9))
    return zn.ChebyshevEvaluator(0.0, 86400.0, 4, 6, 9, coefficients.ravel().tolist())


EPOCHS = [J2000, J2000 + 0.3, J2000 + 1.7, J2000 + 4.0]


@pytest.mark.parametrize("jd", EPOCHS)
def test_difference_sum_and_negation(jd):
    a, b = six_component(1), six_component(2)
    sa, sb = np.array(a.evaluate(jd)), np.array(b.evaluate(jd))
    assert zn.RelativeEvaluator(a, b).evaluate(jd) == list(sa - sb)
    assert zn.SumEvaluator(a, b).evaluate(jd) == list(sa + sb)
    assert zn.NegateEvaluator(a).evaluate(jd) == list(-sa)
    tree = zn.SumEvaluator(zn.RelativeEvaluator(a, b), zn.NegateEvaluator(zn.NegateEvaluator(b)))
    assert tree.evaluate_batch([jd]) == [list((sa - sb) + sb)]


def test_difference_of_an_evaluator_with_itself_is_zero():
    a = six_component(3)
    assert zn.RelativeEvaluator(a, a).evaluate(J2000 + 2.5) == [0.0] * 6


def test_negation_of_zeros_gives_negative_zeros():
    zero = zn.ChebyshevEvaluator(0.0, 86400.0, 1, 1, 1, [0.0])
    state = zn.NegateEvaluator(zero).evaluate(J2000 + 0.5)
    assert state == [0.0] * 6
    assert all(math.copysign(1.0, v) == -1.0 for v in state)


def test_operand_errors_pass_through():
    a, b = six_component(1), six_component(2)
    for composite in (zn.RelativeEvaluator(a, b), zn.SumEvaluator(b, a), zn.NegateEvaluator(a)):
        with pytest.raises(ValueError, match="^ChebyshevEvaluator epoch is outside payload coverage$"):
            composite.evaluate(J2000 - 1.0)


@pytest.mark.parametrize("make, message", [
    (lambda e: zn.RelativeEvaluator(e, None), "RelativeEvaluator requires two evaluators"),
    (lambda e: zn.RelativeEvaluator(None, e), "RelativeEvaluator requires two evaluators"),
    (lambda e: zn.SumEvaluator(None, e), "SumEvaluator requires two evaluators"),
    (lambda e: zn.SumEvaluator(e, None), "SumEvaluator requires two evaluators"),
    (lambda e: zn.NegateEvaluator(None), "NegateEvaluator requires a source evaluator"),
])
def test_none_operands_are_refused(make, message):
    with pytest.raises(ValueError) as refused:
        make(six_component(1))
    assert str(refused.value) == message


def test_operands_must_be_evaluators_given_by_position():
    a = six_component(1)
    with pytest.raises(TypeError):
        zn.RelativeEvaluator(a, zn.Vec3(1, 2, 3))
    with pytest.raises(TypeError):
        zn.SumEvaluator(a=a, b=a)
    with pytest.raises(TypeError):
        zn.NegateEvaluator(source=a)


def test_a_composite_keeps_its_operands_alive():
    a, b = six_component(1), six_component(2)
    expected = zn.SumEvaluator(a, b).evaluate(J2000 + 1.25)
    total = zn.SumEvaluator(a, b)
    del a, b
    gc.collect()
    assert total.evaluate(J2000 + 1.25) == expected
    assert isinstance(total, zn.IEvaluator)
