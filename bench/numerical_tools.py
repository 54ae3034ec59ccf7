"""Root finders, polynomials and the smoothing spline against their scipy/numpy peers.

Each line prints the time per call of both sides (best of several rounds) and the ratio
peer / ours: above 1 means ours is faster. The root finders call the same Python function on
both sides, so their ratios measure the solver overhead around the calls.
"""

import math
import timeit

import numpy as np
from scipy import interpolate, optimize

import _zuvra_native as zn


def best(stmt, number):
    return min(timeit.repeat(stmt, number=number, repeat=5)) / number


def report(name, ours, peer, peer_name):
    print(
        f"{name:<34} ours {ours * 1e6:10.2f} us   {peer_name:<32} {peer * 1e6:10.2f} us"
        f"   ratio {peer / ours:6.2f}"
    )


def main():
    f = lambda t: t * t - 2.0  # noqa: E731
    report(
        "brent_root x^2-2 on [0, 2]",
        best(lambda: zn.brent_root(f, 0.0, 2.0), 2000),
        best(lambda: optimize.brentq(f, 0.0, 2.0, xtol=1e-12), 2000),
        "scipy brentq",
    )

    g = math.cos
    report(
        "brent_minimize cos on [2, 4]",
        best(lambda: zn.brent_minimize(g, 2.0, 4.0), 500),
        best(
            lambda: optimize.minimize_scalar(
                g, bounds=(2.0, 4.0), method="bounded", options={"xatol": 1e-12}
            ),
            500,
        ),
        "scipy minimize_scalar bounded",
    )

    h = lambda x: x**3 - 7.9  # noqa: E731
    dh = lambda x: 3.0 * x * x  # noqa: E731
    report(
        "newton_safe x^3-7.9 on [0, 4]",
        best(lambda: zn.newton_safe(h, dh, 0.0, 4.0), 2000),
        best(lambda: optimize.newton(h, 2.0, fprime=dh, tol=1e-12), 2000),
        "scipy newton",
    )

    report(
        "find_roots sin on [0.5, 100], dt 1",
        best(lambda: zn.find_roots(math.sin, 0.5, 100.0, 1.0), 50),
        best(
            lambda: [
                optimize.brentq(math.sin, a, a + 1.0, xtol=1e-12)
                for a in np.arange(0.5, 100.0, 1.0)
                if math.sin(a) * math.sin(a + 1.0) <= 0.0
            ],
            50,
        ),
        "grid + scipy brentq",
    )

    coeffs = np.random.default_rng(1).normal(size=12)
    as_list = coeffs.tolist()
    reversed_coeffs = coeffs[::-1].copy()
    report(
        "horner, 12 coefficients",
        best(lambda: zn.horner(as_list, 0.7), 20000),
        best(lambda: np.polyval(reversed_coeffs, 0.7), 20000),
        "numpy polyval",
    )

    xs = [3.0 * math.cos(math.pi * (k + 0.5) / 9) for k in range(9)]
    ys = [math.sin(x) for x in xs]
    bary = interpolate.BarycentricInterpolator(xs, ys)
    report(
        "lagrange_interpolate, 9 points",
        best(lambda: zn.lagrange_interpolate(xs, ys, 0.3), 20000),
        best(lambda: bary(0.3), 20000),
        "scipy barycentric (prebuilt)",
    )

    rng = np.random.default_rng(2)
    x = np.arange(2000) + rng.uniform(-0.3, 0.3, 2000)
    y = np.sin(0.01 * x) + rng.normal(0.0, 0.1, 2000)
    xl, yl = x.tolist(), y.tolist()
    report(
        "smoothing spline fit, 2000 knots",
        best(lambda: zn.CubicSmoothingSpline(xl, yl, 10.0), 20),
        best(lambda: interpolate.make_smoothing_spline(x, y, lam=10.0), 20),
        "scipy make_smoothing_spline",
    )
    ours = zn.CubicSmoothingSpline(xl, yl, 10.0)
    peer = interpolate.make_smoothing_spline(x, y, lam=10.0)
    report(
        "smoothing spline, one evaluation",
        best(lambda: ours.evaluate(1234.5), 20000),
        best(lambda: peer(1234.5), 20000),
        "scipy BSpline call",
    )


if __name__ == "__main__":
    main()
