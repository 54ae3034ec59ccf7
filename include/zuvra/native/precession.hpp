#pragma once
// The one bias-precession model of the system, the IAU 2006 mean obliquity, the nutation matrix and
// the true ecliptic longitude of date. Epochs are TT Julian dates; t = (jd_tt - 2451545) / 36525.
// Matrices rotate column vectors (v' = M v) from the kernels' inertial frame (ICRS axes).
// Pure functions, no finiteness tests.

#include "zuvra/native/nutation.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// IAU 2006 mean obliquity of the ecliptic, degrees (Hilton et al. 2006; IERS Conventions 2010
// eq. 5.40, ERFA eraObl06).
double mean_obliquity_p03(double jd_tt);

// Nutation matrix N = R1(-(eps_mean + deps)) R3(-dpsi) R1(eps_mean), all angles in radians
// (ERFA eraNumat): mean equator and equinox of date to true equator and equinox of date.
Mat3 nutation_matrix(double eps_mean, double dpsi, double deps);

// Bias-precession matrix, ICRS to mean equator and equinox of date. Within 50 Julian centuries of
// J2000 (|t| <= 50): the IAU 2006 Fukushima-Williams angles (ERFA eraPfw06/eraFw2m), which contain
// the frame bias. Beyond, and for a t that is not a number: the long-term precession of the equator
// and ecliptic poles of Vondrak, Capitaine & Wallace (2011, 2012; ERFA eraLtp) with first-order
// frame bias (eraLtpb).
Mat3 bias_precession_matrix(double jd_tt);

// Longitude in degrees, in (-180, 180], on the true ecliptic and equinox of date of the direction
// `v` (inertial frame, any length), with the nutation `nutation` at jd_tt: v is rotated by
// N(eps_A, dpsi, deps) PB(jd_tt) and then about x by the true obliquity eps_A + deps.
double true_ecliptic_longitude_of_date(const Vec3& v, double jd_tt, const NutationAngles& nutation);

// Declination in degrees, in [-90, 90], on the true equator of date of the direction `v`, rotated
// as for the longitude above.
double true_declination_of_date(const Vec3& v, double jd_tt, const NutationAngles& nutation);

}  // namespace zuvra::native
