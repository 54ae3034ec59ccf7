"""The libswe C library through ctypes, an independent peer for the angles, the house cusps, the
global solar eclipses and the heliacal risings (the tests compare with it, the benchmarks time
against it)."""

import ctypes
from pathlib import Path

LIBSWE_PATH = "/usr/lib/x86_64-linux-gnu/libswe.so"


class LibSwe:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.swe_houses_armc.argtypes = [
            ctypes.c_double,
            ctypes.c_double,
            ctypes.c_double,
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_double),
            ctypes.POINTER(ctypes.c_double),
        ]
        lib.swe_houses_armc.restype = ctypes.c_int
        lib.swe_cotrans.argtypes = [
            ctypes.POINTER(ctypes.c_double),
            ctypes.POINTER(ctypes.c_double),
            ctypes.c_double,
        ]
        lib.swe_cotrans.restype = None
        lib.swe_sol_eclipse_when_glob.argtypes = [
            ctypes.c_double,
            ctypes.c_int32,
            ctypes.c_int32,
            ctypes.POINTER(ctypes.c_double),
            ctypes.c_int32,
            ctypes.c_char_p,
        ]
        lib.swe_sol_eclipse_when_glob.restype = ctypes.c_int32
        lib.swe_deltat.argtypes = [ctypes.c_double]
        lib.swe_deltat.restype = ctypes.c_double
        lib.swe_heliacal_ut.argtypes = [
            ctypes.c_double,
            ctypes.POINTER(ctypes.c_double),
            ctypes.POINTER(ctypes.c_double),
            ctypes.POINTER(ctypes.c_double),
            ctypes.c_char_p,
            ctypes.c_int32,
            ctypes.c_int32,
            ctypes.POINTER(ctypes.c_double),
            ctypes.c_char_p,
        ]
        lib.swe_heliacal_ut.restype = ctypes.c_int32
        lib.swe_set_ephe_path.argtypes = [ctypes.c_char_p]
        lib.swe_set_ephe_path.restype = None
        lib.swe_close.argtypes = []
        lib.swe_close.restype = None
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

    def use_star_catalog(self, folder, lines):
        """Makes `lines` (sefstars.txt records: name, nomenclature, frame, RA h,m,s, Dec d,m,s,
        proper motions mas/yr, radial velocity km/s, parallax mas, V) the stars that libswe knows,
        from a sefstars.txt written in `folder`, which becomes its ephemeris path."""
        (Path(folder) / "sefstars.txt").write_text("".join(line + "\n" for line in lines))
        self.lib.swe_set_ephe_path(str(folder).encode())

    def heliacal_rising(self, jd_ut, lat, lon, star):
        """UT Julian date of the first heliacal rising of `star` (a catalogue name) after jd_ut seen
        from (lat, lon) at sea level, by libswe's own visibility model on its Moshier ephemeris:
        1013.25 mbar, 15 C, 40 % humidity, a 36-year-old observer of Snellen ratio 1. None where
        libswe finds none."""
        return self._heliacal_event(jd_ut, lat, lon, star, 1)

    def heliacal_setting(self, jd_ut, lat, lon, star):
        """As heliacal_rising, for libswe's heliacal setting: the star's last evening visibility
        (not the last morning of this module's setting search)."""
        return self._heliacal_event(jd_ut, lat, lon, star, 2)

    def _heliacal_event(self, jd_ut, lat, lon, star, event_type):
        geopos = (ctypes.c_double * 3)(lon, lat, 0.0)
        atmosphere = (ctypes.c_double * 4)(1013.25, 15.0, 40.0, 0.0)
        observer = (ctypes.c_double * 6)(36.0, 1.0, 0.0, 0.0, 0.0, 0.0)
        dret = (ctypes.c_double * 50)()
        serr = ctypes.create_string_buffer(256)
        moshier = 4
        rc = self.lib.swe_heliacal_ut(
            jd_ut, geopos, atmosphere, observer, star.encode(), event_type, moshier, dret, serr
        )
        return dret[0] if rc >= 0 else None

    def close(self):
        self.lib.swe_close()
