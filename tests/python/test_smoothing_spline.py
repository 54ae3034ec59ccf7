"""CubicSmoothingSpline against scipy.interpolate.make_smoothing_spline and CubicSpline."""

import math

import numpy as np
import pytest

from _zuvra_native import CubicSmoothingSpline


RNG = np.random.default_rng(20260107)


def samples(n):
    # Knots near a unit grid (jitter of 0.3): the normal equations are well conditioned, so both
    # sides solve them to a few units of 1e-15.
    x = np.arange(n) + RNG.uniform(-0.3, 0.3, n)
    y = np.sin(0.5 * x) + RNG.normal(0.0, 0.1, n)
    return x.tolist(), y.tolist()


@pytest.mark.parametrize("n", [5, 8, 20, 60])
@pytest.mark.parametrize("p", [0.0, 0.01, 0.1, 1.0, 10.0])
def test_fit_matches_scipy_make_smoothing_spline(n, p):
    # make_smoothing_spline minimises sum (y - g(x))^2 + lam * integral g''^2 over natural cubic
    # splines, the same objective with lam = p, solved in a B-spline basis instead of Reinsch's.
    interpolate = pytest.importorskip("scipy.interpolate")
    x, y = samples(n)
    reference = interpolate.make_smoothing_spline(x, y, lam=p)
    spline = CubicSmoothingSpline(x, y, p)
    assert spline.get_knots() == x
    np.testing.assert_allclose(spline.get_y_hat(), reference(x), rtol=0, atol=2e-14)
    np.testing.assert_allclose(spline.get_M(), reference(x, 2), rtol=0, atol=2e-14)
    t = np.linspace(x[0], x[-1], 301)
    np.testing.assert_allclose([spline.evaluate(v) for v in t], reference(t), rtol=0, atol=2e-14)


@pytest.mark.parametrize("n", [3, 4, 7])
@pytest.mark.parametrize("p", [0.0, 0.5])
def test_curve_is_the_natural_spline_through_its_fitted_values(n, p):
    # scipy's natural interpolating spline through (x, y_hat) has the second derivatives M and
    # the curve that evaluate draws; with p = 0 the fitted values are the data.
    interpolate = pytest.importorskip("scipy.interpolate")
    x, y = samples(n)
    spline = CubicSmoothingSpline(x, y, p)
    if p == 0.0:
        assert spline.get_y_hat() == y
    reference = interpolate.CubicSpline(x, spline.get_y_hat(), bc_type="natural")
    np.testing.assert_allclose(spline.get_M(), reference(x, 2), rtol=0, atol=1e-14)
    t = np.linspace(x[0], x[-1], 101)
    np.testing.assert_allclose([spline.evaluate(v) for v in t], reference(t), rtol=0, atol=1e-14)


def test_small_cases():
    one = CubicSmoothingSpline([2.0], [5.0], 3.0)
    assert [one.evaluate(t) for t in (-1e300, 2.0, 7.0)] == [5.0, 5.0, 5.0]
    assert one.get_M() == [0.0]
    two = CubicSmoothingSpline([0.0, 2.0], [0.0, 4.0], 1.0)
    assert two.evaluate(1.0) == 2.0
    assert two.get_M() == [0.0, 0.0]
    three = CubicSmoothingSpline([0.0, 1.0, 2.0], [0.0, 1.0, 0.0], 0.0)
    assert three.get_M() == pytest.approx([0.0, -3.0, 0.0], abs=1e-15)
    assert three.evaluate(0.5) == 0.6875


@pytest.mark.parametrize("p", [0.0, 0.3, 1e6])
def test_samples_on_a_line_are_left_alone(p):
    x = [float(k) for k in range(9)]
    y = [2.0 * k + 1.0 for k in x]
    spline = CubicSmoothingSpline(x, y, p)
    assert spline.get_M() == [0.0] * 9
    assert spline.get_y_hat() == y


