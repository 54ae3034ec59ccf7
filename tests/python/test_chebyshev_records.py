"""Chebyshev record functions against numpy.polynomial.chebyshev (chebval, chebder).

Records are handed over highest degree first; numpy takes the lowest degree first. Both sides run
the Clenshaw recurrence but associate the sums differently (and the three-row derivative form takes
the AVX2 path where the processor has it), so values agree to a few ulp of sum|c| and derivatives,
whose terms grow as k^2, to a few ulp of N^2 sum|c|. Which kernel each entry takes is checked bit
for bit against the two association orders written out in Python floats (zuvra_testing/clenshaw.py).
"""

import math

import numpy as np
import pytest
from numpy.polynomial import chebyshev

import _zuvra_native as zn
from zuvra_testing.harness import other_thread_runs_during
from zuvra_testing import clenshaw

EPS = np.finfo(float).eps
RNG = np.random.default_rng(20261215)
S_VALUES = [-1.0, -0.731, -0.2, 0.0, 0.05, 0.5, 0.999, 1.0]
SHAPES = [(1, 1), (1, 2), (2, 7), (3, 1), (3, 2), (3, 14), (3, 25), (4, 9), (6, 13)]


def record(rows, cols):
    return RNG.uniform(-1e4, 1e4, size=(rows, cols))


def oracle(rec, s):
    ascending = rec[:, ::-1]
    values = [chebyshev.chebval(s, row) for row in ascending]
    derivatives = [
        chebyshev.chebval(s, chebyshev.chebder(row)) if row.size > 1 else 0.0 for row in ascending
    ]
    return np.array(values), np.array(derivatives)


def tolerances(rec):
    n = rec.shape[1]
    total = np.abs(rec).sum(axis=1)
    return 8 * n * EPS * total, 8 * n**3 * EPS * total + 1e-300


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("s", S_VALUES)
def test_record_and_derivative_match_numpy(shape, s):
    rec = record(*shape)
    expected_v, expected_d = oracle(rec, s)
    tol_v, tol_d = tolerances(rec)
    values = zn.spk_chebyshev_record(rec.tolist(), s)
    assert np.all(np.abs(np.array(values) - expected_v) <= tol_v)
    scale = 2.5e-6
    values_d, derivatives = zn.spk_chebyshev_record_with_derivative(rec.tolist(), s, scale)
    assert np.all(np.abs(np.array(values_d) - expected_v) <= tol_v)
    assert np.all(np.abs(np.array(derivatives) - scale * expected_d) <= scale * tol_d)


@pytest.mark.parametrize("s", [-1.0, -0.5, 0.25, 1.0])
def test_quadratic_and_the_ends_of_the_interval(s):
    # (a0, a1, a2) = (1, 2, 3): value 1 + 2s + 3(2s^2 - 1), derivative 2 + 12s; exact for these s.
    values, derivatives = zn.spk_chebyshev_record_with_derivative([[3, 2, 1]] * 3, s, 1.0)
    assert values == [1 + 2 * s + 3 * (2 * s * s - 1)] * 3
    assert derivatives == [2 + 12 * s] * 3
    rec = record(2, 9)
    end = zn.spk_chebyshev_record(rec.tolist(), 1.0 if s > 0 else -1.0)
    signs = np.ones(9) if s > 0 else (-1.0) ** np.arange(9)[::-1]  # T_k(-1) = (-1)^k
    assert np.allclose(end, rec @ signs, rtol=0, atol=1e-9)


