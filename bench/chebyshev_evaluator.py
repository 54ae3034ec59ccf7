"""ChebyshevEvaluator from Python against numpy's vectorised Clenshaw on the same table.

A table of 1000 records of 3 components x 14 coefficients, 8-day records (the shape of a DE
planetary segment), evaluated at 10^6 epochs in random order. The module's figure includes the
conversion of the epoch list and the result: a list of one list of six floats per epoch. numpy's
figure is numpy.polynomial.chebyshev.chebval over the gathered records, all epochs in one call
(record lookup and normalised argument included), once with an array result and once with
.tolist() of the (epochs, 6) states. One `evaluate` call is timed in a Python loop over distinct
epochs (the loop's own cost is reported beside it).
"""

import time

import numpy as np
from numpy.polynomial import chebyshev

import _zuvra_native as zn

RECORDS, COMPONENTS, COEFFICIENTS = 1000, 3, 14
INTLEN = 8.0 * 86400.0
EPOCHS = 1_000_000
ROUNDS = 5


def best_seconds(work, rounds=ROUNDS):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def numpy_states(table, jd):
    t = (jd - 2451545.0) * 86400.0
    k = np.minimum(np.floor(t / INTLEN).astype(np.int64), RECORDS - 1)
    s = 2.0 * ((t - k * INTLEN) / INTLEN) - 1.0
    ascending = np.moveaxis(table[k][:, :, ::-1], 2, 0)  # (coefficients, epochs, components)
    states = np.zeros((jd.size, 6))
    states[:, :3] = chebyshev.chebval(s[:, None], ascending, tensor=False)
    return states


def main():
    rng = np.random.default_rng(20261215)
    table = rng.normal(scale=1e6, size=(RECORDS, COMPONENTS, COEFFICIENTS))  # highest degree first
    evaluator = zn.ChebyshevEvaluator(
        0.0, INTLEN, RECORDS, COMPONENTS, COEFFICIENTS, table.ravel().tolist()
    )
    jd = 2451545.0 + rng.uniform(0.0, RECORDS * INTLEN / 86400.0, EPOCHS)
    jd_list = jd.tolist()

    # The two sides compute the same states.
    sample = slice(0, 1000)
    ours = np.array(evaluator.evaluate_batch(jd_list[sample]))
    theirs = numpy_states(table, jd[sample])
    assert np.allclose(ours, theirs, rtol=0.0, atol=1e-9 * np.abs(table).sum(axis=2).max())

    ours_s = best_seconds(lambda: evaluator.evaluate_batch(jd_list))
    numpy_s = best_seconds(lambda: numpy_states(table, jd))
    numpy_list_s = best_seconds(lambda: numpy_states(table, jd).tolist())

    per = 1e9 / EPOCHS
    print(
        f"ChebyshevEvaluator.evaluate_batch, {EPOCHS} epochs, {COMPONENTS} x {COEFFICIENTS} "
        f"records (AVX2 path: {zn._runtime_avx2_available()})"
    )
    print(f"  module, result lists included     {ours_s * per:8.1f} ns/epoch")
    print(
        f"  numpy chebval, array result       {numpy_s * per:8.1f} ns/epoch   "
        f"ratio numpy/module {numpy_s / ours_s:5.2f}x"
    )
    print(
        f"  numpy chebval, then .tolist()     {numpy_list_s * per:8.1f} ns/epoch   "
        f"ratio numpy/module {numpy_list_s / ours_s:5.2f}x"
    )

    # The cost of the result alone: every epoch a memo hit of a six-component table (native work a
    # few ns), against the two ways Python itself makes the same rows of six floats. All three
    # include the cyclic collector's pass over the million new lists, which runs as the call
    # returns to the interpreter.
    six = zn.ChebyshevEvaluator(
        0.0,
        INTLEN,
        RECORDS,
        6,
        COEFFICIENTS,
        rng.normal(scale=1e6, size=(RECORDS, 6, COEFFICIENTS)).ravel().tolist(),
    )
    repeated = [jd_list[0]] * EPOCHS
    rows_array = np.array([six.evaluate(jd_list[0])] * EPOCHS)
    rows_list = rows_array.tolist()
    build_s = best_seconds(lambda: six.evaluate_batch(repeated))
    tolist_s = best_seconds(lambda: rows_array.tolist())
    comprehension_s = best_seconds(
        lambda: [[r[0], r[1], r[2], r[3], r[4], r[5]] for r in rows_list]
    )
    print(f"Result rows of six floats, {EPOCHS} rows (memo hits: the building alone)")
    print(f"  module evaluate_batch              {build_s * per:8.1f} ns/row")
    print(
        f"  numpy ndarray.tolist()             {tolist_s * per:8.1f} ns/row   "
        f"ratio tolist/module {tolist_s / build_s:5.2f}x"
    )
    print(
        f"  [[x0, ..., x5] for ...] in Python  {comprehension_s * per:8.1f} ns/row   "
        f"ratio comprehension/module {comprehension_s / build_s:5.2f}x"
    )

    calls = 200_000
    single = jd_list[:calls]
    evaluate = evaluator.evaluate

    def call_loop():
        for e in single:
            evaluate(e)

    def empty_loop():
        for e in single:
            pass

    call_s = best_seconds(call_loop)
    loop_s = best_seconds(empty_loop)
    print(
        f"IEvaluator.evaluate, one call from a Python loop: {call_s / calls * 1e9:6.1f} ns "
        f"(the loop alone {loop_s / calls * 1e9:.1f} ns)"
    )


if __name__ == "__main__":
    main()