def test_curve_is_held_flat_beyond_the_end_knots():
    x, y = samples(6)
    spline = CubicSmoothingSpline(x, y, 0.2)
    y_hat = spline.get_y_hat()
    assert spline.evaluate(x[0] - 10.0) == y_hat[0]
    assert spline.evaluate(x[-1] + 10.0) == y_hat[-1]
    assert [spline.evaluate(v) for v in x] == pytest.approx(y_hat, rel=0, abs=1e-15)


@pytest.mark.parametrize("target", [math.nan, math.inf, -math.inf])
def test_evaluate_refuses_a_non_finite_target(target):
    spline = CubicSmoothingSpline([0.0, 1.0, 2.0], [0.0, 1.0, 0.0], 0.0)
    with pytest.raises(ValueError, match="^CubicSmoothingSpline: target must be finite$"):
        spline.evaluate(target)


@pytest.mark.parametrize(
    "x, y, p, message",
    [
        ([], [], 0.0, "x and y must have the same non-zero length"),
        ([0.0, 1.0], [1.0], 0.0, "x and y must have the same non-zero length"),
        ([0.0, 1.0], [1.0, 2.0], -1e-300, "p must be finite and non-negative"),
        ([0.0, 1.0], [1.0, 2.0], math.inf, "p must be finite and non-negative"),
        ([0.0, 1.0], [1.0, 2.0], math.nan, "p must be finite and non-negative"),
        ([0.0, math.nan], [1.0, 2.0], 0.0, "x and y values must be finite"),
        ([1.0, 0.0, math.nan], [1.0, 2.0, 3.0], 0.0, "x values must be strictly increasing"),
        ([0.0, 1.0, 2.0], [1.0, math.inf, 3.0], 0.0, "x and y values must be finite"),
        ([0.0, 1.0, 1.0], [1.0, 2.0, 3.0], 0.0, "x values must be strictly increasing"),
    ],
)
def test_construction_refusals(x, y, p, message):
    with pytest.raises(ValueError, match=f"^CubicSmoothingSpline: {message}$"):
        CubicSmoothingSpline(x, y, p)


def test_arguments_are_typed():
    with pytest.raises(TypeError):
        CubicSmoothingSpline("012", [1.0, 2.0, 3.0], 0.0)
    with pytest.raises(TypeError):
        CubicSmoothingSpline(x=[0.0, 1.0], y=[0.0, 1.0], p="0")
    spline = CubicSmoothingSpline(x=(0, 1, 2), y=np.array([0.0, 1.0, 0.0]), p=0)
    assert spline.get_knots() == [0.0, 1.0, 2.0]


@pytest.mark.parametrize(
    "x, y, p",
    [
        ([-1e308, 1e308], [0.0, 1.0], 0.0),  # the knot spacing overflows
        ([0.0, 1e-200, 1.0], [0.0, 1.0, 0.0], 1.0),  # 1/h^2 overflows
        ([0.0, 1e-300, 2e-300], [1e300, -1e300, 1e300], 0.0),  # the right side overflows
        ([0.0, 1.0, 2.0, 3.0], [0.0, 1.0, 0.0, 1.0], 1e308),  # the weighted system overflows
    ],
)
def test_a_fit_that_overflows_is_refused(x, y, p):
    with pytest.raises(RuntimeError, match="^CubicSmoothingSpline: fit is not finite$"):
        CubicSmoothingSpline(x, y, p)


def test_a_pivot_lost_to_rounding_is_reported():
    # Two knots 1e-10 apart under a heavy weight: the system is positive-definite in exact
    # arithmetic, but its factorisation cancels to a pivot <= 0 in double precision.
    with pytest.raises(
        RuntimeError, match="^CubicSmoothingSpline Cholesky: system is not positive-definite$"
    ):
        CubicSmoothingSpline([0.0, 1.0, 1.0 + 1e-10, 2.0, 3.0], [0.0, 1.0, 0.0, 1.0, 0.0], 1e3)
