"""The libswe C library through ctypes, an independent peer for the angles, the house cusps and
the global solar eclipses (the tests compare with it, the benchmarks time against it)."""

import ctypes

LIBSWE_PATH = "/usr/lib/x86_64-linux-gnu/libswe.so"


class LibSwe:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.swe_houses_armc.argtypes = [ctypes.c_double, ctypes.c_double, ctypes.c_double,
                                        ctypes.c_int, ctypes.POINTER(ctypes.c_double),
                                        ctypes.POINTER(ctypes.c_double)]
        lib.swe_houses_armc.restype = ctypes.c_int
        lib.swe_cotrans.argtypes = [ctypes.POINTER(ctypes.c_double),
                                    ctypes.POINTER(ctypes.c_double), ctypes.c_double]
        lib.swe_cotrans.restype = None
        lib.swe_sol_eclipse_when_glob.argtypes = [ctypes.c_double, ctypes.c_int32, ctypes.c_int32,
                                                  ctypes.POINTER(ctypes.c_double), ctypes.c_int32,
                                                  ctypes.c_char_p]
        lib.swe_sol_eclipse_when_glob.restype = ctypes.c_int32
        lib.swe_deltat.argtypes = [ctypes.c_double]
        lib.swe_deltat.restype = ctypes.c_double
        self.lib = lib
        self._cusps = (ctypes.c_double * 37)()
        self._ascmc = (ctypes.c_double * 10)()

    def houses_armc(self, armc, lat, obliquity, system):
        """(ok, cusps 1..12, ascmc[0..9]); ok is False where libswe reports an error (it then
        falls back to another system)."""
        rc = self.lib.swe_houses_armc(armc, lat, obliquity, ord(system), self._cusps, self._ascmc)
        return rc >= 0, list(self._cusps[1:13]), list(self._ascmc)

    def houses_call(self):
        """The bare ctypes call and its arguments' buffers, for timing."""
        return self.lib.swe_houses_armc, self._cusps, self._ascmc

    def solar_eclipses_tt(self, jd_ut_start, jd_ut_end):
        """Every global solar eclipse whose maximum lies in [jd_ut_start, jd_ut_end), from the
        Moshier theory: a list of (eclipse type flags, maximum, first contact, last contact), the
        epochs TT Julian dates (UT + swe_deltat); a contact libswe leaves at 0 is None."""
        moshier, tret, serr = 4, (ctypes.c_double * 10)(), ctypes.create_string_buffer(256)
        eclipses, t = [], jd_ut_start
        while True:
            kind = self.lib.swe_sol_eclipse_when_glob(t, moshier, 0, tret, 0, serr)
            if kind <= 0:
                raise RuntimeError(serr.value.decode())
            if tret[0] >= jd_ut_end:
                return eclipses
            tt = [None if ut == 0.0 else ut + self.lib.swe_deltat(ut) for ut in tret[:4]]
            eclipses.append((kind, tt[0], tt[2], tt[3]))
            t = tret[0] + 20.0  # the next eclipse is at least a lunation away

    def solar_eclipse_call(self):
        """The bare ctypes call and a result buffer, for timing."""
        return self.lib.swe_sol_eclipse_when_glob, (ctypes.c_double * 10)()

    def equatorial_to_ecliptic(self, ra, dec, obliquity):
        """(lon, lat) of the equatorial point (ra, dec), degrees."""
        xpo = (ctypes.c_double * 3)(ra, dec, 1.0)
        xpn = (ctypes.c_double * 3)()
        self.lib.swe_cotrans(xpo, xpn, obliquity)
        return xpn[0], xpn[1]
