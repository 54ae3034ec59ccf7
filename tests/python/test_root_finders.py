"""Root finders, extremum scans and light time, against scipy.optimize and closed forms."""

import math

import pytest

from _zuvra_native import (
    Vec3,
    brent_minimize,
    brent_root,
    find_extrema,
    find_roots,
    newton_safe,
    solve_light_time,
)

from zuvra_testing.harness import interrupt_after, other_thread_runs_during

LIGHT_TIME_PER_AU = 0.005775518331436996


class Counted:
    """A callable that records every abscissa it is asked for."""

    def __init__(self, f):
        self.f = f
        self.calls = []

    def __call__(self, t):
        self.calls.append(t)
        return self.f(t)


# f, bracket, abscissa tolerance: both solvers stop once |f| < 1e-12 (scipy far below that), so
# the tolerance is 1e-12/|f'| at the zero, plus one spacing of doubles for the Julian-day scale.
BRACKETS = [
    (lambda t: t * t - 2.0, 0.0, 2.0, 1e-12),
    (math.cos, 0.0, 3.0, 1e-12),
    (lambda t: math.exp(t) - 5.0, -1.0, 3.0, 1e-12),
    (lambda t: t**3 - t - 1.0, 1.0, 2.0, 1e-12),
    (lambda t: math.atan(t - 0.3), -5.0, 5.0, 1e-12),
    (lambda t: math.log(t) - 1.0, 1.0, 10.0, 3e-12),
    (lambda t: math.sin(0.2 * (t - 2451545.3)), 2451540.0, 2451550.0, 5e-12 + 5e-10),
]


@pytest.mark.parametrize("f, a, b, tol", BRACKETS)
def test_brent_root_matches_scipy_brentq(f, a, b, tol):
    optimize = pytest.importorskip("scipy.optimize")
    expected = optimize.brentq(f, a, b, xtol=1e-15, rtol=4 * 2.0**-52)
    assert brent_root(f, a, b) == pytest.approx(expected, rel=0, abs=tol)
    assert brent_root(f, b, a) == pytest.approx(expected, rel=0, abs=tol)


# f, interior minimum; near it f changes by f''(x)d^2/2, below one rounding unit of f(x) for
# d < ~1e-8, so two minimisers that stop on function comparisons agree to about 1e-8.
MINIMA = [
    (lambda x: (x - 1.0) ** 2, 0.0, 3.0),
    (math.cos, 2.0, 4.0),
    (lambda x: x**4 - 3.0 * x, 0.0, 3.0),
    (lambda x: math.exp(x) - 2.0 * x, 0.0, 2.0),
    (lambda x: math.cosh(x - 0.25) + 0.1 * x, -2.0, 2.0),
]


@pytest.mark.parametrize("f, a, b", MINIMA)
def test_brent_minimize_matches_scipy_bounded(f, a, b):
    optimize = pytest.importorskip("scipy.optimize")
    expected = optimize.minimize_scalar(
        f, bounds=(a, b), method="bounded", options={"xatol": 1e-12}
    ).x
    assert brent_minimize(f, a, b) == pytest.approx(expected, rel=0, abs=5e-8)


NEWTON = [
    (lambda x: x**3 - 8.0, lambda x: 3.0 * x * x, 0.0, 4.0),
    (math.cos, lambda x: -math.sin(x), 0.0, 3.0),
    (lambda x: math.exp(x) - 5.0, math.exp, -1.0, 3.0),
    (
        lambda x: x - math.tanh(2.0 * x) - 0.1,
        lambda x: 1.0 - 2.0 / math.cosh(2.0 * x) ** 2,
        0.5,
        3.0,
    ),
]


@pytest.mark.parametrize("f, df, a, b", NEWTON)
def test_newton_safe_matches_scipy_newton(f, df, a, b):
    optimize = pytest.importorskip("scipy.optimize")
    expected = optimize.newton(f, (a + b) / 2, fprime=df, tol=1e-15, maxiter=200)
    assert newton_safe(f, df, a, b) == pytest.approx(expected, rel=0, abs=1e-12)


