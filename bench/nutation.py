"""nutation_2000a with the full IAU 2000A tables (skyfield's series, 2043 rows per table) against
erfa.nut00a, one epoch per call; then the cost of a repeated epoch (a hit in the per-thread
ring)."""

import time

import erfa
import numpy as np

import _zuvra_native as zn
from zuvra_support.nutation_tables import register_iau2000a


def per_call(fn, args, repeats=5):
    """Best of `repeats` runs, seconds per call."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for a in args:
            fn(a)
        best = min(best, (time.perf_counter() - start) / len(args))
    return best


def main():
    register_iau2000a(zn)
    # Distinct epochs 1900-2100, so that every call evaluates the series.
    epochs = [float(jd) for jd in 2415020.5 + np.arange(20000) * 3.6525]
    ours = per_call(zn.nutation_2000a, epochs)
    nut00a = erfa.nut00a
    theirs = per_call(lambda jd: nut00a(jd, 0.0), epochs)
    print(
        f"nutation_2000a, distinct epochs: {ours * 1e6:8.2f} us/call   "
        f"erfa.nut00a: {theirs * 1e6:8.2f} us/call   ratio {theirs / ours:5.2f}x faster"
    )

    repeated = [2451545.0] * 1_000_000
    hit = per_call(zn.nutation_2000a, repeated, repeats=3)
    print(
        f"nutation_2000a, repeated epoch (ring hit): {hit * 1e9:6.1f} ns/call   "
        f"ratio to erfa.nut00a {theirs / hit:8.0f}x   (target under 200 ns)"
    )


if __name__ == "__main__":
    main()
