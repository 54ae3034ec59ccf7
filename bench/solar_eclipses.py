"""A century of global solar eclipses (1950-2050): find_solar_eclipses on DE421 (1-day step)
against a loop of libswe's swe_sol_eclipse_when_glob (Moshier theory) through ctypes, each
searching from the last maximum found. One run of each; ratio = libswe / ours, above 1 means ours
is faster. Both include their own first and last contacts; libswe also computes the totality
contacts and the greatest eclipse's place, which find_solar_eclipses does not.
"""

import ctypes
import os
import tempfile
import time
import warnings

import _zuvra_native as zn
from zuvra_support.geocentric import geocentric_evaluators, write_kernel
from zuvra_support.libswe import LIBSWE_PATH, LibSwe

SPAN = (2433282.5, 2433282.5 + 36525.0)  # 1950-01-01 to 2050-01-01
MOSHIER = 4  # SEFLG_MOSEPH


def main():
    warnings.simplefilter("ignore")
    if not os.path.exists(LIBSWE_PATH):
        print(f"solar eclipses: libswe is not installed ({LIBSWE_PATH}); nothing to compare")
        return
    path, name = write_kernel(tempfile.mkdtemp(prefix="zuvra-bench-"))
    if name != "de421":
        print("solar eclipses: the de421 package is not installed; nothing to compare")
        return
    ev = geocentric_evaluators(zn, zn.open_spk_kernel(str(path)))
    when_glob, tret = LibSwe(LIBSWE_PATH).solar_eclipse_call()
    serr = ctypes.create_string_buffer(256)

    start = time.perf_counter()
    ours = zn.find_solar_eclipses(ev["sun"], ev["moon"], *SPAN, 696340.0, 1737.1, 1.0)
    ours_s = time.perf_counter() - start

    start = time.perf_counter()
    theirs, t = 0, SPAN[0]
    while True:
        if when_glob(t, MOSHIER, 0, tret, 0, serr) <= 0 or tret[0] >= SPAN[1]:
            break
        theirs += 1
        t = tret[0] + 20.0
    theirs_s = time.perf_counter() - start

    print(f"find_solar_eclipses 1950-2050   {ours_s * 1e3:8.1f} ms  ({len(ours)} eclipses)")
    print(
        f"  libswe when_glob loop         {theirs_s * 1e3:8.1f} ms  "
        f"ratio {theirs_s / ours_s:6.1f}x  ({theirs})"
    )


if __name__ == "__main__":
    main()
