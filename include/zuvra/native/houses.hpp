#pragma once
// The local angles (midheaven, ascendant, vertex, east point) from the right ascension of the
// meridian (ARMC), and the twelve house cusps of seven house systems. Every angle is in degrees
// (ecliptic longitudes, right ascensions, the obliquity, geographic latitude north positive); the
// spherical trigonometry runs in radians inside. The formula functions keep no state, take no lock
// and make no finiteness test: NaN or infinite arguments give NaN results, not errors.
// The house circles are great circles given by their normals in equatorial Cartesian coordinates;
// a cusp is the circle's intersection with the ecliptic on the wanted side of the horizon.

#include <array>
#include <string_view>

namespace zuvra::native {

// Midheaven: the ecliptic longitude on the meridian, tan MC = tan ARMC / cos eps, in the quadrant
// of ARMC; [0, 360).
double mc_from_armc(double armc, double obliquity);

// Ascendant: the ecliptic longitude rising on the eastern horizon at latitude `lat`, [0, 360).
// Of the two horizon intersections, x and x + 180, the one nearer to MC + 90 (x on a tie).
double asc_from_armc(double armc, double obliquity, double lat);

// Vertex: the western intersection of the prime vertical with the ecliptic, [0, 360); exactly 0.0
// when |sin lat| < 1e-9 (the prime vertical is then the equator). Of x and x + 180, the one nearer
// to MC - 90 (x on a tie).
double vertex_from_armc(double armc, double obliquity, double lat);

// East point: the ecliptic longitude whose tangent is cos eps tan(ARMC + 90), [0, 360). This is the
// longitude of the horizon's east point taken along its ecliptic meridian, not the equatorial
// ascendant (the two can differ by up to 4.9 degrees).
double east_point_from_armc(double armc, double obliquity);

// The seven values of reduce_local_angles, degrees, in this order.
struct LocalAngles {
    double armc;            // local apparent sidereal time, [0, 360)
    double true_obliquity;  // IAU 2006 mean obliquity plus nutation in obliquity
    double dpsi;            // nutation in longitude
    double mc;
    double asc;
    double vertex;
    double east_point;
};

// The angles for the UT and TT Julian dates `jd_ut`, `jd_tt` at geographic latitude `lat` and east
// longitude `lon`: nutation from the registered series at jd_tt (std::runtime_error before any
// registration, before anything is computed), the IAU 2006 mean obliquity, ARMC =
// apparent sidereal time + lon reduced to [0, 360), then the four angles at the true obliquity.
LocalAngles reduce_local_angles(double jd_ut, double jd_tt, double lat, double lon);

using HouseCusps = std::array<double, 12>;  // cusp 1 first

// The twelve house cusps, selected by the first character of `system` (case-sensitive):
//   "C" Campanus, "K" Koch, "P" Placidus, "R" Regiomontanus: derived from armc, obliquity and lat
//       (the passed asc and mc are ignored); cusps reduced to [0, 360).
//   "E" equal and "W" whole sign from the passed asc; "O" Porphyry from the passed asc and mc,
//       which it returns unreduced as cusps 1 and 10.
// E, W, O and the intermediate cusps of P are reduced by x - 360 floor(x/360) alone, so a value a
// hair below a multiple of 360 comes out as 360.0.
// R and C take the MC of upper culmination: mc_from_armc + 180 when that point's upper culmination
// lies below the horizon (polar latitudes); K and P keep mc_from_armc.
// Errors: std::invalid_argument "House system code cannot be empty" and "Unsupported native house
// system: " followed by the first character (as valid UTF-8); std::domain_error "placidus
// semi-arc event out of domain" when a Placidus cusp has no semi-arc solution (|tan lat tan dec|
// above 1 at an iterate) or its iteration does not converge in 30 steps; the Vec3::unit
// std::runtime_error when a house circle of R, K or C coincides with the ecliptic.
HouseCusps calculate_houses_cusps(double armc, double obliquity, double lat, double asc, double mc,
                                  std::string_view system);

}  // namespace zuvra::native
