"""The entries that read or build long lists, beside ndarray.tolist() of the same rows, with the
cyclic collector on: time per item of each (best of several runs, the collection that a result's
rows make due counted in, as it follows tolist()) and the collections during one call. An entry
spends its time reading its list arguments, in its native work and building its result; tolist()
is what building the same rows costs at the least.

    ./dev python bench/large_lists.py [items]    (default 10^6; 10^7 takes a minute)
"""

import gc
import sys
import time

import numpy as np

import _zuvra_native as zn

J2000 = 2451545.0


def measured(function, repeats):
    """(best seconds, most collections) over `repeats` calls, each after a full collection."""
    started = [0]

    def count(phase, info):
        started[0] += phase == "start"

    best, most = float("inf"), 0
    gc.callbacks.append(count)
    try:
        for _ in range(repeats):
            gc.collect()
            started[0] = 0
            start = time.perf_counter()
            result = function()
            best = min(best, time.perf_counter() - start)
            most = max(most, started[0])
            del result
    finally:
        gc.callbacks.remove(count)
    return best, most


def cases(n):
    """(name, the call, the same rows as an array) for n items."""
    epochs = [J2000 + 1e-3 * k for k in range(n)]
    star = zn.TtToTdbEvaluator(zn.FixedStarEvaluator(10.0, 5.0, 1.0, 1.0, 0.0, 0.0))
    a = zn.FixedStarEvaluator(10.0, 5.0, 0.0, 0.0, 0.0, 0.0)
    o = zn.FixedStarEvaluator(200.0, 5.0, 0.0, 0.0, 0.0, 0.0)
    series = [[[1.0, 0.5, 0.25, 0.125]] * 3] * 10
    indices, s, scales = [k % 10 for k in range(n)], [0.5] * n, [2.0] * n
    x = [1.0 + k for k in range(n)]
    filled = 1.5  # not 0.0, which the module's results share as one object
    return [
        (
            "evaluate_batch (n rows of 6)",
            lambda: star.evaluate_batch(epochs),
            np.full((n, 6), filled),
        ),
        (
            "spk_chebyshev_series_bulk_evaluate (2 x n rows of 3)",
            lambda: zn.spk_chebyshev_series_bulk_evaluate(series, indices, s, scales, True),
            np.full((2, n, 3), filled),
        ),
        (
            "declination_batch (n floats)",
            lambda: zn.declination_batch(a, o, epochs),
            np.full(n, filled),
        ),
        (
            "normalize_vectors_bulk (3 lists of n floats)",
            lambda: zn.normalize_vectors_bulk(x, x, x),
            np.full((3, n), filled),
        ),
    ]


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 10**6
    repeats = 5 if n <= 10**6 else 2
    gc.enable()
    print(f"{n} items, collector on, best of {repeats}")
    for name, call, rows in cases(n):
        ours, ours_collections = measured(call, repeats)
        theirs, their_collections = measured(rows.tolist, repeats)
        print(
            f"{name:52s} {ours / n * 1e9:7.1f} ns/item, {ours_collections:3d} collections | "
            f"tolist() {theirs / n * 1e9:7.1f} ns/item, {their_collections:3d} collections | "
            f"ratio {ours / theirs:5.2f}"
        )


if __name__ == "__main__":
    main()