@pytest.mark.parametrize("rows", [1, 2, 3, 4, 6])
def test_each_entry_takes_its_kernel_bit_for_bit(rows):
    # The plain record forms, and the bulk form without rates, sum on the scalar path for any number
    # of rows; the derivative forms take the three-lane kernel for three rows where the processor
    # has AVX2. The two association orders, written out in Python floats, tell them apart.
    cube = RNG.uniform(-1e4, 1e4, size=(3, rows, 14))
    three_lane = rows == 3 and zn._runtime_avx2_available()
    dispatched = clenshaw.three_lane if three_lane else clenshaw.scalar
    scale = 0.37
    workloads = [(k, s) for k in range(3) for s in (-1.0, -0.41, 0.2, 0.93, 1.0)]
    series = cube.tolist()
    plain_rows, value_rows, rate_rows = [], [], []
    for k, s in workloads:
        plain = [clenshaw.scalar(block, s)[0] for block in series[k]]
        values = [dispatched(block, s)[0] for block in series[k]]
        rates = [scale * dispatched(block, s)[1] for block in series[k]]
        assert zn.spk_chebyshev_record(series[k], s) == plain
        assert zn.spk_chebyshev_series_record(series, k, s) == plain
        assert zn.spk_chebyshev_record_with_derivative(series[k], s, scale) == (values, rates)
        assert zn.spk_chebyshev_series_record_with_derivative(series, k, s, scale) == (
            values,
            rates,
        )
        plain_rows.append(plain)
        value_rows.append(values)
        rate_rows.append(rates)
    indices = [k for k, _ in workloads]
    s_values = [s for _, s in workloads]
    scales = [scale] * len(workloads)
    assert zn.spk_chebyshev_series_bulk_evaluate(series, indices, s_values, scales, False) == (
        plain_rows,
        None,
    )
    assert zn.spk_chebyshev_series_bulk_evaluate(series, indices, s_values, scales, True) == (
        value_rows,
        rate_rows,
    )


def test_single_coefficient_is_constant_with_zero_derivative():
    assert zn.spk_chebyshev_record([[5.0]], 0.37) == [5.0]
    assert zn.spk_chebyshev_record_with_derivative([[5.0]], 0.37, 9.0) == ([5.0], [0.0])


def test_series_record_picks_its_record():
    cube = RNG.uniform(-1, 1, size=(4, 3, 11))
    for k in range(4):
        assert zn.spk_chebyshev_series_record(cube.tolist(), k, 0.3) == zn.spk_chebyshev_record(
            cube[k].tolist(), 0.3
        )
        assert zn.spk_chebyshev_series_record_with_derivative(
            cube.tolist(), k, 0.3, 2.0
        ) == zn.spk_chebyshev_record_with_derivative(cube[k].tolist(), 0.3, 2.0)


@pytest.mark.parametrize("index", [-1, 3, 5])
def test_series_record_index_out_of_range(index):
    cube = [[[1.0, 2.0]]] * 3
    for call in (
        lambda: zn.spk_chebyshev_series_record(cube, index, 0.0),
        lambda: zn.spk_chebyshev_series_record_with_derivative(cube, index, 0.0, 1.0),
    ):
        with pytest.raises(RuntimeError, match="^Series evaluator record index is out of range$"):
            call()


def test_series_record_index_beyond_32_bits_matches_no_signature():
    with pytest.raises(TypeError):
        zn.spk_chebyshev_series_record([[[1.0]]], 2**31, 0.0)


@pytest.mark.parametrize("components", [1, 3, 5])
def test_bulk_matches_numpy(components):
    cube = RNG.uniform(-1e3, 1e3, size=(6, components, 12))
    count = 40
    indices = RNG.integers(0, 6, size=count).tolist()
    s_values = RNG.uniform(-1, 1, size=count).tolist()
    scales = RNG.uniform(0.5, 2.0, size=count).tolist()
    values, rates = zn.spk_chebyshev_series_bulk_evaluate(
        cube.tolist(), indices, s_values, scales, True
    )
    plain, none = zn.spk_chebyshev_series_bulk_evaluate(
        cube.tolist(), indices, s_values, scales, False
    )
    assert none is None
    assert len(values) == len(rates) == len(plain) == count
    for i in range(count):
        rec = cube[indices[i]]
        expected_v, expected_d = oracle(rec, s_values[i])
        tol_v, tol_d = tolerances(rec)
        assert np.all(np.abs(np.array(values[i]) - expected_v) <= tol_v)
        assert np.all(np.abs(np.array(plain[i]) - expected_v) <= tol_v)
        assert np.all(np.abs(np.array(rates[i]) - scales[i] * expected_d) <= scales[i] * tol_d)


