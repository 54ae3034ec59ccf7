"""RelativeEvaluator, SumEvaluator and NegateEvaluator over table evaluators, and the depth limit
of chains of composites."""

import gc
import math
import threading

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
        with pytest.raises(
            ValueError, match="^ChebyshevEvaluator epoch is outside payload coverage$"
        ):
            composite.evaluate(J2000 - 1.0)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda e: zn.RelativeEvaluator(e, None), "RelativeEvaluator requires two evaluators"),
        (lambda e: zn.RelativeEvaluator(None, e), "RelativeEvaluator requires two evaluators"),
        (lambda e: zn.SumEvaluator(None, e), "SumEvaluator requires two evaluators"),
        (lambda e: zn.SumEvaluator(e, None), "SumEvaluator requires two evaluators"),
        (lambda e: zn.NegateEvaluator(None), "NegateEvaluator requires a source evaluator"),
    ],
)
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


# ---------------------------------------------------------------------------------------------
# Chains of composites: evaluation and release recurse through the chain, so its depth is bounded.

CHAIN_LIMIT = 1000
LEAF = zn.FixedStarEvaluator(10.0, 20.0, 5.0, -3.0, 100.0, 12.0)
LINKS = [
    lambda e: zn.NegateEvaluator(e),
    lambda e: zn.SumEvaluator(e, LEAF),
    lambda e: zn.RelativeEvaluator(LEAF, e),
    lambda e: zn.TtToTdbEvaluator(e),
    lambda e: zn.TopocentricEvaluator(e, 48.0, 11.0, 500.0),
]


def chain(links, kinds=range(len(LINKS))):
    e = LEAF
    for k in range(links):
        e = LINKS[kinds[k % len(kinds)]](e)
    return e


def in_small_stack_thread(call, stack_bytes=1 << 20):
    """Runs `call` on a thread with a stack of `stack_bytes` and returns its result."""
    result, errors = [], []

    def run():
        try:
            result.append(call())
        except BaseException as error:  # handed back to the test's thread
            errors.append(error)

    previous = threading.stack_size(stack_bytes)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if errors:
        raise errors[0]
    return result[0]


@pytest.mark.parametrize(
    "kinds",
    [[0], [1], [2], [3], [4], [0, 1, 2, 3, 4]],
    ids=["negate", "sum", "difference", "tt-to-tdb", "topocentric", "mixed"],
)
def test_a_chain_at_the_limit_evaluates_and_is_released_on_a_small_stack(kinds):
    box = [chain(CHAIN_LIMIT, kinds)]
    state = in_small_stack_thread(lambda: box[0].evaluate(J2000 + 3.5))
    assert all(math.isfinite(v) for v in state)
    if kinds == [0]:  # an even number of negations
        assert state == LEAF.evaluate(J2000 + 3.5)
    # The last reference goes on the small stack, so the whole chain is released there.
    in_small_stack_thread(box.clear)


def test_one_link_beyond_the_limit_is_refused():
    deepest = chain(CHAIN_LIMIT)
    message = "^evaluator chain is deeper than %d$" % CHAIN_LIMIT
    for make in LINKS + [
        lambda e: zn.SumEvaluator(LEAF, e),
        lambda e: zn.RelativeEvaluator(e, LEAF),
    ]:
        with pytest.raises(ValueError, match=message):
            make(deepest)
    # The depth is that of the deeper operand: two chains one short of the limit still combine.
    shorter = chain(CHAIN_LIMIT - 1)
    assert zn.SumEvaluator(shorter, shorter).evaluate(J2000) == list(
        2 * np.array(shorter.evaluate(J2000))
    )
