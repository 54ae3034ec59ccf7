"""calculate_houses_cusps from Python against libswe's swe_houses_armc through ctypes, per system,
at mid-latitude cases (ARMC 0-355, latitudes 0-60). Ratio = libswe / ours: above 1 means ours is
faster. Also the four angle functions, which libswe has no separate entry for."""

import os
import timeit

import _zuvra_native as zn
from zuvra_support.libswe import LIBSWE_PATH, LibSwe

EPS = 23.44
CASES = [(5.0 + 10.0 * k, (7.0 * k) % 61.0) for k in range(36)]


def per_call(fn, repeat=5):
    best = min(timeit.repeat(fn, number=200, repeat=repeat))
    return best / (200 * len(CASES))


def main():
    if not os.path.exists(LIBSWE_PATH):
        print(f"houses: libswe is not installed ({LIBSWE_PATH}); nothing to compare")
        return
    swe = LibSwe(LIBSWE_PATH)
    houses, cusps, ascmc = swe.houses_call()
    cusps_of = zn.calculate_houses_cusps
    for system in "PKRCEWO":
        code = ord(system)
        ours = per_call(
            lambda: [cusps_of(armc, EPS, lat, 100.0, 10.0, system) for armc, lat in CASES]
        )
        theirs = per_call(
            lambda: [
                (houses(armc, lat, EPS, code, cusps, ascmc), list(cusps[1:13]))
                for armc, lat in CASES
            ]
        )
        print(
            f"calculate_houses_cusps {system}: ours {ours * 1e6:6.2f} us   "
            f"swe_houses_armc (ctypes, list of cusps) {theirs * 1e6:6.2f} us   "
            f"ratio {theirs / ours:5.2f}"
        )
    asc = zn.asc_from_armc
    t = per_call(lambda: [asc(armc, EPS, lat) for armc, lat in CASES])
    print(f"asc_from_armc: {t * 1e9:6.0f} ns per call")


if __name__ == "__main__":
    main()
