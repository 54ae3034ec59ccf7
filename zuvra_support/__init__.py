"""The caller-side pieces that _zuvra_native leaves to its caller, shared by the examples, the
benchmarks and the tests.

The module takes its IAU 2000A nutation series and its ephemerides from the caller and writes no
kernel; what a caller supplies lives here:

- nutation_tables: the IAU 2000A (MHB2000) series in the module's row format, converted from the
  published tables that skyfield ships, and their registration;
- solar_system: JPL's DE421 (from the de421 package) rewritten as an SPK kernel, a DE-like kernel
  fitted to ERFA's analytic theories where DE421 is absent, and the planetary evaluator's routes
  through a kernel with the JPL layout;
- geocentric: the evaluator wiring of such a kernel (the geocentric Sun, Moon and Mars, the
  barycentric Earth), the precession-nutation matrix and true obliquity of date that the planetary
  evaluator takes, and skyfield's vectors from the same file to compare with;
- kernels: the examples' one default kernel (DE421 where installed) and the opening of a kernel
  with the JPL layout for the planetary evaluator;
- stars: the catalogue place of Sirius (Hipparcos new reduction) and its libswe catalogue record;
- daf_writer: the writer of NAIF DAF files (SPK types 2, 3, 13 and binary PCK type 2) behind them;
- libswe, shadow_cones: independent peers that both the tests and the benchmarks compare with
  (libswe through ctypes; the Moon-shadow cone geometry in numpy).

It is not part of the installed package: run from the repository root (pytest's pythonpath, or
`./dev python`, puts the root on the path), or copy the folder beside a script of your own.
"""
