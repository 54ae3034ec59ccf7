"""The libswe C library through ctypes, an independent peer for the angles and house cusps (the
tests compare with it, the house benchmark times against it)."""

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

    def equatorial_to_ecliptic(self, ra, dec, obliquity):
        """(lon, lat) of the equatorial point (ra, dec), degrees."""
        xpo = (ctypes.c_double * 3)(ra, dec, 1.0)
        xpn = (ctypes.c_double * 3)()
        self.lib.swe_cotrans(xpo, xpn, obliquity)
        return xpn[0], xpn[1]

