"""Penumbral clearance scan, lawful azimuth interval and envelope candidates against numpy peers.

Each line prints the time per call of both sides (best of several rounds) and the ratio
peer / ours: above 1 means ours is faster. The peers compute the same quantities with numpy
arrays: the scanner's construction from lists (numpy converting the same lists to arrays), the
scan's clearances and local maxima over 200,000 epochs, and 3600-point azimuth scans refined by
scipy's brentq for the limbs and the envelope roots.
"""

import math
import timeit

import numpy as np
from scipy import optimize

import _zuvra_native as zn
from zuvra_support.shadow_cones import (
    EARTH_RATE_RAD_S,
    ShadowCone,
    clearance,
    earth_points,
    envelope_difference,
    signed_half_chord_sq,
)

TWO_PI = 2.0 * math.pi


def best(stmt, number):
    return min(timeit.repeat(stmt, number=number, repeat=5)) / number


def report(name, ours, peer, peer_name):
    print(
        f"{name:<40} ours {ours * 1e6:10.2f} us   {peer_name:<34} {peer * 1e6:10.2f} us"
        f"   ratio {peer / ours:6.2f}"
    )


def numpy_scan(epochs, rows, site, witness_epoch, witness_row):
    rel = site - rows[:, 0:3]
    h = np.einsum("ij,ij->i", rel, rows[:, 3:6])
    rho = np.linalg.norm(rel - h[:, None] * rows[:, 3:6], axis=1)
    c = h * rows[:, 7] + rows[:, 6] - rho
    place = np.searchsorted(epochs, witness_epoch)
    if place == len(epochs) or epochs[place] != witness_epoch:
        epochs = np.insert(epochs, place, witness_epoch)
        c = np.insert(c, place, clearance(witness_row, site)[0])
    peak = np.nonzero((c[1:-1] >= c[:-2]) & (c[1:-1] >= c[2:]))[0] + 1
    return c.max(), np.stack([epochs[peak - 1], epochs[peak], epochs[peak + 1]], axis=1)


def crossings(f, grid, values):
    flips = np.nonzero(np.sign(values[:-1]) * np.sign(values[1:]) < 0)[0]
    return [optimize.brentq(f, grid[i], grid[i + 1], xtol=1e-15, rtol=8.9e-16) for i in flips]


def numpy_interval(row):
    grid = np.linspace(0.0, TWO_PI, 3601)
    chord = signed_half_chord_sq(row, grid)
    limbs = crossings(lambda t: signed_half_chord_sq(row, t)[0], grid, chord)
    deepest = grid[np.argmax(chord)]
    start = max(t for t in limbs if t < deepest) if min(limbs) < deepest else max(limbs) - TWO_PI
    end = min(t for t in limbs if t > deepest) if max(limbs) > deepest else min(limbs) + TWO_PI
    return start, end


def numpy_candidates(row, before, after):
    start, end = numpy_interval(row)
    grid = np.linspace(start, end, 3600)
    roots = crossings(
        lambda t: envelope_difference(row, before, after, t)[0],
        grid,
        envelope_difference(row, before, after, grid),
    )
    return earth_points(row, np.array(roots) % TWO_PI)


def cone_rows(shadow, times):
    """ShadowCone.row at every time of an array, vectorised."""
    angle = -EARTH_RATE_RAD_S * times
    c, s = np.cos(angle)[:, None], np.sin(angle)[:, None]

    def turn(v):
        return np.concatenate(
            [c * v[:, :1] - s * v[:, 1:2], s * v[:, :1] + c * v[:, 1:2], v[:, 2:3]], axis=1
        )

    point = turn(shadow.point + shadow.velocity * times[:, None])
    axis = turn(np.broadcast_to(shadow.axis, (len(times), 3)))
    terms = np.broadcast_to([shadow.c0, shadow.c1], (len(times), 2))
    return np.concatenate([point, axis, terms], axis=1)


def main():
    shadow = ShadowCone(np.random.default_rng(3), 5500.0)
    row, before, after = shadow.basis_row(), shadow.row(-60.0), shadow.row(60.0)

    n = 200_000
    epochs = np.linspace(0.0, 7200.0, n)
    rows = cone_rows(shadow, epochs - 3600.0)
    site = earth_points([*row[:6], 0.0, 0.0, *row[8:]], [0.0])[0]
    witness_epoch, witness_row = 3600.5, shadow.row(0.5)
    epoch_list, row_list = epochs.tolist(), rows.tolist()
    report(
        "PenumbralClearanceScanner(), 200k rows",
        best(lambda: zn.PenumbralClearanceScanner(epoch_list, row_list), 5),
        best(lambda: (np.array(epoch_list), np.array(row_list)), 5),
        "numpy.array of the same lists",
    )
    scanner = zn.PenumbralClearanceScanner(epoch_list, row_list)
    site_list = site.tolist()
    report(
        "PenumbralClearanceScanner.scan, 200k",
        best(lambda: scanner.scan(site_list, witness_epoch, witness_row), 20),
        best(lambda: numpy_scan(epochs, rows, site, witness_epoch, witness_row), 20),
        "numpy clearances + maxima",
    )

    report(
        "penumbral_lawful_azimuth_interval",
        best(lambda: zn.penumbral_lawful_azimuth_interval(row), 500),
        best(lambda: numpy_interval(row), 100),
        "numpy 3600 scan + brentq",
    )

    report(
        "penumbral_envelope_candidates",
        best(lambda: zn.penumbral_envelope_candidates(row, before, after), 200),
        best(lambda: numpy_candidates(row, before, after), 50),
        "numpy 2 x 3600 scans + brentq",
    )


if __name__ == "__main__":
    main()
