#pragma once
// Spherical and Cartesian coordinates, ecliptic and equatorial coordinates and WGS-84 geodetic to
// Earth-fixed Cartesian. Angles in degrees (radians only inside); distances in the caller's unit.
// Pure formulas: no finiteness tests, no failures. Longitudes in [0, 360) are reduced by
// normalize_degrees (angle_reduction.hpp).

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

struct SphericalPosition {
    double longitude_deg;
    double latitude_deg;
    double distance;
};

struct AnglePair {
    double first_deg;   // right ascension or ecliptic longitude, [0, 360)
    double second_deg;  // declination or ecliptic latitude
};

// (cos dec cos ra, cos dec sin ra, sin dec) * dist.
Vec3 radec_to_vec3(double ra_deg, double dec_deg, double dist = 1.0);
inline Vec3 lonlat_to_vec3(double lon_deg, double lat_deg, double dist = 1.0) {
    return radec_to_vec3(lon_deg, lat_deg, dist);
}

// (longitude in [0, 360), latitude, length); (0, 0, 0) for the zero vector.
SphericalPosition vec3_to_radec(const Vec3& v);
inline SphericalPosition vec3_to_lonlat(const Vec3& v) { return vec3_to_radec(v); }
// As vec3_to_radec with the longitude atan2(y, x) in (-180, 180], unreduced.
SphericalPosition vec3_to_lonlat_signed(const Vec3& v);

// Earth-fixed Cartesian position in km of a point at geodetic longitude and latitude (degrees) and
// `elevation_m` metres above the WGS-84 ellipsoid (a = 6378.137 km, e^2 = 0.0066943799901413165).
Vec3 geodetic_to_cartesian_wgs84(double lon_deg, double lat_deg, double elevation_m = 0.0);

// Ecliptic (lon, lat) to equatorial (ra, dec) for the obliquity `obliquity_deg`, and back.
AnglePair ecliptic_to_equatorial(double lon_deg, double lat_deg, double obliquity_deg);
AnglePair equatorial_to_ecliptic(double ra_deg, double dec_deg, double obliquity_deg);

}  // namespace zuvra::native
