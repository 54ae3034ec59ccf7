"""Type-13 Hermite interpolation (spk_type13_record) against scipy's KroghInterpolator.

Krogh's interpolator given each node twice, with the value and then the derivative, builds the same
Hermite polynomial by another arrangement of divided differences; both sides work in seconds past
J2000, so they agree to the rounding of the differences: 1e-12 of the orbit's size in position and,
as the derivative of the interpolant magnifies that rounding by the inverse node spacing, 1e-10 of
its speed in velocity (measured: 2e-14 and 8e-12).
"""

import math

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_testing.harness import other_thread_runs_during

J2000 = 2451545.0
RNG = np.random.default_rng(7)


def orbit_states(epochs):
    """A smooth, planet-like trajectory: km and km/s at the given Julian dates."""
    t = (np.asarray(epochs) - J2000) * 86400.0
    w = 2 * math.pi / (365.25 * 86400.0)
    a = 1.5e8
    pos = np.array([a * np.cos(w * t), 0.9 * a * np.sin(w * t), 0.05 * a * np.sin(2 * w * t + 0.3)])
    vel = np.array(
        [-a * w * np.sin(w * t), 0.9 * a * w * np.cos(w * t), 0.1 * a * w * np.cos(2 * w * t + 0.3)]
    )
    return np.vstack([pos, vel])