def test_edge_cases_of_the_solvers():
    assert brent_root(lambda t: t, 0.0, 1.0) == 0.0
    # With no iteration the end with the smaller |f| comes back.
    assert brent_root(lambda t: t - 0.9, 0.0, 1.0, max_iter=0) == 1.0
    assert brent_root(lambda t: t - 0.1, 0.0, 1.0, max_iter=0) == 0.0
    assert brent_minimize(lambda x: (x - 1.0) ** 2, 0.0, 3.0) == pytest.approx(1.0, abs=1e-8)
    assert newton_safe(lambda x: x**3 - 8.0, lambda x: 3.0 * x * x, 0.0, 4.0) == 2.0
    with pytest.raises(RuntimeError, match="^brent_root: root not bracketed$"):
        brent_root(lambda t: t, 1.0, 2.0)
    with pytest.raises(RuntimeError, match="^newton_safe: root not bracketed$"):
        newton_safe(lambda t: t, lambda t: 1.0, 1.0, 2.0)


def test_newton_safe_returns_a_small_midpoint_before_any_derivative_or_bracket_test():
    df = Counted(lambda x: 1.0)
    # Not bracketed (f > 0 at both ends), but |f(2)| < tol.
    assert newton_safe(lambda x: (x - 2.0) ** 2, df, 0.0, 4.0) == 2.0
    assert df.calls == []


# Objective calls per call: 2 + k (brent_root), 1 + k (brent_minimize), 3 + 3k (newton_safe),
# where k is the number of iterations; max_iter bounds k on functions that do not converge in it.
@pytest.mark.parametrize("max_iter", [0, 1, 3, 7])
def test_objective_call_counts_follow_the_iteration(max_iter):
    f = Counted(lambda t: math.atan(t - 0.3))
    brent_root(f, -5.0, 5.0, tol=0.0, max_iter=max_iter)
    assert len(f.calls) == 2 + max_iter

    f = Counted(math.cos)
    x = brent_minimize(f, 2.0, 4.0, tol=1e-15, max_iter=max_iter)
    assert len(f.calls) == 1 + max_iter
    if max_iter == 0:
        assert x == f.calls[0] == 2.0 + 2.0 * ((3.0 - math.sqrt(5.0)) * 0.5)

    f = Counted(lambda x: x**3 - 7.9)
    df = Counted(lambda x: 3.0 * x * x)
    newton_safe(f, df, 0.0, 4.0, tol=0.0, max_iter=max_iter)
    assert len(f.calls) == 3 + 2 * max_iter and len(df.calls) == max_iter


def test_keyword_names():
    sq = lambda t: t * t - 2.0  # noqa: E731
    assert brent_root(f=sq, a=0.0, b=2.0, tol=1e-12, max_iter=100) == brent_root(sq, 0.0, 2.0)
    assert brent_minimize(f=math.cos, a=2.0, b=4.0, tol=1e-12, max_iter=100) == brent_minimize(
        math.cos, 2.0, 4.0
    )
    assert newton_safe(
        f=sq, df=lambda t: 2.0 * t, a=0.0, b=2.0, tol=1e-12, max_iter=100
    ) == newton_safe(sq, lambda t: 2.0 * t, 0.0, 2.0)
    assert find_roots(f=math.sin, a=0.5, b=4.0, dt=1.0, tol=1e-12) == find_roots(
        math.sin, 0.5, 4.0, 1.0
    )
    assert find_extrema(f=math.sin, a=0.0, b=4.0, dt=0.5, tol=1e-12) == find_extrema(
        math.sin, 0.0, 4.0, 0.5
    )
    assert (
        solve_light_time(
            target_ephemeris=lambda t: Vec3(1.0, 0.0, 0.0),
            observer_pos=Vec3(0.0, 0.0, 0.0),
            t_obs=0.0,
            initial_tau=0.0,
            tol=1e-12,
            max_iter=10,
        )
        == LIGHT_TIME_PER_AU
    )


def test_find_roots_of_sin_and_a_zero_on_a_sample():
    roots = find_roots(math.sin, 0.5, 10.0, 1.0)
    assert roots == pytest.approx([math.pi, 2 * math.pi, 3 * math.pi], abs=1e-12)
    assert find_roots(lambda t: t - 1.0, 0.0, 3.0, 1.0) == [1.0, 1.0]


def test_find_roots_samples_the_grid_and_refines_each_bracket():
    f = Counted(math.sin)
    roots = find_roots(f, 0.5, 4.0, 1.0)
    assert f.calls[:4] == [0.5, 1.5, 2.5, 3.5]
    assert f.calls[-1] == 4.0
    # One refinement, of [2.5, 3.5], between the samples 3.5 and 4.0.
    refinement = Counted(math.sin)
    assert roots == [brent_root(refinement, 2.5, 3.5)]
    assert f.calls[4:-1] == refinement.calls


