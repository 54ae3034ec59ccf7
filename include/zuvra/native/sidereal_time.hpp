#pragma once
// Earth rotation angle and Greenwich sidereal times, degrees, for a UT Julian date. Every
// polynomial takes t = (jd_ut - 2451545) / 36525 Julian centuries on the same UT date (no TT date
// is asked for). Pure formulas: no state, no lock, no finiteness test (NaN propagates).

namespace zuvra::native {

// Earth rotation angle in [0, 360): IERS Conventions (2010) eq. 5.15 in single-part form,
// u = (jd_ut - 2451545) * 1.0027378119113546 + 0.779057273264 turns, fractional part times 360.
double earth_rotation_angle(double jd_ut);

// Greenwich mean sidereal time, IAU 2006 (Capitaine et al. 2003; ERFA eraGmst06): the rotation
// angle plus the polynomial 0.014506 + 4612.156534 t + 1.3915817 t^2 - 4.4e-7 t^3
// - 2.9956e-5 t^4 - 3.68e-8 t^5 arcseconds, reduced to [0, 360).
double greenwich_mean_sidereal_time(double jd_ut);

// Greenwich apparent sidereal time, reduced to [0, 360): the mean sidereal time plus the equation
// of the equinoxes, dpsi cos(eps) plus the leading complementary terms of the IERS 2003 series
// (ERFA eraEect00, its eight largest terms and the t sin(Omega) term, with the node's cubic and
// linear F and D). `nutation_longitude` is dpsi and `obliquity` the obliquity the caller wants the
// equation to use (the true obliquity), both in degrees.
double apparent_sidereal_time(double jd_ut, double nutation_longitude, double obliquity);

}  // namespace zuvra::native
