"""Horner and Lagrange evaluation against numpy.polyval and scipy's barycentric interpolator."""

import math

import numpy as np
import pytest

from _zuvra_native import horner, lagrange_interpolate


RNG = np.random.default_rng(20260106)
COEFFICIENTS = [RNG.normal(size=n).tolist() for n in (1, 2, 5, 9, 17)]
XS = [-3.0, -1.0, -0.37, 0.0, 0.5, 1.0, 2.25, 7.0]


@pytest.mark.parametrize("coeffs", COEFFICIENTS)
def test_horner_matches_numpy_polyval(coeffs):
    # numpy.polyval takes the highest degree first and runs the same recurrence, y = y*x + c,
    # so the two agree to the last bit.
    for x in XS:
        assert horner(coeffs, x) == float(np.polyval(coeffs[::-1], x))


def test_horner_cases():
    assert horner([1.0, 2.0, 3.0], 2.0) == 17.0
    assert horner(coeffs=(5,), x=123.0) == 5.0
    assert horner(np.array([1.0, 1.0]), 2) == 3.0
    with pytest.raises(RuntimeError, match="^Horner coefficients cannot be empty$"):
        horner([], 1.0)
    with pytest.raises(RuntimeError):
        horner([1.0, "2"], 1.0)
    with pytest.raises(TypeError):
        horner({1.0, 2.0}, 1.0)


def chebyshev_nodes(n):
    return [3.0 * math.cos(math.pi * (k + 0.5) / n) + 1.0 for k in range(n)]


@pytest.mark.parametrize("n", [2, 3, 5, 8, 12])
def test_lagrange_matches_scipy_barycentric(n):
    interpolate = pytest.importorskip("scipy.interpolate")
    xs = chebyshev_nodes(n)
    ys = RNG.normal(size=n).tolist()
    reference = interpolate.BarycentricInterpolator(xs, ys)
    for x in np.linspace(-2.0, 4.0, 41):
        # The rounding of either form is a few units of 1e-16 times sum |y_i l_i(x)|, the size of
        # the largest terms that the sum cancels.
        scale = sum(
            abs(ys[i] * math.prod((x - xs[j]) / (xs[i] - xs[j]) for j in range(n) if j != i))
            for i in range(n)
        )
        assert lagrange_interpolate(xs, ys, x) == pytest.approx(
            float(reference(x)), rel=0, abs=4e-16 * n * scale
        )


def test_lagrange_cases():
    assert lagrange_interpolate([0.0, 1.0, 2.0], [1.0, 3.0, 7.0], 3.0) == 13.0
    assert lagrange_interpolate([0.0, 1.0, 2.0], [1.0, 3.0, 7.0], 1.0) == 3.0
    assert lagrange_interpolate(x_pts=[4.0], y_pts=[-2.5], x=100.0) == -2.5
    # Repeated abscissae are not detected: they divide by zero.
    assert lagrange_interpolate([1.0, 1.0], [1.0, 2.0], 0.5) == -math.inf


@pytest.mark.parametrize(
    "x_pts, y_pts, message",
    [
        ([0.0, 1.0], [1.0], "Lagrange points must have same size"),
        ([], [1.0], "Lagrange x points cannot be empty"),
        ([1.0], [], "Lagrange y points cannot be empty"),
    ],
)
def test_lagrange_refusals(x_pts, y_pts, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        lagrange_interpolate(x_pts, y_pts, 0.0)