def test_find_roots_calls_f_at_a_even_for_an_empty_span():
    f = Counted(math.sin)
    assert find_roots(f, 2.0, 1.0, 0.5) == []
    assert f.calls == [2.0]


def test_find_extrema_of_sin():
    extrema = find_extrema(math.sin, 0.0, 10.0, 0.5)
    assert extrema == pytest.approx([math.pi / 2, 3 * math.pi / 2, 5 * math.pi / 2], abs=5e-8)
    f = Counted(math.sin)
    assert find_extrema(f, 0.0, 0.9, 0.5) == []
    assert f.calls == []


def test_find_extrema_ignores_tied_samples():
    assert find_extrema(lambda t: 0.0, 0.0, 5.0, 1.0) == []
    assert find_extrema(lambda t: min(t, 3.0 - t, 1.0), 0.0, 3.0, 1.0) == []


# Arguments that would never end the scan are refused before f is called.
SCAN_REFUSALS = [
    (0.0, 1.0, 0.0, "step dt must be positive"),
    (0.0, 1.0, -0.5, "step dt must be positive"),
    (0.0, 1.0, -math.inf, "step dt must be positive"),
    (1e20, 1e21, 1.0, "step dt is too small to advance the scan"),
    (2451545.0, 2451546.0, 1e-12, "step dt is too small to advance the scan"),
    (-math.inf, 0.0, 1.0, "span ends must be finite"),
    (0.0, math.inf, 1.0, "span ends must be finite"),
    (math.inf, 0.0, 1.0, "span ends must be finite"),
]


@pytest.mark.parametrize("scan", [find_roots, find_extrema])
@pytest.mark.parametrize("a, b, dt, message", SCAN_REFUSALS)
def test_scans_refuse_steps_that_cannot_advance(scan, a, b, dt, message):
    f = Counted(math.sin)
    with pytest.raises(ValueError, match=f"^{scan.__name__}: {message}$"):
        scan(f, a, b, dt)
    assert f.calls == []


def test_scans_refuse_a_step_that_stalls_midway():
    # Below 1 the spacing of doubles is 2**-53, above it 2**-52: 2**-53 moves the scan up to 1.0
    # and no further (1 + 2**-53 rounds back to 1).
    dt = 2.0**-53
    f = Counted(math.sin)
    with pytest.raises(ValueError, match="^find_roots: step dt is too small to advance the scan$"):
        find_roots(f, 1.0 - dt, 2.0, dt)
    assert f.calls == [1.0 - dt, 1.0]
    f = Counted(math.sin)
    with pytest.raises(ValueError, match="^find_extrema: step dt is too small"):
        find_extrema(f, 1.0 - 2 * dt, 2.0, dt)
    assert f.calls == [1.0 - 2 * dt, 1.0 - dt, 1.0]


def test_scans_with_a_nan_step_or_end_stop_at_the_first_comparison():
    f = Counted(math.sin)
    assert find_roots(f, 0.0, 1.0, math.nan) == []
    assert f.calls[0] == 0.0 and math.isnan(f.calls[1]) and len(f.calls) == 2
    f = Counted(math.sin)
    assert find_roots(f, 0.0, math.nan, 0.5) == []
    assert f.calls == [0.0]
    f = Counted(math.sin)
    assert find_extrema(f, 0.0, math.nan, 0.5) == []
    assert f.calls == [0.0, 0.5]
    f = Counted(math.sin)
    assert find_extrema(f, 0.0, 1.0, math.nan) == []
    assert len(f.calls) == 2


def test_light_time_of_a_fixed_target_one_au_away():
    target = Counted(lambda t: Vec3(1.0, 0.0, 0.0))
    assert solve_light_time(target, Vec3(0.0, 0.0, 0.0), 2451545.0) == LIGHT_TIME_PER_AU
    assert target.calls == [2451545.0, 2451545.0 - LIGHT_TIME_PER_AU]
    assert solve_light_time(target, Vec3(0.0, 0.0, 0.0), 0.0, initial_tau=0.25, max_iter=0) == 0.25