def test_bulk_releases_the_interpreter_lock():
    cube = RNG.uniform(-1.0, 1.0, size=(8, 3, 14)).tolist()
    count = 200_000
    indices = [i % 8 for i in range(count)]
    s_values = [((i % 1000) / 500.0) - 1.0 for i in range(count)]
    scales = [1.0] * count
    assert other_thread_runs_during(
        lambda: zn.spk_chebyshev_series_bulk_evaluate(cube, indices, s_values, scales, True)
    )


@pytest.mark.parametrize(
    "indices, s_values, scales, message",
    [
        ([0, 1], [0.0], [1.0, 1.0], "Bulk evaluator workload arrays must have matching length"),
        ([0, 1], [0.0, 0.0], [1.0], "Bulk evaluator workload arrays must have matching length"),
        ([0, 2], [0.0, 0.0], [1.0, 1.0], "Bulk evaluator record index is out of range"),
        ([-1], [0.0], [1.0], "Bulk evaluator record index is out of range"),
    ],
)
def test_bulk_refusals(indices, s_values, scales, message):
    cube = [[[1.0, 2.0]], [[3.0, 4.0]]]
    for need_rates in (False, True):
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            zn.spk_chebyshev_series_bulk_evaluate(cube, indices, s_values, scales, need_rates)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: zn.spk_chebyshev_record([], 0.0), "Evaluator coefficients cannot be empty"),
        (lambda: zn.spk_chebyshev_record([[]], 0.0), "Evaluator coefficients rows cannot be empty"),
        (
            lambda: zn.spk_chebyshev_record_with_derivative([[1.0, 2.0], [3.0]], 0.0, 1.0),
            "Evaluator coefficients rows must have consistent length",
        ),
        (
            lambda: zn.spk_chebyshev_series_record([[[1.0], [2.0]], [[3.0]]], 0, 0.0),
            "Series evaluator coefficients mid dimensions must have consistent length",
        ),
        (
            lambda: zn.spk_chebyshev_series_record_with_derivative([[]], 0, 0.0, 1.0),
            "Series evaluator coefficients inner dimensions cannot be empty",
        ),
        (
            lambda: zn.spk_chebyshev_series_bulk_evaluate([[[]]], [0], [0.0], [1.0], False),
            "Bulk evaluator coefficients innermost dimension cannot be empty",
        ),
        (
            lambda: zn.spk_chebyshev_series_bulk_evaluate([[[1.0]]], [], [0.0], [1.0], False),
            "Bulk evaluator record indices cannot be empty",
        ),
        (
            lambda: zn.spk_chebyshev_series_bulk_evaluate([[[1.0]]], [0], [], [1.0], False),
            "Bulk evaluator s values cannot be empty",
        ),
        (
            lambda: zn.spk_chebyshev_series_bulk_evaluate([[[1.0]]], [0], [0.0], [], False),
            "Bulk evaluator derivative scales cannot be empty",
        ),
    ],
)
def test_converter_labels(call, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        call()


def test_runtime_avx2_available_is_a_stable_bool():
    first = zn._runtime_avx2_available()
    assert isinstance(first, bool)
    assert all(zn._runtime_avx2_available() is first for _ in range(10))


def test_keyword_names():
    assert zn.spk_chebyshev_series_bulk_evaluate(
        coeff_series=[[[2.0, 1.0]]],
        record_indices=[0],
        s_values=[0.5],
        derivative_scales=[3.0],
        need_rates=True,
    ) == ([[2.0]], [[6.0]])
    assert math.isclose(zn.spk_chebyshev_record(coeff_record=[[1.0, 0.0]], s=0.25)[0], 0.25)