def window_start(epochs, window, jd):
    i = int(np.searchsorted(epochs, jd, side="left"))
    return min(max(i - window // 2, 0), len(epochs) - window)


def krogh_state(epochs, states, window, jd):
    interpolate = pytest.importorskip("scipy.interpolate")
    start = window_start(epochs, window, jd)
    z = (np.asarray(epochs[start : start + window]) - J2000) * 86400.0
    tau = (jd - J2000) * 86400.0
    out = []
    derivatives = []
    for c in range(3):
        nodes = np.repeat(z, 2)
        values = np.empty(2 * window)
        values[0::2] = states[c, start : start + window]
        values[1::2] = states[c + 3, start : start + window]
        krogh = interpolate.KroghInterpolator(nodes, values)
        out.append(float(krogh(tau)))
        derivatives.append(float(krogh.derivative(tau)) * 86400.0)
    return out + derivatives


EPOCHS = np.sort(J2000 + np.cumsum(RNG.uniform(0.5, 2.0, size=25)))
STATES = orbit_states(EPOCHS)


# Targets inside the span and half a day outside either end (far extrapolation with a long window
# amplifies the rounding of both sides past any useful bound).
TARGETS = [
    EPOCHS[0] - 0.5,
    EPOCHS[0],
    EPOCHS[0] + 0.37,
    EPOCHS[0] + 5.5,
    EPOCHS[12] + 0.25,
    EPOCHS[-1],
    EPOCHS[-1] + 0.5,
]


@pytest.mark.parametrize("window", [1, 2, 3, 4, 7, 8])
@pytest.mark.parametrize("jd", [float(t) for t in TARGETS])
def test_matches_krogh_with_doubled_nodes(window, jd):
    got = zn.spk_type13_record(EPOCHS.tolist(), STATES.tolist(), window, jd)
    expected = krogh_state(EPOCHS, STATES, window, jd)
    for g, e in zip(got[:3], expected[:3]):
        assert abs(g - e) <= 1e-12 * 1.5e8
    for g, e in zip(got[3:], expected[3:]):
        assert abs(g - e) <= 1e-10 * 1.5e8 * 2e-7 * 86400.0


@pytest.mark.parametrize("window", [1, 2, 3, 5])
def test_polynomial_of_degree_2w_minus_1_comes_back(window):
    # Rounding only: bounded against the size of the polynomial's terms at the target.
    epochs = J2000 + np.array([0.0, 0.7, 1.9, 2.4, 3.8, 5.0, 6.1])
    t = (epochs - J2000) * 86400.0
    coefficients = RNG.uniform(-1, 1, size=2 * window) * 1e7 / (3e5 ** np.arange(2 * window))
    poly = np.polynomial.Polynomial(coefficients)
    rate = poly.deriv()
    states = np.vstack([poly(t)] * 3 + [rate(t)] * 3) * np.array([1, 2, 3, 1, 2, 3])[:, None]
    for jd in (J2000 + 1.3, J2000 + 4.4, J2000 + 6.1, J2000 + 6.5):
        tau = (jd - J2000) * 86400.0
        terms = np.polynomial.Polynomial(np.abs(coefficients))(abs(tau))
        rate_terms = np.polynomial.Polynomial(np.abs(coefficients)).deriv()(abs(tau))
        got = zn.spk_type13_record(epochs.tolist(), states.tolist(), window, jd)
        for k in range(3):
            assert abs(got[k] - poly(tau) * (k + 1)) <= 1e-12 * terms * (k + 1)
            assert abs(
                got[k + 3] - rate(tau) * 86400.0 * (k + 1)
            ) <= 1e-10 * rate_terms * 86400.0 * (k + 1)


def test_window_one_and_stored_states():
    # W = 1 takes the state at the first epoch not before the target: position + velocity * dt.
    jd = float(EPOCHS[4] - 0.25)
    got = zn.spk_type13_record(EPOCHS.tolist(), STATES.tolist(), 1, jd)
    dt = (jd - EPOCHS[4]) * 86400.0
    assert got[0] == pytest.approx(STATES[0, 4] + STATES[3, 4] * dt, rel=1e-15)
    assert got[3] == STATES[3, 4] * 86400.0
    # At an epoch the stored state comes back, velocity in km/day.
    at = zn.spk_type13_record(EPOCHS.tolist(), STATES.tolist(), 6, float(EPOCHS[10]))
    assert at == pytest.approx(list(STATES[:3, 10]) + list(STATES[3:, 10] * 86400.0), rel=1e-12)


@pytest.mark.parametrize(
    "epochs, states, window, message",
    [
        ([1.0, 2.0], [[0.0, 0.0]] * 5, 1, "Type13 states must have shape (6, epoch_count)"),
        ([1.0, 2.0], [[0.0, 0.0, 0.0]] * 6, 1, "Type13 states must have shape (6, epoch_count)"),
        ([1.0, 2.0], [[0.0, 0.0]] * 5, 0, "Type13 states must have shape (6, epoch_count)"),
        ([1.0, 2.0], [[0.0, 0.0]] * 6, 0, "spk_type13_record: window must be in [1, epoch_count]"),
        ([1.0, 2.0], [[0.0, 0.0]] * 6, 3, "spk_type13_record: window must be in [1, epoch_count]"),
        (
            [1.0, 1.0],
            [[0.0, 0.0]] * 6,
            1,
            "spk_type13_record: epochs must be finite and strictly increasing",
        ),
        (
            [2.0, 1.0],
            [[0.0, 0.0]] * 6,
            1,
            "spk_type13_record: epochs must be finite and strictly increasing",
        ),
        ([2.0, 1.0], [[0.0, 0.0]] * 6, 3, "spk_type13_record: window must be in [1, epoch_count]"),
        (
            [1.0, math.inf],
            [[0.0, 0.0]] * 6,
            1,
            "spk_type13_record: epochs must be finite and strictly increasing",
        ),
        (
            [1.0, 2.0],
            [[0.0, 0.0]] * 5 + [[0.0, math.nan]],
            1,
            "spk_type13_record: states must be finite",
        ),
        (
            [1.0, math.nan],
            [[0.0, 0.0]] * 5 + [[0.0, math.nan]],
            1,
            "spk_type13_record: epochs must be finite and strictly increasing",
        ),
    ],
)
def test_refusals(epochs, states, window, message):
    with pytest.raises(ValueError) as refused:
        zn.spk_type13_record(epochs, states, window, 1.5)
    assert str(refused.value) == message


def test_non_finite_date_meets_the_kernel_message():
    with pytest.raises(ValueError, match="^SPK type-13 interpolation requires a finite epoch"):
        zn.spk_type13_record([1.0, 2.0], [[0.0, 0.0]] * 6, 1, math.nan)


def test_record_keeps_the_interpreter_lock():
    # One window of 1500 states: some 10 ms of divided differences, all with the lock held.
    n = 1500
    epochs = [J2000 + i for i in range(n)]
    states = [[0.0] * n] * 6
    assert not other_thread_runs_during(lambda: zn.spk_type13_record(epochs, states, n, J2000))


def test_negative_window_matches_no_signature():
    with pytest.raises(TypeError):
        zn.spk_type13_record([1.0, 2.0], [[0.0, 0.0]] * 6, -1, 1.5)


@pytest.mark.parametrize(
    "epochs, states, message",
    [
        ([], [[0.0]] * 6, "Type13 epochs cannot be empty"),
        ([1.0], [], "Type13 states cannot be empty"),
        ([1.0], [[0.0], []], "Type13 states rows must have consistent length"),
    ],
)
def test_converter_labels(epochs, states, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        zn.spk_type13_record(epochs, states, 1, 1.0)