@pytest.mark.parametrize("speed", [0.01, 0.3, 2.0])
def test_light_time_of_a_receding_target_matches_the_closed_form(speed):
    # A target at distance v*t (AU, t in days) from an observer at the origin, seen at t_obs:
    # tau = k v (t_obs - tau), so tau = k v t_obs / (1 + k v).
    t_obs = 40.0
    tau = solve_light_time(lambda t: Vec3(0.0, speed * t, 0.0), Vec3(0.0, 0.0, 0.0), t_obs)
    k = LIGHT_TIME_PER_AU
    assert tau == pytest.approx(k * speed * t_obs / (1.0 + k * speed), rel=1e-13)


class Boom(Exception):
    pass


def raising(exc):
    def f(*_):
        raise exc

    return f


CALLS = [
    lambda f: brent_root(f, 0.0, 1.0),
    lambda f: brent_minimize(f, 0.0, 1.0),
    lambda f: newton_safe(f, f, 0.0, 1.0),
    lambda f: newton_safe(lambda x: x - 0.3, f, 0.0, 1.0),
    lambda f: find_roots(f, 0.0, 1.0, 0.5),
    lambda f: find_extrema(f, 0.0, 1.0, 0.25),
    lambda f: solve_light_time(f, Vec3(0.0, 0.0, 0.0), 0.0),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("exc", [KeyError("k"), ValueError("v"), ZeroDivisionError(), Boom()])
def test_exceptions_raised_by_the_callable_pass_through_unchanged(call, exc):
    with pytest.raises(type(exc)) as info:
        call(raising(exc))
    assert info.value is exc


@pytest.mark.parametrize(
    "call, objective",
    [(call, lambda t: math.atan(t - 0.3)) for call in CALLS[:-1]]
    + [(CALLS[-1], lambda t: Vec3(1.0, t, 0.0))],
)
def test_the_solvers_keep_the_interpreter_lock(call, objective):
    # They call Python for every value, so they never release the lock: a second thread waiting
    # for it does not run until they return.
    assert not other_thread_runs_during(lambda: [call(objective) for _ in range(200)])


def test_exception_raised_midway_abandons_the_refinement():
    def f(t):
        if 0.4 < t < 0.6:
            raise Boom()
        return t - 0.5

    with pytest.raises(Boom):
        find_roots(f, 0.0, 1.0, 0.5)


def test_none_and_wrongly_typed_results():
    with pytest.raises(RuntimeError):
        brent_root(None, 0.0, 1.0)
    with pytest.raises(RuntimeError):
        solve_light_time(None, Vec3(0.0, 0.0, 0.0), 0.0)
    # Returning before the first evaluation never calls the empty function.
    assert find_extrema(None, 0.0, 1.0, 1.0) == []
    with pytest.raises(RuntimeError):
        brent_root(lambda t: "0.5", 0.0, 1.0)
    with pytest.raises(RuntimeError):
        solve_light_time(lambda t: (1.0, 0.0, 0.0), Vec3(0.0, 0.0, 0.0), 0.0)
    assert brent_root(lambda t: int(t > 0.5) * 2 - 1, 0.0, 1.0) == pytest.approx(0.5, abs=1e-12)


# Scans that run no bytecode at all (a builtin or a function of this module as the objective), so
# the interpreter never looks at pending signals by itself; each would run for hours.
ENDLESS_SCANS = [
    ("find_roots over math.sin", "zn.find_roots(math.sin, 0.0, 1e12, 1e-3)"),
    ("find_extrema over math.sin", "zn.find_extrema(math.sin, 0.0, 1e12, 1e-3)"),
    (
        "find_roots over a module function",
        "zn.find_roots(zn.earth_rotation_angle, 0.0, 1e12, 1e-3)",
    ),
    (
        "solve_light_time without a tolerance",
        "zn.solve_light_time(functools.partial(zn.radec_to_vec3, 10.0, 20.0), "
        "zn.Vec3(0.0, 0.0, 0.0), 1.0, 0.0, 0.0, 2**31 - 1)",
    ),
]


@pytest.mark.parametrize("call", [c[1] for c in ENDLESS_SCANS], ids=[c[0] for c in ENDLESS_SCANS])
def test_ctrl_c_ends_a_scan_with_keyboard_interrupt(call):
    script = f"""
        import functools, math
        import _zuvra_native as zn
        print("ready", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        else:
            print("returned", flush=True)
    """
    # 0.5 s into the scan; a signal that came earlier would end it all the same.
    _, lines = interrupt_after(script, 0.5)
    assert lines == ["interrupted", ""]
